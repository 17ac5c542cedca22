// Mixed-element UCD binary series through the filter binary: with
// multi_element_type the mesh is split into per-type files and converted
// one type after the other, each pass a complete conversion of its own;
// without it the reader finds the mix and the run goes the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/io/strfmt.h"
#include "mixed_mesh.h"
#include "run_binary.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// Of a manifest, what does not depend on how the run came to convert per
// type: the outputs with their checksums, and each input's path, size and
// form (the parameters differ by multi_element_type, and the per-type step
// files are the run's own, with its times).
std::string manifest_files(const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.contains("inputs") || !j.contains("outputs")) return "not a manifest: " + text;
  nlohmann::json inputs = nlohmann::json::array();
  for (const auto& in : j["inputs"])
    if (in.value("format", "") != "parameter_file")
      inputs.push_back({in["path"], in["size"], in["format"], in["form"]});
  return nlohmann::json{{"inputs", inputs}, {"outputs", j["outputs"]}, {"components", j["components"]}}.dump(1);
}

ucdbin_fx::Mesh series_mesh(const std::vector<uint8_t>& codes) {
  ucdbin_fx::MixedMeshOptions mo;
  mo.node_id_base = 11;
  mo.node_id_step = 2;
  return ucdbin_fx::make_mixed_mesh(4, 3, 2, codes, mo);
}

// Steps 1 to 3 of a tetra/pyramid/prism/hexa mesh with node and element
// components; step 1 is a full file, steps 2 and 3 data files. Without a
// title and step time the per-type files are those of the same series in
// UCD ASCII (whose reader pads names and units with blanks, as done here).
void write_series(const std::string& in_dir, const std::vector<uint8_t>& codes, bool title_and_time = true) {
  ucdbin_fx::Mesh mesh = series_mesh(codes);
  if (!title_and_time)
    for (auto* comps : {&mesh.node_comps, &mesh.elem_comps})
      for (ucdbin_fx::Component& c : *comps) {
        c.name.resize(16, ' ');
        c.unit.resize(16, ' ');
      }
  for (int s = 1; s <= 3; ++s) {
    ucdbin_fx::Options o;
    o.step_no = s;
    o.step_time = title_and_time ? 0.5f * static_cast<float>(s) : 0.0f;
    if (!title_and_time) o.title.clear();
    const std::string path = strfmt("%s/case%05d.inp", in_dir.c_str(), s);
    const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    ASSERT_TRUE(s == 1 ? ucdbin_fx::write_full_file(path, mesh, v, o) : ucdbin_fx::write_data_file(path, mesh, v, o));
  }
}

std::string param_text(const std::string& extra) {
  return "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\n"
         "n_layer=1\nout_dir=out\nout_prefix=o\n" +
         extra;
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string types_lines(const std::vector<int>& codes) {
  std::string s;
  for (int c : codes) s += strfmt(" m_types[%d]:0\n", c);
  return s;
}

const std::vector<uint8_t> kFourTypes = {4, 5, 6, 7};
const std::vector<int> kAbsent = {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15};

// Every type gets a pass of its own, and that pass writes exactly what an
// ordinary conversion of the per-type files writes: the per-type step files
// (kept with temp_delete=0) are converted again on their own and every
// output file is compared byte for byte.
TEST(MultiTypeRun, OnePassPerTypeEqualsAConversionOfItsFiles) {
  std::map<std::string, std::string> kept_run;  // output of the run with temp_delete=0
  for (int del : {0, 1}) {
    SCOPED_TRACE(del);
    const std::string dir = make_temp_dir("multi_type");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    write_series(dir + "/in", kFourTypes);
    ASSERT_TRUE(write_file(dir + "/p.param", param_text(strfmt("multi_element_type=1\ntemp_delete=%d\n", del))));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");
    EXPECT_EQ(r.out, types_lines(kAbsent));
    const std::set<std::string> out = files_in(dir + "/out");

    std::set<std::string> step_files;
    for (int t : {4, 5, 6, 7})
      for (int s = 1; s <= 3; ++s) step_files.insert(strfmt("%02d-o%05d.inp", t, s));
    for (const std::string& f : step_files) EXPECT_EQ(out.count(f), del ? 0u : 1u) << f;
    // Deleting the step files changes nothing else (but the manifests,
    // which record the temp_delete setting).
    for (const std::string& f : out) {
      if (step_files.count(f) || f.find(".manifest.json") != std::string::npos) continue;
      if (del == 0) {
        kept_run[f] = read_file(dir + "/out/" + f);
        continue;
      }
      EXPECT_TRUE(kept_run.count(f) && kept_run[f] == read_file(dir + "/out/" + f)) << f;
    }
    if (del) {
      EXPECT_EQ(out.size(), kept_run.size() + 4);  // and one manifest per type
    }
    // Nothing of a type that does not occur, nothing without a type prefix.
    for (const std::string& f : out) {
      ASSERT_GE(f.size(), 3u) << f;
      const int t = std::stoi(f.substr(0, 2));
      EXPECT_TRUE(f[2] == '-' && t >= 4 && t <= 7) << f;
    }

    const std::string log = read_file(dir + "/lumo_filter.log.0000");
    for (int t : {4, 5, 6, 7}) {
      SCOPED_TRACE(t);
      EXPECT_EQ(out.count(strfmt("%02d-o.svx", t)), 1u);
      // The pass reads and writes under the type's prefix.
      EXPECT_NE(log.find(strfmt(" |||| filename          : out/%02d-o00003.inp\n", t)), std::string::npos);
      if (del) continue;

      // The same per-type files converted on their own.
      const std::string alone = make_temp_dir("multi_type_alone");
      fs::create_directories(alone + "/in");
      fs::create_directories(alone + "/out");
      for (int s = 1; s <= 3; ++s) {
        const std::string f = strfmt("%02d-o%05d.inp", t, s);
        fs::copy_file(dir + "/out/" + f, alone + "/in/" + f);
      }
      const std::string prefix = strfmt("%02d-o", t);
      ASSERT_TRUE(write_file(alone + "/p.param",
                             "in_dir=in\nin_prefix=" + prefix + "\nin_suffix=.inp\nstart_step=1\nend_step=3\n"
                             "n_layer=1\nout_dir=out\nout_prefix=" + prefix + "\n"));
      RunResult a = run_filter({"p.param"}, alone);
      ASSERT_EQ(a.status, 0);
      const std::set<std::string> want = files_in(alone + "/out");
      ASSERT_FALSE(want.empty());
      size_t compared = 0;
      for (const std::string& f : out) {
        // The manifests name their runs (paths, date); their checksums are
        // of the files compared here.
        if (f.rfind(prefix, 0) != 0 || step_files.count(f) || f == prefix + ".manifest.json") continue;
        EXPECT_EQ(want.count(f), 1u) << f;
        EXPECT_TRUE(read_file(dir + "/out/" + f) == read_file(alone + "/out/" + f)) << f;
        ++compared;
      }
      EXPECT_EQ(compared + 1, want.size());  // all but the manifest
      EXPECT_EQ(want.count(prefix + ".manifest.json"), 1u);
      // KVSML names the pass's own cell type.
      const char* cell = t == 4 ? "tetrahedra" : t == 5 ? "pyramid" : t == 6 ? "prism" : "hexahedra";
      const std::string kvsml = read_file(dir + "/out/" + prefix + "_00002_0000001_0000008.kvsml");
      EXPECT_NE(kvsml.find(strfmt("cell_type=\"%s\"", cell)), std::string::npos);
      fs::remove_all(alone);
    }
    fs::remove_all(dir);
  }
}

// The same series as one UCD ASCII file.
std::string ascii_series(const std::vector<uint8_t>& codes, const std::string& kind) {
  const ucdbin_fx::Mesh b = series_mesh(codes);
  ucd_ascii_fixture::Mesh a;
  a.node_ids = b.node_ids;
  for (int64_t i = 0; i < b.nnodes(); ++i) a.coords.push_back({b.coords[3 * i], b.coords[3 * i + 1], b.coords[3 * i + 2]});
  size_t c = 0;
  for (int64_t e = 0; e < b.nelements(); ++e) {
    ucd_ascii_fixture::Cell cell;
    cell.id = b.elem_ids[e];
    cell.material = b.materials[e];
    const int t = b.elem_types[e];
    cell.type = t == 4 ? "tet" : t == 5 ? "pyr" : t == 6 ? "prism" : "hex";
    const int k = t == 4 ? 4 : t == 5 ? 5 : t == 6 ? 6 : 8;
    cell.nodes.assign(b.connections.begin() + static_cast<long>(c), b.connections.begin() + static_cast<long>(c + k));
    c += static_cast<size_t>(k);
    a.cells.push_back(cell);
  }
  a.node_components = {{"pressure", "Pa", 1}, {"velocity", "m/s", 3}};
  a.cell_components = {{"density", "kg/m3", 1}};
  std::vector<ucd_ascii_fixture::StepValues> steps;
  for (int s = 1; s <= 3; ++s) {
    const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(b, s);
    steps.push_back({v.node, v.elem});
  }
  ucd_ascii_fixture::Options opt;
  opt.kind = kind;
  return ucd_ascii_fixture::ucd_ascii_text(a, steps, opt);
}

// A mixed UCD ASCII series is split and converted type by type exactly as
// the same series in UCD binary: the per-type files and every output file
// are the same bytes.
TEST(MultiTypeRun, AsciiSeriesConvertsAsTheBinarySeries) {
  const std::string bin = make_temp_dir("multi_type_bin");
  fs::create_directories(bin + "/in");
  fs::create_directories(bin + "/out");
  write_series(bin + "/in", kFourTypes, false);
  ASSERT_TRUE(write_file(bin + "/p.param", param_text("multi_element_type=1\ntemp_delete=0\n")));
  RunResult rb = run_filter({"p.param"}, bin);
  ASSERT_EQ(rb.status, 0);
  const std::set<std::string> want = files_in(bin + "/out");

  for (const char* kind : {"data_geom", "data"}) {
    SCOPED_TRACE(kind);
    const std::string dir = make_temp_dir("multi_type_ascii");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    ASSERT_TRUE(write_file(dir + "/in/mixed.inp", ascii_series(kFourTypes, kind)));
    ASSERT_TRUE(write_file(dir + "/p.param",
                           "in_dir=in\nucd_inp=mixed.inp\nin_suffix=.inp\nstart_step=1\nend_step=3\n"
                           "n_layer=1\nout_dir=out\nout_prefix=o\nmulti_element_type=1\ntemp_delete=0\n"));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");
    EXPECT_EQ(r.out, rb.out);
    EXPECT_EQ(files_in(dir + "/out"), want);
    for (const std::string& f : want) {
      if (f.find(".manifest.json") != std::string::npos) continue;  // names its own run
      const std::string a = read_file(dir + "/out/" + f), b = read_file(bin + "/out/" + f);
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      EXPECT_TRUE(a == b) << f << ": first difference at byte " << at << " of " << a.size() << " / " << b.size();
    }
    fs::remove_all(dir);
  }
  fs::remove_all(bin);
}

// Without multi_element_type a mesh that mixes element types is found out
// by its reader and converted exactly as with the flag: the same files, byte
// for byte, each set accepted by lumo_check; the run says so once on
// standard error and in the run log. Binary and ASCII series alike.
TEST(MultiTypeRun, MixedMeshWithoutTheFlagIsConvertedPerType) {
  const std::string announce =
      "the mesh mixes element types tetrahedron, pyramid, prism, hexahedron: converting one type at a time into "
      "04-o.svx, 05-o.svx, 06-o.svx, 07-o.svx";
  for (const char* input : {"binary", "ascii"}) {
    SCOPED_TRACE(input);
    std::map<std::string, std::string> with_flag;
    std::string flag_out;
    for (bool flag : {true, false}) {
      SCOPED_TRACE(flag);
      const std::string dir = make_temp_dir("mixed_no_flag");
      fs::create_directories(dir + "/in");
      fs::create_directories(dir + "/out");
      std::string param;
      if (std::string(input) == "binary") {
        write_series(dir + "/in", {6, 4, 7, 5});
        param = param_text("");
      } else {
        ASSERT_TRUE(write_file(dir + "/in/mixed.inp", ascii_series({6, 4, 7, 5}, "data_geom")));
        param = "in_dir=in\nucd_inp=mixed.inp\nin_suffix=.inp\nstart_step=1\nend_step=3\n"
                "n_layer=1\nout_dir=out\nout_prefix=o\n";
      }
      ASSERT_TRUE(write_file(dir + "/p.param", param + (flag ? "multi_element_type=1\n" : "")));
      RunResult r = run_filter({"p.param"}, dir);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");
      const std::string log = read_file(dir + "/lumo_filter.log.0000");
      const size_t at = log.find(" " + announce + "\n");
      if (flag) {
        EXPECT_EQ(at, std::string::npos);
        EXPECT_EQ(r.err.find("mixes"), std::string::npos) << r.err;
        flag_out = r.out;
      } else {
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(announce, at + announce.size()), std::string::npos);
        EXPECT_EQ(r.err.rfind("lumo_filter: " + announce + "\n", 0), 0u) << r.err;
        EXPECT_EQ(r.out, flag_out);
      }
      std::map<std::string, std::string> got;
      for (const std::string& f : files_in(dir + "/out")) {
        got[f] = read_file(dir + "/out/" + f);
        if (f.find(".manifest.json") != std::string::npos) got[f] = manifest_files(got[f]);
      }
      for (const char* set : {"04-o.svx", "05-o.svx", "06-o.svx", "07-o.svx"}) {
        EXPECT_EQ(got.count(set), 1u) << set;
        RunResult c = run_program(LUMO_CHECK_BIN, {dir + "/out/" + set}, dir);
        EXPECT_EQ(c.status, 0) << set << "\n" << c.out << c.err;
      }
      if (flag) {
        with_flag = got;
      } else {
        EXPECT_EQ(files_in(dir + "/out").size(), with_flag.size());
        for (const auto& [name, bytes] : got) EXPECT_TRUE(with_flag.count(name) && with_flag[name] == bytes) << name;
      }
      fs::remove_all(dir);
    }
  }
}

// The smallest mixed mesh, one hexahedron and one tetrahedron sharing a
// face corner, without the flag: two sets, both accepted by lumo_check, and
// the closing line counts the mesh's own nodes.
TEST(MultiTypeRun, TwoCellMixedMeshPassesTheChecker) {
  const std::string dir = make_temp_dir("mixed_two_cells");
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  const float xyz[9][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                           {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {2, 0, 0}};
  ucdbin_fx::Mesh mesh;
  for (int i = 0; i < 9; ++i) mesh.add_node(i + 1, xyz[i][0], xyz[i][1], xyz[i][2]);
  mesh.add_element(1, 3, 7, {1, 2, 3, 4, 5, 6, 7, 8});
  mesh.add_element(2, 5, 4, {2, 9, 3, 6});
  mesh.node_comps = {{"p", "Pa", 1, 0, 0.0f}};
  ucdbin_fx::StepValues v;
  for (int i = 0; i < 9; ++i) v.node.push_back(static_cast<float>(i));
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, v, ucdbin_fx::Options()));
  ASSERT_TRUE(write_file(dir + "/p.param", "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=1\n"
                                          "n_layer=0\nout_dir=out\nout_prefix=o\n"));
  // The summary of a type an earlier run found, which this mesh lacks: once
  // the run turns per-type it is removed with the other old summaries.
  ASSERT_TRUE(write_file(dir + "/out/05-o.svx", "an old summary"));
  RunResult r = run_filter({"p.param"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");
  const std::string announce = "lumo_filter: the mesh mixes element types tetrahedron, hexahedron: converting one "
                               "type at a time into 04-o.svx, 07-o.svx\n";
  EXPECT_EQ(r.err.rfind(announce, 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(announce.size()).rfind(
                "lumo_filter: 9 nodes, 2 elements, 2 sub-volumes, 1 step in 2 sets; out/04-o.svx, out/07-o.svx in ", 0),
            0u)
      << r.err;
  for (const char* set : {"04-o.svx", "07-o.svx"}) {
    RunResult c = run_program(LUMO_CHECK_BIN, {"out/" + std::string(set)}, dir);
    EXPECT_EQ(c.status, 0) << set << "\n" << c.out << c.err;
    EXPECT_NE(c.out.find(std::string(set) == "04-o.svx" ? "of type 4" : "of type 7"), std::string::npos) << c.out;
  }
  // Nothing of a one-type set without a type prefix, no per-type step files left.
  EXPECT_EQ(files_in(dir + "/out").count("o.svx"), 0u);
  EXPECT_EQ(files_in(dir + "/out").count("05-o.svx"), 0u);
  EXPECT_EQ(files_in(dir + "/out").count("o.lock"), 0u);
  EXPECT_EQ(files_in(dir + "/out").count("04-o00001.inp"), 0u);
  fs::remove_all(dir);
}

// A type is named once: standard error (and the run log) name the types of
// a mixed mesh as the manifests of the per-type sets do, quadratic types
// too (a hexahedron and a ten-node tetrahedron here).
TEST(MultiTypeRun, StandardErrorNamesTypesAsTheManifest) {
  const std::string dir = make_temp_dir("mixed_names");
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/out");
  const float xyz[15][3] = {{0, 0, 0},    {1, 0, 0},    {1, 1, 0},    {0, 1, 0},     {0, 0, 1},
                            {1, 0, 1},    {1, 1, 1},    {0, 1, 1},    {2, 0, 0},     {1.5f, 0, 0},
                            {1.5f, 0.5f, 0}, {1, 0.5f, 0}, {1, 0, 0.5f}, {1.5f, 0, 0.5f}, {1, 0.5f, 0.5f}};
  ucdbin_fx::Mesh mesh;
  for (int i = 0; i < 15; ++i) mesh.add_node(i + 1, xyz[i][0], xyz[i][1], xyz[i][2]);
  mesh.add_element(1, 3, 7, {1, 2, 3, 4, 5, 6, 7, 8});
  mesh.add_element(2, 5, 11, {2, 9, 3, 6, 10, 11, 12, 13, 14, 15});
  mesh.node_comps = {{"p", "Pa", 1, 0, 0.0f}};
  ucdbin_fx::StepValues v;
  for (int i = 0; i < 15; ++i) v.node.push_back(static_cast<float>(i));
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, v, ucdbin_fx::Options()));
  ASSERT_TRUE(write_file(dir + "/p.param", "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=1\n"
                                          "n_layer=0\nout_dir=out\nout_prefix=o\n"));
  RunResult r = run_filter({"p.param"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text =
      "the mesh mixes element types hexahedron, tetrahedron2: converting one type at a time into 07-o.svx, 11-o.svx";
  EXPECT_EQ(r.err.rfind("lumo_filter: " + text + "\n", 0), 0u) << r.err;
  EXPECT_NE(read_file(dir + "/lumo_filter.log.0000").find(text + "\n"), std::string::npos);
  const std::pair<const char*, const char*> sets[] = {{"07-o", "hexahedron"}, {"11-o", "tetrahedron2"}};
  for (const auto& [set, name] : sets) {
    SCOPED_TRACE(set);
    const nlohmann::json j = nlohmann::json::parse(read_file(dir + "/out/" + std::string(set) + ".manifest.json"));
    ASSERT_EQ(j["mesh"]["element_types"].size(), 1u);
    EXPECT_EQ(j["mesh"]["element_types"][0]["name"], name);
    RunResult c = run_program(LUMO_CHECK_BIN, {"out/" + std::string(set) + ".svx"}, dir);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
  }
  fs::remove_all(dir);
}

// A failure in the split, or in one of the per-type passes, ends the run
// with the lines of the failing routine and exit status 1.
TEST(MultiTypeRun, FailuresEndTheRunWithStatusOne) {
  struct Case {
    const char* what;
    const char* param_extra;
    void (*spoil)(const std::string& dir);
    std::string err;       // with the directory in place of @
    std::string out;       // standard output
    std::set<std::string> svx;  // summary files (and temporaries) left after the stop
  };
  const Case cases[] = {
      {"missing step file", "multi_element_type=1\n",
       [](const std::string& d) { fs::remove(d + "/in/case00002.inp"); },
       " can not open in/case00002.inp.\n the step file of step 2 can not be read: the run asks for steps 1 to 3.\n",
       "", {}},
      {"missing geometry file", "multi_element_type=1\n",
       [](const std::string& d) { fs::remove(d + "/in/case00001.inp"); },
       " can not open in/case00001.inp.\n the step file of step 1 can not be read: the run asks for steps 1 to 3.\n",
       "", {}},
      {"per-type file cannot be written", "multi_element_type=1\n",
       [](const std::string& d) { fs::create_directories(d + "/out/06-o00003.inp"); },
       " can not open out/06-o00003.inp.\n write_ucdbin error.\n split_element_types error.\n", "", {}},
      {"second pass cannot write", "multi_element_type=1\ntemp_delete=0\n",
       [](const std::string& d) { fs::create_directories(d + "/out/05-o_00002_0000001_0000008.kvsml"); },
       " can not open out/05-o_00002_0000001_0000008.kvsml.\n write_kvsml_xmls error.\n",
       // The first type's pass ended well, but its summary is committed
       // only with the last type's: none is left, nor any temporary.
       types_lines({0, 1, 2, 3}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("multi_type_fail");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    write_series(dir + "/in", kFourTypes);
    ASSERT_TRUE(write_file(dir + "/p.param", param_text(c.param_extra)));
    c.spoil(dir);
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), c.err);
    EXPECT_EQ(r.out, c.out);
    std::set<std::string> svx;
    for (const std::string& f : files_in(dir + "/out"))
      if (f.find(".svx") != std::string::npos) svx.insert(f);
    EXPECT_EQ(svx, c.svx);
    fs::remove_all(dir);
  }
}

}  // namespace

namespace {

// name, association and averaging of every component a manifest lists.
std::vector<std::string> component_kinds(const std::string& manifest_text) {
  const nlohmann::json j = nlohmann::json::parse(manifest_text, nullptr, false);
  std::vector<std::string> out;
  if (j.is_discarded() || !j.contains("components")) return {"not a manifest"};
  for (const auto& c : j["components"])
    out.push_back(c.value("name", "") + ":" + c.value("association", "") + ":" +
                  (c.value("averaged_onto_nodes", false) ? "averaged" : "as read"));
  return out;
}

}  // namespace

// The per-type sets of a mixed mesh describe its element components as a
// single-type run of the same series does: element data averaged onto the
// nodes, although the per-type step files carry them as node components.
// UCD binary with and without the flag, and UCD ASCII.
TEST(MultiTypeRun, PerTypeManifestsKeepTheElementComponents) {
  const std::vector<std::string> want = {"pressure:node:as read", "velocity:node:as read",
                                         "density:element:averaged"};
  struct Case {
    const char* name;
    bool ascii;
    std::vector<uint8_t> codes;
    const char* extra;
    std::vector<const char*> sets;
  } cases[] = {
      {"binary, one type", false, {7}, "", {"o"}},
      {"binary, flag", false, {4, 7}, "multi_element_type=1\n", {"04-o", "07-o"}},
      {"binary, found by the reader", false, {4, 7}, "", {"04-o", "07-o"}},
      {"ascii, one type", true, {7}, "", {"o"}},
      {"ascii, found by the reader", true, {4, 7}, "", {"04-o", "07-o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = make_temp_dir("per_type_manifest");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    std::string param;
    if (c.ascii) {
      ASSERT_TRUE(write_file(dir + "/in/mixed.inp", ascii_series(c.codes, "data_geom")));
      param = "in_dir=in\nucd_inp=mixed.inp\nin_suffix=.inp\nstart_step=1\nend_step=3\n"
              "n_layer=1\nout_dir=out\nout_prefix=o\n";
    } else {
      write_series(dir + "/in", c.codes);
      param = param_text("");
    }
    ASSERT_TRUE(write_file(dir + "/p.param", param + c.extra));
    RunResult r = run_filter({"p.param"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* set : c.sets) {
      SCOPED_TRACE(set);
      const std::string manifest = read_file(dir + "/out/" + std::string(set) + ".manifest.json");
      const std::vector<std::string> got = component_kinds(manifest);
      ASSERT_EQ(got.size(), want.size()) << manifest;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].substr(got[i].find(':')), want[i].substr(want[i].find(':')));
    }
    fs::remove_all(dir);
  }
}
