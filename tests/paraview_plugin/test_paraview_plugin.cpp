// The ParaView reader plugin in a real ParaView: pvpython (and pvbatch under
// mpirun) loads the plugin of this build and opens sets converted here by
// lumo_filter, in every layout; tests/paraview_plugin/check_set.py compares
// counts, cell types, array names, component counts, units, values and time
// steps with the converter's input (or, for structured grids and PLOT3D,
// with the lumo_check --vtk export read by ParaView's own reader). Skipped
// when pvpython is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "field_writer.h"
#include "core/io/strfmt.h"
#include "mixed_mesh.h"
#include "plot3d_writer.h"
#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

#ifdef LUMO_PLUGIN_FILE

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A program on PATH, or empty.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (size_t a = 0; a <= p.size();) {
    size_t b = p.find(':', a);
    if (b == std::string::npos) b = p.size();
    const std::string cand = p.substr(a, b - a) + "/" + name;
    if (b > a && ::access(cand.c_str(), X_OK) == 0) return cand;
    a = b + 1;
  }
  return "";
}

const EnvList kMpiEnv = {{"OMPI_ALLOW_RUN_AS_ROOT", "1"}, {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};

// Runs check_set.py on job (written to dir/job.json) with pvpython, or with
// mpirun -np 2 pvbatch when ranks is 2.
RunResult run_job(const std::string& dir, const json& job, int ranks = 1) {
  const std::string path = dir + "/job.json";
  EXPECT_TRUE(write_file(path, job.dump()));
  const std::string script = std::string(LUMO_SOURCE_DIR) + "/tests/paraview_plugin/check_set.py";
  if (ranks > 1)
    return run_program(on_path("mpirun"),
                       {"-np", std::to_string(ranks), "--oversubscribe", on_path("pvbatch"), script, LUMO_PLUGIN_FILE,
                        path},
                       dir, kMpiEnv);
  return run_program(on_path("pvpython"), {script, LUMO_PLUGIN_FILE, path}, dir);
}

void expect_ok(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
}

void convert(const std::string& dir, const std::string& params) {
  fs::create_directories(dir + "/out");
  ASSERT_TRUE(write_file(dir + "/param.txt", params));
  RunResult r = run_program(LUMO_FILTER_BIN, {"param.txt"}, dir);
  ASSERT_EQ(r.status, 0) << read_file(dir + "/lumo_filter.err.0000") << r.err;
}

std::string params(const std::string& dir, int layout, const std::string& prefix, int last) {
  return "in_dir=" + dir + "\nin_prefix=" + prefix + "\nin_suffix=.inp\nformat=%05d\nstart_step=1\nend_step=" +
         std::to_string(last) + "\nn_layer=1\nout_dir=" + dir + "/out\nout_prefix=case\nfile_type=" +
         std::to_string(layout) + (layout == 1 ? "\nfile_number=3\n" : "\n");
}

// Nodes and sub-volumes with nodes, from the summary.
void svx_counts(const std::string& svx, int64_t& points, int64_t& partitions) {
  const std::string b = read_file(svx);
  ASSERT_GE(b.size(), 60u);
  int32_t head[9];
  std::memcpy(head, b.data(), sizeof head);
  const int32_t V = head[8];
  ASSERT_GE(b.size(), size_t(60 + 8 * V));
  points = partitions = 0;
  for (int32_t i = 0; i < V; ++i) {
    int32_t n;
    std::memcpy(&n, b.data() + 60 + 4 * i, 4);
    points += n;
    partitions += n > 0 ? 1 : 0;
  }
}

// The job of an unstructured UCD mesh: its nodes, the cells of type code
// `type` in VTK order, and the arrays (name, components, unit, first kind)
// with the values of each step; null_kind/null_value: shown as NaN.
struct ArraySpec {
  std::string name;
  int components;
  std::string unit;
  int first_kind;   // in the node values; -1: values not compared
};

json input_job(const std::string& svx, const ucdbin_fx::Mesh& mesh, int type, int vtk_type,
               const std::vector<ArraySpec>& arrays, const std::vector<ucdbin_fx::StepValues>& steps,
               float null_value, bool nulls_as_nan) {
  json j;
  j["svx"] = svx;
  j["mode"] = "input";
  j["cell_type"] = vtk_type;
  std::map<int32_t, int64_t> pos;
  for (int64_t i = 0; i < mesh.nnodes(); ++i) pos[mesh.node_ids[size_t(i)]] = i;
  // Only the nodes the cells of the type name (a per-type set holds those).
  std::vector<std::vector<int64_t>> cells;
  std::vector<char> used(size_t(mesh.nnodes()), 0);
  size_t at = 0;
  for (int64_t e = 0; e < mesh.nelements(); ++e) {
    const int t = mesh.elem_types[size_t(e)];
    const int npe = t == 4 ? 4 : t == 5 ? 5 : t == 6 ? 6 : 8;
    if (t == type) {
      std::vector<int64_t> c;
      for (int q = 0; q < npe; ++q) c.push_back(pos[mesh.connections[at + size_t(q)]]);
      // The set lists a pyramid's apex first (as UCD does), VTK last.
      if (t == 5) std::rotate(c.begin(), c.begin() + 1, c.end());
      for (int64_t n : c) used[size_t(n)] = 1;
      cells.push_back(c);
    }
    at += size_t(npe);
  }
  std::vector<int64_t> local(size_t(mesh.nnodes()), -1);
  json nodes = json::array();
  int64_t k = 0;
  for (int64_t i = 0; i < mesh.nnodes(); ++i)
    if (used[size_t(i)]) {
      local[size_t(i)] = k++;
      for (int a = 0; a < 3; ++a) nodes.push_back(double(mesh.coords[size_t(3 * i + a)]));
    }
  for (auto& c : cells)
    for (int64_t& n : c) n = local[size_t(n)];
  j["nodes"] = nodes;
  j["cells"] = cells;
  const int kinds = mesh.node_kinds() + mesh.elem_kinds();
  json arr = json::object();
  std::vector<std::string> order;
  for (const ArraySpec& a : arrays) {
    json spec;
    spec["components"] = a.components;
    spec["unit"] = a.unit;
    if (a.first_kind < 0) {
      spec["values"] = nullptr;
    } else {
      json per_step = json::object();
      for (size_t s = 0; s < steps.size(); ++s) {
        json v = json::array();
        for (int64_t i = 0; i < mesh.nnodes(); ++i) {
          if (!used[size_t(i)]) continue;
          for (int q = 0; q < a.components; ++q) {
            const float x = steps[s].node[size_t(i * mesh.node_kinds() + a.first_kind + q)];
            if (nulls_as_nan && x == null_value)
              v.push_back(nullptr);
            else
              v.push_back(double(x));
          }
        }
        per_step[std::to_string(s + 1)] = v;
      }
      spec["values"] = per_step;
    }
    arr[a.name] = spec;
    order.push_back(a.name);
  }
  (void)kinds;
  // json objects keep keys sorted; the order ParaView must show is given apart.
  j["arrays"] = arr;
  json steps_j = json::array();
  for (size_t s = 0; s < steps.size(); ++s) steps_j.push_back(int(s + 1));
  j["steps"] = steps_j;
  int64_t points = 0, partitions = 0;
  svx_counts(svx, points, partitions);
  j["points"] = points;
  j["partitions"] = partitions;
  j["array_order"] = order;
  return j;
}

// A 4 x 3 x 2 hexahedral mesh over three steps, a null value in pressure.
struct HexSeries {
  ucdbin_fx::Mesh mesh;
  std::vector<ucdbin_fx::StepValues> steps;
};

HexSeries write_hex_series(const std::string& dir, bool with_null = true) {
  HexSeries h;
  h.mesh = ucdbin_fx::make_hex_mesh(4, 3, 2);
  h.mesh.node_comps[0].null_flag = with_null ? 1 : 0;
  h.mesh.node_comps[0].null_data = -999.0f;
  for (int s = 1; s <= 3; ++s) {
    ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(h.mesh, s);
    if (s == 2 && with_null) v.node[size_t(5 * h.mesh.node_kinds())] = -999.0f;  // node 5 has no pressure at step 2
    ucdbin_fx::Options o;
    o.step_no = s;
    EXPECT_TRUE(ucdbin_fx::write_full_file(dir + strfmt("/hex_%05d.inp", s), h.mesh, v, o));
    h.steps.push_back(v);
  }
  return h;
}

class ParaViewPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (on_path("pvpython").empty()) GTEST_SKIP() << "pvpython is not installed";
  }
};

}  // namespace

// Layouts 0, 1 and 2 of a mesh with a scalar and a 3-vector: the vector is
// one array of three components, units in the array information and as
// field data, the null value NaN; all kinds and a selected component.
TEST_F(ParaViewPlugin, EveryLayoutMatchesTheInput) {
  const std::string dir = make_temp_dir("pv_layouts");
  const HexSeries h = write_hex_series(dir);
  for (int layout : {0, 1, 2})
    for (int component : {-1, 1}) {
      if (layout == 1 && component == 1) continue;
      SCOPED_TRACE(::testing::Message() << "layout " << layout << " component " << component);
      fs::remove_all(dir + "/out");
      convert(dir, params(dir, layout, "hex_", 3) + "component=" + std::to_string(component) + "\n");
      if (HasFatalFailure()) return;
      std::vector<ArraySpec> arrays;
      if (component < 0) arrays.push_back({"pressure", 1, "Pa", 0});
      arrays.push_back({"velocity", 3, "m/s", 1});
      json job = input_job(dir + "/out/case.svx", h.mesh, 7, 12, arrays, h.steps, -999.0f, true);
      if (layout == 0) {
        // Stepping through time reads no geometry again.
        std::vector<std::string> geometry;
        for (int sv = 1; sv <= 8; ++sv)
          for (const char* kind : {"coord", "connect"})
            geometry.push_back(dir + strfmt("/out/case_%07d_0000008_%s.dat", sv, kind));
        job["remove_after_first_step"] = geometry;
      }
      expect_ok(run_job(dir, job));
    }
  fs::remove_all(dir);
}

// Without a manifest the arrays are those the export names: one per kind.
TEST_F(ParaViewPlugin, SetWithoutManifestHasOneArrayPerKind) {
  const std::string dir = make_temp_dir("pv_nomanifest");
  const HexSeries h = write_hex_series(dir);
  convert(dir, params(dir, 0, "hex_", 3));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fs::remove(dir + "/out/case.manifest.json"));
  std::vector<ArraySpec> arrays;
  for (int k = 0; k < 4; ++k) arrays.push_back({strfmt("kind_%d", k), 1, "", k});
  expect_ok(run_job(dir, input_job(dir + "/out/case.svx", h.mesh, 7, 12, arrays, h.steps, -999.0f, false)));
  fs::remove_all(dir);
}

// A mesh of tetrahedra, pyramids, prisms and hexahedra becomes one set per
// type; each opens on its own with the cells of its type.
TEST_F(ParaViewPlugin, PerTypeSetsOpenOnTheirOwn) {
  const std::string dir = make_temp_dir("pv_types");
  ASSERT_TRUE(ucdbin_fx::write_mixed_series(dir, 2));
  ucdbin_fx::MixedMeshOptions mo;
  mo.node_id_base = 11;
  mo.node_id_step = 2;
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_mixed_mesh(4, 3, 2, {4, 5, 6, 7}, mo);
  const std::vector<ucdbin_fx::StepValues> steps = {ucdbin_fx::make_hex_values(mesh, 1),
                                                    ucdbin_fx::make_hex_values(mesh, 2)};
  convert(dir, params(dir, 0, "case", 2) + "multi_element_type=1\n");
  if (HasFatalFailure()) return;
  const std::vector<ArraySpec> arrays = {{"pressure", 1, "Pa", 0}, {"velocity", 3, "m/s", 1}, {"density", 1, "kg/m3", -1}};
  for (auto [type, vtk] : std::vector<std::pair<int, int>>{{4, 10}, {5, 14}, {6, 13}, {7, 12}}) {
    SCOPED_TRACE(type);
    const std::string svx = dir + strfmt("/out/%02d-case.svx", type);
    ASSERT_TRUE(fs::exists(svx));
    expect_ok(run_job(dir, input_job(svx, mesh, type, vtk, arrays, steps, 0.0f, false)));
  }
  fs::remove_all(dir);
}

// A structured grid and a multi-block PLOT3D set: the plugin shows what
// ParaView's own reader shows of the lumo_check --vtk export (which is read
// there in its default form, with this machine's expat).
TEST_F(ParaViewPlugin, StructuredAndPlot3dMatchTheExport) {
  for (bool plot3d : {false, true}) {
    SCOPED_TRACE(plot3d ? "PLOT3D" : "structured");
    const std::string dir = make_temp_dir("pv_grid");
    int kinds = 0;
    if (plot3d) {
      plot3d_fixture::DataSet d;
      d.blocks = {plot3d_fixture::lattice_block(5, 4, 3, 0, 0, 0, 1), plot3d_fixture::lattice_block(4, 4, 4, 4, 0, 0, 1)};
      d.with_function = true;
      d.nvars = 2;
      fs::create_directories(dir + "/in");
      ASSERT_TRUE(plot3d_fixture::write_dataset(dir + "/in", d));
      convert(dir, "in_dir=" + dir + "/in\nout_dir=" + dir + "/out\nout_prefix=case\nstart_step=" +
                       std::to_string(d.start_step) + "\nend_step=" + std::to_string(d.end_step) +
                       "\nn_layer=1\nfile_type=0\nplot3d_config_file=p3d.cfg\n");
    } else {
      ASSERT_TRUE(fieldfx::write_small_grid(dir, fieldfx::SmallGrid::Irregular));
      convert(dir, "in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=case\nstart_step=1\nend_step=2\n"
                   "n_layer=1\nfile_type=2\nfield_file=grid.fld\n");
    }
    if (HasFatalFailure()) return;
    const std::string b = read_file(dir + "/out/case.svx");
    ASSERT_GE(b.size(), 36u);
    std::memcpy(&kinds, b.data() + 20, 4);
    ASSERT_GT(kinds, 0);
    RunResult c = run_program(LUMO_CHECK_BIN, {"--vtk", dir + "/vtk", dir + "/out/case.svx"}, dir);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    json job;
    job["svx"] = dir + "/out/case.svx";
    job["mode"] = "export";
    job["pvd"] = dir + "/vtk/case.pvd";
    std::vector<std::string> names;
    for (int k = 0; k < kinds; ++k) names.push_back(strfmt("kind_%d", k));
    job["names"] = names;
    expect_ok(run_job(dir, job));
    fs::remove_all(dir);
  }
}

// The lumo_check --vtk export in its default form opens in this ParaView
// (Debian 12's 5.11 with expat 2.5.0-1+deb12u6, which reads no appended
// data) and shows what the plugin shows of the set, units included.
TEST_F(ParaViewPlugin, ExportOpensInParaViewWithUnits) {
  const std::string dir = make_temp_dir("pv_export");
  write_hex_series(dir, false);
  for (int layout : {0, 1}) {
    SCOPED_TRACE(layout);
    fs::remove_all(dir + "/out");
    fs::remove_all(dir + "/vtk");
    convert(dir, params(dir, layout, "hex_", 3));
    if (HasFatalFailure()) return;
    RunResult c = run_program(LUMO_CHECK_BIN, {"--vtk", dir + "/vtk", dir + "/out/case.svx"}, dir);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    json job;
    job["svx"] = dir + "/out/case.svx";
    job["mode"] = "export";
    job["pvd"] = dir + "/vtk/case.pvd";
    job["names"] = {"pressure", "velocity"};
    job["units"] = {"Pa", "m/s"};
    expect_ok(run_job(dir, job));
  }
  fs::remove_all(dir);
}

// A set with no complete summary and a set with a short value file are
// refused, with one message naming the file; nothing is shown.
TEST_F(ParaViewPlugin, DamagedSetsAreRefusedNamingTheFile) {
  const std::string dir = make_temp_dir("pv_damaged");
  write_hex_series(dir);
  struct Case {
    const char* what;
    int layout;
    std::string file;  // relative to out/, cut short by 4 bytes
    int time;          // the step asked for
    std::string message;
  };
  const std::vector<Case> cases = {
      {"summary without its value ranges", 0, "case.svx", 1, "the set's summary is not complete"},
      {"short value file, layout 0", 0, "case_00002_0000001_0000008_value.dat", 2, "bytes long, expected"},
      {"short combined value file, layout 2", 2, "case_00003_value.dat", 3, "bytes long, expected"},
      {"short packed file, layout 1", 1, "case_0000002_0000003.dat", 1, "bytes long, expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir + "/out");
    convert(dir, params(dir, c.layout, "hex_", 3));
    if (HasFatalFailure()) return;
    const std::string f = dir + "/out/" + c.file;
    ASSERT_TRUE(fs::exists(f));
    fs::resize_file(f, fs::file_size(f) - 4);
    json job;
    job["svx"] = dir + "/out/case.svx";
    job["mode"] = "error";
    job["time"] = c.time;
    RunResult r = run_job(dir, job);
    expect_ok(r);
    EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  fs::remove_all(dir);
}

// Under mpirun -np 2 pvbatch each rank reads its share of the sub-volumes:
// the totals are the set's and both ranks hold data.
TEST_F(ParaViewPlugin, ParallelRanksReadTheirShares) {
  if (on_path("pvbatch").empty() || on_path("mpirun").empty()) GTEST_SKIP() << "pvbatch or mpirun is not installed";
  const std::string dir = make_temp_dir("pv_ranks");
  write_hex_series(dir);
  for (int layout : {0, 2}) {
    SCOPED_TRACE(layout);
    fs::remove_all(dir + "/out");
    convert(dir, params(dir, layout, "hex_", 3));
    if (HasFatalFailure()) return;
    json job;
    job["svx"] = dir + "/out/case.svx";
    job["mode"] = "ranks";
    job["steps"] = {1, 2, 3};
    int64_t points = 0, partitions = 0;
    svx_counts(dir + "/out/case.svx", points, partitions);
    job["points"] = points;
    job["cells"] = 24;
    job["ranks"] = 2;
    expect_ok(run_job(dir, job, 2));
  }
  fs::remove_all(dir);
}

#endif  // LUMO_PLUGIN_FILE
