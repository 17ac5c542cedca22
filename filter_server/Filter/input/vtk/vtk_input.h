// VTK input: unstructured grids in VTK's own formats, selected by the
// parameter keys vtk_file (one .vtk, .vtu or .pvtu file as one step, or a
// .pvd collection whose data sets are the steps by index) and
// vtk_in_prefix / vtk_in_suffix with format (one file per step,
// in_dir/<prefix><step><suffix>).
//
// The reader is an InputReader (core/reader.h) like every other,
// make_vtk_reader (input/readers.h), defined in vtk_input.cpp:
//   in->open(fp, m);                      // every file there, parsed, sizes agree
//   in->read_geometry(fp, m);             // the mesh of start_step
//   in->read_step(fp, m, s);              // the values of step s
//   in->read_nodes(fp, range, xyz);       // nodes of the mesh read
// A build without expat, zlib, LZ4 or LZMA compiles vtk_none.cpp instead,
// whose reader refuses the run when it opens it.
//
// What it reads: legacy ASCII and BINARY files (classic CELLS and the 5.1
// OFFSETS/CONNECTIVITY form), XML .vtu files with ascii, binary (base64)
// and appended (raw or base64) arrays, UInt32 or UInt64 headers, zlib, LZ4
// or LZMA compression, either byte order, and .pvtu files, whose pieces are
// read in order as one mesh. Point arrays become node components, cell
// arrays element components averaged onto the nodes; every number type is
// converted to float (integers and doubles to the nearest float).
#pragma once

namespace lumo {

// True when this build reads VTK files (expat, zlib, LZ4 and LZMA found).
bool vtk_input_available();

}  // namespace lumo
