// Seed corpora of the fuzz targets, written by the project's own input
// writers: make_seeds DIR creates DIR/<target>/ with a few small valid files
// of each kind (and the leading selector byte where a target takes one).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "field_writer.h"
#include "plot3d_writer.h"
#include "run_binary.h"
#include "stl_writer.h"
#include "struct_cases.h"
#include "ucd_ascii_writer.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

// Output directory, set by main before any generator runs, because seed, via_file and plot3d build
// their paths from it.
std::string root;
// Writers that fail are counted here instead of ending the run; main turns a count above zero into
// exit status 1.
int failures = 0;

// Puts one input at root/target/name. The target is the part of the source name after "fuzz_", as
// in ucdbin_geom for fuzz_ucdbin_geom.cpp. Names must differ within a target, since equal ones
// share a path.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(root + "/" + target);
  if (!write_file(root + "/" + target + "/" + name, bytes)) {
    std::fprintf(stderr, "make_seeds: can not write %s/%s\n", target.c_str(), name.c_str());
    ++failures;
  }
}

// A writer that only writes to a path: write there, take the bytes.
template <class F>
std::string via_file(F write) {
  // Each call uses this same path and removes it after reading, so one write callback must not
  // call via_file again.
  const std::string tmp = root + "/.tmp";
  if (!write(tmp)) {
    std::fprintf(stderr, "make_seeds: a writer failed\n");
    ++failures;
  }
  std::string bytes = read_file(tmp);
  std::filesystem::remove(tmp);
  return bytes;
}

// The count constructor keeps a zero byte, so byte(0) is a real selector of length one and not an
// empty string.
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

// The node numbers skip 4 and the element numbers are 10 and 20, so a number is not the same as a
// position in the table. The second triangle names node 5, which is the fourth node, and that
// gives the node renumbering something to do.
ucdbin_fx::Mesh two_triangles() {
  ucdbin_fx::Mesh m;
  m.add_node(1, 0, 0, 0);
  m.add_node(2, 1, 0, 0);
  m.add_node(3, 0, 1, 0);
  m.add_node(5, 1, 1, 0);
  m.add_element(10, 1, 2, {1, 2, 3});
  m.add_element(20, 1, 2, {2, 5, 3});
  m.node_comps = {{"p", "Pa", 1, 0, 0.0f}};
  return m;
}

// Each text is a whole parameter file, seeded as p0 to p3 without a selector byte.
void params() {
  const char* texts[] = {
      "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=2\nn_layer=1\nout_dir=out\nout_prefix=o\n",
      "in_dir=.\nucd_inp=m.inp\nstart_step=1\nend_step=1\nelement_average=100\nout_dir=out\nout_prefix=c\n"
      "file_type=1\nfile_number=3\n",
      "stl_bin_file=c.stl\nout_dir=o\nout_prefix=s\nlayer_number=2\nformat=%04x\n",
      "field_file=grid.fld\nin_dir=d\nout_dir=o\nout_prefix=g\nstart_step=3\nend_step=5\ncomponent=0\n"
      "nodesearch=1\nmult_element_type=1\ntemp_delete=0\noutput_type=2\n",
  };
  int i = 0;
  for (const char* t : texts) seed("param", "p" + std::to_string(i++), t);
}

// Runs the four datatypes without record markers and then with them, which gives hex0 to hex3 and
// hex4 to hex7. Each combination yields one full file for the geometry target and one data file
// for the step value target.
void ucdbin() {
  ucdbin_fx::HexMeshOptions hopt;
  hopt.element_component = true;
  const ucdbin_fx::Mesh hex = ucdbin_fx::make_hex_mesh(2, 1, 1, hopt);
  const ucdbin_fx::Mesh tri = two_triangles();
  int i = 0;
  for (int markers = 0; markers < 2; ++markers)
    for (int dt = 1; dt <= 4; ++dt) {
      ucdbin_fx::Options opt;
      opt.markers = markers != 0;
      opt.node_datatype = opt.elem_datatype = dt;
      opt.desc_type = dt == 2 ? 2 : 1;
      // The ucdbin_data target reads its input as step 2, so the files and their values are made
      // for that step.
      opt.step_no = 2;
      const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(hex, 2);
      std::string geom = via_file([&](const std::string& p) { return ucdbin_fx::write_full_file(p, hex, v, opt); });
      // Bit 0 of the first byte switches nodesearch on in the geometry target; here that happens
      // for datatype 3, in hex2 and hex6.
      seed("ucdbin_geom", "hex" + std::to_string(i), byte(dt == 3) + geom);
      std::string data = via_file([&](const std::string& p) { return ucdbin_fx::write_data_file(p, hex, v, opt); });
      // For this target the first byte picks the fixed geometry with or without markers, so it has
      // to agree with the markers of the data that follows.
      seed("ucdbin_data", "hex" + std::to_string(i), byte(markers) + data);
      // The step file may also carry the geometry.
      if (dt == 1) seed("ucdbin_data", "full" + std::to_string(i), byte(markers) + geom);
      ++i;
    }
  ucdbin_fx::StepValues tv;
  // One value for each of the four nodes, as the only component p has length 1.
  tv.node = {1, 2, 3, 4};
  std::string t = via_file([&](const std::string& p) { return ucdbin_fx::write_full_file(p, tri, tv, {}); });
  seed("ucdbin_geom", "tri", byte(1) + t);
}

// Builds one small mesh with two steps and writes it once for each kind of multi-step file, and
// once in the old form with a single step.
void ucd_ascii() {
  namespace ua = ucd_ascii_fixture;
  ua::Mesh mesh;
  const float pts[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (int k = 0; k < 5; ++k) {
    mesh.node_ids.push_back(k + 1);
    mesh.coords.push_back({pts[k][0], pts[k][1], pts[k][2]});
  }
  mesh.cells.push_back({1, 1, "tet", {1, 2, 3, 4}});
  mesh.cells.push_back({2, 2, "tri", {2, 3, 5}});
  mesh.node_components = {{"temp", "K", 1}, {"v", "m/s", 3}};
  mesh.cell_components = {{"rho", "kg/m3", 1}};
  std::vector<ua::StepValues> steps(2);
  for (int s = 0; s < 2; ++s) {
    // Five nodes times four values, one for temp and three for v. The first step holds 0 to 19 and
    // the second 10 to 29, so the steps can be told apart.
    for (int k = 0; k < 5 * 4; ++k) steps[s].node.push_back(float(k + 10 * s));
    steps[s].cell = {float(s), float(s + 1)};
  }
  const char* kinds[] = {"data_geom", "data", "geom", ""};
  int i = 0;
  for (const char* kind : kinds) {
    ua::Options opt;
    opt.kind = kind;
    // Comments go into the second and fourth file and tabs into the third, so the layout variants
    // are covered without a file for each combination.
    opt.comments = i % 2 == 1;
    opt.tabs = i == 2;
    std::vector<ua::StepValues> use = steps;
    // An empty kind stands for the old form, which holds one step; the ucd_ascii target then reads
    // that step alone.
    if (opt.kind.empty()) use.resize(1);
    seed("ucd_ascii", std::string("m_") + (*kind ? kind : "old"), ua::ucd_ascii_text(mesh, use, opt));
    ++i;
  }
}

void stl() {
  const auto cube = stl_fixture::cube_facets();
  std::vector<stl_fixture::Facet> one(cube.begin(), cube.begin() + 1);
  seed("stl_ascii", "cube", stl_fixture::stl_ascii_text(cube));
  // A single facet with tabs, CRLF line ends and no endsolid line, to start the fuzzer from a less
  // regular text than the cube.
  stl_fixture::AsciiOptions opt;
  opt.indent = "\t";
  opt.line_end = "\r\n";
  opt.endsolid = false;
  seed("stl_ascii", "one_crlf", stl_fixture::stl_ascii_text(one, opt));
  seed("stl_bin", "cube", via_file([&](const std::string& p) { return stl_fixture::write_stl_binary(p, cube); }));
  seed("stl_bin", "one", via_file([&](const std::string& p) { return stl_fixture::write_stl_binary(p, one, "x"); }));
}

// Seeds the headers of all cases, then a data file for each. The tables data and values run
// parallel to coord_cases and value_cases: entry i must fit header i, because byte(i) makes the
// target choose that header. A case added or moved there needs the same change here, and the loops
// run to the number of cases, so a shorter table would be read past its end.
void structured() {
  using fieldfx::Elem;
  const std::vector<fuzz::StructCase> cc = fuzz::coord_cases();
  const std::vector<fuzz::StructCase> vc = fuzz::value_cases();
  for (size_t i = 0; i < cc.size(); ++i) seed("field_header", "c" + std::to_string(i), fieldfx::header_text(cc[i].header));
  for (size_t i = 0; i < vc.size(); ++i) seed("field_header", "v" + std::to_string(i), fieldfx::header_text(vc[i].header));
  fieldfx::Header u;
  u.extents = true;
  u.max_ext[0] = u.max_ext[1] = u.max_ext[2] = 1.0f;
  u.nstep = 3;
  // One list of entries, with no coordinates and one value entry, serves all three steps through
  // the DO block that starts at 0.
  u.steps = {{{}, {fuzz::entry(1, "binary", 0, -1, -1, 0)}}};
  u.do_from = 0;
  seed("field_header", "uniform", fieldfx::header_text(u));

  auto bin = [](Elem e, const std::vector<double>& v) {
    std::vector<unsigned char> b = fieldfx::binary_block(e, v);
    return std::string(b.begin(), b.end());
  };
  // Twelve points of a 3 x 2 x 2 grid as interleaved x, y, z triples, with i running fastest:
  // (0,0,0), (1,0,0), (2,0,0), (0,1,0) and so on.
  std::vector<double> xyz;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
  std::vector<std::string> words = fieldfx::words_of(xyz);
  std::string text;
  for (const std::string& w : words) text += w + " ";
  // Axis files hold the 3, 2 and 2 axis values back to back. As floats the second axis starts at
  // byte 12 and the third at byte 20, the skips in the header of case 1; as shorts in the 2-D case
  // the second starts at byte 6.
  const std::string data[] = {
      bin(Elem::Float, xyz),
      bin(Elem::Float, {0, 1, 2, 0, 1, 0, 1}),
      "title line\n0 1 2 0 1 0 1\n",
      text + "\n",
      bin(Elem::Double, xyz),
      via_file([&](const std::string& p) {
        return fieldfx::write_geom_file(p, "grid", 3, 2, 2, {0, 1, 2}, {0, 1}, {0, 1});
      }),
      bin(Elem::Short, {0, 1, 2, 0, 1}),
  };
  for (size_t i = 0; i < cc.size(); ++i) seed("struct_coords", "c" + std::to_string(i), byte(int(i)) + data[i]);

  // Kept-open files go on from where the previous step stopped, so the
  // files hold more than one step's values.
  std::vector<double> many;
  // Two steps of two kinds at four points take 16 values. The skips of the first case add up to 32
  // bytes, or eight more floats, which makes 24.
  for (int k = 0; k < 24; ++k) many.push_back(k * 0.5);
  std::string lines = "head\n";
  for (int l = 0; l < 6; ++l) lines += "1 2 3 4 5 6 7 8\n";
  // The seven bytes of the fourth entry are just enough for the largest skip in its header, 3,
  // followed by four points.
  const std::string values[] = {
      bin(Elem::Float, many),
      lines,
      bin(Elem::Double, many),
      bin(Elem::Byte, {1, 2, 3, 4, 5, 6, 7}),
      via_file([&](const std::string& p) { return fieldfx::write_prefix_values(p, {1, 2, 3, 4}); }),
  };
  for (size_t i = 0; i < vc.size(); ++i) seed("struct_values", "v" + std::to_string(i), byte(int(i)) + values[i]);
}

void plot3d() {
  using plot3d_fixture::Encoding;
  // Must use the same bits as encoding_of in plot3d_frame.h, since the target decodes the selector
  // with that. For example, 13 is 8 + 4 + 1: markers, double precision and binary, little endian.
  auto enc = [](int b) {
    Encoding e;
    e.binary = b & 1;
    e.big_endian = (b >> 1) & 1;
    e.double_precision = (b >> 2) & 1;
    e.markers = (b >> 3) & 1;
    return e;
  };
  const std::vector<plot3d_fixture::GridBlock> blocks = {plot3d_fixture::lattice_block(2, 2, 2, 0, 0, 0, 1),
                                                         plot3d_fixture::lattice_block(3, 2, 1, -5, 2, 1, 0.5)};
  // Configurations as write_dataset writes them.
  for (int k = 0; k < 3; ++k) {
    const std::string dir = root + "/.p3d";
    std::filesystem::create_directories(dir);
    plot3d_fixture::DataSet d;
    d.blocks = blocks;
    d.grid = enc(k == 0 ? 0 : 13);
    d.with_function = k >= 1;
    d.iblanks = k == 2;
    d.field_type = k == 2 ? "uniform" : "";
    d.extra_config = k == 1 ? "# a comment\n\nunknown_key=1\n" : "";
    if (!plot3d_fixture::write_dataset(dir, d)) ++failures;
    // Only the configuration is kept as a seed. The grid and data files written beside it go away
    // with the directory, so each round starts from an empty one.
    seed("plot3d_config", "cfg" + std::to_string(k), read_file(dir + "/p3d.cfg"));
    std::filesystem::remove_all(dir);
  }
  // Grid files: text, binary little and big endian, float and double, with
  // and without markers, iblanks and the block count.
  const int grid_selectors[] = {0, 1, 5, 13, 15, 9 | 16, 13 | 32, 4};
  for (int sel : grid_selectors) {
    std::vector<plot3d_fixture::GridBlock> g = blocks;
    const bool iblanks = sel & 16, block_count = !(sel & 32);
    // Without a block count the file is written with one block only.
    if (!block_count) g.resize(1);
    std::string bytes = via_file([&](const std::string& p) {
      return plot3d_fixture::write_grid(p, enc(sel & 15), g, block_count, iblanks);
    });
    seed("plot3d_grid", "g" + std::to_string(sel), byte(sel) + bytes);
  }
  // Step files of the same two blocks.
  const int data_selectors[] = {0, 1, 13, 15, 5, 16, 16 | 13, 16 | 9};
  for (int sel : data_selectors) {
    const Encoding e = enc(sel & 15);
    std::string bytes;
    if (sel & 16) {
      std::vector<plot3d_fixture::FunctionBlock> fb;
      for (size_t b = 0; b < blocks.size(); ++b)
        fb.push_back(plot3d_fixture::function_for(blocks[b], int32_t(b), 2, 1, plot3d_fixture::function_value));
      bytes = via_file([&](const std::string& p) { return plot3d_fixture::write_function(p, e, fb); });
    } else {
      std::vector<plot3d_fixture::SolutionBlock> sb;
      for (size_t b = 0; b < blocks.size(); ++b)
        sb.push_back(plot3d_fixture::solution_for(blocks[b], int32_t(b), 1, plot3d_fixture::solution_value));
      bytes = via_file([&](const std::string& p) { return plot3d_fixture::write_solution(p, e, sb); });
    }
    seed("plot3d_data", "d" + std::to_string(sel), byte(sel) + bytes);
  }
}

}  // namespace

void vtk() {
  // In the 5.1 layout CELLS gives the lengths of two arrays: 2 offsets, one more than the single
  // cell, and 4 connectivity entries.
  const std::string legacy =
      "# vtk DataFile Version 5.1\nt\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n0 0 0 1 0 0 0 1 0 0 0 1\n"
      "CELLS 2 4\nOFFSETS vtktypeint64\n0 4\nCONNECTIVITY vtktypeint64\n0 1 2 3\nCELL_TYPES 1\n10\n"
      "POINT_DATA 4\nSCALARS p float 1\nLOOKUP_TABLE default\n1 2 3 4\nCELL_DATA 1\nFIELD f 1\nd 1 1 double\n5\n";
  seed("vtk_legacy", "tet51", legacy);
  // The older layout puts the node count in front of each cell, so one tetrahedron takes 5
  // integers: 4 0 1 2 3.
  seed("vtk_legacy", "tet42",
       "# vtk DataFile Version 4.2\nt\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n0 0 0 1 0 0 0 1 0 0 0 1\n"
       "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\nPOINT_DATA 4\nVECTORS v float\n0 0 0 1 1 1 2 2 2 3 3 3\n");
  const std::string vtu =
      "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" header_type=\"UInt32\"><UnstructuredGrid>"
      "<Piece NumberOfPoints=\"4\" NumberOfCells=\"1\"><PointData><DataArray type=\"Float64\" Name=\"p\" "
      "format=\"binary\">IAAAAAAAAAAAAPA/AAAAAAAAAEAAAAAAAAAIQAAAAAAAABBA</DataArray></PointData>"
      "<Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"ascii\">0 0 0 1 0 0 0 1 0 0 0 1"
      "</DataArray></Points><Cells><DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">0 1 2 3"
      "</DataArray><DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">4</DataArray>"
      "<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">10</DataArray></Cells></Piece>"
      "</UnstructuredGrid></VTKFile>\n";
  seed("vtk_xml", "tet", vtu);
  std::string app =
      "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\"><UnstructuredGrid><Piece NumberOfPoints=\"4\" "
      "NumberOfCells=\"1\"><Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"appended\" "
      "offset=\"0\"/></Points><Cells><DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">0 1 2 3"
      "</DataArray><DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">4</DataArray>"
      "<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">10</DataArray></Cells></Piece>"
      "</UnstructuredGrid><AppendedData encoding=\"raw\">_";
  // The raw block is a 4-byte little-endian length, 0x30 or 48, and then 48 bytes: 4 points of 3
  // floats. The explicit length 4 is needed because a plain C string would end at the first zero
  // byte. Offset 0 in the DataArray counts from just after the underscore.
  app += std::string("\x30\0\0\0", 4) + std::string(48, '\0') + "</AppendedData></VTKFile>\n";
  seed("vtk_xml", "appended", app);
  // The vtk_xml target gives every input to the .pvd parser as well, so a collection file belongs
  // in the same corpus.
  seed("vtk_xml", "pvd", "<VTKFile type=\"Collection\"><Collection><DataSet timestep=\"0\" file=\"a.vtu\"/>"
                         "</Collection></VTKFile>");
  // The selector 0x10 has bits 4 and 8 clear, which means 4-byte header words, and gives
  // compressor 1 + 16 % 3 = 2, scalar type 1 + 1 = 2 and a count of 16 % 7 = 2.
  seed("vtk_decode", "b64", std::string(1, '\x10') + "AAECAwQFBgc=");
  seed("vtk_decode", "nums", std::string(1, '\x93') + "1 2.5 -3 4e2 5 6 7");
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  root = argv[1];
  std::filesystem::create_directories(root);
  params();
  ucdbin();
  ucd_ascii();
  stl();
  structured();
  plot3d();
  vtk();
  // Seeds that could be written stay in place even when others failed; status 2 is kept for wrong
  // usage.
  return failures == 0 ? 0 : 1;
}
