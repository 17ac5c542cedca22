// Times the division of a hexahedral mesh: octree build, element
// distribution and the per-sub-volume counting loop, as the geometry stage
// runs them, for about 1M and 8M elements at depths 3 and 6.
//
//   bench_division            both sizes
//   bench_division 1          the 1M mesh only
//   bench_division 1 mixed    ... counted in the mixed-type form
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "division/division.h"

using namespace lumo;

// count_in_subvolume with the span spelled out: the leaf and the run offsets
// in, the element and node counts out.
static int count_at(const Fparam& fp, Model& m, int32_t leaf, int64_t& elems, int64_t& nodes, int64_t& conns,
                    int64_t node_offset, int64_t element_offset) {
  // The two offsets go into the span before the call and the two counts come out of it after;
  // conns is filled by the call directly. The counts are copied out even when the code is
  // non-zero, so a caller must check the returned code before using them.
  lumo::SubVolumeSpan span;
  span.leaf = leaf;
  span.node_offset = node_offset;
  span.element_offset = element_offset;
  const int rc = count_in_subvolume(fp, m, span, conns).code();
  elems = span.elems;
  nodes = span.nodes;
  return rc;
}


namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// An n x n x n block of unit hexahedra, nodes numbered x fastest.
void build_hex_mesh(Model& m, int64_t n) {
  // n cells along an axis need n + 1 nodes, so n = 100 gives 101^3 = 1 030 301 nodes for 1 000 000
  // elements.
  const int64_t p = n + 1;
  m.m_nnodes = p * p * p;
  m.m_nelements = n * n * n;
  m.m_elemcoms = 8;
  m.m_element_type = 7;
  m.m_connectsize = 8 * m.m_nelements;
  m.m_coords.resize(3 * m.m_nnodes);
  // i is never reset between rows or planes, so node (l, j, k) lands at index l + p * (j + p * k),
  // the same formula the connectivity below uses.
  for (int64_t k = 0, i = 0; k < p; ++k)
    for (int64_t j = 0; j < p; ++j)
      for (int64_t l = 0; l < p; ++l, ++i) {
        m.m_coords[3 * i] = static_cast<float>(l);
        m.m_coords[3 * i + 1] = static_cast<float>(j);
        m.m_coords[3 * i + 2] = static_cast<float>(k);
      }
  m.m_connections.resize(m.m_connectsize);
  m.m_elemtypes.assign(m.m_nelements, 7);
  int32_t* c = m.m_connections.data();
  for (int64_t k = 0; k < n; ++k)
    for (int64_t j = 0; j < n; ++j)
      for (int64_t l = 0; l < n; ++l) {
        // Node numbers in the connectivity start at 1. With n = 100 the first cell has b = 1 and
        // lists 1, 2, 103, 102 on its lower face, then 10202, 10203, 10304, 10303 one plane (p * p
        // = 10201) higher.
        const int32_t b = static_cast<int32_t>(l + p * (j + p * k)) + 1;
        const int32_t pp = static_cast<int32_t>(p * p), q = static_cast<int32_t>(p);
        const int32_t v[8] = {b, b + 1, b + 1 + q, b + q, b + pp, b + pp + 1, b + pp + 1 + q, b + pp + q};
        std::memcpy(c, v, sizeof v);
        c += 8;
      }
  for (int a = 0; a < 3; ++a) {
    m.m_min[a] = 0;
    m.m_max[a] = static_cast<float>(n);
  }
}

struct Times {
  double tree, distribution, counting;
  int64_t node_entries;
  double total() const { return tree + distribution + counting; }
};

// Works on a fresh Model, so each depth starts from the same untouched mesh. The copies are made
// before the first clock reading and stay out of the times. t is complete only when the result is
// true.
bool run(const Model& mesh, int64_t n_layer, bool mixed, Times& t) {
  Model m;
  m.m_nnodes = mesh.m_nnodes;
  m.m_nelements = mesh.m_nelements;
  m.m_elemcoms = mesh.m_elemcoms;
  m.m_connectsize = mesh.m_connectsize;
  m.m_coords = mesh.m_coords;
  m.m_connections = mesh.m_connections;
  m.m_elemtypes = mesh.m_elemtypes;
  Fparam fp;
  m.run.n_layer = n_layer;
  m.m_mixed_types = mixed;
  m.m_nvolumes = 1;
  // One sub-volume per leaf, 8^n_layer: 512 at depth 3 and 262 144 at depth 6.
  for (int64_t l = 0; l < n_layer; ++l) m.m_nvolumes *= 8;

  auto t0 = Clock::now();
  if (create_tree_struct(m, n_layer, mesh.m_min, mesh.m_max) != 0) return false;
  t.tree = seconds_since(t0);

  t0 = Clock::now();
  m.m_node_leaf.assign(m.m_nnodes, 0);
  m.m_octree.assign(m.m_nelements, 0);
  m.m_elems_per_subvolume.assign(m.m_nvolumes, 0);
  if (distribution_unstructure(fp, m) != 0) return false;
  // Swapping with an empty vector gives the memory back, which clear() would not do; the release
  // counts as part of the distribution time.
  std::vector<int32_t>().swap(m.m_node_leaf);
  t.distribution = seconds_since(t0);

  t0 = Clock::now();
  int64_t total = 0;
  // This sum has to be taken before the counting loop, which overwrites the same table entry by
  // entry.
  for (int32_t c : m.m_elems_per_subvolume) total += c;
  m.m_conns_per_subvolume.assign(m.m_nvolumes, 0);
  m.m_nodes_per_subvolume.assign(m.m_nvolumes, 0);
  m.prov_len = m.m_nnodes;
  m.m_subvolume_nodes.assign(m.prov_len, 0);
  m.m_subvolume_trans.assign(m.prov_len, 0);
  if (!mixed) m.m_subvolume_elems.assign(total, 0);
  m.m_nodes_trans.assign(m.m_nnodes, 0);
  m.m_nodeflag.assign(m.m_nnodes, 0);
  int64_t nn = 0, ne = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t elems, nodes, conns;
    // nn and ne are the totals of the sub-volumes already counted, so the order of the loop
    // matters: after node counts of 120 and 130 the third call gets node offset 250.
    if (count_at(fp, m, m.first_leaf() + i, elems, nodes, conns, nn, ne) != 0) return false;
    m.m_elems_per_subvolume[i] = static_cast<int32_t>(elems);
    m.m_nodes_per_subvolume[i] = static_cast<int32_t>(nodes);
    m.m_conns_per_subvolume[i] = static_cast<int32_t>(conns);
    nn += nodes;
    ne += elems;
  }
  if (nn > 0 && nn < m.prov_len && realloc_work(m, nn) != 0) return false;
  t.counting = seconds_since(t0);
  t.node_entries = nn;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // "mixed" is looked for only in second place, so both sizes in the mixed form need a first
  // argument other than 1, as in "bench_division 2 mixed".
  const bool only_small = argc > 1 && std::strcmp(argv[1], "1") == 0;
  const bool mixed = argc > 2 && std::strcmp(argv[2], "mixed") == 0;
  const int64_t sides[2] = {100, 200};  // 1 000 000 and 8 000 000 elements
  const int64_t layers[2] = {3, 6};
  double total[2][2] = {};
  std::printf("division of a hexahedral mesh (%s form)\n", mixed ? "mixed-type" : "single-type");
  std::printf("%10s %8s %8s %10s %10s %10s %10s %12s\n", "elements", "n_layer", "volumes", "tree s", "distrib s",
              "count s", "total s", "node entries");
  for (int si = 0; si < (only_small ? 1 : 2); ++si) {
    Model mesh;
    build_hex_mesh(mesh, sides[si]);
    for (int li = 0; li < 2; ++li) {
      Times t{};
      if (!run(mesh, layers[li], mixed, t)) {
        std::fprintf(stderr, "division failed (see the error log)\n");
        return 1;
      }
      total[si][li] = t.total();
      // A shift has the type of its left operand, so the volume count is an int and matches %8d
      // although layers is 64-bit.
      std::printf("%10" PRId64 " %8" PRId64 " %8d %10.3f %10.3f %10.3f %10.3f %12" PRId64 "\n", mesh.m_nelements,
                  layers[li], 1 << (3 * layers[li]), t.tree, t.distribution, t.counting, t.total(),
                  t.node_entries);
    }
  }
  // The large mesh has 8 times the elements, so a ratio near 8 means the time grows linearly with
  // the mesh. The second row of total stays zero in a small-only run, hence the condition.
  if (!only_small)
    for (int li = 0; li < 2; ++li)
      std::printf("8M/1M ratio at n_layer %" PRId64 ": %.2f\n", layers[li], total[1][li] / total[0][li]);
  return 0;
}
