// Every way a PLOT3D run can fail on its input, through the real binary:
// the whole error log, the progress marks on standard output and the exit
// status of each, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "p3d_test_util.h"
#include "plot3d_writer.h"
#include "run_binary.h"

using namespace lumo;

using plot3d_fixture::DataSet;
using plot3d_fixture::Encoding;
using plot3d_fixture::lattice_block;
using plot3d_fixture::RecordWriter;

namespace {

// Directory part of the source path that closes each expected abort line. Callers of abort_line
// pass only the base name, and the ".cpp" is added there.
const std::string kSrc = "filter_server/Filter/filter_io_plot3d/";

// The fatal-abort line as the error log holds it.
std::string abort_line(const std::string& message, int line, const std::string& file) {
  // A full stop is added after the message, so a text that already ends in one, such as "Cannot
  // open config file.", comes out with two. The position and the source file belong to the
  // compared bytes, so an abort reported from another place fails its case.
  return "  ##!! Error: " + message + ". !!## | Aborting at line " + std::to_string(line) + " in " + kSrc + file +
         ".cpp.\n";
}

// Binary without record markers; byte order and precision keep the Encoding defaults. Data then
// starts at byte 0 and offsets can be counted directly: a grid of two 2x2x2 blocks has a 4-byte
// block count, 24 bytes of dimensions and 8 x 3 x 8 = 192 bytes of double coordinates for each
// block. Cutting at 4 + 24 + 192 + 100 therefore leaves 100 bytes of block 1.
Encoding plain() {
  Encoding e;
  e.markers = false;
  return e;
}

// Both flags have to be cleared, because markers are on by default and a text file has none.
Encoding text() {
  Encoding e;
  e.binary = false;
  e.markers = false;
  return e;
}

// Writes a file of raw 32-bit integers (little endian, no markers).
void write_ints(const std::string& path, std::initializer_list<int32_t> v) {
  RecordWriter w;
  // A failed ASSERT leaves only this helper. The case that called it still runs the binary,
  // although the test is already marked as failed.
  ASSERT_TRUE(w.open(path, plain()));
  std::vector<int32_t> a(v);
  // The writer is told the payload length in bytes before the payload, 4 for each integer, so {0,
  // 2, 2, 2} announces 16.
  w.begin(4 * static_cast<int64_t>(a.size()));
  w.put_ints(a.data(), static_cast<int64_t>(a.size()));
  w.end();
  ASSERT_TRUE(w.close());
}

// One failing run: the data set to write, the harm done to it and the outputs it must produce. The
// input directory gets its path at run time, which is why the expected texts need a placeholder
// for it.
struct Case {
  const char* name;
  // Left empty when the default data set is written unchanged; the loop tests for that before
  // calling.
  std::function<void(DataSet&)> setup;           // before the files are written
  // Left empty when setup alone makes the run fail, as with 17 function variables.
  std::function<void(const std::string&)> damage;  // on the input directory afterwards
  // Expected error log; "@" stands for the input directory.
  std::string err;
  // Compared in full, but "@" is not expanded here, so a path cannot be expected on standard
  // output.
  std::string out;  // expected standard output
  // Matched against the end of the run log only, so it shows how far the run had got when it
  // stopped.
  std::string run_tail;  // expected last line of the run log ("@" as above)
};

// Turns "@/grid.xyz" into the full path that the binary prints. Every "@" is replaced, so an
// expected text cannot contain a literal one.
std::string expand(const std::string& s, const std::string& dir) {
  std::string r;
  for (char c : s) {
    if (c == '@') r += dir;
    else r += c;
  }
  return r;
}

// Last run-log lines: after the parameter dump, after the grid banner,
// after the extents of all blocks, when block 0 asks for step 2.
const std::string kAfterParams = " #### Little endian\n";
// A run log that ends here shows that the grid was being read but the extents of its blocks were
// never reached.
const std::string kGridBanner = " =====================================================\n";
// These numbers follow from the two default blocks: both span 0 to 1 in y and z, and the second
// starts at x = 1, so max_x is 2. Moving or resizing those blocks changes this text.
const std::string kExtents = " ## All blocks  =>[ max_x:+2.00000   max_y:+1.00000   max_z:+1.00000] \t \n";
// The number is the step itself, not its position: the runs start at step 1, so position 1 is step
// 2.
const std::string kStep2 = " ## plot3d_getBlockValuesForTstep for block: 000000, step:000002\n";

// Standard output once the run has got past reading its configuration file; the two cases that
// fail in that file stop after "Initializing".
const std::string kStart = "Initializing\nReading Grid Coordinates\n";
// Standard output of a run that fails while block 0 reads step position s.
std::string failing_at_step(int steps_done) {
  // The 80 blanks between two carriage returns wipe the progress line before it is written anew,
  // and they count in the comparison.
  std::string s = kStart + "\r" + std::string(80, ' ') + "\rConverting block 1 of 2 => c..";
  // A finished step leaves "v..", the one in progress a bare "v". With steps_done = 1 the line
  // ends in "c..v..v": block 0 got through step position 0 and stopped in position 1.
  for (int k = 0; k < steps_done; ++k) s += "v..";
  return s + "v";
}

}  // namespace

// The table follows the course of a run: configuration, grid, headers of the solution and function
// files, then block 0 reading its steps. With block counts in use, the step files are opened and
// compared with the grid while the data set is read, so a missing sol000002.q stops the run before
// any block is converted. The step cases set useblockcount=0 for the file type they harm, which
// lets the run go on until block 0 needs that file.
TEST(Plot3dFailures, ErrorLogStdoutAndStatusOfEveryReadingError) {
  // The sizes used to cut files with markers come from a 4-byte marker on each side of a record.
  // For two blocks the count record takes 12 bytes and the dimensions record 4 + 24 + 4 = 32, so
  // the headers end at 44. A solution header of four doubles adds 40, and the next opening marker
  // 4. In the short grid record, coordinates start at 48: reading 192 bytes ends at 240, while a
  // record one double shorter, 184 bytes, should end at 232.
  const Case cases[] = {
      {"config_missing", nullptr, [](const std::string& in) { std::filesystem::remove(in + "/p3d.cfg"); },
       " can not open PLOT3D config: @/p3d.cfg .\n" + abort_line("Cannot open config file.", 82, "filter_io_plot3d_config"),
       "Initializing\n", kAfterParams},
      {"config_value_too_long",
       [](DataSet& d) { d.extra_config = "solution_file_prefix=" + std::string(56, 'p') + "\n"; }, nullptr,
       " PLOT3D config @/p3d.cfg line 17: the value is longer than 55 characters.\n", "Initializing\n", " Reading PLOT3D config file:@/p3d.cfg\n"},
      {"no_grid_configured", nullptr,
       [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_text(in + "/p3d.cfg", "solution_file_prefix=sol\n")); },
       abort_line("Cannot work without a coordinate data file", 112, "filter_io_plot3d"), kStart, " ##\t  read grid: 0 \n"},
      {"grid_missing", nullptr, [](const std::string& in) { std::filesystem::remove(in + "/grid.xyz"); },
       " ##filter_io_reader cannot open data file @/grid.xyz \n" +
           abort_line("Failed to open grid file", 231, "filter_io_plot3d_dataSetG"),
       kStart, kGridBanner},
      {"grid_empty_no_count_marker", nullptr,
       [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_text(in + "/grid.xyz", "")); },
       " unexpected end of file @/grid.xyz.\n" +
           abort_line("Missing FBLOCK byte count, verify _mode_usebytecount settings", 260, "filter_io_file_reader"),
       kStart, kGridBanner},
      {"grid_count_unreadable", [](DataSet& d) { d.grid = plain(); },
       [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_text(in + "/grid.xyz", "ab")); },
       " ##ERROR: readTuple - Expected 1 object of size 4, but was only able to read 0 \n"
       " unexpected end of file @/grid.xyz.\n" +
           abort_line("Failed to read grid file block dimensions", 234, "filter_io_plot3d_dataSetG"),
       kStart, kGridBanner},
      {"grid_count_zero", [](DataSet& d) { d.grid = plain(); },
       [](const std::string& in) { write_ints(in + "/grid.xyz", {0, 2, 2, 2}); },
       " PLOT3D grid file @/grid.xyz: block count 0.\n" +
           abort_line("Failed to read grid file block dimensions", 234, "filter_io_plot3d_dataSetG"),
       kStart, kGridBanner},
      {"grid_count_too_large", [](DataSet& d) { d.grid = plain(); },
       [](const std::string& in) { write_ints(in + "/grid.xyz", {1000, 2, 2, 2}); },
       " block count: count 1000 does not fit in the 12 bytes left of @/grid.xyz.\n" +
           abort_line("Failed to read grid file block dimensions", 234, "filter_io_plot3d_dataSetG"),
       kStart, kGridBanner},
      {"grid_dims_short",
       [](DataSet& d) {
         d.grid = plain();
         // With neither markers nor a count, the dimensions start at byte 0, so the 8 bytes left
         // after the cut hold two of the three integers.
         d.grid_block_count = false;
         // Nothing in the file tells how many blocks follow once the count is gone, so the data
         // set is reduced to one.
         d.blocks.pop_back();
       },
       [](const std::string& in) { std::filesystem::resize_file(in + "/grid.xyz", 8); },
       " ##ERROR: filter_io_readBuffer - Expected 3 objects of size 4, but was only able to read 2 \n"
       " unexpected end of file @/grid.xyz.\n" +
           abort_line("Failed to read block dimensions", 135, "filter_io_plot3d_dataSetG"),
       kStart, kGridBanner},
      {"grid_dims_zero",
       [](DataSet& d) { d.blocks[1].k = 0; }, nullptr,
       " PLOT3D file @/grid.xyz: block 1 has the dimensions 2 x 2 x 0.\n" +
           abort_line("Invalid block dimensions", 135, "filter_io_plot3d_dataSetG"),
       kStart, kGridBanner},
      {"grid_record_one_value_short", nullptr,
       [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_grid_first_record_short(in + "/grid.xyz")); },
       " ##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at 240, but expected:232)\n" +
           abort_line("Incorrect FBLOCK size, verify _mode_usebytecount settings", 310, "filter_io_file_reader"),
       kStart, kGridBanner},
      {"grid_coordinates_cut", [](DataSet& d) { d.grid = plain(); },
       [](const std::string& in) { std::filesystem::resize_file(in + "/grid.xyz", 4 + 24 + 192 + 100); },
       " block nodes: count 8 does not fit in the 100 bytes left of @/grid.xyz.\n" +
           abort_line("Failed to read coordinates", 100, "filter_io_plot3d_coordinateBlock"),
       kStart, kGridBanner},
      {"grid_text_block_too_large_to_count",
       [](DataSet& d) {
         // In a text file the size check compares the count of numbers with the characters left.
         // After the last dimension these are a newline, "1 2 3" and another newline, which gives
         // the 7 bytes of the message.
         d.grid = text();
         // Brings the numbers for each node from three to four. The 8e18 nodes still fit an
         // int64_t, whose limit is about 9.2e18, but 3.2e19 numbers do not, and the log shows that
         // limit as the count.
         d.iblanks = true;
       },
       [](const std::string& in) {
         // 2e9 x 2e9 x 2 nodes of four numbers each: more numbers than an
         // int64_t counts, refused as a block the file cannot hold.
         ASSERT_TRUE(plot3d_fixture::write_text(in + "/grid.xyz", "1\n2000000000 2000000000 2\n1 2 3\n"));
       },
       " block nodes: count 9223372036854775807 does not fit in the 7 bytes left of @/grid.xyz.\n" +
           abort_line("Failed to read coordinates", 100, "filter_io_plot3d_coordinateBlock"),
       kStart, kGridBanner},
      {"grid_text_iblanks_missing",
       [](DataSet& d) {
         d.grid = text();
         // Makes the reader look for eight flags after the 24 coordinates of a block, which is
         // where the second block runs out.
         d.iblanks = true;
       },
       [](const std::string& in) {
         // Two blocks of 2x2x2 whose second block stops after its
         // coordinates; blanks keep the file long enough for its counts.
         std::string t = "2\n2 2 2 2 2 2\n";
         for (int b = 0; b < 2; ++b) {
           // Three coordinates for each of 8 nodes, 48 characters with their blanks.
           for (int v = 0; v < 24; ++v) t += "1 ";
           // Block 0 gets its eight flags and block 1 none, so block 1 passes its coordinates and
           // meets the end of the file at the first flag.
           if (b == 0)
             for (int v = 0; v < 8; ++v) t += "1 ";
         }
         // Block 1 has 48 characters where 32 numbers are expected, too few for a digit and a
         // separator each. The 64 blanks raise that to 112, so the failure comes from the flags
         // and not from the size check.
         t += std::string(64, ' ');
         ASSERT_TRUE(plot3d_fixture::write_text(in + "/grid.xyz", t));
       },
       " unexpected end of file @/grid.xyz.\n" +
           abort_line("Failed to read Iblank information", 106, "filter_io_plot3d_coordinateBlock"),
       kStart, kGridBanner},
      {"solution_missing", nullptr, [](const std::string& in) { std::filesystem::remove(in + "/sol000002.q"); },
       " ##filter_io_reader cannot open data file @/sol000002.q \n" +
           abort_line("Failed to open solution step file", 27, "filter_io_plot3d_dataSetS"),
       kStart, kExtents},
      {"solution_count_unreadable", [](DataSet& d) { d.solution = plain(); },
       [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_text(in + "/sol000002.q", "")); },
       " ##ERROR: readTuple - Expected 1 object of size 4, but was only able to read 0 \n"
       " unexpected end of file @/sol000002.q.\n" +
           abort_line("Failed to read solution file block counts", 123, "filter_io_plot3d_dataSetS"),
       kStart, kExtents},
      {"solution_count_mismatch", [](DataSet& d) { d.solution = plain(); },
       [](const std::string& in) { write_ints(in + "/sol000002.q", {3}); },
       " ERROR: Number of blocks not matching: 2 != 3 \n" +
           abort_line("Number of blocks not matching the grid file", 57, "filter_io_plot3d_dataSetS"),
       kStart, kExtents},
      {"solution_dims_short", [](DataSet& d) { d.solution = plain(); },
       [](const std::string& in) { write_ints(in + "/sol000001.q", {2, 2, 2, 2}); },
       " ##ERROR: filter_io_readBuffer - Expected 3 objects of size 4, but was only able to read 0 \n"
       " unexpected end of file @/sol000001.q.\n" +
           abort_line("Failed to read solution file block dimensions", 72, "filter_io_plot3d_dataSetS"),
       kStart, kExtents},
      {"solution_dims_not_the_grid", [](DataSet& d) { d.solution = plain(); },
       [](const std::string& in) { write_ints(in + "/sol000001.q", {2, 2, 2, 2, 2, 2, 3}); },
       " PLOT3D file @/sol000001.q: block 1 is 2 x 2 x 3, but the grid block is 2 x 2 x 2.\n" +
           abort_line("Block dimensions not matching the grid", 26, "filter_io_plot3d_dataSetS"),
       kStart, kExtents},
      {"function_missing", [](DataSet& d) { d.with_function = true; },
       [](const std::string& in) { std::filesystem::remove(in + "/fun000002.f"); },
       " ##filter_io_reader cannot open data file @/fun000002.f \n" +
           abort_line("Failed to open function step data file", 111, "filter_io_plot3d_dataSetF"),
       kStart, kExtents},
      {"function_count_unreadable",
       [](DataSet& d) {
         // The function file is an optional part of the data set; grid and solution stay intact,
         // so the run gets as far as the function headers.
         d.with_function = true;
         // Without markers the single byte "x" meets the read of the 4-byte count itself; with
         // them the run would stop at the missing byte count instead.
         d.function = plain();
       },
       [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_text(in + "/fun000001.f", "x")); },
       " ##ERROR: readTuple - Expected 1 object of size 4, but was only able to read 0 \n"
       " unexpected end of file @/fun000001.f.\n" +
           abort_line("Failed to read function file block counts", 130, "filter_io_plot3d_dataSetF"),
       kStart, kExtents},
      {"function_count_mismatch",
       [](DataSet& d) {
         d.with_function = true;
         // The one integer that replaces the file is then read as the block count, 1 against the 2
         // blocks of the grid.
         d.function = plain();
       },
       [](const std::string& in) { write_ints(in + "/fun000002.f", {1}); },
       " ERROR: Number of blocks not matching: 2 != 1 \n" +
           abort_line("Number of blocks not matching the grid file", 57, "filter_io_plot3d_dataSetF"),
       kStart, kExtents},
      {"function_dims_short",
       [](DataSet& d) {
         d.with_function = true;
         // A function header has four integers for each block, the dimensions and the number of
         // variables. After the count 2 and one group {2, 2, 2, 2} the file ends, so block 1 finds
         // 0 of its 4 objects.
         d.function = plain();
       },
       [](const std::string& in) { write_ints(in + "/fun000001.f", {2, 2, 2, 2, 2}); },
       " ##ERROR: filter_io_readBuffer - Expected 4 objects of size 4, but was only able to read 0 \n"
       " unexpected end of file @/fun000001.f.\n" +
           abort_line("Failed to read function file block dimensions", 72, "filter_io_plot3d_dataSetF"),
       kStart, kExtents},
      {"function_too_many_vars",
       [](DataSet& d) {
         d.with_function = true;
         // One above the limit of 16. The file is written in full with this number, so nothing has
         // to be damaged afterwards.
         d.nvars = 17;
       },
       nullptr,
       " PLOT3D function file @/fun000001.f: block 0 has 17 variables; at most 16 are supported.\n" +
           abort_line("Unsupported number of function variables", 35, "filter_io_plot3d_dataSetF"),
       kStart, kExtents},
      // From here on the data set is read and block 0 fails at a step.
      {"step_solution_missing", [](DataSet& d) { d.extra_config = "solution_mode_useblockcount=0\n"; },
       [](const std::string& in) { std::filesystem::remove(in + "/sol000002.q"); },
       " ##filter_io_reader cannot open data file @/sol000002.q \n" +
           abort_line("Failed to open solution step file", 27, "filter_io_plot3d_dataSetS"),
       failing_at_step(1), kStep2},
      {"step_solution_header_cut", [](DataSet& d) { d.extra_config = "solution_mode_useblockcount=0\n"; },
       [](const std::string& in) { std::filesystem::resize_file(in + "/sol000002.q", 44 + 4 + 20); },
       " ##ERROR: readTuple - Expected 1 object of size 8, but was only able to read 0 \n"
       " unexpected end of file @/sol000002.q.\n" +
           abort_line("Failed to read solution block header (mach,alpha,reyn,time", 90, "filter_io_plot3d_solutionBlock"),
       failing_at_step(1), kStep2},
      {"step_solution_data_cut", [](DataSet& d) { d.extra_config = "solution_mode_useblockcount=0\n"; },
       [](const std::string& in) { std::filesystem::resize_file(in + "/sol000002.q", 44 + 40 + 4 + 100); },
       " solution block nodes: count 8 does not fit in the 100 bytes left of @/sol000002.q.\n" +
           abort_line("Failed to read solution block data", 103, "filter_io_plot3d_solutionBlock"),
       failing_at_step(1), kStep2},
      {"step_solution_block_outside", [](DataSet& d) { d.extra_config = "solution_mode_useblockcount=0\n"; },
       [](const std::string& in) { std::filesystem::resize_file(in + "/sol000002.q", 20); },
       " unexpected end of file @/sol000002.q.\n" +
           abort_line("Failed to skip to the block in the step file", 157, "filter_io_plot3d_dataSetS"),
       failing_at_step(1), kStep2},
      {"step_solution_record_marker_missing", [](DataSet& d) { d.extra_config = "solution_mode_useblockcount=0\n"; },
       [](const std::string& in) { std::filesystem::resize_file(in + "/sol000002.q", 44); },
       " unexpected end of file @/sol000002.q.\n" +
           abort_line("Missing FBLOCK byte count, verify _mode_usebytecount settings", 260, "filter_io_file_reader"),
       failing_at_step(1), kStep2},
      {"step_text_solution_header_cut",
       [](DataSet& d) {
         // The text that replaces the file has the count 2 and the dimensions of one block, four
         // integers where the header needs seven, so it runs out while the reader is still on its
         // way to the data of block 0.
         d.solution = text();
         d.extra_config = "solution_mode_useblockcount=0\n";
       },
       [](const std::string& in) { ASSERT_TRUE(plot3d_fixture::write_text(in + "/sol000002.q", "2\n2 2 2\n")); },
       " ##ERROR: readTuple - Expected 1 object of type %d, but was only able to read -1 \n"
       " unexpected end of file @/sol000002.q.\n" +
           abort_line("Failed to skip to the block in the step file", 176, "filter_io_plot3d_dataSetS"),
       failing_at_step(1), kStep2},
      {"step_function_missing",
       [](DataSet& d) {
         d.with_function = true;
         // Same purpose as the solution setting in the cases above: the missing file is noticed
         // when block 0 reaches step 2, not while the headers are read.
         d.extra_config = "function_mode_useblockcount=0\n";
       },
       [](const std::string& in) { std::filesystem::remove(in + "/fun000002.f"); },
       " ##filter_io_reader cannot open data file @/fun000002.f \n" +
           abort_line("Failed to open function step data file", 111, "filter_io_plot3d_dataSetF"),
       failing_at_step(1), kStep2},
      {"step_function_data_cut",
       [](DataSet& d) {
         d.with_function = true;
         // The header is then 4 + 2 x 16 = 36 bytes, and the cut leaves 60 bytes of values. Even
         // one double for each of the 8 nodes would need 64.
         d.function = plain();
         d.extra_config = "function_mode_useblockcount=0\n";
       },
       [](const std::string& in) { std::filesystem::resize_file(in + "/fun000002.f", 36 + 60); },
       " function block nodes: count 8 does not fit in the 60 bytes left of @/fun000002.f.\n" +
           abort_line("Failed to read function block", 358, "filter_io_plot3d_dataSetF"),
       failing_at_step(1), " #### Read function block  0 step 1  into m_values[]\n"},
  };
  for (const Case& c : cases) {
    // Names the case in every failure message, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    // A directory for each case keeps its logs and damaged files apart from those of the others.
    const std::string dir = make_temp_dir(std::string("p3dfail_") + c.name);
    const std::string in = dir + "/in", out = dir + "/out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    // Built anew for each case, so what one setup changes does not reach the next. Both blocks
    // have 2 x 2 x 2 = 8 nodes, the count 8 in the "does not fit" messages.
    DataSet d;
    d.blocks = {lattice_block(2, 2, 2, 0, 0, 0, 1), lattice_block(2, 2, 2, 1, 0, 0, 1)};
    if (c.setup) c.setup(d);
    // setup has to come before this call and damage after it, because writing the data set would
    // put back a file that had been removed or cut.
    ASSERT_TRUE(plot3d_fixture::write_dataset(in, d));
    if (c.damage) c.damage(in);
    // Steps 1 to 2 use the files numbered 000001 and 000002. Harming only the second lets block 0
    // finish one step first, which failing_at_step(1) expects.
    const std::string param = "in_dir=" + in + "\nout_dir=" + out + "\nout_prefix=case\nstart_step=1\nend_step=2\n" +
                              "n_layer=0\nplot3d_config_file=p3d.cfg\n";
    ASSERT_TRUE(write_file(dir + "/param.txt", param));
    // The variables give only the stem of each log; the binary adds ".0000", and the checks below
    // read the files under that name.
    RunResult r = run_filter({dir + "/param.txt"}, dir, {{"FILTER_LOGFILE", dir + "/run"}, {"FILTER_ERRFILE", dir + "/err"}});
    EXPECT_EQ(r.status, 1);
    // The whole log is compared, so an additional message fails the case just as a missing one
    // does.
    EXPECT_EQ(read_file(dir + "/err.0000"), expand(c.err, in));
    EXPECT_EQ(r.out, c.out);
    // One line on standard error: the first line of the error log, without
    // the blanks around it, and where the log is.
    const std::string err = expand(c.err, in);
    // Where the log has a reader message followed by an abort line, only the reader message is
    // expected on standard error.
    std::string first = err.substr(0, err.find('\n'));
    // Blanks are stripped at the ends only: " ##filter_io_reader cannot open data file @/grid.xyz
    // " loses one on each side and keeps those between the words.
    first.erase(0, first.find_first_not_of(" "));
    first.erase(first.find_last_not_of(" ") + 1);
    EXPECT_EQ(r.err, "lumo_filter: " + first + details_in_logs(dir + "/err.0000", dir + "/run.0000") + "\n");
    const std::string run = read_file(dir + "/run.0000");
    const std::string tail = expand(c.run_tail, in);
    // The size test has to come first: the subtraction is unsigned, so a log shorter than the tail
    // would give a huge position and compare would throw.
    EXPECT_TRUE(run.size() >= tail.size() && run.compare(run.size() - tail.size(), tail.size(), tail) == 0)
        << run.substr(run.size() > 400 ? run.size() - 400 : 0);
  }
}
