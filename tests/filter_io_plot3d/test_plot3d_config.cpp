/*
 * Checks how read_plot3d_config turns key=value text into the coordinate, solution and function
 * records of a plot3d_configuration, and which status and log lines it leaves. A test first builds
 * a Logs object, then writes its config text into that object's directory and parses it. That
 * order matters, because building Logs empties the directory and redirects both logs. Results are
 * read back from two places: the parsed fields and the text of the run or error log.
 */
#include <gtest/gtest.h>

#include "filter_io_plot3d/filter_io_plot3d_config.h"
#include "p3d_test_util.h"
#include "plot3d_writer.h"

using namespace lumo;

using namespace p3dtest;

namespace {

// The directory must exist already. A failed write is reported with EXPECT_TRUE because the ASSERT
// macros return without a value and so cannot be used in a function that returns Fparam.
Fparam config_param(const std::string& dir, const std::string& text) {
  EXPECT_TRUE(plot3d_fixture::write_text(dir + "/p3d.cfg", text));
  Fparam fp;
  fp.in_dir = dir;
  fp.plot3d_config_file = "p3d.cfg";
  return fp;
}

}  // namespace

TEST(Plot3dConfig, EmptyFileGivesDefaults) {
  Logs logs("cfg_empty");
  Fparam fp = config_param(logs.dir, "");
  plot3d_configuration c;
  ASSERT_TRUE(read_plot3d_config(fp, c).ok());
  // The three records share their mode defaults, so one loop covers them; num_vars differs per
  // record and is checked after it.
  for (const plot3d_config* r : {&c.coordinate, &c.solution, &c.function}) {
    EXPECT_EQ(r->read_mode, 0);
    EXPECT_EQ(r->mode_precision, 3);
    EXPECT_EQ(r->mode_usebytecount, 1);
    EXPECT_EQ(r->mode_useblockcount, 1);
    EXPECT_EQ(r->mode_iblanks, 0);
    EXPECT_EQ(r->mode_endian, 0);
    EXPECT_EQ(r->file_given, 0);
    EXPECT_TRUE(r->file_prefix.empty());
  }
  EXPECT_EQ(c.coordinate.num_vars, 3);
  EXPECT_EQ(c.solution.num_vars, 5);
  EXPECT_EQ(c.function.num_vars, 0);
  EXPECT_EQ(c.field_type, "irregular");
  EXPECT_TRUE(contains(logs.run(), " Reading PLOT3D config file:" + logs.dir + "/p3d.cfg\n"));
}

TEST(Plot3dConfig, KeysSwitchModesAndDumpShowsThem) {
  Logs logs("cfg_keys");
  Fparam fp = config_param(logs.dir,
                           "coordinate_file_prefix=grid\n"
                           "coordinate_file_suffix=x\n"
                           "coordinate_read_mode=binary\n"
                           "coordinate_mode_precision=float\n"
                           "coordinate_mode_endian=big\n"
                           "coordinate_mode_iblanks=1\n"
                           "coordinate_num_vars=7\n"
                           "solution_num_vars=5\n"
                           "solution_mode_usebytecount=0\n"
                           "solution_mode_usebytecount=1\n"  // cannot switch back on
                           "solution_mode_useblockcount=0\n"
                           "function_field_type=uniform\n"
                           "function_mode_endian=little\n"
                           "function_file_prefix = skipped\n"  // blank before '=': no match
                           "#coordinate_read_mode=ascii\n"
                           "#solution_file_prefix=commented\n"
                           "other_file_prefix=nobody\n"
                           "junk line\n"
                           "solution_file_prefix=   sol\n");
  // Lines that match no key are passed over without failing the read. A blank before '=' spoils
  // the match, so the function prefix stays unset, while blanks after '=' are dropped and "   sol"
  // is stored as "sol".
  plot3d_configuration c;
  ASSERT_TRUE(read_plot3d_config(fp, c).ok());
  EXPECT_EQ(c.coordinate.file_prefix, "grid");
  EXPECT_EQ(c.coordinate.file_suffix, "x");
  EXPECT_EQ(c.coordinate.read_mode, 1);
  EXPECT_EQ(c.coordinate.mode_precision, 2);
  EXPECT_EQ(c.coordinate.mode_endian, 1);
  EXPECT_EQ(c.coordinate.mode_iblanks, 1);
  EXPECT_EQ(c.coordinate.file_given, 1);
  EXPECT_EQ(c.coordinate.num_vars, 7);
  EXPECT_EQ(c.solution.num_vars, 5);
  // The text sets this key to 0 and then to 1; the result stays 0 because the key can clear the
  // flag but not set it again.
  EXPECT_EQ(c.solution.mode_usebytecount, 0);
  EXPECT_EQ(c.solution.mode_useblockcount, 0);
  EXPECT_EQ(c.solution.file_prefix, "sol");
  EXPECT_EQ(c.solution.file_given, 1);
  EXPECT_EQ(c.function.file_given, 0);
  EXPECT_EQ(c.function.mode_endian, 0);
  EXPECT_EQ(c.field_type, "uniform");

  // The dump is compared as one string, so its order, tabs and trailing blanks count. Its "read
  // grid" line shows file_given: 1, 1 and 0 here. Endianness, block count use and field type are
  // not in this text, so the field checks above cover them.
  const std::string expected =
      " ## PLOT3D Coordinate params:\n"
      " ##\t grid_file_prefix:grid \n"
      " ##\t grid_file_suffix:x \n"
      " ##\t  has_iblanks: 1 \n"
      " ##\t  readmode: 1 \n"
      " ##\t  precision: 2 \n"
      " ##\t  use bytecount: 1 \n"
      " ##\t  num vars: 7 \n"
      " ##\t  read grid: 1 \n"
      " ## PLOT3D Solution params:\n"
      " ##\t grid_file_prefix:sol \n"
      " ##\t grid_file_suffix: \n"
      " ##\t  has_iblanks: 0 \n"
      " ##\t  readmode: 0 \n"
      " ##\t  precision: 3 \n"
      " ##\t  use bytecount: 0 \n"
      " ##\t  num vars: 5 \n"
      " ##\t  read grid: 1 \n"
      " ## PLOT3D Function params:\n"
      " ##\t grid_file_prefix: \n"
      " ##\t grid_file_suffix: \n"
      " ##\t  has_iblanks: 0 \n"
      " ##\t  readmode: 0 \n"
      " ##\t  precision: 3 \n"
      " ##\t  use bytecount: 1 \n"
      " ##\t  num vars: 0 \n"
      " ##\t  read grid: 0 \n";
  EXPECT_TRUE(contains(logs.run(), expected)) << logs.run();
}

// A value over its limit fails the read instead of being cut short: the suffix abcdefghijkl has 12
// characters where 11 are allowed.
TEST(Plot3dConfig, OverlongValuesAreRefused) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"coordinate_file_suffix=abcdefghijkl\n", "file_suffix abcdefghijkl is longer than 11 characters"},
      {"coordinate_file_prefix=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
       "the value is longer than 55 characters"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Logs logs("cfg_long" + std::to_string(n++));
    Fparam fp = config_param(logs.dir, std::string("# head\n") + c.line);
    plot3d_configuration cfg;
    const plot3d_status st = read_plot3d_config(fp, cfg);
    EXPECT_TRUE(st.failed) << c.line;
    EXPECT_EQ(abort_text(st), "") << c.line;  // refused with its own line alone
    EXPECT_TRUE(contains(logs.err(), "line 2: ")) << logs.err();
    EXPECT_TRUE(contains(logs.err(), c.message)) << logs.err();
  }
}

TEST(Plot3dConfig, MissingFileAborts) {
  Logs logs("cfg_missing");
  Fparam fp;
  fp.in_dir = logs.dir;
  fp.plot3d_config_file = "nope.cfg";
  plot3d_configuration cfg;
  const plot3d_status st = read_plot3d_config(fp, cfg);
  const std::string err = logs.err();
  EXPECT_TRUE(contains(err, " can not open PLOT3D config: " + logs.dir + "/nope.cfg .\n")) << err;
  // The two dots arise because the message ends in its own full stop and abort_text adds another.
  // The number 82 is compared too, so the status has to keep carrying it.
  EXPECT_TRUE(contains(abort_text(st), "##!! Error: Cannot open config file.. !!## | Aborting at line 82 in "))
      << abort_text(st);
}
