// The UCD binary step reader, called directly after the geometry reader on
// generated step files.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>

#include "input/ucd_input.h"
#include "ucdbin_test_env.h"

using namespace lumo;

using ucdbin_fx::Component;
using ucdbin_fx::Mesh;
using ucdbin_fx::Options;
using ucdbin_fx::RecordWriter;
using ucdbin_fx::StepValues;
using ucdbin_test::Env;
using ucdbin_test::lines_of;
using ucdbin_test::name_of;
using ucdbin_test::padded;

namespace {

// The value is exactly representable as a float, so comparing a stored null with == is reliable.
// It lies far from the values the tests generate, so a real value is not taken for a null.
constexpr float kNull = -100000000.0f;

// A hexahedron, a tetrahedron, a pyramid and a triangle over ten nodes.
// Node components "temp" (null flag) and "vel" (veclen 3, no null flag);
// element component "stress" (veclen 2, null flag).
Mesh mixed_mesh() {
  Mesh m;
  // x runs from -1 to 1 and z up to 2. Tests that check the stored extent or its log lines rely on
  // these limits, so changing a coordinate means changing their numbers too.
  const float xyz[10][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                            {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5f, 0.5f, 2}, {-1, 0.5f, 0.5f}};
  for (int i = 0; i < 10; ++i) m.add_node(i + 1, xyz[i][0], xyz[i][1], xyz[i][2]);
  // The third argument is the element type, which must match the number of nodes listed: 8 nodes
  // for type 7, 4 for type 4, 5 for type 5 and 3 for type 2. The lists hold 20 entries together, a
  // number the log test uses in its size sum. Node 9 lies only in the tetrahedron and node 10 only
  // in the pyramid, which matters once those elements hold nulls.
  m.add_element(101, 1, 7, {1, 2, 3, 4, 5, 6, 7, 8});
  m.add_element(102, 2, 4, {5, 6, 7, 9});
  m.add_element(103, 3, 5, {1, 4, 8, 5, 10});
  m.add_element(104, 2, 2, {2, 3, 7});
  // The fields are name, unit, veclen, null flag and null value. The veclens 1 and 3 make four
  // node kinds, and "stress" adds two element kinds, hence the six values per node and the strides
  // of 4 and 6 throughout the tests.
  m.node_comps = {{"temp", "K", 1, 1, kNull}, {"vel", "m/s", 3, 0, 0.0f}};
  m.elem_comps = {{"stress", "Pa", 2, 1, kNull}};
  return m;
}

// Values of step s with some null entries: temp of node 1, both stress
// kinds of element 2 and the first stress kind of element 3.
StepValues mixed_values(const Mesh& m, int s) {
  StepValues v;
  for (int64_t i = 0; i < m.nnodes(); ++i) {
    // The step moves every value by quarters, which floats hold exactly, so steps can be told
    // apart with ==. Node index 9 in step 3 has f = 9.75 and the values 14.625, 9.75, -9.75 and
    // 20.5.
    const float f = static_cast<float>(i) + 0.25f * static_cast<float>(s);
    v.node.insert(v.node.end(), {1.5f * f, f, -f, 2 * f + 1});
  }
  v.node[0] = kNull;
  for (int64_t e = 0; e < m.nelements(); ++e) {
    const float f = static_cast<float>(e + 1) + static_cast<float>(s);
    v.elem.insert(v.elem.end(), {10 * f, -f});
  }
  // Entries 2 and 3 are both kinds of the tetrahedron, entry 4 the first kind of the pyramid. Node
  // 9 therefore has no usable stress at all, while node 10 has a null first kind and, in step 1, a
  // second kind of -4.
  v.elem[2] = v.elem[3] = kNull;
  v.elem[4] = kNull;
  return v;
}

// The node values the reader should produce, computed straight from the
// mesh: node kinds as written, element kinds the mean over the elements
// that name the node of the values that are not null.
std::vector<float> expected_values(const Mesh& mesh, const StepValues& v, const std::vector<int32_t>& flags,
                                   const std::vector<float>& nulls) {
  // The result is laid out node by node, with the node kinds first and the element kinds after
  // them. The flags and nulls are indexed by that same combined kind number, hence the nnk + k
  // below.
  const int64_t nn = mesh.nnodes(), nnk = mesh.node_kinds(), nek = mesh.elem_kinds(), nk = nnk + nek;
  std::vector<float> out(static_cast<size_t>(nn * nk));
  for (int64_t i = 0; i < nn; ++i) {
    for (int64_t k = 0; k < nnk; ++k) out[i * nk + k] = v.node[i * nnk + k];
    for (int64_t k = 0; k < nek; ++k) {
      float sum = 0;
      int cnt = 0;
      // Connections are one flat list without offsets, so c has to advance by the node count of
      // each element, including those that do not use node i.
      size_t c = 0;
      for (int64_t e = 0; e < mesh.nelements(); ++e) {
        const int n = standard_nodes_per_type[mesh.elem_types[e]];
        bool uses = false;
        // The list is matched against node ids, not positions. An element counts once even if it
        // named the node twice.
        for (int j = 0; j < n; ++j) uses = uses || mesh.connections[c + j] == mesh.node_ids[i];
        c += n;
        const float x = v.elem[e * nek + k];
        // A NaN differs from any null value, so it enters the sum and makes the mean NaN. Without
        // a null flag, a value equal to the null value is counted like any other.
        if (uses && (flags[nnk + k] == 0 || x != nulls[nnk + k])) {
          sum += x;
          ++cnt;
        }
      }
      // With no usable element value the node gets the null value of the kind, which also avoids a
      // division by zero. A kind without a null flag takes the same path if no element uses the
      // node.
      out[i * nk + nnk + k] = cnt ? sum / static_cast<float>(cnt) : nulls[nnk + k];
    }
  }
  return out;
}

void expect_same_floats(const std::vector<float>& got, const std::vector<float>& want) {
  // A failed ASSERT returns from this helper only, which is enough to keep the loop from indexing
  // past the shorter vector; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // NaN is unequal to itself, so an expected NaN needs its own check. Other entries must match
    // exactly, without a tolerance.
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << "entry " << i;
    else
      EXPECT_EQ(got[i], want[i]) << "entry " << i;
  }
}

// Writes the geometry (the full file of the first step), reads it and
// allocates the step tables as the time-step stage does.
void load_geometry(Env& env, const Mesh& mesh, const StepValues& v, const Options& opt, Model& m) {
  // Callers set end_step beforehand, because the step tables get their rows from it: with end_step
  // 2 and six kinds the range tables have 12 entries. The geometry must be read before the tables
  // are prepared, as they also depend on the number of kinds.
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(env.fp.start_step), mesh, v, opt));
  ASSERT_EQ(read_ucdbin_geom(env.fp, m), 0) << env.err();
  ucdbin_test::prepare_steps(env.fp, m);
}

// markers, node datatype, element datatype, blocksize
using Layout = std::tuple<bool, int, int, int64_t>;
class UcdbinDataLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(UcdbinDataLayout, ValuesAveragesAndRanges) {
  const auto [markers, ndt, edt, blocksize] = GetParam();
  Env env;
  env.fp.end_step = 2;
  // The expected results below do not mention the blocksize: reading in tiny pieces or in one
  // large piece has to give the same values.
  env.fp.blocksize = blocksize;
  Mesh mesh = mixed_mesh();
  Options opt;
  opt.markers = markers;
  opt.node_datatype = ndt;
  opt.elem_datatype = edt;
  Model m;
  const StepValues v1 = mixed_values(mesh, 1), v2 = mixed_values(mesh, 2);
  // The options are changed only after this call, so the first step file keeps the default step
  // number, time and title, and the checks after the loop can tell the two files apart.
  load_geometry(env, mesh, v1, opt, m);
  opt.step_no = 2;
  opt.step_time = 2.5f;
  opt.title = "second";
  ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(2), mesh, v2, opt));

  // Datatypes 3 and 4 give every kind of their section the null flag 1 and
  // the null value -1e8; no "vel" value is null, so the results agree.
  std::vector<int32_t> flags = {1, 0, 0, 0, 1, 1};
  std::vector<float> nulls = {kNull, 0, 0, 0, kNull, kNull};
  // Only the three "vel" kinds need changing. The element datatype needs no such case, since
  // "stress" already has null flag 1 and the same null value.
  if (ndt >= 3)
    for (int k = 1; k < 4; ++k) flags[k] = 1, nulls[k] = kNull;

  // Values, flags and nulls hold the step read last, while the range tables keep a row per step.
  // Step 2 must come last, because the time and title checks after the loop expect its header.
  for (int step : {1, 2}) {
    SCOPED_TRACE(step);
    ASSERT_EQ(read_ucdbin_data(env.fp, m, step), 0) << env.err();
    EXPECT_EQ(env.err(), "");
    const StepValues& v = step == 1 ? v1 : v2;
    expect_same_floats(m.m_values, expected_values(mesh, v, flags, nulls));
    EXPECT_EQ(m.m_nullflag, flags);
    EXPECT_EQ(m.m_nulldata, nulls);
    // Ranges of row step - 1.
    const float* row_min = m.m_value_min.data() + 6 * (step - 1);
    const float* row_max = m.m_value_max.data() + 6 * (step - 1);
    for (int k = 0; k < 6; ++k) {
      // A flagged kind with nothing but nulls would keep these inverted limits. For "temp" in step
      // 1 the null of node 1 is skipped and the range is 1.875 to 13.875, from f = 1.25 and f =
      // 9.25.
      float lo = FLT_MAX, hi = -FLT_MAX;
      bool first = true;
      for (int64_t i = 0; i < 10; ++i) {
        const float x = m.m_values[i * 6 + k];
        if (flags[k] != 0 && x == nulls[k]) continue;
        if (flags[k] == 0 && first) lo = hi = x;
        first = false;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      EXPECT_EQ(row_min[k], lo) << "kind " << k;
      EXPECT_EQ(row_max[k], hi) << "kind " << k;
      EXPECT_EQ(m.mt_nullflag[6 * (step - 1) + k], flags[k]);
      EXPECT_EQ(m.mt_nulldata[6 * (step - 1) + k], nulls[k]);
    }
  }
  EXPECT_EQ(m.m_step_time, 2.5f);
  // The seventh character checks that the text ends in a NUL that is itself part of the stored
  // string, so a plain comparison with "second" would not do.
  EXPECT_EQ(m.m_title.substr(0, 7), std::string("second") + '\0');
  // The step that had only a data file kept the geometry.
  EXPECT_EQ(m.m_coords, mesh.coords);
}

// The product is 2 * 4 * 4 * 3 = 96 runs, so node and element sections meet in every pairing of
// datatypes, with and without markers.
INSTANTIATE_TEST_SUITE_P(MarkersDatatypes, UcdbinDataLayout,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 2, 3, 4),
                                            ::testing::Values(1, 2, 3, 4),
                                            ::testing::Values(int64_t{1}, int64_t{2}, int64_t{1024000})));

// Which files carry geometry: the first step always; a later step when its
// size equals the geometry file's or its marker mode differs.
TEST(UcdbinData, FullAndDataFileForms) {
  for (bool markers : {false, true}) {
    for (int desc : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "markers " << markers << " desc " << desc);
      Env env;
      env.fp.end_step = 4;
      Mesh mesh = mixed_mesh();
      Options opt;
      opt.markers = markers;
      opt.desc_type = desc;
      Model m;
      load_geometry(env, mesh, mixed_values(mesh, 1), opt, m);

      // Step 1 re-reads the nodes of its file.
      std::fill(m.m_coords.begin(), m.m_coords.end(), 7.0f);
      ASSERT_EQ(read_ucdbin_data(env.fp, m, 1), 0) << env.err();
      EXPECT_EQ(m.m_coords, mesh.coords);
      EXPECT_NE(env.run().find(" |||+ nnodes            :         10\n"), std::string::npos);

      // Step 2: a full file of the same size with moved nodes.
      Mesh moved = mesh;
      // The stride of 3 moves x only. The x extent -1 to 1 becomes 9 to 11, which the stored
      // limits and the logged maximum must show, while y and z stay.
      for (size_t i = 0; i < moved.coords.size(); i += 3) moved.coords[i] += 10.0f;
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(2), moved, mixed_values(mesh, 2), opt));
      env.clear_logs();
      ASSERT_EQ(read_ucdbin_data(env.fp, m, 2), 0) << env.err();
      EXPECT_EQ(m.m_coords, moved.coords);
      EXPECT_EQ(m.m_min[0], 9.0f);
      EXPECT_EQ(m.m_max[0], 11.0f);
      EXPECT_NE(env.run().find(" |||+  max ->    11.00,     1.00,     2.00\n"), std::string::npos);
      // The size equals that of the geometry file, so nothing is left over as the geometry's
      // share.
      EXPECT_NE(env.run().find(" |||+ geom_size         :          0\n"), std::string::npos);

      // Step 3: a data file in the same marker mode.
      const StepValues v3 = mixed_values(mesh, 3);
      ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(3), mesh, v3, opt));
      env.clear_logs();
      ASSERT_EQ(read_ucdbin_data(env.fp, m, 3), 0) << env.err();
      // The coordinates are those of step 2, not of the first file: a data file keeps whatever
      // geometry was read last.
      EXPECT_EQ(m.m_coords, moved.coords);
      // The search text does not match the "m_nnodes" line, which a data file also logs; only the
      // line written for a node section in the file is ruled out.
      EXPECT_EQ(env.run().find("|||+ nnodes"), std::string::npos);
      // Node index 9, first "vel" kind: the model has six kinds per node and the written values
      // four, hence the two strides. Both sides are 9.75.
      EXPECT_EQ(m.m_values[6 * 9 + 1], v3.node[4 * 9 + 1]);
      // The logged geometry size is what the full file holds beyond the data file.
      const int64_t geom = static_cast<int64_t>(std::filesystem::file_size(env.path(1))) -
                           static_cast<int64_t>(std::filesystem::file_size(env.path(3)));
      char line[64];
      std::snprintf(line, sizeof line, " |||+ geom_size         : %10lld\n", static_cast<long long>(geom));
      EXPECT_NE(env.run().find(line), std::string::npos) << env.run();

      // Step 4: a full file in the other marker mode is read as a full file.
      Options other = opt;
      // Going back to the unmoved mesh makes the coordinate check meaningful, since step 3 left
      // the moved nodes in the model.
      other.markers = !markers;
      const StepValues v4 = mixed_values(mesh, 4);
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(4), mesh, v4, other));
      env.clear_logs();
      ASSERT_EQ(read_ucdbin_data(env.fp, m, 4), 0) << env.err();
      EXPECT_EQ(m.m_coords, mesh.coords);
      EXPECT_EQ(m.m_values[6 * 9 + 1], v4.node[4 * 9 + 1]);
      // The logged headfoot is 1 for a file with markers and 0 without, and describes the step
      // file, whose mode is the opposite of the loop's.
      EXPECT_NE(env.run().find(std::string(" |||+ headfoot          :          ") + (markers ? "0" : "1") + "\n"),
                std::string::npos);
    }
  }
}

// Element values onto nodes with null flags and NaN, and the value ranges
// with and without null flags, checked against numbers worked out by hand.
TEST(UcdbinData, NullRulesByHand) {
  Env env;
  env.fp.end_step = 2;
  Mesh mesh;
  mesh.add_node(1, 0, 0, 0);
  mesh.add_node(2, 1, 0, 0);
  mesh.add_node(3, 0, 1, 0);
  mesh.add_node(4, 1, 1, 0);
  mesh.add_element(1, 1, 2, {1, 2, 3});
  mesh.add_element(2, 1, 2, {2, 4, 3});
  // The null values of q and b occur in the data although neither kind has a null flag, so 100 and
  // 5 must count as ordinary values. All values of r equal its null value, which leaves that kind
  // without a range.
  mesh.node_comps = {{"p", "", 1, 1, -9.0f}, {"q", "", 1, 0, 100.0f}, {"r", "", 1, 1, 0.0f}};
  mesh.elem_comps = {{"a", "", 1, 1, -1.0f}, {"b", "", 1, 0, 5.0f}, {"c", "", 1, 1, 0.0f}};
  StepValues v;
  v.node = {-3, 100, 0, -9, 1, 0, -2, 2, 0, -7, 3, 0};
  // Two values per kind, element 1 first. For nodes 2 and 3, a skips the null -1 and gives 4, b
  // gives (5 + 1) / 2 = 3, and c is NaN because NaN is not the null value 0.
  v.elem = {-1, 5, NAN, 4, 1, 2};
  Model m;
  load_geometry(env, mesh, v, Options(), m);
  ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(2), mesh, v, Options()));
  ASSERT_EQ(read_ucdbin_data(env.fp, m, 2), 0) << env.err();

  // Node 1 lies in element 1 only, node 4 in element 2 only.
  const float nan = NAN;
  expect_same_floats(m.m_values, {-3, 100, 0, -1, 5, nan,   //
                                  -9, 1, 0, 4, 3, nan,      //
                                  -2, 2, 0, 4, 3, nan,      //
                                  -7, 3, 0, 4, 1, 2});
  // Row 1 (step 2); row 0 untouched.
  const std::vector<float> mins(m.m_value_min.begin() + 6, m.m_value_min.end());
  const std::vector<float> maxs(m.m_value_max.begin() + 6, m.m_value_max.end());
  // The order is p, q, r, a, b, c. Nulls and NaN are left out, so p spans -7 to -2 and c only the
  // 2 of node 4. With nothing but nulls, r keeps the inverted starting limits.
  EXPECT_EQ(mins, (std::vector<float>{-7, 1, FLT_MAX, 4, 1, 2}));
  EXPECT_EQ(maxs, (std::vector<float>{-2, 100, -FLT_MAX, 4, 5, 2}));
  // Step 1 was not passed to the data reader here, so its row must still hold the zeros it was
  // prepared with.
  EXPECT_EQ(std::vector<float>(m.m_value_min.begin(), m.m_value_min.begin() + 6), std::vector<float>(6, 0.0f));
  EXPECT_EQ(std::vector<int32_t>(m.mt_nullflag.begin() + 6, m.mt_nullflag.end()),
            (std::vector<int32_t>{1, 0, 1, 1, 0, 1}));
  EXPECT_EQ(std::vector<float>(m.mt_nulldata.begin() + 6, m.mt_nulldata.end()),
            (std::vector<float>{-9, 100, 0, -1, 5, 0}));
}

// The value ranges over a mesh of many nodes (more than any block the range
// pass may take at a time): extremes at the start, in the middle and at the
// end, null values and NaN along the way, against a plain pass over the
// values.
TEST(UcdbinData, RangesOverManyNodes) {
  Env env;
  Mesh mesh;
  const int n = 20000;
  for (int i = 1; i <= n; ++i) mesh.add_node(i, static_cast<float>(i), 0, 0);
  // A strip of triangles over consecutive nodes, which gives each node at least one element. No
  // element components are defined, so the model has just the two node kinds.
  for (int e = 1; e + 2 <= n; ++e) mesh.add_element(e, 1, 2, {e, e + 1, e + 2});
  mesh.node_comps = {{"p", "", 1, 1, -9.0f}, {"q", "", 1, 0, 7.0f}};
  StepValues v;
  for (int i = 0; i < n; ++i) {
    float p = static_cast<float>((i * 7919) % 1000) - 500.0f;
    // The product stays within int only while i is at most 20505, so n can not grow past 20506
    // without a wider type. The largest product here is 19999 * 104729 = 2094475271.
    float q = static_cast<float>((i * 104729) % 3001) * 0.25f;
    if (i % 13 == 0) p = -9.0f;  // null
    // These assignments come after the one for multiples of 13, and later ones win. Entries 4095
    // and 4096 lie on both sides of a power of two, a likely block edge: q has its minimum at the
    // first, p its minimum at the second.
    if (i == 4096 || i == 12345) p = -900.0f;
    if (i == 0) p = -9.0f;
    if (i == n - 1) p = 800.0f;
    if (i == 17) q = NAN;
    if (i == 8191) q = 7.0f;  // q has no null flag: 7 counts
    if (i == 4095) q = -1.0f;
    v.node.push_back(p);
    v.node.push_back(q);
  }
  // p may begin with a null, so it starts from inverted limits; q has no nulls and starts from its
  // first value, which is 0 and not NaN.
  float lo[2] = {FLT_MAX, v.node[1]}, hi[2] = {-FLT_MAX, v.node[1]};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 2; ++k) {
      const float x = v.node[2 * static_cast<size_t>(i) + k];
      if (k == 0 && x == -9.0f) continue;
      // Both comparisons are false for NaN, so the NaN at node index 17 changes neither limit.
      if (x < lo[k]) lo[k] = x;
      if (x > hi[k]) hi[k] = x;
    }
  // These check the generated data rather than the reader: a change to the formulas that buried
  // the planted extremes would show up here.
  ASSERT_EQ(lo[0], -900.0f);
  ASSERT_EQ(hi[0], 800.0f);
  ASSERT_EQ(lo[1], -1.0f);
  Model m;
  load_geometry(env, mesh, v, Options(), m);
  ASSERT_EQ(read_ucdbin_data(env.fp, m, 1), 0) << env.err();
  EXPECT_EQ(std::vector<float>(m.m_value_min.begin(), m.m_value_min.begin() + 2), (std::vector<float>{lo[0], lo[1]}));
  EXPECT_EQ(std::vector<float>(m.m_value_max.begin(), m.m_value_max.begin() + 2), (std::vector<float>{hi[0], hi[1]}));
}

// A section with no components leaves the kinds of that section as the
// previous step left them.
TEST(UcdbinData, EmptySectionKeepsPreviousValues) {
  Env env;
  env.fp.end_step = 3;
  Mesh mesh = mixed_mesh();
  Model m;
  load_geometry(env, mesh, mixed_values(mesh, 1), Options(), m);
  ASSERT_EQ(read_ucdbin_data(env.fp, m, 1), 0);
  // A copy is needed, since the next read writes into the same value table.
  const std::vector<float> after1 = m.m_values;

  Mesh no_node = mesh;
  // Zero components is a valid section, unlike a wrong count above zero, which the reader refuses.
  no_node.node_comps.clear();
  ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(2), no_node, mixed_values(mesh, 2), Options()));
  ASSERT_EQ(read_ucdbin_data(env.fp, m, 2), 0) << env.err();
  // The full mesh is used here, not the one without node components, so the result has all six
  // kinds and the element kinds sit at 4 and 5.
  const std::vector<float> want2 = expected_values(mesh, mixed_values(mesh, 2), {1, 0, 0, 0, 1, 1},
                                                   {kNull, 0, 0, 0, kNull, kNull});
  for (int64_t i = 0; i < 10; ++i)
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(m.m_values[i * 6 + k], k < 4 ? after1[i * 6 + k] : want2[i * 6 + k]) << i << " " << k;

  Mesh no_elem = mesh;
  no_elem.elem_comps.clear();
  const StepValues v3 = mixed_values(mesh, 3);
  ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(3), no_elem, v3, Options()));
  ASSERT_EQ(read_ucdbin_data(env.fp, m, 3), 0) << env.err();
  // The roles are now reversed: node kinds come from step 3, while the stress means are still
  // those of step 2.
  for (int64_t i = 0; i < 10; ++i)
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(m.m_values[i * 6 + k], k < 4 ? v3.node[i * 4 + k] : want2[i * 6 + k]) << i << " " << k;
}

TEST(UcdbinData, StepNodeIdsOutOfOrderSetNodesearch) {
  Env env;
  env.fp.end_step = 2;
  Mesh mesh = mixed_mesh();
  Model m;
  load_geometry(env, mesh, mixed_values(mesh, 1), Options(), m);
  const std::vector<int32_t> conn = m.m_connections;
  Mesh shuffled = mesh;
  // The ids now read 1, 2, 4, 3 and so on. The file size is unchanged, so the file is still read
  // as a full file and its node section is seen.
  std::swap(shuffled.node_ids[2], shuffled.node_ids[3]);
  ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(2), shuffled, mixed_values(mesh, 2), Options()));
  env.clear_logs();
  ASSERT_EQ(m.run.nodesearch, 0);
  ASSERT_EQ(read_ucdbin_data(env.fp, m, 2), 0) << env.err();
  EXPECT_EQ(m.run.nodesearch, 1);
  EXPECT_EQ(m.m_ids, shuffled.node_ids);
  // The connections must stay as the geometry reader left them, although the ids of two nodes have
  // changed places.
  EXPECT_EQ(m.m_connections, conn);
  EXPECT_NE(env.run().find(" |||+ desc_type         :          1\n   Fparam.nodesearch : 1\n"), std::string::npos)
      << env.run();
}

TEST(UcdbinData, RunLogLines) {
  Env env;
  env.fp.end_step = 2;
  Mesh mesh = mixed_mesh();
  Model m;
  load_geometry(env, mesh, mixed_values(mesh, 1), Options(), m);
  Options opt;
  opt.step_no = 2;
  opt.step_time = 1.25f;
  ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(2), mesh, mixed_values(mesh, 2), opt));
  // The log is compared as a whole, so anything written while the geometry was loaded has to go
  // first.
  env.clear_logs();
  ASSERT_EQ(read_ucdbin_data(env.fp, m, 2), 0);
  auto num = [](int64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%10lld", static_cast<long long>(v));
    return std::string(b);
  };
  const int64_t fsize = static_cast<int64_t>(std::filesystem::file_size(env.path(2)));
  const int64_t gsize = static_cast<int64_t>(std::filesystem::file_size(env.path(1)));
  // The order of the lines is part of the check. The geometry size adds 16 bytes for each of 10
  // nodes, 9 for each of 4 elements, 4 for each of 20 connection entries and 12 more, which makes
  // 288, the difference between the two file sizes.
  const std::string expected =
      " |||+ header            :  542332481\n"
      " |||+ filename          : " + env.path(2) + "\n"
      " |||+ m_headfoot        :          0\n"
      " |||+ headfoot          :          0\n"
      " |||+ f_size            : " + num(fsize) + "\n"
      " |||+ m_filesize        : " + num(gsize) + "\n"
      " |||+ geom_size         : " + num(16 * 10 + 9 * 4 + 4 * 20 + 12) + "\n"
      " |||+ keyword           : AVS UCD\n"
      " |||+ version           :      1.000\n"
      " |||+ step_no           :          2\n"
      " |||+ step_time         :      1.250\n"
      " |||+ ncomponents       :          2\n"
      " |||+ m_nnodes          :         10\n"
      " |||+ m_nnodekinds      :          4\n"
      " |||+ datatype          :          1\n"
      " ||||  component_name    : temp\n"
      " ||||  component_name    : vel\n"
      " |||+ ncomponents       :          1\n"
      " |||+ m_nelements       :          4\n"
      " |||+ m_nelemkinds      :          2\n"
      " |||+ datatype          :          1\n";
  EXPECT_EQ(env.run(), expected);
}

// Step files the reader refuses, each with one error line.
TEST(UcdbinData, RefusedStepFiles) {
  struct Case {
    const char* what;
    int64_t step;
    std::function<void(const Env&, const Mesh&)> write;  // nullptr: no file
    const char* message;                                 // %s: the step file
  };
  // Builds a writer for a step 2 file with a valid header and the given sections. The inner lambda
  // copies the sections, because it outlives this call inside the case table.
  auto data_file = [](std::function<void(RecordWriter&, const Mesh&, const StepValues&)> sections) {
    return [sections](const Env& env, const Mesh& mesh) {
      RecordWriter w;
      ASSERT_TRUE(w.open(env.path(2), false));
      ucdbin_fx::write_header(w, Options());
      sections(w, mesh, mixed_values(mesh, 2));
      ASSERT_TRUE(w.close());
    };
  };
  auto elem_ok = [](RecordWriter& w, const Mesh& mesh, const StepValues& v) {
    ucdbin_fx::write_section(w, mesh.elem_comps, v.elem, 4, 1, mesh.elem_ids, true);
  };
  // The node section comes first in a file, so cases about element sections write this valid one
  // to let the reader get that far.
  auto node_ok = [](RecordWriter& w, const Mesh& mesh, const StepValues& v) {
    ucdbin_fx::write_section(w, mesh.node_comps, v.node, 10, 1, {}, true);
  };
  const Case cases[] = {
      {"missing file", 2, nullptr, "can not open %s.\n"},
      {"step before the first", 0, nullptr, "the value tables do not hold step 0.\n"},
      {"step after the last", 3, nullptr, "the value tables do not hold step 3.\n"},
      {"datatype 3 node number 0",
       2, data_file([](RecordWriter& w, const Mesh& mesh, const StepValues& v) {
         // Node entries are numbers counted from 1, so 0 is just below the range; the next case
         // uses 11, just above it.
         std::vector<int32_t> items = {1, 2, 3, 4, 5, 6, 0, 8, 9, 10};
         ucdbin_fx::write_section(w, mesh.node_comps, v.node, 10, 3, items, false);
         ucdbin_fx::write_section(w, mesh.elem_comps, v.elem, 4, 1, mesh.elem_ids, true);
       }),
       "node number 0 of node component 0 in %s is outside 1..10.\n"},
      {"datatype 4 node number past the end",
       2, data_file([](RecordWriter& w, const Mesh& mesh, const StepValues& v) {
         std::vector<int32_t> items = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
         ucdbin_fx::write_section(w, mesh.node_comps, v.node, 10, 4, items, false);
         ucdbin_fx::write_section(w, mesh.elem_comps, v.elem, 4, 1, mesh.elem_ids, true);
       }),
       "node number 11 of node component 0 in %s is outside 1..10.\n"},
      {"datatype 3 unknown element id",
       2, data_file([node_ok](RecordWriter& w, const Mesh& mesh, const StepValues& v) {
         node_ok(w, mesh, v);
         ucdbin_fx::write_section(w, mesh.elem_comps, v.elem, 4, 3, {101, 999, 103, 104}, false);
       }),
       "element id 999 of element component 0 in %s matches no element.\n"},
      {"datatype 4 unknown element id",
       2, data_file([node_ok](RecordWriter& w, const Mesh& mesh, const StepValues& v) {
         node_ok(w, mesh, v);
         // The 1 would be valid as a position but is no element id, so this case also shows that
         // elements are looked up by id.
         ucdbin_fx::write_section(w, mesh.elem_comps, v.elem, 4, 4, {101, 102, 103, 1}, false);
       }),
       "element id 1 of element component 0 in %s matches no element.\n"},
      {"unknown node datatype",
       2, data_file([elem_ok](RecordWriter& w, const Mesh& mesh, const StepValues& v) {
         ucdbin_fx::write_section(w, mesh.node_comps, v.node, 10, 7, {}, false);
         elem_ok(w, mesh, v);
       }),
       "unknown datatype 7 of the node components in %s.\n"},
      {"unknown element datatype",
       2, data_file([node_ok](RecordWriter& w, const Mesh& mesh, const StepValues& v) {
         node_ok(w, mesh, v);
         ucdbin_fx::write_section(w, mesh.elem_comps, v.elem, 4, 0, mesh.elem_ids, false);
       }),
       "unknown datatype 0 of the element components in %s.\n"},
      {"fewer node components",
       2, data_file([](RecordWriter& w, const Mesh& mesh, const StepValues&) {
         std::vector<Component> one = {mesh.node_comps[0]};
         ucdbin_fx::write_section(w, one, std::vector<float>(10, 1.0f), 10, 1, {}, false);
       }),
       "%s holds 1 node components, the geometry 2.\n"},
      {"more element components",
       2, data_file([node_ok](RecordWriter& w, const Mesh& mesh, const StepValues&) {
         node_ok(w, mesh, mixed_values(mesh, 2));
         std::vector<Component> two = {mesh.elem_comps[0], mesh.elem_comps[0]};
         // Two components of veclen 2 over four elements need 16 values, so the section is
         // complete and only the component count is wrong.
         ucdbin_fx::write_section(w, two, std::vector<float>(16, 1.0f), 4, 1, mesh.elem_ids, false);
       }),
       "%s holds 2 element components, the geometry 1.\n"},
      {"other veclen",
       2, data_file([](RecordWriter& w, const Mesh& mesh, const StepValues&) {
         std::vector<Component> c = mesh.node_comps;
         // The component count stays at two, so that check passes and the veclen is what differs.
         // The kinds are now 1 + 2, hence 30 values for ten nodes.
         c[1].veclen = 2;
         ucdbin_fx::write_section(w, c, std::vector<float>(30, 1.0f), 10, 1, {}, false);
       }),
       "node component 1 in %s has veclen 2, the geometry 3.\n"},
      {"full file with other node count",
       2,
       [](const Env& env, const Mesh& mesh) {
         Mesh more = mesh;
         more.add_node(11, 5, 5, 5);
         StepValues v = mixed_values(more, 2);
         Options opt;
         opt.markers = true;  // other marker mode: read as a full file
         ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(2), more, v, opt));
       },
       "%s holds 11 nodes, the geometry 10.\n"},
      {"full file with other element count",
       2,
       [](const Env& env, const Mesh& mesh) {
         Mesh more = mesh;
         more.add_element(105, 1, 2, {1, 2, 3});
         StepValues v = mixed_values(more, 2);
         Options opt;
         // One element more makes the file larger than the geometry file, so the size alone would
         // not mark it as a full file; the other marker mode does.
         opt.markers = true;
         ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(2), more, v, opt));
       },
       "%s holds 5 elements, the geometry 4.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh directory and model, so neither a file nor a partly read step
    // carries over to the next one.
    Env env;
    env.fp.end_step = 2;
    Mesh mesh = mixed_mesh();
    Model m;
    load_geometry(env, mesh, mixed_values(mesh, 1), Options(), m);
    if (c.write) c.write(env, mesh);
    env.clear_logs();
    // Steps 0 and 3 have no file either, yet the expected message is about the tables: the step
    // number is checked before the file is opened.
    EXPECT_EQ(read_ucdbin_data(env.fp, m, c.step), 255);
    char buf[512];
    // Messages without a %s leave the path argument unused, which snprintf allows. The equality
    // check below also rules out a second error line.
    std::snprintf(buf, sizeof buf, c.message, env.path(2).c_str());
    EXPECT_EQ(env.err(), std::string(" ") + buf);
  }
}

TEST(UcdbinData, MissingIncidenceIsAnErrorNotACrash) {
  Env env;
  Mesh mesh = mixed_mesh();
  Model m;
  load_geometry(env, mesh, mixed_values(mesh, 1), Options(), m);
  // Empties one of the element-in-node tables the averaging depends on. The step file itself is
  // valid, so the error must come from the check of the tables.
  free_table(m.m_node_nelems);
  EXPECT_EQ(read_ucdbin_data(env.fp, m, 1), 255);
  EXPECT_EQ(env.err(), " the element-in-node tables do not cover the 10 nodes.\n");
}

// Every prefix of a step file is refused with one error line that names it.
TEST(UcdbinData, EveryTruncationIsOneError) {
  struct Variant {
    bool markers;
    int ndt, edt;
    bool full;
  };
  for (const Variant& var : {Variant{false, 1, 2, false}, Variant{true, 2, 1, false}, Variant{false, 3, 4, false},
                             Variant{true, 4, 3, false}, Variant{true, 1, 3, true}, Variant{false, 2, 4, true}}) {
    SCOPED_TRACE(testing::Message() << "markers " << var.markers << " dt " << var.ndt << "/" << var.edt
                                    << " full " << var.full);
    Env env;
    env.fp.end_step = 2;
    Mesh mesh = mixed_mesh();
    Options opt;
    opt.markers = var.markers;
    opt.node_datatype = var.ndt;
    opt.elem_datatype = var.edt;
    Model m;
    load_geometry(env, mesh, mixed_values(mesh, 1), opt, m);
    // The complete file goes to a name outside the step files, and its prefixes are then written
    // under the name of step 2.
    const std::string whole = env.dir() + "/whole.bin";
    if (var.full)
      ASSERT_TRUE(ucdbin_fx::write_full_file(whole, mesh, mixed_values(mesh, 2), opt));
    else
      ASSERT_TRUE(ucdbin_fx::write_data_file(whole, mesh, mixed_values(mesh, 2), opt));
    const std::string bytes = ucdbin_test::slurp(whole);
    // Runs from the empty file to one byte short of the whole. The model is reused for all
    // lengths, so a refused read must leave it fit for another try. A prefix of a full file is
    // also shorter than the geometry file and can not match it by size.
    for (size_t len = 0; len < bytes.size(); ++len) {
      {
        // The inner block closes the stream, so the bytes are on disk before the reader opens the
        // file.
        std::ofstream out(env.path(2), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(len));
      }
      env.clear_logs();
      ASSERT_EQ(read_ucdbin_data(env.fp, m, 2), 255) << "length " << len;
      const auto lines = lines_of(env.err());
      ASSERT_EQ(lines.size(), 1u) << "length " << len << ": " << env.err();
      EXPECT_NE(lines[0].find(env.path(2)), std::string::npos) << lines[0];
    }
  }
}

// The generated hexahedral mesh converts through both readers.
TEST(UcdbinData, HexMeshRoundTrip) {
  Env env;
  env.fp.end_step = 2;
  ucdbin_fx::HexMeshOptions hopt;
  hopt.element_component = true;
  hopt.spacing = 0.5f;
  // 3 by 2 by 2 cells give 4 * 3 * 3 = 36 nodes and 12 elements, and with a spacing of 0.5 the
  // largest x is 1.5.
  Mesh mesh = ucdbin_fx::make_hex_mesh(3, 2, 2, hopt);
  Options opt;
  opt.markers = true;
  Model m;
  load_geometry(env, mesh, ucdbin_fx::make_hex_values(mesh, 1), opt, m);
  EXPECT_EQ(m.m_nnodes, 4 * 3 * 3);
  EXPECT_EQ(m.m_nelements, 12);
  EXPECT_EQ(m.m_max[0], 1.5f);
  EXPECT_EQ(m.m_nkinds, 5);
  const StepValues v2 = ucdbin_fx::make_hex_values(mesh, 2);
  ASSERT_TRUE(ucdbin_fx::write_data_file(env.path(2), mesh, v2, opt));
  ASSERT_EQ(read_ucdbin_data(env.fp, m, 2), 0) << env.err();
  // None of the five kinds has a null flag, so the element means take in every element around a
  // node.
  expect_same_floats(m.m_values, expected_values(mesh, v2, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}));
  EXPECT_EQ(name_of(m.m_cname[2]), padded("density"));
}

}  // namespace

namespace {

// Element sections of datatypes 3 and 4 name elements by id, so two
// elements of one id would make them ambiguous: such a mesh is refused when
// its geometry is read, with dense and with sparse ids. (Once the first
// element of an id took the record.)
TEST(UcdbinData, ElementIdsGivenTwiceAreRefused) {
  // Next to ids 5 and 7, 9 keeps the id range short while 2000000000 stretches it enormously, yet
  // still fits an int32_t.
  for (int32_t second_id : {9, 2000000000}) {
    for (int dt : {3, 4}) {
      SCOPED_TRACE(testing::Message() << "id " << second_id << " datatype " << dt);
      Env env;
      Mesh mesh = mixed_mesh();
      mesh.elem_ids = {5, second_id, 5, 7};
      Options opt;
      opt.elem_datatype = dt;
      StepValues v = mixed_values(mesh, 1);
      v.elem = {1, 2, 3, 4, 5, 6, 7, 8};
      // The file is written directly instead of through load_geometry, which would fail the test
      // as soon as the geometry is refused.
      ASSERT_TRUE(ucdbin_fx::write_full_file(env.path(env.fp.start_step), mesh, v, opt));
      Model m;
      EXPECT_NE(read_ucdbin_geom(env.fp, m), 0);
      EXPECT_NE(env.err().find(env.path(1) + ": element id 5 is given twice, to elements 1 and 3: the mesh is "
                               "ambiguous.\n"),
                std::string::npos)
          << env.err();
    }
  }
}

}  // namespace
