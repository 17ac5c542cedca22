// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "division/division.h"
#include "filter_log.h"

int distribution_structure(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "distribution_structure");
  return 255;
}

int set_etc(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "set_etc");
  return 255;
}
