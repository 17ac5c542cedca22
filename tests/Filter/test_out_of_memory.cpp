// Memory that runs out, in any thread, at any stage of a run: under a sweep
// of address-space limits (prlimit --as) from one that leaves no room for
// the threads to one the run fits in, every run ends with status 0 and a
// whole set, or status 1 with its reason in the error log and on standard
// error, no summary and the lock released. Never a signal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/io/strfmt.h"
#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// prlimit (util-linux) from the PATH; empty when it is not installed.
std::string prlimit_path() {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string p = dirs.substr(at, end - at) + "/prlimit";
    if (::access(p.c_str(), X_OK) == 0) return p;
    at = end + 1;
  }
  return "";
}

// The lock file, when a run left one, is not locked any more.
bool lock_is_free(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(OutOfMemory, EveryLimitEndsWithASetOrAReason) {
  const std::string prlimit = prlimit_path();
  if (prlimit.empty()) GTEST_SKIP() << "prlimit is not installed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory is address space that no limit leaves it.
  GTEST_SKIP() << "an address-space limit leaves no room for a sanitizer build's shadow memory";
#endif
  const std::string dir = make_temp_dir("out_of_memory");
  fs::create_directories(dir + "/in");
  // 64 000 hexahedra over two steps: a few MB of tables, read, divided and
  // written in parallel.
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(40, 40, 40);
  for (int s = 1; s <= 2; ++s) {
    ucdbin_fx::Options o;
    o.step_no = s;
    ASSERT_TRUE(ucdbin_fx::write_full_file(strfmt("%s/in/case%05d.inp", dir.c_str(), s), mesh,
                                           ucdbin_fx::make_hex_values(mesh, s), o));
  }
  ASSERT_TRUE(write_file(dir + "/p.param", "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=2\n"
                                           "n_layer=3\nout_dir=out\nout_prefix=P\nfile_type=2\n"));
  std::map<int, int> statuses;
  std::set<std::string> reasons;  // the first error-log line of each failed run
  for (int mb = 20; mb <= 400; mb += 10) {
    SCOPED_TRACE(strfmt("--as=%dM", mb));
    fs::remove_all(dir + "/out");
    fs::create_directories(dir + "/out");
    fs::remove(dir + "/lumo_filter.err.0000");
    fs::remove(dir + "/lumo_filter.log.0000");
    RunResult r = run_program(prlimit, {strfmt("--as=%d", mb * 1000 * 1000), filter_binary(), "--threads", "8",
                                        "p.param"},
                              dir);
    ++statuses[r.status];
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
    EXPECT_TRUE(lock_is_free(dir + "/out/P.lock"));
    if (r.status == 0) {
      EXPECT_TRUE(fs::exists(dir + "/out/P.svx"));
      continue;
    }
    const std::string err = read_file(dir + "/lumo_filter.err.0000");
    EXPECT_TRUE(err.find("can not allocate memory(") != std::string::npos ||
                err.find("can not start a thread") != std::string::npos)
        << err << r.err;
    EXPECT_NE(r.err.find("lumo_filter: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/out/P.svx"));
    reasons.insert(err.substr(0, err.find('\n')));
  }
  // A generous limit converts, and a sweep from nothing to it meets memory
  // that runs out at more than one place.
  RunResult ok = run_program(prlimit, {"--as=4000000000", filter_binary(), "--threads", "8", "p.param"}, dir);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_GE(statuses[1], 1);
  EXPECT_GE(reasons.size(), 2u);
  for (const std::string& r : reasons) std::printf("  failed with: %s\n", r.c_str());
  fs::remove_all(dir);
}

}  // namespace
