// Hand-made volume models and file helpers for the writer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "division/division.h"
#include "core/filter_log.h"
#include "core/fparam.h"
#include "core/io/binio.h"
#include "output/output.h"
#include "core/volume_model.h"

namespace lumo {

namespace writer_test {

// A fresh directory per test, holding the output and both logs.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = std::string(::testing::TempDir()) + "lumo_out_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* d = ::mkdtemp(buf.data());
    EXPECT_NE(d, nullptr);
    dir = d ? d : "";
    log_close_all();
    ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
    ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
  }
  ~Scratch() {
    log_close_all();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string err_log() const { return slurp(dir + "/err.0000"); }
  std::string run_log() const { return slurp(dir + "/run.0000"); }

  static std::string slurp(const std::string& p) {
    std::string out;
    InFile f;
    if (!f.open(p, true)) return out;
    out.resize(static_cast<size_t>(f.size()));
    if (!out.empty() && !f.read(out.data(), out.size())) out.clear();
    return out;
  }

  std::string dir;
};

inline std::vector<int32_t> ints_of(const std::string& bytes) {
  std::vector<int32_t> v(bytes.size() / 4);
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t u = 0;
    for (int b = 3; b >= 0; --b) u = (u << 8) | static_cast<unsigned char>(bytes[4 * i + static_cast<size_t>(b)]);
    v[i] = static_cast<int32_t>(u);
  }
  return v;
}

inline std::vector<float> floats_of(const std::string& bytes) {
  std::vector<int32_t> iv = ints_of(bytes);
  std::vector<float> v(iv.size());
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], &iv[i], 4);
  return v;
}

// A complete octree of depth n_layer whose leaves get distinct boxes:
// leaf j spans [j, j + 0.5] in x, [2j, 2j + 0.25] in y, [-j, -j + 1] in z.
inline void make_tree(Model& m, int n_layer) {
  int64_t nvol = 1, size = 1;
  for (int k = 0; k < n_layer; ++k) {
    nvol *= 8;
    size += nvol;
  }
  m.m_nvolumes = static_cast<int32_t>(nvol);
  m.tree_size = size;
  m.tree.assign(static_cast<size_t>(size), tree_node{});
  for (int64_t j = 0; j < size; ++j) {
    tree_node& t = m.tree[static_cast<size_t>(j)];
    float f = static_cast<float>(j);
    t.box.min[0] = f;
    t.box.max[0] = f + 0.5f;
    t.box.min[1] = 2 * f;
    t.box.max[1] = 2 * f + 0.25f;
    t.box.min[2] = -f;
    t.box.max[2] = -f + 1;
  }
}

// Fills the sub-volume tables from per-sub-volume element lists: nodes are
// the ones the elements name, numbered in ascending global order, as the
// division does. elem_nodes(e) gives the 0-based nodes of element e.
template <class ElemNodes>
void divide(Model& m, const std::vector<std::vector<int32_t>>& lists, ElemNodes elem_nodes) {
  const size_t V = static_cast<size_t>(m.m_nvolumes);
  m.m_elems_per_subvolume.assign(V, 0);
  m.m_nodes_per_subvolume.assign(V, 0);
  m.m_conns_per_subvolume.assign(V, 0);
  m.m_subvolume_nodes.clear();
  m.m_subvolume_trans.clear();
  m.m_subvolume_elems.clear();
  m.m_octree.assign(static_cast<size_t>(m.m_nelements), 0);
  for (size_t s = 0; s < V; ++s) {
    std::vector<char> mark(static_cast<size_t>(m.m_nnodes), 0);
    int64_t conns = 0;
    for (int32_t e : (s < lists.size() ? lists[s] : std::vector<int32_t>{})) {
      m.m_subvolume_elems.push_back(e);
      m.m_octree[static_cast<size_t>(e)] = m.first_leaf() + static_cast<int32_t>(s);
      for (int32_t g : elem_nodes(e)) {
        mark[static_cast<size_t>(g)] = 1;
        ++conns;
      }
    }
    int32_t local = 0;
    for (int64_t g = 0; g < m.m_nnodes; ++g)
      if (mark[static_cast<size_t>(g)]) {
        m.m_subvolume_nodes.push_back(static_cast<int32_t>(g));
        m.m_subvolume_trans.push_back(++local);
      }
    m.m_elems_per_subvolume[s] = static_cast<int32_t>(s < lists.size() ? lists[s].size() : 0);
    m.m_nodes_per_subvolume[s] = local;
    m.m_conns_per_subvolume[s] = static_cast<int32_t>(conns);
  }
  m.m_nodes_trans.assign(static_cast<size_t>(m.m_nnodes), 0);
}

// Six nodes, three tetrahedra, eight sub-volumes (n_layer 1):
//   element 0: nodes 1 3 4 5   -> sub-volume 0
//   element 1: nodes 6 2 5 4   -> sub-volume 1
//   element 2: nodes 5 4 3 1   -> sub-volume 0
// Sub-volume 0 holds global nodes 0 2 3 4, sub-volume 1 global nodes
// 1 3 4 5 (3 and 4 are shared); sub-volumes 2 to 7 are empty.
// Node n has coordinates (n + 0.5, 10 n, -n); three kinds in two
// components (vector lengths 1 and 2); kind k of node n is 100 k + n + 0.25.
inline void make_tet_model(Fparam& fp, Model& m) {
  fp.out_prefix = "case";
  fp.start_step = 1;
  fp.end_step = 2;
  fp.component = -1;
  m.m_nnodes = 6;
  m.m_nelements = 3;
  m.m_elemcoms = 4;
  m.m_element_type = 4;
  m.m_connections = {1, 3, 4, 5, 6, 2, 5, 4, 5, 4, 3, 1};
  m.m_connectsize = 12;
  m.m_elemtypes = {4, 4, 4};
  for (int n = 0; n < 6; ++n) {
    m.m_coords.push_back(n + 0.5f);
    m.m_coords.push_back(10.0f * n);
    m.m_coords.push_back(-1.0f * n);
  }
  m.m_ncomponents = 2;
  m.m_nnodecomponents = 2;
  m.m_veclen = {1, 2};
  m.m_nkinds = 3;
  m.m_nnodekinds = 3;
  for (int n = 0; n < 6; ++n)
    for (int k = 0; k < 3; ++k) m.m_values.push_back(100.0f * k + n + 0.25f);
  m.m_min[0] = 0.5f;
  m.m_min[1] = 0.0f;
  m.m_min[2] = -5.0f;
  m.m_max[0] = 5.5f;
  m.m_max[1] = 50.0f;
  m.m_max[2] = 0.0f;
  make_tree(m, 1);
  divide(m, {{0, 2}, {1}}, [&m](int32_t e) {
    std::vector<int32_t> v;
    for (int c = 0; c < 4; ++c) v.push_back(m.m_connections[static_cast<size_t>(4 * e + c)] - 1);
    return v;
  });
}

// A 3-D structured grid of d1 x d2 x d3 nodes; node (i, j, k) has
// coordinates (i, j, k) + shift and kind c of it the value
// 1000 c + node index + shift. cells[s] lists the cells (0-based, in
// i-fastest order) of sub-volume s.
inline void make_grid_model(Fparam& fp, Model& m, int d1, int d2, int d3, int n_layer,
                            const std::vector<std::vector<int32_t>>& cells, int kinds, float shift) {
  fp.out_prefix = "grid";
  fp.struct_grid = 1;
  m.shape.structured = true;  // what the field grid reader says of its input
  m.grid.ndim = 3;
  m.grid.dim1 = d1;
  m.grid.dim2 = d2;
  m.grid.dim3 = d3;
  m.m_nnodes = static_cast<int64_t>(d1) * d2 * d3;
  m.m_nelements = static_cast<int64_t>(d1 - 1) * (d2 - 1) * (d3 - 1);
  m.m_elemcoms = 8;
  m.m_element_type = 7;
  m.m_connectsize = 8 * m.m_nelements;
  m.m_coords.clear();
  for (int k = 0; k < d3; ++k)
    for (int j = 0; j < d2; ++j)
      for (int i = 0; i < d1; ++i) {
        m.m_coords.push_back(i + shift);
        m.m_coords.push_back(j + shift);
        m.m_coords.push_back(k + shift);
      }
  m.m_cell_base.clear();
  for (int k = 0; k < d3 - 1; ++k)
    for (int j = 0; j < d2 - 1; ++j)
      for (int i = 0; i < d1 - 1; ++i) m.m_cell_base.push_back(1 + i + d1 * (j + d2 * k));
  m.m_ncomponents = kinds;
  m.m_veclen.assign(static_cast<size_t>(kinds), 1);
  m.m_nkinds = kinds;
  m.m_values.clear();
  for (int64_t n = 0; n < m.m_nnodes; ++n)
    for (int c = 0; c < kinds; ++c) m.m_values.push_back(1000.0f * c + static_cast<float>(n) + shift);
  for (int a = 0; a < 3; ++a) {
    m.m_min[a] = shift;
    m.m_max[a] = shift + 2;
  }
  make_tree(m, n_layer);
  const int64_t d12 = static_cast<int64_t>(d1) * d2;
  divide(m, cells, [&m, d1, d12](int32_t e) {
    int32_t b = m.m_cell_base[static_cast<size_t>(e)] - 1;
    int32_t q[4] = {b, b + 1, b + 1 + d1, b + d1};
    std::vector<int32_t> v;
    for (int c = 0; c < 8; ++c) v.push_back(q[c & 3] + (c >= 4 ? static_cast<int32_t>(d12) : 0));
    return v;
  });
}

inline int64_t node_offset_of(const Model& m, int32_t s) {
  int64_t n = 0;
  for (int32_t i = 0; i < s; ++i) n += m.m_nodes_per_subvolume[static_cast<size_t>(i)];
  return n;
}
inline int64_t elem_offset_of(const Model& m, int32_t s) {
  int64_t n = 0;
  for (int32_t i = 0; i < s; ++i) n += m.m_elems_per_subvolume[static_cast<size_t>(i)];
  return n;
}

// write_geom for every sub-volume, as the geometry output calls it.
inline lumo::Status write_all_geom(Fparam& fp, Model& m) {
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    int64_t n_off = node_offset_of(m, i);
    load_nodes_trans(m, nodes, n_off);
    const lumo::Status rc = write_geom(fp, m, {i + 1, m.first_leaf() + i, m.m_elems_per_subvolume[static_cast<size_t>(i)], nodes,
                                n_off, elem_offset_of(m, i)});
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace writer_test

}  // namespace lumo
