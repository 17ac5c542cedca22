// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "output/output.h"
#include "filter_log.h"

int split_element_types(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "split_element_types");
  return 255;
}

int write_ucdbin(Fparam&, Model&, int64_t, int, int64_t, int64_t, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_ucdbin");
  return 255;
}
