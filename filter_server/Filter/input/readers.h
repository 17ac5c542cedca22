// The readers of input/, one per input form (input/readers.cpp; the VTK
// reader in input/vtk/vtk_input.cpp, or vtk_none.cpp in a build without
// it); the kind of input is decided in one place, make_input_reader
// (driver/input_kind.h).
#pragma once

#include <memory>

#include "core/reader.h"

namespace lumo {

std::unique_ptr<InputReader> make_ucd_binary_reader();  // also the per-type files of a split
std::unique_ptr<InputReader> make_ucd_ascii_reader();
std::unique_ptr<InputReader> make_field_grid_reader();
std::unique_ptr<InputReader> make_stl_ascii_reader();
std::unique_ptr<InputReader> make_stl_binary_reader();
std::unique_ptr<InputReader> make_vtk_reader();

}  // namespace lumo
