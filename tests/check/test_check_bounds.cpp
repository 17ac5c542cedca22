// lumo_check holds every count of a set against the bytes that exist before
// it allocates anything for it: one damaged field of a small summary, or a
// manifest far larger than the set could have, ends the check quickly with
// one line, under an address-space limit that a check of the real set fits
// in with room to spare.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
  std::string dirs = path ? path : "/usr/bin:/bin";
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

// A set of 2 x 2 x 2 hexahedra, depth 1, one step, in layout L, in dir/out.
void convert(const std::string& dir, int layout) {
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(2, 2, 2);
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, ucdbin_fx::make_hex_values(mesh, 1), {}));
  ASSERT_TRUE(write_file(dir + "/p.param", strfmt("in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=1\n"
                                                  "n_layer=1\nout_dir=out\nout_prefix=case\nfile_type=%d\n",
                                                  layout)));
  RunResult r = run_filter({"p.param"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
}

void set_i32(const std::string& path, int64_t offset, int32_t v) {
  std::string b = read_file(path);
  ASSERT_GE(static_cast<int64_t>(b.size()), offset + 4);
  std::memcpy(&b[static_cast<size_t>(offset)], &v, 4);
  ASSERT_TRUE(write_file(path, b));
}

// 256 MB of address space: the check of the real set needs a fraction.
RunResult check_limited(const std::string& dir) {
  return run_program(prlimit_path(), {"--as=268435456", LUMO_CHECK_BIN, "out/case.svx"}, dir);
}

TEST(LumoCheckBounds, DamagedCountsAndHugeManifestsAreRefusedWithoutAllocating) {
  if (prlimit_path().empty()) GTEST_SKIP() << "prlimit is not installed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory is address space that no limit leaves it.
  GTEST_SKIP() << "an address-space limit leaves no room for a sanitizer build's shadow memory";
#endif
  struct Case {
    const char* name;
    int layout;
    bool manifest;
    std::function<void(const std::string& dir)> damage;
    std::string line;  // on standard error, or a problem line on standard output
  } cases[] = {
      {"kind count 2^31-1, layout 0, no manifest", 0, false,
       [](const std::string& d) { set_i32(d + "/out/case.svx", 20, 2147483647); },
       "out/case.svx: offset 20: kind count 2147483647 asks for 17179869176 bytes of value ranges per step, but the "
       "summary holds 32 after its counts and extents"},
      {"kind count 2^31-1, layout 2", 2, true,
       [](const std::string& d) { set_i32(d + "/out/case.svx", 20, 2147483647); },
       "offset 20: kind count 2147483647 asks for"},
      {"packed file count 2^31-1, layout 1", 1, true,
       [](const std::string& d) { set_i32(d + "/out/case.svx", 16, 2147483647); },
       "offset 16: 2147483647 packed files for 8 sub-volumes, but the last"},
      {"a node count of 2^31-1 in layout 2", 2, true,
       [](const std::string& d) { set_i32(d + "/out/case.svx", 60, 2147483647); }, "out/case_coord.dat"},
      {"a 3 GB manifest (sparse)", 0, true,
       [](const std::string& d) { ASSERT_EQ(::truncate((d + "/out/case.manifest.json").c_str(), 3LL << 30), 0); },
       "out/case.manifest.json: the manifest is 3221225472 bytes long, more than any manifest of this set can take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = make_temp_dir("check_bounds");
    convert(dir, c.layout);
    if (HasFatalFailure()) return;
    // The set as written checks clean under the limit.
    RunResult good = check_limited(dir);
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    if (!c.manifest) fs::remove(dir + "/out/case.manifest.json");
    c.damage(dir);
    RunResult r = check_limited(dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.err + r.out).find(c.line), std::string::npos) << r.out << r.err;
    fs::remove_all(dir);
  }
}

}  // namespace
