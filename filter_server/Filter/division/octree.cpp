// The complete octree of sub-volumes over the bounding box of the volume.
//
// Numbering, the one rule everything else follows: the root is node 0 and
// nodes are numbered level by level, each parent's 8 children consecutively
// in octant order. Child l of node c is therefore 8c + 1 + l and the parent of
// node j >= 1 is (j - 1) / 8. The build walks the nodes in index order, which
// is the breadth-first order, so it needs neither a queue nor a search.
#include <cstdint>
#include <limits>

#include "division/division.h"
#include "core/filter_log.h"

namespace lumo {

namespace {

// Which half of each axis every octant takes: bit 0 x, bit 1 y, bit 2 z
// (set = high half). Children 0-3 are the lower z layer, counter-clockwise
// seen from high z; children 4-7 lie above 3, 2, 1 and 0.
constexpr int kAxisX = 1, kAxisY = 2, kAxisZ = 4;
constexpr int kAxisBit[3] = {kAxisX, kAxisY, kAxisZ};
constexpr int kOctantSides[8] = {
    0,                        // 0: low  low  low
    kAxisX,                   // 1: high low  low
    kAxisX | kAxisY,          // 2: high high low
    kAxisY,                   // 3: low  high low
    kAxisY | kAxisZ,          // 4: low  high high
    kAxisX | kAxisY | kAxisZ, // 5: high high high
    kAxisX | kAxisZ,          // 6: high low  high
    kAxisZ,                   // 7: low  low  high
};

struct OctantOfSides {
  int child[8];
  constexpr OctantOfSides() : child{} {
    for (int l = 0; l < 8; ++l) child[kOctantSides[l]] = l;
  }
};
// The inverse of kOctantSides: the child that lies on the given sides.
constexpr OctantOfSides kOctantOf{};
static_assert(kOctantOf.child[0] == 0 && kOctantOf.child[kAxisX | kAxisY | kAxisZ] == 5);

constexpr int64_t child_index(int64_t c, int l) { return 8 * c + 1 + l; }
constexpr int64_t parent_index(int64_t j) { return j == 0 ? -1 : (j - 1) / 8; }

// Number of nodes of the complete tree of the given depth (1 for depth <= 0).
int64_t nodes_of_depth(int64_t n_layer) {
  int64_t size = 1, level = 1;
  for (int64_t l = 1; l <= n_layer; ++l) {
    if (level > std::numeric_limits<int64_t>::max() / 8) return -1;
    level *= 8;
    if (size > std::numeric_limits<int64_t>::max() - level) return -1;
    size += level;
  }
  return size;
}

}  // namespace

Status create_tree_struct(Model& m, int64_t n_layer, const float min[3], const float max[3]) {
  const int64_t size = nodes_of_depth(n_layer);
  // Node indexes are 32-bit: a tree that cannot be indexed cannot be held.
  if (size < 0 || size > std::numeric_limits<int32_t>::max() || !try_resize(m.tree, size)) {
    log_message(LOG_ERR, "can not allocate memory(tree).\n");
    return Status::logged();
  }
  m.tree_size = size;

  tree_node& root = m.tree[0];
  root.box = Box::of(min, max);
  root.nchildren = 0;
  root.parent = -1;

  // Every node whose children exist is split; in index order the parents are
  // complete before their children are visited.
  for (int64_t c = 0; child_index(c, 0) < size; ++c) {
    tree_node& p = m.tree[c];
    float mid[3];
    for (int a = 0; a < 3; ++a) mid[a] = octree_midpoint(p.box.min[a], p.box.max[a]);
    p.nchildren = 8;
    for (int l = 0; l < 8; ++l) {
      const int64_t k = child_index(c, l);
      const int sides = kOctantSides[l];
      tree_node& n = m.tree[k];
      for (int a = 0; a < 3; ++a) {
        const bool high = (sides & kAxisBit[a]) != 0;
        n.box.min[a] = high ? mid[a] : p.box.min[a];
        n.box.max[a] = high ? p.box.max[a] : mid[a];
      }
      n.nchildren = 0;
      n.parent = static_cast<int32_t>(parent_index(k));
      p.children[l] = static_cast<int32_t>(k);
    }
  }
  return Status::done();
}

// Each axis is halved independently: a node's extent along one axis follows
// from the root's by the halves taken along that axis alone. The descent
// therefore carries the current extent of each axis and halves it as the
// build did, with the same midpoints, instead of reading every node on the
// way (the nodes of a deep tree are scattered over far more memory than the
// caches hold).
int32_t locate_leaf(const DivisionPart& m, int64_t n_layer, float x, float y, float z) {
  if (n_layer < 1 || m.tree_size <= 1) return 0;
  Box b = m.tree[0].box;
  const float p[3] = {x, y, z};
  int64_t node = 0;
  for (int64_t level = 0; level < n_layer; ++level) {
    const int64_t first_child = child_index(node, 0);
    if (first_child >= m.tree_size) break;  // the tree is not that deep
    int sides = 0;
    for (int a = 0; a < 3; ++a) {
      const float mid = octree_midpoint(b.min[a], b.max[a]);
      if (p[a] > mid) {
        sides |= kAxisBit[a];
        b.min[a] = mid;
      } else {
        b.max[a] = mid;
      }
    }
    node = first_child + kOctantOf.child[sides];
  }
  return static_cast<int32_t>(node);
}

}  // namespace lumo
