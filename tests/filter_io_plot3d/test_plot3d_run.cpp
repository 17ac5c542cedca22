// End-to-end PLOT3D conversions through the real binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kvsml_xml.h"
#include "p3d_test_util.h"
#include "plot3d_writer.h"

using namespace lumo;

using namespace p3dtest;
using plot3d_fixture::DataSet;
using plot3d_fixture::Encoding;
using plot3d_fixture::lattice_block;

namespace {

// Runs the filter binary on generated PLOT3D data sets and checks its files, logs and exit status.
// run_filter writes the input and param.txt below the test's directory, starts the binary through
// the shell and gathers what it printed and logged in a RunResult. check_single_subvolume then
// reads the binary output back and compares it with the values the fixture computes for the same
// block, kind, node and step. Several runs may share one directory, and a later run then meets the
// files an earlier one left, which the killed-run test depends on.
struct RunResult {
  int status = -1;
  std::string out, err, run;
};

// env: "NAME=value " words put before the command.
RunResult run_filter(const std::string& dir, const DataSet& d, int file_type, int n_layer,
                     const std::string& env = "") {
  const std::string in = dir + "/in", out = dir + "/out";
  // Existing directories are kept with their contents, so calling run_filter again on the same dir
  // does not clear earlier output.
  std::filesystem::create_directories(in);
  std::filesystem::create_directories(out);
  EXPECT_TRUE(plot3d_fixture::write_dataset(in, d));
  std::string param = "in_dir=" + in + "\n" + "out_dir=" + out + "\n" + "out_prefix=case\n" +
                      "start_step=" + std::to_string(d.start_step) + "\n" + "end_step=" + std::to_string(d.end_step) +
                      "\n" + "n_layer=" + std::to_string(n_layer) + "\n" + "file_type=" + std::to_string(file_type) +
                      "\n" + "plot3d_config_file=p3d.cfg\n";
  EXPECT_TRUE(plot3d_fixture::write_text(dir + "/param.txt", param));
  // env is joined directly to the next assignment, so each word in it must end with a blank. The
  // redirection sends stderr to the same file as stdout, and r.out therefore holds both.
  const std::string cmd = env + "FILTER_LOGFILE=" + dir + "/run FILTER_ERRFILE=" + dir + "/err " + LUMO_FILTER_BIN + " " +
                          dir + "/param.txt >" + dir + "/stdout 2>&1";
  RunResult r;
  int rc = std::system(cmd.c_str());
  // std::system gives a wait status, not an exit code. A shell ended by a signal becomes -1, so a
  // killed run shows a nonzero status either way.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir + "/stdout");
  r.err = slurp(dir + "/err.0000");
  r.run = slurp(dir + "/run.0000");
  // Every KVSML file of the run is well-formed XML.
  EXPECT_EQ(kvsml_xml_problems(kvsml_files_below(out)), "");
  return r;
}

std::vector<plot3d_fixture::GridBlock> three_blocks() {
  // Nodes are 8 + 12 + 12 = 32 and cells 1 + 2 + 2 = 5, the totals the closing line is tested for
  // below.
  return {lattice_block(2, 2, 2, 0, 0, 0, 1), lattice_block(3, 2, 2, 1, 0, 0, 0.5),
          lattice_block(2, 3, 2, -2, -1, 0.5, 0.25)};
}

// Coordinates, connections and values of one sub-volume holding every
// node: the blocks' nodes one after another, the values grouped by kind
// over all blocks.
void check_single_subvolume(const std::string& out, const DataSet& d, int32_t nkinds) {
  const std::vector<float> coords = read_values<float>(out + "/case_0000001_0000001_coord.dat");
  int64_t total = 0, cells = 0;
  for (const auto& b : d.blocks) {
    total += b.npoints();
    // The cast comes first so that the whole product is computed in 64 bits.
    cells += static_cast<int64_t>(b.i - 1) * (b.j - 1) * (b.k - 1);
  }
  // Three floats per node. A size mismatch must stop here, because the loop below indexes coords
  // without a check; the fatal assertion leaves only this helper, and the calling test goes on.
  ASSERT_EQ(static_cast<int64_t>(coords.size()), 3 * total);
  // Number of nodes in the blocks before the current one, which turns a block's own node index
  // into an index in the file.
  int64_t base = 0;
  for (const auto& b : d.blocks) {
    for (int64_t p = 0; p < b.npoints(); ++p) {
      ASSERT_EQ(coords[3 * (base + p)], static_cast<float>(b.x[p]));
      ASSERT_EQ(coords[3 * (base + p) + 1], static_cast<float>(b.y[p]));
      ASSERT_EQ(coords[3 * (base + p) + 2], static_cast<float>(b.z[p]));
    }
    base += b.npoints();
  }
  const std::vector<int32_t> conn = read_values<int32_t>(out + "/case_0000001_0000001_connect.dat");
  // Eight node ids per hexahedral cell.
  ASSERT_EQ(static_cast<int64_t>(conn.size()), 8 * cells);
  for (int32_t c : conn) {
    ASSERT_GE(c, 0);
    ASSERT_LT(c, total);
  }
  // The last block's cells name only the last block's nodes.
  const auto& last = d.blocks.back();
  // With three_blocks the last id must be at least 32 - 12 = 20. Ids left relative to their own
  // block would stay below 12 and fail here.
  EXPECT_GE(conn.back(), total - last.npoints());

  for (int64_t step = d.start_step; step <= d.end_step; ++step) {
    char name[64];
    std::snprintf(name, sizeof name, "/case_%05d_0000001_0000001_value.dat", static_cast<int>(step));
    const std::vector<float> v = read_values<float>(out + name);
    // For three_blocks with five kinds this is 32 * 5 = 160 floats.
    ASSERT_EQ(static_cast<int64_t>(v.size()), total * nkinds) << name;
    // Runs through the file without a reset, so the loop nesting is the expected file order: kind
    // outermost, then block, then node. With three_blocks, kind 1 starts at index 32.
    size_t at = 0;
    for (int32_t k = 0; k < nkinds; ++k)
      for (size_t b = 0; b < d.blocks.size(); ++b)
        for (int64_t p = 0; p < d.blocks[b].npoints(); ++p, ++at) {
          // Kinds 0 to 4 come from the solution file. Later kinds are the function file's
          // variables counted from 0, so kind 7 is variable 2.
          const double want = k < 5 ? plot3d_fixture::solution_value(static_cast<int32_t>(b), k, p, step)
                                    : plot3d_fixture::function_value(static_cast<int32_t>(b), k - 5, p, step);
          ASSERT_EQ(v[at], static_cast<float>(want)) << name << " kind " << k << " block " << b << " node " << p;
        }
  }
  EXPECT_TRUE(file_exists(out + "/case.svx"));
}

}  // namespace

// The summary of a multi-block set is committed after the last block: a
// run killed in the last block leaves none (its temporary is removed by the
// next run), and between blocks there is none to find.
TEST(Plot3dEndToEnd, KilledMultiBlockRunLeavesNoSummary) {
  const std::string dir = scratch_dir("e2e_killed");
  DataSet d;
  d.blocks = three_blocks();
  // A complete run first puts a summary in place, so the first killed run has to remove an old one
  // and not merely fail to write a new one.
  RunResult r = run_filter(dir, d, 0, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(std::filesystem::exists(dir + "/out/case.svx"));
  // The KVSML files are written at the last block only.
  for (const char* at : {"case_0000001_0000001_coord.dat", "case_00001_0000001_0000001.kvsml"}) {
    SCOPED_TRACE(at);
    r = run_filter(dir, d, 0, 0, std::string("LUMO_THREADS=1 LUMO_TEST_KILL_AT=") + at + " ");
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/case.svx"));
  }
  // The same directory still holds what the killed runs left, and a normal run over it must again
  // give the full output.
  r = run_filter(dir, d, 0, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/out/case.svx"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/out/case.svx.tmp"));
  check_single_subvolume(dir + "/out", d, 5);
}

TEST(Plot3dEndToEnd, MultiBlockLayoutZeroInEveryEncoding) {
  int n = 0;
  for (int big = 0; big < 2; ++big)
    for (int dbl = 0; dbl < 2; ++dbl)
      for (int mk = 0; mk < 2; ++mk) {
        // Traced before the increment, so the number equals the directory suffix. It is 4 * big +
        // 2 * dbl + mk: 5 means big-endian, single precision, with markers.
        SCOPED_TRACE(n);
        const std::string dir = scratch_dir("e2e_enc" + std::to_string(n++));
        DataSet d;
        d.blocks = three_blocks();
        Encoding e;
        e.big_endian = big;
        e.double_precision = dbl;
        e.markers = mk;
        d.grid = d.solution = d.function = e;
        RunResult r = run_filter(dir, d, 0, 0);
        ASSERT_EQ(r.status, 0) << r.err;
        check_single_subvolume(dir + "/out", d, 5);
        EXPECT_TRUE(contains(r.out, "Initializing\n"));
        EXPECT_TRUE(contains(r.out, "Reading Grid Coordinates\n"));
        EXPECT_TRUE(contains(r.out, "Converting block 3 of 3 => "));
        // The closing line counts the blocks' nodes and cells and the one set they share.
        const int64_t steps = d.end_step - d.start_step + 1;
        // The match ends at "in ", which leaves the rest of the line open.
        EXPECT_TRUE(contains(r.out, "lumo_filter: 32 nodes, 5 elements, 1 sub-volume, " + std::to_string(steps) +
                                        (steps == 1 ? " step; " : " steps; ") + dir + "/out/case.svx in "))
            << r.out;
        // Each block's coordinates are read once, framed once.
        size_t frames = 0;
        // Each search starts one character past the last hit, otherwise the same line would be
        // found forever.
        for (size_t at = r.run.find("|||| read geom data end.\n"); at != std::string::npos;
             at = r.run.find("|||| read geom data end.\n", at + 1))
          ++frames;
        EXPECT_EQ(frames, 3u);
      }
}

TEST(Plot3dEndToEnd, SolutionAndFunctionFilesTextAndBinary) {
  int n = 0;
  for (int bin = 0; bin < 2; ++bin) {
    SCOPED_TRACE(bin);
    const std::string dir = scratch_dir("e2e_fun" + std::to_string(n++));
    DataSet d;
    d.blocks = {lattice_block(3, 2, 2, 0, 0, 0, 1), lattice_block(2, 2, 3, 2, 0, 0, 1)};
    Encoding e;
    // The first pass writes text without markers, the second binary with markers.
    e.binary = bin;
    e.markers = bin;
    d.grid = d.solution = d.function = e;
    // Must follow the shared assignment, which would overwrite it. The function file stays in
    // single precision whatever the other two use.
    d.function.double_precision = false;
    d.with_function = true;
    d.nvars = 3;
    RunResult r = run_filter(dir, d, 0, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    // Five solution kinds and three function variables make eight.
    check_single_subvolume(dir + "/out", d, 8);
  }
}

TEST(Plot3dEndToEnd, MultiBlockRefusedInPackedLayouts) {
  for (int ft : {1, 2}) {
    SCOPED_TRACE(ft);
    const std::string dir = scratch_dir("e2e_layout" + std::to_string(ft));
    DataSet d;
    d.blocks = three_blocks();
    RunResult r = run_filter(dir, d, ft, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, " PLOT3D data set of 3 blocks can not be written in file_type " + std::to_string(ft) +
                                    ": multi-block input needs file_type 0.\n"))
        << r.err;
    // run_filter creates the directory itself, so an empty one shows that the refusal came before
    // any output was written.
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/out"));
  }
}

TEST(Plot3dEndToEnd, SingleBlockConvertsInEveryLayout) {
  for (int ft : {0, 1, 2}) {
    SCOPED_TRACE(ft);
    const std::string dir = scratch_dir("e2e_single" + std::to_string(ft));
    DataSet d;
    d.blocks = {lattice_block(3, 3, 2, 0, 0, 0, 1)};
    // File types 1 and 2, refused above for three blocks, must accept a single one.
    RunResult r = run_filter(dir, d, ft, 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(dir + "/out/case.svx"));
  }
}

TEST(Plot3dEndToEnd, ReadingErrorEndsWithStatusOne) {
  const std::string dir = scratch_dir("e2e_missing_grid");
  DataSet d;
  d.blocks = three_blocks();
  // This run also leaves param.txt for the second start. That start is built by hand because
  // run_filter would write the grid file again.
  RunResult r0 = run_filter(dir, d, 0, 0);  // writes the input
  ASSERT_EQ(r0.status, 0) << r0.err;
  std::filesystem::remove(dir + "/in/grid.xyz");
  // Without this, messages of the first run could be mistaken for those of the second.
  std::filesystem::remove(dir + "/err.0000");
  const std::string cmd = "FILTER_LOGFILE=" + dir + "/run FILTER_ERRFILE=" + dir + "/err " + LUMO_FILTER_BIN + " " +
                          dir + "/param.txt >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  const std::string err = slurp(dir + "/err.0000");
  EXPECT_TRUE(contains(err, " ##filter_io_reader cannot open data file " + dir + "/in/grid.xyz \n")) << err;
  EXPECT_TRUE(contains(err, "##!! Error: Failed to open grid file. !!## | Aborting at line 231 in ")) << err;
}

TEST(Plot3dEndToEnd, BlocksSpreadOverSubVolumesStayConsistent) {
  const std::string dir = scratch_dir("e2e_spread");
  DataSet d;
  d.blocks = {lattice_block(5, 4, 3, 0, 0, 0, 1), lattice_block(4, 4, 4, 4, 0, 0, 1), lattice_block(3, 5, 4, 0, 3, 2, 1)};
  d.with_function = true;
  d.nvars = 1;
  // With n_layer 1 the output is split into eight sub-volumes, the count that stands in each file
  // name below.
  RunResult r = run_filter(dir, d, 0, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  int64_t nodes = 0;
  for (int sv = 1; sv <= 8; ++sv) {
    char c[64], k[64], v[64];
    std::snprintf(c, sizeof c, "/out/case_%07d_0000008_coord.dat", sv);
    std::snprintf(k, sizeof k, "/out/case_%07d_0000008_connect.dat", sv);
    std::snprintf(v, sizeof v, "/out/case_00002_%07d_0000008_value.dat", sv);
    // A node takes 12 bytes, three 4-byte floats.
    const int64_t n = file_size_of(dir + c) / 12;
    nodes += n;
    // Every block's values of a sub-volume follow its appended coordinates.
    EXPECT_EQ(file_size_of(dir + v), n * 6 * 4) << v;
    // Ids count within their own sub-volume, so the bound is its node count n and not the total.
    for (int32_t e : read_values<int32_t>(dir + k)) {
      ASSERT_GE(e, 0) << k;
      ASSERT_LT(e, n) << k;
    }
  }
  int64_t total = 0;
  for (const auto& b : d.blocks) total += b.npoints();
  // The blocks have 60 + 64 + 60 = 184 nodes, the least the sub-volumes can hold together.
  EXPECT_GE(nodes, total);  // nodes on sub-volume borders appear in each
}
