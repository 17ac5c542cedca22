// A structured grid divided among the ranks of an MPI run: see
// grid_division.h.
#include "driver/grid_division.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/filter_log.h"
#include "core/ranks/ranks.h"
#include "division/division.h"
#include "driver/volume_division.h"

namespace lumo {
namespace {

bool no_parts(const Status& st) { return st.message() && std::strcmp(st.message(), kNoParts) == 0; }

bool is_irregular(const StructGrid& g) { return g.ndim == 3 && g.field.find("irregular") != std::string::npos; }

template <class T>
void put(std::string& b, T v) {
  b.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
T take(const std::string& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// The sides of a grid in nodes and cells; a 2-D grid is one layer of
// cells over one layer of nodes.
struct GridSides {
  int64_t d[3] = {1, 1, 1};
  int64_t c[3] = {0, 0, 0};
  int corners = 8;
  explicit GridSides(const StructGrid& g) {
    const bool three = g.ndim != 2;
    d[0] = g.dim1;
    d[1] = g.dim2;
    d[2] = three ? g.dim3 : 1;
    c[0] = d[0] - 1;
    c[1] = d[1] - 1;
    c[2] = three ? d[2] - 1 : 1;
    corners = three ? 8 : 4;
  }
  int64_t cells() const { return c[0] > 0 && c[1] > 0 && c[2] > 0 ? c[0] * c[1] * c[2] : 0; }
  int64_t nodes() const { return d[0] * d[1] * d[2]; }
};

// The cells of one axis by the leaf side their lowest corner falls on:
// every cell index's class, each class's count and position, and the runs
// of consecutive cells of one class.
struct AxisClasses {
  std::vector<int32_t> of;      // class of cell index i
  std::vector<float> position;  // a position of each class
  std::vector<int64_t> count;   // cells of each class
  struct Run {
    int64_t first, count;
    int32_t cls;
  };
  std::vector<Run> runs;
};

// Calls f(i, j) for every node of this rank: i its number (from 0), j its
// place in the grid (the runs of places, in order).
template <class F>
void each_node(const Model& m, F&& f) {
  int64_t i = 0;
  for (const auto& [first, count] : m.vol.runs)
    for (int64_t j = first; j < first + count; ++j, ++i) f(i, j);
}

}  // namespace

Status divided_grid_setup(const Fparam& fp, Model& m, InputReader& in, GridAxes& axes, bool& divided) {
  divided = false;
  for (auto& a : axes.at) a.clear();
  if (!division_asked(fp)) return Status::done();
  // The first meeting of the ranks in this pass: a rank whose stage failed
  // before it stops every rank here.
  if (!par_all_ok(true)) return Status::logged();
  const int32_t per_group = fp.volume_ranks < 0 ? par_size() : fp.volume_ranks;
  const RankGroup group = par_group(per_group);
  const RankGroup world = par_group(par_size());
  const StructGrid& g = m.grid;
  const GridSides sides(g);
  const bool irregular = is_irregular(g);

  // What can not be divided; the sums over every rank decide, so that every
  // group takes the same path. What these looks find wrong is the whole
  // read's to report, in its place: their lines are dropped.
  enum { kFailed, kNoCells, kTextCoords, kTextValues, kByCoords, kFlags };
  int64_t flags[kFlags] = {};
  if (sides.cells() == 0) flags[kNoCells] = 1;
  {
    LogRecord dropped;
    LogCapture quiet(dropped);
    std::vector<float> none;
    if (!in.read_step_nodes(fp, fp.start_step, {}, none).ok()) flags[kTextValues] = 1;
    if (irregular && !in.read_node_ranges(fp, {NodeRange{0, 0}}, none).ok()) flags[kTextCoords] = 1;
  }
  if (par_sum(world, flags, kFlags).failed()) return Status::logged();
  auto whole = [&](const char* why) {
    volume_not_divided(fp, m, why);
    return Status::done();
  };
  if (flags[kNoCells]) return whole("the grid has no cells");
  if (flags[kTextValues]) return whole("the values of this grid are read whole");
  if (flags[kTextCoords]) return whole("the coordinates of this grid are read whole");
  if (!irregular) {
    // The positions along each axis, read as read_coordinates reads them
    // (and logged as it logs them).
    std::fill(flags, flags + kFlags, 0);
    const Status st = in.read_grid_axes(fp, m, axes.at);
    if (no_parts(st)) {
      flags[kByCoords] = 1;
    } else if (st.failed()) {
      if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
      flags[kFailed] = 1;
    }
    if (par_sum(world, flags, kFlags).failed() || flags[kFailed] != 0) return Status::logged();
    if (flags[kByCoords]) return whole("the cells of this grid are placed by coordinates given per node");
  }

  // The structured setup without the grid's tables.
  m.m_element_type = g.ndim == 2 ? ELEM_QUAD : ELEM_HEXA;
  name16 blank;
  blank.fill(' ');
  if (!assign_or_log(m.m_cname, m.m_ncomponents, blank, "nulldatas") ||
      !assign_or_log(m.m_cunit, m.m_ncomponents, blank, "nulldatas") ||
      !assign_or_log(m.m_veclen, m.m_ncomponents, int32_t{0}, "nulldatas") ||
      !assign_or_log(m.m_nullflag, m.m_nkinds, int32_t{0}, "nulldatas") ||
      !assign_or_log(m.m_nulldata, m.m_nkinds, 0.0f, "nulldatas"))
    return Status::logged();
  if (!m.m_veclen.empty()) m.m_veclen[0] = 1;
  {
    // The element types and materials avsucd records are tables of the
    // whole grid that no writer reads.
    Fparam plain = fp;
    plain.avsucd = 0;
    if (set_etc(plain, m) != 0) {
      log_message(LOG_ERR, "set_etc error.\n");
      return Status::logged();
    }
  }
  if (irregular) {
    // Divided in index space; the real coordinates are read after the
    // division.
    m.m_min[0] = m.m_min[1] = m.m_min[2] = 0.0f;
    m.m_max[0] = static_cast<float>(g.dim1 - 1);
    m.m_max[1] = static_cast<float>(g.dim2 - 1);
    m.m_max[2] = static_cast<float>(g.dim3 - 1);
  } else {
    for (int a = 0; a < 3; ++a) {
      m.m_min[a] = g.min_ext[a];
      m.m_max[a] = g.max_ext[a];
    }
  }
  m.vol.on = true;
  m.vol.group = group;
  m.vol.nodes = sides.nodes();
  m.vol.elements = sides.cells();
  share_range(m.vol.nodes, group.size, group.rank, m.vol.node_first, m.vol.node_count);
  m.vol.node_count -= m.vol.node_first;
  m.run.nodesearch = 0;
  divided = true;
  return Status::done();
}

namespace {

// The classes of axis a: cells 0..c-1 by the leaf their lowest corner's
// position falls in, the other axes held at the root box's low corner (a
// leaf's side along one axis follows from that axis's position alone).
AxisClasses classes_of_axis(const Model& m, const GridSides& sides, const GridAxes& axes, bool index_space, int a) {
  AxisClasses ac;
  const int64_t c = sides.c[a];
  ac.of.resize(static_cast<size_t>(c));
  std::unordered_map<int32_t, int32_t> by_leaf;
  const Box& root = m.tree[0].box;
  for (int64_t i = 0; i < c; ++i) {
    const float x = index_space ? static_cast<float>(i) : axes.at[a][static_cast<size_t>(i)];
    float p[3] = {root.min[0], root.min[1], root.min[2]};
    p[a] = x;
    const int32_t leaf = locate_leaf(m, m.run.n_layer, p[0], p[1], p[2]);
    auto [it, added] = by_leaf.emplace(leaf, static_cast<int32_t>(ac.position.size()));
    if (added) {
      ac.position.push_back(x);
      ac.count.push_back(0);
    }
    const int32_t cls = it->second;
    ac.of[static_cast<size_t>(i)] = cls;
    ++ac.count[static_cast<size_t>(cls)];
    if (!ac.runs.empty() && ac.runs.back().cls == cls)
      ++ac.runs.back().count;
    else
      ac.runs.push_back({i, 1, cls});
  }
  return ac;
}

}  // namespace

Status gather_own_cells(const Fparam& fp, Model& m, GridAxes& axes) {
  const RankGroup& grp = m.vol.group;
  const StructGrid& g = m.grid;
  const GridSides sides(g);
  const bool index_space = is_irregular(g);
  const int64_t nvol = m.m_nvolumes;
  const int32_t first_leaf = m.first_leaf();
  const int64_t d1 = sides.d[0], d12 = sides.d[0] * sides.d[1];

  AxisClasses ax[3];
  std::vector<int32_t> leaf_of;  // (cz, cy, cx) -> sub-volume
  std::vector<int32_t> unit_of;  // sub-volume -> unit
  std::vector<int64_t> counts;
  const bool packed = fp.file_type == OutputLayout::packed;
  const int64_t nunits = packed ? m.run.out_num : nvol;
  bool ok = true;
  try {
    for (int a = 0; a < 3; ++a) ax[a] = classes_of_axis(m, sides, axes, index_space, a);
    const size_t nx = ax[0].position.size(), ny = ax[1].position.size(), nz = ax[2].position.size();
    leaf_of.resize(nx * ny * nz);
    unit_of.resize(static_cast<size_t>(nvol));
    counts.assign(static_cast<size_t>(nunits), 0);
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(m_octree).\n");
    ok = false;
  }
  const size_t nx = ax[0].position.size(), ny = ax[1].position.size(), nz = ax[2].position.size();
  if (ok) {
    for (int64_t i = 0; i < nvol; ++i) unit_of[static_cast<size_t>(i)] = static_cast<int32_t>(i);
    if (packed)
      for (int64_t u = 0; u < nunits; ++u)
        for (int32_t i = m.m_vol_first[static_cast<size_t>(u)]; i <= m.m_vol_last[static_cast<size_t>(u)]; ++i)
          unit_of[static_cast<size_t>(i)] = static_cast<int32_t>(u);
    // Every class triple's sub-volume and its cells, counted by unit.
    for (size_t z = 0; z < nz && ok; ++z)
      for (size_t y = 0; y < ny && ok; ++y)
        for (size_t x = 0; x < nx && ok; ++x) {
          const int32_t leaf =
              locate_leaf(m, m.run.n_layer, ax[0].position[x], ax[1].position[y], ax[2].position[z]);
          const int64_t s = static_cast<int64_t>(leaf) - first_leaf;
          if (s < 0 || s >= nvol) {
            log_message(LOG_ERR, "distribution_structure: leaf %d is not a sub-volume of %d.\n", leaf, m.m_nvolumes);
            ok = false;
            break;
          }
          leaf_of[(z * ny + y) * nx + x] = static_cast<int32_t>(s);
          counts[static_cast<size_t>(unit_of[static_cast<size_t>(s)])] += ax[0].count[x] * ax[1].count[y] * ax[2].count[z];
        }
  }
  // Every rank found the same counts: no sum over the ranks is needed. Rank
  // r owns units [bound[r], bound[r + 1]): the first unit at or past its
  // part of the cells, as the unstructured division bounds them.
  if (!par_all_ok(ok)) return Status::logged();
  const int32_t size = grp.size, rank = grp.rank;
  const std::vector<int64_t> bound = own_unit_runs(m, counts, size, rank, packed);
  const int64_t vlo = m.vol.vol_lo, vhi = m.vol.vol_hi;
  auto own = [&](int32_t s) { return s >= vlo && s < vhi; };
  free_table(unit_of);

  // This rank's cells, in the grid's cell order (each named by its lowest
  // corner's place in the grid): for each row of cells, the runs of one
  // class whose sub-volume is this rank's.
  const int64_t corners = sides.corners;
  const int64_t corner[8] = {0, 1, 1 + d1, d1, d12, d12 + 1, d12 + 1 + d1, d12 + d1};
  auto each_own_cell = [&](auto&& f) {
    for (int64_t k = 0; k < sides.c[2]; ++k) {
      const size_t z = static_cast<size_t>(ax[2].of[static_cast<size_t>(k)]);
      for (int64_t j = 0; j < sides.c[1]; ++j) {
        const size_t y = static_cast<size_t>(ax[1].of[static_cast<size_t>(j)]);
        const int32_t* row = leaf_of.data() + (z * ny + y) * nx;
        for (const AxisClasses::Run& r : ax[0].runs) {
          if (!own(row[r.cls])) continue;
          for (int64_t i = r.first; i < r.first + r.count; ++i) f(i + d1 * j + d12 * k);
        }
      }
    }
  };
  int64_t ne = 0;
  each_own_cell([&](int64_t) { ++ne; });
  // The nodes they name: a bit per node of the grid, set for each one named,
  // gives them in the grid's order, and the bits below a node give its
  // number among them (m.vol.grid_node). The cells keep their lowest
  // corner's place in the grid, as a whole grid's cells do.
  const int64_t N = sides.nodes(), words = (N + 63) / 64;
  std::vector<uint64_t>& named = m.vol.grid_held;
  std::vector<int32_t>& word_base = m.vol.grid_before;
  ok = try_assign(named, words, uint64_t{0}) && try_resize(word_base, words) && try_resize(m.m_cell_base, ne);
  int64_t nn = 0;
  if (ok) {
    int64_t e = 0;
    each_own_cell([&](int64_t b) {
      m.m_cell_base[static_cast<size_t>(e++)] = static_cast<int32_t>(b + 1);
      for (int64_t c = 0; c < corners; ++c) {
        const int64_t j = b + corner[c];
        named[static_cast<size_t>(j >> 6)] |= uint64_t{1} << (j & 63);
      }
    });
    for (int64_t w = 0; w < words; ++w) {
      word_base[static_cast<size_t>(w)] = static_cast<int32_t>(nn);
      nn += __builtin_popcountll(named[static_cast<size_t>(w)]);
    }
    ok = nn <= std::numeric_limits<int32_t>::max() && try_resize(m.m_coords, 3 * nn);
  }
  if (!ok) log_message(LOG_ERR, "can not allocate memory(connections).\n");
  if (!par_all_ok(ok)) return Status::logged();
  // The nodes: their runs of places in the grid and their positions (an
  // irregular grid's in index space until the division is done).
  m.vol.runs.clear();
  {
    int64_t i = 0;
    for (int64_t w = 0; w < words; ++w)
      for (uint64_t bits = named[static_cast<size_t>(w)]; bits != 0; bits &= bits - 1, ++i) {
        const int64_t j = w * 64 + __builtin_ctzll(bits);
        if (!m.vol.runs.empty() && m.vol.runs.back().first + m.vol.runs.back().second == j)
          ++m.vol.runs.back().second;
        else
          m.vol.runs.emplace_back(j, 1);
        const int64_t k3 = j / d12, k2 = (j / d1) % sides.d[1], k1 = j % d1;
        float* p = m.m_coords.data() + 3 * i;
        if (index_space) {
          p[0] = static_cast<float>(k1);
          p[1] = static_cast<float>(k2);
          p[2] = static_cast<float>(k3);
        } else {
          p[0] = axes.at[0][static_cast<size_t>(k1)];
          p[1] = axes.at[1][static_cast<size_t>(k2)];
          p[2] = axes.at[2][static_cast<size_t>(k3)];
        }
      }
  }
  for (auto& a : axes.at) free_table(a);
  m.m_nnodes = nn;
  m.m_nelements = ne;
  m.m_connectsize = ne * corners;
  m.vol.unnamed.clear();  // every node of a grid with cells is a corner
  m.vol.first_unnamed = -1;
  m.vol.elem_runs.clear();
  log_message(LOG_RUN, "--divide-volume: rank %d holds sub-volumes %lld to %lld: %lld of %lld nodes, %lld of %lld elements.\n",
              static_cast<int>(par_rank()), static_cast<long long>(m.vol.vol_lo + 1), static_cast<long long>(m.vol.vol_hi),
              static_cast<long long>(nn), static_cast<long long>(N), static_cast<long long>(ne),
              static_cast<long long>(m.vol.elements));
  return Status::done();
}

Status read_own_grid_coordinates(const Fparam& fp, Model& m, InputReader& in) {
  log_message(LOG_RUN, "|||| read geom data start.\n");
  std::vector<NodeRange> runs;
  runs.reserve(m.vol.runs.size());
  for (const auto& [first, count] : m.vol.runs) runs.push_back({first, count});
  // The positions in index space have placed the cells: their room goes
  // to the real coordinates.
  free_table(m.m_coords);
  std::vector<float> xyz;
  Status st = in.read_node_ranges(fp, runs, xyz);
  if (st.ok() && static_cast<int64_t>(xyz.size()) != 3 * m.m_nnodes) {
    log_message(LOG_ERR, "%s: %zu coordinates for %lld nodes.\n", fp.field_file.c_str(), xyz.size(),
                static_cast<long long>(m.m_nnodes));
    st = Status::logged();
  }
  if (st.failed()) {
    // The lines of the whole read that fails.
    if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
    log_message(LOG_RUN, "|||| read geom data end.\n");
    log_message(LOG_ERR, "filter_binary error.\n");
    log_message(LOG_ERR, "can not read struct grid.).\n");
  }
  if (!par_all_ok(st.ok())) return Status::logged();
  m.m_coords.swap(xyz);
  free_table(xyz);
  if (m.shape.multi_block) {
    // A data set's block: the extents are the data set's, as the reader
    // gave them with the block's description, and its whole read logs no
    // more.
    m.set_extents(Box::of(m.grid.min_ext, m.grid.max_ext));
    log_message(LOG_RUN, "|||| read geom data end.\n");
    return Status::done();
  }

  // The extents of the whole grid: each rank's box, each end with the node
  // it was taken from, folded so that of equal values (-0.0 and +0.0) the
  // earliest node's is kept, as one pass over the nodes in order keeps it.
  struct End {
    float lo[3], hi[3];
    int64_t lo_at[3], hi_at[3];
  } mine{};
  for (int a = 0; a < 3; ++a) {
    mine.lo_at[a] = mine.hi_at[a] = std::numeric_limits<int64_t>::max();
    mine.lo[a] = mine.hi[a] = 0.0f;
  }
  each_node(m, [&](int64_t i, int64_t j) {
    const float* p = m.m_coords.data() + 3 * i;
    for (int a = 0; a < 3; ++a) {
      if (mine.lo_at[a] == std::numeric_limits<int64_t>::max() || p[a] < mine.lo[a] ||
          (p[a] == mine.lo[a] && j < mine.lo_at[a])) {
        mine.lo[a] = p[a];
        mine.lo_at[a] = j;
      }
      if (mine.hi_at[a] == std::numeric_limits<int64_t>::max() || p[a] > mine.hi[a] ||
          (p[a] == mine.hi[a] && j < mine.hi_at[a])) {
        mine.hi[a] = p[a];
        mine.hi_at[a] = j;
      }
    }
  });
  std::string bytes;
  put(bytes, mine);
  std::vector<std::string> all;
  const Status got = par_allgather_bytes(m.vol.group, bytes, all);
  if (!par_all_ok(got.ok())) return Status::logged();
  End whole = mine;
  for (const std::string& b : all) {
    if (b.size() != sizeof(End)) continue;
    const End e = take<End>(b, 0);
    for (int a = 0; a < 3; ++a) {
      if (e.lo_at[a] == std::numeric_limits<int64_t>::max()) continue;  // a rank without nodes
      if (whole.lo_at[a] == std::numeric_limits<int64_t>::max() || e.lo[a] < whole.lo[a] ||
          (e.lo[a] == whole.lo[a] && e.lo_at[a] < whole.lo_at[a])) {
        whole.lo[a] = e.lo[a];
        whole.lo_at[a] = e.lo_at[a];
      }
      if (whole.hi_at[a] == std::numeric_limits<int64_t>::max() || e.hi[a] > whole.hi[a] ||
          (e.hi[a] == whole.hi[a] && e.hi_at[a] < whole.hi_at[a])) {
        whole.hi[a] = e.hi[a];
        whole.hi_at[a] = e.hi_at[a];
      }
    }
  }
  m.set_extents(Box::of(whole.lo, whole.hi));
  // The lines the whole read logs with them.
  log_message(LOG_RUN, "  max -> %8.2f, %8.2f, %8.2f\n", m.m_max[0], m.m_max[1], m.m_max[2]);
  log_message(LOG_RUN, "  min -> %8.2f, %8.2f, %8.2f\n", m.m_min[0], m.m_min[1], m.m_min[2]);
  log_message(LOG_RUN, "|||| read geom data end.\n");
  return Status::done();
}

Status divided_leaf_boxes(Model& m) {
  constexpr float kTop = std::numeric_limits<float>::max(), kBottom = std::numeric_limits<float>::lowest();
  // This rank's sub-volumes, from their node runs (which start at the
  // rank's first sub-volume), as the whole grid's are shrunk.
  const int64_t lo = m.vol.vol_lo, hi = m.vol.vol_hi;
  std::string bytes;
  put(bytes, lo);
  put(bytes, hi);
  int64_t n_off = 0;
  for (int64_t i = lo; i < hi; ++i) {
    const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    Box b;
    for (int a = 0; a < 3; ++a) {
      b.min[a] = kTop;
      b.max[a] = kBottom;
    }
    for (int64_t k = n_off; k < n_off + nodes; ++k)
      b.extend(&m.m_coords[3 * static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(k)])]);
    put(bytes, b);
    n_off += nodes;
  }
  std::vector<std::string> all;
  const Status got = par_allgather_bytes(m.vol.group, bytes, all);
  if (!par_all_ok(got.ok())) return Status::logged();
  for (const std::string& b : all) {
    if (b.size() < 16) continue;
    const int64_t r_lo = take<int64_t>(b, 0), r_hi = take<int64_t>(b, 8);
    if (r_lo < 0 || r_hi > m.m_nvolumes || r_hi - r_lo < 0 ||
        b.size() != 16 + static_cast<size_t>(r_hi - r_lo) * sizeof(Box)) {
      log_message(LOG_ERR, "the leaf boxes of a rank are not whole.\n");
      return Status::logged();
    }
    for (int64_t i = r_lo; i < r_hi; ++i)
      m.tree[static_cast<size_t>(m.first_leaf() + i)].box = take<Box>(b, 16 + static_cast<size_t>(i - r_lo) * sizeof(Box));
  }
  return Status::done();
}

Status read_divided_grid_step(const Fparam& fp, Model& m, InputReader& in, int64_t step) {
  const int64_t s = step - fp.start_step, nk = m.m_nkinds, nn = m.m_nnodes;
  if (static_cast<int64_t>(m.m_values.size()) < nn * nk) {
    log_message(LOG_ERR, "the value table does not hold step %lld.\n", static_cast<long long>(step));
    return Status::logged();
  }
  // The runs of this rank's nodes, read into the value table itself (a
  // grid's kinds are all node kinds).
  std::vector<NodeRange> runs;
  runs.reserve(m.vol.runs.size());
  for (const auto& [first, count] : m.vol.runs) runs.push_back({first, count});
  Status st = in.read_step_nodes(fp, step, runs, m.m_values);
  if (st.ok() && static_cast<int64_t>(m.m_values.size()) != nn * nk) {
    log_message(LOG_ERR, "%s: %zu values for %lld nodes of %lld kinds.\n", fp.field_file.c_str(), m.m_values.size(),
                static_cast<long long>(nn), static_cast<long long>(nk));
    st = Status::logged();
  }
  if (st.ok()) st = in.note_step(fp, m, step);
  if (st.failed()) {
    if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
    return Status::carry("read_variables_per_step error.\n");
  }
  if (nk <= 0) return Status::done();
  const int64_t rows = static_cast<int64_t>(m.m_nsteps) * nk;
  if (static_cast<int64_t>(m.vol.min_at.size()) != rows &&
      (!try_assign(m.vol.min_at, rows, int64_t{-1}) || !try_assign(m.vol.max_at, rows, int64_t{-1}))) {
    log_message(LOG_ERR, "can not allocate memory(m_value_min).\n");
    return Status::logged();
  }
  if (static_cast<int64_t>(m.m_value_min.size()) < rows || static_cast<int64_t>(m.m_value_max.size()) < rows ||
      static_cast<int64_t>(m.mt_nullflag.size()) < rows || static_cast<int64_t>(m.mt_nulldata.size()) < rows) {
    log_message(LOG_ERR, "the value ranges do not hold step %lld.\n", static_cast<long long>(step));
    return Status::logged();
  }
  // Each kind's range over this rank's nodes, each end with the node (its
  // place in the grid) it was taken from; fold_divided_ranges folds the
  // ranks'.
  float* mn = m.m_value_min.data() + s * nk;
  float* mx = m.m_value_max.data() + s * nk;
  int64_t* mn_at = m.vol.min_at.data() + s * nk;
  int64_t* mx_at = m.vol.max_at.data() + s * nk;
  range_node_runs(m, m.vol.runs, m.m_values.data(), mn, mx, mn_at, mx_at);
  for (int64_t k = 0; k < nk; ++k) {
    m.mt_nullflag[static_cast<size_t>(s * nk + k)] = m.m_nullflag[static_cast<size_t>(k)];
    m.mt_nulldata[static_cast<size_t>(s * nk + k)] = m.m_nulldata[static_cast<size_t>(k)];
  }
  return Status::done();
}

}  // namespace lumo
