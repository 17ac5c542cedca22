// An id given twice in a node or element table makes the mesh ambiguous
// (which of the two nodes does a cell name?), so the readers that have ids
// refuse it. Finding one costs nothing for ids that ascend (the usual
// 1, 2, 3, ...): only other tables are searched, in linear time for ids
// of a compact range and in n log n for scattered ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "core/volume_model.h"

namespace lumo {

struct DuplicateId {
  int64_t first = -1;  // position (from 0) of the id's first appearance
  int64_t again = -1;  // the first position, in order, whose id appeared before
  bool no_memory = false;
  bool found() const { return again >= 0; }
};

// The first repeated id of ids[0 .. n): the least position whose id was
// given at a lower one, and the lowest of those.
inline DuplicateId find_duplicate_id(const int32_t* ids, int64_t n) {
  DuplicateId d;
  if (n < 2) return d;
  LowestIndex descent(n);
  parallel_ranges(n - 1, 1 << 16, [&](int64_t a, int64_t b) {
    for (int64_t i = a; i < b; ++i)
      if (ids[i + 1] <= ids[i]) {
        descent.offer(i);
        return;
      }
  });
  if (descent.lowest() >= n) return d;  // strictly ascending: all differ
  int64_t lo = ids[0], hi = ids[0];
  for (int64_t i = 1; i < n; ++i) {
    lo = std::min<int64_t>(lo, ids[i]);
    hi = std::max<int64_t>(hi, ids[i]);
  }
  const int64_t range = hi - lo + 1;
  if (range <= 64 * n + (int64_t{1} << 23)) {
    // One bit per id of the range, set in order: the first set bit met
    // again is the first repetition.
    std::vector<uint64_t> seen;
    if (!try_assign(seen, (range + 63) / 64, uint64_t{0})) {
      d.no_memory = true;
      return d;
    }
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t b = static_cast<uint64_t>(ids[i] - lo);
      uint64_t& w = seen[static_cast<size_t>(b >> 6)];
      const uint64_t bit = uint64_t{1} << (b & 63);
      if (w & bit) {
        d.again = i;
        break;
      }
      w |= bit;
    }
  } else {
    std::vector<std::pair<int32_t, int64_t>> by_id;
    if (!try_resize(by_id, n)) {
      d.no_memory = true;
      return d;
    }
    for (int64_t i = 0; i < n; ++i) by_id[static_cast<size_t>(i)] = {ids[i], i};
    std::sort(by_id.begin(), by_id.end());
    for (size_t i = 1; i < by_id.size(); ++i)
      if (by_id[i].first == by_id[i - 1].first && (d.again < 0 || by_id[i].second < d.again)) {
        // the second entry of a run of equal ids is its first repetition
        if (i >= 2 && by_id[i - 2].first == by_id[i].first) continue;
        d.again = by_id[i].second;
      }
  }
  if (d.again < 0) return d;
  for (int64_t i = 0; i < d.again; ++i)
    if (ids[i] == ids[d.again]) {
      d.first = i;
      break;
    }
  return d;
}

// "can not allocate memory(what).\n" when the search had no room, else
// nothing; true when the ids are all different.
inline bool ids_differ(const DuplicateId& d, const char* what) {
  if (d.no_memory) log_message(LOG_ERR, "can not allocate memory(%s).\n", what);
  return !d.no_memory && !d.found();
}

}  // namespace lumo
