// The three stages of one conversion pass, shared by the pass loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/fparam.h"
#include "core/reader.h"
#include "core/ranks/ranks.h"
#include "core/reader.h"
#include "core/status.h"
#include "core/volume_model.h"
#include "driver/split_divided.h"
#include "driver/grid_division.h"
#include "driver/volume_division.h"

namespace lumo {

// State of one call of filter_convert.
struct PassState {
  std::string saved_prefix;  // out_prefix of the run, which names the per-type files
  int type_code = 0;         // element type of the current per-type pass
  bool first_pass = true;    // until the first pass has passed the renumbering
  int64_t mesh_elements = 0; // a per-type run: the elements of the mesh it split
  // Set by the geometry stage of a single-type pass whose mesh mixes element
  // types: the stage ends there, done, with the mesh in the model to be split.
  bool mesh_mixes_types = false;
  // The parameters of a per-type pass: the run's, with in_dir, in_prefix and
  // out_prefix naming the per-type files "%02d-<out_prefix>" in out_dir.
  Fparam type_param;
  RankShare share;  // the steps, sub-volumes and packed files this process writes
  // The reader of the current pass: the run's, or for a per-type pass the
  // reader of the per-type files (owned here, like the reader a stage makes
  // when it is called on its own).
  InputReader* input = nullptr;
  std::unique_ptr<InputReader> type_reader;
  // The volume divided among the ranks: what this rank read of its shares
  // between the two phases of the geometry stage.
  lumo::DividedShare divided;
  // The per-type split with the volume divided: what this rank read of its
  // shares before the split writes (split_divided.h).
  lumo::SplitShares split;
  // A grid divided among the ranks: the positions along its axes.
  lumo::GridAxes grid_axes;
};

// The reader of the pass ps: ps.input, or one made for fp (and m.shape set
// from it) when a stage is called on its own.
InputReader& pass_reader(const Fparam& fp, Model& m, PassState& ps);

// Each stage reports a Status: done when it ran to its end, failed when it
// stopped after writing its message to the error log (the fatal-abort line
// of a fatal status is written where the run ends). In an MPI run every rank runs every
// stage, writing only the files (or byte ranges) of its share; the driver
// meets the other ranks between the stages.
lumo::Status geometry_stage(const Fparam& fp, Model& m, PassState& ps);
lumo::Status geometry_output(const Fparam& fp, Model& m, const RankShare& share);
lumo::Status time_step_stage(const Fparam& fp, Model& m, PassState& ps);
// After the steps: the value ranges of every step gathered on rank 0, which
// appends them to the summary file.
lumo::Status summary_ranges(const Fparam& fp, Model& m, const RankShare& share);

// True for a per-type pass of a mixed-element mesh. A grid or an STL
// surface holds one element type, so it is converted in one pass whatever
// the setting says.
inline bool per_type_run(const Fparam&, const Model& m) { return m.shape.splits_types && m.m_multi_element != 0; }

// Chunks of sub-volumes for the ordered pipelines of the geometry output and
// the steps: about this much work (nodes plus elements, plus a little for
// each file a sub-volume opens), and at most this many sub-volumes.
inline constexpr int64_t kChunkWork = int64_t{1} << 16;
inline constexpr int64_t kChunkItems = 4096;
inline constexpr int64_t kPerFileWork = 2048;

// Threads that create the files of a loop over sub-volumes, each file of
// about bytes_per_file bytes: one per 4 KB of a file, at least two. The file
// system creates the files of one folder one at a time, so where small
// files are made more threads only spin on the folder's lock in the kernel
// (ext4, 1M hexahedra at n_layer 5, 262,146 files: 4.3 s and 24 to 39 s of
// system CPU on 15 threads, 4.0 s and 7.4 s with two creating, 5.1 s of
// system CPU on one thread); larger files keep more threads busy with their
// bytes (n_layer 3, 20 KB files: 0.13 s on two, 0.09 s on 15).
inline constexpr int kCreatingThreads = 2;
inline constexpr int64_t kBytesPerCreatingThread = 4 << 10;
inline int creating_threads(int64_t bytes_per_file) {
  const int64_t t = bytes_per_file / kBytesPerCreatingThread;
  return static_cast<int>(std::clamp<int64_t>(t, kCreatingThreads, 1 << 20));
}

// Running sums of per-sub-volume counts: off[i] is where sub-volume i's
// entries start, off[V] the total. Computed first, so that the sub-volumes
// can then be built in any order. False when the table cannot be had.
inline bool subvolume_offsets(const std::vector<int32_t>& counts, int64_t V, std::vector<int64_t>& off) {
  if (!try_resize(off, V + 1)) return false;
  off[0] = 0;
  for (int64_t i = 0; i < V; ++i)
    off[static_cast<size_t>(i + 1)] = off[static_cast<size_t>(i)] + counts[static_cast<size_t>(i)];
  return true;
}

// Writes msg to the error log: "stop with a message". stop_with also
// returns the failed status for the caller to hand up.
void log_stop(const char* msg);
lumo::Status stop_with(const char* msg);

}  // namespace lumo
