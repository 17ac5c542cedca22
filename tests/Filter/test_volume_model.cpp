// Reset and Release of the volume model.
#include <gtest/gtest.h>

#include "volume_model.h"

namespace {

// A model as a pass leaves it: counts set and every kind of table held.
void fill(Model& m) {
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
  m.subvolume_elem_lists.resize(8);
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
  m.m_coord_files.resize(3);
  m.m_value_files.resize(3);
}

template <class T>
void expect_none(const std::vector<T>& v, const char* name) {
  EXPECT_TRUE(v.empty()) << name;
  EXPECT_EQ(v.capacity(), 0u) << name << " still holds memory";
}

void expect_released(const Model& m) {
#define NONE(f) expect_none(m.f, #f)
  NONE(m_ids); NONE(m_coords); NONE(m_connections); NONE(m_elemtypes); NONE(m_elemids);
  NONE(m_materials); NONE(m_cell_base); NONE(m_cname); NONE(m_cunit); NONE(m_veclen);
  NONE(m_nullflag); NONE(m_nulldata); NONE(mn_name); NONE(me_name); NONE(mn_veclen);
  NONE(me_nulldata); NONE(m_values); NONE(m_value_min); NONE(m_value_max); NONE(mt_nullflag);
  NONE(mt_nulldata); NONE(m_node_nelems); NONE(m_node_elem_start); NONE(m_node_elems); NONE(tree);
  NONE(m_node_leaf); NONE(m_octree); NONE(m_elem_start); NONE(subvolume_elem_lists); NONE(m_elems_per_subvolume);
  NONE(m_nodes_per_subvolume); NONE(m_conns_per_subvolume); NONE(m_subvolume_nodes);
  NONE(m_subvolume_trans); NONE(m_subvolume_elems); NONE(m_nodes_trans); NONE(m_nodeflag);
  NONE(m_subvolume_coord); NONE(m_subvolume_connect); NONE(m_subvolume_values); NONE(m_vol_first);
  NONE(m_vol_last); NONE(m_vol_num); NONE(m_coord_files); NONE(m_value_files);
#undef NONE
}

TEST(VolumeModel, ReleaseThenResetLeavesAnEmptyModel) {
  Model m;
  fill(m);
  const int32_t table[15] = {1, 2, 3, 4, 4, 5, 6, 8, 3, 6, 8, 10, 13, 15, 20};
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
  expect_released(m);
  model_release(m);  // a second Release has nothing left to do
  expect_released(m);
}

TEST(VolumeModel, ResetWithoutReleaseLeavesNoStaleEntries) {
  Model m;
  fill(m);
  model_reset(m);
  EXPECT_EQ(m.m_nkinds, 0);
  expect_released(m);
}

TEST(VolumeModel, StandardNodeCounts) {
  const int32_t expected[15] = {1, 2, 3, 4, 4, 5, 6, 8, 3, 6, 8, 10, 13, 15, 20};
  for (int t = 0; t < 15; ++t) EXPECT_EQ(standard_nodes_per_type[t], expected[t]) << "type " << t;
  Model m;
  EXPECT_EQ(m.m_nodes_per_type, standard_nodes_per_type);
}

}  // namespace
