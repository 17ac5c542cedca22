// Element distribution, per-sub-volume counting and numbering, the per-type
// collection of the split and the element-in-node tables.
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "division/division.h"
#include "core/filter_log.h"

using namespace lumo;

// count_in_elements with the run spelled out: the node offset in, the
// element and node counts out.
static int count_type_at(const Fparam& fp, Model& m, int type, int64_t& elems, int64_t& nodes, int64_t& conns,
                         int64_t node_offset) {
  lumo::SubVolumeSpan run;
  run.sv = type;
  run.node_offset = node_offset;
  const int rc = count_in_elements(fp, m, type, run, conns).code();
  elems = run.elems;
  nodes = run.nodes;
  return rc;
}


// count_in_subvolume with the span spelled out: the leaf and the run offsets
// in, the element and node counts out.
static int count_at(const Fparam& fp, Model& m, int32_t leaf, int64_t& elems, int64_t& nodes, int64_t& conns,
                    int64_t node_offset, int64_t element_offset) {
  lumo::SubVolumeSpan span;
  span.leaf = leaf;
  span.node_offset = node_offset;
  span.element_offset = element_offset;
  const int rc = count_in_subvolume(fp, m, span, conns).code();
  elems = span.elems;
  nodes = span.nodes;
  return rc;
}


namespace {

using V = std::vector<int32_t>;

// Sends both logs to files of this test and reads them back.
class Logs {
 public:
  Logs() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    base_ = std::string(testing::TempDir()) + "lumo_div_" + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(::getpid());
    setenv("FILTER_ERRFILE", (base_ + ".err").c_str(), 1);
    setenv("FILTER_LOGFILE", (base_ + ".log").c_str(), 1);
    log_close_all();
    std::remove((base_ + ".err.0000").c_str());
    std::remove((base_ + ".log.0000").c_str());
  }
  std::string err() const { return slurp(base_ + ".err.0000"); }
  std::string run() const { return slurp(base_ + ".log.0000"); }

 private:
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string base_;
};

// A mesh in the volume model: coordinates, 1-based connections, and either
// one node count per element or a type code per element.
void set_mesh(Model& m, const std::vector<float>& coords, const V& conns, int32_t elemcoms,
              const std::vector<int8_t>& types) {
  m.m_coords = coords;
  m.m_nnodes = static_cast<int64_t>(coords.size() / 3);
  m.m_connections = conns;
  m.m_connectsize = static_cast<int64_t>(conns.size());
  m.m_elemcoms = elemcoms;
  m.m_elemtypes = types;
  m.m_nelements = types.empty() ? m.m_connectsize / elemcoms : static_cast<int64_t>(types.size());
  for (int a = 0; a < 3; ++a) {
    m.m_min[a] = m.m_max[a] = m.m_nnodes ? coords[a] : 0.0f;
    for (int64_t i = 0; i < m.m_nnodes; ++i) {
      m.m_min[a] = std::min(m.m_min[a], coords[3 * i + a]);
      m.m_max[a] = std::max(m.m_max[a], coords[3 * i + a]);
    }
  }
}

// The division as the geometry stage runs it: tree, distribution, the
// counting loop with running offsets, and the final shrink.
int divide(Fparam& fp, Model& m) {
  m.m_nvolumes = 1;
  for (int64_t l = 0; l < m.run.n_layer; ++l) m.m_nvolumes *= 8;
  if (create_tree_struct(m, m.run.n_layer, m.m_min, m.m_max) != 0) return 1;
  m.m_node_leaf.assign(m.m_nnodes, 0);
  m.m_octree.assign(m.m_nelements, 0);
  m.m_elems_per_subvolume.assign(m.m_nvolumes, 0);
  if (distribution_unstructure(fp, m) != 0) return 2;
  int64_t total = 0;
  for (int32_t c : m.m_elems_per_subvolume) total += c;
  m.m_conns_per_subvolume.assign(m.m_nvolumes, 0);
  m.m_nodes_per_subvolume.assign(m.m_nvolumes, 0);
  m.prov_len = m.m_nnodes;
  m.m_subvolume_nodes.assign(m.prov_len, 0);
  m.m_subvolume_trans.assign(m.prov_len, 0);
  m.prov_len_e = total;
  if (!m.m_mixed_types) m.m_subvolume_elems.assign(total, 0);
  m.m_nodes_trans.assign(m.m_nnodes, 0);
  m.m_nodeflag.assign(m.m_nnodes, 0);
  int64_t n = 0, e = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t elems = -1, nodes = -1, conns = -1;
    if (count_at(fp, m, m.first_leaf() + i, elems, nodes, conns, n, e) != 0) return 3;
    m.m_elems_per_subvolume[i] = static_cast<int32_t>(elems);
    m.m_nodes_per_subvolume[i] = static_cast<int32_t>(nodes);
    m.m_conns_per_subvolume[i] = static_cast<int32_t>(conns);
    n += nodes;
    e += elems;
  }
  for (int8_t f : m.m_nodeflag) EXPECT_EQ(f, 0);
  if (n > 0 && n < m.prov_len) {
    if (realloc_work(m, n) != 0) return 4;
    m.prov_len = n;
  }
  return 0;
}

// The collection done the plain way, as the numbering is defined: every
// element whose leaf matches, then every node in ascending order.
struct Expected {
  V elems, nodes, conns, sv_nodes, sv_trans, sv_elems;
};
Expected reference(const Fparam&, const Model& m) {
  Expected x;
  std::vector<int64_t> start(m.m_nelements), count(m.m_nelements);
  int64_t at = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e) {
    count[e] = m.m_mixed_types ? m.m_nodes_per_type[m.m_elemtypes[e]] : m.m_elemcoms;
    start[e] = at;
    at += count[e];
  }
  for (int32_t s = 0; s < m.m_nvolumes; ++s) {
    std::vector<char> mark(m.m_nnodes, 0);
    int32_t ne = 0, nc = 0;
    for (int64_t e = 0; e < m.m_nelements; ++e) {
      if (m.m_octree[e] != m.first_leaf() + s) continue;
      ++ne;
      nc += static_cast<int32_t>(count[e]);
      if (!m.m_mixed_types) x.sv_elems.push_back(static_cast<int32_t>(e));
      for (int64_t c = 0; c < count[e]; ++c) mark[m.m_connections[start[e] + c] - 1] = 1;
    }
    int32_t local = 0;
    for (int64_t j = 0; j < m.m_nnodes; ++j)
      if (mark[j]) {
        x.sv_nodes.push_back(static_cast<int32_t>(j));
        x.sv_trans.push_back(++local);
      }
    x.elems.push_back(ne);
    x.nodes.push_back(local);
    x.conns.push_back(nc);
  }
  return x;
}

V head(const V& v, size_t n) { return V(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size()))); }

// Ten nodes in the box [0,2]^3 (midpoint 1 on every axis). Node 8 sits on
// the midpoint and goes low; node 9 is used by no element.
const std::vector<float> kNodes = {
    0, 0, 0,        // 1  octant 0
    0.5f, 0, 0,     // 2  octant 0
    0, 0.5f, 0,     // 3  octant 0
    0, 0, 0.5f,     // 4  octant 0
    2, 0, 0,        // 5  octant 1
    1.5f, 0.5f, 0,  // 6  octant 1
    2, 2, 2,        // 7  octant 5
    1, 1, 1,        // 8  on the midpoint: octant 0
    0.2f, 0.2f, 0.2f,  // 9  unused
    1.5f, 0, 0.5f,  // 10 octant 1
};
// Five tetrahedra: elements 0 and 4 share their first node (5); element 3
// names its nodes out of order; node 10 is shared by sub-volumes 0 and 1.
const V kTets = {5, 6, 10, 2,  //
                 1, 2, 3, 4,   //
                 7, 8, 6, 5,   //
                 8, 4, 3, 10,  //
                 5, 6, 2, 7};

}  // namespace

TEST(Distribution, TetrahedraByHand) {
  Logs logs;
  for (int mixed = 0; mixed <= 1; ++mixed) {
    SCOPED_TRACE(mixed ? "mixed-type form, one type" : "single-type form");
    Fparam fp;
    Model m;
    m.run.n_layer = 1;
    m.m_mixed_types = static_cast<int8_t>(mixed);
    set_mesh(m, kNodes, kTets, 4, mixed ? std::vector<int8_t>(5, 4) : std::vector<int8_t>{});
    ASSERT_EQ(divide(fp, m), 0) << logs.err();

    EXPECT_EQ(m.m_octree, (V{2, 1, 6, 1, 2}));
    // Only first nodes were located: 5, 1, 7 and 8.
    EXPECT_EQ(m.m_node_leaf, (V{1, 0, 0, 0, 2, 0, 6, 1, 0, 0}));
    EXPECT_EQ(m.subvolume_elem_lists.lists(), (std::vector<V>{{1, 3}, {0, 4}, {}, {}, {}, {2}, {}, {}}));
    EXPECT_EQ(m.m_elems_per_subvolume, (V{2, 2, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(m.m_nodes_per_subvolume, (V{6, 5, 0, 0, 0, 4, 0, 0}));
    EXPECT_EQ(m.m_conns_per_subvolume, (V{8, 8, 0, 0, 0, 4, 0, 0}));
    // Sub-volume 0: nodes 1 2 3 4 8 10; 1: 2 5 6 7 10; 5: 5 6 7 8 (0-based).
    EXPECT_EQ(m.m_subvolume_nodes, (V{0, 1, 2, 3, 7, 9, 1, 4, 5, 6, 9, 4, 5, 6, 7}));
    EXPECT_EQ(m.m_subvolume_trans, (V{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 1, 2, 3, 4}));
    // 15 node entries for 10 nodes: the lists grew to exactly that.
    EXPECT_EQ(m.prov_len, 15);
    if (mixed)
      EXPECT_TRUE(m.m_subvolume_elems.empty());
    else
      EXPECT_EQ(m.m_subvolume_elems, (V{1, 3, 0, 4, 2}));
    EXPECT_TRUE(m.m_elem_start.empty());
  }
}

TEST(Distribution, DepthZeroHoldsEveryUsedNode) {
  Fparam fp;
  Model m;
  m.run.n_layer = 0;
  set_mesh(m, kNodes, kTets, 4, {});
  ASSERT_EQ(divide(fp, m), 0);
  EXPECT_EQ(m.m_octree, (V{0, 0, 0, 0, 0}));
  EXPECT_EQ(m.m_elems_per_subvolume, (V{5}));
  EXPECT_EQ(m.m_nodes_per_subvolume, (V{9}));
  EXPECT_EQ(m.m_conns_per_subvolume, (V{20}));
  // Node 9 (position 8) is in no sub-volume; the lists shrank to 9.
  EXPECT_EQ(m.m_subvolume_nodes, (V{0, 1, 2, 3, 4, 5, 6, 7, 9}));
  EXPECT_EQ(m.m_subvolume_trans, (V{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(m.prov_len, 9);
  EXPECT_EQ(m.m_subvolume_elems, (V{0, 1, 2, 3, 4}));
}

TEST(Distribution, MixedTypesFollowTheirOwnNodeCounts) {
  // tet, hex, pyramid, tet: element starts 0, 4, 12, 17.
  const V conns = {5, 6, 10, 2,              //
                   1, 2, 3, 4, 8, 9, 10, 6,  //
                   7, 8, 6, 5, 2,            //
                   8, 4, 3, 10};
  const std::vector<int8_t> types = {4, 7, 5, 4};
  Fparam fp;
  Model m;
  m.run.n_layer = 1;
  m.m_mixed_types = 1;
  set_mesh(m, kNodes, conns, 0, types);
  ASSERT_EQ(divide(fp, m), 0);
  EXPECT_EQ(m.m_elem_start, (std::vector<int64_t>{0, 4, 12, 17}));
  EXPECT_EQ(m.m_octree, (V{2, 1, 6, 1}));
  EXPECT_EQ(m.m_elems_per_subvolume, (V{2, 1, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(m.m_conns_per_subvolume, (V{12, 4, 0, 0, 0, 5, 0, 0}));
  EXPECT_EQ(m.m_nodes_per_subvolume, (V{8, 4, 0, 0, 0, 5, 0, 0}));
  EXPECT_EQ(m.m_subvolume_nodes, (V{0, 1, 2, 3, 5, 7, 8, 9, 1, 4, 5, 9, 1, 4, 5, 6, 7}));
  EXPECT_EQ(m.m_subvolume_trans, (V{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(m.m_subvolume_elems.empty());
}

TEST(Distribution, MatchesPlainCollectionOnRandomMeshes) {
  // Sizes chosen so that both ways of numbering run: small sub-volumes of a
  // large node table, and sub-volumes that hold much of it.
  struct Case {
    int64_t nnodes, nelements, n_layer;
    bool mixed;
  };
  const Case cases[] = {{200, 300, 0, false},    {200, 300, 1, true},      {20000, 5000, 2, false},
                        {20000, 5000, 2, true},  {3000, 20000, 1, false},  {3000, 20000, 3, true},
                        {50000, 4000, 3, false}, {1, 3, 2, false}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nnodes << " nodes, " << c.nelements << " elements, n_layer "
                                    << c.n_layer << (c.mixed ? ", mixed" : ""));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int32_t> node(1, static_cast<int32_t>(c.nnodes));
    std::vector<float> coords(3 * c.nnodes);
    for (float& x : coords) x = u(rng);
    const int8_t codes[] = {2, 4, 5, 6, 7, 11, 14};
    std::vector<int8_t> types;
    V conns;
    for (int64_t e = 0; e < c.nelements; ++e) {
      const int8_t t = c.mixed ? codes[rng() % 7] : 4;
      if (c.mixed) types.push_back(t);
      const int32_t first = node(rng);
      conns.push_back(first);
      // Mostly near nodes, so sub-volumes share some but not all nodes.
      for (int k = 1; k < standard_nodes_per_type[t]; ++k)
        conns.push_back(rng() % 4 ? std::clamp<int32_t>(first + static_cast<int32_t>(rng() % 50) - 25, 1,
                                                        static_cast<int32_t>(c.nnodes))
                                  : node(rng));
    }
    Fparam fp;
    Model m;
    m.run.n_layer = c.n_layer;
    m.m_mixed_types = c.mixed;
    set_mesh(m, coords, conns, 4, types);
    ASSERT_EQ(divide(fp, m), 0);
    const Expected x = reference(fp, m);
    EXPECT_EQ(m.m_elems_per_subvolume, x.elems);
    EXPECT_EQ(m.m_nodes_per_subvolume, x.nodes);
    EXPECT_EQ(m.m_conns_per_subvolume, x.conns);
    // Exact growth, then the shrink: the lists end at the total node count.
    EXPECT_EQ(m.m_subvolume_nodes, x.sv_nodes);
    EXPECT_EQ(m.m_subvolume_trans, x.sv_trans);
    EXPECT_EQ(m.prov_len, static_cast<int64_t>(x.sv_nodes.size()));
    EXPECT_EQ(m.m_subvolume_elems, x.sv_elems);
  }
}

TEST(Distribution, CountStoresElementsAtTheirOffsets) {
  // The counting loop of a file_type 1 run visits the same sub-volumes in the
  // same order; a direct call puts each run where the offsets say.
  Fparam fp;
  Model m;
  m.run.n_layer = 1;
  set_mesh(m, kNodes, kTets, 4, {});
  ASSERT_EQ(divide(fp, m), 0);
  m.m_nodeflag.assign(m.m_nnodes, 0);
  m.m_subvolume_elems.assign(8, -1);
  int64_t elems, nodes, conns;
  ASSERT_EQ(count_at(fp, m, m.first_leaf() + 1, elems, nodes, conns, 3, 5), 0);
  EXPECT_EQ(elems, 2);
  EXPECT_EQ(nodes, 5);
  EXPECT_EQ(conns, 8);
  EXPECT_EQ(m.m_subvolume_elems, (V{-1, -1, -1, -1, -1, 0, 4, -1}));
  EXPECT_EQ(head(V(m.m_subvolume_nodes.begin() + 3, m.m_subvolume_nodes.end()), 5), (V{1, 4, 5, 6, 9}));
  // An empty sub-volume: zero counts, nothing stored.
  ASSERT_EQ(count_at(fp, m, m.first_leaf() + 7, elems, nodes, conns, 8, 7), 0);
  EXPECT_EQ(elems + nodes + conns, 0);
}

TEST(Distribution, StructuredCellsTakeAllCorners) {
  // A 3x3x2 grid of points (2x2x1 cells) and a 2-D 3x2 grid; the cell lists
  // come from the structured division, here written out directly.
  struct Case {
    int64_t ndim, dim1, dim2, dim3;
    V cell_base;  // 1-based lowest corners
    V list;
    V nodes;      // expected 0-based node positions
  };
  const Case cases[] = {
      {3, 3, 3, 2, {1, 2, 4, 5}, {0, 3}, {0, 1, 3, 4, 9, 10, 12, 13, 4, 5, 7, 8, 13, 14, 16, 17}},
      {2, 3, 2, 1, {1, 2}, {1}, {1, 2, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ndim);
    Fparam fp;
    fp.struct_grid = 1;
    Model m;
    m.shape.structured = true;
    m.grid.ndim = c.ndim;
    m.grid.dim1 = c.dim1;
    m.grid.dim2 = c.dim2;
    m.grid.dim3 = c.dim3;
    m.m_nnodes = c.dim1 * c.dim2 * c.dim3;
    m.m_nelements = static_cast<int64_t>(c.cell_base.size());
    m.m_cell_base = c.cell_base;
    m.m_nvolumes = 1;
    float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    ASSERT_EQ(create_tree_struct(m, 0, lo, hi), 0);
    m.subvolume_elem_lists.assign_lists({c.list});
    m.m_nodeflag.assign(m.m_nnodes, 0);
    m.prov_len = 0;
    m.m_subvolume_elems.assign(c.list.size(), 0);
    int64_t elems, nodes, conns;
    ASSERT_EQ(count_at(fp, m, 0, elems, nodes, conns, 0, 0), 0);
    V want = c.nodes;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(elems, static_cast<int64_t>(c.list.size()));
    EXPECT_EQ(conns, elems * (c.ndim == 2 ? 4 : 8));
    EXPECT_EQ(nodes, static_cast<int64_t>(want.size()));
    EXPECT_EQ(m.m_subvolume_nodes, want);
    EXPECT_EQ(m.m_subvolume_elems, c.list);
    EXPECT_EQ(m.prov_len, nodes);
  }
}

TEST(Distribution, BadReferencesAreRefused) {
  struct Case {
    const char* what;
    V conns;
    std::vector<int8_t> types;
    const char* message;
  };
  const Case cases[] = {
      {"first node 0", {0, 1, 2, 3}, {}, "element 1 names node 0, not in 1..10.\n"},
      {"first node beyond the nodes", {1, 2, 3, 4, 11, 1, 2, 3}, {}, "element 2 names node 11, not in 1..10.\n"},
      {"type without node count", {1, 2, 3, 4}, {4, 15}, "element 2 has type code 15, which has no node count.\n"},
      {"connections too short", {1, 2, 3, 4, 5, 6}, {4, 4}, "element 2 needs 8 connection entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Logs logs;
    Fparam fp;
    Model m;
    m.run.n_layer = 1;
    m.m_mixed_types = !c.types.empty();
    set_mesh(m, kNodes, c.conns, 4, c.types);
    if (!c.types.empty()) m.m_nelements = static_cast<int64_t>(c.types.size());
    EXPECT_EQ(divide(fp, m), 2);
    EXPECT_NE(logs.err().find(c.message), std::string::npos) << logs.err();
  }
  // A later node out of range is caught by the counting.
  Logs logs;
  Fparam fp;
  Model m;
  m.run.n_layer = 0;
  set_mesh(m, kNodes, V{1, 2, 3, 99}, 4, {});
  EXPECT_EQ(divide(fp, m), 3);
  EXPECT_NE(logs.err().find("element 1 names node 99, not in 1..10.\n"), std::string::npos);
  for (int8_t f : m.m_nodeflag) EXPECT_EQ(f, 0);
}

TEST(ReallocWork, GrowsKeepingContentsAndFailsCleanly) {
  Logs logs;
  Model m;
  m.m_subvolume_nodes = {4, 5, 6};
  m.m_subvolume_trans = {1, 2, 3};
  ASSERT_EQ(realloc_work(m, 5), 0);
  EXPECT_EQ(head(m.m_subvolume_nodes, 3), (V{4, 5, 6}));
  EXPECT_EQ(m.m_subvolume_nodes.size(), 5u);
  EXPECT_EQ(m.m_subvolume_trans.size(), 5u);
  ASSERT_EQ(realloc_work(m, 2), 0);
  EXPECT_EQ(m.m_subvolume_trans, (V{1, 2}));
  // A length no table can have: refused, the lists keep what they held.
  EXPECT_EQ(realloc_work(m, int64_t{1} << 62), 255);
  EXPECT_EQ(logs.err(), " can not allocate memory(m_subvolume_nodes).\n");
  EXPECT_EQ(m.m_subvolume_nodes, (V{4, 5}));

  // The counting reports the failure and leaves no node marked.
  Fparam fp;
  m.run.n_layer = 0;
  Model d;
  set_mesh(d, kNodes, kTets, 4, {});
  ASSERT_EQ(divide(fp, d), 0);
  int64_t elems, nodes, conns;
  EXPECT_EQ(count_at(fp, d, 0, elems, nodes, conns, INT32_MAX, 0), 255);
  EXPECT_NE(logs.err().find(" realloc_work error.\n"), std::string::npos);
  for (int8_t f : d.m_nodeflag) EXPECT_EQ(f, 0);
}

TEST(CountInElements, OneRunPerTypeCode) {
  Logs logs;
  // tet, hex, pyramid, tet, and a triangle that names node 2 twice.
  const V conns = {5, 6, 10, 2,              //
                   1, 2, 3, 4, 8, 9, 10, 6,  //
                   7, 8, 6, 5, 2,            //
                   8, 4, 3, 10,              //
                   2, 2, 7};
  Fparam fp;
  Model m;
  m.m_mixed_types = 1;
  set_mesh(m, kNodes, conns, 0, {4, 7, 5, 4, 2});
  m.prov_len = m.m_nnodes / 16 * 2;  // 0: every type grows the lists
  m.m_subvolume_nodes.assign(m.prov_len, 0);
  m.m_subvolume_trans.assign(m.prov_len, 0);
  m.m_nodeflag.assign(m.m_nnodes, 0);
  V e16(16), n16(16), c16(16);
  int64_t offset = 0;
  for (int t = 0; t < 16; ++t) {
    int64_t elems, nodes, conns_out;
    ASSERT_EQ(count_type_at(fp, m, t, elems, nodes, conns_out, offset), 0) << t;
    e16[t] = static_cast<int32_t>(elems);
    n16[t] = static_cast<int32_t>(nodes);
    c16[t] = static_cast<int32_t>(conns_out);
    offset += nodes;
  }
  V e_want(16, 0), n_want(16, 0), c_want(16, 0);
  e_want[2] = 1, n_want[2] = 2, c_want[2] = 3;
  e_want[4] = 2, n_want[4] = 7, c_want[4] = 8;
  e_want[5] = 1, n_want[5] = 5, c_want[5] = 5;
  e_want[7] = 1, n_want[7] = 8, c_want[7] = 8;
  EXPECT_EQ(e16, e_want);
  EXPECT_EQ(n16, n_want);
  EXPECT_EQ(c16, c_want);
  EXPECT_EQ(m.m_subvolume_nodes, (V{1, 6,                       // triangle
                                    1, 2, 3, 4, 5, 7, 9,        // tetrahedra
                                    1, 4, 5, 6, 7,              // pyramid
                                    0, 1, 2, 3, 5, 7, 8, 9}));  // hexahedron
  EXPECT_EQ(m.m_subvolume_trans, (V{1, 2, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(m.prov_len, 22);
  const std::string log = logs.run();
  EXPECT_NE(log.find(" ||<> elem_id      .:     7\n"
                     " ||<> node_num     .:     8\n"
                     " ||<> nodes    / all nodes    :         8 /        10\n"
                     " ||<> elements / all elements :         1 /         5\n"
                     " ||<> subconnnum              :         8      \n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" ||<> elem_id      .:    15\n ||<> node_num     .:     0\n"), std::string::npos);
}

TEST(SetElementInNode, RunsListElementsInOrder) {
  // tet, pyramid, triangle naming node 2 twice.
  const V conns = {5, 6, 10, 2,    //
                   7, 8, 6, 5, 2,  //
                   2, 2, 7};
  Model m;
  set_mesh(m, kNodes, conns, 0, {4, 5, 2});
  m.m_node_nelems.assign(m.m_nnodes, 0);
  m.m_node_elem_start.assign(m.m_nnodes, -1);
  ASSERT_EQ(set_element_in_node(m), 0);
  EXPECT_EQ(m.m_node_nelems, (V{0, 4, 0, 0, 2, 2, 2, 1, 0, 1}));
  EXPECT_EQ(m.m_node_elem_start, (V{0, 0, 4, 4, 4, 6, 8, 10, 11, 11}));
  EXPECT_EQ(m.m_node_elems, (V{1, 2, 3, 3,  // node 2
                               1, 2,        // node 5
                               1, 2,        // node 6
                               2, 3,        // node 7
                               2,           // node 8
                               1}));        // node 10
}
