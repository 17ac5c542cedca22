// The per-type split with the volume divided among the ranks: see
// split_divided.h.
#include "driver/split_divided.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/io/binio.h"
#include "core/io/strfmt.h"
#include "core/node_average.h"
#include "core/parallel.h"
#include "driver/volume_division.h"

namespace lumo {
namespace {

bool no_parts(const Status& st) { return st.message() && std::strcmp(st.message(), kNoParts) == 0; }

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

bool size_buffers(std::vector<std::string>& send, const std::vector<int64_t>& bytes) {
  try {
    for (size_t r = 0; r < send.size(); ++r) send[r].assign(static_cast<size_t>(bytes[r]), '\0');
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(exchange).\n");
    return false;
  }
  return true;
}

// One exchange and a meeting: a rank that failed before it (ok false) or in
// it stops every rank here.
Status exchange(const RankGroup& g, bool ok, const std::vector<std::string>& send, std::vector<std::string>& recv) {
  if (!par_all_ok(ok)) return Status::logged();
  const Status st = par_exchange(g, send, recv);
  if (!par_all_ok(st.ok())) return Status::logged();
  return Status::done();
}

bool bit(const std::vector<uint64_t>& b, int64_t j) { return (b[static_cast<size_t>(j >> 6)] >> (j & 63)) & 1; }

// The kinds of the step file per node (all kinds but the averaged ones).
int64_t node_kinds(const Model& m) { return m.m_nelemcomponents > 0 ? m.m_nnodekinds : m.m_nkinds; }

// What a rank found in its shares; summed over every rank, any entry but
// the first sends the split to the whole read.
enum { kFailed, kIdsNotRising, kBadNode, kNoStepParts, kKeepsValues, kFlags };

// The ends of a rank's shares, for the checks across the ranks and the
// directory of node ids.
struct ShareEnds {
  int64_t nodes = 0, elems = 0;
  int32_t node_lo = 0, node_hi = 0, elem_lo = 0, elem_hi = 0;
};

}  // namespace

Status read_split_shares(const Fparam& fp, Model& m, InputReader& in, SplitShares& sp, bool header_read,
                         bool& divided) {
  divided = false;
  sp = SplitShares();
  if (!division_asked(fp)) return Status::done();
  const int32_t per_group = fp.volume_ranks < 0 ? par_size() : fp.volume_ranks;
  const RankGroup g = par_group(per_group);
  const RankGroup world = par_group(par_size());
  auto whole = [&](const char* why) {
    for (int32_t& t : m.m_types) t = 0;  // the whole read counts them again
    sp = SplitShares();
    volume_not_divided(fp, m, why);
    return Status::done();
  };
  if (!header_read) {
    const Status head = in.read_header(fp, m);
    if (!par_all_ok(head.ok() || no_parts(head))) return Status::logged();
    if (no_parts(head)) return whole("this input is read whole");
  }
  const int32_t size = g.size, rank = g.rank;
  const size_t R = static_cast<size_t>(size);
  const int64_t N = m.m_nnodes, E = m.m_nelements;
  share_range(N, size, rank, sp.node_first, sp.node_count);
  sp.node_count -= sp.node_first;
  share_range(E, size, rank, sp.elem_first, sp.elem_count);
  sp.elem_count -= sp.elem_first;
  sp.group = g;
  sp.nodes = N;
  sp.elements = E;

  int64_t flags[kFlags] = {};
  std::vector<int32_t> ids, eids, conn;
  Status st = in.read_nodes(fp, {sp.node_first, sp.node_count}, sp.xyz, &ids);
  if (st.ok()) st = in.read_element_ids(fp, {sp.elem_first, sp.elem_count}, eids);
  if (st.ok()) st = in.read_elements(fp, {sp.elem_first, sp.elem_count}, conn, sp.types);
  if (st.ok()) st = in.read_element_materials(fp, {sp.elem_first, sp.elem_count}, sp.materials);
  if (st.ok()) {
    for (int64_t i = 1; i < sp.node_count && !flags[kIdsNotRising]; ++i)
      if (ids[static_cast<size_t>(i)] <= ids[static_cast<size_t>(i - 1)]) flags[kIdsNotRising] = 1;
    for (int64_t e = 1; e < sp.elem_count && !flags[kIdsNotRising]; ++e)
      if (eids[static_cast<size_t>(e)] <= eids[static_cast<size_t>(e - 1)]) flags[kIdsNotRising] = 1;
    int64_t entries = 0;
    for (int8_t t : sp.types) entries += m.m_nodes_per_type[t];
    if (entries != static_cast<int64_t>(conn.size())) flags[kBadNode] = 1;
    // What these looks find wrong is the step stage's to report: their
    // lines are dropped.
    LogRecord dropped;
    LogCapture quiet(dropped);
    std::vector<float> none;
    if (!in.read_step_nodes(fp, fp.start_step, {}, none).ok()) flags[kNoStepParts] = 1;
    if (m.m_nelemcomponents > 0 && !in.read_step_elements(fp, fp.start_step, {}, none).ok()) flags[kNoStepParts] = 1;
    if (!in.read_step_title(fp, fp.start_step, m.m_title, m.m_step_time).ok()) flags[kNoStepParts] = 1;
    int64_t lo_s = 0, hi_s = 0;
    share_range(fp.end_step - fp.start_step + 1, par_size(), par_rank(), lo_s, hi_s);
    for (int64_t s = fp.start_step + lo_s; s < fp.start_step + hi_s && !flags[kKeepsValues]; ++s) {
      bool keeps = false;
      if (in.step_keeps_values(fp, s, keeps).ok() && keeps) flags[kKeepsValues] = 1;
    }
  }
  if (st.failed()) {
    if (no_parts(st)) {
      flags[kNoStepParts] = 1;
    } else {
      if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
      flags[kFailed] = 1;
    }
  }
  if (par_sum(world, flags, kFlags).failed() || flags[kFailed] != 0) return Status::logged();
  if (flags[kNoStepParts]) return whole("this input is read whole");
  if (flags[kKeepsValues]) return whole("a step keeps values of the step before");
  if (flags[kIdsNotRising]) return whole("the node or element ids do not rise through their tables");
  if (flags[kBadNode]) return whole("the mesh has a connection that the whole read must report");

  // The ends of every rank's shares: the ids must rise across the shares
  // too, and a connection's id is looked up in the share whose ids span it.
  ShareEnds mine;
  mine.nodes = sp.node_count;
  mine.elems = sp.elem_count;
  if (sp.node_count > 0) {
    mine.node_lo = ids.front();
    mine.node_hi = ids.back();
  }
  if (sp.elem_count > 0) {
    mine.elem_lo = eids.front();
    mine.elem_hi = eids.back();
  }
  std::vector<std::string> all;
  if (!par_all_ok(par_allgather_bytes(g, std::string(reinterpret_cast<const char*>(&mine), sizeof mine), all).ok()))
    return Status::logged();
  std::vector<ShareEnds> ends(R);
  for (size_t r = 0; r < R; ++r) ends[r] = take<ShareEnds>(all[r], 0);
  bool rising = true;
  {
    bool any_n = false, any_e = false;
    int32_t last_n = 0, last_e = 0;
    for (const ShareEnds& s : ends) {
      if (s.nodes > 0) {
        rising = rising && (!any_n || s.node_lo > last_n);
        last_n = s.node_hi;
        any_n = true;
      }
      if (s.elems > 0) {
        rising = rising && (!any_e || s.elem_lo > last_e);
        last_e = s.elem_hi;
        any_e = true;
      }
    }
  }
  // Every group divides the same mesh the same way: every rank decides the
  // same.
  if (!rising) return whole("the node or element ids do not rise through their tables");
  free_table(eids);
  // The rank whose share of the nodes spans an id (a rank of no nodes
  // spans none).
  std::vector<int32_t> lo_of;
  std::vector<size_t> rank_of;
  for (size_t r = 0; r < R; ++r)
    if (ends[r].nodes > 0) {
      lo_of.push_back(ends[r].node_lo);
      rank_of.push_back(r);
    }
  auto directory = [&](int32_t id) {
    const size_t i = static_cast<size_t>(std::upper_bound(lo_of.begin(), lo_of.end(), id) - lo_of.begin());
    return rank_of[i > 0 ? i - 1 : 0];
  };

  // Every connection to the directory of its node: the node's id, the
  // element's type and, with element data, the element's place in the mesh.
  const bool averaged = m.m_nelemcomponents > 0;
  const size_t kAsk = averaged ? 12 : 8;
  std::vector<std::string> send(R), recv, answer(R), back;
  std::vector<int64_t> bytes(R, 0);
  for (int32_t c : conn) bytes[directory(c)] += static_cast<int64_t>(kAsk);
  bool ok = size_buffers(send, bytes);
  if (ok) {
    std::vector<size_t> at(R, 0);
    size_t q = 0;
    for (int64_t e = 0; e < sp.elem_count; ++e) {
      const int32_t t = sp.types[static_cast<size_t>(e)];
      for (int32_t j = 0; j < m.m_nodes_per_type[t]; ++j, ++q) {
        const size_t o = directory(conn[q]);
        put(send[o], at[o], conn[q]);
        put(send[o], at[o], t);
        if (averaged) put(send[o], at[o], static_cast<int32_t>(sp.elem_first + e));
      }
    }
  }
  LUMO_TRY(exchange(g, ok, send, recv));
  std::vector<std::string>(R).swap(send);

  // The directory: the nodes of its share each type names, and with
  // element data the elements around each node.
  int64_t bad = 0;
  std::vector<int32_t> place;  // per question, the node's place in the share (-1: none)
  ok = true;
  try {
    sp.named.assign(kTypeTableSize, {});
    for (int t = 0; t < kTypeTableSize; ++t)
      if (m.m_types[t] != 0) sp.named[static_cast<size_t>(t)].assign(static_cast<size_t>((sp.node_count + 63) / 64), 0);
    int64_t asked = 0;
    for (const std::string& b : recv) asked += static_cast<int64_t>(b.size() / kAsk);
    place.resize(static_cast<size_t>(asked));
    if (averaged) sp.around_start.assign(static_cast<size_t>(sp.node_count + 1), 0);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // The place of an id in the share: ids of a constant stride (1, 2, ...
  // or 11, 13, ...) are found by arithmetic, the others by a binary search.
  int64_t stride = 0;
  if (sp.node_count == 1) stride = 1;
  if (sp.node_count > 1 && (int64_t{ids.back()} - ids.front()) % (sp.node_count - 1) == 0) {
    stride = (int64_t{ids.back()} - ids.front()) / (sp.node_count - 1);
    for (int64_t i = 0; i < sp.node_count && stride > 0; ++i)
      if (ids[static_cast<size_t>(i)] != ids.front() + i * stride) stride = 0;
  }
  auto place_of = [&](int32_t id) -> int64_t {
    if (stride > 0) {
      const int64_t d = int64_t{id} - ids.front();
      return d >= 0 && d % stride == 0 && d / stride < sp.node_count ? d / stride : -1;
    }
    const auto it = std::lower_bound(ids.begin(), ids.end(), id);
    return it == ids.end() || *it != id ? -1 : it - ids.begin();
  };
  if (ok) {
    size_t q = 0;
    for (const std::string& b : recv)
      for (size_t at = 0; at < b.size(); at += kAsk, ++q) {
        const int32_t id = take<int32_t>(b, at), t = take<int32_t>(b, at + 4);
        const int64_t j = place_of(id);
        if (j < 0 || t < 0 || t >= kTypeTableSize || sp.named[static_cast<size_t>(t)].empty()) {
          place[q] = -1;
          ++bad;
          continue;
        }
        place[q] = static_cast<int32_t>(j);
        sp.named[static_cast<size_t>(t)][static_cast<size_t>(j >> 6)] |= uint64_t{1} << (j & 63);
        if (averaged) ++sp.around_start[static_cast<size_t>(j + 1)];
      }
  }
  free_table(ids);
  // The elements around each node come in the mesh's order: the questions
  // come in rank order, each rank's in the order of its elements.
  std::vector<int32_t> around;
  if (ok && averaged) {
    for (int64_t i = 0; i < sp.node_count; ++i) sp.around_start[static_cast<size_t>(i + 1)] += sp.around_start[static_cast<size_t>(i)];
    std::vector<int64_t> fill(sp.around_start.begin(), sp.around_start.end() - 1);
    ok = try_resize(around, sp.around_start.back());
    size_t q = 0;
    for (const std::string& b : recv)
      for (size_t at = 0; ok && at < b.size(); at += kAsk, ++q)
        if (place[q] >= 0) around[static_cast<size_t>(fill[static_cast<size_t>(place[q])]++)] = take<int32_t>(b, at + 8);
  }
  // Per type: the type's nodes in this share, and before it.
  std::vector<int64_t> counts(2 * kTypeTableSize, 0);
  std::vector<std::vector<int32_t>> word_base(kTypeTableSize);
  if (ok) {
    try {
      for (int t = 0; t < kTypeTableSize; ++t) {
        const std::vector<uint64_t>& b = sp.named[static_cast<size_t>(t)];
        if (b.empty()) continue;
        word_base[static_cast<size_t>(t)].resize(b.size());
        int64_t c = 0;
        for (size_t w = 0; w < b.size(); ++w) {
          word_base[static_cast<size_t>(t)][w] = static_cast<int32_t>(c);
          c += __builtin_popcountll(b[w]);
        }
        counts[static_cast<size_t>(t)] = c;
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    for (int8_t t : sp.types) ++counts[static_cast<size_t>(kTypeTableSize + t)];
  }
  if (!ok) log_message(LOG_ERR, "can not allocate memory(m_subvolume_nodes).\n");
  if (!par_all_ok(ok)) return Status::logged();
  std::string row(reinterpret_cast<const char*>(counts.data()), counts.size() * sizeof(int64_t));
  if (!par_all_ok(par_allgather_bytes(g, row, all).ok())) return Status::logged();
  for (size_t r = 0; r < R; ++r)
    for (int t = 0; t < kTypeTableSize; ++t) {
      const int64_t n = take<int64_t>(all[r], 8 * static_cast<size_t>(t));
      const int64_t e = take<int64_t>(all[r], 8 * static_cast<size_t>(kTypeTableSize + t));
      if (static_cast<int32_t>(r) < rank) {
        sp.node_base[t] += n;
        sp.elem_base[t] += e;
      }
      sp.node_total[t] += n;
      sp.elem_total[t] += e;
    }

  // The answers, in the order of the questions: the node's number in its
  // type's file (0: no node of the mesh has the id).
  ok = true;
  {
    size_t q = 0;
    for (size_t r = 0; r < R && ok; ++r) {
      std::vector<std::string> one(1);
      ok = size_buffers(one, {static_cast<int64_t>(recv[r].size() / kAsk * 4)});
      if (!ok) break;
      answer[r].swap(one[0]);
      size_t out = 0;
      for (size_t at = 0; at < recv[r].size(); at += kAsk, ++q) {
        int32_t number = 0;
        if (place[q] >= 0) {
          const int32_t t = take<int32_t>(recv[r], at + 4);
          const int64_t j = place[q];
          const uint64_t below = sp.named[static_cast<size_t>(t)][static_cast<size_t>(j >> 6)] & ((uint64_t{1} << (j & 63)) - 1);
          number = static_cast<int32_t>(sp.node_base[t] + word_base[static_cast<size_t>(t)][static_cast<size_t>(j >> 6)] +
                                        __builtin_popcountll(below) + 1);
        }
        put(answer[r], out, number);
      }
    }
  }
  recv.clear();
  free_table(place);
  LUMO_TRY(exchange(g, ok, answer, back));
  answer.clear();
  // This rank's connections in their types' numbering, in place of the
  // ids.
  {
    std::vector<size_t> at(R, 0);
    for (size_t q = 0; q < conn.size(); ++q) {
      const size_t o = directory(conn[q]);
      conn[q] = take<int32_t>(back[o], at[o]);
      at[o] += 4;
      if (conn[q] == 0) ++bad;
    }
  }
  back.clear();
  sp.local.swap(conn);
  int64_t verdict[2] = {ok ? 0 : 1, bad};
  if (par_sum(world, verdict, 2).failed() || verdict[0] != 0) return Status::logged();
  if (verdict[1] != 0) return whole("the mesh has a connection that the whole read must report");

  // Element data: the elements the lists name, in runs for the step reads,
  // and each entry's place among them: a bit per element between the
  // lowest and the highest named (for a moment), and the count of the bits
  // before each word.
  if (averaged) {
    int64_t lo_e = E, hi_e = -1;
    for (int32_t e : around) {
      lo_e = std::min<int64_t>(lo_e, e);
      hi_e = std::max<int64_t>(hi_e, e);
    }
    const int64_t words = hi_e >= lo_e ? (hi_e - lo_e) / 64 + 1 : 0;
    std::vector<uint64_t> bits;
    std::vector<int64_t> before;
    ok = try_assign(bits, words, uint64_t{0}) && try_resize(before, words) &&
         try_resize(sp.around_at, static_cast<int64_t>(around.size()));
    if (ok) {
      for (int32_t e : around) bits[static_cast<size_t>((e - lo_e) >> 6)] |= uint64_t{1} << ((e - lo_e) & 63);
      int64_t c = 0;
      for (int64_t w = 0; w < words; ++w) {
        before[static_cast<size_t>(w)] = c;
        c += __builtin_popcountll(bits[static_cast<size_t>(w)]);
      }
      sp.elems_read = c;
      for (size_t i = 0; i < around.size(); ++i) {
        const int64_t d = around[i] - lo_e, w = d >> 6;
        const uint64_t below = bits[static_cast<size_t>(w)] & ((uint64_t{1} << (d & 63)) - 1);
        sp.around_at[i] = static_cast<int32_t>(before[static_cast<size_t>(w)] + __builtin_popcountll(below));
      }
      for (int64_t w = 0; w < words; ++w)
        for (uint64_t b = bits[static_cast<size_t>(w)]; b != 0; b &= b - 1) {
          const int64_t e = lo_e + w * 64 + __builtin_ctzll(b);
          if (!sp.elem_runs.empty() && sp.elem_runs.back().first + sp.elem_runs.back().second == e)
            ++sp.elem_runs.back().second;
          else
            sp.elem_runs.emplace_back(e, 1);
        }
    } else {
      log_message(LOG_ERR, "can not allocate memory(m_node_elems).\n");
    }
    if (!par_all_ok(ok)) return Status::logged();
  }
  log_message(LOG_RUN,
              "--divide-volume: rank %d splits nodes %lld to %lld and elements %lld to %lld of %lld nodes and %lld "
              "elements.\n",
              static_cast<int>(par_rank()), static_cast<long long>(sp.node_first + 1),
              static_cast<long long>(sp.node_first + sp.node_count), static_cast<long long>(sp.elem_first + 1),
              static_cast<long long>(sp.elem_first + sp.elem_count), static_cast<long long>(N),
              static_cast<long long>(E));
  sp.on = true;
  divided = true;
  return Status::done();
}

namespace {

// This rank's ranges of the per-type file of type t and step s (values:
// m_nkinds per node of the share).
Status write_type_ranges(const Fparam& fp, const Model& m, const SplitShares& sp, int64_t step, int t,
                         const std::vector<float>& values) {
  const std::string name = strfmt("%s/%02d-%s%s%s", fp.out_dir.c_str(), t, fp.out_prefix.c_str(),
                                  format_step(fp.format, step).c_str(), fp.in_suffix.c_str());
  log_message(LOG_RUN, "|||| filename          : %s\n", name.c_str());
  const int64_t Nt = sp.node_total[t], Et = sp.elem_total[t], per = m.m_nodes_per_type[t];
  const int64_t nk = m.m_nkinds > 0 ? m.m_nkinds : 0, nc = m.m_ncomponents;
  // Where the records lie (split_types.cpp, write_ucdbin).
  const int64_t nodes_at = 7 + 4 + 70 + 4 + 4 + 4 + 4;
  const int64_t elems_at = nodes_at + 16 * Nt;
  const int64_t ids_at = elems_at + 4, mats_at = ids_at + 4 * Et, types_at = mats_at + 4 * Et;
  const int64_t conns_at = types_at + Et, comps_at = conns_at + 4 * per * Et;
  const int64_t values_at = comps_at + 4 + (nc > 0 ? 4 + 44 * nc : 0);
  const int64_t end = values_at + (nc > 0 ? 4 * nk * Nt : 0) + 4;

  OutFile f;
  if (!f.open(name, "r+b")) return Status::logged();
  const std::vector<uint64_t>& named = sp.named[static_cast<size_t>(t)];
  // The type's nodes of this share: their records and values.
  const int64_t mine = [&] {
    int64_t c = 0;
    for (uint64_t w : named) c += __builtin_popcountll(w);
    return c;
  }();
  if (mine > 0) {
    std::vector<float> rec;
    if (!try_resize(rec, 4 * mine)) {
      log_message(LOG_ERR, "can not allocate memory(coords).\n");
      return Status::logged();
    }
    int64_t k = 0;
    for (int64_t j = 0; j < sp.node_count; ++j) {
      if (!bit(named, j)) continue;
      const int32_t id = static_cast<int32_t>(sp.node_base[t] + k + 1);
      std::memcpy(&rec[static_cast<size_t>(4 * k)], &id, 4);
      std::memcpy(&rec[static_cast<size_t>(4 * k + 1)], sp.xyz.data() + 3 * j, 12);
      ++k;
    }
    f.seek(nodes_at + 16 * sp.node_base[t]);
    f.put_array(rec.data(), rec.size());
    if (nc > 0 && nk > 0) {
      std::vector<float> v;
      if (!try_resize(v, nk * mine)) {
        log_message(LOG_ERR, "can not allocate memory(values).\n");
        return Status::logged();
      }
      k = 0;
      for (int64_t j = 0; j < sp.node_count; ++j)
        if (bit(named, j)) std::memcpy(&v[static_cast<size_t>(nk * k++)], values.data() + nk * j, static_cast<size_t>(4 * nk));
      f.seek(values_at + 4 * nk * sp.node_base[t]);
      f.put_array(v.data(), v.size());
    }
  }
  // The type's elements of this share: ids, materials, types, connections.
  std::vector<int32_t> eid, mat, con;
  std::vector<int8_t> code;
  int64_t q = 0;
  for (int64_t e = 0; e < sp.elem_count; ++e) {
    const int te = sp.types[static_cast<size_t>(e)];
    const int64_t k = m.m_nodes_per_type[te];
    if (te == t) {
      eid.push_back(static_cast<int32_t>(sp.elem_base[t] + static_cast<int64_t>(eid.size()) + 1));
      mat.push_back(sp.materials[static_cast<size_t>(e)]);
      code.push_back(static_cast<int8_t>(t));
      con.insert(con.end(), sp.local.begin() + q, sp.local.begin() + q + k);
    }
    q += k;
  }
  if (!eid.empty()) {
    f.seek(ids_at + 4 * sp.elem_base[t]);
    f.put_array(eid.data(), eid.size());
    f.seek(mats_at + 4 * sp.elem_base[t]);
    f.put_array(mat.data(), mat.size());
    f.seek(types_at + sp.elem_base[t]);
    f.put_array(code.data(), code.size());
    f.seek(conns_at + 4 * per * sp.elem_base[t]);
    f.put_array(con.data(), con.size());
  }
  if (sp.group.rank == 0) {
    // The header, the counts, the component headers and the last record.
    char title[70];
    std::memset(title, 0, sizeof title);
    std::memcpy(title, m.m_title.data(), std::min(m.m_title.size(), sizeof title));
    f.seek(0);
    f.write("AVS UCD", 7);
    f.put(1.0f);
    f.write(title, sizeof title);
    f.put(static_cast<int32_t>(step));
    f.put(m.m_step_time);
    f.put(static_cast<int32_t>(Nt));
    f.put(int32_t{1});
    f.seek(elems_at);
    f.put(static_cast<int32_t>(Et));
    f.seek(comps_at);
    f.put(m.m_ncomponents);
    if (nc > 0) {
      f.put(int32_t{1});
      int64_t kind = 0;
      const int64_t nflags = static_cast<int64_t>(std::min(m.m_nullflag.size(), m.m_nulldata.size()));
      for (int32_t c = 0; c < m.m_ncomponents; ++c) {
        f.write(m.m_cname[static_cast<size_t>(c)].data(), 16);
        f.write(m.m_cunit[static_cast<size_t>(c)].data(), 16);
        f.put(m.m_veclen[static_cast<size_t>(c)]);
        const bool has = kind < nflags;
        f.put(has ? m.m_nullflag[static_cast<size_t>(kind)] : int32_t{0});
        f.put(has ? m.m_nulldata[static_cast<size_t>(kind)] : 0.0f);
        kind += m.m_veclen[static_cast<size_t>(c)];
      }
      f.seek(end - 4);
    }
    f.put(int32_t{0});
    // A file of an earlier run may have been longer.
    f.truncate(end);
  }
  if (!f.close()) return Status::logged();
  return Status::done();
}

}  // namespace

Status write_split_shares(const Fparam& fp, Model& m, InputReader& in, SplitShares& sp) {
  auto finish = [&](Status st) {
    model_release(m);
    model_reset(m);
    sp = SplitShares();
    return st;
  };
  m.record.split_node_components = m.m_nelemcomponents > 0 ? m.m_nnodecomponents : -1;
  const int64_t nk = m.m_nkinds > 0 ? m.m_nkinds : 0, nnk = node_kinds(m), nek = nk - nnk;
  if (static_cast<int64_t>(m.m_cname.size()) < m.m_ncomponents || static_cast<int64_t>(m.m_cunit.size()) < m.m_ncomponents ||
      static_cast<int64_t>(m.m_veclen.size()) < m.m_ncomponents) {
    log_message(LOG_ERR, "the component tables are not complete for the split.\n");
    return finish(Status::logged());
  }
  // The groups share the steps; every rank of a group writes its ranges of
  // each of its group's steps.
  int64_t lo = 0, hi = 0;
  share_range(fp.end_step - fp.start_step + 1, sp.group.count, sp.group.index, lo, hi);
  std::vector<ElementRange> runs;
  for (const auto& [first, count] : sp.elem_runs) runs.push_back({first, count});
  std::vector<float> nv, ev, values;
  for (int64_t s = fp.start_step + lo; s < fp.start_step + hi; ++s) {
    log_message(LOG_RUN, "<><> time_step %d start.\n", static_cast<int>(s));
    Status st = Status::done();
    if (nnk > 0) {
      st = in.read_step_nodes(fp, s, {{sp.node_first, sp.node_count}}, nv);
      if (st.ok() && static_cast<int64_t>(nv.size()) != sp.node_count * nnk) {
        log_message(LOG_ERR, "%s: %zu values for %lld nodes of %lld kinds.\n", step_file_name(fp, s).c_str(),
                    nv.size(), static_cast<long long>(sp.node_count), static_cast<long long>(nnk));
        st = Status::logged();
      }
    }
    if (st.ok()) st = in.note_step(fp, m, s);
    if (st.ok()) st = in.read_step_title(fp, s, m.m_title, m.m_step_time);
    if (st.ok() && nek > 0) {
      st = in.read_step_elements(fp, s, runs, ev);
      if (st.ok() && static_cast<int64_t>(ev.size()) != sp.elems_read * nek) {
        log_message(LOG_ERR, "%s: %zu values for %lld elements of %lld kinds.\n", step_file_name(fp, s).c_str(),
                    ev.size(), static_cast<long long>(sp.elems_read), static_cast<long long>(nek));
        st = Status::logged();
      }
    }
    if (st.failed()) {
      if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
      log_message(LOG_ERR, "read_ucdbin_data error.\n");
      return finish(Status::logged());
    }
    // The values of the share's nodes, m_nkinds each: the node kinds as
    // read, the element kinds averaged as one process averages them.
    if (nk > 0 && !try_resize(values, nk * sp.node_count)) {
      log_message(LOG_ERR, "can not allocate memory(values).\n");
      return finish(Status::logged());
    }
    for (int64_t i = 0; i < sp.node_count && nnk > 0; ++i)
      std::copy(nv.begin() + i * nnk, nv.begin() + (i + 1) * nnk, values.begin() + i * nk);
    if (nek > 0) {
      const int32_t* flag = m.m_nullflag.data() + nnk;
      const float* null = m.m_nulldata.data() + nnk;
      parallel_ranges(sp.node_count, 4096, [&](int64_t a, int64_t z) {
        std::vector<float> sum(static_cast<size_t>(nek));
        std::vector<int64_t> cnt(static_cast<size_t>(nek));
        for (int64_t i = a; i < z; ++i) {
          const int64_t first = sp.around_start[static_cast<size_t>(i)];
          average_node(
              nek, flag, null, sp.around_start[static_cast<size_t>(i + 1)] - first,
              [&](int64_t j) { return ev.data() + static_cast<int64_t>(sp.around_at[static_cast<size_t>(first + j)]) * nek; },
              sum.data(), cnt.data(), values.data() + i * nk + nnk);
        }
      });
    }
    for (int t = 0; t < kTypeTableSize; ++t) {
      if (m.m_types[t] == 0) continue;
      if (write_type_ranges(fp, m, sp, s, t, values).failed()) {
        log_message(LOG_ERR, "write_ucdbin error.\n");
        return finish(Status::logged());
      }
    }
    log_message(LOG_RUN, "<><> time_step %d ended.\n", static_cast<int>(s));
  }
  return finish(Status::done());
}

}  // namespace lumo
