// The one reader of every PLOT3D data file: text or binary, either byte
// order, single or double precision, with or without Fortran record
// markers. The data sets read whole files in terms of these operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter_io_plot3d/filter_io_plot3d_config.h"
#include "core/fparam.h"
#include "core/io/binio.h"

namespace lumo {

struct file_reader {
  InFile file;               // the data file (text files are scanned from it too)
  int32_t mode = 0;          // 0 text, 1 binary
  int8_t swap = 0;           // the file is big-endian
  int64_t block_end = 0;     // position just after the open record's payload; 0: none open
  std::string path;
  int8_t use_bytecount = 0;  // binary records carry 4-byte byte counts
  int32_t type = P3D_DOUBLE; // element type of the file's reals

  // Text scanning window over file.
  std::vector<char> text;
  size_t text_pos = 0;
  size_t text_len = 0;
  // Reals must be finite (the grid file's coordinates).
  bool finite_reals = false;
};

// Size in bytes and text conversion of an element type code (0 for an
// unknown code).
int32_t p3d_type_size(int32_t type);
const char* p3d_type_conversion(int32_t type);

// Fills r from a configuration record and opens path. Done, or failed after
// "##filter_io_reader cannot open data file %s \n".
lumo::Status open_data_file(file_reader& r, const plot3d_config& cfg, const std::string& path);
void close_data_file(file_reader& r);

// "<in_dir>/<prefix>.<suffix>".
std::string grid_file_name(const Fparam& fp, const plot3d_config& cfg);
// "<in_dir>/<prefix><step %06lld>.<suffix>", or without the number for a run
// of step 0 alone.
std::string plot3d_step_file_name(const Fparam& fp, const plot3d_config& cfg, int64_t step_position);

// The openers of the run's three file kinds, each from its record of cfg.
// A file that cannot be opened asks, after the open_data_file message, for
// the fatal abort of its kind ("Failed to open grid file", "Failed to open
// solution step file", "Failed to open function step data file").
[[nodiscard]] plot3d_status open_grid_file(const Fparam& fp, const plot3d_configuration& cfg, file_reader& r);
[[nodiscard]] plot3d_status open_solution_step_file(const Fparam& fp, const plot3d_configuration& cfg,
                                                    int64_t step_position, file_reader& r);
[[nodiscard]] plot3d_status open_function_step_file(const Fparam& fp, const plot3d_configuration& cfg,
                                                    int64_t step_position, file_reader& r);

// Byte position of the next value (text files included), 64-bit.
int64_t reader_tell(file_reader& r);
// Absolute positioning; false after "unexpected end of file %s.\n" when pos
// lies outside the file.
[[nodiscard]] bool reader_seek(file_reader& r, int64_t pos);

// One value of the type: 0, or -1 (binary) / 255 (text) after its message.
[[nodiscard]] int readTuple(file_reader& r, void* dst, int32_t type);
// count consecutive values of the type: done, or failed after its message.
lumo::Status filter_io_readBuffer(file_reader& r, void* dst, int64_t count, int32_t type);
lumo::Status filter_io_readBuffer_ASCII(file_reader& r, void* dst, int64_t count, int32_t type);

// Starts a record and puts its payload length (0 without markers) into
// *length when length is given. A record opened while another is open is
// refused after "##ERROR:!! FBLOCK ALREADY OPEN!!!\n" (no fatal-abort line);
// a missing byte count asks for the fatal abort.
[[nodiscard]] plot3d_status fblock_open(file_reader& r, int64_t* length = nullptr);
// Ends the record; a record not consumed exactly asks for the fatal abort
// "Incorrect FBLOCK size, verify _mode_usebytecount settings".
[[nodiscard]] plot3d_status fblock_close(file_reader& r);

// Reverses the byte order of every element in place.
void swap_bytes(void* data, size_t size, size_t count);

// True when count items of item_size bytes can still come from the file (a
// text value takes at least two bytes with its separator); otherwise one
// error-log line naming what, the count and the file.
[[nodiscard]] bool reader_can_hold(file_reader& r, const char* what, int64_t count, int64_t item_size);

}  // namespace lumo
