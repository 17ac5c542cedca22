// Placeholder until the parameter-file reader is built.
#include "fparam.h"
#include "filter_log.h"

int read_filter_param(const char* path, Fparam& fp) {
  fp = Fparam();
  log_message(LOG_ERR, "can not read parameter file %s: reader not available in this build.\n", path);
  return 255;
}
