// The same bytes for any thread count: every input form, every layout, the
// per-type runs and PLOT3D multi-block input are converted by the binary
// with one thread and with several, and every output file and both logs
// must be identical (the manifests but for the fields that name the run),
// and every manifest must match the files beside it. Also the thread
// count's sources and its report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "field_writer.h"
#include "core/io/strfmt.h"
#include "manifest_compare.h"
#include "mixed_mesh.h"
#include "core/parallel.h"
#include "plot3d_writer.h"
#include "run_binary.h"
#include "stl_writer.h"
#include "vtk_writer.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"
#include "vtk_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// Every regular file below root, by path relative to it, with its bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path().string());
  return files;
}

struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;
  std::string run_log, err_log;
};

EnvList env_with(EnvList a, const EnvList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Converts dir/param.txt with the given thread count into dir/out (made
// empty first); the logs go to dir/logs_<threads>.
Outcome convert_with(const std::string& dir, int threads, const EnvList& extra = {}) {
  fs::remove_all(dir + "/out");
  fs::create_directories(dir + "/out");
  const std::string logs = dir + "/logs_" + std::to_string(threads);
  fs::remove_all(logs);
  fs::create_directories(logs);
  Outcome o;
  o.run = run_program(LUMO_FILTER_BIN, {"--threads", std::to_string(threads), "param.txt"}, dir,
                      env_with(extra, {{"FILTER_LOGFILE", logs + "/run"}, {"FILTER_ERRFILE", logs + "/err"}}));
  o.files = tree_of(dir + "/out");
  if (o.run.status == 0) expect_manifests_match(o.files, dir + "/out");
  cut_manifests(o.files, dir + "/out");
  o.run_log = read_file(logs + "/run.0000");
  o.err_log = read_file(logs + "/err.0000");
  return o;
}

// The thread counts compared with one thread: 3 and 8, or the list in
// LUMO_TEST_THREAD_COUNTS (the ThreadSanitizer run of scripts/test.sh uses
// one count to stay quick).
std::vector<int> thread_counts() {
  std::vector<int> counts;
  const char* env = std::getenv("LUMO_TEST_THREAD_COUNTS");
  std::string list = env ? env : "3,8";
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    int v = 0;
    if (parse_thread_count(list.substr(pos, end - pos).c_str(), v)) counts.push_back(v);
    pos = end + 1;
  }
  return counts;
}

// Converts with one thread and with several and compares everything with
// the run of one thread. A run that is meant to fail must fail the same way.
void expect_same_bytes(const std::string& dir, int expected_status = 0, const EnvList& extra = {}) {
  const Outcome one = convert_with(dir, 1, extra);
  ASSERT_EQ(one.run.status, expected_status) << one.err_log << one.run.err;
  if (expected_status == 0) {
    ASSERT_FALSE(one.files.empty());
  }
  for (int threads : thread_counts()) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const Outcome many = convert_with(dir, threads, extra);
    EXPECT_EQ(many.run.status, expected_status) << many.run.err;
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.run_log, one.run_log);
    EXPECT_EQ(many.err_log, one.err_log);
    if (expected_status != 0) {
      // A failed run's standard error repeats its first error line and
      // names the error log, whose folder is the only difference. (A run
      // that succeeds closes with its time and thread count instead.)
      std::string err = many.run.err;
      const std::string mine = "/logs_" + std::to_string(threads) + "/", ones = "/logs_1/";
      for (size_t at = err.find(mine); at != std::string::npos; at = err.find(mine, at + ones.size()))
        err.replace(at, mine.size(), ones);
      EXPECT_EQ(err, one.run.err);
      continue;  // a failed run's set is not complete in either case
    }
    std::vector<std::string> names_one, names_many;
    for (const auto& [name, bytes] : one.files) names_one.push_back(name);
    for (const auto& [name, bytes] : many.files) names_many.push_back(name);
    ASSERT_EQ(names_many, names_one);
    // Every set has its manifest (also compared below).
    EXPECT_NE(std::count_if(names_one.begin(), names_one.end(),
                            [](const std::string& n) { return n.find(".manifest.json") != std::string::npos; }),
              0);
    for (const auto& [name, bytes] : one.files) EXPECT_TRUE(many.files.at(name) == bytes) << name << " differs";
  }
}

std::string base_params(const std::string& dir, int layout, int first, int last, int n_layer) {
  return "in_dir=" + dir + "/in\nout_dir=" + dir + "/out\nout_prefix=case\nstart_step=" + std::to_string(first) +
         "\nend_step=" + std::to_string(last) + "\nn_layer=" + std::to_string(n_layer) +
         "\nfile_type=" + std::to_string(layout) + (layout == 1 ? "\nfile_number=5\n" : "\n");
}

// A hexahedral UCD binary series of three steps. With `shuffled` the nodes
// are stored in a random order, so that every sub-volume's nodes are spread
// over the whole node table.
void write_hex_series(const std::string& dir, int n, bool shuffled, bool element_component) {
  ucdbin_fx::HexMeshOptions ho;
  ho.element_component = element_component;
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(n, n - 1, n + 1, ho);
  std::vector<size_t> order(static_cast<size_t>(mesh.nnodes()));
  std::iota(order.begin(), order.end(), size_t{0});
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
  ucdbin_fx::Mesh m = mesh;
  for (size_t i = 0; i < order.size(); ++i) {
    m.node_ids[i] = mesh.node_ids[order[i]];
    for (int a = 0; a < 3; ++a) m.coords[3 * i + a] = mesh.coords[3 * order[i] + a];
  }
  fs::create_directories(dir + "/in");
  for (int s = 1; s <= 3; ++s) {
    ucdbin_fx::Options o;
    o.step_no = s;
    ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    ucdbin_fx::StepValues pv = v;
    const size_t nk = static_cast<size_t>(mesh.node_kinds());
    for (size_t i = 0; i < order.size(); ++i)
      for (size_t k = 0; k < nk; ++k) pv.node[i * nk + k] = v.node[order[i] * nk + k];
    ASSERT_TRUE(ucdbin_fx::write_full_file(strfmt("%s/in/hex%05d.inp", dir.c_str(), s), m, pv, o));
  }
}

std::string hex_params(const std::string& dir, int layout, int n_layer, int component = -1) {
  return base_params(dir, layout, 1, 3, n_layer) + "in_prefix=hex\nin_suffix=.inp\ncomponent=" +
         std::to_string(component) + "\n";
}

struct Case {
  std::string name;
  std::function<void(const std::string&)> write_input;  // into dir/in
  std::function<std::string(const std::string&, int)> params;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  for (bool shuffled : {false, true})
    c.push_back({shuffled ? "ucd binary, shuffled nodes" : "ucd binary",
                 [=](const std::string& d) { write_hex_series(d, 9, shuffled, true); },
                 [](const std::string& d, int layout) { return hex_params(d, layout, 2); }});
  // Step 2 holds no node components: it keeps step 1's node values, which a
  // step read ahead into a table of its own would not hold.
  c.push_back({"ucd binary, a step keeps values",
               [](const std::string& d) {
                 write_hex_series(d, 9, false, true);
                 ucdbin_fx::HexMeshOptions ho;
                 ho.element_component = true;
                 ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(9, 8, 10, ho);
                 const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, 2);
                 mesh.node_comps.clear();
                 ucdbin_fx::Options o;
                 o.step_no = 2;
                 ASSERT_TRUE(ucdbin_fx::write_data_file(d + "/in/hex00002.inp", mesh, v, o));
               },
               [](const std::string& d, int layout) { return hex_params(d, layout, 2); }});
  c.push_back({"ucd binary, one component", [](const std::string& d) { write_hex_series(d, 7, false, true); },
               [](const std::string& d, int layout) { return hex_params(d, layout, 1, 1); }});
  c.push_back({"ucd binary, per-type run",
               [](const std::string& d) {
                 fs::create_directories(d + "/in");
                 ucdbin_fx::MixedMeshOptions mo;
                 mo.node_id_base = 11;
                 mo.node_id_step = 2;
                 const ucdbin_fx::Mesh mesh = ucdbin_fx::make_mixed_mesh(6, 5, 4, {4, 5, 6, 7}, mo);
                 for (int s = 1; s <= 3; ++s) {
                   ucdbin_fx::Options o;
                   o.step_no = s;
                   const std::string path = strfmt("%s/in/hex%05d.inp", d.c_str(), s);
                   const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
                   ASSERT_TRUE(s == 1 ? ucdbin_fx::write_full_file(path, mesh, v, o)
                                      : ucdbin_fx::write_data_file(path, mesh, v, o));
                 }
               },
               [](const std::string& d, int layout) { return hex_params(d, layout, 2) + "multi_element_type=1\n"; }});
  c.push_back({"ucd ascii",
               [](const std::string& d) {
                 fs::create_directories(d + "/in");
                 ucd_ascii_fixture::Mesh mesh;
                 const int n = 6;
                 auto id = [&](int i, int j, int k) { return 5000 - (i + (n + 1) * (j + (n + 1) * k)); };
                 for (int k = 0; k <= n; ++k)
                   for (int j = 0; j <= n; ++j)
                     for (int i = 0; i <= n; ++i) {
                       mesh.node_ids.push_back(id(i, j, k));
                       mesh.coords.push_back({float(i), 0.5f * float(j), 2.0f * float(k)});
                     }
                 int cid = 1;
                 for (int k = 0; k < n; ++k)
                   for (int j = 0; j < n; ++j)
                     for (int i = 0; i < n; ++i)
                       mesh.cells.push_back({cid++, 1, "hex",
                                             {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k),
                                              id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1),
                                              id(i, j + 1, k + 1)}});
                 mesh.node_components = {{"temp", "K", 1}};
                 mesh.cell_components = {{"rho", "kg/m3", 1}};
                 std::vector<ucd_ascii_fixture::StepValues> steps(3);
                 for (int s = 0; s < 3; ++s) {
                   for (size_t p = 0; p < mesh.node_ids.size(); ++p)
                     steps[size_t(s)].node.push_back(10.0f * float(s + 1) + float(p));
                   for (size_t e = 0; e < mesh.cells.size(); ++e) steps[size_t(s)].cell.push_back(float(e) * float(s + 1));
                 }
                 ASSERT_TRUE(write_file(d + "/in/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, {})));
               },
               [](const std::string& d, int layout) { return base_params(d, layout, 1, 3, 2) + "ucd_inp=m.inp\n"; }});
  for (bool binary : {false, true})
    c.push_back({binary ? "stl binary" : "stl ascii",
                 [=](const std::string& d) {
                   fs::create_directories(d + "/in");
                   if (binary)
                     ASSERT_TRUE(stl_fixture::write_stl_binary_strip(d + "/in/s.stl", 300));
                   else
                     ASSERT_TRUE(write_file(d + "/in/s.stl", stl_fixture::stl_ascii_text(stl_fixture::cube_facets())));
                 },
                 [=](const std::string& d, int layout) {
                   return base_params(d, layout, 1, 2, 2) + (binary ? "stl_bin_file=s.stl\n" : "stl_ascii_file=s.stl\n");
                 }});
  // VTK input, one legacy file per step: ASCII hexahedra, and BINARY with
  // every volume type (converted one type at a time); point and cell data.
  for (bool binary : {false, true})
    c.push_back({binary ? "vtk legacy binary" : "vtk legacy ascii",
                 [=](const std::string& d) {
                   fs::create_directories(d + "/in");
                   ucdbin_fx::MixedMeshOptions mo;
                   const ucdbin_fx::Mesh mesh =
                       ucdbin_fx::make_mixed_mesh(6, 5, 4, binary ? std::vector<uint8_t>{4, 5, 6, 7} : std::vector<uint8_t>{7}, mo);
                   for (int s = 1; s <= 3; ++s)
                     ASSERT_TRUE(write_file(strfmt("%s/in/v%05d.vtk", d.c_str(), s),
                                            vtk_fx::legacy_vtk(mesh, ucdbin_fx::make_hex_values(mesh, s), binary)));
                 },
                 [](const std::string& d, int layout) {
                   return base_params(d, layout, 1, 3, 2) + "vtk_in_prefix=v\nvtk_in_suffix=.vtk\n";
                 }});
  for (fieldfx::SmallGrid g : {fieldfx::SmallGrid::Uniform, fieldfx::SmallGrid::Irregular})
    c.push_back({std::string("field grid, ") + fieldfx::small_grid_name(g),
                 [=](const std::string& d) {
                   fs::create_directories(d + "/in");
                   ASSERT_TRUE(fieldfx::write_small_grid(d + "/in", g, 2, {9, 7, 6}));
                 },
                 [](const std::string& d, int layout) {
                   return base_params(d, layout, 1, 2, 2) + "field_file=grid.fld\n";
                 }});
  for (int nblocks : {1, 3})
    c.push_back({strfmt("plot3d, %d block(s)", nblocks),
                 [=](const std::string& d) {
                   fs::create_directories(d + "/in");
                   plot3d_fixture::DataSet s;
                   s.blocks = {plot3d_fixture::lattice_block(7, 6, 5, 0, 0, 0, 1),
                               plot3d_fixture::lattice_block(6, 6, 6, 6, 0, 0, 1),
                               plot3d_fixture::lattice_block(5, 7, 6, 0, 5, 4, 1)};
                   s.blocks.resize(static_cast<size_t>(nblocks));
                   s.with_function = true;
                   s.nvars = 2;
                   ASSERT_TRUE(plot3d_fixture::write_dataset(d + "/in", s));
                 },
                 [](const std::string& d, int layout) {
                   return base_params(d, layout, 1, 2, 2) + "plot3d_config_file=p3d.cfg\n";
                 }});
  return c;
}

struct CaseLayout {
  size_t c;
  int layout;
};

std::vector<CaseLayout> case_layouts() {
  std::vector<CaseLayout> v;
  const std::vector<Case> all = cases();
  for (size_t c = 0; c < all.size(); ++c)
    for (int layout : {0, 1, 2})
      if (all[c].name != "plot3d, 3 block(s)" || layout == 0)  // multi-block input needs layout 0
        v.push_back({c, layout});
  return v;
}

class SameBytes : public ::testing::TestWithParam<CaseLayout> {};

TEST_P(SameBytes, ForOneAndManyThreads) {
  const Case c = cases()[GetParam().c];
  const int layout = GetParam().layout;
  SCOPED_TRACE(::testing::Message() << c.name << ", layout " << layout);
  const std::string dir = make_temp_dir("threads");
  c.write_input(dir);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(write_file(dir + "/param.txt", c.params(dir, layout)));
  expect_same_bytes(dir);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Threads, SameBytes, ::testing::ValuesIn(case_layouts()),
                         [](const ::testing::TestParamInfo<CaseLayout>& info) {
                           std::string name = cases()[info.param.c].name + "_layout" + std::to_string(info.param.layout);
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A deep tree of many small sub-volumes (many pipeline chunks), and a run
// that stops half way: the logs must still agree line for line.
TEST(Threads, DeepTreesAndFailedRunsLogTheSame) {
  const std::string dir = make_temp_dir("threads_deep");
  write_hex_series(dir, 12, true, false);
  if (HasFatalFailure()) return;
  for (int layout : {0, 2}) {
    SCOPED_TRACE(layout);
    ASSERT_TRUE(write_file(dir + "/param.txt", hex_params(dir, layout, layout == 0 ? 3 : 4)));
    expect_same_bytes(dir);
  }
  // Step 2 cut short: the run stops in the step loop after step 1.
  const std::string step2 = dir + "/in/hex00002.inp";
  std::string bytes = read_file(step2);
  ASSERT_TRUE(write_file(step2, bytes.substr(0, bytes.size() / 2)));
  ASSERT_TRUE(write_file(dir + "/param.txt", hex_params(dir, 0, 2)));
  expect_same_bytes(dir, 1);
  ASSERT_TRUE(write_file(step2, bytes));
  // Several steps are written at once: step 2's value file cannot be made
  // (a folder has its name) while steps 1 and 3 may be written meanwhile.
  // The logs end with step 2's failure, as on one thread. The set goes to
  // a folder of its own that holds the obstacle across the runs.
  for (int layout : {0, 2}) {
    SCOPED_TRACE(layout);
    const std::string blocked = dir + "/out_blocked";
    fs::remove_all(blocked);
    fs::create_directories(blocked + (layout == 0 ? "/case_00002_0000003_0000008_value.dat" : "/case_00002_value.dat"));
    std::string params = hex_params(dir, layout, 1);
    params.replace(params.find("out_dir=" + dir + "/out\n"), ("out_dir=" + dir + "/out\n").size(),
                   "out_dir=" + blocked + "\n");
    ASSERT_TRUE(write_file(dir + "/param.txt", params));
    expect_same_bytes(dir, 1);
  }
  fs::remove_all(dir);
}

// The text readers cut large sections into line-aligned chunks read by
// several threads; LUMO_TEST_TEXT_CHUNK makes the chunks small enough for
// small files to be cut into many, over several windows. Every form of the
// UCD ASCII file (comments, tabs, the old form, meshes whose cells have
// different node counts, so that connection offsets move between chunks)
// converts to the same bytes as on one thread; and a malformed file fails
// with the same error line, the line number being that of the first bad line
// in the file, wherever the chunks begin.
struct TextVariant {
  std::string name;
  bool mixed;
  ucd_ascii_fixture::Options opt;
  std::function<void(std::string&)> spoil;  // makes the file malformed
  // The steps converted (the file holds 2 or 3 steps, as many as last
  // asks for, or one in the old form), and the exit status expected (-1: 1 when spoiled, else 0).
  int first = 1, last = 2, status = -1;
};

std::vector<TextVariant> text_variants() {
  auto at_line = [](std::string& text, int64_t line, const std::function<void(std::string&)>& f) {
    size_t b = 0;
    for (int64_t l = 1; l < line; ++l) b = text.find('\n', b) + 1;
    const size_t e = text.find('\n', b);
    std::string l = text.substr(b, e - b);
    f(l);
    text.replace(b, e - b, l);
  };
  // The line number of the k-th line (1-based) that starts with prefix.
  auto line_of = [](const std::string& text, const std::string& prefix, int k) {
    int64_t line = 1;
    size_t b = 0;
    while (b < text.size()) {
      if (text.compare(b, prefix.size(), prefix) == 0 && --k == 0) return line;
      b = text.find('\n', b);
      if (b == std::string::npos) break;
      ++b;
      ++line;
    }
    return int64_t{-1};
  };
  ucd_ascii_fixture::Options plain, dressed, commented, old_form, data_kind;
  commented.comments = true;
  dressed.comments = true;
  dressed.tabs = true;
  old_form.kind = "";
  data_kind.kind = "data";
  return {
      {"data_geom", false, plain, nullptr},
      {"comments and tabs", false, dressed, nullptr},
      {"old form", false, old_form, nullptr},
      {"mixed cells, data", true, data_kind, nullptr},
      {"mixed cells, comments", true, dressed, nullptr},
      {"bad coordinate", false, plain,
       [=](std::string& t) { at_line(t, line_of(t, "3000 ", 1), [](std::string& l) { l += "x"; }); }},
      {"bad node id of a cell", true, plain,
       [=](std::string& t) {
         at_line(t, line_of(t, "700 ", 2), [](std::string& l) { l = l.substr(0, l.rfind(' ') + 1) + "12.5"; });
       }},
      {"two bad values", false, commented,
       [=](std::string& t) {
         at_line(t, line_of(t, "2900 ", 3), [](std::string& l) { l += "e"; });
         at_line(t, line_of(t, "3100 ", 3), [](std::string& l) { l += "e"; });
       }},
      {"long line", false, plain,
       [=](std::string& t) { at_line(t, line_of(t, "2000 ", 1), [](std::string& l) { l += std::string(600, ' ') + "7"; }); }},
      {"cut short", true, plain, [=](std::string& t) { t.resize(t.size() - 5000); }},
      // Node data of the second step (the seventh line of each id): a line
      // with its value missing, and a section one line short, so that the
      // lines after it are read a line early.
      {"short data line in step 2", false, plain,
       [=](std::string& t) { at_line(t, line_of(t, "2500 ", 7), [](std::string& l) { l = l.substr(0, l.find(' ')); }); }},
      {"data section a line short in step 2", false, plain,
       [=](std::string& t) {
         const int64_t line = line_of(t, "1200 ", 7);
         size_t b = 0;
         for (int64_t l = 1; l < line; ++l) b = t.find('\n', b) + 1;
         t.erase(b, t.find('\n', b) + 1 - b);
       }},
      // The file ends at a line end inside the cell data of step 2.
      {"cut at a line end", false, data_kind,
       [=](std::string& t) { t.resize(t.rfind('\n', t.size() - 7000) + 1); }},
      // A later start step: the blocks before it are passed over in
      // chunks, up to the first chunk where the step's name occurs; a
      // comment naming it earlier on does not count as the step line.
      {"data_geom from step 3", false, plain, nullptr, 3, 3},
      {"data from step 2", true, data_kind, nullptr, 2, 3},
      {"step named in a comment before it", false, plain,
       [=](std::string& t) { at_line(t, line_of(t, "1000 ", 3), [](std::string& l) { l += "\n# step3 comes later"; }); },
       3, 3, 0},
      {"a step the file does not hold", false, plain, nullptr, 2, 4, 1},
  };
}

class TextSections : public ::testing::TestWithParam<size_t> {};

TEST_P(TextSections, InChunksReadAsOnOneThread) {
  const TextVariant v = text_variants()[GetParam()];
  const std::string dir = make_temp_dir("threads_text");
  fs::create_directories(dir + "/in");
  ucd_ascii_fixture::Mesh mesh;
  const int n = 16;
  auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        mesh.node_ids.push_back(id(i, j, k));
        mesh.coords.push_back({0.25f * float(i), 0.5f * float(j), 2.0f * float(k) + 0.125f * float(i)});
      }
  int cid = 1;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = id(i, j, k), b = id(i + 1, j, k), c = id(i + 1, j + 1, k), d = id(i, j + 1, k);
        const int e = id(i, j, k + 1), f = id(i + 1, j, k + 1), g = id(i + 1, j + 1, k + 1), h = id(i, j + 1, k + 1);
        // Mixed meshes: hexahedra in the lower half, two prisms per cube
        // above, and a band of single prisms among the hexahedra.
        if (!v.mixed || (k < n / 2 && !(k == 2 && j < 3))) {
          mesh.cells.push_back({cid++, 1 + k % 3, "hex", {a, b, c, d, e, f, g, h}});
        } else {
          mesh.cells.push_back({cid++, 2, "prism", {a, b, d, e, f, h}});
          mesh.cells.push_back({cid++, 2, "prism", {b, c, d, f, g, h}});
        }
      }
  mesh.node_components = {{"temp", "K", 1}};
  mesh.cell_components = {{"rho", "kg/m3", 1}};
  const int nsteps = v.opt.kind.empty() ? 1 : std::clamp(v.last, 2, 3);
  std::vector<ucd_ascii_fixture::StepValues> steps(static_cast<size_t>(nsteps));
  for (int s = 0; s < nsteps; ++s) {
    for (size_t p = 0; p < mesh.node_ids.size(); ++p) steps[size_t(s)].node.push_back(0.5f * float(s + 1) + float(p % 97));
    for (size_t e = 0; e < mesh.cells.size(); ++e) steps[size_t(s)].cell.push_back(float(e % 13) * float(s + 1));
  }
  std::string text = ucd_ascii_fixture::ucd_ascii_text(mesh, steps, v.opt);
  if (v.spoil) v.spoil(text);
  ASSERT_TRUE(write_file(dir + "/in/m.inp", text));
  ASSERT_TRUE(write_file(dir + "/param.txt", base_params(dir, 0, v.first, v.opt.kind.empty() ? 1 : v.last, 2) +
                                                 "ucd_inp=m.inp\n" + (v.mixed ? "multi_element_type=1\n" : "")));
  const int status = v.status >= 0 ? v.status : v.spoil ? 1 : 0;
  for (const char* chunk : {"1", "300", "4000"}) {
    SCOPED_TRACE(chunk);
    expect_same_bytes(dir, status, {{"LUMO_TEST_TEXT_CHUNK", chunk}});
  }
  if (status != 0) {
    const Outcome one = convert_with(dir, 1);
    EXPECT_NE(one.err_log.find("m.inp"), std::string::npos) << one.err_log;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Threads, TextSections, ::testing::Range(size_t{0}, text_variants().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = text_variants()[info.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A step's value ranges are those of one pass over the nodes in order, for
// any thread count: a NaN at the first node stays the range, a NaN later is
// never taken, and of +0.0 and -0.0 the one met first is kept.
TEST(Threads, ValueRangesAreThoseOfOnePassInNodeOrder) {
  const std::string dir = make_temp_dir("threads_ranges");
  fs::create_directories(dir + "/in");
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(20, 20, 20);
  const int64_t nn = mesh.nnodes();
  const int nk = mesh.node_kinds();  // pressure, velocity x, y, z
  std::vector<std::vector<float>> steps;
  for (int s = 1; s <= 2; ++s) {
    ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    for (int64_t i = 0; i < nn; ++i) {
      float* n = &v.node[static_cast<size_t>(i * nk)];
      if (i == 0) n[0] = std::nanf("");           // kind 0: NaN first
      n[1] = std::fabs(n[1]) + 1.0f;              // kind 1: positive but for two zeros
      if (i == 5000) n[1] = s == 1 ? 0.0f : -0.0f;
      if (i == 9000) n[1] = s == 1 ? -0.0f : 0.0f;
      if (i % 4096 == 0 || i == 4095) n[2] = std::nanf("");  // kind 2: NaN at block edges
    }
    ucdbin_fx::Options o;
    o.step_no = s;
    ASSERT_TRUE(ucdbin_fx::write_full_file(strfmt("%s/in/hex%05d.inp", dir.c_str(), s), mesh, v, o));
    steps.push_back(v.node);
  }
  ASSERT_TRUE(write_file(dir + "/param.txt", base_params(dir, 2, 1, 2, 1) + "in_prefix=hex\nin_suffix=.inp\n"));
  // One pass in node order, as the summary must hold it: NaN enters no
  // range, not even as the first value.
  std::string expect;
  for (const auto& v : steps)
    for (int k = 0; k < nk; ++k) {
      float lo = INFINITY, hi = -INFINITY;
      for (int64_t i = 0; i < nn; ++i) {
        const float x = v[static_cast<size_t>(i * nk + k)];
        if (x < lo) lo = x;
        if (x > hi) hi = x;
      }
      expect.append(reinterpret_cast<const char*>(&lo), 4);
      expect.append(reinterpret_cast<const char*>(&hi), 4);
    }
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const Outcome o = convert_with(dir, threads);
    ASSERT_EQ(o.run.status, 0) << o.err_log << o.run.err;
    const std::string& svx = o.files.at("case.svx");
    ASSERT_GE(svx.size(), expect.size());
    EXPECT_TRUE(svx.substr(svx.size() - expect.size()) == expect);
  }
  fs::remove_all(dir);
}

// The thread count comes from --threads, then LUMO_THREADS, then the cores
// the process may use; it is reported at the end of the closing line on
// standard error, never in the logs.
// A mesh large enough for its element types and connections to be checked
// in several pieces at once, with two faults far apart: every thread count
// names the first one, as one thread does.
TEST(Threads, FirstBadElementIsNamedAsOnOneThread) {
  const std::string dir = make_temp_dir("threads_first_bad");
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(40, 40, 40);  // 64,000 elements
  const int64_t early = 3001, late = 60001;                          // 1-based elements
  struct Fault {
    const char* name;
    bool shuffled_ids;  // ids out of order: looked up through an index
    std::function<void(ucdbin_fx::Mesh&, int64_t)> apply;
    std::string expected;
  };
  const int32_t outside = static_cast<int32_t>(mesh.nnodes()) + 9;
  // Ids running backwards (connections name the same nodes by their new
  // ids), and one no node carries.
  const int32_t top = static_cast<int32_t>(mesh.nnodes()) + 100, not_carried = top + 50;
  const std::vector<Fault> faults = {
      {"node number outside the nodes", false,
       [=](ucdbin_fx::Mesh& m, int64_t e) { m.connections[size_t(8 * (e - 1) + 5)] = outside; },
       strfmt("element %lld (id %d) names node %d, outside", static_cast<long long>(early),
              mesh.elem_ids[size_t(early - 1)], outside)},
      {"node id no node carries", true,
       [=](ucdbin_fx::Mesh& m, int64_t e) { m.connections[size_t(8 * (e - 1) + 2)] = not_carried; },
       strfmt("element %lld (id %d) names node id %d, which no node", static_cast<long long>(early),
              mesh.elem_ids[size_t(early - 1)], not_carried)},
      {"unknown element type", false, [](ucdbin_fx::Mesh& m, int64_t e) { m.elem_types[size_t(e - 1)] = 15; },
       "Unkown element type : 15"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    ucdbin_fx::Mesh m = mesh;
    if (f.shuffled_ids) {
      for (int32_t& id : m.node_ids) id = top - id;
      for (int32_t& c : m.connections) c = top - c;
    }
    f.apply(m, late);
    f.apply(m, early);
    fs::create_directories(dir + "/in");
    ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/hex00001.inp", m, ucdbin_fx::make_hex_values(mesh, 1), {}));
    ASSERT_TRUE(write_file(dir + "/param.txt", base_params(dir, 2, 1, 1, 2) + "in_prefix=hex\nin_suffix=.inp\n"));
    expect_same_bytes(dir, 1);
    EXPECT_NE(read_file(dir + "/logs_1/err.0000").find(f.expected), std::string::npos)
        << read_file(dir + "/logs_1/err.0000");
  }
  fs::remove_all(dir);
}

TEST(Threads, CountIsChosenAndReported) {
  const std::string dir = make_temp_dir("threads_count");
  write_hex_series(dir, 3, false, false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(write_file(dir + "/param.txt", hex_params(dir, 2, 1)));
  struct Row {
    std::vector<std::string> args;
    EnvList env;
    int status;
    std::string err;  // expected standard error
  };
  const std::string cores = std::to_string(available_cores());
  // The closing line ends with the thread count and both logs.
  const std::string logs = "; logs " + dir + "/out/run.0000, " + dir + "/lumo_filter.err.0000\n";
  const std::vector<Row> rows = {
      {{"--threads", "3", "param.txt"}, {}, 0, " on 3 threads" + logs},
      {{"param.txt", "--threads=1"}, {{"LUMO_THREADS", "5"}}, 0, " on 1 thread" + logs},
      {{"param.txt"}, {{"LUMO_THREADS", "2"}}, 0, " on 2 threads" + logs},
      {{"param.txt"}, {}, 0, " on " + cores + " thread" + (cores == "1" ? "" : "s") + logs},
      {{"--quiet", "--threads", "2", "param.txt"}, {}, 0, ""},
      {{"--threads", "0", "param.txt"}, {}, 255,
       "lumo_filter: --threads 0: not a thread count (a whole number from 1 to 1024)\n"},
      {{"--threads", "2x", "param.txt"}, {}, 255,
       "lumo_filter: --threads 2x: not a thread count (a whole number from 1 to 1024)\n"},
      {{"param.txt"}, {{"LUMO_THREADS", "many"}}, 255,
       "lumo_filter: LUMO_THREADS=many: not a thread count (a whole number from 1 to 1024)\n"},
      {{"param.txt", "--threads"}, {}, 255,
       "usage: lumo_filter PARAMFILE\n"
       "       lumo_filter [--quiet] [--strict] [--threads N] [--log-dir DIR]\n"
       "                   [--no-sync] [--force-depth] [--divide-volume[=P]] [--] PARAMFILE\n"
       "       lumo_filter --help | --version\n"
       "lumo_filter: --threads needs a value (see lumo_filter --help)\n"},
  };
  std::string first_log;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    fs::remove_all(dir + "/out");
    fs::create_directories(dir + "/out");
    EnvList env = r.env;
    env.push_back({"FILTER_LOGFILE", dir + "/out/run"});
    RunResult res = run_program(LUMO_FILTER_BIN, r.args, dir, env);
    EXPECT_EQ(res.status, r.status);
    // A run that ends well closes with its totals, the thread count last
    // (none with --quiet off a terminal); a refused one with its reason.
    if (r.status == 0 && !r.err.empty()) {
      EXPECT_EQ(res.err.rfind("lumo_filter: ", 0), 0u) << res.err;
      EXPECT_TRUE(res.err.size() > r.err.size() &&
                  res.err.compare(res.err.size() - r.err.size(), r.err.size(), r.err) == 0)
          << res.err;
      EXPECT_EQ(res.err.find('\n'), res.err.size() - 1) << res.err;
    } else {
      EXPECT_EQ(res.err, r.err);
    }
    if (r.status != 0) continue;
    const std::string log = read_file(dir + "/out/run.0000");
    if (first_log.empty()) first_log = log;
    EXPECT_EQ(log, first_log);
  }
  fs::remove_all(dir);
}

// What the threads of the lumo_filter child of this process did, sampled
// from /proc every 2 ms while it ran: the most threads it had at once, the
// most of them runnable (state R) at once, and every thread id it had.
struct ThreadSamples {
  int samples = 0, most_threads = 0, most_runnable = 0;
  std::set<std::string> ids;
};

// Fields of /proc/PID/stat after the command name, which may hold blanks.
std::string stat_after_name(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? std::string() : line.substr(close + 2);
}

// The process this test started whose name is lumo_filter (after its exec),
// or 0.
std::string filter_child() {
  const std::string me = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const std::string fields = stat_after_name("/proc/" + pid + "/stat");
    const size_t sp = fields.find(' ', 2);  // state, then the parent's id
    if (sp == std::string::npos || fields.compare(2, sp - 2, me) != 0) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "lumo_filter") return pid;
  }
  return std::string();
}

// Runs lumo_filter --threads N on dir/param.txt (logs into dir/logs_N)
// while another thread samples its threads.
ThreadSamples sample_run(const std::string& dir, int threads, RunResult& run) {
  ThreadSamples t;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    std::string pid;
    while (!done.load()) {
      if (pid.empty()) pid = filter_child();
      int n = 0, runnable = 0;
      std::error_code ec;
      if (!pid.empty())
        for (const auto& e : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
          const std::string fields = stat_after_name(e.path().string() + "/stat");
          if (fields.empty()) continue;  // ended between the listing and the read
          ++n;
          if (fields[0] == 'R') ++runnable;
          t.ids.insert(e.path().filename().string());
        }
      if (n > 0) {
        ++t.samples;
        t.most_threads = std::max(t.most_threads, n);
        t.most_runnable = std::max(t.most_runnable, runnable);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::string logs = dir + "/logs_" + std::to_string(threads);
  fs::remove_all(dir + "/out");
  fs::create_directories(dir + "/out");
  fs::create_directories(logs);
  run = run_program(LUMO_FILTER_BIN, {"--threads", std::to_string(threads), "param.txt"}, dir,
                    {{"FILTER_LOGFILE", logs + "/run"}, {"FILTER_ERRFILE", logs + "/err"}});
  done.store(true);
  sampler.join();
  return t;
}

// --threads N is a cap on every thread that works: with several steps
// written while the next is read (UCD binary, layouts 0 and 2), the writers
// run on the pool's threads, so a run of 2 threads has its reading thread
// and one worker, never more threads, nor more runnable at once, than 2.
// The count of threads is exact, so the test does not depend on how busy
// the machine is or on catching a moment: a sanitizer's own thread (if the
// build has one) is in the run of one thread as well and is allowed for.
// The output is that of one thread.
TEST(Threads, NoMoreThreadsThanGiven) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  const int n = 24, steps = 10;  // long enough for several steps in flight
#else
  const int n = 100, steps = 40;  // about 1 s on 2 threads
#endif
  const std::string dir = make_temp_dir("threads_cap");
  fs::create_directories(dir + "/in");
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(n, n, n);
  ucdbin_fx::Options o;
  o.step_no = 1;
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/hex00001.inp", mesh, ucdbin_fx::make_hex_values(mesh, 1), o));
  // The later steps are one data file under many names (hard links).
  o.step_no = 2;
  ASSERT_TRUE(ucdbin_fx::write_data_file(dir + "/in/hex00002.inp", mesh, ucdbin_fx::make_hex_values(mesh, 2), o));
  for (int s = 3; s <= steps; ++s) fs::create_hard_link(dir + "/in/hex00002.inp", strfmt("%s/in/hex%05d.inp", dir.c_str(), s));
  for (int layout : {2, 0}) {
    SCOPED_TRACE(::testing::Message() << "layout " << layout);
    ASSERT_TRUE(write_file(dir + "/param.txt", base_params(dir, layout, 1, steps, layout == 0 ? 2 : 3) +
                                                  "in_prefix=hex\nin_suffix=.inp\n"));
    RunResult one_run, two_run;
    const ThreadSamples one = sample_run(dir, 1, one_run);
    ASSERT_EQ(one_run.status, 0) << one_run.err;
    std::map<std::string, std::string> one_files = tree_of(dir + "/out");
    cut_manifests(one_files, dir + "/out");
    const ThreadSamples two = sample_run(dir, 2, two_run);
    ASSERT_EQ(two_run.status, 0) << two_run.err;
    std::map<std::string, std::string> two_files = tree_of(dir + "/out");
    cut_manifests(two_files, dir + "/out");
    EXPECT_TRUE(one_files == two_files);
    EXPECT_EQ(read_file(dir + "/logs_1/run.0000"), read_file(dir + "/logs_2/run.0000"));
    ASSERT_GT(two.samples, 0);
    // The run of one thread has none but its main thread; --threads 2 adds
    // one worker, started once. ThreadSanitizer starts a thread of its own
    // with the first thread a program starts.
    EXPECT_EQ(one.ids.size(), 1u);
#if defined(__SANITIZE_THREAD__)
    const int extra = 1;
#else
    const int extra = 0;
#endif
    EXPECT_LE(two.most_threads, 2 + extra);
    // Before the pool starts, the run makes sure it can start its threads:
    // one short thread per worker, which takes a stack and an allocation and
    // ends (startable_threads); beyond those, no thread starts and ends.
    const int probes = 1;
    EXPECT_LE(static_cast<int>(two.ids.size()), 2 + probes + extra) << "threads started and ended during the run";
    EXPECT_LE(two.most_runnable, 2 + extra);
  }
  fs::remove_all(dir);
}

TEST(Threads, ThreadCountText) {
  struct Row {
    const char* text;
    bool ok;
    int value;
  };
  for (const Row& r : std::vector<Row>{{"1", true, 1},
                                       {"15", true, 15},
                                       {"1024", true, 1024},
                                       {"1025", false, 0},
                                       {"0", false, 0},
                                       {"-2", false, 0},
                                       {"", false, 0},
                                       {" 4", false, 0},
                                       {"4.0", false, 0},
                                       {"99999999999999999999", false, 0}}) {
    int v = 0;
    EXPECT_EQ(parse_thread_count(r.text, v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
  EXPECT_GE(available_cores(), 1);
}

}  // namespace
