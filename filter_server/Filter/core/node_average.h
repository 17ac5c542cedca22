// Element values averaged onto a node, the one rule of every reader that
// spreads element data onto the nodes and of a rank of a divided volume.
#pragma once

#include <algorithm>
#include <cstdint>

namespace lumo {

// The mean of the nek element kinds of a node's n elements into out: for
// each kind the values that are not null (every value counts for a kind
// without null flag, flag[k] 0) summed in the order of the elements, the null
// value when none counts. values_of(j) gives the nek values of the node's
// j-th element, or null for an element that is not there (then false, out
// unchanged). sum and cnt are the caller's scratch of nek entries each.
template <class ValuesOf>
bool average_node(int64_t nek, const int32_t* flag, const float* null, int64_t n, ValuesOf&& values_of, float* sum,
                  int64_t* cnt, float* out) {
  std::fill(sum, sum + nek, 0.0f);
  std::fill(cnt, cnt + nek, int64_t{0});
  for (int64_t j = 0; j < n; ++j) {
    const float* v = values_of(j);
    if (!v) return false;
    for (int64_t k = 0; k < nek; ++k) {
      if (flag[k] == 0 || v[k] != null[k]) {
        sum[k] += v[k];
        cnt[k] += 1;
      }
    }
  }
  for (int64_t k = 0; k < nek; ++k) out[k] = cnt[k] > 0 ? sum[k] / static_cast<float>(cnt[k]) : null[k];
  return true;
}

}  // namespace lumo
