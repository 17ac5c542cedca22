// The per-type UCD binary split of a mesh that mixes element types: each
// type written as a UCD binary mesh of its own, read back and converted.
// A Status: done, or failed after their own message.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "core/fparam.h"
#include "core/status.h"
#include "core/subvolume_span.h"
#include "core/ranks/ranks.h"
#include "core/volume_model.h"

namespace lumo {

class InputReader;  // core/reader.h

// Writes the per-type files of the steps share owns (every step for one
// process), reading the mesh the parameters name.
lumo::Status split_element_types(const Fparam& fp, Model& m, const RankShare& share = RankShare{});
// The two halves of split_element_types: the mesh read (which releases the
// model after a failure), and the split of a mesh already in the model
// (which always releases it). A mesh that a pass has read and found to mix
// types is split with the second alone. Both read through the run's reader.
lumo::Status split_read_mesh(const Fparam& fp, Model& m, InputReader& in);
lumo::Status split_loaded_mesh(const Fparam& fp, Model& m, InputReader& in, const RankShare& share = RankShare{});
// The split's index of the elements by type (split_types.cpp).
struct SplitTypeIndex;
// One per-type file of a step. With the split's index the type's elements
// are taken from it; without one (nullptr) they are gathered by one walk
// over all elements. The type's run is span.elems elements and span.nodes
// nodes from span.node_offset in m_subvolume_nodes (span.sv, leaf and
// element_offset unused).
lumo::Status write_ucdbin(const Fparam& fp, Model& m, int64_t step, int type, const lumo::SubVolumeSpan& span,
                 const SplitTypeIndex* index = nullptr);

}  // namespace lumo
