// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "output/output.h"
#include "filter_log.h"

int write_svx(Fparam&, Model&, const float[3], const float[3]) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_svx");
  return 255;
}

int write_svx_value(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_svx_value");
  return 255;
}

int write_svx_multi(Fparam&, Model&, const float[3], const float[3]) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_svx_multi");
  return 255;
}

int write_svx_value_multi(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_svx_value_multi");
  return 255;
}
