// The per-type split of a mesh that mixes element types, with the volume
// divided among the ranks (--divide-volume): no rank holds the whole mesh.
//
// Rank r of a group of P reads nodes and elements share_range(n, P, r) of
// the geometry file through the reader's part calls. A per-type file of
// type t holds the type's elements in the mesh's order (ids 1, 2, ...), the
// nodes they name in the mesh's order (numbered 1, 2, ...) and those nodes'
// values (split_types.cpp). Both runs are contiguous pieces of the shares:
// the elements of type t in rank r's share follow those of the ranks
// before it, and so do the nodes of type t in its share of the nodes. So
// every rank writes its own byte ranges of every per-type file, at offsets
// from prefix sums of the per-type counts over the ranks, and rank 0 of the
// group its header, its component headers and its last record.
//
// A node's number in a per-type file is the count of the type's nodes
// before it: the rank whose share holds the node (its directory) marks the
// nodes each type names (one bit per node of its share and type, from the
// connections every rank sends it), counts them, and answers each
// connection with the node's number (its count before the node plus the
// counts of the ranks before it). The node ids must rise through the node
// table (then a connection's id names one node, found in one share), the
// element ids too (the whole read refuses ids twice).
//
// Element data averaged onto the nodes: the directory receives with the
// connections the elements around each node of its share, in the mesh's
// order, and for each step reads those elements' values (runs of element
// ranges) and averages them as one process does.
//
// The groups of --divide-volume=P share the steps; each rank writes its
// ranges of the files of its group's steps. A mesh this can not split
// (ids that do not rise, a step that keeps values of the step before, an
// input read whole) is split as before, every rank holding the whole mesh,
// after one line that says why.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/element_types.h"
#include "core/fparam.h"
#include "core/ranks/ranks.h"
#include "core/reader.h"
#include "core/status.h"
#include "core/volume_model.h"

namespace lumo {

// What a rank holds of the split between its two phases.
struct SplitShares {
  bool on = false;
  RankGroup group;
  int64_t nodes = 0, elements = 0;          // of the whole mesh
  int64_t node_first = 0, node_count = 0;   // this rank's share of the nodes
  int64_t elem_first = 0, elem_count = 0;   // and of the elements
  std::vector<float> xyz;                   // 3 per node of the share
  std::vector<int8_t> types;                // per element of the share
  std::vector<int32_t> materials;           // per element of the share
  std::vector<int32_t> local;               // the share's connections, numbered in their type's file
  // Per type code: one bit per node of the share that an element of the
  // type names; the type's nodes and elements before this rank's and in
  // all.
  std::vector<std::vector<uint64_t>> named;
  int64_t node_base[kTypeTableSize] = {}, node_total[kTypeTableSize] = {};
  int64_t elem_base[kTypeTableSize] = {}, elem_total[kTypeTableSize] = {};
  // Element data: per node of the share, its elements' places [start[i],
  // start[i + 1]) in at, each the place of the element among the elements
  // read (the runs, in order).
  std::vector<int64_t> around_start;
  std::vector<int32_t> around_at;
  std::vector<std::pair<int64_t, int64_t>> elem_runs;
  int64_t elems_read = 0;
};

// Phase 1, before anything is written: the header (unless a pass read it,
// header_read), this rank's shares, the per-type numbering. divided is
// false when the split can not be done this way (said once, in the run log
// and on standard error, unless the run did not ask to divide): the caller
// reads the whole mesh, which has m_types as before the header.
Status read_split_shares(const Fparam& fp, Model& m, InputReader& in, SplitShares& sp, bool header_read,
                         bool& divided);

// Phase 2: this rank's byte ranges of the per-type files of its group's
// steps. Releases the model and the shares, keeping m_types for the
// per-type passes, as split_loaded_mesh does.
Status write_split_shares(const Fparam& fp, Model& m, InputReader& in, SplitShares& sp);

}  // namespace lumo
