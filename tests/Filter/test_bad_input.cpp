// Damaged input of every format through the real binary: truncated files,
// counts the file cannot hold, negative counts, references to nothing,
// broken record markers, unknown codes, empty files, a directory where a
// file belongs. Every run must end with exit status 1, one error line that
// names the damaged file followed by the caller's own lines (for a file that
// is not a regular one, the line that says so and then the reader's own open
// failure), and no summary file that claims a complete conversion.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "field_writer.h"
#include "plot3d_writer.h"
#include "run_binary.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// Splits text so that each line keeps its line feed; a last line without one is returned as it is.
// For "a\nb" the result is "a\n" and "b", and empty text gives no lines. Blank lines are entries
// too, so a stray one changes the count the test compares.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    size_t q = text.find('\n', p);
    if (q == std::string::npos) q = text.size() - 1;
    out.push_back(text.substr(p, q - p + 1));
    p = q + 1;
  }
  return out;
}

// --- damage -------------------------------------------------------------

void cut(const std::string& path, int64_t keep) {
  // A negative keep counts from the end: -6 on a 500-byte file leaves 494 bytes. It must not take
  // off more than the file holds, since the sum would turn negative and be cast to a huge unsigned
  // size. A keep beyond the size makes the file longer, not shorter.
  const int64_t size = static_cast<int64_t>(fs::file_size(path));
  fs::resize_file(path, static_cast<uintmax_t>(keep < 0 ? size + keep : keep));
}
void cut_fraction(const std::string& path, double f) {
  // The product is cut down to whole bytes, so half of a 101-byte file leaves 50.
  fs::resize_file(path, static_cast<uintmax_t>(static_cast<double>(fs::file_size(path)) * f));
}
void patch_i32(const std::string& path, int64_t offset, int32_t value) {
  std::string bytes = read_file(path);
  // The four bytes must lie inside the file, so a patch never changes its size. A failed ASSERT
  // returns from this helper only, not from the test that called it: the failure is recorded and
  // the case still runs on.
  ASSERT_LE(offset + 4, static_cast<int64_t>(bytes.size()));
  std::memcpy(&bytes[static_cast<size_t>(offset)], &value, 4);  // the test host is little-endian
  ASSERT_TRUE(write_file(path, bytes));
}
void replace_text(const std::string& path, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so changing "endloop" damages the first facet alone. The
  // text has to be found, because a damage that changes nothing would run the good input and fail
  // in a misleading way.
  std::string text = read_file(path);
  const size_t p = text.find(from);
  ASSERT_NE(p, std::string::npos) << from;
  text.replace(p, from.size(), to);
  ASSERT_TRUE(write_file(path, text));
}
void make_empty(const std::string& path) { ASSERT_TRUE(write_file(path, "")); }
void make_directory(const std::string& path) {
  // The file has to go first, as a directory cannot be created over it. Removing a path that does
  // not exist is no error, which the parameter file test relies on: there these helpers make
  // p.param from nothing.
  fs::remove(path);
  fs::create_directory(path);
}
// A FIFO without a writer: an ordinary open for reading would wait forever.
void make_fifo(const std::string& path) {
  fs::remove(path);
  // mkfifo fails on a name that already exists, hence the removal before it.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}
// A character device (reached through a link): endless zeros.
void make_device_link(const std::string& path) {
  fs::remove(path);
  fs::create_symlink("/dev/zero", path);
}

// --- good inputs ----------------------------------------------------------

const char* kOut = "out_dir=out\nout_prefix=o\nn_layer=1\n";

// Each call builds a new mesh, so a case can change its copy without touching the others. The byte
// offsets used for patching depend on this box size.
ucdbin_fx::Mesh ucd_mesh() {
  ucdbin_fx::HexMeshOptions opt;
  opt.element_component = true;
  return ucdbin_fx::make_hex_mesh(2, 1, 1, opt);
}

// Steps 1 and 2 of a 2 x 1 x 1 hexahedron box: step 1 a full file, step 2
// a data file.
void ucdbin_input(const std::string& dir, const ucdbin_fx::Mesh& mesh, const ucdbin_fx::Options& opt) {
  fs::create_directories(dir + "/in");
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, ucdbin_fx::make_hex_values(mesh, 1), opt));
  // The copy carries every option over to the second file, so markers or a changed datatype hold
  // for both; only the step number differs.
  ucdbin_fx::Options o2 = opt;
  o2.step_no = 2;
  ASSERT_TRUE(ucdbin_fx::write_data_file(dir + "/in/case00002.inp", mesh, ucdbin_fx::make_hex_values(mesh, 2), o2));
  // Paths in the parameter file are relative to the run's folder, which is why the error lines are
  // expected to name in/case00001.inp without the temporary folder before it.
  ASSERT_TRUE(write_file(dir + "/p.param", std::string("in_dir=in\nin_prefix=case\nin_suffix=.inp\n"
                                                       "start_step=1\nend_step=2\n") + kOut));
}
void ucdbin_good(const std::string& dir) { ucdbin_input(dir, ucd_mesh(), {}); }

// Two tetrahedra over five nodes, sharing nodes 2, 3 and 4, with both steps in one text file. The
// damage table searches this text for pieces such as "5 2" (the node and cell counts), "2 2 tet"
// and "tet 2 3 4 5", so a change to the ids or cells here must be carried over there.
void ucd_ascii_good(const std::string& dir) {
  ucd_ascii_fixture::Mesh mesh;
  const float pts[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (int k = 0; k < 5; ++k) {
    mesh.node_ids.push_back(k + 1);
    mesh.coords.push_back({pts[k][0], pts[k][1], pts[k][2]});
  }
  mesh.cells.push_back({1, 1, "tet", {1, 2, 3, 4}});
  mesh.cells.push_back({2, 2, "tet", {2, 3, 4, 5}});
  mesh.node_components = {{"temp", "K", 1}};
  mesh.cell_components = {{"rho", "kg/m3", 1}};
  std::vector<ucd_ascii_fixture::StepValues> steps(2);
  for (int s = 0; s < 2; ++s) {
    // Node values run from 0 to 4 in the first step and from 10 to 14 in the second; the two cells
    // hold 0 and 1, then 1 and 2.
    for (int k = 0; k < 5; ++k) steps[s].node.push_back(static_cast<float>(k + 10 * s));
    steps[s].cell = {static_cast<float>(s), static_cast<float>(s + 1)};
  }
  fs::create_directories(dir + "/in");
  ASSERT_TRUE(write_file(dir + "/in/m.inp", ucd_ascii_fixture::ucd_ascii_text(mesh, steps, {})));
  ASSERT_TRUE(write_file(dir + "/p.param", std::string("in_dir=in\nucd_inp=m.inp\nstart_step=1\nend_step=2\n") + kOut));
}

void stl_ascii_good(const std::string& dir) {
  fs::create_directories(dir + "/in");
  ASSERT_TRUE(write_file(dir + "/in/s.stl", stl_fixture::stl_ascii_text(stl_fixture::cube_facets())));
  ASSERT_TRUE(write_file(dir + "/p.param", std::string("in_dir=in\nstl_ascii_file=s.stl\nstart_step=1\nend_step=1\n") +
                                               kOut));
}
// A binary STL file is an 80-byte header, a 4-byte facet count and 50 bytes for each facet. The
// table therefore patches the count at byte 80, and cutting 20 bytes off the end leaves the last
// facet with 30 of its 50.
void stl_bin_good(const std::string& dir) {
  fs::create_directories(dir + "/in");
  ASSERT_TRUE(stl_fixture::write_stl_binary(dir + "/in/s.stl", stl_fixture::cube_facets()));
  ASSERT_TRUE(
      write_file(dir + "/p.param", std::string("in_dir=in\nstl_bin_file=s.stl\nstart_step=1\nend_step=1\n") + kOut));
}

// A 3 x 2 x 2 rectilinear grid: float axes in one binary file, two steps of
// one kind in a binary value file.
fieldfx::Header field_header() {
  fieldfx::Header h;
  h.nstep = 2;
  h.dim1 = 3;
  h.dim2 = 2;
  h.dim3 = 2;
  h.veclen = 1;
  h.field = "rectilinear";
  auto entry = [](int n, const char* file, int64_t skip) {
    fieldfx::Entry e;
    e.number = n;
    e.file = file;
    e.skip = skip;
    return e;
  };
  // Skips are bytes of 4-byte floats. In xyz.dat the 3 x values start at 0, the 2 y values at 12
  // and the 2 z values at 20, 28 bytes in all. A step has 3 * 2 * 2 = 12 values or 48 bytes, so
  // step 2 starts at 48 in v.dat. Cutting xyz.dat to 22 bytes thus breaks the z axis, and cutting
  // v.dat to 60 leaves step 2 with three values.
  h.steps = {{{entry(1, "xyz.dat", 0), entry(2, "xyz.dat", 12), entry(3, "xyz.dat", 20)}, {entry(1, "v.dat", 0)}},
             {{entry(1, "xyz.dat", 0), entry(2, "xyz.dat", 12), entry(3, "xyz.dat", 20)}, {entry(1, "v.dat", 48)}}};
  return h;
}
void field_input(const std::string& dir, const fieldfx::Header& h) {
  fs::create_directories(dir + "/in");
  ASSERT_TRUE(write_file(dir + "/in/grid.fld", fieldfx::header_text(h)));
  ASSERT_TRUE(fieldfx::write_binary(dir + "/in/xyz.dat", fieldfx::Elem::Float, {0, 1, 2, 0, 1, 0, 1}));
  std::vector<double> v;
  // The 24 values are two steps of 12. The data files are written the same whatever h says, so a
  // changed header is the only damage in such a case.
  for (int k = 0; k < 24; ++k) v.push_back(k);
  ASSERT_TRUE(fieldfx::write_binary(dir + "/in/v.dat", fieldfx::Elem::Float, v));
  ASSERT_TRUE(
      write_file(dir + "/p.param", std::string("in_dir=in\nfield_file=grid.fld\nstart_step=1\nend_step=2\n") + kOut));
}
void field_good(const std::string& dir) { field_input(dir, field_header()); }

// Two blocks (2 x 2 x 2 and 3 x 2 x 1 nodes) of binary little-endian
// doubles with record markers; solution files of steps 1 and 2.
void plot3d_good(const std::string& dir) {
  // The grid file opens with the block count between two 4-byte markers (bytes 0 to 11), then a
  // record of three sizes for each block: its marker at 12, the six sizes from 16 up to 40.
  // Overwriting the marker at 12 with 7 puts the expected end at 16 + 7 = 23 instead of 40, the
  // two numbers in that case's error line.
  plot3d_fixture::DataSet d;
  d.blocks = {plot3d_fixture::lattice_block(2, 2, 2, 0, 0, 0, 1), plot3d_fixture::lattice_block(3, 2, 1, -5, 2, 1, 0.5)};
  fs::create_directories(dir + "/in");
  ASSERT_TRUE(plot3d_fixture::write_dataset(dir + "/in", d));
  ASSERT_TRUE(write_file(dir + "/p.param",
                         std::string("in_dir=in\nplot3d_config_file=p3d.cfg\nstart_step=1\nend_step=2\n") + kOut));
}

// --- the table ------------------------------------------------------------

using Build = std::function<void(const std::string& dir)>;

// An input format with the function that writes a complete, undamaged input and its p.param into a
// folder. The name is also the key under which the size of the good summary file is kept, so it
// must be unique.
struct Format {
  const char* name;
  Build good;
};

// One row of the damage table. The input is first written whole by format->good and then damaged,
// either by changing a file in place or by writing the input again from a changed mesh or header.
// The test expects 1 + callers.size() error lines, so a row must list every line that follows the
// first.
struct BadCase {
  const char* name;
  const Format* format;
  Build damage;        // applied to the good input
  // Given as the program prints it, and looked for anywhere in the first line. It can differ from
  // the file that was touched: a field header cut right after "file=xy" asks for a data file
  // in/xy, and that is the name the error shows.
  const char* file;    // the damaged file, as the error line names it
  // The error-log lines after it, as the readers and callers write them
  // (each compared as a prefix, which is the whole line where it ends in a
  // line feed).
  std::vector<std::string> callers;
  // When this is set, file is not compared at all; " Not support dimension : 4", for instance,
  // names no file. Rows without a fixed text leave it null.
  const char* exact = nullptr;  // the first line, where its text is fixed without the file name
};

// Rows hold pointers to these objects, so they stand at file level and outlive every table that
// cases() returns.
const Format kUcdbin{"ucdbin", ucdbin_good};
const Format kUcdAscii{"ucd_ascii", ucd_ascii_good};
const Format kStlAscii{"stl_ascii", stl_ascii_good};
const Format kStlBin{"stl_bin", stl_bin_good};
const Format kField{"field", field_good};
const Format kPlot3d{"plot3d", plot3d_good};

// Byte offsets in a UCD binary file without markers.
constexpr int64_t kNodeCount = 7 + 4 + 70 + 4 + 4;  // after the header records
// This is 89 + 8 = 97. A node takes 16 bytes, so keeping 40 bytes from here on cuts the file in
// the middle of the third node.
constexpr int64_t kNodeTable = kNodeCount + 8;       // after node count and desc_type
// (2 + 1) * (1 + 1) * (1 + 1) nodes; the number must follow the sizes given in ucd_mesh, or the
// offset below points to the wrong place.
constexpr int64_t kNodes = 12;                       // nodes of the 2 x 1 x 1 box
// This is 97 + 16 * 12 = 289. The cut in the connections keeps 4 + 8 + 8 + 2 bytes from here,
// which takes it past the count and the other records of the two elements, and then 20 bytes of
// the connections.
constexpr int64_t kElemCount = kNodeTable + 16 * kNodes;

// These are the closing lines of an error chain, in which the reader's own message comes first and
// the messages of its callers follow. They must match the program's text byte for byte, leading
// spaces and spaces before a full stop included.
const char* kGeomCaller = " read_ucdbin_geom error.\n";
const char* kDataCaller = " read_ucdbin_data error.\n";
const char* kInpCaller = " read_ucd_inp_file error.\n";
// The number tells the failures apart: 27 is expected when the file ends inside a facet, 0 for an
// empty file, a facet of four vertices, an unknown line between facets or a path that is not a
// regular file.
const char* kStlFail0 = " ERROR: The stl_ascii_read function did not execute correctly:0   .\n";
const char* kStlFail27 = " ERROR: The stl_ascii_read function did not execute correctly:27   .\n";
const char* kStlACaller = " stl_ascii_read_geom error in filter_convert .\n";
const char* kStlBCaller = " stl_bin_read_geom error in filter_convert .\n";
const char* kFldCaller = " read_filter_fld error.\n";
// Every UCD binary step file is looked at before the run reads any, and
// every file the field header names is sized before its grid is allocated.
const char* kStepCheck1 = " the step file of step 1 can not be read: the run asks for steps 1 to 2.\n";
const char* kStepCheck2 = " the step file of step 2 can not be read: the run asks for steps 1 to 2.\n";

// The fatal line that ends a PLOT3D run, up to its source line number.
std::string fatal(const char* message) { return std::string("  ##!! Error: ") + message + ". !!## | Aborting at line "; }

// Builds the table anew at each call. The damage functions capture by value, because they run
// after this function has returned and its local paths are gone; a capture by reference would
// dangle, so new rows must copy as well.
std::vector<BadCase> cases() {
  const std::string g = "/in/case00001.inp", d = "/in/case00002.inp";
  // Turns a path inside the run's folder into a function of that folder, as the temporary folder
  // is known only when the case runs.
  auto at = [](std::string rel) { return [rel](const std::string& dir) { return dir + rel; }; };
  auto geom = at(g);
  auto data = at(d);
  // Writes the whole input again from a changed mesh or changed options, over the good files. This
  // serves damage that is easier to state in the mesh than as a byte offset: connections[5] = 999
  // names a node that the 12-node box does not have. Both step files come from the same changed
  // mesh.
  auto mesh_case = [](std::function<void(ucdbin_fx::Mesh&, ucdbin_fx::Options&)> change) {
    return [change](const std::string& dir) {
      ucdbin_fx::Mesh mesh = ucd_mesh();
      ucdbin_fx::Options opt;
      change(mesh, opt);
      ucdbin_input(dir, mesh, opt);
    };
  };
  // Starts from the good header, changes it and writes the input again. With dim2 = -2 the
  // coordinate and value files are still good, so the error has to name in/grid.fld.
  auto field_case = [](std::function<void(fieldfx::Header&)> change) {
    return [change](const std::string& dir) {
      fieldfx::Header h = field_header();
      change(h);
      field_input(dir, h);
    };
  };
  const std::string inp = "/in/m.inp", stl = "/in/s.stl", fld = "/in/grid.fld";
  const std::string xyz = "/in/xyz.dat", val = "/in/v.dat";
  const std::string grid = "/in/grid.xyz", sol2 = "/in/sol000002.q";
  // A row reads in the order of BadCase: name, format, damage, the file named in the error, the
  // lines after it and, where there is one, the fixed first line. Damage functions get the full
  // path of the temporary folder, while the expected names are relative to it.
  return {
      // UCD binary geometry.
      {"empty geometry", &kUcdbin, [=](auto& dir) { make_empty(geom(dir)); }, "in/case00001.inp", {kGeomCaller}},
      {"geometry cut in the keyword", &kUcdbin, [=](auto& dir) { cut(geom(dir), 3); }, "in/case00001.inp",
       {kGeomCaller}},
      {"geometry cut in the nodes", &kUcdbin, [=](auto& dir) { cut(geom(dir), kNodeTable + 40); }, "in/case00001.inp",
       {kGeomCaller}},
      {"geometry cut in the connections", &kUcdbin, [=](auto& dir) { cut(geom(dir), kElemCount + 4 + 8 + 8 + 2 + 20); },
       "in/case00001.inp", {kGeomCaller}},
      {"geometry cut in the values", &kUcdbin, [=](auto& dir) { cut(geom(dir), -6); }, "in/case00001.inp",
       {kGeomCaller}},
      {"node count beyond the file", &kUcdbin, [=](auto& dir) { patch_i32(geom(dir), kNodeCount, 100000000); },
       "in/case00001.inp", {kGeomCaller}},
      {"negative node count", &kUcdbin, [=](auto& dir) { patch_i32(geom(dir), kNodeCount, -12); }, "in/case00001.inp",
       {kGeomCaller}},
      {"element count beyond the file", &kUcdbin, [=](auto& dir) { patch_i32(geom(dir), kElemCount, 50000000); },
       "in/case00001.inp", {kGeomCaller}},
      {"negative element count", &kUcdbin, [=](auto& dir) { patch_i32(geom(dir), kElemCount, -1); },
       "in/case00001.inp", {kGeomCaller}},
      {"connection naming no node", &kUcdbin,
       mesh_case([](ucdbin_fx::Mesh& m, ucdbin_fx::Options&) { m.connections[5] = 999; }), "in/case00001.inp",
       {kGeomCaller}},
      {"unknown element type", &kUcdbin,
       mesh_case([](ucdbin_fx::Mesh& m, ucdbin_fx::Options&) { m.elem_types[1] = 15; }), "in/case00001.inp",
       {kGeomCaller}, " Unkown element type : 15\n"},
      {"unknown datatype", &kUcdbin,
       mesh_case([](ucdbin_fx::Mesh&, ucdbin_fx::Options& o) { o.node_datatype = 7; }), "in/case00001.inp",
       {kGeomCaller}},
      {"wrong record marker", &kUcdbin,
       [=](auto& dir) {
         // The good files have no markers, so the input is written again with them before the
         // first one is overwritten. Patching offset 0 of the good file would hit its keyword
         // instead.
         ucdbin_fx::Options opt;
         opt.markers = true;
         ucdbin_input(dir, ucd_mesh(), opt);
         // The first marker decides the mode; the values of the others are
         // not checked (they are only passed over).
         patch_i32(geom(dir), 0, 8);
       },
       "in/case00001.inp", {kGeomCaller}},
      {"geometry is a directory", &kUcdbin, [=](auto& dir) { make_directory(geom(dir)); }, "in/case00001.inp",
       {kStepCheck1}, " in/case00001.inp is not a regular file.\n"},
      {"geometry is a FIFO", &kUcdbin, [=](auto& dir) { make_fifo(geom(dir)); }, "in/case00001.inp",
       {kStepCheck1}, " in/case00001.inp is not a regular file.\n"},
      {"geometry is a device", &kUcdbin, [=](auto& dir) { make_device_link(geom(dir)); }, "in/case00001.inp",
       {kStepCheck1}, " in/case00001.inp is not a regular file.\n"},
      {"geometry missing", &kUcdbin, [=](auto& dir) { fs::remove(geom(dir)); }, "in/case00001.inp", {kStepCheck1}},
      // UCD binary step values.
      {"empty step file", &kUcdbin, [=](auto& dir) { make_empty(data(dir)); }, "in/case00002.inp", {kDataCaller}},
      {"step file cut in half", &kUcdbin, [=](auto& dir) { cut_fraction(data(dir), 0.5); }, "in/case00002.inp",
       {kDataCaller}},
      {"step file cut at its end", &kUcdbin, [=](auto& dir) { cut(data(dir), -1); }, "in/case00002.inp",
       {kDataCaller}},
      {"step file is a directory", &kUcdbin, [=](auto& dir) { make_directory(data(dir)); }, "in/case00002.inp",
       {kStepCheck2}, " in/case00002.inp is not a regular file.\n"},
      {"step file is a FIFO", &kUcdbin, [=](auto& dir) { make_fifo(data(dir)); }, "in/case00002.inp",
       {kStepCheck2}, " in/case00002.inp is not a regular file.\n"},
      // UCD ASCII.
      // (A cell type name the table does not know is a one-node point cell,
      // not an error.)
      {"empty ucd file", &kUcdAscii, [=](auto& dir) { make_empty(dir + inp); }, "in/m.inp", {kInpCaller}},
      {"ucd file cut in the nodes", &kUcdAscii, [=](auto& dir) { cut(dir + inp, 40); }, "in/m.inp", {kGeomCaller}},
      {"ucd file cut in the cells", &kUcdAscii,
       [=](auto& dir) { cut(dir + inp, static_cast<int64_t>(read_file(dir + inp).find("2 2 tet"))); }, "in/m.inp",
       {kGeomCaller}},
      {"ucd file cut in the second step", &kUcdAscii, [=](auto& dir) { cut(dir + inp, -8); }, "in/m.inp",
       {kDataCaller}},
      {"ucd node count beyond the file", &kUcdAscii,
       [=](auto& dir) { replace_text(dir + inp, "step1 time 0.0\n5 2\n", "step1 time 0.0\n50 2\n"); }, "in/m.inp",
       {kGeomCaller}},
      {"ucd negative cell count", &kUcdAscii,
       [=](auto& dir) { replace_text(dir + inp, "step1 time 0.0\n5 2\n", "step1 time 0.0\n5 -2\n"); }, "in/m.inp",
       {kGeomCaller}},
      {"ucd cell naming no node", &kUcdAscii, [=](auto& dir) { replace_text(dir + inp, "tet 2 3 4 5", "tet 2 3 4 9"); },
       "in/m.inp", {kGeomCaller}},
      {"ucd file is a directory", &kUcdAscii, [=](auto& dir) { make_directory(dir + inp); }, "in/m.inp",
       {" Can't open file : in/m.inp\n", kInpCaller}, " in/m.inp is not a regular file.\n"},
      {"ucd file is a FIFO", &kUcdAscii, [=](auto& dir) { make_fifo(dir + inp); }, "in/m.inp",
       {" Can't open file : in/m.inp\n", kInpCaller}, " in/m.inp is not a regular file.\n"},
      // STL ASCII.
      // (The end of the file between facets ends an ASCII surface, and
      // unknown lines inside a facet are passed over.)
      {"empty ascii stl", &kStlAscii, [=](auto& dir) { make_empty(dir + stl); }, "in/s.stl", {kStlFail0, kStlACaller}},
      {"ascii stl cut in a facet", &kStlAscii,
       [=](auto& dir) { cut(dir + stl, static_cast<int64_t>(read_file(dir + stl).find("vertex", 400))); }, "in/s.stl",
       {kStlFail27, kStlACaller}, " Unexpected end of file\n"},
      {"ascii stl facet of four vertices", &kStlAscii,
       [=](auto& dir) { replace_text(dir + stl, "endloop", "vertex 1 1 1\n    endloop"); }, "in/s.stl",
       {kStlFail0, kStlACaller}},
      // The offending line goes to the run log; the error log has the
      // failure line alone.
      {"ascii stl unknown line between facets", &kStlAscii,
       [=](auto& dir) { replace_text(dir + stl, "solid part\n", "solid part\nbogus\n"); }, "in/s.stl", {kStlACaller},
       " ERROR: The stl_ascii_read function did not execute correctly:0   .\n"},
      {"ascii stl is a directory", &kStlAscii, [=](auto& dir) { make_directory(dir + stl); }, "in/s.stl",
       {" ERROR: Can't open the STL ASCII input file: in/s.stl\n", kStlFail0, kStlACaller},
       " in/s.stl is not a regular file.\n"},
      {"ascii stl is a FIFO", &kStlAscii, [=](auto& dir) { make_fifo(dir + stl); }, "in/s.stl",
       {" ERROR: Can't open the STL ASCII input file: in/s.stl\n", kStlFail0, kStlACaller},
       " in/s.stl is not a regular file.\n"},
      // STL binary.
      {"empty binary stl", &kStlBin, [=](auto& dir) { make_empty(dir + stl); }, "in/s.stl", {kStlBCaller}},
      {"binary stl cut in the header", &kStlBin, [=](auto& dir) { cut(dir + stl, 40); }, "in/s.stl", {kStlBCaller}},
      {"binary stl cut in a facet", &kStlBin, [=](auto& dir) { cut(dir + stl, -20); }, "in/s.stl", {kStlBCaller}},
      {"binary stl count beyond the file", &kStlBin, [=](auto& dir) { patch_i32(dir + stl, 80, 1000); }, "in/s.stl",
       {kStlBCaller}},
      {"binary stl count negative as signed", &kStlBin, [=](auto& dir) { patch_i32(dir + stl, 80, -1); }, "in/s.stl",
       {kStlBCaller}},
      {"binary stl without facets", &kStlBin, [=](auto& dir) { patch_i32(dir + stl, 80, 0); }, "in/s.stl",
       {kStlBCaller}},
      {"binary stl is a directory", &kStlBin, [=](auto& dir) { make_directory(dir + stl); }, "in/s.stl",
       {" Can't STL Binary input: in/s.stl\n", kStlBCaller}, " in/s.stl is not a regular file.\n"},
      {"binary stl is a device", &kStlBin, [=](auto& dir) { make_device_link(dir + stl); }, "in/s.stl",
       {" Can't STL Binary input: in/s.stl\n", kStlBCaller}, " in/s.stl is not a regular file.\n"},
      // Field header, coordinates and values.
      {"empty field header", &kField, [=](auto& dir) { make_empty(dir + fld); }, "in/grid.fld", {kFldCaller},
       " Not support dimension : 1\n"},
      {"field header cut in a coord line", &kField,
       [=](auto& dir) { cut(dir + fld, static_cast<int64_t>(read_file(dir + fld).find("file=xyz.dat filetype=binary skip=12") + 7)); },
       "in/xy", {kFldCaller}},
      {"negative dimension", &kField, field_case([](fieldfx::Header& h) { h.dim2 = -2; }), "in/grid.fld",
       {kFldCaller}},
      {"unknown dimension count", &kField, field_case([](fieldfx::Header& h) { h.ndim = 4; }), "in/grid.fld",
       {kFldCaller}, " Not support dimension : 4\n"},
      {"axis number outside the table", &kField,
       field_case([](fieldfx::Header& h) { h.steps[0].coords[2].number = 7; }), "in/grid.fld", {kFldCaller}},
      {"unknown element type of values", &kField, field_case([](fieldfx::Header& h) { h.data = "long"; }),
       "in/grid.fld", {kFldCaller}},
      {"field header is a directory", &kField, [=](auto& dir) { make_directory(dir + fld); }, "in/grid.fld",
       {" can not open in/grid.fld.\n", kFldCaller}, " in/grid.fld is not a regular file.\n"},
      {"field header is a FIFO", &kField, [=](auto& dir) { make_fifo(dir + fld); }, "in/grid.fld",
       {" can not open in/grid.fld.\n", kFldCaller}, " in/grid.fld is not a regular file.\n"},
      {"coordinate file cut", &kField, [=](auto& dir) { cut(dir + xyz, 22); }, "in/xyz.dat", {kFldCaller}},
      {"empty coordinate file", &kField, [=](auto& dir) { make_empty(dir + xyz); }, "in/xyz.dat", {kFldCaller}},
      {"coordinate file is a directory", &kField, [=](auto& dir) { make_directory(dir + xyz); }, "in/xyz.dat",
       {kFldCaller}, " in/xyz.dat is not a regular file.\n"},
      {"coordinate file is a FIFO", &kField, [=](auto& dir) { make_fifo(dir + xyz); }, "in/xyz.dat",
       {kFldCaller}, " in/xyz.dat is not a regular file.\n"},
      {"value file cut in the second step", &kField, [=](auto& dir) { cut(dir + val, 60); }, "in/v.dat",
       {kFldCaller}},
      {"empty value file", &kField, [=](auto& dir) { make_empty(dir + val); }, "in/v.dat", {kFldCaller}},
      {"value file is a directory", &kField, [=](auto& dir) { make_directory(dir + val); }, "in/v.dat",
       {kFldCaller}, " in/v.dat is not a regular file.\n"},
      {"value file is a FIFO", &kField, [=](auto& dir) { make_fifo(dir + val); }, "in/v.dat", {kFldCaller},
       " in/v.dat is not a regular file.\n"},
      // PLOT3D: every reading error ends the process through the fatal
      // line, after the reader's line. (The values of record markers inside
      // a file are checked here, unlike in UCD binary files.)
      {"empty grid file", &kPlot3d, [=](auto& dir) { make_empty(dir + grid); }, "in/grid.xyz", {fatal("Missing FBLOCK byte count, verify _mode_usebytecount settings")}},
      {"grid file cut in the block sizes", &kPlot3d, [=](auto& dir) { cut(dir + grid, 12 + 10); }, "in/grid.xyz",
       {fatal("Failed to read grid file block dimensions")}},
      {"grid file cut in the last block", &kPlot3d, [=](auto& dir) { cut(dir + grid, -10); }, "in/grid.xyz",
       {fatal("Failed to read coordinates")}},
      {"grid block count beyond the file", &kPlot3d, [=](auto& dir) { patch_i32(dir + grid, 4, 100000); },
       "in/grid.xyz", {fatal("Failed to read grid file block dimensions")}},
      {"negative grid block count", &kPlot3d, [=](auto& dir) { patch_i32(dir + grid, 4, -2); }, "in/grid.xyz",
       {fatal("Failed to read grid file block dimensions")}},
      {"negative block dimension", &kPlot3d, [=](auto& dir) { patch_i32(dir + grid, 16, -2); }, "in/grid.xyz",
       {fatal("Invalid block dimensions")}},
      {"wrong grid record marker", &kPlot3d, [=](auto& dir) { patch_i32(dir + grid, 12, 7); }, "in/grid.xyz",
       {fatal("Incorrect FBLOCK size, verify _mode_usebytecount settings")}, " ##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at 40, but expected:23)\n"},
      {"grid file is a directory", &kPlot3d, [=](auto& dir) { make_directory(dir + grid); }, "in/grid.xyz",
       {" ##filter_io_reader cannot open data file in/grid.xyz \n", fatal("Failed to open grid file")},
       " in/grid.xyz is not a regular file.\n"},
      {"grid file is a FIFO", &kPlot3d, [=](auto& dir) { make_fifo(dir + grid); }, "in/grid.xyz",
       {" ##filter_io_reader cannot open data file in/grid.xyz \n", fatal("Failed to open grid file")},
       " in/grid.xyz is not a regular file.\n"},
      {"solution block count not the grid's", &kPlot3d, [=](auto& dir) { patch_i32(dir + sol2, 4, 3); },
       "in/sol000002.q", {fatal("Number of blocks not matching the grid file")},
       " ERROR: Number of blocks not matching: 2 != 3 \n"},
      {"solution file cut in half", &kPlot3d, [=](auto& dir) { cut_fraction(dir + sol2, 0.5); }, "in/sol000002.q",
       {fatal("Failed to read solution block data")}},
      {"empty solution file", &kPlot3d, [=](auto& dir) { make_empty(dir + sol2); }, "in/sol000002.q",
       {fatal("Missing FBLOCK byte count, verify _mode_usebytecount settings")}},
      {"configuration file missing", &kPlot3d, [=](auto& dir) { fs::remove(dir + "/in/p3d.cfg"); }, "in/p3d.cfg",
       {fatal("Cannot open config file.")}},
  };
}

// The output folder is made before the run, so the tests can look into it even when the run wrote
// nothing. Both logs go beside it and not into it; the error log is read back as err.0000, the
// name given here plus a suffix.
RunResult run_in(const std::string& dir) {
  fs::create_directories(dir + "/out");
  return run_filter({"p.param"}, dir, {{"FILTER_LOGFILE", dir + "/run"}, {"FILTER_ERRFILE", dir + "/err"}});
}

// Works in two passes. First every good input must convert with status 0, which shows that a later
// failure comes from the damage and not from the fixture, and the size of its summary is kept.
// Then each row gets a fresh folder, the good input, the damage and one run.
TEST(BadInput, EveryDamagedFileStopsWithOneErrorAndStatusOne) {
  // The summary file of each undamaged input: a damaged run may leave at
  // most a shorter one (counts and extents, without the value ranges).
  std::map<std::string, uintmax_t> full_svx;
  // A failure in this loop ends the test through ASSERT, since the damaged runs mean little
  // without a good one to compare with.
  for (const Format* f : {&kUcdbin, &kUcdAscii, &kStlAscii, &kStlBin, &kField, &kPlot3d}) {
    const std::string dir = make_temp_dir(std::string("good_") + f->name);
    f->good(dir);
    RunResult r = run_in(dir);
    ASSERT_EQ(r.status, 0) << f->name << "\n" << read_file(dir + "/err.0000");
    ASSERT_TRUE(fs::exists(dir + "/out/o.svx")) << f->name;
    full_svx[f->name] = fs::file_size(dir + "/out/o.svx");
    fs::remove_all(dir);
  }
  for (const BadCase& c : cases()) {
    SCOPED_TRACE(std::string(c.format->name) + ": " + c.name);
    const std::string dir = make_temp_dir("bad_input");
    c.format->good(dir);
    // This must come after the good input: most damages cut, patch or replace a file that has to
    // be there already.
    c.damage(dir);
    RunResult r = run_in(dir);
    // EXPECT rather than ASSERT, so that one wrong case does not hide the ones after it.
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> err = lines_of(read_file(dir + "/err.0000"));
    // A row with two callers expects three lines. An extra line of any kind fails the case, and
    // the whole log is printed with it.
    EXPECT_EQ(err.size(), 1 + c.callers.size()) << read_file(dir + "/err.0000");
    // The indexing below is valid only when the count is right; with fewer lines err[0] or err[1 +
    // k] would read past the end.
    if (err.size() == 1 + c.callers.size()) {
      // The fixed text is compared with its line feed, so nothing may follow it on the line.
      // Otherwise it is enough that the line names the file.
      if (c.exact)
        EXPECT_EQ(err[0], c.exact);
      else
        EXPECT_NE(err[0].find(c.file), std::string::npos) << err[0];
      // The log line is shortened to the length of the expected text. An entry ending in a line
      // feed thus has to match the whole line, while the PLOT3D entries stop before the source
      // line number, so moving code in the program does not break them.
      for (size_t k = 0; k < c.callers.size(); ++k) EXPECT_EQ(err[1 + k].substr(0, c.callers[k].size()), c.callers[k]);
    }
    const std::string svx = dir + "/out/o.svx";
    // Having no summary at all is fine. One that was begun before the failure must be strictly
    // smaller than that of the good run, as an equal size would mean it had been finished.
    if (fs::exists(svx)) {
      EXPECT_LT(fs::file_size(svx), full_svx[c.format->name]);
    }
    // A symbolic link is removed as a link, so the cases that point to /dev/zero do not touch the
    // device.
    fs::remove_all(dir);
  }
}

// The parameter file keeps its own status: -1 (255 in the shell).
TEST(BadInput, DamagedParameterFilesStopWithTheirOwnStatus) {
  // Each case writes p.param alone, without an input folder, as the run has to stop before it
  // looks for data. "out_dir=" and 521 letters make a line of 529 characters, beyond the 511 of
  // the case's name, and start_step=5 lies after end_step=2.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a directory", [](const std::string& p) { make_directory(p); }},
      {"a FIFO", [](const std::string& p) { make_fifo(p); }},
      {"a device", [](const std::string& p) { make_device_link(p); }},
      {"a line longer than 511 characters",
       [](const std::string& p) { ASSERT_TRUE(write_file(p, "out_prefix=o\nout_dir=" + std::string(521, 'd') + "\n")); }},
      {"a bad step format", [](const std::string& p) { ASSERT_TRUE(write_file(p, "format=%s\nout_prefix=o\n")); }},
      {"steps out of order", [](const std::string& p) { ASSERT_TRUE(write_file(p, "start_step=5\nend_step=2\n")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = make_temp_dir("bad_param");
    c.make(dir + "/p.param");
    RunResult r = run_in(dir);
    // An exit status keeps only its low eight bits, so -1 arrives as 255. That sets a bad
    // parameter file apart from damaged data, which ends with 1.
    EXPECT_EQ(r.status, 255);
    const std::string err = read_file(dir + "/err.0000");
    // Only this line is asked for, wherever it stands in the log; unlike in the test above, the
    // number of lines is not checked.
    EXPECT_NE(err.find("read_filter_param error.\n"), std::string::npos) << err;
    // is_empty throws when the folder does not exist, but run_in has made it. The check shows that
    // the run stopped before writing any output there.
    EXPECT_TRUE(fs::is_empty(dir + "/out"));
    fs::remove_all(dir);
  }
}

}  // namespace
