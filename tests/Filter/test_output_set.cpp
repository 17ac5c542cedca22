// The summary is the output set's commit mark, through the real binary: a
// rerun that fails or is killed at any point leaves no summary beside its
// mix of new and old files; two runs into one set never run at once; a
// file-size limit is a failed write, not a death by signal.
//
// Kills at chosen points use the binary's test hook: LUMO_TEST_KILL_AT=TEXT
// makes it send itself SIGKILL just before it opens an output file whose
// path ends in TEXT, LUMO_TEST_STOP_AT=TEXT SIGSTOP (until SIGCONT).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mixed_pair.h"
#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// Steps 1 to 3 of a 4 x 4 x 4 hexahedral box, every coordinate times scale:
// a rerun with another scale moves the nodes and keeps every count.
void write_series(const std::string& dir, float scale) {
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(4, 4, 4);
  for (float& c : mesh.coords) c *= scale;
  mesh.node_comps = {{"p", "", 1, 0, 0.0f}};
  for (int s = 1; s <= 3; ++s) {
    ucdbin_fx::StepValues v;
    for (int64_t n = 0; n < mesh.nnodes(); ++n) v.node.push_back(scale * 100.0f * s + static_cast<float>(n));
    ucdbin_fx::Options opt;
    opt.step_no = s;
    char name[64];
    std::snprintf(name, sizeof name, "/in/case%05d.inp", s);
    ASSERT_TRUE(s == 1 ? ucdbin_fx::write_full_file(dir + name, mesh, v, opt)
                       : ucdbin_fx::write_data_file(dir + name, mesh, v, opt));
  }
}

std::string param(const std::string& extra) {
  return "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\nn_layer=1\nout_dir=out\n"
         "out_prefix=o\n" +
         extra;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// lumo_check on dir/out/<prefix>.svx: 0 when the set is whole and sound.
int check_set(const std::string& dir, const std::string& prefix) {
  return run_program(LUMO_CHECK_BIN, {"out/" + prefix + ".svx"}, dir).status;
}

// Starts the filter in dir without waiting for it; its output goes nowhere.
pid_t start_filter(const std::string& dir, const std::string& param_file, const EnvList& env) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::unsetenv("FILTER_LOGFILE");
    ::unsetenv("FILTER_ERRFILE");
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execl(filter_binary(), filter_binary(), param_file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// A rerun with moved nodes that stops part way, by a failed open or a kill,
// leaves no summary, so the checker refuses the set; the next run that ends
// well commits a sound one and clears what the failed run left.
TEST(OutputSet, InterruptedRerunLeavesNoSummary) {
  struct Case {
    const char* what;
    const char* layout;     // parameter lines of the layout
    const char* kill_at;    // LUMO_TEST_KILL_AT, or nullptr
    const char* folder_at;  // a folder made where this output file belongs, or nullptr
    int status;
    bool temporary_left;  // the killed run had begun its summary
  };
  const Case cases[] = {
      {"open fails halfway through the geometry", "", nullptr, "o_0000005_0000008_coord.dat", 1, false},
      {"killed halfway through the geometry", "", "o_0000005_0000008_coord.dat", nullptr, 137, false},
      {"killed as the summary is begun", "", "o.svx.tmp", nullptr, 137, false},
      {"killed in the second step", "", "o_00002_0000003_0000008.kvsml", nullptr, 137, true},
      {"packed layout killed in the geometry", "file_type=1\nfile_number=3\n", "o_0000002_0000003.dat", nullptr, 137,
       false},
      {"combined layout killed in the last step", "file_type=2\n", "o_00003_value.dat", nullptr, 137, true},
      {"combined layout open fails in the last step", "file_type=2\n", nullptr, "o_00003_value.dat", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("set_rerun");
    write_series(dir, 1.0f);
    ASSERT_TRUE(write_file(dir + "/p.param", param(c.layout)));
    ASSERT_EQ(run_filter({"p.param"}, dir).status, 0);
    ASSERT_EQ(check_set(dir, "o"), 0);

    write_series(dir, 2.0f);
    if (c.folder_at) {
      fs::remove(dir + "/out/" + c.folder_at);
      fs::create_directories(dir + "/out/" + c.folder_at);
    }
    EnvList env;
    // Killed with one thread, the run has no other file half written then.
    if (c.kill_at) env = {{"LUMO_TEST_KILL_AT", c.kill_at}, {"LUMO_THREADS", "1"}};
    RunResult r = run_filter({"p.param"}, dir, env);
    EXPECT_EQ(r.status, c.status);
    std::set<std::string> left = names_in(dir + "/out");
    EXPECT_EQ(left.count("o.svx"), 0u);
    EXPECT_EQ(left.count("o.svx.tmp"), c.temporary_left ? 1u : 0u);
    // A killed run leaves its lock file, unlocked; a clean failure removes it.
    EXPECT_EQ(left.count("o.lock"), c.kill_at ? 1u : 0u);
    EXPECT_EQ(check_set(dir, "o"), 1);

    if (c.folder_at) fs::remove_all(dir + "/out/" + c.folder_at);
    r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 0) << read_file(dir + "/lumo_filter.err.0000");
    EXPECT_EQ(check_set(dir, "o"), 0);
    left = names_in(dir + "/out");
    EXPECT_EQ(left.count("o.svx"), 1u);
    EXPECT_EQ(left.count("o.svx.tmp"), 0u);
    EXPECT_EQ(left.count("o.lock"), 0u);
    fs::remove_all(dir);
  }
}


// The per-type summaries are committed together after the last pass: a run
// killed in the second type's pass leaves no complete-looking first type,
// and the summaries of an earlier run are gone before it writes anything.
TEST(OutputSet, PerTypeRunCommitsEveryTypeAtTheEnd) {
  const std::string dir = make_temp_dir("set_per_type");
  write_mixed(dir);
  ASSERT_TRUE(write_file(dir + "/p.param", "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=2\n"
                                           "n_layer=1\nout_dir=out\nout_prefix=o\nmulti_element_type=1\n"));
  ASSERT_EQ(run_filter({"p.param"}, dir).status, 0);
  ASSERT_EQ(check_set(dir, "04-o"), 0);
  ASSERT_EQ(check_set(dir, "07-o"), 0);

  struct Case {
    const char* what;
    const char* kill_at;
  } cases[] = {
      {"killed in the split", "07-o00002.inp"},
      {"killed in the second type's geometry", "07-o_0000001_0000008_coord.dat"},
      {"killed in the second type's last step", "07-o_00002_0000008_0000008.kvsml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Killed with one thread, the run has no other file half written then.
    RunResult r = run_filter({"p.param"}, dir, {{"LUMO_TEST_KILL_AT", c.kill_at}, {"LUMO_THREADS", "1"}});
    EXPECT_EQ(r.status, 137);
    for (const std::string& f : names_in(dir + "/out"))
      EXPECT_EQ(f.size() >= 4 && f.compare(f.size() - 4, 4, ".svx") == 0, false) << f;
    EXPECT_EQ(check_set(dir, "04-o"), 1);
  }
  ASSERT_EQ(run_filter({"p.param"}, dir).status, 0);
  EXPECT_EQ(check_set(dir, "04-o"), 0);
  EXPECT_EQ(check_set(dir, "07-o"), 0);
  for (const std::string& f : names_in(dir + "/out")) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
  fs::remove_all(dir);
}

// Two conversions into one output set: the second refuses at once and names
// the first one's process; a different prefix in the same folder runs
// beside it; the first, resumed, ends with a sound set whose summary and
// packed files hold every block once.
TEST(OutputSet, SecondRunIntoTheSameSetIsRefused) {
  struct Case {
    const char* layout;
    const char* stop_at;  // where the first run is held (every open of it)
  } cases[] = {{"", "o_00002_0000001_0000008.kvsml"}, {"file_type=1\nfile_number=3\n", "o_0000001_0000003.dat"}};
  for (const Case& c : cases) {
    const char* layout = c.layout;
    SCOPED_TRACE(layout);
    const std::string dir = make_temp_dir("set_lock");
    write_series(dir, 1.0f);
    ASSERT_TRUE(write_file(dir + "/p.param", param(layout)));
    ASSERT_TRUE(write_file(dir + "/q.param", param(layout) + "out_prefix=q\n"));

    // One thread: held at that open, the first run has no other file half
    // written (the checks of the runs below read every KVSML file there).
    const pid_t first = start_filter(dir, "p.param", {{"LUMO_TEST_STOP_AT", c.stop_at},
                                                      {"FILTER_ERRFILE", dir + "/first.err"},
                                                      {"LUMO_THREADS", "1"}});
    ASSERT_GT(first, 0);
    int st = 0;
    ASSERT_EQ(::waitpid(first, &st, WUNTRACED), first);
    ASSERT_TRUE(WIFSTOPPED(st)) << "the first run ended before its second step: " << st;

    RunResult second = run_filter({"p.param"}, dir, {{"FILTER_ERRFILE", dir + "/second.err"}});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(read_file(dir + "/second.err.0000"),
              " the output set out/o is being written by process " + std::to_string(first) +
                  " (lock out/o.lock): this run stops.\n");

    RunResult other = run_filter({"q.param"}, dir, {{"FILTER_ERRFILE", dir + "/other.err"}});
    EXPECT_EQ(other.status, 0) << read_file(dir + "/other.err.0000");
    EXPECT_EQ(check_set(dir, "q"), 0);

    // Resumed at every stop (a packed file is opened once per step) until
    // it ends.
    do {
      ASSERT_EQ(::kill(first, SIGCONT), 0);
      ASSERT_EQ(::waitpid(first, &st, WUNTRACED), first);
    } while (WIFSTOPPED(st));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << read_file(dir + "/first.err.0000");
    EXPECT_EQ(check_set(dir, "o"), 0);
    // 8 sub-volumes, 3 steps of one kind.
    EXPECT_EQ(fs::file_size(dir + "/out/o.svx"), 60u + 32 * 8 + 8 * 3);
    EXPECT_EQ(names_in(dir + "/out").count("o.lock"), 0u);
    fs::remove_all(dir);
  }
}

// On a file system without flock the run is not refused for that: it goes
// on unlocked after one line on standard error, and its set is sound.
TEST(OutputSet, WithoutFlockTheRunGoesOnUnlocked) {
  const std::string dir = make_temp_dir("set_no_flock");
  write_series(dir, 1.0f);
  ASSERT_TRUE(write_file(dir + "/p.param", param("")));
  // The preloaded library is not instrumented; a sanitizer build is told so.
  RunResult r = run_filter({"p.param"}, dir, {{"LD_PRELOAD", LUMO_NO_FLOCK_LIB},
                                              {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}});
  EXPECT_EQ(r.status, 0) << read_file(dir + "/lumo_filter.err.0000");
  EXPECT_EQ(without_closing_line(r.err),
            "lumo_filter: out/o.lock can not be locked (No locks available): the run goes on unlocked, and a second "
            "run into the same output set would not be refused.\n");
  EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");
  EXPECT_EQ(check_set(dir, "o"), 0);
  EXPECT_EQ(names_in(dir + "/out").count("o.lock"), 0u);
  fs::remove_all(dir);
}

// Under a file-size limit (ulimit -f) with SIGXFSZ at its default action,
// the first write past the limit fails and is reported; the run ends with
// status 1 and a named file, not with death by signal (153) and an empty
// error log.
TEST(OutputSet, FileSizeLimitIsAFailedWrite) {
  const std::string dir = make_temp_dir("set_fsize");
  write_series(dir, 1.0f);
  ASSERT_TRUE(write_file(dir + "/p.param", param("")));
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit rl = {200, 200};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
    ::execl(filter_binary(), filter_binary(), "p.param", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
  EXPECT_EQ(WEXITSTATUS(st), 1);
  // The first sub-volume's 27 nodes are 324 bytes of coordinates. (The run
  // log passes the limit sooner; its lost lines are reported on standard
  // error, see LogWriteFailureIsReportedOnce.)
  EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"),
            " can not write out/o_0000001_0000008_coord.dat (File too large).\n write_geom error.\n");
  EXPECT_FALSE(fs::exists(dir + "/out/o.svx"));
  fs::remove_all(dir);
}

}  // namespace
