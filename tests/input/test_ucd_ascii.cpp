// The multi-step UCD ASCII reader: file header and step blocks, geometry
// and variable sections, cell data averaged onto nodes, and the errors for
// short lines and truncated sections.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "ascii_stl_test_util.h"
#include "input/ucd_input.h"
#include "ucd_ascii_writer.h"

using namespace lumo;

namespace {

using ascii_stl_test::Scratch;
namespace fx = ucd_ascii_fixture;

// The node-element incidence as the time-step stage builds it before the
// first step: for every node the 1-based numbers of the cells naming it.
void build_incidence(Model& m) {
  // Slot 0 stays unused by real nodes. An id that m_ids doesn't list would map to 0, and conn[k] -
  // 1 below would then index before the arrays, so each connection must name a listed node.
  std::vector<int32_t> pos;  // node id -> node number
  int32_t max_id = 0;
  for (int32_t id : m.m_ids) max_id = std::max(max_id, id);
  pos.assign(static_cast<size_t>(max_id) + 1, 0);
  for (int64_t i = 0; i < m.m_nnodes; ++i) pos[m.m_ids[i]] = static_cast<int32_t>(i + 1);
  // The connections hold node ids as written in the file. From here on conn holds the matching
  // 1-based node numbers, so ids 11 to 20 work the same way as 1 to 10.
  std::vector<int32_t> conn(m.m_connections.size());
  for (size_t k = 0; k < conn.size(); ++k) conn[k] = pos[m.m_connections[k]];
  m.m_node_nelems.assign(static_cast<size_t>(m.m_nnodes), 0);
  m.m_node_elem_start.assign(static_cast<size_t>(m.m_nnodes), 0);
  for (int32_t c : conn) ++m.m_node_nelems[c - 1];
  // Each start is the sum of the counts before it. For small_mesh the counts are 1 1 1 1 2 2 2 1 1
  // 0 and the starts 0 1 2 3 4 6 8 10 11 12. The free node 10 gets start 12, one past the 12
  // entries, which is harmless because its count is 0.
  for (int64_t i = 1; i < m.m_nnodes; ++i)
    m.m_node_elem_start[i] = m.m_node_elem_start[i - 1] + m.m_node_nelems[i - 1];
  m.m_node_elems.assign(conn.size(), 0);
  // fill counts the entries already placed for each node, so a new one goes to start + fill. Cells
  // are visited in file order, which leaves each node's list ascending: node 5 has start 4 and
  // gets cell 1 in slot 4 and cell 2 in slot 5.
  std::vector<int32_t> fill(static_cast<size_t>(m.m_nnodes), 0);
  size_t k = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e)
    for (int j = 0; j < m.m_nodes_per_type[m.m_elemtypes[e]]; ++j, ++k) {
      // k runs on across cells and is never reset, because the connections lie end to end with no
      // offset table. A wrong node count for one type would shift all the cells after it.
      int32_t n = conn[k] - 1;
      m.m_node_elems[m.m_node_elem_start[n] + fill[n]++] = static_cast<int32_t>(e + 1);
    }
}

// The geometry stage's part: header, step 1's geometry and structure.
lumo::Status read_structure(Fparam& fp, Model& m, UcdAsciiFile& u) {
  if (read_ucd_inp_file(fp, m, u) != 0) return 255;
  if (find_ucd_step(fp, u, 1) != 0) return 255;
  if (read_ucd_ascii_geom(fp, m, u) != 0) return 255;
  const lumo::Status rc = read_ucd_ascii_values(fp, m, u, -1);
  u.reader->rewind();
  return rc;
}

// The time-step stage's preparation and the read of one step.
void prepare_steps(Fparam& fp, Model& m) {
  m.m_nsteps = static_cast<int32_t>(fp.end_step - fp.start_step + 1);
  m.m_value_min.assign(static_cast<size_t>(m.m_nsteps * m.m_nkinds), 0.0f);
  m.m_value_max.assign(static_cast<size_t>(m.m_nsteps * m.m_nkinds), 0.0f);
  m.m_values.assign(static_cast<size_t>(m.m_nnodes * m.m_nkinds), -7.0f);
  if (m.m_nelemcomponents >= 1) build_incidence(m);
}
lumo::Status read_step(Fparam& fp, Model& m, UcdAsciiFile& u, int64_t s) {
  if (find_ucd_step(fp, u, s) != 0) return 255;
  if (u.kind == 1 || (u.kind == 2 && s == fp.start_step))
    if (skip_ucd_ascii_geom(fp, m, u) != 0) return 255;
  return read_ucd_ascii_values(fp, m, u, s);
}

// The whole fixed-width field is copied, padding included, so expected labels in the tests must be
// written out to 16 characters with trailing blanks.
std::string str16(const name16& n) { return std::string(n.data(), n.size()); }

// A hexahedron (nodes 1-8) and a tetrahedron (nodes 5-8 plus 9) sharing a
// face; node 10 belongs to no cell.
fx::Mesh small_mesh() {
  fx::Mesh m;
  // Node 10 lies outside the two cells on purpose: its x of -3 and y of 4 set the bounding box,
  // which proves that the box covers all nodes and not just the ones used by cells. Node 9 sets
  // the upper z of 2.
  const float pts[10][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                            {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5f, 0.5f, 2}, {-3, 4, 0.25f}};
  for (int i = 0; i < 10; ++i) {
    m.node_ids.push_back(i + 1);
    m.coords.push_back({pts[i][0], pts[i][1], pts[i][2]});
  }
  m.cells.push_back({1, 3, "hex", {1, 2, 3, 4, 5, 6, 7, 8}});
  m.cells.push_back({2, 4, "tet", {5, 6, 7, 9}});
  // The vector lengths 1 + 3 give four node kinds, and the one cell component adds a fifth. The
  // stride of 5 in expect_small_step rests on this.
  m.node_components = {{"temperature", "K", 1}, {"velocity", "m/s", 3}};
  m.cell_components = {{"density", "kg/m3", 1}};
  return m;
}

std::vector<fx::StepValues> small_steps(int n) {
  std::vector<fx::StepValues> out;
  for (int s = 0; s < n; ++s) {
    fx::StepValues v;
    for (int i = 0; i < 10; ++i) {
      // Four values are pushed per node in the order of the components, temperature first and then
      // the three of velocity. s counts from 0, so file step 1 has s = 0 and temperatures 100 to
      // 109. expect_small_step repeats these formulas, and both must change together.
      v.node.push_back(100.0f * (s + 1) + i);
      v.node.push_back(0.5f * i);
      v.node.push_back(-1.0f * i - s);
      v.node.push_back(0.1f * i);
    }
    // One value per cell in the order of small_mesh: the hexahedron first, then the tetrahedron.
    v.cell = {2.0f + s, 10.0f + s};
    out.push_back(v);
  }
  return out;
}

// start and end are 1-based step numbers, both included.
Fparam params_for(const Scratch& sc, const std::string& file, int start, int end) {
  Fparam fp;
  fp.in_dir = sc.dir();
  fp.ucd_inp = file;
  fp.start_step = start;
  fp.end_step = end;
  return fp;
}

void expect_small_geometry(const Model& m, const Fparam&) {
  EXPECT_EQ(m.m_nnodes, 10);
  EXPECT_EQ(m.m_nelements, 2);
  // The connection list has 8 entries for the hexahedron and 4 for the tetrahedron.
  EXPECT_EQ(m.m_connectsize, 12);
  EXPECT_EQ(m.m_connections, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 9}));
  EXPECT_EQ(m.m_elemtypes, (std::vector<int8_t>{7, 4}));
  EXPECT_EQ(m.m_elemids, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(m.m_materials, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(m.m_types[7], 1);
  EXPECT_EQ(m.m_types[4], 1);
  // The last cell describes the mesh; two types make it mixed.
  EXPECT_EQ(m.m_element_type, 4);
  EXPECT_EQ(m.m_elemcoms, 4);
  EXPECT_EQ(m.m_mixed_types, 1);
  // The ids run 1 to 10 in order, so an id is also the node number and no search is needed.
  EXPECT_EQ(m.run.nodesearch, 0);
  EXPECT_EQ(m.m_min[0], -3.0f);
  EXPECT_EQ(m.m_min[1], 0.0f);
  EXPECT_EQ(m.m_min[2], 0.0f);
  EXPECT_EQ(m.m_max[0], 1.0f);
  EXPECT_EQ(m.m_max[1], 4.0f);
  EXPECT_EQ(m.m_max[2], 2.0f);
  EXPECT_EQ(m.m_coords[3 * 9 + 2], 0.25f);
}

// Node kinds 0..3 straight from the file; kind 4 is the mean of the cells
// around each node (hex 2+s, tet 10+s), 0.0 for the free node 10.
void expect_small_step(const Model& m, int s, int row) {
  // s is the 0-based file step that the values are computed from, row the line in the minimum and
  // maximum tables; they differ when a run starts at a later step. The check on the kinds comes
  // first because everything below indexes with a stride of 5. A failed ASSERT leaves only this
  // helper, not the calling test.
  ASSERT_EQ(m.m_nkinds, 5);
  for (int i = 0; i < 10; ++i) {
    const float* v = &m.m_values[i * 5];
    EXPECT_EQ(v[0], 100.0f * (s + 1) + i) << "node " << i;
    EXPECT_EQ(v[1], 0.5f * i);
    EXPECT_EQ(v[2], -1.0f * i - s);
    EXPECT_EQ(v[3], 0.1f * i);
  }
  // In the first step hex is 2 and tet is 10. Node 1 touches only the hexahedron and gets 2, node
  // 5 touches both and gets (2 + 10) / 2 = 6, and node 9 touches only the tetrahedron and gets 10.
  const float hex = 2.0f + s, tet = 10.0f + s;
  EXPECT_EQ(m.m_values[0 * 5 + 4], hex);
  EXPECT_EQ(m.m_values[4 * 5 + 4], (hex + tet) / 2.0f);
  EXPECT_EQ(m.m_values[7 * 5 + 4], hex);
  EXPECT_EQ(m.m_values[8 * 5 + 4], tet);
  EXPECT_EQ(m.m_values[9 * 5 + 4], 0.0f);
  EXPECT_EQ(m.m_value_min[row * 5 + 0], 100.0f * (s + 1));
  EXPECT_EQ(m.m_value_max[row * 5 + 0], 100.0f * (s + 1) + 9);
  // This kind falls with the node index, so its minimum comes from the last node and its maximum
  // from the first: for s = 1 the range is -10 to -1.
  EXPECT_EQ(m.m_value_min[row * 5 + 2], -9.0f - s);
  EXPECT_EQ(m.m_value_max[row * 5 + 2], -1.0f * s);
  // The 0.0 of the free node takes part in the range, so the minimum is 0 and not the hexahedron's
  // value.
  EXPECT_EQ(m.m_value_min[row * 5 + 4], 0.0f);
  EXPECT_EQ(m.m_value_max[row * 5 + 4], tet);
}

// ---------------------------------------------------------------------------

// The old single-step form as mesh tools write it: comments on top, the
// count line of five numbers, tet and hex cells, node data with its
// component line and "name, unit" labels.
TEST(UcdAscii, OldFormFromMeshTool) {
  Scratch sc("old");
  const std::string text =
      "# AVS UCD file written by a mesh generator\n"
      "# 9 nodes, 2 cells\n"
      "9 2 2 0 0\n"
      "1 0.0 0.0 0.0\n2 1.0 0.0 0.0\n3 1.0 1.0 0.0\n4 0.0 1.0 0.0\n"
      "5 0.0 0.0 1.0\n6 1.0 0.0 1.0\n7 1.0 1.0 1.0\n8 0.0 1.0 1.0\n9 0.5 0.5 2.0\n"
      "1 1 hex 1 2 3 4 5 6 7 8\n"
      "2 1 tet 5 6 7 9\n"
      "2 1 1\n"
      "temperature, K\n"
      "pressure, Pa\n"
      "1 300.0 1.0e5\n2 301.5 1.1e5\n3 302 1.2e5\n4 303 1.3e5\n5 304 1.4e5\n"
      "6 305 1.5e5\n7 306 1.6e5\n8 307 1.7e5\n9 308.25 1.8e5\n";
  ASSERT_TRUE(fx::write_text(sc.path("old.inp"), text));
  Fparam fp = params_for(sc, "old.inp", 1, 1);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Detected an old type of AVS format.\n");
  EXPECT_EQ(u.nstep, 1);
  EXPECT_EQ(u.kind, 2);
  EXPECT_EQ(u.oldformat, 1);
  EXPECT_EQ(u.binary, 0);
  EXPECT_EQ(m.m_nnodes, 9);
  EXPECT_EQ(m.m_connectsize, 12);
  EXPECT_EQ(m.m_mixed_types, 1);
  EXPECT_EQ(m.m_nnodekinds, 2);
  EXPECT_EQ(m.m_nelemkinds, 0);
  EXPECT_EQ(m.m_nnodecomponents, 2);
  EXPECT_EQ(str16(m.m_cname[0]), "temperature     ");
  EXPECT_EQ(str16(m.m_cunit[0]), "K               ");
  EXPECT_EQ(str16(m.m_cname[1]), "pressure        ");
  EXPECT_EQ(str16(m.m_cunit[1]), "Pa              ");
  EXPECT_EQ(m.m_veclen, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(m.m_nullflag, (std::vector<int32_t>{0, 0}));

  prepare_steps(fp, m);
  ASSERT_EQ(read_step(fp, m, u, 1), 0) << sc.err();
  EXPECT_EQ(m.m_values[0], 300.0f);
  EXPECT_EQ(m.m_values[1], 1.0e5f);
  EXPECT_EQ(m.m_values[8 * 2], 308.25f);
  EXPECT_EQ(m.m_value_min[0], 300.0f);
  EXPECT_EQ(m.m_value_max[0], 308.25f);
  EXPECT_EQ(m.m_value_max[1], 1.8e5f);
  EXPECT_TRUE(sc.err().empty()) << sc.err();
  const std::string run = sc.run();
  EXPECT_NE(run.find(" |||| max ->     1.00,     1.00,     2.00\n"), std::string::npos) << run;
  EXPECT_NE(run.find(" |||| Hexa    (type 7)  :          1\n"), std::string::npos);
  EXPECT_NE(run.find(" |||| Tetra   (type 4)  :          1\n"), std::string::npos);
}

// kind is written into the file as its keyword and also becomes part of the test's name, so the
// combination of the three fields must be unique in the list below.
struct FormCase {
  const char* kind;
  bool comments;
  bool tabs;
};

class UcdAsciiForms : public ::testing::TestWithParam<FormCase> {};

// Multi-step files of every kind, with and without comment and empty lines
// and tabs: three steps, node components of veclen 1 and 3, one cell
// component averaged onto the nodes.
TEST_P(UcdAsciiForms, ThreeStepsRoundTrip) {
  const FormCase c = GetParam();
  Scratch sc("forms");
  fx::Options opt;
  opt.kind = c.kind;
  opt.comments = c.comments;
  opt.tabs = c.tabs;
  ASSERT_TRUE(fx::write_text(sc.path("m.inp"), fx::ucd_ascii_text(small_mesh(), small_steps(3), opt)));
  Fparam fp = params_for(sc, "m.inp", 1, 3);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  EXPECT_EQ(u.nstep, 3);
  EXPECT_EQ(u.kind, std::string(c.kind) == "data_geom" ? 1 : 2);
  EXPECT_EQ(u.oldformat, 0);
  expect_small_geometry(m, fp);
  EXPECT_EQ(m.m_nnodecomponents, 2);
  EXPECT_EQ(m.m_nelemcomponents, 1);
  EXPECT_EQ(m.m_ncomponents, 3);
  EXPECT_EQ(m.m_nnodekinds, 4);
  EXPECT_EQ(m.m_nelemkinds, 1);
  EXPECT_EQ(m.m_veclen, (std::vector<int32_t>{1, 3, 1}));
  EXPECT_EQ(str16(m.m_cname[1]), "velocity        ");
  EXPECT_EQ(str16(m.m_cname[2]), "density         ");
  EXPECT_EQ(str16(m.m_cunit[2]), "kg/m3           ");
  EXPECT_EQ(m.m_nulldata.size(), 5u);

  prepare_steps(fp, m);
  for (int s = 1; s <= 3; ++s) {
    ASSERT_EQ(read_step(fp, m, u, s), 0) << "step " << s << "\n" << sc.err();
    expect_small_step(m, s - 1, s - 1);
  }
  EXPECT_TRUE(sc.err().empty()) << sc.err();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UcdAsciiForms,
                         ::testing::Values(FormCase{"data_geom", false, false}, FormCase{"data_geom", true, true},
                                           FormCase{"data", false, false}, FormCase{"data", true, false},
                                           FormCase{"data", false, true}),
                         [](const auto& info) {
                           const FormCase& c = info.param;
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs distinct names; the second case, for instance, becomes
                           // data_geom_comments_tabs.
                           return std::string(c.kind) + (c.comments ? "_comments" : "") + (c.tabs ? "_tabs" : "");
                         });

// A data file converted from a later step: the block of the start step has
// no geometry section, so nothing is passed over there.
TEST(UcdAscii, DataFileFromLaterStartStep) {
  Scratch sc("later");
  fx::Options opt;
  opt.kind = "data";
  opt.comments = true;
  ASSERT_TRUE(fx::write_text(sc.path("m.inp"), fx::ucd_ascii_text(small_mesh(), small_steps(3), opt)));
  Fparam fp = params_for(sc, "m.inp", 2, 3);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  prepare_steps(fp, m);
  for (int s = 2; s <= 3; ++s) {
    ASSERT_EQ(read_step(fp, m, u, s), 0) << sc.err();
    expect_small_step(m, s - 1, s - 2);
  }
}

// Only the structure pass: no value table is touched with step -1.
TEST(UcdAscii, StructurePassLeavesValuesAlone) {
  Scratch sc("structure");
  ASSERT_TRUE(fx::write_text(sc.path("m.inp"), fx::ucd_ascii_text(small_mesh(), small_steps(1), {})));
  Fparam fp = params_for(sc, "m.inp", 1, 1);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  EXPECT_TRUE(m.m_values.empty());
  EXPECT_TRUE(m.m_value_min.empty());
}

TEST(UcdAscii, HeaderForms) {
  Scratch sc("header");
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  // Comment and empty lines between the step count and the kind line.
  ASSERT_TRUE(fx::write_text(sc.path("a.inp"), "# c\n2\n\n# kind\ndata\nstep1\n"));
  Fparam fp = params_for(sc, "a.inp", 1, 1);
  ASSERT_EQ(read_ucd_inp_file(fp, m, u), 0);
  EXPECT_EQ(u.nstep, 2);
  EXPECT_EQ(u.kind, 2);
  EXPECT_EQ(u.binary, 0);
  // "data_geom" contains "data" and "geom" but is its own kind.
  ASSERT_TRUE(fx::write_text(sc.path("b.inp"), "5\ndata_geom\n"));
  fp.ucd_inp = "b.inp";
  ASSERT_EQ(read_ucd_inp_file(fp, m, u), 0);
  EXPECT_EQ(u.nstep, 5);
  EXPECT_EQ(u.kind, 1);
  ASSERT_TRUE(fx::write_text(sc.path("c.inp"), "1\ngeom\n"));
  fp.ucd_inp = "c.inp";
  ASSERT_EQ(read_ucd_inp_file(fp, m, u), 0);
  EXPECT_EQ(u.kind, 3);
  EXPECT_TRUE(sc.err().empty()) << sc.err();

  // A kind keyword where the step count belongs is refused.
  ASSERT_TRUE(fx::write_text(sc.path("d.inp"), "data\n2\n"));
  fp.ucd_inp = "d.inp";
  EXPECT_EQ(read_ucd_inp_file(fp, m, u), 255);
  EXPECT_EQ(u.binary, 1);
  EXPECT_NE(sc.err().find(" Not support ucd-binary by avsinp-file : " + sc.path("d.inp") + "\n"), std::string::npos)
      << sc.err();

  fp.ucd_inp = "missing.inp";
  EXPECT_EQ(read_ucd_inp_file(fp, m, u), 255);
  EXPECT_NE(sc.err().find(" Can't open file : " + sc.path("missing.inp") + "\n"), std::string::npos);

  // An empty file and a file that stops after its step count.
  for (const char* body : {"", "# only a comment\n", "3\n"}) {
    ASSERT_TRUE(fx::write_text(sc.path("e.inp"), body));
    fp.ucd_inp = "e.inp";
    EXPECT_EQ(read_ucd_inp_file(fp, m, u), 255) << body;
  }
  EXPECT_NE(sc.err().find("unexpected end of file " + sc.path("e.inp")), std::string::npos) << sc.err();
}

TEST(UcdAscii, NotOpen) {
  Scratch sc("notopen");
  Fparam fp = params_for(sc, "x.inp", 1, 1);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  EXPECT_EQ(find_ucd_step(fp, u, 1), 255);
  EXPECT_EQ(skip_ucd_ascii_geom(fp, m, u), 255);
  EXPECT_EQ(read_ucd_ascii_geom(fp, m, u), 255);
  EXPECT_EQ(read_ucd_ascii_values(fp, m, u, 1), 255);
  const std::string line = " Can't open file : " + sc.path("x.inp") + "\n";
  EXPECT_EQ(sc.err(), line + line + line);
}

// Every cell type name by containment, in the table's order, and node ids
// written as real numbers.
TEST(UcdAscii, CellTypeNames) {
  Scratch sc("types");
  std::string text = "1\ndata_geom\nstep1\n20 15\n";
  for (int i = 1; i <= 20; ++i) text += std::to_string(i) + " " + std::to_string(i) + " 0 0\n";
  const struct {
    const char* name;
    int code;
    int nodes;
  } cases[15] = {{"hex2", 14, 20}, {"prism2", 13, 15}, {"pyr2", 12, 13}, {"tet2", 11, 10}, {"quad2", 10, 8},
                 {"tri2", 9, 6},   {"line2", 8, 3},    {"hex", 7, 8},    {"prism", 6, 6},  {"pyr", 5, 5},
                 {"tet", 4, 4},    {"quad", 3, 4},     {"tri", 2, 3},    {"line", 1, 2},   {"pt", 0, 1}};
  int64_t size = 0;
  for (int c = 0; c < 15; ++c) {
    text += std::to_string(c + 1) + " 1 " + cases[c].name;
    for (int k = 1; k <= cases[c].nodes; ++k) {
      text += ' ';
      text += k == 1 ? std::string("12.0") : std::to_string(k);
    }
    text += "\n";
    size += cases[c].nodes;
  }
  text += "0 0\n";
  ASSERT_TRUE(fx::write_text(sc.path("t.inp"), text));
  Fparam fp = params_for(sc, "t.inp", 1, 1);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  EXPECT_EQ(m.m_connectsize, size);
  int64_t at = 0;
  for (int c = 0; c < 15; ++c) {
    EXPECT_EQ(m.m_elemtypes[c], cases[c].code) << cases[c].name;
    EXPECT_EQ(m.m_types[cases[c].code], 1) << cases[c].name;
    EXPECT_EQ(m.m_connections[at], 12) << "12.0 is node 12";
    EXPECT_EQ(m.m_connections[at + cases[c].nodes - 1], cases[c].nodes == 1 ? 12 : cases[c].nodes);
    at += cases[c].nodes;
  }
  EXPECT_EQ(m.m_element_type, 0);
  EXPECT_EQ(m.m_elemcoms, 1);
  EXPECT_EQ(m.m_ncomponents, 0);
  EXPECT_EQ(m.m_nkinds, 0);
}

TEST(UcdAscii, NodeSearchFollowsTheIds) {
  Scratch sc("ids");
  fx::Mesh mesh = small_mesh();
  Fparam fp = params_for(sc, "m.inp", 1, 1);
  fp.nodesearch = 1;  // as the parameter file may set it
  {
    ASSERT_TRUE(fx::write_text(sc.path("m.inp"), fx::ucd_ascii_text(mesh, small_steps(1), {})));
    Model m;
    UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
    run_state_begin(fp, m);
    ASSERT_EQ(read_structure(fp, m, u), 0);
    EXPECT_EQ(m.run.nodesearch, 0);
  }
  // Ids 11..20 (shifted): connections keep the ids, nodesearch is set.
  for (int& id : mesh.node_ids) id += 10;
  for (auto& c : mesh.cells)
    for (int& n : c.nodes) n += 10;
  ASSERT_TRUE(fx::write_text(sc.path("m.inp"), fx::ucd_ascii_text(mesh, small_steps(1), {})));
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  EXPECT_EQ(m.run.nodesearch, 1);
  EXPECT_EQ(m.m_connections[0], 11);
  EXPECT_EQ(m.m_ids[9], 20);
  EXPECT_NE(sc.run().find("      mids[         0]        : 11\n"), std::string::npos) << sc.run();
  EXPECT_NE(sc.run().find("      Fparam.nodesearch : 1\n"), std::string::npos);
  prepare_steps(fp, m);
  ASSERT_EQ(read_step(fp, m, u, 1), 0) << sc.err();
  expect_small_step(m, 0, 0);
}

// Numbers as scientific writers write them (Fortran exponents, a leading
// "+", tabs between fields); labels are trimmed and cut to 16 characters.
TEST(UcdAscii, NumberFormsAndLabels) {
  Scratch sc("forms");
  const std::string text =
      "1\ndata_geom\nstep1\n"
      "3\t1\n"
      "1 0.0D+00 2 3\n2\t1.5d0 1.0E+02   -0\n+3 +4 5.D-1 6\n"
      "1 1 tri 1 2.0 3\n"
      "1 0\n"
      "1 1\n"
      "  a very long component name  ,   some\tunit \n"
      "1 -1.25D+01\n2 7\n3 8\n";
  ASSERT_TRUE(fx::write_text(sc.path("m.inp"), text));
  Fparam fp = params_for(sc, "m.inp", 1, 1);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  EXPECT_EQ(m.m_coords, (std::vector<float>{0, 2, 3, 1.5f, 100, -0.0f, 4, 0.5f, 6}));
  EXPECT_EQ(m.m_connections, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(str16(m.m_cname[0]), "a very long comp");
  EXPECT_EQ(str16(m.m_cunit[0]), "some unit       ");
  prepare_steps(fp, m);
  ASSERT_EQ(read_step(fp, m, u, 1), 0) << sc.err();
  EXPECT_EQ(m.m_values, (std::vector<float>{-12.5f, 7, 8}));
  EXPECT_EQ(m.m_value_min[0], -12.5f);
  EXPECT_EQ(m.m_value_max[0], 8.0f);
}

std::string test_name(const char* what) {
  std::string n;
  // Blanks and other characters become underscores, as test names require, so two cases must not
  // differ in such characters alone. The cast is needed because isalnum is undefined for negative
  // char values.
  for (const char* p = what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

struct BadCase {
  const char* what;
  const char* text;  // whole file
  const char* message;  // expected in the error log after the file name
};

class UcdAsciiErrors : public ::testing::TestWithParam<BadCase> {};

// Short lines and truncated sections are errors naming the file and the
// line; nothing is read past them.
TEST_P(UcdAsciiErrors, NamesFileAndLine) {
  const BadCase c = GetParam();
  Scratch sc("errors");
  // A trailing comment keeps the short files large enough for the counts
  // they declare, so that the end of the file is what stops them.
  ASSERT_TRUE(fx::write_text(sc.path("bad.inp"), std::string(c.text) + "#" + std::string(300, '-') + "\n"));
  Fparam fp = params_for(sc, "bad.inp", 1, 1);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  lumo::Status rc = read_structure(fp, m, u);
  if (rc == 0) {
    prepare_steps(fp, m);
    rc = read_step(fp, m, u, 1);
  }
  EXPECT_EQ(rc, 255) << c.what;
  const std::string err = sc.err();
  EXPECT_NE(err.find(sc.path("bad.inp")), std::string::npos) << err;
  EXPECT_NE(err.find(c.message), std::string::npos) << c.what << "\n" << err;
}

// Some inputs sit at a limit: node id 4294967296 would turn into 0 if cut to 32 bits, and
// 3000000000 cells exceed the largest signed 32-bit number. In "step line missing" step 1 is
// wanted but only step2 exists, and the message names the geometry count line, not the step.
INSTANTIATE_TEST_SUITE_P(
    Cases, UcdAsciiErrors,
    ::testing::Values(
        BadCase{"short node line", "1\ndata_geom\nstep1\n2 1\n1 0 0 0\n2 1 1\n1 1 line 1 2\n0 0\n",
                ": line 6: node line has 3 fields, 4 needed.\n"},
        BadCase{"short cell line", "1\ndata_geom\nstep1\n3 1\n1 0 0 0\n2 1 0 0\n3 0 1 0\n1 1 tri 1 2\n0 0\n",
                ": line 8: cell line has 5 fields, 6 needed.\n"},
        BadCase{"cell line without a type", "1\ndata_geom\nstep1\n1 1\n1 0 0 0\n1 1\n0 0\n",
                ": line 6: cell line has 2 fields, 4 needed.\n"},
        BadCase{"end of file in the nodes", "1\ndata_geom\nstep1\n3 1\n1 0 0 0\n# c\n2 1 0 0\n",
                " after line 8: node line 3 of 3 is missing.\n"},
        BadCase{"end of file in the cells", "1\ndata_geom\nstep1\n2 2\n1 0 0 0\n2 1 0 0\n1 1 line 1 2\n",
                " after line 8: cell line 2 of 2 is missing.\n"},
        BadCase{"short count line", "1\ndata_geom\nstep1\n2\n1 0 0 0\n2 1 0 0\n",
                ": line 4: geometry count line has 1 fields, 2 needed.\n"},
        BadCase{"no node", "1\ndata_geom\nstep1\n0 1\n1 1 pt 1\n", ": line 4: 0 nodes and 1 cells"},
        BadCase{"counts beyond the file", "1\ndata_geom\nstep1\n1000 1000\n1 0 0 0\n", "do not fit in the"},
        BadCase{"node id beyond 32 bits", "1\ndata_geom\nstep1\n1 1\n4294967296 0 0 0\n1 1 pt 1\n0 0\n",
                ": line 5, field 1: node id \"4294967296\" is out of range.\n"},
        BadCase{"missing variable section", "1\ndata_geom\nstep1\n1 1\n1 0 0 0\n1 1 pt 1\n",
                " after line 7: variable count line 1 of 1 is missing.\n"},
        BadCase{"short node data line",
                "1\ndata_geom\nstep1\n2 1\n1 0 0 0\n2 1 0 0\n1 1 line 1 2\n2 0\n1 2\nv, m/s\n1 1 2\n2 3\n",
                ": line 12: node data line has 2 fields, 3 needed.\n"},
        BadCase{"end of file in node data",
                "1\ndata_geom\nstep1\n2 1\n1 0 0 0\n2 1 0 0\n1 1 line 1 2\n1 0\n1 1\nv, m/s\n1 1\n",
                " after line 12: node data line 2 of 2 is missing.\n"},
        BadCase{"end of file in the labels", "1\ndata_geom\nstep1\n1 1\n1 0 0 0\n1 1 pt 1\n2 0\n2 1 1\nu, m\n",
                " after line 10: node label line 2 of 2 is missing.\n"},
        BadCase{"end of file in cell data",
                "1\ndata_geom\nstep1\n2 2\n1 0 0 0\n2 1 0 0\n1 1 line 1 2\n2 1 pt 2\n0 1\n1 1\nrho, x\n1 5\n",
                " after line 13: cell data line 2 of 2 is missing.\n"},
        BadCase{"vector lengths that miss the kinds",
                "1\ndata_geom\nstep1\n1 1\n1 0 0 0\n1 1 pt 1\n3 0\n2 1 1\na, b\nc, d\n1 1 2 3\n",
                ": line 8: the vector lengths add up to 2, the count line gives 3 kinds.\n"},
        BadCase{"vector length 0", "1\ndata_geom\nstep1\n1 1\n1 0 0 0\n1 1 pt 1\n3 0\n2 0 3\na, b\nc, d\n1 1 2 3\n",
                ": line 8: vector length 0 of component 1 is not one of 1 to 3.\n"},
        BadCase{"cell naming no node", "1\ndata_geom\nstep1\n2 1\n1 0 0 0\n2 1 0 0\n1 1 line 1 3\n0 0\n",
                ": line 7: cell 1 names node 3, not one of the nodes 1 to 2.\n"},
        BadCase{"count beyond 32 bits", "1\ndata_geom\nstep1\n1 3000000000\n", ": line 4: 1 nodes and 3000000000 cells are more than"},
        BadCase{"short component line", "1\ndata_geom\nstep1\n1 1\n1 0 0 0\n1 1 pt 1\n2 0\n2 1\n",
                ": line 8: node component line has 2 fields, 3 needed.\n"},
        BadCase{"old form that ends in the cells", "2 2 0 0 0\n1 0 0 0\n2 0 0 1\n1 1 line 1 2\n",
                " after line 5: cell line 2 of 2 is missing.\n"},
        BadCase{"step line missing", "2\ndata_geom\nstep2\n1 1\n1 0 0 0\n1 1 pt 1\n0 0\n",
                " after line 8: geometry count line 1 of 1 is missing.\n"}),
    [](const auto& info) { return test_name(info.param.what); });

// A later step whose variable section does not match the first one's.
TEST(UcdAscii, StepWithOtherKinds) {
  Scratch sc("otherkinds");
  const std::string text =
      "2\ndata\nstep1\n1 1\n1 0 0 0\n1 1 pt 1\n1 0\n1 1\na, b\n1 5\n"
      "step2\n2 0\n1 2\na, b\n1 5 6\n";
  ASSERT_TRUE(fx::write_text(sc.path("m.inp"), text));
  Fparam fp = params_for(sc, "m.inp", 1, 2);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  prepare_steps(fp, m);
  ASSERT_EQ(read_step(fp, m, u, 1), 0) << sc.err();
  EXPECT_EQ(read_step(fp, m, u, 2), 255);
  EXPECT_NE(sc.err().find(": line 12: step 2 has 2 node kinds and 0 cell kinds, the first step 1 and 0.\n"),
            std::string::npos)
      << sc.err();
}

// A data_geom step whose geometry section is not the mesh's size.
TEST(UcdAscii, StepGeometryOfOtherSize) {
  Scratch sc("othersize");
  const std::string text =
      "2\ndata_geom\nstep1\n1 1\n1 0 0 0\n1 1 pt 1\n0 0\n"
      "step2\n2 1\n1 0 0 0\n2 0 0 0\n1 1 pt 1\n0 0\n";
  ASSERT_TRUE(fx::write_text(sc.path("m.inp"), text));
  Fparam fp = params_for(sc, "m.inp", 1, 2);
  Model m;
  UcdAsciiFile u;  // the file the UCD ASCII reader keeps open
  ASSERT_EQ(read_structure(fp, m, u), 0) << sc.err();
  prepare_steps(fp, m);
  ASSERT_EQ(read_step(fp, m, u, 1), 0) << sc.err();
  EXPECT_EQ(read_step(fp, m, u, 2), 255);
  EXPECT_NE(sc.err().find(": line 9: the step has 2 nodes and 1 cells, the mesh 1 and 1.\n"), std::string::npos)
      << sc.err();
}

}  // namespace
