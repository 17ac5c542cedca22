// The UCD binary geometry reader, called directly on generated files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>

#include "input/ucd_input.h"
#include "ucdbin_test_env.h"

using namespace lumo;

using ucdbin_fx::Component;
using ucdbin_fx::Mesh;
using ucdbin_fx::Options;
using ucdbin_fx::RecordWriter;
using ucdbin_fx::StepValues;
using ucdbin_test::Env;
using ucdbin_test::lines_of;
using ucdbin_test::name_of;
using ucdbin_test::padded;

namespace {

// This value is exactly representable as a float (390625 times 256), so the tests can compare it
// with EXPECT_EQ and the run log prints it as -100000000.00000 without rounding.
constexpr float kNull = -100000000.0f;

// A hexahedron, a tetrahedron, a pyramid and a triangle over ten nodes, with
// two node components (one with a null flag) and one element component.
Mesh mixed_mesh() {
  // Many literals in the tests below are worked out by hand from this mesh, so changing a
  // coordinate, type or component means redoing those expectations and the expected run log.
  Mesh m;
  const float xyz[10][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                            {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5f, 0.5f, 2}, {-1, 0.5f, 0.5f}};
  // Ids run 1 to 10 in storage order, so an id equals the node's position and connections need no
  // translation. Node 10 sets the x minimum of -1 and node 9 the z maximum of 2.
  for (int i = 0; i < 10; ++i) m.add_node(i + 1, xyz[i][0], xyz[i][1], xyz[i][2]);
  // The arguments are element id, material, type code and node ids. The node lists hold 8, 4, 5
  // and 3 entries, 20 in all, and material 2 is used twice.
  m.add_element(101, 1, 7, {1, 2, 3, 4, 5, 6, 7, 8});
  m.add_element(102, 2, 4, {5, 6, 7, 9});
  m.add_element(103, 3, 5, {1, 4, 8, 5, 10});
  m.add_element(104, 2, 2, {2, 3, 7});
  // A component gives name, unit, number of values, null flag and null value. Here temp has one
  // value and vel three, which makes four floats per node; stress adds two per element.
  m.node_comps = {{"temp", "K", 1, 1, kNull}, {"vel", "m/s", 3, 0, 0.0f}};
  m.elem_comps = {{"stress", "Pa", 2, 1, kNull}};
  return m;
}

// Values are interleaved: each node holds temp followed by the three parts of vel, so 10 nodes
// give 40 floats and 4 elements give 8. Node index 2 holds 3, 2, -2, 4 and element index 1 holds
// 20, -2. None of them equals kNull.
StepValues mixed_values(const Mesh& m) {
  StepValues v;
  for (int64_t i = 0; i < m.nnodes(); ++i) {
    const float f = static_cast<float>(i);
    v.node.insert(v.node.end(), {1.5f * f, f, -f, 2 * f});
  }
  for (int64_t e = 0; e < m.nelements(); ++e) {
    const float f = static_cast<float>(e + 1);
    v.elem.insert(v.elem.end(), {10 * f, -f});
  }
  return v;
}

// Positions of the mixed mesh's connections (ids 1..10 are positions).
const std::vector<int32_t> kMixedConn = {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 9, 1, 4, 8, 5, 10, 2, 3, 7};

// markers, desc_type, node datatype, element datatype, blocksize
using Layout = std::tuple<bool, int, int, int, int64_t>;

// Runs one set of expectations over the different ways of storing the same mesh. Only the
// expectations that depend on markers, desc_type or a datatype are computed from the parameters.
class UcdbinGeomLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(UcdbinGeomLayout, ReadsEveryField) {
  const auto [markers, desc, ndt, edt, blocksize] = GetParam();
  Env env;
  env.fp.blocksize = blocksize;
  // Deliberately set opposite to what the file holds, so the m_headfoot check further down passes
  // only if the reader works the layout out from the file itself.
  env.fp.headfoot = markers ? 0 : 1;  // plays no part
  Mesh mesh = mixed_mesh();
  Options opt;
  opt.markers = markers;
  opt.desc_type = desc;
  opt.node_datatype = ndt;
  opt.elem_datatype = edt;
  opt.title = "mixed mesh";
  opt.step_time = 0.5f;
  opt.skip_null_items = false;
  // The values must match the mesh's components in number and order, which is why they are built
  // from the same mesh. ASSERT ends the test here, since the checks below mean nothing without a
  // file.
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, mixed_values(mesh), opt));

  Model m;
  // Starts at 0 so that the 1 expected later must have been set by the read, because the mesh
  // holds four different types.
  m.m_mixed_types = 0;
  ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0) << env.err();
  EXPECT_EQ(env.err(), "");
  EXPECT_EQ(m.m_headfoot, markers ? 1 : 0);
  // The title comes back as a fixed 70 bytes with its zero padding kept: 10 characters of text and
  // 60 zero bytes. Comparing with a plain literal would fail on the length.
  EXPECT_EQ(m.m_title, std::string("mixed mesh") + std::string(60, '\0'));
  EXPECT_EQ(m.m_step_time, 0.5f);
  EXPECT_EQ(m.m_nnodes, 10);
  EXPECT_EQ(m.m_desctype, desc);
  EXPECT_EQ(m.m_ids, mesh.node_ids);
  EXPECT_EQ(m.m_coords, mesh.coords);
  // The bounds are taken over all ten nodes: x runs from -1 (node 10) to 1, y from 0 to 1, and z
  // from 0 to 2 (node 9).
  EXPECT_EQ(m.m_min[0], -1.0f);
  EXPECT_EQ(m.m_min[1], 0.0f);
  EXPECT_EQ(m.m_min[2], 0.0f);
  EXPECT_EQ(m.m_max[0], 1.0f);
  EXPECT_EQ(m.m_max[1], 1.0f);
  EXPECT_EQ(m.m_max[2], 2.0f);
  EXPECT_EQ(m.m_nelements, 4);
  EXPECT_EQ(m.m_elemids, mesh.elem_ids);
  EXPECT_EQ(m.m_materials, mesh.materials);
  EXPECT_EQ(m.m_elemtypes, (std::vector<int8_t>{7, 4, 5, 2}));
  EXPECT_EQ(m.m_element_type, 7);
  EXPECT_EQ(m.m_elemcoms, 8);
  // 8 + 4 + 5 + 3 connection entries. They are stored back to back without padding to m_elemcoms,
  // so finding one element's nodes needs the types of the elements before it.
  EXPECT_EQ(m.m_connectsize, 20);
  EXPECT_EQ(m.m_connections, kMixedConn);
  // m_types is indexed by the type code itself, so slot 7 counts hexahedra.
  EXPECT_EQ(m.m_types[2], 1);
  EXPECT_EQ(m.m_types[4], 1);
  EXPECT_EQ(m.m_types[5], 1);
  EXPECT_EQ(m.m_types[7], 1);
  EXPECT_EQ(m.m_mixed_types, 1);
  EXPECT_EQ(m.run.nodesearch, 0);

  EXPECT_EQ(m.m_nnodecomponents, 2);
  EXPECT_EQ(m.m_nelemcomponents, 1);
  EXPECT_EQ(m.m_ncomponents, 3);
  // Kinds count single values, not components: 1 + 3 for the nodes, 2 for the elements, 6
  // together.
  EXPECT_EQ(m.m_nnodekinds, 4);
  EXPECT_EQ(m.m_nelemkinds, 2);
  EXPECT_EQ(m.m_nkinds, 6);
  // Each section with components has its own datatype, but the model has one field for both. The
  // element section is stored after the node section, so its datatype is the one left here.
  EXPECT_EQ(m.m_datatype, edt);
  // Node components come first and element components follow, so stress is at index 2 although it
  // is component 0 of its own section.
  ASSERT_EQ(m.m_cname.size(), 3u);
  EXPECT_EQ(name_of(m.m_cname[0]), padded("temp"));
  EXPECT_EQ(name_of(m.m_cname[1]), padded("vel"));
  EXPECT_EQ(name_of(m.m_cname[2]), padded("stress"));
  EXPECT_EQ(name_of(m.m_cunit[1]), padded("m/s"));
  EXPECT_EQ(m.m_veclen, (std::vector<int32_t>{1, 3, 2}));
  // Datatypes 3 and 4 list items, so a node may have no value at all. The reader then marks vel as
  // nullable with kNull, even though the mesh gave it no null flag.
  const bool node_sparse = ndt >= 3;
  // There is one entry per kind, not per component: index 0 is temp, 1 to 3 are vel, and 4 and 5
  // are stress. The stress entries don't vary, as that component carries its own null flag.
  EXPECT_EQ(m.m_nullflag, (std::vector<int32_t>{1, node_sparse ? 1 : 0, node_sparse ? 1 : 0, node_sparse ? 1 : 0,
                                                1, 1}));
  const float vnull = node_sparse ? kNull : 0.0f;
  EXPECT_EQ(m.m_nulldata, (std::vector<float>{kNull, vnull, vnull, vnull, kNull, kNull}));
  EXPECT_TRUE(m.mn_name.empty() && m.me_name.empty() && m.mn_veclen.empty() && m.me_nulldata.empty());
  // The size must cover the whole file, including the value sections after the component
  // descriptions, whatever the datatypes make their length.
  EXPECT_EQ(m.m_filesize, static_cast<int64_t>(std::filesystem::file_size(env.path(1))));
}

// Makes 2 * 2 * 4 * 4 * 3 = 192 runs. The blocksize appears in none of the expectations, so
// reading in tiny blocks must give the same model as reading in one large one.
INSTANTIATE_TEST_SUITE_P(MarkersDescDatatypes, UcdbinGeomLayout,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 2),
                                            ::testing::Values(1, 2, 3, 4), ::testing::Values(1, 2, 3, 4),
                                            ::testing::Values(int64_t{1}, int64_t{3}, int64_t{1024000})));

TEST(UcdbinGeom, RunLogLines) {
  Env env;
  Mesh mesh = mixed_mesh();
  Options opt;
  opt.markers = true;
  opt.step_time = 0.5f;
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, mixed_values(mesh), opt));
  Model m;
  ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0);
  // The last log line right-aligns the size in ten columns, so the padding is 10 minus the number
  // of digits: a size of 1234 gets six spaces.
  const std::string size = std::to_string(std::filesystem::file_size(env.path(1)));
  // The log is compared as a whole, byte for byte, so spelling, spacing, number format and the
  // order of the lines are all fixed by this text. The null_data lines show five decimals, the
  // bounds two.
  const std::string expected =
      " |||| headder           :          7\n"
      " |||| filename          : " + env.path(1) + "\n"
      " |||| m_headfoot        :          1\n"
      " |||| keyword           : AVS UCD\n"
      " |||| version           :      1.000\n"
      " |||| step_no           :          1\n"
      " |||| step_time         :      0.500\n"
      " |||| m_nnodes          :         10\n"
      " |||| m_desctype        :          1\n"
      " |||| max ->     1.00,     1.00,     2.00\n"
      " |||| min ->    -1.00,     0.00,     0.00\n"
      " |||| m_nelements       :          4\n"
      " |||| element id read         \n"
      " |||| element material read   \n"
      " |||| element_type      :          7\n"
      " |||| m_element_type    :          7\n"
      " |||| m_elemcoms        :          8\n"
      " |||| m_nelements       :          4\n"
      " |||| m_connectsize     :         20\n"
      " |||| Trai    (type 2)  :          1\n"
      " |||| Quad    (type 3)  :          0\n"
      " |||| Tetra   (type 4)  :          1\n"
      " |||| Pyramid (type 5)  :          1\n"
      " |||| Prism   (type 6)  :          0\n"
      " |||| Hexa    (type 7)  :          1\n"
      " |||| Trai2   (type 9)  :          0\n"
      " |||| Quad2   (type10)  :          0\n"
      " |||| Tetra2  (type11)  :          0\n"
      " |||| Pyramid2(type12)  :          0\n"
      " |||| Prism2  (type13)  :          0\n"
      " |||| Hexa2   (type14)  :          0\n"
      " |||| m_nnodecomponents :          2\n"
      " ||||  m_datatype        :          1\n"
      " ||||  i  :  0\n"
      " ||||  component_name    : temp\n"
      " ||||  unit              : K\n"
      " ||||  veclen            :          1\n"
      " ||||  null_flag         :          1\n"
      " ||||  null_data         : -100000000.00000\n"
      " ||||  i  :  1\n"
      " ||||  component_name    : vel\n"
      " ||||  unit              : m/s\n"
      " ||||  veclen            :          3\n"
      " ||||  null_flag         :          0\n"
      " ||||  null_data         :    0.00000\n"
      " |||| m_nnodekinds      :          4\n"
      " |||| m_nelemcomponents :          1\n"
      " ||||  m_datatype        :          1\n"
      " ||||  i  :  0\n"
      " ||||  component_name    : stress\n"
      " ||||  unit              : Pa\n"
      " ||||  veclen            :          2\n"
      " ||||  null_flag         :          1\n"
      " ||||  null_data         : -100000000.00000\n"
      " |||| m_nelemkinds      :          2\n"
      " |||| m_ncomponents     :          3\n"
      " |||| m_nkinds          :          6\n"
      " |||| m_filesize        : " + std::string(10 - size.size(), ' ') + size + "\n";
  EXPECT_EQ(env.run(), expected);
}

TEST(UcdbinGeom, NoComponentsAndSixteenByteNames) {
  Env env;
  Mesh mesh = ucdbin_fx::make_hex_mesh(2, 1, 1);
  // The name has 17 bytes and the unit 19, so both are longer than their fields.
  mesh.node_comps = {{"abcdefghijklmnopq", "0123456789abcdefXYZ", 1, 0, 0.0f}};  // cut to 16 bytes
  Options opt;
  // A 2 by 1 by 1 block of hexahedra has 3 * 2 * 2 = 12 nodes, hence 12 values for the one scalar
  // component and none for the elements.
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, {std::vector<float>(12, 1.0f), {}}, opt));
  Model m;
  ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0);
  EXPECT_EQ(name_of(m.m_cname[0]), "abcdefghijklmnop");
  EXPECT_EQ(name_of(m.m_cunit[0]), "0123456789abcdef");
  // A name that fills its 16 bytes leaves no room for a terminating zero. The log must stop at the
  // field's end by itself and not run on into the unit.
  EXPECT_NE(env.run().find(" ||||  component_name    : abcdefghijklmnop\n"), std::string::npos);
  EXPECT_NE(env.run().find(" ||||  unit              : 0123456789abcdef\n"), std::string::npos);

  // Neither section has components: no datatype record follows the counts.
  mesh.node_comps.clear();
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, {}, opt));
  // A fresh model is needed, as the one above still holds the component from the first read.
  Model m2;
  ASSERT_EQ(read_ucdbin_geom(env.fp, m2), 0) << env.err();
  EXPECT_EQ(m2.m_ncomponents, 0);
  EXPECT_EQ(m2.m_nkinds, 0);
  // With no datatype record in either section, the field keeps the value 0.
  EXPECT_EQ(m2.m_datatype, 0);
  EXPECT_TRUE(m2.m_cname.empty() && m2.m_nullflag.empty());
  EXPECT_EQ(m2.m_filesize, static_cast<int64_t>(std::filesystem::file_size(env.path(1))));
  EXPECT_EQ(m2.m_nnodes, 12);
  // Two hexahedra with eight nodes each.
  EXPECT_EQ(m2.m_connectsize, 16);
  EXPECT_EQ(m2.m_mixed_types, 0);
}

TEST(UcdbinGeom, SingleTypeClearsMultElementAndAddsToTypeCounts) {
  Env env;
  Mesh mesh = ucdbin_fx::make_hex_mesh(2, 2, 1);
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, ucdbin_fx::make_hex_values(mesh, 1), Options()));
  Model m;
  // Set to 1 beforehand so the test shows that the read actively resets it for a mesh of one type,
  // and does not merely leave it alone.
  m.m_mixed_types = 1;
  m.m_types[7] = 5;  // the reader only adds; the driver clears
  ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0);
  EXPECT_EQ(m.m_mixed_types, 0);
  // The 5 already there plus the four hexahedra of the 2 by 2 by 1 block.
  EXPECT_EQ(m.m_types[7], 9);
  EXPECT_EQ(m.m_connectsize, 32);
}

// One numbering of four nodes and what a quadrilateral's node ids must turn into. For ids 3, 1, 4,
// 2 the connection 1, 2, 3, 4 becomes 2, 4, 1, 3, since id 1 belongs to the second node, id 2 to
// the fourth, and so on.
struct IdCase {
  const char* what;
  std::vector<int32_t> ids;      // ids of nodes 1..4
  int8_t nodesearch_before;
  std::vector<int32_t> conn;     // one quadrilateral, as written
  std::vector<int32_t> expected; // positions after the read
  const char* mids_line;         // nullptr when the ids are 1..n
};

class UcdbinGeomIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(UcdbinGeomIds, ConnectionsBecomePositions) {
  const IdCase& c = GetParam();
  for (bool markers : {false, true}) {
    Env env;
    Mesh mesh;
    for (size_t i = 0; i < c.ids.size(); ++i) mesh.add_node(c.ids[i], static_cast<float>(i), 0, 0);
    mesh.add_element(1, 1, 3, {c.conn[0], c.conn[1], c.conn[2], c.conn[3]});
    Options opt;
    opt.markers = markers;
    ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, {}, opt));
    Model m;
    // The caller's setting must not decide the outcome: given 1 with ids in order, the read still
    // takes them as positions and leaves 0 behind.
    m.run.nodesearch = c.nodesearch_before;
    ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0) << env.err();
    EXPECT_EQ(m.m_connections, c.expected);
    // Only the connections are translated; the node ids stay as they stand in the file.
    EXPECT_EQ(m.m_ids, c.ids);
    // Expected to be 0 even where the log reports 1, because the connections already hold
    // positions by then and a second lookup would be wrong.
    EXPECT_EQ(m.run.nodesearch, 0);
    const std::string run = env.run();
    // The logged line names the first node whose id differs from its position, with a zero-based
    // index. For ids 1, 2, 30, 40 that is index 2 with id 30.
    if (c.mids_line) {
      EXPECT_NE(run.find(c.mids_line), std::string::npos) << run;
      EXPECT_NE(run.find("      Fparam.nodesearch : 1\n"), std::string::npos);
    } else {
      EXPECT_EQ(run.find("mids["), std::string::npos);
    }
  }
}

// The ids near two billion rule out a lookup table indexed by id, and the negative ones rule out
// treating ids as unsigned. The lambda turns each case's text into a test name, so it must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UcdbinGeomIds,
    ::testing::Values(
        IdCase{"in_order", {1, 2, 3, 4}, 0, {4, 3, 2, 1}, {4, 3, 2, 1}, nullptr},
        IdCase{"in_order_nodesearch_given", {1, 2, 3, 4}, 1, {4, 3, 2, 1}, {4, 3, 2, 1}, nullptr},
        IdCase{"out_of_order", {3, 1, 4, 2}, 0, {1, 2, 3, 4}, {2, 4, 1, 3}, "      mids[         0]        : 3\n"},
        IdCase{"gaps", {1, 2, 30, 40}, 0, {40, 30, 2, 1}, {4, 3, 2, 1}, "      mids[         2]        : 30\n"},
        IdCase{"sparse_large_ids", {2000000000, 5, 1000000000, 7}, 0, {7, 1000000000, 5, 2000000000}, {4, 3, 2, 1},
               "      mids[         0]        : 2000000000\n"},
        IdCase{"negative_ids", {-5, 0, 8, -2}, 0, {0, -2, -5, 8}, {2, 4, 1, 3}, "      mids[         0]        : -5\n"}),
    [](const ::testing::TestParamInfo<IdCase>& i) { return std::string(i.param.what); });

// A node id given twice leaves it open which node a connection names: the
// read is refused, naming the id and both nodes, wherever they stand and
// however sparse the ids. (Once the later node of an id was taken.)
TEST(UcdbinGeomIdsTwice, NodeIdGivenTwiceIsRefused) {
  // Node numbers in the message count from 1. In the last case both -5 and 8 are repeated, and the
  // one named is 8, whose second use comes first in node order, not the smaller id.
  struct Case {
    std::vector<int32_t> ids;
    const char* line;
  } cases[] = {
      {{1, 7, 7, 2}, "node id 7 is given twice, to nodes 2 and 3"},
      {{1, 1, 3, 4}, "node id 1 is given twice, to nodes 1 and 2"},
      {{2000000000, 5, 1000000000, 2000000000}, "node id 2000000000 is given twice, to nodes 1 and 4"},
      {{-5, 8, 8, -5}, "node id 8 is given twice, to nodes 2 and 3"},
  };
  for (const Case& c : cases) {
    for (bool markers : {false, true}) {
      SCOPED_TRACE(c.line);
      Env env;
      Mesh mesh;
      for (size_t i = 0; i < c.ids.size(); ++i) mesh.add_node(c.ids[i], static_cast<float>(i), 0, 0);
      mesh.add_element(1, 1, 3, {c.ids[0], c.ids[1], c.ids[2], c.ids[3]});
      Options opt;
      opt.markers = markers;
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, {}, opt));
      Model m;
      EXPECT_NE(read_ucdbin_geom(env.fp, m), 0);
      // Searches for the message within the error text, so other output around it is allowed here,
      // unlike in the tests that compare the whole text.
      EXPECT_NE(env.err().find(env.path(1) + ": " + c.line + ": the mesh is ambiguous.\n"), std::string::npos)
          << env.err();
    }
  }
}

// Writes a quadrilateral mesh whose single element refers to node `bad`.
struct RefCase {
  const char* what;
  std::vector<int32_t> ids;
  int32_t bad;
  const char* message;  // after " element 2 (id 20) names node..." prefix check
};

TEST(UcdbinGeom, ConnectionNamingNoNodeIsRefused) {
  // The wording depends on the numbering. With ids 1..n a connection is checked as a position
  // against that range. Otherwise it is looked up: id 4 among 1, 2, 3, 5 would be a valid
  // position, yet it must be refused.
  const RefCase cases[] = {
      {"id_not_carried", {1, 2, 3, 5}, 4, "element 2 (id 20) names node id 4, which no node in %s carries.\n"},
      {"id_above_all", {1, 2, 3, 5}, 99, "element 2 (id 20) names node id 99, which no node in %s carries.\n"},
      {"id_below_all", {2, 3, 4, 5}, -3, "element 2 (id 20) names node id -3, which no node in %s carries.\n"},
      {"number_zero", {1, 2, 3, 4}, 0, "element 2 (id 20) names node 0, outside 1..4, in %s.\n"},
      {"number_past_end", {1, 2, 3, 4}, 5, "element 2 (id 20) names node 5, outside 1..4, in %s.\n"},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    Mesh mesh;
    for (size_t i = 0; i < c.ids.size(); ++i) mesh.add_node(c.ids[i], static_cast<float>(i), 0, 0);
    mesh.add_element(10, 1, 2, {c.ids[0], c.ids[1], c.ids[2]});
    // The bad reference is in the second element, so the message has to give the right element
    // number as well as its id, 20.
    mesh.add_element(20, 1, 2, {c.ids[0], c.bad, c.ids[2]});
    ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, {}, Options()));
    Model m;
    EXPECT_EQ(read_ucdbin_geom(env.fp, m), 255);
    char buf[512];
    std::snprintf(buf, sizeof buf, c.message, env.path(1).c_str());
    // Equality also shows that nothing else was reported. Messages from the reader start with one
    // space.
    EXPECT_EQ(env.err(), std::string(" ") + buf);
  }
}

TEST(UcdbinGeom, UnknownElementTypesAreRefused) {
  // Tries the first element and a later one, so a check made only on the element that starts the
  // file would not be enough.
  for (int position : {0, 1}) {
    // Codes 12 and 13 have their own lines in the run log's type counts but are still refused
    // here. Code 255 must be reported as 255, not as -1, although the model keeps types as signed
    // bytes.
    for (int code : {0, 1, 8, 12, 13, 15, 255}) {
      SCOPED_TRACE(testing::Message() << "position " << position << " code " << code);
      Env env;
      Mesh mesh = mixed_mesh();
      mesh.elem_types[position] = static_cast<uint8_t>(code);
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, mixed_values(mesh), Options()));
      Model m;
      EXPECT_EQ(read_ucdbin_geom(env.fp, m), 255);
      EXPECT_EQ(env.err(), " Unkown element type : " + std::to_string(code) + "\n");
    }
  }
}

// Every prefix of a valid file is refused with one error line that names
// the file; nothing is read past what the file holds.
TEST(UcdbinGeom, EveryTruncationIsOneError) {
  struct Variant {
    bool markers;
    int dt;
    int desc;
  };
  // The element datatype is 5 minus the node datatype, so over the four variants each datatype
  // from 1 to 4 is used once in either section.
  for (const Variant& var : {Variant{false, 1, 1}, Variant{true, 2, 2}, Variant{false, 3, 2}, Variant{true, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << "markers " << var.markers << " datatype " << var.dt << " desc " << var.desc);
    Env env;
    Mesh mesh = mixed_mesh();
    Options opt;
    opt.markers = var.markers;
    opt.desc_type = var.desc;
    opt.node_datatype = var.dt;
    opt.elem_datatype = 5 - var.dt;
    StepValues v = mixed_values(mesh);
    v.node[0] = kNull;  // datatypes 3 and 4 list fewer items
    // The complete file is kept apart from env.path(1), which is rewritten for each length.
    const std::string full = env.dir() + "/full.bin";
    ASSERT_TRUE(ucdbin_fx::write_full_file(full, mesh, v, opt));
    const std::string bytes = ucdbin_test::slurp(full);
    // Starts at the empty file and stops one byte short of the full length, since the whole file
    // would be read successfully.
    for (size_t len = 0; len < bytes.size(); ++len) {
      {
        // The inner block closes the stream, and so flushes it, before the reader opens the file.
        std::ofstream out(env.path(1), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(len));
      }
      // Without this the errors of earlier lengths would add up and the count of one line would
      // fail at the second length.
      env.clear_logs();
      Model m;
      ASSERT_EQ(read_ucdbin_geom(env.fp, m), 255) << "length " << len;
      const auto lines = lines_of(env.err());
      ASSERT_EQ(lines.size(), 1u) << "length " << len << ": " << env.err();
      EXPECT_NE(lines[0].find(env.path(1)), std::string::npos) << lines[0];
    }
  }
}

// Files whose counts are refused before anything is allocated for them.
TEST(UcdbinGeom, ImpossibleCountsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(ucdbin_fx::RecordWriter&)> body;  // after the header
    const char* message;                                 // %s: the path
  };
  const Options opt;
  // Writes a valid node section: node count 1, desc_type 1, then a 16-byte record with the id and
  // three coordinates. Cases that build on it fail at what they write next.
  auto node = [](ucdbin_fx::RecordWriter& w) {
    w.rec_i32(1);
    w.rec_i32(1);
    w.begin(16);
    w.i32(1);
    w.f32(0);
    w.f32(0);
    w.f32(0);
    w.end(16);
  };
  // Adds one triangle with all three corners on node 1: count, id, material, type and connection.
  // The file is then valid up to the node component count, so later cases can put their bad value
  // exactly there or beyond.
  auto tri = [&](ucdbin_fx::RecordWriter& w) {
    node(w);
    w.rec_i32(1);
    w.rec_i32(1);
    w.rec_i32(1);
    const uint8_t t = 2;
    w.rec_bytes(&t, 1);
    const int32_t c[3] = {1, 1, 1};
    w.rec_i32s(c, 3);
  };
  // Each body stops straight after the bad value or soon after it. The huge counts therefore leave
  // 0 bytes in the file, and the reader must compare the count with that remainder before
  // allocating.
  const Case cases[] = {
      {"no nodes", [](auto& w) { w.rec_i32(0); w.rec_i32(1); },
       "node count 0 in %s: a mesh needs at least one node.\n"},
      {"negative nodes", [](auto& w) { w.rec_i32(-4); w.rec_i32(1); },
       "node count -4 in %s: a mesh needs at least one node.\n"},
      {"huge nodes", [](auto& w) { w.rec_i32(2147483647); w.rec_i32(1); },
       "node count: count 2147483647 does not fit in the 0 bytes left of %s.\n"},
      {"no elements", [&](auto& w) { node(w); w.rec_i32(0); },
       "element count 0 in %s: a mesh needs at least one element.\n"},
      {"huge elements", [&](auto& w) { node(w); w.rec_i32(1000000); },
       "element count: count 1000000 does not fit in the 0 bytes left of %s.\n"},
      {"negative components", [&](auto& w) { tri(w); w.rec_i32(-1); },
       "node component count -1 in %s is negative.\n"},
      {"datatype 0", [&](auto& w) { tri(w); w.rec_i32(1); w.rec_i32(0); },
       "unknown datatype 0 of the node components in %s.\n"},
      {"datatype 5", [&](auto& w) { tri(w); w.rec_i32(0); w.rec_i32(1); w.rec_i32(5); },
       "unknown datatype 5 of the element components in %s.\n"},
      {"huge component count", [&](auto& w) { tri(w); w.rec_i32(100000); w.rec_i32(1); },
       "component count: count 100000 does not fit in the 0 bytes left of %s.\n"},
      {"negative veclen",
       [&](auto& w) {
         tri(w);
         w.rec_i32(1);
         w.rec_i32(3);
         // A component description is 16 bytes of name, 16 of unit and a 4-byte veclen, 36 in all.
         // The same length must be given to begin and end.
         w.begin(36);
         w.text("a", 16);
         w.text("b", 16);
         w.i32(-2);
         w.end(36);
       },
       "node component 0 in %s has the negative veclen -2.\n"},
      {"huge item count",
       [&](auto& w) {
         tri(w);
         w.rec_i32(1);
         w.rec_i32(3);
         w.begin(36);
         w.text("a", 16);
         w.text("b", 16);
         w.i32(1);
         w.end(36);
         // Under datatype 3 the item count follows the component descriptions. No items are
         // written, so 50000000 has nothing behind it.
         w.rec_i32(50000000);
       },
       "item count: count 50000000 does not fit in the 0 bytes left of %s.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    ucdbin_fx::RecordWriter w;
    ASSERT_TRUE(w.open(env.path(1), false));
    // The header is a valid one, so the reader gets past it and the error comes from the body. The
    // writer is closed before the read so that the bytes are in the file.
    ucdbin_fx::write_header(w, opt);
    c.body(w);
    ASSERT_TRUE(w.close());
    Model m;
    EXPECT_EQ(read_ucdbin_geom(env.fp, m), 255);
    char buf[512];
    std::snprintf(buf, sizeof buf, c.message, env.path(1).c_str());
    EXPECT_EQ(env.err(), std::string(" ") + buf);
  }
}

// Env supplies a path, but no file is written to it.
TEST(UcdbinGeom, MissingFile) {
  Env env;
  Model m;
  EXPECT_EQ(read_ucdbin_geom(env.fp, m), 255);
  EXPECT_EQ(env.err(), " can not open " + env.path(1) + " .\n");
}

TEST(UcdbinGeom, StepFormatBuildsTheName) {
  Env env;
  env.fp.format = "%03d";
  // Step 12 through "%03d" gives 012. The mesh is written under the literal name case012.inp, so
  // the read succeeds only if the reader builds that same name.
  env.fp.start_step = 12;
  Mesh mesh = ucdbin_fx::make_hex_mesh(1, 1, 1);
  // No values are passed for this mesh, so it must not have node components.
  mesh.node_comps.clear();
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.dir() + "/case012.inp", mesh, {}, Options()));
  Model m;
  EXPECT_EQ(read_ucdbin_geom(env.fp, m), 0) << env.err();
}

}  // namespace

namespace {

// A file of more than 4 GiB (sparse on disk): a datatype-3 node section
// lists 600 million items whose records are passed over by seeking; the
// element count after them lies beyond every 32-bit offset.
TEST(UcdbinGeom, FileBeyondFourGiB) {
  Env env;
  Mesh mesh;
  mesh.add_node(1, 0, 0, 0);
  mesh.add_node(2, 1, 0, 0);
  mesh.add_node(3, 0, 1, 0);
  mesh.add_element(1, 1, 2, {1, 2, 3});
  // 4.8 billion bytes exceed 2^32 (4294967296), while the count itself still fits the file's
  // 32-bit integer.
  const int64_t listed = 600000000;  // records of 8 bytes: 4.8 GB
  {
    RecordWriter w;
    ASSERT_TRUE(w.open(env.path(1), false));
    ucdbin_fx::write_header(w, Options());
    ucdbin_fx::write_geometry(w, mesh, Options());
    w.rec_i32(1);
    w.rec_i32(3);
    w.begin(36);
    w.text("big", 16);
    w.text("", 16);
    w.i32(1);
    w.end(36);
    // The writer stops after the count without writing an item, so the current end of the file is
    // where the item records begin.
    w.rec_i32(static_cast<int32_t>(listed));
    ASSERT_TRUE(w.close());
  }
  const auto at = std::filesystem::file_size(env.path(1));
  std::error_code ec;
  // Growing the file adds the 4.8 GB of item records as a hole that reads as zeros. A file system
  // with sparse files stores next to nothing for it; where the resize fails, the test is skipped.
  std::filesystem::resize_file(env.path(1), at + static_cast<uintmax_t>(listed) * 8, ec);
  if (ec) GTEST_SKIP() << "no room for a sparse file: " << ec.message();
  {
    OutFile tail;
    // Append mode puts the element component count right behind the hole. A reader that loses the
    // upper bits of the offset would look for it in the wrong place.
    ASSERT_TRUE(tail.open(env.path(1), "ab"));
    tail.put<int32_t>(0);  // no element components
    ASSERT_TRUE(tail.close());
  }
  Model m;
  ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0) << env.err();
  // The part written first, the hole, and the 4 bytes of the appended count.
  const int64_t size = static_cast<int64_t>(at) + listed * 8 + 4;
  EXPECT_EQ(m.m_filesize, size);
  EXPECT_GT(m.m_filesize, int64_t{1} << 32);
  // The size has ten digits and fills its column, so no padding is expected in front of it.
  EXPECT_NE(env.run().find(" |||| m_filesize        : " + std::to_string(size) + "\n"), std::string::npos);
  std::filesystem::remove(env.path(1));
}

}  // namespace
