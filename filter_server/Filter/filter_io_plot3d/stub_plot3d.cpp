// Placeholder until this reader/writer is built: every entry refuses with
// one clear error-log line.
#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"

// Leaves its arguments untouched and returns 255; unlike fatal_abort, it does not end the process.
int plot3d_run(Fparam&, Model&, int, char**) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "PLOT3D input");
  return 255;
}

// Dimensions of 1 give a node count of 1, not 0.
void plot3d_block_dims(int32_t, int64_t dims[3]) { dims[0] = dims[1] = dims[2] = 1; }

int32_t plot3d_block_nkinds(int32_t) { return 0; }

void plot3d_dataset_extents(float min[3], float max[3]) { for (int i = 0; i < 3; ++i) min[i] = max[i] = 0.0f; }

std::string plot3d_coordinate_field_type() { return std::string(); }

int plot3d_read_block_coords(Fparam&, Model&) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "plot3d_read_block_coords");
  return 255;
}

// Stores no values; besides the log entry, the nonzero result is the caller's only sign of that.
int plot3d_getBlockValuesForTstep(Fparam&, Model&, int64_t) {
  log_message(LOG_ERR, "%s is not available in this build.\n", "plot3d_getBlockValuesForTstep");
  return 255;
}
