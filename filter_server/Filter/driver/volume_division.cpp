// The volume divided among the ranks of an MPI run: see volume_division.h.
#include "driver/volume_division.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/node_average.h"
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
// Why a pass whose input has a fault goes to the whole read, which reports
// it.
constexpr const char* kFaultReason = "the input has a fault that the whole read reports";
bool input_fault(const Status& st) { return st.message() && std::strcmp(st.message(), kInputFault) == 0; }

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
    for (size_t r = 0; r < send.size(); ++r) {
      // The pages of a large buffer supplied by the run's threads first.
      const size_t n = static_cast<size_t>(bytes[r]);
      if (n >= kPrefaultTableBytes && n > send[r].capacity()) {
        std::string().swap(send[r]);
        send[r].reserve(n);
        prefault_pages(send[r].data(), n);
      }
      send[r].assign(n, '\0');
    }
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(exchange).\n");
    return false;
  }
  return true;
}

// The send buffers of an exchange, built on the run's threads: send[r]
// gets the records of the items 0..n-1 whose rank dest(i) is r, in item
// order, record i size(i) bytes written by put(i, where) (the same bytes as
// one loop over the items). The items are cut into chunks; starts receives
// where each chunk's records for each rank begin (chunk c, rank r at
// c * R + r), for a reader of answers laid out as the questions were.
// False after the allocation line.
struct SendChunks {
  int64_t n = 0, chunks = 1;
  std::vector<int64_t> starts;
  int64_t first(int64_t c) const { return n * c / chunks; }
};
template <class Dest, class Size, class Put>
bool build_sends(int64_t n, std::vector<std::string>& send, Dest&& dest, Size&& size, Put&& put, SendChunks& plan) {
  const size_t R = send.size();
  plan.n = n;
  plan.chunks = std::clamp<int64_t>(n / (int64_t{1} << 15), 1, 8 * static_cast<int64_t>(thread_limit()));
  const int64_t C = plan.chunks;
  plan.starts.assign(static_cast<size_t>(C) * R, 0);
  parallel_ranges(C, 1, [&](int64_t a, int64_t z) {
    for (int64_t c = a; c < z; ++c) {
      int64_t* cnt = plan.starts.data() + c * static_cast<int64_t>(R);
      for (int64_t i = plan.first(c); i < plan.first(c + 1); ++i) cnt[dest(i)] += size(i);
    }
  });
  std::vector<int64_t> bytes(R, 0);
  for (size_t r = 0; r < R; ++r)
    for (int64_t c = 0; c < C; ++c) {
      int64_t& v = plan.starts[static_cast<size_t>(c) * R + r];
      const int64_t here = v;
      v = bytes[r];
      bytes[r] += here;
    }
  if (!size_buffers(send, bytes)) return false;
  parallel_ranges(C, 1, [&](int64_t a, int64_t z) {
    std::vector<int64_t> at(R);
    for (int64_t c = a; c < z; ++c) {
      std::copy_n(plan.starts.begin() + c * static_cast<int64_t>(R), R, at.begin());
      for (int64_t i = plan.first(c); i < plan.first(c + 1); ++i) {
        const size_t r = static_cast<size_t>(dest(i));
        put(i, send[r].data() + at[r]);
        at[r] += size(i);
      }
    }
  });
  return true;
}

// Whether any of items 0..n-1 is such that bad(i), looked at on the run's
// threads.
template <class Bad>
bool any_item(int64_t n, Bad&& bad) {
  std::atomic<bool> found{false};
  parallel_ranges(n, 1 << 16, [&](int64_t a, int64_t z) {
    if (found.load(std::memory_order_relaxed)) return;
    for (int64_t i = a; i < z; ++i)
      if (bad(i)) {
        found.store(true, std::memory_order_relaxed);
        return;
      }
  });
  return found.load();
}

// Sets bit j of a table of words shared by the threads.
inline void set_bit(uint64_t* words, int64_t j) {
  std::atomic_ref<uint64_t> w(words[j >> 6]);
  const uint64_t bit = uint64_t{1} << (j & 63);
  // Most nodes are named by several elements: the bit is mostly set.
  if ((w.load(std::memory_order_relaxed) & bit) == 0) w.fetch_or(bit, std::memory_order_relaxed);
}

// Frees a buffer of an exchange, its pages given back by the run's threads
// (also those of a buffer the allocator would keep for later, below its
// threshold for mapping memory of its own).
void free_buffer(std::string& b) {
  if (b.capacity() >= kPrefaultTableBytes) release_pages(b.data(), b.capacity());
  std::string().swap(b);
}

void free_buffers(std::vector<std::string>& bs) {
  for (std::string& b : bs) free_buffer(b);
  bs.clear();
}

// One exchange, and a meeting: a rank that failed in it (or before it, ok
// false) stops every rank here rather than in the next exchange. What a
// rank sends itself is moved, not copied: send[own rank] is left empty.
Status exchange(const RankGroup& g, bool ok, std::vector<std::string>& send, std::vector<std::string>& recv) {
  if (!par_all_ok(ok)) return Status::logged();
  std::string own;
  const size_t self = static_cast<size_t>(g.rank);
  if (g.size > 1 && self < send.size()) own.swap(send[self]);
  const Status st = par_exchange(g, send, recv);
  if (st.ok() && g.size > 1 && self < recv.size()) recv[self].swap(own);
  if (!par_all_ok(st.ok())) return Status::logged();
  return Status::done();
}

// A value x of node j (0-based in the mesh) into a range whose ends were
// taken from nodes lo_at and hi_at: a value moves an end when strictly
// beyond it, or equal to it (-0.0 and +0.0) and of an earlier node. One pass
// over the nodes in order keeps the first node of equal values; these
// rules keep the same one whatever order the nodes come in, and whichever
// ranks hold them, once or more.
inline void take_lo(float x, int64_t j, float& lo, int64_t& lo_at) {
  if (x < lo || (x == lo && j < lo_at)) {
    lo = x;
    lo_at = j;
  }
}
inline void take_hi(float x, int64_t j, float& hi, int64_t& hi_at) {
  if (x > hi || (x == hi && j < hi_at)) {
    hi = x;
    hi_at = j;
  }
}
inline void take_value(float x, int64_t j, float& lo, int64_t& lo_at, float& hi, int64_t& hi_at) {
  take_lo(x, j, lo, lo_at);
  take_hi(x, j, hi, hi_at);
}

// The empty range of kind k: where one pass over the nodes starts, taken
// from a node before the first (-1).
inline void empty_range(const Model& m, int64_t k, float& lo, float& hi) {
  const bool has_null = m.m_nullflag[static_cast<size_t>(k)] != 0;
  lo = has_null ? FLT_MAX : INFINITY;
  hi = has_null ? -FLT_MAX : -INFINITY;
}

// Takes the values of kinds [k0, k1) of n nodes into the running ranges
// of those kinds: value(i, k) of node index(i) (0-based in the mesh), null
// values left out for kinds with a null flag, as one pass over the nodes
// takes them, with the nodes the ends were taken from. Folded with
// take_value, ranges of any parts of the nodes, in any order, give the range
// of the whole (but for the final rule for kinds that held only NaN).
template <class Value, class Index>
void take_ranges(const Model& m, int64_t k0, int64_t k1, int64_t n, Value&& value, Index&& index, float* mn,
                 float* mx, int64_t* mn_at, int64_t* mx_at) {
  // Node by node, all kinds of each (the ends do not depend on the order).
  const int32_t* flag = m.m_nullflag.data();
  const float* null = m.m_nulldata.data();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j = index(i);
    for (int64_t k = k0; k < k1; ++k) {
      const float x = value(i, k);
      if (flag[k] != 0 && x == null[k]) continue;
      take_value(x, j, mn[k], mn_at[k], mx[k], mx_at[k]);
    }
  }
}

// take_ranges over n nodes on the run's threads: each piece of the nodes
// ranged from the empty range, the pieces folded with take_lo and take_hi,
// which give the same ends for any cut and any order of the pieces.
template <class Value, class Index>
void take_ranges_parallel(const Model& m, int64_t k0, int64_t k1, int64_t n, Value&& value, Index&& index,
                          float* mn, float* mx, int64_t* mn_at, int64_t* mx_at) {
  constexpr int64_t kPiece = int64_t{1} << 16;
  const int64_t pieces = (n + kPiece - 1) / kPiece;
  if (pieces <= 1 || thread_limit() <= 1 || k1 <= k0) {
    take_ranges(m, k0, k1, n, value, index, mn, mx, mn_at, mx_at);
    return;
  }
  // Each piece's ranges at [p * k1 + k0, p * k1 + k1), indexed by kind as
  // the running ranges are.
  std::vector<float> lo(static_cast<size_t>(pieces * k1)), hi(static_cast<size_t>(pieces * k1));
  std::vector<int64_t> lo_at(static_cast<size_t>(pieces * k1), -1), hi_at(static_cast<size_t>(pieces * k1), -1);
  parallel_ranges(pieces, 1, [&](int64_t a, int64_t z) {
    for (int64_t p = a; p < z; ++p) {
      float* l = lo.data() + p * k1;
      float* h = hi.data() + p * k1;
      int64_t* la = lo_at.data() + p * k1;
      int64_t* ha = hi_at.data() + p * k1;
      for (int64_t k = k0; k < k1; ++k) empty_range(m, k, l[k], h[k]);
      const int64_t from = p * kPiece, count = std::min(kPiece, n - from);
      take_ranges(
          m, k0, k1, count, [&](int64_t i, int64_t k) { return value(from + i, k); },
          [&](int64_t i) { return index(from + i); }, l, h, la, ha);
    }
  });
  for (int64_t p = 0; p < pieces; ++p)
    for (int64_t k = k0; k < k1; ++k) {
      const size_t q = static_cast<size_t>(p * k1 + k);
      take_lo(lo[q], lo_at[q], mn[k], mn_at[k]);
      take_hi(hi[q], hi_at[q], mx[k], mx_at[k]);
    }
}

// Element data averaged onto the nodes: every rank learns, for each node it
// holds, the elements around it in the whole mesh, in ascending order (the
// order one process sums them in). The rank of a node's slice is its
// directory: every rank sends it, for each of its nodes in that slice, the
// node and the elements of its own around it; the ranks that send a node
// are the ones that hold it, and the directory answers each of them, in the
// order they asked, with the node's whole list. A rank then notes the
// elements its lists name, in runs for the step reads, and each entry's
// position among them.
Status gather_node_elements(Model& m) {
  const RankGroup& g = m.vol.group;
  const size_t R = static_cast<size_t>(g.size);
  const int32_t size = g.size;
  const int64_t N = m.vol.nodes, E = m.vol.elements, k = m.m_elemcoms;
  const int64_t nn = m.m_nnodes, ne = m.m_nelements;
  const int64_t first = m.vol.node_first, count = m.vol.node_count;

  // The own elements around each own node, in the mesh's order.
  std::vector<int64_t> start;
  std::vector<int32_t> around;
  bool ok = try_assign(start, nn + 1, int64_t{0}) && try_resize(around, ne * k);
  if (!ok) log_message(LOG_ERR, "can not allocate memory(m_node_elems).\n");
  if (ok) {
    for (int64_t q = 0; q < ne * k; ++q) ++start[static_cast<size_t>(m.m_connections[static_cast<size_t>(q)])];
    for (int64_t i = 0; i < nn; ++i) start[static_cast<size_t>(i + 1)] += start[static_cast<size_t>(i)];
    for (int64_t e = 0; e < ne; ++e)
      for (int64_t q = 0; q < k; ++q) {
        const size_t c = static_cast<size_t>(m.m_connections[static_cast<size_t>(e * k + q)] - 1);
        around[static_cast<size_t>(start[c]++)] = m.m_elemids[static_cast<size_t>(e)] - 1;
      }
    // start[i] is now where node i + 1's entries begin.
    for (int64_t i = nn; i > 0; --i) start[static_cast<size_t>(i)] = start[static_cast<size_t>(i - 1)];
    start[0] = 0;
  }
  // To each directory, per own node of its slice: the node, the count, the
  // elements.
  std::vector<std::string> send(R), recv, answer(R), back;
  std::vector<int64_t> bytes(R, 0);
  if (ok)
    for (int64_t i = 0; i < nn; ++i)
      bytes[static_cast<size_t>(owner_of(m.m_ids[static_cast<size_t>(i)] - 1, N, size))] +=
          8 + 4 * (start[static_cast<size_t>(i + 1)] - start[static_cast<size_t>(i)]);
  ok = ok && size_buffers(send, bytes);
  if (ok) {
    std::vector<size_t> at(R, 0);
    for (int64_t i = 0; i < nn; ++i) {
      const int32_t j = m.m_ids[static_cast<size_t>(i)] - 1;
      const size_t o = static_cast<size_t>(owner_of(j, N, size));
      const int64_t a = start[static_cast<size_t>(i)], c = start[static_cast<size_t>(i + 1)] - a;
      put(send[o], at[o], j);
      put(send[o], at[o], static_cast<int32_t>(c));
      std::memcpy(send[o].data() + at[o], around.data() + a, static_cast<size_t>(4 * c));
      at[o] += static_cast<size_t>(4 * c);
    }
  }
  free_table(start);
  free_table(around);
  LUMO_TRY(exchange(g, ok, send, recv));
  free_buffers(send);

  // The directory: the lists of the nodes of this rank's slice, each the
  // senders' parts in ascending order.
  std::vector<int64_t> dstart, fill;
  std::vector<int32_t> delems;
  const bool room = try_assign(dstart, count + 1, int64_t{0});
  ok = room;
  auto each_record = [&](const std::string& b, auto&& f) {
    for (size_t at = 0; at + 8 <= b.size();) {
      const int64_t i = take<int32_t>(b, at) - first, c = take<int32_t>(b, at + 4);
      if (i < 0 || i >= count || c < 0 || at + 8 + 4 * static_cast<size_t>(c) > b.size()) return false;
      f(i, c, at + 8);
      at += 8 + 4 * static_cast<size_t>(c);
    }
    return true;
  };
  for (size_t r = 0; r < R && ok; ++r)
    ok = each_record(recv[r], [&](int64_t i, int64_t c, size_t) { dstart[static_cast<size_t>(i + 1)] += c; });
  const bool fits = ok || !room;
  if (ok) {
    for (int64_t i = 0; i < count; ++i) dstart[static_cast<size_t>(i + 1)] += dstart[static_cast<size_t>(i)];
    ok = try_resize(delems, dstart[static_cast<size_t>(count)]) && try_resize(fill, count);
  }
  const bool lists = ok || !fits || !room;
  if (ok) {
    std::copy(dstart.begin(), dstart.end() - 1, fill.begin());
    for (size_t r = 0; r < R; ++r)
      each_record(recv[r], [&](int64_t i, int64_t c, size_t at) {
        if (c > 0) std::memcpy(delems.data() + fill[static_cast<size_t>(i)], recv[r].data() + at, static_cast<size_t>(4 * c));
        fill[static_cast<size_t>(i)] += c;
      });
    free_table(fill);
    parallel_ranges(count, 1 << 12, [&](int64_t a, int64_t z) {
      for (int64_t i = a; i < z; ++i)
        std::sort(delems.begin() + dstart[static_cast<size_t>(i)], delems.begin() + dstart[static_cast<size_t>(i + 1)]);
    });
    m.vol.first_unnamed = -1;
    for (int64_t i = 0; i < count; ++i)
      if (dstart[static_cast<size_t>(i + 1)] == dstart[static_cast<size_t>(i)]) {
        m.vol.first_unnamed = first + i;
        break;
      }
    // The answers, in the order of the questions: the count, the elements.
    // Each is made once the one before is, and its questions go then.
    for (size_t r = 0; r < R && ok; ++r) {
      int64_t size_r = 0;
      each_record(recv[r], [&](int64_t i, int64_t, size_t) {
        size_r += 4 + 4 * (dstart[static_cast<size_t>(i + 1)] - dstart[static_cast<size_t>(i)]);
      });
      std::vector<std::string> one(1);
      ok = size_buffers(one, {size_r});
      if (!ok) break;
      answer[r].swap(one[0]);
      size_t out = 0;
      each_record(recv[r], [&](int64_t i, int64_t, size_t) {
        const int64_t a = dstart[static_cast<size_t>(i)], c = dstart[static_cast<size_t>(i + 1)] - a;
        put(answer[r], out, static_cast<int32_t>(c));
        if (c > 0) std::memcpy(answer[r].data() + out, delems.data() + a, static_cast<size_t>(4 * c));
        out += static_cast<size_t>(4 * c);
      });
      free_buffer(recv[r]);
    }
  }
  if (!room)
    log_message(LOG_ERR, "can not allocate memory(m_node_nelems).\n");
  else if (!fits)
    log_message(LOG_ERR, "the element-in-node tables do not fit the mesh (a node outside this rank's share).\n");
  else if (!lists)
    log_message(LOG_ERR, "can not allocate memory(m_node_elems).\n");
  free_buffers(recv);
  free_table(dstart);
  free_table(delems);
  LUMO_TRY(exchange(g, ok, answer, back));
  free_buffers(answer);

  // The answers, from the directories in rank order, are the own nodes' lists
  // in the own nodes' order.
  std::vector<int64_t>& es = m.vol.elem_start;
  std::vector<int32_t>& ea = m.vol.elem_at;
  int64_t total = 0;
  for (const std::string& b : back) total += static_cast<int64_t>(b.size()) / 4;
  const bool held = try_resize(es, nn + 1) && try_resize(ea, total);
  ok = held;
  int64_t i = 0, q = 0;
  for (size_t r = 0; r < R && ok; ++r) {
    const std::string& b = back[r];
    for (size_t at = 0; at + 4 <= b.size() && ok; ++i) {
      const int64_t c = take<int32_t>(b, at);
      ok = i < nn && c >= 0 && at + 4 + 4 * static_cast<size_t>(c) <= b.size();
      if (!ok) break;
      es[static_cast<size_t>(i)] = q;
      if (c > 0) std::memcpy(ea.data() + q, b.data() + at + 4, static_cast<size_t>(4 * c));
      q += c;
      at += 4 + 4 * static_cast<size_t>(c);
    }
    if (ok) free_buffer(back[r]);
  }
  if (ok && i != nn) ok = false;
  if (!ok && held)
    log_message(LOG_ERR, "the element-in-node tables do not fit the mesh (%lld of %lld nodes).\n",
                static_cast<long long>(i), static_cast<long long>(nn));
  else if (!ok)
    log_message(LOG_ERR, "can not allocate memory(m_node_elems).\n");
  free_buffers(back);
  if (ok) {
    es[static_cast<size_t>(nn)] = q;
    // The elements named, a bit each, in the mesh's order: the runs a step
    // reads, and each entry's position among them.
    const int64_t words = (E + 63) / 64;
    std::vector<uint64_t> named;
    std::vector<int32_t> word_base;
    ok = try_assign(named, words, uint64_t{0}) && try_resize(word_base, words);
    if (ok) {
      for (int32_t e : ea) {
        if (e < 0 || e >= E) {
          ok = false;
          break;
        }
        named[static_cast<size_t>(e >> 6)] |= uint64_t{1} << (e & 63);
      }
      if (!ok) log_message(LOG_ERR, "the element-in-node tables do not fit the mesh (an element outside 1..%lld).\n",
                           static_cast<long long>(E));
    } else {
      log_message(LOG_ERR, "can not allocate memory(m_node_elems).\n");
    }
    if (ok) {
      int64_t n = 0;
      m.vol.elem_runs.clear();
      for (int64_t w = 0; w < words; ++w) {
        word_base[static_cast<size_t>(w)] = static_cast<int32_t>(n);
        n += __builtin_popcountll(named[static_cast<size_t>(w)]);
        for (uint64_t b = named[static_cast<size_t>(w)]; b != 0; b &= b - 1) {
          const int64_t e = w * 64 + __builtin_ctzll(b);
          auto& runs = m.vol.elem_runs;
          if (!runs.empty() && runs.back().first + runs.back().second == e)
            ++runs.back().second;
          else
            runs.emplace_back(e, 1);
        }
      }
      m.vol.elems_read = n;
      for (int32_t& e : ea) {
        const uint64_t below = named[static_cast<size_t>(e >> 6)] & ((uint64_t{1} << (e & 63)) - 1);
        e = word_base[static_cast<size_t>(e >> 6)] + __builtin_popcountll(below);
      }
    }
  }
  if (!par_all_ok(ok)) return Status::logged();
  return Status::done();
}

}  // namespace

bool division_asked(const Fparam& fp) {
  const int32_t per_group = fp.volume_ranks < 0 ? par_size() : fp.volume_ranks;
  return fp.volume_ranks != 0 && per_group >= 2 && par_size() % per_group == 0;
}

void volume_not_divided(const Fparam& fp, const Model& m, const char* why) {
  if (division_asked(fp)) whole_mesh_because(m, why);
}

void range_node_runs(const Model& m, const std::vector<std::pair<int64_t, int64_t>>& runs, const float* values,
                     float* mn, float* mx, int64_t* mn_at, int64_t* mx_at) {
  const int64_t nk = m.m_nkinds;
  for (int64_t k = 0; k < nk; ++k) {
    empty_range(m, k, mn[k], mx[k]);
    mn_at[k] = mx_at[k] = -1;
  }
  int64_t base = 0;
  for (const auto& [first, count] : runs) {
    take_ranges_parallel(
        m, 0, nk, count, [&](int64_t i, int64_t k) { return values[(base + i) * nk + k]; },
        [&, first = first](int64_t i) { return first + i; }, mn, mx, mn_at, mx_at);
    base += count;
  }
}

std::vector<int64_t> own_unit_runs(Model& m, const std::vector<int64_t>& counts, int32_t size, int32_t rank,
                                   bool packed) {
  const int64_t nunits = static_cast<int64_t>(counts.size());
  std::vector<int64_t> bound(static_cast<size_t>(size) + 1, nunits);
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
  return bound;
}

Status read_divided_geometry(const Fparam& fp, Model& m, InputReader& in, DividedShare& share, bool& divided) {
  divided = false;
  share.mixed = false;
  // Groups of one rank hold the whole mesh each: the steps are shared as
  // without the option.
  if (!division_asked(fp)) return Status::done();
  if (m.shape.structured || m.shape.multi_block) {
    // Once for a data set of several blocks.
    if (m.m_block == 0) whole_mesh_because(m, "multi-block data sets are not divided");
    return Status::done();
  }
  const int32_t per_group = fp.volume_ranks < 0 ? par_size() : fp.volume_ranks;
  // Every rank splits the run at this point; the decisions below are taken
  // from sums over every rank, so that every group takes the same path.
  const RankGroup g = par_group(per_group);
  const RankGroup world = par_group(par_size());
  // The whole read counts the types again: they go back to what they were
  // before the header (a per-type pass keeps the run's counts).
  int32_t types_before[kTypeTableSize];
  std::copy(std::begin(m.m_types), std::end(m.m_types), types_before);
  // The header's lines are written once the pass is divided, or stops
  // here: a pass left to the whole read logs them as the whole read.
  LogRecord head_lines;
  Status head;
  {
    LogCapture capture(head_lines);
    head = in.read_header(fp, m);
  }
  // A fault of the input that a share meets is reported by the whole read,
  // as one process reports it. A surface's header and share reads refuse
  // what its whole read refuses (an STL file without facets, a bad line or
  // number, a normal that is not finite): any failure of theirs is such a
  // fault.
  auto is_fault = [&](const Status& s) {
    return input_fault(s) || (m.shape.surface && s.failed() && !no_parts(s));
  };
  if (!par_all_ok(head.ok() || no_parts(head) || is_fault(head))) {
    log_replay(head_lines);
    return Status::logged();
  }
  auto whole = [&](const char* why) {
    std::copy(std::begin(types_before), std::end(types_before), m.m_types);
    whole_mesh_because(m, why);
    return Status::done();
  };
  if (no_parts(head)) return whole("this input is read whole");
  if (is_fault(head)) return whole(kFaultReason);
  // A mesh of several types in a pass that converts one goes to the
  // per-type split, which divides it (or says why not).
  if (m.m_mixed_types != 0 && m.shape.splits_types && m.m_multi_element == 0) {
    log_replay(head_lines);
    share.mixed = true;
    return Status::done();
  }
  if (m.m_mixed_types != 0) return whole("the mesh mixes element types");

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
  enum { kFailed, kIdsOutOfOrder, kNotFinite, kBadNode, kNoStepParts, kKeepsValues, kFault, kFlags };
  int64_t flags[kFlags] = {};
  std::vector<int32_t> ids;
  std::vector<int8_t> types;
  const NodeRange nodes{share.node_first, share.node_count};
  const ElementRange elems{share.elem_first, share.elem_count};
  // The shares' lines are kept until it is known whether the whole read
  // reports a fault of the input in their place.
  LogRecord share_lines;
  std::optional<LogCapture> capture(std::in_place, share_lines);
  Status st = in.read_nodes(fp, nodes, share.xyz, &ids);
  if (st.ok()) {
    if (any_item(share.node_count, [&](int64_t i) { return ids[static_cast<size_t>(i)] != share.node_first + i + 1; }))
      flags[kIdsOutOfOrder] = 1;
    if (any_item(static_cast<int64_t>(share.xyz.size()),
                 [&](int64_t i) { return !std::isfinite(share.xyz[static_cast<size_t>(i)]); }))
      flags[kNotFinite] = 1;
    st = in.read_element_ids(fp, elems, ids);
  }
  if (st.ok()) {
    if (any_item(share.elem_count, [&](int64_t e) { return ids[static_cast<size_t>(e)] != share.elem_first + e + 1; }))
      flags[kIdsOutOfOrder] = 1;
    st = in.read_elements(fp, elems, share.conn, types);
  }
  if (st.ok()) {
    if (static_cast<int64_t>(share.conn.size()) != share.elem_count * k) flags[kBadNode] = 1;
    if (any_item(static_cast<int64_t>(share.conn.size()), [&](int64_t q) {
          const int32_t c = share.conn[static_cast<size_t>(q)];
          return c < 1 || c > N;
        }))
      flags[kBadNode] = 1;
    // What these looks find wrong is the step stage's to report, in its
    // place: their lines are dropped.
    LogRecord dropped;
    LogCapture quiet(dropped);
    std::vector<float> none;
    const Status probe = in.read_step_nodes(fp, fp.start_step, {}, none);
    if (!probe.ok()) flags[kNoStepParts] = 1;
    // Steps that keep values of the step before: each rank looks at its
    // part of the steps (a step file that can not be read is the step
    // stage's to report).
    int64_t lo_s = 0, hi_s = 0;
    share_range(fp.end_step - fp.start_step + 1, par_size(), par_rank(), lo_s, hi_s);
    for (int64_t s = fp.start_step + lo_s; s < fp.start_step + hi_s && !flags[kKeepsValues]; ++s) {
      bool keeps = false;
      if (in.step_keeps_values(fp, s, keeps).ok() && keeps) flags[kKeepsValues] = 1;
    }
    if (m.m_nelemcomponents > 0 && !in.read_step_elements(fp, fp.start_step, {}, none).ok()) flags[kNoStepParts] = 1;
  }
  capture.reset();
  if (is_fault(st))
    flags[kFault] = 1;
  else if (st.failed())
    flags[kFailed] = 1;
  // The lines held back, in their order: written when the pass stops here
  // or is divided, dropped when it goes to the whole read.
  auto write_held = [&] {
    log_replay(head_lines);
    log_replay(share_lines);
    if (st.failed() && !is_fault(st))
      if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
  };
  if (par_sum(world, flags, kFlags).failed() || flags[kFailed] != 0) {
    write_held();
    return Status::logged();
  }
  if (flags[kIdsOutOfOrder] || flags[kNotFinite] || flags[kBadNode] || flags[kNoStepParts] || flags[kKeepsValues] ||
      flags[kFault]) {
    free_table(share.xyz);
    free_table(share.conn);
    if (flags[kFault]) return whole(kFaultReason);
    if (flags[kIdsOutOfOrder]) return whole("the node or element ids are not 1, 2, ... in order");
    if (flags[kKeepsValues]) return whole("a step keeps values of the step before");
    if (flags[kNoStepParts]) return whole("the steps of this input are read whole");
    return whole("the mesh has a coordinate or a connection that the whole read must report");
  }
  write_held();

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
  auto first_node_rank = [&](int64_t e) {
    return owner_of(share.conn[static_cast<size_t>(e * k)] - 1, N, size);
  };
  SendChunks asks;
  bool ok = build_sends(
      share.elem_count, send, first_node_rank, [](int64_t) { return int64_t{4}; },
      [&](int64_t e, char* at) {
        const int32_t j = share.conn[static_cast<size_t>(e * k)] - 1;
        std::memcpy(at, &j, 4);
      },
      asks);
  LUMO_TRY(exchange(g, ok, send, recv));
  for (size_t r = 0; r < R; ++r) {
    answer[r].resize(recv[r].size());
    parallel_ranges(static_cast<int64_t>(recv[r].size() / 4), 1 << 15, [&](int64_t a, int64_t z) {
      for (int64_t q = a; q < z; ++q) {
        const size_t at = static_cast<size_t>(4 * q);
        const int64_t j = take<int32_t>(recv[r], at) - share.node_first;
        const int32_t leaf = j >= 0 && j < share.node_count ? node_leaf[static_cast<size_t>(j)] : -1;
        std::memcpy(answer[r].data() + at, &leaf, 4);
      }
    });
  }
  free_table(node_leaf);
  LUMO_TRY(exchange(g, true, answer, back));
  std::vector<int32_t> elem_leaf;
  ok = try_resize(elem_leaf, share.elem_count);
  if (ok) {
    // The answers lie as the questions did: chunk by chunk.
    parallel_ranges(asks.chunks, 1, [&](int64_t a, int64_t z) {
      std::vector<int64_t> at(R);
      for (int64_t c = a; c < z; ++c) {
        std::copy_n(asks.starts.begin() + c * static_cast<int64_t>(R), R, at.begin());
        for (int64_t e = asks.first(c); e < asks.first(c + 1); ++e) {
          const size_t o = static_cast<size_t>(first_node_rank(e));
          elem_leaf[static_cast<size_t>(e)] = take<int32_t>(back[o], static_cast<size_t>(at[o]));
          at[o] += 4;
        }
      }
    });
  } else {
    log_message(LOG_ERR, "can not allocate memory(m_octree).\n");
  }
  free_buffers(back);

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
    // Counted in chunks on the run's threads (a table of counts each, so
    // only as many chunks as that stays small), the first element whose
    // leaf is no sub-volume reported.
    const int64_t ne_share = share.elem_count;
    const int64_t C = std::clamp<int64_t>(std::min(ne_share >> 15, ne_share / (8 * std::max<int64_t>(nunits, 1))), 1,
                                          8 * static_cast<int64_t>(thread_limit()));
    std::vector<int64_t> part(static_cast<size_t>(C * nunits), 0), bad(static_cast<size_t>(C), -1);
    parallel_ranges(C, 1, [&](int64_t a, int64_t z) {
      for (int64_t c = a; c < z; ++c) {
        int64_t* cnt = part.data() + c * nunits;
        for (int64_t e = ne_share * c / C; e < ne_share * (c + 1) / C; ++e) {
          const int64_t s = static_cast<int64_t>(elem_leaf[static_cast<size_t>(e)]) - first_leaf;
          if (s < 0 || s >= nvol) {
            bad[static_cast<size_t>(c)] = e;
            break;
          }
          ++cnt[unit_of[static_cast<size_t>(s)]];
        }
      }
    });
    for (int64_t c = 0; c < C && ok; ++c)
      if (bad[static_cast<size_t>(c)] >= 0) {
        log_message(LOG_ERR, "distribution_unstructure: leaf %d is not a sub-volume of %d.\n",
                    elem_leaf[static_cast<size_t>(bad[static_cast<size_t>(c)])], m.m_nvolumes);
        ok = false;
      }
    for (int64_t c = 0; c < C && ok; ++c)
      for (int64_t u = 0; u < nunits; ++u) counts[static_cast<size_t>(u)] += part[static_cast<size_t>(c * nunits + u)];
  } else if (elem_leaf.size() == static_cast<size_t>(share.elem_count)) {
    log_message(LOG_ERR, "can not allocate memory(m_octree).\n");
  }
  if (!par_all_ok(ok)) return Status::logged();
  if (par_sum(g, counts.data(), nunits).failed()) return Status::logged();
  // Rank r owns units [bound[r], bound[r + 1]): the first unit at or past
  // its part of the elements.
  const std::vector<int64_t> bound = own_unit_runs(m, counts, size, rank, packed);
  auto owner_of_unit = [&](int64_t u) {
    return static_cast<size_t>(std::upper_bound(bound.begin(), bound.end(), u) - bound.begin() - 1);
  };

  // Every element to the rank of its leaf: its number, then its nodes. In
  // a few rounds of consecutive parts of the share (the same number on
  // every rank, from the mesh's size), each part's connections given back
  // once it is sent, so that a rank holds its share's records and the ones
  // it receives a part at a time, not whole beside each other.
  const int64_t record = 4 * (k + 1);
  const int64_t rounds = std::clamp<int64_t>(m.vol.elements >> 16, 1, 4);
  std::vector<std::vector<std::string>> got(R);  // per rank, each round's records
  for (int64_t round = 0; round < rounds; ++round) {
    const int64_t e_lo = share.elem_count * round / rounds, e_hi = share.elem_count * (round + 1) / rounds;
    SendChunks plan;
    ok = build_sends(
        e_hi - e_lo, send,
        [&](int64_t q) {
          const int64_t s = static_cast<int64_t>(elem_leaf[static_cast<size_t>(e_lo + q)]) - first_leaf;
          return owner_of_unit(unit_of[static_cast<size_t>(s)]);
        },
        [record](int64_t) { return record; },
        [&](int64_t q, char* at) {
          const int64_t e = e_lo + q;
          const int32_t id = static_cast<int32_t>(share.elem_first + e);
          std::memcpy(at, &id, 4);
          std::memcpy(at + 4, share.conn.data() + e * k, static_cast<size_t>(4 * k));
        },
        plan);
    if (round + 1 == rounds) {
      free_table(elem_leaf);
      free_table(unit_of);
      free_table(share.conn);
    } else if (e_hi > e_lo) {
      release_pages(share.conn.data() + e_lo * k, static_cast<size_t>(4 * k * (e_hi - e_lo)));
      release_pages(elem_leaf.data() + e_lo, static_cast<size_t>(4 * (e_hi - e_lo)));
    }
    LUMO_TRY(exchange(g, ok, send, recv));
    for (size_t r = 0; r < R; ++r) got[r].push_back(std::move(recv[r]));
  }
  for (std::string& b : send) free_buffer(b);  // the element records freed, not only emptied
  free_buffers(recv);

  // This rank's elements, in the mesh's order (the shares come in rank
  // order, each in its own order, its rounds one after the other), and the
  // nodes they name. The tables grow as the records are taken, each part's
  // records given back once taken.
  int64_t ne = 0;
  for (const auto& parts : got)
    for (const std::string& b : parts) ne += static_cast<int64_t>(b.size()) / record;
  // The nodes they name: a bit per node of the mesh, set for each one named,
  // gives them in the mesh's order, and the bits below a node give its
  // number among them.
  const int64_t words = (N + 63) / 64;
  std::vector<uint64_t> named;
  std::vector<int32_t> word_base;
  std::vector<int32_t> nodes;
  ok = true;
  try {
    std::vector<int32_t>().swap(m.m_connections);
    std::vector<int32_t>().swap(m.m_elemids);
    m.m_connections.reserve(static_cast<size_t>(ne * k));
    m.m_elemids.reserve(static_cast<size_t>(ne));
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) {
    // Entries added within the capacity reserved, their pages supplied by
    // the run's threads.
    auto grow = [](std::vector<int32_t>& v, int64_t more) {
      const size_t at = v.size(), bytes = static_cast<size_t>(more) * sizeof(int32_t);
      if (bytes >= kPrefaultTableBytes) prefault_pages(v.data() + at, bytes);
      v.resize(at + static_cast<size_t>(more));
    };
    for (auto& parts : got)
      for (std::string& b : parts) {
        const int64_t n = static_cast<int64_t>(b.size()) / record;
        const int64_t e0 = static_cast<int64_t>(m.m_elemids.size());
        grow(m.m_connections, n * k);
        grow(m.m_elemids, n);
        parallel_ranges(n, 1 << 14, [&](int64_t a, int64_t z) {
          for (int64_t q = a; q < z; ++q) {
            const size_t at = static_cast<size_t>(q * record);
            m.m_elemids[static_cast<size_t>(e0 + q)] = take<int32_t>(b, at) + 1;
            std::memcpy(m.m_connections.data() + (e0 + q) * k, b.data() + at + 4, static_cast<size_t>(4 * k));
          }
        });
        free_buffer(b);
      }
    got.clear();
    ok = try_assign(named, words, uint64_t{0}) && try_resize(word_base, words);
  }
  if (ok) {
    parallel_ranges(ne * k, 1 << 16, [&](int64_t a, int64_t z) {
      for (int64_t q = a; q < z; ++q) set_bit(named.data(), m.m_connections[static_cast<size_t>(q)] - 1);
    });
    int64_t count = 0;
    for (int64_t w = 0; w < words; ++w) {
      word_base[static_cast<size_t>(w)] = static_cast<int32_t>(count);
      count += __builtin_popcountll(named[static_cast<size_t>(w)]);
    }
    ok = try_resize(nodes, count);
    if (ok)
      parallel_ranges(words, 1 << 12, [&](int64_t a, int64_t z) {
        for (int64_t w = a; w < z; ++w) {
          size_t i = static_cast<size_t>(word_base[static_cast<size_t>(w)]);
          for (uint64_t b = named[static_cast<size_t>(w)]; b != 0; b &= b - 1)
            nodes[i++] = static_cast<int32_t>(w * 64 + __builtin_ctzll(b) + 1);
        }
      });
  }
  if (!ok) log_message(LOG_ERR, "can not allocate memory(connections).\n");

  // Their coordinates, from the ranks whose shares hold them: each rank's
  // part of the sorted list is one run of it.
  if (ok) {
    SendChunks plan;
    ok = build_sends(
        static_cast<int64_t>(nodes.size()), send,
        [&](int64_t i) { return owner_of(nodes[static_cast<size_t>(i)] - 1, N, size); },
        [](int64_t) { return int64_t{4}; },
        [&](int64_t i, char* at) {
          const int32_t j = nodes[static_cast<size_t>(i)] - 1;
          std::memcpy(at, &j, 4);
        },
        plan);
  }
  LUMO_TRY(exchange(g, ok, send, recv));
  for (std::string& b : send) free_buffer(b);
  // The nodes of this rank's slice that no rank asked for are the nodes no
  // element names: the summary's value ranges count them too, and only this
  // rank reads their values.
  {
    std::vector<uint64_t> asked;
    if (!try_assign(asked, (share.node_count + 63) / 64, uint64_t{0})) {
      log_message(LOG_ERR, "can not allocate memory(coords).\n");
      return exchange(g, false, answer, back);
    }
    for (size_t r = 0; r < R; ++r)
      parallel_ranges(static_cast<int64_t>(recv[r].size() / 4), 1 << 15, [&](int64_t a, int64_t z) {
        for (int64_t q = a; q < z; ++q) {
          const int64_t j = take<int32_t>(recv[r], static_cast<size_t>(4 * q)) - share.node_first;
          if (j >= 0 && j < share.node_count) set_bit(asked.data(), j);
        }
      });
    m.vol.unnamed.clear();
    for (int64_t j = 0; j < share.node_count; ++j) {
      // A word of nodes all asked for, at once.
      if ((j & 63) == 0 && j + 64 <= share.node_count && asked[static_cast<size_t>(j >> 6)] == ~uint64_t{0}) {
        j += 63;
        continue;
      }
      if (asked[static_cast<size_t>(j >> 6)] >> (j & 63) & 1) continue;
      if (!m.vol.unnamed.empty() && m.vol.unnamed.back().first + m.vol.unnamed.back().second == share.node_first + j)
        ++m.vol.unnamed.back().second;
      else
        m.vol.unnamed.emplace_back(share.node_first + j, 1);
    }
  }
  for (size_t r = 0; r < R; ++r) {
    std::vector<std::string> one(1);
    if (!size_buffers(one, {static_cast<int64_t>(recv[r].size() * 3)})) return exchange(g, false, answer, back);
    answer[r].swap(one[0]);
    parallel_ranges(static_cast<int64_t>(recv[r].size() / 4), 1 << 15, [&](int64_t a, int64_t z) {
      for (int64_t q = a; q < z; ++q) {
        const int64_t j = take<int32_t>(recv[r], static_cast<size_t>(4 * q)) - share.node_first;
        if (j >= 0 && j < share.node_count)
          std::memcpy(answer[r].data() + 12 * q, share.xyz.data() + 3 * j, 12);
      }
    });
    free_buffer(recv[r]);
  }
  free_table(share.xyz);
  for (std::string& b : recv) free_buffer(b);
  for (std::string& b : send) free_buffer(b);
  LUMO_TRY(exchange(g, true, answer, back));
  free_buffers(answer);

  // This rank's mesh in place of the whole: nodes numbered in the mesh's
  // order, so every sorted node list is the whole mesh's in the same order.
  const int64_t nn = static_cast<int64_t>(nodes.size());
  // The coordinates first, each rank's answer given back once taken; the
  // other tables after.
  ok = try_resize(m.m_coords, 3 * nn);
  if (ok) {
    size_t out = 0;
    for (std::string& b : back) {
      char* to = reinterpret_cast<char*>(m.m_coords.data()) + out;
      parallel_ranges(static_cast<int64_t>(b.size()), 1 << 20, [&](int64_t a, int64_t z) {
        std::memcpy(to + a, b.data() + a, static_cast<size_t>(z - a));
      });
      out += b.size();
      free_buffer(b);
    }
  }
  back.clear();
  // No materials: nothing after the reading of a UCD binary mesh of one
  // element type looks at them (the per-type split, which does, reads its
  // own shares).
  ok = ok && try_assign(m.m_elemtypes, ne, m.m_element_type);
  if (ok) {
    // The node list is the ids table (the ids are the places in the mesh).
    m.m_ids.swap(nodes);
    free_table(nodes);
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
      const int64_t j = m.m_ids[static_cast<size_t>(i)] - 1;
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
  if (m.m_nelemcomponents > 0) LUMO_TRY(gather_node_elements(m));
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

namespace {

Status step_failed(const Status& st) {
  if (const char* line = st.message()) log_message(LOG_ERR, "%s", line);
  return Status::carry("read_ucdbin_data error.\n");
}

// The element kinds of step's values averaged onto this rank's nodes, as
// ucdbin_io::average_onto_nodes averages them over the whole mesh: the
// mean over the elements around each node of the values that are not null
// (every value counts for a kind without null flag), summed in the
// elements' order; the null value when none counts.
Status average_divided(const Fparam& fp, Model& m, InputReader& in, int64_t step) {
  const int64_t nn = m.m_nnodes, nk = m.m_nkinds, nnk = m.m_nnodekinds, nek = m.m_nelemkinds;
  std::vector<ElementRange> runs;
  runs.reserve(m.vol.elem_runs.size());
  for (const auto& [first, count] : m.vol.elem_runs) runs.push_back({first, count});
  std::vector<float>& ev = m.vol.step_elem_values;
  Status st = in.read_step_elements(fp, step, runs, ev);
  if (st.ok() && static_cast<int64_t>(ev.size()) != m.vol.elems_read * nek) {
    log_message(LOG_ERR, "%s: %zu values for %lld elements of %lld kinds.\n", step_file_name(fp, step).c_str(),
                ev.size(), static_cast<long long>(m.vol.elems_read), static_cast<long long>(nek));
    st = Status::logged();
  }
  if (st.failed()) return step_failed(st);
  const int32_t* flag = m.m_nullflag.data() + nnk;
  const float* null = m.m_nulldata.data() + nnk;
  const int64_t* es = m.vol.elem_start.data();
  const int32_t* ea = m.vol.elem_at.data();
  std::atomic<bool> memory_ok{true};
  parallel_ranges(nn, 4096, [&](int64_t a, int64_t z) {
    std::vector<float> sum;
    std::vector<int64_t> cnt;
    if (!try_resize(sum, nek) || !try_resize(cnt, nek)) {
      memory_ok.store(false, std::memory_order_relaxed);
      return;
    }
    for (int64_t i = a; i < z; ++i)
      average_node(
          nek, flag, null, es[i + 1] - es[i],
          [&](int64_t j) { return ev.data() + static_cast<int64_t>(ea[es[i] + j]) * nek; }, sum.data(), cnt.data(),
          m.m_values.data() + i * nk + nnk);
  });
  if (!memory_ok.load()) {
    log_message(LOG_ERR, "can not allocate memory(values).\n");
    return Status::logged();
  }
  return Status::done();
}

}  // namespace

Status read_divided_step(const Fparam& fp, Model& m, InputReader& in, int64_t step) {
  const int64_t s = step - fp.start_step, nk = m.m_nkinds;
  // The node kinds the step file holds per node (all kinds but the
  // averaged ones).
  const int64_t nnk = m.m_nelemcomponents > 0 ? m.m_nnodekinds : nk, nek = nk - nnk;
  std::vector<NodeRange> runs;
  runs.reserve(m.vol.runs.size());
  for (const auto& [first, count] : m.vol.runs) runs.push_back({first, count});
  if (static_cast<int64_t>(m.m_values.size()) < m.m_nnodes * nk) {
    log_message(LOG_ERR, "the value table does not hold step %lld.\n", static_cast<long long>(step));
    return Status::logged();
  }
  // Without averaged kinds the values are read straight into the table.
  const bool straight = nnk == nk && static_cast<int64_t>(m.m_values.size()) == m.m_nnodes * nk;
  std::vector<float>& values = straight ? m.m_values : m.vol.step_values;
  Status st = in.read_step_nodes(fp, step, runs, values);
  if (st.ok() && static_cast<int64_t>(values.size()) != m.m_nnodes * nnk) {
    log_message(LOG_ERR, "%s: %zu values for %lld nodes of %lld kinds.\n", step_file_name(fp, step).c_str(),
                values.size(), static_cast<long long>(m.m_nnodes), static_cast<long long>(nnk));
    st = Status::logged();
  }
  if (st.failed()) return step_failed(st);
  if (!straight)
    parallel_ranges(m.m_nnodes, 1 << 16, [&](int64_t a, int64_t z) {
      for (int64_t i = a; i < z; ++i)
        std::copy(values.begin() + i * nnk, values.begin() + (i + 1) * nnk, m.m_values.begin() + i * nk);
    });
  // The step's own null flags, which the averages and the ranges follow.
  if (in.note_step(fp, m, step).failed()) return Status::carry("read_ucdbin_data error.\n");
  if (nek > 0) LUMO_TRY(average_divided(fp, m, in, step));
  // A surface's one value per node is no data of its input: one process's
  // step read takes no range of it, and the summary keeps the zero ranges
  // the step stage starts every row from.
  if (nk > 0 && !m.shape.surface) {
    const int64_t rows = static_cast<int64_t>(m.m_nsteps) * nk;
    if (static_cast<int64_t>(m.vol.min_at.size()) != rows &&
        (!try_assign(m.vol.min_at, rows, int64_t{-1}) || !try_assign(m.vol.max_at, rows, int64_t{-1}))) {
      log_message(LOG_ERR, "can not allocate memory(m_value_min).\n");
      return Status::logged();
    }
    float* mn = m.m_value_min.data() + s * nk;
    float* mx = m.m_value_max.data() + s * nk;
    int64_t* mn_at = m.vol.min_at.data() + s * nk;
    int64_t* mx_at = m.vol.max_at.data() + s * nk;
    // Every kind from its empty range over the nodes this rank holds (their
    // ids are their places in the mesh); then the nodes of its slice that no
    // element names: their node kinds, which only this rank reads, and for
    // the averaged kinds the first of them, which holds the null values for
    // all (skipped for kinds with a null flag, like any null value). Every
    // node of the mesh is one of these on some rank.
    for (int64_t k = 0; k < nk; ++k) {
      empty_range(m, k, mn[k], mx[k]);
      mn_at[k] = mx_at[k] = -1;
    }
    take_ranges_parallel(
        m, 0, nk, m.m_nnodes, [&](int64_t i, int64_t k) { return m.m_values[static_cast<size_t>(i * nk + k)]; },
        [&](int64_t i) { return int64_t{m.m_ids[static_cast<size_t>(i)]} - 1; }, mn, mx, mn_at, mx_at);
    if (nnk > 0 && !m.vol.unnamed.empty()) {
      std::vector<NodeRange> unnamed;
      int64_t count = 0;
      for (const auto& [first, n] : m.vol.unnamed) {
        unnamed.push_back({first, n});
        count += n;
      }
      std::vector<float>& some = m.vol.step_values;
      st = in.read_step_nodes(fp, step, unnamed, some);
      if (st.ok() && static_cast<int64_t>(some.size()) != count * nnk) st = Status::logged();
      if (st.failed()) return step_failed(st);
      int64_t at = 0;
      for (const auto& [first, n] : m.vol.unnamed) {
        take_ranges(
            m, 0, nnk, n, [&](int64_t i, int64_t k) { return some[static_cast<size_t>((at + i) * nnk + k)]; },
            [first = first](int64_t i) { return first + i; }, mn, mx, mn_at, mx_at);
        at += n;
      }
    }
    if (m.vol.first_unnamed >= 0)
      for (int64_t k = nnk; k < nk; ++k)
        if (m.m_nullflag[static_cast<size_t>(k)] == 0)
          take_value(m.m_nulldata[static_cast<size_t>(k)], m.vol.first_unnamed, mn[k], mn_at[k], mx[k], mx_at[k]);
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
  // A rank that converted no step (none of its ranges taken) sends empty
  // ranges.
  if (static_cast<int64_t>(m.vol.min_at.size()) != n &&
      (!try_assign(m.vol.min_at, n, int64_t{-1}) || !try_assign(m.vol.max_at, n, int64_t{-1}))) {
    log_message(LOG_ERR, "can not allocate memory(m_value_min).\n");
    return Status::logged();
  }
  if (static_cast<int64_t>(m.m_value_min.size()) < n || static_cast<int64_t>(m.m_value_max.size()) < n ||
      static_cast<int64_t>(m.mt_nullflag.size()) < n || static_cast<int64_t>(m.mt_nulldata.size()) < n) {
    log_message(LOG_ERR, "the value ranges do not hold %lld steps.\n", static_cast<long long>(steps));
    return Status::logged();
  }
  // Per step and kind: the range, the nodes its ends were taken from, and
  // the step's null flag and value (a step's own headers give them).
  constexpr int64_t kEntry = 4 + 4 + 8 + 8 + 4 + 4;
  std::string mine(static_cast<size_t>(kEntry * n), '\0');
  std::memcpy(mine.data(), m.m_value_min.data(), static_cast<size_t>(4 * n));
  std::memcpy(mine.data() + 4 * n, m.m_value_max.data(), static_cast<size_t>(4 * n));
  std::memcpy(mine.data() + 8 * n, m.vol.min_at.data(), static_cast<size_t>(8 * n));
  std::memcpy(mine.data() + 16 * n, m.vol.max_at.data(), static_cast<size_t>(8 * n));
  std::memcpy(mine.data() + 24 * n, m.mt_nullflag.data(), static_cast<size_t>(4 * n));
  std::memcpy(mine.data() + 28 * n, m.mt_nulldata.data(), static_cast<size_t>(4 * n));
  std::vector<std::string> all;
  LUMO_TRY(par_gather_bytes(mine, all));
  if (par_rank() != 0) return Status::done();
  const RankGroup& g = m.vol.group;
  for (size_t r = 0; r < all.size(); ++r)
    if (static_cast<int64_t>(all[r].size()) != kEntry * n) {
      log_message(LOG_ERR, "the value ranges of rank %d are not whole.\n", static_cast<int>(r));
      return Status::logged();
    }
  // Step s was converted by one group (the groups share the steps as the
  // ranks of a run without the division do); its row is the fold of that
  // group's ranks' rows by value and node (take_lo, take_hi).
  for (int64_t s = 0; s < steps; ++s) {
    const int64_t group = owner_of(s, steps, g.count);
    for (int64_t q = 0; q < g.size; ++q) {
      const std::string& row = all[static_cast<size_t>(group * g.size + q)];
      for (int64_t k = 0; k < nk; ++k) {
        const size_t at = static_cast<size_t>(s * nk + k);
        const float lo = take<float>(row, 4 * at), hi = take<float>(row, static_cast<size_t>(4 * n) + 4 * at);
        const int64_t lo_at = take<int64_t>(row, static_cast<size_t>(8 * n) + 8 * at);
        const int64_t hi_at = take<int64_t>(row, static_cast<size_t>(16 * n) + 8 * at);
        if (q == 0) {
          m.m_value_min[at] = lo;
          m.m_value_max[at] = hi;
          m.vol.min_at[at] = lo_at;
          m.vol.max_at[at] = hi_at;
          m.mt_nullflag[at] = take<int32_t>(row, static_cast<size_t>(24 * n) + 4 * at);
          m.mt_nulldata[at] = take<float>(row, static_cast<size_t>(28 * n) + 4 * at);
        } else {
          take_lo(lo, lo_at, m.m_value_min[at], m.vol.min_at[at]);
          take_hi(hi, hi_at, m.m_value_max[at], m.vol.max_at[at]);
        }
      }
    }
    // A kind without null flag that held nothing but NaN: [nan, nan].
    for (int64_t k = 0; k < nk; ++k) {
      const size_t at = static_cast<size_t>(s * nk + k);
      if (m.mt_nullflag[at] == 0 && !(m.m_value_min[at] <= m.m_value_max[at]))
        m.m_value_min[at] = m.m_value_max[at] = NAN;
    }
  }
  (void)fp;
  return Status::done();
}

}  // namespace lumo
