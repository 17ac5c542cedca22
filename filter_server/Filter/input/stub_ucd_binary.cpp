// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "input/ucd_input.h"
#include "filter_log.h"

int read_ucdbin_geom(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_ucdbin_geom");
  return 255;
}

int read_ucdbin_data(Fparam&, Model&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_ucdbin_data");
  return 255;
}
