// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "input/struct_input.h"
#include "filter_log.h"

// Answers calls for structured-grid input with a refusal: each entry logs its own name at LOG_ERR
// and returns 255. The parameters are unnamed and never looked at, so the model keeps the state it
// had, and a caller must test the result before using grid or values.
int read_filter_fld(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_filter_fld");
  return 255;
}

int alloc_stepf(Fparam&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "alloc_stepf");
  return 255;
}

int read_struct_geom(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_struct_geom");
  return 255;
}

int read_variables_per_step(Fparam&, Model&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_variables_per_step");
  return 255;
}

int read_fld_values(Fparam&, Model&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_fld_values");
  return 255;
}

int read_prefix_values(Fparam&, Model&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "read_prefix_values");
  return 255;
}
