// Files an earlier run left beside a set: a second conversion into the same
// folder with another depth or layout leaves the first run's files there;
// lumo_check names them (a note, not a problem) and lists them for removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t b = 0;
  for (size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(text.substr(b, e - b));
  return out;
}

TEST(LumoCheckLeftovers, NamesOfASetsFiles) {
  struct Row {
    const char* name;
    bool of_set;
  } rows[] = {
      {"case_00001_0000002_0000008.kvsml", true},   {"case_00001_0000002_0000008_value.dat", true},
      {"case_0000002_0000008_coord.dat", true},     {"case_0000002_0000008_connect.dat", true},
      {"case_0000002_0000008.dat", true},           {"case_coord.dat", true},
      {"case_connect.dat", true},                   {"case_00003_value.dat", true},
      {"case.svx.tmp", true},                       {"case.manifest.json.tmp", true},
      {"case.svx", false},                          {"case.manifest.json", false},
      {"case.lock", false},                         {"case_b_00001_value.dat", false},  // the set "case_b"
      {"case_notes.txt", false},                    {"case__00001.dat", false},
      {"case_00001_.dat", false},                   {"case_.dat", false},
      {"case_00001_value.kvsml.bak", false},        {"other_00001_value.dat", false},
      {"04-case_00001_0000001_0000001.kvsml", false},
  };
  for (const Row& r : rows) EXPECT_EQ(lumo_check::is_set_file_name(r.name, "case"), r.of_set) << r.name;
}

// n_layer 2, then n_layer 1 into the same folder: the check of the second
// set passes (status 0) and notes the 64 sub-volumes' files of the first;
// --leftovers lists exactly those, and removing them leaves the second set,
// another set of a longer prefix and a file of another kind untouched.
TEST(LumoCheckLeftovers, SecondRunWithAnotherDepth) {
  const std::string dir = make_temp_dir("leftovers");
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(4, 4, 4);
  for (int step = 1; step <= 2; ++step) {
    ucdbin_fx::Options opt;
    opt.step_no = step;
    ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case_0000" + std::to_string(step) + ".inp", mesh,
                                           ucdbin_fx::make_hex_values(mesh, step), opt));
  }
  auto params = [&](const std::string& prefix, int n_layer) {
    return "in_dir=in\nin_prefix=case_\nin_suffix=.inp\nstart_step=1\nend_step=2\nout_dir=out\nout_prefix=" +
           prefix + "\nn_layer=" + std::to_string(n_layer) + "\n";
  };
  ASSERT_TRUE(write_file(dir + "/p2.txt", params("case", 2)));
  ASSERT_TRUE(write_file(dir + "/p1.txt", params("case", 1)));
  ASSERT_TRUE(write_file(dir + "/pb.txt", params("case_b", 1)));
  ASSERT_EQ(run_filter({"--quiet", "p2.txt"}, dir).status, 0);
  const std::set<std::string> first = names_in(dir + "/out");
  ASSERT_EQ(run_filter({"--quiet", "p1.txt"}, dir).status, 0);
  ASSERT_EQ(run_filter({"--quiet", "pb.txt"}, dir).status, 0);
  ASSERT_TRUE(write_file(dir + "/out/case_notes.txt", "mine"));
  const std::set<std::string> b_set = [&] {
    std::set<std::string> s;
    for (const std::string& n : names_in(dir + "/out"))
      if (n.rfind("case_b", 0) == 0) s.insert(n);
    return s;
  }();

  // The files of the first run that the second did not write again: as the
  // names carry the sub-volume count (_0000064), every file of its 64
  // sub-volumes, coordinates and connections and per step an object and a
  // value file.
  std::vector<std::string> expected;
  const std::set<std::string> second_only = [&] {
    std::set<std::string> s;
    lumo_check::Manifest m;
    std::string error;
    EXPECT_TRUE(lumo_check::read_manifest(dir + "/out/case.svx", m, error)) << error;
    for (const auto& f : m.outputs) s.insert(f.path);
    return s;
  }();
  for (const std::string& n : first)
    if (lumo_check::is_set_file_name(n, "case") && !second_only.count(n)) expected.push_back("out/" + n);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 64u * (2 + 2 * 2));

  RunResult r = run_program(LUMO_CHECK_BIN, {"out/case.svx"}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;  // a note, not a problem
  EXPECT_NE(r.out.find("  note        " + std::to_string(expected.size()) +
                       " files of the prefix case are not part of this set (left by an earlier run): " + expected[0] +
                       ", " + expected[1] + ", " + expected[2] + ", ... (" + std::to_string(expected.size() - 3) +
                       " more); remove them with: lumo_check --leftovers out/case.svx | xargs -d '\\n' rm --\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("problems    none\n"), std::string::npos) << r.out;
  RunResult js = run_program(LUMO_CHECK_BIN, {"--json", "out/case.svx"}, dir);
  EXPECT_EQ(js.status, 0);
  EXPECT_NE(js.out.find("\"leftovers\": [\n    \"" + expected[0] + "\""), std::string::npos) << js.out.substr(0, 400);

  RunResult list = run_program(LUMO_CHECK_BIN, {"--leftovers", "out/case.svx"}, dir);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(lines_of(list.out), expected);
  EXPECT_EQ(list.err, "");

  // The command the note shows, as a shell runs it.
  RunResult rm = run_program("/bin/sh", {"-c", std::string(LUMO_CHECK_BIN) + " --leftovers out/case.svx | xargs -d '\\n' rm --"}, dir);
  EXPECT_EQ(rm.status, 0) << rm.err;
  r = run_program(LUMO_CHECK_BIN, {"out/case.svx"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("note        "), std::string::npos) << r.out;
  const std::set<std::string> now = names_in(dir + "/out");
  EXPECT_TRUE(now.count("case_notes.txt"));
  for (const std::string& n : b_set) EXPECT_TRUE(now.count(n)) << n;
  EXPECT_EQ(run_program(LUMO_CHECK_BIN, {"out/case_b.svx"}, dir).status, 0);

  // Without a manifest there is no list to go by: --leftovers refuses.
  fs::remove(dir + "/out/case.manifest.json");
  list = run_program(LUMO_CHECK_BIN, {"--leftovers", "out/case.svx"}, dir);
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "lumo_check: out/case.svx: the set has no manifest, so its files can not be told from others of "
                      "its prefix\n");
  fs::remove_all(dir);
}

}  // namespace
