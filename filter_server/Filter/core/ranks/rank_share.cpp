// The division of a run's work among its ranks; the same on every rank.
#include "core/ranks/ranks.h"

namespace lumo {

void share_range(int64_t n, int32_t size, int32_t r, int64_t& lo, int64_t& hi) {
  if (n <= 0 || size <= 0 || r < 0 || r >= size) {
    lo = hi = 0;
    return;
  }
  // n * r stays far below 2^63: n counts steps, sub-volumes or files.
  lo = n * r / size;
  hi = n * (r + 1) / size;
}

RankShare share_of_steps(int64_t first, int64_t last) {
  RankShare s;
  s.rank = par_rank();
  s.size = par_size();
  int64_t lo, hi;
  share_range(last - first + 1, s.size, s.rank, lo, hi);
  s.step_lo = first + lo;
  s.step_hi = first + hi;
  return s;
}

void share_volumes(RankShare& s, int64_t nvolumes, int64_t ngroups) {
  share_range(nvolumes, s.size, s.rank, s.vol_lo, s.vol_hi);
  share_range(ngroups, s.size, s.rank, s.grp_lo, s.grp_hi);
}

}  // namespace lumo
