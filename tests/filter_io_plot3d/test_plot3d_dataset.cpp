/*
 * Writes small PLOT3D data sets to a scratch directory, reads them back, and compares geometry,
 * file offsets, step values and error texts with what the fixture functions predict. The usual
 * path is load, which writes the files and fills a plot3d_state with configuration and grid, then
 * prepare_model, which sizes a Model for one block, then plot3d_getBlockValuesForTstep for the
 * steps wanted. The state carries what the step reads need, so it must be loaded first and outlive
 * them. Failure tests damage a file or a table at a chosen point in that path and check both the
 * error log and the returned status. One test goes through convert_run instead, to see that a
 * refused run leaves no output.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "driver/filter_convert.h"
#include "filter_io_plot3d/plot3d.h"
#include "core/reader.h"
#include "p3d_test_util.h"
#include "plot3d_writer.h"

using namespace lumo;

using namespace p3dtest;
using plot3d_fixture::DataSet;
using plot3d_fixture::Encoding;
using plot3d_fixture::lattice_block;

namespace {

// The four flags are easy to swap at a call: enc(true, false, false, true) means binary,
// little-endian, single precision, with record markers.
Encoding enc(bool binary, bool big, bool dbl, bool markers) {
  Encoding e;
  e.binary = binary;
  e.big_endian = big;
  e.double_precision = dbl;
  e.markers = markers;
  return e;
}

// The config name must match the file that write_dataset leaves in dir, and the step range must be
// the one the files were written for.
Fparam param_for(const std::string& dir, const DataSet& d) {
  Fparam fp;
  fp.in_dir = dir;
  fp.plot3d_config_file = "p3d.cfg";
  fp.start_step = d.start_step;
  fp.end_step = d.end_step;
  return fp;
}

// Writes the data set and reads its configuration and grid into st.
Fparam load(const std::string& dir, const DataSet& d, plot3d_state& st) {
  // The order is fixed: the files must exist before they are read, and the configuration must be
  // in st before the grid, since it tells the reader how the files are encoded. The checks do not
  // stop the function, so a failed load still returns and the caller's own checks go on.
  EXPECT_TRUE(plot3d_fixture::write_dataset(dir, d));
  Fparam fp = param_for(dir, d);
  EXPECT_TRUE(read_plot3d_config(fp, st.config).ok());
  EXPECT_TRUE(read_grid_dataset(fp, st).ok());
  return fp;
}

// Block 0 has 8 nodes and spans 0 to 1 on each axis. Block 1 has 12 nodes with spacing 0.5, so x
// runs from -5 to -4, y from 2 to 2.5 and z from 1 to 1.5. Different sizes and places make a
// mix-up of the two blocks visible.
std::vector<plot3d_fixture::GridBlock> two_blocks() {
  return {lattice_block(2, 2, 2, 0, 0, 0, 1), lattice_block(3, 2, 2, -5, 2, 1, 0.5)};
}

// A model of the run st ready to take block b's values, as the driver
// prepares it.
void prepare_model(Model& m, plot3d_state& st, int32_t b, int64_t nsteps) {
  // The block number is set first, and st must already hold a loaded data set, because the
  // dimensions and the number of kinds are asked from it.
  m.m_block = b;
  int64_t dims[3];
  plot3d_block_dims(&st, b, dims);
  m.m_nnodes = dims[0] * dims[1] * dims[2];
  m.m_nkinds = plot3d_block_nkinds(&st, b);
  m.m_nsteps = static_cast<int32_t>(nsteps);
  // The value table holds one step, which the next read overwrites, with the kinds of a node side
  // by side: kind v of node p is at p * m_nkinds + v.
  m.m_values.assign(static_cast<size_t>(m.m_nnodes * m.m_nkinds), 0.0f);
  // The range tables keep a row for every step of the run, unlike the values: kind v of the step
  // at position s is at s * m_nkinds + v.
  m.m_value_min.assign(static_cast<size_t>(nsteps * m.m_nkinds), 0.0f);
  m.m_value_max.assign(static_cast<size_t>(nsteps * m.m_nkinds), 0.0f);
}

}  // namespace

TEST(Plot3dGrid, RecordLayoutBlockCountAndIblanks) {
  struct Case {
    bool iblanks, block_count;
    // Sizes add up record by record, with 8 bytes of markers around each. The block count takes 4
    // bytes, the dimensions of two blocks 2 * 3 * 4 = 24, and the coordinates of a block 8 nodes *
    // 3 axes * 8 = 192. Iblanks add 8 * 4 = 32 to that, giving 224.
    int64_t bytes;  // of two 2x2x2 double blocks with markers
  } cases[] = {
      {false, true, (4 + 8) + (24 + 8) + 2 * (192 + 8)},
      {true, true, (4 + 8) + (24 + 8) + 2 * (224 + 8)},
      {false, false, (12 + 8) + (192 + 8)},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The trace shows n before it is raised, so the number in a failure message is also the suffix
    // of that case's scratch directory.
    SCOPED_TRACE(n);
    Logs logs("grid_layout" + std::to_string(n++));
    DataSet d;
    d.blocks = {lattice_block(2, 2, 2, 0, 0, 0, 1)};
    // A file without a block count describes a single block, so the second one is added just when
    // the count is written. The third row therefore expects 12 bytes of dimensions instead of 24.
    if (c.block_count) d.blocks.push_back(lattice_block(2, 2, 2, 3, 0, 0, 2));
    d.with_solution = false;
    d.iblanks = c.iblanks;
    d.grid_block_count = c.block_count;
    d.blocks[0].iblank[3] = 0;  // iblank values are passed over
    plot3d_state st;
    load(logs.dir, d, st);
    EXPECT_EQ(file_size_of(logs.dir + "/grid.xyz"), c.bytes);
    plot3d_dataset* ds = st.dataset.get();
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->nblocks, static_cast<int32_t>(d.blocks.size()));
    for (size_t b = 0; b < d.blocks.size(); ++b) {
      coordinate_block& cb = ds->grid_blocks[b];
      EXPECT_EQ(cb.npoints, 8);
      // With iblanks on, the record holds a fourth array after x, y and z. Keeping three shows
      // that it is skipped, and the z check below shows that skipping it does not shift the
      // coordinates.
      EXPECT_EQ(cb.arrays.count, 3);  // no iblank array is kept
      for (int64_t p = 0; p < 8; ++p) {
        EXPECT_EQ(cb.x().get_value(cb.x(), p), static_cast<float>(d.blocks[b].x[p]));
        EXPECT_EQ(cb.z().get_value(cb.z(), p), static_cast<float>(d.blocks[b].z[p]));
      }
    }
  }
}

TEST(Plot3dGrid, EveryEncodingGivesTheSameBlocks) {
  int n = 0;
  for (int bin = 0; bin < 2; ++bin)
    for (int big = 0; big < 2; ++big)
      for (int dbl = 0; dbl < 2; ++dbl)
        for (int mk = 0; mk < 2; ++mk) {
          // Byte order and record markers have no meaning in a text file, so text runs in its two
          // precisions only. That leaves 8 binary and 2 text encodings.
          if (!bin && (big || mk)) continue;
          SCOPED_TRACE(n);
          Logs logs("grid_enc" + std::to_string(n++));
          DataSet d;
          d.blocks = two_blocks();
          d.grid = d.solution = d.function = enc(bin, big, dbl, mk);
          d.with_function = true;
          d.iblanks = true;
          plot3d_state st;
          load(logs.dir, d, st);
          plot3d_dataset* ds = st.dataset.get();
          ASSERT_EQ(ds->nblocks, 2);
          coordinate_block& b1 = ds->grid_blocks[1];
          EXPECT_EQ(b1.i, 3);
          EXPECT_EQ(b1.j, 2);
          EXPECT_EQ(b1.k, 2);
          // Node 11 is the last of 3 * 2 * 2 = 12, the far corner, where y is 2 + 1 * 0.5 = 2.5.
          EXPECT_EQ(b1.y().get_value(b1.y(), 11), 2.5f);
          Model m;
          float mn[3], mx[3];
          // The extents are merged over both blocks: the minimum of x comes from block 1 and those
          // of y and z from block 0, while the maximum of x comes from block 0 and those of y and
          // z from block 1.
          plot3d_dataset_extents(&st, mn, mx);
          EXPECT_EQ(mn[0], -5.0f);
          EXPECT_EQ(mn[1], 0.0f);
          EXPECT_EQ(mn[2], 0.0f);
          EXPECT_EQ(mx[0], 1.0f);
          EXPECT_EQ(mx[1], 2.5f);
          EXPECT_EQ(mx[2], 1.5f);
          EXPECT_EQ(plot3d_block_nkinds(&st, m.m_block), 5 + 2);
        }
}

// The expected text is one run of lines, so the blocks must be logged in index order with the
// merged extents directly after them. Block 1 ends at x = -5 + 2 * 0.5 = -4.
TEST(Plot3dGrid, ExtentLinesInTheRunLog) {
  Logs logs("grid_extents");
  DataSet d;
  d.blocks = two_blocks();
  d.with_solution = false;
  plot3d_state st;
  load(logs.dir, d, st);
  const std::string run = logs.run();
  EXPECT_TRUE(contains(run,
                       " ## block =>[ min_x:+0.00000   min_y:+0.00000   min_z:+0.00000]   \n"
                       " ## block =>[ max_x:+1.00000   max_y:+1.00000   max_z:+1.00000]   \n"
                       " ## block =>[ min_x:-5.00000   min_y:+2.00000   min_z:+1.00000]   \n"
                       " ## block =>[ max_x:-4.00000   max_y:+2.50000   max_z:+1.50000]   \n"
                       " ## All blocks  =>[ min_x:-5.00000   min_y:+0.00000   min_z:+0.00000] \t \n"
                       " ## All blocks  =>[ max_x:+1.00000   max_y:+2.50000   max_z:+1.50000] \t \n"))
      << run;
  EXPECT_TRUE(contains(run, " ==========       Reading Grid File    G    ==========\n"));
  EXPECT_EQ(plot3d_coordinate_field_type(&st), "irregular");
}

TEST(Plot3dGrid, StepFileBlockOffsets) {
  struct Case {
    Encoding e;
    // Offsets point at the start of a block's data in a step file. With markers, sol0 is a count
    // record of 12 bytes plus a dimension record of 24 + 8, so 44. A solution block is a record of
    // 4 values and one of 5 * 8, hence 44 values and 16 marker bytes up to sol1. Function
    // dimensions have a fourth number per block, so fun0 is 12 + 40 = 52, and a block there is one
    // record. Without markers the 8 bytes per record vanish: 4 + 24 = 28 and 4 + 32 = 36.
    int64_t sol0, sol1, fun0, fun1;
  } cases[] = {
      // 2x2x2 blocks, nvars 2.
      {enc(true, false, false, true), 44, 44 + (5 * 8 + 4) * 4 + 16, 4 * 4 + 32 + 4, 52 + 8 * 2 * 4 + 8},
      {enc(true, true, true, false), 28, 28 + (5 * 8 + 4) * 8, 36, 36 + 8 * 2 * 8},
  };
  int n = 0;
  for (const Case& c : cases) {
    Logs logs("offsets" + std::to_string(n++));
    DataSet d;
    d.blocks = {lattice_block(2, 2, 2, 0, 0, 0, 1), lattice_block(2, 2, 2, 1, 0, 0, 1)};
    d.grid = d.solution = d.function = c.e;
    d.with_function = true;
    plot3d_state st;
    load(logs.dir, d, st);
    plot3d_dataset* ds = st.dataset.get();
    // The size is asserted before indexing, since a shorter vector would make the reads below run
    // past its end.
    ASSERT_EQ(ds->solution_offsets.size(), 2u);
    EXPECT_EQ(ds->solution_offsets[0], c.sol0);
    EXPECT_EQ(ds->solution_offsets[1], c.sol1);
    EXPECT_EQ(ds->function_offsets[0], c.fun0);
    EXPECT_EQ(ds->function_offsets[1], c.fun1);
  }
}

TEST(Plot3dSteps, BlockValuesOfEveryStepAndEncoding) {
  int n = 0;
  for (int bin = 0; bin < 2; ++bin)
    for (int big = 0; big < 2; ++big)
      for (int dbl = 0; dbl < 2; ++dbl)
        for (int mk = 0; mk < 2; ++mk)
          for (int with_fun = 0; with_fun < 2; ++with_fun) {
            if (!bin && (big || mk)) continue;
            SCOPED_TRACE(n);
            Logs logs("steps" + std::to_string(n++));
            DataSet d;
            // The second and third blocks both have 12 nodes but different shapes, so values taken
            // from the wrong block cannot be told by the node count and must show in the
            // comparison.
            d.blocks = {lattice_block(2, 2, 2, 0, 0, 0, 1), lattice_block(3, 2, 2, 1, 0, 0, 1),
                        lattice_block(2, 3, 2, 0, 5, 0, 1)};
            d.grid = d.solution = d.function = enc(bin, big, dbl, mk);
            d.with_function = with_fun;
            d.nvars = 3;
            // The range starts at 4 so that a step number used directly as a table row would be
            // caught: step 4 belongs in row 0 and step 6 in row 2.
            d.start_step = 4;
            d.end_step = 6;
            plot3d_state st;
            Fparam fp = load(logs.dir, d, st);
            const int32_t nsol = 5, nfunc = with_fun ? 3 : 0;
            // Blocks visited in the driver's order, and once more out of order.
            const int32_t order[] = {0, 1, 2, 2, 0};
            for (int32_t b : order) {
              Model m;
              prepare_model(m, st, b, 3);
              ASSERT_EQ(m.m_nkinds, nsol + nfunc);
              for (int64_t step = 4; step <= 6; ++step) {
                ASSERT_TRUE(plot3d_getBlockValuesForTstep(fp, &st, m, step).ok());
                // With functions on, nk is 8, so at step 5 (s = 1) the range of solution variable
                // 2 is at 1 * 8 + 2 = 10 and that of function variable 1 at 1 * 8 + 5 + 1 = 14.
                const int64_t s = step - 4, nk = m.m_nkinds;
                for (int64_t p = 0; p < m.m_nnodes; ++p) {
                  // ASSERT rather than EXPECT stops at the first wrong value; otherwise one bad
                  // offset would print a failure for nearly every node.
                  for (int v = 0; v < nsol; ++v)
                    ASSERT_EQ(m.m_values[p * nk + v], static_cast<float>(plot3d_fixture::solution_value(b, v, p, step)))
                        << "block " << b << " step " << step << " node " << p << " var " << v;
                  for (int v = 0; v < nfunc; ++v)
                    ASSERT_EQ(m.m_values[p * nk + nsol + v],
                              static_cast<float>(plot3d_fixture::function_value(b, v, p, step)));
                }
                const int64_t last = m.m_nnodes - 1;
                // Solution variable 2 has its minimum at the first node and its maximum at the
                // last. Function variable 1 below is the reverse, so swapped minimum and maximum
                // tables, or ranges taken from the end nodes, do not pass.
                EXPECT_EQ(m.m_value_min[s * nk + 2], static_cast<float>(plot3d_fixture::solution_value(b, 2, 0, step)));
                EXPECT_EQ(m.m_value_max[s * nk + 2],
                          static_cast<float>(plot3d_fixture::solution_value(b, 2, last, step)));
                if (nfunc) {
                  EXPECT_EQ(m.m_value_max[s * nk + nsol + 1],
                            static_cast<float>(plot3d_fixture::function_value(b, 1, 0, step)));
                  EXPECT_EQ(m.m_value_min[s * nk + nsol + 1],
                            static_cast<float>(plot3d_fixture::function_value(b, 1, last, step)));
                }
              }
              plot3d_dataset* ds = st.dataset.get();
              // After the last step the data set must hold no arrays for this block; the values
              // live on in the Model alone.
              EXPECT_EQ(ds->solution_blocks[b].loaded, 0);
              EXPECT_EQ(ds->solution_blocks[b].arrays.count, 0);
            }
          }
}

TEST(Plot3dSteps, GridOnlyReadsNothing) {
  Logs logs("grid_only");
  DataSet d;
  d.blocks = two_blocks();
  d.with_solution = false;
  plot3d_state st;
  Fparam fp = load(logs.dir, d, st);
  Model m;
  // With no solution and no function the block has 0 kinds, so the tables are empty, and the step
  // read must accept that and succeed.
  prepare_model(m, st, 1, 2);
  EXPECT_EQ(m.m_nkinds, 0);
  EXPECT_TRUE(plot3d_getBlockValuesForTstep(fp, &st, m, 1).ok());
}

TEST(Plot3dSteps, RunOfStepZeroAloneUsesUnnumberedNames) {
  Logs logs("step_zero");
  DataSet d;
  d.blocks = two_blocks();
  // Start and end both 0 select names without a step number: the file is sol.q, where step 2 of a
  // numbered run is sol000002.q.
  d.start_step = d.end_step = 0;
  plot3d_state st;
  Fparam fp = load(logs.dir, d, st);
  EXPECT_TRUE(file_exists(logs.dir + "/sol.q"));
  Model m;
  prepare_model(m, st, 1, 1);
  ASSERT_TRUE(plot3d_getBlockValuesForTstep(fp, &st, m, 0).ok());
  // With 5 kinds per node, node 3 and variable 4 are at 5 * 3 + 4 = 19.
  EXPECT_EQ(m.m_values[5 * 3 + 4], static_cast<float>(plot3d_fixture::solution_value(1, 4, 3, 0)));
}

TEST(Plot3dDataSet, InconsistentFilesEndTheRun) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, so a damage step can work
    // just from the directory it is given. An ASSERT inside it leaves the lambda, not the test.
    void (*damage)(const std::string& dir);
    // The first text is looked for in the error log and the second in the status message. In
    // grid_short the end at 240 is 44 header bytes, a 4-byte marker and 8 * 3 * 8 = 192 bytes of
    // coordinates.
    const char* lines[2];
  } cases[] = {
      {"fun_count",
       [](const std::string& dir) {
         // The function file of step 2 claims three blocks.
         std::vector<plot3d_fixture::FunctionBlock> fb;
         // The grid has two blocks and this file three. The damage sits in step 2, which shows
         // that reading the grid also checks step files after the first.
         for (int b = 0; b < 3; ++b)
           fb.push_back(plot3d_fixture::function_for(lattice_block(2, 2, 2, 0, 0, 0, 1), b, 2, 2,
                                                     plot3d_fixture::function_value));
         plot3d_fixture::write_function(dir + "/fun000002.f", Encoding(), fb);
       },
       {" ERROR: Number of blocks not matching: 2 != 3 \n", "Number of blocks not matching the grid file"}},
      {"grid_short",
       [](const std::string& dir) {
         // Block 0's record is one value short of i*j*k per array.
         ASSERT_TRUE(plot3d_fixture::write_grid_first_record_short(dir + "/grid.xyz"));
       },
       {" ##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at 240, but expected:232)\n",
        "Incorrect FBLOCK size, verify _mode_usebytecount settings"}},
      {"sol_missing", [](const std::string& dir) { std::filesystem::remove(dir + "/sol000002.q"); },
       {" ##filter_io_reader cannot open data file ", "Failed to open solution step file"}},
      {"sol_dims",
       [](const std::string& dir) {
         std::vector<plot3d_fixture::SolutionBlock> sb;
         sb.push_back(plot3d_fixture::solution_for(lattice_block(2, 2, 2, 0, 0, 0, 1), 0, 1,
                                                   plot3d_fixture::solution_value));
         // Block 0 matches the grid and block 1 has k = 3 instead of 2, so the comparison has to
         // go past the first block to find it.
         sb.push_back(plot3d_fixture::solution_for(lattice_block(2, 2, 3, 0, 0, 0, 1), 1, 1,
                                                   plot3d_fixture::solution_value));
         plot3d_fixture::write_solution(dir + "/sol000001.q", Encoding(), sb);
       },
       {" is 2 x 2 x 3, but the grid block is 2 x 2 x 2.\n", "Block dimensions not matching the grid"}},
      {"too_many_vars",
       [](const std::string& dir) {
         std::vector<plot3d_fixture::FunctionBlock> fb;
         for (int b = 0; b < 2; ++b)
           fb.push_back(plot3d_fixture::function_for(lattice_block(2, 2, 2, 0, 0, 0, 1), b, 17, 1,
                                                     plot3d_fixture::function_value));
         plot3d_fixture::write_function(dir + "/fun000001.f", Encoding(), fb);
       },
       {" block 0 has 17 variables; at most 16 are supported.\n", "Unsupported number of function variables"}},
      {"grid_dims",
       [](const std::string& dir) {
         plot3d_fixture::GridBlock g = lattice_block(2, 2, 2, 0, 0, 0, 1);
         g.k = 0;
         plot3d_fixture::write_grid(dir + "/grid.xyz", Encoding(), {g, g});
       },
       {" block 0 has the dimensions 2 x 2 x 0.\n", "Invalid block dimensions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logs logs(std::string("dsdeath_") + c.name);
    DataSet d;
    d.blocks = {lattice_block(2, 2, 2, 0, 0, 0, 1), lattice_block(2, 2, 2, 1, 0, 0, 1)};
    d.with_function = true;
    ASSERT_TRUE(plot3d_fixture::write_dataset(logs.dir, d));
    // The damage falls between writing and reading, so it is read_grid_dataset that must refuse
    // the files, before any block value is asked for. The configuration is untouched and still has
    // to parse.
    c.damage(logs.dir);
    Fparam fp = param_for(logs.dir, d);
    plot3d_state st;
    ASSERT_TRUE(read_plot3d_config(fp, st.config).ok());
    const plot3d_status rs = read_grid_dataset(fp, st);
    const std::string err = logs.err();
    EXPECT_TRUE(contains(err, c.lines[0])) << err;
    EXPECT_TRUE(contains(abort_text(rs), std::string("##!! Error: ") + c.lines[1] + ". !!## | Aborting at line "))
        << abort_text(rs);
  }
}

TEST(Plot3dSteps, MissingFunctionStepFileEndsTheRun) {
  Logs logs("fun_missing");
  DataSet d;
  d.blocks = two_blocks();
  d.with_function = true;
  d.extra_config = "function_mode_useblockcount=0\n";  // not seen while the header is read
  plot3d_state st;
  Fparam fp = load(logs.dir, d, st);
  // The file is removed after load because a step file missing earlier would already end the grid
  // read. This way the failure comes from the step read's own attempt to open it.
  std::filesystem::remove(logs.dir + "/fun000002.f");
  Model m;
  prepare_model(m, st, 0, 2);
  // Step 1 has to succeed first, which ties the failure that follows to the file of step 2 and not
  // to the model or the state.
  ASSERT_TRUE(plot3d_getBlockValuesForTstep(fp, &st, m, 1).ok());
  const plot3d_status rs = plot3d_getBlockValuesForTstep(fp, &st, m, 2);
  const std::string err = logs.err();
  EXPECT_TRUE(contains(err, " ##filter_io_reader cannot open data file " + logs.dir + "/fun000002.f \n")) << err;
  EXPECT_TRUE(contains(abort_text(rs), "##!! Error: Failed to open function step data file. !!## | Aborting at line 111"))
      << abort_text(rs);
}

TEST(Plot3dRun, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    // Kept as an int and cast to OutputLayout below. The numvars row uses 0, the layout that
    // accepts several blocks, so that its refusal can come from the variable count alone.
    int file_type;
    const char* extra;
    const char* line;
  } cases[] = {
      {"layout1", 1, "", " PLOT3D data set of 2 blocks can not be written in file_type 1: multi-block input needs file_type 0.\n"},
      {"layout2", 2, "", " PLOT3D data set of 2 blocks can not be written in file_type 2: multi-block input needs file_type 0.\n"},
      {"numvars", 0, "solution_num_vars=4\n",
       " PLOT3D solution num_vars 4 is not supported: a solution block holds 5 variables.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logs logs(std::string("refuse_") + c.name);
    DataSet d;
    d.blocks = two_blocks();
    d.extra_config = c.extra;
    ASSERT_TRUE(plot3d_fixture::write_dataset(logs.dir, d));
    Fparam fp = param_for(logs.dir, d);
    // The output directory is separate from the one with the input and the logs; otherwise it
    // could not be tested for being empty.
    const std::string out = scratch_dir(std::string("refuse_out_") + c.name);
    fp.out_dir = out;
    fp.out_prefix = "case";
    fp.file_type = static_cast<OutputLayout>(c.file_type);
    Model m;
    const std::unique_ptr<InputReader> in = make_plot3d_reader();
    // convert_run reads the configuration and the data set itself through the reader, so there is
    // no load here. It reports a refusal by returning 1.
    EXPECT_EQ(convert_run(fp, m, *in), 1);
    EXPECT_TRUE(contains(logs.err(), c.line)) << logs.err();
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_EQ(in->block_count(), 0);  // the reader let its data set go
    // The caller's model must not keep the block table of a run that was refused.
    EXPECT_TRUE(m.multi_block.block_node_offsets.empty());
  }
}

TEST(Plot3dSteps, TruncatedStepFileIsRefusedBeforeAllocating) {
  Logs logs("sol_truncated");
  DataSet d;
  d.blocks = two_blocks();
  plot3d_state st;
  Fparam fp = load(logs.dir, d, st);
  // Keep the header and block 0's first record; cut into its data record.
  const std::string path = logs.dir + "/sol000002.q";
  // The 44 header bytes and the first record of 4 doubles with markers (32 + 8 = 40) stay. After
  // the next 4-byte marker 100 bytes remain, while the 8 nodes need 8 * 5 * 8 = 320, so the count
  // has to be checked against the bytes left.
  std::filesystem::resize_file(path, 44 + 40 + 4 + 100);
  Model m;
  prepare_model(m, st, 0, 2);
  const plot3d_status rs = plot3d_getBlockValuesForTstep(fp, &st, m, 2);
  const std::string err = logs.err();
  EXPECT_TRUE(contains(err, " solution block nodes: count 8 does not fit in the 100 bytes left of " + path + ".\n"))
      << err;
  EXPECT_TRUE(contains(abort_text(rs), "##!! Error: Failed to read solution block data. !!## | Aborting at line 103"))
      << abort_text(rs);
}

// Value tables that do not fit the block, or a block or step outside the
// data set, end the run as a failed step read, after one line that says why.
TEST(Plot3dSteps, TablesThatDoNotFitTheBlockEndTheRunAsAFailedStepRead) {
  struct Case {
    const char* name;
    // Step and run are passed by reference so that a case can replace the arguments of the call as
    // well as damage the model.
    void (*damage)(Model& m, int64_t& step, plot3d_state*& run);
    const char* line;
  } cases[] = {
      {"no_run", [](Model&, int64_t&, plot3d_state*& run) { run = nullptr; }, " PLOT3D block 0, step 1 is not in the data set.\n"},
      {"step_before", [](Model&, int64_t& step, plot3d_state*&) { step = 0; }, " PLOT3D block 0, step 0 is not in the data set.\n"},
      {"step_after", [](Model&, int64_t& step, plot3d_state*&) { step = 3; }, " PLOT3D block 0, step 3 is not in the data set.\n"},
      {"block_after", [](Model& m, int64_t&, plot3d_state*&) { m.m_block = 2; }, " PLOT3D block 2, step 1 is not in the data set.\n"},
      {"kinds", [](Model& m, int64_t&, plot3d_state*&) { m.m_nkinds = 4; },
       " PLOT3D block 0: the value tables do not hold 5 kinds of 8 nodes.\n"},
      {"values", [](Model& m, int64_t&, plot3d_state*&) { m.m_values.pop_back(); },
       " PLOT3D block 0: the value tables do not hold 5 kinds of 8 nodes.\n"},
      {"ranges", [](Model& m, int64_t& step, plot3d_state*&) {
         // Two steps of 5 kinds need 10 range entries. Cut to 5, the table still covers the row of
         // step 1, but step 2 needs entries 5 to 9, so the step is moved there.
         step = 2;
         m.m_value_max.resize(5);
       },
       " PLOT3D block 0: the value tables do not hold 5 kinds of 8 nodes.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logs logs(std::string("tables_") + c.name);
    DataSet d;
    d.blocks = two_blocks();
    plot3d_state st;
    Fparam fp = load(logs.dir, d, st);
    Model m;
    prepare_model(m, st, 0, 2);
    int64_t step = 1;
    // A separate pointer lets a case pass null while st itself stays intact.
    plot3d_state* run = &st;
    c.damage(m, step, run);
    const plot3d_status rs = plot3d_getBlockValuesForTstep(fp, run, m, step);
    EXPECT_EQ(abort_text(rs),
              "##!! Error: Failed to read step data. !!## | Aborting at line 209 in "
              "filter_server/Filter/filter_io_plot3d/filter_io_plot3d.cpp.\n");
    // The whole error log is compared, not searched, so a second line from the reader would fail
    // the test.
    EXPECT_EQ(logs.err(), c.line);
  }
}

// Two runs side by side in one process, each with its own state: the reads
// of one never see the configuration or the data set of the other.
TEST(Plot3dSteps, TwoRunsSideBySideKeepTheirOwnState) {
  // Building the second Logs redirects both logs to side_b, so the first serves here as a data
  // directory. No log text is checked in this test.
  Logs logs_a("side_a");
  Logs logs_b("side_b");
  DataSet a;
  a.blocks = two_blocks();
  // The two sets differ in encoding, block sizes, number of blocks, kinds and steps, so a setting
  // taken from the other run would give wrong values or a failed read.
  a.grid = a.solution = enc(true, true, false, true);
  DataSet b;
  b.blocks = {lattice_block(3, 3, 2, 0, 0, 0, 1), lattice_block(2, 2, 4, 5, 5, 5, 2), lattice_block(2, 2, 2, 0, 9, 0, 1)};
  b.grid = b.solution = b.function = enc(false, false, true, false);
  b.with_function = true;
  b.nvars = 3;
  b.start_step = 3;
  b.end_step = 4;
  plot3d_state st_a, st_b;
  const Fparam fp_a = load(logs_a.dir, a, st_a);
  const Fparam fp_b = load(logs_b.dir, b, st_b);
  ASSERT_EQ(st_a.dataset->nblocks, 2);
  ASSERT_EQ(st_b.dataset->nblocks, 3);
  for (int32_t blk = 0; blk < 2; ++blk) {
    Model ma, mb;
    prepare_model(ma, st_a, blk, 2);
    prepare_model(mb, st_b, blk, 2);
    EXPECT_EQ(ma.m_nkinds, 5);
    EXPECT_EQ(mb.m_nkinds, 8);
    for (int64_t s = 0; s < 2; ++s) {
      // The two reads alternate inside the step loop, so each follows directly on work done for
      // the other state.
      ASSERT_TRUE(plot3d_getBlockValuesForTstep(fp_a, &st_a, ma, a.start_step + s).ok());
      ASSERT_TRUE(plot3d_getBlockValuesForTstep(fp_b, &st_b, mb, b.start_step + s).ok());
      const int64_t last_a = ma.m_nnodes - 1, last_b = mb.m_nnodes - 1;
      EXPECT_EQ(ma.m_values[last_a * 5 + 4],
                static_cast<float>(plot3d_fixture::solution_value(blk, 4, last_a, a.start_step + s)));
      EXPECT_EQ(mb.m_values[last_b * 8 + 4],
                static_cast<float>(plot3d_fixture::solution_value(blk, 4, last_b, b.start_step + s)));
      // Kind 7 is function variable 2, as the 5 solution variables come first: 5 + 2 = 7.
      EXPECT_EQ(mb.m_values[last_b * 8 + 7],
                static_cast<float>(plot3d_fixture::function_value(blk, 2, last_b, b.start_step + s)));
    }
    float mn[3], mx[3];
    plot3d_dataset_extents(&st_b, mn, mx);
    EXPECT_EQ(mx[2], 11.0f);  // block 1 of b reaches z = 5 + 3 * 2
    // Asking for the extents of a after those of b shows that the second answer is not left over
    // from the first.
    plot3d_dataset_extents(&st_a, mn, mx);
    EXPECT_EQ(mx[2], 1.5f);
  }
}
