// Coordinates are finite numbers: a NaN or infinite coordinate (an STL
// vertex or normal, a grid point) would make the extents and the octree
// meaningless, so every reader refuses one, binary files as text files.
// Values are another matter: NaN there is a value ("no data"), see
// value_range.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/parallel.h"

namespace lumo {

// Position of the first of v[0 .. n) that is not finite, or -1.
inline int64_t first_nonfinite(const float* v, int64_t n) {
  if (n <= 0) return -1;
  if (n < (1 << 16)) {
    for (int64_t i = 0; i < n; ++i)
      if (!std::isfinite(v[i])) return i;
    return -1;
  }
  LowestIndex first(n);
  parallel_ranges(n, 1 << 16, [&](int64_t a, int64_t b) {
    if (first.passed(a)) return;
    for (int64_t i = a; i < b; ++i)
      if (!std::isfinite(v[i])) {
        first.offer(i);
        return;
      }
  });
  return first.lowest() < n ? first.lowest() : -1;
}

// "nan", "inf" or "-inf".
inline const char* nonfinite_text(float v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; }

// "x", "y" or "z" of axis a.
inline const char* axis_name(int64_t a) { return a == 0 ? "x" : a == 1 ? "y" : "z"; }

}  // namespace lumo
