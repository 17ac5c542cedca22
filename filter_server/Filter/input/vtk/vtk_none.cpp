// VTK input in a build without expat, zlib, LZ4 or LZMA: refused with one
// line (CMake compiles this file instead of the reader).
#include "input/vtk/vtk_input.h"

namespace lumo {

bool vtk_input_available() { return false; }
std::unique_ptr<MeshInput> make_vtk_input() { return nullptr; }

}  // namespace lumo
