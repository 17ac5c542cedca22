// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "input/ucd_input.h"
#include "filter_log.h"

int stl_ascii_read_geom(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "stl_ascii_read_geom");
  return 255;
}

int stl_bin_read_geom(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "stl_bin_read_geom");
  return 255;
}

int setup_stl_geom(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "setup_stl_geom");
  return 255;
}
