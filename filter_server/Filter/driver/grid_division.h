// A structured grid (field_file=) divided among the ranks of an MPI run
// (--divide-volume): no rank holds the whole grid.
//
// A grid's cells are placed in index space: cell (i, j, k) lies in the leaf
// of its lowest corner, whose position along each axis depends on that
// axis's index alone (a uniform or rectilinear grid: the positions along
// the axes, a few numbers per axis; an irregular 3-D grid is divided in
// index space, by (i, j, k) itself). So the leaf of every cell follows from
// the leaves of the axes' positions: every rank finds, from the header and
// the axes alone, which cells lie in which leaf and how many, without
// reading a coordinate or a value of the grid. The leaves are owned in
// contiguous runs balanced by cell count, as the unstructured division owns
// them (the packed files of layout 1 whole, in that layout). A rank then
// holds only its own cells (each, as a whole grid's cell, by its lowest
// corner's place in the grid) and the nodes they name, numbered in the
// grid's order through a bit per node of the grid (m.vol.grid_node), so the
// division, the counting and the writers work on them exactly as on the
// whole grid, and every output file is the same bytes as one process
// writes.
//
// The coordinates of an irregular grid's own nodes are read as runs of
// node ranges (index slabs of rows) once the cells are divided, and the
// grid's extents are folded from the ranks' boxes, each end with the node
// it was taken from, so that they are exactly the extents of one pass over
// the nodes. The leaves' boxes (the summary's shrunk boxes of a grid) are
// each built by the rank that owns the leaf and shared. The steps are read
// as runs of the rank's node ranges into the value table and ranged as the
// unstructured division ranges them (each end with its node), and folded by
// fold_divided_ranges.
//
// A PLOT3D data set of one block is divided as such a grid: the reader
// answers read_node_ranges and read_step_nodes for its block, and its
// extents are the data set's (the reader's open still reads the whole grid).
//
// A grid whose cells are placed by coordinates given per node (a 2-D
// irregular grid; a rectilinear grid from an interleaved coordinate file or
// the geometry file), a grid whose text coordinates (irregular) or text
// value files are read whole, and a grid without cells convert as before,
// every rank with the whole grid, after one line that says why.
#pragma once

#include <cstdint>
#include <vector>

#include "core/fparam.h"
#include "core/reader.h"
#include "core/status.h"
#include "core/volume_model.h"

namespace lumo {

// The positions of the nodes along each axis of a uniform or rectilinear
// grid, between the setup and the gathering of the rank's cells.
struct GridAxes {
  std::vector<float> at[3];
};

// Whether the pass is a grid this division takes: a field grid, or a
// multi-block data set (PLOT3D) of one block, whose block is a grid of its
// own (the data set's extents are the block's). A data set of several
// blocks is not divided.
inline bool divides_as_grid(const Model& m) {
  return m.shape.structured && (!m.shape.multi_block || m.m_nblocks == 1);
}

// In place of the structured setup when the run asks to divide the volume:
// the grid's description, extents and component tables, without its
// coordinate and cell tables. divided false: the caller sets up the whole
// grid (the line that says why is written).
Status divided_grid_setup(const Fparam& fp, Model& m, InputReader& in, GridAxes& axes, bool& divided);

// Once the octree and the packed groups exist: the owners of the leaves and
// this rank's cells and nodes in place of the whole grid.
Status gather_own_cells(const Fparam& fp, Model& m, GridAxes& axes);

// After the division of an irregular grid in index space: the real
// coordinates of this rank's nodes, and the extents of the whole grid.
Status read_own_grid_coordinates(const Fparam& fp, Model& m, InputReader& in);

// After the counting: the box of every leaf from its own nodes (built by
// the rank that owns the leaf), on every rank of the group.
Status divided_leaf_boxes(Model& m);

// Step s's values of this rank's nodes (the runs of its node ranges, read
// into the value table) and its value ranges with the nodes their ends were
// taken from, as read_divided_step takes them, so that fold_divided_ranges
// folds them; the field grid's own breadcrumb when the read fails.
Status read_divided_grid_step(const Fparam& fp, Model& m, InputReader& in, int64_t step);

}  // namespace lumo
