// Size and presence checks of the input files, made before anything is
// allocated for them or written from them: a header or a step range that
// asks for more than the files hold is refused at once, not after gigabytes
// of tables or output. Each returns 0, or 255 after one error-log line that
// names the file.
#pragma once

#include "core/status.h"
#include "core/fparam.h"
#include "input/ucd_input.h"
#include "core/volume_model.h"

namespace lumo {

// Every coordinate, geometry and value file the field header (read by
// read_filter_fld into fp and m) names for the steps of the run, and with
// in_prefix every per-step value file: each must be a regular file with at
// least the bytes the header says it holds (for text files, the fewest
// bytes that many numbers can take).
lumo::Status check_struct_files(const Fparam& fp, const Model& m);

// UCD binary input, one file per step: the file of every step from
// start_step to end_step must be there (checked in order, so a range far
// beyond the files stops at the first one missing).
lumo::Status check_step_files(const Fparam& fp);

// A multi-step UCD ASCII file (read by read_ucd_inp_file) holds the step
// count it starts with: a run of more steps than that can not be served.
lumo::Status check_ucd_ascii_steps(const Fparam& fp, const UcdAsciiFile& u);

}  // namespace lumo
