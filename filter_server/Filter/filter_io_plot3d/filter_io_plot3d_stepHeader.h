// Shared part of the solution and function headers.
#pragma once

#include "filter_io_plot3d/filter_io_plot3d_dataset.h"

namespace lumo {

// Checks the block count of every step file of the kind against the grid's
// (when use_blockcount is set) and reads the block sizes of step position 0,
// per_block integers per block, into sizes.
[[nodiscard]] plot3d_status read_step_header(const Fparam& fp, plot3d_dataset& ds, int kind,
                                             std::vector<int32_t>& sizes);

// Refuses a step file's block that does not have its grid block's
// dimensions: its values could not be placed on the grid's nodes.
[[nodiscard]] plot3d_status check_block_matches_grid(const plot3d_dataset& ds, const char* path, int32_t b, int32_t i,
                                                     int32_t j, int32_t k, const char* src);

}  // namespace lumo
