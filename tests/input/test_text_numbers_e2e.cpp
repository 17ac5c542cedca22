// Numbers in text inputs, through the filter binary: a field that is not a
// whole number of its kind ends the run with exit status 1, one error line
// naming the file, the line and the field, and no summary; the forms that
// scientific writers produce (Fortran exponents, nan and inf in values)
// give the numbers they denote in the output files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "plot3d_writer.h"
#include "run_binary.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

// Reads the raw bytes of an output file as numbers of type T in the machine's own byte order. The
// division drops an incomplete last element, so 10 bytes read as float give 2 values; callers
// therefore compare the whole vector or check its size before indexing. T must be trivially
// copyable, as int32_t and float are.
template <class T>
std::vector<T> values_of(const std::string& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

// Ties a directory to a scope: it is made on construction and removed with its contents on
// destruction. Hold one owner and pass references, because the destructor of a copy would remove
// the directory while the first owner still works in it.
struct TempDir {
  explicit TempDir(const char* name) : path(make_temp_dir(name)) {}
  ~TempDir() { fs::remove_all(path); }
  const std::string path;
};

// Line n (1-based) of text replaced by line.
std::string replace_line(const std::string& text, int n, const std::string& line) {
  // b ends up at the first character of line n, found by stepping past n - 1 line ends. Line n
  // must exist: a failed search returns npos, and adding 1 wraps that to 0, which puts the search
  // back at the top of the text.
  size_t b = 0;
  for (int l = 1; l < n; ++l) b = text.find('\n', b) + 1;
  size_t e = text.find('\n', b);
  // A last line without a line end stops at the end of the text.
  if (e == std::string::npos) e = text.size();
  // The tail starts at the old line end, so the new line must not bring its own; otherwise the
  // following lines would move down and no longer match the numbers that the tests expect.
  return text.substr(0, b) + line + text.substr(e);
}

// Field k (1-based) of line n (1-based) of text replaced by token; fields
// are separated by blanks and tabs.
std::string replace_field(const std::string& text, int n, int k, const std::string& token) {
  size_t b = 0;
  for (int l = 1; l < n; ++l) b = text.find('\n', b) + 1;
  size_t e = text.find('\n', b);
  if (e == std::string::npos) e = text.size();
  size_t p = b;
  // On each pass p goes to the start of the next field and q just past its end. In "2 1 0 0" with
  // k = 3, the passes find the fields at offsets 0, 2 and 4 of the line, and the third one is
  // replaced. A carriage return is not a separator here and would count as part of the last field.
  for (int f = 1;; ++f) {
    while (p < e && (text[p] == ' ' || text[p] == '\t')) ++p;
    size_t q = p;
    while (q < e && text[q] != ' ' && text[q] != '\t') ++q;
    // Reaching the line's end before field k means that the test names a wrong position. FAIL()
    // cannot be used in a function that returns a value, so the failure is recorded and the text
    // goes back unchanged.
    if (p >= e) {
      ADD_FAILURE() << "line " << n << " has no field " << k;
      return text;
    }
    // The blanks around the field are kept, so the other fields keep their numbers as long as the
    // token itself holds no blank.
    if (f == k) return text.substr(0, p) + token + text.substr(q);
    p = q;
  }
}

// The inputs: each a set of text files in one directory and the parameter
// line that names them.
enum class Input { ucd, ucd_old, stl, field, plot3d };

const char* const kUcd =
    "1\n"                // 1
    "data_geom\n"        // 2
    "step1\n"            // 3
    "4 1\n"              // 4
    "1 0 0 0\n"          // 5
    "2 1 0 0\n"          // 6
    "3 0 1 0\n"          // 7
    "4 0 0 1\n"          // 8
    "1 1 tet 1 2 3 4\n"  // 9
    "1 1\n"              // 10
    "1 1\n"              // 11
    "temp, K\n"          // 12
    "1 10\n"             // 13
    "2 11\n"             // 14
    "3 12\n"             // 15
    "4 13\n"             // 16
    "1 1\n"              // 17
    "rho, kg\n"          // 18
    "1 5\n";             // 19

// The old single-step form: the first line also carries the kind counts.
const char* const kUcdOld =
    "4 1 1 1 0\n"        // 1
    "1 0 0 0\n"          // 2
    "2 1 0 0\n"          // 3
    "3 0 1 0\n"          // 4
    "4 0 0 1\n"          // 5
    "1 1 tet 1 2 3 4\n"  // 6
    "1 1\n"              // 7
    "temp, K\n"          // 8
    "1 10\n"             // 9
    "2 11\n"             // 10
    "3 12\n"             // 11
    "4 13\n"             // 12
    "1 1\n"              // 13
    "rho, kg\n"          // 14
    "1 5\n";             // 15

// A single triangle. Keywords count as fields: in a vertex line the coordinates are fields 2 to 4,
// and in the facet line, after "facet" and "normal", the normal is fields 3 to 5.
const char* const kStl =
    "solid t\n"                      // 1
    "  facet normal 0 0 1\n"         // 2
    "    outer loop\n"               // 3
    "      vertex 0 0 0\n"           // 4
    "      vertex 1 0 0\n"           // 5
    "      vertex 0 1 0\n"           // 6
    "    endloop\n"                  // 7
    "  endfacet\n"                   // 8
    "endsolid t\n";                  // 9

const char* const kField =
    "# AVS field file\n"                                   // 1
    "ndim=3\n"                                             // 2
    "dim1=2\n"                                             // 3
    "dim2=2\n"                                             // 4
    "dim3=2\n"                                             // 5
    "nspace=3\n"                                           // 6
    "veclen=1\n"                                           // 7
    "data=float\n"                                         // 8
    "field=rectilinear\n"                                  // 9
    "min_ext=0 0 0\n"                                      // 10
    "coord 1 file=x.txt filetype=text-ascii\n"             // 11
    "coord 2 file=y.txt filetype=text-ascii\n"             // 12
    "coord 3 file=z.txt filetype=text-ascii stride=1\n"    // 13
    "variable 1 file=v.txt filetype=text-ascii skip=1\n";  // 14

// One test directory with the good input of a kind written; files may be
// changed before run().
class TextRun {
 public:
  // Writes the files of one kind and a param.txt that names them. The checks here are EXPECT and
  // not ASSERT because a fatal assertion returns from its function, which a constructor does not
  // allow.
  TextRun(Input kind, const char* name) : tmp_(name), dir(tmp_.path), kind_(kind) {
    fs::create_directories(dir + "/out");
    std::string line;
    switch (kind) {
      case Input::ucd:
        put("m.inp", kUcd);
        line = "ucd_inp=m.inp";
        break;
      case Input::ucd_old:
        put("m.inp", kUcdOld);
        line = "ucd_inp=m.inp";
        break;
      case Input::stl:
        put("s.stl", kStl);
        line = "stl_ascii_file=s.stl";
        break;
      case Input::field:
        put("g.fld", kField);
        put("x.txt", "0 1\n");
        put("y.txt", "0 2\n");
        // The tab puts the other field separator into a good input, while the x and y files use a
        // blank.
        put("z.txt", "0\t3\n");
        put("v.txt", "values\n1 2 3 4\n5 6 7 8\n");
        line = "field_file=g.fld";
        break;
      case Input::plot3d: {
        plot3d_fixture::DataSet d;
        d.blocks = {plot3d_fixture::lattice_block(2, 2, 2, 0, 0, 0, 1)};
        // Both files are written as plain text without record markers, since the tests edit them
        // by line and field.
        for (auto* e : {&d.grid, &d.solution}) {
          e->binary = false;
          e->markers = false;
        }
        // The single step has to agree with start_step and end_step in param.txt below, and it
        // gives the solution file the name sol000001.q that the tests open.
        d.start_step = d.end_step = 1;
        EXPECT_TRUE(plot3d_fixture::write_dataset(dir, d));
        line = "plot3d_config_file=p3d.cfg";
        break;
      }
    }
    // in_dir is the same string that path() puts before a file name, so a path in an error message
    // can be compared with path(file) directly. The prefix "case" is what the names of the checked
    // output files begin with.
    put("param.txt", "in_dir=" + dir + "\nout_dir=" + dir + "/out\nout_prefix=case\n" + line +
                         "\nstart_step=1\nend_step=1\nn_layer=0\n");
  }
  std::string path(const std::string& file) const { return dir + "/" + file; }
  std::string get(const std::string& file) const { return read_file(path(file)); }
  void put(const std::string& file, const std::string& text) const { EXPECT_TRUE(write_file(path(file), text)); }
  RunResult run() const {
    // Both logs go into the run's own directory, so the messages of one run cannot be mistaken for
    // those of another. The error log is named "err" here but read back as err.0000.
    return run_filter({"param.txt"}, dir, {{"FILTER_LOGFILE", dir + "/run"}, {"FILTER_ERRFILE", dir + "/err"}});
  }
  std::string err() const { return get("err.0000"); }
  Input kind() const { return kind_; }

 private:
  // Must stay declared before dir: members are initialised in declaration order, and dir is copied
  // from tmp_.path. This is why the private section is split in two.
  TempDir tmp_;

 public:
  const std::string dir;

 private:
  Input kind_;
};

// One bad number and the complaint it must cause. Since what also becomes the test's name, two
// rows must not have texts that turn into the same name.
struct BadField {
  const char* what;
  Input kind;
  const char* file;
  // Both count from 1 and serve twice, as the place to change and as the place the message must
  // name. For g.fld the field is used only in the message, because the whole line is replaced.
  int line, field;
  const char* token;     // the field's new text (a header file: the whole line)
  // The texts end with a line end, so a message that goes on after the expected words does not
  // match.
  const char* message;  // after "<path>: line <line>, field <field>: "
};

// Test names may hold only letters, digits and underscores, so other characters become
// underscores: "ucd node id" gives "ucd_node_id". The cast is needed because isalnum is undefined
// for negative char values.
std::string case_name(const char* what) {
  std::string n;
  for (const char* p = what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

class BadNumbers : public ::testing::TestWithParam<BadField> {};

// Spoils one field of an otherwise good input and runs the filter, so the refusal can be traced to
// that field alone. The log is searched for the full message with path, line and field.
TEST_P(BadNumbers, AreRefusedNamingFileLineAndField) {
  const BadField c = GetParam();
  TextRun t(c.kind, "badnum");
  // Header lines are replaced whole because their fields are not simply split at blanks. In
  // "min_ext=0 abc 0" the key counts as field 1, so "abc" is expected as field 3, while
  // replace_field would count it as the second.
  if (std::string(c.file) == "g.fld")
    t.put(c.file, replace_line(t.get(c.file), c.line, c.token));
  else
    t.put(c.file, replace_field(t.get(c.file), c.line, c.field, c.token));
  const RunResult r = t.run();
  EXPECT_EQ(r.status, 1) << c.what << "\n" << t.err();
  const std::string want = t.path(c.file) + ": line " + std::to_string(c.line) + ", field " +
                           std::to_string(c.field) + ": " + c.message;
  EXPECT_NE(t.err().find(want), std::string::npos) << c.what << "\nwanted: " << want << "\nerror log:\n" << t.err();
  // case.svx is the summary, which UcdAsciiGoodForms finds after a good run; here its absence
  // shows that the run stopped before reporting success.
  EXPECT_FALSE(fs::exists(t.path("out/case.svx"))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadNumbers,
    ::testing::Values(
        // UCD ASCII: counts, node lines, cell lines, variable section.
        BadField{"ucd step count", Input::ucd, "m.inp", 1, 1, "1x", "step count \"1x\" is not an integer.\n"},
        BadField{"ucd node count", Input::ucd, "m.inp", 4, 1, "4.0", "count \"4.0\" is not an integer.\n"},
        BadField{"ucd cell count", Input::ucd, "m.inp", 4, 2, "1abc", "count \"1abc\" is not an integer.\n"},
        BadField{"ucd node id fraction", Input::ucd, "m.inp", 6, 1, "1.5", "node id \"1.5\" is not an integer.\n"},
        BadField{"ucd node id trailing text", Input::ucd, "m.inp", 6, 1, "12abc",
                 "node id \"12abc\" is not an integer.\n"},
        BadField{"ucd node id overflow", Input::ucd, "m.inp", 6, 1, "99999999999",
                 "node id \"99999999999\" is out of range.\n"},
        BadField{"ucd coordinate word", Input::ucd, "m.inp", 5, 2, "blah", "coordinate \"blah\" is not a number.\n"},
        BadField{"ucd coordinate two points", Input::ucd, "m.inp", 6, 3, "1.0.0",
                 "coordinate \"1.0.0\" is not a number.\n"},
        BadField{"ucd coordinate comma", Input::ucd, "m.inp", 7, 3, "1,5", "coordinate \"1,5\" is not a number.\n"},
        BadField{"ucd coordinate control byte", Input::ucd, "m.inp", 8, 4, "1\x01",
                 "coordinate \"1\\x01\" is not a number.\n"},
        BadField{"ucd coordinate lone control byte", Input::ucd, "m.inp", 8, 2, "\x02",
                 "coordinate \"\\x02\" is not a number.\n"},
        BadField{"ucd coordinate nan", Input::ucd, "m.inp", 7, 2, "nan", "coordinate \"nan\" is not a finite number.\n"},
        BadField{"ucd coordinate inf", Input::ucd, "m.inp", 7, 4, "-inf",
                 "coordinate \"-inf\" is not a finite number.\n"},
        BadField{"ucd coordinate hexadecimal", Input::ucd, "m.inp", 6, 2, "0x1p3",
                 "coordinate \"0x1p3\" is not a number.\n"},
        BadField{"ucd coordinate overflow", Input::ucd, "m.inp", 6, 2, "1e39",
                 "coordinate \"1e39\" is out of range.\n"},
        BadField{"ucd coordinate double sign", Input::ucd, "m.inp", 6, 2, "+-1",
                 "coordinate \"+-1\" is not a number.\n"},
        BadField{"ucd cell id", Input::ucd, "m.inp", 9, 1, "1e0", "cell id \"1e0\" is not an integer.\n"},
        BadField{"ucd material", Input::ucd, "m.inp", 9, 2, "one", "material \"one\" is not an integer.\n"},
        BadField{"ucd connection fraction", Input::ucd, "m.inp", 9, 5, "2.5", "node id \"2.5\" is not an integer.\n"},
        BadField{"ucd connection trailing text", Input::ucd, "m.inp", 9, 7, "4abc",
                 "node id \"4abc\" is not an integer.\n"},
        BadField{"ucd connection overflow", Input::ucd, "m.inp", 9, 4, "4294967297",
                 "node id \"4294967297\" is out of range.\n"},
        BadField{"ucd kind count", Input::ucd, "m.inp", 10, 1, "1.", "count \"1.\" is not an integer.\n"},
        BadField{"ucd component count", Input::ucd, "m.inp", 11, 1, "x",
                 "component count \"x\" is not an integer.\n"},
        BadField{"ucd vector length", Input::ucd, "m.inp", 17, 2, "1x", "vector length \"1x\" is not an integer.\n"},
        BadField{"ucd node data id", Input::ucd, "m.inp", 14, 1, "2.0", "id \"2.0\" is not an integer.\n"},
        BadField{"ucd node value", Input::ucd, "m.inp", 15, 2, "1.5.", "value \"1.5.\" is not a number.\n"},
        BadField{"ucd node value overflow", Input::ucd, "m.inp", 15, 2, "-1D40", "value \"-1D40\" is out of range.\n"},
        BadField{"ucd cell value", Input::ucd, "m.inp", 19, 2, "5,0", "value \"5,0\" is not a number.\n"},
        BadField{"ucd cell value exponent without digits", Input::ucd, "m.inp", 19, 2, "5E+",
                 "value \"5E+\" is not a number.\n"},
        // UCD ASCII, the old single-step form.
        BadField{"old ucd node count", Input::ucd_old, "m.inp", 1, 1, "4x", "count \"4x\" is not an integer.\n"},
        BadField{"old ucd kind count", Input::ucd_old, "m.inp", 1, 3, "1.5",
                 "kind count \"1.5\" is not an integer.\n"},
        BadField{"old ucd coordinate", Input::ucd_old, "m.inp", 3, 2, "1.0.0",
                 "coordinate \"1.0.0\" is not a number.\n"},
        BadField{"old ucd connection", Input::ucd_old, "m.inp", 6, 6, "3.3", "node id \"3.3\" is not an integer.\n"},
        BadField{"old ucd node value", Input::ucd_old, "m.inp", 11, 2, "abc", "value \"abc\" is not a number.\n"},
        BadField{"old ucd cell value", Input::ucd_old, "m.inp", 15, 2, "0x5", "value \"0x5\" is not a number.\n"},
        // ASCII STL: vertices and the normal that opens a facet.
        BadField{"stl vertex", Input::stl, "s.stl", 5, 2, "1.0.0", "vertex \"1.0.0\" is not a number.\n"},
        BadField{"stl vertex nan", Input::stl, "s.stl", 6, 4, "nan", "vertex \"nan\" is not a finite number.\n"},
        BadField{"stl vertex comma", Input::stl, "s.stl", 4, 3, "0,0", "vertex \"0,0\" is not a number.\n"},
        BadField{"stl normal", Input::stl, "s.stl", 2, 5, "1x", "facet normal \"1x\" is not a number.\n"},
        // Field header, structured text coordinates and values.
        BadField{"field header dimension", Input::field, "g.fld", 3, 2, "dim1=2x", "dim1 \"2x\" is not an integer.\n"},
        BadField{"field header step count", Input::field, "g.fld", 1, 2, "nstep=2.5",
                 "nstep \"2.5\" is not an integer.\n"},
        BadField{"field header empty value", Input::field, "g.fld", 4, 2, "dim2=",
                 "dim2 \"\" is not an integer.\n"},
        BadField{"field header ndim", Input::field, "g.fld", 2, 2, "ndim=3.0", "ndim \"3.0\" is not an integer.\n"},
        BadField{"field header veclen", Input::field, "g.fld", 7, 2, "veclen=one", "veclen \"one\" is not an integer.\n"},
        BadField{"field header extent", Input::field, "g.fld", 10, 3, "min_ext=0 abc 0", "min_ext \"abc\" is not a number.\n"},
        BadField{"field header axis number", Input::field, "g.fld", 11, 2, "coord 1.5 file=x.txt filetype=text-ascii",
                 "coord \"1.5\" is not an integer.\n"},
        BadField{"field header skip", Input::field, "g.fld", 14, 5, "variable 1 file=v.txt filetype=text-ascii skip=1.5", "skip \"1.5\" is not an integer.\n"},
        BadField{"field header stride", Input::field, "g.fld", 13, 5, "coord 3 file=z.txt filetype=text-ascii stride=x", "stride \"x\" is not an integer.\n"},
        BadField{"field header close out of range", Input::field, "g.fld", 14, 5, "variable 1 file=v.txt filetype=text-ascii close=257",
                 "close \"257\" is out of range.\n"},
        BadField{"structured coordinate", Input::field, "x.txt", 1, 2, "1x", "\"1x\" is not a number.\n"},
        BadField{"structured coordinate nan", Input::field, "z.txt", 1, 2, "nan", "\"nan\" is not a finite number.\n"},
        BadField{"structured coordinate hexadecimal", Input::field, "y.txt", 1, 2, "0x10",
                 "\"0x10\" is not a number.\n"},
        BadField{"structured value", Input::field, "v.txt", 3, 4, "1.0.0", "\"1.0.0\" is not a number.\n"},
        BadField{"structured value comma", Input::field, "v.txt", 2, 1, "1,5", "\"1,5\" is not a number.\n"},
        // PLOT3D text: the grid's dimensions and coordinates, solution values.
        BadField{"plot3d block count", Input::plot3d, "grid.xyz", 1, 1, "1.0", "\"1.0\" is not an integer.\n"},
        BadField{"plot3d dimension", Input::plot3d, "grid.xyz", 2, 2, "2abc", "\"2abc\" is not an integer.\n"},
        BadField{"plot3d coordinate", Input::plot3d, "grid.xyz", 3, 5, "1.0.0", "\"1.0.0\" is not a number.\n"},
        BadField{"plot3d coordinate nan", Input::plot3d, "grid.xyz", 3, 20, "nan",
                 "\"nan\" is not a finite number.\n"},
        BadField{"plot3d solution value", Input::plot3d, "sol000001.q", 4, 7, "1,5", "\"1,5\" is not a number.\n"}),
    [](const auto& info) { return case_name(info.param.what); });

// The line of a number in a later block of a text step file, which the
// reader reaches by seeking to where the block was found to start.
TEST(TextNumbers, Plot3dLineNumbersAcrossBlocks) {
  // Uses two blocks and two steps. Step 1 stays good and the bad number sits in the second block
  // of step 2, so the reader must first get through a full step and then past a block.
  const TempDir tmp("p3dblocks");
  const std::string& dir = tmp.path;
  fs::create_directories(dir + "/out");
  plot3d_fixture::DataSet d;
  d.blocks = {plot3d_fixture::lattice_block(2, 2, 2, 0, 0, 0, 1), plot3d_fixture::lattice_block(3, 2, 2, 1, 0, 0, 0.5)};
  for (auto* e : {&d.grid, &d.solution}) {
    e->binary = false;
    e->markers = false;
  }
  d.start_step = 1;
  d.end_step = 2;
  ASSERT_TRUE(plot3d_fixture::write_dataset(dir, d));
  ASSERT_TRUE(write_file(dir + "/param.txt", "in_dir=" + dir + "\nout_dir=" + dir +
                                                 "/out\nout_prefix=case\nplot3d_config_file=p3d.cfg\n"
                                                 "start_step=1\nend_step=2\nn_layer=0\n"));
  // Block count, dimensions, then a header line and a value line per block.
  const std::string sol = dir + "/sol000002.q";
  ASSERT_TRUE(write_file(sol, replace_field(read_file(sol), 6, 3, "7.5.1")));
  const RunResult r =
      run_filter({"param.txt"}, dir, {{"FILTER_LOGFILE", dir + "/run"}, {"FILTER_ERRFILE", dir + "/err"}});
  EXPECT_EQ(r.status, 1);
  const std::string err = read_file(dir + "/err.0000");
  EXPECT_NE(err.find(sol + ": line 6, field 3: \"7.5.1\" is not a number.\n"), std::string::npos) << err;
}

// Lines that end before their last field: the line is named with the
// fields it has.
TEST(TextNumbers, ShortLinesNameTheLine) {
  // Blanks and tabs at the end do not make a field: "2 1 0 " has 3 and "3 \t" has 1. A tet line
  // needs 7, which is id, material, type and 4 nodes. The STL messages count the numbers after the
  // keywords instead, so "vertex 1 0 " has 2 of 3.
  const struct {
    Input kind;
    const char* file;
    int line;
    const char* text;
    const char* message;
  } cases[] = {
      {Input::ucd, "m.inp", 6, "2 1 0 ", ": line 6: node line has 3 fields, 4 needed.\n"},
      {Input::ucd, "m.inp", 15, "3 \t", ": line 15: node data line has 1 fields, 2 needed.\n"},
      {Input::ucd, "m.inp", 9, "1 1 tet 1 2 3", ": line 9: cell line has 6 fields, 7 needed.\n"},
      {Input::stl, "s.stl", 5, "      vertex 1 0 ", ": line 5: vertex line has 2 numbers, 3 needed.\n"},
      {Input::stl, "s.stl", 2, "  facet normal 0 0", ": line 2: facet normal line has 2 numbers, 3 needed.\n"},
  };
  for (const auto& c : cases) {
    // Built anew in each pass, so its directory is removed before the next case and no output of
    // an earlier run can affect the check for case.svx.
    TextRun t(c.kind, "shortline");
    t.put(c.file, replace_line(t.get(c.file), c.line, c.text));
    const RunResult r = t.run();
    EXPECT_EQ(r.status, 1) << c.text << "\n" << t.err();
    EXPECT_NE(t.err().find(t.path(c.file) + c.message), std::string::npos) << c.text << "\n" << t.err();
    EXPECT_FALSE(fs::exists(t.path("out/case.svx"))) << c.text;
  }
}

// Fortran exponents, a leading "+", and nan and inf among the values give
// the numbers they denote (here in a file with CR LF line ends).
TEST(TextNumbers, UcdAsciiGoodForms) {
  TextRun t(Input::ucd, "goodnum_ucd");
  std::string s = t.get("m.inp");
  // The changed coordinates are x of node 2, y of node 3 and z of node 4, field 1 being the id.
  // They are the three that equal 1, so the mesh keeps its shape and a misread exponent shows in
  // the output.
  s = replace_field(s, 6, 2, "1.0D+00");
  s = replace_field(s, 7, 3, "+1.0d0");
  s = replace_field(s, 8, 4, "0.1E+01");
  s = replace_field(s, 9, 5, "2.0");  // a whole number written as a real
  s = replace_field(s, 13, 2, "1.5D+01");
  s = replace_field(s, 14, 2, "nan");
  s = replace_field(s, 15, 2, "-Infinity");
  s = replace_field(s, 16, 2, "0.25-002");  // Fortran's three-digit exponent
  s = replace_field(s, 19, 2, "inf");
  // The line ends are changed after the replacements because replace_field would take the carriage
  // return as part of a line's last field and overwrite it.
  std::string crlf;
  for (char ch : s) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  t.put("m.inp", crlf);
  const RunResult r = t.run();
  // Fatal, because the output files read below can be relied on only after a run that succeeded.
  ASSERT_EQ(r.status, 0) << t.err();
  EXPECT_EQ(values_of<float>(t.get("out/case_0000001_0000001_coord.dat")),
            (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The output counts nodes from 0, so the ids 1 to 4 become 0 to 3.
  EXPECT_EQ(values_of<int32_t>(t.get("out/case_0000001_0000001_connect.dat")), (std::vector<int32_t>{0, 1, 2, 3}));
  const std::vector<float> v = values_of<float>(t.get("out/case_00001_0000001_0000001_value.dat"));
  // Two kinds on 4 nodes, one kind after the other: values 0 to 3 are the temperature and 4 to 7
  // the density. The size is asserted because the lines below index up to 7.
  ASSERT_EQ(v.size(), 8u);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(v[0], 15.0f);
  // nan is unequal to itself, so a comparison with EXPECT_EQ would fail even for the right result.
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_EQ(v[2], -inf);
  EXPECT_EQ(v[3], 0.25e-2f);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(v[i], inf) << i;  // the one cell's value on its nodes
  EXPECT_TRUE(fs::exists(t.path("out/case.svx")));
}

TEST(TextNumbers, AsciiStlGoodForms) {
  TextRun t(Input::stl, "goodnum_stl");
  std::string s = t.get("s.stl");
  // The normal's z component, changed to another spelling of the same 1.
  s = replace_field(s, 2, 5, "1.0D+00");
  s = replace_field(s, 5, 2, "2.5D+00");
  s = replace_field(s, 6, 3, "+0.5e1");
  s = replace_field(s, 6, 4, "-1.0d-1");
  t.put("s.stl", s);
  const RunResult r = t.run();
  ASSERT_EQ(r.status, 0) << t.err();
  // Three numbers per vertex in file order: the second vertex has x = 2.5, the third y = 5 and z =
  // -0.1. The comparison is exact, so the text has to give the same float as the literal -0.1f.
  EXPECT_EQ(values_of<float>(t.get("out/case_0000001_0000001_coord.dat")),
            (std::vector<float>{0, 0, 0, 2.5f, 0, 0, 0, 5, -0.1f}));
}

TEST(TextNumbers, FieldHeaderAndStructuredTextGoodForms) {
  TextRun t(Input::field, "goodnum_fld");
  t.put("x.txt", "0.0D+00 1.5d0\n");
  t.put("v.txt", "values\n1.0E+00 nan -inf +4\n5 6 7 8.0D-01\n");
  // The sign is accepted in an integer of the header too, and the dimension remains 2, so the grid
  // still has 8 nodes.
  t.put("g.fld", replace_line(t.get("g.fld"), 3, "dim1=+2"));
  const RunResult r = t.run();
  ASSERT_EQ(r.status, 0) << t.err();
  const std::vector<float> c = values_of<float>(t.get("out/case_0000001_0000001_coord.dat"));
  ASSERT_EQ(c.size(), 24u);
  // x runs fastest, then y, then z, so n = i + 2j + 4k. Node 5 has i = 1, j = 0 and k = 1, which
  // gives the point (1.5, 0, 3).
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(c[3 * n], n % 2 ? 1.5f : 0.0f) << n;
    EXPECT_EQ(c[3 * n + 1], (n / 2) % 2 ? 2.0f : 0.0f) << n;
    EXPECT_EQ(c[3 * n + 2], n / 4 ? 3.0f : 0.0f) << n;
  }
  const std::vector<float> v = values_of<float>(t.get("out/case_00001_0000001_0000001_value.dat"));
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_EQ(v[2], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(v[3], 4.0f);
  // The last number of the second row, 8.0D-01; together with v[3] from the end of the first row
  // it shows that the values continue across the line break.
  EXPECT_EQ(v[7], 0.8f);
}

TEST(TextNumbers, Plot3dTextGoodForms) {
  TextRun t(Input::plot3d, "goodnum_p3d");
  t.put("grid.xyz", replace_field(t.get("grid.xyz"), 3, 2, "1.0D+00"));
  t.put("sol000001.q", replace_field(t.get("sol000001.q"), 4, 1, "nan"));
  const RunResult r = t.run();
  ASSERT_EQ(r.status, 0) << t.err();
  const std::vector<float> c = values_of<float>(t.get("out/case_0000001_0000001_coord.dat"));
  ASSERT_EQ(c.size(), 24u);
  EXPECT_EQ(c[3], 1.0f);
  const std::vector<float> v = values_of<float>(t.get("out/case_00001_0000001_0000001_value.dat"));
  ASSERT_FALSE(v.empty());
  EXPECT_TRUE(std::isnan(v[0]));
  // The neighbouring value must stay a number, which shows that the nan is kept to its own place
  // and does not spread.
  EXPECT_FALSE(std::isnan(v[1]));
}

}  // namespace
