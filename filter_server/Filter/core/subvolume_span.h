// One sub-volume's part of the run's lists, as the division counts it and
// the writers read it: which sub-volume and leaf, how many elements and
// nodes, and where its element run (in m_subvolume_elems) and node run (in
// m_subvolume_nodes) start. The per-type split uses the same record for the
// run of one element type.
#pragma once

#include <cstdint>

namespace lumo {

struct SubVolumeSpan {
  int64_t sv = 0;              // the sub-volume's file number, 1..V (or a type code in the split)
  int32_t leaf = 0;            // its octree leaf
  int64_t elems = 0;           // elements in its run
  int64_t nodes = 0;           // nodes in its run
  int64_t node_offset = 0;     // first entry of its node run
  int64_t element_offset = 0;  // first entry of its element run
};

}  // namespace lumo
