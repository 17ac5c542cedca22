// The process entry and the logs, through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_binary.h"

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

TEST(FilterMain, WrongCommandLineGivesUsageAndNoLogs) {
  const std::vector<std::vector<std::string>> arg_lists = {
      {}, {"a.txt", "b.txt"}, {"--quiet"}, {"--quiet", "a.txt", "b.txt"}, {"--verbose", "a.txt"}, {"-x"}, {"--"}};
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir d("usage");
    ASSERT_TRUE(write_file(d / "a.txt", "start_step=1\nend_step=1\n"));
    RunResult r = run_filter(args, d.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "usage: lumo_filter PARAMFILE\n");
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
    EXPECT_EQ(r.out.rfind("usage: lumo_filter [--quiet] PARAMFILE\n", 0), 0u) << r.out;
    // It points at the key table, and says where the logs go.
    EXPECT_NE(r.out.find("README.md, section \"Running\""), std::string::npos) << r.out;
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
    const char* stderr_text;  // the one line on standard error
  } cases[] = {
      {"missing file", nullptr, "can not open param.txt .\n", " read_filter_param error.\n", false,
       "lumo_filter: can not read the parameter file param.txt: No such file or directory\n"},
      {"reversed step range", "start_step=4\nend_step=3\n", "",
       " The laege and small relation is wrong.\n read_filter_param error.\n", true,
       "lumo_filter: The laege and small relation is wrong. (details in ./lumo_filter.err.0000)\n"},
      {"invalid step format", "format=%s\n", "", " invalid format %s.\n read_filter_param error.\n", true,
       "lumo_filter: invalid format %s. (details in ./lumo_filter.err.0000)\n"},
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
    EXPECT_EQ(r.err, c.stderr_text);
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
  EXPECT_TRUE(fs::exists(d / kRunLog));
}

TEST(FilterMain, VtkInputAbortsWithStatusOneAndWritesNothing) {
  TempDir d("vtk");
  const std::string prefix(400, 'p');  // a log entry longer than 255 characters
  ASSERT_TRUE(write_file(d / "param.txt", "vtk_file=a.vtk\nin_prefix=" + prefix + "\n"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = run_filter({"param.txt"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lumo_filter: ##!! Error: VTK Not enabled in this build (details in ./lumo_filter.err.0000)\n");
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
    EXPECT_TRUE(ends_with(log, " param->struct_grid      : 0\n #### Little endian\n")) << log;
    // The message carries its own line break, so the frame continues on the next line.
    EXPECT_EQ(err.rfind("  ##!! Error: VTK Not enabled in this build\n. !!## | Aborting at line 76 in ", 0), 0u)
        << err;
    EXPECT_TRUE(ends_with(err, "filter_main.cpp.\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_EQ(entries(d.path), (std::set<std::string>{"param.txt", kRunLog, kErrLog}));
  }
}

}  // namespace
