// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "division/division.h"
#include "filter_log.h"

// The parameters are unnamed because nothing here reads them: each function returns 255 with the
// model exactly as it was passed in.
int distribution_unstructure(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "distribution_unstructure");
  return 255;
}

int count_in_subvolume(Fparam&, Model&, int32_t, int64_t&, int64_t&, int64_t&, int64_t, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "count_in_subvolume");
  return 255;
}

// A length of 0 fails too, and no table changes size.
int realloc_work(Model&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "realloc_work");
  return 255;
}

// The three counts passed by reference are never assigned, so after 255 they still hold the
// caller's earlier values.
int count_in_elements(Fparam&, Model&, int, int64_t&, int64_t&, int64_t&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "count_in_elements");
  return 255;
}

int set_element_in_node(Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "set_element_in_node");
  return 255;
}
