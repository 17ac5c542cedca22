// How a run commits its output set, through the real binary: a rerun that
// stops before its first write leaves the committed set as it was; no
// output goes through a link or into a FIFO; a bad layout, depth or count is
// refused before anything is written; the manifest is in place before the
// summary, which is the run's last act; a per-type rename that fails takes
// back the earlier ones; the data is synced before the rename unless the
// run is told to skip it; and the messages of a truncated step file, a
// refused lock and a log that can not be written say what happened.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mixed_pair.h"
#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// Steps 1 to 3 of a 4 x 4 x 4 hexahedral box (64 elements, 125 nodes), one
// node component; with full_steps every step file holds the geometry too.
void write_series(const std::string& dir, bool full_steps = false) {
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(4, 4, 4);
  mesh.node_comps = {{"p", "", 1, 0, 0.0f}};
  for (int s = 1; s <= 3; ++s) {
    ucdbin_fx::StepValues v;
    for (int64_t n = 0; n < mesh.nnodes(); ++n) v.node.push_back(100.0f * s + static_cast<float>(n));
    ucdbin_fx::Options opt;
    opt.step_no = s;
    char name[64];
    std::snprintf(name, sizeof name, "/in/case%05d.inp", s);
    ASSERT_TRUE(s == 1 || full_steps ? ucdbin_fx::write_full_file(dir + name, mesh, v, opt)
                                     : ucdbin_fx::write_data_file(dir + name, mesh, v, opt));
  }
}


const char* const kSeries = "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\nn_layer=1\n"
                            "out_dir=out\nout_prefix=o\n";
const char* const kMixed = "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=2\nn_layer=1\n"
                           "out_dir=out\nout_prefix=o\nmulti_element_type=1\n";

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read_file(e.path().string());
  return out;
}

std::set<std::string> summaries_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".svx") == 0) out.insert(f);
  }
  return out;
}

// lumo_check on dir/out/<prefix>.svx: 0 when the set is whole and sound.
int check_set(const std::string& dir, const std::string& prefix) {
  return run_program(LUMO_CHECK_BIN, {"out/" + prefix + ".svx"}, dir).status;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// A rerun into a committed set that stops on a check before it writes any
// file leaves every file of the set, summary and manifest included, as it
// was.
TEST(Commit, RerunStoppedBeforeItsFirstWriteLeavesTheSetAsItWas) {
  struct Case {
    const char* what;
    bool mixed;          // the per-type set of write_mixed instead of the series
    const char* layout;  // parameter lines of the layout
    const char* rerun;   // parameter lines added for the rerun
    bool cut_geometry;   // step 1 (the geometry file) cut to half for the rerun
  };
  const Case cases[] = {
      {"mistyped in_dir", false, "", "in_dir=inn\n", false},
      {"mistyped in_dir, layout 2", false, "file_type=2\n", "in_dir=inn\n", false},
      {"end_step beyond the step files", false, "", "end_step=4\n", false},
      {"end_step beyond the step files, layout 1", false, "file_type=1\nfile_number=3\n", "end_step=4\n", false},
      {"truncated geometry file", false, "", "", true},
      {"truncated geometry file, layout 2", false, "file_type=2\n", "", true},
      {"a depth the bound refuses", false, "file_type=2\n", "n_layer=6\n", false},
      {"per-type set, truncated geometry file", true, "", "", true},
      {"per-type set, end_step beyond the step files", true, "file_type=2\n", "end_step=3\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("commit_rerun");
    if (c.mixed)
      write_mixed(dir);
    else
      write_series(dir);
    const std::string base = std::string(c.mixed ? kMixed : kSeries) + c.layout;
    ASSERT_TRUE(write_file(dir + "/p.param", base));
    ASSERT_EQ(run_filter({"p.param"}, dir).status, 0) << read_file(dir + "/lumo_filter.err.0000");
    const auto before = snapshot(dir + "/out");
    ASSERT_FALSE(summaries_in(dir + "/out").empty());

    ASSERT_TRUE(write_file(dir + "/p.param", base + c.rerun));
    if (c.cut_geometry) fs::resize_file(dir + "/in/case00001.inp", fs::file_size(dir + "/in/case00001.inp") / 2);
    const RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(snapshot(dir + "/out") == before);
    for (const std::string& s : summaries_in(dir + "/out"))
      EXPECT_EQ(check_set(dir, s.substr(0, s.size() - 4)), 0) << s;
    fs::remove_all(dir);
  }
}

// A symbolic link at an output name (or at the manifest's temporary, which
// would be renamed into place as a link) is refused with a line naming it,
// and its target outside out_dir is not touched; a FIFO at an output name
// is refused without blocking the run. out_dir itself may be a link.
TEST(Commit, NoOutputThroughALinkOrIntoAFifo) {
  struct Case {
    const char* layout;
    const char* name;  // in out/
    bool fifo;         // a FIFO instead of a link
  };
  const Case cases[] = {
      {"", "o_0000001_0000008_coord.dat", false},
      {"", "o_0000008_0000008_connect.dat", false},
      {"", "o_00001_0000001_0000008.kvsml", false},
      {"", "o_00002_0000008_0000008_value.dat", false},
      {"file_type=1\nfile_number=3\n", "o_0000002_0000003.dat", false},
      {"file_type=2\n", "o_connect.dat", false},
      {"file_type=2\n", "o_00003_value.dat", false},
      {"file_type=2\n", "o.manifest.json.tmp", false},
      {"", "o.manifest.json.tmp", false},
      {"file_type=2\n", "o_00002_value.dat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + c.name);
    const std::string dir = make_temp_dir("commit_link");
    write_series(dir);
    ASSERT_TRUE(write_file(dir + "/outside", "keep"));
    const std::string at = dir + "/out/" + c.name;
    if (c.fifo)
      ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
    else
      fs::create_symlink(dir + "/outside", at);
    ASSERT_TRUE(write_file(dir + "/p.param", std::string(kSeries) + c.layout));
    // Not run_filter: its XML check would read the link's target as KVSML.
    const RunResult r = run_program(filter_binary(), {"p.param"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(read_file(dir + "/lumo_filter.err.0000")),
              std::string(" out/") + c.name +
                  (c.fifo ? " is not a regular file.\n"
                          : " is a symbolic link: the run writes no output through a link.\n"));
    EXPECT_EQ(read_file(dir + "/outside"), "keep");
    // What stands at a data file's name stays (the manifest's temporary is
    // removed after the failure, the link itself, not its target).
    if (std::string(c.name).find(".tmp") == std::string::npos) {
      EXPECT_EQ(c.fifo ? fs::is_fifo(at) : fs::is_symlink(at), true);
    }
    EXPECT_TRUE(summaries_in(dir + "/out").empty());
    fs::remove_all(dir);
  }
  // out_dir given as a link to the folder.
  const std::string dir = make_temp_dir("commit_link_dir");
  write_series(dir);
  fs::rename(dir + "/out", dir + "/real_out");
  fs::create_directory_symlink(dir + "/real_out", dir + "/out");
  ASSERT_TRUE(write_file(dir + "/p.param", kSeries));
  EXPECT_EQ(run_filter({"p.param"}, dir).status, 0) << read_file(dir + "/lumo_filter.err.0000");
  EXPECT_EQ(check_set(dir, "o"), 0);
  EXPECT_TRUE(fs::exists(dir + "/real_out/o.svx"));
  fs::remove_all(dir);
}

// A layout outside 0 to 2 (which committed a summary without any data file)
// and a negative depth or count (taken as 0) are refused like any bad
// parameter value, before anything is written.
TEST(Commit, BadLayoutDepthOrCountIsRefusedBeforeAnything) {
  struct Case {
    const char* line;
    const char* err;
  };
  const char* const kLayouts = " is not an output layout: 0 (files per sub-volume), 1 (packed files) or 2 (one file per "
                               "kind and step).\n";
  const Case cases[] = {
      {"file_type=3\n", kLayouts},
      {"file_type=7\n", kLayouts},
      {"file_type=-1\n", kLayouts},
      {"output_type=3\n", kLayouts},
      {"n_layer=-1\n", " is negative: the octree depth is 0 to 8.\n"},
      {"element_average=-1\n", " is negative: it is the number of elements a sub-volume may hold.\n"},
      {"file_number=-2\n", " is negative: it is the number of packed files (0: one per sub-volume).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string dir = make_temp_dir("commit_param");
    write_series(dir);
    ASSERT_TRUE(write_file(dir + "/p.param", std::string(kSeries) + c.line));
    const RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 255);
    const std::string line(c.line);
    const std::string key = line.substr(0, line.find('=')), value = line.substr(line.find('=') + 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"),
              " " + key + " " + value.substr(0, value.size() - 1) + c.err + " read_filter_param error.\n");
    EXPECT_TRUE(fs::is_empty(dir + "/out"));
    fs::remove_all(dir);
  }
}

// The manifest is written and renamed before the summary, whose rename is
// the run's last act: a run killed at the manifest leaves no summary, and
// the manifest of a run that ended well lists the summary's bytes.
TEST(Commit, SummaryIsRenamedAfterItsManifest) {
  struct Case {
    bool mixed;
    const char* layout;
    const char* kill_at;
  };
  const Case cases[] = {
      {false, "", "o.manifest.json.tmp"},
      {false, "file_type=2\n", "o.manifest.json.tmp"},
      {true, "", "04-o.manifest.json.tmp"},
      {true, "", "07-o.manifest.json.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + c.kill_at);
    const std::string dir = make_temp_dir("commit_order");
    if (c.mixed)
      write_mixed(dir);
    else
      write_series(dir);
    ASSERT_TRUE(write_file(dir + "/p.param", std::string(c.mixed ? kMixed : kSeries) + c.layout));
    const RunResult k = run_filter({"p.param"}, dir, {{"LUMO_TEST_KILL_AT", c.kill_at}});
    EXPECT_EQ(k.status, 137);
    EXPECT_TRUE(summaries_in(dir + "/out").empty());

    ASSERT_EQ(run_filter({"p.param"}, dir).status, 0) << read_file(dir + "/lumo_filter.err.0000");
    const std::string prefix = std::string(c.kill_at).substr(0, std::string(c.kill_at).find('.'));
    const std::string manifest = read_file(dir + "/out/" + prefix + ".manifest.json");
    const auto svx_size = fs::file_size(dir + "/out/" + prefix + ".svx");
    EXPECT_NE(manifest.find("{\"path\":\"" + prefix + ".svx\",\"size\":" + std::to_string(svx_size) + ","),
              std::string::npos)
        << manifest;
    EXPECT_EQ(check_set(dir, prefix), 0);
    fs::remove_all(dir);
  }
}

// A per-type run whose second summary can not be renamed (a folder appeared
// at its name) takes back the first one and both manifests: no type of the
// run is left committed.
TEST(Commit, FailedPerTypeRenameTakesBackTheEarlierTypes) {
  const std::string dir = make_temp_dir("commit_per_type");
  write_mixed(dir);
  ASSERT_TRUE(write_file(dir + "/p.param", kMixed));
  const std::string err = dir + "/first.err";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 1), ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("FILTER_ERRFILE", err.c_str(), 1);
    ::unsetenv("FILTER_LOGFILE");
    ::setenv("LUMO_TEST_STOP_AT", "07-o.manifest.json.tmp", 1);
    ::execl(filter_binary(), filter_binary(), "p.param", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(st)) << st;
  fs::create_directories(dir + "/out/07-o.svx/x");
  do {
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_EQ(::waitpid(pid, &st, WUNTRACED), pid);
  } while (WIFSTOPPED(st));
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_EQ(read_file(err + ".0000"), " can not rename out/07-o.svx.tmp to out/07-o.svx (Is a directory).\n");
  for (const char* gone : {"04-o.svx", "04-o.svx.tmp", "07-o.svx.tmp", "04-o.manifest.json", "07-o.manifest.json"})
    EXPECT_FALSE(fs::exists(dir + "/out/" + gone)) << gone;
  fs::remove_all(dir + "/out/07-o.svx");
  ASSERT_EQ(run_filter({"p.param"}, dir).status, 0) << read_file(dir + "/lumo_filter.err.0000");
  EXPECT_EQ(check_set(dir, "04-o"), 0);
  EXPECT_EQ(check_set(dir, "07-o"), 0);
  fs::remove_all(dir);
}

// The commit is durable by default: the data is synced (syncfs) before the
// summary is renamed, and a sync that fails fails the run without a
// summary. --no-sync or LUMO_NO_SYNC=1 skip the sync for scratch runs.
TEST(Commit, DataIsSyncedBeforeTheSummaryUnlessSkipped) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    EnvList env;
    int status;
  };
  const EnvList failing = {{"LD_PRELOAD", LUMO_FAILING_SYNC_LIB},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
  EnvList skipped = failing;
  skipped.push_back({"LUMO_NO_SYNC", "1"});
  EnvList not_one = failing;
  not_one.push_back({"LUMO_NO_SYNC", "0"});
  const Case cases[] = {
      {"a sync that fails", {"p.param"}, failing, 1},
      {"LUMO_NO_SYNC=0 syncs", {"p.param"}, not_one, 1},
      {"--no-sync", {"--no-sync", "p.param"}, failing, 0},
      {"LUMO_NO_SYNC=1", {"p.param"}, skipped, 0},
      {"a sync that works", {"p.param"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("commit_sync");
    write_series(dir);
    ASSERT_TRUE(write_file(dir + "/p.param", kSeries));
    const RunResult r = run_filter(c.args, dir, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), c.status == 0 ? "" : " can not sync out (Input/output error).\n");
    EXPECT_EQ(check_set(dir, "o"), c.status == 0 ? 0 : 1);
    EXPECT_EQ(fs::exists(dir + "/out/o.manifest.json"), c.status == 0);
    EXPECT_FALSE(fs::exists(dir + "/out/o.svx.tmp"));
    fs::remove_all(dir);
  }
}

// A depth whose sub-volumes outnumber the 64 elements more than 64 times
// over (and number more than 8^4) is refused before anything is written,
// naming the depth element_average would choose; --force-depth converts it.
TEST(Commit, DepthFarBeyondTheElementsIsRefused) {
  struct Case {
    const char* lines;
    bool force;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"n_layer=5\n", false, 1,
       " n_layer 5 gives 32768 sub-volumes for 64 elements (more than 64 per element, 6 files): refused; "
       "element_average=1 would choose n_layer 2, and --force-depth converts at this depth anyway.\n"},
      {"n_layer=9\n", false, 1,
       " n_layer 8 gives 16777216 sub-volumes for 64 elements (more than 64 per element, 6 files): refused; "
       "element_average=1 would choose n_layer 2, and --force-depth converts at this depth anyway.\n"},
      {"n_layer=6\nelement_average=10\n", false, 1,
       " n_layer 6 gives 262144 sub-volumes for 64 elements (more than 64 per element, 6 files): refused; "
       "element_average=10 would choose n_layer 1, and --force-depth converts at this depth anyway.\n"},
      {"n_layer=4\n", false, 0, ""},  // 4096 sub-volumes: at most 8^4 always converts
      {"n_layer=5\n", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lines) + (c.force ? " forced" : ""));
    const std::string dir = make_temp_dir("commit_depth");
    write_series(dir);
    ASSERT_TRUE(write_file(dir + "/p.param", std::string(kSeries) + "file_type=2\n" + c.lines));
    std::vector<std::string> args = {"p.param"};
    if (c.force) args.insert(args.begin(), "--force-depth");
    const RunResult r = run_filter(args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), c.err);
    if (c.status == 0) {
      EXPECT_EQ(check_set(dir, "o"), 0);
    } else {
      EXPECT_TRUE(summaries_in(dir + "/out").empty());
      EXPECT_EQ(fs::exists(dir + "/out/o_coord.dat"), false);
    }
    fs::remove_all(dir);
  }
}

// A step file with the geometry that was cut short is shorter than the
// geometry file and was read as a file of values alone, which misnamed the
// fault ("holds 125 node components"): the end of the file is named.
TEST(Commit, TruncatedStepFileNamesItsEnd) {
  for (double keep : {0.9, 0.5, 0.2}) {
    SCOPED_TRACE(keep);
    const std::string dir = make_temp_dir("commit_cut_step");
    write_series(dir, true);
    const std::string step2 = dir + "/in/case00002.inp";
    fs::resize_file(step2, static_cast<uintmax_t>(static_cast<double>(fs::file_size(step2)) * keep));
    ASSERT_TRUE(write_file(dir + "/p.param", kSeries));
    const RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"),
              " unexpected end of file in/case00002.inp.\n read_ucdbin_data error.\n");
    fs::remove_all(dir);
  }
}

// The refusal of a second run names the process that holds the lock, also
// in the moment before the holder has written its id into the lock file
// (which then is empty, or still holds the id of a run killed before).
TEST(Commit, LockRefusalNamesTheHolder) {
  for (const char* content : {"", "999999\n"}) {
    SCOPED_TRACE(content);
    const std::string dir = make_temp_dir("commit_lock");
    write_series(dir);
    ASSERT_TRUE(write_file(dir + "/p.param", kSeries));
    ASSERT_TRUE(write_file(dir + "/out/o.lock", content));
    const int fd = ::open((dir + "/out/o.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // this test process holds the set
    const RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"),
              " the output set out/o is being written by process " + std::to_string(::getpid()) +
                  " (lock out/o.lock): this run stops.\n");
    ::close(fd);
    fs::remove_all(dir);
  }
}

// A log that can not be written (here a full disk: the log file is a link
// to /dev/full) loses its entries; the run says so once on standard error
// and is not failed for it.
TEST(Commit, LogWriteFailureIsReportedOnce) {
  struct Case {
    const char* log;     // the log that can not be written: "run" or "err"
    const char* rerun;   // parameter lines added
    int status;
  };
  const Case cases[] = {{"run", "", 0}, {"err", "in_dir=inn\n", 1}, {"run", "in_dir=inn\n", 1}};
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log) + " " + c.rerun);
    const std::string dir = make_temp_dir("commit_log");
    write_series(dir);
    fs::create_directories(dir + "/logs");
    const std::string full = dir + "/logs/" + c.log + ".0000";
    fs::create_symlink("/dev/full", full);
    ASSERT_TRUE(write_file(dir + "/p.param", std::string(kSeries) + c.rerun));
    const RunResult r = run_filter({"p.param"}, dir,
                                   {{"FILTER_LOGFILE", dir + "/logs/run"}, {"FILTER_ERRFILE", dir + "/logs/err"}});
    EXPECT_EQ(r.status, c.status);
    const std::string line =
        "lumo_filter: can not write the log " + full + " (No space left on device): its later entries are lost\n";
    const std::string err = without_closing_line(r.err);
    EXPECT_EQ(err.substr(0, line.size()), line) << err;
    EXPECT_EQ(err.find(line, 1), std::string::npos) << err;  // once
    if (c.status == 0) {
      EXPECT_EQ(check_set(dir, "o"), 0);
    }
    fs::remove_all(dir);
  }
}

}  // namespace
