// One block of one solution step: the header record (mach, alpha, Reynolds
// number, time) and the record of the five variables.
#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "core/filter_log.h"

namespace lumo {

namespace {

const char* const kSource = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_solutionBlock.cpp";

int read_real(file_reader& r, double& v) {
  if (r.type == P3D_FLOAT) {
    float f = 0;
    int rc = readTuple(r, &f, P3D_FLOAT);
    v = f;
    return rc;
  }
  return readTuple(r, &v, P3D_DOUBLE);
}

}  // namespace

plot3d_status read_solution_block(solution_block& b, file_reader& r) {
  const plot3d_status data_failed = plot3d_abort("Failed to read solution block data", 103, kSource);
  PLOT3D_TRY(fblock_open(r));
  int rc = read_real(r, b.mach);
  if (rc == 0) rc = read_real(r, b.alpha);
  if (rc == 0) rc = read_real(r, b.reyn);
  if (rc == 0) rc = read_real(r, b.time);
  if (rc != 0) return plot3d_abort("Failed to read solution block header (mach,alpha,reyn,time", 90, kSource);
  PLOT3D_TRY(fblock_close(r));
  PLOT3D_TRY(fblock_open(r));
  // The five arrays are allocated only once the file is known to hold them.
  const bool fits = r.mode != 0 ? reader_can_hold(r, "solution block nodes", b.npoints, 5 * p3d_type_size(r.type))
                                : reader_can_hold(r, "solution block values", 5 * b.npoints, 1);
  if (!fits) return data_failed;
  setup_array_list(b.arrays, b.npoints);
  for (int v = 0; v < 5; ++v)
    if (!add_array(b.arrays, r.type)) {
      log_message(LOG_ERR, "can not allocate memory(solution).\n");
      return plot3d_abort("Memory allocation error, pointer is null at:", 84, kSource);
    }
  b.loaded = 1;
  for (int v = 0; v < 5; ++v)
    if (filter_io_readBuffer(r, b.arrays.items[static_cast<size_t>(v)].data(), b.npoints, r.type) != 0)
      return data_failed;
  return fblock_close(r);
}

}  // namespace lumo
