// The multi-block PLOT3D data set of a run: every grid block's coordinates
// and extents, and the block sizes and byte offsets of the solution and
// function step files, whose variables are read one block and step at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filter_io_plot3d/filter_io_file_reader.h"
#include "filter_io_plot3d/filter_io_plot3d_config.h"
#include "core/fparam.h"

namespace lumo {

inline constexpr int32_t kTypedArrayListMax = 16;

// One array of one element type; elements are read through get_value.
struct typed_array {
  int32_t size = 0;  // bytes per element
  int32_t type = 0;
  int64_t count = 0;
  std::vector<int32_t> i32;
  std::vector<int64_t> i64;
  std::vector<float> f32;
  std::vector<double> f64;
  float min = 0.0f, max = 0.0f;
  float (*get_value)(const typed_array& a, int64_t index) = nullptr;

  void* data();
};

struct typed_array_list {
  int32_t count = 0;    // arrays in use
  int64_t length = 0;   // elements per array
  std::vector<typed_array> items;
};

// Prepares an empty list of up to 16 arrays of length elements.
void setup_array_list(typed_array_list& list, int64_t length);
// Appends an array of length elements of the type; nullptr when the list is
// full or the memory is not there.
typed_array* add_array(typed_array_list& list, int32_t type);
void release_arrays(typed_array_list& list);
// min and max of the array (a NaN element never replaces either).
void array_extents(typed_array& a);

struct coordinate_block {
  int32_t i = 0, j = 0, k = 0;
  int64_t npoints = 0;
  int8_t has_iblanks = 0;
  typed_array_list arrays;  // x, y, z
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 0;
  typed_array& x() { return arrays.items[0]; }
  typed_array& y() { return arrays.items[1]; }
  typed_array& z() { return arrays.items[2]; }
};

struct solution_block {
  int32_t i = 0, j = 0, k = 0;
  int64_t npoints = 0;
  double mach = 0, alpha = 0, reyn = 0, time = 0;
  typed_array_list arrays;  // the five variables
  int8_t loaded = 0;
};

struct function_block {
  int32_t i = 0, j = 0, k = 0;
  int64_t npoints = 0;
  int32_t nvars = 0;
  typed_array_list arrays;
  int8_t loaded = 0;
};

enum { P3D_FUNCTION_FILE = 0, P3D_SOLUTION_FILE = 1 };

struct plot3d_dataset {
  std::vector<coordinate_block> grid_blocks;
  std::vector<function_block> function_blocks;
  std::vector<solution_block> solution_blocks;
  file_reader grid_reader;
  std::vector<int64_t> function_offsets;  // byte offset of each block in a function step file
  std::vector<int64_t> solution_offsets;  // byte offset of each block's header in a solution step file
  int32_t nsteps = 0;
  const plot3d_configuration* config = nullptr;  // the run's configuration
  int32_t nblocks = 0;
  int8_t iblanks = 0;
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 0;
  // Text step files: known start of each block, per file kind and step
  // position (-1: not known yet; entry nblocks is the end of the last block).
  std::vector<int64_t> text_block_pos[2];
};

// The state of one PLOT3D run: its configuration and, once the grid file
// has been read, its data set. its reader (Plot3dReader) owns it and hands it down; the
// volume model points at it while the blocks are converted.
struct plot3d_state {
  plot3d_configuration config;
  std::unique_ptr<plot3d_dataset> dataset;  // nullptr before read_grid_dataset
};

// Releases the data set of st and every array it holds.
void plot3d_dataset_reset(plot3d_state& st);

// Every reader below reports a reading error (after its own error-log
// lines) as a failed status that names the fatal-abort line of the run.

// Reads the grid file completely and the solution and function headers when
// those files are configured, with the configuration of st; the result
// becomes the data set of st.
[[nodiscard]] plot3d_status read_grid_dataset(const Fparam& fp, plot3d_state& st);

// Opens the grid file in r and reads its block count and block sizes into
// ds (the blocks' dimensions and node counts, no coordinates), with no
// run-log line: r then stands at the first block's record.
[[nodiscard]] plot3d_status read_grid_header(const Fparam& fp, const plot3d_configuration& cfg, file_reader& r,
                                             plot3d_dataset& ds);
// The headers of the step files (block sizes and offsets), with the data
// set's configuration.
[[nodiscard]] plot3d_status read_solution_header(const Fparam& fp, plot3d_dataset& ds);
[[nodiscard]] plot3d_status read_function_header(const Fparam& fp, plot3d_dataset& ds);

// One grid block's record: x, y, z (and the iblanks, which are not kept).
// block numbers the block (from 0) in the line that refuses a coordinate that is not finite.
[[nodiscard]] plot3d_status read_coordinate_block(coordinate_block& b, file_reader& r, int8_t iblanks, int32_t block = 0);
// The block's extents from its three arrays.
void coordinate_block_extents(coordinate_block& b);

// The two records of one solution block at the reader's position.
[[nodiscard]] plot3d_status read_solution_block(solution_block& b, file_reader& r);
// The record of one function block at the reader's position.
[[nodiscard]] plot3d_status read_function_block(function_block& b, file_reader& r);

// Places an open step file of the kind at block b of step position s: a
// binary file at its precomputed offset, a text file after the values that
// come before the block.
[[nodiscard]] plot3d_status position_step_block(plot3d_dataset& ds, file_reader& r, int kind, int64_t s, int32_t b);
// Records where the block after b starts in a text step file, once block b
// has been read.
void note_step_block_end(plot3d_dataset& ds, file_reader& r, int kind, int64_t s, int32_t b);

// Reads three (or, for function files, four) integers per block of the
// size record that the reader is in; false after the reader's message.
[[nodiscard]] bool read_block_sizes(file_reader& r, int32_t* dst, int64_t nblocks, int per_block);

}  // namespace lumo
