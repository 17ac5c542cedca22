// Steps the text readers (UCD ASCII, STL) share with the UCD binary
// geometry: the node-id check, the coordinate extents and the per-type count
// lines of the run log.
#pragma once

#include "core/fparam.h"
#include "core/volume_model.h"

namespace lumo {

namespace ascii_mesh {

// At the first node whose id is not its position + 1: sets nodesearch to 1
// and logs the two lines; otherwise leaves nodesearch as it is.
void check_node_ids(Model& m);

// m_min / m_max over the first m_nnodes nodes of m_coords: both start as
// the first node, and only a strictly smaller or larger coordinate replaces
// them (NaN replaces nothing).
void compute_extents(MeshPart& m);
// compute_extents, then the "max ->" and "min ->" lines.
void set_extents(MeshPart& m);
// Only the two run-log lines of the extents.
void log_extents(const MeshPart& m);

// "m_nelements", "m_connectsize" and the twelve per-type count lines.
void log_element_counts(const MeshPart& m);

}  // namespace ascii_mesh

}  // namespace lumo
