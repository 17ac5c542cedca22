// Export of a checked output set as VTK XML files: one unstructured-grid
// piece (.vtu) per sub-volume and step, one .pvtu per step gathering the
// pieces, and a .pvd collection over the steps. The pieces hold their data
// inline as base64 text by default (the form every VTK 9.2 reads, also with
// expat 2.5's reparse deferral), or appended as raw bytes.
// The point-data arrays of a piece (names, units, which values) are chosen
// here for the export and for the ParaView reader alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check.h"

namespace lumo {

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

// One point-data array of a piece: its name, its unit (empty when none is
// known) and, per component of the array, the position of its value in a
// node's value record (slot); the values are kind by kind when the set's
// value order is.
struct PointArray {
  std::string name, unit;
  std::vector<int> slots;
  std::vector<float> nulls;  // null values of its component (shown as NaN by the reader)
};

// The arrays of the set's pieces. With a manifest, one array per component
// (a vector as one array of its veclen) named by the component; a vector of
// which the set holds only some kinds gets one scalar per kind
// ("velocity_x"); kinds no component names are "kind_K". Without one: one
// array per kind when the value files hold one array per kind, else one
// array "value" of all the values of a node. Kinds that hold no data (the
// placeholder values of a surface without components, ranges of 0 at every
// step) get no array.
std::vector<PointArray> point_arrays(OutputSet& set, const Manifest* m);

// The kinds of the value record that hold no data: a surface converted from
// STL has one kind whose values are all the placeholder 1.17549435e-38 and
// whose ranges are 0. A kind counts as such when its range is [0, 0] at
// every step and the values of the first sub-volume with nodes at the first
// step are all the placeholder. Indexed by slot of the value record.
std::vector<char> placeholder_slots(OutputSet& set);

enum class VtkForm {
  InlineBase64,  // format="binary": base64 inline (the default)
  AppendedRaw,   // format="appended", raw bytes after the XML
};

struct ExportCounts {
  int64_t pieces = 0;  // .vtu files
  int64_t steps = 0;   // .pvtu files
};

// Writes the files into dir (created when missing). Sub-volumes without
// nodes get no piece. With the set's manifest the point arrays carry the
// component names (a vector as one array). Done, or failed with one line in
// error.
// Units go into each array's information (VTK's UNITS_LABEL key) and, as
// ParaView shows them, into the field data: one text array "NAME_unit" per
// array with a unit.
lumo::Status export_vtk(OutputSet& set, const std::string& dir, std::string& error, ExportCounts* counts = nullptr,
               const Manifest* manifest = nullptr, VtkForm form = VtkForm::InlineBase64);

}  // namespace lumo_check

}  // namespace lumo
