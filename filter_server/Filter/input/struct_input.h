// Structured-grid input: the AVS field header, coordinates and values.
// Every routine returns 0 on success and 255 after logging its own message.
#pragma once

#include <cstdint>

#include "fparam.h"
#include "volume_model.h"

int read_filter_fld(Fparam& fp, Model& m);
int alloc_stepf(Fparam& fp);
int read_struct_geom(Fparam& fp, Model& m);
// step: the step number. With in_prefix set it names the prefix file;
// otherwise step - start_step is the entry of the field header's step table.
int read_variables_per_step(Fparam& fp, Model& m, int64_t step);
int read_fld_values(Fparam& fp, Model& m, int64_t index);
int read_prefix_values(Fparam& fp, Model& m, int64_t step);
