#pragma once
// TEMPORARY profiling aid (removed before the end).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "core/ranks/ranks.h"
namespace lumo {
inline void phase_mark(const char* what) {
  static const bool on = std::getenv("LUMO_PHASES") != nullptr;
  if (!on) return;
  static const auto t0 = std::chrono::steady_clock::now();
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "PH %d %.4f %s\n", static_cast<int>(par_rank()), t, what);
}
}  // namespace lumo
