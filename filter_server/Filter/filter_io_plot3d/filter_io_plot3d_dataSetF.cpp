// The function files (data set F): block sizes, variable counts and block
// offsets of a step file, and the reading of one block of one step.
#include "filter_io_plot3d/filter_io_plot3d_stepHeader.h"
#include "core/filter_log.h"
#include "core/volume_model.h"

namespace lumo {

namespace {
// Builds the table of function blocks from a step file's header and reads the variables of a
// single block. read_function_header needs the grid blocks to be in the data set already, because
// it takes the node counts from them after read_step_header has compared the dimensions. The
// offsets it computes let position_step_block place a binary reader, and read_function_block then
// reads from that position.
const char* const kSource = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetF.cpp";
// The line number this fatal-abort line has always carried in the error log.
constexpr int kTooManyVarsLine = 35;
}  // namespace

plot3d_status read_function_header(const Fparam& fp, plot3d_dataset& ds) {
  std::vector<int32_t> sizes;
  PLOT3D_TRY(read_step_header(fp, ds, P3D_FUNCTION_FILE, sizes));
  try {
    ds.function_blocks.resize(static_cast<size_t>(ds.nblocks));
  } catch (...) {
    return plot3d_abort("Memory allocation error, pointer is null at:", 89, kSource);
  }
  if (!try_resize(ds.function_offsets, ds.nblocks))
    return plot3d_abort("Memory allocation error, pointer is null at:", 89, kSource);
  const plot3d_config& cfg = ds.config->function;
  const int64_t s = p3d_type_size(cfg.mode_precision);
  const int64_t m = cfg.mode_usebytecount ? 4 : 0;
  // Block 0 follows two records, the block count (4 bytes) and the sizes (16 bytes per block),
  // each between two markers. Two blocks with markers give 16 + 32 + 4 = 52.
  int64_t offset = 4 * m + 16 * static_cast<int64_t>(ds.nblocks) + 4;
  for (int32_t b = 0; b < ds.nblocks; ++b) {
    function_block& fb = ds.function_blocks[static_cast<size_t>(b)];
    fb.i = sizes[4 * b];
    fb.j = sizes[4 * b + 1];
    fb.k = sizes[4 * b + 2];
    fb.nvars = sizes[4 * b + 3];
    fb.npoints = ds.grid_blocks[static_cast<size_t>(b)].npoints;
    fb.loaded = 0;
    // Zero variables are accepted; more than 16 would not fit the list that read_function_block
    // fills.
    if (fb.nvars < 0 || fb.nvars > kTypedArrayListMax) {
      log_message(LOG_ERR, "PLOT3D function file %s: block %d has %d variables; at most %d are supported.\n",
                  plot3d_step_file_name(fp, cfg, 0).c_str(), b, fb.nvars, kTypedArrayListMax);
      return plot3d_abort("Unsupported number of function variables", kTooManyVarsLine, kSource);
    }
    ds.function_offsets[static_cast<size_t>(b)] = offset;
    // The offset is that of the block's leading marker. With 1000 nodes, 3 doubles per node and
    // markers, the next block starts 24008 bytes later.
    offset += fb.npoints * fb.nvars * s + 2 * m;
  }
  return plot3d_ok();
}

plot3d_status read_function_block(function_block& b, file_reader& r) {
  const plot3d_status failed = plot3d_abort("Failed to read function block", 358, kSource);
  PLOT3D_TRY(fblock_open(r));
  const bool fits = r.mode != 0 ? reader_can_hold(r, "function block nodes", b.npoints, b.nvars * p3d_type_size(r.type))
                                : reader_can_hold(r, "function block values", b.npoints * b.nvars, 1);
  if (!fits) return failed;
  setup_array_list(b.arrays, b.npoints);
  for (int v = 0; v < b.nvars; ++v)
    if (!add_array(b.arrays, r.type)) {
      log_message(LOG_ERR, "can not allocate memory(function).\n");
      return plot3d_abort("Memory allocation error, pointer is null at:", 89, kSource);
    }
  // Set before the values are read, so that plot3d_dataset_reset also releases the arrays of a
  // block whose reading failed.
  b.loaded = 1;
  for (int v = 0; v < b.nvars; ++v)
    if (filter_io_readBuffer(r, b.arrays.items[static_cast<size_t>(v)].data(), b.npoints, r.type) != 0) return failed;
  return fblock_close(r);
}

}  // namespace lumo
