// The range of one kind's values over a step, as the summary records it.
// NaN is a value (a solver's "no data"): it is written as read and never
// enters a range, wherever it stands, the first value included; infinite
// values are values and do. A kind that holds nothing but NaN has the
// range [nan, nan].
#pragma once

#include <cmath>

namespace lumo {

struct ValueRange {
  float lo = INFINITY, hi = -INFINITY;
  // Only a value strictly beyond the range moves it, so the first of equal
  // values (0.0 and -0.0) is the one kept, and NaN moves nothing.
  void take(float v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  void take(const ValueRange& r) {
    if (r.empty()) return;
    take(r.lo);
    take(r.hi);
  }
  bool empty() const { return !(lo <= hi); }
  float min() const { return empty() ? NAN : lo; }
  float max() const { return empty() ? NAN : hi; }
};

}  // namespace lumo
