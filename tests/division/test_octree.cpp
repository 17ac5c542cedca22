// The octree: numbering, octant boxes and the locate descent.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "division/division.h"

using namespace lumo;

namespace {

Model tree_over(int64_t n_layer, const Box& b) {
  Model m;
  EXPECT_EQ(create_tree_struct(m, n_layer, b.min, b.max), 0);
  m.m_nvolumes = 1;
  for (int64_t l = 0; l < n_layer; ++l) m.m_nvolumes *= 8;
  return m;
}

// Leaf reached by taking the same octant at every level.
int64_t leaf_through(int octant, int64_t n_layer) {
  int64_t node = 0;
  for (int64_t l = 0; l < n_layer; ++l) node = 8 * node + 1 + octant;
  return node;
}

const Box kUnit = {{0, 0, 0}, {2, 2, 2}};

}  // namespace

TEST(Octree, SizesAndNumbering) {
  const int64_t sizes[] = {1, 9, 73, 585, 4681, 37449};
  for (int64_t n_layer = 0; n_layer <= 5; ++n_layer) {
    SCOPED_TRACE(n_layer);
    Model m = tree_over(n_layer, kUnit);
    ASSERT_EQ(m.tree_size, sizes[n_layer]);
    ASSERT_EQ(static_cast<int64_t>(m.tree.size()), m.tree_size);
    EXPECT_EQ(m.first_leaf(), (m.m_nvolumes - 1) / 7);
    EXPECT_EQ(m.tree[0].parent, -1);
    for (int64_t j = 0; j < m.tree_size; ++j) {
      const tree_node& t = m.tree[j];
      if (j >= m.first_leaf()) {
        EXPECT_EQ(t.nchildren, 0) << j;
      } else {
        ASSERT_EQ(t.nchildren, 8) << j;
        for (int l = 0; l < 8; ++l) {
          EXPECT_EQ(t.children[l], 8 * j + 1 + l);
          EXPECT_EQ(m.tree[t.children[l]].parent, j);
        }
      }
    }
  }
  // Sizes beyond what any run can hold are refused, not wrapped.
  setenv("FILTER_ERRFILE", (std::string(testing::TempDir()) + "lumo_octree_" + std::to_string(::getpid()) + ".err").c_str(), 1);
  Model huge;
  EXPECT_NE(create_tree_struct(huge, 20, kUnit.min, kUnit.max), 0);
}

TEST(Octree, DepthZeroIsOneLeaf) {
  Model m = tree_over(0, kUnit);
  EXPECT_EQ(m.tree_size, 1);
  EXPECT_EQ(m.tree[0].nchildren, 0);
  EXPECT_EQ(m.tree[0].box.max[0], 2.0f);
  EXPECT_EQ(m.tree[0].box.min[2], 0.0f);
  EXPECT_EQ(locate_leaf(m, 0, 1.5f, -3.0f, 9.0f), 0);
}

TEST(Octree, OctantBoxesInOrder) {
  // Low/high per axis for children 0..7.
  const int hx[8] = {0, 1, 1, 0, 0, 1, 1, 0};
  const int hy[8] = {0, 0, 1, 1, 1, 1, 0, 0};
  const int hz[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  const Box b = {{-1, 0, 2}, {3, 10, 4}};
  Model m = tree_over(1, b);
  const float mid[3] = {1, 5, 3};
  for (int l = 0; l < 8; ++l) {
    SCOPED_TRACE(l);
    const tree_node& t = m.tree[1 + l];
    EXPECT_EQ(t.box.min[0], hx[l] ? mid[0] : b.min[0]);
    EXPECT_EQ(t.box.max[0], hx[l] ? b.max[0] : mid[0]);
    EXPECT_EQ(t.box.min[1], hy[l] ? mid[1] : b.min[1]);
    EXPECT_EQ(t.box.max[1], hy[l] ? b.max[1] : mid[1]);
    EXPECT_EQ(t.box.min[2], hz[l] ? mid[2] : b.min[2]);
    EXPECT_EQ(t.box.max[2], hz[l] ? b.max[2] : mid[2]);
    // The centre of each child box is located in that child: sub-volume l.
    const float cx = (t.box.min[0] + t.box.max[0]) / 2, cy = (t.box.min[1] + t.box.max[1]) / 2, cz = (t.box.min[2] + t.box.max[2]) / 2;
    EXPECT_EQ(locate_leaf(m, 1, cx, cy, cz) - m.first_leaf(), l);
  }
  // Level 2: the children of node 1 are 9..16, and sub-volume 0 is leaf 9.
  Model m2 = tree_over(2, b);
  EXPECT_EQ(m2.tree_size, 73);
  EXPECT_EQ(m2.first_leaf(), 9);
  for (int l = 0; l < 8; ++l) EXPECT_EQ(m2.tree[1].children[l], 9 + l);
  EXPECT_EQ(locate_leaf(m2, 2, b.min[0], b.min[1], b.min[2]), 9);
}

TEST(Octree, LocateCorners) {
  struct Case {
    const char* what;
    Box box;
    float p[3];
    int octant;  // the octant taken at every level
  };
  const Case cases[] = {
      {"maximum corner", kUnit, {2, 2, 2}, 5},
      {"minimum corner", kUnit, {0, 0, 0}, 0},
      {"beyond the maximum", kUnit, {50, 50, 50}, 5},
      {"below the minimum", kUnit, {-5, -5, -5}, 0},
      {"zero box, point on it", {{1, 1, 1}, {1, 1, 1}}, {1, 1, 1}, 0},
      {"zero box, point elsewhere low", {{1, 1, 1}, {1, 1, 1}}, {0.5f, -2, 1}, 0},
      {"negative box maximum", {{-8, -4, -2}, {-1, -1, -1}}, {-1, -1, -1}, 5},
  };
  for (const Case& c : cases) {
    for (int64_t n_layer = 0; n_layer <= 4; ++n_layer) {
      SCOPED_TRACE(testing::Message() << c.what << ", n_layer " << n_layer);
      Model m = tree_over(n_layer, c.box);
      EXPECT_EQ(locate_leaf(m, n_layer, c.p[0], c.p[1], c.p[2]), leaf_through(c.octant, n_layer));
    }
  }
  // The minimum corner is sub-volume 0.
  Model m = tree_over(3, kUnit);
  EXPECT_EQ(locate_leaf(m, 3, 0, 0, 0), m.first_leaf());
  // Outside in x only: high x at every level, y and z decide the rest.
  // y, z at the minimum: octant 1 every time.
  EXPECT_EQ(locate_leaf(m, 3, 10, 0, 0), leaf_through(1, 3));
}

TEST(Octree, EqualToMidpointGoesLow) {
  // A box whose midpoint is not exactly representable: the boundary is the
  // float the build stored, and locate compares with that same float.
  const Box b = {{0.1f, 0.1f, 0.1f}, {0.7f, 0.3f, 1e7f + 1.0f}};
  Model m = tree_over(1, b);
  const float mx = octree_midpoint(b.min[0], b.max[0]);
  const float my = octree_midpoint(b.min[1], b.max[1]);
  const float mz = octree_midpoint(b.min[2], b.max[2]);
  EXPECT_EQ(m.tree[1].box.max[0], mx);
  EXPECT_EQ(m.tree[2].box.min[0], mx);
  EXPECT_EQ(m.tree[1].box.max[1], my);
  EXPECT_EQ(m.tree[1].box.max[2], mz);
  const int first = m.first_leaf();
  EXPECT_EQ(locate_leaf(m, 1, mx, my, mz) - first, 0);
  const float ux = std::nextafter(mx, 1e9f), uy = std::nextafter(my, 1e9f), uz = std::nextafter(mz, 1e9f);
  EXPECT_EQ(locate_leaf(m, 1, ux, my, mz) - first, 1);
  EXPECT_EQ(locate_leaf(m, 1, ux, uy, mz) - first, 2);
  EXPECT_EQ(locate_leaf(m, 1, mx, uy, mz) - first, 3);
  EXPECT_EQ(locate_leaf(m, 1, mx, uy, uz) - first, 4);
  EXPECT_EQ(locate_leaf(m, 1, ux, uy, uz) - first, 5);
  EXPECT_EQ(locate_leaf(m, 1, ux, my, uz) - first, 6);
  EXPECT_EQ(locate_leaf(m, 1, mx, my, uz) - first, 7);
}

TEST(Octree, FlatBoxFillsOnlyLowSide) {
  // A planar mesh at z = 3: every z equals every midpoint and goes low.
  const Box b = {{0, 0, 3}, {4, 4, 3}};
  const int64_t n_layer = 2;
  Model m = tree_over(n_layer, b);
  std::vector<int> hits(m.m_nvolumes, 0);
  for (int i = 0; i <= 16; ++i)
    for (int j = 0; j <= 16; ++j) ++hits[locate_leaf(m, n_layer, i * 0.25f, j * 0.25f, 3) - m.first_leaf()];
  for (int s = 0; s < m.m_nvolumes; ++s) {
    const int64_t leaf = m.first_leaf() + s;
    const int upper_parent = (m.tree[leaf].parent - 1) % 8 >= 4;
    const int upper_self = (leaf - 1) % 8 >= 4;
    if (upper_parent || upper_self)
      EXPECT_EQ(hits[s], 0) << s;
    else
      EXPECT_GT(hits[s], 0) << s;
  }
}

TEST(Octree, LocatedLeafHoldsThePoint) {
  // Build and locate agree: the leaf found for a point has a box that
  // contains it, whatever the box and the point.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-3.0f, 5.0f);
  const Box b = {{-3.0f, -1.25f, 0.3f}, {5.0f, 2.7f, 0.9f}};
  const int64_t n_layer = 4;
  Model m = tree_over(n_layer, b);
  for (int i = 0; i < 20000; ++i) {
    float p[3] = {u(rng), u(rng), u(rng)};
    for (int a = 0; a < 3; ++a) p[a] = std::fmin(std::fmax(p[a], b.min[a]), b.max[a]);
    if (i % 5 == 0) {  // snap to a level-4 boundary now and then
      const tree_node& t = m.tree[m.first_leaf() + i % m.m_nvolumes];
      p[i % 3] = i % 2 ? t.box.max[0] : t.box.min[1];
      for (int a = 0; a < 3; ++a) p[a] = std::fmin(std::fmax(p[a], b.min[a]), b.max[a]);
    }
    const int32_t leaf = locate_leaf(m, n_layer, p[0], p[1], p[2]);
    ASSERT_GE(leaf, m.first_leaf());
    ASSERT_LT(leaf, m.tree_size);
    const tree_node& t = m.tree[leaf];
    ASSERT_TRUE(t.box.min[0] <= p[0] && p[0] <= t.box.max[0] && t.box.min[1] <= p[1] && p[1] <= t.box.max[1] && t.box.min[2] <= p[2] &&
                p[2] <= t.box.max[2])
        << i;
  }
}

TEST(Octree, LocateMatchesADescentThroughTheNodeBoxes) {
  // The descent halves each axis itself; it must pick the child a walk
  // through the stored node boxes picks (a point above the node's midpoint
  // goes to the high side), also for points on the midpoints of inner nodes
  // and for boxes whose halves round.
  std::mt19937 rng(11);
  const Box boxes[] = {{{-3.0f, -1.25f, 0.3f}, {5.0f, 2.7f, 0.9f}},
                       {{0.1f, 1e-7f, -7.77f}, {0.3f, 3.3333333f, 1234.567f}}};
  for (const Box& b : boxes) {
    for (int64_t n_layer = 1; n_layer <= 5; ++n_layer) {
      Model m = tree_over(n_layer, b);
      std::uniform_int_distribution<int64_t> inner(0, m.first_leaf() - 1);
      for (int i = 0; i < 4000; ++i) {
        float p[3];
        for (int a = 0; a < 3; ++a) p[a] = std::uniform_real_distribution<float>(b.min[a], b.max[a])(rng);
        if (i % 2 == 0) {  // on a midpoint of an inner node along one or more axes
          const tree_node& t = m.tree[inner(rng)];
          if (i % 4 == 0) p[0] = octree_midpoint(t.box.min[0], t.box.max[0]);
          if (i % 6 == 0) p[1] = octree_midpoint(t.box.min[1], t.box.max[1]);
          if (i % 8 != 2) p[2] = octree_midpoint(t.box.min[2], t.box.max[2]);
        }
        int64_t node = 0;
        while (m.tree[node].nchildren == 8) {
          const tree_node& t = m.tree[node];
          int64_t next = -1;
          for (int l = 0; l < 8; ++l) {
            const tree_node& c = m.tree[t.children[l]];
            const bool hx = c.box.min[0] != t.box.min[0], hy = c.box.min[1] != t.box.min[1], hz = c.box.min[2] != t.box.min[2];
            if (hx == (p[0] > octree_midpoint(t.box.min[0], t.box.max[0])) && hy == (p[1] > octree_midpoint(t.box.min[1], t.box.max[1])) &&
                hz == (p[2] > octree_midpoint(t.box.min[2], t.box.max[2])))
              next = t.children[l];
          }
          ASSERT_GE(next, 0);
          node = next;
        }
        ASSERT_EQ(locate_leaf(m, n_layer, p[0], p[1], p[2]), node) << n_layer << " " << i;
      }
    }
  }
}
