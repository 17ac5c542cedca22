// The grid file (data set G) and the data set that holds it.
#include <cstdio>

#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "core/filter_log.h"
#include "core/volume_model.h"

namespace lumo {

namespace {

// Reads the grid file into a new data set and finds the place of a block in the solution and
// function step files. read_grid_dataset takes the block count, the sizes and the coordinates in
// file order from one reader, closes it, computes the extents and only then reads the step-file
// headers, which are checked against the grid. For step files, position_step_block uses the
// precomputed offsets when the file is binary. For text files it shares a table of known block
// starts with note_step_block_end.
const char* const kSource = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetG.cpp";
const char* const kSourceRun = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d.cpp";

// The line numbers the fatal-abort lines of a step file that cannot be
// positioned at a block have always carried in the error log.
constexpr int kSeekLine = 157, kPosTableLine = 165, kHeaderSkipLine = 176, kKnownPosLine = 180, kBlockSkipLine = 186;

// 64-bit node count of a block; false for a dimension below 1 or a product
// that does not fit.
bool block_points(int32_t i, int32_t j, int32_t k, int64_t& n) {
  if (i < 1 || j < 1 || k < 1) return false;
  int64_t ij = 0;
  // The product of the three dimensions can exceed 64 bits: 3000000 in each direction makes 2.7e19
  // nodes, while the limit is about 9.2e18.
  if (__builtin_mul_overflow(static_cast<int64_t>(i), static_cast<int64_t>(j), &ij)) return false;
  return !__builtin_mul_overflow(ij, static_cast<int64_t>(k), &n);
}

// A block's node count; a block without nodes or too large to count is
// refused.
plot3d_status checked_points(const char* path, int64_t block, int32_t i, int32_t j, int32_t k, const char* src,
                             int line, int64_t& n) {
  if (!block_points(i, j, k, n)) {
    log_message(LOG_ERR, "PLOT3D file %s: block %lld has the dimensions %d x %d x %d.\n", path,
                static_cast<long long>(block), i, j, k);
    return plot3d_abort("Invalid block dimensions", line, src);
  }
  return plot3d_ok();
}

// The block count at the start of the grid file (1 when the file has
// none), with the block table sized for it.
plot3d_status read_block_count(const plot3d_config& cfg, file_reader& r, plot3d_dataset& ds) {
  // Without a count record the file is taken as a single block, and the first record read is then
  // the size record.
  int32_t nblocks = 1;
  if (cfg.mode_useblockcount) {
    PLOT3D_TRY(fblock_open(r));
    if (readTuple(r, &nblocks, P3D_INT32) != 0)
      return plot3d_abort("Failed to read grid file block dimensions", 234, kSource);
    if (nblocks < 1) {
      log_message(LOG_ERR, "PLOT3D grid file %s: block count %d.\n", r.path.c_str(), nblocks);
      return plot3d_abort("Failed to read grid file block dimensions", 234, kSource);
    }
    // Each block needs at least its three sizes, which is 12 bytes in binary or three numbers of
    // at least one byte in text. A count beyond that is refused before the block table is
    // allocated.
    const bool fits = r.mode != 0 ? reader_can_hold(r, "block count", nblocks, 12)
                                  : reader_can_hold(r, "block count", 3 * static_cast<int64_t>(nblocks), 1);
    if (!fits) return plot3d_abort("Failed to read grid file block dimensions", 234, kSource);
  }
  try {
    // resize reports a lack of memory by throwing; the catch turns that into a status like the
    // other failures.
    ds.grid_blocks.resize(static_cast<size_t>(nblocks));
  } catch (...) {
    return plot3d_abort("Memory allocation error, pointer is null at:", 47, kSource);
  }
  if (cfg.mode_useblockcount) PLOT3D_TRY(fblock_close(r));
  ds.nblocks = nblocks;
  return plot3d_ok();
}

// The size record: i, j, k of every block.
plot3d_status read_grid_block_sizes(file_reader& r, plot3d_dataset& ds) {
  std::vector<int32_t> dims;
  if (!try_resize(dims, 3 * static_cast<int64_t>(ds.nblocks)))
    return plot3d_abort("Memory allocation error, pointer is null at:", 47, kSource);
  PLOT3D_TRY(fblock_open(r));
  if (!read_block_sizes(r, dims.data(), ds.nblocks, 3)) return plot3d_abort("Failed to read block dimensions", 135, kSource);
  PLOT3D_TRY(fblock_close(r));
  for (int32_t b = 0; b < ds.nblocks; ++b) {
    coordinate_block& cb = ds.grid_blocks[static_cast<size_t>(b)];
    // The sizes lie block after block, so block 2 takes dims[6], dims[7] and dims[8].
    cb.i = dims[3 * b];
    cb.j = dims[3 * b + 1];
    cb.k = dims[3 * b + 2];
    PLOT3D_TRY(checked_points(r.path.c_str(), b, cb.i, cb.j, cb.k, kSource, 135, cb.npoints));
  }
  return plot3d_ok();
}

// Every block's extents and the data set's, with their run-log lines.
void grid_extents(plot3d_dataset& ds) {
  for (int32_t b = 0; b < ds.nblocks; ++b) {
    coordinate_block& cb = ds.grid_blocks[static_cast<size_t>(b)];
    coordinate_block_extents(cb);
    log_message(LOG_RUN, "## block =>[ min_x:%+.5lf   min_y:%+.5lf   min_z:%+.5lf]   \n", cb.min_x, cb.min_y, cb.min_z);
    log_message(LOG_RUN, "## block =>[ max_x:%+.5lf   max_y:%+.5lf   max_z:%+.5lf]   \n", cb.max_x, cb.max_y, cb.max_z);
    // The first block sets the box instead of widening one that starts at zero; blocks with min_x
    // 2 and 5 give 2, not 0.
    if (b == 0) {
      ds.min_x = cb.min_x;
      ds.max_x = cb.max_x;
      ds.min_y = cb.min_y;
      ds.max_y = cb.max_y;
      ds.min_z = cb.min_z;
      ds.max_z = cb.max_z;
    } else {
      if (cb.min_x < ds.min_x) ds.min_x = cb.min_x;
      if (cb.min_y < ds.min_y) ds.min_y = cb.min_y;
      if (cb.min_z < ds.min_z) ds.min_z = cb.min_z;
      if (cb.max_x > ds.max_x) ds.max_x = cb.max_x;
      if (cb.max_y > ds.max_y) ds.max_y = cb.max_y;
      if (cb.max_z > ds.max_z) ds.max_z = cb.max_z;
    }
  }
  log_message(LOG_RUN, "## All blocks  =>[ min_x:%+.5lf   min_y:%+.5lf   min_z:%+.5lf] \t \n", ds.min_x, ds.min_y,
              ds.min_z);
  log_message(LOG_RUN, "## All blocks  =>[ max_x:%+.5lf   max_y:%+.5lf   max_z:%+.5lf] \t \n", ds.max_x, ds.max_y,
              ds.max_z);
}

}  // namespace

// Does nothing when there is no data set. Afterwards, pointers to its blocks or arrays are no
// longer valid.
void plot3d_dataset_reset(plot3d_state& st) {
  if (!st.dataset) return;
  plot3d_dataset& ds = *st.dataset;
  for (auto& b : ds.grid_blocks) release_arrays(b.arrays);
  for (auto& b : ds.function_blocks)
    if (b.loaded) release_arrays(b.arrays);
  for (auto& b : ds.solution_blocks)
    if (b.loaded) release_arrays(b.arrays);
  close_data_file(ds.grid_reader);
  st.dataset.reset();
}

bool read_block_sizes(file_reader& r, int32_t* dst, int64_t nblocks, int per_block) {
  bool ok = true;
  // A failed block does not end the loop; the later ones are still attempted and the result stays
  // false. dst must have room for nblocks * per_block integers.
  for (int64_t b = 0; b < nblocks; ++b)
    if (filter_io_readBuffer(r, dst + b * per_block, per_block, P3D_INT32) != 0) ok = false;
  return ok;
}

plot3d_status read_grid_dataset(const Fparam& fp, plot3d_state& st) {
  // The previous data set goes first, so two grids are never held at once. If a later step fails,
  // the partly filled new one stays in st until the next reset.
  plot3d_dataset_reset(st);
  const plot3d_configuration& cfg = st.config;
  if (!cfg.coordinate.file_given) return plot3d_abort("Cannot work without a coordinate data file", 112, kSourceRun);
  st.dataset = std::make_unique<plot3d_dataset>();
  plot3d_dataset& ds = *st.dataset;
  // Both end steps count: 10 to 12 makes 3 step positions, numbered from 0.
  ds.nsteps = static_cast<int32_t>(fp.end_step - fp.start_step + 1);
  ds.iblanks = cfg.coordinate.mode_iblanks;
  // This points into st, so st must stay in place for as long as the data set is used.
  ds.config = &cfg;

  log_message(LOG_RUN, "=====================================================\n");
  log_message(LOG_RUN, "==========       Reading Grid File    G    ==========\n");
  log_message(LOG_RUN, "=====================================================\n");

  file_reader& r = ds.grid_reader;
  PLOT3D_TRY(open_grid_file(fp, cfg, r));
  PLOT3D_TRY(read_block_count(cfg.coordinate, r, ds));
  PLOT3D_TRY(read_grid_block_sizes(r, ds));
  // Nothing seeks between blocks; each read begins where the previous record ended, so the blocks
  // must be taken in order.
  for (int32_t b = 0; b < ds.nblocks; ++b)
    PLOT3D_TRY(read_coordinate_block(ds.grid_blocks[static_cast<size_t>(b)], r, ds.iblanks, b));
  close_data_file(r);
  grid_extents(ds);

  // The headers come after the grid because they need its block count, dimensions and node counts.
  if (cfg.solution.file_given) PLOT3D_TRY(read_solution_header(fp, ds));
  if (cfg.function.file_given) PLOT3D_TRY(read_function_header(fp, ds));
  return plot3d_ok();
}

plot3d_status read_grid_header(const Fparam& fp, const plot3d_configuration& cfg, file_reader& r, plot3d_dataset& ds) {
  // The step count and the configuration pointer of ds are not set here, and the reader is left
  // open on success for the caller to go on with.
  ds.iblanks = cfg.coordinate.mode_iblanks;
  PLOT3D_TRY(open_grid_file(fp, cfg, r));
  PLOT3D_TRY(read_block_count(cfg.coordinate, r, ds));
  return read_grid_block_sizes(r, ds);
}

plot3d_status position_step_block(plot3d_dataset& ds, file_reader& r, int kind, int64_t s, int32_t b) {
  const bool function = kind == P3D_FUNCTION_FILE;
  const char* src = function ? "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetF.cpp"
                             : "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_dataSetS.cpp";
  const char* const kSkip = "Failed to skip to the block in the step file";
  if (r.mode != 0) {
    const auto& offsets = function ? ds.function_offsets : ds.solution_offsets;
    if (!reader_seek(r, offsets[static_cast<size_t>(b)])) return plot3d_abort(kSkip, kSeekLine, src);
    return plot3d_ok();
  }
  // A text file is passed over value by value; where each block starts is
  // remembered, so every block of every step is passed over once.
  std::vector<int64_t>& pos = ds.text_block_pos[kind];
  // Each step has a row of nblocks + 1 entries, the last one for the end of the last block. With 3
  // blocks, step position 2 uses entries 8 to 11.
  const int64_t stride = ds.nblocks + 1;
  // The table is made on first use, with a row for each of the nsteps steps; s must therefore be
  // below nsteps.
  if (pos.empty() && !try_assign(pos, stride * ds.nsteps, int64_t{-1}))
    return plot3d_abort("Memory allocation error, pointer is null at:", kPosTableLine, src);
  int64_t* row = pos.data() + s * stride;
  // Walks back to the nearest block whose start is known. For block 3 and a row of 40, 90, -1, -1,
  // it stops at block 1, seeks to 90 and passes over blocks 1 and 2.
  int32_t from = b;
  while (from > 0 && row[from] < 0) --from;
  // A double is wide enough to take either of the element types passed over below.
  double scratch = 0;
  if (row[from] < 0) {
    // Block 0 starts after the block count and the size record.
    const int64_t header = 1 + static_cast<int64_t>(ds.nblocks) * (function ? 4 : 3);
    if (!reader_seek(r, 0)) return plot3d_abort(kSkip, kHeaderSkipLine, src);
    for (int64_t v = 0; v < header; ++v)
      if (readTuple(r, &scratch, P3D_INT32) != 0) return plot3d_abort(kSkip, kHeaderSkipLine, src);
    row[0] = reader_tell(r);
    from = 0;
  } else if (!reader_seek(r, row[from])) {
    return plot3d_abort(kSkip, kKnownPosLine, src);
  }
  for (int32_t c = from; c < b; ++c) {
    const int64_t np = ds.grid_blocks[static_cast<size_t>(c)].npoints;
    // A solution block has four header numbers before its five variables per node, so 10 nodes
    // make 54 values.
    const int64_t values = function ? np * ds.function_blocks[static_cast<size_t>(c)].nvars : 4 + 5 * np;
    for (int64_t v = 0; v < values; ++v)
      if (readTuple(r, &scratch, P3D_DOUBLE) != 0) return plot3d_abort(kSkip, kBlockSkipLine, src);
    // Every start found on the way is kept, so a later call for this step can resume from it.
    row[c + 1] = reader_tell(r);
  }
  return plot3d_ok();
}

void note_step_block_end(plot3d_dataset& ds, file_reader& r, int kind, int64_t s, int32_t b) {
  // Binary files are placed by their offsets and need no table.
  if (r.mode != 0) return;
  std::vector<int64_t>& pos = ds.text_block_pos[kind];
  // The table does not exist until position_step_block has placed a text file of this kind.
  if (pos.empty()) return;
  // The reader must still stand where block b ended, before any seek. For the last block this
  // fills the extra entry at the end of the row.
  pos[static_cast<size_t>(s * (ds.nblocks + 1) + b + 1)] = reader_tell(r);
}

}  // namespace lumo
