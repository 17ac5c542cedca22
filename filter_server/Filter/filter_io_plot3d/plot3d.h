// PLOT3D multi-block input: what the driver and the entry need of it.
#pragma once

#include <cstdint>
#include <string>

#include "filter_io_plot3d/plot3d_status.h"
#include "core/fparam.h"
#include "core/volume_model.h"

struct plot3d_configuration;

// Notes the PLOT3D files the run reads (configuration, grid, the steps'
// solution and function files) in the run record, with their encodings.
void note_plot3d_inputs(const Fparam& fp, Model& m, const plot3d_configuration& cfg);

// Block m_block of the data set of the run m.plot3d points at, for the
// driver (dimensions 1 and no kinds when there is none).
void plot3d_block_dims(const Model& m, int64_t dims[3]);
int32_t plot3d_block_nkinds(const Model& m);  // solution vars + function vars
void plot3d_dataset_extents(const Model& m, float min[3], float max[3]);
std::string plot3d_coordinate_field_type(const Model& m);
int plot3d_read_block_coords(const Fparam& fp, Model& m);  // read_struct_geom's PLOT3D branch
// Node values and ranges of block m_block at the step. A reading error is
// reported (after its error-log lines) as the failed status that names the
// fatal-abort line the time-step stage ends the run with.
[[nodiscard]] plot3d_status plot3d_getBlockValuesForTstep(const Fparam& fp, Model& m, int64_t step);
