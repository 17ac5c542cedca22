// The reader interface: the kind of input decided once, and the part calls
// (ranges of nodes and elements) against what a whole read gives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/reader.h"
#include "driver/input_kind.h"
#include "input/ucd_input.h"
#include "input/vtk/vtk_input.h"
#include "stl_writer.h"
#include "ucdbin_test_env.h"
#include "vtk_writer.h"

using namespace lumo;

using ucdbin_fx::Mesh;
using ucdbin_fx::Options;
using ucdbin_fx::StepValues;
using ucdbin_test::Env;

namespace {

// Every input form gets its own reader, told apart by what it says of its
// input (the writers ask nothing else).
TEST(InputReaders, TheFactoryDecidesTheKindOnce) {
  struct Case {
    const char* name;
    void (*set)(Fparam&);
    bool structured, surface, multi_block, splits_types, step_files;
  } cases[] = {
      {"UCD binary", [](Fparam&) {}, false, false, false, true, true},
      {"UCD ASCII", [](Fparam& fp) { fp.ucd_inp = "m.inp"; }, false, false, false, true, false},
      {"field grid", [](Fparam& fp) { fp.struct_grid = 1; }, true, false, false, false, false},
      {"STL ASCII", [](Fparam& fp) { fp.input_format = InputFormat::stl_ascii; }, false, true, false, false, false},
      {"STL binary", [](Fparam& fp) { fp.input_format = InputFormat::stl_binary; }, false, true, false, false, false},
      {"PLOT3D", [](Fparam& fp) { fp.input_format = InputFormat::plot3d; }, true, false, true, false, false},
      {"VTK", [](Fparam& fp) { fp.input_format = InputFormat::vtk; }, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fparam fp;
    c.set(fp);
    const std::unique_ptr<InputReader> in = make_input_reader(fp);
    ASSERT_NE(in, nullptr);
    const InputShape& s = in->shape();
    EXPECT_EQ(s.structured, c.structured);
    EXPECT_EQ(s.surface, c.surface);
    EXPECT_EQ(s.multi_block, c.multi_block);
    EXPECT_EQ(s.splits_types, c.splits_types);
    EXPECT_EQ(s.step_files, c.step_files);
  }
  const std::unique_ptr<InputReader> per_type = make_per_type_reader();
  EXPECT_TRUE(per_type->shape().step_files);
  EXPECT_TRUE(per_type->shape().splits_types);
}

// Three element types over a 2 x 2 x 1 box, ids 1..n.
Mesh parts_mesh() {
  Mesh m;
  int id = 1;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) m.add_node(id++, 0.5f * i, 1.0f + j, -2.0f * k);
  m.add_element(1, 1, 7, {1, 2, 5, 4, 10, 11, 14, 13});
  m.add_element(2, 1, 4, {2, 3, 6, 12});
  m.add_element(3, 2, 2, {5, 6, 9});
  m.add_element(4, 2, 5, {4, 5, 8, 7, 16});
  m.add_element(5, 3, 7, {5, 6, 9, 8, 14, 15, 18, 17});
  m.node_comps = {{"t", "K", 1, 0, 0.0f}};
  return m;
}

StepValues parts_values(const Mesh& m) {
  StepValues v;
  for (int64_t i = 0; i < m.nnodes(); ++i) v.node.push_back(static_cast<float>(i));
  return v;
}

std::vector<int32_t> connections_of(const Mesh& mesh, int64_t first, int64_t count) {
  int64_t at = 0;
  for (int64_t e = 0; e < first; ++e) at += standard_nodes_per_type[mesh.elem_types[e]];
  int64_t n = 0;
  for (int64_t e = first; e < first + count; ++e) n += standard_nodes_per_type[mesh.elem_types[e]];
  return {mesh.connections.begin() + at, mesh.connections.begin() + at + n};
}

// Ranges of nodes and elements read at their byte offsets give what the
// whole read gives, in both node layouts, with and without record markers.
TEST(InputReaders, UcdBinaryPartsAreTheWholeReadsSlices) {
  for (bool markers : {false, true})
    for (int desc : {1, 0}) {
      SCOPED_TRACE(std::string(markers ? "markers" : "plain") + ", desc_type " + std::to_string(desc));
      Env env;
      const Mesh mesh = parts_mesh();
      Options opt;
      opt.markers = markers;
      opt.desc_type = desc;
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, parts_values(mesh), opt));
      Model whole;
      ASSERT_EQ(read_ucdbin_geom(env.fp, whole), 0);
      const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
      const int64_t nn = whole.m_nnodes, ne = whole.m_nelements;
      for (const NodeRange r : {NodeRange{0, nn}, NodeRange{5, 7}, NodeRange{nn - 1, 1}, NodeRange{3, 0}}) {
        SCOPED_TRACE("nodes " + std::to_string(r.first) + "+" + std::to_string(r.count));
        std::vector<float> xyz;
        ASSERT_TRUE(in->read_nodes(env.fp, r, xyz).ok()) << env.err();
        EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 3 * r.first,
                                          whole.m_coords.begin() + 3 * (r.first + r.count)));
      }
      for (const ElementRange r : {ElementRange{0, ne}, ElementRange{1, 3}, ElementRange{ne - 1, 1}}) {
        SCOPED_TRACE("elements " + std::to_string(r.first) + "+" + std::to_string(r.count));
        std::vector<int32_t> conn;
        std::vector<int8_t> types;
        ASSERT_TRUE(in->read_elements(env.fp, r, conn, types).ok()) << env.err();
        EXPECT_EQ(types, std::vector<int8_t>(whole.m_elemtypes.begin() + r.first,
                                             whole.m_elemtypes.begin() + r.first + r.count));
        EXPECT_EQ(conn, connections_of(mesh, r.first, r.count));
      }
      // A range past the end is refused with a line that names the file.
      env.clear_logs();
      std::vector<float> xyz;
      EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{nn - 1, 2}, xyz).failed());
      EXPECT_EQ(env.err(), " nodes " + std::to_string(nn) + " to " + std::to_string(nn + 1) + " asked of " +
                               env.path(1) + ", which holds " + std::to_string(nn) + ".\n");
      std::vector<int32_t> conn;
      std::vector<int8_t> types;
      EXPECT_TRUE(in->read_elements(env.fp, ElementRange{-1, 1}, conn, types).failed());
    }
}

// A binary STL surface: facet f is element f over nodes 3f .. 3f + 2.
TEST(InputReaders, StlBinaryPartsAreFacetRanges) {
  Env env;
  env.fp.input_format = InputFormat::stl_binary;
  env.fp.geom_file = "cube.stl";
  const std::vector<stl_fixture::Facet> facets = stl_fixture::cube_facets();
  ASSERT_TRUE(stl_fixture::write_stl_binary(env.dir() + "/cube.stl", facets));
  Model whole;
  ASSERT_EQ(stl_bin_read_geom(env.fp, whole), 0);
  ASSERT_EQ(setup_stl_geom(env.fp, whole), 0);
  const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
  const int64_t nn = whole.m_nnodes;
  ASSERT_EQ(nn, 36);
  for (const NodeRange r : {NodeRange{0, nn}, NodeRange{4, 7}, NodeRange{nn - 1, 1}, NodeRange{2, 0}}) {
    SCOPED_TRACE("nodes " + std::to_string(r.first) + "+" + std::to_string(r.count));
    std::vector<float> xyz;
    ASSERT_TRUE(in->read_nodes(env.fp, r, xyz).ok()) << env.err();
    EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 3 * r.first,
                                      whole.m_coords.begin() + 3 * (r.first + r.count)));
  }
  std::vector<int32_t> conn;
  std::vector<int8_t> types;
  ASSERT_TRUE(in->read_elements(env.fp, ElementRange{2, 3}, conn, types).ok());
  EXPECT_EQ(types, std::vector<int8_t>(3, ELEM_TRIANGLE));
  EXPECT_EQ(conn, std::vector<int32_t>(whole.m_connections.begin() + 6, whole.m_connections.begin() + 15));
  EXPECT_TRUE(in->read_elements(env.fp, ElementRange{11, 2}, conn, types).failed());
  std::vector<float> values;
  ASSERT_TRUE(in->read_step_nodes(env.fp, 1, {NodeRange{0, 2}, NodeRange{30, 3}}, values).ok());
  EXPECT_EQ(values.size(), 5u);
}

// The VTK reader's node ranges are slices of the mesh it read (open, the
// driver's per-block check, which parses nothing again, then the
// geometry); before open and after close it has no mesh to give.
TEST(InputReaders, VtkNodeRangesAreSlicesOfTheMeshRead) {
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  Env env;
  const Mesh mesh = parts_mesh();
  {
    std::ofstream f(env.dir() + "/m.vtk", std::ios::binary);
    f << vtk_fx::legacy_vtk(mesh, parts_values(mesh), true);
    ASSERT_TRUE(f.good());
  }
  env.fp.input_format = InputFormat::vtk;
  env.fp.field_file = "m.vtk";
  const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
  std::vector<float> xyz;
  EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{0, 1}, xyz).failed());
  Model m;
  ASSERT_TRUE(in->open(env.fp, m).ok()) << env.err();
  ASSERT_TRUE(in->check(env.fp, m).ok()) << env.err();
  ASSERT_TRUE(in->read_geometry(env.fp, m).ok()) << env.err();
  const int64_t nn = mesh.nnodes();
  ASSERT_EQ(m.m_nnodes, nn);
  for (const NodeRange r : {NodeRange{0, nn}, NodeRange{5, 7}, NodeRange{nn - 1, 1}, NodeRange{3, 0}}) {
    SCOPED_TRACE("nodes " + std::to_string(r.first) + "+" + std::to_string(r.count));
    ASSERT_TRUE(in->read_nodes(env.fp, r, xyz).ok()) << env.err();
    EXPECT_EQ(xyz, std::vector<float>(m.m_coords.begin() + 3 * r.first, m.m_coords.begin() + 3 * (r.first + r.count)));
  }
  EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{nn - 1, 2}, xyz).failed());
  in->close(m);
  EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{0, 1}, xyz).failed());
}

// A reader that reads its input whole says so, and reads nothing.
TEST(InputReaders, WholeReadersAnswerThatTheyReadWhole) {
  for (void (*set)(Fparam&) : {+[](Fparam& fp) { fp.ucd_inp = "m.inp"; }, +[](Fparam& fp) { fp.struct_grid = 1; },
                               +[](Fparam& fp) { fp.input_format = InputFormat::stl_ascii; },
                               +[](Fparam& fp) { fp.input_format = InputFormat::plot3d; }}) {
    Fparam fp;
    set(fp);
    const std::unique_ptr<InputReader> in = make_input_reader(fp);
    std::vector<float> xyz;
    const lumo::Status st = in->read_nodes(fp, NodeRange{0, 1}, xyz);
    EXPECT_EQ(st.kind(), lumo::Status::Kind::carried);
    EXPECT_STREQ(st.message(), kNoParts);
    EXPECT_TRUE(xyz.empty());
  }
}

}  // namespace
