// The parameter file through the real run and error logs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/fparam.h"
#include "run_binary.h"

using namespace lumo;

namespace {

// Points both logs at files of a fresh directory for the length of a test.
class LogDir {
 public:
  // The directory name is made first, since both variables are built from it. Logs are closed
  // before the variables change, so that a log still open from an earlier case is not carried over
  // into this one.
  explicit LogDir(const std::string& name) : dir(make_temp_dir(name)) {
    log_close_all();
    ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
    ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
  }
  // Undoes the constructor in a fixed order: the logs are closed while their directory still
  // exists, then the variables go, then the directory with everything the test wrote in it.
  ~LogDir() {
    log_close_all();
    ::unsetenv("FILTER_LOGFILE");
    ::unsetenv("FILTER_ERRFILE");
    std::filesystem::remove_all(dir);
  }
  // The variable holds only the base name; the log itself is found under that name plus ".0000".
  // Callers run log_close_all() first, so that the text is complete on disk when it is read.
  std::string run_log() const { return read_file(dir + "/run.0000"); }
  std::string err_log() const { return read_file(dir + "/err.0000"); }
  // Public because the tests also place their parameter files here, so these vanish together with
  // the logs.
  std::string dir;
};

// True when every text of parts occurs in s, in this order.
::testing::AssertionResult contains_in_order(const std::string& s, const std::vector<std::string>& parts) {
  // Start of the part of s not yet matched. With an empty parts list the loop does not run and the
  // result is success.
  size_t at = 0;
  for (const auto& p : parts) {
    size_t f = s.find(p, at);
    if (f == std::string::npos)
      return ::testing::AssertionFailure() << "missing (in order) \"" << p << "\" in:\n" << s;
    // Continues behind the match, not at it, so a text listed twice must occur twice and two texts
    // cannot share characters.
    at = f + p.size();
  }
  return ::testing::AssertionSuccess();
}

// The dump of a parameter set left at its defaults. It is passed to contains_in_order as one
// single text, so its lines must follow each other with nothing between them, and spacing and line
// order count too.
const std::string kDefaultDump =
    " NEW:param->input_format     : 0\n"
    " param->in_dir     : .\n"
    " param->in_prefix  : \n"
    " param->in_suffix  : \n"
    " param->out_dir    : .\n"
    " param->out_prefix : \n"
    " param->out_suffix : \n"
    " param->tmp_dir    : .\n"
    " param->format     : %05d\n"
    " param->start_step : 0\n"
    " param->end_step   : 0\n"
    " param->n_layer    : 0\n"
    " param->elem_ave   : 0\n"
    " param->file_type  : 0\n"
    " param->out_num    : 0\n"
    " param->field_file : \n"
    " param->ucd_inp    : \n"
    " param->geom_file  : \n"
    " param->avsucd     : 0\n"
    " param->mpi_div          : 2\n"
    " param->mpi_volume_div   : -1\n"
    " param->mpi_step_div     : -1\n"
    " param->mult_element_type: 0\n"
    " param->temp_delete      : 1\n"
    " param->blocksize        : 1024000\n"
    " param->struct_grid      : 0\n";

// One parameter file with everything expected from reading it. The entries in cases() fill these
// fields by position, so a new or moved field means changing every entry.
struct ParamCase {
  const char* name;
  std::string file;
  int rc;
  // Runs after a refusal as well, so a case with rc 255 can state which values the reader had
  // already stored.
  std::function<void(const Fparam&)> check;
  std::vector<std::string> run_in_order;  // texts the run log holds, in order
  std::string err;                        // the whole error log
};

// The error log is compared as a whole, so this must equal the reader's message letter for letter,
// spelling included.
const std::string kStepRangeError = " The laege and small relation is wrong.\n";

// An empty list of run-log texts does not mean the run log goes unchecked: the loop in the test
// looks for the dump in every case.
std::vector<ParamCase> cases() {
  return {
      {"empty file: defaults, one step", "", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.in_dir, ".");
         EXPECT_EQ(f.out_dir, ".");
         EXPECT_EQ(f.tmp_dir, ".");
         EXPECT_EQ(f.format, "%05d");
         EXPECT_EQ(f.component, -1);
         EXPECT_EQ(f.temp_delete, 1);
         EXPECT_EQ(f.blocksize, 1024000);
         EXPECT_EQ(f.input_format, InputFormat::avs);
         EXPECT_EQ(f.n_layer_given, 0);
         // The step count includes both ends: 0 to 0 is one step, 1 to 7 is seven, and 5000000000
         // to 5000000002 is three.
         EXPECT_EQ(f.nstep, 1);
       },
       {kDefaultDump}, ""},
      {"reversed step range: full dump, then the error", "start_step=3\nend_step=2\n", 255,
       [](const Fparam& f) {
         // Both values stay in the structure although the range is refused, and the dump shows
         // them down to its last line.
         EXPECT_EQ(f.start_step, 3);
         EXPECT_EQ(f.end_step, 2);
       },
       {" param->start_step : 3\n", " param->end_step   : 2\n", " param->blocksize        : 1024000\n",
        " param->struct_grid      : 0\n"},
       kStepRangeError},
      {"n_layer above 8: dump shows the file's value, then the limit line", "n_layer=12\n", 0,
       [](const Fparam& f) {
         // The dump prints 12 and the field ends up as 8, so the value is cut after its line is
         // printed. The limit message falls between the blocksize and struct_grid lines, which is
         // why the expected texts are in that order.
         EXPECT_EQ(f.n_layer, 8);
         EXPECT_EQ(f.n_layer_given, 1);
       },
       {" param->n_layer    : 12\n", " param->blocksize        : 1024000\n",
        " The value of specified n_layer exceeded the limit value.\n", " param->struct_grid      : 0\n"},
       ""},
      {"a negative n_layer is refused after the dump", "layer_number=-2\n", 255,
       [](const Fparam& f) {
         // layer_number fills the same field as n_layer. Unlike a value above 8, a negative one is
         // not brought into range: it stays -2 and the read fails.
         EXPECT_EQ(f.n_layer, -2);
         EXPECT_EQ(f.n_layer_given, 1);
       },
       {" param->n_layer    : -2\n"}, " layer_number -2 is negative: the octree depth is 0 to 8.\n"},
      {"a layout outside 0 to 2 is refused, named as written", "output_type=259\n", 255, [](const Fparam&) {},
       {" param->file_type  : 3\n"},
       " output_type 259 is not an output layout: 0 (files per sub-volume), 1 (packed files) or 2 (one file per "
       "kind and step).\n"},
      {"a negative element_average is refused", "element_average=-1\n", 255, [](const Fparam&) {}, {},
       " element_average -1 is negative: it is the number of elements a sub-volume may hold.\n"},
      {"a negative file_number is refused", "output_number=-4\n", 255, [](const Fparam&) {}, {},
       " output_number -4 is negative: it is the number of packed files (0: one per sub-volume).\n"},
      {"one point removed from prefix end and suffix start",
       "out_prefix=case.\nout_suffix=.dat\n", 0,
       [](const Fparam& f) {
         // The point is already gone in the dump, so it is removed before the dump is written.
         EXPECT_EQ(f.out_prefix, "case");
         EXPECT_EQ(f.out_suffix, "dat");
       },
       {" param->out_prefix : case\n", " param->out_suffix : dat\n"}, ""},
      {"only one point removed", "out_prefix=case..\nout_suffix=..dat\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.out_prefix, "case.");
         EXPECT_EQ(f.out_suffix, ".dat");
       },
       {}, ""},
      {"empty directory values keep the default, an empty prefix is set",
       "in_prefix=abc\nin_dir=\nout_dir=   \nin_prefix=\n", 0,
       [](const Fparam& f) {
         // A value of blanks only counts as empty, because blanks are removed first. Directories
         // then keep "." while in_prefix loses the "abc" set two lines earlier.
         EXPECT_EQ(f.in_dir, ".");
         EXPECT_EQ(f.out_dir, ".");
         EXPECT_EQ(f.in_prefix, "");
       },
       {}, ""},
      {"blanks removed inside the value, tmp_dir follows out_dir", "out_dir = /a b/c\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.out_dir, "/ab/c");
         // tmp_dir is not in the file and so takes the out_dir value, in its form without blanks.
         EXPECT_EQ(f.tmp_dir, "/ab/c");
       },
       {" param->out_dir    : /ab/c\n", " param->tmp_dir    : /ab/c\n"}, ""},
      {"tabs are kept, carriage returns end the value", "in_prefix=a\tb\r\nin_suffix=.inp\r\n\r\n", 0,
       [](const Fparam& f) {
         // Only blanks are removed from inside a value. The tab stays, and the CR of a CR LF line
         // end does not become part of the text.
         EXPECT_EQ(f.in_prefix, "a\tb");
         // The point at the start stays here, unlike in out_suffix.
         EXPECT_EQ(f.in_suffix, ".inp");
       },
       {}, ""},
      {"STL keys set the geometry file but not struct_grid", "stl_bin_file=part.stl\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.geom_file, "part.stl");
         EXPECT_EQ(f.input_format, InputFormat::stl_binary);
         EXPECT_EQ(f.struct_grid, 0);
       },
       {" NEW:param->input_format     : 3\n", " param->geom_file  : part.stl\n",
        " param->struct_grid      : 0\n"},
       ""},
      {"ASCII STL", "stl_ascii_file = s.stl\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.geom_file, "s.stl");
         EXPECT_EQ(f.input_format, InputFormat::stl_ascii);
       },
       {}, ""},
      {"geom_file makes a structured grid", "geom_file=grid.dat\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.geom_file, "grid.dat");
         EXPECT_EQ(f.struct_grid, 1);
       },
       {" param->struct_grid      : 1\n"}, ""},
      {"field_file makes a structured grid", "field_file=a.fld\n", 0,
       [](const Fparam& f) {
         // field_file sets struct_grid and leaves the input format alone. vtk_file, further down,
         // fills the same field but does the reverse: format vtk, struct_grid 0.
         EXPECT_EQ(f.field_file, "a.fld");
         EXPECT_EQ(f.struct_grid, 1);
         EXPECT_EQ(f.input_format, InputFormat::avs);
       },
       {}, ""},
      {"PLOT3D configuration", "plot3d_config_file=p3d.conf\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.plot3d_config_file, "p3d.conf");
         EXPECT_EQ(f.input_format, InputFormat::plot3d);
       },
       {}, ""},
      {"VTK keys never reach in_prefix/in_suffix",
       "vtk_file=a.vtk\nvtk_in_prefix=vp\nvtk_in_suffix=.vtk\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.field_file, "a.vtk");
         // The VTK keys store into the same two fields as the plain in_prefix and in_suffix keys.
         EXPECT_EQ(f.in_prefix, "vp");
         EXPECT_EQ(f.in_suffix, ".vtk");
         EXPECT_EQ(f.input_format, InputFormat::vtk);
         EXPECT_EQ(f.struct_grid, 0);
       },
       {" NEW:param->input_format     : 5\n"}, ""},
      {"comment only at the first character", "# n_layer=3\n", 0,
       [](const Fparam& f) {
         // The line holds a complete setting behind the "#", so a value of 3 here would mean the
         // comment had been parsed.
         EXPECT_EQ(f.n_layer, 0);
         EXPECT_EQ(f.n_layer_given, 0);
       },
       {}, ""},
      {"a setting preceded by a blank is a setting", " n_layer=3\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.n_layer, 3);
         EXPECT_EQ(f.n_layer_given, 1);
       },
       {}, ""},
      {"a line without '=' or without a key means nothing", "n_layer 5\nfoo=bar\n   \n\n", 0,
       [](const Fparam& f) {
         EXPECT_EQ(f.n_layer, 0);
         EXPECT_EQ(f.n_layer_given, 0);
       },
       {kDefaultDump}, ""},
      {"the first key in the table wins, wherever it occurs", "in_dir=/data/format_%d\n", 0,
       [](const Fparam& f) {
         // A key is found anywhere in the line, even inside the value. This line holds both
         // "in_dir" and "format"; format wins, takes the whole value and in_dir keeps its default.
         // The read succeeds because the value has exactly one integer conversion.
         EXPECT_EQ(f.in_dir, ".");
         EXPECT_EQ(f.format, "/data/format_%d");
       },
       {}, ""},
      {"integers come from the raw text after '='",
       "n_layer = 3 4\nstart_step=1x\nend_step=\t7\nelement_average=abc\ncomponent=-4\n", 0,
       [](const Fparam& f) {
         // Blanks are not removed for integers: "3 4" gives 3, not 34. Reading stops at the first
         // character that is no digit, so "1x" gives 1, a leading tab is skipped, and "abc" gives
         // 0.
         EXPECT_EQ(f.n_layer, 3);
         EXPECT_EQ(f.start_step, 1);
         EXPECT_EQ(f.end_step, 7);
         EXPECT_EQ(f.elem_ave, 0);
         EXPECT_EQ(f.component, -4);
         EXPECT_EQ(f.nstep, 7);
       },
       {}, ""},
      {"integers are stored in the field's width", "file_type=256\nnodesearch=257\ntemp_delete=0\n", 0,
       [](const Fparam& f) {
         // Only the low eight bits are kept: 256 becomes 0 and 257 becomes 1. In the same way the
         // 259 of the layout case above becomes 3, which is outside 0 to 2, while its error
         // message still quotes 259.
         EXPECT_EQ(f.file_type, OutputLayout::per_subvolume);
         EXPECT_EQ(f.nodesearch, 1);
         EXPECT_EQ(f.temp_delete, 0);
       },
       {" param->file_type  : 0\n", " param->temp_delete      : 0\n"}, ""},
      {"64-bit steps are kept and dumped as 32-bit integers",
       "start_step=5000000000\nend_step=5000000002\n", 0,
       [](const Fparam& f) {
         // The fields hold the full value; only the dump is narrowed: 5000000000 - 4294967296 =
         // 705032704.
         EXPECT_EQ(f.start_step, 5000000000LL);
         EXPECT_EQ(f.end_step, 5000000002LL);
         EXPECT_EQ(f.nstep, 3);
       },
       {" param->start_step : 705032704\n", " param->end_step   : 705032706\n"}, ""},
      {"the alternative key names",
       "ave_element=100\noutput_number=4\noutput_type=2\ncomponent=3\nheadfoot=1\navsucd=1\n"
       "multi_element_type=1\nblocksize=4096\n",
       0,
       [](const Fparam& f) {
         // ave_element and element_average share this field, as output_type and file_type share
         // the layout.
         EXPECT_EQ(f.elem_ave, 100);
         EXPECT_EQ(f.out_num, 4);
         EXPECT_EQ(f.file_type, OutputLayout::combined);
         EXPECT_EQ(f.component, 3);
         EXPECT_EQ(f.headfoot, 1);
         EXPECT_EQ(f.avsucd, 1);
         EXPECT_EQ(f.mult_element_type, 1);
         EXPECT_EQ(f.blocksize, 4096);
       },
       {" param->elem_ave   : 100\n", " param->file_type  : 2\n", " param->out_num    : 4\n",
        " param->avsucd     : 1\n", " param->mult_element_type: 1\n", " param->blocksize        : 4096\n"},
       ""},
      {"MPI keys are ignored with a run-log line each", "mpi_volume_div=4\nmpi_step_div=2\nmpi_div=1\n", 0,
       [](const Fparam& f) {
         // All three fields keep their defaults, and the notices come before the dump because they
         // are written while the lines are read.
         EXPECT_EQ(f.mpi_volume_div, -1);
         EXPECT_EQ(f.mpi_step_div, -1);
         EXPECT_EQ(f.mpi_div, 2);
       },
       {" paramter (mpi_volume_div) is ignored.\n", " paramter (mpi_step_div) is ignored.\n",
        " paramter (mpi_div) is ignored.\n", " NEW:param->input_format     : 0\n"},
       ""},
      {"a repeated key overwrites", "in_suffix=.a\nin_suffix=.b\n", 0,
       [](const Fparam& f) { EXPECT_EQ(f.in_suffix, ".b"); }, {}, ""},
      {"a valid step format", "format=step%%%03d\n", 0,
       [](const Fparam& f) { EXPECT_EQ(f.format, "step%%%03d"); }, {" param->format     : step%%%03d\n"}, ""},
      {"a format that is not one integer conversion is refused after the dump", "format=%s%n\n", 255,
       [](const Fparam&) {}, {" param->format     : %s%n\n", " param->struct_grid      : 0\n"},
       " invalid format %s%n.\n"},
      {"input_format=4 sets the format, which is refused", "input_format=4\n", 255,
       [](const Fparam& f) {
         // The name input_format contains the key "format", so the 4 is stored as the step format.
         // It has no conversion and is refused, while the input format stays avs.
         EXPECT_EQ(f.format, "4");
         EXPECT_EQ(f.input_format, InputFormat::avs);
       },
       {" param->format     : 4\n"}, " invalid format 4.\n"},
      {"the step range is checked before the format", "start_step=2\nend_step=1\nformat=%ld\n", 255,
       [](const Fparam&) {}, {}, kStepRangeError},
  };
}

TEST(ReadFilterParam, Cases) {
  for (const ParamCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the logs compared below hold the output of this one read only.
    LogDir logs("fparam");
    std::string path = logs.dir + "/param.txt";
    ASSERT_TRUE(write_file(path, c.file));
    Fparam fp;
    fp.in_prefix = "left over";  // the reader starts from the defaults
    EXPECT_EQ(read_filter_param(path.c_str(), fp), c.rc);
    c.check(fp);
    log_close_all();
    std::string run = logs.run_log();
    EXPECT_TRUE(contains_in_order(run, c.run_in_order));
    // Every file that can be read gets the whole dump, failure or not.
    EXPECT_TRUE(contains_in_order(run, {" NEW:param->input_format", " param->blocksize        : ",
                                        " param->struct_grid      : "}));
    // Compared for equality, not searched: an accepted file must leave no error text, and a
    // refused one exactly its own message.
    EXPECT_EQ(logs.err_log(), c.err);
  }
}

TEST(ReadFilterParam, UnopenableFileOnStandardOutput) {
  LogDir logs("fparam_open");
  // Two ways to fail: a path that does not exist and one that exists but is a directory. Both
  // share one LogDir, so the error log checked at the end covers both reads.
  for (std::string path : {logs.dir + "/missing.txt", logs.dir}) {
    SCOPED_TRACE(path);
    Fparam fp;
    ::testing::internal::CaptureStdout();
    const lumo::Status rc = read_filter_param(path.c_str(), fp);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 255);
    EXPECT_EQ(out, "can not open " + path + " .\n");
  }
  log_close_all();
  // No run log is created, since neither read gets as far as a dump.
  EXPECT_FALSE(std::filesystem::exists(logs.dir + "/run.0000"));
  // A missing file logs nothing; a directory is named as what it is.
  EXPECT_EQ(logs.err_log(), " " + logs.dir + " is not a regular file.\n");
}

// A line of the parameter file is read whole or refused with its number:
// a cut line would leave the value short and read its rest as a line of its
// own (a 521-character out_dir became its parent folder).
TEST(ReadFilterParam, LinesLongerThan511CharactersAreRefused) {
  const std::string v503(503, 'x');  // "ucd_inp=" + 503 = 511 characters
  struct Case {
    const char* name;
    std::string file;
    int64_t refused_line;  // 0: accepted
    std::string ucd_inp;
  };
  // The line end does not count towards the 511, so CR LF makes no difference. In the
  // 700-character case (8 + 503 + 9 + 180) the key n_layer=5 starts right behind character 511,
  // where a cut line would continue. Comments fall under the same limit.
  const Case cases[] = {
      {"511 characters and a line feed", "n_layer=2\nucd_inp=" + v503 + "\n", 0, v503},
      {"511 characters and CR LF", "ucd_inp=" + v503 + "\r\nn_layer=2\n", 0, v503},
      {"511 characters at the end of the file", "ucd_inp=" + v503, 0, v503},
      {"512 characters", "n_layer=2\nucd_inp=" + v503 + "y\n", 2, ""},
      {"700 characters whose rest holds a key", "ucd_inp=" + v503 + "n_layer=5" + std::string(180, ' ') + "\n", 1,
       ""},
      {"a long comment", "# " + std::string(600, 'c') + "\nn_layer=2\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogDir logs("fparam_long");
    const std::string path = logs.dir + "/param.txt";
    ASSERT_TRUE(write_file(path, c.file));
    Fparam fp;
    const lumo::Status rc = read_filter_param(path.c_str(), fp);
    log_close_all();
    if (c.refused_line == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(fp.ucd_inp, c.ucd_inp);
      EXPECT_EQ(logs.err_log(), "");
    } else {
      EXPECT_EQ(rc, 255);
      EXPECT_NE(fp.n_layer, 5);  // nothing of the rest of the line was taken
      EXPECT_EQ(logs.err_log(), " " + path + " line " + std::to_string(c.refused_line) +
                                    " is longer than 511 characters.\n");
    }
    // Refused or not, the file gets its whole dump first.
    EXPECT_NE(logs.run_log().find(" param->blocksize        : "), std::string::npos);
  }
}

// Flags, width, precision, plain text and "%%" may surround the conversion, as long as exactly one
// integer conversion remains.
TEST(StepFormat, AcceptsOnlyOneIntegerConversion) {
  for (const char* p : {"%05d", "%d", "%i", "%u", "%x", "%X", "%o", "%-6d", "%+d", "% d", "%#x", "%.3d",
                        "%08.3d", "step%%%04d", "abc%d.def", "%d%%"}) {
    EXPECT_TRUE(step_format_is_valid(p)) << p;
  }
  // The pattern comes from the user and gets one integer argument. "%s", "%n", a "*" or a second
  // conversion would use an argument of another type or one that is not there. Length modifiers
  // are refused as well, since the step is always formatted as 64-bit.
  for (const char* p : {"", "abc", "%%", "%s", "%ld", "%lld", "%hd", "%zd", "%jd", "%*d", "%.*d", "%d%d",
                        "%d%s", "%n", "%", "abc%", "%5", "%f", "%c", "%p", "%1$d"}) {
    EXPECT_FALSE(step_format_is_valid(p)) << p;
  }
}

// The last three rows need more than 32 bits: a plain "%d" or "%X" must still give every digit. In
// "%012d" the sign counts towards the width: a minus, one zero and ten digits make 12.
TEST(StepFormat, FormatsTheStepAs64Bit) {
  struct {
    const char* pattern;
    int64_t step;
    const char* text;
  } cases[] = {
      {"%05d", 3, "00003"},
      {"%03d", 12, "012"},
      {"%-4d|", 7, "7   |"},
      {"%+d", 5, "+5"},
      {"%x", 255, "ff"},
      {"%#o", 8, "010"},
      {"%.3d", 4, "004"},
      {"s%%%d", 1, "s%1"},
      {"%d", 5000000000LL, "5000000000"},
      {"%012d", -5000000000LL, "-05000000000"},
      {"%X", 0x123456789LL, "123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_step(c.pattern, c.step), c.text) << c.pattern;
}

// The name is directory, slash, prefix, formatted step, suffix. The fields are set directly, so
// none of the reader's trimming applies.
TEST(StepFormat, StepFileName) {
  Fparam fp;
  fp.in_dir = "data";
  fp.in_prefix = "case_";
  fp.format = "%03d";
  fp.in_suffix = ".inp";
  EXPECT_EQ(step_file_name(fp, 12), "data/case_012.inp");
  fp.format = "%05d";
  // The width in "%05d" is a minimum, so a ten-digit step is written in full.
  EXPECT_EQ(step_file_name(fp, 7000000000LL), "data/case_7000000000.inp");
}

}  // namespace
