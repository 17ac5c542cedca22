/*
 * Tests the checker of converted output sets, both through its library calls and as a program.
 * Small structured and unstructured sets are written to temporary directories in layouts 0, 1 and
 * 2, sometimes damaged at a known byte, and then checked. What the tests compare is the returned
 * status, the problem lines with their file and offset, and the summary text. The export tests
 * read the VTK files back and hold them against the in-memory case that the set was written from,
 * so the set must be written before it is damaged, checked or exported.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "output_set_writer.h"
#include "run_binary.h"
#include "vtk_export.h"
#include "vtu_reader.h"

using namespace lumo;

namespace fs = std::filesystem;
using fixtures::OutputSetCase;

namespace {

std::string fresh_dir(const std::string& name) { return make_temp_dir("check_" + name); }

// Reads in binary, so offsets match the bytes on disk. A file that can not be opened gives an
// empty string and no error, so a missing file shows up in the caller's comparison.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole file. The stream closes on return, so the data is written out before a
// checker opens the file.
void write_all(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// The byte count must not exceed the file's size, as the subtraction is unsigned and would wrap to
// a huge length. A failed resize throws.
void truncate_by(const std::string& path, int64_t bytes) {
  fs::resize_file(path, fs::file_size(path) - uintmax_t(bytes));
}

// Overwrites sizeof(T) bytes at the offset in the machine's byte order and leaves the length as it
// was, so only the stored value is wrong. T decides the width and the bit pattern, which is why
// callers name it. The assertion leaves only this function: when it fails, the caller goes on with
// an undamaged file.
template <class T>
void poke(const std::string& path, int64_t offset, T v) {
  std::string d = read_all(path);
  ASSERT_LE(offset + int64_t(sizeof v), int64_t(d.size())) << path;
  std::memcpy(&d[size_t(offset)], &v, sizeof v);
  write_all(path, d);
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

// The program runs in the test temp directory, not in the set's own, so callers pass full paths
// for the files it should find. Either output pointer may be null; a given string is overwritten,
// which lets one pair serve several runs.
int run(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
  RunResult r = run_program(LUMO_CHECK_BIN, args, ::testing::TempDir());
  if (out) *out = r.out;
  if (err) *err = r.err;
  return r.status;
}

OutputSetCase make_case(bool structured, const std::string& dir, int layout, int out_num) {
  return structured ? fixtures::tiny_structured_case(dir, "case", layout, out_num)
                    : fixtures::tiny_unstructured_case(dir, "case", layout, out_num);
}

}  // namespace

// Every layout of both meshes: a set written as the converter writes it has
// no problem, and the summary shows its numbers.
TEST(LumoCheck, ValidSetsHaveNoProblem) {
  // out_num is nonzero only with layout 1, where it sets how many packed files share the eight
  // sub-volumes. With 0 there is one file for each sub-volume, as the name
  // case_0000006_0000008.dat in the damage table shows.
  struct Row {
    bool structured;
    int layout, out_num;
  } rows[] = {{false, 0, 0}, {false, 1, 0}, {false, 1, 3}, {false, 2, 0},
              {true, 0, 0},  {true, 1, 0},  {true, 1, 5},  {true, 2, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "structured " << r.structured << " layout " << r.layout << " out_num "
                                      << r.out_num);
    std::string dir = fresh_dir("valid");
    OutputSetCase c = make_case(r.structured, dir, r.layout, r.out_num);
    ASSERT_TRUE(fixtures::write_output_set(c));
    lumo_check::CheckResult res;
    EXPECT_EQ(lumo_check::check_output_set(c.svx_path(), {}, res), 0) << res.error << join(res.problems);
    EXPECT_TRUE(res.error.empty());
    EXPECT_EQ(res.problem_count, 0);
    EXPECT_NE(res.summary.find(strfmt("nodes       %d\n", c.nnodes)), std::string::npos) << res.summary;
    EXPECT_NE(res.summary.find(strfmt("layout      %d", r.layout)), std::string::npos);
    // The summary tells where the boxes come from: a structured set's boxes bound their nodes, an
    // unstructured set's are octree cells. The two are therefore checked by different rules, as
    // the box rows of the damage table show.
    EXPECT_NE(res.summary.find(r.structured ? "bounds of their nodes" : "the octree's"), std::string::npos);
    // Of the eight sub-volumes, two hold nodes in the structured case and three in the
    // unstructured one.
    EXPECT_NE(res.summary.find(r.structured ? "empty 6 of 8" : "empty 5 of 8"), std::string::npos) << res.summary;
    EXPECT_NE(res.summary.find("problems    none"), std::string::npos);
    // The structured grid's nodes were all compared with their boxes.
    if (r.structured) {
      // 45 is the 27 nodes of the first sub-volume plus the 18 of the second.
      EXPECT_NE(res.summary.find(" 45 node positions"), std::string::npos) << res.summary;
    }
  }
}

// One damage at a time: exactly that problem is reported, naming the file
// and the offset.
TEST(LumoCheck, EachDamageIsReportedOnce) {
  using Damage = std::function<void(const OutputSetCase&)>;
  // Offsets can be traced by hand. In the summary the boxes start at 60 + 64 = 124 and take 24
  // bytes each, so 124 + 24 * 3 = 196 is the box of sub-volume 4. In the combined connections, 4 *
  // (8 * 8 + 3) = 268 skips the 8 cells of 8 nodes in sub-volume 1 and lands on entry 3 of the
  // next cell. The value 18 there is one past the last of 18 nodes.
  struct Row {
    const char* name;
    bool structured;
    int layout, out_num;
    // Runs on the complete set on disk. The case object is const, so it keeps describing the
    // undamaged set and still gives the right file names.
    Damage damage;
    std::string file_part;  // relative to the set's directory
    // May stand anywhere in the problem line, while file_part must follow the directory at its
    // very start. For the first row, 4 nodes times 2 kinds times 4 bytes gives the expected 32,
    // and cutting 4 leaves 28.
    std::string text;
  } rows[] = {
      {"value file truncated", false, 0, 0,
       [](const OutputSetCase& c) { truncate_by(fixtures::value_file0(c, 2, 2), 4); },
       "/case_00002_0000002_0000008_value.dat: offset 28: ", "28 bytes long, expected 32"},
      {"connection beyond the node count", false, 0, 0,
       [](const OutputSetCase& c) { poke<int32_t>(fixtures::connect_file0(c, 2), 8, 4); },
       "/case_0000002_0000008_connect.dat: offset 8: ", "connection entry 4 of cell 0 of sub-volume 2"},
      {"negative connection", true, 0, 0,
       [](const OutputSetCase& c) { poke<int32_t>(fixtures::connect_file0(c, 1), 4 * 13, -1); },
       "/case_0000001_0000008_connect.dat: offset 52: ", "connection entry -1 of cell 1"},
      {"KVSML file deleted", false, 0, 0,
       [](const OutputSetCase& c) { fs::remove(fixtures::kvsml_file(c, 1, 6)); },
       "/case_00001_0000006_0000008.kvsml: ", "missing"},
      {"coordinate file deleted", false, 0, 0,
       [](const OutputSetCase& c) { fs::remove(fixtures::coord_file0(c, 8)); },
       "/case_0000008_0000008_coord.dat: ", "missing"},
      {"KVSML node count", false, 0, 0,
       [](const OutputSetCase& c) {
         // The file is edited as text. Old and new text are both 10 characters long, so the rest
         // of the file keeps its place and only the count is wrong.
         std::string p = fixtures::kvsml_file(c, 2, 1), d = read_all(p);
         size_t at = d.find("nnodes=\"5\"");
         ASSERT_NE(at, std::string::npos);
         d.replace(at, 10, "nnodes=\"6\"");
         write_all(p, d);
       },
       "/case_00002_0000001_0000008.kvsml: line 5 (node count): ", "found \"            <Node nnodes=\"6\">\""},
      {"KVSML veclen", false, 0, 0,
       [](const OutputSetCase& c) {
         // The set has two kinds, so 2 is the right veclen and 7 is more than it can have.
         std::string p = fixtures::kvsml_file(c, 1, 3), d = read_all(p);
         size_t at = d.find("veclen=\"2\"");
         d.replace(at, 10, "veclen=\"7\"");
         write_all(p, d);
       },
       "/case_00001_0000003_0000008.kvsml: line 6: ", "veclen 7 is not between 1 and"},
      {"summary shortened", false, 0, 0,
       [](const OutputSetCase& c) { truncate_by(c.svx_path(), 4); },
       "/case.svx: offset 344: ", "344 bytes long, expected 348"},
      {"element total", false, 2, 0, [](const OutputSetCase& c) { poke<int32_t>(c.svx_path(), 4, 5); },
       "/case.svx: offset 4: ", "add up to 4, the total is 5"},
      {"octree box of an unstructured mesh", false, 1, 0,
       [](const OutputSetCase& c) { poke<float>(c.svx_path(), 60 + 64 + 24 * 3, 0.5f); },
       "/case.svx: offset 196: ", "sub-volume 4: box"},
      {"value outside the range", false, 2, 0,
       [](const OutputSetCase& c) { poke<float>(fixtures::value_file2(c, 1), 4 * 11, 1e6f); },
       "/case_00001_value.dat: offset 44: ", "value 1000000 of kind 0 at node 1 of sub-volume 2 is outside the range [1, 7] of step 1"},
      {"node outside its box", true, 0, 0,
       [](const OutputSetCase& c) { poke<float>(fixtures::coord_file0(c, 2), 12 * 3 + 4, 2.5f); },
       "/case_0000002_0000008_coord.dat: offset 36: ", "node 3 of sub-volume 2 at (3, 2.5, 0) lies outside"},
      {"structured box wider than its nodes", true, 2, 0,
       [](const OutputSetCase& c) { poke<float>(c.svx_path(), 60 + 64 + 12, c.subs[0].box[3] + 0.5f); },
       "/case.svx: offset 124: ", "sub-volume 1: box [0, "},
      {"packed file truncated", false, 1, 0,
       [](const OutputSetCase& c) { truncate_by(fixtures::packed_file(c, 6), 8); },
       "/case_0000006_0000008.dat: offset ", "bytes long, expected"},
      {"packed connection", false, 1, 3,
       [](const OutputSetCase& c) { poke<int32_t>(fixtures::packed_file(c, 1), 8 + 4 * 7, 7); },
       "/case_0000001_0000003.dat: offset 36: ", "connection entry 7 of cell 1 of sub-volume 1"},
      {"packed header", true, 1, 3, [](const OutputSetCase& c) { poke<int32_t>(fixtures::packed_file(c, 2), 4, 7); },
       "/case_0000002_0000003.dat: offset 4: ", "last sub-volume 7, expected 5"},
      {"combined value file truncated", true, 2, 0,
       [](const OutputSetCase& c) { truncate_by(fixtures::value_file2(c, 4), 4); },
       "/case_00004_value.dat: offset ", "bytes long, expected"},
      {"combined connection", true, 2, 0,
       [](const OutputSetCase& c) { poke<int32_t>(fixtures::connect_file2(c), 4 * (8 * 8 + 3), 18); },
       "/case_connect.dat: offset 268: ", "connection entry 18 of cell 0 of sub-volume 2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new directory for each row keeps one damage from showing up in the next row's check.
    std::string dir = fresh_dir("damage");
    OutputSetCase c = make_case(r.structured, dir, r.layout, r.out_num);
    ASSERT_TRUE(fixtures::write_output_set(c));
    r.damage(c);
    lumo_check::CheckResult res;
    // A damaged set and an unusable summary both return 1. They differ in the result: problems are
    // listed for the first, while error is set for the second, so error has to stay empty here.
    EXPECT_EQ(lumo_check::check_output_set(c.svx_path(), {}, res), 1);
    EXPECT_TRUE(res.error.empty()) << res.error;
    // problem_count is the true total and problems holds the printed lines. Both are checked,
    // since the lines can be fewer than the problems.
    ASSERT_EQ(res.problem_count, 1) << join(res.problems);
    ASSERT_EQ(res.problems.size(), 1u);
    const std::string& line = res.problems[0];
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(line.rfind(dir + r.file_part, 0), 0u) << line;
    EXPECT_NE(line.find(r.text), std::string::npos) << line;
  }
}

// Many problems of one kind in one file: a few lines, then one line counting
// the rest; the count stays exact.
TEST(LumoCheck, RepeatedProblemsAreCounted) {
  std::string dir = fresh_dir("many");
  OutputSetCase c = fixtures::tiny_structured_case(dir, "case", 0);
  ASSERT_TRUE(fixtures::write_output_set(c));
  // One value far above the range for each of the 27 nodes. The file keeps its right length, so
  // the range check is the only one to complain.
  std::vector<float> big(size_t(c.subs[0].nnodes()), 1e9f);
  {
    std::string d(reinterpret_cast<const char*>(big.data()), big.size() * 4);
    write_all(fixtures::value_file0(c, 3, 1), d);
  }
  lumo_check::CheckOptions opt;
  // With 27 problems, four are printed in full and a fifth line counts the remaining 23.
  opt.lines_per_check = 4;
  lumo_check::CheckResult res;
  EXPECT_EQ(lumo_check::check_output_set(c.svx_path(), opt, res), 1);
  EXPECT_EQ(res.problem_count, c.subs[0].nnodes());
  ASSERT_EQ(res.problems.size(), 5u);
  EXPECT_NE(res.problems[4].find(strfmt("%d more problems of this kind (value range)", c.subs[0].nnodes() - 4)),
            std::string::npos)
      << res.problems[4];
  // Declared null values are accepted and counted in the summary.
  opt.null_values = {1e9f};
  // The same result object is used again, so the check has to clear the earlier problems. The
  // damaged file is unchanged: only the option turns its 27 values into accepted ones.
  EXPECT_EQ(lumo_check::check_output_set(c.svx_path(), opt, res), 0) << join(res.problems);
  EXPECT_NE(res.summary.find("accepted    27 null values"), std::string::npos) << res.summary;
}

// A summary too short for its counts and extents, or missing, is one error
// line and no check.
TEST(LumoCheck, UnusableSummaryIsAnError) {
  std::string dir = fresh_dir("short");
  OutputSetCase c = fixtures::tiny_unstructured_case(dir, "case", 0);
  ASSERT_TRUE(fixtures::write_output_set(c));
  lumo_check::CheckResult res;
  // 100 bytes are enough for the 36-byte header, so the sub-volume count can be read and quoted,
  // but the data that has to follow for 8 sub-volumes does not fit.
  fs::resize_file(c.svx_path(), 100);
  EXPECT_EQ(lumo_check::check_output_set(c.svx_path(), {}, res), 1);
  EXPECT_NE(res.error.find("too short for the counts and extents of 8 sub-volumes"), std::string::npos) << res.error;
  // Now the header itself is cut, and the message can only speak of the file's length.
  fs::resize_file(c.svx_path(), 20);
  EXPECT_EQ(lumo_check::check_output_set(c.svx_path(), {}, res), 1);
  EXPECT_NE(res.error.find("20 bytes long, too short for its 36-byte header"), std::string::npos) << res.error;
  EXPECT_EQ(lumo_check::check_output_set(dir + "/none.svx", {}, res), 1);
  EXPECT_NE(res.error.find("none.svx: can not open"), std::string::npos) << res.error;
  // Writes the full summary again, since the next damage needs a file of the right length.
  ASSERT_TRUE(fixtures::write_output_set(c));
  // Offset 32 is the last 4-byte field of the 36-byte header. Each octree level splits a box in
  // eight, so 8 is a possible count and 9 is not.
  poke<int32_t>(c.svx_path(), 32, 9);
  EXPECT_EQ(lumo_check::check_output_set(c.svx_path(), {}, res), 1);
  EXPECT_NE(res.error.find("offset 32: sub-volume count 9 is not a power of 8"), std::string::npos) << res.error;
}

// The program: exit status, problem lines on standard output, error lines on
// standard error, the help text.
TEST(LumoCheck, Program) {
  std::string dir = fresh_dir("prog");
  OutputSetCase c = fixtures::tiny_unstructured_case(dir, "case", 1, 3);
  ASSERT_TRUE(fixtures::write_output_set(c));
  std::string out, err;
  EXPECT_EQ(run({c.svx_path()}, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("problems    none"), std::string::npos) << out;
  // Five of the eight sub-volumes are empty, which puts both the minimum and the median at 0.
  EXPECT_NE(out.find("elements  per sub-volume: min 0, median 0, max 2"), std::string::npos) << out;
  EXPECT_EQ(err, "");

  truncate_by(fixtures::packed_file(c, 2), 4);
  EXPECT_EQ(run({c.svx_path()}, &out, &err), 1);
  // The output has to begin with the file name: problem lines come ahead of the summary, with
  // nothing before them.
  EXPECT_EQ(out.rfind(dir + "/case_0000002_0000003.dat: offset ", 0), 0u) << out;
  EXPECT_NE(out.find("problems    1\n"), std::string::npos) << out;

  EXPECT_EQ(run({dir + "/missing.svx"}, &out, &err), 1);
  EXPECT_EQ(err, "lumo_check: " + dir + "/missing.svx: can not open the summary file\n");
  // With no usable summary, standard output stays empty, so a script reading it does not mistake
  // an error for a report.
  EXPECT_EQ(out, "");
  // A wrong command line is status 2, apart from the 1 of a set with
  // problems: what was wrong, then the usage line.
  const std::string usage = "usage: lumo_check [--null VALUE]... [--json] [--vtk DIR [--vtk-appended]] [--leftovers] SVXFILE\n";
  // Each pair holds the arguments and the reason expected for them. A --vtk with nothing after it
  // and a --vtk followed by an empty string give different reasons.
  const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
      {{}, "no summary file given (see --help)"},
      {{"--vtk"}, "--vtk needs a value (see --help)"},
      {{"--vtk", "", "a.svx"}, "--vtk needs a directory (see --help)"},
      {{"--null", "x", "a.svx"}, "--null x: not a number"},
      {{"--bogus", "x.svx"}, "unknown option --bogus (see --help)"},
      {{"-V", "x.svx"}, "unknown option -V (see --help)"},
      {{"a.svx", "b.svx"}, "more than one summary file given (see --help)"}};
  for (const auto& [args, why] : wrong) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(run(args, &out, &err), 2);
    // The whole of standard error is compared, so an extra line or a missing usage text fails as
    // well.
    EXPECT_EQ(err, "lumo_check: " + why + "\n" + usage);
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(run({"--version"}, &out, &err), 0);
  EXPECT_EQ(out, std::string("lumo_check ") + LUMO_PROJECT_VERSION + "\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(run({"--help"}, &out, &err), 0);
  EXPECT_NE(out.find("--vtk DIR"), std::string::npos);
  EXPECT_NE(out.find("layout 1"), std::string::npos);
}

// ------------------------------------------------------------ VTK export

using vtu_test::as;
using vtu_test::read_vtu;
using vtu_test::Vtu;

// Every piece read back holds the sub-volume's cells, connectivity, points
// and values; the .pvtu of a step names the pieces, the .pvd the steps.
TEST(LumoCheck, VtkExportReadsBack) {
  struct Row {
    bool structured;
    int layout, out_num;
  } rows[] = {{false, 0, 0}, {false, 1, 3}, {true, 2, 0}, {true, 1, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "structured " << r.structured << " layout " << r.layout);
    // The export directory is a subdirectory that the test does not create, so the program has to
    // make it.
    std::string dir = fresh_dir("vtkset"), vdir = fresh_dir("vtk") + "/sub";
    OutputSetCase c = make_case(r.structured, dir, r.layout, r.out_num);
    ASSERT_TRUE(fixtures::write_output_set(c));
    std::string out, err;
    ASSERT_EQ(run({"--vtk", vdir, c.svx_path()}, &out, &err), 0) << out << err;
    // There is one piece for each non-empty sub-volume and step: 2 sub-volumes times 3 steps, or 3
    // times 2.
    EXPECT_NE(out.find("exported    " + std::to_string(r.structured ? 2 * 3 : 3 * 2) + " pieces"), std::string::npos)
        << out;
    // In VTK, cell type 12 is the hexahedron with 8 nodes and 10 the tetrahedron with 4.
    const int vtk_type = r.structured ? 12 : 10, npe = r.structured ? 8 : 4;
    for (int st = 0; st < c.nsteps(); ++st) {
      const int step = c.first_step + st;
      std::string pvtu = read_all(vdir + "/" + strfmt("case_%05d.pvtu", step));
      int pieces = 0;
      for (int i = 0; i < 8; ++i) {
        const auto& s = c.subs[size_t(i)];
        std::string name = strfmt("case_%05d_%07d_0000008.vtu", step, i + 1);
        bool listed = pvtu.find("<Piece Source=\"" + name + "\"/>") != std::string::npos;
        // An empty sub-volume must be absent from both the index and the directory; an entry
        // without its file would break the .pvtu for a reader.
        if (s.nnodes() == 0) {
          EXPECT_FALSE(listed);
          EXPECT_FALSE(fs::exists(vdir + "/" + name));
          continue;
        }
        ++pieces;
        EXPECT_TRUE(listed) << name;
        Vtu v;
        ASSERT_TRUE(read_vtu(vdir + "/" + name, v)) << name;
        EXPECT_EQ(v.points, s.nnodes());
        EXPECT_EQ(v.cells, s.nelems);
        EXPECT_EQ(as<float>(v.blocks["Points"]), s.coords);
        // Connections compare directly because these two cell types keep their node order in VTK,
        // and the node numbers count from 0 within the piece.
        EXPECT_EQ(as<int32_t>(v.blocks["connectivity"]), s.conns);
        std::vector<int64_t> offs = as<int64_t>(v.blocks["offsets"]);
        ASSERT_EQ(offs.size(), size_t(s.nelems));
        // VTK offsets give the end of each cell in the connectivity, not its start. Two tetrahedra
        // have offsets 4 and 8, so the last one equals the connectivity's length.
        EXPECT_EQ(offs.back(), int64_t(s.nelems) * npe);
        EXPECT_EQ(as<uint8_t>(v.blocks["types"]), std::vector<uint8_t>(size_t(s.nelems), uint8_t(vtk_type)));
        for (int k = 0; k < c.nkinds; ++k) {
          // A step's values are stored kind after kind, each with one value per node. With 5
          // nodes, kind 1 is entries 5 to 9.
          std::vector<float> want(s.values[size_t(st)].begin() + k * s.nnodes(),
                                  s.values[size_t(st)].begin() + (k + 1) * s.nnodes());
          EXPECT_EQ(as<float>(v.blocks[strfmt("kind_%d", k)]), want) << "kind " << k;
        }
      }
      EXPECT_EQ(pieces, r.structured ? 2 : 3);
      EXPECT_NE(pvtu.find("type=\"PUnstructuredGrid\""), std::string::npos);
    }
    std::string pvd = read_all(vdir + "/case.pvd");
    for (int st = 0; st < c.nsteps(); ++st)
      EXPECT_NE(pvd.find(strfmt("<DataSet timestep=\"%d\" group=\"\" part=\"0\" file=\"case_%05d.pvtu\"/>",
                                          c.first_step + st, c.first_step + st)),
                std::string::npos)
          << pvd;
  }
}

// A set with a problem is not exported.
TEST(LumoCheck, VtkExportRefusesDamagedSet) {
  std::string dir = fresh_dir("vtkbad"), vdir = fresh_dir("vtkbad_out");
  OutputSetCase c = fixtures::tiny_unstructured_case(dir, "case", 0);
  ASSERT_TRUE(fixtures::write_output_set(c));
  // Node 99 lies far beyond the nodes of sub-volume 1, so the check reports one problem and the
  // export must not start.
  poke<int32_t>(fixtures::connect_file0(c, 1), 0, 99);
  std::string out, err;
  EXPECT_EQ(run({"--vtk", vdir, c.svx_path()}, &out, &err), 1);
  EXPECT_NE(err.find("not exported to " + vdir + ": the output set has 1 problems"), std::string::npos) << err;
  // The directory must hold nothing at all, not even the pieces of undamaged sub-volumes.
  EXPECT_TRUE(fs::is_empty(vdir));
}

// The pyramid's apex leads in the output set and trails in VTK.
TEST(LumoCheck, VtkPyramidOrder) {
  // Type 5 is the pyramid here, and 14 is its VTK cell type.
  EXPECT_EQ(lumo_check::vtk_cell_type(5), 14);
  int order[5];
  // For each VTK position k the function gives the position in the output set. The apex is entry 0
  // of the set, so it comes out last.
  for (int k = 0; k < 5; ++k) order[k] = lumo_check::vtk_node_order(5, k);
  EXPECT_EQ(std::vector<int>(order, order + 5), (std::vector<int>{1, 2, 3, 4, 0}));
  // The last node of a hexahedron stays where it is: its order needs no change.
  EXPECT_EQ(lumo_check::vtk_node_order(7, 6), 6);
}

// A selected component: the value files hold one value per node, which the
// KVSML veclen (layout 0) or the packed file sizes (layout 1) tell.
TEST(LumoCheck, SelectedComponent) {
  for (int layout : {0, 1}) {
    SCOPED_TRACE(layout);
    std::string dir = fresh_dir("component");
    OutputSetCase c = fixtures::tiny_unstructured_case(dir, "case", layout);
    // Only veclen changes. The kind count stays 2, so the summary still lists both kinds while the
    // files hold one value for each node.
    c.veclen = 1;
    // Values are stored kind after kind, so cutting each step to the node count keeps exactly the
    // first kind.
    for (auto& sub : c.subs)
      for (auto& v : sub.values) v.resize(size_t(sub.nnodes()));  // kind 0 only
    ASSERT_TRUE(fixtures::write_output_set(c));
    lumo_check::CheckResult res;
    lumo_check::OutputSet set;
    // This form also fills set with what the check read, and export_vtk below takes it from there
    // without going through the program.
    EXPECT_EQ(lumo_check::check_output_set(c.svx_path(), {}, res, set), 0) << join(res.problems);
    EXPECT_NE(res.summary.find("kinds       2, 1 values per node"), std::string::npos) << res.summary;
    // Exported as one array named for no kind.
    std::string vdir = fresh_dir("component_vtk"), err;
    ASSERT_EQ(lumo_check::export_vtk(set, vdir, err), 0) << err;
    Vtu v;
    ASSERT_TRUE(read_vtu(vdir + "/case_00002_0000002_0000008.vtu", v));
    // Asked with count, because operator[] on a map would create the missing entry.
    EXPECT_EQ(v.blocks.count("kind_0"), 0u);
    // Both indices count from 0, so this is the second sub-volume at the second step, the same
    // piece that the file name gives as step 00002 and sub-volume 0000002.
    EXPECT_EQ(as<float>(v.blocks["value"]), c.subs[1].values[1]);
  }
}
