// Export of a checked output set as VTK XML files: one unstructured-grid
// piece (.vtu, raw appended little-endian data) per sub-volume and step, one
// .pvtu per step gathering the pieces, and a .pvd collection over the steps.
#pragma once

#include <cstdint>
#include <string>

#include "check.h"

namespace lumo_check {

// VTK cell type of an element type code; 0 (VTK_EMPTY_CELL) when none fits.
int vtk_cell_type(int32_t etype);

// Position in the output set's connection entries of the k-th VTK point of a
// cell (the two orders differ only for the pyramid, whose apex comes first
// in the output set and last in VTK).
int vtk_node_order(int32_t etype, int k);

std::string vtu_name(const OutputSet& set, int step, int64_t sv);
std::string pvtu_name(const OutputSet& set, int step);
std::string pvd_name(const OutputSet& set);

struct ExportCounts {
  int64_t pieces = 0;  // .vtu files
  int64_t steps = 0;   // .pvtu files
};

// Writes the files into dir (created when missing). Sub-volumes without
// nodes get no piece. With the set's manifest the point arrays carry the
// component names (a vector as one array). Returns 0, or 1 with one line in
// error.
int export_vtk(OutputSet& set, const std::string& dir, std::string& error, ExportCounts* counts = nullptr,
               const Manifest* manifest = nullptr);

}  // namespace lumo_check
