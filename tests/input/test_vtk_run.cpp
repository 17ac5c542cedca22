// VTK input end to end: files written by VTK's own writers (pvpython) and by
// meshio in every encoding, converted by the binary and compared with the
// same mesh converted from UCD binary; single cells whose node order the
// reader converts; broken files refused with one line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../check/check_run.h"
#include "input/vtk/vtk_input.h"
#include "core/io/strfmt.h"
#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace fs = std::filesystem;

namespace {

// std::system hands the string to the shell, where command -v is a builtin, and returns 0 only if
// the name was found. Output is dropped so a probe that fails leaves no noise in the test log.
bool have(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}
// Asks the same /usr/bin/python3 that write_vtk starts for meshio cases. Another python3 earlier
// in PATH could have a different set of modules, and the answer would then say nothing about the
// later run.
bool have_meshio() { return std::system("/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1") == 0; }

// The mesh of a UCD fixture as the writer script's text.
std::string mesh_text(const ucdbin_fx::Mesh& m, const ucdbin_fx::StepValues& v) {
  // Layout: a points header with one coordinate line per node, a cells header with one line per
  // element (VTK cell type, then node indices), then a "point" or "cell" block per component with
  // its name, its width and one line per node or element.
  std::string t = "points " + std::to_string(m.nnodes()) + "\n";
  char buf[128];
  for (int64_t i = 0; i < m.nnodes(); ++i) {
    // Nine significant digits are enough to bring a 32-bit float back to the same bits. With
    // fewer, the VTK route would start from other numbers than the UCD file and the byte
    // comparisons would fail.
    std::snprintf(buf, sizeof buf, "%.9g %.9g %.9g\n", m.coords[3 * i], m.coords[3 * i + 1], m.coords[3 * i + 2]);
    t += buf;
  }
  t += "cells " + std::to_string(m.nelements()) + "\n";
  // Runs through the flat connection list across all elements and is not reset per element, so
  // each element must consume exactly its own number of nodes.
  size_t c = 0;
  for (int64_t e = 0; e < m.nelements(); ++e) {
    const int code = m.elem_types[e];
    // Codes 7, 4 and 6 are hexahedra, tetrahedra and prisms; whatever else comes in is taken as a
    // triangle with 3 nodes. A fixture with a further type needs its node count here and its VTK
    // type in the next statement, or c drifts and the elements after it get wrong nodes.
    const int n = code == 7 ? 8 : code == 4 ? 4 : code == 6 ? 6 : 3;
    t += code == 7 ? "12" : code == 4 ? "10" : code == 6 ? "13" : "5";
    for (int k = 0; k < n; ++k) {
      t += ' ';
      // Connections carry node ids, the text wants 0-based positions. Subtracting 1 is right only
      // for meshes whose ids run 1, 2, 3 and so on in the order of coords; a gap in the ids would
      // shift the cells.
      t += std::to_string(m.connections[c++] - 1);
    }
    t += "\n";
  }
  // Offset of the current component's first value within a node's record. With components of
  // widths 1 and 3, nk is 4 and the second component starts at kind 1, so its k = 2 at node 5 is
  // v.node[5 * 4 + 1 + 2], index 23.
  int kind = 0;
  const int nk = m.node_kinds();
  for (const auto& comp : m.node_comps) {
    t += "point " + comp.name + " " + std::to_string(comp.veclen) + " Float32\n";
    for (int64_t i = 0; i < m.nnodes(); ++i) {
      for (int k = 0; k < comp.veclen; ++k) {
        std::snprintf(buf, sizeof buf, "%s%.9g", k ? " " : "", v.node[i * nk + kind + k]);
        t += buf;
      }
      t += "\n";
    }
    kind += comp.veclen;
  }
  // Element values are stored the same way as node values, all kinds of one element together. The
  // offset therefore starts again at 0 and the stride becomes the number of element kinds.
  const int ek = m.elem_kinds();
  kind = 0;
  for (const auto& comp : m.elem_comps) {
    t += "cell " + comp.name + " " + std::to_string(comp.veclen) + " Float32\n";
    for (int64_t e = 0; e < m.nelements(); ++e) {
      for (int k = 0; k < comp.veclen; ++k) {
        std::snprintf(buf, sizeof buf, "%s%.9g", k ? " " : "", v.elem[e * ek + kind + k]);
        t += buf;
      }
      t += "\n";
    }
    kind += comp.veclen;
  }
  return t;
}

// Every file of an output folder but the manifest and the logs, by name.
std::map<std::string, std::string> set_files(const std::string& dir) {
  // Keyed by file name, so two folders can be compared whatever order the directory iterator
  // returns their entries in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    // The manifest records the input format, so it differs between a UCD and a VTK run even if the
    // data files agree.
    if (n.find("manifest") != std::string::npos) continue;
    out[n] = read_file(e.path().string());
  }
  return out;
}

// The same bytes, or 4-byte words that are the same number: a writer may
// write -0 as 0 in text (VTK's ASCII writer does).
bool same_words(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Unequal lengths can not be the same words, and a length that is not a multiple of 4 can not be
  // split into words; both count as different. The loop relies on this, as it copies 4 bytes from
  // both strings at every k.
  if (a.size() != b.size() || a.size() % 4 != 0) return false;
  for (size_t k = 0; k < a.size(); k += 4) {
    float x, y;
    std::memcpy(&x, a.data() + k, 4);
    std::memcpy(&y, b.data() + k, 4);
    // The bits are tried first, so equal NaN patterns and integer words pass on their bytes. Only
    // words with other bits fall to the float comparison: 0x80000000 and 0 are -0 and 0 and pass,
    // 1.0 and the next float above it do not.
    if (std::memcmp(&x, &y, 4) != 0 && !(x == y)) return false;
  }
  return true;
}

// Runs the filter on params plus a fixed output folder and prefix. The params text must end in a
// newline, since out_dir is appended directly to it. The folder out is created but not emptied, so
// a test that converts twice in one dir removes it in between; otherwise files of the earlier run
// would be counted.
RunResult convert(const std::string& dir, const std::string& params) {
  fs::create_directories(dir + "/out");
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can not be
  // used in a function that returns a RunResult.
  EXPECT_TRUE(write_file(dir + "/p.txt", params + "out_dir=" + dir + "/out\nout_prefix=c\n"));
  return run_filter({"--quiet", "p.txt"}, dir);
}

// Starts the writer script with the mesh text, the output path and args. The args stay unquoted so
// the shell splits them: "vtu binary zlib uint64" reaches the script as four arguments. What the
// script prints goes to writer.log in dir, which a caller can show on failure.
bool write_vtk(const std::string& dir, const std::string& mesh, const std::string& out, const std::string& args) {
  // True only if args begins with "meshio", as rfind from position 0 can match nowhere else. It
  // picks the interpreter; the script is the same for both.
  const bool meshio = args.rfind("meshio", 0) == 0;
  const std::string cmd = std::string(meshio ? "/usr/bin/python3 " : "pvpython ") + LUMO_VTK_WRITER + " " + mesh +
                          " " + dir + "/" + out + " " + args + " >" + dir + "/writer.log 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The expected side of a comparison. The member mesh is the path of a text file inside dir, so dir
// has to stay until the last case has been written from it; the test removes it, not this struct.
struct Reference {
  std::string dir;
  std::map<std::string, std::string> files;
  std::string mesh;  // the writer's text
};

// The hexahedra box with node and element components, converted from UCD.
Reference reference(const std::string& params) {
  // The same params go into this run and into the VTK runs, so a difference in the output can come
  // only from the input side.
  Reference r;
  r.dir = make_temp_dir("vtk_ref");
  ucdbin_fx::HexMeshOptions o;
  o.element_component = true;
  const ucdbin_fx::Mesh m = ucdbin_fx::make_hex_mesh(5, 4, 3, o);
  const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(m, 0);
  // No start_step is given, so the run looks for step 0, written with five digits between prefix
  // and suffix: mesh00000.inp.
  EXPECT_TRUE(ucdbin_fx::write_full_file(r.dir + "/mesh00000.inp", m, v, ucdbin_fx::Options()));
  RunResult u = convert(r.dir, params + "in_dir=" + r.dir + "\nin_prefix=mesh\nin_suffix=.inp\n");
  EXPECT_EQ(u.status, 0) << u.err;
  r.files = set_files(r.dir + "/out");
  r.mesh = r.dir + "/mesh.txt";
  // Written from the same m and v as the UCD file, which is what makes the two conversions
  // comparable.
  EXPECT_TRUE(write_file(r.mesh, mesh_text(m, v)));
  return r;
}

// For two parameter sets, converts one box from UCD, then has the writers store the same box in
// the encodings listed, converts each file and compares the output folders. Cases whose writer is
// not installed are passed over.
TEST(VtkRun, EveryEncodingConvertsToTheBytesOfTheUcdConversion) {
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  // The two writers are probed apart, so one of them is enough to run its share of the cases; the
  // test is skipped only if both are absent.
  const bool pv = have("pvpython"), mio = have_meshio();
  if (!pv && !mio) GTEST_SKIP() << "neither pvpython nor meshio";
  for (const std::string params : {"n_layer=1\n", "n_layer=2\nfile_type=2\n"}) {
    SCOPED_TRACE(params);
    const Reference ref = reference(params);
    struct Case {
      const char* file;
      const char* args;
      bool meshio;
    };
    // The second column is handed to the writer script word by word. The third says which tool has
    // to be present and must agree with the "meshio" prefix in args, since write_vtk picks the
    // interpreter from that prefix.
    const Case cases[] = {
        {"a.vtu", "vtu ascii", false},
        {"b.vtu", "vtu binary", false},
        {"c.vtu", "vtu binary zlib uint64", false},
        {"d.vtu", "vtu binary lz4", false},
        {"e.vtu", "vtu binary lzma", false},
        {"f.vtu", "vtu appended raw", false},
        {"g.vtu", "vtu appended raw zlib uint64", false},
        {"h.vtu", "vtu appended lz4", false},
        {"i.vtu", "vtu appended lzma uint64 f64", false},
        {"j.vtk", "vtk ascii", false},
        {"k.vtk", "vtk binary", false},
        {"l.vtk", "vtk ascii v42", false},
        {"m.vtk", "vtk binary v42 f64", false},
        {"n.pvtu", "pvtu appended raw pieces=3", false},
        {"o.vtu", "meshio-vtu ascii", true},
        {"p.vtu", "meshio-vtu binary", true},
        {"q.vtu", "meshio-vtu binary zlib", true},
        {"r.vtu", "meshio-vtu binary lzma f64", true},
        {"s.vtk", "meshio-vtk ascii", true},
        {"t.vtk", "meshio-vtk binary v42", true},
        {"u.vtk", "meshio-vtk binary", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      // Moves on to the next case without a failure, so a machine with one tool still reports the
      // cases it can run.
      if (c.meshio ? !mio : !pv) continue;
      const std::string dir = make_temp_dir("vtk_enc");
      ASSERT_TRUE(write_vtk(dir, ref.mesh, c.file, c.args)) << read_file(dir + "/writer.log");
      RunResult r = convert(dir, params + "in_dir=" + dir + "\nvtk_file=" + c.file + "\n");
      ASSERT_EQ(r.status, 0) << r.err << read_file(dir + "/lumo_filter.err.0000");
      const auto got = set_files(dir + "/out");
      // Holds for the three-piece case too: its sub-volumes are larger, but the number of files is
      // the same. The lookup by name below finds files that are absent; this count finds extra
      // ones.
      ASSERT_EQ(got.size(), ref.files.size());
      const std::string manifest = read_file(dir + "/out/c.manifest.json");
      // The box of 5 x 4 x 3 cells has 6 x 5 x 4 = 120 nodes and 60 elements, so three whole
      // copies give the 360 nodes and 180 elements expected here.
      if (std::string(c.file).find(".pvtu") != std::string::npos) {
        // The writer, given one grid and three pieces, writes the whole
        // grid into each piece; the pieces are read in order as one mesh,
        // their nodes kept as written.
        EXPECT_NE(manifest.find("\"nodes\": 360,\n    \"elements\": 180,"), std::string::npos)
            << manifest.substr(0, 3000);
      }
      for (const auto& [name, bytes] : ref.files) {
        // Three copies of the grid can not give the bytes of one, so the contents are not compared
        // for this case; the manifest counts above stand in for them.
        if (std::string(c.file).find(".pvtu") != std::string::npos) break;
        auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name;
        // Compares numbers, not plain bytes, because the ASCII cases can lose the sign of a zero
        // on the way through text.
        EXPECT_TRUE(same_words(it->second, bytes)) << name;
      }
      // The checker reads the written set through its summary, which also covers the three-piece
      // case whose bytes were not compared.
      const check_run::Check ck = check_run::check(dir + "/out/c.svx");
      EXPECT_EQ(ck.status, 0) << ck.out << ck.err;
      // The manifest names the input and its components.
      const std::string man = read_file(dir + "/out/c.manifest.json");
      EXPECT_NE(man.find("\"format\": \"vtk\""), std::string::npos) << man.substr(0, 2000);
      EXPECT_NE(man.find("\"density\""), std::string::npos);
      fs::remove_all(dir);
    }
    // Only now, after the last case, as write_vtk reads ref.mesh from this folder.
    fs::remove_all(ref.dir);
  }
}

// Long inline texts (the reader keeps them from the XML parser and decodes
// them from the file): the same result as the UCD mesh, and a broken number
// named at its line.
TEST(VtkRun, LongInlineArrays) {
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  if (!have("pvpython")) GTEST_SKIP() << "no pvpython";
  const std::string dir = make_temp_dir("vtk_long");
  ucdbin_fx::HexMeshOptions o;
  o.element_component = true;
  // 31 x 21 x 21 = 13671 nodes, so the points array alone holds 41013 numbers. The size matters: a
  // small mesh would not give the long inline texts this test is about, nor the 2000 lines that
  // are skipped below.
  const ucdbin_fx::Mesh m = ucdbin_fx::make_hex_mesh(30, 20, 20, o);
  const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(m, 0);
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/u00000.inp", m, v, ucdbin_fx::Options()));
  fs::create_directories(dir + "/u/out");
  // The UCD run gets its own parameter file and its own output folder under u, because convert
  // writes p.txt and fills dir/out, which is removed between the runs.
  ASSERT_TRUE(write_file(dir + "/pu.txt", "n_layer=2\nin_dir=" + dir + "\nin_prefix=u\nin_suffix=.inp\nout_dir=" + dir +
                                              "/u/out\nout_prefix=c\n"));
  ASSERT_EQ(run_filter({"--quiet", "pu.txt"}, dir).status, 0);
  const auto ref = set_files(dir + "/u/out");
  ASSERT_TRUE(write_file(dir + "/m.txt", mesh_text(m, v)));
  for (const char* args : {"vtu ascii", "vtu binary"}) {
    SCOPED_TRACE(args);
    ASSERT_TRUE(write_vtk(dir, dir + "/m.txt", "a.vtu", args));
    // Clears the set of the previous encoding, so files left from it can not pass for output of
    // this one.
    fs::remove_all(dir + "/out");
    RunResult r = convert(dir, "n_layer=2\nin_dir=" + dir + "\nvtk_file=a.vtu\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = set_files(dir + "/out");
    ASSERT_EQ(got.size(), ref.size());
    // The count comes first because at throws on a name that is not in the map; this way an absent
    // file is an ordinary failure that shows its name.
    for (const auto& [name, bytes] : ref) EXPECT_TRUE(got.count(name) && same_words(got.at(name), bytes)) << name;
  }
  // The ASCII file with one coordinate broken, far into the points.
  ASSERT_TRUE(write_vtk(dir, dir + "/m.txt", "a.vtu", "vtu ascii"));
  std::string text = read_file(dir + "/a.vtu");
  const size_t pts = text.find("Name=\"Points\"");
  ASSERT_NE(pts, std::string::npos);
  size_t at = pts;
  // The first step ends the tag's own line, the others pass lines of numbers, so at stops on a
  // line end deep inside the array. The array needs more lines than that, or the search would run
  // on into what follows it.
  for (int k = 0; k < 2000; ++k) at = text.find('\n', at + 1);
  const size_t num = text.find_first_not_of(' ', at + 1);
  // Turns a number such as 0.5 into x0.5, which no longer parses. No line break is added, so the
  // lines of the file keep their count.
  text.insert(num, "x");
  const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(num), '\n');
  ASSERT_TRUE(write_file(dir + "/a.vtu", text));
  fs::remove_all(dir + "/out");
  RunResult r = convert(dir, "n_layer=2\nin_dir=" + dir + "\nvtk_file=a.vtu\n");
  EXPECT_EQ(r.status, 1);
  const std::string err = read_file(dir + "/lumo_filter.err.0000");
  // The message is expected to give the line of the array's tag and then the position of the
  // number within the array. Since pts lies before the inserted character, it still points at the
  // tag. The number's own line goes only into the failure text, and the position itself is not
  // compared.
  const long array_line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(pts), '\n');
  EXPECT_NE(err.find("a.vtu: line " + std::to_string(array_line) + ": DataArray \"Points\": number "), std::string::npos)
      << err << " (number on line " << line << ")";
  EXPECT_FALSE(fs::exists(dir + "/out/c.svx"));
  fs::remove_all(dir);
}

// A mesh of tetrahedra and prisms is converted one type at a time, into
// the same sets as the same mesh from UCD binary.
TEST(VtkRun, MixedTypesGoToOneSetPerType) {
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  if (!have("pvpython")) GTEST_SKIP() << "no pvpython";
  const std::string dir = make_temp_dir("vtk_mixed");
  // The prism stands between the two tetrahedra, so the converter has to gather elements 1 and 3
  // with their values 10 and 30, not just cut the list where the type changes. Node ids run from 1
  // to 8 without a gap, as mesh_text needs.
  ucdbin_fx::Mesh m;
  const float pts[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {2, 2, 2}, {2, 0, 0}};
  for (int i = 0; i < 8; ++i) m.add_node(i + 1, pts[i][0], pts[i][1], pts[i][2]);
  m.add_element(1, 1, 4, {1, 2, 3, 7});
  m.add_element(2, 1, 6, {1, 2, 3, 4, 5, 6});
  m.add_element(3, 1, 4, {2, 8, 3, 7});
  m.node_comps = {{"p", "", 1, 0, 0.0f}};
  m.elem_comps = {{"d", "", 1, 0, 0.0f}};
  const ucdbin_fx::StepValues v{{1, 2, 3, 4, 5, 6, 7, 8}, {10, 20, 30}};
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/u00000.inp", m, v, ucdbin_fx::Options()));
  fs::create_directories(dir + "/u/out");
  ASSERT_TRUE(write_file(dir + "/pu.txt", "in_dir=" + dir + "\nin_prefix=u\nin_suffix=.inp\nout_dir=" + dir +
                                              "/u/out\nout_prefix=c\n"));
  ASSERT_EQ(run_filter({"--quiet", "pu.txt"}, dir).status, 0);
  ASSERT_TRUE(write_file(dir + "/m.txt", mesh_text(m, v)));
  ASSERT_TRUE(write_vtk(dir, dir + "/m.txt", "a.vtk", "vtk binary"));
  RunResult r = convert(dir, "in_dir=" + dir + "\nvtk_file=a.vtk\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ref = set_files(dir + "/u/out"), got = set_files(dir + "/out");
  ASSERT_EQ(got.size(), ref.size());
  // The sets are named by the two-digit UCD type code: 04 for the tetrahedra, 06 for the prism.
  EXPECT_TRUE(got.count("04-c.svx") && got.count("06-c.svx"));
  // Plain equality is enough here: the VTK file is binary, so no value passes through the writer's
  // ASCII output.
  for (const auto& [name, bytes] : ref) EXPECT_TRUE(got.count(name) && got.at(name) == bytes) << name;
  fs::remove_all(dir);
}

// A series: a .pvd collection by index, and per-step files by prefix and
// suffix; each step's values, the mesh of the first.
TEST(VtkRun, SeriesByCollectionAndByStepFiles) {
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  if (!have("pvpython")) GTEST_SKIP() << "no pvpython";
  const std::string dir = make_temp_dir("vtk_series");
  ucdbin_fx::HexMeshOptions o;
  o.element_component = true;
  const ucdbin_fx::Mesh m = ucdbin_fx::make_hex_mesh(3, 3, 2, o);
  std::string pvd = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n<Collection>\n";
  // Writes steps 0 to 2 although the runs ask for 1 and 2. With step 0 in front, counting the
  // steps from 1 or starting at the first file would give other values than the reference.
  for (int s = 0; s < 3; ++s) {
    const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(m, s);
    ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/u" + std::to_string(s) + ".inp", m, v, ucdbin_fx::Options()));
    ASSERT_TRUE(write_file(dir + "/m.txt", mesh_text(m, v)));
    ASSERT_TRUE(write_vtk(dir, dir + "/m.txt", strfmt("s%d.vtu", s), "vtu appended raw zlib"));
    // Times are 0, 0.5 and 1, so index and time disagree from step 1 on: step 1 is s1.vtu at 0.5,
    // while the data set with time 1 is s2.vtu. A match by time would be noticed.
    pvd += "<DataSet timestep=\"" + std::to_string(0.5 * s) + "\" part=\"0\" file=\"s" + std::to_string(s) + ".vtu\"/>\n";
  }
  pvd += "</Collection>\n</VTKFile>\n";
  ASSERT_TRUE(write_file(dir + "/s.pvd", pvd));
  // The step number goes into the file names without padding, so u1.inp and s1.vtu are found
  // instead of names with five digits. The %d is meant for the filter; the string is only
  // concatenated here.
  const std::string steps = "start_step=1\nend_step=2\nn_layer=1\nformat=%d\n";
  fs::create_directories(dir + "/u");
  ASSERT_TRUE(write_file(dir + "/pu.txt", steps + "in_dir=" + dir + "\nin_prefix=u\nin_suffix=.inp\nout_dir=" + dir +
                                              "/u/out\nout_prefix=c\n"));
  fs::create_directories(dir + "/u/out");
  ASSERT_EQ(run_filter({"--quiet", "pu.txt"}, dir).status, 0);
  const auto ref = set_files(dir + "/u/out");
  for (const std::string input : {"vtk_file=s.pvd\n", "vtk_in_prefix=s\nvtk_in_suffix=.vtu\n"}) {
    SCOPED_TRACE(input);
    fs::remove_all(dir + "/out");
    RunResult r = convert(dir, steps + "in_dir=" + dir + "\n" + input);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = set_files(dir + "/out");
    ASSERT_EQ(got.size(), ref.size());
    for (const auto& [name, bytes] : ref) EXPECT_TRUE(got.at(name) == bytes) << name;
  }
  // A step range beyond the collection, a later step of another mesh.
  fs::remove_all(dir + "/out");
  // Three data sets have the indices 0 to 2, so end_step 3 is the first value out of range. The
  // message is looked for in r.err here, not in lumo_filter.err.0000.
  RunResult r = convert(dir, "start_step=1\nend_step=3\nin_dir=" + dir + "\nvtk_file=s.pvd\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("s.pvd holds 3 data sets (steps 0 to 2), but the run asks for steps 1 to 3."), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir + "/out/c.svx"));
  // One cell less in the first direction: 12 elements instead of 18. Writing it over s2.vtu leaves
  // step 1 intact, so the run has a good first mesh and meets the difference at step 2.
  const ucdbin_fx::Mesh m2 = ucdbin_fx::make_hex_mesh(2, 3, 2, o);
  ASSERT_TRUE(write_file(dir + "/m.txt", mesh_text(m2, ucdbin_fx::make_hex_values(m2, 2))));
  ASSERT_TRUE(write_vtk(dir, dir + "/m.txt", "s2.vtu", "vtu appended raw"));
  fs::remove_all(dir + "/out");
  r = convert(dir, steps + "in_dir=" + dir + "\nvtk_file=s.pvd\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("s2.vtu: the mesh or the arrays of step 2 differ from those of step 1"), std::string::npos)
      << r.err;
  // Step 1 was fine, yet a series refused at a later step must leave no summary behind.
  EXPECT_FALSE(fs::exists(dir + "/out/c.svx"));
  fs::remove_all(dir);
}

// One cell of each type whose VTK node order is not the output's (and two
// that keep it): the connection file of the one sub-volume.
TEST(VtkRun, SingleCellsGetTheOutputNodeOrder) {
  // Needs neither pvpython nor meshio, as the files are put together as legacy ASCII text right
  // here.
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  struct Case {
    const char* what;
    int vtk_type;
    int npts;
    std::vector<int> expect;  // the 0-based node numbers in the connection file
  };
  // Input node k is simply number k, so expect lists which VTK node stands at each output place.
  // The pyramid's apex, last in VTK, comes first. Pixel and voxel count along the axes, so the
  // pairs 2, 3 and 6, 7 are swapped to go around each face.
  const Case cases[] = {
      {"pyramid", 14, 5, {4, 0, 1, 2, 3}},
      {"wedge", 13, 6, {0, 1, 2, 3, 4, 5}},
      {"hexahedron", 12, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"voxel", 11, 8, {0, 1, 3, 2, 4, 5, 7, 6}},
      {"pixel", 8, 4, {0, 1, 3, 2}},
      {"quadratic triangle", 22, 6, {0, 1, 2, 3, 4, 5}},
      {"quadratic quad", 23, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"quadratic tetra", 24, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"quadratic hexahedron", 25, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("vtk_cell");
    std::string f = "# vtk DataFile Version 4.2\none cell\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS " +
                    std::to_string(c.npts) + " float\n";
    // The coordinates are taken from k itself: k = 6 gives 0 1 1 and k = 19 gives 1 1 4. As k = x
    // + 2y + 4z, no two nodes coincide. The quadratic cells are not well shaped this way, but only
    // the node order is looked at.
    for (int k = 0; k < c.npts; ++k) f += std::to_string(k % 2) + " " + std::to_string(k / 2 % 2) + " " + std::to_string(k / 4) + "\n";
    // The second number of CELLS is the length of the list including the leading count: a pyramid
    // gives "CELLS 1 6" and then "5 0 1 2 3 4".
    f += "CELLS 1 " + std::to_string(c.npts + 1) + "\n" + std::to_string(c.npts);
    for (int k = 0; k < c.npts; ++k) {
      f += ' ';
      f += std::to_string(k);
    }
    f += "\nCELL_TYPES 1\n" + std::to_string(c.vtk_type) + "\n";
    ASSERT_TRUE(write_file(dir + "/a.vtk", f));
    RunResult r = convert(dir, "in_dir=" + dir + "\nvtk_file=a.vtk\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string conn = read_file(dir + "/out/c_0000001_0000001_connect.dat");
    // One 4-byte integer per node of the single cell. It has to be fatal, because the memcpy below
    // takes its length from the file and would write past got if the file were longer.
    ASSERT_EQ(conn.size(), 4 * c.expect.size());
    std::vector<int> got(c.expect.size());
    std::memcpy(got.data(), conn.data(), conn.size());
    EXPECT_EQ(got, c.expect);
    fs::remove_all(dir);
  }
}

// Names longer than the 16 bytes of the tables reach the manifest whole;
// a legacy 5.1 name's %20 is a blank; integer and double arrays become floats.
TEST(VtkRun, LongNamesAndNumberTypes) {
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  const std::string dir = make_temp_dir("vtk_names");
  // In the 5.1 layout the two numbers after CELLS are the lengths of the offsets and connectivity
  // arrays, so "2 4" is one cell with offsets 0 and 4. The name temperature_of_the_wall has 23
  // characters, more than the tables hold.
  ASSERT_TRUE(write_file(dir + "/a.vtk",
                         "# vtk DataFile Version 5.1\nt\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 double\n"
                         "0 0 0 1 0 0 0 1 0 0 0 1\nCELLS 2 4\nOFFSETS vtktypeint64\n0 4\nCONNECTIVITY vtktypeint64\n"
                         "0 1 2 3\nCELL_TYPES 1\n10\nPOINT_DATA 4\nSCALARS temperature_of_the_wall double 1\n"
                         "LOOKUP_TABLE default\n0.1 2 3 16777217\nFIELD FieldData 1\nwall%20id 1 4 long\n-7 8 9 10\n"));
  RunResult r = convert(dir, "in_dir=" + dir + "\nvtk_file=a.vtk\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string man = read_file(dir + "/out/c.manifest.json");
  EXPECT_NE(man.find("\"name\": \"temperature_of_the_wall\""), std::string::npos) << man;
  EXPECT_NE(man.find("\"name\": \"wall id\""), std::string::npos) << man;
  const std::string v = read_file(dir + "/out/c_00000_0000001_0000001_value.dat");
  // Two kinds, four nodes, 4 bytes each.
  ASSERT_EQ(v.size(), 32u);
  float got[8];
  std::memcpy(got, v.data(), 32);
  // Kind-major: the first kind's four nodes, then the second's.
  EXPECT_EQ(got[0], 0.1f);
  // 16777217 is 2^24 + 1, halfway between two floats; the tie goes to the even one, 16777216.
  EXPECT_EQ(got[3], 16777216.0f);  // the nearest float
  EXPECT_EQ(got[4], -7.0f);
  EXPECT_EQ(got[7], 10.0f);
  fs::remove_all(dir);
}

// A .pvtu of three pieces: two tetrahedra that share a face (its three
// nodes written in both pieces) and an empty piece without arrays, as a
// rank with no cells writes it. The pieces are one mesh in order, the
// shared nodes twice; every node's value is its own piece's.
TEST(VtkRun, PiecesKeepTheirNodesAndEmptyPiecesAreLetOff) {
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  const std::string dir = make_temp_dir("vtk_pieces");
  // Builds a piece of one tetrahedron from its 12 coordinates, its four values of t and its one
  // value of m. The connectivity is 0 to 3 in both pieces, so the reader has to shift it by the
  // nodes that came before.
  auto piece = [](const std::string& pts, const std::string& vals, const std::string& cell_val) {
    return "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\"><UnstructuredGrid>"
           "<Piece NumberOfPoints=\"4\" NumberOfCells=\"1\"><PointData><DataArray type=\"Float64\" Name=\"t\" "
           "format=\"ascii\">" + vals + "</DataArray></PointData><CellData><DataArray type=\"Int32\" Name=\"m\" "
           "format=\"ascii\">" + cell_val + "</DataArray></CellData><Points><DataArray type=\"Float32\" "
           "NumberOfComponents=\"3\" format=\"ascii\">" + pts + "</DataArray></Points><Cells>"
           "<DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">0 1 2 3</DataArray>"
           "<DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">4</DataArray>"
           "<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">10</DataArray></Cells></Piece>"
           "</UnstructuredGrid></VTKFile>\n";
  };
  ASSERT_TRUE(write_file(dir + "/p0.vtu", piece("0 0 0 1 0 0 0 1 0 0 0 1", "1 2 3 4", "10")));
  // Placed between the two full pieces, so the one after it shows that an empty piece adds nothing
  // to the node and cell numbering.
  ASSERT_TRUE(write_file(dir + "/p1.vtu", "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\"><UnstructuredGrid>"
                                          "<Piece NumberOfPoints=\"0\" NumberOfCells=\"0\"/></UnstructuredGrid>"
                                          "</VTKFile>\n"));
  // Its first three points are the last three of p0, with t at 20, 30, 40 instead of 2, 3, 4, so a
  // value in the output tells which piece it came from.
  ASSERT_TRUE(write_file(dir + "/p2.vtu", piece("1 0 0 0 1 0 0 0 1 1 1 1", "20 30 40 50", "20")));
  // The index declares t but not the cell array m, which is still expected in the output from the
  // pieces themselves.
  ASSERT_TRUE(write_file(dir + "/a.pvtu",
                         "<VTKFile type=\"PUnstructuredGrid\" version=\"1.0\"><PUnstructuredGrid GhostLevel=\"0\">"
                         "<PPointData><PDataArray type=\"Float64\" Name=\"t\"/></PPointData>"
                         "<PPoints><PDataArray type=\"Float32\" NumberOfComponents=\"3\"/></PPoints>"
                         "<Piece Source=\"p0.vtu\"/><Piece Source=\"p1.vtu\"/><Piece Source=\"p2.vtu\"/>"
                         "</PUnstructuredGrid></VTKFile>\n"));
  RunResult r = convert(dir, "in_dir=" + dir + "\nvtk_file=a.pvtu\n");
  ASSERT_EQ(r.status, 0) << r.err << read_file(dir + "/lumo_filter.err.0000");
  const std::string man = read_file(dir + "/out/c.manifest.json");
  // 4 + 0 + 4 nodes and 1 + 0 + 1 elements; merging the shared face would leave 5 nodes.
  EXPECT_NE(man.find("\"nodes\": 8,\n    \"elements\": 2,"), std::string::npos) << man;
  // Kind-major values of the one sub-volume: t of the 8 nodes, then m
  // averaged onto them (each node is in one cell only).
  const std::string v = read_file(dir + "/out/c_00000_0000001_0000001_value.dat");
  ASSERT_EQ(v.size(), 64u);
  std::vector<float> got(16);
  std::memcpy(got.data(), v.data(), 64);
  // With the nodes kept apart, m stays 10 on the first four and 20 on the last four. Shared nodes
  // would have shown the mean, 15.
  EXPECT_EQ(got, (std::vector<float>{1, 2, 3, 4, 20, 30, 40, 50, 10, 10, 10, 10, 20, 20, 20, 20}));
  const check_run::Check ck = check_run::check(dir + "/out/c.svx");
  EXPECT_EQ(ck.status, 0) << ck.out;
  fs::remove_all(dir);
}

// Broken input: one line naming the file and the place, status 1, no summary.
TEST(VtkRun, BrokenFilesAreRefusedWithOneLine) {
  if (!vtk_input_available()) GTEST_SKIP() << "built without VTK input";
  const std::string head = "# vtk DataFile Version 4.2\nt\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n"
                           "0 0 0 1 0 0 0 1 0 0 0 1\n";
  // Stops right after the underscore that opens the raw data, so a case appends its bytes directly
  // and offset 0 is the first of them. The closing tags are left out; the messages expected are
  // about the data, not about the XML.
  const std::string vtu_head =
      "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" header_type=\"UInt32\"><UnstructuredGrid>"
      "<Piece NumberOfPoints=\"4\" NumberOfCells=\"1\"><Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" "
      "format=\"appended\" offset=\"0\"/></Points><Cells>"
      "<DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">0 1 2 3</DataArray>"
      "<DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">4</DataArray>"
      "<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">10</DataArray></Cells></Piece></UnstructuredGrid>"
      "<AppendedData encoding=\"raw\">_";
  // A 4-byte length, low byte first, then 4 points x 3 floats x 4 bytes = 48 bytes of zeros.
  std::string points(4 + 48, '\0');
  points[0] = 48;
  struct Case {
    const char* what;
    std::string file, name, line;
  };
  // The expected numbers follow from the edits. Point 4 is the first index beyond points 0 to 3.
  // Cutting 2 characters off head and adding x1 spoils the twelfth number; cutting 7 leaves nine
  // of the twelve. Keeping 30 bytes of points leaves 26 after the 4-byte length.
  const Case cases[] = {
      {"a cell beyond the points", head + "CELLS 1 5\n4 0 1 2 4\nCELL_TYPES 1\n10\n", "a.vtk",
       "a.vtk: cell 1 names point 4, beyond the 4 points of its piece."},
      {"a polyhedron", head + "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n42\n", "a.vtk",
       "a.vtk: cell 1 is a polyhedron (VTK cell type 42), which the converter does not convert."},
      {"structured points", "# vtk DataFile Version 4.2\nt\nASCII\nDATASET STRUCTURED_POINTS\n", "a.vtk",
       "DATASET STRUCTURED_POINTS is not an unstructured grid"},
      {"a number that does not parse", head.substr(0, head.size() - 2) + "x1\nCELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\n",
       "a.vtk", "POINTS \"Points\": number 12 is not a number of type Float32."},
      {"too few numbers", head.substr(0, head.size() - 7) + "\n", "a.vtk",
       "POINTS \"Points\": the file ends before its 12 numbers."},
      {"malformed XML", "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid><Piece></VTKFile>", "a.vtu",
       "malformed XML (mismatched tag)"},
      {"a truncated appended section", vtu_head + points.substr(0, 30), "a.vtu",
       "needs 48 bytes, 26 remain in the file: the appended data is cut short."},
      {"an offset beyond the file", [&] {
         // Only 52 bytes follow the underscore, so offset 99 is past the end of the file. The
         // replaced text is 10 characters long, quotes included.
         std::string s = vtu_head + points;
         s.replace(s.find("offset=\"0\""), 10, "offset=\"99\"");
         return s;
       }(), "a.vtu", "offset 99 lies beyond the end of the file"},
      {"a image data set", "<VTKFile type=\"ImageData\"><ImageData/></VTKFile>", "a.vti",
       "a VTK ImageData data set is not an unstructured grid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("vtk_bad");
    ASSERT_TRUE(write_file(dir + "/" + c.name, c.file));
    RunResult r = convert(dir, "in_dir=" + dir + "\nvtk_file=" + c.name + "\n");
    EXPECT_EQ(r.status, 1);
    const std::string err = read_file(dir + "/lumo_filter.err.0000");
    // The expected text is a part of the message, so a case can leave out the file name or what
    // comes before it.
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir + "/out/c.svx"));
    fs::remove_all(dir);
  }
}

}  // namespace
