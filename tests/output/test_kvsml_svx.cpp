// KVSML object files and the summary file of a single-block conversion.
#include "writer_fixture.h"

#include "kvsml_xml.h"

#include <cstdio>
#include <cstring>

#include "output/kvsml_text.h"
#include "output/svx_layout.h"
#include <random>

using namespace lumo;

using namespace writer_test;

namespace {

// Builds the whole object file as one string, so the tests compare it byte for byte: indentation,
// the space before "/>" and the two spaces after type="uint" all count. The two base names differ
// on purpose. value_base carries the step, because values change with it, while geom_base has no
// step, so the files of all steps point to the same coordinates and connections.
std::string expected_kvsml(const std::string& cell_line, long long nnodes, int veclen, long long ncells,
                           const std::string& value_base, const std::string& geom_base) {
  std::string s;
  s += "<?xml version=\"1.0\" ?>\n";
  s += "<KVSML>\n";
  s += "    <Object type=\"UnstructuredVolumeObject\">\n";
  s += "        <UnstructuredVolumeObject cell_type=\"" + cell_line + "\">\n";
  s += "            <Node nnodes=\"" + std::to_string(nnodes) + "\">\n";
  s += "                <Value veclen=\"" + std::to_string(veclen) + "\">\n";
  s += "                    <DataArray type=\"float\" file=\"" + value_base + "_value.dat\" format=\"binary\" />\n";
  s += "                </Value>\n";
  s += "                <Coord>\n";
  s += "                    <DataArray type=\"float\" file=\"" + geom_base + "_coord.dat\" format=\"binary\" />\n";
  s += "                </Coord>\n";
  s += "            </Node>\n";
  s += "            <Cell ncells=\"" + std::to_string(ncells) + "\">\n";
  s += "                <Connection>\n";
  s += "                    <DataArray type=\"uint\"  file=\"" + geom_base + "_connect.dat\" format=\"binary\" />\n";
  s += "                </Connection>\n";
  s += "            </Cell>\n";
  s += "        </UnstructuredVolumeObject>\n";
  s += "    </Object>\n";
  s += "</KVSML>\n";
  return s;
}

// The vector length comes from fp.component. A valid index picks that component's length, so 1
// gives 3 and 0 gives 1. Both -1 and 9, which lies past the two components, give the sum 1 + 3 =
// 4. Each round rewrites the same file, so a wrong length can not hide behind an earlier round's
// text.
TEST(Kvsml, TwentyLinesAndVectorLengthByComponent) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  // Two node components of vector lengths 1 and 3.
  m.m_veclen = {1, 3};
  // Has to stay the sum of m_veclen, 1 + 3; it is the length expected when no single component is
  // picked.
  m.m_nkinds = 4;
  struct Case {
    int64_t component;
    int veclen;
  };
  for (Case c : {Case{-1, 4}, Case{1, 3}, Case{0, 1}, Case{9, 4}}) {
    fp.component = c.component;
    // The arguments after the model are step, sub-volume, number of sub-volumes, cells and nodes;
    // the first three become the padded parts of the file name. The node count is larger than 32
    // bits can hold and must still be printed in full.
    ASSERT_EQ(write_kvsml_xmls(fp, m, 3, 5, 64, 17, 123456789012LL), 0);
    EXPECT_EQ(Scratch::slurp(d.path("case_00003_0000005_0000064.kvsml")),
              expected_kvsml("tetrahedra", 123456789012LL, c.veclen, 17, "case_00003_0000005_0000064",
                             "case_0000005_0000064"))
        << "component " << c.component;
  }
  // An empty sub-volume still gets its file; the value name follows the step.
  fp.component = -1;
  ASSERT_EQ(write_kvsml_xmls(fp, m, 12, 8, 8, 0, 0), 0);
  EXPECT_EQ(Scratch::slurp(d.path("case_00012_0000008_0000008.kvsml")),
            expected_kvsml("tetrahedra", 0, 4, 0, "case_00012_0000008_0000008", "case_0000008_0000008"));
  // The loop kept rewriting the file of step 3, so two object files are left to parse here: that
  // one and the empty sub-volume's of step 12.
  EXPECT_EQ(kvsml_xml_problems(kvsml_files_below(d.dir)), "");
}

// Pins the cell_type word for the element types 0 to 15, with the type as index into the table. A
// type without a word of its own, such as 0 or 8, is no error: the call still returns 0 and writes
// "unknown" into a well-formed file.
TEST(Kvsml, CellTypeTable) {
  const char* words[16] = {"unknown",   "unknown",    "triangle",   "quadratic",
                           "tetrahedra", "pyramid",   "prism",      "hexahedra",
                           "unknown",   "triangle2",  "quadratic2", "quadratic tetrahedra",
                           "unknown",   "unknown",    "quadratic hexahedra", "unknown"};
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  for (int t = 0; t < 16; ++t) {
    m.m_element_type = static_cast<int8_t>(t);
    ASSERT_EQ(write_kvsml_xmls(fp, m, 1, 1, 1, 1, 1), 0);
    std::string text = Scratch::slurp(d.path("case_00001_0000001_0000001.kvsml"));
    EXPECT_NE(text.find("        <UnstructuredVolumeObject cell_type=\"" + std::string(words[t]) + "\">\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(kvsml_xml_problems({d.path("case_00001_0000001_0000001.kvsml")}), "") << t;
  }
}

// Holds the same bytes twice, as integers and as floats. The summary's fields are all 4 bytes
// wide, so one word index serves both views: word n starts at byte 4 n, and the test picks the
// view that fits the field.
struct SvxReader {
  std::vector<int32_t> i;
  std::vector<float> f;
  explicit SvxReader(const std::string& bytes) : i(ints_of(bytes)), f(floats_of(bytes)) {}
};

TEST(Svx, FieldsOneToFourteen) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  m.run.out_num = 3;
  m.m_nsteps = 2;
  // Ranges of step s, kind k: min 10 s + k, max 10 s + k + 0.5.
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 3; ++k) {
      // The tables are filled step by step, so step s, kind k lies at 3 s + k. Entry 3 is
      // therefore step 1, kind 0, which is the "[3]" looked for in the run log below.
      m.m_value_min.push_back(10.0f * s + k);
      m.m_value_max.push_back(10.0f * s + k + 0.5f);
      m.mt_nullflag.push_back(s);
      m.mt_nulldata.push_back(-1.0f * k);
    }
  m.m_elemtypes[0] = 6;  // a mixed mesh reports its first element's type
  struct Layout {
    int8_t file_type;
    int32_t field;
  };
  for (Layout l : {Layout{0, 0}, Layout{1, 1}, Layout{2, 2}, Layout{3, 2}}) {
    fp.file_type = static_cast<OutputLayout>(l.file_type);
    ASSERT_EQ(write_svx(fp, m, m.m_min, m.m_max), 0);
    // Written under the temporary name; the commit renames it into place.
    const std::string name = d.path("case.svx");
    // The fixed part is 15 words, nine integers and six floats, which makes 60 bytes. Each of the
    // 8 sub-volumes adds 32: a node count, an element count and a box of six floats.
    ASSERT_EQ(file_size_of(name + ".tmp"), 60 + 32 * 8);
    // Must follow write_svx, since it appends to the same temporary file: one min and max pair, 8
    // bytes, for each of 2 steps and 3 kinds. The file grows from 316 to 364 bytes.
    ASSERT_EQ(write_svx_value(fp, m), 0);
    ASSERT_EQ(file_size_of(name + ".tmp"), 60 + 32 * 8 + 8 * 2 * 3);
    ASSERT_EQ(commit_summary(fp.out_dir, fp.out_prefix), 0);
    EXPECT_FALSE(file_exists(name + ".tmp"));
    ASSERT_EQ(file_size_of(name), 60 + 32 * 8 + 8 * 2 * 3);
    SvxReader r(Scratch::slurp(name));
    // Words 0 to 8 are nodes, elements, element type, the layout's field, run.out_num, kinds,
    // first step, last step and sub-volumes. Layouts 2 and 3 share the field value 2.
    EXPECT_EQ(std::vector<int32_t>(r.i.begin(), r.i.begin() + 9), (std::vector<int32_t>{6, 3, 6, l.field, 3, 3, 1, 2, 8}));
    EXPECT_EQ(std::vector<float>(r.f.begin() + 9, r.f.begin() + 15),
              (std::vector<float>{0.5f, 0.0f, -5.0f, 5.5f, 50.0f, 0.0f}));
    // Node counts are per sub-volume, so a node used by two of them counts twice: 4 + 4 is more
    // than the mesh's 6 nodes. The element counts that follow, 2 + 1, do add up to its 3 elements.
    EXPECT_EQ(std::vector<int32_t>(r.i.begin() + 15, r.i.begin() + 23), (std::vector<int32_t>{4, 4, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(r.i.begin() + 23, r.i.begin() + 31), (std::vector<int32_t>{2, 1, 0, 0, 0, 0, 0, 0}));
    for (int s = 0; s < 8; ++s) {
      // The root is tree node 0, so sub-volume 0 is node 1 and its box reads 1, 2, -1 to 1.5,
      // 2.25, 0. The boxes start at word 31, after 15 fixed words and 8 + 8 counts.
      float j = static_cast<float>(1 + s);  // leaf index of sub-volume s
      EXPECT_EQ(std::vector<float>(r.f.begin() + 31 + 6 * s, r.f.begin() + 37 + 6 * s),
                (std::vector<float>{j, 2 * j, -j, j + 0.5f, 2 * j + 0.25f, -j + 1}))
          << s;
    }
    // Word 79 is 31 + 6 * 8, the first one after the boxes.
    std::vector<float> ranges(r.f.begin() + 79, r.f.end());
    EXPECT_EQ(ranges, (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 10, 10.5f, 11, 11.5f, 12, 12.5f}));
  }
  // A structured grid reports m_element_type.
  fp.struct_grid = 1;
  m.shape.structured = true;
  ASSERT_EQ(write_svx(fp, m, m.m_min, m.m_max), 0);
  // Read under the temporary name because this write is not committed; case.svx still holds the
  // last layout's summary. The 4 is m_element_type, although the first entry of m_elemtypes is
  // still 6.
  EXPECT_EQ(SvxReader(Scratch::slurp(d.path("case.svx.tmp"))).i[2], 4);

  const std::string run = d.run_log();
  EXPECT_NE(run.find(" all min-max\n           0.50000000,          0.00000000,         -5.00000000\n"),
            std::string::npos);
  EXPECT_NE(run.find(" min-max 0001:\n"), std::string::npos);
  EXPECT_NE(run.find(" min-max 0008:\n"), std::string::npos);
  // Only leaves are logged, so the root, node 0, must not appear.
  EXPECT_EQ(run.find(" min-max 0000:\n"), std::string::npos);
  // The minus sign belongs there: the null value of kind 0 is -1.0f * 0, a negative zero, and
  // printf keeps its sign.
  EXPECT_NE(run.find(" step:1\n flag :                    1, data :      -0.000000000000\n"
                     " [3] maxv :      10.500000000000, minv :      10.000000000000\n"),
            std::string::npos);
  EXPECT_EQ(d.err_log(), "");
}

// The one description of the summary's layout (output/svx_layout.h), which
// lumo_check and the fixtures read, finds every field where the writer put
// it; the bytes themselves are pinned by FieldsOneToFourteen.
TEST(Svx, LayoutDescriptionFindsTheWrittenFields) {
  namespace svx = lumo::svx;
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  m.m_nsteps = 2;
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 3; ++k) {
      m.m_value_min.push_back(10.0f * s + k);
      m.m_value_max.push_back(10.0f * s + k + 0.5f);
      m.mt_nullflag.push_back(0);
      m.mt_nulldata.push_back(0.0f);
    }
  ASSERT_EQ(write_svx(fp, m, m.m_min, m.m_max), 0);
  ASSERT_EQ(write_svx_value(fp, m), 0);
  const std::string b = Scratch::slurp(d.path("case.svx.tmp"));
  // The offsets behind the fixed part depend on these counts, so the same V, S and K must go into
  // each call. With 8, 2 and 3 the size comes to 364 bytes.
  const int64_t V = m.m_nvolumes, S = 2, K = 3;
  ASSERT_EQ(static_cast<int64_t>(b.size()), svx::file_size(V, S, K));
  // Offsets are in bytes, not words. The copy through memcpy reads a value from the character
  // buffer without breaking alignment or aliasing rules.
  auto i32 = [&](int64_t off) {
    int32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
  };
  auto f32 = [&](int64_t off) {
    float v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
  };
  EXPECT_EQ(i32(svx::header_offset(svx::kNodes)), m.m_nnodes);
  EXPECT_EQ(i32(svx::header_offset(svx::kElements)), m.m_nelements);
  EXPECT_EQ(i32(svx::header_offset(svx::kKinds)), K);
  EXPECT_EQ(i32(svx::header_offset(svx::kFirstStep)), fp.start_step);
  EXPECT_EQ(i32(svx::header_offset(svx::kLastStep)), fp.end_step);
  EXPECT_EQ(i32(svx::header_offset(svx::kSubVolumes)), V);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(f32(svx::volume_offset() + 4 * a), m.m_min[a]);
    // The three minimum floats take 12 bytes, so the maximum starts right after them.
    EXPECT_EQ(f32(svx::volume_offset() + 12 + 4 * a), m.m_max[a]);
  }
  for (int64_t i = 0; i < V; ++i) {
    EXPECT_EQ(i32(svx::node_count_offset(V, i)), m.m_nodes_per_subvolume[static_cast<size_t>(i)]);
    EXPECT_EQ(i32(svx::element_count_offset(V, i)), m.m_elems_per_subvolume[static_cast<size_t>(i)]);
    const Box& box = m.tree[static_cast<size_t>(m.first_leaf() + i)].box;
    EXPECT_EQ(f32(svx::box_offset(V, i)), box.min[0]);
    // The box is six floats, minimum first, so byte 20 is its last one, the z maximum. Checking
    // the first and last float pins both ends of the box.
    EXPECT_EQ(f32(svx::box_offset(V, i) + 20), box.max[2]);
  }
  for (int64_t s = 0; s < S; ++s)
    for (int64_t k = 0; k < K; ++k) {
      EXPECT_EQ(f32(svx::range_offset(V, K, s, k)), 10.0f * s + k);
      EXPECT_EQ(f32(svx::range_offset(V, K, s, k) + 4), 10.0f * s + k + 0.5f);
    }
}

// The object text of output/kvsml_text.h, which lumo_check compares a set's
// files with, is the text the converter writes.
TEST(Kvsml, OneTextForWriterAndChecker) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  // Type 12 has no word of its own, so the two texts must also agree on "unknown".
  for (int t : {2, 7, 11, 12}) {
    m.m_element_type = static_cast<int8_t>(t);
    ASSERT_EQ(write_kvsml_xmls(fp, m, 3, 5, 64, 17, 42), 0);
    lumo::kvsml::Object o;
    o.element_type = t;
    o.nnodes = 42;
    // No single component is selected here, so the file's vector length covers all kinds.
    o.veclen = m.m_nkinds;
    o.ncells = 17;
    o.value_base = "case_00003_0000005_0000064";
    o.geom_base = "case_0000005_0000064";
    EXPECT_EQ(Scratch::slurp(d.path("case_00003_0000005_0000064.kvsml")), lumo::kvsml::text(o)) << t;
  }
}

TEST(Svx, LeafCornersInTheRunLogAsPrintfWritesThem) {
  // Many leaves, with corners that repeat (shared faces) and corners that
  // are all different (awkward values, far more than any table of them
  // holds), in the order the leaves come.
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  make_tree(m, 4);
  // The deeper tree has more leaves than the fixture's eight, and the summary holds one count of
  // each sort per leaf, so both tables are resized to match.
  m.m_nodes_per_subvolume.assign(static_cast<size_t>(m.m_nvolumes), 0);
  m.m_elems_per_subvolume.assign(static_cast<size_t>(m.m_nvolumes), 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-3.0e4f, 3.0e4f);
  const float shared[3] = {0.1f, -0.0f, 123456.789f};
  std::string expected;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    tree_node& t = m.tree[static_cast<size_t>(m.first_leaf() + i)];
    float* c[6] = {&t.box.min[0], &t.box.min[1], &t.box.min[2], &t.box.max[0], &t.box.max[1], &t.box.max[2]};
    // Each leaf gets exactly two shared values, one 0.1 and one -0.0, and four random ones. For
    // leaf 0 the corners a = 0 and a = 3 are shared; for leaf 1 they are a = 2 and a = 5. The
    // random corners need not be ordered, as only their printing is tested.
    for (int a = 0; a < 6; ++a) *c[a] = (i + a) % 3 == 0 ? shared[(i + a) % 2] : u(rng);
    char line[256];
    std::snprintf(line, sizeof line, " min-max %04d:\n %20.8f,%20.8f,%20.8f\n %20.8f,%20.8f,%20.8f\n",
                  m.first_leaf() + i, t.box.min[0], t.box.min[1], t.box.min[2], t.box.max[0], t.box.max[1], t.box.max[2]);
    expected += line;
  }
  ASSERT_EQ(write_svx(fp, m, m.m_min, m.m_max), 0);
  const std::string run = d.run_log();
  // Node 585 is the first leaf: 1 + 8 + 64 + 512 nodes lie above it. The comparison takes one
  // unbroken stretch of the log, so a missing, reordered or extra line between leaves fails it.
  const size_t at = run.find(" min-max 0585:\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(run.substr(at, expected.size()), expected);
}

TEST(Svx, CountBeyondThirtyTwoBitsIsRefused) {
  Scratch d;
  Fparam fp;
  Model m;
  make_tet_model(fp, m);
  fp.out_dir = d.dir;
  // 2^32 cut to 32 bits would be stored as 0, a count that looks valid. The writer has to return
  // 255 and name the full number instead.
  m.m_nnodes = int64_t{1} << 32;
  EXPECT_EQ(write_svx(fp, m, m.m_min, m.m_max), 255);
  EXPECT_NE(d.err_log().find("node count 4294967296 does not fit in a 32-bit field"), std::string::npos);
}

}  // namespace
