// Coordinate, connectivity and value files of the sub-volumes, byte by byte.
#include <cmath>
#include <limits>

#include "writer_fixture.h"

using namespace lumo;

using namespace writer_test;

namespace {

// File names count sub-volumes from 1, while the comments in the tests count them from 0, so
// sub-volume 0 is read from case_0000001_0000008_coord.dat. The total of 8 is fixed in the
// pattern.
std::string geom_file(const Scratch& d, int sv, const char* what) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "case_%07d_0000008_%s.dat", sv, what);
  return d.path(buf);
}

// Takes 0-based global node numbers and returns x, y, z for each in the order given; node 3
// supplies entries 9, 10 and 11 of m_coords.
std::vector<float> coords_of(const Model& m, std::initializer_list<int> nodes) {
  std::vector<float> v;
  for (int g : nodes)
    for (int a = 0; a < 3; ++a) v.push_back(m.m_coords[static_cast<size_t>(3 * g + a)]);
  return v;
}

TEST(WriteGeom, TwoSubVolumesSharedNodesAndEmptyOnes) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  ASSERT_EQ(write_all_geom(fp, m), 0);

  // Local numbers follow the global order: sub-volume 0 holds 0 2 3 4,
  // sub-volume 1 holds 1 3 4 5.
  EXPECT_EQ(floats_of(Scratch::slurp(geom_file(d, 1, "coord"))), coords_of(m, {0, 2, 3, 4}));
  EXPECT_EQ(ints_of(Scratch::slurp(geom_file(d, 1, "connect"))),
            (std::vector<int32_t>{0, 1, 2, 3, 3, 2, 1, 0}));
  EXPECT_EQ(floats_of(Scratch::slurp(geom_file(d, 2, "coord"))), coords_of(m, {1, 3, 4, 5}));
  // Connections are stored as 0-based local numbers: with nodes 1 3 4 5 held here, 3 0 2 1 stands
  // for global nodes 5 1 4 3.
  EXPECT_EQ(ints_of(Scratch::slurp(geom_file(d, 2, "connect"))), (std::vector<int32_t>{3, 0, 2, 1}));
  for (int sv = 3; sv <= 8; ++sv) {
    EXPECT_EQ(file_size_of(geom_file(d, sv, "coord")), 0) << sv;
    EXPECT_EQ(file_size_of(geom_file(d, sv, "connect")), 0) << sv;
  }
  EXPECT_EQ(d.err_log(), "");
}

TEST(SetGeom, BuffersHoldWhatWriteGeomWrites) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  ASSERT_EQ(write_all_geom(fp, m), 0);
  for (int32_t i = 0; i < 2; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    // The node table serves one sub-volume at a time, so it is reloaded with this one's node count
    // and offset before set_geom runs.
    load_nodes_trans(m, nodes, node_offset_of(m, i));
    // Both buffers must have the exact size beforehand: sub-volume 0 needs 3 * 4 = 12 coordinates
    // and 2 * 4 = 8 connections. As -1 is no local number, a connection entry left unset shows up
    // in the comparison.
    m.m_subvolume_coord.assign(static_cast<size_t>(3 * nodes), -1.0f);
    m.m_subvolume_connect.assign(static_cast<size_t>(m.m_conns_per_subvolume[static_cast<size_t>(i)]), -1);
    ASSERT_EQ(set_geom(fp, m, {i + 1, m.first_leaf() + i, m.m_elems_per_subvolume[static_cast<size_t>(i)], nodes,
                               node_offset_of(m, i), elem_offset_of(m, i)}),
              0);
    EXPECT_EQ(m.m_subvolume_coord, floats_of(Scratch::slurp(geom_file(d, i + 1, "coord"))));
    EXPECT_EQ(m.m_subvolume_connect, ints_of(Scratch::slurp(geom_file(d, i + 1, "connect"))));
  }
  // A buffer of the wrong size is refused rather than overrun.
  m.m_subvolume_connect.assign(3, 0);
  // The loop leaves sub-volume 1's node table and its 12 coordinates in place, so only the
  // connection buffer fails to fit: 3 entries against the 4 of its one tetrahedron.
  EXPECT_EQ(set_geom(fp, m, {0, m.first_leaf() + 1, 1, 4, 4, 2}), 255);
  EXPECT_NE(d.err_log().find("connection entries"), std::string::npos);
}

TEST(WriteGeom, MixedElementTypesUseTheirOwnNodeCounts) {
  // A tetrahedron, a pyramid and a tetrahedron with mult_element_type on: the
  // division leaves m_subvolume_elems empty in this mode.
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  m.m_mixed_types = 1;
  m.m_elemtypes = {4, 5, 4};
  // Connections hold 1-based global nodes, 4 + 5 + 4 = 13 in all. Element 2 begins at entry 9, so
  // a fixed stride of four nodes, giving 8, would read the wrong ones.
  m.m_connections = {1, 3, 4, 5, 6, 2, 5, 4, 1, 5, 4, 3, 1};
  m.m_connectsize = 13;
  m.m_elem_start = {0, 4, 9};  // as the division keeps it for differing node counts
  // The callback returns 0-based nodes, each one less than its connection entry: the pyramid's 6 2
  // 5 4 1 becomes 5 1 4 3 0.
  divide(m, {{0, 2}, {1}}, [](int32_t e) {
    const std::vector<std::vector<int32_t>> n = {{0, 2, 3, 4}, {5, 1, 4, 3, 0}, {4, 3, 2, 0}};
    return n[static_cast<size_t>(e)];
  });
  // Cleared only after divide, so that the writer has to manage without this list, as in a real
  // mixed-type run.
  m.m_subvolume_elems.clear();
  ASSERT_EQ(write_all_geom(fp, m), 0);
  EXPECT_EQ(ints_of(Scratch::slurp(geom_file(d, 1, "connect"))),
            (std::vector<int32_t>{0, 1, 2, 3, 3, 2, 1, 0}));
  // Sub-volume 1 holds global nodes 0 1 3 4 5.
  EXPECT_EQ(ints_of(Scratch::slurp(geom_file(d, 2, "connect"))), (std::vector<int32_t>{4, 1, 3, 2, 0}));
}

TEST(WriteGeom, StructuredCellCorners) {
  struct Case {
    int ndim;
    std::vector<int32_t> first_cell;
  };
  // 3x3x3 grid, local numbering equal to global: the lowest cell's corners.
  const Case cases[] = {{3, {0, 1, 4, 3, 9, 10, 13, 12}}, {2, {0, 1, 4, 3}}};
  for (const Case& c : cases) {
    Scratch d;
    Fparam fp;
    Model m;
    make_grid_model(fp, m, 3, 3, 3, 0, {{0, 1, 2, 3, 4, 5, 6, 7}}, 1, 0.0f);
    fp.out_dir = d.dir;
    if (c.ndim == 2) {
      // The first layer as a 2-D grid of 4 cells.
      m.grid.ndim = 2;
      m.grid.dim3 = 1;
      m.m_nnodes = 9;
      m.m_nelements = 4;
      m.m_coords.resize(27);
      // 1-based lowest corner of each cell; 3 is missing because it ends a row. Base 5 gives b = 4
      // and the corners 4 5 8 7.
      m.m_cell_base = {1, 2, 4, 5};
      divide(m, {{0, 1, 2, 3}}, [&m](int32_t e) {
        int32_t b = m.m_cell_base[static_cast<size_t>(e)] - 1;
        return std::vector<int32_t>{b, b + 1, b + 4, b + 3};
      });
    }
    ASSERT_EQ(write_all_geom(fp, m), 0);
    std::vector<int32_t> conn = ints_of(Scratch::slurp(d.path("grid_0000001_0000001_connect.dat")));
    ASSERT_EQ(conn.size(), c.first_cell.size() * static_cast<size_t>(m.m_nelements)) << c.ndim;
    EXPECT_EQ(std::vector<int32_t>(conn.begin(), conn.begin() + static_cast<ptrdiff_t>(c.first_cell.size())),
              c.first_cell)
        << c.ndim;
    // Three 4-byte floats per node, for the 2-D grid too: 27 nodes take 324 bytes and 9 nodes take
    // 108.
    EXPECT_EQ(file_size_of(d.path("grid_0000001_0000001_coord.dat")), 12 * m.m_nnodes);
  }
}

TEST(WriteGeom, ConnectionToANodeOutsideTheSubVolumeIsRefused) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  // The entry is 1-based, so it means global node 1 counted from 0, which belongs to sub-volume 1
  // alone. The error message also counts elements and nodes from 1.
  m.m_connections[1] = 2;  // element 0 now names node 2, which sub-volume 0 does not hold
  load_nodes_trans(m, 4, 0);
  EXPECT_EQ(write_geom(fp, m, {1, m.first_leaf(), 2, 4, 0, 0}), 255);
  EXPECT_NE(d.err_log().find("element 1 names node 2, which has no local number"), std::string::npos);
}

// Sub-volume 0 of the tet model holds global nodes 0 2 3 4; kind k of node
// n is 100 k + n + 0.25.
float val(int k, int n) { return 100.0f * k + n + 0.25f; }

struct ValueCase {
  int64_t component;
  std::vector<float> expect;
};

// Component -1 writes one kind after another: 0.25 2.25 3.25 4.25 100.25 and so on. Component 1
// covers kinds 1 and 2, interleaved by node: 100.25 200.25 102.25 202.25. A number at or past the
// component count of 2 selects all kinds, node by node.
std::vector<ValueCase> value_cases() {
  const int nodes[4] = {0, 2, 3, 4};
  ValueCase by_kind{-1, {}}, comp0{0, {}}, comp1{1, {}}, all_by_node{2, {}};
  for (int k = 0; k < 3; ++k)
    for (int n : nodes) by_kind.expect.push_back(val(k, n));
  for (int n : nodes) {
    comp0.expect.push_back(val(0, n));
    comp1.expect.push_back(val(1, n));
    comp1.expect.push_back(val(2, n));
    for (int k = 0; k < 3; ++k) all_by_node.expect.push_back(val(k, n));
  }
  ValueCase far_beyond = all_by_node;
  far_beyond.component = 99;
  return {by_kind, comp0, comp1, all_by_node, far_beyond};
}

TEST(WriteValuePerVol, LayoutFollowsComponent) {
  for (const ValueCase& c : value_cases()) {
    Scratch d;
    Fparam fp;
    Model m;
    make_tet_model(fp, m);
    OutFile f;
    ASSERT_TRUE(f.open(d.path("v.dat"), "wb"));
    write_value_per_vol(fp, m, f, c.component, 4, 0);
    ASSERT_TRUE(f.close());
    EXPECT_EQ(floats_of(Scratch::slurp(d.path("v.dat"))), c.expect) << "component " << c.component;
  }
}

TEST(WriteKindPerVol, OneKindOrTheSelectedRecord) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  OutFile f;
  ASSERT_TRUE(f.open(d.path("k.dat"), "wb"));
  // The arguments 4, 4 are the node count and the node offset: sub-volume 1's nodes follow the
  // four of sub-volume 0.
  write_kind_per_vol(fp, m, f, -1, 4, 4, 2);  // sub-volume 1, kind 2
  write_kind_per_vol(fp, m, f, 0, 4, 4, 2);   // component 0: the kind is not used
  ASSERT_TRUE(f.close());
  EXPECT_EQ(floats_of(Scratch::slurp(d.path("k.dat"))),
            (std::vector<float>{val(2, 1), val(2, 3), val(2, 4), val(2, 5), val(0, 1), val(0, 3), val(0, 4),
                                val(0, 5)}));
}

TEST(WriteValuePerVol, InconsistentComponentTableFailsTheFile) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  m.m_veclen = {1, 5};  // five kinds claimed, three exist
  OutFile f;
  ASSERT_TRUE(f.open(d.path("v.dat"), "wb"));
  write_value_per_vol(fp, m, f, 1, 4, 0);
  // The value writer's result is not checked here; the failure stays with the file and surfaces
  // when it is closed, so callers must check close.
  EXPECT_FALSE(f.close());
  EXPECT_NE(d.err_log().find("component 1: kinds 1 to 5"), std::string::npos);
  EXPECT_NE(d.err_log().find("can not write " + d.path("v.dat") + ".\n"), std::string::npos);
}

TEST(SetValue, KindMajorWithUnselectedKindsZero) {
  const int nodes[4] = {0, 2, 3, 4};
  for (int64_t component : {int64_t{-1}, int64_t{1}, int64_t{0}, int64_t{7}}) {
    Scratch d;
    Fparam fp;
    Model m;
    make_tet_model(fp, m);
    fp.component = component;
    // NaN equals nothing, itself included, so any of the 3 * 4 entries that set_value leaves
    // untouched fails the comparison.
    m.m_subvolume_values.assign(12, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(set_value(fp, m, 4, 0), 0);
    std::vector<float> expect;
    for (int k = 0; k < 3; ++k) {
      // Selection never changes the layout: component 1 gives four zeros for kind 0, then the four
      // values of kind 1 and the four of kind 2.
      bool selected = component < 0 || component >= 2 || (component == 0 && k == 0) || (component == 1 && k >= 1);
      for (int n : nodes) expect.push_back(selected ? val(k, n) : 0.0f);
    }
    EXPECT_EQ(m.m_subvolume_values, expect) << "component " << component;
  }
}

}  // namespace
