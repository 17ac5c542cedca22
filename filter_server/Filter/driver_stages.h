// The three stages of one conversion pass, shared by the pass loop.
#pragma once

#include <string>

#include "fparam.h"
#include "volume_model.h"

// State of one call of filter_convert.
struct PassState {
  std::string saved_prefix;  // out_prefix of the run, which names the per-type files
  int type_code = 0;         // element type of the current per-type pass
  bool first_pass = true;    // until the first pass has passed the renumbering
  // The parameters of a per-type pass: the run's, with in_dir, in_prefix and
  // out_prefix naming the per-type files "%02d-<out_prefix>" in out_dir.
  Fparam type_param;
};

// Each stage returns 0 when it ran to its end, 1 when it stopped after
// writing its message to the error log.
int geometry_stage(const Fparam& fp, Model& m, PassState& ps);
int geometry_output(const Fparam& fp, Model& m);
int time_step_stage(const Fparam& fp, Model& m, PassState& ps);

// True for a per-type pass of a mixed-element mesh. An STL surface holds
// triangles only, so it is converted in one pass whatever the setting says.
inline bool per_type_run(const Fparam& fp, const Model& m) {
  return !structured_input(fp) && m.m_multi_element != 0 && !stl_input(fp);
}

// A pass over UCD binary input (one file per step, not the multi-step
// ASCII file, not a structured grid, STL or PLOT3D).
inline bool ucd_binary_pass(const Fparam& fp, const Model& m) {
  return fp.input_format == InputFormat::avs && !structured_input(fp) && (fp.ucd_inp.empty() || m.m_multi_element || m.m_ucd_binary == 1);
}

// Writes msg to the error log and returns 1: "stop with a message".
int stop_with(const char* msg);

// Geometry stage result: the mesh read in a single-type pass mixes element
// types; the pass stops with the mesh in the model, to be split.
constexpr int kMeshMixesTypes = 2;
