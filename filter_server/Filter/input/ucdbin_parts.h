// Parts of a UCD binary data set read at their byte offsets: where the
// tables of a geometry file lie, and the node and element values of one
// step for a set of ranges (the layout tests/fixtures/ucdbin_writer.h
// draws). A part read gives exactly the floats a whole read
// (read_ucdbin_data) gives for those nodes or elements, and writes no
// run-log line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/fparam.h"
#include "core/io/binio.h"
#include "core/reader.h"
#include "core/status.h"
#include "input/ucdbin_common.h"

namespace lumo {

namespace ucdbin_parts {

// Where the tables of a UCD binary geometry file lie: a header of five
// records, the node count and node layout, the nodes, the element count,
// ids, materials and type codes (one byte each), then the connections.
struct GeomLayout {
  int64_t frame = 0;      // bytes a record marker pair adds (0 or 8)
  int64_t lead = 0;       // bytes before a record's payload (0 or 4)
  int64_t nnodes = 0;
  int32_t desc = 1;       // 1: one record {id, x, y, z} per node; else ids, x, y, z records
  int64_t nodes_at = 0;   // the first node table record
  int64_t nelements = 0;
  int64_t elem_ids_at = 0;  // payload of the element ids
  int64_t types_at = 0;   // payload of the type codes
  int64_t conns_at = 0;   // payload of the connections
};

// Reads the counts of the file and places its tables; fails after a line.
lumo::Status geom_layout(InFile& f, GeomLayout& L);

// What the step reads need of the geometry file, read once from its
// headers, type codes and component headers (not its nodes, connections or
// values).
struct StepFacts {
  std::string path;        // the geometry file (the file of start_step)
  GeomLayout L;
  int64_t file_size = 0;
  bool markers = false;
  int64_t connectsize = 0;  // node numbers of all connections
  std::vector<int32_t> node_veclen, elem_veclen;
  int64_t node_kinds = 0, elem_kinds = 0;
};
lumo::Status read_step_facts(const Fparam& fp, StepFacts& g);

// Node values of step for the node ranges, the ranges one after the other:
// the node kinds (g.node_kinds floats per node) of the step file, as the
// whole read puts them into m_values (a node a sparse section leaves out
// holds the null value). Element kinds are read by step_element_ranges.
lumo::Status step_node_ranges(const Fparam& fp, const StepFacts& g, int64_t step, const std::vector<NodeRange>& ranges,
                              std::vector<float>& values);
// Element values of step for the element ranges: g.elem_kinds floats per
// element, before the whole read averages them onto the nodes.
lumo::Status step_element_ranges(const Fparam& fp, const StepFacts& g, int64_t step,
                                 const std::vector<ElementRange>& ranges, std::vector<float>& values);
// The component headers of step's file, node and element sections, checked
// as the value reads check them: what the whole read sets the component
// names, units and null flags from.
// Whether step's file holds a section of no components where the geometry
// has some (the whole read then keeps the values of the step before for
// those kinds).
lumo::Status step_keeps_values(const Fparam& fp, const StepFacts& g, int64_t step, bool& keeps);
lumo::Status step_headers(const Fparam& fp, const StepFacts& g, int64_t step,
                          std::vector<ucdbin_io::ComponentHeader>& node, std::vector<ucdbin_io::ComponentHeader>& elem);

}  // namespace ucdbin_parts

}  // namespace lumo
