/*
 * Formats twice: once to measure, once to write.
 */
#include "io/strfmt.h"

#include <cstdarg>
#include <cstdio>

std::string strfmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The measuring call leaves ap indeterminate, so the writing call needs its own copy.
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}
