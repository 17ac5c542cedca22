// NaN, infinity and duplicate ids through the filter binary, in every
// reader: a coordinate that is not finite and an id given twice are refused
// with one line naming the file and the item; NaN in values is a value,
// written as read, left out of the summary's ranges wherever it stands and
// accepted (and counted) by lumo_check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "field_writer.h"
#include "core/io/strfmt.h"
#include "plot3d_writer.h"
#include "run_binary.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::string base_params(int first, int last) {
  return "in_dir=in\nout_dir=out\nout_prefix=case\nstart_step=" + std::to_string(first) +
         "\nend_step=" + std::to_string(last) + "\nn_layer=0\nfile_type=0\n";
}

// A UCD binary series of a 2 x 2 x 2 hexahedra block (27 nodes, ids 1 to
// 27), steps 1 and 2, both full files, after `change` had its say.
std::string ucdbin_series(const std::string& dir,
                          const std::function<void(ucdbin_fx::Mesh&, ucdbin_fx::StepValues&, int)>& change) {
  for (int s = 1; s <= 2; ++s) {
    ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(2, 2, 2);
    ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    change(mesh, v, s);
    ucdbin_fx::Options o;
    o.step_no = s;
    EXPECT_TRUE(ucdbin_fx::write_full_file(strfmt("%s/in/case%05d.inp", dir.c_str(), s), mesh, v, o));
  }
  return base_params(1, 2) + "in_prefix=case\nin_suffix=.inp\n";
}

// The UCD ASCII block of 2 x 2 x 2 hexahedra (27 nodes, ids 1000 down to
// 974, cells 1 to 8), two steps, after `change` had its say.
std::string ucd_ascii_file(const std::string& dir, const std::string& kind,
                           const std::function<void(ucd_ascii_fixture::Mesh&, std::vector<ucd_ascii_fixture::StepValues>&)>& change) {
  ucd_ascii_fixture::Mesh mesh = ucd_ascii_fixture::hex_block_mesh();
  std::vector<ucd_ascii_fixture::StepValues> steps = ucd_ascii_fixture::hex_block_steps(2);
  change(mesh, steps);
  ucd_ascii_fixture::Options o;
  o.kind = kind;
  if (kind.empty()) steps.resize(1);
  EXPECT_TRUE(write_file(dir + "/in/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, o)));
  return base_params(1, kind.empty() ? 1 : 2) + "ucd_inp=m.inp\n";
}

// Float number `index` of a binary file set to v.
void set_float(const std::string& path, int64_t offset, float v) {
  std::string bytes = read_file(path);
  ASSERT_GE(static_cast<int64_t>(bytes.size()), offset + 4) << path;
  std::memcpy(&bytes[static_cast<size_t>(offset)], &v, 4);
  ASSERT_TRUE(write_file(path, bytes));
}

struct Refusal {
  const char* name;
  // Writes the input into dir/in and returns the parameter text.
  std::function<std::string(const std::string& dir)> write;
  std::string line;  // the error-log line that names the file and the item
};

// Runs each case: status 1, its line in the error log, no summary.
void expect_refused(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = make_temp_dir("refused");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    ASSERT_TRUE(write_file(dir + "/p.param", c.write(dir)));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string err = read_file(dir + "/lumo_filter.err.0000");
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir + "/out/case.svx"));
    EXPECT_FALSE(fs::exists(dir + "/out/case.svx.tmp"));
    fs::remove_all(dir);
  }
}

TEST(NonFinite, CoordinatesAreRefusedInEveryReader) {
  std::vector<Refusal> cases = {
      {"UCD binary geometry",
       [](const std::string& dir) {
         return ucdbin_series(dir, [](ucdbin_fx::Mesh& m, ucdbin_fx::StepValues&, int) { m.coords[3 * 4 + 1] = kNaN; });
       },
       "in/case00001.inp: node 5 (id 5) has the coordinate y = nan: coordinates must be finite numbers.\n"},
      {"UCD binary step file with its geometry",
       [](const std::string& dir) {
         return ucdbin_series(dir, [](ucdbin_fx::Mesh& m, ucdbin_fx::StepValues&, int s) {
           if (s == 2) m.coords[3 * 26 + 2] = -kInf;
         });
       },
       "in/case00002.inp: node 27 (id 27) has the coordinate z = -inf: coordinates must be finite numbers.\n"},
      {"binary STL vertex",
       [](const std::string& dir) {
         std::vector<stl_fixture::Facet> f = stl_fixture::cube_facets();
         f[2].v[1][2] = kNaN;
         EXPECT_TRUE(stl_fixture::write_stl_binary(dir + "/in/c.stl", f));
         return base_params(1, 1) + "stl_bin_file=c.stl\n";
       },
       "in/c.stl: facet 3: vertex 2 z = nan: coordinates and normals must be finite numbers.\n"},
      {"binary STL normal",
       [](const std::string& dir) {
         std::vector<stl_fixture::Facet> f = stl_fixture::cube_facets();
         f[11].normal[0] = kInf;
         EXPECT_TRUE(stl_fixture::write_stl_binary(dir + "/in/c.stl", f));
         return base_params(1, 1) + "stl_bin_file=c.stl\n";
       },
       "in/c.stl: facet 12: normal x = inf: coordinates and normals must be finite numbers.\n"},
      {"ASCII STL vertex",
       [](const std::string& dir) {
         std::vector<stl_fixture::Facet> f = stl_fixture::cube_facets();
         f[0].v[0][0] = kNaN;
         EXPECT_TRUE(write_file(dir + "/in/c.stl", stl_fixture::stl_ascii_text(f)));
         return base_params(1, 1) + "stl_ascii_file=c.stl\n";
       },
       "is not a finite number"},
      {"irregular field, interleaved binary coordinates",
       [](const std::string& dir) {
         EXPECT_TRUE(fieldfx::write_small_grid(dir + "/in", fieldfx::SmallGrid::Irregular, 2));
         set_float(dir + "/in/xyz.dat", 4 * (3 * 7 + 2), kNaN);
         return base_params(1, 2) + "field_file=grid.fld\n";
       },
       "in/xyz.dat: coordinate 24 (z of node 8) is nan: coordinates must be finite numbers.\n"},
      {"rectilinear field, one file per axis",
       [](const std::string& dir) {
         EXPECT_TRUE(fieldfx::write_small_grid(dir + "/in", fieldfx::SmallGrid::Rectilinear, 2));
         set_float(dir + "/in/y.dat", 4 * 3, kInf);
         return base_params(1, 2) + "field_file=grid.fld\n";
       },
       "in/y.dat: coordinate 4 (y of node 4) is inf: coordinates must be finite numbers.\n"},
      {"PLOT3D binary grid, second block",
       [](const std::string& dir) {
         plot3d_fixture::DataSet d;
         d.blocks = {plot3d_fixture::lattice_block(3, 3, 3, 0, 0, 0, 1), plot3d_fixture::lattice_block(3, 3, 2, 3, 0, 0, 1)};
         d.blocks[1].z[4] = std::numeric_limits<double>::quiet_NaN();
         EXPECT_TRUE(plot3d_fixture::write_dataset(dir + "/in", d));
         return base_params(1, 2) + "plot3d_config_file=p3d.cfg\n";
       },
       "PLOT3D file in/grid.xyz: node 5 of block 1 has the coordinate z = nan: coordinates must be finite numbers.\n"},
      {"PLOT3D double beyond single precision",
       [](const std::string& dir) {
         plot3d_fixture::DataSet d;
         d.blocks = {plot3d_fixture::lattice_block(3, 3, 3, 0, 0, 0, 1)};
         d.blocks[0].x[26] = 1e300;
         EXPECT_TRUE(plot3d_fixture::write_dataset(dir + "/in", d));
         return base_params(1, 2) + "plot3d_config_file=p3d.cfg\n";
       },
       "PLOT3D file in/grid.xyz: node 27 of block 0 has the coordinate x = inf: coordinates must be finite numbers.\n"},
      {"UCD ASCII node line",
       [](const std::string& dir) {
         return ucd_ascii_file(dir, "data_geom", [](ucd_ascii_fixture::Mesh& m, auto&) { m.coords[3][1] = kNaN; });
       },
       "is not a finite number"},
  };
  expect_refused(cases);
}

// An id given twice, in every reader that has ids: refused with the id and
// both places (records in a binary file, lines in a text file).
TEST(DuplicateIds, AreRefusedInEveryReaderThatHasIds) {
  std::vector<Refusal> cases = {
      {"UCD binary node ids",
       [](const std::string& dir) {
         return ucdbin_series(dir, [](ucdbin_fx::Mesh& m, ucdbin_fx::StepValues&, int) { m.node_ids[1] = 1; });
       },
       "in/case00001.inp: node id 1 is given twice, to nodes 1 and 2: the mesh is ambiguous.\n"},
      {"UCD binary node ids of a step file with its geometry",
       [](const std::string& dir) {
         return ucdbin_series(dir, [](ucdbin_fx::Mesh& m, ucdbin_fx::StepValues&, int s) {
           if (s == 2) m.node_ids[26] = 20;
         });
       },
       "in/case00002.inp: node id 20 is given twice, to nodes 20 and 27: the mesh is ambiguous.\n"},
      {"UCD binary element ids",
       [](const std::string& dir) {
         return ucdbin_series(dir, [](ucdbin_fx::Mesh& m, ucdbin_fx::StepValues&, int) { m.elem_ids[7] = 3; });
       },
       "in/case00001.inp: element id 3 is given twice, to elements 3 and 8: the mesh is ambiguous.\n"},
      {"UCD ASCII node ids",
       [](const std::string& dir) {
         return ucd_ascii_file(dir, "data_geom", [](ucd_ascii_fixture::Mesh& m, auto&) { m.node_ids[1] = m.node_ids[0]; });
       },
       "in/m.inp: line 6: node id 1000 was given before, on line 5: the mesh is ambiguous.\n"},
      {"UCD ASCII cell ids",
       [](const std::string& dir) {
         return ucd_ascii_file(dir, "data_geom", [](ucd_ascii_fixture::Mesh& m, auto&) { m.cells[5].id = m.cells[2].id; });
       },
       "in/m.inp: line 37: cell id 3 was given before, on line 34: the mesh is ambiguous.\n"},
      {"UCD ASCII old single-step form",
       [](const std::string& dir) {
         return ucd_ascii_file(dir, "", [](ucd_ascii_fixture::Mesh& m, auto&) { m.node_ids[26] = m.node_ids[10]; });
       },
       "in/m.inp: line 28: node id 990 was given before, on line 12: the mesh is ambiguous.\n"},
  };
  expect_refused(cases);
}

// The summary's value ranges: S steps of K kinds at the end of the file.
std::vector<float> ranges_of(const std::string& svx, int64_t steps, int64_t kinds) {
  const size_t n = static_cast<size_t>(2 * steps * kinds);
  std::vector<float> r(n);
  if (svx.size() < 4 * n) return {};
  std::memcpy(r.data(), svx.data() + svx.size() - 4 * n, 4 * n);
  return r;
}

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0; }

// NaN values convert (written as read), the ranges leave them out wherever
// they stand, infinite values enter them, and lumo_check accepts the set
// and counts the NaN values it read.
TEST(NonFinite, NaNValuesAreValuesOutsideEveryRange) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> write;
    int64_t steps, kinds;
    int64_t kind;            // the kind whose range of step 1 is checked
    float lo, hi;            // that range
    int64_t nan_values;      // NaN values in the value files
  };
  const std::vector<Case> cases = {
      {"UCD binary, NaN first, inf later",
       [](const std::string& dir) {
         return ucdbin_series(dir, [](ucdbin_fx::Mesh&, ucdbin_fx::StepValues& v, int s) {
           if (s != 1) return;
           v.node[0] = kNaN;          // node 1, pressure
           v.node[4 * 5] = kNaN;      // node 6, pressure
           v.node[4 * 26 + 1] = kInf;  // node 27, velocity x
         });
       },
       2, 4, 0,
       // pressure x + 2y + 3z + 1 over nodes 2 to 27 but node 6
       2.0f, 13.0f, 2},
      {"UCD binary, a kind of NaN only",
       [](const std::string& dir) {
         return ucdbin_series(dir, [](ucdbin_fx::Mesh&, ucdbin_fx::StepValues& v, int s) {
           if (s == 1)
             for (size_t i = 0; i < v.node.size(); i += 4) v.node[i] = kNaN;
         });
       },
       2, 4, 0, kNaN, kNaN, 27},
      {"UCD ASCII, NaN first",
       [](const std::string& dir) {
         return ucd_ascii_file(dir, "data_geom", [](auto&, std::vector<ucd_ascii_fixture::StepValues>& st) {
           st[0].node[0] = kNaN;
           st[0].node[3] = -kInf;
         });
       },
       // temp of step 1: 10 + n for nodes n = 0..26, node 0 NaN, node 3 -inf
       2, 2, 0, -kInf, 36.0f, 1},
      {"UCD ASCII old single-step form, NaN last",
       [](const std::string& dir) {
         return ucd_ascii_file(dir, "", [](auto&, std::vector<ucd_ascii_fixture::StepValues>& st) {
           st[0].node[26] = kNaN;
         });
       },
       1, 2, 0, 10.0f, 35.0f, 1},
      {"irregular field, NaN first",
       [](const std::string& dir) {
         EXPECT_TRUE(fieldfx::write_small_grid(dir + "/in", fieldfx::SmallGrid::Irregular, 2));
         set_float(dir + "/in/v.dat", 0, kNaN);
         return base_params(1, 2) + "field_file=grid.fld\n";
       },
       // 0.5 i over the 120 nodes but node 0
       2, 1, 0, 0.5f, 59.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = make_temp_dir("nan_values");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    ASSERT_TRUE(write_file(dir + "/p.param", c.write(dir)));
    RunResult r = run_filter({"p.param"}, dir);
    ASSERT_EQ(r.status, 0) << read_file(dir + "/lumo_filter.err.0000") << r.err;
    const std::vector<float> ranges = ranges_of(read_file(dir + "/out/case.svx"), c.steps, c.kinds);
    ASSERT_EQ(ranges.size(), static_cast<size_t>(2 * c.steps * c.kinds));
    EXPECT_TRUE(same(ranges[static_cast<size_t>(2 * c.kind)], c.lo)) << ranges[static_cast<size_t>(2 * c.kind)];
    EXPECT_TRUE(same(ranges[static_cast<size_t>(2 * c.kind + 1)], c.hi)) << ranges[static_cast<size_t>(2 * c.kind + 1)];
    for (float x : ranges) EXPECT_TRUE(!std::isnan(x) || std::isnan(c.lo)) << "a range holds NaN";
    RunResult k = run_program(LUMO_CHECK_BIN, {"out/case.svx"}, dir);
    EXPECT_EQ(k.status, 0) << k.out << k.err;
    EXPECT_NE(k.out.find(strfmt("  accepted    %lld NaN values (no data, outside every range)\n",
                                static_cast<long long>(c.nan_values))),
              std::string::npos)
        << k.out;
    fs::remove_all(dir);
  }
}

}  // namespace
