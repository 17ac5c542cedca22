// The filter binary on broken UCD binary input: one line from the reader,
// the driver's line, exit status 1, and nothing else (the sanitizer build
// runs the same binary, so a read out of bounds would show here too).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

ucdbin_fx::Mesh two_triangles() {
  ucdbin_fx::Mesh m;
  m.add_node(1, 0, 0, 0);
  m.add_node(2, 1, 0, 0);
  m.add_node(3, 0, 1, 0);
  m.add_node(5, 1, 1, 0);
  m.add_element(10, 1, 2, {1, 2, 3});
  m.add_element(20, 1, 2, {2, 5, 3});
  m.node_comps = {{"p", "Pa", 1, 0, 0.0f}};
  return m;
}

TEST(UcdbinRun, BrokenGeometryStopsTheConversion) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> write;  // nullptr: no file
    std::string reader_line;
  };
  const std::string file = "in/case00001.inp";
  const ucdbin_fx::StepValues values{{1, 2, 3, 4}, {}};
  const Case cases[] = {
      // Every step file is looked at before any is read.
      {"missing", nullptr,
       " can not open " + file + ".\n the step file of step 1 can not be read: the run asks for steps 1 to 1.\n"},
      {"truncated",
       [&](const std::string& p) {
         ASSERT_TRUE(ucdbin_fx::write_full_file(p, two_triangles(), values, ucdbin_fx::Options()));
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 3);
       },
       " unexpected end of file " + file + ".\n"},
      {"no such node",
       [&](const std::string& p) {
         ucdbin_fx::Mesh m = two_triangles();
         m.connections[4] = 4;
         ASSERT_TRUE(ucdbin_fx::write_full_file(p, m, values, ucdbin_fx::Options()));
       },
       " element 2 (id 20) names node id 4, which no node in " + file + " carries.\n"},
      {"unknown type",
       [&](const std::string& p) {
         ucdbin_fx::Mesh m = two_triangles();
         m.elem_types[1] = 13;
         ASSERT_TRUE(ucdbin_fx::write_full_file(p, m, values, ucdbin_fx::Options()));
       },
       " Unkown element type : 13\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("ucdbin_run");
    std::filesystem::create_directories(dir + "/in");
    std::filesystem::create_directories(dir + "/out");
    // One step: a series with a missing later step file is refused before
    // its geometry is read.
    ASSERT_TRUE(write_file(dir + "/p.param",
                           "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=1\n"
                           "n_layer=1\nout_dir=out\nout_prefix=o\n"));
    if (c.write) c.write(dir + "/" + file);
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"),
              c.write ? c.reader_line + " read_ucdbin_geom error.\n" : c.reader_line);
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/out"));
    std::filesystem::remove_all(dir);
  }
}

// A two-step conversion into one sub-volume: the value file of the second
// step (a data file) holds, kind after kind, the node values and the element
// values averaged onto the nodes, nulls left out.
TEST(UcdbinRun, StepValuesReachTheValueFile) {
  for (bool markers : {false, true}) {
    SCOPED_TRACE(markers);
    const std::string dir = make_temp_dir("ucdbin_values");
    std::filesystem::create_directories(dir + "/in");
    std::filesystem::create_directories(dir + "/out");
    ucdbin_fx::HexMeshOptions hopt;
    hopt.element_component = true;
    ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(2, 1, 1, hopt);
    mesh.elem_comps[0].null_flag = 1;
    mesh.elem_comps[0].null_data = -5.0f;
    ucdbin_fx::Options opt;
    opt.markers = markers;
    ucdbin_fx::StepValues v1 = ucdbin_fx::make_hex_values(mesh, 1);
    ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, v1, opt));
    ucdbin_fx::StepValues v2 = ucdbin_fx::make_hex_values(mesh, 2);
    v2.elem = {-5.0f, 8.0f};  // element 1 null
    opt.step_no = 2;
    ASSERT_TRUE(ucdbin_fx::write_data_file(dir + "/in/case00002.inp", mesh, v2, opt));
    ASSERT_TRUE(write_file(dir + "/p.param",
                           "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=2\n"
                           "n_layer=0\nout_dir=out\nout_prefix=o\n"));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");

    // Nodes 0, 3, 6, 9 (x = 0) lie in element 1 only: null; x = 1 in both: 8.
    std::vector<float> want;
    for (int k = 0; k < 4; ++k)
      for (int64_t i = 0; i < mesh.nnodes(); ++i) want.push_back(v2.node[4 * i + k]);
    for (int64_t i = 0; i < mesh.nnodes(); ++i) want.push_back(mesh.coords[3 * i] == 0.0f ? -5.0f : 8.0f);
    const std::string got = read_file(dir + "/out/o_00002_0000001_0000001_value.dat");
    ASSERT_EQ(got.size(), want.size() * 4);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
