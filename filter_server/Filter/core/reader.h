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
// of node ranges of one step (read_step_nodes), a set of element ranges of
// one step (read_step_elements: element values, before they are averaged
// onto nodes). The next step of the MPI division asks each rank's share
// through them, and read_counts tells the totals to divide from the headers
// alone. Which reader answers which part call:
//   UCD binary   counts (header), nodes (with ids), elements (their ids,
//                materials, types and connections) at their byte offsets in
//                the geometry file; a step's node and element values at
//                their offsets in the step's file (the sparse datatypes 3
//                and 4 read through), and its header's title and time.
//   UCD ASCII    counts (the count line), the header (the type field of
//                every cell line and the first variable section's headers;
//                no table of the mesh), nodes (with ids), elements and their
//                ids of the mesh read_geometry reads: the lines before the
//                part are only scanned for their ends, the part's lines
//                parsed; a step's values of node ranges and of cell ranges
//                (its block found as read_step finds it, the data lines
//                before a range scanned for their ends), note_step (the
//                step's component tables). A fault of the file in a share
//                answers kInputFault. With the volume divided, the ranks of
//                a group read the header together (each scans a byte chunk
//                of the file for its lines and checks its share; the marks
//                of the lines gathered), and the shares and steps start
//                from those marks instead of scanning the lines before.
//   STL binary   counts and header (facet count), nodes at their byte
//                offsets (their facets' normals and vertices checked
//                finite), facets and their ids (f + 1) computed, the
//                surface's one value per node for a step; note_step logs
//                the step's one line.
//   STL ASCII    counts and header (one scan: every line followed, no
//                number parsed, the facets counted, the opening line of
//                every 1024th facet marked), nodes by following the lines
//                from the mark at or before the part's first facet to its
//                last (only its numbers parsed), facets and their ids
//                computed, the surface's value, note_step as binary.
//   field grid   counts (the header), index slabs of nodes in the grid's
//                i-fastest order (computed, or at their byte offsets in
//                binary coordinate files and the geometry file; several
//                slabs at once with read_node_ranges), the positions along
//                each axis of a uniform or rectilinear grid
//                (read_grid_axes), a step's
//                node values at their offsets in binary value files and
//                prefix files; text coordinates of an irregular grid and
//                text value files are read whole.
//   VTK          nodes of the geometry read last.
//   PLOT3D       counts (the grid file's block count and sizes; per block
//                with read_block_counts), a block's node range at its byte
//                offsets in a binary grid file (read_block_nodes), a
//                step's values of a block's node ranges at their offsets
//                in binary solution and function files
//                (read_block_step_nodes); text files are read whole. None
//                needs open.
// The others answer Status::carry(kNoParts) and the caller reads the whole.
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
#include <string>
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

// What a reader tells of its input from its headers, without reading the
// mesh (read_counts): the node and element counts as the whole read builds
// them (an STL surface: 3 nodes per facet), and whether the elements mix
// types when that is known as cheaply.
struct InputCounts {
  int64_t nodes = 0, elements = 0;
  enum class Types : int8_t { unknown, one, mixed };
  Types types = Types::unknown;
};

// What a part call answers when the reader can only read the whole.
inline constexpr const char* kNoParts = "this input is read whole, not in parts";

// What a part call of a share of the mesh (read_header, read_nodes,
// read_element_ids, read_elements) may answer after writing its line(s) when
// the input holds a fault the whole read reports (a text line it refuses, a
// file that ends early): the caller that divides the volume drops those
// lines and reads the whole, which reports the fault as without the
// division.
inline constexpr const char* kInputFault = "the input has a fault that the whole read reports";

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
  // when the ids are 1..n), types: their type codes. values of
  // read_step_nodes: the node kinds (m_nnodekinds floats; m_nkinds when the
  // input has no element values) per node of the ranges, the ranges one
  // after the other, in any order, overlapping or not; exactly the floats a
  // whole read puts into m_values for those nodes. A range outside the
  // input is refused with one error-log line naming the file, the range and
  // the total.
  virtual lumo::Status read_counts(const Fparam&, InputCounts&) { return lumo::Status::carry(kNoParts); }
  // ids (when not null): the ids of the nodes of the range, as the whole
  // read puts them into m_ids (the connections name nodes by them).
  virtual lumo::Status read_nodes(const Fparam&, NodeRange, std::vector<float>& /*xyz*/,
                                  std::vector<int32_t>* /*ids*/) {
    return lumo::Status::carry(kNoParts);
  }
  lumo::Status read_nodes(const Fparam& fp, NodeRange r, std::vector<float>& xyz) {
    return read_nodes(fp, r, xyz, nullptr);
  }
  // The nodes of several ranges, one after the other, 3 floats each, as
  // read_nodes gives each range (a reader may read them with one open of
  // its files).
  virtual lumo::Status read_node_ranges(const Fparam& fp, const std::vector<NodeRange>& ranges,
                                        std::vector<float>& xyz) {
    xyz.clear();
    std::vector<float> part;
    for (const NodeRange& r : ranges) {
      LUMO_TRY(read_nodes(fp, r, part, nullptr));
      xyz.insert(xyz.end(), part.begin(), part.end());
    }
    return lumo::Status::done();
  }
  // A structured grid whose node coordinates are products of positions
  // along each axis (a uniform grid, a rectilinear one): the positions along
  // each axis (m.grid's dim1, dim2 and dim3 of them; the one z of a 2-D
  // grid), once read_geometry read the grid's description, with what
  // read_coordinates sets of the model and logs but the coordinate table.
  virtual lumo::Status read_grid_axes(const Fparam&, Model&, std::vector<float> (&/*axes*/)[3]) {
    return lumo::Status::carry(kNoParts);
  }
  // Multi-block input: the counts of block b (from 0) and a node range of
  // it, its nodes numbered from 0 in the block's i-fastest order (ids n + 1).
  // read_counts gives the totals over the blocks.
  virtual lumo::Status read_block_counts(const Fparam&, int32_t /*block*/, InputCounts&) {
    return lumo::Status::carry(kNoParts);
  }
  virtual lumo::Status read_block_nodes(const Fparam&, int32_t /*block*/, NodeRange, std::vector<float>& /*xyz*/,
                                        std::vector<int32_t>* /*ids*/) {
    return lumo::Status::carry(kNoParts);
  }
  // A step's values of node ranges of block b, as read_step_nodes gives
  // them for an input of one block.
  virtual lumo::Status read_block_step_nodes(const Fparam&, int32_t /*block*/, int64_t /*step*/,
                                             const std::vector<NodeRange>&, std::vector<float>& /*values*/) {
    return lumo::Status::carry(kNoParts);
  }
  virtual lumo::Status read_elements(const Fparam&, ElementRange, std::vector<int32_t>& /*conn*/,
                                     std::vector<int8_t>& /*types*/) {
    return lumo::Status::carry(kNoParts);
  }
  // A share of the mesh (the volume divided among the ranks of an MPI
  // run): read_header puts the whole mesh's description into m without its
  // tables (node and element counts, element types and their counts, the
  // connection count, the component tables); the ids of an element range
  // come with read_element_ids (a node range's with read_nodes).
  virtual lumo::Status read_header(const Fparam&, Model&) { return lumo::Status::carry(kNoParts); }
  // Notes step's input file in m.record as read_step notes it, for a caller
  // that reads the step in parts, and sets what else read_step sets from the
  // step's file but its values (UCD binary: the component names, units,
  // null flags and null values of its headers).
  virtual lumo::Status note_step(const Fparam&, Model&, int64_t /*step*/) { return lumo::Status::done(); }
  // Whether step leaves some kinds as the step before left them (a step file
  // that holds none of some components: read_step keeps their values), which
  // a caller that reads steps in parts must know before it divides.
  virtual lumo::Status step_keeps_values(const Fparam&, int64_t /*step*/, bool& keeps) {
    keeps = false;
    return lumo::Status::done();
  }
  virtual lumo::Status read_element_ids(const Fparam&, ElementRange, std::vector<int32_t>& /*ids*/) {
    return lumo::Status::carry(kNoParts);
  }
  // The materials of an element range, as the whole read puts them into
  // m_materials (the per-type split writes them into its files).
  virtual lumo::Status read_element_materials(const Fparam&, ElementRange, std::vector<int32_t>& /*materials*/) {
    return lumo::Status::carry(kNoParts);
  }
  // The title (as stored, every byte) and the time of step's file header,
  // as read_step sets m_title and m_step_time.
  virtual lumo::Status read_step_title(const Fparam&, int64_t /*step*/, std::string& /*title*/, float& /*time*/) {
    return lumo::Status::carry(kNoParts);
  }
  virtual lumo::Status read_step_nodes(const Fparam&, int64_t /*step*/, const std::vector<NodeRange>&,
                                       std::vector<float>& /*values*/) {
    return lumo::Status::carry(kNoParts);
  }
  // Element values of a step for a set of element ranges, m_nelemkinds
  // floats per element, the ranges one after the other: what a whole read
  // averages onto the nodes (a caller that holds the elements around its
  // nodes averages them itself, as ucdbin_io::average_onto_nodes does).
  virtual lumo::Status read_step_elements(const Fparam&, int64_t /*step*/, const std::vector<ElementRange>&,
                                          std::vector<float>& /*values*/) {
    return lumo::Status::carry(kNoParts);
  }

 protected:
  InputShape shape_;
};

}  // namespace lumo
