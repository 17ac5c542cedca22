// A whole structured-grid conversion through the filter binary: field
// header, uniform coordinates, a value file carrying both steps, depth 1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "field_writer.h"
#include "run_binary.h"

using namespace lumo;

namespace {

// Copies through memcpy because the string's bytes need not be aligned for float. The division
// drops a trailing partial value, so 10 bytes give 2 floats. Empty input gives an empty vector and
// skips the copy.
std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}
std::vector<int32_t> ints_of(const std::string& bytes) {
  std::vector<int32_t> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// Gives each test its own temporary directory, which holds the field header, the data files, the
// parameter file and the output. A test writes its inputs first, then calls run(), and then reads
// the files under out/.
class StructRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir("gridrun");
    std::filesystem::create_directory(dir + "/out");
  }
  // GoogleTest calls this after a failed ASSERT too, so an aborted test leaves no directory
  // behind.
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Runs the filter; skips when a stage it needs is not part of this build.
  RunResult run(const std::string& params) {
    // This has to be EXPECT: ASSERT returns without a value, which does not compile in a function
    // that returns a RunResult.
    EXPECT_TRUE(write_file(dir + "/param.txt", params));
    RunResult r = run_filter({"param.txt"}, dir);
    // Replaced on every run, so a test must look at it before it calls run() again.
    last_err = read_file(dir + "/lumo_filter.err.0000");
    return r;
  }
  std::string dir, last_err;
};

TEST_F(StructRun, UniformGridTwoStepsInOneValueFile) {
  fieldfx::Header h;
  h.nstep = 2;
  h.dim1 = h.dim2 = h.dim3 = 3;
  h.do_from = 0;
  fieldfx::Entry v;
  v.file = "v.dat";
  v.skip = 4;
  v.close = 0;
  // One table entry serves both steps. With close = 0 the file stays open, and the 4 skipped bytes
  // apply before each step: a step takes 4 + 27 * 4 = 112 bytes, so the values of step 2 begin at
  // byte 116.
  h.steps = {fieldfx::Step{{}, {v}}};
  ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
  std::vector<double> s1, s2;
  // The first step rises from 0 to 13 and the second falls from 100 to 74, so swapped or misplaced
  // steps show up. All these numbers are exact as floats, which allows EXPECT_EQ below.
  for (int n = 0; n < 27; ++n) {
    s1.push_back(n * 0.5);
    s2.push_back(100 - n);
  }
  ASSERT_TRUE(fieldfx::write_binary_steps(dir + "/v.dat", fieldfx::Elem::Float, {s1, s2}, 4));

  RunResult r = run("in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=case\nfield_file=grid.fld\n" +
                    "start_step=1\nend_step=2\nn_layer=1\n");
  ASSERT_EQ(r.status, 0) << last_err;
  EXPECT_EQ(last_err, "");

  // All 8 cells have their lowest corner at or below the midpoint 1, so
  // sub-volume 1 holds every point; the others are empty.
  const std::string out = dir + "/out/case_";
  std::vector<float> xyz = floats_of(read_file(out + "0000001_0000008_coord.dat"));
  // 27 points with 3 coordinates each.
  ASSERT_EQ(xyz.size(), 81u);
  for (int n = 0; n < 27; ++n) {
    // x runs fastest, then y, then z: point 14 is at (2, 1, 1).
    EXPECT_EQ(xyz[3 * n], static_cast<float>(n % 3));
    EXPECT_EQ(xyz[3 * n + 1], static_cast<float>((n / 3) % 3));
    EXPECT_EQ(xyz[3 * n + 2], static_cast<float>(n / 9));
  }
  std::vector<int32_t> conn = ints_of(read_file(out + "0000001_0000008_connect.dat"));
  // 8 cells with 8 corners each.
  ASSERT_EQ(conn.size(), 64u);
  // Node numbers are x + 3y + 9z, from 0. The first cell goes around its lower face, 0, 1, 4, 3,
  // and then around the same corners one z layer up, each 9 higher.
  EXPECT_EQ(std::vector<int32_t>(conn.begin(), conn.begin() + 8), (std::vector<int32_t>{0, 1, 4, 3, 9, 10, 13, 12}));
  for (int s = 2; s <= 8; ++s) {
    char name[64];
    std::snprintf(name, sizeof name, "%07d_0000008_coord.dat", s);
    // An empty sub-volume still gets its file, so existence is checked apart from the size.
    EXPECT_TRUE(std::filesystem::exists(out + name)) << name;
    EXPECT_EQ(read_file(out + name).size(), 0u) << name;
  }
  // Value files carry the step number, in five digits, ahead of the sub-volume number and the
  // count.
  std::vector<float> v1 = floats_of(read_file(out + "00001_0000001_0000008_value.dat"));
  std::vector<float> v2 = floats_of(read_file(out + "00002_0000001_0000008_value.dat"));
  ASSERT_EQ(v1.size(), 27u);
  ASSERT_EQ(v2.size(), 27u);
  for (int n = 0; n < 27; ++n) {
    EXPECT_EQ(v1[n], static_cast<float>(s1[n]));
    EXPECT_EQ(v2[n], static_cast<float>(s2[n]));
  }
}

// An irregular grid is divided in index space; its sub-volume files carry
// the real coordinates read from the interleaved file.
TEST_F(StructRun, IrregularInterleavedGrid) {
  fieldfx::Header h;
  h.dim1 = h.dim2 = h.dim3 = 2;
  h.field = "irregular";
  fieldfx::Entry c[3];
  for (int a = 0; a < 3; ++a) {
    c[a].number = a + 1;
    c[a].file = "xyz.dat";
    // Component a starts at byte 4a and takes every third float, so y is read from bytes 4, 16, 28
    // and so on.
    c[a].skip = 4 * a;
    c[a].stride = 3;
  }
  fieldfx::Entry v;
  v.file = "v.dat";
  h.steps = {fieldfx::Step{{c[0], c[1], c[2]}, {v}}};
  ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
  std::vector<float> xyz;
  // Point 5, for example, is (10.5, -20, 1000). The three axes have different ranges, so exchanged
  // components cannot go unnoticed.
  for (int n = 0; n < 8; ++n) {
    xyz.push_back(10.0f + (n % 2) * 0.5f);
    xyz.push_back(-20.0f + ((n / 2) % 2) * 3.0f);
    xyz.push_back(1000.0f * (n / 4));
  }
  ASSERT_TRUE(fieldfx::write_interleaved(dir + "/xyz.dat", xyz));
  ASSERT_TRUE(fieldfx::write_binary(dir + "/v.dat", fieldfx::Elem::Float, {1, 2, 3, 4, 5, 6, 7, 8}));
  RunResult r = run("in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=g\nfield_file=grid.fld\n" +
                    "start_step=0\nend_step=0\nn_layer=1\n");
  ASSERT_EQ(r.status, 0) << last_err;
  std::vector<float> got = floats_of(read_file(dir + "/out/g_0000001_0000008_coord.dat"));
  // The grid is a single cell, so sub-volume 1 holds all 8 points and its file must equal the
  // input, order included.
  EXPECT_EQ(got, xyz);
  std::vector<float> vals = floats_of(read_file(dir + "/out/g_00000_0000001_0000008_value.dat"));
  EXPECT_EQ(vals, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A rectilinear grid whose header gives no extents is divided over the box
// of its coordinates.
TEST_F(StructRun, RectilinearGridWithoutExtents) {
  fieldfx::Header h;
  h.dim1 = h.dim2 = h.dim3 = 3;
  h.field = "rectilinear";
  fieldfx::Entry c[3];
  const char* names[3] = {"x.dat", "y.dat", "z.dat"};
  for (int a = 0; a < 3; ++a) {
    c[a].number = a + 1;
    c[a].file = names[a];
  }
  fieldfx::Entry v;
  v.file = "v.dat";
  h.steps = {fieldfx::Step{{c[0], c[1], c[2]}, {v}}};
  ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
  // The uneven spacing matters: divided by index, as in the uniform test, all cells would land in
  // sub-volume 1.
  ASSERT_TRUE(fieldfx::write_binary(dir + "/x.dat", fieldfx::Elem::Float, {0, 6, 10}));
  ASSERT_TRUE(fieldfx::write_binary(dir + "/y.dat", fieldfx::Elem::Float, {0, 1, 2}));
  ASSERT_TRUE(fieldfx::write_binary(dir + "/z.dat", fieldfx::Elem::Float, {0, 1, 2}));
  ASSERT_TRUE(fieldfx::write_binary(dir + "/v.dat", fieldfx::Elem::Float, std::vector<double>(27, 1.0)));
  RunResult r = run("in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=r\nfield_file=grid.fld\n" +
                    "start_step=0\nend_step=0\nn_layer=1\n");
  ASSERT_EQ(r.status, 0) << last_err;
  // x = 6 lies above the midpoint 5: the cells split between sub-volumes 1
  // and 2, each with 2 x 3 x 3 points.
  EXPECT_EQ(read_file(dir + "/out/r_0000001_0000008_coord.dat").size(), 18u * 12);
  EXPECT_EQ(read_file(dir + "/out/r_0000002_0000008_coord.dat").size(), 18u * 12);
  EXPECT_EQ(read_file(dir + "/out/r_0000003_0000008_coord.dat").size(), 0u);
}

TEST_F(StructRun, TwoDimensionalGridHasQuadrilaterals) {
  fieldfx::Header h;
  h.ndim = 2;
  h.dim1 = 3;
  h.dim2 = 2;
  h.dim3 = 1;
  fieldfx::Entry v;
  v.file = "v.dat";
  h.steps = {fieldfx::Step{{}, {v}}};
  ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
  ASSERT_TRUE(fieldfx::write_binary(dir + "/v.dat", fieldfx::Elem::Float, {1, 2, 3, 4, 5, 6}));
  RunResult r = run("in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=q\nfield_file=grid.fld\n" +
                    "start_step=0\nend_step=0\nn_layer=0\n");
  ASSERT_EQ(r.status, 0) << last_err;
  // Nodes are numbered x + 3y, and each of the two cells lists its 4 corners in order around it.
  // With n_layer=0 there is one sub-volume, hence 0000001 twice in the name.
  EXPECT_EQ(ints_of(read_file(dir + "/out/q_0000001_0000001_connect.dat")),
            (std::vector<int32_t>{0, 1, 4, 3, 1, 2, 5, 4}));
  std::vector<float> xyz = floats_of(read_file(dir + "/out/q_0000001_0000001_coord.dat"));
  // Points of a 2D grid still have three coordinates, 6 * 3 = 18 floats, with z = 0. The last
  // point, 5, is at (2, 1, 0).
  ASSERT_EQ(xyz.size(), 18u);
  EXPECT_EQ(xyz[3 * 5], 2.0f);
  EXPECT_EQ(xyz[3 * 5 + 1], 1.0f);
  EXPECT_EQ(xyz[3 * 5 + 2], 0.0f);
}

TEST_F(StructRun, StepRangeLongerThanTheHeaderWritesNothing) {
  fieldfx::Header h;
  h.nstep = 2;
  fieldfx::Entry v;
  v.file = "v.dat";
  // v.dat is never written here, so the step count has to be refused without the value file.
  h.steps = {fieldfx::Step{{}, {v}}, fieldfx::Step{{}, {v}}};
  ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
  RunResult r = run("in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=case\nfield_file=grid.fld\n" +
                    "start_step=1\nend_step=3\nn_layer=1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(last_err.find("grid.fld describes 2 steps, but the run asks for 3 (steps 1 to 3).\n"), std::string::npos)
      << last_err;
  EXPECT_NE(last_err.find(" read_filter_fld error.\n"), std::string::npos) << last_err;
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/out"));
}

}  // namespace

namespace {

// A value file that the field header names, or a per-step value file of the
// range, that is missing or not a regular file stops the run right after the
// header: nothing converted, and one line on standard error naming the file.
TEST_F(StructRun, MissingValueFilesAreRefusedBeforeTheGrid) {
  struct Case {
    const char* what;
    bool per_step;    // in_prefix: one file per step, else the header's table
    bool directory;   // the file is a directory instead of missing
  } cases[] = {{"header's value file", false, false},
               {"header's value file is a directory", false, true},
               {"per-step file of step 2", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rounds share one directory, so each starts by clearing what the last one left: the
    // output, v.dat, which may be a directory, and the log, which is compared whole below.
    std::filesystem::remove_all(dir + "/out");
    std::filesystem::create_directory(dir + "/out");
    std::filesystem::remove_all(dir + "/v.dat");
    std::filesystem::remove(dir + "/lumo_filter.err.0000");
    fieldfx::Header h;
    h.nstep = 2;
    h.dim1 = h.dim2 = h.dim3 = 3;
    h.do_from = 0;
    std::string missing;
    std::string params = "in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=case\nfield_file=grid.fld\n" +
                         "start_step=1\nend_step=2\nn_layer=1\n";
    if (c.per_step) {
      h.steps = {};
      // Only step 1 gets its file. The run must therefore look at the whole range before
      // converting, not just at its first step.
      ASSERT_TRUE(fieldfx::write_prefix_values(dir + "/s_00001.dat", std::vector<float>(27, 1.0f)));
      params += "in_prefix=s_\nin_suffix=.dat\n";
      missing = dir + "/s_00002.dat";
    } else {
      fieldfx::Entry v;
      v.file = "v.dat";
      v.skip = 4;
      v.close = 0;
      h.steps = {fieldfx::Step{{}, {v}}};
      missing = dir + "/v.dat";
      if (c.directory) std::filesystem::create_directory(missing);
    }
    ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
    RunResult r = run(params);
    EXPECT_EQ(r.status, 1);
    const std::string why = c.directory ? missing + " is not a regular file." : "can not open " + missing + ".";
    // The log is compared in full, so any further message fails the test. Standard error carries
    // the same reason on one line, after the program's name.
    EXPECT_EQ(last_err, " " + why + "\n read_filter_fld error.\n");
    EXPECT_EQ(r.err, "lumo_filter: " + why + details_in(dir) + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/out"));
  }
}

}  // namespace
