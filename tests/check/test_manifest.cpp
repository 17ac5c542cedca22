// The manifest of an output set, end to end: the filter binary writes it,
// lumo_check reads it (null values, names, checksums), the VTK export names
// its arrays by component, and an independent JSON parser reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "core/io/binio.h"
#include "core/io/strfmt.h"
#include "mixed_mesh.h"
#include "run_binary.h"
#include "ucdbin_writer.h"
#include "vtu_reader.h"

using namespace lumo;

namespace {

// The null values of the series written here, as --null would give them.
lumo_check::CheckOptions nulls_option() {
  lumo_check::CheckOptions o;
  o.null_values = {-999.0f, -1e30f};
  return o;
}

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr float kNull = -999.0f;

// A 4 x 4 x 4 hexahedral series of three steps with the node components
// "pressure" (null value -999 at every node with x = 0 and y = 0) and the
// 3-vector "velocity", and the element component "density" (null value
// -1e30 in the first element): every kind spans a range that leaves the
// null value out.
void write_null_series(const std::string& in) {
  fs::create_directories(in);
  ucdbin_fx::HexMeshOptions ho;
  ho.element_component = true;
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(4, 4, 4, ho);
  mesh.node_comps[0].null_flag = 1;
  mesh.node_comps[0].null_data = kNull;
  mesh.elem_comps[0].null_flag = 1;
  mesh.elem_comps[0].null_data = -1e30f;
  for (int s = 1; s <= 3; ++s) {
    ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    for (int64_t i = 0; i < mesh.nnodes(); ++i)
      if (mesh.coords[3 * i] == 0.0f && mesh.coords[3 * i + 1] == 0.0f) v.node[4 * i] = kNull;
    v.elem[0] = -1e30f;
    ucdbin_fx::Options opt;
    opt.step_no = s;
    ASSERT_TRUE(ucdbin_fx::write_full_file(in + strfmt("/case%05d.inp", s), mesh, v, opt));
  }
}

// Null values the value files of that series hold per step with n_layer 1:
// the pressure of the nodes x = 0, y = 0, z = 0..4 (node z = 2 is in two
// sub-volumes, so 6 values), and the density of node (0, 0, 0), which only
// the null element touches.
constexpr int kNullsPerStep = 7;

std::string series_params(const std::string& dir, int layout, int component = -1) {
  return "in_dir=" + dir + "/in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\nn_layer=1\nout_dir=" + dir +
         "/out\nout_prefix=case\nfile_type=" + std::to_string(layout) + (layout == 1 ? "\nfile_number=3" : "") +
         "\ncomponent=" + std::to_string(component) + "\n";
}

void convert(const std::string& dir, const std::string& params) {
  fs::create_directories(dir + "/out");
  ASSERT_TRUE(write_file(dir + "/param.txt", params));
  RunResult r = run_program(LUMO_FILTER_BIN, {"param.txt"}, dir);
  ASSERT_EQ(r.status, 0) << read_file(dir + "/lumo_filter.err.0000") << r.out << r.err;
  ASSERT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");
}

json read_json(const std::string& path) {
  json j = json::parse(read_file(path), nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << path;
  return j;
}

RunResult check(const std::string& svx, std::vector<std::string> extra = {}) {
  extra.push_back(svx);
  return run_program(LUMO_CHECK_BIN, extra, fs::path(svx).parent_path().string());
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

}  // namespace

// The whole promise of the manifest on one series: the checker accepts the
// null values without an option and counts them, names the components and
// units, and verifies every file; without the manifest the same set needs
// --null as before.
TEST(Manifest, NullValuesAndNamedComponents) {
  const std::string dir = make_temp_dir("manifest_nulls");
  write_null_series(dir + "/in");
  if (HasFatalFailure()) return;
  // A known modification time for step 2: 2001-09-09T01:46:40.25 UTC.
  const struct timespec times[2] = {{1000000000, 250000000}, {1000000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/in/case00002.inp").c_str(), times, 0), 0);
  convert(dir, series_params(dir, 0));
  if (HasFatalFailure()) return;
  const std::string svx = dir + "/out/case.svx", man = dir + "/out/case.manifest.json";

  const json j = read_json(man);
  ASSERT_EQ(j["components"].size(), 3u);
  EXPECT_EQ(j["components"][0]["name"], "pressure");
  EXPECT_EQ(j["components"][0]["unit"], "Pa");
  EXPECT_EQ(j["components"][0]["null"]["flag"], true);
  EXPECT_EQ(j["components"][0]["null"]["value"], -999.0);
  EXPECT_EQ(j["components"][1]["name"], "velocity");
  EXPECT_EQ(j["components"][1]["veclen"], 3);
  EXPECT_EQ(j["components"][1]["kinds"], json::array({1, 3}));
  EXPECT_EQ(j["components"][1]["null"]["flag"], false);
  EXPECT_EQ(j["components"][2]["name"], "density");
  EXPECT_EQ(j["components"][2]["association"], "element");
  EXPECT_EQ(j["components"][2]["averaged_onto_nodes"], true);
  EXPECT_EQ(j["values"]["order"], "kind-major");
  EXPECT_EQ(j["mesh"]["nodes"], 125);
  EXPECT_EQ(j["mesh"]["elements"], 64);
  EXPECT_EQ(j["mesh"]["element_types"][0]["code"], 7);
  EXPECT_EQ(j["mesh"]["steps"]["count"], 3);
  EXPECT_EQ(j["mesh"]["sub_volumes"], 8);
  // Inputs: the parameter file and the three step files, as UCD binary
  // without record markers.
  ASSERT_EQ(j["inputs"].size(), 4u);
  EXPECT_EQ(j["inputs"][0]["format"], "parameter_file");
  for (int s = 1; s <= 3; ++s) {
    const json& in = j["inputs"][size_t(s)];
    EXPECT_EQ(in["path"], dir + "/in" + strfmt("/case%05d.inp", s));
    EXPECT_EQ(in["format"], "ucd_binary");
    EXPECT_EQ(in["form"]["record_markers"], false);
    EXPECT_EQ(in["size"], int64_t(fs::file_size(dir + "/in" + strfmt("/case%05d.inp", s))));
  }
  EXPECT_EQ(j["inputs"][2]["modified"], "2001-09-09T01:46:40.250000000Z");

  RunResult c = check(svx);
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(c.out.rfind("summary ", 0), 0u) << c.out;  // no problem line before it
  EXPECT_NE(c.out.find(strfmt("  accepted    %d null values outside the ranges\n", 3 * kNullsPerStep)), std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("  component   pressure [Pa], kind 0, null value -999\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("  component   velocity [m/s], 3-vector, kinds 1 to 3\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("  component   density [kg/m3], kind 4, element values averaged onto the nodes"),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("    step 1      pressure:["), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(" velocity_x:["), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(" velocity_z:["), std::string::npos) << c.out;
  const size_t nfiles = j["outputs"].size();
  EXPECT_NE(c.out.find(strfmt(": %zu of %zu files match their size and XXH3-64 checksum", nfiles, nfiles)),
            std::string::npos)
      << c.out;

  // Without the manifest (a set of before): the null values are out of
  // range unless given, and the kinds are numbers.
  fs::rename(man, dir + "/kept.json");
  c = check(svx);
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_NE(c.out.find("value -999 of kind 0 at node "), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("  manifest    none"), std::string::npos) << c.out;
  c = check(svx, {"--null", "-999", "--null", "-1e30"});
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find(" 0:["), std::string::npos) << c.out;
  fs::rename(dir + "/kept.json", man);
  fs::remove_all(dir);
}

// --json prints the same summary and problems as one JSON object.
TEST(Manifest, JsonReport) {
  const std::string dir = make_temp_dir("manifest_json");
  write_null_series(dir + "/in");
  if (HasFatalFailure()) return;
  convert(dir, series_params(dir, 2));
  if (HasFatalFailure()) return;
  const std::string svx = dir + "/out/case.svx";
  RunResult c = check(svx, {"--json"});
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  json j = json::parse(c.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << c.out;
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["layout"], 2);
  EXPECT_EQ(j["nodes"], 125);
  EXPECT_EQ(j["problem_count"], 0);
  EXPECT_TRUE(j["problems"].empty());
  EXPECT_EQ(j["accepted"]["null_values"], 3 * kNullsPerStep);
  EXPECT_EQ(j["kind_ranges"][0]["label"], "pressure");
  EXPECT_EQ(j["kind_ranges"][2]["label"], "velocity_y");
  EXPECT_EQ(j["kind_ranges"][2]["unit"], "m/s");
  EXPECT_EQ(j["kind_ranges"][0]["ranges"].size(), 3u);
  EXPECT_EQ(j["components"][1]["name"], "velocity");
  EXPECT_EQ(j["manifest"]["files_verified"], j["manifest"]["files"]);
  EXPECT_EQ(j["value_order"], "kind by kind");
  // The balance as the text form gives it.
  const RunResult text_form = check(svx);
  const json& be = j["balance"]["elements"];
  EXPECT_NE(text_form.out.find(strfmt("  elements  per sub-volume: min %lld, median %lld, max %lld, mean %.1f, empty %lld of 8",
                                      be["min"].get<long long>(), be["median"].get<long long>(),
                                      be["max"].get<long long>(), be["mean"].get<double>(),
                                      be["empty"].get<long long>())),
            std::string::npos)
      << text_form.out << be.dump();
  // And its histogram: a line per bin, with the same counts.
  int64_t in_bins = 0;
  for (const json& bin : be["bins"]) {
    const long long lo = bin["lo"], hi = bin["hi"], n = bin["count"];
    in_bins += n;
    const std::string label = lo == hi ? strfmt("%lld", lo) : strfmt("%lld .. %lld", lo, hi);
    EXPECT_NE(text_form.out.find(strfmt("    %-27s %9lld ", label.c_str(), n)), std::string::npos) << label;
  }
  EXPECT_EQ(in_bins, 8);
  EXPECT_TRUE(j["notes"].empty());

  // A damaged file: the same problem lines as the text form.
  const std::string coord = dir + "/out/case_coord.dat";
  std::string d = read_file(coord);
  d[5] ^= 0x10;
  ASSERT_TRUE(write_file(coord, d));
  RunResult text = check(svx);
  c = check(svx, {"--json"});
  EXPECT_EQ(c.status, 1);
  j = json::parse(c.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << c.out;
  EXPECT_EQ(j["ok"], false);
  std::vector<std::string> lines;
  for (size_t p = 0; p < text.out.size() && text.out.compare(p, 8, "summary ") != 0;) {
    size_t e = text.out.find('\n', p);
    lines.push_back(text.out.substr(p, e - p));
    p = e + 1;
  }
  ASSERT_FALSE(lines.empty()) << text.out;
  EXPECT_EQ(j["problems"].get<std::vector<std::string>>(), lines);
  EXPECT_EQ(j["problem_count"], int64_t(lines.size()));

  // A summary that cannot be read: the error, in JSON, status 1.
  c = check(dir + "/out/nothing.svx", {"--json"});
  EXPECT_EQ(c.status, 1);
  j = json::parse(c.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << c.out;
  EXPECT_EQ(j["ok"], false);
  EXPECT_NE(j["error"].get<std::string>().find("nothing.svx"), std::string::npos);
  fs::remove_all(dir);
}

// The checksums are those of the bytes on disk, for files written in one
// piece, appended to (the summary's ranges, the packed files' steps) and
// in every layout; the manifest lists exactly the files of the set.
TEST(Manifest, ChecksumsAreThoseOfTheFiles) {
  struct Row {
    int layout, component;
  } rows[] = {{0, -1}, {0, 1}, {1, -1}, {1, 0}, {2, -1}, {2, 1}};
  const std::string in = make_temp_dir("manifest_sums_in");
  write_null_series(in + "/in");
  if (HasFatalFailure()) return;
  for (const Row& r : rows) {
    SCOPED_TRACE(strfmt("file_type %d component %d", r.layout, r.component));
    const std::string dir = make_temp_dir("manifest_sums");
    fs::create_directory_symlink(in + "/in", dir + "/in");
    convert(dir, series_params(dir, r.layout, r.component));
    if (HasFatalFailure()) return;
    const json j = read_json(dir + "/out/case.manifest.json");
    std::set<std::string> listed;
    for (const json& f : j["outputs"]) {
      const std::string name = f["path"];
      listed.insert(name);
      uint64_t h = 0;
      int64_t size = 0;
      ASSERT_TRUE(xxh3_of_file(dir + "/out/" + name, h, size)) << name;
      EXPECT_EQ(f["size"], size) << name;
      EXPECT_EQ(f["xxh3"], xxh3_hex(h)) << name;
    }
    std::set<std::string> on_disk = files_in(dir + "/out");
    on_disk.erase("case.manifest.json");
    EXPECT_EQ(listed, on_disk);
    EXPECT_EQ(j["summary"], "case.svx");
    fs::remove_all(dir);
  }
  fs::remove_all(in);
}

// The value order the writers chose for the component setting, and a check
// that reads the files by it.
TEST(Manifest, ValueOrderFollowsTheComponentSetting) {
  struct Row {
    int layout, component;
    const char* order;
    int first, count;
    bool zero_fill;
    int data_first, data_last;
  } rows[] = {
      {0, -1, "kind-major", 0, 5, false, 0, 4}, {0, 1, "node-major", 1, 3, false, 1, 3},
      {0, 9, "node-major", 0, 5, false, 0, 4},  {1, 0, "node-major", 0, 1, false, 0, 0},
      {2, -1, "kind-major", 0, 5, false, 0, 4}, {2, 1, "kind-major", 0, 5, true, 1, 3},
  };
  const std::string in = make_temp_dir("manifest_order_in");
  write_null_series(in + "/in");
  if (HasFatalFailure()) return;
  for (const Row& r : rows) {
    SCOPED_TRACE(strfmt("file_type %d component %d", r.layout, r.component));
    const std::string dir = make_temp_dir("manifest_order");
    fs::create_directory_symlink(in + "/in", dir + "/in");
    convert(dir, series_params(dir, r.layout, r.component));
    if (HasFatalFailure()) return;
    const json v = read_json(dir + "/out/case.manifest.json")["values"];
    EXPECT_EQ(v["kinds"], 5);
    EXPECT_EQ(v["order"], r.order);
    EXPECT_EQ(v["first_kind"], r.first);
    EXPECT_EQ(v["values_per_node"], r.count);
    EXPECT_EQ(v["zero_fill"], r.zero_fill);
    EXPECT_EQ(v["data_kinds"], json::array({r.data_first, r.data_last}));
    fs::remove_all(dir);
  }
  fs::remove_all(in);
}

// A flipped byte anywhere, in any file of the set, is reported with the
// file, whatever else the check finds or misses.
TEST(Manifest, FlippedByteInAnyFileIsFound) {
  const std::string in = make_temp_dir("manifest_flip_in");
  write_null_series(in + "/in");
  if (HasFatalFailure()) return;
  for (int layout : {0, 1, 2}) {
    SCOPED_TRACE(strfmt("file_type %d", layout));
    const std::string dir = make_temp_dir("manifest_flip");
    fs::create_directory_symlink(in + "/in", dir + "/in");
    convert(dir, series_params(dir, layout));
    if (HasFatalFailure()) return;
    const std::string svx = dir + "/out/case.svx";
    const json j = read_json(dir + "/out/case.manifest.json");
    ASSERT_GT(j["outputs"].size(), 3u);
    for (const json& f : j["outputs"]) {
      const std::string path = dir + "/out/" + f["path"].get<std::string>();
      const std::string good = read_file(path);
      ASSERT_FALSE(good.empty()) << path;
      // The last byte: a float's sign or exponent, an integer's high byte,
      // the end of a KVSML line.
      for (size_t at : {good.size() / 2, good.size() - 1}) {
        std::string bad = good;
        bad[at] = char(bad[at] ^ 0x01);
        ASSERT_TRUE(write_file(path, bad));
        lumo_check::CheckResult res;
        const lumo::Status rc = lumo_check::check_output_set(svx, {}, res);
        EXPECT_EQ(rc, 1) << path << " byte " << at;
        bool named = false;
        for (const std::string& p : res.problems)
          named = named || p.rfind(path + ": checksum ", 0) == 0;
        EXPECT_TRUE(named) << path << " byte " << at << ": " << (res.error.empty() ? "" : res.error);
        ASSERT_TRUE(write_file(path, good));
      }
    }
    lumo_check::CheckResult res;
    EXPECT_EQ(lumo_check::check_output_set(svx, {}, res), 0);
    fs::remove_all(dir);
  }
  fs::remove_all(in);
}

// File names that JSON must escape (a quote, a backslash, non-ASCII text)
// are written escaped and read back as the names of the files.
TEST(Manifest, EscapedNames) {
  const std::string dir = make_temp_dir("manifest_names");
  write_null_series(dir + "/in");
  if (HasFatalFailure()) return;
  const std::string prefix = "q\"b\\\xc3\xbc";  // q"b\ü
  std::string params = series_params(dir, 2);
  params.replace(params.find("out_prefix=case"), 15, "out_prefix=" + prefix);
  convert(dir, params);
  if (HasFatalFailure()) return;
  const std::string man = dir + "/out/" + prefix + ".manifest.json";
  const json j = read_json(man);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["summary"], prefix + ".svx");
  std::set<std::string> listed;
  for (const json& f : j["outputs"]) listed.insert(f["path"].get<std::string>());
  std::set<std::string> on_disk = files_in(dir + "/out");
  on_disk.erase(prefix + ".manifest.json");
  EXPECT_EQ(listed, on_disk);
  EXPECT_NE(read_file(man).find("\"path\":\"q\\\"b\\\\\xc3\xbc.svx\""), std::string::npos);
  lumo_check::CheckResult res;
  EXPECT_EQ(lumo_check::check_output_set(dir + "/out/" + prefix + ".svx", {}, res), 0) << res.error;
  EXPECT_EQ(res.counts.files_verified, int64_t(listed.size()));
  fs::remove_all(dir);
}

// A manifest is data from outside the checker: names outside the set's
// folder are refused without being opened, a FIFO in a file's place is one
// problem (not a wait), and a manifest that is not one is one problem.
TEST(Manifest, ForeignManifestsAreRefused) {
  const std::string dir = make_temp_dir("manifest_foreign");
  write_null_series(dir + "/in");
  if (HasFatalFailure()) return;
  convert(dir, series_params(dir, 2));
  if (HasFatalFailure()) return;
  const std::string svx = dir + "/out/case.svx", man = dir + "/out/case.manifest.json";
  const std::string good = read_file(man);
  json j = json::parse(good);
  ASSERT_TRUE(write_file(dir + "/outside.dat", "x"));
  j["outputs"].push_back({{"path", "../outside.dat"}, {"size", 1}, {"xxh3", "0000000000000000"}});
  j["outputs"].push_back({{"path", "/etc/hostname"}, {"size", 1}, {"xxh3", "0000000000000000"}});
  j["outputs"].push_back({{"path", "pipe"}, {"size", 0}, {"xxh3", "0000000000000000"}});
  ASSERT_EQ(::mkfifo((dir + "/out/pipe").c_str(), 0600), 0);
  ASSERT_TRUE(write_file(man, j.dump()));
  lumo_check::CheckResult res;
  EXPECT_EQ(lumo_check::check_output_set(svx, {}, res), 1);
  ASSERT_EQ(res.problems.size(), 3u);
  EXPECT_EQ(res.problems[0], man + ": output \"../outside.dat\" is not a file of the set's folder");
  EXPECT_EQ(res.problems[1], man + ": output \"/etc/hostname\" is not a file of the set's folder");
  EXPECT_EQ(res.problems[2], dir + "/out/pipe: not a regular file (listed in the manifest)");
  fs::remove(dir + "/out/pipe");
  // A FIFO in the manifest's place is refused, not opened.
  fs::remove(man);
  ASSERT_EQ(::mkfifo(man.c_str(), 0600), 0);
  EXPECT_EQ(lumo_check::check_output_set(svx, nulls_option(), res), 1);
  ASSERT_EQ(res.problems.size(), 1u);
  EXPECT_EQ(res.problems[0], man + ": the manifest is not a regular file");
  fs::remove(man);

  // Not JSON, not a manifest, a field of the wrong type: one problem each,
  // the rest of the check as without a manifest.
  for (const std::string& text : {std::string("{\"schema\": "), std::string("{\"schema\": \"other\"}"),
                                  good.substr(0, good.find("\"components\"")) + "\"components\": 3}"}) {
    ASSERT_TRUE(write_file(man, text));
    EXPECT_EQ(lumo_check::check_output_set(svx, nulls_option(), res), 1);
    ASSERT_EQ(res.problems.size(), 1u) << text;
    EXPECT_EQ(res.problems[0].rfind(man + ": ", 0), 0u) << res.problems[0];
    EXPECT_FALSE(res.manifest.present);
  }
  fs::remove_all(dir);
}

// The exported pieces carry one array per component: the scalar, the
// 3-vector as one array of three components (the active vectors, for
// glyphs and streamlines), each as the value files hold it.
TEST(Manifest, VtkArraysNamedByComponent) {
  struct Row {
    int layout, component;
  } rows[] = {{0, -1}, {0, 1}, {2, 1}, {1, -1}, {0, 9}};
  const std::string in = make_temp_dir("manifest_vtk_in");
  write_null_series(in + "/in");
  if (HasFatalFailure()) return;
  for (const Row& r : rows) {
    SCOPED_TRACE(strfmt("file_type %d component %d", r.layout, r.component));
    const std::string dir = make_temp_dir("manifest_vtk");
    fs::create_directory_symlink(in + "/in", dir + "/in");
    convert(dir, series_params(dir, r.layout, r.component));
    if (HasFatalFailure()) return;
    RunResult c = check(dir + "/out/case.svx", {"--vtk", dir + "/vtk"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    // Sub-volume 1 of step 2: nodes with x, y, z in [0, 2].
    const std::string piece = dir + "/vtk/case_00002_0000001_0000008.vtu";
    vtu_test::Vtu v;
    ASSERT_TRUE(vtu_test::read_vtu(piece, v)) << piece;
    const int64_t n = v.points;
    ASSERT_GT(n, 0);
    const std::string head = read_file(piece).substr(0, 2000);
    const std::vector<float> pts = floats_of(v.blocks["Points"]);
    ASSERT_EQ(pts.size(), size_t(3 * n));
    if (r.component != 1) {
      EXPECT_NE(head.find("Name=\"pressure\" NumberOfComponents=\"1\""), std::string::npos) << head;
      const std::vector<float> p = floats_of(v.blocks["pressure"]);
      ASSERT_EQ(p.size(), size_t(n));
      for (int64_t i = 0; i < n; ++i) {
        const float x = pts[3 * i], y = pts[3 * i + 1], z = pts[3 * i + 2];
        EXPECT_EQ(p[i], x == 0 && y == 0 ? kNull : x + 2 * y + 3 * z + 2) << i;
      }
    }
    {
      EXPECT_NE(head.find("Name=\"velocity\" NumberOfComponents=\"3\""), std::string::npos) << head;
      EXPECT_NE(head.find("Vectors=\"velocity\""), std::string::npos) << head;
      const std::vector<float> u = floats_of(v.blocks["velocity"]);
      ASSERT_EQ(u.size(), size_t(3 * n));
      for (int64_t i = 0; i < n; ++i) {
        EXPECT_EQ(u[3 * i], pts[3 * i + 1]) << i;
        EXPECT_EQ(u[3 * i + 1], -pts[3 * i]) << i;
        EXPECT_EQ(u[3 * i + 2], 1.0f) << i;
      }
    }
    // A combined file's zero fill is no array of its own.
    EXPECT_EQ(v.blocks.count("pressure"), r.component == 1 ? 0u : 1u);
    EXPECT_EQ(v.blocks.count("density"), r.component == 1 ? 0u : 1u);
    for (const auto& [name, bytes] : v.blocks) EXPECT_EQ(name.rfind("kind_", 0), std::string::npos) << name;
    fs::remove_all(dir);
  }
  fs::remove_all(in);
}

// The units of the components reach the export: each array's information
// (VTK's UNITS_LABEL key, in the pieces and in the .pvtu, whose arrays
// ParaView builds from its own list) and the field data as ParaView shows
// it (a text array NAME_unit); inline base64 by default, appended raw bytes
// with --vtk-appended, the same arrays and units in both.
TEST(Manifest, VtkExportCarriesUnits) {
  const std::string dir = make_temp_dir("manifest_vtk_units");
  write_null_series(dir + "/in");
  if (HasFatalFailure()) return;
  convert(dir, series_params(dir, 0));
  if (HasFatalFailure()) return;
  for (bool appended : {false, true}) {
    SCOPED_TRACE(appended ? "appended" : "inline");
    const std::string vdir = dir + (appended ? "/vtk_raw" : "/vtk");
    std::vector<std::string> args = {"--vtk", vdir};
    if (appended) args.push_back("--vtk-appended");
    RunResult c = check(dir + "/out/case.svx", args);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    const std::string piece = vdir + "/case_00002_0000001_0000008.vtu";
    EXPECT_EQ(vtu_test::vtu_form(piece), appended ? "appended" : "binary");
    const std::string text = read_file(piece);
    const std::string key = "<InformationKey name=\"UNITS_LABEL\" location=\"vtkDataArray\">";
    for (const auto& [name, unit, codes] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"pressure", "Pa", "80 97 0"}, {"velocity", "m/s", "109 47 115 0"}, {"density", "kg/m3", "107 103 47 109 51 0"}}) {
      SCOPED_TRACE(name);
      const size_t a = text.find("<DataArray type=\"Float32\" Name=\"" + name + "\"");
      ASSERT_NE(a, std::string::npos);
      const size_t end = text.find("</DataArray>", a);
      EXPECT_NE(text.substr(a, end - a).find(key + unit + "</InformationKey>"), std::string::npos)
          << text.substr(a, 300);
      EXPECT_NE(text.find("<Array type=\"String\" Name=\"" + name + "_unit\" NumberOfTuples=\"1\" format=\"ascii\">\n        " +
                          codes + "\n"),
                std::string::npos);
      const std::string pvtu = read_file(vdir + "/case_00002.pvtu");
      const size_t p = pvtu.find("<PDataArray type=\"Float32\" Name=\"" + name + "\"");
      ASSERT_NE(p, std::string::npos) << pvtu;
      EXPECT_NE(pvtu.substr(p, pvtu.find("</PDataArray>", p) - p).find(key + unit), std::string::npos) << pvtu;
    }
    vtu_test::Vtu v;
    ASSERT_TRUE(vtu_test::read_vtu(piece, v));
    EXPECT_EQ(v.blocks.size(), 3u + 4u);  // pressure, velocity, density; points and the three cell arrays
  }
  // Both forms hold the same bytes of every array.
  vtu_test::Vtu a, b;
  ASSERT_TRUE(vtu_test::read_vtu(dir + "/vtk/case_00003_0000008_0000008.vtu", a));
  ASSERT_TRUE(vtu_test::read_vtu(dir + "/vtk_raw/case_00003_0000008_0000008.vtu", b));
  EXPECT_EQ(a.blocks, b.blocks);
  EXPECT_EQ(check(dir + "/out/case.svx", {"--vtk-appended"}).status, 2);  // a usage error: needs --vtk
  fs::remove_all(dir);
}

// Opening a set for reading (the ParaView reader's entry): the value order
// from the manifest, or without one derived from the first sub-volume; a
// summary that is not complete, or counts that do not add up, refused with
// one line naming the summary.
TEST(Manifest, OpenForReading) {
  const std::string dir = make_temp_dir("manifest_open_read");
  write_null_series(dir + "/in");
  if (HasFatalFailure()) return;
  struct Row {
    int layout, component;
    bool manifest;
    int per_node, first_kind;
    bool by_kind;
  } rows[] = {{0, -1, true, 5, 0, true}, {0, 1, true, 3, 1, false}, {0, 1, false, 3, 1, false},
              {1, 1, false, 3, 1, false}, {2, 1, false, 5, 0, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(strfmt("file_type %d component %d manifest %d", r.layout, r.component, int(r.manifest)));
    fs::remove_all(dir + "/out");
    convert(dir, series_params(dir, r.layout, r.component));
    if (HasFatalFailure()) return;
    if (!r.manifest) fs::remove(dir + "/out/case.manifest.json");
    lumo_check::OutputSet set;
    lumo_check::Manifest m;
    std::string error;
    ASSERT_TRUE(lumo_check::open_for_reading(dir + "/out/case.svx", set, m, error)) << error;
    EXPECT_EQ(m.present, r.manifest);
    EXPECT_EQ(set.value_order().per_node, r.per_node);
    EXPECT_EQ(set.value_order().first_kind, r.first_kind);
    EXPECT_EQ(set.value_order().by_kind, r.by_kind);
  }
  const std::string svx = dir + "/out/case.svx";
  const std::string whole = read_file(svx);
  lumo_check::OutputSet set;
  lumo_check::Manifest m;
  std::string error;
  ASSERT_TRUE(write_file(svx, whole.substr(0, whole.size() - 8)));
  EXPECT_FALSE(lumo_check::open_for_reading(svx, set, m, error));
  EXPECT_NE(error.find(svx + ": offset "), std::string::npos) << error;
  EXPECT_NE(error.find("(the set's summary is not complete)"), std::string::npos) << error;
  // One element fewer in the total than the sub-volumes hold.
  std::string bad = whole;
  int32_t total;
  std::memcpy(&total, bad.data() + 4, 4);
  --total;
  std::memcpy(bad.data() + 4, &total, 4);
  ASSERT_TRUE(write_file(svx, bad));
  EXPECT_FALSE(lumo_check::open_for_reading(svx, set, m, error));
  EXPECT_NE(error.find("the elements per sub-volume add up to"), std::string::npos) << error;
  ASSERT_TRUE(write_file(svx, whole));
  ASSERT_TRUE(write_file(dir + "/out/case.manifest.json", "{"));
  EXPECT_FALSE(lumo_check::open_for_reading(svx, set, m, error));
  EXPECT_NE(error.find("case.manifest.json: "), std::string::npos) << error;
  fs::remove_all(dir);
}

// Mixed element types: one output set per type, each with its own manifest
// that lists its own files and the step files it was converted from.
TEST(Manifest, PerTypeRunHasOneManifestPerSet) {
  const std::string dir = make_temp_dir("manifest_types");
  fs::create_directories(dir + "/in");
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_mixed_mesh(2, 2, 2, {4, 7});
  for (int s = 1; s <= 2; ++s) {
    ucdbin_fx::Options opt;
    opt.step_no = s;
    ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in" + strfmt("/case%05d.inp", s), mesh,
                                           ucdbin_fx::make_hex_values(mesh, s), opt));
  }
  convert(dir, "in_dir=" + dir + "/in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=2\nn_layer=1\nout_dir=" +
                   dir + "/out\nout_prefix=case\nmulti_element_type=1\n");
  if (HasFatalFailure()) return;
  for (int t : {4, 7}) {
    SCOPED_TRACE(t);
    const std::string prefix = strfmt("%02d-case", t);
    const json j = read_json(dir + "/out/" + prefix + ".manifest.json");
    EXPECT_EQ(j["summary"], prefix + ".svx");
    EXPECT_EQ(j["mesh"]["element_types"], json::array({{{"code", t}, {"name", t == 4 ? "tetrahedron" : "hexahedron"}}}));
    for (const json& f : j["outputs"]) EXPECT_EQ(f["path"].get<std::string>().rfind(prefix, 0), 0u) << f["path"];
    std::set<std::string> inputs;
    for (const json& i : j["inputs"]) inputs.insert(fs::path(i["path"].get<std::string>()).filename().string());
    EXPECT_EQ(inputs, (std::set<std::string>{"param.txt", "case00001.inp", "case00002.inp", prefix + "00001.inp",
                                             prefix + "00002.inp"}));
    lumo_check::CheckResult res;
    EXPECT_EQ(lumo_check::check_output_set(dir + "/out/" + prefix + ".svx", {}, res), 0) << res.error;
    EXPECT_TRUE(res.manifest.present);
  }
  fs::remove_all(dir);
}

// A manifest that cannot be written fails the run with status 1 after the
// error-log lines, and the set is not committed: its summary stays a
// temporary and is removed. A file-size limit that
// only the manifest passes (every file of this set is smaller) is a full
// disk at its write; a folder in the place of its temporary fails the open.
TEST(Manifest, FailedManifestWriteCommitsNothing) {
  for (bool limit : {true, false}) {
    SCOPED_TRACE(limit ? "file-size limit" : "folder in the temporary's place");
    const std::string dir = make_temp_dir("manifest_fail");
    write_null_series(dir + "/in");
    if (HasFatalFailure()) return;
    fs::create_directories(dir + "/out");
    const std::string man = dir + "/out/case.manifest.json";
    if (!limit) {
      fs::create_directories(man + ".tmp");
      ASSERT_TRUE(write_file(man + ".tmp/keep", "x"));
    }
    ASSERT_TRUE(write_file(dir + "/param.txt", series_params(dir, 0)));
    std::fflush(nullptr);
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
      // The run log goes past the limit too; it loses lines, not the run.
      struct rlimit rl = {8192, 8192};
      if (limit && ::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
      ::execl(LUMO_FILTER_BIN, LUMO_FILTER_BIN, "param.txt", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    const std::string line = (limit ? "can not write " + man + ".tmp (File too large)." : "can not open " + man + ".tmp.");
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), " " + line + "\n write_manifest error.\n");
    // On standard error the lost run-log lines (under the limit), that the
    // set is not committed, then the failure line of every failed run (its
    // first error-log line), no totals.
    EXPECT_EQ(read_file(err), std::string(limit ? "lumo_filter: can not write the log ./lumo_filter.log.0000 (File too "
                                                  "large): its later entries are lost\n"
                                                : "") +
                                  "lumo_filter: the output set " + dir +
                                  "/out/case.svx is not committed: its manifest case.manifest.json could not be "
                                  "written\nlumo_filter: " + line + details_in(dir) + "\n");
    // The summary is renamed only after its manifest: a present summary
    // always has its manifest.
    EXPECT_FALSE(fs::exists(dir + "/out/case.svx"));
    EXPECT_FALSE(fs::exists(dir + "/out/case.svx.tmp"));
    EXPECT_FALSE(fs::exists(man));
    EXPECT_EQ(fs::exists(man + ".tmp"), !limit);  // a temporary of its own goes
    fs::remove_all(man + ".tmp");
    RunResult c = check(dir + "/out/case.svx", {"--null", "-999", "--null", "-1e30"});
    EXPECT_NE(c.status, 0) << c.out;
    fs::remove_all(dir);
  }
}

// A folder in the manifest's place is refused before anything is written,
// like one in the summary's place.
TEST(Manifest, FolderInTheManifestsPlace) {
  const std::string dir = make_temp_dir("manifest_folder");
  write_null_series(dir + "/in");
  if (HasFatalFailure()) return;
  fs::create_directories(dir + "/out/case.manifest.json");
  ASSERT_TRUE(write_file(dir + "/out/case.manifest.json/keep", "x"));
  ASSERT_TRUE(write_file(dir + "/param.txt", series_params(dir, 0)));
  RunResult r = run_program(LUMO_FILTER_BIN, {"param.txt"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"),
            " can not remove " + dir + "/out/case.manifest.json (Is a directory).\n");
  std::set<std::string> out = files_in(dir + "/out");
  EXPECT_EQ(out, (std::set<std::string>{"case.manifest.json"}));
  fs::remove_all(dir);
}

// The manifest is plain JSON to any parser: python3's json module reads it,
// and what it finds agrees with the files of the set.
TEST(Manifest, IndependentParserReadsIt) {
  RunResult which = run_program("/bin/sh", {"-c", "command -v python3"}, "/");
  if (which.status != 0 || which.out.empty()) GTEST_SKIP() << "no python3";
  const std::string python = which.out.substr(0, which.out.find('\n'));
  const std::string dir = make_temp_dir("manifest_python");
  write_null_series(dir + "/in");
  if (HasFatalFailure()) return;
  convert(dir, series_params(dir, 1));
  if (HasFatalFailure()) return;
  const char* script = R"PY(
import json, os, sys
path = sys.argv[1]
m = json.load(open(path))
folder = os.path.dirname(path)
assert m["schema"] == "lumo_filter.manifest", m["schema"]
assert m["schema_version"] == 1
assert m["tool"]["name"] == "lumo_filter"
assert len(m["parameters"]) == 36, len(m["parameters"])
assert m["parameters"]["file_type"] == 1 and m["parameters"]["blocksize"] == 1024000
assert m["parameters"]["out_prefix"] == "case"
for f in m["outputs"]:
    assert os.path.getsize(os.path.join(folder, f["path"])) == f["size"], f
    assert len(f["xxh3"]) == 16 and int(f["xxh3"], 16) >= 0
for i in m["inputs"]:
    st = os.stat(i["path"] if os.path.isabs(i["path"]) else os.path.join(sys.argv[2], i["path"]))
    assert st.st_size == i["size"], i
names = [c["name"] for c in m["components"]]
assert names == ["pressure", "velocity", "density"], names
assert m["mesh"]["packed_files"] == 3
print("ok", len(m["outputs"]))
)PY";
  RunResult p = run_program(python, {"-c", script, dir + "/out/case.manifest.json", dir}, dir);
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_EQ(p.out.rfind("ok ", 0), 0u) << p.out;
  fs::remove_all(dir);
}
