// The process entry and the logs, through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/strfmt.h"
#include "run_binary.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

struct TempDir {
  explicit TempDir(const std::string& name) : path(make_temp_dir(name)) {}
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& f) const { return path + "/" + f; }
  std::string path;
};

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const char* kRunLog = "lumo_filter.log.0000";
const char* kErrLog = "lumo_filter.err.0000";

// A wrong command line: the short usage line scripts have always seen, the
// options, and what was wrong; status 255, no log.
TEST(FilterMain, WrongCommandLineGivesUsageAndNoLogs) {
  const char* usage =
      "usage: lumo_filter PARAMFILE\n"
      "       lumo_filter [--quiet] [--strict] [--threads N] [--log-dir DIR]\n"
      "                   [--no-sync] [--force-depth] [--] PARAMFILE\n"
      "       lumo_filter --help | --version\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> arg_lists = {
      {{}, "no parameter file given"},
      {{"a.txt", "b.txt"}, "more than one parameter file: a.txt and b.txt"},
      {{"--quiet"}, "no parameter file given"},
      {{"--threads=4"}, "no parameter file given"},
      {{"--quiet", "a.txt", "b.txt"}, "more than one parameter file: a.txt and b.txt"},
      {{"--verbose", "a.txt"}, "unknown option --verbose"},
      {{"--bogus", "x"}, "unknown option --bogus"},
      {{"-V"}, "unknown option -V: the version is --version"},
      {{"-x"}, "unknown option -x"},
      {{"a.txt", "--log-dir"}, "--log-dir needs a value"},
      {{"--"}, "no parameter file given"}};
  for (const auto& [args, why] : arg_lists) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir d("usage");
    ASSERT_TRUE(write_file(d / "a.txt", "start_step=1\nend_step=1\n"));
    RunResult r = run_filter(args, d.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, usage + ("lumo_filter: " + why + " (see lumo_filter --help)\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(d.path), std::set<std::string>{"a.txt"});
  }
}

// --help and --version answer on standard output, exit 0 and write no log,
// whatever else the command line holds.
TEST(FilterMain, HelpAndVersionAnswerAndWriteNothing) {
  const std::vector<std::vector<std::string>> help_lists = {
      {"--help"}, {"-h"}, {"a.txt", "--help"}, {"--quiet", "-h", "b.txt"}};
  for (const auto& args : help_lists) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir d("help");
    RunResult r = run_filter(args, d.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: lumo_filter [--quiet] [--strict] [--threads N] [--log-dir DIR]\n", 0), 0u)
        << r.out;
    // It points at the key table, and says where the logs go.
    EXPECT_NE(r.out.find("docs/parameters.md"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("./lumo_filter.err.0000"), std::string::npos) << r.out;
    EXPECT_TRUE(entries(d.path).empty());
  }
  TempDir d("version");
  RunResult r = run_filter({"--version"}, d.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string("lumo_filter ") + LUMO_PROJECT_VERSION + "\n");
  EXPECT_TRUE(entries(d.path).empty());
}

// The keys --help names are the keys of the README's table, no more, no
// fewer (the table is what a user reads to write a parameter file).
TEST(FilterMain, HelpNamesTheKeysOfTheReadmeTable) {
  TempDir d("help_keys");
  RunResult r = run_filter({"--help"}, d.path);
  ASSERT_EQ(r.status, 0);
  const size_t from = r.out.find("(the first key found anywhere in the line decides):\n");
  ASSERT_NE(from, std::string::npos) << r.out;
  const size_t to = r.out.find("  --strict", from);
  std::set<std::string> in_help;
  std::istringstream words(r.out.substr(from, to - from).substr(r.out.find('\n', from) - from));
  for (std::string w; words >> w;) in_help.insert(w);

  const std::string readme = read_file(std::string(LUMO_SOURCE_DIR) + "/docs/parameters.md");
  const size_t table = readme.find("| key | meaning | default |");
  ASSERT_NE(table, std::string::npos);
  std::set<std::string> in_readme;
  std::istringstream lines(readme.substr(table, readme.find("\n\n", table) - table));
  for (std::string line; std::getline(lines, line);) {
    const std::string first = line.substr(0, line.find('|', 1));
    for (size_t a = first.find('`'); a != std::string::npos; a = first.find('`', a + 1)) {
      const size_t b = first.find('`', a + 1);
      in_readme.insert(first.substr(a + 1, b - a - 1));
      a = b;
    }
  }
  EXPECT_EQ(in_help, in_readme);
  EXPECT_EQ(in_help.size(), 36u);
}

// "--" ends the options: a parameter file may start with "-".
TEST(FilterMain, DoubleDashEndsTheOptions) {
  TempDir d("dashdash");
  ASSERT_TRUE(write_file(d / "-p.txt", "start_step=2\nend_step=1\n"));
  RunResult r = run_filter({"--", "-p.txt"}, d.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(read_file(d / kErrLog), " The laege and small relation is wrong.\n read_filter_param error.\n");
}

// A parameter file that fails ends the run with status 255 after the
// reader's own message and "read_filter_param error.\n"; nothing else runs.
TEST(FilterMain, FailingParameterFile) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no parameter file at all
    const char* out;
    const char* err;
    bool dump;
    const char* stderr_text;  // the one line on standard error (a logged failure: before its details)
  } cases[] = {
      {"missing file", nullptr, "can not open param.txt .\n", " read_filter_param error.\n", false,
       "lumo_filter: can not read the parameter file param.txt: No such file or directory\n"},
      {"reversed step range", "start_step=4\nend_step=3\n", "",
       " The laege and small relation is wrong.\n read_filter_param error.\n", true,
       "lumo_filter: The laege and small relation is wrong.\n"},
      {"invalid step format", "format=%s\n", "", " invalid format %s.\n read_filter_param error.\n", true,
       "lumo_filter: invalid format %s.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d("badparam");
    if (c.file) {
      ASSERT_TRUE(write_file(d / "param.txt", c.file));
    }
    RunResult r = run_filter({"param.txt"}, d.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    std::string said = c.stderr_text;
    if (c.dump) said.insert(said.size() - 1, details_in(d.path));
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(read_file(d / kErrLog), c.err);
    std::string run = read_file(d / kRunLog);
    if (c.dump) {
      EXPECT_EQ(run.rfind(" NEW:param->input_format     : 0\n", 0), 0u) << run;
      EXPECT_TRUE(ends_with(run, " param->struct_grid      : 0\n")) << run;  // no endian line
    } else {
      EXPECT_FALSE(fs::exists(d / kRunLog));
    }
  }
}

TEST(FilterMain, LogFileVariablesMoveTheLogs) {
  TempDir d("logenv");
  fs::create_directory(d / "logs");
  ASSERT_TRUE(write_file(d / "param.txt", "start_step=1\nend_step=0\n"));
  RunResult r = run_filter({"param.txt"}, d.path, {{"FILTER_LOGFILE", d / "logs/x"}});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(read_file(d / "logs/x.0000").find(" param->start_step : 1\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(d / kRunLog));
  EXPECT_EQ(read_file(d / kErrLog), " The laege and small relation is wrong.\n read_filter_param error.\n");

  r = run_filter({"param.txt"}, d.path, {{"FILTER_ERRFILE", d / "logs/e"}});
  EXPECT_EQ(read_file(d / "logs/e.0000"), " The laege and small relation is wrong.\n read_filter_param error.\n");
  // The line on standard error names the error log where it is.
  EXPECT_EQ(r.err, "lumo_filter: The laege and small relation is wrong." + details_in_logs(d / "logs/e.0000", d / kRunLog) +
                       "\n");
  EXPECT_TRUE(fs::exists(d / kRunLog));
}

// VTK input is converted (tests/input/test_vtk_run.cpp); a missing file is
// refused with one line naming it, status 1, and nothing written.
TEST(FilterMain, VtkInputOfAMissingFileStopsWithStatusOneAndWritesNothing) {
  TempDir d("vtk");
  const std::string prefix(400, 'p');  // a log entry longer than 255 characters
  ASSERT_TRUE(write_file(d / "param.txt", "vtk_file=a.vtk\nin_prefix=" + prefix + "\n"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = run_filter({"param.txt"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lumo_filter: can not open ./a.vtk." + details_in(d.path) + "\n");
    std::string log = read_file(d / kRunLog);
    std::string err = read_file(d / kErrLog);
    // The logs are appended to by every run.
    size_t first = log.find(" NEW:param->input_format     : 5\n");
    ASSERT_NE(first, std::string::npos) << log;
    if (run == 2) {
      ASSERT_NE(log.find(" NEW:param->input_format     : 5\n", first + 1), std::string::npos) << log;
      log = log.substr(log.size() / 2);
      err = err.substr(err.size() / 2);
    }
    EXPECT_EQ(log.rfind(" NEW:param->input_format     : 5\n", 0), 0u) << log;
    EXPECT_NE(log.find(" param->in_prefix  : " + prefix + "\n"), std::string::npos);
    EXPECT_NE(log.find(" param->field_file : a.vtk\n"), std::string::npos);
    EXPECT_NE(log.find(" param->struct_grid      : 0\n #### Little endian\n"), std::string::npos) << log;
    EXPECT_EQ(err, " can not open ./a.vtk.\n");
    EXPECT_EQ(entries(d.path), (std::set<std::string>{"param.txt", kRunLog, kErrLog}));
  }
}

}  // namespace

namespace {

// Lines that look like typos get one warning each, in the run log (before
// the parameter dump) and on standard error; what the matching rules make of
// them stays as it was. Comments, blank lines and well-formed settings with
// blanks around them say nothing.
TEST(FilterMain, ParameterLinesThatLookLikeTyposAreNamed) {
  TempDir d("typos");
  const std::string text =
      "# ouput_dir=out is a comment\n"            // 1
      "in_prefix=case\n"                          // 2
      "\r\n"                                      // 3
      "ouput_dir=out\n"                           // 4
      "n_layer=two\n"                             // 5
      "in_dir=/data/format_a\n"                   // 6
      "input_format=4\n"                          // 7
      " start_step = 2 \n"                        // 8
      "n_layer 3\n"                               // 9
      "end_step=1e3\r\n"                          // 10
      "out_prefix=case.\n"                        // 11
      "\tcomponent\t=\t1\n"                       // 12
      "blocksize=\n";                             // 13
  ASSERT_TRUE(write_file(d / "param.txt", text));
  RunResult r = run_filter({"param.txt"}, d.path);
  EXPECT_EQ(r.status, 255);  // end_step 1 is below start_step 2
  const std::vector<std::string> warnings = {
      "param line 4: no key matches 'ouput_dir'; ignored",
      "param line 5: n_layer value 'two' is not a number; read as 0",
      "param line 6: 'in_dir' is read as key 'format', the first key the line contains",
      "param line 7: 'input_format' is read as key 'format', the first key the line contains",
      "param line 9: no '=' in 'n_layer 3'; ignored",
      "param line 10: end_step value '1e3' is not a number; read as 1",
      "param line 13: blocksize value '' is not a number; read as 0",
  };
  std::string log_part, err_part;
  for (const std::string& w : warnings) {
    log_part += " " + w + "\n";
    err_part += "lumo_filter: " + w + " (--strict refuses this)\n";
  }
  const std::string log = read_file(d / kRunLog);
  EXPECT_EQ(log.rfind(log_part + " NEW:param->input_format     : 0\n", 0), 0u) << log;
  EXPECT_EQ(r.err, err_part + "lumo_filter: The laege and small relation is wrong." + details_in(d.path) + "\n");
  // The settings themselves are read as the rules say.
  EXPECT_NE(log.find(" param->format     : 4\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" param->in_dir     : .\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" param->start_step : 2\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" param->end_step   : 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" param->n_layer    : 0\n"), std::string::npos) << log;
}

// --strict: every line that draws a warning is refused before any input is
// read or any output folder touched; the run log keeps the same warnings and
// dump, the error log counts and names the refused lines; status 255. A
// file without such lines runs as without the option.
TEST(FilterMain, StrictRefusesEveryParameterWarning) {
  struct Case {
    const char* name;
    const char* lines;
    std::vector<std::string> refused;
  } cases[] = {
      {"a typo key", "ouput_dir=out\n", {"param line 1: no key matches 'ouput_dir'"}},
      {"numbers that are none", "n_layer=two\nn_layer=1.5\n",
       {"param line 1: n_layer value 'two' is not a number", "param line 2: n_layer value '1.5' is not a number"}},
      {"a key inside another word", "new_n_layer=1\n", {"param line 1: 'new_n_layer' is read as key 'n_layer'"}},
      {"a depth above the limit", "n_layer=12\n", {"n_layer 12 is above the limit 8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d("strict");
    ASSERT_TRUE(write_file(d / "param.txt", std::string(c.lines) + "in_prefix=none_\nout_dir=missing\n"));
    RunResult r = run_filter({"--strict", "param.txt"}, d.path);
    EXPECT_EQ(r.status, 255);
    std::string said, logged;
    for (const std::string& w : c.refused) {
      said += "lumo_filter: " + w + " (refused: --strict)\n";
      logged += " " + w + ".\n";
    }
    const std::string head = strfmt("param.txt: %zu parameter line%s refused by --strict.", c.refused.size(),
                                    c.refused.size() == 1 ? "" : "s");
    EXPECT_EQ(r.err, said + "lumo_filter: " + head + details_in(d.path) + "\n");
    EXPECT_EQ(read_file(d / kErrLog), " " + head + "\n" + logged + " read_filter_param error.\n");
    // The run log is the one the run without --strict writes, up to the dump.
    TempDir plain("strict_plain");
    ASSERT_TRUE(write_file(plain / "param.txt", std::string(c.lines) + "in_prefix=none_\nout_dir=missing\n"));
    RunResult p = run_filter({"param.txt"}, plain.path);
    EXPECT_EQ(p.status, 1);  // without --strict the run goes on, to the missing out_dir
    const std::string run = read_file(d / kRunLog), plain_run = read_file(plain / kRunLog);
    EXPECT_EQ(plain_run.rfind(run, 0), 0u) << run;
    EXPECT_TRUE(ends_with(run, " param->struct_grid      : 0\n")) << run;
  }
  // Nothing to refuse: the option changes nothing.
  TempDir d("strict_clean");
  ASSERT_TRUE(write_file(d / "param.txt", "start_step=2\nend_step=1\n"));
  RunResult r = run_filter({"param.txt", "--strict"}, d.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(read_file(d / kErrLog), " The laege and small relation is wrong.\n read_filter_param error.\n");
}

// A depth far beyond the mesh is said on standard error with the number of
// sub-volumes and files; so is an n_layer above the limit. Neither reaches
// the logs, which stay as they are specified.
TEST(FilterMain, DepthWarningsNameSubVolumesAndFiles) {
  struct Case {
    const char* lines;
    std::vector<std::string> warnings;
  } cases[] = {
      {"n_layer=1\n", {}},
      {"n_layer=3\n", {"512 sub-volumes (n_layer 3) for 1 elements: most of them stay empty; the pass will write 2049 files"}},
      {"n_layer=3\nfile_type=2\n",
       {"512 sub-volumes (n_layer 3) for 1 elements: most of them stay empty; the pass will write 4 files"}},
      {"n_layer=3\nfile_type=1\nfile_number=5\n",
       {"512 sub-volumes (n_layer 3) for 1 elements: most of them stay empty; the pass will write 6 files"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    TempDir d("depth");
    fs::create_directory(d / "in");
    // One tetrahedron.
    ASSERT_TRUE(write_file(d / "in/t.inp",
                           "4 1 1 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n1 1 tet 1 2 3 4\n1 1\np, Pa\n"
                           "1 1\n2 2\n3 3\n4 4\n"));
    ASSERT_TRUE(write_file(d / "param.txt", std::string("in_dir=in\nucd_inp=t.inp\nstart_step=1\nend_step=1\n") +
                                                c.lines));
    RunResult r = run_filter({"--quiet", "param.txt"}, d.path);
    EXPECT_EQ(r.status, 0) << r.err << read_file(d / kErrLog);
    std::string want;
    for (const std::string& w : c.warnings) want += "lumo_filter: " + w + "\n";
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(read_file(d / kRunLog).find("sub-volumes (n_layer"), std::string::npos);
  }

  // Above the limit: said before the run starts (here a run that then stops
  // on its step format, so that 8^8 sub-volumes are not written).
  TempDir d("depth_limit");
  ASSERT_TRUE(write_file(d / "param.txt", "n_layer=12\nstart_step=1\nend_step=2\nformat=%s\n"));
  RunResult r = run_filter({"param.txt"}, d.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "lumo_filter: n_layer 12 is above the limit 8 and is read as 8: the run will write 16777216 sub-volumes "
            "and 100663297 files (--strict refuses this)\nlumo_filter: invalid format %s." + details_in(d.path) + "\n");
  EXPECT_EQ(read_file(d / kRunLog).find("sub-volumes and"), std::string::npos);
}

}  // namespace

namespace {

// Runs the filter under script(1), whose pseudo-terminal is the filter's
// standard output and standard error; RunResult::out holds what the terminal
// showed.
RunResult run_on_terminal(const std::vector<std::string>& args, const std::string& dir, const EnvList& env) {
  std::string cmd = filter_binary();
  for (const std::string& a : args) cmd += " '" + a + "'";
  return run_program("/usr/bin/script", {"-qfec", cmd, "/dev/null"}, dir, env);
}

// A small UCD binary series of three steps in dir/in, converted into dir/out.
void write_example(const std::string& dir) {
  fs::create_directory(dir + "/in");
  fs::create_directory(dir + "/out");
  RunResult g = run_program(LUMO_MAKE_EXAMPLE_BIN, {dir + "/in"}, dir);
  ASSERT_EQ(g.status, 0) << g.err;
  ASSERT_TRUE(write_file(dir + "/p.param", "in_dir=in\nin_prefix=example_\nin_suffix=.inp\nstart_step=1\n"
                                           "end_step=3\nn_layer=2\nout_dir=out\nout_prefix=e\n"));
}

const char* kTotals = "lumo_filter: 4913 nodes, 4096 elements, 64 sub-volumes, 3 steps; out/e.svx in ";

// On a terminal the run draws its progress line in place (here from the
// start: LUMO_PROGRESS_DELAY=0), clears it, and closes with the totals,
// --quiet or not. Elsewhere nothing of the progress appears, and --quiet
// drops the totals. The logs never hold any of it.
TEST(FilterMain, ProgressOnATerminalOnlyAndTheTotalsLine) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
  const EnvList now = {{"LUMO_PROGRESS_DELAY", "0"}};
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    const std::vector<std::string> args = quiet ? std::vector<std::string>{"--quiet", "p.param"}
                                                : std::vector<std::string>{"p.param"};
    TempDir t("terminal");
    write_example(t.path);
    RunResult r = run_on_terminal(args, t.path, now);
    EXPECT_EQ(r.status, 0) << r.out;
    // Without a delay the first line is drawn before the run starts.
    EXPECT_EQ(r.out.rfind("\rlumo_filter: starting (0 s so far)\033[K", 0), 0u) << testing::PrintToString(r.out);
    // The totals follow the cleared line, on a line of their own.
    const size_t totals = r.out.find(std::string("\r\033[K") + kTotals);
    ASSERT_NE(totals, std::string::npos) << testing::PrintToString(r.out);
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << testing::PrintToString(r.out);
    const std::string log = read_file(t / kRunLog);
    EXPECT_EQ(log.find("so far"), std::string::npos);
    EXPECT_EQ(log.find("4913 nodes"), std::string::npos);

    TempDir p("pipe");
    write_example(p.path);
    RunResult q = run_filter(args, p.path, now);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "");
    if (quiet) {
      EXPECT_EQ(q.err, "");
    } else {
      EXPECT_EQ(q.err.rfind(kTotals, 0), 0u) << q.err;
      EXPECT_EQ(q.err.find('\r'), std::string::npos);
      EXPECT_EQ(q.err.find('\n'), q.err.size() - 1);
    }
    // The output is the same either way.
    for (const char* f : {"e.svx", "e_00003_0000064_0000064_value.dat", "e_0000017_0000064_connect.dat"})
      EXPECT_TRUE(read_file(t / (std::string("out/") + f)) == read_file(p / (std::string("out/") + f))) << f;
  }
}

// A failure on a terminal: the progress line is cleared and the one failure
// line follows.
TEST(FilterMain, FailureOnATerminalClearsTheProgressLine) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
  TempDir t("terminal_fail");
  write_example(t.path);
  fs::resize_file(t / "in/example_00003.inp", 100);
  RunResult r = run_on_terminal({"p.param"}, t.path, {{"LUMO_PROGRESS_DELAY", "0"}});
  EXPECT_EQ(r.status, 1);
  const std::string err = read_file(t / kErrLog);
  const std::string first = err.substr(1, err.find('\n') - 1);
  EXPECT_NE(r.out.find("\r\033[Klumo_filter: " + first + details_in(t.path) + "\r\n"),
            std::string::npos)
      << testing::PrintToString(r.out) << err;
}

}  // namespace
