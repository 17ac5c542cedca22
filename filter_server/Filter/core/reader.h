// One door for every input: the reader interface the driver converts
// through. The factory that decides the kind of input once is
// make_input_reader (driver/input_kind.h).
//
// The driver never asks which format it reads. It asks the reader of the
// run (made by make_input_reader from the parameters) for what it needs, in
// this order, and the writers ask the model's InputShape (m.shape) that the
// reader describes:
//
//   open(fp, m)              once per run, before anything else: files the
//                            whole run reads (a PLOT3D configuration and
//                            grid data set).
//   describe(fp, m)          once per run, after every rank opened: note the
//                            run's input files in m.record (note_input).
//   block_count()            the blocks the run converts, one pass loop per
//                            block into one output set (1 but for PLOT3D).
//   per block b (m.m_block = b):
//     check(fp, m)           every file the conversion will read is there
//                            and fits (before anything is allocated or
//                            written); notes in m.record what it checked.
//     read_geometry(fp, m)   the mesh (or the grid's description) into the
//                            model.
//     read_coordinates(fp,m) structured grids only: the node coordinates,
//                            once the tables exist (and again after the
//                            division for an irregular grid).
//     read_step(fp, m, s)    step s's node values into m.m_values.
//   close(m)                 once, at the end of the run, however it ended.
//
// A mesh of several element types converted one type at a time (shape
// splits_types) is read for the split with read_mesh; each per-type pass
// then reads the per-type UCD binary files the split wrote, through a
// reader of its own (make_per_type_reader, driver/input_kind.h).
//
// Parts. A reader can be asked for a part of its input instead of the whole:
// a range of nodes (read_nodes), a range of elements (read_elements), a set
// of node ranges of one step (read_step_nodes). The next step of the MPI
// division asks each rank's share through them. A reader that can seek
// cheaply implements them (UCD binary: node and element ranges at their
// byte offsets in the geometry file; STL binary: facet ranges, and the
// surface's one value per node for a step); the others (and UCD binary
// steps, so far) answer Status::carry(kNoParts) and the caller reads the
// whole.
//
// Every call returns a lumo::Status: ok, or failed after the reader wrote
// its error-log line(s) (the same lines as before the readers moved behind
// this door), or fatal with the fatal-abort line the run ends with (a
// PLOT3D step that can not be read). read_step's failure may instead carry
// its last line, the breadcrumb ("read_ucdbin_data error."), unwritten: the
// step stage writes it, the per-type split writes its own.
//
// Adding a format (say "foo"):
//   1. Give it its InputFormat value and its parameter keys in fparam.cpp.
//   2. Write class FooReader : public InputReader in input/foo/ (or
//      input/foo_reader.cpp). Keep its open files, cursors and parsed
//      headers as members: nothing at file scope, nothing new in Model.
//   3. In the constructor, set shape_: structured (a grid of dim1 x dim2 x
//      dim3 nodes in m.grid, else an unstructured mesh in m_connections),
//      surface (one value per node even without value kinds), multi_block,
//      splits_types (the mesh may mix element types: the per-type split
//      applies), step_files (each step is read from a file of its own, in
//      any order, without the mesh tables: the step stage may read ahead).
//   4. Implement read_geometry (fill the counts, m_coords, m_ids,
//      m_connections, m_elemtypes, m_types, the component tables and
//      m_min/m_max as input/ucdbin_*.cpp does) and read_step (m_values,
//      node-major, m_nkinds per node); check and describe as the form
//      needs; the part calls where they are cheap.
//   5. Declare its make function (input/readers.h, or its folder's header)
//      and return it from make_input_reader (driver/input_kind.cpp) for its
//      InputFormat. Nothing else in the driver or the writers changes.
//   6. Test it as tests/input/test_readers.cpp does: the factory's table,
//      the part calls against a whole read; end-to-end against the bytes of
//      the same mesh converted from UCD binary.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/status.h"
#include "core/fparam.h"
#include "core/volume_model.h"

namespace lumo {

// Half-open ranges [first, first + count) of nodes or elements, 0-based in
// the order of the input.
struct NodeRange {
  int64_t first = 0, count = 0;
};
struct ElementRange {
  int64_t first = 0, count = 0;
};

// What a part call answers when the reader can only read the whole.
inline constexpr const char* kNoParts = "this input is read whole, not in parts";

class InputReader {
 public:
  virtual ~InputReader() = default;

  // The facts the driver and the writers ask of the input (m.shape holds a
  // copy during every pass).
  const InputShape& shape() const { return shape_; }

  virtual lumo::Status open(const Fparam&, Model&) { return lumo::Status::done(); }
  virtual void describe(const Fparam&, Model&) {}
  virtual int32_t block_count() const { return 1; }
  virtual lumo::Status check(const Fparam&, Model&) { return lumo::Status::done(); }
  virtual lumo::Status read_geometry(const Fparam& fp, Model& m) = 0;
  virtual lumo::Status read_coordinates(const Fparam&, Model&) { return lumo::Status::done(); }
  virtual lumo::Status read_step(const Fparam& fp, Model& m, int64_t step) = 0;
  // The whole mesh for the per-type split, with the split's own run-log
  // lines around it; only a reader whose shape splits_types has one.
  virtual lumo::Status read_mesh(const Fparam&, Model&) { return lumo::Status::carry(kNoParts); }
  virtual void close(Model&) {}

  // Parts. xyz: 3 floats per node. conn: the elements' nodes, one element
  // after another, as the input names them (node ids; 1-based positions
  // when the ids are 1..n), types: their type codes. values: m_nkinds floats
  // per node of the ranges, the ranges one after the other.
  virtual lumo::Status read_nodes(const Fparam&, NodeRange, std::vector<float>& /*xyz*/) {
    return lumo::Status::carry(kNoParts);
  }
  virtual lumo::Status read_elements(const Fparam&, ElementRange, std::vector<int32_t>& /*conn*/,
                                     std::vector<int8_t>& /*types*/) {
    return lumo::Status::carry(kNoParts);
  }
  virtual lumo::Status read_step_nodes(const Fparam&, int64_t /*step*/, const std::vector<NodeRange>&,
                                       std::vector<float>& /*values*/) {
    return lumo::Status::carry(kNoParts);
  }

 protected:
  InputShape shape_;
};

}  // namespace lumo
