// Sub-volume data files: coordinates, connectivity in local node numbers and
// the node values of one step, for one sub-volume at a time. Every file is a
// headerless run of little-endian 4-byte values. Each sub-volume's content is
// built in memory and handed to OutFile in one piece.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "filter_log.h"
#include "io/strfmt.h"
#include "output/output.h"

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool multi_block_input(const Fparam& fp) { return fp.input_format == InputFormat::plot3d; }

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
bool subvolume_of_leaf(const Model& m, int32_t leaf, int64_t& s) {
  s = static_cast<int64_t>(leaf) - m.first_leaf();
  if (s < 0 || s >= m.m_nvolumes) {
    log_message(LOG_ERR, "leaf %d is not a sub-volume (first leaf %d, %d sub-volumes).\n", leaf, m.first_leaf(),
                m.m_nvolumes);
    return false;
  }
  return true;
}

// The sub-volume's run in m_subvolume_nodes must exist and name nodes.
bool node_run_ok(const Model& m, int64_t nodes, int64_t node_offset) {
  if (nodes < 0 || node_offset < 0 ||
      node_offset + nodes > static_cast<int64_t>(m.m_subvolume_nodes.size())) {
    log_message(LOG_ERR, "sub-volume node run %lld + %lld is outside the node list of %lld entries.\n",
                static_cast<long long>(node_offset), static_cast<long long>(nodes),
                static_cast<long long>(m.m_subvolume_nodes.size()));
    return false;
  }
  return true;
}

bool global_node_ok(const Model& m, int64_t g) {
  if (g < 0 || g >= m.m_nnodes) {
    log_message(LOG_ERR, "sub-volume node %lld is not one of the %lld nodes.\n", static_cast<long long>(g),
                static_cast<long long>(m.m_nnodes));
    return false;
  }
  return true;
}

// x, y, z of every node of the run, in the order of m_subvolume_nodes.
bool build_coords(const Model& m, int64_t nodes, int64_t node_offset, float* out) {
  if (!node_run_ok(m, nodes, node_offset)) return false;
  if (static_cast<int64_t>(m.m_coords.size()) < 3 * m.m_nnodes) {
    log_message(LOG_ERR, "the coordinate table holds %lld values for %lld nodes.\n",
                static_cast<long long>(m.m_coords.size()), static_cast<long long>(m.m_nnodes));
    return false;
  }
  for (int64_t i = 0; i < nodes; ++i) {
    int64_t g = m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)];
    if (!global_node_ok(m, g)) return false;
    const float* c = &m.m_coords[3 * static_cast<size_t>(g)];
    out[3 * i] = c[0];
    out[3 * i + 1] = c[1];
    out[3 * i + 2] = c[2];
  }
  return true;
}

// Where element e starts in m_connections and how many entries it has, for
// meshes whose elements carry their own node counts: the division keeps the
// starts in m_elem_start when the counts differ; when they do not, element e
// starts at e times its count.
bool typed_element(const Model& m, int64_t e, int64_t& first, int64_t& n) {
  int t = e < static_cast<int64_t>(m.m_elemtypes.size()) ? m.m_elemtypes[static_cast<size_t>(e)] : -1;
  if (t < 0 || t > 14) {
    log_message(LOG_ERR, "element %lld has type code %d, which has no node count.\n", static_cast<long long>(e + 1),
                t);
    return false;
  }
  n = m.m_nodes_per_type[t];
  if (m.m_elem_start.empty()) {
    first = e * n;
  } else if (e < static_cast<int64_t>(m.m_elem_start.size())) {
    first = m.m_elem_start[static_cast<size_t>(e)];
  } else {
    log_message(LOG_ERR, "element %lld has no start in the connection list.\n", static_cast<long long>(e + 1));
    return false;
  }
  return true;
}

// The division does not keep the element lists of a mixed-type pass
// (mult_element_type on), so the elements are sorted by sub-volume here,
// once per pass: ascending element order within each sub-volume, as a scan
// of m_octree leaf by leaf would give, in linear time.
bool build_mixed_elems(Model& m) {
  const int64_t ne = m.m_nelements;
  if (static_cast<int64_t>(m.m_octree.size()) < ne) {
    log_message(LOG_ERR, "the element table holds fewer than %lld elements.\n", static_cast<long long>(ne));
    return false;
  }
  std::vector<int64_t> start;
  if (!assign_or_log(start, static_cast<int64_t>(m.m_nvolumes) + 1, int64_t{0}, "m_subvolume_elems") ||
      !resize_or_log(m.m_subvolume_elems, ne, "m_subvolume_elems"))
    return false;
  for (int64_t e = 0; e < ne; ++e) {
    int64_t s = static_cast<int64_t>(m.m_octree[static_cast<size_t>(e)]) - m.first_leaf();
    if (s < 0 || s >= m.m_nvolumes) {
      log_message(LOG_ERR, "element %lld lies in leaf %d, which is not a sub-volume.\n",
                  static_cast<long long>(e + 1), m.m_octree[static_cast<size_t>(e)]);
      return false;
    }
    ++start[static_cast<size_t>(s) + 1];
  }
  for (int32_t s = 0; s < m.m_nvolumes; ++s) start[static_cast<size_t>(s) + 1] += start[static_cast<size_t>(s)];
  for (int64_t e = 0; e < ne; ++e) {
    size_t s = static_cast<size_t>(m.m_octree[static_cast<size_t>(e)] - m.first_leaf());
    m.m_subvolume_elems[static_cast<size_t>(start[s]++)] = static_cast<int32_t>(e);
  }
  return true;
}

// How the elements of a sub-volume name their nodes.
enum class ConnKind { uniform, mixed, grid2, grid3 };

ConnKind conn_kind(const Fparam& fp, const Model& m) {
  if (structured_input(fp)) return m.grid.ndim == 2 ? ConnKind::grid2 : ConnKind::grid3;
  return m.m_mixed_types ? ConnKind::mixed : ConnKind::uniform;
}

// Prepares the element run [element_offset, element_offset + elems) and
// returns the number of connection entries it yields, or -1 after a message.
int64_t connection_count(const Fparam& fp, Model& m, int32_t leaf, int64_t elems, int64_t element_offset) {
  ConnKind kind = conn_kind(fp, m);
  if (kind == ConnKind::mixed &&
      (leaf == m.first_leaf() || static_cast<int64_t>(m.m_subvolume_elems.size()) != m.m_nelements)) {
    if (!build_mixed_elems(m)) return -1;
  }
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
        if (!typed_element(m, e, first, n)) return -1;
        total += n;
      }
      return total;
    }
  }
  return -1;
}

// Local number (0-based, plus base) of global node g in the sub-volume of
// `nodes` nodes whose local numbers m_nodes_trans holds.
bool local_number(const Model& m, int64_t g, int64_t nodes, int64_t base, int64_t elem, int32_t& out) {
  if (g < 0 || g >= m.m_nnodes || g >= static_cast<int64_t>(m.m_nodes_trans.size())) {
    log_message(LOG_ERR, "element %lld names node %lld, which is not one of the %lld nodes.\n",
                static_cast<long long>(elem + 1), static_cast<long long>(g + 1), static_cast<long long>(m.m_nnodes));
    return false;
  }
  int64_t t = m.m_nodes_trans[static_cast<size_t>(g)];
  if (t < 1 || t > nodes) {
    log_message(LOG_ERR, "element %lld names node %lld, which has no local number in its sub-volume.\n",
                static_cast<long long>(elem + 1), static_cast<long long>(g + 1));
    return false;
  }
  int64_t v = t - 1 + base;
  if (v > kInt32Max) {
    log_message(LOG_ERR, "local node number %lld does not fit in a 32-bit connection entry.\n",
                static_cast<long long>(v));
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// Fills out (exactly `count` entries, as connection_count said) with the
// connectivity of the element run in local node numbers plus base.
bool build_connect(const Fparam& fp, const Model& m, int64_t elems, int64_t nodes, int64_t element_offset,
                   int64_t base, int32_t* out, int64_t count) {
  ConnKind kind = conn_kind(fp, m);
  int64_t k = 0;
  for (int64_t j = element_offset; j < element_offset + elems; ++j) {
    int64_t e = m.m_subvolume_elems[static_cast<size_t>(j)];
    if (e < 0 || e >= m.m_nelements) {
      log_message(LOG_ERR, "sub-volume element %lld is not one of the %lld elements.\n", static_cast<long long>(e),
                  static_cast<long long>(m.m_nelements));
      return false;
    }
    if (kind == ConnKind::grid2 || kind == ConnKind::grid3) {
      if (e >= static_cast<int64_t>(m.m_cell_base.size())) {
        log_message(LOG_ERR, "cell %lld has no base node.\n", static_cast<long long>(e + 1));
        return false;
      }
      const int64_t b = static_cast<int64_t>(m.m_cell_base[static_cast<size_t>(e)]) - 1;
      const int64_t d1 = m.grid.dim1, d12 = m.grid.dim1 * m.grid.dim2;
      const int64_t quad[4] = {b, b + 1, b + 1 + d1, b + d1};
      const int corners = kind == ConnKind::grid2 ? 4 : 8;
      for (int c = 0; c < corners; ++c) {
        int64_t g = quad[c & 3] + (c >= 4 ? d12 : 0);
        if (!local_number(m, g, nodes, base, e, out[k++])) return false;
      }
      continue;
    }
    int64_t first, n;
    if (kind == ConnKind::uniform) {
      first = e * m.m_elemcoms;
      n = m.m_elemcoms;
    } else if (!typed_element(m, e, first, n)) {
      return false;
    }
    if (first < 0 || first + n > static_cast<int64_t>(m.m_connections.size())) {
      log_message(LOG_ERR, "element %lld reaches past the %lld connection entries.\n", static_cast<long long>(e + 1),
                  static_cast<long long>(m.m_connections.size()));
      return false;
    }
    for (int64_t c = 0; c < n; ++c) {
      int64_t g = static_cast<int64_t>(m.m_connections[static_cast<size_t>(first + c)]) - 1;
      if (!local_number(m, g, nodes, base, e, out[k++])) return false;
    }
  }
  return k == count;
}

// Multi-block input: the number added to this block's local numbers in
// sub-volume s (0 for the first block, whose table is set up here).
bool block_base(const Fparam& fp, Model& m, int64_t s, int64_t& base) {
  base = 0;
  if (!multi_block_input(fp)) return true;
  std::vector<int64_t>& offs = m.multi_block.block_node_offsets;
  if (static_cast<int64_t>(offs.size()) != m.m_nvolumes) {
    if (m.m_block >= 1) {
      log_message(LOG_ERR, "block %d: the node counts of the earlier blocks are missing (%lld of %d sub-volumes).\n",
                  m.m_block, static_cast<long long>(offs.size()), m.m_nvolumes);
      return false;
    }
    if (!assign_or_log(offs, m.m_nvolumes, int64_t{0}, "block_node_offsets")) return false;
  }
  if (m.m_block >= 1) base = offs[static_cast<size_t>(s)];
  return true;
}

// After a block's connectivity for sub-volume s: its nodes now follow the
// earlier blocks' nodes in the sub-volume's files.
void block_advance(const Fparam& fp, Model& m, int64_t s, int64_t nodes) {
  if (!multi_block_input(fp)) return;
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

bool values_ok(const Model& m, int64_t nodes, int64_t node_offset) {
  if (!node_run_ok(m, nodes, node_offset)) return false;
  if (static_cast<int64_t>(m.m_values.size()) < m.m_nnodes * m.m_nkinds) {
    log_message(LOG_ERR, "the value table holds %lld values for %lld nodes of %d kinds.\n",
                static_cast<long long>(m.m_values.size()), static_cast<long long>(m.m_nnodes), m.m_nkinds);
    return false;
  }
  for (int64_t i = 0; i < nodes; ++i)
    if (!global_node_ok(m, m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)])) return false;
  return true;
}

// A value record that cannot be built must not look written: the file is
// closed and one more write is attempted, so that it reports "can not write"
// and its close() fails, as the caller's check of the file expects.
void refuse(OutFile& file) {
  file.close();
  file.write("", 0);
}

// Values of kind k of the run, in local node order.
void gather_kind(const Model& m, int64_t nodes, int64_t node_offset, int64_t k, float* out) {
  const size_t nk = static_cast<size_t>(m.m_nkinds);
  for (int64_t i = 0; i < nodes; ++i) {
    size_t g = static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)]);
    out[i] = m.m_values[g * nk + static_cast<size_t>(k)];
  }
}

// Selected kinds of every node of the run, node by node.
void gather_by_node(const Model& m, int64_t nodes, int64_t node_offset, const KindSelection& sel, float* out) {
  const size_t nk = static_cast<size_t>(m.m_nkinds);
  size_t w = 0;
  for (int64_t i = 0; i < nodes; ++i) {
    size_t g = static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(node_offset + i)]);
    const float* v = &m.m_values[g * nk + static_cast<size_t>(sel.first)];
    for (int64_t c = 0; c < sel.count; ++c) out[w++] = v[c];
  }
}

// Writes the values of the run: one kind (by_kind with kind >= 0) or the
// whole record as write_value_per_vol lays it out (kind < 0). The values are
// gathered in the model's sub-volume value buffer, which keeps its storage
// from one sub-volume to the next (the caller frees it).
void write_values(Model& m, OutFile& file, int64_t component, int64_t nodes, int64_t node_offset, int64_t kind) {
  KindSelection sel;
  if (!select_kinds(m, component, sel) || !values_ok(m, nodes, node_offset) ||
      (kind >= 0 && sel.by_kind && kind >= m.m_nkinds)) {
    refuse(file);
    return;
  }
  std::vector<float>& buf = m.m_subvolume_values;
  if (sel.by_kind) {
    if (!try_resize(buf, nodes)) {
      log_message(LOG_ERR, "can not allocate memory(values).\n");
      refuse(file);
      return;
    }
    int64_t k0 = kind >= 0 ? kind : 0, k1 = kind >= 0 ? kind + 1 : sel.count;
    for (int64_t k = k0; k < k1; ++k) {
      gather_kind(m, nodes, node_offset, k, buf.data());
      if (!file.put_array(buf.data(), buf.size())) return;
    }
    return;
  }
  if (!try_resize(buf, nodes * sel.count)) {
    log_message(LOG_ERR, "can not allocate memory(values).\n");
    refuse(file);
    return;
  }
  gather_by_node(m, nodes, node_offset, sel, buf.data());
  file.put_array(buf.data(), buf.size());
}

// Appends the whole of the file at src to dst; false after a message. The
// copy buffer is no larger than the file: there is one per kind, sub-volume
// and step, and most are small.
bool append_file(OutFile& dst, const std::string& src) {
  InFile in;
  if (!in.open(src)) return false;
  constexpr int64_t kChunk = 1 << 20;
  std::vector<unsigned char> buf;
  if (!resize_or_log(buf, std::min(in.size(), kChunk), "value blocks")) return false;
  while (in.remaining() > 0) {
    size_t n = static_cast<size_t>(std::min(in.remaining(), kChunk));
    if (!in.read(buf.data(), n)) return false;  // the read logs its own line
    if (!dst.write(buf.data(), n)) return false;
  }
  return true;
}

}  // namespace

int block_node_offsets_create(Model& m, int64_t nvolumes) {
  m.multi_block = MultiBlockOutput{};
  if (!assign_or_log(m.multi_block.block_node_offsets, nvolumes, int64_t{0}, "block_node_offsets")) return 255;
  return 0;
}

void block_node_offsets_release(Model& m) { m.multi_block = MultiBlockOutput{}; }

int write_geom(const Fparam& fp, Model& m, int64_t sv, int32_t leaf, int64_t elems, int64_t nodes, int64_t node_offset,
               int64_t element_offset) {
  int64_t s;
  if (!subvolume_of_leaf(m, leaf, s)) return 255;
  const char* mode = (multi_block_input(fp) && m.m_block >= 1) ? "ab" : "wb";
  int64_t base;
  if (!block_base(fp, m, s, base)) return 255;

  const std::string coord_name = geom_name(fp, sv, m.m_nvolumes, "coord");
  OutFile coord;
  if (!coord.open(coord_name, mode)) return 255;
  // The content is built in the model's sub-volume buffers, which keep
  // their storage from one sub-volume to the next (the caller frees them).
  if (nodes > 0) {
    std::vector<float>& buf = m.m_subvolume_coord;
    if (!resize_or_log(buf, 3 * nodes, "m_subvolume_coord")) return 255;
    if (!build_coords(m, nodes, node_offset, buf.data())) return 255;
    if (!coord.put_array(buf.data(), buf.size())) return 255;
  }
  if (!coord.close()) return 255;

  const std::string conn_name = geom_name(fp, sv, m.m_nvolumes, "connect");
  OutFile conn;
  if (!conn.open(conn_name, mode)) return 255;
  if (nodes > 0) {
    int64_t count = connection_count(fp, m, leaf, elems, element_offset);
    if (count < 0) return 255;
    std::vector<int32_t>& buf = m.m_subvolume_connect;
    if (!resize_or_log(buf, count, "m_subvolume_connect")) return 255;
    if (!build_connect(fp, m, elems, nodes, element_offset, base, buf.data(), count)) return 255;
    if (!conn.put_array(buf.data(), buf.size())) return 255;
  }
  block_advance(fp, m, s, nodes);
  if (!conn.close()) return 255;
  return 0;
}

int set_geom(const Fparam& fp, Model& m, int32_t leaf, int64_t nodes, int64_t elems, int64_t node_offset,
             int64_t element_offset) {
  int64_t s;
  if (!subvolume_of_leaf(m, leaf, s)) return 255;
  int64_t base;
  if (!block_base(fp, m, s, base)) return 255;
  if (static_cast<int64_t>(m.m_subvolume_coord.size()) != 3 * nodes) {
    log_message(LOG_ERR, "set_geom: the coordinate buffer holds %lld floats, %lld nodes need %lld.\n",
                static_cast<long long>(m.m_subvolume_coord.size()), static_cast<long long>(nodes),
                static_cast<long long>(3 * nodes));
    return 255;
  }
  if (!build_coords(m, nodes, node_offset, m.m_subvolume_coord.data())) return 255;
  int64_t count = connection_count(fp, m, leaf, elems, element_offset);
  if (count < 0) return 255;
  if (static_cast<int64_t>(m.m_subvolume_connect.size()) != count) {
    log_message(LOG_ERR, "set_geom: sub-volume %lld has %lld connection entries, its buffer holds %lld.\n",
                static_cast<long long>(s + 1), static_cast<long long>(count),
                static_cast<long long>(m.m_subvolume_connect.size()));
    return 255;
  }
  if (!build_connect(fp, m, elems, nodes, element_offset, base, m.m_subvolume_connect.data(), count)) return 255;
  block_advance(fp, m, s, nodes);
  return 0;
}

int64_t values_per_node(const Model& m, int64_t component) {
  KindSelection sel;
  return select_kinds(m, component, sel) ? sel.count : -1;
}

void write_value_per_vol(const Fparam&, Model& m, OutFile& file, int64_t component, int64_t nodes, int64_t node_offset) {
  write_values(m, file, component, nodes, node_offset, -1);
}

void write_kind_per_vol(const Fparam&, Model& m, OutFile& file, int64_t component, int64_t nodes, int64_t node_offset,
                        int64_t kind) {
  write_values(m, file, component, nodes, node_offset, component < 0 ? kind : -1);
}

int write_value_blocks(const Fparam& fp, Model& m, int64_t step, int64_t sv, int64_t nvolumes, int64_t nodes,
                       int64_t node_offset) {
  // By kind, every kind gathers the blocks in a file of its own; with a
  // selected component the node-by-node records of the blocks simply follow
  // one another, in one file.
  const int64_t files = fp.component < 0 ? m.m_nkinds : 1;
  const char* mode = m.m_block >= 1 ? "ab" : "wb";
  for (int64_t k = 0; k < files; ++k) {
    OutFile tmp;
    if (!tmp.open(kind_tmp_name(fp, step, sv, nvolumes, k), mode)) return 255;
    if (nodes > 0) write_kind_per_vol(fp, m, tmp, fp.component, nodes, node_offset, k);
    if (!tmp.close()) return 255;
  }
  if (m.m_block < m.m_nblocks - 1) return 0;

  std::printf("\nConcatenating multi grid components...\n");
  std::fflush(stdout);
  OutFile out;
  if (!out.open(value_name(fp, step, sv, nvolumes), "wb")) return 255;
  for (int64_t k = 0; k < files; ++k)
    if (!append_file(out, kind_tmp_name(fp, step, sv, nvolumes, k))) return 255;
  if (!out.close()) return 255;
  return 0;
}

int set_value(const Fparam& fp, Model& m, int64_t nodes, int64_t node_offset) {
  KindSelection sel;
  if (!select_kinds(m, fp.component, sel) || !values_ok(m, nodes, node_offset)) return 255;
  const int64_t nk = m.m_nkinds;
  if (static_cast<int64_t>(m.m_subvolume_values.size()) != nodes * nk) {
    log_message(LOG_ERR, "set_value: the value buffer holds %lld floats, %lld nodes of %lld kinds need %lld.\n",
                static_cast<long long>(m.m_subvolume_values.size()), static_cast<long long>(nodes),
                static_cast<long long>(nk), static_cast<long long>(nodes * nk));
    return 255;
  }
  // The blocks of kinds the component does not select are written too (the
  // buffer always holds every kind); they hold 0.0, never stale memory.
  float* out = m.m_subvolume_values.data();
  std::fill(out, out + sel.first * nodes, 0.0f);
  std::fill(out + (sel.first + sel.count) * nodes, out + nk * nodes, 0.0f);
  for (int64_t k = sel.first; k < sel.first + sel.count; ++k)
    gather_kind(m, nodes, node_offset, k, m.m_subvolume_values.data() + k * nodes);
  return 0;
}
