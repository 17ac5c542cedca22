// The converter end to end on UCD binary input: the real binary on small
// generated meshes, every output file compared byte by byte with what was
// worked out by hand, the run-log frame of a pass, and the stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/io/strfmt.h"
#include "run_binary.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

void put_i(std::string& b, int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void put_f(std::string& b, float v) { b.append(reinterpret_cast<const char*>(&v), 4); }

// ---------------------------------------------------------------------------
// The hand-countable case. Seven nodes in the box (0,0,0)-(4,2,2), whose
// midpoints are x 2, y 1, z 1; n_layer 1 gives 8 sub-volumes.
//
//   pos id  coordinates     used by
//   0   11  (0,0,0)         E1        E1 (id 101) = 11 12 13 14: first node
//   1   12  (2,0,0)         E1 E2       (0,0,0) -> octant 0 -> sub-volume 0
//   2   13  (0,2,0)         E1        E2 (id 102) = 16 15 12 14: first node
//   3   14  (0,0,2)         E1 E2       (4,0,0) -> octant 1 -> sub-volume 1
//   4   15  (4,2,2)         E2
//   5   16  (4,0,0)         E2        sub-volumes 2..7 are empty
//   6   17  (1,1,1)         none
//
// Sub-volume 0: nodes 0 1 2 3 (local 1..4), connection 0 1 2 3.
// Sub-volume 1: nodes 1 3 4 5 (local 1..4), connection 3 2 0 1.
// Components: node "p" (1 kind), node "v" (2 kinds), element "e" (1 kind,
// null flag 1, null value -1): 3 components, 4 kinds.
// ---------------------------------------------------------------------------

const float kCoords[7][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {4, 2, 2}, {4, 0, 0}, {1, 1, 1}};
const std::vector<int32_t> kSvNodes[2] = {{0, 1, 2, 3}, {1, 3, 4, 5}};
const std::vector<int32_t> kSvConnect[2] = {{0, 1, 2, 3}, {3, 2, 0, 1}};
const int kSteps = 3;
const int kKinds = 4;

ucdbin_fx::Mesh small_mesh() {
  ucdbin_fx::Mesh m;
  for (int i = 0; i < 7; ++i) m.add_node(11 + i, kCoords[i][0], kCoords[i][1], kCoords[i][2]);
  m.add_element(101, 1, 4, {11, 12, 13, 14});
  m.add_element(102, 2, 4, {16, 15, 12, 14});
  m.node_comps = {{"p", "Pa", 1, 0, 0.0f}, {"v", "m/s", 2, 0, 0.0f}};
  m.elem_comps = {{"e", "J", 1, 1, -1.0f}};
  return m;
}

// Element values: step 2 has element 1 null, step 3 both.
const float kElemValues[kSteps][2] = {{1, 2}, {-1, 5}, {-1, -1}};
// The element kind averaged onto each node, by hand, null value -1 where no
// element around the node counts (node 6 has no element at all).
const float kNodeE[kSteps][7] = {{1, 1.5f, 1, 1.5f, 2, 2, -1}, {-1, 5, -1, 5, 5, 5, -1}, {-1, -1, -1, -1, -1, -1, -1}};

float node_value(int s, int pos, int kind) {
  switch (kind) {
    case 0: return static_cast<float>(10 * s + pos);
    case 1: return static_cast<float>(100 * s + pos);
    case 2: return -static_cast<float>(pos) - 0.5f * static_cast<float>(s);
    default: return kNodeE[s - 1][pos];
  }
}

ucdbin_fx::StepValues small_values(int s) {
  ucdbin_fx::StepValues v;
  for (int i = 0; i < 7; ++i)
    for (int k = 0; k < 3; ++k) v.node.push_back(node_value(s, i, k));
  v.elem = {kElemValues[s - 1][0], kElemValues[s - 1][1]};
  return v;
}

// Step 1: the geometry file (no markers). Step 2: a data file. Step 3: a
// full file with markers, which the reader always takes as a full file.
void write_small_series(const std::string& dir) {
  fs::create_directories(dir + "/in");
  const ucdbin_fx::Mesh mesh = small_mesh();
  ucdbin_fx::Options opt;
  opt.step_no = 1;
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, small_values(1), opt));
  opt.step_no = 2;
  ASSERT_TRUE(ucdbin_fx::write_data_file(dir + "/in/case00002.inp", mesh, small_values(2), opt));
  opt.step_no = 3;
  opt.markers = true;
  ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00003.inp", mesh, small_values(3), opt));
}

std::string sv_coord(int sv) {
  std::string b;
  if (sv < 2)
    for (int32_t p : kSvNodes[sv])
      for (int a = 0; a < 3; ++a) put_f(b, kCoords[p][a]);
  return b;
}

std::string sv_connect(int sv) {
  std::string b;
  if (sv < 2)
    for (int32_t c : kSvConnect[sv]) put_i(b, c);
  return b;
}

// Values of sub-volume sv at step s as a value file holds them.
std::string sv_values(int sv, int s, int component) {
  std::string b;
  if (sv >= 2) return b;
  const std::vector<int32_t>& nodes = kSvNodes[sv];
  if (component < 0) {
    for (int k = 0; k < kKinds; ++k)
      for (int32_t p : nodes) put_f(b, node_value(s, p, k));
    return b;
  }
  int first = 0, count = kKinds;  // beyond the last component: every kind
  if (component == 0) first = 0, count = 1;
  if (component == 1) first = 1, count = 2;
  if (component == 2) first = 3, count = 1;
  for (int32_t p : nodes)
    for (int k = first; k < first + count; ++k) put_f(b, node_value(s, p, k));
  return b;
}

// The same values as the combined value file holds them: kind-major, the
// kinds that the component does not select filled with 0.
std::string sv_values_combined(int sv, int s, int component) {
  std::string b;
  if (sv >= 2) return b;
  int first = 0, count = kKinds;
  if (component == 0) first = 0, count = 1;
  if (component == 1) first = 1, count = 2;
  if (component == 2) first = 3, count = 1;
  for (int k = 0; k < kKinds; ++k)
    for (int32_t p : kSvNodes[sv]) put_f(b, k >= first && k < first + count ? node_value(s, p, k) : 0.0f);
  return b;
}

// Values per node in a value file, which the KVSML veclen states: every
// kind, the kinds of the selected component ("v" has 2), or every kind again
// for a number beyond the last component.
int values_per_node(int component) {
  const int veclen[3] = {1, 2, 1};
  return component >= 0 && component < 3 ? veclen[component] : kKinds;
}

std::string kvsml(int s, int sv, int component) {
  const int nodes = sv < 2 ? 4 : 0, cells = sv < 2 ? 1 : 0;
  const std::string geo = strfmt("o_%07d_0000008", sv + 1);
  const std::string val = strfmt("o_%05d_%07d_0000008", s, sv + 1);
  return "<?xml version=\"1.0\" ?>\n<KVSML>\n    <Object type=\"UnstructuredVolumeObject\">\n"
         "        <UnstructuredVolumeObject cell_type=\"tetrahedra\">\n" +
         strfmt("            <Node nnodes=\"%d\">\n", nodes) +
         strfmt("                <Value veclen=\"%d\">\n", values_per_node(component)) +
         "                    <DataArray type=\"float\" file=\"" + val + "_value.dat\" format=\"binary\" />\n"
         "                </Value>\n                <Coord>\n"
         "                    <DataArray type=\"float\" file=\"" + geo + "_coord.dat\" format=\"binary\" />\n"
         "                </Coord>\n            </Node>\n" +
         strfmt("            <Cell ncells=\"%d\">\n", cells) +
         "                <Connection>\n"
         "                    <DataArray type=\"uint\"  file=\"" + geo + "_connect.dat\" format=\"binary\" />\n"
         "                </Connection>\n            </Cell>\n        </UnstructuredVolumeObject>\n"
         "    </Object>\n</KVSML>\n";
}

// Octant boxes of the eight leaves as lower, upper corner.
std::string leaf_boxes() {
  const int lowx[8] = {1, 0, 0, 1, 1, 0, 0, 1}, lowy[8] = {1, 1, 0, 0, 0, 0, 1, 1}, lowz[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  std::string b;
  for (int l = 0; l < 8; ++l) {
    put_f(b, lowx[l] ? 0 : 2);
    put_f(b, lowy[l] ? 0 : 1);
    put_f(b, lowz[l] ? 0 : 1);
    put_f(b, lowx[l] ? 2 : 4);
    put_f(b, lowy[l] ? 1 : 2);
    put_f(b, lowz[l] ? 1 : 2);
  }
  return b;
}

std::string svx_head(int layout, int out_num) {
  std::string b;
  for (int32_t v : {7, 2, 4, layout, out_num, kKinds, 1, kSteps, 8}) put_i(b, v);
  for (float v : {0.f, 0.f, 0.f, 4.f, 2.f, 2.f}) put_f(b, v);
  for (int32_t v : {4, 4, 0, 0, 0, 0, 0, 0}) put_i(b, v);
  for (int32_t v : {1, 1, 0, 0, 0, 0, 0, 0}) put_i(b, v);
  return b + leaf_boxes();
}

// Ranges over all seven nodes; the element kind leaves its nulls out, and
// a step where all of it is null keeps the two start values.
std::string svx_ranges() {
  std::string b;
  for (int s = 1; s <= kSteps; ++s) {
    for (float v : {10.f * s, 10.f * s + 6, 100.f * s, 100.f * s + 6, -6 - 0.5f * s, -0.5f * s}) put_f(b, v);
    if (s == 1) put_f(b, 1), put_f(b, 2);
    if (s == 2) put_f(b, 5), put_f(b, 5);
    if (s == 3) put_f(b, FLT_MAX), put_f(b, -FLT_MAX);
  }
  return b;
}

// The data files of an output folder; the manifests, which name the run
// (date, host, paths), are checked by the manifest tests.
std::map<std::string, std::string> dir_contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 14 && name.compare(name.size() - 14, 14, ".manifest.json") == 0) continue;
    out[name] = read_file(e.path().string());
  }
  return out;
}

void expect_same_files(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "missing " << name;
      continue;
    }
    EXPECT_TRUE(it->second == bytes) << name << ": " << it->second.size() << " bytes, want " << bytes.size();
  }
  for (const auto& [name, bytes] : got)
    if (!want.count(name)) ADD_FAILURE() << "unexpected " << name;
}

const char* kSmallParam =
    "in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\nn_layer=1\n"
    "out_dir=out\nout_prefix=o\n";

// Fails the test unless the pieces of run log occur in this order.
void expect_in_order(const std::string& log, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& p : pieces) {
    size_t f = log.find(p, at);
    if (f == std::string::npos) {
      ADD_FAILURE() << "not found in order: [" << p << "]";
      return;
    }
    at = f + p.size();
  }
}

TEST(ConvertE2e, GeometryStageCountsAndFrameOfAPass) {
  const std::string dir = make_temp_dir("e2e_counts");
  write_small_series(dir);
  fs::create_directories(dir + "/out");
  ASSERT_TRUE(write_file(dir + "/p.param", kSmallParam));
  RunResult r = run_filter({"p.param"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");
  const std::string log = read_file(dir + "/lumo_filter.log.0000");
  std::vector<std::string> frame = {
      " \n\n #### numpe   :   1, mype   :   0\n",
      " |||| Fparam.ucd_inp : , m_multi_element : 0\n",
      " ||   read ucd binary data start.\n",
      " ||   read ucd binary data end.\n",
      " #### m_nsteps         = 3, m_nvolumes  = 8\n"
      " #### m_ncomponents    = 3, m_nkinds    = 4\n"
      " #### m_nnodecomponents= 2, m_nnodekinds= 3\n"
      " #### m_nelemcomponents= 1, m_nelemkinds= 1\n"
      "   total number of grids       :          7\n"
      "   total number of elements    :          2\n"
      "   total number of sub-volumes :          8\n"
      "   total number of steps       :          3\n"
      "   min.x                       : 0.000000\n"
      "   min.y                       : 0.000000\n"
      "   min.z                       : 0.000000\n"
      "   max.x                       : 4.000000\n"
      "   max.y                       : 2.000000\n"
      "   max.z                       : 2.000000\n",
      " |||| set sub-volume informations start.\n",
      "      rank_nodes  : 8, rank_elems  : 2\n |||| set sub-volume informations end.\n",
      " |||| output (file_type=0) start.\n",
      " |||| output (file_type=0) end.\n",
      " |||| output svx file start.\n",
      " |||| output svx file end.\n",
      " |||| m_nelemcomponents.\n"};
  for (int s = 1; s <= kSteps; ++s) {
    frame.push_back(strfmt(" :::: time_step %d start.\n |||| read variable data start.\n", s));
    frame.push_back(" |||| read variable data end.\n");
    for (int i = 0; i < 8; ++i) {
      const int n = i < 2 ? 4 : 0, e = i < 2 ? 1 : 0;
      frame.push_back(strfmt(" ||| volm_loop    : %d\n  ||| subvolume_id : %d\n  |||  subvolume_elems : %d\n"
                             "  |||  subvolume_nodes : %d\n  |||  subvolume_conns : %d\n",
                             i, i + 1, e, n, n));
    }
    frame.push_back(strfmt(" :::: time_step %d end.\n", s));
  }
  frame.push_back(" Fparam.file_type 0\n mpidiv_v         1\n");
  expect_in_order(log, frame);
  fs::remove_all(dir);
}

// Every output file of the hand-countable case, in each layout.
TEST(ConvertE2e, OutputFilesByteByByte) {
  struct Case {
    int file_type;
    const char* extra;  // further parameter lines
    int component;
    int out_num;        // as the summary file records it
  };
  const Case cases[] = {
      {0, "", -1, 0},
      {0, "component=0\n", 0, 0},
      {0, "component=1\n", 1, 0},
      {0, "component=2\n", 2, 0},
      {0, "component=3\n", 3, 0},  // beyond the last component
      {1, "file_number=0\n", -1, 8},
      {1, "file_number=3\n", -1, 3},
      {1, "file_number=10\n", -1, 10},
      {1, "file_number=3\ncomponent=1\n", 1, 3},
      {2, "", -1, 0},
      {2, "component=1\n", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strfmt("file_type %d, %s", c.file_type, c.extra));
    const std::string dir = make_temp_dir("e2e_layout");
    write_small_series(dir);
    fs::create_directories(dir + "/out");
    ASSERT_TRUE(write_file(dir + "/p.param", std::string(kSmallParam) + strfmt("file_type=%d\n", c.file_type) + c.extra));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");

    std::map<std::string, std::string> want;
    want["o.svx"] = svx_head(c.file_type == 0 ? 0 : c.file_type == 1 ? 1 : 2, c.out_num) + svx_ranges();
    if (c.file_type == 0) {
      for (int sv = 0; sv < 8; ++sv) {
        want[strfmt("o_%07d_0000008_coord.dat", sv + 1)] = sv_coord(sv);
        want[strfmt("o_%07d_0000008_connect.dat", sv + 1)] = sv_connect(sv);
        for (int s = 1; s <= kSteps; ++s) {
          want[strfmt("o_%05d_%07d_0000008.kvsml", s, sv + 1)] = kvsml(s, sv, c.component);
          want[strfmt("o_%05d_%07d_0000008_value.dat", s, sv + 1)] = sv_values(sv, s, c.component);
        }
      }
    } else if (c.file_type == 1) {
      // Groups of consecutive sub-volumes, the first 8 mod out_num one larger.
      int first = 0;
      for (int g = 0; g < c.out_num; ++g) {
        const int size = 8 / c.out_num + (g < 8 % c.out_num ? 1 : 0);
        const int last = first + size - 1;
        std::string b;
        put_i(b, first);
        put_i(b, last);
        for (int sv = first; sv <= last; ++sv) b += sv_connect(sv) + sv_coord(sv);
        for (int s = 1; s <= kSteps; ++s)
          for (int sv = first; sv <= last; ++sv) b += sv_values(sv, s, c.component);
        want[strfmt("o_%07d_%07d.dat", g + 1, c.out_num)] = b;
        first = last + 1;
      }
    } else if (c.file_type == 2) {
      want["o_coord.dat"] = sv_coord(0) + sv_coord(1);
      want["o_connect.dat"] = sv_connect(0) + sv_connect(1);
      for (int s = 1; s <= kSteps; ++s)
        want[strfmt("o_%05d_value.dat", s)] = sv_values_combined(0, s, c.component) + sv_values_combined(1, s, c.component);
    }
    expect_same_files(dir_contents(dir + "/out"), want);
    fs::remove_all(dir);
  }
}

// elem_ave picks the first depth whose average is not above it, unless
// n_layer is given.
TEST(ConvertE2e, ElemAveChoosesTheDepth) {
  struct Case {
    const char* lines;
    int nvolumes;
  };
  const Case cases[] = {
      {"element_average=64\n", 1}, {"element_average=63\n", 8}, {"element_average=8\n", 8},
      {"element_average=7\n", 64}, {"ave_element=1\n", 64},     {"element_average=8\nn_layer=0\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string dir = make_temp_dir("e2e_elemave");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(4, 4, 4);  // 64 elements
    ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, ucdbin_fx::make_hex_values(mesh, 1),
                                           ucdbin_fx::Options()));
    ASSERT_TRUE(write_file(dir + "/p.param", std::string("in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\n"
                                                          "end_step=1\nout_dir=out\nout_prefix=o\nfile_type=2\n") +
                                                 c.lines));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(dir + "/lumo_filter.log.0000").find(strfmt(" #### m_nsteps         = 1, m_nvolumes  = %d\n", c.nvolumes)),
              std::string::npos);
    EXPECT_EQ(read_file(dir + "/out/o.svx").size(), static_cast<size_t>(60 + 32 * c.nvolumes + 8 * 4));
    fs::remove_all(dir);
  }
}

// Stops: the callee's line, the driver's line, exit status 1, and one line
// on standard error.
TEST(ConvertE2e, FailuresStopWithStatusOne) {
  struct Case {
    const char* what;
    const char* lines;  // appended to the parameters
    int step2;          // 0: as written, 1: missing, 2: a data file with markers,
                        // 3 to 5: folders in out where files belong (below)
    std::string err;
  };
  const Case cases[] = {
      // Every step file is looked at before anything is read or written.
      {"missing step file", "", 1,
       " can not open in/case00002.inp.\n the step file of step 2 can not be read: the run asks for steps 1 to 3.\n"},
      // A file whose marker mode differs from the geometry file's is read
      // as a full file; a data file in that mode is refused, not misread.
      {"data file with markers", "", 2,
       " in/case00002.inp holds 2 nodes, the geometry 7.\n read_ucdbin_data error.\n"},
      // The lock file is the first file a run creates in out_dir: a missing
      // out_dir stops the run before any input is read.
      {"no out_dir", "out_dir=nodir\n", 0,
       " can not create the lock file nodir/o.lock (No such file or directory).\n"},
      {"no out_dir, layout 2", "out_dir=nodir\nfile_type=2\n", 0,
       " can not create the lock file nodir/o.lock (No such file or directory).\n"},
      {"out_dir under a file", "out_dir=plain/sub\n", 0,
       " can not create the lock file plain/sub/o.lock (Not a directory).\n"},
      // The first file of each layout can not be opened (a folder of its name).
      {"first file of layout 0", "", 3, " can not open out/o_0000001_0000008_coord.dat.\n write_geom error.\n"},
      {"first file of layout 1", "file_type=1\nfile_number=2\n", 3, " can not open out/o_0000001_0000002.dat.\n"},
      {"first file of layout 2", "file_type=2\n", 3, " can not open out/o_coord.dat.\n"},
      // An old summary (or temporary) that can not be removed would pass
      // for the new set's.
      {"old temporary can not be removed", "file_type=2\n", 4, " can not remove out/o.svx.tmp (Is a directory).\n"},
      {"old summary can not be removed", "", 5, " can not remove out/o.svx (Is a directory).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("e2e_fail");
    write_small_series(dir);
    fs::create_directories(dir + "/out");
    ASSERT_TRUE(write_file(dir + "/plain", "a regular file\n"));
    if (c.step2 == 1) fs::remove(dir + "/in/case00002.inp");
    // A folder where the first output file of the layout belongs.
    if (c.step2 == 3)
      for (const char* f : {"o_0000001_0000008_coord.dat", "o_0000001_0000002.dat", "o_coord.dat"})
        fs::create_directories(dir + "/out/" + f);
    if (c.step2 == 4) fs::create_directories(dir + "/out/o.svx.tmp/x");
    if (c.step2 == 5) fs::create_directories(dir + "/out/o.svx/x");
    if (c.step2 == 2) {
      ucdbin_fx::Options opt;
      opt.markers = true;
      opt.step_no = 2;
      ASSERT_TRUE(ucdbin_fx::write_data_file(dir + "/in/case00002.inp", small_mesh(), small_values(2), opt));
    }
    ASSERT_TRUE(write_file(dir + "/p.param", std::string(kSmallParam) + c.lines));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), c.err);
    // One line on standard error says why: the first line of the error log.
    EXPECT_EQ(r.err, "lumo_filter: " + c.err.substr(1, c.err.find('\n') - 1) +
                         details_in(dir) + "\n");
    if (c.step2 == 1) {
      EXPECT_TRUE(fs::is_empty(dir + "/out"));
    }
    if (c.step2 == 2) {
      // Step 1 is complete, step 2 has nothing, and there is no summary:
      // neither a committed one nor the temporary it was written under.
      std::map<std::string, std::string> got = dir_contents(dir + "/out");
      EXPECT_EQ(got.count("o.svx"), 0u);
      EXPECT_EQ(got.count("o.svx.tmp"), 0u);
      EXPECT_EQ(got.count("o.lock"), 0u);
      EXPECT_EQ(got["o_00001_0000002_0000008_value.dat"], sv_values(1, 1, -1));
      EXPECT_EQ(got.count("o_00002_0000001_0000008.kvsml"), 0u);
      EXPECT_EQ(got.count("o_00002_0000001_0000008_value.dat"), 0u);
    }
    fs::remove_all(dir);
  }
}

// A mesh of one hexahedron and one tetrahedron converted one element type
// at a time: the split writes per-type step files into out_dir, then one
// pass per type that occurs reads them back under the prefixes 04-o, 07-o.
//
//   nodes 1 (0,0,0) 2 (1,0,0) 3 (1,1,0) 4 (0,1,0) 5 (0,0,1) 6 (1,0,1)
//         7 (1,1,1) 8 (0,1,1) 9 (2,0,0)
//   hexahedron 1..8; tetrahedron 2 9 3 6
// The tetrahedron's nodes 2 3 6 9 are local 1..4, so its connection is
// 0 3 1 2; the hexahedron keeps its numbering.
TEST(ConvertE2e, MixedElementTypesOnePassPerType) {
  const float xyz[9][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                           {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {2, 0, 0}};
  struct Case {
    const char* lines;
    bool inputs_kept;
  };
  // temp_delete is on unless the parameters turn it off.
  const Case cases[] = {{"", false}, {"temp_delete=0\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string dir = make_temp_dir("e2e_mixed");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    ucdbin_fx::Mesh mesh;
    for (int i = 0; i < 9; ++i) mesh.add_node(i + 1, xyz[i][0], xyz[i][1], xyz[i][2]);
    mesh.add_element(1, 3, 7, {1, 2, 3, 4, 5, 6, 7, 8});
    mesh.add_element(2, 5, 4, {2, 9, 3, 6});
    mesh.node_comps = {{"p", "Pa", 1, 0, 0.0f}};
    for (int s = 1; s <= 2; ++s) {
      ucdbin_fx::StepValues v;
      for (int i = 0; i < 9; ++i) v.node.push_back(static_cast<float>(10 * s + i));
      ucdbin_fx::Options opt;
      opt.step_no = s;
      ASSERT_TRUE(ucdbin_fx::write_full_file(dir + strfmt("/in/case%05d.inp", s), mesh, v, opt));
    }
    ASSERT_TRUE(write_file(dir + "/p.param", std::string("in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\n"
                                                          "end_step=2\nn_layer=0\nout_dir=out\nout_prefix=o\n"
                                                          "multi_element_type=1\n") +
                                                 c.lines));
    RunResult r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), "");
    std::string skipped;
    for (int t = 0; t < 16; ++t)
      if (t != 4 && t != 7) skipped += strfmt(" m_types[%d]:0\n", t);
    EXPECT_EQ(r.out, skipped);

    std::map<std::string, std::string> want;
    const int tet_nodes[4] = {1, 2, 5, 8};
    std::string tet_coord, hex_coord, tet_conn, hex_conn;
    for (int p : tet_nodes)
      for (int a = 0; a < 3; ++a) put_f(tet_coord, xyz[p][a]);
    for (int p = 0; p < 8; ++p)
      for (int a = 0; a < 3; ++a) put_f(hex_coord, xyz[p][a]);
    for (int32_t v : {0, 3, 1, 2}) put_i(tet_conn, v);
    for (int32_t v = 0; v < 8; ++v) put_i(hex_conn, v);
    want["04-o_0000001_0000001_coord.dat"] = tet_coord;
    want["04-o_0000001_0000001_connect.dat"] = tet_conn;
    want["07-o_0000001_0000001_coord.dat"] = hex_coord;
    want["07-o_0000001_0000001_connect.dat"] = hex_conn;
    for (int s = 1; s <= 2; ++s) {
      std::string tv, hv;
      for (int p : tet_nodes) put_f(tv, static_cast<float>(10 * s + p));
      for (int p = 0; p < 8; ++p) put_f(hv, static_cast<float>(10 * s + p));
      want[strfmt("04-o_%05d_0000001_0000001_value.dat", s)] = tv;
      want[strfmt("07-o_%05d_0000001_0000001_value.dat", s)] = hv;
    }
    std::map<std::string, std::string> got = dir_contents(dir + "/out");
    for (const char* t : {"04", "07"}) {
      for (int s = 1; s <= 2; ++s) {
        const std::string in = strfmt("%s-o%05d.inp", t, s);
        EXPECT_EQ(got.count(in), c.inputs_kept ? 1u : 0u) << in;
        got.erase(in);
        const std::string k = strfmt("%s-o_%05d_0000001_0000001.kvsml", t, s);
        EXPECT_NE(got[k].find(t[1] == '4' ? "cell_type=\"tetrahedra\"" : "cell_type=\"hexahedra\""), std::string::npos)
            << k;
        got.erase(k);
      }
      const std::string svx = got[std::string(t) + "-o.svx"];
      ASSERT_EQ(svx.size(), 60u + 32 + 8 * 2);
      int32_t head[3];
      std::memcpy(head, svx.data(), sizeof head);
      EXPECT_EQ(head[0], t[1] == '4' ? 4 : 8);
      EXPECT_EQ(head[1], 1);
      EXPECT_EQ(head[2], t[1] == '4' ? 4 : 7);
      got.erase(std::string(t) + "-o.svx");
    }
    expect_same_files(got, want);

    // A missing step file stops the run before the split.
    fs::remove_all(dir + "/out");
    fs::create_directories(dir + "/out");
    fs::remove(dir + "/in/case00002.inp");
    fs::remove(dir + "/lumo_filter.err.0000");
    r = run_filter({"p.param"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"),
              " can not open in/case00002.inp.\n the step file of step 2 can not be read: the run asks for steps 1 "
              "to 2.\n");
    EXPECT_TRUE(fs::is_empty(dir + "/out"));
    fs::remove_all(dir);
  }
}

// Runs the filter with a file-size limit, as `ulimit -f` sets it, and
// SIGXFSZ at its default action (death, status 153): the filter ignores the
// signal itself, so that writes beyond the limit fail with EFBIG as on a
// full disk. Returns the shell-style status.
int run_with_size_limit(const std::string& dir, rlim_t limit) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("FILTER_LOGFILE");
    unsetenv("FILTER_ERRFILE");
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
    }
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    execl(LUMO_FILTER_BIN, LUMO_FILTER_BIN, "p.param", static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A full disk: every output file, written past the limit, stops the run
// with "can not write" and the caller's line, never with success.
TEST(ConvertE2e, FullDiskStopsTheRun) {
  struct Case {
    const char* what;
    int n;          // hexahedra per edge of the box
    int file_type;
    rlim_t limit;
    std::string err;
  };
  // 8^3 hexahedra: coordinates 8748 bytes, connections 16384, values of the
  // 8 kinds 23328 per step; the summary file is 92 bytes before the 64 of
  // the ranges. One hexahedron: 96, 32 and 256 bytes; a KVSML file is larger.
  const Case cases[] = {
      {"layout 0 coordinates", 8, 0, 4096, " can not write out/o_0000001_0000001_coord.dat (File too large).\n write_geom error.\n"},
      {"layout 0 KVSML", 1, 0, 512, " can not write out/o_00001_0000001_0000001.kvsml (File too large).\n write_kvsml_xmls error.\n"},
      {"layout 0 values", 8, 0, 20000,
       " can not write out/o_00001_0000001_0000001_value.dat (File too large).\n write_kvsml_value error.\n"},
      {"layout 1 geometry", 8, 1, 4096, " can not write out/o_0000001_0000001.dat (File too large).\n"},
      {"layout 1 values", 8, 1, 30000, " can not write out/o_0000001_0000001.dat (File too large).\n write_value_per_vol error.\n"},
      // Both combined files pass the limit; each is closed and named.
      {"layout 2 geometry", 8, 2, 4096, " can not write out/o_coord.dat (File too large).\n can not write out/o_connect.dat (File too large).\n"},
      {"layout 2 values", 8, 2, 20000, " can not write out/o_00001_value.dat (File too large).\n"},
      // One triangle with one kind (n 0), layout 2: coordinates 36 bytes,
      // connections 12, values 12, the summary 92 and then 8 of ranges.
      {"summary file", 0, 2, 80, " can not write out/o.svx.tmp (File too large).\n write_svx error.\n"},
      {"summary ranges", 0, 2, 96, " can not write out/o.svx.tmp (File too large).\n write_svx_value error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("e2e_full");
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    ucdbin_fx::Mesh mesh;
    if (c.n > 0) {
      mesh = ucdbin_fx::make_hex_mesh(c.n, c.n, c.n);
      mesh.node_comps = {{"w", "", 8, 0, 0.0f}};
    } else {
      for (int n = 0; n < 3; ++n) mesh.add_node(n + 1, n == 1 ? 1.0f : 0.0f, n == 2 ? 1.0f : 0.0f, 0.0f);
      mesh.add_element(1, 1, 2, {1, 2, 3});
      mesh.node_comps = {{"w", "", 1, 0, 0.0f}};
    }
    ucdbin_fx::StepValues v;
    v.node.assign(static_cast<size_t>(mesh.nnodes() * mesh.node_comps[0].veclen), 1.5f);
    ASSERT_TRUE(ucdbin_fx::write_full_file(dir + "/in/case00001.inp", mesh, v, ucdbin_fx::Options()));
    ASSERT_TRUE(write_file(dir + "/p.param", strfmt("in_dir=in\nin_prefix=case\nin_suffix=.inp\nstart_step=1\n"
                                                    "end_step=1\nn_layer=0\nout_dir=out\nout_prefix=o\n"
                                                    "file_type=%d\nfile_number=1\n",
                                                    c.file_type)));
    EXPECT_EQ(run_with_size_limit(dir, c.limit), 1);
    EXPECT_EQ(read_file(dir + "/lumo_filter.err.0000"), c.err);
    fs::remove_all(dir);
  }
}

}  // namespace
