// The summary file "<out_dir>/<out_prefix>.svx": counts, layout, extents of
// the volume and of every sub-volume, the node and element count of every
// sub-volume (fields 1 to 13, written after the geometry) and the value range
// of every kind at every step (field 14, appended after the last step).
// Multi-block input gathers the numbers of all blocks and writes them once
// the last block is done.
#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/io/strfmt.h"
#include "core/parallel.h"
#include "output/output.h"
#include "output/svx_layout.h"

namespace lumo {

namespace {

// The summary is written under its temporary name; the run renames it when
// every pass has ended well (commit_summary).
std::string svx_name(const Fparam& fp) { return svx_temp_path(fp.out_dir, fp.out_prefix); }

Status fits_int32(const std::string& name, const char* what, int64_t v) {
  if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) return Status::done();
  log_message(LOG_ERR, "%s: %s %lld does not fit in a 32-bit field.\n", name.c_str(), what,
              static_cast<long long>(v));
  return Status::logged();
}

// What fields 1 to 13 hold.
struct SvxHeader {
  int64_t nnodes = 0, nelements = 0;
  Box bounds;
  std::vector<int64_t> nodes, elems;  // per sub-volume
  std::vector<Box> extents;           // per sub-volume
};

Status leaves_ok(const Model& m) {
  if (m.m_nvolumes < 0 || m.first_leaf() < 0 ||
      static_cast<int64_t>(m.tree.size()) < static_cast<int64_t>(m.first_leaf()) + m.m_nvolumes ||
      static_cast<int64_t>(m.m_nodes_per_subvolume.size()) < m.m_nvolumes ||
      static_cast<int64_t>(m.m_elems_per_subvolume.size()) < m.m_nvolumes) {
    log_message(LOG_ERR, "the sub-volume tables do not hold %d sub-volumes.\n", m.m_nvolumes);
    return Status::logged();
  }
  return Status::done();
}

const Box& leaf_box(const Model& m, int32_t i) { return m.tree[static_cast<size_t>(m.first_leaf() + i)].box; }

int32_t element_type_field(const Fparam&, const Model& m) {
  if (m.shape.structured || m.m_elemtypes.empty()) return m.m_element_type;
  return m.m_elemtypes[0];
}

int32_t layout_field(const Fparam& fp) {
  return fp.file_type == OutputLayout::per_subvolume ? 0 : fp.file_type == OutputLayout::packed ? 1 : 2;
}

// "%20.8f,%20.8f,%20.8f\n" of each corner; formatted without printf, since
// a deep tree logs millions of these numbers. Neighbouring leaves share their
// faces, so the same numbers come back again and again (a tree of n levels
// has at most 2^n + 1 planes per axis): each number is formatted once and
// then taken from a small table keyed by its bits.
//
// The entries are appended as text, each " " and its line, so that a piece
// of many of them reads exactly as the entries one after the other would.
class CornerText {
 public:
  // The entry "min-max <leaf>:\n" ("%04d" by to_chars; leaf numbers are not
  // negative).
  void leaf(std::string& out, int32_t leaf) {
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, leaf);
    const size_t len = static_cast<size_t>(r.ptr - digits);
    out += " min-max ";
    if (leaf >= 0 && len < 4) out.append(4 - len, '0');
    out.append(digits, len);
    out += ":\n";
  }
  // One entry per corner.
  void corners(std::string& out, const float lo[3], const float hi[3]) {
    for (const float* c : {lo, hi}) {
      out += ' ';
      for (int a = 0; a < 3; ++a) {
        if (a) out += ',';
        out += text_of(c[a]);
      }
      out += '\n';
    }
  }

 private:
  struct Entry {
    bool used = false;
    uint32_t bits = 0;
    std::string text;
  };
  const std::string& text_of(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Entry& e = table_[(bits ^ (bits >> 13)) % table_.size()];
    if (!e.used || e.bits != bits) {
      e.used = true;
      e.bits = bits;
      e.text.clear();
      append_fixed(e.text, v, 20, 8);
    }
    return e.text;
  }
  std::vector<Entry> table_ = std::vector<Entry>(4096);
};

// The entries of every leaf ("min-max", then its two corners) and the six
// floats of its box. A tree of many levels has hundreds of thousands of
// leaves: blocks of leaves are formatted in parallel, a window of blocks at
// a time, and go to the run log in leaf order.
void leaf_corners(const Model& m, const SvxHeader& h, std::vector<float>& extents) {
  constexpr int64_t kBlock = 2048, kWindow = 64;  // leaves per block, blocks per window
  const int64_t V = m.m_nvolumes;
  std::vector<std::string> texts(static_cast<size_t>(kWindow));
  for (int64_t w = 0; w < V; w += kBlock * kWindow) {
    const int64_t wend = std::min(V, w + kBlock * kWindow);
    const int64_t blocks = (wend - w + kBlock - 1) / kBlock;
    parallel_ranges(blocks, 1, [&](int64_t a, int64_t b) {
      CornerText ct;
      for (int64_t k = a; k < b; ++k) {
        std::string& t = texts[static_cast<size_t>(k)];
        t.clear();
        const int64_t i1 = std::min(wend, w + (k + 1) * kBlock);
        for (int64_t i = w + k * kBlock; i < i1; ++i) {
          const Box& e = h.extents[static_cast<size_t>(i)];
          ct.leaf(t, m.first_leaf() + static_cast<int32_t>(i));
          ct.corners(t, e.min, e.max);
          std::copy(e.min, e.min + 3, &extents[6 * static_cast<size_t>(i)]);
          std::copy(e.max, e.max + 3, &extents[6 * static_cast<size_t>(i) + 3]);
        }
      }
    });
    for (int64_t k = 0; k < blocks; ++k) log_entries_text(LOG_RUN, texts[static_cast<size_t>(k)]);
  }
}

// Fields 1 to 13 into an open file, with their run-log lines.
bool write_header(const Fparam& fp, const Model& m, OutFile& f, const SvxHeader& h) {
  const std::string& name = f.name();
  const int64_t V = m.m_nvolumes;
  if (fits_int32(name, "node count", h.nnodes).failed() || fits_int32(name, "element count", h.nelements).failed() ||
      fits_int32(name, "out_num", m.run.out_num).failed() || fits_int32(name, "start_step", fp.start_step).failed() ||
      fits_int32(name, "end_step", fp.end_step).failed())
    return false;
  std::vector<int32_t> counts(static_cast<size_t>(2 * V));
  for (int64_t i = 0; i < V; ++i) {
    if (fits_int32(name, "sub-volume node count", h.nodes[static_cast<size_t>(i)]).failed() ||
        fits_int32(name, "sub-volume element count", h.elems[static_cast<size_t>(i)]).failed())
      return false;
    counts[static_cast<size_t>(i)] = static_cast<int32_t>(h.nodes[static_cast<size_t>(i)]);
    counts[static_cast<size_t>(V + i)] = static_cast<int32_t>(h.elems[static_cast<size_t>(i)]);
  }
  // The fields in the order of output/svx_layout.h.
  namespace svx = lumo::svx;
  int32_t fields[svx::kHeaderFields];
  fields[svx::kNodes] = static_cast<int32_t>(h.nnodes);
  fields[svx::kElements] = static_cast<int32_t>(h.nelements);
  fields[svx::kElementType] = element_type_field(fp, m);
  fields[svx::kLayout] = layout_field(fp);
  fields[svx::kPacked] = static_cast<int32_t>(m.run.out_num);
  fields[svx::kKinds] = m.m_nkinds;
  fields[svx::kFirstStep] = static_cast<int32_t>(fp.start_step);
  fields[svx::kLastStep] = static_cast<int32_t>(fp.end_step);
  fields[svx::kSubVolumes] = m.m_nvolumes;
  f.put_array(fields, svx::kHeaderFields);
  log_message(LOG_RUN, "all min-max\n");
  {
    CornerText ct;
    std::string t;
    ct.corners(t, h.bounds.min, h.bounds.max);
    log_entries_text(LOG_RUN, t);
  }
  static_assert(svx::kVolumeFloats == 6 && svx::kBoxFloats == 6);
  f.put_array(h.bounds.min, 3);  // the volume
  f.put_array(h.bounds.max, 3);
  f.put_array(counts.data(), counts.size());  // nodes, then elements of each sub-volume
  // Six floats per sub-volume, lower corner first, written in one piece.
  std::vector<float> extents(svx::kBoxFloats * h.extents.size());
  leaf_corners(m, h, extents);
  f.put_array(extents.data(), extents.size());
  return f.ok();
}

int64_t step_count(const Fparam& fp) { return fp.end_step - fp.start_step + 1; }

// Field 14 appended to the summary file, with its run-log lines. The null
// flags and values in the log are the current model's.
Status append_ranges(const Fparam& fp, Model& m, const std::string& name, const std::vector<float>& vmin,
                  const std::vector<float>& vmax) {
  const int64_t S = step_count(fp), K = m.m_nkinds;
  const int64_t n = S > 0 && K > 0 ? S * K : 0;
  if (static_cast<int64_t>(vmin.size()) < n || static_cast<int64_t>(vmax.size()) < n ||
      static_cast<int64_t>(m.mt_nullflag.size()) < n || static_cast<int64_t>(m.mt_nulldata.size()) < n) {
    log_message(LOG_ERR, "%s: the value ranges do not hold %lld steps of %lld kinds.\n", name.c_str(),
                static_cast<long long>(S), static_cast<long long>(K));
    return Status::logged();
  }
  OutFile f(&m.record.set.outputs);
  if (!f.open(name, "ab")) return Status::logged();
  std::vector<float> buf(static_cast<size_t>(lumo::svx::kRangeFloats * n));  // min, max at (s * K + k)
  for (int64_t s = 0; s < S; ++s) {
    log_message(LOG_RUN, "step:%i\n", static_cast<int>(s));
    for (int64_t k = 0; k < K && n > 0; ++k) {
      const size_t i = static_cast<size_t>(s * K + k);
      log_message(LOG_RUN, "flag :  %19d, data : %20.12f\n", m.mt_nullflag[i], m.mt_nulldata[i]);
      log_message(LOG_RUN, "[%i] maxv : %20.12f, minv : %20.12f\n", static_cast<int>(i), vmax[i], vmin[i]);
      buf[2 * i] = vmin[i];
      buf[2 * i + 1] = vmax[i];
    }
  }
  f.put_array(buf.data(), buf.size());
  if (!f.close()) return Status::logged();
  return Status::done();
}

}  // namespace

std::string svx_path(const std::string& dir, const std::string& prefix) { return dir + "/" + prefix + ".svx"; }

std::string svx_temp_path(const std::string& dir, const std::string& prefix) {
  return svx_path(dir, prefix) + ".tmp";
}

Status commit_summary(const std::string& dir, const std::string& prefix) {
  const std::string from = svx_temp_path(dir, prefix), to = svx_path(dir, prefix);
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    log_message(LOG_ERR, "can not rename %s to %s (%s).\n", from.c_str(), to.c_str(), std::strerror(errno));
    return Status::logged();
  }
  return Status::done();
}

Status write_svx(const Fparam& fp, Model& m, const float min[3], const float max[3]) {
  LUMO_TRY(leaves_ok(m));
  SvxHeader h;
  h.nnodes = whole_nodes(m, m);
  h.nelements = whole_elements(m, m);
  h.bounds = Box::of(min, max);
  const size_t V = static_cast<size_t>(m.m_nvolumes);
  h.nodes.assign(m.m_nodes_per_subvolume.begin(), m.m_nodes_per_subvolume.begin() + static_cast<ptrdiff_t>(V));
  h.elems.assign(m.m_elems_per_subvolume.begin(), m.m_elems_per_subvolume.begin() + static_cast<ptrdiff_t>(V));
  h.extents.resize(V);
  for (size_t i = 0; i < V; ++i) h.extents[i] = leaf_box(m, static_cast<int32_t>(i));

  OutFile f(&m.record.set.outputs);
  if (!f.open(svx_name(fp), "wb")) return Status::logged();
  f.keep_for_append();  // the value ranges follow after the last step
  if (!write_header(fp, m, f, h)) return Status::logged();
  if (!f.close()) return Status::logged();
  return Status::done();
}

Status write_svx_value(const Fparam& fp, Model& m) {
  if (m.shape.multi_block) return write_svx_value_multi(fp, m);
  return append_ranges(fp, m, svx_name(fp), m.m_value_min, m.m_value_max);
}

Status write_svx_multi(const Fparam& fp, Model& m, const float min[3], const float max[3]) {
  // Emptied at every block: until the last block the file exists but holds
  // nothing, so no half-summed summary can be mistaken for the result.
  OutFile f(&m.record.set.outputs);
  if (!f.open(svx_name(fp), "wb")) return Status::logged();
  f.keep_for_append();  // the value ranges follow after the last step
  LUMO_TRY(leaves_ok(m));
  MultiBlockOutput& mb = m.multi_block;
  const int64_t V = m.m_nvolumes;
  if (m.m_block == 0) {
    mb.svx_nnodes = whole_nodes(m, m);
    mb.svx_nelements = whole_elements(m, m);
    mb.svx_bounds = Box::of(min, max);
    if (!resize_or_log(mb.svx_nodes, V, "svx totals") || !resize_or_log(mb.svx_elems, V, "svx totals") ||
        !resize_or_log(mb.svx_extents, V, "svx totals"))
      return Status::logged();
    for (int32_t i = 0; i < V; ++i) {
      mb.svx_nodes[static_cast<size_t>(i)] = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
      mb.svx_elems[static_cast<size_t>(i)] = m.m_elems_per_subvolume[static_cast<size_t>(i)];
      mb.svx_extents[static_cast<size_t>(i)] = leaf_box(m, i);
    }
  } else {
    if (static_cast<int64_t>(mb.svx_nodes.size()) != V || static_cast<int64_t>(mb.svx_elems.size()) != V ||
        static_cast<int64_t>(mb.svx_extents.size()) != V) {
      log_message(LOG_ERR, "%s: block %d comes without the totals of the blocks before it.\n", f.name().c_str(),
                  m.m_block);
      return Status::logged();
    }
    mb.svx_nnodes += whole_nodes(m, m);
    mb.svx_nelements += whole_elements(m, m);
    mb.svx_bounds.extend(Box::of(min, max));
    for (int32_t i = 0; i < V; ++i) {
      const size_t u = static_cast<size_t>(i);
      mb.svx_nodes[u] += m.m_nodes_per_subvolume[u];
      mb.svx_elems[u] += m.m_elems_per_subvolume[u];
      mb.svx_extents[u].extend(leaf_box(m, i));
    }
  }
  if (m.m_block < m.m_nblocks - 1) return f.close() ? 0 : 255;

  SvxHeader h;
  h.nnodes = mb.svx_nnodes;
  h.nelements = mb.svx_nelements;
  h.bounds = mb.svx_bounds;
  h.nodes.swap(mb.svx_nodes);
  h.elems.swap(mb.svx_elems);
  h.extents.swap(mb.svx_extents);
  bool ok = write_header(fp, m, f, h);
  log_message(LOG_ERR, "write_svx_multi ONE TIME FREE\n");
  // The per-sub-volume tables went into h and go with it.
  if (!f.close() || !ok) return Status::logged();
  return Status::done();
}

Status write_svx_value_multi(const Fparam& fp, Model& m) {
  MultiBlockOutput& mb = m.multi_block;
  const int64_t n = std::max<int64_t>(0, step_count(fp) * m.m_nkinds);
  if (static_cast<int64_t>(m.m_value_min.size()) < n || static_cast<int64_t>(m.m_value_max.size()) < n) {
    log_message(LOG_ERR, "the value ranges of block %d do not hold %lld entries.\n", m.m_block,
                static_cast<long long>(n));
    return Status::logged();
  }
  if (m.m_block == 0) {
    if (!resize_or_log(mb.value_min, n, "svx value ranges") || !resize_or_log(mb.value_max, n, "svx value ranges"))
      return Status::logged();
    std::copy(m.m_value_min.begin(), m.m_value_min.begin() + n, mb.value_min.begin());
    std::copy(m.m_value_max.begin(), m.m_value_max.begin() + n, mb.value_max.begin());
  } else {
    if (static_cast<int64_t>(mb.value_min.size()) != n || static_cast<int64_t>(mb.value_max.size()) != n) {
      log_message(LOG_ERR, "block %d has %lld value ranges, the blocks before it %lld.\n", m.m_block,
                  static_cast<long long>(n), static_cast<long long>(mb.value_min.size()));
      return Status::logged();
    }
    for (int64_t i = 0; i < n; ++i) {
      const size_t u = static_cast<size_t>(i);
      // A block whose kind held only NaN ([nan, nan]) gives way to the next.
      if (std::isnan(mb.value_min[u]) || m.m_value_min[u] < mb.value_min[u]) mb.value_min[u] = m.m_value_min[u];
      if (std::isnan(mb.value_max[u]) || m.m_value_max[u] > mb.value_max[u]) mb.value_max[u] = m.m_value_max[u];
    }
  }
  if (m.m_block < m.m_nblocks - 1) return Status::done();

  const std::string name = svx_name(fp);
  log_message(LOG_ERR, "Write_svx_value %s.\n", svx_path(fp.out_dir, fp.out_prefix).c_str());
  LUMO_TRY(append_ranges(fp, m, name, mb.value_min, mb.value_max));
  log_message(LOG_ERR, "write_svx_value_multi ONE TIME FREE\n");
  free_table(mb.value_min);
  free_table(mb.value_max);
  return Status::done();
}

}  // namespace lumo
