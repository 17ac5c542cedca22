// End to end: a generated UCD binary time series converted by lumo_filter in
// every layout is accepted by lumo_check, and a damaged result is not.
#include <gtest/gtest.h>

#if __has_include("ucdbin_writer.h")
#include <cstdio>
#include <filesystem>
#include <string>

#include "check.h"
#include "run_binary.h"
#include "ucdbin_writer.h"

namespace {

// Writes steps 1 and 2 of a 6 x 4 x 3 hexahedral box into dir/in and returns
// the parameter text for the given layout.
std::string prepare(const std::string& dir, int file_type, int out_num) {
  std::filesystem::create_directories(dir + "/in");
  std::filesystem::create_directories(dir + "/out");
  ucdbin_fx::HexMeshOptions mo;
  mo.element_component = true;
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(6, 4, 3, mo);
  for (int step = 1; step <= 2; ++step) {
    ucdbin_fx::Options opt;
    opt.step_no = step;
    char name[64];
    std::snprintf(name, sizeof name, "/in/case_%05d.inp", step);
    EXPECT_TRUE(ucdbin_fx::write_full_file(dir + name, mesh, ucdbin_fx::make_hex_values(mesh, step), opt));
  }
  return "in_dir=" + dir + "/in\nin_prefix=case_\nin_suffix=.inp\nformat=%05d\nstart_step=1\nend_step=2\n"
         "n_layer=1\nout_dir=" + dir + "/out\nout_prefix=case\nfile_type=" + std::to_string(file_type) +
         "\nfile_number=" + std::to_string(out_num) + "\n";
}

}  // namespace

TEST(LumoCheckConvert, ConvertedSetsPass) {
  struct Row {
    int file_type, out_num;
  } rows[] = {{0, 0}, {1, 0}, {1, 3}, {2, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "file_type " << r.file_type << " file_number " << r.out_num);
    std::string dir = make_temp_dir("check_convert");
    ASSERT_TRUE(write_file(dir + "/param.txt", prepare(dir, r.file_type, r.out_num)));
    RunResult conv = run_filter({dir + "/param.txt"}, dir);
    std::string errlog = read_file(dir + "/lumo_filter.err.0000");
    if (errlog.find("is not available in this build.") != std::string::npos)
      GTEST_SKIP() << "the converter of this build lacks a stage: " << errlog;
    ASSERT_EQ(conv.status, 0) << errlog;

    lumo_check::CheckResult res;
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", {}, res), 0) << res.error << [&] {
      std::string s;
      for (auto& l : res.problems) s += l + "\n";
      return s;
    }();
    EXPECT_NE(res.summary.find("nodes       140\n"), std::string::npos) << res.summary;
    EXPECT_NE(res.summary.find("elements    72 of type 7"), std::string::npos) << res.summary;

    // A value file (or packed file) one value short is that one problem.
    std::string victim = r.file_type == 0   ? dir + "/out/case_00002_0000001_0000008_value.dat"
                         : r.file_type == 1 ? dir + "/out/case_0000001_" + std::string(r.out_num ? "0000003" : "0000008") + ".dat"
                                            : dir + "/out/case_00002_value.dat";
    ASSERT_TRUE(std::filesystem::exists(victim)) << victim;
    std::filesystem::resize_file(victim, std::filesystem::file_size(victim) - 4);
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", {}, res), 1);
    // That problem, and the manifest's size of the same file.
    ASSERT_EQ(res.problems.size(), 2u);
    EXPECT_EQ(res.problems[0].rfind(victim + ": offset ", 0), 0u) << res.problems[0];
    EXPECT_EQ(res.problems[1].rfind(victim + ": offset ", 0), 0u) << res.problems[1];
    EXPECT_NE(res.problems[1].find("the manifest records"), std::string::npos) << res.problems[1];
  }
}
#else
TEST(LumoCheckConvert, ConvertedSetsPass) { GTEST_SKIP() << "the UCD binary test writer is not in this tree"; }
#endif

#if __has_include("field_writer.h")
#include <cstring>

#include "field_writer.h"

// A structured grid: the summary's boxes are the bounds of the nodes, so
// every node is compared with its box, and a moved node is reported.
TEST(LumoCheckConvert, StructuredGridNodesInsideTheirBoxes) {
  for (int file_type : {0, 2}) {
    SCOPED_TRACE(::testing::Message() << "file_type " << file_type);
    std::string dir = make_temp_dir("check_grid");
    std::filesystem::create_directories(dir + "/out");
    fieldfx::Header h;
    h.nstep = 2;
    h.dim1 = 5;
    h.dim2 = 4;
    h.dim3 = 3;
    h.do_from = 0;
    fieldfx::Entry v;
    v.file = "v.dat";
    v.skip = 0;
    v.close = 0;
    h.steps = {fieldfx::Step{{}, {v}}};
    ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
    std::vector<double> s1, s2;
    for (int n = 0; n < 60; ++n) {
      s1.push_back(n * 0.25);
      s2.push_back(7 - n);
    }
    ASSERT_TRUE(fieldfx::write_binary_steps(dir + "/v.dat", fieldfx::Elem::Float, {s1, s2}, 0));
    ASSERT_TRUE(write_file(dir + "/param.txt", "in_dir=" + dir + "\nout_dir=" + dir +
                                                   "/out\nout_prefix=case\nfield_file=grid.fld\nstart_step=1\n"
                                                   "end_step=2\nn_layer=1\nfile_type=" + std::to_string(file_type) + "\n"));
    RunResult conv = run_filter({"param.txt"}, dir);
    std::string errlog = read_file(dir + "/lumo_filter.err.0000");
    if (errlog.find("is not available in this build.") != std::string::npos)
      GTEST_SKIP() << "the converter of this build lacks a stage: " << errlog;
    ASSERT_EQ(conv.status, 0) << errlog;

    lumo_check::CheckResult res;
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", {}, res), 0) << res.error << [&] {
      std::string s;
      for (auto& l : res.problems) s += l + "\n";
      return s;
    }();
    EXPECT_NE(res.summary.find("the bounds of their nodes (structured grid)"), std::string::npos) << res.summary;
    EXPECT_EQ(res.summary.find(" 0 node positions"), std::string::npos) << res.summary;

    // Move the first node of sub-volume 1 below its box in x.
    std::string coords = file_type == 0 ? dir + "/out/case_0000001_0000008_coord.dat" : dir + "/out/case_coord.dat";
    std::string d = read_file(coords);
    ASSERT_GE(d.size(), 12u);
    float x = -1.0f;
    std::memcpy(&d[0], &x, 4);
    ASSERT_TRUE(write_file(coords, d));
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", {}, res), 1);
    // The node, and the file's checksum against the manifest.
    ASSERT_EQ(res.problems.size(), 2u);
    EXPECT_EQ(res.problems[0].rfind(coords + ": offset 0: node 0 of sub-volume 1 at (-1, ", 0), 0u) << res.problems[0];
    EXPECT_EQ(res.problems[1].rfind(coords + ": checksum ", 0), 0u) << res.problems[1];
  }
}
#endif
#if !__has_include("field_writer.h")
TEST(LumoCheckConvert, StructuredGridNodesInsideTheirBoxes) {
  GTEST_SKIP() << "the structured-grid test writer is not in this tree";
}
#endif
