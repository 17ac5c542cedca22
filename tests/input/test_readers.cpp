// The reader interface: the kind of input decided once, and the part calls
// (ranges of nodes and elements) against what a whole read gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/io/strfmt.h"
#include "core/reader.h"
#include "driver/input_kind.h"
#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "filter_io_plot3d/plot3d.h"
#include "input/struct_input.h"
#include "input/ucd_input.h"
#include "field_writer.h"
#include "plot3d_writer.h"
#include "input/ucdbin_common.h"
#include "input/vtk/vtk_input.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_test_env.h"
#include "vtk_writer.h"

using namespace lumo;

using ucdbin_fx::Mesh;
using ucdbin_fx::Options;
using ucdbin_fx::StepValues;
using ucdbin_test::Env;

namespace {

// The lines of a text, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size() - 1;
    out.push_back(text.substr(p, e - p + 1));
    p = e + 1;
  }
  return out;
}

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

// Three element types over a 2 x 2 x 1 box, node ids 1..n times id_scale.
Mesh parts_mesh(int id_scale = 1) {
  Mesh m;
  int id = 1;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) m.add_node(id_scale * id++, 0.5f * i, 1.0f + j, -2.0f * k);
  m.add_element(1, 1, 7, {1, 2, 5, 4, 10, 11, 14, 13});
  m.add_element(2, 1, 4, {2, 3, 6, 12});
  m.add_element(3, 2, 2, {5, 6, 9});
  m.add_element(4, 2, 5, {4, 5, 8, 7, 16});
  m.add_element(5, 3, 7, {5, 6, 9, 8, 14, 15, 18, 17});
  for (int32_t& c : m.connections) c *= id_scale;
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

// Ranges of nodes (with their ids) and elements read at their byte
// offsets give what the whole read gives, in both node layouts, with and
// without record markers, with ids 1..n and with other ids; the counts
// come from the header.
TEST(InputReaders, UcdBinaryPartsAreTheWholeReadsSlices) {
  for (bool markers : {false, true})
    for (int desc : {1, 0}) {
      SCOPED_TRACE(std::string(markers ? "markers" : "plain") + ", desc_type " + std::to_string(desc));
      Env env;
      const Mesh mesh = parts_mesh(desc == 1 ? 1 : 10);
      Options opt;
      opt.markers = markers;
      opt.desc_type = desc;
      opt.step_time = 2.5f;
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, parts_values(mesh), opt));
      Model whole;
      ASSERT_EQ(read_ucdbin_geom(env.fp, whole), 0);
      const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
      const int64_t nn = whole.m_nnodes, ne = whole.m_nelements;
      for (const NodeRange r : {NodeRange{0, nn}, NodeRange{5, 7}, NodeRange{nn - 1, 1}, NodeRange{3, 0}}) {
        SCOPED_TRACE("nodes " + std::to_string(r.first) + "+" + std::to_string(r.count));
        std::vector<float> xyz, xyz2;
        std::vector<int32_t> ids;
        ASSERT_TRUE(in->read_nodes(env.fp, r, xyz).ok()) << env.err();
        EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 3 * r.first,
                                          whole.m_coords.begin() + 3 * (r.first + r.count)));
        ASSERT_TRUE(in->read_nodes(env.fp, r, xyz2, &ids).ok()) << env.err();
        EXPECT_EQ(xyz2, xyz);
        EXPECT_EQ(ids, std::vector<int32_t>(whole.m_ids.begin() + r.first, whole.m_ids.begin() + r.first + r.count));
      }
      InputCounts counts;
      ASSERT_TRUE(in->read_counts(env.fp, counts).ok());
      EXPECT_EQ(counts.nodes, nn);
      EXPECT_EQ(counts.elements, ne);
      EXPECT_EQ(counts.types, InputCounts::Types::unknown);
      for (const ElementRange r : {ElementRange{0, ne}, ElementRange{1, 3}, ElementRange{ne - 1, 1}}) {
        SCOPED_TRACE("elements " + std::to_string(r.first) + "+" + std::to_string(r.count));
        std::vector<int32_t> conn;
        std::vector<int8_t> types;
        ASSERT_TRUE(in->read_elements(env.fp, r, conn, types).ok()) << env.err();
        EXPECT_EQ(types, std::vector<int8_t>(whole.m_elemtypes.begin() + r.first,
                                             whole.m_elemtypes.begin() + r.first + r.count));
        EXPECT_EQ(conn, connections_of(mesh, r.first, r.count));
        std::vector<int32_t> ids, materials;
        ASSERT_TRUE(in->read_element_ids(env.fp, r, ids).ok()) << env.err();
        EXPECT_EQ(ids, std::vector<int32_t>(whole.m_elemids.begin() + r.first, whole.m_elemids.begin() + r.first + r.count));
        ASSERT_TRUE(in->read_element_materials(env.fp, r, materials).ok()) << env.err();
        EXPECT_EQ(materials, std::vector<int32_t>(whole.m_materials.begin() + r.first,
                                                  whole.m_materials.begin() + r.first + r.count));
      }
      // The header's title (every byte) and time, as the whole read sets them.
      std::string title;
      float time = 0;
      ASSERT_TRUE(in->read_step_title(env.fp, 1, title, time).ok()) << env.err();
      EXPECT_EQ(title, whole.m_title);
      EXPECT_EQ(time, whole.m_step_time);
      EXPECT_EQ(title.substr(0, opt.title.size()), opt.title);
      std::vector<int32_t> none;
      EXPECT_TRUE(in->read_element_materials(env.fp, ElementRange{ne, 1}, none).failed());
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

// Four element types over ten nodes; element ids 101.. (not positions).
// Node components "temp" (null flag) and "vel" (veclen 3), element
// component "stress" (veclen 2, null flag).
constexpr float kNull = -100000000.0f;
Mesh step_mesh() {
  Mesh m;
  const float xyz[10][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                            {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5f, 0.5f, 2}, {-1, 0.5f, 0.5f}};
  for (int i = 0; i < 10; ++i) m.add_node(i + 1, xyz[i][0], xyz[i][1], xyz[i][2]);
  m.add_element(101, 1, 7, {1, 2, 3, 4, 5, 6, 7, 8});
  m.add_element(102, 2, 4, {5, 6, 7, 9});
  m.add_element(103, 3, 5, {1, 4, 8, 5, 10});
  m.add_element(104, 2, 2, {2, 3, 7});
  m.node_comps = {{"temp", "K", 1, 1, kNull}, {"vel", "m/s", 3, 0, 0.0f}};
  m.elem_comps = {{"stress", "Pa", 2, 1, kNull}};
  return m;
}

// Step s with null entries (all of node 3, so that the sparse forms leave
// it out; both stress kinds of element 2) and a NaN.
StepValues step_values(const Mesh& m, int s) {
  StepValues v;
  for (int64_t i = 0; i < m.nnodes(); ++i) {
    const float f = static_cast<float>(i) + 0.25f * static_cast<float>(s);
    v.node.insert(v.node.end(), {1.5f * f, f, -f, 2 * f + 1});
  }
  for (int k = 0; k < 4; ++k) v.node[3 * 4 + k] = kNull;
  v.node[5 * 4 + 2] = std::nanf("");
  for (int64_t e = 0; e < m.nelements(); ++e) {
    const float f = static_cast<float>(e + 1) + static_cast<float>(s);
    v.elem.insert(v.elem.end(), {10 * f, -f});
  }
  v.elem[2] = v.elem[3] = kNull;
  return v;
}

// The same bits (a NaN included).
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  if (!got.empty()) {
    EXPECT_EQ(std::memcmp(got.data(), want.data(), 4 * got.size()), 0);
  }
}

// A step's values of node ranges and element ranges read at their offsets:
// the node kinds are the floats the whole read puts into m_values, the
// element values averaged as the whole read averages them give its element
// kinds, in every datatype, with and without markers, for the geometry
// file, a data file and a full file of the geometry's size.
TEST(InputReaders, UcdBinaryStepPartsAreTheWholeReadsValues) {
  for (bool markers : {false, true})
    for (int dt : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(markers ? "markers" : "plain") + ", datatype " + std::to_string(dt));
      Env env;
      env.fp.end_step = 3;
      if (markers) env.fp.blocksize = 3;  // reads in pieces
      const Mesh mesh = step_mesh();
      Options opt;
      opt.markers = markers;
      opt.node_datatype = opt.elem_datatype = dt;
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, step_values(mesh, 1), opt));
      ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(2), mesh, step_values(mesh, 2), opt));
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(3), mesh, step_values(mesh, 3), opt));
      Model m;
      ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0) << env.err();
      ucdbin_test::prepare_steps(env.fp, m);
      const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
      const int64_t nn = m.m_nnodes, ne = m.m_nelements, nk = m.m_nkinds, nnk = m.m_nnodekinds;
      for (int step : {1, 2, 3}) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(read_ucdbin_data(env.fp, m, step), 0) << env.err();
        const std::vector<float> whole = m.m_values;
        // Unsorted and overlapping ranges come back in the order asked.
        const std::vector<std::vector<NodeRange>> asks = {
            {{0, nn}}, {{3, 4}}, {{nn - 1, 1}}, {{2, 0}}, {{6, 3}, {1, 2}, {7, 2}, {4, 0}}, {}};
        for (const std::vector<NodeRange>& ask : asks) {
          std::vector<float> got, want;
          for (const NodeRange& r : ask)
            for (int64_t i = r.first; i < r.first + r.count; ++i)
              want.insert(want.end(), whole.begin() + i * nk, whole.begin() + i * nk + nnk);
          ASSERT_TRUE(in->read_step_nodes(env.fp, step, ask, got).ok()) << env.err();
          expect_same_bits(got, want);
        }
        std::vector<float> ev;
        ASSERT_TRUE(in->read_step_elements(env.fp, step, {{0, ne}}, ev).ok()) << env.err();
        ASSERT_EQ(static_cast<int64_t>(ev.size()), ne * m.m_nelemkinds);
        ASSERT_TRUE(ucdbin_io::average_onto_nodes(m, ev).ok());
        expect_same_bits(m.m_values, whole);
        std::vector<float> part;
        ASSERT_TRUE(in->read_step_elements(env.fp, step, {{ne - 1, 1}, {1, 2}, {0, 0}}, part).ok()) << env.err();
        std::vector<float> want(ev.end() - 2, ev.end());
        want.insert(want.end(), ev.begin() + 2, ev.begin() + 6);
        expect_same_bits(part, want);
      }
      // Ranges outside the input are refused with one line naming the
      // step's file, the range and the total; nothing is read.
      env.clear_logs();
      std::vector<float> values;
      EXPECT_TRUE(in->read_step_nodes(env.fp, 2, {{0, 1}, {nn - 1, 2}}, values).failed());
      EXPECT_EQ(env.err(), " nodes " + std::to_string(nn) + " to " + std::to_string(nn + 1) + " asked of " +
                               env.path(2) + ", which holds " + std::to_string(nn) + ".\n");
      env.clear_logs();
      EXPECT_TRUE(in->read_step_elements(env.fp, 2, {{-1, 1}}, values).failed());
      EXPECT_EQ(env.err(), " elements 0 to 0 asked of " + env.path(2) + ", which holds " + std::to_string(ne) + ".\n");
    }
}

// A step file that does not fit the geometry is refused as the whole read
// refuses it, with the same line.
TEST(InputReaders, UcdBinaryStepPartsRefuseWhatTheWholeReadRefuses) {
  Env env;
  env.fp.end_step = 2;
  const Mesh mesh = step_mesh();
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), mesh, step_values(mesh, 1), Options()));
  Mesh other = mesh;
  other.node_comps[1].veclen = 2;
  StepValues v = step_values(mesh, 2);
  v.node.resize(v.node.size() / 4 * 3);
  ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(2), other, v, Options()));
  Model m;
  ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0) << env.err();
  ucdbin_test::prepare_steps(env.fp, m);
  env.clear_logs();
  ASSERT_NE(read_ucdbin_data(env.fp, m, 2), 0);
  const std::string whole = env.err();
  ASSERT_NE(whole.find("has veclen 2, the geometry 3"), std::string::npos) << whole;
  env.clear_logs();
  std::vector<float> values;
  const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
  EXPECT_TRUE(in->read_step_nodes(env.fp, 2, {{0, 2}}, values).failed());
  EXPECT_EQ(env.err(), whole);
  env.clear_logs();
  EXPECT_TRUE(in->read_step_nodes(env.fp, 7, {{0, 2}}, values).failed());
  EXPECT_EQ(env.err(), " can not open " + env.path(7) + ".\n");

  // A coordinate that is not a finite number, in both node layouts.
  for (int desc : {1, 0}) {
    Mesh bad = mesh;
    bad.coords[3 * 4 + 1] = std::nanf("");
    Options opt;
    opt.desc_type = desc;
    ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(1), bad, step_values(mesh, 1), opt));
    env.clear_logs();
    Model m2;
    ASSERT_NE(read_ucdbin_geom(env.fp, m2), 0);
    const std::string line = env.err();
    ASSERT_NE(line.find("node 5 (id 5) has the coordinate y = nan"), std::string::npos) << line;
    env.clear_logs();
    std::vector<float> xyz;
    EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{2, 4}, xyz).failed());
    EXPECT_EQ(line.substr(line.find(" " + env.path(1) + ": node")), env.err());
    EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{0, 4}, xyz).ok());
  }
}

// The 2 x 2 x 2 hexahedra of the UCD ASCII fixture (node ids 1000 down to
// 974) with a tetrahedron and a triangle after them: three types.
ucd_ascii_fixture::Mesh ascii_parts_mesh() {
  ucd_ascii_fixture::Mesh m = ucd_ascii_fixture::hex_block_mesh();
  m.cells.push_back({9, 2, "tet", {1000, 999, 997, 991}});
  m.cells.push_back({10, 3, "tri", {1000, 999, 996}});
  return m;
}

// Node and cell lines of a UCD ASCII file read as parts: the same numbers
// as the whole read of the mesh, in every form of the file, with comment
// lines and tabs, on one thread's loop and in parallel chunks; the counts
// come from the count line.
TEST(InputReaders, UcdAsciiPartsAreTheWholeReadsLines) {
  for (const char* kind : {"data_geom", "data", "geom", ""})
    for (bool noisy : {false, true})
      for (const char* chunk : {"", "64"}) {
        SCOPED_TRACE(std::string(kind) + (noisy ? ", comments and tabs" : "") + (*chunk ? ", chunks" : ""));
        Env env;
        env.fp.ucd_inp = "m.inp";
        const bool old = *kind == 0;
        env.fp.end_step = old ? 1 : 2;
        ucd_ascii_fixture::Options opt;
        opt.kind = kind;
        opt.comments = opt.tabs = noisy;
        const ucd_ascii_fixture::Mesh mesh = ascii_parts_mesh();
        std::vector<ucd_ascii_fixture::StepValues> steps = ucd_ascii_fixture::hex_block_steps(old ? 1 : 2);
        for (auto& v : steps) v.cell.insert(v.cell.end(), {1.0f, 2.0f});
        ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, opt)));
        Model whole;
        UcdAsciiFile u;
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(read_ucd_inp_file(env.fp, whole, u), 0) << env.err();
        ASSERT_EQ(find_ucd_step(env.fp, u, 1), 0);
        ASSERT_EQ(read_ucd_ascii_geom(env.fp, whole, u), 0) << env.err();
        ::testing::internal::GetCapturedStdout();
        const int64_t nn = whole.m_nnodes, ne = whole.m_nelements;
        ASSERT_EQ(ne, 10);
        if (*chunk) ::setenv("LUMO_TEST_TEXT_CHUNK", chunk, 1);
        const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
        // A part read announces nothing on standard output.
        ::testing::internal::CaptureStdout();
        InputCounts counts;
        ASSERT_TRUE(in->read_counts(env.fp, counts).ok()) << env.err();
        EXPECT_EQ(counts.nodes, nn);
        EXPECT_EQ(counts.elements, ne);
        // The header tells the types of every cell line as the whole read
        // counts them (three here: the mesh mixes them).
        Model head;
        ASSERT_TRUE(in->read_header(env.fp, head).ok()) << env.err();
        EXPECT_EQ(head.m_nnodes, nn);
        EXPECT_EQ(head.m_nelements, ne);
        EXPECT_EQ(std::memcmp(head.m_types, whole.m_types, sizeof head.m_types), 0);
        EXPECT_EQ(head.m_mixed_types, 1);
        EXPECT_EQ(head.m_element_type, whole.m_element_type);
        EXPECT_EQ(head.m_elemcoms, whole.m_elemcoms);
        EXPECT_EQ(head.m_connectsize, whole.m_connectsize);
        EXPECT_EQ(head.m_ncomponents, 2);
        std::vector<int32_t> cell_ids;
        ASSERT_TRUE(in->read_element_ids(env.fp, ElementRange{7, 3}, cell_ids).ok()) << env.err();
        EXPECT_EQ(cell_ids, (std::vector<int32_t>{8, 9, 10}));
        for (const NodeRange r : {NodeRange{0, nn}, NodeRange{5, 9}, NodeRange{nn - 1, 1}, NodeRange{4, 0}}) {
          SCOPED_TRACE("nodes " + std::to_string(r.first) + "+" + std::to_string(r.count));
          std::vector<float> xyz;
          std::vector<int32_t> ids;
          ASSERT_TRUE(in->read_nodes(env.fp, r, xyz, &ids).ok()) << env.err();
          EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 3 * r.first,
                                            whole.m_coords.begin() + 3 * (r.first + r.count)));
          EXPECT_EQ(ids, std::vector<int32_t>(whole.m_ids.begin() + r.first, whole.m_ids.begin() + r.first + r.count));
        }
        int64_t before = 0;
        for (const ElementRange r : {ElementRange{0, ne}, ElementRange{3, 6}, ElementRange{ne - 1, 1}, ElementRange{2, 0}}) {
          SCOPED_TRACE("cells " + std::to_string(r.first) + "+" + std::to_string(r.count));
          std::vector<int32_t> conn;
          std::vector<int8_t> types;
          ASSERT_TRUE(in->read_elements(env.fp, r, conn, types).ok()) << env.err();
          EXPECT_EQ(types, std::vector<int8_t>(whole.m_elemtypes.begin() + r.first,
                                               whole.m_elemtypes.begin() + r.first + r.count));
          before = 0;
          for (int64_t e = 0; e < r.first; ++e) before += standard_nodes_per_type[whole.m_elemtypes[e]];
          ASSERT_LE(before + static_cast<int64_t>(conn.size()), whole.m_connectsize);
          EXPECT_EQ(conn, std::vector<int32_t>(whole.m_connections.begin() + before,
                                               whole.m_connections.begin() + before + static_cast<int64_t>(conn.size())));
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        env.clear_logs();
        std::vector<int32_t> conn;
        std::vector<int8_t> types;
        EXPECT_TRUE(in->read_elements(env.fp, ElementRange{ne, 1}, conn, types).failed());
        EXPECT_EQ(env.err(), " cells " + std::to_string(ne + 1) + " to " + std::to_string(ne + 1) + " asked of " +
                                 env.dir() + "/m.inp, which holds " + std::to_string(ne) + ".\n");
        ::unsetenv("LUMO_TEST_TEXT_CHUNK");
      }
}

// The whole read of a UCD ASCII run through its reader (check, geometry,
// the step tables), standard output (the old form's notice) swallowed.
void read_ucd_ascii_whole(const Fparam& fp, Model& m, InputReader& in) {
  ::testing::internal::CaptureStdout();
  const bool ok = in.open(fp, m).ok() && in.check(fp, m).ok() && in.read_geometry(fp, m).ok();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  ucdbin_test::prepare_steps(fp, m);
}

// A step's node and cell values read in parts, from a reader that read
// nothing else: the node kinds are the floats the whole read puts into
// m_values, the cell values averaged as the whole read averages them give
// its cell kinds, and the component tables note_step sets are the whole
// read's, in every form of the file (a data file from step 1 and from step
// 2, whose block carries no geometry; a geom file from step 2; the old
// form), with comment lines and tabs, on one thread's loop and in parallel
// chunks. The header gives the whole read's description of the mesh.
TEST(InputReaders, UcdAsciiStepPartsAreTheWholeReadsValues) {
  const struct {
    const char* kind;
    int64_t first, last;
  } forms[] = {{"data_geom", 1, 3}, {"data", 1, 3}, {"data", 2, 3}, {"geom", 2, 3}, {"", 1, 1}};
  for (const auto& form : forms)
    for (const char* chunk : {"", "64"}) {
      SCOPED_TRACE(std::string(*form.kind ? form.kind : "old form") + " from step " + std::to_string(form.first) +
                   (*chunk ? ", chunks" : ""));
      Env env;
      env.fp.ucd_inp = "m.inp";
      env.fp.start_step = form.first;
      env.fp.end_step = form.last;
      ucd_ascii_fixture::Options opt;
      opt.kind = form.kind;
      opt.comments = opt.tabs = true;
      const ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_box_mesh(3, 2, 2);
      const std::vector<ucd_ascii_fixture::StepValues> steps = ucd_ascii_fixture::hex_box_steps(mesh, *form.kind ? 3 : 1);
      ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, opt)));
      Model m;
      const std::unique_ptr<InputReader> whole = make_input_reader(env.fp);
      read_ucd_ascii_whole(env.fp, m, *whole);
      if (::testing::Test::HasFatalFailure()) return;
      if (*chunk) ::setenv("LUMO_TEST_TEXT_CHUNK", chunk, 1);
      const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
      const int64_t nn = m.m_nnodes, ne = m.m_nelements, nk = m.m_nkinds, nnk = m.m_nnodekinds;
      ASSERT_EQ(nnk, 4);
      ASSERT_EQ(m.m_nelemkinds, 2);
      {
        Model h;
        env.clear_logs();
        ASSERT_TRUE(in->read_header(env.fp, h).ok()) << env.err();
        EXPECT_EQ(h.m_nnodes, nn);
        EXPECT_EQ(h.m_nelements, ne);
        EXPECT_EQ(h.m_connectsize, m.m_connectsize);
        EXPECT_EQ(h.m_element_type, m.m_element_type);
        EXPECT_EQ(h.m_elemcoms, m.m_elemcoms);
        EXPECT_EQ(h.m_mixed_types, 0);
        EXPECT_EQ(std::memcmp(h.m_types, m.m_types, sizeof h.m_types), 0);
        EXPECT_EQ(h.m_nnodecomponents, m.m_nnodecomponents);
        EXPECT_EQ(h.m_nelemcomponents, m.m_nelemcomponents);
        EXPECT_EQ(h.m_veclen, m.m_veclen);
        EXPECT_EQ(h.m_cname, m.m_cname);
        EXPECT_EQ(h.m_cunit, m.m_cunit);
        // Its run-log lines are the whole read's but for the extents.
        EXPECT_EQ(env.run().find("|||| max ->"), std::string::npos) << env.run();
        EXPECT_NE(env.run().find("|||| Hexa    (type 7)  :         12\n"), std::string::npos) << env.run();
        std::vector<int32_t> ids;
        ASSERT_TRUE(in->read_element_ids(env.fp, ElementRange{3, 7}, ids).ok()) << env.err();
        EXPECT_EQ(ids, std::vector<int32_t>(m.m_elemids.begin() + 3, m.m_elemids.begin() + 10));
      }
      std::vector<float> first_values;
      for (int64_t step = form.first; step <= form.last; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_TRUE(whole->read_step(env.fp, m, step).ok()) << env.err();
        const std::vector<float> values = m.m_values;
        if (step == form.first)
          for (int64_t i = 0; i < nn; ++i)
            first_values.insert(first_values.end(), values.begin() + i * nk, values.begin() + i * nk + nnk);
        // Unsorted and overlapping ranges come back in the order asked.
        const std::vector<std::vector<NodeRange>> asks = {
            {{0, nn}}, {{3, 4}}, {{nn - 1, 1}}, {{2, 0}}, {{16, 3}, {1, 2}, {17, 5}, {4, 0}}, {}};
        for (const std::vector<NodeRange>& ask : asks) {
          std::vector<float> got, want;
          for (const NodeRange& r : ask)
            for (int64_t i = r.first; i < r.first + r.count; ++i)
              want.insert(want.end(), values.begin() + i * nk, values.begin() + i * nk + nnk);
          ASSERT_TRUE(in->read_step_nodes(env.fp, step, ask, got).ok()) << env.err();
          expect_same_bits(got, want);
        }
        std::vector<float> ev;
        ASSERT_TRUE(in->read_step_elements(env.fp, step, {{0, ne}}, ev).ok()) << env.err();
        ASSERT_EQ(static_cast<int64_t>(ev.size()), ne * m.m_nelemkinds);
        std::vector<float> part;
        ASSERT_TRUE(in->read_step_elements(env.fp, step, {{ne - 1, 1}, {1, 2}, {0, 0}}, part).ok()) << env.err();
        std::vector<float> want(ev.end() - 2, ev.end());
        want.insert(want.end(), ev.begin() + 2, ev.begin() + 6);
        expect_same_bits(part, want);
        const std::vector<name16> names = m.m_cname;
        const std::vector<int32_t> veclen = m.m_veclen;
        m.m_cname.assign(names.size(), name16{});
        m.m_veclen.clear();
        ASSERT_TRUE(in->note_step(env.fp, m, step).ok()) << env.err();
        EXPECT_EQ(m.m_cname, names);
        EXPECT_EQ(m.m_veclen, veclen);
        ASSERT_TRUE(ucdbin_io::average_onto_nodes(m, ev).ok());
        expect_same_bits(m.m_values, values);
      }
      // A step asked again after a later one is found from the file's start.
      std::vector<float> again;
      ASSERT_TRUE(in->read_step_nodes(env.fp, form.first, {{0, nn}}, again).ok()) << env.err();
      expect_same_bits(again, first_values);
      // Ranges outside the input are refused with one line naming the file,
      // the range and the total; nothing is read.
      env.clear_logs();
      std::vector<float> values;
      EXPECT_TRUE(in->read_step_nodes(env.fp, form.first, {{0, 1}, {nn - 1, 2}}, values).failed());
      EXPECT_EQ(env.err(), " nodes " + std::to_string(nn) + " to " + std::to_string(nn + 1) + " asked of " +
                               env.dir() + "/m.inp, which holds " + std::to_string(nn) + ".\n");
      ::unsetenv("LUMO_TEST_TEXT_CHUNK");
    }
}

// A step read in parts refuses what the whole read of the step refuses,
// with the same line: a value that is no number in a range asked (a line
// outside every range is only passed over), a data line with too few
// values, a file cut short in the step's data lines, a step whose kinds
// differ from the first step's (a geom file's first block read as a step).
TEST(InputReaders, UcdAsciiStepPartsRefuseWhatTheWholeReadRefuses) {
  const ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_box_mesh(3, 2, 2);
  const std::vector<ucd_ascii_fixture::StepValues> steps = ucd_ascii_fixture::hex_box_steps(mesh, 2);
  struct Row {
    const char* name;
    const char* kind;
    int64_t step;
    std::string (*damage)(const std::string&);
    NodeRange ask;     // parsed: refused
    NodeRange passes;  // passed over: read
  } rows[] = {
      {"a value that is no number", "data_geom", 2,
       [](const std::string& t) {
         const size_t at = t.rfind("\n21\t");  // node 21's data line of step 2
         return t.substr(0, at + 4) + "x1" + t.substr(t.find('\t', at + 4));
       },
       {18, 5}, {0, 18}},
      {"too few values", "data", 2,
       [](const std::string& t) {
         const size_t at = t.rfind("\n30\t");
         return t.substr(0, t.find('\t', t.find('\t', at + 4) + 1)) + t.substr(t.find('\n', at + 1));
       },
       {29, 1}, {30, 8}},
      {"cut short in the cell data", "data_geom", 2,
       [](const std::string& t) { return t.substr(0, t.rfind("\n5\t") + 1); }, {0, 1}, {0, 0}},
      {"a geom file's first block as a step", "geom", 1, [](const std::string& t) { return t; }, {0, 1}, {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    env.fp.ucd_inp = "m.inp";
    env.fp.end_step = 2;
    ucd_ascii_fixture::Options opt;
    opt.kind = row.kind;
    opt.tabs = true;
    ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/m.inp",
                                              row.damage(ucd_ascii_fixture::ucd_ascii_text(mesh, steps, opt))));
    Model m;
    const std::unique_ptr<InputReader> whole = make_input_reader(env.fp);
    read_ucd_ascii_whole(env.fp, m, *whole);
    if (::testing::Test::HasFatalFailure()) return;
    if (row.step == 2) ASSERT_TRUE(whole->read_step(env.fp, m, 1).ok()) << env.err();
    env.clear_logs();
    ASSERT_TRUE(whole->read_step(env.fp, m, row.step).failed());
    const std::string refused = env.err();
    ASSERT_EQ(ucdbin_test::lines_of(refused).size(), 1u) << refused;
    const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
    std::vector<float> values;
    if (row.passes.count > 0) {
      EXPECT_TRUE(in->read_step_nodes(env.fp, row.step, {row.passes}, values).ok()) << env.err();
      EXPECT_EQ(values.size(), static_cast<size_t>(4 * row.passes.count));
    }
    env.clear_logs();
    const lumo::Status st = row.ask.count > 0 && std::string(row.name).find("cell") == std::string::npos
                                ? in->read_step_nodes(env.fp, row.step, {row.ask}, values)
                                : in->read_step_elements(env.fp, row.step, {{0, 1}}, values);
    EXPECT_TRUE(st.failed());
    EXPECT_EQ(env.err(), refused);
  }
}

// A mesh whose first cell is a tetrahedron and the others hexahedra: the
// whole read's connection table, sized from the first cell, grows past a
// megabyte while it holds entries, and keeps every one of them (the cell
// parts give them).
TEST(InputReaders, UcdAsciiConnectionsThatGrowKeepTheirEntries) {
  Env env;
  env.fp.ucd_inp = "m.inp";
  const int n = 36;
  auto p = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  std::string text = "1\ndata_geom\nstep1\n" + std::to_string((n + 1) * (n + 1) * (n + 1)) + " " +
                     std::to_string(n * n * n + 1) + "\n";
  for (int k = 0, q = 1; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i, ++q) text += strfmt("%d %d %d %d\n", q, i, j, k);
  text += strfmt("1 1 tet %d %d %d %d\n", p(0, 0, 0), p(1, 0, 0), p(0, 1, 0), p(0, 0, 1));
  for (int k = 0, e = 2; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i, ++e)
        text += strfmt("%d 1 hex %d %d %d %d %d %d %d %d\n", e, p(i, j, k), p(i + 1, j, k), p(i + 1, j + 1, k),
                       p(i, j + 1, k), p(i, j, k + 1), p(i + 1, j, k + 1), p(i + 1, j + 1, k + 1), p(i, j + 1, k + 1));
  text += "0 0\n";
  ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/m.inp", text));
  Model m;
  const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
  ASSERT_TRUE(in->open(env.fp, m).ok() && in->check(env.fp, m).ok() && in->read_geometry(env.fp, m).ok()) << env.err();
  ASSERT_EQ(m.m_connectsize, 4 + 8 * n * n * n);
  ASSERT_GT(4 * m.m_connectsize, int64_t{1} << 20);
  std::vector<int32_t> conn;
  std::vector<int8_t> types;
  ASSERT_TRUE(in->read_elements(env.fp, ElementRange{0, m.m_nelements}, conn, types).ok()) << env.err();
  EXPECT_EQ(conn, m.m_connections);
  EXPECT_EQ(*std::min_element(m.m_connections.begin(), m.m_connections.end()), 1);
}

// A line of the part that the whole read would refuse is refused with the
// whole read's line (file and line number); a file cut short inside the
// lines passed over says where it ends.
TEST(InputReaders, UcdAsciiPartsRefuseWhatTheWholeReadRefuses) {
  Env env;
  env.fp.ucd_inp = "m.inp";
  const std::string text =
      "1\ndata_geom\nstep1\n4 2\n1 0 0 0\n2 1 0 0\n3 0 1 x\n4 0 0 1\n1 1 tri 1 2 3\n2 1 tri 2 3\n";
  ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/m.inp", text));
  Model whole;
  UcdAsciiFile u;
  ASSERT_EQ(read_ucd_inp_file(env.fp, whole, u), 0);
  ASSERT_EQ(find_ucd_step(env.fp, u, 1), 0);
  env.clear_logs();
  ASSERT_NE(read_ucd_ascii_geom(env.fp, whole, u), 0);
  const std::string bad_node = env.err();
  ASSERT_NE(bad_node.find("line 7"), std::string::npos) << bad_node;
  const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
  std::vector<float> xyz;
  env.clear_logs();
  // A fault of the input: a caller that divides the volume leaves the
  // pass to the whole read.
  EXPECT_STREQ(in->read_nodes(env.fp, NodeRange{1, 3}, xyz).message(), kInputFault);
  EXPECT_EQ(env.err(), bad_node);
  Model head;
  EXPECT_STREQ(in->read_header(env.fp, head).message(), kInputFault);
  // Nodes before the bad line read, and the cells after it: only their own
  // lines are parsed.
  EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{0, 2}, xyz).ok());
  std::vector<int32_t> conn;
  std::vector<int8_t> types;
  EXPECT_TRUE(in->read_elements(env.fp, ElementRange{0, 1}, conn, types).ok());
  EXPECT_EQ(conn, (std::vector<int32_t>{1, 2, 3}));
  env.clear_logs();
  EXPECT_TRUE(in->read_elements(env.fp, ElementRange{1, 1}, conn, types).failed());
  EXPECT_NE(env.err().find("line 10: cell line has 5 fields, 6 needed."), std::string::npos) << env.err();
  // Cut short among the node lines passed over: the whole read's line.
  ASSERT_TRUE(ucd_ascii_fixture::write_text(
      env.dir() + "/m.inp", "1\ndata_geom\nstep1\n4 1\n1 0 0 0\n2 1 0 0\n3 0 1 0\n# 4 nodes and a cell were here\n"));
  Model cut;
  UcdAsciiFile v;
  ASSERT_EQ(read_ucd_inp_file(env.fp, cut, v), 0);
  ASSERT_EQ(find_ucd_step(env.fp, v, 1), 0);
  env.clear_logs();
  ASSERT_NE(read_ucd_ascii_geom(env.fp, cut, v), 0);
  const std::string cut_short = env.err();
  ASSERT_NE(cut_short.find("node line 4 of 4 is missing."), std::string::npos) << cut_short;
  env.clear_logs();
  EXPECT_TRUE(in->read_elements(env.fp, ElementRange{0, 1}, conn, types).failed());
  EXPECT_EQ(env.err(), cut_short);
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
    std::vector<int32_t> ids;
    ASSERT_TRUE(in->read_nodes(env.fp, r, xyz, &ids).ok()) << env.err();
    EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 3 * r.first,
                                      whole.m_coords.begin() + 3 * (r.first + r.count)));
    EXPECT_EQ(ids, std::vector<int32_t>(whole.m_ids.begin() + r.first, whole.m_ids.begin() + r.first + r.count));
  }
  InputCounts counts;
  ASSERT_TRUE(in->read_counts(env.fp, counts).ok());
  EXPECT_EQ(counts.nodes, nn);
  EXPECT_EQ(counts.elements, whole.m_nelements);
  EXPECT_EQ(counts.types, InputCounts::Types::one);
  std::vector<int32_t> conn;
  std::vector<int8_t> types;
  ASSERT_TRUE(in->read_elements(env.fp, ElementRange{2, 3}, conn, types).ok());
  EXPECT_EQ(types, std::vector<int8_t>(3, ELEM_TRIANGLE));
  EXPECT_EQ(conn, std::vector<int32_t>(whole.m_connections.begin() + 6, whole.m_connections.begin() + 15));
  EXPECT_TRUE(in->read_elements(env.fp, ElementRange{11, 2}, conn, types).failed());
  std::vector<float> values;
  ASSERT_TRUE(in->read_step_nodes(env.fp, 1, {NodeRange{0, 2}, NodeRange{30, 3}}, values).ok());
  EXPECT_EQ(values.size(), 5u);
  // A facet whose normal or vertex is not a finite number: a part that
  // holds one of its nodes is refused with the whole read's line; the
  // others read.
  for (const bool normal : {true, false}) {
    std::vector<stl_fixture::Facet> bad = facets;
    (normal ? bad[5].normal[1] : bad[5].v[2][2]) = normal ? NAN : -INFINITY;
    ASSERT_TRUE(stl_fixture::write_stl_binary(env.dir() + "/cube.stl", bad));
    env.clear_logs();
    Model m;
    ASSERT_NE(stl_bin_read_geom(env.fp, m), 0);
    const std::string whole_line = env.err();
    ASSERT_FALSE(whole_line.empty());
    env.clear_logs();
    std::vector<float> xyz;
    EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{17, 1}, xyz).failed());
    EXPECT_EQ(env.err(), whole_line);
    EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{0, 15}, xyz).ok());
    EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{18, 18}, xyz).ok());
  }
}

// An ASCII STL surface: facet f (the f-th closed facet, as the whole read
// numbers them) is element f over nodes 3f .. 3f + 2; a part follows the
// lines up to its last facet. Plain, indented with tabs and CRLF line ends,
// and with a "facet normal" line inside a facet (which opens none).
TEST(InputReaders, StlAsciiPartsAreTheWholeReadsFacets) {
  for (int form : {0, 1, 2}) {
    SCOPED_TRACE("form " + std::to_string(form));
    Env env;
    env.fp.input_format = InputFormat::stl_ascii;
    env.fp.geom_file = "cube.stl";
    stl_fixture::AsciiOptions opt;
    if (form == 1) opt.indent = "\t", opt.line_end = "\r\n";
    std::string text = stl_fixture::stl_ascii_text(stl_fixture::cube_facets(), opt);
    if (form == 2) {
      size_t at = 0;
      for (int k = 0; k < 3; ++k) at = text.find("outer loop", at + 1);
      text.insert(text.find('\n', at) + 1, "facet normal 0 0 1\n# a comment\n");
    }
    ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/cube.stl", text));
    Model whole;
    ASSERT_EQ(stl_ascii_read_geom(env.fp, whole), 0) << env.err();
    ASSERT_EQ(setup_stl_geom(env.fp, whole), 0);
    const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
    const int64_t nn = whole.m_nnodes, ne = whole.m_nelements;
    ASSERT_EQ(nn, 36);
    InputCounts counts;
    ASSERT_TRUE(in->read_counts(env.fp, counts).ok());
    EXPECT_EQ(counts.nodes, nn);
    EXPECT_EQ(counts.elements, ne);
    EXPECT_EQ(counts.types, InputCounts::Types::one);
    for (const NodeRange r : {NodeRange{0, nn}, NodeRange{4, 7}, NodeRange{nn - 1, 1}, NodeRange{2, 0}, NodeRange{nn, 0}}) {
      SCOPED_TRACE("nodes " + std::to_string(r.first) + "+" + std::to_string(r.count));
      std::vector<float> xyz;
      std::vector<int32_t> ids;
      ASSERT_TRUE(in->read_nodes(env.fp, r, xyz, &ids).ok()) << env.err();
      EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 3 * r.first,
                                        whole.m_coords.begin() + 3 * (r.first + r.count)));
      EXPECT_EQ(ids, std::vector<int32_t>(whole.m_ids.begin() + r.first, whole.m_ids.begin() + r.first + r.count));
    }
    std::vector<int32_t> conn;
    std::vector<int8_t> types;
    ASSERT_TRUE(in->read_elements(env.fp, ElementRange{2, 3}, conn, types).ok());
    EXPECT_EQ(types, std::vector<int8_t>(3, ELEM_TRIANGLE));
    EXPECT_EQ(conn, std::vector<int32_t>(whole.m_connections.begin() + 6, whole.m_connections.begin() + 15));
    std::vector<float> values;
    ASSERT_TRUE(in->read_step_nodes(env.fp, 1, {NodeRange{0, 2}, NodeRange{30, 3}}, values).ok());
    EXPECT_EQ(values, std::vector<float>(5, 1.17549435e-38f));  // the surface value
    // Past the end, and before the start: one line with the total.
    const std::string file = env.dir() + "/cube.stl";
    struct Bad {
      int call;
      int64_t first, count;
      std::string line;
    } bad[] = {{0, 30, 7, " nodes 31 to 37 asked of " + file + ", which holds 36.\n"},
               {0, -1, 2, " nodes 0 to 1 asked of " + file + ", which holds 36.\n"},
               {1, 11, 2, " facets 12 to 13 asked of " + file + ", which holds 12.\n"},
               {2, 35, 2, " nodes 36 to 37 asked of " + file + ", which holds 36.\n"}};
    for (const Bad& b : bad) {
      env.clear_logs();
      std::vector<float> xyz;
      const lumo::Status st =
          b.call == 0   ? in->read_nodes(env.fp, NodeRange{b.first, b.count}, xyz)
          : b.call == 1 ? in->read_elements(env.fp, ElementRange{b.first, b.count}, conn, types)
                        : in->read_step_nodes(env.fp, 1, {NodeRange{b.first, b.count}}, xyz);
      EXPECT_TRUE(st.failed());
      EXPECT_EQ(env.err(), b.line);
    }
  }
}

// The header of an STL surface (the description a rank of a divided run
// reads without the tables) is the whole read's: counts, type, value table,
// the input noted, and the whole read's run-log lines but those of the
// tables and the extents; the facets' ids are their places. ASCII with a
// "facet normal" line inside a facet (the preliminary count differs from
// the facets closed) and a second solid after the first "endsolid" (never
// read); binary.
TEST(InputReaders, StlHeaderIsTheWholeReadsDescription) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "ASCII");
    Env env;
    env.fp.input_format = binary ? InputFormat::stl_binary : InputFormat::stl_ascii;
    env.fp.geom_file = "s.stl";
    const std::vector<stl_fixture::Facet> facets = stl_fixture::cube_facets();
    if (binary) {
      ASSERT_TRUE(stl_fixture::write_stl_binary(env.dir() + "/s.stl", facets));
    } else {
      std::string text = stl_fixture::stl_ascii_text(facets);
      text.insert(text.find("outer loop"), "facet normal 0 0 1\n");
      text += stl_fixture::stl_ascii_text(facets);
      ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/s.stl", text));
    }
    const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
    Model whole, head;
    ASSERT_TRUE(in->read_geometry(env.fp, whole).ok()) << env.err();
    std::string want;
    for (const std::string& l : lines_of(env.run()))
      if (l.rfind(" Try to allocate", 0) != 0 && l.rfind(" |||| max ->", 0) != 0 && l.rfind(" |||| min ->", 0) != 0)
        want += l;
    env.clear_logs();
    ASSERT_TRUE(in->read_header(env.fp, head).ok()) << env.err();
    EXPECT_EQ(env.run(), want);
    EXPECT_EQ(env.err(), "");
    EXPECT_EQ(head.m_nnodes, whole.m_nnodes);
    EXPECT_EQ(head.m_nelements, whole.m_nelements);
    EXPECT_EQ(head.m_nfacets, whole.m_nfacets);
    EXPECT_EQ(head.m_elemcoms, whole.m_elemcoms);
    EXPECT_EQ(head.m_element_type, whole.m_element_type);
    EXPECT_EQ(head.m_connectsize, whole.m_connectsize);
    EXPECT_EQ(head.m_mixed_types, whole.m_mixed_types);
    EXPECT_EQ(head.m_nkinds, whole.m_nkinds);
    EXPECT_EQ(head.m_ncomponents, whole.m_ncomponents);
    EXPECT_EQ(head.m_nullflag, whole.m_nullflag);
    EXPECT_EQ(head.m_nulldata, whole.m_nulldata);
    EXPECT_TRUE(std::equal(std::begin(head.m_types), std::end(head.m_types), std::begin(whole.m_types)));
    EXPECT_EQ(head.run.nodesearch, whole.run.nodesearch);
    EXPECT_TRUE(head.m_coords.empty() && head.m_connections.empty() && head.m_ids.empty());
    ASSERT_EQ(head.record.inputs.size(), 1u);
    ASSERT_EQ(whole.record.inputs.size(), 1u);
    EXPECT_EQ(head.record.inputs[0].path, whole.record.inputs[0].path);
    EXPECT_EQ(head.record.inputs[0].format, whole.record.inputs[0].format);
    ASSERT_EQ(head.record.inputs[0].form.size(), whole.record.inputs[0].form.size());
    std::vector<int32_t> ids;
    ASSERT_TRUE(in->read_element_ids(env.fp, ElementRange{3, 4}, ids).ok());
    EXPECT_EQ(ids, (std::vector<int32_t>{4, 5, 6, 7}));
    env.clear_logs();
    EXPECT_TRUE(in->read_element_ids(env.fp, ElementRange{10, 3}, ids).failed());
    EXPECT_EQ(env.err(), " facets 11 to 13 asked of " + env.dir() + "/s.stl, which holds 12.\n");
    // A step's one line, and no file read.
    env.clear_logs();
    ASSERT_TRUE(in->note_step(env.fp, head, 1).ok());
    EXPECT_EQ(env.run(), " ENTER STL BRANCH.\n");
  }
}

// An ASCII STL file of 2500 facets (indented with tabs, CRLF line ends,
// comment and empty lines, a "facet normal" line inside facet 700 that
// opens none): the one scan marks where facets 0, 1024 and 2048 open, and a
// part that starts at, before, after or between marks gives the whole
// read's coordinates; a malformed number far in the file is reported by the
// part read with the whole read's line (its line number counted from the
// mark).
TEST(InputReaders, StlAsciiPartsStartAtTheScansMarks) {
  Env env;
  env.fp.input_format = InputFormat::stl_ascii;
  env.fp.geom_file = "s.stl";
  std::vector<stl_fixture::Facet> facets;
  for (int f = 0; f < 2500; ++f) {
    stl_fixture::Facet t;
    t.normal[2] = 1;
    for (int v = 0; v < 3; ++v)
      for (int a = 0; a < 3; ++a) t.v[v][a] = static_cast<float>(f) + 0.25f * static_cast<float>(3 * v + a) + 0.001f;
    facets.push_back(t);
  }
  stl_fixture::AsciiOptions opt;
  opt.indent = "\t", opt.line_end = "\r\n";
  std::string text = stl_fixture::stl_ascii_text(facets, opt);
  auto facet_at = [&](const std::string& t, int f) {
    size_t at = 0;
    for (int i = 0; i <= f; ++i) at = t.find("facet normal", at + 1);
    return at;
  };
  text.insert(text.find('\n', text.find("outer loop", facet_at(text, 700))) + 1,
              "\t\tfacet normal 1 0 0\r\n# a comment\r\n\r\n");
  text.insert(facet_at(text, 1500), "\r\n# between facets\r\n");
  ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/s.stl", text));
  StlAsciiIndex ix;
  ASSERT_TRUE(stl_ascii_index(env.fp, ix).ok()) << env.err();
  EXPECT_EQ(ix.facets, 2500);
  EXPECT_EQ(ix.facet_lines, 2501);
  ASSERT_EQ(ix.pos.size(), 3u);
  EXPECT_EQ(text.compare(static_cast<size_t>(ix.pos[2]), 13, "\tfacet normal"), 0);
  Model whole;
  ASSERT_EQ(stl_ascii_read_geom(env.fp, whole), 0) << env.err();
  ASSERT_EQ(setup_stl_geom(env.fp, whole), 0);
  const std::unique_ptr<InputReader> in = make_input_reader(env.fp);
  const int64_t nn = whole.m_nnodes;
  ASSERT_EQ(nn, 7500);
  for (const NodeRange r : {NodeRange{0, nn}, NodeRange{3 * 1024, 5}, NodeRange{3 * 1024 - 1, 3}, NodeRange{3 * 2047 + 2, 400},
                            NodeRange{3 * 2048 + 1, 3 * 452 - 1}, NodeRange{5000, 1000}}) {
    SCOPED_TRACE("nodes " + std::to_string(r.first) + "+" + std::to_string(r.count));
    std::vector<float> xyz;
    ASSERT_TRUE(in->read_nodes(env.fp, r, xyz).ok()) << env.err();
    EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 3 * r.first, whole.m_coords.begin() + 3 * (r.first + r.count)));
  }
  // A malformed number in facet 2300: the part read from mark 2 names the
  // line the whole read names.
  const size_t v = text.find("vertex", facet_at(text, 2300));
  text.replace(text.find(' ', v) + 1, 1, "x");
  ASSERT_TRUE(ucd_ascii_fixture::write_text(env.dir() + "/bad.stl", text));
  env.fp.geom_file = "bad.stl";
  env.clear_logs();
  Model bad;
  ASSERT_NE(stl_ascii_read_geom(env.fp, bad), 0);
  const std::string whole_line = lines_of(env.err()).front();
  env.clear_logs();
  std::vector<float> xyz;
  EXPECT_TRUE(in->read_nodes(env.fp, NodeRange{3 * 2200, 600}, xyz).failed());
  EXPECT_EQ(env.err(), whole_line);
}

// The whole read of a field grid: header, coordinates, then steps 1..3.
struct WholeGrid {
  Model m;
  std::vector<std::vector<float>> steps;
};
void read_whole_grid(const Fparam& fp, WholeGrid& w) {
  Model& m = w.m;
  ASSERT_EQ(read_filter_fld(fp, m), 0);
  m.m_coords.assign(static_cast<size_t>(3 * m.m_nnodes), 0.0f);
  m.m_ids.assign(static_cast<size_t>(m.m_nnodes), 0);
  ASSERT_EQ(read_struct_geom(fp, m), 0);
  m.m_nsteps = static_cast<int32_t>(fp.end_step - fp.start_step + 1);
  m.m_values.assign(static_cast<size_t>(m.m_nnodes * m.m_nkinds), 0.0f);
  m.m_value_min.assign(static_cast<size_t>(m.m_nsteps * m.m_nkinds), 0.0f);
  m.m_value_max = m.m_value_min;
  FieldGridFiles files;  // the value files the field-grid reader keeps open
  for (int64_t s = fp.start_step; s <= fp.end_step; ++s) {
    ASSERT_EQ(read_variables_per_step(fp, m, files, s), 0);
    w.steps.push_back(m.m_values);
  }
}

// Index slabs of a field grid (nodes in its i-fastest order) read at their
// offsets: the coordinates and every step's values of the whole read, for
// every coordinate form the fixtures write (uniform, rectilinear,
// interleaved irregular, flat, the binary geometry file) and for values in
// one file of all steps, two kinds in their own files, and per-step prefix
// files; several slabs at once (read_node_ranges), and the positions along
// the axes of the grids whose coordinates they make (read_grid_axes).
TEST(InputReaders, FieldGridPartsAreTheWholeReadsSlabs) {
  enum Form { uniform, rectilinear, irregular, flat, geom_file, two_kinds, prefix };
  for (int form = uniform; form <= prefix; ++form) {
    SCOPED_TRACE("form " + std::to_string(form));
    Env env;
    Fparam& fp = env.fp;
    fp.struct_grid = 1;
    fp.field_file = "grid.fld";
    fp.in_prefix.clear();
    fp.end_step = 3;
    const std::string dir = env.dir();
    const fieldfx::SmallGrid kinds[] = {fieldfx::SmallGrid::Uniform, fieldfx::SmallGrid::Rectilinear,
                                        fieldfx::SmallGrid::Irregular, fieldfx::SmallGrid::Flat2d};
    if (form <= flat) {
      ASSERT_TRUE(fieldfx::write_small_grid(dir, kinds[form], 3));
    } else {
      // A 4 x 3 x 2 grid; values at a pad of 8 bytes per step.
      fieldfx::Header h;
      h.nstep = 3;
      h.dim1 = 4, h.dim2 = 3, h.dim3 = 2;
      h.field = form == geom_file ? "irregular" : "uniform";
      h.veclen = form == two_kinds ? 2 : 1;
      std::vector<std::vector<double>> a(3), b(3);
      for (int s = 0; s < 3; ++s)
        for (int n = 0; n < 24; ++n) a[s].push_back(n + 100.0 * s), b[s].push_back(-0.5 * n - s);
      if (form != prefix) {
        h.do_from = 0;
        fieldfx::Entry va{1, "a.dat", "binary", 8, -1, -1, 0}, vb{2, "b.dat", "binary", 8, -1, -1, 0};
        h.steps = {{{}, form == two_kinds ? std::vector<fieldfx::Entry>{va, vb} : std::vector<fieldfx::Entry>{va}}};
        ASSERT_TRUE(fieldfx::write_binary_steps(dir + "/a.dat", fieldfx::Elem::Float, a, 8));
        ASSERT_TRUE(fieldfx::write_binary_steps(dir + "/b.dat", fieldfx::Elem::Float, b, 8));
      } else {
        h.nstep = 1;
        fp.in_prefix = "p";
        for (int s = 0; s < 3; ++s)
          ASSERT_TRUE(fieldfx::write_prefix_values(step_file_name(fp, s + 1), std::vector<float>(a[s].begin(), a[s].end())));
      }
      if (form == geom_file) {
        fp.geom_file = "grid.geom";
        std::vector<float> xs, ys, zs;
        for (int n = 0; n < 24; ++n) xs.push_back(0.5f * n), ys.push_back(-1.0f * n * n), zs.push_back(3.0f - n);
        ASSERT_TRUE(fieldfx::write_geom_file(dir + "/grid.geom", "t", 4, 3, 2, xs, ys, zs));
      }
      ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
    }
    WholeGrid w;
    read_whole_grid(fp, w);
    if (HasFatalFailure()) return;
    const Model& m = w.m;
    const int64_t nn = m.m_nnodes, nk = m.m_nkinds;
    const std::unique_ptr<InputReader> in = make_input_reader(fp);
    env.clear_logs();
    InputCounts counts;
    ASSERT_TRUE(in->read_counts(fp, counts).ok()) << env.err();
    EXPECT_EQ(counts.nodes, nn);
    EXPECT_EQ(counts.elements, m.m_nelements);
    for (const NodeRange r : {NodeRange{0, nn}, NodeRange{7, 9}, NodeRange{nn - 1, 1}, NodeRange{3, 0}}) {
      SCOPED_TRACE("nodes " + std::to_string(r.first) + "+" + std::to_string(r.count));
      std::vector<float> xyz;
      std::vector<int32_t> ids;
      ASSERT_TRUE(in->read_nodes(fp, r, xyz, &ids).ok()) << env.err();
      expect_same_bits(xyz, std::vector<float>(m.m_coords.begin() + 3 * r.first, m.m_coords.begin() + 3 * (r.first + r.count)));
      for (int64_t i = 0; i < r.count; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], r.first + i + 1);
    }
    const std::vector<NodeRange> ask = {{nn - 4, 4}, {0, 3}, {5, 0}, {2, 6}};
    for (int64_t s = 1; s <= 3; ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      std::vector<float> got, want;
      for (const NodeRange& r : ask)
        want.insert(want.end(), w.steps[s - 1].begin() + r.first * nk, w.steps[s - 1].begin() + (r.first + r.count) * nk);
      ASSERT_TRUE(in->read_step_nodes(fp, s, ask, got).ok()) << env.err();
      expect_same_bits(got, want);
    }
    {
      // Several slabs at once, out of order: each as the whole read has it.
      std::vector<float> got, want;
      for (const NodeRange& r : ask)
        want.insert(want.end(), m.m_coords.begin() + 3 * r.first, m.m_coords.begin() + 3 * (r.first + r.count));
      ASSERT_TRUE(in->read_node_ranges(fp, ask, got).ok()) << env.err();
      expect_same_bits(got, want);
    }
    {
      // The positions along the axes of a uniform or rectilinear grid give
      // every node's coordinates and the whole read's extents; the grids
      // whose coordinates are given per node have none.
      Model head;
      ASSERT_EQ(read_filter_fld(fp, head), 0);
      std::vector<float> axes[3];
      const Status st = in->read_grid_axes(fp, head, axes);
      if (form == irregular || form == geom_file) {
        EXPECT_TRUE(st.message() && std::string(st.message()) == kNoParts);
      } else {
        ASSERT_TRUE(st.ok()) << env.err();
        const int64_t d1 = m.grid.dim1, d2 = m.grid.dim2;
        std::vector<float> spread;
        for (int64_t n = 0; n < nn; ++n) {
          spread.push_back(axes[0][static_cast<size_t>(n % d1)]);
          spread.push_back(axes[1][static_cast<size_t>((n / d1) % d2)]);
          spread.push_back(axes[2][static_cast<size_t>(n / (d1 * d2))]);
        }
        expect_same_bits(spread, m.m_coords);
        for (int a = 0; a < 3; ++a) {
          EXPECT_EQ(head.grid.min_ext[a], m.grid.min_ext[a]);
          EXPECT_EQ(head.grid.max_ext[a], m.grid.max_ext[a]);
          if (form == rectilinear) EXPECT_EQ(head.m_min[a], m.m_min[a]);
          if (form == rectilinear) EXPECT_EQ(head.m_max[a], m.m_max[a]);
        }
      }
    }
    env.clear_logs();
    std::vector<float> xyz;
    EXPECT_TRUE(in->read_nodes(fp, NodeRange{nn, 1}, xyz).failed());
    EXPECT_EQ(env.err(), " nodes " + std::to_string(nn + 1) + " to " + std::to_string(nn + 1) + " asked of " + dir +
                             "/grid.fld, which holds " + std::to_string(nn) + ".\n");
  }
}

// Files meshio wrote (a UCD ASCII file of hexahedra, tetrahedra and
// triangles; an STL surface in both encodings): every part read gives the
// slices of the whole read.
TEST(InputReaders, PartsOfFilesMeshioWrote) {
  if (std::system("/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1") != 0) GTEST_SKIP() << "meshio is not installed";
  Env env;
  const std::string dir = env.dir();
  const std::string script =
      "import meshio, numpy as np\n"
      "n = 5\n"
      "g = np.array([[i, j, k] for k in range(n) for j in range(n) for i in range(n)], dtype=float)\n"
      "pts = g + 0.1 * np.sin(g[:, [1, 2, 0]] * 1.7)\n"
      "def p(i, j, k): return i + n * (j + n * k)\n"
      "hexes = [[p(i,j,k), p(i+1,j,k), p(i+1,j+1,k), p(i,j+1,k), p(i,j,k+1), p(i+1,j,k+1), p(i+1,j+1,k+1), p(i,j+1,k+1)]"
      " for k in range(n - 1) for j in range(n - 1) for i in range(n - 1)]\n"
      "tets = [[h[0], h[1], h[3], h[4]] for h in hexes[:7]]\n"
      "tris = [[h[0], h[1], h[2]] for h in hexes] + [[h[4], h[6], h[7]] for h in hexes]\n"
      "cells = [('hexahedron', np.array(hexes)), ('tetra', np.array(tets)), ('triangle', np.array(tris))]\n"
      "meshio.write('" + dir + "/m.inp', meshio.Mesh(pts, cells, point_data={'t': pts[:, 0]}), file_format='avsucd')\n"
      "surf = meshio.Mesh(pts, [('triangle', np.array(tris))])\n"
      "meshio.write('" + dir + "/a.stl', surf, file_format='stl', binary=False)\n"
      "meshio.write('" + dir + "/b.stl', surf, file_format='stl', binary=True)\n";
  ASSERT_TRUE(ucd_ascii_fixture::write_text(dir + "/w.py", script));
  ASSERT_EQ(std::system(("/usr/bin/python3 " + dir + "/w.py").c_str()), 0);

  {
    SCOPED_TRACE("UCD ASCII");
    Fparam fp = env.fp;
    fp.ucd_inp = "m.inp";
    Model whole;
    UcdAsciiFile u;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(read_ucd_inp_file(fp, whole, u), 0) << env.err();
    ASSERT_EQ(find_ucd_step(fp, u, 1), 0);
    ASSERT_EQ(read_ucd_ascii_geom(fp, whole, u), 0) << env.err();
    ::testing::internal::GetCapturedStdout();
    const std::unique_ptr<InputReader> in = make_input_reader(fp);
    const int64_t nn = whole.m_nnodes, ne = whole.m_nelements;
    ASSERT_EQ(nn, 125);
    InputCounts counts;
    ASSERT_TRUE(in->read_counts(fp, counts).ok());
    EXPECT_EQ(counts.nodes, nn);
    EXPECT_EQ(counts.elements, ne);
    std::vector<float> xyz;
    std::vector<int32_t> ids;
    ASSERT_TRUE(in->read_nodes(fp, NodeRange{40, 60}, xyz, &ids).ok()) << env.err();
    EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 120, whole.m_coords.begin() + 300));
    EXPECT_EQ(ids, std::vector<int32_t>(whole.m_ids.begin() + 40, whole.m_ids.begin() + 100));
    // A run of cells that crosses from the hexahedra into the tetrahedra
    // and the triangles.
    std::vector<int32_t> conn;
    std::vector<int8_t> types;
    ASSERT_TRUE(in->read_elements(fp, ElementRange{60, 20}, conn, types).ok()) << env.err();
    EXPECT_EQ(types, std::vector<int8_t>(whole.m_elemtypes.begin() + 60, whole.m_elemtypes.begin() + 80));
    const int64_t before = 8 * 60;
    EXPECT_EQ(conn, std::vector<int32_t>(whole.m_connections.begin() + before,
                                         whole.m_connections.begin() + before + static_cast<int64_t>(conn.size())));
    EXPECT_EQ(static_cast<int64_t>(conn.size()), 4 * 8 + 4 * 7 + 3 * 9);
    // meshio writes the old single-step form: the header's description and
    // the step's node values are the whole read's.
    Model h;
    ASSERT_TRUE(in->read_header(fp, h).ok()) << env.err();
    EXPECT_EQ(std::memcmp(h.m_types, whole.m_types, sizeof h.m_types), 0);
    EXPECT_EQ(h.m_connectsize, whole.m_connectsize);
    EXPECT_EQ(h.m_nnodekinds, 1);
    Model m;
    const std::unique_ptr<InputReader> reader = make_input_reader(fp);
    read_ucd_ascii_whole(fp, m, *reader);
    ASSERT_TRUE(reader->read_step(fp, m, 1).ok()) << env.err();
    std::vector<float> values;
    ASSERT_TRUE(in->read_step_nodes(fp, 1, {{100, 25}, {0, 40}}, values).ok()) << env.err();
    std::vector<float> want(m.m_values.begin() + 100, m.m_values.end());
    want.insert(want.end(), m.m_values.begin(), m.m_values.begin() + 40);
    expect_same_bits(values, want);
  }
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "STL binary" : "STL ASCII");
    Fparam fp = env.fp;
    fp.input_format = binary ? InputFormat::stl_binary : InputFormat::stl_ascii;
    fp.geom_file = binary ? "b.stl" : "a.stl";
    Model whole;
    ASSERT_EQ(binary ? stl_bin_read_geom(fp, whole) : stl_ascii_read_geom(fp, whole), 0) << env.err();
    ASSERT_EQ(setup_stl_geom(fp, whole), 0);
    const std::unique_ptr<InputReader> in = make_input_reader(fp);
    const int64_t nn = whole.m_nnodes;
    ASSERT_EQ(nn, 3 * 128);
    for (const NodeRange r : {NodeRange{0, 7}, NodeRange{100, 101}, NodeRange{nn - 5, 5}}) {
      std::vector<float> xyz;
      ASSERT_TRUE(in->read_nodes(fp, r, xyz).ok()) << env.err();
      EXPECT_EQ(xyz, std::vector<float>(whole.m_coords.begin() + 3 * r.first,
                                        whole.m_coords.begin() + 3 * (r.first + r.count)));
    }
    // The header and the facets of a share, as a rank of a divided run
    // reads them.
    Model head;
    ASSERT_TRUE(in->read_header(fp, head).ok()) << env.err();
    EXPECT_EQ(head.m_nnodes, nn);
    EXPECT_EQ(head.m_nelements, whole.m_nelements);
    EXPECT_EQ(head.m_types[ELEM_TRIANGLE], whole.m_types[ELEM_TRIANGLE]);
    std::vector<int32_t> conn;
    std::vector<int8_t> types;
    ASSERT_TRUE(in->read_elements(fp, ElementRange{40, 50}, conn, types).ok());
    EXPECT_EQ(conn, std::vector<int32_t>(whole.m_connections.begin() + 120, whole.m_connections.begin() + 270));
  }
}

// A PLOT3D grid file's blocks: counts from its header, and a block's node
// range at its byte offsets in a binary file (double with markers, single
// big-endian without markers with iblanks, one block without a block
// count): the coordinates of the whole read. A text grid file is read whole.
TEST(InputReaders, Plot3dBlockPartsAreTheWholeReadsNodes) {
  struct Case {
    bool binary, dbl, markers, big, iblanks, count;
  } cases[] = {{true, true, true, false, false, true},
               {true, false, false, true, true, true},
               {true, true, true, false, false, false},
               {false, true, true, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.binary ? "binary" : "text") + (c.dbl ? " double" : " single") +
                 (c.markers ? " markers" : "") + (c.big ? " big-endian" : "") + (c.iblanks ? " iblanks" : "") +
                 (c.count ? "" : " one block"));
    Env env;
    plot3d_fixture::DataSet d;
    const int32_t dims[3][3] = {{3, 2, 2}, {2, 4, 3}, {4, 3, 2}};
    for (int b = 0; b < (c.count ? 3 : 1); ++b) {
      plot3d_fixture::GridBlock g;
      g.i = dims[b][0], g.j = dims[b][1], g.k = dims[b][2];
      for (int64_t n = 0; n < g.npoints(); ++n) {
        g.x.push_back(0.5 * n + b);
        g.y.push_back(-0.25 * n + 1.0 / 3.0);
        g.z.push_back(10.0 * b + n % 3);
        g.iblank.push_back(1);
      }
      d.blocks.push_back(g);
    }
    d.grid = plot3d_fixture::Encoding{c.binary, c.big, c.dbl, c.markers};
    d.with_solution = false;
    d.iblanks = c.iblanks;
    d.grid_block_count = c.count;
    ASSERT_TRUE(plot3d_fixture::write_dataset(env.dir(), d));
    Fparam fp = env.fp;
    fp.input_format = InputFormat::plot3d;
    fp.plot3d_config_file = "p3d.cfg";
    plot3d_state st;
    ASSERT_TRUE(read_plot3d_config(fp, st.config).ok());
    ASSERT_TRUE(read_grid_dataset(fp, st).ok()) << env.err();
    const std::unique_ptr<InputReader> in = make_input_reader(fp);
    const int32_t nblocks = st.dataset->nblocks;
    env.clear_logs();
    InputCounts total;
    ASSERT_TRUE(in->read_counts(fp, total).ok()) << env.err();
    int64_t nodes = 0;
    for (int32_t b = 0; b < nblocks; ++b) {
      SCOPED_TRACE("block " + std::to_string(b));
      Model m;
      m.m_block = b;
      const int64_t np = d.blocks[static_cast<size_t>(b)].npoints();
      m.m_coords.assign(static_cast<size_t>(3 * np), 0.0f);
      ::testing::internal::CaptureStdout();
      ASSERT_EQ(plot3d_read_block_coords(&st, m), 0);
      ::testing::internal::GetCapturedStdout();
      nodes += np;
      InputCounts counts;
      ASSERT_TRUE(in->read_block_counts(fp, b, counts).ok());
      EXPECT_EQ(counts.nodes, np);
      EXPECT_EQ(counts.elements, int64_t{dims[b][0] - 1} * (dims[b][1] - 1) * (dims[b][2] - 1));
      for (const NodeRange r : {NodeRange{0, np}, NodeRange{1, np - 2}, NodeRange{np - 1, 1}, NodeRange{2, 0}}) {
        std::vector<float> xyz;
        std::vector<int32_t> ids;
        const lumo::Status got = in->read_block_nodes(fp, b, r, xyz, &ids);
        if (!c.binary) {
          EXPECT_EQ(got.kind(), lumo::Status::Kind::carried);
          continue;
        }
        ASSERT_TRUE(got.ok()) << env.err();
        expect_same_bits(xyz, std::vector<float>(m.m_coords.begin() + 3 * r.first, m.m_coords.begin() + 3 * (r.first + r.count)));
        for (int64_t i = 0; i < r.count; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], r.first + i + 1);
      }
    }
    EXPECT_EQ(total.nodes, nodes);
    EXPECT_EQ(env.run(), "");  // a part read writes no run-log line
    const std::string grid = env.dir() + "/grid.xyz";
    std::vector<float> xyz;
    EXPECT_TRUE(in->read_block_nodes(fp, nblocks, NodeRange{0, 1}, xyz, nullptr).failed());
    EXPECT_EQ(env.err(), " blocks " + std::to_string(nblocks + 1) + " to " + std::to_string(nblocks + 1) + " asked of " +
                             grid + ", which holds " + std::to_string(nblocks) + ".\n");
    env.clear_logs();
    EXPECT_TRUE(in->read_block_nodes(fp, 0, NodeRange{11, 2}, xyz, nullptr).failed());
    EXPECT_EQ(env.err(), " nodes 12 to 13 asked of " + grid + ", which holds 12.\n");
    plot3d_dataset_reset(st);
  }
}

// A step's values of a PLOT3D block's node ranges, from binary solution
// and function files: the floats the whole step read of the block puts into
// m_values (solution kinds, then the function variables).
TEST(InputReaders, Plot3dBlockStepPartsAreTheWholeReadsValues) {
  for (const bool dbl : {true, false}) {
    SCOPED_TRACE(dbl ? "double, markers" : "single, big-endian, no markers");
    Env env;
    plot3d_fixture::DataSet d;
    const int32_t dims[2][3] = {{3, 2, 2}, {2, 4, 3}};
    for (int b = 0; b < 2; ++b) {
      plot3d_fixture::GridBlock g;
      g.i = dims[b][0], g.j = dims[b][1], g.k = dims[b][2];
      for (int64_t n = 0; n < g.npoints(); ++n) g.x.push_back(n), g.y.push_back(-n), g.z.push_back(b);
      d.blocks.push_back(g);
    }
    const plot3d_fixture::Encoding e{true, !dbl, dbl, dbl};
    d.grid = d.solution = d.function = e;
    d.with_solution = d.with_function = true;
    d.nvars = 2;
    d.start_step = 1, d.end_step = 2;
    ASSERT_TRUE(plot3d_fixture::write_dataset(env.dir(), d));
    Fparam fp = env.fp;
    fp.input_format = InputFormat::plot3d;
    fp.plot3d_config_file = "p3d.cfg";
    fp.start_step = 1, fp.end_step = 2;
    plot3d_state st;
    ASSERT_TRUE(read_plot3d_config(fp, st.config).ok());
    ASSERT_TRUE(read_grid_dataset(fp, st).ok()) << env.err();
    const std::unique_ptr<InputReader> in = make_input_reader(fp);
    for (int32_t b = 0; b < 2; ++b)
      for (int64_t step = 1; step <= 2; ++step) {
        SCOPED_TRACE("block " + std::to_string(b) + ", step " + std::to_string(step));
        Model m;
        m.m_block = b;
        m.m_nnodes = d.blocks[static_cast<size_t>(b)].npoints();
        m.m_nkinds = plot3d_block_nkinds(&st, b);
        ASSERT_EQ(m.m_nkinds, 7);
        m.m_nsteps = 2;
        m.m_values.assign(static_cast<size_t>(m.m_nnodes * m.m_nkinds), 0.0f);
        m.m_value_min.assign(static_cast<size_t>(2 * m.m_nkinds), 0.0f);
        m.m_value_max = m.m_value_min;
        ASSERT_TRUE(plot3d_getBlockValuesForTstep(fp, &st, m, step).ok());
        const int64_t np = m.m_nnodes, nk = m.m_nkinds;
        const std::vector<NodeRange> ask = {{np - 3, 3}, {0, 2}, {4, 0}, {1, np - 1}};
        std::vector<float> got, want;
        for (const NodeRange& r : ask)
          want.insert(want.end(), m.m_values.begin() + r.first * nk, m.m_values.begin() + (r.first + r.count) * nk);
        env.clear_logs();
        ASSERT_TRUE(in->read_block_step_nodes(fp, b, step, ask, got).ok()) << env.err();
        expect_same_bits(got, want);
        EXPECT_EQ(env.run(), "");
      }
    std::vector<float> values;
    EXPECT_TRUE(in->read_block_step_nodes(fp, 0, 3, {{0, 1}}, values).failed());
    EXPECT_EQ(env.err(), " PLOT3D block 0, step 3 is not in the data set.\n");
    // The reads of a data set of one block answer for a data set of two
    // that they read whole (no block would be named).
    for (const lumo::Status& whole :
         {in->read_step_nodes(fp, 1, {{0, 1}}, values), in->read_node_ranges(fp, {{0, 1}}, values)}) {
      EXPECT_EQ(whole.kind(), lumo::Status::Kind::carried);
      EXPECT_STREQ(whole.message(), kNoParts);
    }
    plot3d_dataset_reset(st);
  }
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
  for (void (*set)(Fparam&) : {+[](Fparam& fp) { fp.input_format = InputFormat::plot3d; }}) {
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
