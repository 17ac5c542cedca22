// Reset and Release of the volume model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "core/filter_log.h"
#include "core/volume_model.h"

using namespace lumo;

namespace {

// A model as a pass leaves it: counts set and every kind of table held.
void fill(Model& m) {
  // The numbers fit one element on eight nodes: three coordinates for each node give 24 entries,
  // and the total of 3 kinds is 2 node kinds plus 1 element kind. Each scalar that
  // ReleaseThenReset later expects to be 0 is set nonzero here, since a field left at 0 would pass
  // that test without being cleared.
  m.tree_size = 9;
  m.m_nnodes = 8;
  m.m_nelements = 1;
  m.m_nnodekinds = 2;
  m.m_nelemkinds = 1;
  m.m_nkinds = 3;
  m.m_nnodecomponents = 1;
  m.m_nelemcomponents = 1;
  m.m_ncomponents = 2;
  m.m_elemcoms = 8;
  m.m_desctype = 1;
  m.m_datatype = 1;
  m.m_headfoot = 1;
  m.m_filesize = 1234;
  m.m_step_time = 0.5f;
  // Entry 7 matches the type stored in m_elemtypes below and the eight connections, as type 7 has
  // 8 nodes in the standard table.
  m.m_types[7] = 1;
  m.m_ids.assign(8, 1);
  m.m_coords.assign(24, 0.f);
  m.m_connections.assign(8, 1);
  m.m_elemtypes.assign(1, 7);
  m.m_elemids.assign(1, 1);
  m.m_materials.assign(1, 1);
  m.m_cell_base.assign(1, 1);
  m.m_cname.resize(2);
  m.m_cunit.resize(2);
  m.m_veclen.assign(2, 1);
  m.m_nullflag.assign(3, 0);
  m.m_nulldata.assign(3, 0.f);
  m.mn_name.resize(1);
  m.me_name.resize(1);
  m.mn_veclen.assign(1, 2);
  m.me_nulldata.assign(1, 0.f);
  m.m_values.assign(24, 1.f);
  m.m_value_min.assign(3, 0.f);
  m.m_value_max.assign(3, 0.f);
  m.mt_nullflag.assign(3, 0);
  m.mt_nulldata.assign(3, 0.f);
  m.m_node_nelems.assign(8, 1);
  m.m_node_elem_start.assign(8, 0);
  m.m_node_elems.assign(8, 1);
  m.tree.resize(9);
  m.m_node_leaf.assign(8, 0);
  m.m_octree.assign(1, 1);
  m.m_elem_start.assign(1, 0);
  // Eight lists, each holding element 0. They end up in the two flat vectors start and elems, so
  // expect_released looks at both of those.
  m.subvolume_elem_lists.assign_lists(std::vector<std::vector<int32_t>>(8, std::vector<int32_t>{0}));
  m.m_elems_per_subvolume.assign(8, 0);
  m.m_nodes_per_subvolume.assign(8, 0);
  m.m_conns_per_subvolume.assign(8, 0);
  m.m_subvolume_nodes.assign(8, 0);
  m.m_subvolume_trans.assign(8, 0);
  m.m_subvolume_elems.assign(1, 0);
  m.m_nodes_trans.assign(8, 0);
  m.m_nodeflag.assign(8, 0);
  m.m_subvolume_coord.assign(24, 0.f);
  m.m_subvolume_connect.assign(8, 0);
  m.m_subvolume_values.assign(24, 0.f);
  m.m_vol_first.assign(1, 0);
  m.m_vol_last.assign(1, 0);
  m.m_vol_num.assign(1, 0);
}

// Checks the capacity as well as the size: clear() empties a vector but keeps its allocation, so a
// size check alone would not show that the memory was given back.
template <class T>
void expect_none(const std::vector<T>& v, const char* name) {
  EXPECT_TRUE(v.empty()) << name;
  EXPECT_EQ(v.capacity(), 0u) << name << " still holds memory";
}

// NONE passes the field and its spelling, so a failure names the table. A table added to fill has
// to be listed here too, or its release goes unchecked.
void expect_released(const Model& m) {
#define NONE(f) expect_none(m.f, #f)
  NONE(m_ids); NONE(m_coords); NONE(m_connections); NONE(m_elemtypes); NONE(m_elemids);
  NONE(m_materials); NONE(m_cell_base); NONE(m_cname); NONE(m_cunit); NONE(m_veclen);
  NONE(m_nullflag); NONE(m_nulldata); NONE(mn_name); NONE(me_name); NONE(mn_veclen);
  NONE(me_nulldata); NONE(m_values); NONE(m_value_min); NONE(m_value_max); NONE(mt_nullflag);
  NONE(mt_nulldata); NONE(m_node_nelems); NONE(m_node_elem_start); NONE(m_node_elems); NONE(tree);
  NONE(m_node_leaf); NONE(m_octree); NONE(m_elem_start); NONE(subvolume_elem_lists.start); NONE(subvolume_elem_lists.elems); NONE(m_elems_per_subvolume);
  NONE(m_nodes_per_subvolume); NONE(m_conns_per_subvolume); NONE(m_subvolume_nodes);
  NONE(m_subvolume_trans); NONE(m_subvolume_elems); NONE(m_nodes_trans); NONE(m_nodeflag);
  NONE(m_subvolume_coord); NONE(m_subvolume_connect); NONE(m_subvolume_values); NONE(m_vol_first);
  NONE(m_vol_last); NONE(m_vol_num);
#undef NONE
}

TEST(VolumeModel, ReleaseThenResetLeavesAnEmptyModel) {
  Model m;
  fill(m);
  const int32_t table[15] = {1, 2, 3, 4, 4, 5, 6, 8, 3, 6, 8, 10, 13, 15, 20};
  // The local table holds the same numbers as the standard one, so only its address tells them
  // apart. The comparison after the release is of pointers and shows that the model still refers
  // to this table.
  m.m_nodes_per_type = table;
  model_release(m);
  expect_released(m);
  EXPECT_EQ(m.m_nnodes, 8);  // Release frees, it does not count
  EXPECT_EQ(m.m_nodes_per_type, table);  // nor does it touch the references
  model_reset(m);
  EXPECT_EQ(m.tree_size, 0);
  EXPECT_EQ(m.m_nnodes, 0);
  EXPECT_EQ(m.m_nelements, 0);
  EXPECT_EQ(m.m_nnodekinds, 0);
  EXPECT_EQ(m.m_nelemkinds, 0);
  EXPECT_EQ(m.m_nkinds, 0);
  EXPECT_EQ(m.m_nnodecomponents, 0);
  EXPECT_EQ(m.m_nelemcomponents, 0);
  EXPECT_EQ(m.m_ncomponents, 0);
  EXPECT_EQ(m.m_elemcoms, 0);
  EXPECT_EQ(m.m_desctype, 0);
  EXPECT_EQ(m.m_datatype, 0);
  EXPECT_EQ(m.m_headfoot, 0);
  EXPECT_EQ(m.m_filesize, 0);
  EXPECT_EQ(m.m_step_time, 0.f);
  EXPECT_EQ(m.m_types[7], 1);  // cleared by the driver, not by Reset
  // Repeated after the reset, which must not allocate anything while it sets the counts back.
  expect_released(m);
  model_release(m);  // a second Release has nothing left to do
  expect_released(m);
}

TEST(VolumeModel, ResetWithoutReleaseLeavesNoStaleEntries) {
  Model m;
  fill(m);
  // Without a release first, the reset has to free the tables itself: expect_released fails on
  // leftover capacity even when the vectors are empty.
  model_reset(m);
  EXPECT_EQ(m.m_nkinds, 0);
  expect_released(m);
}

TEST(VolumeModel, StandardNodeCounts) {
  const int32_t expected[15] = {1, 2, 3, 4, 4, 5, 6, 8, 3, 6, 8, 10, 13, 15, 20};
  for (int t = 0; t < 15; ++t) EXPECT_EQ(standard_nodes_per_type[t], expected[t]) << "type " << t;
  Model m;
  // Compares addresses: a new model points at the shared table and holds no copy of it.
  EXPECT_EQ(m.m_nodes_per_type, standard_nodes_per_type);
}

TEST(VolumeModel, ResetClearsWhatAPassFoundButNotTheRunState) {
  Model m;
  Fparam fp;
  fp.n_layer = 3;
  fp.out_num = 5;
  fp.nodesearch = 1;
  // Loads the run state from the parameters, so n_layer starts at 3 and nodesearch at 1. The test
  // then changes both, which lets a carried value be told from a reloaded one.
  run_state_begin(fp, m);
  m.grid.ndim = 3;
  m.grid.dim1 = 4;
  m.grid.nstep = 7;
  m.grid.field = "irregular";
  m.grid.stepf.resize(7);
  m.m_mixed_types = 1;
  // What a pass changes as it goes on is carried to the next pass.
  m.run.n_layer = 2;
  m.run.nodesearch = 0;
  model_release(m);
  model_reset(m);
  // The grid goes back to 1 for its dimension count, first dimension and step count, not to 0 as
  // the model's own counts do.
  EXPECT_EQ(m.grid.ndim, 1);
  EXPECT_EQ(m.grid.dim1, 1);
  EXPECT_EQ(m.grid.nstep, 1);
  EXPECT_TRUE(m.grid.field.empty());
  EXPECT_TRUE(m.grid.stepf.empty());
  EXPECT_EQ(m.m_mixed_types, 0);
  EXPECT_EQ(m.run.n_layer, 2);
  EXPECT_EQ(m.run.out_num, 5);
  EXPECT_EQ(m.run.nodesearch, 0);
  // A new run starts from the parameters again.
  run_state_begin(fp, m);
  EXPECT_EQ(m.run.n_layer, 3);
  EXPECT_EQ(m.run.nodesearch, 1);
}

TEST(VolumeModel, BoxGrowsOnlyForCoordinatesBeyondItsSides) {
  // A comparison with NaN is false, so a NaN coordinate counts as neither below the minimum nor
  // above the maximum.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float p[3];
    float min[3], max[3];
  };
  const Case cases[] = {
      {"inside", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1}},
      {"on the sides", {0, 1, 0}, {0, 0, 0}, {1, 1, 1}},
      {"below on x, above on z", {-2, 0.5f, 3}, {-2, 0, 0}, {1, 1, 3}},
      {"NaN moves nothing", {nan, nan, 5}, {0, 0, 0}, {1, 1, 5}},
  };
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs through both forms of extend, by a point and by a box, and they must agree.
    Box b = Box::of(lo, hi);
    b.extend(c.p);
    Box o = Box::of(lo, hi);
    // The added box has no volume, its minimum and maximum being the same point. In the NaN case
    // its x and y sides are NaN and must leave the unit box alone, while z still grows to 5.
    o.extend(Box::of(c.p, c.p));
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(b.min[a], c.min[a]);
      EXPECT_EQ(b.max[a], c.max[a]);
      EXPECT_EQ(o.min[a], c.min[a]);
      EXPECT_EQ(o.max[a], c.max[a]);
    }
  }
  // The box of points starts as the first point: a NaN there stays.
  const float pts[9] = {nan, 1, 2, 4, -1, 2, 3, 5, 2};
  // Read as x, y, z triples, the points have y values 1, -1 and 5 and z values 2, 2 and 2. The
  // later x values 4 and 3 can not replace the NaN that the box started with.
  Box b = bounds_of_points(pts, 3);
  // NaN is unequal to itself, so isnan is needed in place of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(b.min[0]) && std::isnan(b.max[0]));
  EXPECT_EQ(b.min[1], -1.0f);
  EXPECT_EQ(b.max[1], 5.0f);
  EXPECT_EQ(b.min[2], 2.0f);
  EXPECT_EQ(b.max[2], 2.0f);
  // Skipping three floats starts at the second point, (4, -1, 2). With one point, minimum and
  // maximum coincide.
  Box one = bounds_of_points(pts + 3, 1);
  EXPECT_EQ(one.min[0], 4.0f);
  EXPECT_EQ(one.max[1], -1.0f);
}

// A large table that grows keeps every entry it held (the room it gets is
// touched page by page before it is filled: only the room past them).
TEST(VolumeModel, GrowingALargeTableKeepsItsEntries) {
  // As 4-byte entries these are 12 bytes, exactly 1 MiB, and 20 bytes past 4 MiB, so the held part
  // ends within a page, on a round size and just after one.
  for (const int64_t held : {int64_t{3}, int64_t{1} << 18, (int64_t{1} << 20) + 5}) {
    SCOPED_TRACE(held);
    std::vector<int32_t> v;
    ASSERT_TRUE(try_resize(v, held));
    for (int64_t i = 0; i < held; ++i) v[static_cast<size_t>(i)] = static_cast<int32_t>(i + 1);
    // For 3 entries this asks for 1048588. The new room is several times the old in each case.
    ASSERT_TRUE(try_resize(v, 4 * held + (int64_t{1} << 20)));
    int64_t changed = 0;
    // Mismatches are summed and checked once, so that a broken growth gives one failure and not
    // one for each of up to a million entries.
    for (int64_t i = 0; i < held; ++i) changed += v[static_cast<size_t>(i)] != static_cast<int32_t>(i + 1);
    EXPECT_EQ(changed, 0);
  }
}

TEST(VolumeModel, AllocationFailureNamesTheTable) {
  // The process id keeps test processes that run at the same time from sharing a log file.
  const std::string base = std::string(testing::TempDir()) + "lumo_model_" + std::to_string(::getpid()) + ".err";
  ::setenv("FILTER_ERRFILE", base.c_str(), 1);
  const std::string file = log_file_name(LOG_ERR);
  std::remove(file.c_str());
  // Closing the logs before the first message keeps one opened earlier in this process from taking
  // the lines meant for the new file.
  log_close_all();
  std::vector<int32_t> v(3, 7);
  EXPECT_TRUE(resize_or_log(v, 5, "ids"));
  EXPECT_EQ(v.size(), 5u);
  EXPECT_TRUE(assign_or_log(v, 2, int32_t{9}, "ids"));
  EXPECT_EQ(v, (std::vector<int32_t>{9, 9}));
  // A negative count makes the call fail without having to exhaust memory.
  EXPECT_FALSE(resize_or_log(v, -1, "m_connections"));
  EXPECT_FALSE(assign_or_log(v, -1, int32_t{0}, "values"));
  EXPECT_EQ(v, (std::vector<int32_t>{9, 9}));  // a failure leaves the table as it was
  // The logs are closed before the file is read, so that no line is still waiting in a buffer.
  log_close_all();
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole text is compared, which also shows that the two successful calls on "ids" logged
  // nothing.
  EXPECT_EQ(text, " can not allocate memory(m_connections).\n can not allocate memory(values).\n");
  std::remove(file.c_str());
  ::unsetenv("FILTER_ERRFILE");
}

}  // namespace

// A table that grows past the size whose new pages are touched ahead keeps
// every entry it held (the pages are touched only past them), from a few
// entries and from more than a page's worth.
TEST(VolumeModel, GrowingATableKeepsItsEntries) {
  for (const size_t held : {size_t{3}, size_t{5000}, size_t{300000}}) {
    SCOPED_TRACE(held);
    std::vector<int32_t> v(held);
    for (size_t i = 0; i < held; ++i) v[i] = static_cast<int32_t>(i + 1);
    // Asks for spare capacity to be dropped, so that the growth has to move the entries to a new
    // block.
    v.shrink_to_fit();
    ASSERT_TRUE(try_resize(v, static_cast<int64_t>(held) + (int64_t{1} << 20)));
    // The value held means that no bad entry was found. The loop ends at the first mismatch, and
    // the failure message then shows its index.
    size_t first_bad = held;
    for (size_t i = 0; i < held && first_bad == held; ++i)
      if (v[i] != static_cast<int32_t>(i + 1)) first_bad = i;
    EXPECT_EQ(first_bad, held);
  }
}
