// Structured-grid input: the AVS field header, coordinates and values.
// Every routine returns 0 on success and 255 after logging its own message.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/status.h"
#include "core/fparam.h"
#include "core/volume_model.h"

namespace lumo {

// The value files of a field grid that stay open from one step to the next
// (an entry with close=0 is read on where the step before stopped), one
// slot per kind, binary or text, and the last step position read through
// them. The field-grid reader holds one; a pass starts with none open.
struct FieldGridFiles {
  std::vector<std::unique_ptr<InFile>> values;
  std::vector<std::unique_ptr<LineReader>> value_texts;
  int32_t last_value_step = -1;
  // Every file closed, no step read.
  void reset() {
    values.clear();
    value_texts.clear();
    last_value_step = -1;
  }
};

lumo::Status read_filter_fld(const Fparam& fp, Model& m);
// The same header into g, checked the same way, without a run-log line, a
// note of the inputs or a word on standard output: for the part reads.
lumo::Status read_field_header(const Fparam& fp, StructGrid& g);
// One coordinate axis as read_struct_geom reads it: want numbers of entry e
// (axis 0..2) into scratch.
lumo::Status read_struct_axis(const Fparam& fp, const StructGrid& g, const fld_file_entry& e, int axis, float* scratch,
                              int64_t want);
// Parts of a field grid (input/struct_parts.cpp): the counts of the header;
// nodes [first, first + count) in the grid's i-fastest order (3 floats per
// node, ids n + 1); the values of step (its position in the step table
// from start_step, or its prefix file) for node ranges, m_nkinds per node.
// The forms read at byte offsets (uniform, interleaved or per-axis binary
// coordinates, the geometry file; binary value files and prefix files)
// answer; text coordinates of an irregular grid and text value files are
// read whole (Status::carry(kNoParts)).
lumo::Status field_grid_counts(const Fparam& fp, int64_t& nnodes, int64_t& nelements);
lumo::Status field_grid_nodes(const Fparam& fp, int64_t first, int64_t count, std::vector<float>& xyz);
// The nodes of several ranges, one after the other, with one read of the
// header and one open of each file.
lumo::Status field_grid_node_ranges(const Fparam& fp, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                                    std::vector<float>& xyz);
lumo::Status field_grid_step_nodes(const Fparam& fp, int64_t step, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                                   std::vector<float>& values);
// The step table of g: nstep entries of nspace coordinate and veclen value
// files; 0, or 255 after its message.
lumo::Status alloc_stepf(StructGrid& g);
lumo::Status read_struct_geom(const Fparam& fp, Model& m);
// A grid whose coordinates are products of positions along each axis
// (uniform, or one coordinate file per axis of a grid that is not
// irregular): the positions along each axis (dim1, dim2, dim3 of them; the
// one z of a 2-D grid), and what read_struct_geom sets of the model and
// logs but the coordinate table (the grid's extents, the extents of its
// coordinates). Status::carry(kNoParts) for the other grids.
lumo::Status read_struct_axes(const Fparam& fp, Model& m, std::vector<float> (&axes)[3]);
// step: the step number. With in_prefix set it names the prefix file;
// otherwise step - start_step is the entry of the field header's step table,
// read through the open files in `files` (the steps after the last one read
// and before this one are passed over in them).
lumo::Status read_variables_per_step(const Fparam& fp, Model& m, lumo::FieldGridFiles& files, int64_t step);
lumo::Status read_fld_values(const Fparam& fp, Model& m, lumo::FieldGridFiles& files, int64_t index);
lumo::Status read_prefix_values(const Fparam& fp, Model& m, int64_t step);

}  // namespace lumo
