// The octree of sub-volumes and the distribution of cells and elements.
#pragma once

#include <cstdint>

#include "fparam.h"
#include "volume_model.h"

// Builds the complete octree of depth n_layer over the box [min, max].
int create_tree_struct(Model& m, int64_t n_layer, const float min[3], const float max[3]);
// Index of the leaf that holds the point (equal to a midpoint goes low).
int32_t locate_leaf(const Model& m, int64_t n_layer, float x, float y, float z);
// The one midpoint rule of the program: (a + b) in float, halved in double,
// kept as float.
inline float octree_midpoint(float lo, float hi) {
  float s = lo + hi;
  return static_cast<float>(static_cast<double>(s) * 0.5);
}

// Turns the node ids in m_connections into node numbers (the first node
// that carries each id); an id that no node carries is refused.
int connect_sort(Model& m);

int distribution_unstructure(const Fparam& fp, Model& m);
int distribution_structure(const Fparam& fp, Model& m);  // 2-D or 3-D by fp.ndim
int set_etc(const Fparam& fp, Model& m);

int count_in_subvolume(const Fparam& fp, Model& m, int32_t leaf, int64_t& elems, int64_t& nodes,
                       int64_t& conns, int64_t node_offset, int64_t element_offset);
int realloc_work(Model& m, int64_t length);
int count_in_elements(const Fparam& fp, Model& m, int type, int64_t& elems, int64_t& nodes, int64_t& conns,
                      int64_t node_offset);
int set_element_in_node(Model& m);

// Loads m_nodes_trans with the local numbers of the nodes of the run (a
// sub-volume's, or an element type's) whose entries start at node_offset.
void load_nodes_trans(Model& m, int64_t nodes, int64_t node_offset);
