// The volume divided among the ranks of an MPI run (--divide-volume): no
// rank holds the whole mesh.
//
// Rank r of N reads a contiguous 1/N share of the nodes and of the elements
// through the reader's part calls. The extents of the whole mesh come from
// the shares' boxes, taken in rank order; every rank builds the same octree.
// The leaves are owned by the ranks in contiguous runs of about equal
// element counts (the packed files of layout 1, whole, in that layout), and
// every element goes to the owner of its leaf in one all-to-all exchange,
// with the coordinates of the nodes it names in a second one. A rank then
// holds the mesh of its own sub-volumes, its elements in the mesh's order
// and its nodes numbered in the mesh's order, so the division, the counting
// and the writers work on it exactly as on the whole mesh, and every output
// file is the same bytes as one process writes.
//
// For the steps each rank reads the values of its nodes (the runs of node
// ranges its sub-volumes hold) and, for the summary's value ranges, the
// values of its share of the nodes.
//
// Element data averaged onto the nodes: in the geometry stage each rank
// learns, for every node it holds, the elements around it in the whole
// mesh in ascending order (the rank whose share holds a node gathers its
// elements from the ranks that hold it and answers each of them); for each
// step it reads the values of those elements (runs of element ranges) and
// averages them exactly as one process does. The averaged kinds' ranges
// are taken over the nodes each rank holds and the nodes of its share that
// no element names.
//
// Each rank's ranges note the node each end was taken from; rank 0 folds
// them by value and, of equal values, by the earliest node, which gives the
// range of one pass over the nodes in any order of the ranks.
//
// A mesh that can not be divided this way converts as before, every rank
// with the whole mesh, after one line that says why (see docs/mpi.md). A
// surface (STL) whose header or share can not be read goes to the whole
// read too, which reports what is wrong as one process does.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/fparam.h"
#include "core/reader.h"
#include "core/status.h"
#include "core/volume_model.h"

namespace lumo {

// What a rank read of its shares, between the two geometry phases.
struct DividedShare {
  int64_t node_first = 0, node_count = 0;
  int64_t elem_first = 0, elem_count = 0;
  std::vector<float> xyz;        // 3 per node of the share
  std::vector<int32_t> conn;     // the share's elements, k node numbers (1-based) each
  // The header says the mesh mixes element types in a pass that converts
  // one: the per-type split divides it (split_divided.h), not this pass.
  bool mixed = false;
};

// Whether the run asks to divide the volume: --divide-volume under MPI with
// groups of two ranks or more (groups of one hold the whole mesh each).
bool division_asked(const Fparam& fp);
// Says once, in the run log and on standard error, why a run that asks to
// divide the volume converts with the whole mesh on every rank.
void volume_not_divided(const Fparam& fp, const Model& m, const char* why);

// Phase 1, in place of the reader's read_geometry: the whole mesh's
// description, this rank's shares and the extents of the whole mesh. divided
// is false (and nothing of the model changed that a whole read would not
// set again) when this run does not divide its volume: the caller reads the
// whole mesh.
Status read_divided_geometry(const Fparam& fp, Model& m, InputReader& in, DividedShare& share, bool& divided);

// Phase 2, once the octree and the packed groups exist: the owners of the
// leaves, the exchange, and this rank's mesh in place of the whole.
Status gather_own_mesh(const Fparam& fp, Model& m, DividedShare& share);

// After the counting of this rank's sub-volumes: every rank's counts in the
// per-sub-volume tables, and the totals of the whole division.
Status sum_division_counts(Model& m, int64_t& node_total, int64_t& elem_total);

// Step s's values of this rank's nodes into m_values (the averaged element
// kinds too), and this rank's value ranges into the step's row of the
// range tables, with the nodes they were taken from in m.vol.min_at and
// max_at.
Status read_divided_step(const Fparam& fp, Model& m, InputReader& in, int64_t step);

// After the steps: the value ranges of every step, folded over the ranks of
// the group that converted it, on rank 0.
Status fold_divided_ranges(const Fparam& fp, Model& m);

// Each kind's range of a step over nodes held as runs of places in the
// input (runs of (first, count), their values one node after another,
// m_nkinds floats each), each end with the node it was taken from, as
// read_divided_step takes them and fold_divided_ranges folds them: from the
// empty range, null values left out for a kind with a null flag.
void range_node_runs(const Model& m, const std::vector<std::pair<int64_t, int64_t>>& runs, const float* values,
                     float* mn, float* mx, int64_t* mn_at, int64_t* mx_at);

// The units (sub-volumes, or in layout 1 the packed files) this rank of a
// group of size owns, from every unit's element or cell count: contiguous
// runs, rank r from the first unit at or past its part of the total. Sets
// m.vol's ranges of sub-volumes (and of packed files) for this rank and
// returns the bounds, size + 1 of them.
std::vector<int64_t> own_unit_runs(Model& m, const std::vector<int64_t>& counts, int32_t size, int32_t rank,
                                   bool packed);

// Where this rank's entries of the per-sub-volume runs begin: offsets
// computed from the whole division's counts, minus this base, index the
// rank's own tables.
inline int64_t own_base(const Model& m, const std::vector<int64_t>& off) {
  return m.vol.on && !off.empty() ? off[static_cast<size_t>(m.vol.vol_lo)] : 0;
}

}  // namespace lumo
