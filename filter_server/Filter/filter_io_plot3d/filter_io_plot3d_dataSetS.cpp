// The solution files (data set S): block sizes and block offsets of a step
// file, and the step-file header shared with the function files.
#include "filter_io_plot3d/filter_io_plot3d_stepHeader.h"
#include "core/filter_log.h"
#include "core/volume_model.h"

namespace lumo {

namespace {

// Checks the headers of the step files against the grid and works out where each solution block
// starts. read_step_header serves both kinds of file: it compares the block count of every step
// when the files carry one, then takes the block sizes from the first step and compares them with
// the grid. read_solution_header turns those sizes into blocks and byte offsets, and
// read_function_header does the same for its own layout. The grid blocks must have been read
// before either of them is called.
const char* const kSource = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetS.cpp";
const char* const kSourceF = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetF.cpp";

// The line numbers these fatal-abort lines have always carried in the error
// log (of this file or, for function files, of dataSetF).
constexpr int kDimsNotGridLine = 26, kCountNotGridLine = 57, kSizesLine = 72;

plot3d_status open_step(const Fparam& fp, const plot3d_configuration& cfg, int kind, int64_t s, file_reader& r) {
  return kind == P3D_SOLUTION_FILE ? open_solution_step_file(fp, cfg, s, r) : open_function_step_file(fp, cfg, s, r);
}

}  // namespace

plot3d_status check_block_matches_grid(const plot3d_dataset& ds, const char* path, int32_t b, int32_t i, int32_t j,
                                       int32_t k, const char* src) {
  const coordinate_block& g = ds.grid_blocks[static_cast<size_t>(b)];
  // Each direction has to agree, not just the node count: 4 x 3 x 2 does not match 2 x 3 x 4,
  // though both have 24 nodes.
  if (i == g.i && j == g.j && k == g.k) return plot3d_ok();
  log_message(LOG_ERR, "PLOT3D file %s: block %d is %d x %d x %d, but the grid block is %d x %d x %d.\n", path, b, i,
              j, k, g.i, g.j, g.k);
  return plot3d_abort("Block dimensions not matching the grid", kDimsNotGridLine, src);
}

plot3d_status read_step_header(const Fparam& fp, plot3d_dataset& ds, int kind, std::vector<int32_t>& sizes) {
  const bool function = kind == P3D_FUNCTION_FILE;
  const plot3d_config& cfg = function ? ds.config->function : ds.config->solution;
  const char* src = function ? kSourceF : kSource;
  const int per_block = function ? 4 : 3;
  const plot3d_status counts_failed =
      plot3d_abort(function ? "Failed to read function file block counts" : "Failed to read solution file block counts",
                   function ? 130 : 123, src);
  file_reader r;

  if (cfg.mode_useblockcount) {
    // All steps are opened here, so a step file with another block count is refused before any
    // block of any step is read.
    for (int64_t s = 0; s < ds.nsteps; ++s) {
      PLOT3D_TRY(open_step(fp, *ds.config, kind, s, r));
      PLOT3D_TRY(fblock_open(r));
      int32_t n = 0;
      if (readTuple(r, &n, P3D_INT32) != 0) return counts_failed;
      bool mismatch = false;
      if (n != ds.nblocks) {
        log_message(LOG_ERR, "ERROR: Number of blocks not matching: %i != %i \n", ds.nblocks, n);
        // The mismatch is only noted at this point; the record and the file are closed first, and
        // a failure to close the record is reported instead of it.
        mismatch = true;
      }
      PLOT3D_TRY(fblock_close(r));
      close_data_file(r);
      if (mismatch) return plot3d_abort("Number of blocks not matching the grid file", kCountNotGridLine, src);
    }
  }

  if (!try_resize(sizes, per_block * static_cast<int64_t>(ds.nblocks)))
    return plot3d_abort("Memory allocation error, pointer is null at:", function ? 89 : 84, src);
  // Only step position 0 supplies the sizes; the offsets derived from them are used for every
  // step.
  PLOT3D_TRY(open_step(fp, *ds.config, kind, 0, r));
  PLOT3D_TRY(fblock_open(r));
  int32_t n = 0;
  // The count is read just to move on to the size record; its value is not used.
  if (readTuple(r, &n, P3D_INT32) != 0) return counts_failed;
  PLOT3D_TRY(fblock_close(r));
  PLOT3D_TRY(fblock_open(r));
  if (!read_block_sizes(r, sizes.data(), ds.nblocks, per_block))
    return plot3d_abort(
        function ? "Failed to read function file block dimensions" : "Failed to read solution file block dimensions",
        kSizesLine, src);
  PLOT3D_TRY(fblock_close(r));
  // Function files have four numbers per block, so block 2 is compared from sizes[8], [9] and
  // [10], and the variable count in [11] is left to read_function_header. In solution files, block
  // 2 starts at sizes[6].
  for (int32_t b = 0; b < ds.nblocks; ++b)
    PLOT3D_TRY(check_block_matches_grid(ds, r.path.c_str(), b, sizes[per_block * b], sizes[per_block * b + 1],
                                        sizes[per_block * b + 2], src));
  close_data_file(r);
  return plot3d_ok();
}

plot3d_status read_solution_header(const Fparam& fp, plot3d_dataset& ds) {
  std::vector<int32_t> sizes;
  PLOT3D_TRY(read_step_header(fp, ds, P3D_SOLUTION_FILE, sizes));
  try {
    ds.solution_blocks.resize(static_cast<size_t>(ds.nblocks));
  } catch (...) {
    return plot3d_abort("Memory allocation error, pointer is null at:", 84, kSource);
  }
  if (!try_resize(ds.solution_offsets, ds.nblocks))
    return plot3d_abort("Memory allocation error, pointer is null at:", 84, kSource);
  const plot3d_config& cfg = ds.config->solution;
  const int64_t s = p3d_type_size(cfg.mode_precision);
  const int64_t m = cfg.mode_usebytecount ? 4 : 0;
  // Two records come before block 0: the count with 4 bytes and the sizes with 12 bytes per block,
  // each between two markers. Two blocks with markers give 16 + 24 + 4 = 44.
  int64_t offset = 4 * m + 12 * static_cast<int64_t>(ds.nblocks) + 4;
  for (int32_t b = 0; b < ds.nblocks; ++b) {
    solution_block& sb = ds.solution_blocks[static_cast<size_t>(b)];
    sb.i = sizes[3 * b];
    sb.j = sizes[3 * b + 1];
    sb.k = sizes[3 * b + 2];
    // The dimensions were found equal to the grid's, so the grid's checked 64-bit node count is
    // taken over.
    sb.npoints = ds.grid_blocks[static_cast<size_t>(b)].npoints;
    ds.solution_offsets[static_cast<size_t>(b)] = offset;
    // A block is two records, four header numbers and then five variables per node, hence four
    // markers. With 1000 nodes in double precision and markers it takes 5004 * 8 + 16 = 40048
    // bytes.
    offset += (5 * sb.npoints + 4) * s + 4 * m;
  }
  return plot3d_ok();
}

}  // namespace lumo
