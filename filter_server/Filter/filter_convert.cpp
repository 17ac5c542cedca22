// Placeholder driver (replaced by the real pass loop).
#include "filter_convert.h"
#include "filter_log.h"

int filter_convert(Fparam&, Model&) {
  log_message(LOG_ERR, "filter_convert is not available in this build.\n");
  return 1;
}
int connect_sort(Model&) { return 0; }
