// End to end over every input form: each is converted by the filter binary,
// and lumo_check (the program) must find nothing wrong in the output set.
// Then single damages of a structured and of a PLOT3D set are reported as
// exactly that one problem, and the VTK export of both reads back as the
// sub-volume files hold them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_run.h"
#include "field_writer.h"
#include "core/io/binio.h"
#include "core/io/strfmt.h"
#include "mixed_mesh.h"
#include "plot3d_writer.h"
#include "run_binary.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"
#include "vtu_reader.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// Converts with the parameter text in dir (the logs go to dir); fails the
// test when the converter does not end with status 0 or logs an error.
void convert(const std::string& dir, const std::string& params) {
  fs::create_directories(dir + "/out");
  ASSERT_TRUE(write_file(dir + "/param.txt", params));
  RunResult r = run_program(LUMO_FILTER_BIN, {"param.txt"}, dir);
  const std::string err = read_file(dir + "/lumo_filter.err.0000");
  ASSERT_EQ(r.status, 0) << err << r.out << r.err;
}

using check_run::Check;
using check_run::check;

// The set of svx passes: status 0, no problem line, nothing on stderr.
void expect_clean(const std::string& svx) {
  SCOPED_TRACE(svx);
  Check c = check(svx);
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_TRUE(c.problems.empty()) << c.out;
  EXPECT_NE(c.out.find("  problems    none\n"), std::string::npos) << c.out;
  EXPECT_EQ(c.err, "");
}

std::string base_params(const std::string& dir, int layout, int first, int last, int n_layer = 1) {
  return "in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=case\nstart_step=" + std::to_string(first) +
         "\nend_step=" + std::to_string(last) + "\nn_layer=" + std::to_string(n_layer) +
         "\nfile_type=" + std::to_string(layout) + (layout == 1 ? "\nfile_number=3\n" : "\n");
}

// ------------------------------------------------------- structured grids

using fieldfx::SmallGrid;

std::string grid_params(const std::string& dir, int layout) {
  return base_params(dir, layout, 1, 2) + "field_file=grid.fld\n";
}

// ---------------------------------------------------------------- PLOT3D

// Three blocks that spread over several sub-volumes of depth 1.
plot3d_fixture::DataSet three_blocks(bool with_function) {
  plot3d_fixture::DataSet d;
  d.blocks = {plot3d_fixture::lattice_block(5, 4, 3, 0, 0, 0, 1), plot3d_fixture::lattice_block(4, 4, 4, 4, 0, 0, 1),
              plot3d_fixture::lattice_block(3, 5, 4, 0, 3, 2, 1)};
  d.with_function = with_function;
  d.nvars = 2;
  return d;
}

void convert_plot3d(const std::string& dir, const plot3d_fixture::DataSet& d, int layout = 0,
                    const std::string& extra = "") {
  fs::create_directories(dir + "/in");
  ASSERT_TRUE(plot3d_fixture::write_dataset(dir + "/in", d));
  std::string p = "in_dir=" + dir + "/in\nout_dir=" + dir + "/out\nout_prefix=case\nstart_step=" +
                  std::to_string(d.start_step) + "\nend_step=" + std::to_string(d.end_step) +
                  "\nn_layer=1\nfile_type=" + std::to_string(layout) + "\nplot3d_config_file=p3d.cfg\n" + extra;
  convert(dir, p);
}

template <class T>
std::vector<T> file_values(const std::string& path) {
  return vtu_test::as<T>(read_file(path));
}

}  // namespace

// Every structured grid kind in every layout converts into a set without
// problems; the boxes are taken as the bounds of the nodes and every node
// is compared with its box.
TEST(LumoCheckInputs, StructuredGridsInEveryLayout) {
  for (SmallGrid g : {SmallGrid::Uniform, SmallGrid::Rectilinear, SmallGrid::Irregular, SmallGrid::Flat2d})
    for (int layout : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << fieldfx::small_grid_name(g) << " layout " << layout);
      const std::string dir = make_temp_dir("chk_grid");
      ASSERT_TRUE(fieldfx::write_small_grid(dir, g));
      convert(dir, grid_params(dir, layout));
      if (HasFatalFailure()) return;
      expect_clean(dir + "/out/case.svx");
      Check c = check(dir + "/out/case.svx");
      const int nodes = g == SmallGrid::Flat2d ? 30 : 120, cells = g == SmallGrid::Flat2d ? 20 : 60;
      EXPECT_NE(c.out.find(strfmt("  nodes       %d\n", nodes)), std::string::npos) << c.out;
      EXPECT_NE(c.out.find(strfmt("  elements    %d of type %d", cells, g == SmallGrid::Flat2d ? 3 : 7)), std::string::npos)
          << c.out;
      EXPECT_NE(c.out.find("the bounds of their nodes (structured grid)"), std::string::npos) << c.out;
      // The manifest names the header with its grid type, and the files it names.
      const nlohmann::json j = nlohmann::json::parse(read_file(dir + "/out/case.manifest.json"));
      bool header = false, values = false;
      for (const auto& in : j["inputs"]) {
        if (in["format"] == "field") {
          header = true;
          EXPECT_EQ(in["form"]["field"], g == SmallGrid::Flat2d ? "uniform" : fieldfx::small_grid_name(g));
          EXPECT_EQ(in["form"]["ndim"], g == SmallGrid::Flat2d ? 2 : 3);
        }
        values = values || (in["format"] == "field_values" && in["path"] == dir + "/v.dat");
      }
      EXPECT_TRUE(header && values) << j["inputs"].dump(1);
      EXPECT_EQ(c.out.find(" 0 node positions"), std::string::npos) << c.out;
      fs::remove_all(dir);
    }
}

// A multi-block PLOT3D data set, with solution values only and with a
// function file as well.
TEST(LumoCheckInputs, Plot3dMultiBlock) {
  for (bool fun : {false, true}) {
    SCOPED_TRACE(fun ? "solution and function" : "solution only");
    const std::string dir = make_temp_dir("chk_p3d");
    convert_plot3d(dir, three_blocks(fun));
    if (HasFatalFailure()) return;
    expect_clean(dir + "/out/case.svx");
    Check c = check(dir + "/out/case.svx");
    EXPECT_NE(c.out.find("  nodes       184\n"), std::string::npos) << c.out;  // 60 + 64 + 60 over the blocks
    EXPECT_NE(c.out.find(strfmt("  kinds       %d, %d values per node", fun ? 7 : 5, fun ? 7 : 5)), std::string::npos)
        << c.out;
    // One manifest for the set of all blocks: its totals, its inputs with
    // their declared encodings, and checksums of files that every block
    // appended to.
    std::vector<std::string> manifests;
    for (const auto& e : fs::directory_iterator(dir + "/out"))
      if (e.path().string().find(".manifest.json") != std::string::npos) manifests.push_back(e.path().string());
    ASSERT_EQ(manifests.size(), 1u);
    const nlohmann::json j = nlohmann::json::parse(read_file(dir + "/out/case.manifest.json"));
    EXPECT_EQ(j["mesh"]["passes"], 3);
    EXPECT_EQ(j["mesh"]["nodes"], 184);
    EXPECT_EQ(j["mesh"]["structured"], true);
    std::map<std::string, nlohmann::json> forms;
    for (const auto& in : j["inputs"]) forms[in["format"]] = in["form"];
    ASSERT_EQ(forms.count("plot3d_grid"), 1u);
    EXPECT_EQ(forms["plot3d_grid"]["encoding"], "binary");
    EXPECT_TRUE(forms["plot3d_grid"].contains("precision"));
    EXPECT_TRUE(forms["plot3d_grid"].contains("byte_order"));
    EXPECT_TRUE(forms["plot3d_grid"].contains("record_markers"));
    EXPECT_TRUE(forms["plot3d_grid"].contains("iblanks"));
    EXPECT_EQ(forms.count("plot3d_solution"), 1u);
    EXPECT_EQ(forms.count("plot3d_function"), fun ? 1u : 0u);
    for (const auto& f : j["outputs"]) {
      uint64_t h = 0;
      int64_t size = 0;
      ASSERT_TRUE(xxh3_of_file(dir + "/out/" + f["path"].get<std::string>(), h, size));
      EXPECT_EQ(f["size"], size) << f["path"];
      EXPECT_EQ(f["xxh3"], xxh3_hex(h)) << f["path"];
    }
    EXPECT_NE(c.out.find("  manifest    "), std::string::npos) << c.out;
    fs::remove_all(dir);
  }
  // The blocks' values of one sub-volume gathered node by node: one
  // component, and a number beyond the last (every kind).
  for (int component : {1, 20}) {
    SCOPED_TRACE(::testing::Message() << "component " << component);
    const std::string dir = make_temp_dir("chk_p3d");
    convert_plot3d(dir, three_blocks(true), 0, "component=" + std::to_string(component) + "\n");
    if (HasFatalFailure()) return;
    expect_clean(dir + "/out/case.svx");
    Check c = check(dir + "/out/case.svx");
    EXPECT_NE(c.out.find(component == 1 ? "  kinds       7, 1 values per node in the value files, node by node (kind "
                                        : "  kinds       7, 7 values per node in the value files, node by node (kinds 0 to 6)\n"),
              std::string::npos)
        << c.out;
    fs::remove_all(dir);
  }
}

// A single PLOT3D block converts in the packed and combined layouts too.
TEST(LumoCheckInputs, Plot3dSingleBlockInEveryLayout) {
  for (int layout : {0, 1, 2}) {
    SCOPED_TRACE(layout);
    const std::string dir = make_temp_dir("chk_p3d1");
    plot3d_fixture::DataSet d = three_blocks(true);
    d.blocks.resize(1);
    convert_plot3d(dir, d, layout);
    if (HasFatalFailure()) return;
    expect_clean(dir + "/out/case.svx");
    fs::remove_all(dir);
  }
}

// An STL surface, ASCII and binary, in every layout: triangles whose
// values are the placeholder of a surface without data.
TEST(LumoCheckInputs, StlSurface) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "ASCII");
    const std::string dir = make_temp_dir("chk_stl");
    if (binary)
      ASSERT_TRUE(stl_fixture::write_stl_binary(dir + "/cube.stl", stl_fixture::cube_facets()));
    else
      ASSERT_TRUE(write_file(dir + "/cube.stl", stl_fixture::stl_ascii_text(stl_fixture::cube_facets())));
    for (int layout : {0, 1, 2}) {
      SCOPED_TRACE(layout);
      fs::remove_all(dir + "/out");
      convert(dir, base_params(dir, layout, 1, 2) +
                       (binary ? "stl_bin_file=cube.stl\n" : "stl_ascii_file=cube.stl\n"));
      if (HasFatalFailure()) return;
      expect_clean(dir + "/out/case.svx");
      Check c = check(dir + "/out/case.svx");
      EXPECT_NE(c.out.find("elements    12 of type 2 (triangle)"), std::string::npos) << c.out;
      EXPECT_NE(c.out.find("placeholder values of a surface without data"), std::string::npos) << c.out;
      // The manifest names the surface's encoding; a surface has no components.
      const nlohmann::json j = nlohmann::json::parse(read_file(dir + "/out/case.manifest.json"));
      ASSERT_EQ(j["inputs"].size(), 2u);
      EXPECT_EQ(j["inputs"][1]["path"], dir + "/cube.stl");
      EXPECT_EQ(j["inputs"][1]["format"], "stl");
      EXPECT_EQ(j["inputs"][1]["form"]["encoding"], binary ? "binary" : "ascii");
      EXPECT_TRUE(j["components"].empty());
      EXPECT_EQ(j["mesh"]["element_types"][0]["name"], "triangle");
      // The placeholder values are no data: the export has no array of them.
      Check x = check(dir + "/out/case.svx", {"--vtk", dir + "/vtk"});
      ASSERT_EQ(x.status, 0) << x.out << x.err;
      vtu_test::Vtu v;
      ASSERT_TRUE(vtu_test::read_vtu(dir + "/vtk/case_00001_0000001_0000008.vtu", v));
      EXPECT_EQ(v.blocks.size(), 4u);  // points, connectivity, offsets, types
      EXPECT_EQ(v.blocks.count("kind_0"), 0u);
      EXPECT_EQ(read_file(dir + "/vtk/case_00001.pvtu").find("kind_0"), std::string::npos);
      fs::remove_all(dir + "/vtk");
    }
    fs::remove_all(dir);
  }
}

// A UCD ASCII series of three steps (geometry in every block) of a block of
// 2 x 2 x 2 hexahedra with node ids in reverse order, one node and one cell
// component; all kinds, and the cell component alone.
TEST(LumoCheckInputs, UcdAsciiSeries) {
  const std::string dir = make_temp_dir("chk_ucd");
  const ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_block_mesh();
  const std::vector<ucd_ascii_fixture::StepValues> steps = ucd_ascii_fixture::hex_block_steps(3);
  ucd_ascii_fixture::Options opt;
  opt.comments = true;
  ASSERT_TRUE(write_file(dir + "/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, opt)));
  for (int layout : {0, 1, 2})
    for (int component : {-1, 1}) {
      SCOPED_TRACE(::testing::Message() << "layout " << layout << " component " << component);
      fs::remove_all(dir + "/out");
      convert(dir, base_params(dir, layout, 1, 3) + "ucd_inp=m.inp\ncomponent=" + std::to_string(component) + "\n");
      if (HasFatalFailure()) return;
      expect_clean(dir + "/out/case.svx");
      Check c = check(dir + "/out/case.svx");
      EXPECT_NE(c.out.find(strfmt("  kinds       2, %d values per node", component < 0 || layout == 2 ? 2 : 1)),
                std::string::npos)
          << c.out;
      // The manifest: the multi-step form of the file, the node and the
      // cell component (averaged onto the nodes).
      const nlohmann::json j = nlohmann::json::parse(read_file(dir + "/out/case.manifest.json"));
      ASSERT_EQ(j["inputs"].size(), 2u);
      EXPECT_EQ(j["inputs"][1]["format"], "ucd_ascii");
      EXPECT_EQ(j["inputs"][1]["form"]["form"], "multi-step");
      EXPECT_EQ(j["inputs"][1]["form"]["steps"], 3);
      EXPECT_NE(c.out.find("  component   temp [K], kind 0\n"), std::string::npos) << c.out;
      EXPECT_NE(c.out.find("  component   rho [kg/m3], kind 1, element values averaged onto the nodes\n"),
                std::string::npos)
          << c.out;
      // The combined value files hold the node component as 0.0 when only
      // the cell component (kind 1) is selected.
      EXPECT_EQ(c.out.find("  unselected  kinds 0: 0.0 everywhere") != std::string::npos,
                layout == 2 && component == 1)
          << c.out;
      if (layout == 2 && component == 1) {
        // A value of the selected kind out of its range is still reported.
        const std::string vf = dir + "/out/case_00002_value.dat";
        std::string d = read_file(vf);
        const float big = 1e9f;
        std::memcpy(&d[d.size() - 4], &big, 4);
        ASSERT_TRUE(write_file(vf, d));
        c = check(dir + "/out/case.svx");
        EXPECT_EQ(c.status, 1);
        // The range problem, and the file's checksum against the manifest.
        ASSERT_EQ(c.problems.size(), 2u) << c.out;
        EXPECT_EQ(c.problems[1].rfind(vf + ": checksum ", 0), 0u) << c.problems[1];
        EXPECT_EQ(c.problems[0].rfind(vf + ": offset " + std::to_string(d.size() - 4) + ": value 1e+09 of kind 1", 0), 0u)
            << c.problems[0];
      }
    }
  fs::remove_all(dir);
}

// A mixed mesh of tetrahedra, pyramids, prisms and hexahedra converted one
// element type at a time, in every layout: each per-type set NN-case.svx
// passes on its own.
TEST(LumoCheckInputs, MixedElementsOneSetPerType) {
  const std::string dir = make_temp_dir("chk_mixed");
  fs::create_directories(dir + "/in");
  ASSERT_TRUE(ucdbin_fx::write_mixed_series(dir + "/in", 3));
  for (int layout : {0, 1, 2}) {
    SCOPED_TRACE(layout);
    fs::remove_all(dir + "/out");
    convert(dir, "in_dir=" + dir + "/in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\nn_layer=1\n"
                  "out_dir=" + dir + "/out\nout_prefix=case\nmulti_element_type=1\nfile_type=" +
                  std::to_string(layout) + "\n");
    if (HasFatalFailure()) return;
    for (int t : {4, 5, 6, 7}) {
      const std::string svx = strfmt("%s/out/%02d-case.svx", dir.c_str(), t);
      ASSERT_TRUE(fs::exists(svx)) << svx;
      expect_clean(svx);
      Check c = check(svx);
      EXPECT_NE(c.out.find(strfmt("elements    6 of type %d", t)), std::string::npos) << c.out;
    }
  }
  fs::remove_all(dir);
}

// One damage in a structured set and in a PLOT3D set: a node moved outside
// its sub-volume's box, a value file one value short, a box in the summary
// wider than its nodes. Exactly that problem is reported, naming the file
// and the offset.
TEST(LumoCheckInputs, DamageIsReportedExactly) {
  enum class Damage { MoveNode, ShortValue, WideBox };
  struct Row {
    const char* name;
    bool plot3d;
    Damage damage;
  } rows[] = {{"structured, node moved", false, Damage::MoveNode},
              {"structured, value file short", false, Damage::ShortValue},
              {"structured, box wider than its nodes", false, Damage::WideBox},
              {"PLOT3D, node moved", true, Damage::MoveNode},
              {"PLOT3D, value file short", true, Damage::ShortValue},
              {"PLOT3D, box wider than its nodes", true, Damage::WideBox}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = make_temp_dir("chk_damage");
    if (r.plot3d) {
      convert_plot3d(dir, three_blocks(true));
    } else {
      ASSERT_TRUE(fieldfx::write_small_grid(dir, SmallGrid::Rectilinear));
      convert(dir, grid_params(dir, 0));
    }
    if (HasFatalFailure()) return;
    const std::string out = dir + "/out";
    expect_clean(out + "/case.svx");

    // A sub-volume with nodes: sub-volume 1 holds the lowest corner of the
    // volume in both sets.
    const std::string coord = out + "/case_0000001_0000008_coord.dat";
    const std::string value = out + "/case_00002_0000001_0000008_value.dat";
    std::string expect_file, expect_text;
    if (r.damage == Damage::MoveNode) {
      std::string d = read_file(coord);
      ASSERT_GE(d.size(), 24u);
      // Node 1, y far below every box.
      float y = -1000.0f;
      std::memcpy(&d[12 + 4], &y, 4);
      ASSERT_TRUE(write_file(coord, d));
      expect_file = coord + ": offset 12: ";
      expect_text = "node 1 of sub-volume 1 at (";
    } else if (r.damage == Damage::WideBox) {
      // Sub-volume 1's maximum x (offset 60 + 32 + 32 + 12 with 8
      // sub-volumes) moved out by one: every node is still inside.
      const std::string svx = out + "/case.svx";
      std::string d = read_file(svx);
      ASSERT_GE(d.size(), 140u);
      float x;
      std::memcpy(&x, &d[136], 4);
      x += 1.0f;
      std::memcpy(&d[136], &x, 4);
      ASSERT_TRUE(write_file(svx, d));
      expect_file = svx + ": offset 124: ";
      expect_text = "sub-volume 1: box [";
    } else {
      const auto size = fs::file_size(value);
      ASSERT_GT(size, 4u);
      fs::resize_file(value, size - 4);
      expect_file = value + strfmt(": offset %lld: ", (long long)(size - 4));
      expect_text = strfmt("the file is %lld bytes long, expected %lld", (long long)(size - 4), (long long)size);
    }
    Check c = check(out + "/case.svx");
    EXPECT_EQ(c.status, 1);
    // The damage itself, and the damaged file against its manifest entry.
    ASSERT_EQ(c.problems.size(), 2u) << c.out;
    const std::string damaged = expect_file.substr(0, expect_file.find(": offset "));
    EXPECT_EQ(c.problems[1].rfind(damaged + ": ", 0), 0u) << c.problems[1];
    EXPECT_NE(c.problems[1].find("the manifest records"), std::string::npos) << c.problems[1];
    EXPECT_EQ(c.problems[0].rfind(expect_file, 0), 0u) << c.problems[0];
    EXPECT_NE(c.problems[0].find(expect_text), std::string::npos) << c.problems[0];
    if (r.damage == Damage::MoveNode) {
      EXPECT_NE(c.problems[0].find(", -1000, "), std::string::npos) << c.problems[0];
    }
    if (r.damage == Damage::WideBox) {
      EXPECT_NE(c.problems[0].find(" is not the bounds ["), std::string::npos) << c.problems[0];
      EXPECT_NE(c.problems[0].find(" of its nodes in " + coord), std::string::npos) << c.problems[0];
    }
    EXPECT_NE(c.out.find("  problems    2\n"), std::string::npos) << c.out;
    fs::remove_all(dir);
  }
}

// The VTK export of a multi-block PLOT3D set and of a structured grid: each
// piece holds exactly the cells, connections, points and values of its
// sub-volume's files.
TEST(LumoCheckInputs, VtkExportEqualsTheSubVolumeFiles) {
  for (bool plot3d : {true, false}) {
    SCOPED_TRACE(plot3d ? "PLOT3D" : "structured");
    const std::string dir = make_temp_dir("chk_vtk");
    if (plot3d) {
      convert_plot3d(dir, three_blocks(true));
    } else {
      ASSERT_TRUE(fieldfx::write_small_grid(dir, SmallGrid::Irregular));
      convert(dir, grid_params(dir, 0));
    }
    if (HasFatalFailure()) return;
    const std::string out = dir + "/out", vdir = dir + "/vtk";
    Check c = check(out + "/case.svx", {"--vtk", vdir});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    const std::string svx = read_file(out + "/case.svx");
    ASSERT_GE(svx.size(), 60u + 32 * 8);
    std::vector<int32_t> head = vtu_test::as<int32_t>(svx.substr(0, 36));
    const int32_t nkinds = head[5], first = head[6], last = head[7];
    ASSERT_EQ(head[8], 8);
    std::vector<int32_t> nodes = vtu_test::as<int32_t>(svx.substr(60, 32));
    std::vector<int32_t> elems = vtu_test::as<int32_t>(svx.substr(92, 32));
    int pieces = 0;
    for (int sv = 1; sv <= 8; ++sv) {
      const int32_t n = nodes[size_t(sv - 1)], e = elems[size_t(sv - 1)];
      const std::vector<float> coords = file_values<float>(strfmt("%s/case_%07d_0000008_coord.dat", out.c_str(), sv));
      const std::vector<int32_t> conns =
          file_values<int32_t>(strfmt("%s/case_%07d_0000008_connect.dat", out.c_str(), sv));
      ASSERT_EQ(coords.size(), size_t(3 * n));
      ASSERT_EQ(conns.size(), size_t(8 * e));
      for (int step = first; step <= last; ++step) {
        const std::string piece = strfmt("%s/case_%05d_%07d_0000008.vtu", vdir.c_str(), step, sv);
        if (n == 0) {
          EXPECT_FALSE(fs::exists(piece)) << piece;
          continue;
        }
        ++pieces;
        SCOPED_TRACE(piece);
        vtu_test::Vtu v;
        ASSERT_TRUE(vtu_test::read_vtu(piece, v));
        EXPECT_EQ(v.points, n);
        EXPECT_EQ(v.cells, e);
        EXPECT_EQ(vtu_test::as<float>(v.blocks["Points"]), coords);
        EXPECT_EQ(vtu_test::as<int32_t>(v.blocks["connectivity"]), conns);
        EXPECT_EQ(vtu_test::as<uint8_t>(v.blocks["types"]), std::vector<uint8_t>(size_t(e), 12));  // hexahedron
        const std::vector<float> vals =
            file_values<float>(strfmt("%s/case_%05d_%07d_0000008_value.dat", out.c_str(), step, sv));
        ASSERT_EQ(vals.size(), size_t(n) * size_t(nkinds));
        std::string names;
        for (const auto& [name, bytes] : v.blocks) names += " " + name;
        SCOPED_TRACE("arrays:" + names);
        for (int k = 0; k < nkinds; ++k)
          EXPECT_EQ(vtu_test::as<float>(v.blocks[strfmt("kind_%d", k)]),
                    std::vector<float>(vals.begin() + k * n, vals.begin() + (k + 1) * n))
              << "kind " << k;
      }
    }
    EXPECT_GE(pieces, 2 * (last - first + 1)) << "the data should spread over several sub-volumes";
    fs::remove_all(dir);
  }
}
