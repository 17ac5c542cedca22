// The volume divided among the ranks of an MPI run: see volume_division.h.
#include "driver/volume_division.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/parallel.h"
#include "core/ranks/ranks.h"
#include "division/division.h"

namespace lumo {
namespace {

// Said once per pass, in the run log and on standard error: the run asked
// for the division, and this pass converts with the whole mesh instead.
void whole_mesh_because(const Model& m, const char* why) {
  log_message(LOG_RUN, "--divide-volume: %s: every rank holds the whole mesh.\n", why);
  if (m.report) stderr_line("--divide-volume: %s: every rank holds the whole mesh", why);
}

bool no_parts(const Status& st) { return st.message() && std::strcmp(st.message(), kNoParts) == 0; }

// The rank whose share of n items (share_range) holds item j.
int32_t owner_of(int64_t j, int64_t n, int32_t size) {
  int64_t r = n > 0 ? (j * size) / n : 0;
  if (r >= size) r = size - 1;
  while (r > 0 && n * r / size > j) --r;
  while (r + 1 < size && n * (r + 1) / size <= j) ++r;
  return static_cast<int32_t>(r);
}

template <class T>
void put(std::string& b, size_t& at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
  at += sizeof v;
}
template <class T>
T take(const std::string& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Sizes every buffer before anything is put in it; false after the line.
bool size_buffers(std::vector<std::string>& send, const std::vector<int64_t>& bytes) {
  try {
    for (size_t r = 0; r < send.size(); ++r) send[r].assign(static_cast<size_t>(bytes[r]), '\0');
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(exchange).\n");
    return false;
  }
  return true;
}

// One exchange, and a meeting: a rank that failed in it (or before it, ok
// false) stops every rank here rather than in the next exchange.
Status exchange(const RankGroup& g, bool ok, const std::vector<std::string>& send, std::vector<std::string>& recv) {
  if (!par_all_ok(ok)) return Status::logged();
  const Status st = par_exchange(g, send, recv);
  if (!par_all_ok(st.ok())) return Status::logged();
  return Status::done();
}

// The value range of every kind over n nodes of nk values, as one pass over
// the nodes takes it (a value moves the range only when strictly beyond it;
// null values left out for kinds with a null flag), without the final rule
// for kinds that held only NaN: ranges of shares taken in order with the
// same comparisons give the range of the whole.
void share_ranges(const Model& m, const float* v, int64_t n, float* mn, float* mx) {
  const int64_t nk = m.m_nkinds;
  for (int64_t k = 0; k < nk; ++k) {
    const bool has_null = m.m_nullflag[static_cast<size_t>(k)] != 0;
    const float null = m.m_nulldata[static_cast<size_t>(k)];
    float lo = has_null ? FLT_MAX : INFINITY, hi = has_null ? -FLT_MAX : -INFINITY;
    for (int64_t i = 0; i < n; ++i) {
      const float x = v[i * nk + k];
      if (has_null && x == null) continue;
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
    mn[k] = lo;
    mx[k] = hi;
  }
}

}  // namespace

bool division_asked(const Fparam& fp) {
  const int32_t per_group = fp.volume_ranks < 0 ? par_size() : fp.volume_ranks;
  return fp.volume_ranks != 0 && per_group >= 2 && par_size() % per_group == 0;
}

void volume_not_divided(const Fparam& fp, const Model& m, const char* why) {
  if (division_asked(fp)) whole_mesh_because(m, why);
}

Status read_divided_geometry(const Fparam& fp, Model& m, InputReader& in, DividedShare& share, bool& divided) {
  divided = false;
  // Groups of one rank hold the whole mesh each: the steps are shared as
  // without the option.
  if (!division_asked(fp)) return Status::done();
  // The passes of a mesh converted one element type at a time: the run
  // said why when it began them.
  if (m.m_multi_element != 0) return Status::done();
  if (m.shape.structured || m.shape.surface || m.shape.multi_block) {
    // Once for a data set of several blocks.
    if (m.m_block == 0) whole_mesh_because(m, "grids, surfaces and multi-block data sets are not divided");
    return Status::done();
  }
  const int32_t per_group = fp.volume_ranks < 0 ? par_size() : fp.volume_ranks;
  // Every rank splits the run at this point; the decisions below are taken
  // from sums over every rank, so that every group takes the same path.
  const RankGroup g = par_group(per_group);
  const RankGroup world = par_group(par_size());
  const Status head = in.read_header(fp, m);
  if (!par_all_ok(head.ok() || no_parts(head))) return Status::logged();
  auto whole = [&](const char* why) {
    for (int32_t& t : m.m_types) t = 0;  // the whole read counts them again
    whole_mesh_because(m, why);
    return Status::done();
  };
  if (no_parts(head)) return whole("this input is read whole");
  if (m.m_mixed_types != 0) return whole("the mesh mixes element types");
  if (m.m_nelemcomponents > 0) return whole("element data is averaged onto the nodes over the whole mesh");

  const int32_t size = g.size, rank = g.rank;
  const int64_t N = m.m_nnodes, E = m.m_nelements, k = m.m_elemcoms;
  int64_t lo = 0, hi = 0;
  share_range(N, size, rank, lo, hi);
  share.node_first = lo;
  share.node_count = hi - lo;
  share_range(E, size, rank, lo, hi);
  share.elem_first = lo;
  share.elem_count = hi - lo;

  // What this rank finds in its shares; summed over the ranks, any entry
  // but the first sends the pass to the whole read, which reports what is
  // wrong exactly as without the division.
  enum { kFailed, kIdsOutOfOrder, kNotFinite, kBadNode, kNoStepParts, kFlags };
  int64_t flags[kFlags] = {};
  std::vector<int32_t> ids;
  std::vector<int8_t> types;
  const NodeRange nodes{share.node_first, share.node_count};
  const ElementRange elems{share.elem_first, share.elem_count};
  Status st = in.read_nodes(fp, nodes, share.xyz, &ids);
  if (st.ok()) {
    for (int64_t i = 0; i < share.node_count; ++i)
      if (ids[static_cast<size_t>(i)] != share.node_first + i + 1) {
        flags[kIdsOutOfOrder] = 1;
        break;
      }
    for (float c : share.xyz)
      if (!std::isfinite(c)) {
        flags[kNotFinite] = 1;
        break;
      }
    st = in.read_element_ids(fp, elems, ids);
  }
  if (st.ok()) {
    for (int64_t e = 0; e < share.elem_count; ++e)
      if (ids[static_cast<size_t>(e)] != share.elem_first + e + 1) {
        flags[kIdsOutOfOrder] = 1;
        break;
      }
    st = in.read_elements(fp, elems, share.conn, types);
  }
  if (st.ok()) {
    if (static_cast<int64_t>(share.conn.size()) != share.elem_count * k) flags[kBadNode] = 1;
    for (int32_t c : share.conn)
      if (c < 1 || c > N) {
        flags[kBadNode] = 1;
        break;
      }
    std::vector<float> none;
    const Status probe = in.read_step_nodes(fp, fp.start_step, {}, none);
    if (!probe.ok()) flags[kNoStepParts] = 1;
  }
  if (st.failed()) {
    if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
    flags[kFailed] = 1;
  }
  if (par_sum(world, flags, kFlags).failed() || flags[kFailed] != 0) return Status::logged();
  if (flags[kIdsOutOfOrder] || flags[kNotFinite] || flags[kBadNode] || flags[kNoStepParts]) {
    free_table(share.xyz);
    free_table(share.conn);
    if (flags[kIdsOutOfOrder]) return whole("the node or element ids are not 1, 2, ... in order");
    if (flags[kNoStepParts]) return whole("the steps of this input are read whole");
    return whole("the mesh has a coordinate or a connection that the whole read must report");
  }

  // The extents of the whole mesh: each share's box, taken in rank order
  // into the box of the first node, as one pass over the nodes takes it.
  struct ShareBox {
    float has = 0;
    float min[3], max[3];
  } mine;
  if (share.node_count > 0) {
    Box b = Box::of(share.xyz.data(), share.xyz.data());
    for (int64_t i = 1; i < share.node_count; ++i) b.extend(share.xyz.data() + 3 * i);
    mine.has = 1;
    for (int a = 0; a < 3; ++a) {
      mine.min[a] = b.min[a];
      mine.max[a] = b.max[a];
    }
  }
  std::vector<std::string> all;
  const Status got = par_allgather_bytes(g, std::string(reinterpret_cast<const char*>(&mine), sizeof mine), all);
  if (!par_all_ok(got.ok())) return Status::logged();
  bool any = false;
  Box box{};
  for (const std::string& b : all) {
    const ShareBox s = take<ShareBox>(b, 0);
    if (s.has == 0) continue;
    const Box sb = Box::of(s.min, s.max);
    if (!any) box = sb;
    else box.extend(sb);
    any = true;
  }
  m.set_extents(box);
  m.vol.on = true;
  m.vol.group = g;
  m.vol.nodes = N;
  m.vol.elements = E;
  m.vol.node_first = share.node_first;
  m.vol.node_count = share.node_count;
  m.run.nodesearch = 0;  // the ids are the positions
  divided = true;
  return Status::done();
}

Status gather_own_mesh(const Fparam& fp, Model& m, DividedShare& share) {
  const RankGroup& g = m.vol.group;
  const int32_t size = g.size, rank = g.rank;
  const size_t R = static_cast<size_t>(size);
  const int64_t N = m.vol.nodes, k = m.m_elemcoms;
  const int64_t nvol = m.m_nvolumes;
  const int32_t first_leaf = m.first_leaf();

  // The leaf of every node of this rank's share.
  std::vector<int32_t> node_leaf;
  if (!try_resize(node_leaf, share.node_count)) {
    log_message(LOG_ERR, "can not allocate memory(m_octree).\n");
    std::vector<std::string> none(R), got;
    return exchange(g, false, none, got);
  }
  parallel_ranges(share.node_count, 1 << 14, [&](int64_t a, int64_t b) {
    for (int64_t i = a; i < b; ++i) {
      const float* p = share.xyz.data() + 3 * i;
      node_leaf[static_cast<size_t>(i)] = locate_leaf(m, m.run.n_layer, p[0], p[1], p[2]);
    }
  });

  // An element belongs to the leaf of its first node: ask the node's rank.
  std::vector<std::string> send(R), recv, answer(R), back;
  std::vector<int64_t> bytes(R, 0);
  for (int64_t e = 0; e < share.elem_count; ++e)
    bytes[static_cast<size_t>(owner_of(share.conn[static_cast<size_t>(e * k)] - 1, N, size))] += 4;
  bool ok = size_buffers(send, bytes);
  if (ok) {
    std::vector<size_t> at(R, 0);
    for (int64_t e = 0; e < share.elem_count; ++e) {
      const int32_t j = share.conn[static_cast<size_t>(e * k)] - 1;
      const size_t o = static_cast<size_t>(owner_of(j, N, size));
      put(send[o], at[o], j);
    }
  }
  LUMO_TRY(exchange(g, ok, send, recv));
  for (size_t r = 0; r < R; ++r) {
    answer[r].resize(recv[r].size());
    for (size_t at = 0; at < recv[r].size(); at += 4) {
      const int64_t j = take<int32_t>(recv[r], at) - share.node_first;
      const int32_t leaf = j >= 0 && j < share.node_count ? node_leaf[static_cast<size_t>(j)] : -1;
      std::memcpy(answer[r].data() + at, &leaf, 4);
    }
  }
  free_table(node_leaf);
  LUMO_TRY(exchange(g, true, answer, back));
  std::vector<int32_t> elem_leaf;
  ok = try_resize(elem_leaf, share.elem_count);
  if (ok) {
    std::vector<size_t> at(R, 0);
    for (int64_t e = 0; e < share.elem_count; ++e) {
      const size_t o = static_cast<size_t>(owner_of(share.conn[static_cast<size_t>(e * k)] - 1, N, size));
      elem_leaf[static_cast<size_t>(e)] = take<int32_t>(back[o], at[o]);
      at[o] += 4;
    }
  } else {
    log_message(LOG_ERR, "can not allocate memory(m_octree).\n");
  }
  back.clear();

  // The units the ranks own: sub-volumes, or in layout 1 the packed files
  // (a packed file is written whole by one rank), in contiguous runs of
  // about equal element counts.
  const bool packed = fp.file_type == OutputLayout::packed;
  const int64_t nunits = packed ? m.run.out_num : nvol;
  std::vector<int32_t> unit_of;  // sub-volume -> unit
  std::vector<int64_t> counts;
  ok = ok && try_resize(unit_of, nvol) && try_assign(counts, nunits, int64_t{0});
  if (ok) {
    for (int64_t i = 0; i < nvol; ++i) unit_of[static_cast<size_t>(i)] = static_cast<int32_t>(i);
    if (packed)
      for (int64_t g = 0; g < nunits; ++g)
        for (int32_t i = m.m_vol_first[static_cast<size_t>(g)]; i <= m.m_vol_last[static_cast<size_t>(g)]; ++i)
          unit_of[static_cast<size_t>(i)] = static_cast<int32_t>(g);
    for (int64_t e = 0; e < share.elem_count && ok; ++e) {
      const int64_t s = static_cast<int64_t>(elem_leaf[static_cast<size_t>(e)]) - first_leaf;
      if (s < 0 || s >= nvol) {
        log_message(LOG_ERR, "distribution_unstructure: leaf %d is not a sub-volume of %d.\n",
                    elem_leaf[static_cast<size_t>(e)], m.m_nvolumes);
        ok = false;
        break;
      }
      ++counts[static_cast<size_t>(unit_of[static_cast<size_t>(s)])];
    }
  } else if (elem_leaf.size() == static_cast<size_t>(share.elem_count)) {
    log_message(LOG_ERR, "can not allocate memory(m_octree).\n");
  }
  if (!par_all_ok(ok)) return Status::logged();
  if (par_sum(g, counts.data(), nunits).failed()) return Status::logged();
  // Rank r owns units [bound[r], bound[r + 1]): the first unit at or past
  // its part of the elements.
  std::vector<int64_t> bound(R + 1, nunits);
  {
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    bound[0] = 0;
    int64_t sum = 0, u = 0;
    for (int32_t r = 1; r < size; ++r) {
      const int64_t target = (total * r + size - 1) / size;
      while (u < nunits && sum < target) sum += counts[static_cast<size_t>(u++)];
      bound[static_cast<size_t>(r)] = u;
    }
  }
  const int64_t u_lo = bound[static_cast<size_t>(rank)], u_hi = bound[static_cast<size_t>(rank) + 1];
  if (packed) {
    m.vol.grp_lo = u_lo;
    m.vol.grp_hi = u_hi;
    m.vol.vol_lo = u_lo < u_hi ? m.m_vol_first[static_cast<size_t>(u_lo)] : 0;
    m.vol.vol_hi = u_lo < u_hi ? int64_t{m.m_vol_last[static_cast<size_t>(u_hi - 1)]} + 1 : 0;
  } else {
    m.vol.vol_lo = u_lo;
    m.vol.vol_hi = u_hi;
  }
  auto owner_of_unit = [&](int64_t u) {
    return static_cast<size_t>(std::upper_bound(bound.begin(), bound.end(), u) - bound.begin() - 1);
  };

  // Every element to the rank of its leaf: its number, then its nodes.
  const int64_t record = 4 * (k + 1);
  std::fill(bytes.begin(), bytes.end(), 0);
  for (int64_t e = 0; e < share.elem_count; ++e) {
    const int64_t s = static_cast<int64_t>(elem_leaf[static_cast<size_t>(e)]) - first_leaf;
    bytes[owner_of_unit(unit_of[static_cast<size_t>(s)])] += record;
  }
  ok = size_buffers(send, bytes);
  if (ok) {
    std::vector<size_t> at(R, 0);
    for (int64_t e = 0; e < share.elem_count; ++e) {
      const int64_t s = static_cast<int64_t>(elem_leaf[static_cast<size_t>(e)]) - first_leaf;
      const size_t o = owner_of_unit(unit_of[static_cast<size_t>(s)]);
      put(send[o], at[o], static_cast<int32_t>(share.elem_first + e));
      std::memcpy(send[o].data() + at[o], share.conn.data() + e * k, static_cast<size_t>(4 * k));
      at[o] += static_cast<size_t>(4 * k);
    }
  }
  free_table(elem_leaf);
  free_table(unit_of);
  free_table(share.conn);
  LUMO_TRY(exchange(g, ok, send, recv));
  std::vector<std::string>(R).swap(send);  // the element records freed, not only emptied

  // This rank's elements, in the mesh's order (the shares come in rank
  // order, each in its own order), and the nodes they name.
  int64_t ne = 0;
  for (const std::string& b : recv) ne += static_cast<int64_t>(b.size()) / record;
  // The nodes they name: a bit per node of the mesh, set for each one named,
  // gives them in the mesh's order, and the bits below a node give its
  // number among them.
  const int64_t words = (N + 63) / 64;
  std::vector<uint64_t> named;
  std::vector<int32_t> word_base;
  std::vector<int32_t> nodes;
  ok = try_resize(m.m_connections, ne * k) && try_resize(m.m_elemids, ne) && try_assign(named, words, uint64_t{0}) &&
       try_resize(word_base, words);
  if (ok) {
    int64_t e = 0;
    for (std::string& b : recv) {
      for (size_t at = 0; at < b.size(); at += static_cast<size_t>(record), ++e) {
        m.m_elemids[static_cast<size_t>(e)] = take<int32_t>(b, at) + 1;
        std::memcpy(m.m_connections.data() + e * k, b.data() + at + 4, static_cast<size_t>(4 * k));
      }
      std::string().swap(b);
    }
    recv.clear();
    for (int32_t c : m.m_connections) named[static_cast<size_t>((c - 1) >> 6)] |= uint64_t{1} << ((c - 1) & 63);
    int64_t count = 0;
    for (int64_t w = 0; w < words; ++w) {
      word_base[static_cast<size_t>(w)] = static_cast<int32_t>(count);
      count += __builtin_popcountll(named[static_cast<size_t>(w)]);
    }
    ok = try_resize(nodes, count);
    if (ok) {
      size_t i = 0;
      for (int64_t w = 0; w < words; ++w)
        for (uint64_t b = named[static_cast<size_t>(w)]; b != 0; b &= b - 1)
          nodes[i++] = static_cast<int32_t>(w * 64 + __builtin_ctzll(b) + 1);
    }
  }
  if (!ok) log_message(LOG_ERR, "can not allocate memory(connections).\n");

  // Their coordinates, from the ranks whose shares hold them: each rank's
  // part of the sorted list is one run of it.
  std::fill(bytes.begin(), bytes.end(), 0);
  for (int32_t c : nodes) bytes[static_cast<size_t>(owner_of(c - 1, N, size))] += 4;
  ok = ok && size_buffers(send, bytes);
  if (ok) {
    std::vector<size_t> at(R, 0);
    for (int32_t c : nodes) {
      const size_t o = static_cast<size_t>(owner_of(c - 1, N, size));
      put(send[o], at[o], c - 1);
    }
  }
  LUMO_TRY(exchange(g, ok, send, recv));
  for (size_t r = 0; r < R; ++r) {
    answer[r].assign(recv[r].size() * 3, '\0');
    for (size_t at = 0, out = 0; at < recv[r].size(); at += 4, out += 12) {
      const int64_t j = take<int32_t>(recv[r], at) - share.node_first;
      if (j >= 0 && j < share.node_count) std::memcpy(answer[r].data() + out, share.xyz.data() + 3 * j, 12);
    }
  }
  free_table(share.xyz);
  LUMO_TRY(exchange(g, true, answer, back));
  answer.clear();

  // This rank's mesh in place of the whole: nodes numbered in the mesh's
  // order, so every sorted node list is the whole mesh's in the same order.
  const int64_t nn = static_cast<int64_t>(nodes.size());
  ok = try_resize(m.m_coords, 3 * nn) && try_resize(m.m_ids, nn) && try_assign(m.m_materials, ne, int32_t{0}) &&
       try_assign(m.m_elemtypes, ne, m.m_element_type);
  if (ok) {
    size_t out = 0;
    for (const std::string& b : back) {
      if (!b.empty()) std::memcpy(reinterpret_cast<char*>(m.m_coords.data()) + out, b.data(), b.size());
      out += b.size();
    }
    for (int64_t i = 0; i < nn; ++i) m.m_ids[static_cast<size_t>(i)] = nodes[static_cast<size_t>(i)];
    parallel_ranges(ne * k, 1 << 16, [&](int64_t a, int64_t b) {
      for (int64_t q = a; q < b; ++q) {
        int32_t& c = m.m_connections[static_cast<size_t>(q)];
        const int64_t j = c - 1, w = j >> 6;
        const uint64_t below = named[static_cast<size_t>(w)] & ((uint64_t{1} << (j & 63)) - 1);
        c = word_base[static_cast<size_t>(w)] + __builtin_popcountll(below) + 1;
      }
    });
    free_table(named);
    free_table(word_base);
    m.vol.runs.clear();
    for (int64_t i = 0; i < nn; ++i) {
      const int64_t j = nodes[static_cast<size_t>(i)] - 1;
      if (!m.vol.runs.empty() && m.vol.runs.back().first + m.vol.runs.back().second == j)
        ++m.vol.runs.back().second;
      else
        m.vol.runs.emplace_back(j, 1);
    }
  } else {
    log_message(LOG_ERR, "can not allocate memory(coords).\n");
  }
  if (!par_all_ok(ok)) return Status::logged();
  m.m_nnodes = nn;
  m.m_nelements = ne;
  m.m_connectsize = ne * k;
  log_message(LOG_RUN, "--divide-volume: rank %d holds sub-volumes %lld to %lld: %lld of %lld nodes, %lld of %lld elements.\n",
              static_cast<int>(par_rank()), static_cast<long long>(m.vol.vol_lo + 1), static_cast<long long>(m.vol.vol_hi),
              static_cast<long long>(nn), static_cast<long long>(N), static_cast<long long>(ne),
              static_cast<long long>(m.vol.elements));
  return Status::done();
}

Status sum_division_counts(Model& m, int64_t& node_total, int64_t& elem_total) {
  const int64_t V = m.m_nvolumes;
  std::vector<int64_t> all;
  if (!try_resize(all, 3 * V)) {
    log_message(LOG_ERR, "can not allocate memory(m_nodes_per_subvolume).\n");
    return Status::logged();
  }
  for (int64_t i = 0; i < V; ++i) {
    const size_t u = static_cast<size_t>(i);
    all[u] = m.m_elems_per_subvolume[u];
    all[V + u] = m.m_nodes_per_subvolume[u];
    all[2 * V + u] = m.m_conns_per_subvolume[u];
  }
  LUMO_TRY(par_sum(m.vol.group, all.data(), 3 * V));
  node_total = elem_total = 0;
  for (int64_t i = 0; i < V; ++i) {
    const size_t u = static_cast<size_t>(i);
    m.m_elems_per_subvolume[u] = static_cast<int32_t>(all[u]);
    m.m_nodes_per_subvolume[u] = static_cast<int32_t>(all[V + u]);
    m.m_conns_per_subvolume[u] = static_cast<int32_t>(all[2 * V + u]);
    elem_total += all[u];
    node_total += all[V + u];
  }
  return Status::done();
}

Status read_divided_step(const Fparam& fp, Model& m, InputReader& in, int64_t step) {
  const int64_t s = step - fp.start_step, nk = m.m_nkinds;
  std::vector<NodeRange> runs;
  runs.reserve(m.vol.runs.size());
  for (const auto& [first, count] : m.vol.runs) runs.push_back({first, count});
  std::vector<float> values;
  Status st = in.read_step_nodes(fp, step, runs, values);
  if (st.ok() && static_cast<int64_t>(values.size()) != m.m_nnodes * nk) {
    log_message(LOG_ERR, "%s: %zu values for %lld nodes of %lld kinds.\n", step_file_name(fp, step).c_str(),
                values.size(), static_cast<long long>(m.m_nnodes), static_cast<long long>(nk));
    st = Status::logged();
  }
  if (st.failed()) {
    if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
    return Status::carry("read_ucdbin_data error.\n");
  }
  if (static_cast<int64_t>(m.m_values.size()) < m.m_nnodes * nk) {
    log_message(LOG_ERR, "the value table does not hold step %lld.\n", static_cast<long long>(step));
    return Status::logged();
  }
  std::copy(values.begin(), values.end(), m.m_values.begin());
  if (in.note_step(fp, m, step).failed()) return Status::carry("read_ucdbin_data error.\n");
  // The ranges of the share of the nodes (every node of the mesh is in one
  // rank's share, whether an element names it or not).
  if (nk > 0) {
    st = in.read_step_nodes(fp, step, {NodeRange{m.vol.node_first, m.vol.node_count}}, values);
    if (st.failed()) {
      if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
      return Status::carry("read_ucdbin_data error.\n");
    }
    share_ranges(m, values.data(), m.vol.node_count, m.m_value_min.data() + s * nk, m.m_value_max.data() + s * nk);
    for (int64_t q = 0; q < nk; ++q) {
      m.mt_nullflag[static_cast<size_t>(s * nk + q)] = m.m_nullflag[static_cast<size_t>(q)];
      m.mt_nulldata[static_cast<size_t>(s * nk + q)] = m.m_nulldata[static_cast<size_t>(q)];
    }
  }
  return Status::done();
}

Status fold_divided_ranges(const Fparam& fp, Model& m) {
  const int64_t steps = m.m_nsteps, nk = m.m_nkinds, n = steps * nk;
  if (n <= 0) return Status::done();
  std::string mine(static_cast<size_t>(8 * n), '\0');
  std::memcpy(mine.data(), m.m_value_min.data(), static_cast<size_t>(4 * n));
  std::memcpy(mine.data() + 4 * n, m.m_value_max.data(), static_cast<size_t>(4 * n));
  std::vector<std::string> all;
  LUMO_TRY(par_gather_bytes(mine, all));
  if (par_rank() != 0) return Status::done();
  const RankGroup& g = m.vol.group;
  for (size_t r = 0; r < all.size(); ++r)
    if (static_cast<int64_t>(all[r].size()) != 8 * n) {
      log_message(LOG_ERR, "the value ranges of rank %d are not whole.\n", static_cast<int>(r));
      return Status::logged();
    }
  // Step s was converted by one group (the groups share the steps as the
  // ranks of a run without the division do); its row is the fold of that
  // group's ranks' rows, in their order.
  for (int64_t s = 0; s < steps; ++s) {
    const int64_t group = owner_of(s, steps, g.count);
    for (int64_t q = 0; q < g.size; ++q) {
      const std::string& row = all[static_cast<size_t>(group * g.size + q)];
      for (int64_t k = 0; k < nk; ++k) {
        const size_t at = static_cast<size_t>(s * nk + k);
        const float lo = take<float>(row, 4 * at), hi = take<float>(row, static_cast<size_t>(4 * n) + 4 * at);
        if (q == 0 || lo < m.m_value_min[at]) m.m_value_min[at] = lo;
        if (q == 0 || hi > m.m_value_max[at]) m.m_value_max[at] = hi;
      }
    }
    for (int64_t k = 0; k < nk; ++k) {
      const size_t at = static_cast<size_t>(s * nk + k);
      // A kind without null flag that held nothing but NaN: [nan, nan].
      if (m.m_nullflag[static_cast<size_t>(k)] == 0 && !(m.m_value_min[at] <= m.m_value_max[at]))
        m.m_value_min[at] = m.m_value_max[at] = NAN;
      m.mt_nullflag[at] = m.m_nullflag[static_cast<size_t>(k)];
      m.mt_nulldata[at] = m.m_nulldata[static_cast<size_t>(k)];
    }
  }
  (void)fp;
  return Status::done();
}

}  // namespace lumo
