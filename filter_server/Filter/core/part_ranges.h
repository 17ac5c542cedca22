// The range checks every reader's part calls share: a range outside the
// input is refused with one error-log line naming the file, the range and
// the total.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"

namespace lumo {

// [first, first + count) lies within [0, total).
inline bool part_in_range(int64_t first, int64_t count, int64_t total) {
  return first >= 0 && count >= 0 && first <= total && count <= total - first;
}

// "<what> <first+1> to <first+count> asked of <path>, which holds <total>."
// on the error log; answers the failure.
Status part_out_of_range(const char* what, int64_t first, int64_t count, int64_t total, const std::string& path);

// The check and the line in one: done when the range lies within the input.
inline Status check_part(const char* what, int64_t first, int64_t count, int64_t total, const std::string& path) {
  return part_in_range(first, count, total) ? Status::done() : part_out_of_range(what, first, count, total, path);
}

}  // namespace lumo
