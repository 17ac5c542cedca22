// The parameter record of a run, filled from the parameter file and read
// only after that. What the readers and passes find out (grid dimensions,
// step tables, whether the mesh mixes element types, ...) is kept in the
// volume model (volume_model.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/status.h"

namespace lumo {

// The input forms the parameter file can name, with the codes the run log
// prints. AVS UCD and field-grid input are both code 0 (the default); a field
// header or geometry file named in the parameters marks the grid.
enum class InputFormat : int32_t { avs = 0, stl_ascii = 2, stl_binary = 3, plot3d = 4, vtk = 5 };

// The output layouts (file_type), with the codes the run log prints: one set
// of files per sub-volume, sub-volumes packed into out_num files, or all
// sub-volumes combined into one file per kind of data.
enum class OutputLayout : int8_t { per_subvolume = 0, packed = 1, combined = 2 };

struct Fparam {
  std::string in_dir = ".";
  std::string in_prefix;
  std::string in_suffix;
  std::string out_dir = ".";
  std::string out_prefix;
  std::string out_suffix;
  std::string field_file;
  std::string geom_file;
  std::string format = "%05d";
  std::string ucd_inp;
  std::string tmp_dir;
  int64_t start_step = 0;
  int64_t end_step = 0;
  int64_t n_layer = 0;
  int64_t elem_ave = 0;
  int64_t component = -1;
  int64_t out_num = 0;
  OutputLayout file_type = OutputLayout::per_subvolume;
  int64_t nstep = 1;  // steps of the run, end_step - start_step + 1
  int8_t avsucd = 0;
  int8_t struct_grid = 0;
  int8_t n_layer_given = 0;
  int8_t nodesearch = 0;
  int8_t headfoot = 0;
  int8_t mult_element_type = 0;
  int8_t temp_delete = 1;
  int32_t mpi_volume_div = -1;
  int32_t mpi_step_div = -1;
  int8_t mpi_div = 2;
  int64_t blocksize = 1024000;
  InputFormat input_format = InputFormat::avs;
  std::string plot3d_config_file;
  // Set by the entry from the command line and the environment, not by the
  // parameter file (read_filter_param leaves them at these defaults):
  bool force_depth = false;  // --force-depth: convert at a depth the bound refuses
  bool durable = true;       // sync the data before the commit (--no-sync, LUMO_NO_SYNC=1 skip it)
};

// What read_filter_param tells the entry beside the logs.
struct ParamNotes {
  // In: refuse the file (result 255, before any input is read) when one of
  // its lines draws a warning, instead of going on with the reading given.
  bool strict = false;
  // Out: the warnings, one line each for standard error, each naming
  // --strict (what it would do, or that it refused the line).
  std::vector<std::string> lines;
};

// Reads the parameter file into fp (which is first reset to its defaults),
// dumps the values to the run log, clamps n_layer and checks the step range.
// Done, or failed after its message. Lines that look like typos (no key,
// a key found inside another word, a number that is not one, a negative
// n_layer) get a warning in the run log; with notes, those warnings and the
// one about a clamped n_layer are also collected there for standard error,
// and with notes->strict they are refused: each in the error log after a
// line that counts them.
lumo::Status read_filter_param(const char* path, Fparam& fp, ParamNotes* notes = nullptr);

// The keys of the parameter file, in the order they are matched.
std::vector<std::string> param_keys();

// The number of files a pass over nvolumes sub-volumes writes in the layout
// of fp, summary included.
int64_t output_file_count(const Fparam& fp, int64_t nvolumes);

struct FormItem;
// Every key of the parameter file with the value the run uses (defaults
// included), in the order the keys are matched.
std::vector<FormItem> param_values(const Fparam& fp);

// True when pattern is an acceptable step-number format: literal text, "%%",
// and exactly one integer conversion without length modifier or '*'.
bool step_format_is_valid(const std::string& pattern);

// Formats a step number with the (validated) step format. The number is
// always passed as a 64-bit integer.
std::string format_step(const std::string& pattern, int64_t step);

// "<in_dir>/<in_prefix><step><in_suffix>": the per-step input file name.
std::string step_file_name(const Fparam& fp, int64_t step);

// True for structured-grid input: a field header or geometry file named in
// the parameter file, or PLOT3D input (converted block by block as grids).
bool structured_input(const Fparam& fp);

inline bool stl_input(const Fparam& fp) {
  return fp.input_format == InputFormat::stl_ascii || fp.input_format == InputFormat::stl_binary;
}

}  // namespace lumo
