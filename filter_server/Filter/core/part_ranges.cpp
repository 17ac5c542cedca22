// The range checks of the part calls (part_ranges.h).
#include "core/part_ranges.h"

#include "core/filter_log.h"

namespace lumo {

Status part_out_of_range(const char* what, int64_t first, int64_t count, int64_t total, const std::string& path) {
  log_message(LOG_ERR, "%s %lld to %lld asked of %s, which holds %lld.\n", what, static_cast<long long>(first + 1),
              static_cast<long long>(first + count), path.c_str(), static_cast<long long>(total));
  return Status::logged();
}

}  // namespace lumo
