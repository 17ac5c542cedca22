// The three stages of one conversion pass, shared by the pass loop.
#pragma once

#include <string>

#include "fparam.h"
#include "volume_model.h"

// State of one call of filter_convert.
struct PassState {
  std::string saved_prefix;  // out_prefix before the first pass of a per-type run
  int type_code = 0;         // element type of the current per-type pass
  bool first_pass = true;    // until the first pass has passed the renumbering
};

// Each stage returns 0 when it ran to its end, 1 when it stopped after
// writing its message to the error log.
int geometry_stage(Fparam& fp, Model& m, PassState& ps);
int geometry_output(Fparam& fp, Model& m);
int time_step_stage(Fparam& fp, Model& m, PassState& ps);

// True for a per-type pass of a mixed-element mesh. An STL surface holds
// triangles only, so it is converted in one pass whatever the setting says.
inline bool per_type_run(const Fparam& fp, const Model& m) {
  return fp.struct_grid == 0 && m.m_multi_element != 0 && fp.input_format != 2 && fp.input_format != 3;
}

// A pass over UCD binary input (one file per step, not the multi-step
// ASCII file, not a structured grid, STL or PLOT3D).
inline bool ucd_binary_pass(const Fparam& fp, const Model& m) {
  return fp.input_format == 0 && !fp.struct_grid && (fp.ucd_inp.empty() || m.m_multi_element || m.m_ucd_binary == 1);
}

// Writes msg to the error log and returns 1: "stop with a message".
int stop_with(const char* msg);
