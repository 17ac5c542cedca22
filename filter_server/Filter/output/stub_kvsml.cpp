// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "output/output.h"
#include "filter_log.h"

int write_kvsml_xmls(Fparam&, Model&, int64_t, int64_t, int64_t, int64_t, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_kvsml_xmls");
  return 255;
}

int write_kvsml_xmls_multi(Fparam&, Model&, int64_t, int64_t, int64_t, int64_t, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "write_kvsml_xmls_multi");
  return 255;
}
