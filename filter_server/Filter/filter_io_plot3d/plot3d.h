// PLOT3D multi-block input: what the driver and the entry need of it.
#pragma once

#include <cstdint>
#include <string>

#include "fparam.h"
#include "volume_model.h"

// The whole PLOT3D run (configuration, grid, one conversion per block).
int plot3d_run(const Fparam& fp, Model& m, int argc, char** argv);

// Block data of the current data set, for the driver.
void plot3d_block_dims(int32_t block, int64_t dims[3]);
int32_t plot3d_block_nkinds(int32_t block);  // solution vars + function vars
void plot3d_dataset_extents(float min[3], float max[3]);
std::string plot3d_coordinate_field_type();
int plot3d_read_block_coords(const Fparam& fp, Model& m);  // read_struct_geom's PLOT3D branch
int plot3d_getBlockValuesForTstep(const Fparam& fp, Model& m, int64_t step);
