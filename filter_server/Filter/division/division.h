// The octree of sub-volumes and the distribution of cells and elements.
#pragma once

#include <cstdint>
#include <vector>

#include "core/status.h"
#include "core/fparam.h"
#include "core/subvolume_span.h"
#include "core/volume_model.h"

namespace lumo {

// Builds the complete octree of depth n_layer over the box [min, max].
lumo::Status create_tree_struct(Model& m, int64_t n_layer, const float min[3], const float max[3]);
// Index of the leaf that holds the point (equal to a midpoint goes low).
int32_t locate_leaf(const DivisionPart& m, int64_t n_layer, float x, float y, float z);
// The one midpoint rule of the program: (a + b) in float, halved in double,
// kept as float.
inline float octree_midpoint(float lo, float hi) {
  float s = lo + hi;
  return static_cast<float>(static_cast<double>(s) * 0.5);
}

// Turns the node ids in m_connections into node numbers (the first node
// that carries each id); an id that no node carries is refused.
lumo::Status connect_sort(Model& m);

lumo::Status distribution_unstructure(const Fparam& fp, Model& m);
lumo::Status distribution_structure(const Fparam& fp, Model& m);  // 2-D or 3-D by fp.ndim
lumo::Status set_etc(const Fparam& fp, Model& m);

// Work space of one task that numbers sub-volume nodes.
struct NodeScratch {
  std::vector<uint64_t> bits;
  std::vector<int32_t> refs;
};
// Appends the nodes (0-based positions) of sub-volume s to out, distinct and
// in ascending order, with its element and connection counts; checks every
// reference on the way. Reads the model only. done, or failed after a message.
lumo::Status subvolume_nodes(const Fparam& fp, const Model& m, int64_t s, NodeScratch& scratch, std::vector<int32_t>& out,
                    int64_t& elems, int64_t& conns);
// The counting of the geometry stage: every sub-volume's nodes, elements and
// connections (m_*_per_subvolume), its node run in m_subvolume_nodes and its
// element run in m_subvolume_elems (when that table is held), worked on in
// parallel and placed in sub-volume order. The writers number nodes from the
// runs, so m_subvolume_trans is not built. done, or failed after a message.
lumo::Status count_subvolumes(const Fparam& fp, Model& m, int64_t& node_total, int64_t& elem_total);

// Counts the sub-volume of span.leaf and places its runs at
// span.node_offset and span.element_offset: sets span.elems, span.nodes
// and conns (its connection entries).
lumo::Status count_in_subvolume(const Fparam& fp, Model& m, lumo::SubVolumeSpan& span, int64_t& conns);
lumo::Status realloc_work(Model& m, int64_t length);
// The same for the elements of one type, its node run at run.node_offset:
// sets run.elems, run.nodes and conns.
lumo::Status count_in_elements(const Fparam& fp, Model& m, int type, lumo::SubVolumeSpan& run, int64_t& conns);
lumo::Status set_element_in_node(Model& m);

// Loads m_nodes_trans with the local numbers of the nodes of the run (a
// sub-volume's, or an element type's) whose entries start at node_offset.
void load_nodes_trans(Model& m, int64_t nodes, int64_t node_offset);

}  // namespace lumo
