// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "output/output.h"
#include "filter_log.h"

// Refuses sub-volume geometry and value output without reading an argument or touching a buffer or
// file; the int entries report this through the result 255.
int write_geom(Fparam&, Model&, int64_t, int32_t, int64_t, int64_t, int64_t, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_geom");
  return 255;
}

int set_geom(Fparam&, Model&, int32_t, int64_t, int64_t, int64_t, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "set_geom");
  return 255;
}

// Has no result to return and logs nothing, so the OutFile simply receives no bytes from this
// call.
void write_value_per_vol(Fparam&, Model&, OutFile&, int64_t, int64_t, int64_t) {}

void write_kind_per_vol(Fparam&, Model&, OutFile&, int64_t, int64_t, int64_t, int64_t) {}

int write_value_blocks(Fparam&, Model&, int64_t, int64_t, int64_t, int64_t, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_value_blocks");
  return 255;
}

// The model's buffers stay as the caller left them, so their contents are not values of this step
// after a 255.
int set_value(Fparam&, Model&, int64_t, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "set_value");
  return 255;
}
