// PLOT3D multi-block input: its reader, and the block queries the reader
// and its tests use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filter_io_plot3d/plot3d_status.h"
#include "core/fparam.h"
#include "core/volume_model.h"

namespace lumo {

class InputReader;
struct plot3d_state;

// The reader of a PLOT3D data set (input/reader.h). open() reads the
// configuration and the grid data set (a reading error ends the process
// through fatal_abort with the status the reader returned; a refusal
// returns failed after its line); block_count() is the data set's; each
// block is converted in a pass of its own into the one output set.
std::unique_ptr<InputReader> make_plot3d_reader();

// Block `block` of the data set of st (dimensions 1 and no kinds when st
// is nullptr or holds no data set).
void plot3d_block_dims(const plot3d_state* st, int32_t block, int64_t dims[3]);
int32_t plot3d_block_nkinds(const plot3d_state* st, int32_t block);  // solution vars + function vars
void plot3d_dataset_extents(const plot3d_state* st, float min[3], float max[3]);
std::string plot3d_coordinate_field_type(const plot3d_state* st);
// Coordinates of block m.m_block into m_coords (sized for it).
lumo::Status plot3d_read_block_coords(plot3d_state* st, Model& m);
// Node values and ranges of block m.m_block at the step. A reading error is
// reported (after its error-log lines) as the failed status that names the
// fatal-abort line the time-step stage ends the run with.
[[nodiscard]] plot3d_status plot3d_getBlockValuesForTstep(const Fparam& fp, plot3d_state* st, Model& m,
                                                          int64_t step);

}  // namespace lumo
