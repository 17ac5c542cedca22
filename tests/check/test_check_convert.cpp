// End to end: a generated UCD binary time series converted by lumo_filter in
// every layout is accepted by lumo_check, and a damaged result is not.
#include <gtest/gtest.h>

#if __has_include("ucdbin_writer.h")
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "check_run.h"
#include "run_binary.h"
#include "ucdbin_writer.h"
#include "vtu_reader.h"

using namespace lumo;

namespace {

// Writes steps 1 and 2 of an nx x ny x nz hexahedral box (6 x 4 x 3 unless
// given) into dir/in and returns the parameter text for the given layout.
// Its components: pressure (kind 0), velocity (kinds 1 to 3), density
// (kind 4, an element component).
std::string prepare(const std::string& dir, int file_type, int out_num, int nx = 6, int ny = 4, int nz = 3) {
  std::filesystem::create_directories(dir + "/in");
  std::filesystem::create_directories(dir + "/out");
  ucdbin_fx::HexMeshOptions mo;
  mo.element_component = true;
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(nx, ny, nz, mo);
  for (int step = 1; step <= 2; ++step) {
    ucdbin_fx::Options opt;
    opt.step_no = step;
    char name[64];
    std::snprintf(name, sizeof name, "/in/case_%05d.inp", step);
    EXPECT_TRUE(ucdbin_fx::write_full_file(dir + name, mesh, ucdbin_fx::make_hex_values(mesh, step), opt));
  }
  return "in_dir=" + dir + "/in\nin_prefix=case_\nin_suffix=.inp\nformat=%05d\nstart_step=1\nend_step=2\n"
         "n_layer=1\nout_dir=" + dir + "/out\nout_prefix=case\nfile_type=" + std::to_string(file_type) +
         "\nfile_number=" + std::to_string(out_num) + "\n";
}

}  // namespace

TEST(LumoCheckConvert, ConvertedSetsPass) {
  struct Row {
    int file_type, out_num;
  } rows[] = {{0, 0}, {1, 0}, {1, 3}, {2, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "file_type " << r.file_type << " file_number " << r.out_num);
    std::string dir = make_temp_dir("check_convert");
    ASSERT_TRUE(write_file(dir + "/param.txt", prepare(dir, r.file_type, r.out_num)));
    RunResult conv = run_filter({dir + "/param.txt"}, dir);
    std::string errlog = read_file(dir + "/lumo_filter.err.0000");
    ASSERT_EQ(conv.status, 0) << errlog;

    lumo_check::CheckResult res;
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", {}, res), 0) << res.error << [&] {
      std::string s;
      for (auto& l : res.problems) s += l + "\n";
      return s;
    }();
    EXPECT_NE(res.summary.find("nodes       140\n"), std::string::npos) << res.summary;
    EXPECT_NE(res.summary.find("elements    72 of type 7"), std::string::npos) << res.summary;

    // A value file (or packed file) one value short is that one problem.
    std::string victim = r.file_type == 0   ? dir + "/out/case_00002_0000001_0000008_value.dat"
                         : r.file_type == 1 ? dir + "/out/case_0000001_" + std::string(r.out_num ? "0000003" : "0000008") + ".dat"
                                            : dir + "/out/case_00002_value.dat";
    ASSERT_TRUE(std::filesystem::exists(victim)) << victim;
    std::filesystem::resize_file(victim, std::filesystem::file_size(victim) - 4);
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", {}, res), 1);
    // That problem, and the manifest's size of the same file.
    ASSERT_EQ(res.problems.size(), 2u);
    EXPECT_EQ(res.problems[0].rfind(victim + ": offset ", 0), 0u) << res.problems[0];
    EXPECT_EQ(res.problems[1].rfind(victim + ": offset ", 0), 0u) << res.problems[1];
    EXPECT_NE(res.problems[1].find("the manifest records"), std::string::npos) << res.problems[1];
  }
}

namespace {

namespace fs = std::filesystem;

// Converts in dir with the parameter text; false (with the error log in
// the failure) when the converter does not end with status 0.
::testing::AssertionResult convert(const std::string& dir, const std::string& params) {
  if (!write_file(dir + "/param.txt", params)) return ::testing::AssertionFailure() << "can not write param.txt";
  RunResult conv = run_filter({dir + "/param.txt"}, dir);
  if (conv.status != 0)
    return ::testing::AssertionFailure() << "status " << conv.status << ": " << read_file(dir + "/lumo_filter.err.0000");
  return ::testing::AssertionSuccess();
}

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& l : v) s += l + "\n";
  return s;
}

// Problem lines that begin with the file name and hold the text.
size_t count_problems(const check_run::Check& c, const std::string& file, const std::string& text) {
  size_t n = 0;
  for (const std::string& p : c.problems)
    if (p.rfind(file + ": ", 0) == 0 && p.find(text) != std::string::npos) ++n;
  return n;
}

template <class T>
void poke(const std::string& path, size_t offset, T v) {
  std::string d = read_file(path);
  ASSERT_LE(offset + sizeof v, d.size()) << path;
  std::memcpy(&d[offset], &v, sizeof v);
  ASSERT_TRUE(write_file(path, d));
}

void swap_files(const std::string& a, const std::string& b) {
  const std::string tmp = a + ".swap";
  fs::rename(a, tmp);
  fs::rename(b, a);
  fs::rename(tmp, b);
}

}  // namespace

// Every `component` setting in every layout: all kinds kind by kind (-1),
// a scalar node component (0), the vector component (1), the element
// component (2) and a number beyond the last component (3), which writes
// all kinds node by node. The checker reads each set in the order its
// writer used and finds nothing wrong; the summary says which order.
TEST(LumoCheckConvert, EveryComponentSettingInEveryLayout) {
  struct Layout {
    int file_type, out_num;
  } layouts[] = {{0, 0}, {1, 0}, {1, 3}, {2, 0}};
  struct Setting {
    int component;
    const char* kinds_line;  // layouts 0 and 1; layout 2 always holds every kind kind by kind
    const char* note;        // a note the set leaves open, or ""
  } settings[] = {
      {-1, "kinds       5, 5 values per node in the value files, kind by kind\n", ""},
      // Pressure lies within density's range as well: that order is left
      // open, and checked as the first kind that fits.
      {0, "kinds       5, 1 values per node in the value files, node by node (kind 0)\n",
       "note        the value order is not decidable from the set: every value fits its range in each of these "
       "orders: node by node (kind 0); node by node (kind 4); checked node by node (kind 0)\n"},
      {1, "kinds       5, 3 values per node in the value files, node by node (kinds 1 to 3)\n", ""},
      {2, "kinds       5, 1 values per node in the value files, node by node (kind 4)\n", ""},
      {3, "kinds       5, 5 values per node in the value files, node by node (kinds 0 to 4)\n", ""},
  };
  for (const Layout& l : layouts)
    for (const Setting& st : settings) {
      SCOPED_TRACE(::testing::Message() << "file_type " << l.file_type << " file_number " << l.out_num
                                        << " component " << st.component);
      const std::string dir = make_temp_dir("check_component");
      ASSERT_TRUE(convert(dir, prepare(dir, l.file_type, l.out_num) + "component=" + std::to_string(st.component) + "\n"));
      check_run::Check c = check_run::check(dir + "/out/case.svx");
      EXPECT_EQ(c.status, 0) << c.out << c.err;
      EXPECT_TRUE(c.problems.empty()) << lines(c.problems);
      EXPECT_NE(c.out.find("  problems    none\n"), std::string::npos) << c.out;
      if (l.file_type == 2) {
        EXPECT_NE(c.out.find("kinds       5, 5 values per node in the value files, kind by kind\n"), std::string::npos)
            << c.out;
        EXPECT_EQ(c.out.find("  note "), std::string::npos) << c.out;
      } else {
        EXPECT_NE(c.out.find(st.kinds_line), std::string::npos) << c.out;
        // The manifest records the order the writers chose: nothing is
        // left open.
        EXPECT_EQ(c.out.find("  note "), std::string::npos) << c.out;
        // Without it (a set of before manifests) the order comes from the
        // set alone.
        fs::remove(dir + "/out/case.manifest.json");
        c = check_run::check(dir + "/out/case.svx");
        EXPECT_EQ(c.status, 0) << c.out << c.err;
        EXPECT_NE(c.out.find(st.kinds_line), std::string::npos) << c.out;
        if (*st.note)
          EXPECT_NE(c.out.find(st.note), std::string::npos) << c.out;
        else
          EXPECT_EQ(c.out.find("  note "), std::string::npos) << c.out;
      }
      fs::remove_all(dir);
    }
}

// A value damaged in a set written node by node is reported at its own
// offset, with its kind: the order is still taken as the writer's.
TEST(LumoCheckConvert, DamagedValueNodeByNode) {
  const std::string dir = make_temp_dir("check_component_damage");
  ASSERT_TRUE(convert(dir, prepare(dir, 0, 0) + "component=3\n"));
  const std::string vf = dir + "/out/case_00001_0000001_0000008_value.dat";
  // Node 2, kind 1 (velocity x, which is y: 0 there), far out of range.
  poke<float>(vf, 4 * (2 * 5 + 1), 1e6f);
  // With the manifest the order is the writers': the value, and the file
  // against its checksum, and no note.
  check_run::Check c = check_run::check(dir + "/out/case.svx");
  EXPECT_EQ(c.status, 1);
  ASSERT_EQ(c.problems.size(), 2u) << c.out;
  EXPECT_EQ(c.problems[0].rfind(vf + ": offset 44: value 1000000 of kind 1 at node 2 of sub-volume 1 is outside", 0), 0u)
      << c.problems[0];
  EXPECT_EQ(c.problems[1].rfind(vf + ": checksum ", 0), 0u) << c.problems[1];
  EXPECT_EQ(c.out.find("  note "), std::string::npos) << c.out;
  // Without it the order is derived from the set.
  fs::remove(dir + "/out/case.manifest.json");
  c = check_run::check(dir + "/out/case.svx");
  EXPECT_EQ(c.status, 1);
  ASSERT_EQ(c.problems.size(), 1u) << c.out;
  EXPECT_EQ(c.problems[0].rfind(vf + ": offset 44: value 1000000 of kind 1 at node 2 of sub-volume 1 is outside", 0), 0u)
      << c.problems[0];
  EXPECT_NE(c.out.find("node by node (kinds 0 to 4)\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("  note        no value order fits every value; checked node by node (kinds 0 to 4), the one "
                       "with the fewest values outside their ranges\n"),
            std::string::npos)
      << c.out;
  fs::remove_all(dir);
}

// A mesh without components: no kinds, no values, value files that are
// empty (layout 0) or hold nothing (layouts 1 and 2).
TEST(LumoCheckConvert, MeshWithoutComponents) {
  for (int file_type : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << "file_type " << file_type);
    const std::string dir = make_temp_dir("check_no_kinds");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(3, 2, 2);
    mesh.node_comps.clear();
    for (int step = 1; step <= 2; ++step) {
      ucdbin_fx::Options o;
      o.step_no = step;
      ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case_0000" + std::to_string(step) + ".inp", mesh, {}, o));
    }
    ASSERT_TRUE(convert(dir, "in_dir=" + dir + "/in\nin_prefix=case_\nin_suffix=.inp\nformat=%05d\nstart_step=1\n"
                             "end_step=2\nn_layer=1\nout_dir=" + dir + "/out\nout_prefix=case\nfile_type=" +
                             std::to_string(file_type) + "\n"));
    check_run::Check c = check_run::check(dir + "/out/case.svx");
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_TRUE(c.problems.empty()) << lines(c.problems);
    EXPECT_NE(c.out.find("  kinds       0, 0 values per node in the value files\n"), std::string::npos) << c.out;
    fs::remove_all(dir);
  }
}

// A set of every kind node by node, without a manifest, exports one array
// of all the values of a node, as the value file holds them (with one, an
// array per component).
TEST(LumoCheckConvert, VtkExportNodeByNode) {
  const std::string dir = make_temp_dir("check_vtk_by_node");
  ASSERT_TRUE(convert(dir, prepare(dir, 0, 0) + "component=3\n"));
  fs::remove(dir + "/out/case.manifest.json");
  check_run::Check c = check_run::check(dir + "/out/case.svx", {"--vtk", dir + "/vtk"});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  vtu_test::Vtu v;
  ASSERT_TRUE(vtu_test::read_vtu(dir + "/vtk/case_00002_0000001_0000008.vtu", v));
  EXPECT_EQ(v.blocks.count("kind_0"), 0u);
  EXPECT_EQ(vtu_test::as<float>(v.blocks["value"]),
            vtu_test::as<float>(read_file(dir + "/out/case_00002_0000001_0000008_value.dat")));
  fs::remove_all(dir);
}

// Damage done to a converted set, one at a time; lumo_check names the file.
TEST(LumoCheckConvert, DamageIsNamedWithTheFile) {
  const std::string cf = "/out/case_0000001_0000008_coord.dat";
  struct Row {
    const char* name;
    int file_type;
    int n;  // the box has n x n x n hexahedra, 6 x 4 x 3 for 0
    std::function<void(const std::string&)> damage;
    std::vector<std::pair<std::string, std::string>> expect;  // file (from the set's dir), text; each at least once
  } rows[] = {
      {"a node moved to 1.7e38", 0, 0,
       [&](const std::string& d) { poke<float>(d + cf, 12, 1.7e38f); },
       {{cf, "offset 12: node 1 of sub-volume 1 at (1.69999998e+38, 0, 0) lies outside the volume [0, 6] x [0, 4] x [0, 3]"}}},
      {"a node moved to 1.7e38, combined files", 2, 0,
       [](const std::string& d) { poke<float>(d + "/out/case_coord.dat", 16, 1.7e38f); },
       {{"/out/case_coord.dat", "offset 12: node 1 of sub-volume 1 at (1, 1.69999998e+38, 0) lies outside the volume"}}},
      // Sub-volumes 2 and 4 hold as many nodes: the sizes agree, but every
      // first node now lies in the other's octant.
      {"two coordinate files swapped", 0, 4,
       [](const std::string& d) {
         swap_files(d + "/out/case_0000002_0000008_coord.dat", d + "/out/case_0000004_0000008_coord.dat");
       },
       {{"/out/case_0000002_0000008_coord.dat", "lies in the octant of sub-volume 4: a cell belongs to the sub-volume that holds its first node"},
        {"/out/case_0000004_0000008_coord.dat", "lies in the octant of sub-volume 2: a cell belongs to the sub-volume that holds its first node"}}},
      // One node moved within the volume into another octant.
      {"the first node of a cell moved to another octant", 0, 0,
       [&](const std::string& d) { poke<float>(d + cf, 0, 5.5f); },
       {{cf, "offset 0: node 0 of sub-volume 1 at (5.5, 0, 0), the first node of its cell 0, lies in the octant of sub-volume 2"}}},
      // Sub-volumes 1 and 2 hold 60 and 36 nodes.
      {"two value files of one step swapped", 0, 0,
       [](const std::string& d) {
         swap_files(d + "/out/case_00002_0000001_0000008_value.dat", d + "/out/case_00002_0000002_0000008_value.dat");
       },
       {{"/out/case_00002_0000001_0000008_value.dat", "the file is 720 bytes long, expected 1200 (60 nodes x 5 values)"},
        {"/out/case_00002_0000002_0000008_value.dat", "the file is 1200 bytes long, expected 720 (36 nodes x 5 values)"}}},
      // The values of step 1 lie outside the ranges of step 2 and back.
      {"the value files of two steps swapped", 0, 0,
       [](const std::string& d) {
         swap_files(d + "/out/case_00001_0000001_0000008_value.dat", d + "/out/case_00002_0000001_0000008_value.dat");
       },
       {{"/out/case_00001_0000001_0000008_value.dat", "of step 1"},
        {"/out/case_00002_0000001_0000008_value.dat", "of step 2"}}},
      {"a value file replaced by a FIFO", 0, 0,
       [](const std::string& d) {
         const std::string vf = d + "/out/case_00002_0000003_0000008_value.dat";
         fs::remove(vf);
         ASSERT_EQ(mkfifo(vf.c_str(), 0600), 0);
       },
       {{"/out/case_00002_0000003_0000008_value.dat", "not a regular file"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = make_temp_dir("check_damage");
    ASSERT_TRUE(convert(dir, r.n ? prepare(dir, r.file_type, 0, r.n, r.n, r.n) : prepare(dir, r.file_type, 0)));
    ASSERT_EQ(check_run::check(dir + "/out/case.svx").status, 0);
    r.damage(dir);
    check_run::Check c = check_run::check(dir + "/out/case.svx");
    EXPECT_EQ(c.status, 1) << c.out;
    EXPECT_FALSE(c.problems.empty());
    for (const auto& [file, text] : r.expect)
      EXPECT_GE(count_problems(c, dir + file, text), 1u) << file << ": " << text << "\n" << lines(c.problems);
    // Nothing but the damaged files is named.
    for (const std::string& p : c.problems) {
      bool named = false;
      for (const auto& e : r.expect) named = named || p.rfind(dir + e.first + ": ", 0) == 0;
      EXPECT_TRUE(named) << p;
    }
    fs::remove_all(dir);
  }
}

// A summary that claims ten million steps: the check is bounded by the
// summary's own length (the ranges it holds) and by the files that exist,
// and stops with one line after 20 missing files.
TEST(LumoCheckConvert, RunawaySummaryIsBounded) {
  for (int file_type : {0, 1, 2})
    for (bool no_kinds : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "file_type " << file_type << (no_kinds ? ", no kinds" : ", 5 kinds"));
      const std::string dir = make_temp_dir("check_runaway");
      ASSERT_TRUE(convert(dir, prepare(dir, file_type, 0)));
      const std::string svx = dir + "/out/case.svx";
      // The summary alone decides the work (the manifest would name the
      // poked summary as damaged too).
      fs::remove(dir + "/out/case.manifest.json");
      poke<int32_t>(svx, 28, 10000000);  // last step
      if (no_kinds) {
        // No kinds and no ranges: a summary whose length agrees.
        poke<int32_t>(svx, 20, 0);
        fs::resize_file(svx, 60 + 32 * 8);
      }
      check_run::Check c = check_run::check(svx);
      EXPECT_EQ(c.status, 1) << c.out << c.err;
      EXPECT_EQ(c.err, "");
      EXPECT_NE(c.out.find("  steps       10000000 (1 to 10000000)\n"), std::string::npos) << c.out;
      if (!no_kinds) {
        // The summary is too short for its steps; the two steps it holds
        // ranges for are checked, and are sound. The packed files are
        // shorter than ten million steps of values, each once.
        ASSERT_EQ(c.problems.size(), file_type == 1 ? 9u : 1u) << c.out;
        EXPECT_EQ(c.problems[0].rfind(svx + ": offset 396: the summary is 396 bytes long, expected 400000316 ", 0), 0u)
            << c.problems[0];
        for (size_t p = 1; p < c.problems.size(); ++p)
          EXPECT_NE(c.problems[p].find("header, geometry and 10000000 steps of "), std::string::npos) << c.problems[p];
        EXPECT_NE(c.out.find("  note        only the first 2 of the 10000000 steps are checked: the summary holds "
                             "the value ranges of these alone\n"),
                  std::string::npos)
            << c.out;
      } else if (file_type != 1) {
        // Steps 3 and later have no files: 20 are listed, then one line.
        size_t missing = 0;
        for (const std::string& p : c.problems)
          if (p.size() > 9 && p.compare(p.size() - 9, 9, ": missing") == 0) ++missing;
        EXPECT_EQ(missing, 20u) << c.out;
        ASSERT_FALSE(c.problems.empty());
        EXPECT_EQ(c.problems.back(), svx + ": more than 20 files of the set are missing; the check stops here");
      } else {
        // The packed files hold no values for a set without kinds: each is
        // longer than the summary says, once.
        EXPECT_EQ(c.problems.size(), 8u) << c.out;
      }
      fs::remove_all(dir);
    }
}

// A FIFO, a device or a directory given as the summary is refused at once
// with one line naming it.
TEST(LumoCheckConvert, SummaryThatIsNoRegularFileIsRefused) {
  const std::string dir = make_temp_dir("check_notregular");
  struct Row {
    std::string path, what;
  } rows[] = {{dir + "/fifo.svx", "a FIFO"}, {dir + "/null.svx", "a device"}, {dir + "/dir.svx", "a directory"}};
  ASSERT_EQ(mkfifo(rows[0].path.c_str(), 0600), 0);
  fs::create_symlink("/dev/null", rows[1].path);
  fs::create_directories(rows[2].path);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    check_run::Check c = check_run::check(r.path);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "lumo_check: " + r.path + ": is " + r.what + ", not a summary file\n");
  }
  fs::remove_all(dir);
}

// The value order can be given instead of derived (as a record written with
// the set would give it): the right order passes, a wrong one is checked
// as given.
TEST(LumoCheckConvert, GivenValueOrderIsUsed) {
  const std::string dir = make_temp_dir("check_given_order");
  ASSERT_TRUE(convert(dir, prepare(dir, 0, 0) + "component=3\n"));
  lumo_check::CheckOptions opt;
  opt.value_order = lumo_check::ValueOrder{5, false, 0};
  lumo_check::CheckResult res;
  EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", opt, res), 0) << lines(res.problems);
  opt.value_order = lumo_check::ValueOrder{5, true, 0};
  EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", opt, res), 1);
  EXPECT_GT(res.problem_count, 100);
  opt.value_order = lumo_check::ValueOrder{3, false, 3};
  EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", opt, res), 1);
  EXPECT_NE(res.error.find("does not fit the 5 kinds"), std::string::npos) << res.error;
  fs::remove_all(dir);
}
#else
TEST(LumoCheckConvert, ConvertedSetsPass) { GTEST_SKIP() << "the UCD binary test writer is not in this tree"; }
#endif

#if __has_include("field_writer.h")
#include <cstring>

#include "field_writer.h"

// A structured grid: the summary's boxes are the bounds of the nodes, so
// every node is compared with its box, and a moved node is reported.
TEST(LumoCheckConvert, StructuredGridNodesInsideTheirBoxes) {
  for (int file_type : {0, 2}) {
    SCOPED_TRACE(::testing::Message() << "file_type " << file_type);
    std::string dir = make_temp_dir("check_grid");
    std::filesystem::create_directories(dir + "/out");
    fieldfx::Header h;
    h.nstep = 2;
    h.dim1 = 5;
    h.dim2 = 4;
    h.dim3 = 3;
    h.do_from = 0;
    fieldfx::Entry v;
    v.file = "v.dat";
    v.skip = 0;
    v.close = 0;
    h.steps = {fieldfx::Step{{}, {v}}};
    ASSERT_TRUE(fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h)));
    std::vector<double> s1, s2;
    for (int n = 0; n < 60; ++n) {
      s1.push_back(n * 0.25);
      s2.push_back(7 - n);
    }
    ASSERT_TRUE(fieldfx::write_binary_steps(dir + "/v.dat", fieldfx::Elem::Float, {s1, s2}, 0));
    ASSERT_TRUE(write_file(dir + "/param.txt", "in_dir=" + dir + "\nout_dir=" + dir +
                                                   "/out\nout_prefix=case\nfield_file=grid.fld\nstart_step=1\n"
                                                   "end_step=2\nn_layer=1\nfile_type=" + std::to_string(file_type) + "\n"));
    RunResult conv = run_filter({"param.txt"}, dir);
    std::string errlog = read_file(dir + "/lumo_filter.err.0000");
    ASSERT_EQ(conv.status, 0) << errlog;

    lumo_check::CheckResult res;
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", {}, res), 0) << res.error << [&] {
      std::string s;
      for (auto& l : res.problems) s += l + "\n";
      return s;
    }();
    EXPECT_NE(res.summary.find("the bounds of their nodes (structured grid)"), std::string::npos) << res.summary;
    EXPECT_EQ(res.summary.find(" 0 node positions"), std::string::npos) << res.summary;

    // Move the first node of sub-volume 1 below its box in x.
    std::string coords = file_type == 0 ? dir + "/out/case_0000001_0000008_coord.dat" : dir + "/out/case_coord.dat";
    std::string d = read_file(coords);
    ASSERT_GE(d.size(), 12u);
    float x = -1.0f;
    std::memcpy(&d[0], &x, 4);
    ASSERT_TRUE(write_file(coords, d));
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/case.svx", {}, res), 1);
    // The node, and the file's checksum against the manifest.
    ASSERT_EQ(res.problems.size(), 2u);
    EXPECT_EQ(res.problems[0].rfind(coords + ": offset 0: node 0 of sub-volume 1 at (-1, ", 0), 0u) << res.problems[0];
    EXPECT_EQ(res.problems[1].rfind(coords + ": checksum ", 0), 0u) << res.problems[1];
  }
}
#endif
#if !__has_include("field_writer.h")
TEST(LumoCheckConvert, StructuredGridNodesInsideTheirBoxes) {
  GTEST_SKIP() << "the structured-grid test writer is not in this tree";
}
#endif
