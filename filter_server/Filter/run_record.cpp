/*
 * Gathers what a run will report about itself: the input files it noted and, for each output set,
 * the totals, box, element types and components of its passes. begin_output_set opens run.set,
 * note_pass adds to it, and end_output_set moves it to run.finished, where it waits for
 * commit_output_sets; drop_output_set discards it but keeps its inputs. While a set is open,
 * note_input lists files under that set, otherwise under the run.
 */
#include "run_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "fparam.h"
#include "output/output.h"
#include "volume_model.h"

FormItem form_text(const std::string& key, const std::string& v) {
  FormItem f;
  f.type = FormItem::Text;
  f.key = key;
  f.text = v;
  return f;
}

FormItem form_number(const std::string& key, double v) {
  FormItem f;
  f.type = FormItem::Number;
  f.key = key;
  f.number = v;
  return f;
}

FormItem form_flag(const std::string& key, bool v) {
  FormItem f;
  f.type = FormItem::Flag;
  f.key = key;
  f.flag = v;
  return f;
}

// Keeps one record per path. A repeated note replaces format and form together, and only if it
// brings a form or the record has no format yet; size and time stay those of the first note.
void note_input(RunRecord& run, const std::string& path, const std::string& format, std::vector<FormItem> form) {
  std::vector<InputRecord>& list = run.set.open ? run.set.inputs : run.inputs;
  for (InputRecord& r : list) {
    if (r.path != path) continue;
    if (!form.empty() || r.format.empty()) {
      r.format = format;
      r.form = std::move(form);
    }
    return;
  }
  InputRecord r;
  r.path = path;
  r.format = format;
  r.form = std::move(form);
  struct stat st;
  // A file that can not be examined is still listed, with size and time left at their defaults.
  if (::stat(path.c_str(), &st) == 0) {
    r.size = static_cast<int64_t>(st.st_size);
    r.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  list.push_back(std::move(r));
}

namespace {

// A blank-padded 16-character name without its padding.
std::string trimmed(const name16& n) {
  // NULs count as padding only at the end. A name of blanks alone shrinks to length 0 and gives an
  // empty string.
  size_t len = n.size();
  while (len > 0 && (n[len - 1] == ' ' || n[len - 1] == '\0')) --len;
  size_t start = 0;
  while (start < len && n[start] == ' ') ++start;
  return std::string(n.data() + start, len - start);
}

// Compares bits, so a NaN null value matches itself and is listed once; with == it would be added
// again at every step.
bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The box is not reset here: passes = 0 makes the next note_pass overwrite it.
void begin_output_set(RunRecord& run, const Fparam& fp) {
  SetRecord& s = run.set;
  s.outputs.clear();
  s.out_dir = fp.out_dir;
  s.prefix = fp.out_prefix;
  s.open = true;
  s.passes = 0;
  s.nnodes = s.nelements = 0;
  s.element_types.clear();
  s.components.clear();
  s.inputs.clear();
  s.nkinds = 0;
  s.order = ValueOrder{};
}

std::string manifest_path(const std::string& dir, const std::string& prefix) {
  return dir + "/" + prefix + ".manifest.json";
}

// Nodes and elements add up over the passes (100 then 50 nodes give 150), the box grows and the
// element types merge. Layout, sub-volume count and steps are those of the latest pass, kinds and
// components those of the first.
void note_pass(RunRecord& run, const Fparam& fp, const Model& m) {
  SetRecord& s = run.set;
  const bool first = s.passes == 0;
  ++s.passes;
  s.nnodes += m.m_nnodes;
  s.nelements += m.m_nelements;
  for (int a = 0; a < 3; ++a) {
    s.min[a] = first ? m.m_min[a] : std::min(s.min[a], m.m_min[a]);
    s.max[a] = first ? m.m_max[a] : std::max(s.max[a], m.m_max[a]);
  }
  // The element types of the mesh: those the element table names, else the
  // one type of the pass.
  std::vector<char> seen(16, 0);
  // Codes outside 0 to 15 are skipped, which keeps the index inside seen.
  for (int8_t t : m.m_elemtypes)
    if (t >= 0 && t < 16) seen[static_cast<size_t>(t)] = 1;
  if (m.m_elemtypes.empty() && m.m_element_type >= 0 && m.m_element_type < 16)
    seen[static_cast<size_t>(m.m_element_type)] = 1;
  for (int32_t t = 0; t < 16; ++t)
    if (seen[static_cast<size_t>(t)] && std::find(s.element_types.begin(), s.element_types.end(), t) == s.element_types.end())
      s.element_types.push_back(t);
  std::sort(s.element_types.begin(), s.element_types.end());
  s.layout = static_cast<int32_t>(fp.file_type);
  s.packed_files = fp.file_type == OutputLayout::packed ? m.run.out_num : 0;
  s.nvolumes = m.m_nvolumes;
  s.n_layer = static_cast<int32_t>(m.run.n_layer);
  s.first_step = fp.start_step;
  s.last_step = fp.end_step;
  s.structured = structured_input(fp);
  if (!first) return;  // every block of a multi-block set has the same kinds

  s.nkinds = m.m_nkinds;
  s.order = value_order(fp, m);
  // Both end steps count: steps 3 to 5 give S = 3.
  const int64_t S = fp.end_step - fp.start_step + 1;
  int32_t kind = 0;
  for (int32_t c = 0; c < m.m_ncomponents; ++c) {
    ComponentRecord r;
    const size_t u = static_cast<size_t>(c);
    // A structured grid's input names no component: the model's
    // placeholder names reach no output file and are not recorded.
    if (!s.structured && u < m.m_cname.size()) r.name = trimmed(m.m_cname[u]);
    if (!s.structured && u < m.m_cunit.size()) r.unit = trimmed(m.m_cunit[u]);
    r.veclen = u < m.m_veclen.size() ? m.m_veclen[u] : 1;
    // Kinds are numbered across components: vector lengths 1, 3, 1 give first kinds 0, 1, 4.
    r.first_kind = kind;
    r.element = c >= m.m_nnodecomponents && m.m_nelemcomponents > 0;
    // Null flags are kept per step and kind; the component's are those of
    // its kinds at every step.
    for (int32_t k = kind; k < kind + r.veclen && k < m.m_nkinds; ++k) {
      for (int64_t st = 0; st < S; ++st) {
        // One row of kinds per step: with 4 kinds, kind 1 of the third step (st = 2) is entry 9.
        const size_t i = static_cast<size_t>(st * m.m_nkinds + k);
        if (i >= m.mt_nullflag.size() || i >= m.mt_nulldata.size() || m.mt_nullflag[i] == 0) continue;
        r.null_flag = true;
        const float v = m.mt_nulldata[i];
        if (std::none_of(r.null_values.begin(), r.null_values.end(), [&](float x) { return same_float(x, v); }))
          r.null_values.push_back(v);
      }
      // The flags kept once per kind, without a step, count too.
      if (static_cast<size_t>(k) < m.m_nullflag.size() && m.m_nullflag[static_cast<size_t>(k)] != 0 &&
          static_cast<size_t>(k) < m.m_nulldata.size()) {
        r.null_flag = true;
        const float v = m.m_nulldata[static_cast<size_t>(k)];
        if (std::none_of(r.null_values.begin(), r.null_values.end(), [&](float x) { return same_float(x, v); }))
          r.null_values.push_back(v);
      }
    }
    kind += r.veclen;
    s.components.push_back(std::move(r));
  }
}

void drop_output_set(RunRecord& run) {
  if (!run.set.open) return;
  // A path the run already lists keeps the run's own record.
  for (InputRecord& r : run.set.inputs) {
    auto same = [&](const InputRecord& x) { return x.path == r.path; };
    if (std::none_of(run.inputs.begin(), run.inputs.end(), same)) run.inputs.push_back(std::move(r));
  }
  run.set = SetRecord();
}

void end_output_set(RunRecord& run) {
  if (!run.set.open) return;
  run.set.open = false;
  run.finished.push_back(std::move(run.set));
  run.set = SetRecord();
}

// A failed manifest makes the result 1, but the remaining sets are still handled. The list is
// emptied either way, so a second call finds nothing to do.
int commit_output_sets(RunRecord& run) {
  int rc = 0;
  for (SetRecord& s : run.finished) {
    // The summary was written under its temporary name and is now in place.
    s.outputs.rename(svx_temp_path(s.out_dir, s.prefix), svx_path(s.out_dir, s.prefix));
    if (run.write_manifest && run.write_manifest(run, s) != 0) rc = 1;
  }
  run.finished.clear();
  return rc;
}
