// Structured-grid input: the AVS field header, coordinates and values.
// Every routine returns 0 on success and 255 after logging its own message.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "core/fparam.h"
#include "core/volume_model.h"

namespace lumo {

lumo::Status read_filter_fld(const Fparam& fp, Model& m);
// The step table of g: nstep entries of nspace coordinate and veclen value
// files; 0, or 255 after its message.
lumo::Status alloc_stepf(StructGrid& g);
lumo::Status read_struct_geom(const Fparam& fp, Model& m);
// step: the step number. With in_prefix set it names the prefix file;
// otherwise step - start_step is the entry of the field header's step table.
lumo::Status read_variables_per_step(const Fparam& fp, Model& m, int64_t step);
lumo::Status read_fld_values(const Fparam& fp, Model& m, int64_t index);
lumo::Status read_prefix_values(const Fparam& fp, Model& m, int64_t step);

}  // namespace lumo
