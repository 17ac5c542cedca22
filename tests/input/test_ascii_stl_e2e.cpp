// The filter binary on generated UCD ASCII and STL input: the sub-volume
// files it writes, and the exit status and error log when the input is
// refused.
#include <map>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"

using namespace lumo;

namespace {

template <class T>
std::vector<T> values_of(const std::string& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

std::string params(const std::string& dir, const std::string& input_line, int start, int end) {
  return "in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=case\n" + input_line + "\nstart_step=" +
         std::to_string(start) + "\nend_step=" + std::to_string(end) + "\nn_layer=0\n";
}

// A fresh directory for one run, removed with everything in it afterwards.
struct TempDir {
  explicit TempDir(const char* name) : path(make_temp_dir(name)) {}
  ~TempDir() { std::filesystem::remove_all(path); }
  const std::string path;
};

RunResult run_in(const std::string& dir) {
  std::filesystem::create_directories(dir + "/out");
  return run_filter({"param.txt"}, dir, {{"FILTER_LOGFILE", dir + "/run"}, {"FILTER_ERRFILE", dir + "/err"}});
}

// Two tetrahedra sharing a face, node ids 50, 40, 30, 20, 10 (so the
// connections are renumbered), one node and one cell component, two steps
// in the data_geom form with comments.
TEST(AsciiStlEndToEnd, UcdAsciiTwoSteps) {
  const TempDir tmp("e2e_ucd");
  const std::string& dir = tmp.path;
  ucd_ascii_fixture::Mesh mesh;
  const float pts[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (int i = 0; i < 5; ++i) {
    mesh.node_ids.push_back(50 - 10 * i);
    mesh.coords.push_back({pts[i][0], pts[i][1], pts[i][2]});
  }
  mesh.cells.push_back({1, 1, "tet", {50, 40, 30, 20}});
  mesh.cells.push_back({2, 1, "tet", {40, 30, 20, 10}});
  mesh.node_components = {{"temp", "K", 1}};
  mesh.cell_components = {{"rho", "kg/m3", 1}};
  std::vector<ucd_ascii_fixture::StepValues> steps(2);
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < 5; ++i) steps[s].node.push_back(10.0f * (s + 1) + i);
    steps[s].cell = {1.0f + s, 4.0f + s};
  }
  ucd_ascii_fixture::Options opt;
  opt.comments = true;
  ASSERT_TRUE(write_file(dir + "/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, opt)));
  ASSERT_TRUE(write_file(dir + "/param.txt", params(dir, "ucd_inp=m.inp", 1, 2)));
  RunResult r = run_in(dir);
  ASSERT_EQ(r.status, 0) << read_file(dir + "/err.0000");

  std::vector<float> coords;
  for (const auto& p : pts) coords.insert(coords.end(), p, p + 3);
  EXPECT_EQ(values_of<float>(read_file(dir + "/out/case_0000001_0000001_coord.dat")), coords);
  EXPECT_EQ(values_of<int32_t>(read_file(dir + "/out/case_0000001_0000001_connect.dat")),
            (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3, 4}));
  for (int s = 0; s < 2; ++s) {
    const float a = 1.0f + s, b = 4.0f + s;
    std::vector<float> want;
    for (int i = 0; i < 5; ++i) want.push_back(10.0f * (s + 1) + i);  // kind 0 of every node
    want.insert(want.end(), {a, (a + b) / 2, (a + b) / 2, (a + b) / 2, b});  // cell kind averaged
    char name[64];
    std::snprintf(name, sizeof name, "/out/case_%05d_0000001_0000001_value.dat", s + 1);
    EXPECT_EQ(values_of<float>(read_file(dir + name)), want) << "step " << s + 1;
  }
}

TEST(AsciiStlEndToEnd, UcdAsciiTruncatedIsRefused) {
  const TempDir tmp("e2e_ucd_bad");
  const std::string& dir = tmp.path;
  ASSERT_TRUE(write_file(dir + "/m.inp", "1\ndata_geom\nstep1\n2 1\n1 0 0 0\n2 1 0\n1 1 line 1 2\n0 0\n"));
  ASSERT_TRUE(write_file(dir + "/param.txt", params(dir, "ucd_inp=m.inp", 1, 1)));
  RunResult r = run_in(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir + "/err.0000"), " " + dir + "/m.inp: line 6: node line has 3 fields, 4 needed.\n read_ucdbin_geom error.\n");
}

// The cube as a CAD tool exports it, indented: 36 nodes, 12 triangles.
TEST(AsciiStlEndToEnd, IndentedAsciiStl) {
  const TempDir tmp("e2e_stl");
  const std::string& dir = tmp.path;
  const auto facets = stl_fixture::cube_facets();
  ASSERT_TRUE(write_file(dir + "/cube.stl", stl_fixture::stl_ascii_text(facets)));
  ASSERT_TRUE(write_file(dir + "/param.txt", params(dir, "stl_ascii_file=cube.stl", 1, 1)));
  RunResult r = run_in(dir);
  ASSERT_EQ(r.status, 0) << read_file(dir + "/err.0000");
  std::vector<float> coords;
  for (const auto& f : facets)
    for (const auto& v : f.v) coords.insert(coords.end(), v, v + 3);
  EXPECT_EQ(values_of<float>(read_file(dir + "/out/case_0000001_0000001_coord.dat")), coords);
  std::vector<int32_t> conn(36);
  for (int i = 0; i < 36; ++i) conn[i] = i;
  EXPECT_EQ(values_of<int32_t>(read_file(dir + "/out/case_0000001_0000001_connect.dat")), conn);
  EXPECT_EQ(values_of<float>(read_file(dir + "/out/case_00001_0000001_0000001_value.dat")),
            std::vector<float>(36, 1.17549435e-38f));
}

TEST(AsciiStlEndToEnd, BinaryStlClaimingTooManyFacets) {
  const TempDir tmp("e2e_stlbin");
  const std::string& dir = tmp.path;
  ASSERT_TRUE(stl_fixture::write_stl_binary(dir + "/c.stl", stl_fixture::cube_facets(), "solid cube", 1000000));
  ASSERT_TRUE(write_file(dir + "/param.txt", params(dir, "stl_bin_file=c.stl", 1, 1)));
  RunResult r = run_in(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir + "/err.0000"), " facet count: count 1000000 does not fit in the 600 bytes left of " + dir +
                                               "/c.stl.\n stl_bin_read_geom error in filter_convert .\n");
}

}  // namespace

// A surface holds triangles only: asking for a per-type conversion still
// converts it in one pass, with the same files as without the setting.
TEST(AsciiStlEndToEnd, StlWithMultiElementTypeIsOnePass) {
  const auto facets = stl_fixture::cube_facets();
  std::map<std::string, std::string> outputs[2];
  for (int multi = 0; multi < 2; ++multi) {
    const TempDir tmp("e2e_stl_multi");
    const std::string& dir = tmp.path;
    ASSERT_TRUE(write_file(dir + "/cube.stl", stl_fixture::stl_ascii_text(facets)));
    ASSERT_TRUE(write_file(dir + "/param.txt", params(dir, "stl_ascii_file=cube.stl", 1, 2) +
                                                   (multi ? "multi_element_type=1\n" : "")));
    RunResult r = run_in(dir);
    ASSERT_EQ(r.status, 0) << read_file(dir + "/err.0000");
    EXPECT_EQ(r.out, "");
    for (const auto& e : std::filesystem::directory_iterator(dir + "/out"))
      outputs[multi][e.path().filename().string()] = read_file(e.path().string());
  }
  // coord, connect, svx, manifest, and a KVSML and a value file per step
  EXPECT_EQ(outputs[0].size(), 8u);
  // The manifests name their runs (folders, date); the data files match.
  for (auto& o : outputs) EXPECT_EQ(o.erase("case.manifest.json"), 1u);
  EXPECT_EQ(outputs[0], outputs[1]);
}
