// Readers of AVS UCD (binary per step, multi-step ASCII) and STL input.
// Every routine returns 0 on success and 255 after logging its own message.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "fparam.h"
#include "volume_model.h"

// UCD binary, one file per step.
lumo::Status read_ucdbin_geom(const Fparam& fp, Model& m);
int read_ucdbin_data(const Fparam& fp, Model& m, int64_t step);

// Multi-step UCD ASCII file named by ucd_inp.
int read_ucd_inp_file(const Fparam& fp, Model& m);
int find_ucd_step(const Fparam& fp, Model& m, int64_t step);
int skip_ucd_ascii_geom(const Fparam& fp, Model& m);
int read_ucd_ascii_geom(const Fparam& fp, Model& m);
int read_ucd_ascii_values(const Fparam& fp, Model& m, int64_t step);

// STL surfaces.
lumo::Status stl_ascii_read_geom(const Fparam& fp, Model& m);
lumo::Status stl_bin_read_geom(const Fparam& fp, Model& m);
lumo::Status setup_stl_geom(const Fparam& fp, Model& m);
