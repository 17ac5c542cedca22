// The inside interface of the VTK reader (input/vtk/), which keeps its own
// state between the stages of a run (open files, their parsed structure,
// the offsets of the arrays). The driver does not see it: VtkReader
// (input/readers.cpp) puts it behind the one reader interface of every
// input, InputReader (input/reader.h); a new format implements that one.
//
// How to add a format behind it:
//   1. Derive from MeshInput and implement the four calls below. Keep every
//      file, offset and parsed structure in the object; nothing at file
//      scope.
//   2. check(): look at every file the run will need (present, regular,
//      large enough for what its header promises) before anything is
//      allocated or written, and note each in m.record (note_input) with its
//      format and form.
//   3. read_geometry(): fill the volume model as the UCD binary reader does:
//      m_nnodes, m_coords (3 floats per node), m_ids (1..n), m_min/m_max;
//      m_nelements, m_elemids, m_materials, m_elemtypes (the codes of
//      volume_model.h), m_connections (1-based node numbers in the node order
//      the output's cell types need), m_connectsize, m_types,
//      m_element_type, m_elemcoms, m_mixed_types; the component tables
//      m_cname, m_cunit, m_veclen (node components first, then element
//      components) and the kind tables m_nullflag, m_nulldata; the counts
//      m_nnodecomponents, m_nelemcomponents, m_ncomponents, m_nnodekinds,
//      m_nelemkinds, m_nkinds.
//   4. read_step(): fill m_values (node-major, element kinds averaged onto
//      the nodes with ucdbin_io::average_onto_nodes) and the step's ranges
//      and null tables (ucdbin_io::value_ranges).
//   5. read_points(): a part of the geometry, nodes [first, first + count),
//      for a caller that wants a range rather than the whole mesh.
//   6. VtkReader (input/readers.cpp) calls check() when the run opens its
//      input, and the other calls from the driver's, the split's and the
//      step stage's calls of the reader interface.
// Every call returns a Status: done, or failed after one error-log line
// naming the file and the place.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "core/fparam.h"
#include "core/volume_model.h"

namespace lumo {

class MeshInput {
 public:
  virtual ~MeshInput() = default;
  virtual lumo::Status check(const Fparam& fp, Model& m) = 0;
  virtual lumo::Status read_geometry(const Fparam& fp, Model& m) = 0;
  virtual lumo::Status read_step(const Fparam& fp, Model& m, int64_t step) = 0;
  virtual lumo::Status read_points(int64_t first, int64_t count, float* xyz) = 0;
};

}  // namespace lumo
