// Distribution of unstructured elements into the sub-volumes of the octree,
// and the per-sub-volume (or per-element-type) node and element lists.
//
// An element belongs to the leaf that holds its first node. A sub-volume's
// nodes are every node its elements name, numbered 1, 2, ... in ascending
// global order. The numbering collects the nodes from the sub-volume's own
// elements and sorts them, so the cost follows the size of the sub-volume,
// not the size of the mesh; a sub-volume that uses a large share of all nodes
// is numbered by one pass over the node marks instead, which gives the same
// order.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cinttypes>
#include <cstdint>
#include <limits>
#include <new>

#include "division/division.h"
#include "core/filter_log.h"
#include "core/parallel.h"

namespace lumo {

namespace {

// Node count of a type code, or -1 for a code without one.
inline int32_t nodes_of_type(const Model& m, int code) {
  return (code >= 0 && code < kElemTypeCodes) ? m.m_nodes_per_type[code] : -1;
}

bool bad_type(int64_t e, int code) {
  log_message(LOG_ERR, "element %" PRId64 " has type code %d, which has no node count.\n", e + 1, code);
  return false;
}

bool bad_node(int64_t e, int64_t value, int64_t nnodes) {
  log_message(LOG_ERR, "element %" PRId64 " names node %" PRId64 ", not in 1..%" PRId64 ".\n", e + 1, value,
              nnodes);
  return false;
}

bool short_connections(int64_t e, int64_t need, int64_t have) {
  log_message(LOG_ERR,
              "element %" PRId64 " needs %" PRId64 " connection entries, the connection table holds %" PRId64
              ".\n",
              e + 1, need, have);
  return false;
}

// Calls f(e, start, count) for every element in order, with the element's
// first entry in m_connections and its node count taken from its type code.
// f returns false to stop the walk (after its own message).
template <class F>
bool walk_typed_elements(const Model& m, F&& f) {
  const int64_t have = static_cast<int64_t>(m.m_connections.size());
  if (static_cast<int64_t>(m.m_elemtypes.size()) < m.m_nelements) {
    log_message(LOG_ERR, "element types: %zu entries for %" PRId64 " elements.\n", m.m_elemtypes.size(),
                m.m_nelements);
    return false;
  }
  int64_t start = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e) {
    const int code = m.m_elemtypes[e];
    const int32_t k = nodes_of_type(m, code);
    if (k < 0) return bad_type(e, code);
    if (start + k > have) return short_connections(e, start + k, have);
    if (!f(e, start, k)) return false;
    start += k;
  }
  return true;
}

// Where element e starts and how many nodes it has, in the mixed-type form.
struct TypedElement {
  int64_t start;
  int32_t count;
};
inline bool typed_element(const Model& m, int64_t e, TypedElement& out) {
  const int code = m.m_elemtypes[e];
  const int32_t k = nodes_of_type(m, code);
  if (k < 0) return bad_type(e, code);
  out.count = k;
  out.start = m.m_elem_start.empty() ? e * k : m.m_elem_start[e];
  if (out.start + k > static_cast<int64_t>(m.m_connections.size()))
    return short_connections(e, out.start + k, static_cast<int64_t>(m.m_connections.size()));
  return true;
}

// The nodes marked so far for one collection: how many, and the lowest and
// highest position among them. The mark table and the node count are held
// here, so that the marking loops work on locals rather than re-reading the
// model after every mark.
struct Marks {
  explicit Marks(Model& m) : flag(m.m_nodeflag.data()), nnodes(m.m_nnodes) {}
  int8_t* flag;
  int64_t nnodes;
  int64_t count = 0;
  int64_t lo = std::numeric_limits<int64_t>::max();
  int64_t hi = -1;

  // Marks node number c (1-based) of element e; counts it when newly marked.
  // Every node named is marked, so the lowest and highest named position are
  // those of the marked ones; taking them for every node spares a branch on
  // whether the node is new, which no predictor guesses well.
  bool mark(int64_t e, int64_t c) {
    if (c < 1 || c > nnodes) return bad_node(e, c, nnodes);
    int8_t& f = flag[c - 1];
    count += f == 0;
    f = 1;
    lo = std::min(lo, c - 1);
    hi = std::max(hi, c - 1);
    return true;
  }
};

// Clears all marks that are still set (after a failure part way).
void clear_marks(Model& m) { std::fill(m.m_nodeflag.begin(), m.m_nodeflag.end(), int8_t{0}); }

// Takes the marked positions in [lo, hi] in ascending order into out and
// clears their marks; whole words of unmarked positions are passed at once.
void take_marked_range(int8_t* flag, int64_t lo, int64_t hi, int32_t* out) {
  int64_t j = lo;
  while (j <= hi) {
    if (j + 8 <= hi + 1) {
      uint64_t word;
      std::memcpy(&word, flag + j, 8);
      if (word == 0) {
        j += 8;
        continue;
      }
    }
    if (flag[j]) {
      flag[j] = 0;
      *out++ = static_cast<int32_t>(j);
    }
    ++j;
  }
}

// Steps 2 and 3 of the collection, shared by every form. The nodes of the
// collected elements are marked and counted; `recollect` calls f(node) for
// every 0-based node position the elements name (repeats allowed), so that a
// sub-volume whose nodes are spread over a wide range of positions can be
// numbered from its own nodes by sorting them.
template <class Recollect>
Status number_marked_nodes(Model& m, const Marks& marks, int64_t node_offset, bool allow_recollect,
                        Recollect&& recollect) {
  const int64_t count = marks.count;
  const int64_t need = node_offset + count;
  const int64_t held = static_cast<int64_t>(std::min(m.m_subvolume_nodes.size(), m.m_subvolume_trans.size()));
  if (need > m.prov_len || need > held) {
    if (need > std::numeric_limits<int32_t>::max() || realloc_work(m, need) != 0) {
      log_message(LOG_ERR, "realloc_work error.\n");
      clear_marks(m);
      return Status::logged();
    }
    if (need > m.prov_len) m.prov_len = need;
  }
  if (count == 0) return Status::done();

  int32_t* nodes = m.m_subvolume_nodes.data() + node_offset;
  int32_t* trans = m.m_subvolume_trans.data() + node_offset;
  int8_t* flag = m.m_nodeflag.data();
  // Both ways give the ascending order of the marked positions. Passing over
  // the marks between the lowest and the highest costs about one step per 8
  // positions; sorting costs about log2(count) steps per node.
  int64_t log2 = 1;
  while ((int64_t{1} << log2) < count) ++log2;
  if (!allow_recollect || (marks.hi - marks.lo) / 8 <= count * log2) {
    take_marked_range(flag, marks.lo, marks.hi, nodes);
  } else {
    int64_t i = 0;
    recollect([&](int64_t j) {
      if (flag[j]) {
        flag[j] = 0;
        nodes[i++] = static_cast<int32_t>(j);
      }
    });
    std::sort(nodes, nodes + count);
  }
  for (int64_t i = 0; i < count; ++i) trans[i] = static_cast<int32_t>(i + 1);
  return Status::done();
}

Status node_tables_ready(const Model& m) {
  if (static_cast<int64_t>(m.m_nodeflag.size()) < m.m_nnodes) {
    log_message(LOG_ERR, "node marks: %zu entries for %" PRId64 " nodes.\n", m.m_nodeflag.size(), m.m_nnodes);
    return Status::logged();
  }
  return Status::done();
}

}  // namespace

Status distribution_unstructure(const Fparam&, Model& m) {
  const int64_t n = m.m_nelements;
  const bool mixed = m.m_mixed_types != 0;
  const int32_t first_leaf = m.first_leaf();
  if (static_cast<int64_t>(m.m_octree.size()) < n || static_cast<int64_t>(m.m_node_leaf.size()) < m.m_nnodes ||
      static_cast<int64_t>(m.m_elems_per_subvolume.size()) < m.m_nvolumes || m.m_nvolumes < 1 ||
      first_leaf < 0) {
    log_message(LOG_ERR, "distribution_unstructure: division tables are not set up.\n");
    return Status::logged();
  }
  if (n > std::numeric_limits<int32_t>::max()) {
    log_message(LOG_ERR, "distribution_unstructure: %" PRId64 " elements do not fit 32-bit element lists.\n", n);
    return Status::logged();
  }
  const int64_t have = static_cast<int64_t>(m.m_connections.size());

  // The leaf of the element whose first node is number c (1-based). A node
  // is located once; the result is the same every time it is asked for.
  auto place = [&](int64_t e, int64_t c) -> bool {
    if (c < 1 || c > m.m_nnodes) return bad_node(e, c, m.m_nnodes);
    int32_t& cached = m.m_node_leaf[c - 1];
    if (cached == 0) {
      const float* p = &m.m_coords[3 * (c - 1)];
      cached = locate_leaf(m, m.run.n_layer, p[0], p[1], p[2]);
    }
    const int64_t s = static_cast<int64_t>(cached) - first_leaf;
    if (s < 0 || s >= m.m_nvolumes) {
      log_message(LOG_ERR, "distribution_unstructure: leaf %d is not a sub-volume of %d.\n", cached,
                  m.m_nvolumes);
      return false;
    }
    m.m_octree[e] = cached;
    ++m.m_elems_per_subvolume[s];
    return true;
  };
  if (static_cast<int64_t>(m.m_coords.size()) < 3 * m.m_nnodes) {
    log_message(LOG_ERR, "distribution_unstructure: %zu coordinates for %" PRId64 " nodes.\n",
                m.m_coords.size(), m.m_nnodes);
    return Status::logged();
  }

  // First pass: the leaf of every element and the count of every sub-volume.
  free_table(m.m_elem_start);
  if (mixed) {
    int32_t first_count = -1;
    bool uniform = true;
    const bool ok = walk_typed_elements(m, [&](int64_t e, int64_t start, int32_t k) {
      if (first_count < 0) first_count = k;
      if (k != first_count) uniform = false;
      return place(e, m.m_connections[start]);
    });
    if (!ok) return Status::logged();
    if (!uniform) {
      // Elements of different sizes: keep where each one starts, so that the
      // counting can visit a sub-volume's elements directly.
      if (!resize_or_log(m.m_elem_start, n, "m_elem_start")) return Status::logged();
      walk_typed_elements(m, [&](int64_t e, int64_t start, int32_t) {
        m.m_elem_start[e] = start;
        return true;
      });
    }
  } else {
    const int64_t k = m.m_elemcoms;
    if (n > 0 && (k < 1 || n * k > have)) {
      if (k < 1) {
        log_message(LOG_ERR, "distribution_unstructure: %d nodes per element.\n", m.m_elemcoms);
        return Status::logged();
      }
      short_connections(n - 1, n * k, have);
      return Status::logged();
    }
    // Every element is located on its own, in parallel; the counts follow
    // from the leaves. A bad reference stops the run at the first element
    // that has one, as a walk in element order would, with its message.
    const int32_t* conn = m.m_connections.data();
    const int64_t nn = m.m_nnodes, nvol = m.m_nvolumes;
    LowestIndex first_bad(n);
    parallel_ranges(n, 1 << 14, [&](int64_t a, int64_t b) {
      int32_t* counts = m.m_elems_per_subvolume.data();
      int32_t* node_leaf = m.m_node_leaf.data();
      // Neighbouring elements mostly share a sub-volume: a run of them is
      // added to its count at once, so that threads do not fight over the
      // same counters (with one sub-volume, every element would).
      int64_t run_s = -1;
      int32_t run_len = 0;
      auto flush_run = [&] {
        if (run_len > 0) std::atomic_ref<int32_t>(counts[run_s]).fetch_add(run_len, std::memory_order_relaxed);
        run_len = 0;
      };
      for (int64_t e = a; e < b; ++e) {
        const int64_t c = conn[e * k];
        int32_t leaf = 0;
        if (c >= 1 && c <= nn) {
          const float* p = &m.m_coords[3 * (c - 1)];
          leaf = locate_leaf(m, m.run.n_layer, p[0], p[1], p[2]);
        }
        const int64_t s = static_cast<int64_t>(leaf) - first_leaf;
        if (c < 1 || c > nn || s < 0 || s >= nvol) {
          first_bad.offer(e);
          return;
        }
        m.m_octree[e] = leaf;
        // Elements that share a first node store the same leaf for it.
        std::atomic_ref<int32_t>(node_leaf[c - 1]).store(leaf, std::memory_order_relaxed);
        if (s != run_s) {
          flush_run();
          run_s = s;
        }
        ++run_len;
      }
      flush_run();
    });
    if (const int64_t bad = first_bad.lowest(); bad < n) {
      place(bad, conn[bad * k]);  // logs what is wrong with it
      return Status::logged();
    }
  }

  // One list per sub-volume, of exactly its length.
  if (!size_elem_lists(m.subvolume_elem_lists, m.m_elems_per_subvolume.data(), m.m_nvolumes)) {
    log_message(LOG_ERR, "can not allocate memory(%s).\n", "subvolume_elem_lists");
    return Status::logged();
  }
  for (int32_t s = 0; s < m.m_nvolumes; ++s) m.m_elems_per_subvolume[s] = 0;
  if (static_cast<int64_t>(m.subvolume_elem_lists.elems.size()) != n) return Status::logged();

  // Second pass: each element joins the list of its leaf, in element order.
  int32_t* lists = m.subvolume_elem_lists.elems.data();
  const int64_t* list_start = m.subvolume_elem_lists.start.data();
  for (int64_t e = 0; e < n; ++e) {
    const int32_t s = m.m_octree[e] - first_leaf;
    lists[list_start[s] + m.m_elems_per_subvolume[s]++] = static_cast<int32_t>(e);
  }
  return Status::done();
}

namespace {

// Calls f(j) for every node position (0-based) that the elements of a
// sub-volume's list name, element by element in list order, after checking
// each reference; false after a message for the first one that is wrong.
template <class F>
bool visit_list_nodes(const Fparam&, const Model& m, std::span<const int32_t> list, F&& f) {
  const int64_t len = static_cast<int64_t>(list.size());
  if (m.shape.structured) {
    // Cells: the corners follow from the lowest one (on a rank of a divided
    // grid, places in the whole grid, which the rank numbers).
    const int per_cell = m.grid.ndim == 2 ? 4 : 8;
    const int64_t d1 = m.grid.dim1, d12 = m.grid.dim1 * m.grid.dim2;
    const int64_t corner[8] = {0, 1, 1 + d1, d1, d12, d12 + 1, d12 + 1 + d1, d12 + d1};
    for (int64_t i = 0; i < len; ++i) {
      const int64_t e = list[i];
      if (e < 0 || e >= static_cast<int64_t>(m.m_cell_base.size())) {
        log_message(LOG_ERR, "cell %" PRId64 " has no base node.\n", e + 1);
        return false;
      }
      const int64_t b = static_cast<int64_t>(m.m_cell_base[e]) - 1;
      for (int c = 0; c < per_cell; ++c) {
        const int64_t j = m.vol.on ? m.vol.grid_node(b + corner[c]) : b + corner[c];
        if (j < 0 || j >= m.m_nnodes) return bad_node(e, j + 1, m.m_nnodes);
        f(j);
      }
    }
    return true;
  }
  const int64_t nnodes = m.m_nnodes;
  if (m.m_mixed_types) {
    for (int64_t i = 0; i < len; ++i) {
      const int64_t e = list[i];
      TypedElement t{};
      if (e < 0 || e >= m.m_nelements || !typed_element(m, e, t)) return false;
      for (int32_t c = 0; c < t.count; ++c) {
        const int64_t v = m.m_connections[t.start + c];
        if (v < 1 || v > nnodes) return bad_node(e, v, nnodes);
        f(v - 1);
      }
    }
    return true;
  }
  // One element type: every element has m_elemcoms entries.
  const int64_t k = m.m_elemcoms;
  const int32_t* connections = m.m_connections.data();
  const int64_t have = static_cast<int64_t>(m.m_connections.size());
  const int64_t nelements = m.m_nelements;
  for (int64_t i = 0; i < len; ++i) {
    const int64_t e = list[i];
    if (e < 0 || e >= nelements || (e + 1) * k > have) return short_connections(e, (e + 1) * k, have);
    const int32_t* c = connections + e * k;
    for (int64_t j = 0; j < k; ++j) {
      const int64_t v = c[j];
      if (v < 1 || v > nnodes) return bad_node(e, v, nnodes);
      f(v - 1);
    }
  }
  return true;
}

// Copies the sub-volume's element list into m_subvolume_elems at
// element_offset when the caller holds that table (single-type meshes and
// structured grids; a mixed-type pass does not keep it).
bool keep_elements(const Fparam&, Model& m, int64_t s, int64_t element_offset) {
  const std::span<const int32_t> list = m.subvolume_elem_lists[s];
  const int64_t len = static_cast<int64_t>(list.size());
  if (m.m_subvolume_elems.empty() && (m.m_mixed_types != 0 || len == 0)) return true;
  if (element_offset < 0 || element_offset + len > static_cast<int64_t>(m.m_subvolume_elems.size())) {
    log_message(LOG_ERR,
                "count_in_subvolume: the element table holds %zu entries, sub-volume %" PRId64 " needs %" PRId64
                " from %" PRId64 ".\n",
                m.m_subvolume_elems.size(), s, len, element_offset);
    return false;
  }
  std::copy(list.begin(), list.end(), m.m_subvolume_elems.begin() + element_offset);
  return true;
}

Status subvolume_of(const Model& m, int32_t leaf, int64_t& s) {
  s = static_cast<int64_t>(leaf) - m.first_leaf();
  if (s < 0 || s >= m.m_nvolumes || s >= static_cast<int64_t>(m.subvolume_elem_lists.size())) {
    log_message(LOG_ERR, "count_in_subvolume: leaf %d has no element list.\n", leaf);
    return Status::logged();
  }
  return Status::done();
}

}  // namespace

Status subvolume_nodes(const Fparam& fp, const Model& m, int64_t s, NodeScratch& scratch, std::vector<int32_t>& out,
                    int64_t& elems, int64_t& conns) {
  elems = conns = 0;
  const std::span<const int32_t> list = m.subvolume_elem_lists[s];
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = -1, refs = 0;
  if (!visit_list_nodes(fp, m, list, [&](int64_t j) {
        lo = std::min(lo, j);
        hi = std::max(hi, j);
        ++refs;
      }))
    return Status::logged();
  elems = static_cast<int64_t>(list.size());
  conns = refs;
  if (refs == 0) return Status::done();
  // The distinct positions in ascending order: from a bit per position of
  // the span the sub-volume's nodes cover when that span is not much wider
  // than the references (a few words to scan per reference), else by
  // sorting the references (nodes numbered with no regard to place).
  const int64_t words = (hi - lo) / 64 + 1;
  try {
    if (words <= 4 * refs + 64) {
      scratch.bits.assign(static_cast<size_t>(words), 0);
      uint64_t* bits = scratch.bits.data();
      visit_list_nodes(fp, m, list, [&](int64_t j) {
        const int64_t d = j - lo;
        bits[d >> 6] |= uint64_t{1} << (d & 63);
      });
      for (int64_t w = 0; w < words; ++w) {
        uint64_t b = bits[w];
        while (b != 0) {
          out.push_back(static_cast<int32_t>(lo + w * 64 + __builtin_ctzll(b)));
          b &= b - 1;
        }
      }
    } else {
      std::vector<int32_t>& r = scratch.refs;
      r.clear();
      r.reserve(static_cast<size_t>(refs));
      visit_list_nodes(fp, m, list, [&](int64_t j) { r.push_back(static_cast<int32_t>(j)); });
      std::sort(r.begin(), r.end());
      r.erase(std::unique(r.begin(), r.end()), r.end());
      out.insert(out.end(), r.begin(), r.end());
    }
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_nodes).\n");
    return Status::logged();
  }
  return Status::done();
}

Status count_in_subvolume(const Fparam& fp, Model& m, lumo::SubVolumeSpan& span, int64_t& conns) {
  const int32_t leaf = span.leaf;
  const int64_t node_offset = span.node_offset, element_offset = span.element_offset;
  int64_t& elems = span.elems;
  int64_t& nodes = span.nodes;
  elems = nodes = conns = 0;
  int64_t s;
  LUMO_TRY(subvolume_of(m, leaf, s));
  if (m.shape.structured && !keep_elements(fp, m, s, element_offset)) return Status::logged();
  NodeScratch scratch;
  std::vector<int32_t> run;
  if (subvolume_nodes(fp, m, s, scratch, run, elems, conns) != 0) return Status::logged();
  if (!m.shape.structured && !m.m_mixed_types && !keep_elements(fp, m, s, element_offset)) return Status::logged();
  nodes = static_cast<int64_t>(run.size());
  const int64_t need = node_offset + nodes;
  const int64_t held = static_cast<int64_t>(std::min(m.m_subvolume_nodes.size(), m.m_subvolume_trans.size()));
  if (need > m.prov_len || need > held) {
    if (need > std::numeric_limits<int32_t>::max() || realloc_work(m, need) != 0) {
      log_message(LOG_ERR, "realloc_work error.\n");
      return Status::logged();
    }
    if (need > m.prov_len) m.prov_len = need;
  }
  std::copy(run.begin(), run.end(), m.m_subvolume_nodes.begin() + node_offset);
  for (int64_t i = 0; i < nodes; ++i) m.m_subvolume_trans[static_cast<size_t>(node_offset + i)] = static_cast<int32_t>(i + 1);
  return Status::done();
}

namespace {

Status count_subvolume_runs(const Fparam& fp, Model& m, int64_t& node_total, int64_t& elem_total) {
  node_total = elem_total = 0;
  const int64_t V = m.m_nvolumes;
  if (static_cast<int64_t>(m.subvolume_elem_lists.size()) < V) {
    log_message(LOG_ERR, "count_in_subvolume: leaf %d has no element list.\n",
                m.first_leaf() + static_cast<int32_t>(m.subvolume_elem_lists.size()));
    return Status::logged();
  }
  // Element runs start at the running sums of the list lengths; node runs
  // follow from the counting, so they are placed in order as each
  // sub-volume's count comes in.
  std::vector<int64_t> element_offset;
  if (!try_resize(element_offset, V + 1)) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_elems).\n");
    return Status::logged();
  }
  element_offset[0] = 0;
  for (int64_t i = 0; i < V; ++i)
    element_offset[static_cast<size_t>(i + 1)] =
        element_offset[static_cast<size_t>(i)] + static_cast<int64_t>(m.subvolume_elem_lists[i].size());
  m.m_subvolume_nodes.clear();
  try {
    m.m_subvolume_nodes.reserve(static_cast<size_t>(m.m_nnodes + m.m_nnodes / 8));
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_nodes).\n");
    return Status::logged();
  }
  free_table(m.m_subvolume_trans);  // the writers number nodes from the runs themselves
  struct Task {
    NodeScratch scratch;
    std::vector<int32_t> nodes;
    std::vector<size_t> ends;
    std::vector<int64_t> elems, conns;
    int64_t first = 0;
    void begin_chunk(int64_t a, int64_t) {
      first = a;
      nodes.clear();
      ends.clear();
      elems.clear();
      conns.clear();
    }
  };
  const bool ok = ordered_items<Task>(
      V, [&](int64_t i) { return static_cast<int64_t>(m.subvolume_elem_lists[i].size()) + 64; }, int64_t{1} << 16,
      4096,
      [&](Task& t, int64_t i) {
        if (m.shape.structured && !keep_elements(fp, m, i, element_offset[i])) return false;
        int64_t elems = 0, conns = 0;
        if (subvolume_nodes(fp, m, i, t.scratch, t.nodes, elems, conns) != 0) return false;
        if (!m.shape.structured && !m.m_mixed_types && !keep_elements(fp, m, i, element_offset[i])) return false;
        t.ends.push_back(t.nodes.size());
        t.elems.push_back(elems);
        t.conns.push_back(conns);
        return true;
      },
      [&](Task& t, int64_t i) {
        const size_t k = static_cast<size_t>(i - t.first);
        const size_t from = k == 0 ? 0 : t.ends[k - 1];
        const int64_t count = static_cast<int64_t>(t.ends[k] - from);
        if (node_total + count > std::numeric_limits<int32_t>::max()) {
          log_message(LOG_ERR, "realloc_work error.\n");
          return false;
        }
        try {
          m.m_subvolume_nodes.insert(m.m_subvolume_nodes.end(), t.nodes.begin() + static_cast<ptrdiff_t>(from),
                                     t.nodes.begin() + static_cast<ptrdiff_t>(t.ends[k]));
        } catch (const std::bad_alloc&) {
          log_message(LOG_ERR, "can not allocate memory(m_subvolume_nodes).\n");
          log_message(LOG_ERR, "realloc_work error.\n");
          return false;
        }
        m.m_elems_per_subvolume[i] = static_cast<int32_t>(t.elems[k]);
        m.m_nodes_per_subvolume[i] = static_cast<int32_t>(count);
        m.m_conns_per_subvolume[i] = static_cast<int32_t>(t.conns[k]);
        node_total += count;
        elem_total += t.elems[k];
        return true;
      });
  if (!ok) return Status::logged();
  m.prov_len = node_total;
  return Status::done();
}

}  // namespace

// Each sub-volume's node list is built in a worker's own buffers: memory
// that runs out there comes back here from the pipeline.
Status count_subvolumes(const Fparam& fp, Model& m, int64_t& node_total, int64_t& elem_total) {
  try {
    return count_subvolume_runs(fp, m, node_total, elem_total);
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(m_subvolume_nodes).\n");
    return Status::logged();
  }
}

Status realloc_work(Model& m, int64_t length) {
  if (!resize_or_log(m.m_subvolume_nodes, length, "m_subvolume_nodes")) return Status::logged();
  if (!resize_or_log(m.m_subvolume_trans, length, "m_subvolume_trans")) return Status::logged();
  return Status::done();
}

Status count_in_elements(const Fparam&, Model& m, int type, lumo::SubVolumeSpan& run, int64_t& conns) {
  const int64_t node_offset = run.node_offset;
  int64_t& elems = run.elems;
  int64_t& nodes = run.nodes;
  elems = nodes = conns = 0;
  LUMO_TRY(node_tables_ready(m));
  // One walk over the element types per call: the collection of a type is
  // linear in the mesh, and the split asks for each of the 16 codes once.
  Marks count(m);
  int64_t n_elems = 0, n_conns = 0;
  const bool walked = walk_typed_elements(m, [&](int64_t e, int64_t start, int32_t k) {
    if (m.m_elemtypes[e] != type) return true;
    ++n_elems;
    n_conns += k;
    for (int32_t c = 0; c < k; ++c)
      if (!count.mark(e, m.m_connections[start + c])) return false;
    return true;
  });
  if (!walked) {
    clear_marks(m);
    return Status::logged();
  }
  elems = n_elems;
  conns = n_conns;
  nodes = count.count;
  // Numbered by one pass over the marks: a second walk over all elements
  // would cost as much.
  if (number_marked_nodes(m, count, node_offset, false, [](auto&&) {}) != 0) return Status::logged();
  log_message(LOG_RUN, "||<> elem_id      .: %5d\n", type);
  log_message(LOG_RUN, "||<> node_num     .: %5" PRId64 "\n", count.count);
  log_message(LOG_RUN, "||<> nodes    / all nodes    : %9" PRId64 " / %9" PRId64 "\n", nodes, m.m_nnodes);
  log_message(LOG_RUN, "||<> elements / all elements : %9" PRId64 " / %9" PRId64 "\n", elems, m.m_nelements);
  log_message(LOG_RUN, "||<> subconnnum              : %9" PRId64 "      \n", conns);
  return Status::done();
}

Status set_element_in_node(Model& m) {
  const int64_t nn = m.m_nnodes;
  if (static_cast<int64_t>(m.m_node_nelems.size()) < nn || static_cast<int64_t>(m.m_node_elem_start.size()) < nn) {
    log_message(LOG_ERR, "set_element_in_node: the element-in-node tables are not set up.\n");
    return Status::logged();
  }
  // Counts per node. The entries are 32-bit, so the total must fit.
  int64_t total = 0;
  if (!walk_typed_elements(m, [&](int64_t e, int64_t start, int32_t k) {
        for (int32_t i = 0; i < k; ++i) {
          const int64_t c = m.m_connections[start + i];
          if (c < 1 || c > nn) return bad_node(e, c, nn);
          ++m.m_node_nelems[c - 1];
        }
        total += k;
        return true;
      }))
    return Status::logged();
  if (total > std::numeric_limits<int32_t>::max()) {
    log_message(LOG_ERR, "set_element_in_node: %" PRId64 " connection entries do not fit the table.\n", total);
    return Status::logged();
  }
  if (nn > 0) m.m_node_elem_start[0] = 0;
  for (int64_t i = 0; i + 1 < nn; ++i) m.m_node_elem_start[i + 1] = m.m_node_elem_start[i] + m.m_node_nelems[i];

  std::vector<int32_t> filled;
  if (!resize_or_log(m.m_node_elems, total, "m_node_elems")) return Status::logged();
  if (!assign_or_log(filled, nn, int32_t{0}, "m_node_elems")) return Status::logged();
  walk_typed_elements(m, [&](int64_t e, int64_t start, int32_t k) {
    for (int32_t i = 0; i < k; ++i) {
      const int64_t p = m.m_connections[start + i] - 1;
      m.m_node_elems[m.m_node_elem_start[p] + filled[p]++] = static_cast<int32_t>(e + 1);
    }
    return true;
  });
  return Status::done();
}

void load_nodes_trans(Model& m, int64_t nodes, int64_t node_offset) {
  for (int64_t k = node_offset; k < node_offset + nodes; ++k)
    m.m_nodes_trans[static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(k)])] =
        m.m_subvolume_trans[static_cast<size_t>(k)];
}

}  // namespace lumo
