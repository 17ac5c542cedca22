// The parameter record of a run: filled from the parameter file, plus the
// structured-grid description that the field header (or the PLOT3D run) sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where one coordinate axis or one value component of one step is stored.
struct fld_file_entry {
  std::string fname;     // relative to in_dir
  std::string ftype;     // "ascii" / "binary" looked for inside
  int32_t skip = 0;      // bytes (binary) or lines (text) before the first number
  int32_t offset = 0;    // numbers passed over before the first one taken (text)
  int64_t stride = 1;    // take every stride-th number
  int8_t close = 1;      // 1: close after this step's read; else keep open
};

struct fld_step_files {
  std::vector<fld_file_entry> coord;  // nspace entries
  std::vector<fld_file_entry> value;  // veclen entries
};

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
  int8_t file_type = 0;
  int64_t nstep = 1;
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
  int32_t input_format = 0;
  std::string plot3d_config_file;

  // Structured-grid description (field header or PLOT3D run).
  int64_t ndim = 1;
  int64_t dim1 = 1, dim2 = 1, dim3 = 1;
  int64_t nspace = 1;
  int64_t veclen = 1;
  std::string data;   // at most 15 characters
  std::string field;  // at most 15 characters
  std::string coordfile[3];
  std::string coordtype[3];
  int64_t coordskip[3] = {0, 0, 0};
  int64_t coordstride[3] = {1, 1, 1};
  std::string valuefile;
  std::string valuetype;
  int64_t valueskip = 0;
  float min_ext[3] = {0.0f, 0.0f, 0.0f};
  float max_ext[3] = {0.0f, 0.0f, 0.0f};
  std::vector<fld_step_files> stepf;
};

// Reads the parameter file into fp (which is first reset to its defaults),
// dumps the values to the run log, clamps n_layer and checks the step range.
// Returns 0, or 255 after its message.
int read_filter_param(const char* path, Fparam& fp);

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
