/*
 * Node-id check, coordinate extents and run-log lines for a mesh that is already loaded. The
 * extents are computed in parallel pieces and stored in the mesh part, and the log functions only
 * print what is stored there, so the extents must be set before they are logged.
 */
#include "input/ascii_mesh_log.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/filter_log.h"
#include "core/parallel.h"

namespace lumo {

namespace ascii_mesh {

void check_node_ids(Model& m) {
  const int32_t* ids = m.m_ids.data();
  for (int64_t i = 0; i < m.m_nnodes; ++i) {
    // Only the first mismatch is logged: ids 1, 2, 4 stop at i = 2, where 3 was expected.
    if (static_cast<int64_t>(ids[i]) != i + 1) {
      m.run.nodesearch = 1;
      log_message(LOG_RUN, "     mids[%10lld]        : %d\n", static_cast<long long>(i), ids[i]);
      log_message(LOG_RUN, "     Fparam.nodesearch : %d\n", static_cast<int>(m.run.nodesearch));
      return;
    }
  }
}

void compute_extents(MeshPart& m) {
  const int64_t n = m.m_nnodes;
  // Without nodes there is no first point to start from, so the stored extents stay as they were.
  if (n <= 0) return;
  // Pieces in parallel, each from an empty box, then taken in node order
  // into the box of the first point: a side moves only for a coordinate
  // strictly beyond it, so the first of equal values wins and a NaN moves
  // nothing, exactly as in bounds_of_points.
  const float* c = m.m_coords.data();
  constexpr int64_t kPiece = 1 << 16;
  // Rounded up, so 65537 nodes give 2 pieces, the second holding one node.
  const int64_t pieces = (n + kPiece - 1) / kPiece;
  std::vector<Box> part;
  if (!try_resize(part, pieces)) {
    m.set_extents(bounds_of_points(c, n));
    return;
  }
  parallel_ranges(pieces, 1, [&](int64_t a, int64_t b) {
    for (int64_t q = a; q < b; ++q) {
      // Each piece writes only its own box, so the threads need no lock.
      Box& box = part[static_cast<size_t>(q)];
      for (int k = 0; k < 3; ++k) {
        box.min[k] = INFINITY;
        box.max[k] = -INFINITY;
      }
      const int64_t to = std::min(n, (q + 1) * kPiece);
      for (int64_t i = q * kPiece; i < to; ++i) box.extend(c + 3 * i);
    }
  });
  Box all = Box::of(c, c);
  // Merging in piece order keeps the result independent of thread timing, even for 0.0 and -0.0,
  // which compare equal.
  for (const Box& b : part) all.extend(b);
  m.set_extents(all);
}

void set_extents(MeshPart& m) {
  compute_extents(m);
  log_extents(m);
}

void log_extents(const MeshPart& m) {
  log_message(LOG_RUN, "|||| max -> %8.2f, %8.2f, %8.2f\n", m.m_max[0], m.m_max[1], m.m_max[2]);
  log_message(LOG_RUN, "|||| min -> %8.2f, %8.2f, %8.2f\n", m.m_min[0], m.m_min[1], m.m_min[2]);
}

void log_element_counts(const MeshPart& m) {
  log_message(LOG_RUN, "|||| m_nelements       : %10lld\n", static_cast<long long>(m.m_nelements));
  log_message(LOG_RUN, "|||| m_connectsize     : %10lld\n", static_cast<long long>(m.m_connectsize));
  // Each text is passed as the format string, so it must hold exactly one int conversion and fit
  // 32 bytes with its terminator; code is the index into m_types.
  static constexpr struct {
    char text[32];
    int code;
  } lines[12] = {
      {"|||| Trai    (type 2)  : %10d\n", 2},  {"|||| Quad    (type 3)  : %10d\n", 3},
      {"|||| Tetra   (type 4)  : %10d\n", 4},  {"|||| Pyramid (type 5)  : %10d\n", 5},
      {"|||| Prism   (type 6)  : %10d\n", 6},  {"|||| Hexa    (type 7)  : %10d\n", 7},
      {"|||| Trai2   (type 9)  : %10d\n", 9},  {"|||| Quad2   (type10)  : %10d\n", 10},
      {"|||| Tetra2  (type11)  : %10d\n", 11}, {"|||| Pyramid2(type12)  : %10d\n", 12},
      {"|||| Prism2  (type13)  : %10d\n", 13}, {"|||| Hexa2   (type14)  : %10d\n", 14},
  };
  for (const auto& l : lines) log_message(LOG_RUN, l.text, m.m_types[l.code]);
}

}  // namespace ascii_mesh

}  // namespace lumo
