// The AVS field header of a structured grid: dimensions, axes, components,
// element type, grid kind, extents, and per step the files that hold every
// coordinate axis and value component.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/io/ascii_scan.h"
#include "input/struct_common.h"
#include "input/struct_input.h"

namespace lumo {

using struct_io::contains;

namespace {

// Words of s separated by any of the characters in seps (runs of separators
// count as one, as strtok splits).
std::vector<std::string> split_words(const std::string& s, const char* seps) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < s.size()) {
    p = s.find_first_not_of(seps, p);
    if (p == std::string::npos) break;
    size_t q = s.find_first_of(seps, p);
    if (q == std::string::npos) q = s.size();
    out.push_back(s.substr(p, q - p));
    p = q;
  }
  return out;
}

// Where a number of the header stands, for its error line.
struct Place {
  const std::string& path;
  int64_t line;
};

// The word s as a whole integer of type T, or false after the error line
// that names the file, the line, the field (1-based on the line) and key.
template <class T>
bool to_int(const Place& at, int field, const std::string& key, const std::string& s, T& v) {
  std::string text = s;
  chomp(text);
  const ascii_scan::Bad bad = ascii_scan::int_field(std::string_view(text), v);
  if (bad == ascii_scan::Bad::none) return true;
  ascii_scan::report_bad_number(at.path, at.line, field, key.c_str(), text, bad);
  return false;
}

// The word s as a finite real number (an extent), or false after the
// error line.
bool to_float(const Place& at, int field, const std::string& key, const std::string& s, float& v) {
  std::string text = s;
  chomp(text);
  const ascii_scan::Bad bad = ascii_scan::real_field(std::string_view(text), v, true);
  if (bad == ascii_scan::Bad::none) return true;
  ascii_scan::report_bad_number(at.path, at.line, field, key.c_str(), text, bad);
  return false;
}

bool is_comment(const std::string& line) { return !line.empty() && (line[0] == '\n' || line[0] == '#'); }

// Pre-scan: the number of steps, from an nstep key or the EOT lines. False
// after the error line when the nstep value is not an integer.
bool prescan_steps(LineReader& r, StructGrid& g, bool& step_flag) {
  g.nstep = 1;
  step_flag = false;
  int64_t eots = 0;
  std::string line;
  while (r.next(line)) {
    if (is_comment(line)) continue;
    if (contains(line, "=")) {
      std::vector<std::string> w = split_words(line, " =\t\n");
      if (!w.empty() && contains(w[0], "nstep")) {
        if (!to_int(Place{r.name(), r.line_number()}, 2, w[0], w.size() > 1 ? w[1] : std::string(), g.nstep))
          return false;
        step_flag = true;
        break;
      }
      continue;
    }
    if (contains(line, "ENDDO")) break;
    if (contains(line, "EOT")) {
      ++eots;
      g.nstep = eots;
      step_flag = true;
    } else if (contains(line, "DO")) {
      break;
    }
  }
  r.rewind();
  return true;
}

// Every field of the description back to its default, except the step
// count the pre-scan has just found.
void reset_grid_fields(StructGrid& g) {
  const int64_t nstep = g.nstep;
  g = StructGrid();
  g.nstep = nstep;
}

// The entries of one coord or variable line for the current step.
Status apply_entry_line(StructGrid& g, const std::string& copy, bool is_coord, long long number, int64_t step,
                     const std::string& path, int64_t line_no) {
  if (step < 0 || step >= static_cast<int64_t>(g.stepf.size())) {
    log_message(LOG_ERR, "%s line %lld: a file entry for step %lld, but the header describes %lld steps.\n",
                path.c_str(), static_cast<long long>(line_no), static_cast<long long>(step + 1),
                static_cast<long long>(g.stepf.size()));
    return Status::logged();
  }
  fld_step_files& sf = g.stepf[static_cast<size_t>(step)];
  std::vector<fld_file_entry>& table = is_coord ? sf.coord : sf.value;
  const long long limit = is_coord ? (g.nspace < 3 ? g.nspace : 3) : g.veclen;
  if (number < 1 || number > limit || number > static_cast<long long>(table.size())) {
    if (is_coord)
      log_message(LOG_ERR, "%s line %lld: coordinate axis %lld is outside 1 to %lld (nspace %lld, at most 3).\n",
                  path.c_str(), static_cast<long long>(line_no), number,
                  static_cast<long long>(std::min<long long>(limit, static_cast<long long>(table.size()))),
                  static_cast<long long>(g.nspace));
    else
      log_message(LOG_ERR, "%s line %lld: value component %lld is outside 1 to %lld (veclen).\n", path.c_str(),
                  static_cast<long long>(line_no), number,
                  static_cast<long long>(std::min<long long>(limit, static_cast<long long>(table.size()))));
    return Status::logged();
  }
  const size_t idx = static_cast<size_t>(number - 1);
  fld_file_entry& e = table[idx];
  // The line terminator is not part of the last entry.
  std::string text = copy;
  chomp(text);
  const Place at{path, line_no};
  int field = 0;
  for (const std::string& word : split_words(text, " ")) {
    ++field;
    size_t eq = word.find('=');
    std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    const std::string tag = eq == std::string::npos ? word : word.substr(0, eq);
    if (contains(word, "file=")) {
      e.fname = value;
      if (is_coord)
        g.coordfile[idx] = value;
      else
        g.valuefile = value;
    } else if (contains(word, "filetype=")) {
      e.ftype = value;
      if (is_coord)
        g.coordtype[idx] = value;
      else
        g.valuetype = value;
    } else if (contains(word, "skip=")) {
      long long v = 0;
      if (!to_int(at, field, tag, value, v)) return Status::logged();
      if (v < INT32_MIN || v > INT32_MAX) {
        log_message(LOG_ERR, "%s line %lld: skip=%s does not fit in 32 bits.\n", path.c_str(),
                    static_cast<long long>(line_no), value.c_str());
        return Status::logged();
      }
      e.skip = static_cast<int32_t>(v);
      if (is_coord)
        g.coordskip[idx] = v;
      else
        g.valueskip = v;
    } else if (contains(word, "offset=")) {
      long long v = 0;
      if (!to_int(at, field, tag, value, v)) return Status::logged();
      if (v < INT32_MIN || v > INT32_MAX) {
        log_message(LOG_ERR, "%s line %lld: offset=%s does not fit in 32 bits.\n", path.c_str(),
                    static_cast<long long>(line_no), value.c_str());
        return Status::logged();
      }
      e.offset = static_cast<int32_t>(v);
    } else if (contains(word, "stride=")) {
      if (!to_int(at, field, tag, value, e.stride)) return Status::logged();
      if (is_coord) g.coordstride[idx] = e.stride;
    } else if (contains(word, "close=")) {
      if (!to_int(at, field, tag, value, e.close)) return Status::logged();
    }
  }
  return Status::done();
}

// A count that shapes the step table changes after the table exists: an
// untouched table is laid out anew; once entries are in it, a different
// shape is refused.
Status reshape_table(StructGrid& g, bool table, bool entries_seen, const char* key, int64_t now, int64_t shaped,
                  const std::string& path, int64_t line_no) {
  if (!table || now == shaped) return Status::done();
  if (!entries_seen) return alloc_stepf(g);
  log_message(LOG_ERR, "%s line %lld: %s %lld comes after the file entries that were laid out for %lld.\n",
              path.c_str(), static_cast<long long>(line_no), key, static_cast<long long>(now),
              static_cast<long long>(shaped));
  return Status::logged();
}

void dump_header(const StructGrid& g, int64_t do_step) {
  log_message(LOG_RUN, "param->nstep    : %lld\n", static_cast<long long>(g.nstep));
  log_message(LOG_RUN, "param->ndim     : %lld\n", static_cast<long long>(g.ndim));
  log_message(LOG_RUN, "param->dim1     : %lld\n", static_cast<long long>(g.dim1));
  log_message(LOG_RUN, "param->dim2     : %lld\n", static_cast<long long>(g.dim2));
  log_message(LOG_RUN, "param->dim3     : %lld\n", static_cast<long long>(g.dim3));
  log_message(LOG_RUN, "param->nspace   : %lld\n", static_cast<long long>(g.nspace));
  log_message(LOG_RUN, "param->veclen   : %lld\n", static_cast<long long>(g.veclen));
  log_message(LOG_RUN, "param->data     : %s\n", g.data.c_str());
  log_message(LOG_RUN, "param->field    : %s\n", g.field.c_str());
  for (int a = 0; a < 3; ++a) {
    log_message(LOG_RUN, "param->coordfile   : %s\n", g.coordfile[a].c_str());
    log_message(LOG_RUN, "param->coordtype   : %s\n", g.coordtype[a].c_str());
    log_message(LOG_RUN, "param->coordskip   : %lld\n", static_cast<long long>(g.coordskip[a]));
    log_message(LOG_RUN, "param->coordstride : %lld\n", static_cast<long long>(g.coordstride[a]));
  }
  log_message(LOG_RUN, "param->valuefile   : %s\n", g.valuefile.c_str());
  log_message(LOG_RUN, "param->valuetype   : %s\n", g.valuetype.c_str());
  log_message(LOG_RUN, "param->valueskip   : %lld\n", static_cast<long long>(g.valueskip));
  log_message(LOG_RUN, "do_step            : %lld\n", static_cast<long long>(do_step));
  for (int a = 0; a < 3; ++a) log_message(LOG_RUN, "param->min_ext[%d]  : %f\n", a, g.min_ext[a]);
  for (int a = 0; a < 3; ++a) log_message(LOG_RUN, "param->max_ext[%d]  : %f\n", a, g.max_ext[a]);
}

void dump_entries(const char* what, int64_t s, const std::vector<fld_file_entry>& table) {
  for (size_t c = 0; c < table.size(); ++c) {
    const fld_file_entry& e = table[c];
    const int si = static_cast<int>(s), ci = static_cast<int>(c);
    log_message(LOG_RUN, "param->stepf[%3d].%s[%2d].fname : %s\n", si, what, ci, e.fname.c_str());
    log_message(LOG_RUN, "param->stepf[%3d].%s[%2d].ftype : %s\n", si, what, ci, e.ftype.c_str());
    log_message(LOG_RUN, "param->stepf[%3d].%s[%2d].skip  : %d\n", si, what, ci, e.skip);
    log_message(LOG_RUN, "param->stepf[%3d].%s[%2d].offset: %d\n", si, what, ci, e.offset);
    log_message(LOG_RUN, "param->stepf[%3d].%s[%2d].stride: %lld\n", si, what, ci, static_cast<long long>(e.stride));
    log_message(LOG_RUN, "param->stepf[%3d].%s[%2d].close : %d\n", si, what, ci, static_cast<int>(e.close));
  }
}

}  // namespace

Status alloc_stepf(StructGrid& g) {
  g.stepf.clear();
  // Coordinates have at most three axes (a coord line beyond the third is
  // refused); a wider table would only let a few bytes of header ask for
  // gigabytes of entries that no line can fill.
  if (g.nspace > 3) {
    log_message(LOG_ERR, "nspace %lld: a grid has at most 3 coordinate axes.\n", static_cast<long long>(g.nspace));
    return Status::logged();
  }
  fld_step_files blank;
  if (g.nstep < 0 || g.nspace < 0 || g.veclen < 0 || !try_resize(blank.coord, g.nspace) ||
      !try_resize(blank.value, g.veclen) || !try_assign(g.stepf, g.nstep, blank)) {
    g.stepf.clear();
    log_message(LOG_ERR, "can not allocate memory(sf).\n");
    return Status::logged();
  }
  return Status::done();
}

namespace {

// The state of the line pass besides the description itself.
struct HeaderScan {
  int64_t step = 0;      // step of the block being read (EOT lines count them)
  int64_t do_step = -1;  // step at which a DO block starts, -1 without one
  bool step_flag = false, ndim_flag = false, veclen_flag = false;
  bool table = false;         // the step table exists
  bool entries_seen = false;  // and holds entries of coord or variable lines
};

// One key=value line; 0, or 255 after its message.
Status apply_key_line(StructGrid& g, HeaderScan& st, const std::string& line, const std::string& path,
                   int64_t line_no) {
  const std::string copy = line;
  std::vector<std::string> w = split_words(line, " =\t\n");
  const std::string key = w.empty() ? std::string() : w[0];
  const std::string value = w.size() > 1 ? w[1] : std::string();
  const Place at{path, line_no};
  if (contains(key, "nstep")) {
    if (!to_int(at, 2, key, value, g.nstep)) return Status::logged();
    if (reshape_table(g, st.table, st.entries_seen, "nstep", g.nstep, static_cast<int64_t>(g.stepf.size()), path,
                      line_no).failed())
      return Status::logged();
  } else if (contains(key, "ndim")) {
    if (!to_int(at, 2, key, value, g.ndim)) return Status::logged();
    st.ndim_flag = true;
  } else if (contains(key, "dim1")) {
    if (!to_int(at, 2, key, value, g.dim1)) return Status::logged();
  } else if (contains(key, "dim2")) {
    if (!to_int(at, 2, key, value, g.dim2)) return Status::logged();
  } else if (contains(key, "dim3")) {
    if (!to_int(at, 2, key, value, g.dim3)) return Status::logged();
  } else if (contains(key, "nspace")) {
    if (!to_int(at, 2, key, value, g.nspace)) return Status::logged();
    if (reshape_table(g, st.table, st.entries_seen, "nspace", g.nspace,
                      g.stepf.empty() ? g.nspace : static_cast<int64_t>(g.stepf[0].coord.size()), path, line_no).failed())
      return Status::logged();
  } else if (contains(key, "veclen")) {
    if (!to_int(at, 2, key, value, g.veclen)) return Status::logged();
    st.veclen_flag = true;
    if (reshape_table(g, st.table, st.entries_seen, "veclen", g.veclen,
                      g.stepf.empty() ? g.veclen : static_cast<int64_t>(g.stepf[0].value.size()), path, line_no).failed())
      return Status::logged();
  } else if (contains(key, "data")) {
    g.data = value;
  } else if (contains(key, "field")) {
    g.field = value;
  } else if (contains(key, "min_ext") || contains(key, "max_ext")) {
    float* ext = contains(key, "min_ext") ? g.min_ext : g.max_ext;
    std::vector<std::string> bw = split_words(copy, " ");
    ext[1] = ext[2] = 0.0f;
    if (!to_float(at, 2, key, value, ext[0])) return Status::logged();
    for (size_t k = 1; k < 3 && k < bw.size(); ++k)
      if (!to_float(at, static_cast<int>(2 + k), key, bw[k], ext[k])) return Status::logged();
  } else if (contains(key, "coord") || contains(key, "variable")) {
    if (!st.table) {
      if (alloc_stepf(g) != 0) return Status::logged();
      st.table = true;
    }
    long long number = 0;
    if (!to_int(at, 2, key, value, number)) return Status::logged();
    if (apply_entry_line(g, copy, contains(key, "coord"), number, st.step, path, line_no) != 0) return Status::logged();
    st.entries_seen = true;
  }
  if (st.step_flag && st.ndim_flag && st.veclen_flag && !st.table) {
    if (alloc_stepf(g) != 0) return Status::logged();
    st.table = true;
  }
  return Status::done();
}

// Header phase: every line of the header after the pre-scan, up to the EOT
// of the last step; the step table exists when it returns 0.
Status scan_lines(LineReader& r, StructGrid& g, HeaderScan& st, const std::string& path) {
  std::string line;
  while (r.next(line)) {
    if (is_comment(line)) continue;
    const int64_t line_no = r.line_number();
    if (contains(line, "filetype=ascii")) {
      log_message(LOG_ERR, "Not support file_type=ascii .\n");
      return Status::logged();
    }
    if (contains(line, "filetype=unformatted")) {
      log_message(LOG_ERR, "Not support file_type=unformatted .\n");
      return Status::logged();
    }
    if (contains(line, "=")) {
      if (apply_key_line(g, st, line, path, line_no) != 0) return Status::logged();
      continue;
    }
    if (contains(line, "ENDDO")) continue;
    if (contains(line, "EOT")) {
      ++st.step;
      if (st.step >= g.nstep) break;
    } else if (contains(line, "DO")) {
      st.do_step = st.step;
    }
  }
  r.close();
  // A header without any entry line still gets its (default) step table.
  if (!st.table) {
    if (alloc_stepf(g) != 0) return Status::logged();
    st.table = true;
  }
  return Status::done();
}

// Table phase: the entries of a DO block's step hold for every later step.
void repeat_do_block(StructGrid& g, int64_t do_step) {
  if (do_step < 0) return;
  for (int64_t s = do_step + 1; s < g.nstep && s < static_cast<int64_t>(g.stepf.size()); ++s)
    g.stepf[static_cast<size_t>(s)] = g.stepf[static_cast<size_t>(do_step)];
}

// Log phase: the entries of the first four steps.
void dump_step_tables(const StructGrid& g) {
  for (int64_t s = 0; s < 4 && s < static_cast<int64_t>(g.stepf.size()); ++s) {
    dump_entries("coord", s, g.stepf[static_cast<size_t>(s)].coord);
    dump_entries("value", s, g.stepf[static_cast<size_t>(s)].value);
  }
}

// Check phase: a grid the readers and the division can hold, a step table
// that covers the run, element types the binary readers know. 0, or 255
// after the message.
Status check_grid(const Fparam& fp, const StructGrid& g, const std::string& path) {
  const int64_t n1 = g.dim1, n2 = g.dim2, n3 = g.dim3;
  if (g.ndim != 2 && g.ndim != 3) {
    log_message(LOG_ERR, "Not support dimension : %lld\n", static_cast<long long>(g.ndim));
    return Status::logged();
  }
  // Dimensions below 1 would give negative counts; a grid whose node numbers
  // do not fit the 32-bit tables would be numbered wrongly.
  if (n1 < 1 || n2 < 1 || (g.ndim == 3 && n3 < 1)) {
    log_message(LOG_ERR, "%s: grid dimensions %lld x %lld x %lld must each be at least 1.\n", path.c_str(),
                static_cast<long long>(n1), static_cast<long long>(n2), static_cast<long long>(n3));
    return Status::logged();
  }
  const int64_t n3u = g.ndim == 3 ? n3 : 1;
  if (n1 > INT32_MAX || n2 > INT32_MAX || n3u > INT32_MAX || n1 * n2 > INT32_MAX || n1 * n2 * n3u > INT32_MAX) {
    log_message(LOG_ERR, "%s: a grid of %lld x %lld x %lld nodes is larger than %d nodes.\n", path.c_str(),
                static_cast<long long>(n1), static_cast<long long>(n2), static_cast<long long>(n3u), INT32_MAX);
    return Status::logged();
  }
  if (g.veclen < 0 || g.veclen > INT32_MAX) {
    log_message(LOG_ERR, "%s: veclen %lld is out of range.\n", path.c_str(), static_cast<long long>(g.veclen));
    return Status::logged();
  }
  // The value readers address the step table by the step's position in the
  // run, so the run may not ask for more steps than the header describes.
  if (fp.in_prefix.empty() && g.veclen > 0) {
    const int64_t run_steps = fp.end_step - fp.start_step + 1;
    if (run_steps > g.nstep) {
      log_message(LOG_ERR, "%s describes %lld steps, but the run asks for %lld (steps %lld to %lld).\n",
                  path.c_str(), static_cast<long long>(g.nstep), static_cast<long long>(run_steps),
                  static_cast<long long>(fp.start_step), static_cast<long long>(fp.end_step));
      return Status::logged();
    }
  }

  // Binary files need an element type their reader knows; refuse an
  // unknown one now, before any output exists.
  bool binary_values = false, binary_coords = false;
  if (fp.in_prefix.empty())
    for (const fld_step_files& sf : g.stepf)
      for (const fld_file_entry& e : sf.value)
        if (!e.fname.empty() && !contains(e.ftype, "ascii")) binary_values = true;
  if (!contains(g.field, "uniform") && !g.coordfile[0].empty() && !g.stepf.empty())
    for (const fld_file_entry& e : g.stepf[0].coord)
      if (!e.fname.empty() && !contains(e.ftype, "ascii")) binary_coords = true;
  if (binary_values && struct_io::value_elem_kind(g.data) == struct_io::EK_NONE) {
    log_message(LOG_ERR, "%s: data %s is not byte, short, integer, float or double, as binary value files need.\n",
                path.c_str(), g.data.c_str());
    return Status::logged();
  }
  if (binary_coords && struct_io::coord_elem_kind(g.data) == struct_io::EK_NONE) {
    log_message(LOG_ERR,
                "%s: data %s is not byte, short, int, float or double, as binary coordinate files need.\n",
                path.c_str(), g.data.c_str());
    return Status::logged();
  }
  return Status::done();
}

// Fill phase: the mesh counts of the grid's cells.
void fill_grid_mesh(const StructGrid& g, Model& m) {
  const int64_t n1 = g.dim1, n2 = g.dim2, n3 = g.dim3;
  if (g.ndim == 2) {
    m.m_nnodes = n1 * n2;
    m.m_nelements = (n1 - 1) * (n2 - 1);
    m.m_elemcoms = 4;
    m.m_element_type = ELEM_QUAD;
  } else {
    m.m_nnodes = n1 * n2 * n3;
    m.m_nelements = (n1 - 1) * (n2 - 1) * (n3 - 1);
    m.m_elemcoms = 8;
    m.m_element_type = ELEM_HEXA;
  }
  m.m_connectsize = static_cast<int64_t>(m.m_elemcoms) * m.m_nelements;
  m.m_ncomponents = static_cast<int32_t>(g.veclen);
  m.m_nkinds = static_cast<int32_t>(g.veclen);
  m.m_desctype = 1;
  m.m_datatype = 1;
}

// The header and every coordinate and value file it names, with the form
// the header declares for each.
void note_field_inputs(const Fparam& fp, const StructGrid& g, Model& m, const std::string& header) {
  note_input(m.record, header, "field",
             {form_text("field", g.field), form_text("data", g.data), form_number("ndim", static_cast<double>(g.ndim)),
              form_number("dim1", static_cast<double>(g.dim1)), form_number("dim2", static_cast<double>(g.dim2)),
              form_number("dim3", static_cast<double>(g.dim3)), form_number("veclen", static_cast<double>(g.veclen))});
  if (!fp.geom_file.empty())
    note_input(m.record, fp.in_dir + "/" + fp.geom_file, "field_geometry", {form_text("encoding", "binary")});
  for (int a = 0; a < 3; ++a)
    if (!g.coordfile[a].empty())
      note_input(m.record, fp.in_dir + "/" + g.coordfile[a], "field_coordinates",
                 {form_text("encoding", contains(g.coordtype[a], "ascii") ? "ascii" : "binary")});
  if (!g.valuefile.empty())
    note_input(m.record, fp.in_dir + "/" + g.valuefile, "field_values",
               {form_text("encoding", contains(g.valuetype, "ascii") ? "ascii" : "binary")});
  auto entry = [&](const fld_file_entry& e, const char* what) {
    if (e.fname.empty()) return;
    const bool text = contains(e.ftype, "ascii");
    note_input(m.record, fp.in_dir + "/" + e.fname, what,
               {form_text("encoding", text ? "ascii" : "binary"), form_number(text ? "skip_lines" : "skip_bytes", e.skip),
                form_number("offset", e.offset), form_number("stride", static_cast<double>(e.stride))});
  };
  for (const fld_step_files& st : g.stepf) {
    for (const fld_file_entry& e : st.coord) entry(e, "field_coordinates");
    for (const fld_file_entry& e : st.value) entry(e, "field_values");
  }
}

}  // namespace

Status read_filter_fld(const Fparam& fp, Model& m) {
  const std::string path = fp.in_dir + "/" + fp.field_file;
  LineReader r;
  if (!r.open(path, true)) {
    std::printf("Can't open file : %s\n", path.c_str());
    std::fflush(stdout);
    log_message(LOG_ERR, "can not open %s.\n", path.c_str());
    return Status::logged();
  }
  StructGrid& g = m.grid;
  HeaderScan st;
  if (!prescan_steps(r, g, st.step_flag)) return Status::logged();
  reset_grid_fields(g);
  if (scan_lines(r, g, st, path) != 0) return Status::logged();
  dump_header(g, st.do_step);
  repeat_do_block(g, st.do_step);
  dump_step_tables(g);
  if (check_grid(fp, g, path) != 0) return Status::logged();
  fill_grid_mesh(g, m);
  note_field_inputs(fp, g, m, path);
  return Status::done();
}

Status read_field_header(const Fparam& fp, StructGrid& g) {
  const std::string path = fp.in_dir + "/" + fp.field_file;
  LineReader r;
  if (!r.open(path, true)) {
    log_message(LOG_ERR, "can not open %s.\n", path.c_str());
    return Status::logged();
  }
  HeaderScan st;
  if (!prescan_steps(r, g, st.step_flag)) return Status::logged();
  reset_grid_fields(g);
  if (scan_lines(r, g, st, path) != 0) return Status::logged();
  repeat_do_block(g, st.do_step);
  return check_grid(fp, g, path);
}

}  // namespace lumo
