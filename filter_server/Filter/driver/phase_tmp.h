/*
 * Prints elapsed time and memory use to standard error at named points of a run, when LUMO_PHASES
 * is set.
 */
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
  // Set by the first enabled call, so times count from that call and not from the process start.
  static const auto t0 = std::chrono::steady_clock::now();
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long rss = 0, hwm = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      std::sscanf(line, "VmRSS: %ld", &rss);
      std::sscanf(line, "VmHWM: %ld", &hwm);
    }
    std::fclose(f);
  }
  std::fprintf(stderr, "PH %d %.4f %s rss %ld hwm %ld\n", static_cast<int>(par_rank()), t, what, rss / 1024, hwm / 1024);
}
}  // namespace lumo
