// Division of structured grids: set_etc, distribution_structure in 2-D and
// 3-D, and the per-sub-volume collection of their cells.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "../input/struct_env.h"
#include "division/division.h"

using namespace lumo;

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

class StructDivision : public StructEnv {
 protected:
  // A grid whose coordinates are its grid indexes, with the tables the
  // driver allocates before the division.
  void index_grid(int64_t ndim, int64_t d1, int64_t d2, int64_t d3, int64_t n_layer) {
    size_grid(ndim, d1, d2, d3);
    const int64_t k3 = ndim == 2 ? 1 : d3;
    for (int64_t k = 0; k < k3; ++k)
      for (int64_t j = 0; j < d2; ++j)
        for (int64_t i = 0; i < d1; ++i) {
          const size_t n = static_cast<size_t>(i + d1 * (j + d2 * k));
          m.m_coords[3 * n] = static_cast<float>(i);
          m.m_coords[3 * n + 1] = static_cast<float>(j);
          m.m_coords[3 * n + 2] = static_cast<float>(ndim == 2 ? 0 : k);
        }
    const float lo[3] = {0, 0, 0};
    const float hi[3] = {static_cast<float>(d1 - 1), static_cast<float>(d2 - 1),
                         static_cast<float>(ndim == 2 ? 0 : d3 - 1)};
    m.run.n_layer = n_layer;
    m.m_nvolumes = 1;
    for (int64_t l = 0; l < n_layer; ++l) m.m_nvolumes *= 8;
    ASSERT_EQ(create_tree_struct(m, n_layer, lo, hi), 0);
    m.m_node_leaf.assign(static_cast<size_t>(m.m_nnodes), 0);
    m.m_octree.assign(static_cast<size_t>(m.m_nelements), 0);
    m.m_cell_base.assign(static_cast<size_t>(m.m_nelements), 0);
    m.m_elems_per_subvolume.assign(static_cast<size_t>(m.m_nvolumes), 0);
  }
  // The collection tables the driver allocates before counting.
  void prepare_count(int64_t capacity = 0) {
    m.prov_len = capacity > 0 ? capacity : m.m_nnodes;
    m.m_subvolume_nodes.assign(static_cast<size_t>(m.prov_len), -1);
    m.m_subvolume_trans.assign(static_cast<size_t>(m.prov_len), -1);
    const int64_t e = std::accumulate(m.m_elems_per_subvolume.begin(), m.m_elems_per_subvolume.end(), int64_t{0});
    m.m_subvolume_elems.assign(static_cast<size_t>(e), -1);
    m.m_nodeflag.assign(static_cast<size_t>(m.m_nnodes), 0);
  }
};

TEST_F(StructDivision, SetEtcComponentAndElementTables) {
  size_grid(2, 3, 3, 1, 3);
  fp.avsucd = 1;
  name16 junk;
  junk.fill('#');
  m.m_cname.assign(3, junk);
  m.m_cunit.assign(3, junk);
  m.m_veclen.assign(3, 9);
  m.m_nullflag.assign(3, 5);
  m.m_nulldata.assign(3, 5.0f);
  m.m_elemtypes.assign(static_cast<size_t>(m.m_nelements), 0);
  m.m_materials.assign(static_cast<size_t>(m.m_nelements), 0);
  ASSERT_EQ(set_etc(fp, m), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(std::memcmp(m.m_cname[c].data(), "VARIABLES       ", 16), 0);
    EXPECT_EQ(std::memcmp(m.m_cunit[c].data(), "variables       ", 16), 0);
    EXPECT_EQ(m.m_veclen[c], 1);  // the lengths add up to m_nkinds
    EXPECT_EQ(m.m_nullflag[c], 0);
    EXPECT_EQ(m.m_nulldata[c], 0.0f);
  }
  // A 2-D grid's cells are recorded as hexahedra of material 1.
  for (int8_t t : m.m_elemtypes) EXPECT_EQ(t, 7);
  for (int32_t mat : m.m_materials) EXPECT_EQ(mat, 1);

  fp.avsucd = 0;
  m.m_elemtypes.assign(static_cast<size_t>(m.m_nelements), 0);
  ASSERT_EQ(set_etc(fp, m), 0);
  for (int8_t t : m.m_elemtypes) EXPECT_EQ(t, 0);
}

TEST_F(StructDivision, CellNumbersAndBasesOf3DGrid) {
  index_grid(3, 4, 3, 2, 0);
  ASSERT_EQ(distribution_structure(fp, m), 0) << err();
  ASSERT_EQ(m.m_nelements, 6);
  for (int k = 0; k < 1; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) {
        const int cell = i + 3 * j + 6 * k;
        EXPECT_EQ(m.m_cell_base[cell], i + 4 * j + 12 * k + 1);
        EXPECT_EQ(m.m_octree[cell], 0);
      }
  ASSERT_EQ(m.subvolume_elem_lists.size(), 1u);
  EXPECT_EQ(m.subvolume_elem_lists.list(0), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(m.m_elems_per_subvolume[0], 6);
}

TEST_F(StructDivision, CellNumbersAndBasesOf2DGrid) {
  index_grid(2, 3, 4, 1, 0);
  ASSERT_EQ(distribution_structure(fp, m), 0) << err();
  ASSERT_EQ(m.m_nelements, 6);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i) EXPECT_EQ(m.m_cell_base[i + 2 * j], i + 3 * j + 1);
  EXPECT_EQ(m.m_elems_per_subvolume[0], 6);
  // The collection takes the four corners of every cell.
  prepare_count();
  int64_t elems = 0, nodes = 0, conns = 0;
  ASSERT_EQ(count_at(fp, m, 0, elems, nodes, conns, 0, 0), 0) << err();
  EXPECT_EQ(elems, 6);
  EXPECT_EQ(nodes, 12);
  EXPECT_EQ(conns, 24);
}

TEST_F(StructDivision, SingleLayerHasNoCells) {
  index_grid(3, 3, 3, 1, 0);
  EXPECT_EQ(m.m_nelements, 0);
  ASSERT_EQ(distribution_structure(fp, m), 0) << err();
  ASSERT_EQ(m.subvolume_elem_lists.size(), 1u);
  EXPECT_TRUE(m.subvolume_elem_lists[0].empty());
  EXPECT_EQ(m.m_elems_per_subvolume[0], 0);
}

TEST_F(StructDivision, MismatchedCellCountIsRefused) {
  index_grid(3, 3, 3, 3, 0);
  m.m_nelements = 7;
  EXPECT_EQ(distribution_structure(fp, m), 255);
  EXPECT_FALSE(err().empty());
}

TEST_F(StructDivision, OneSubVolumeTakesEveryCorner) {
  index_grid(3, 3, 3, 3, 0);
  ASSERT_EQ(distribution_structure(fp, m), 0) << err();
  prepare_count();
  int64_t elems = 0, nodes = 0, conns = 0;
  ASSERT_EQ(count_at(fp, m, 0, elems, nodes, conns, 0, 0), 0) << err();
  EXPECT_EQ(elems, 8);
  EXPECT_EQ(nodes, 27);
  EXPECT_EQ(conns, 64);
  for (int n = 0; n < 27; ++n) {
    EXPECT_EQ(m.m_subvolume_nodes[n], n);
    EXPECT_EQ(m.m_subvolume_trans[n], n + 1);
  }
  EXPECT_EQ(m.m_subvolume_elems, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  for (int8_t f : m.m_nodeflag) EXPECT_EQ(f, 0);
}

// 3x3x3 points, depth 1, box 0..2 with midpoint 1: no lowest corner lies
// above a midpoint, so all 8 cells go to sub-volume 0, which then holds all
// 27 points.
TEST_F(StructDivision, Depth1EverythingLow) {
  index_grid(3, 3, 3, 3, 1);
  ASSERT_EQ(distribution_structure(fp, m), 0) << err();
  EXPECT_EQ(m.m_elems_per_subvolume, (std::vector<int32_t>{8, 0, 0, 0, 0, 0, 0, 0}));
  for (int32_t leaf : m.m_octree) EXPECT_EQ(leaf, 1);
  prepare_count();
  int64_t elems = 0, nodes = 0, conns = 0;
  ASSERT_EQ(count_at(fp, m, 1, elems, nodes, conns, 0, 0), 0) << err();
  EXPECT_EQ(nodes, 27);
  ASSERT_EQ(count_at(fp, m, 2, elems, nodes, conns, 27, 8), 0) << err();
  EXPECT_EQ(elems, 0);
  EXPECT_EQ(nodes, 0);
  EXPECT_EQ(conns, 0);
}

// 5x5x5 points, depth 1, midpoint 2: lowest corners 0, 1, 2 go low, 3 goes
// high, so per axis 3 cells are low and 1 high.
TEST_F(StructDivision, Depth1SplitGrid) {
  index_grid(3, 5, 5, 5, 1);
  ASSERT_EQ(distribution_structure(fp, m), 0) << err();
  // Octants: LLL, HLL, HHL, LHL, LHH, HHH, HLH, LLH.
  EXPECT_EQ(m.m_elems_per_subvolume, (std::vector<int32_t>{27, 9, 3, 9, 3, 1, 3, 9}));
  // The high-high-high cell is (3, 3, 3): cell 3 + 4*3 + 16*3 = 63.
  EXPECT_EQ(m.subvolume_elem_lists.list(5), (std::vector<int32_t>{63}));
  // High x only: i = 3, j and k in 0..2, ascending cell order.
  std::vector<int32_t> hll;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) hll.push_back(3 + 4 * j + 16 * k);
  EXPECT_EQ(m.subvolume_elem_lists.list(1), hll);
  EXPECT_EQ(m.m_node_leaf[3 + 5 * 3 + 25 * 3], 6);
  EXPECT_EQ(m.m_node_leaf[4], 0);  // the last point of an axis is no lowest corner

  prepare_count();  // the node lists grow as the shared points need
  int64_t node_off = 0, elem_off = 0;
  std::vector<int64_t> counts;
  for (int s = 0; s < 8; ++s) {
    int64_t elems = 0, nodes = 0, conns = 0;
    ASSERT_EQ(count_at(fp, m, 1 + s, elems, nodes, conns, node_off, elem_off), 0) << err();
    EXPECT_EQ(conns, 8 * elems);
    if (s == 5) {
      const std::vector<int32_t> want = {93, 94, 98, 99, 118, 119, 123, 124};
      for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(m.m_subvolume_nodes[node_off + n], want[n]);
        EXPECT_EQ(m.m_subvolume_trans[node_off + n], n + 1);
      }
      EXPECT_EQ(m.m_subvolume_elems[elem_off], 63);
    }
    counts.push_back(nodes);
    node_off += nodes;
    elem_off += elems;
  }
  // Low part: 4 points per axis; high part: 2 per axis.
  EXPECT_EQ(counts, (std::vector<int64_t>{64, 32, 16, 32, 16, 8, 16, 32}));
  EXPECT_GT(node_off, m.m_nnodes);  // shared points are in several sub-volumes
}

}  // namespace
