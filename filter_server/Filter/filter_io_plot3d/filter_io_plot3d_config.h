// The PLOT3D configuration file: how the grid, solution and function files
// of a multi-block data set are named and encoded.
#pragma once

#include <cstdint>
#include <string>

#include "filter_io_plot3d/plot3d_status.h"
#include "core/fparam.h"

namespace lumo {

// Element type codes of PLOT3D data (counts are code 0, reals 2 or 3).
enum : int32_t { P3D_INT32 = 0, P3D_INT64 = 1, P3D_FLOAT = 2, P3D_DOUBLE = 3 };

// One file kind (grid, solution or function), with its defaults.
struct plot3d_config {
  std::string file_prefix;          // name part before the step number
  std::string file_suffix;          // extension, at most 11 characters
  int8_t mode_iblanks = 0;          // grid blocks carry an iblank array
  int32_t read_mode = 0;            // 0 text, 1 binary
  int32_t mode_precision = P3D_DOUBLE;
  int8_t mode_usebytecount = 1;     // Fortran record markers
  int32_t mode_endian = 0;          // 0 little, 1 big
  int32_t num_vars = 0;
  int8_t mode_useblockcount = 1;    // the file starts with the block count
  int8_t file_given = 0;            // this kind of file is to be read
};

// The three records of the run and the shared field type.
struct plot3d_configuration {
  plot3d_config coordinate;
  plot3d_config solution;
  plot3d_config function;
  std::string field_type = "irregular";
  plot3d_configuration() {
    coordinate.num_vars = 3;
    solution.num_vars = 5;
  }
};

inline constexpr size_t kPlot3dSuffixMax = 11;
inline constexpr size_t kPlot3dPrefixPartMax = 63;
inline constexpr size_t kPlot3dKeyMax = 55;
inline constexpr size_t kPlot3dValueMax = 55;

// Back to the defaults of every record.
void plot3d_config_defaults(plot3d_configuration& c);

// Reads "<in_dir>/<plot3d_config_file>" into cfg (the run's configuration,
// read, never written, by the PLOT3D readers afterwards) and dumps the
// records to the run log. A value too long for its field is refused with
// one error-log line; a file that cannot be opened asks for the fatal
// abort "Cannot open config file.".
// quiet: no run-log line (the part reads of the PLOT3D reader).
[[nodiscard]] plot3d_status read_plot3d_config(const Fparam& fp, plot3d_configuration& cfg, bool quiet = false);

}  // namespace lumo
