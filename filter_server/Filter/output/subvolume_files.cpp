// Sub-volume data files: coordinates, connectivity in local node numbers and
// the node values of one step, for one sub-volume at a time. Every file is a
// headerless run of little-endian 4-byte values. Each sub-volume's content is
// built in memory and handed to OutFile in one piece.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filter_log.h"
#include "core/io/strfmt.h"
#include "output/output.h"

namespace lumo {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool multi_block_input(const Model& m) { return m.shape.multi_block; }

std::string geom_name(const Fparam& fp, int64_t sv, int64_t nvolumes, const char* what) {
  return strfmt("%s/%s_%07lld_%07lld_%s.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(),
                static_cast<long long>(sv), static_cast<long long>(nvolumes), what);
}

std::string value_name(const Fparam& fp, int64_t step, int64_t sv, int64_t nvolumes) {
  return strfmt("%s/%s_%05lld_%07lld_%07lld_value.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(),
                static_cast<long long>(step), static_cast<long long>(sv), static_cast<long long>(nvolumes));
}

std::string kind_tmp_name(const Fparam& fp, int64_t step, int64_t sv, int64_t nvolumes, int64_t kind) {
  return strfmt("%s/%s_%05lld_%07lld_%07lld_value.%03lld.tmp", fp.out_dir.c_str(), fp.out_prefix.c_str(),
                static_cast<long long>(step), static_cast<long long>(sv), static_cast<long long>(nvolumes),
                static_cast<long long>(kind));
}

// Sub-volume number of a leaf index; false (after a message) when the leaf
// is not one of the model's leaves.
Status subvolume_of_leaf(const Model& m, int32_t leaf, int64_t& s) {
  s = static_cast<int64_t>(leaf) - m.first_leaf();
  if (s < 0 || s >= m.m_nvolumes) {
    log_message(LOG_ERR, "leaf %d is not a sub-volume (first leaf %d, %d sub-volumes).\n", leaf, m.first_leaf(),
                m.m_nvolumes);
    return Status::logged();
  }
  return Status::done();
}

// The sub-volume's run in m_subvolume_nodes must exist and name nodes.
Status node_run_ok(const Model& m, int64_t nodes, int64_t node_offset) {
  if (nodes < 0 || node_offset < 0 ||
      node_offset + nodes > static_cast<int64_t>(m.m_subvolume_nodes.size())) {
    log_message(LOG_ERR, "sub-volume node run %lld + %lld is outside the node list of %lld entries.\n",
                static_cast<long long>(node_offset), static_cast<long long>(nodes),
                static_cast<long long>(m.m_subvolume_nodes.size()));
    return Status::logged();
  }
  return Status::done();
}

Status global_node_ok(const Model& m, int64_t g) {
  if (g < 0 || g >= m.m_nnodes) {
    log_message(LOG_ERR, "sub-volume node %lld is not one of the %lld nodes.\n", static_cast<long long>(g),
                static_cast<long long>(m.m_nnodes));
    return Status::logged();
  }
  return Status::done();
}

// x, y, z of every node of the run, in the order of m_subvolume_nodes.
Status build_coords(const Model& m, int64_t nodes, int64_t node_offset, float* out) {
  if (node_run_ok(m, nodes, node_offset).failed()) return Status::logged();
  if (static_cast<int64_t>(m.m_coords.size()) < 3 * m.m_nnodes) {
    log_message(LOG_ERR, "the coordinate table holds %lld values for %lld nodes.\n",
                static_cast<long long>(m.m_coords.size()), static_cast<long long>(m.m_nnodes));
    return Status::logged();
  }
  for (int64_t i = 0; i < nodes; ++i) {
    int64_t g = m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)];
    LUMO_TRY(global_node_ok(m, g));
    const float* c = &m.m_coords[3 * static_cast<size_t>(g)];
    out[3 * i] = c[0];
    out[3 * i + 1] = c[1];
    out[3 * i + 2] = c[2];
  }
  return Status::done();
}

// Where element e starts in m_connections and how many entries it has, for
// meshes whose elements carry their own node counts: the division keeps the
// starts in m_elem_start when the counts differ; when they do not, element e
// starts at e times its count.
Status typed_element(const Model& m, int64_t e, int64_t& first, int64_t& n) {
  int t = e < static_cast<int64_t>(m.m_elemtypes.size()) ? m.m_elemtypes[static_cast<size_t>(e)] : -1;
  if (t < 0 || t > 14) {
    log_message(LOG_ERR, "element %lld has type code %d, which has no node count.\n", static_cast<long long>(e + 1),
                t);
    return Status::logged();
  }
  n = m.m_nodes_per_type[t];
  if (m.m_elem_start.empty()) {
    first = e * n;
  } else if (e < static_cast<int64_t>(m.m_elem_start.size())) {
    first = m.m_elem_start[static_cast<size_t>(e)];
  } else {
    log_message(LOG_ERR, "element %lld has no start in the connection list.\n", static_cast<long long>(e + 1));
    return Status::logged();
  }
  return Status::done();
}

// The division does not keep the element lists of a mixed-type pass
// (mult_element_type on), so the elements are sorted by sub-volume here,
// once per pass: ascending element order within each sub-volume, as a scan
// of m_octree leaf by leaf would give, in linear time.
Status build_mixed_elems(Model& m) {
  const int64_t ne = m.m_nelements;
  if (static_cast<int64_t>(m.m_octree.size()) < ne) {
    log_message(LOG_ERR, "the element table holds fewer than %lld elements.\n", static_cast<long long>(ne));
    return Status::logged();
  }
  std::vector<int64_t> start;
  if (!assign_or_log(start, static_cast<int64_t>(m.m_nvolumes) + 1, int64_t{0}, "m_subvolume_elems") ||
      !resize_or_log(m.m_subvolume_elems, ne, "m_subvolume_elems"))
    return Status::logged();
  for (int64_t e = 0; e < ne; ++e) {
    int64_t s = static_cast<int64_t>(m.m_octree[static_cast<size_t>(e)]) - m.first_leaf();
    if (s < 0 || s >= m.m_nvolumes) {
      log_message(LOG_ERR, "element %lld lies in leaf %d, which is not a sub-volume.\n",
                  static_cast<long long>(e + 1), m.m_octree[static_cast<size_t>(e)]);
      return Status::logged();
    }
    ++start[static_cast<size_t>(s) + 1];
  }
  for (int32_t s = 0; s < m.m_nvolumes; ++s) start[static_cast<size_t>(s) + 1] += start[static_cast<size_t>(s)];
  for (int64_t e = 0; e < ne; ++e) {
    size_t s = static_cast<size_t>(m.m_octree[static_cast<size_t>(e)] - m.first_leaf());
    m.m_subvolume_elems[static_cast<size_t>(start[s]++)] = static_cast<int32_t>(e);
  }
  return Status::done();
}

// How the elements of a sub-volume name their nodes.
enum class ConnKind { uniform, mixed, grid2, grid3 };

ConnKind conn_kind(const Fparam&, const Model& m) {
  if (m.shape.structured) return m.grid.ndim == 2 ? ConnKind::grid2 : ConnKind::grid3;
  return m.m_mixed_types ? ConnKind::mixed : ConnKind::uniform;
}

// Prepares the element run [element_offset, element_offset + elems) and
// returns the number of connection entries it yields, or -1 after a message.
// Connection entries of the element run, once the element lists are in
// place (reads the model only).
int64_t run_connection_count(const Fparam& fp, const Model& m, int64_t elems, int64_t element_offset) {
  ConnKind kind = conn_kind(fp, m);
  if (elems < 0 || element_offset < 0 ||
      element_offset + elems > static_cast<int64_t>(m.m_subvolume_elems.size())) {
    log_message(LOG_ERR, "sub-volume element run %lld + %lld is outside the element list of %lld entries.\n",
                static_cast<long long>(element_offset), static_cast<long long>(elems),
                static_cast<long long>(m.m_subvolume_elems.size()));
    return -1;
  }
  switch (kind) {
    case ConnKind::grid2:
      return 4 * elems;
    case ConnKind::grid3:
      return 8 * elems;
    case ConnKind::uniform:
      return static_cast<int64_t>(m.m_elemcoms) * elems;
    case ConnKind::mixed: {
      int64_t total = 0;
      for (int64_t j = element_offset; j < element_offset + elems; ++j) {
        int64_t e = m.m_subvolume_elems[static_cast<size_t>(j)], first, n;
        if (e < 0 || e >= m.m_nelements) {
          log_message(LOG_ERR, "sub-volume element %lld is not one of the %lld elements.\n",
                      static_cast<long long>(e), static_cast<long long>(m.m_nelements));
          return -1;
        }
        if (typed_element(m, e, first, n).failed()) return -1;
        total += n;
      }
      return total;
    }
  }
  return -1;
}

}  // namespace

RunNumbers::RunNumbers(const int32_t* run, int64_t count, std::vector<int32_t>& window)
    : run_(run), count_(count), window_(window) {
  if (count <= 0) return;
  int32_t lo = run[0], hi = run[0];
  for (int64_t i = 1; i < count; ++i) {
    lo = std::min(lo, run[i]);
    hi = std::max(hi, run[i]);
  }
  const int64_t span = static_cast<int64_t>(hi) - lo + 1;
  if (span <= 16 * count + 4096) {
    if (!try_assign(window_, span, int32_t{0})) return;  // not ready(): every lookup then says "none"
    lo_ = lo;
    span_ = span;
    for (int64_t i = 0; i < count; ++i) window_[static_cast<size_t>(run[i] - lo)] = static_cast<int32_t>(i + 1);
    return;
  }
  // A wide span: an open-addressing table of (node + 1, number) pairs, at
  // most half full, in the same storage.
  int64_t size = 16;
  while (size < 2 * count) size *= 2;
  if (!try_assign(window_, 2 * size, int32_t{0})) return;
  mask_ = size - 1;
  for (int64_t i = 0; i < count; ++i) {
    int64_t h = slot(run[i]);
    while (window_[static_cast<size_t>(2 * h)] != 0) h = (h + 1) & mask_;
    window_[static_cast<size_t>(2 * h)] = run[i] + 1;
    window_[static_cast<size_t>(2 * h + 1)] = static_cast<int32_t>(i + 1);
  }
}

int64_t RunNumbers::operator()(int64_t g) const {
  if (span_ > 0) {
    const int64_t d = g - lo_;
    return (d >= 0 && d < span_) ? window_[static_cast<size_t>(d)] : 0;
  }
  if (mask_ < 0) return 0;
  for (int64_t h = slot(g);; h = (h + 1) & mask_) {
    const int32_t key = window_[static_cast<size_t>(2 * h)];
    if (key == 0) return 0;
    if (key == g + 1) return window_[static_cast<size_t>(2 * h + 1)];
  }
}

namespace {

// Local number (0-based, plus base) of global node g in the sub-volume of
// `nodes` nodes, whose node run gives the local numbers.
Status local_number(const Model& m, const RunNumbers& numbers, int64_t g, int64_t nodes, int64_t base, int64_t elem,
                    int32_t& out) {
  if (g < 0 || g >= m.m_nnodes) {
    log_message(LOG_ERR, "element %lld names node %lld, which is not one of the %lld nodes.\n",
                static_cast<long long>(elem + 1), static_cast<long long>(g + 1), static_cast<long long>(m.m_nnodes));
    return Status::logged();
  }
  int64_t t = g <= std::numeric_limits<int32_t>::max() ? numbers(g) : 0;
  if (t < 1 || t > nodes) {
    log_message(LOG_ERR, "element %lld names node %lld, which has no local number in its sub-volume.\n",
                static_cast<long long>(elem + 1), static_cast<long long>(g + 1));
    return Status::logged();
  }
  int64_t v = t - 1 + base;
  if (v > kInt32Max) {
    log_message(LOG_ERR, "local node number %lld does not fit in a 32-bit connection entry.\n",
                static_cast<long long>(v));
    return Status::logged();
  }
  out = static_cast<int32_t>(v);
  return Status::done();
}

// Fills out (exactly `count` entries, as connection_count said) with the
// connectivity of the element run in local node numbers plus base.
Status build_connect(const Fparam& fp, const Model& m, int64_t elems, int64_t nodes, int64_t node_offset,
                   int64_t element_offset, int64_t base, std::vector<int32_t>& window, int32_t* out, int64_t count) {
  ConnKind kind = conn_kind(fp, m);
  const RunNumbers numbers(m.m_subvolume_nodes.data() + node_offset, nodes, window);
  if (!numbers.ready()) {
    log_message(LOG_ERR, "can not allocate memory(local node numbers).\n");
    return Status::logged();
  }
  int64_t k = 0;
  for (int64_t j = element_offset; j < element_offset + elems; ++j) {
    int64_t e = m.m_subvolume_elems[static_cast<size_t>(j)];
    if (e < 0 || e >= m.m_nelements) {
      log_message(LOG_ERR, "sub-volume element %lld is not one of the %lld elements.\n", static_cast<long long>(e),
                  static_cast<long long>(m.m_nelements));
      return Status::logged();
    }
    if (kind == ConnKind::grid2 || kind == ConnKind::grid3) {
      if (e >= static_cast<int64_t>(m.m_cell_base.size())) {
        log_message(LOG_ERR, "cell %lld has no base node.\n", static_cast<long long>(e + 1));
        return Status::logged();
      }
      const int64_t b = static_cast<int64_t>(m.m_cell_base[static_cast<size_t>(e)]) - 1;
      const int64_t d1 = m.grid.dim1, d12 = m.grid.dim1 * m.grid.dim2;
      const int64_t quad[4] = {b, b + 1, b + 1 + d1, b + d1};
      const int corners = kind == ConnKind::grid2 ? 4 : 8;
      for (int c = 0; c < corners; ++c) {
        int64_t g = quad[c & 3] + (c >= 4 ? d12 : 0);
        // A rank of a divided grid numbers the places of the whole grid.
        if (m.vol.on) g = m.vol.grid_node(g);
        LUMO_TRY(local_number(m, numbers, g, nodes, base, e, out[k++]));
      }
      continue;
    }
    int64_t first, n;
    if (kind == ConnKind::uniform) {
      first = e * m.m_elemcoms;
      n = m.m_elemcoms;
    } else if (typed_element(m, e, first, n).failed()) {
      return Status::logged();
    }
    if (first < 0 || first + n > static_cast<int64_t>(m.m_connections.size())) {
      log_message(LOG_ERR, "element %lld reaches past the %lld connection entries.\n", static_cast<long long>(e + 1),
                  static_cast<long long>(m.m_connections.size()));
      return Status::logged();
    }
    for (int64_t c = 0; c < n; ++c) {
      int64_t g = static_cast<int64_t>(m.m_connections[static_cast<size_t>(first + c)]) - 1;
      LUMO_TRY(local_number(m, numbers, g, nodes, base, e, out[k++]));
    }
  }
  return k == count ? Status::done() : Status::logged();
}

// Multi-block input: the number added to this block's local numbers in
// sub-volume s (0 for the first block, whose table is set up here).
Status block_base(const Fparam&, Model& m, int64_t s, int64_t& base) {
  base = 0;
  if (!multi_block_input(m)) return Status::done();
  std::vector<int64_t>& offs = m.multi_block.block_node_offsets;
  if (static_cast<int64_t>(offs.size()) != m.m_nvolumes) {
    if (m.m_block >= 1) {
      log_message(LOG_ERR, "block %d: the node counts of the earlier blocks are missing (%lld of %d sub-volumes).\n",
                  m.m_block, static_cast<long long>(offs.size()), m.m_nvolumes);
      return Status::logged();
    }
    if (!assign_or_log(offs, m.m_nvolumes, int64_t{0}, "block_node_offsets")) return Status::logged();
  }
  if (m.m_block >= 1) base = offs[static_cast<size_t>(s)];
  return Status::done();
}

// After a block's connectivity for sub-volume s: its nodes now follow the
// earlier blocks' nodes in the sub-volume's files.
void block_advance(const Fparam&, Model& m, int64_t s, int64_t nodes) {
  if (!multi_block_input(m)) return;
  int64_t& entry = m.multi_block.block_node_offsets[static_cast<size_t>(s)];
  entry = m.m_block >= 1 ? entry + nodes : nodes;
}

// The kinds that `component` selects: by kind (all kinds, one array per
// kind) when it is below 0; else by node, the component's kinds, or all
// kinds when it is not below m_ncomponents.
struct KindSelection {
  bool by_kind = false;
  int64_t first = 0;
  int64_t count = 0;
};

bool select_kinds(const Model& m, int64_t component, KindSelection& sel) {
  sel = KindSelection{};
  if (component < 0) {
    sel.by_kind = true;
    sel.count = m.m_nkinds;
    return true;
  }
  if (component >= m.m_ncomponents) {
    sel.count = m.m_nkinds;
    return true;
  }
  if (static_cast<int64_t>(m.m_veclen.size()) <= component) {
    log_message(LOG_ERR, "component %lld has no vector length (%lld of %d components known).\n",
                static_cast<long long>(component), static_cast<long long>(m.m_veclen.size()), m.m_ncomponents);
    return false;
  }
  for (int64_t c = 0; c < component; ++c) sel.first += m.m_veclen[static_cast<size_t>(c)];
  sel.count = m.m_veclen[static_cast<size_t>(component)];
  if (sel.first < 0 || sel.count < 0 || sel.first + sel.count > m.m_nkinds) {
    log_message(LOG_ERR, "component %lld: kinds %lld to %lld are not among the %d kinds of the values.\n",
                static_cast<long long>(component), static_cast<long long>(sel.first),
                static_cast<long long>(sel.first + sel.count - 1), m.m_nkinds);
    return false;
  }
  return true;
}

Status values_ok(const Model& m, const std::vector<float>& values, int64_t nodes, int64_t node_offset) {
  if (node_run_ok(m, nodes, node_offset).failed()) return Status::logged();
  if (static_cast<int64_t>(values.size()) < m.m_nnodes * m.m_nkinds) {
    log_message(LOG_ERR, "the value table holds %lld values for %lld nodes of %d kinds.\n",
                static_cast<long long>(values.size()), static_cast<long long>(m.m_nnodes), m.m_nkinds);
    return Status::logged();
  }
  for (int64_t i = 0; i < nodes; ++i)
    LUMO_TRY(global_node_ok(m, m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)]));
  return Status::done();
}

// A value record that cannot be built must not look written: the file is
// closed and one more write is attempted, so that it reports "can not write"
// and its close() fails, as the caller's check of the file expects.
void refuse(OutFile& file) {
  file.close();
  file.write("", 0);
}

// Values of kind k of the run, in local node order.
void gather_kind(const Model& m, const std::vector<float>& values, int64_t nodes, int64_t node_offset, int64_t k,
                 float* out) {
  const size_t nk = static_cast<size_t>(m.m_nkinds);
  for (int64_t i = 0; i < nodes; ++i) {
    size_t g = static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)]);
    out[i] = values[g * nk + static_cast<size_t>(k)];
  }
}

// Kinds k0 .. k0 + count - 1 of every node of the run, kind after kind (kind
// k0 + j at out + j * nodes), in one pass over the nodes: each node's values
// are read once, where a pass per kind would fetch them count times.
void gather_kinds(const Model& m, const std::vector<float>& values, int64_t nodes, int64_t node_offset, int64_t k0,
                  int64_t count, float* out) {
  const size_t nk = static_cast<size_t>(m.m_nkinds);
  if (count <= 0) return;
  if (count == 1) {
    gather_kind(m, values, nodes, node_offset, k0, out);
    return;
  }
  const int32_t* ids = m.m_subvolume_nodes.data() + node_offset;
  const float* base = values.data() + k0;
  // The common counts (a vector and a scalar, a vector, ...) with the count
  // known to the compiler: one load of each node's values, no inner loop.
  auto fixed = [&](auto c) {
    constexpr int64_t C = decltype(c)::value;
    for (int64_t i = 0; i < nodes; ++i) {
      const float* v = base + static_cast<size_t>(ids[i]) * nk;
      for (int64_t j = 0; j < C; ++j) out[j * nodes + i] = v[j];
    }
  };
  switch (count) {
    case 2: return fixed(std::integral_constant<int64_t, 2>());
    case 3: return fixed(std::integral_constant<int64_t, 3>());
    case 4: return fixed(std::integral_constant<int64_t, 4>());
    default: break;
  }
  for (int64_t i = 0; i < nodes; ++i) {
    const float* v = base + static_cast<size_t>(ids[i]) * nk;
    for (int64_t j = 0; j < count; ++j) out[j * nodes + i] = v[j];
  }
}

// Selected kinds of every node of the run, node by node.
void gather_by_node(const Model& m, const std::vector<float>& values, int64_t nodes, int64_t node_offset,
                    const KindSelection& sel, float* out) {
  const size_t nk = static_cast<size_t>(m.m_nkinds);
  size_t w = 0;
  for (int64_t i = 0; i < nodes; ++i) {
    size_t g = static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)]);
    const float* v = &values[g * nk + static_cast<size_t>(sel.first)];
    for (int64_t c = 0; c < sel.count; ++c) out[w++] = v[c];
  }
}

// Writes the values of the run: one kind (by_kind with kind >= 0) or the
// whole record as write_value_per_vol lays it out (kind < 0). The values are
// gathered in the model's sub-volume value buffer, which keeps its storage
// from one sub-volume to the next (the caller frees it).
void write_values(const Model& m, const std::vector<float>& values, OutFile& file, int64_t component, int64_t nodes,
                  int64_t node_offset, int64_t kind, std::vector<float>& buf) {
  KindSelection sel;
  if (!select_kinds(m, component, sel) || values_ok(m, values, nodes, node_offset).failed() ||
      (kind >= 0 && sel.by_kind && kind >= m.m_nkinds)) {
    refuse(file);
    return;
  }
  if (sel.by_kind) {
    if (!try_resize(buf, nodes)) {
      log_message(LOG_ERR, "can not allocate memory(values).\n");
      refuse(file);
      return;
    }
    int64_t k0 = kind >= 0 ? kind : 0, k1 = kind >= 0 ? kind + 1 : sel.count;
    for (int64_t k = k0; k < k1; ++k) {
      gather_kind(m, values, nodes, node_offset, k, buf.data());
      if (!file.put_array(buf.data(), buf.size())) return;
    }
    return;
  }
  if (!try_resize(buf, nodes * sel.count)) {
    log_message(LOG_ERR, "can not allocate memory(values).\n");
    refuse(file);
    return;
  }
  gather_by_node(m, values, nodes, node_offset, sel, buf.data());
  file.put_array(buf.data(), buf.size());
}

}  // namespace

bool value_record(const Model& m, const std::vector<float>& values, int64_t component, int64_t nodes,
                  int64_t node_offset, std::vector<float>& buf) {
  KindSelection sel;
  if (!select_kinds(m, component, sel) || values_ok(m, values, nodes, node_offset).failed()) return false;
  if (!try_resize(buf, nodes * sel.count)) {
    log_message(LOG_ERR, "can not allocate memory(values).\n");
    return false;
  }
  if (sel.by_kind) {
    gather_kinds(m, values, nodes, node_offset, 0, sel.count, buf.data());
  } else {
    gather_by_node(m, values, nodes, node_offset, sel, buf.data());
  }
  return true;
}

void refuse_value_record(OutFile& file) { refuse(file); }

namespace {

// Appends the whole of the file at src to dst; false after a message. The
// copy buffer is no larger than the file: there is one per kind, sub-volume
// and step, and most are small.
Status append_file(OutFile& dst, const std::string& src) {
  InFile in;
  if (!in.open(src)) return Status::logged();
  constexpr int64_t kChunk = 1 << 20;
  std::vector<unsigned char> buf;
  if (!resize_or_log(buf, std::min(in.size(), kChunk), "value blocks")) return Status::logged();
  while (in.remaining() > 0) {
    size_t n = static_cast<size_t>(std::min(in.remaining(), kChunk));
    if (!in.read(buf.data(), n)) return Status::logged();  // the read logs its own line
    if (!dst.write(buf.data(), n)) return Status::logged();
  }
  return Status::done();
}

}  // namespace

ValueOrder value_order(const Fparam& fp, const Model& m) {
  ValueOrder o;
  if (fp.file_type == OutputLayout::combined) {
    // The combined value files hold every kind, kind by kind; set_value
    // fills the kinds that a selected component leaves out with 0.0.
    KindSelection sel;
    o.kind_major = true;
    o.first_kind = 0;
    o.count = m.m_nkinds;
    o.zero_fill = fp.component >= 0 && select_kinds(m, fp.component, sel) && sel.count < m.m_nkinds;
    o.data_first = o.zero_fill ? static_cast<int32_t>(sel.first) : 0;
    o.data_count = o.zero_fill ? static_cast<int32_t>(sel.count) : o.count;
    return o;
  }
  KindSelection sel;
  if (!select_kinds(m, fp.component, sel)) sel.count = m.m_nkinds;
  o.kind_major = sel.by_kind;
  o.first_kind = static_cast<int32_t>(sel.first);
  o.count = static_cast<int32_t>(sel.count);
  o.data_first = o.first_kind;
  o.data_count = o.count;
  return o;
}

Status block_node_offsets_create(RunPart& m, int64_t nvolumes) {
  m.multi_block = MultiBlockOutput{};
  MultiBlockOutput& mb = m.multi_block;
  // Every table the sub-volumes' tasks index is sized here, before any of
  // them runs.
  if (!assign_or_log(mb.block_node_offsets, nvolumes, int64_t{0}, "block_node_offsets") ||
      !assign_or_log(mb.kvsml_nnodes, nvolumes, int64_t{0}, "kvsml totals") ||
      !assign_or_log(mb.kvsml_ncells, nvolumes, int64_t{0}, "kvsml totals") ||
      !assign_or_log(mb.kvsml_block, nvolumes, int32_t{-1}, "kvsml totals"))
    return Status::logged();
  return Status::done();
}

void block_node_offsets_release(RunPart& m) { m.multi_block = MultiBlockOutput{}; }

Status subvolume_geom_setup(const Fparam& fp, Model& m) {
  if (conn_kind(fp, m) == ConnKind::mixed && build_mixed_elems(m).failed()) return Status::logged();
  int64_t base;
  if (m.m_nvolumes > 0 && block_base(fp, m, 0, base).failed()) return Status::logged();
  return Status::done();
}

Status write_geom_with(const Fparam& fp, Model& m, const lumo::SubVolumeSpan& span, SubvolumeScratch& scratch) {
  const int64_t sv = span.sv, elems = span.elems, nodes = span.nodes;
  const int64_t node_offset = span.node_offset, element_offset = span.element_offset;
  const int32_t leaf = span.leaf;
  int64_t s;
  if (subvolume_of_leaf(m, leaf, s).failed()) return Status::logged();
  const char* mode = (multi_block_input(m) && m.m_block >= 1) ? "ab" : "wb";
  int64_t base;
  if (block_base(fp, m, s, base).failed()) return Status::logged();

  const std::string coord_name = geom_name(fp, sv, m.m_nvolumes, "coord");
  OutFile coord(&m.record.set.outputs);
  if (!coord.open(coord_name, mode)) return Status::logged();
  if (multi_block_input(m)) coord.keep_for_append();  // the next block appends
  if (nodes > 0) {
    std::vector<float>& buf = scratch.coord;
    if (!resize_or_log(buf, 3 * nodes, "m_subvolume_coord")) return Status::logged();
    if (build_coords(m, nodes, node_offset, buf.data()).failed()) return Status::logged();
    if (!coord.put_array(buf.data(), buf.size())) return Status::logged();
  }
  if (!coord.close()) return Status::logged();

  const std::string conn_name = geom_name(fp, sv, m.m_nvolumes, "connect");
  OutFile conn(&m.record.set.outputs);
  if (!conn.open(conn_name, mode)) return Status::logged();
  if (multi_block_input(m)) conn.keep_for_append();
  if (nodes > 0) {
    int64_t count = run_connection_count(fp, m, elems, element_offset);
    if (count < 0) return Status::logged();
    std::vector<int32_t>& buf = scratch.connect;
    if (!resize_or_log(buf, count, "m_subvolume_connect")) return Status::logged();
    if (build_connect(fp, m, elems, nodes, node_offset, element_offset, base, scratch.window, buf.data(), count).failed())
      return Status::logged();
    if (!conn.put_array(buf.data(), buf.size())) return Status::logged();
  }
  block_advance(fp, m, s, nodes);
  if (!conn.close()) return Status::logged();
  return Status::done();
}

namespace {

// The one-sub-volume-at-a-time writers: a mixed-type pass sorts its elements
// by sub-volume at its first leaf (or when the lists are missing), and the
// content is built in the model's sub-volume buffers, which keep their
// storage from one sub-volume to the next (the caller frees them).
template <class F>
Status with_model_buffers(const Fparam& fp, Model& m, int32_t leaf, F&& f) {
  if (conn_kind(fp, m) == ConnKind::mixed &&
      (leaf == m.first_leaf() || static_cast<int64_t>(m.m_subvolume_elems.size()) != m.m_nelements)) {
    if (build_mixed_elems(m).failed()) return Status::logged();
  }
  SubvolumeScratch scratch;
  scratch.coord.swap(m.m_subvolume_coord);
  scratch.connect.swap(m.m_subvolume_connect);
  const Status rc = f(scratch);
  scratch.coord.swap(m.m_subvolume_coord);
  scratch.connect.swap(m.m_subvolume_connect);
  return rc;
}

}  // namespace

Status write_geom(const Fparam& fp, Model& m, const lumo::SubVolumeSpan& span) {
  return with_model_buffers(fp, m, span.leaf, [&](SubvolumeScratch& scratch) {
    return write_geom_with(fp, m, span, scratch);
  });
}

Status set_geom_with(const Fparam& fp, Model& m, const lumo::SubVolumeSpan& span, SubvolumeScratch& scratch) {
  const int64_t elems = span.elems, nodes = span.nodes;
  const int64_t node_offset = span.node_offset, element_offset = span.element_offset;
  const int32_t leaf = span.leaf;
  int64_t s;
  if (subvolume_of_leaf(m, leaf, s).failed()) return Status::logged();
  int64_t base;
  if (block_base(fp, m, s, base).failed()) return Status::logged();
  if (static_cast<int64_t>(scratch.coord.size()) != 3 * nodes) {
    log_message(LOG_ERR, "set_geom: the coordinate buffer holds %lld floats, %lld nodes need %lld.\n",
                static_cast<long long>(scratch.coord.size()), static_cast<long long>(nodes),
                static_cast<long long>(3 * nodes));
    return Status::logged();
  }
  if (build_coords(m, nodes, node_offset, scratch.coord.data()).failed()) return Status::logged();
  int64_t count = run_connection_count(fp, m, elems, element_offset);
  if (count < 0) return Status::logged();
  if (static_cast<int64_t>(scratch.connect.size()) != count) {
    log_message(LOG_ERR, "set_geom: sub-volume %lld has %lld connection entries, its buffer holds %lld.\n",
                static_cast<long long>(s + 1), static_cast<long long>(count),
                static_cast<long long>(scratch.connect.size()));
    return Status::logged();
  }
  if (build_connect(fp, m, elems, nodes, node_offset, element_offset, base, scratch.window, scratch.connect.data(),
                     count).failed())
    return Status::logged();
  block_advance(fp, m, s, nodes);
  return Status::done();
}

int64_t values_per_node(const Model& m, int64_t component) {
  KindSelection sel;
  return select_kinds(m, component, sel) ? sel.count : -1;
}

Status set_geom(const Fparam& fp, Model& m, const lumo::SubVolumeSpan& span) {
  return with_model_buffers(fp, m, span.leaf, [&](SubvolumeScratch& scratch) {
    return set_geom_with(fp, m, span, scratch);
  });
}

void write_value_per_vol(const Fparam&, Model& m, OutFile& file, int64_t component, int64_t nodes, int64_t node_offset) {
  write_values(m, m.m_values, file, component, nodes, node_offset, -1, m.m_subvolume_values);
}

void write_value_per_vol_with(const Model& m, const std::vector<float>& values, OutFile& file, int64_t component,
                              int64_t nodes, int64_t node_offset, std::vector<float>& buf) {
  write_values(m, values, file, component, nodes, node_offset, -1, buf);
}

void write_kind_per_vol(const Fparam&, Model& m, OutFile& file, int64_t component, int64_t nodes, int64_t node_offset,
                        int64_t kind) {
  write_values(m, m.m_values, file, component, nodes, node_offset, component < 0 ? kind : -1, m.m_subvolume_values);
}

namespace {

using HeldValues = MultiBlockOutput::HeldValues;

// One block's part of a sub-volume's temporary file k.
struct BlockPart {
  const float* data = nullptr;
  size_t count = 0;
};

BlockPart block_part(const std::vector<float>& record, bool by_kind, int64_t nodes, int64_t files, int64_t k) {
  if (k >= files || record.empty()) return {};
  if (!by_kind) return {record.data(), record.size()};
  return {record.data() + k * nodes, static_cast<size_t>(nodes)};
}

// Writes what is held for temporary file k and the block's part after it:
// the file's first part truncates it, later parts append.
Status write_tmp_part(OutputLedger& ledger, const std::string& name, HeldValues& h, size_t k, BlockPart part) {
  OutFile tmp(&ledger);
  if (!tmp.open(name, h.on_disk[k] ? "ab" : "wb")) return Status::logged();
  const std::vector<float>& held = h.files[k];
  if (!held.empty() && !tmp.put_array(held.data(), held.size())) return Status::logged();
  if (part.count > 0 && !tmp.put_array(part.data, part.count)) return Status::logged();
  if (!tmp.close()) return Status::logged();
  h.on_disk[k] = 1;
  return Status::done();
}

int64_t held_size(const HeldValues& h) {
  int64_t n = 0;
  for (const std::vector<float>& f : h.files) n += static_cast<int64_t>(f.size());
  return n * static_cast<int64_t>(sizeof(float));
}

}  // namespace

Status write_value_blocks(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t nodes,
                       int64_t node_offset) {
  // By kind, every kind gathers the blocks in a file of its own; with a
  // selected component the node-by-node records of the blocks simply follow
  // one another, in one file. The blocks' parts are held in memory and each
  // file is written once, at the last block (or when the held values reach
  // the budget), with the bytes of one append per block.
  MultiBlockOutput& mb = m.multi_block;
  const int64_t files = fp.component < 0 ? m.m_nkinds : 1;
  const bool last = m.m_block >= m.m_nblocks - 1;
  HeldValues* hp = nullptr;
  {
    std::lock_guard<std::mutex> lock(*mb.held_mu);
    hp = &mb.held_values[{step, sv, nvolumes}];
    if (m.m_block < 1) {
      mb.held_bytes -= held_size(*hp);
      *hp = HeldValues{};
    }
  }
  HeldValues& h = *hp;
  const size_t nfiles = std::max(h.files.size(), static_cast<size_t>(files));
  h.files.resize(nfiles);
  h.on_disk.resize(nfiles, 0);
  auto tmp_name = [&](size_t k) { return kind_tmp_name(fp, step, sv, nvolumes, static_cast<int64_t>(k)); };
  auto drop = [&]() {
    std::lock_guard<std::mutex> lock(*mb.held_mu);
    mb.held_bytes -= held_size(h);
    mb.held_values.erase({step, sv, nvolumes});
  };

  std::vector<float> record;
  if (nodes > 0 && files > 0 && !value_record(m, m.m_values, fp.component, nodes, node_offset, record)) {
    // The record cannot be built: the first file fails as a write would.
    OutFile tmp;
    if (tmp.open(tmp_name(0), "ab")) refuse_value_record(tmp);
    tmp.close();
    drop();
    return Status::logged();
  }
  const bool by_kind = fp.component < 0;
  const int64_t record_bytes = static_cast<int64_t>(record.size() * sizeof(float));

  if (!last) {
    // The budget is taken before the room, so that parallel sub-volumes
    // never hold more than it together; a part that finds no room gives its
    // share back and is written at once.
    bool held = false;
    {
      std::lock_guard<std::mutex> lock(*mb.held_mu);
      if (mb.held_bytes + record_bytes <= mb.value_budget) {
        mb.held_bytes += record_bytes;
        held = true;
      }
    }
    // Room first, so that a part is held for every file or for none.
    try {
      for (size_t k = 0; held && k < static_cast<size_t>(files); ++k)
        h.files[k].reserve(h.files[k].size() + block_part(record, by_kind, nodes, files, static_cast<int64_t>(k)).count);
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lock(*mb.held_mu);
      mb.held_bytes -= record_bytes;
      held = false;
    }
    if (held) {
      for (size_t k = 0; k < static_cast<size_t>(files); ++k) {
        BlockPart p = block_part(record, by_kind, nodes, files, static_cast<int64_t>(k));
        h.files[k].insert(h.files[k].end(), p.data, p.data + p.count);
      }
      return Status::done();
    }
    // Over the budget: this sub-volume's files take what is held and this
    // block's part now.
    for (size_t k = 0; k < nfiles; ++k) {
      if (write_tmp_part(m.record.set.outputs, tmp_name(k), h, k, block_part(record, by_kind, nodes, files, static_cast<int64_t>(k))).failed()) {
        drop();
        return Status::logged();
      }
      {
        std::lock_guard<std::mutex> lock(*mb.held_mu);
        mb.held_bytes -= static_cast<int64_t>(h.files[k].size() * sizeof(float));
      }
      std::vector<float>().swap(h.files[k]);
    }
    return Status::done();
  }

  // The last block: every temporary file is complete once, then the value
  // file takes them in kind order (from memory where nothing of a file was
  // written before).
  std::vector<uint8_t> had_part = h.on_disk;
  for (size_t k = 0; k < nfiles; ++k) {
    if (write_tmp_part(m.record.set.outputs, tmp_name(k), h, k, block_part(record, by_kind, nodes, files, static_cast<int64_t>(k))).failed()) {
      drop();
      return Status::logged();
    }
  }
  std::printf("\nConcatenating multi grid components...\n");
  std::fflush(stdout);
  OutFile out(&m.record.set.outputs);
  bool ok = out.open(value_name(fp, step, sv, nvolumes), "wb");
  for (size_t k = 0; ok && k < static_cast<size_t>(files); ++k) {
    if (had_part[k]) {
      ok = append_file(out, tmp_name(k)).ok();
      continue;
    }
    const std::vector<float>& held = h.files[k];
    BlockPart p = block_part(record, by_kind, nodes, files, static_cast<int64_t>(k));
    ok = (held.empty() || out.put_array(held.data(), held.size())) && (p.count == 0 || out.put_array(p.data, p.count));
  }
  drop();
  if (!ok || !out.close()) return Status::logged();
  return Status::done();
}

Status set_value(const Fparam& fp, Model& m, int64_t nodes, int64_t node_offset) {
  return set_value_into(fp, m, m.m_values, nodes, node_offset, m.m_subvolume_values);
}

Status set_value_into(const Fparam& fp, const Model& m, const std::vector<float>& values, int64_t nodes,
                   int64_t node_offset, std::vector<float>& buf) {
  const int64_t nk = m.m_nkinds;
  if (static_cast<int64_t>(buf.size()) != nodes * nk) {
    log_message(LOG_ERR, "set_value: the value buffer holds %lld floats, %lld nodes of %lld kinds need %lld.\n",
                static_cast<long long>(buf.size()), static_cast<long long>(nodes),
                static_cast<long long>(nk), static_cast<long long>(nodes * nk));
    return Status::logged();
  }
  return set_value_at(fp, m, values, nodes, node_offset, buf.data());
}

Status set_value_at(const Fparam& fp, const Model& m, const std::vector<float>& values, int64_t nodes,
                 int64_t node_offset, float* out) {
  KindSelection sel;
  if (!select_kinds(m, fp.component, sel) || values_ok(m, values, nodes, node_offset).failed()) return Status::logged();
  const int64_t nk = m.m_nkinds;
  // The blocks of kinds the component does not select are written too (the
  // buffer always holds every kind); they hold 0.0, never stale memory.
  std::fill(out, out + sel.first * nodes, 0.0f);
  std::fill(out + (sel.first + sel.count) * nodes, out + nk * nodes, 0.0f);
  if (sel.count > 0) gather_kinds(m, values, nodes, node_offset, sel.first, sel.count, out + sel.first * nodes);
  return Status::done();
}

}  // namespace lumo
