// The PLOT3D run of the driver.
#pragma once

#include "core/fparam.h"
#include "core/volume_model.h"

// The whole PLOT3D run (configuration, grid, one conversion per block).
// Returns 0, or 1 when a block's conversion stopped or the input was
// refused; a reading error ends the process through fatal_abort with the
// status the reader returned.
int plot3d_run(const Fparam& fp, Model& m, int argc, char** argv);
