// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "input/ucd_input.h"
#include "filter_log.h"

// Turns down the UCD ASCII calls, from file header and step search to geometry and values, by
// logging the called entry's name and returning 255. The order of calls does not matter here,
// since no file is opened and the model stays unchanged.
int read_ucd_inp_file(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_ucd_inp_file");
  return 255;
}

int find_ucd_step(Fparam&, Model&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "find_ucd_step");
  return 255;
}

int skip_ucd_ascii_geom(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "skip_ucd_ascii_geom");
  return 255;
}

int read_ucd_ascii_geom(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_ucd_ascii_geom");
  return 255;
}

int read_ucd_ascii_values(Fparam&, Model&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_ucd_ascii_values");
  return 255;
}
