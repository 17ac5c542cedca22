// What the entry tells a user about the run beside the output set, through
// the real binary: standard output and --quiet, where the logs go and how
// the closing lines name them, parameter files that name no input and STL
// files named by the key of the other encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_binary.h"
#include "stl_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

struct TempDir {
  explicit TempDir(const std::string& name) : path(make_temp_dir(name)) {}
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& f) const { return path + "/" + f; }
  std::string path;
};

std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
  return out;
}

// One tetrahedron in the old UCD ASCII form (no step count, no step line):
// the reader says "Detected an old type of AVS format." on standard output.
const char* kOldFormTet =
    "4 1 1 0 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n1 1 tet 1 2 3 4\n1 1\np, Pa\n1 1\n2 2\n3 3\n4 4\n";

// Standard output carries the lines the readers and passes are specified to
// print there; --quiet silences it (and only it: the logs and the output set
// are the same bytes).
TEST(EntryMessages, QuietSilencesStandardOutput) {
  std::map<std::string, std::string> sets[2], logs[2];
  for (int quiet = 0; quiet < 2; ++quiet) {
    SCOPED_TRACE(quiet);
    TempDir d("quiet_out");
    fs::create_directories(d / "in");
    fs::create_directories(d / "out");
    ASSERT_TRUE(write_file(d / "in/t.inp", kOldFormTet));
    ASSERT_TRUE(write_file(d / "param.txt", "in_dir=in\nucd_inp=t.inp\nout_dir=out\nout_prefix=t\n"));
    std::vector<std::string> args = {"param.txt"};
    if (quiet) args.insert(args.begin(), "--quiet");
    RunResult r = run_filter(args, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, quiet ? "" : "Detected an old type of AVS format.\n");
    sets[quiet] = files_in(d / "out");
    sets[quiet].erase("t.manifest.json");  // names the run (its time, its command line)
    logs[quiet] = {{"run", read_file(d / "lumo_filter.log.0000")}, {"err", read_file(d / "lumo_filter.err.0000")}};
  }
  EXPECT_EQ(sets[0], sets[1]);
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_FALSE(sets[0].empty());

  // A parameter file that can not be read: "can not open P ." is one of
  // those lines; with --quiet standard error alone says it.
  TempDir d("quiet_missing");
  RunResult r = run_filter({"--quiet", "nothing.txt"}, d.path);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lumo_filter: can not read the parameter file nothing.txt: No such file or directory\n");
}

// The closing line names both logs by absolute path, after the success
// line's totals and in the failure line's details; --log-dir puts both logs
// into a folder and wins over FILTER_LOGFILE and FILTER_ERRFILE.
TEST(EntryMessages, LogsAreNamedAndCanGoIntoAFolder) {
  TempDir d("log_dir");
  fs::create_directories(d / "in");
  fs::create_directories(d / "out");
  fs::create_directories(d / "logs");
  ASSERT_TRUE(write_file(d / "in/t.inp", kOldFormTet));
  ASSERT_TRUE(write_file(d / "param.txt", "in_dir=in\nucd_inp=t.inp\nout_dir=out\nout_prefix=t\n"));
  const EnvList env = {{"FILTER_LOGFILE", d / "env_run"}, {"FILTER_ERRFILE", d / "env_err"}};

  // Success, logs by default: the names the run used, from the current folder.
  RunResult r = run_filter({"param.txt"}, d.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string tail = "; logs " + d / "lumo_filter.log.0000" + ", " + d / "lumo_filter.err.0000" + "\n";
  ASSERT_GT(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  const std::string default_log = read_file(d / "lumo_filter.log.0000");

  // --log-dir (both spellings, a relative folder): the logs go there, under
  // their usual names; the environment variables are passed over.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--log-dir", "logs", "param.txt"}, {"param.txt", "--log-dir=logs/"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    fs::remove_all(d / "logs");
    fs::create_directories(d / "logs");
    r = run_filter(args, d.path, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string in_folder =
        "; logs " + d / "logs/lumo_filter.log.0000" + ", " + d / "logs/lumo_filter.err.0000" + "\n";
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), in_folder.size())), in_folder) << r.err;
    EXPECT_EQ(read_file(d / "logs/lumo_filter.log.0000"), default_log);
    EXPECT_FALSE(fs::exists(d / "env_run.0000"));
    EXPECT_FALSE(fs::exists(d / "env_err.0000"));
  }

  // Failure: the details name both logs.
  ASSERT_TRUE(write_file(d / "bad.txt", "start_step=2\nend_step=1\n"));
  r = run_filter({"--log-dir", d / "logs", "bad.txt"}, d.path, env);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "lumo_filter: The laege and small relation is wrong." +
                       details_in_logs(d / "logs/lumo_filter.err.0000", d / "logs/lumo_filter.log.0000") + "\n");
  // Without the option the environment variables name them as before.
  r = run_filter({"bad.txt"}, d.path, env);
  EXPECT_EQ(r.err, "lumo_filter: The laege and small relation is wrong." +
                       details_in_logs(d / "env_err.0000", d / "env_run.0000") + "\n");

  // A folder that is not there (or is a file) is a wrong command line:
  // status 255, nothing written anywhere.
  ASSERT_TRUE(write_file(d / "afile", ""));
  for (const auto& [dir, why] : std::vector<std::pair<std::string, std::string>>{
           {"nowhere", "No such file or directory"}, {"afile", "not a folder"}}) {
    SCOPED_TRACE(dir);
    TempDir e("log_dir_bad");
    ASSERT_TRUE(write_file(e / "param.txt", "ucd_inp=t.inp\n"));
    if (dir == "afile") {
      ASSERT_TRUE(write_file(e / "afile", ""));
    }
    r = run_filter({"--log-dir", dir, "param.txt"}, e.path);
    EXPECT_EQ(r.status, 255);
    const std::string last = "lumo_filter: --log-dir " + dir + ": the logs can not go there (" + why + ")\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    EXPECT_EQ(r.err.rfind("usage: lumo_filter PARAMFILE\n", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(e / "lumo_filter.log.0000"));
    EXPECT_FALSE(fs::exists(e / "lumo_filter.err.0000"));
  }
}

// A parameter file that names no input (an empty one, or only output keys)
// says so, instead of looking for a step file named "./00000"; a file of
// that name, when it is there, is still read as before.
TEST(EntryMessages, ParameterFileThatNamesNoInput) {
  for (const char* text : {"", "# nothing here\n", "out_dir=.\nn_layer=1\n"}) {
    SCOPED_TRACE(text);
    TempDir d("no_input");
    ASSERT_TRUE(write_file(d / "param.txt", text));
    RunResult r = run_filter({"param.txt"}, d.path);
    EXPECT_EQ(r.status, 255);
    const std::string line =
        "param.txt names no input: no ucd_inp, stl_ascii_file, stl_bin_file, field_file, geom_file, "
        "plot3d_config_file, in_prefix or in_suffix line (the run would read ./00000).";
    EXPECT_EQ(read_file(d / "lumo_filter.err.0000"), " " + line + "\n");
    EXPECT_EQ(r.err, "lumo_filter: " + line + details_in(d.path) + "\n");
    // Nothing but the logs: no lock, no output.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lumo_filter.err.0000", "lumo_filter.log.0000", "param.txt"}));
  }
  // A step file named by the number alone, when it is there, is read: here
  // it is no UCD binary file, and the reader says so.
  TempDir d("no_input_file");
  ASSERT_TRUE(write_file(d / "param.txt", ""));
  ASSERT_TRUE(write_file(d / "00000", "not a mesh"));
  RunResult r = run_filter({"param.txt"}, d.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(d / "lumo_filter.err.0000").find("names no input"), std::string::npos);
}

// An STL file named by the key of the other encoding: one error line names
// the file and the key to use, before the lines the reader writes as ever.
TEST(EntryMessages, StlNamedByTheOtherKeySaysWhichKey) {
  TempDir d("stl_key");
  fs::create_directories(d / "in");
  fs::create_directories(d / "out");
  ASSERT_TRUE(write_file(d / "in/a.stl", stl_fixture::stl_ascii_text(stl_fixture::cube_facets())));
  ASSERT_TRUE(stl_fixture::write_stl_binary(d / "in/b.stl", stl_fixture::cube_facets()));  // header "solid ..."
  struct Case {
    const char* key;
    const char* file;
    std::string first;  // the first error-log line
  } cases[] = {
      {"stl_bin_file", "a.stl", "in/a.stl is an ASCII STL file: name it with stl_ascii_file, not stl_bin_file."},
      {"stl_ascii_file", "b.stl", "in/b.stl is a binary STL file: name it with stl_bin_file, not stl_ascii_file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    fs::remove(d / "lumo_filter.err.0000");
    ASSERT_TRUE(write_file(d / "param.txt", std::string("in_dir=in\n") + c.key + "=" + c.file +
                                                "\nout_dir=out\nout_prefix=s\n"));
    RunResult r = run_filter({"param.txt"}, d.path);
    EXPECT_EQ(r.status, 1);
    const std::string err = read_file(d / "lumo_filter.err.0000");
    EXPECT_EQ(err.substr(0, err.find('\n')), " " + c.first) << err;
    EXPECT_EQ(r.err, "lumo_filter: " + c.first + details_in(d.path) + "\n");
    // The stage's own line still closes the entry.
    EXPECT_NE(err.find(std::string(c.key == std::string("stl_bin_file") ? "stl_bin_read_geom" : "stl_ascii_read_geom") +
                       " error in filter_convert .\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(d / "out/s.svx"));
  }
  // Each named by its own key converts (a binary file whose header starts
  // with "solid" included).
  for (const Case& c : cases) {
    const std::string key = c.key == std::string("stl_bin_file") ? "stl_ascii_file" : "stl_bin_file";
    SCOPED_TRACE(key);
    ASSERT_TRUE(write_file(d / "param.txt", "in_dir=in\n" + key + "=" + c.file + "\nout_dir=out\nout_prefix=s\n"));
    RunResult r = run_filter({"param.txt"}, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(d / "out/s.svx"));
  }
}

}  // namespace
