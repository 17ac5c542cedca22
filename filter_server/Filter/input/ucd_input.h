// Readers of AVS UCD (binary per step, multi-step ASCII) and STL input.
// Every routine returns 0 on success and 255 after logging its own message.
#pragma once

#include <cstdint>
#include <memory>

#include "core/status.h"
#include "core/fparam.h"
#include "core/io/textio.h"
#include "core/volume_model.h"

namespace lumo {

// UCD binary, one file per step.
lumo::Status read_ucdbin_geom(const Fparam& fp, Model& m);
lumo::Status read_ucdbin_data(const Fparam& fp, Model& m, int64_t step);

// Multi-step UCD ASCII file named by ucd_inp, kept open over the run by its
// reader (input/readers.cpp) in a UcdAsciiFile: the file, its form and the
// step the reader stands at.
struct UcdAsciiFile {
  std::unique_ptr<LineReader> reader;
  int8_t binary = 1;      // the file names UCD binary files (refused); 0 once read
  int32_t kind = 0;       // 1 data_geom, 2 data (and the old form), 3 geom; 0 unread
  int8_t oldformat = 0;   // 1 for the old single-step form
  int64_t step = -1;      // step whose step line find_ucd_step found last (-1: none)
  int64_t nstep = 1;      // steps the file says it holds
};
lumo::Status read_ucd_inp_file(const Fparam& fp, Model& m, UcdAsciiFile& u);
lumo::Status find_ucd_step(const Fparam& fp, UcdAsciiFile& u, int64_t step);
lumo::Status skip_ucd_ascii_geom(const Fparam& fp, Model& m, UcdAsciiFile& u);
lumo::Status read_ucd_ascii_geom(const Fparam& fp, Model& m, UcdAsciiFile& u);
lumo::Status read_ucd_ascii_values(const Fparam& fp, Model& m, UcdAsciiFile& u, int64_t step);

// STL surfaces.
lumo::Status stl_ascii_read_geom(const Fparam& fp, Model& m);
lumo::Status stl_bin_read_geom(const Fparam& fp, Model& m);
lumo::Status setup_stl_geom(const Fparam& fp, Model& m);

}  // namespace lumo
