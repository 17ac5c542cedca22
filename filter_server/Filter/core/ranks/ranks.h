// The processes of a run: which share of the work this process does, and the
// few points where the processes of an MPI run meet. Every MPI call of the
// filter is behind these functions (ranks_mpi.cpp); a build without MPI
// compiles ranks_serial.cpp instead, where a run is always one process.
//
// A process started by mpirun or srun is one rank of the run; the same
// binary started on its own is the whole run, exactly as a build without
// MPI. The threads of a rank (parallel.h) never call these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/status.h"

namespace lumo {

// The share of one rank: contiguous groups of the time steps, of the
// sub-volumes and of the packed files of layout 1. Every rank derives every
// rank's share from the same counts, so no ranges need to be sent.
struct RankShare {
  int32_t rank = 0;
  int32_t size = 1;
  int64_t step_lo = 0, step_hi = 0;  // steps [step_lo, step_hi), as numbered in the parameter file
  int64_t vol_lo = 0, vol_hi = 0;    // sub-volumes [vol_lo, vol_hi), 0-based
  int64_t grp_lo = 0, grp_hi = 0;    // packed files [grp_lo, grp_hi) of layout 1, 0-based

  // One process owns everything, whatever the ranges say.
  bool owns_step(int64_t s) const { return size == 1 || (s >= step_lo && s < step_hi); }
  bool owns_volume(int64_t i) const { return size == 1 || (i >= vol_lo && i < vol_hi); }
  bool owns_group(int64_t g) const { return size == 1 || (g >= grp_lo && g < grp_hi); }
  bool parallel() const { return size > 1; }
};

// Part r of n items cut into size contiguous parts of n/size or n/size + 1
// items, the larger ones last: [lo, hi).
void share_range(int64_t n, int32_t size, int32_t r, int64_t& lo, int64_t& hi);

// The share of this process for the steps first..last (inclusive).
RankShare share_of_steps(int64_t first, int64_t last);
// Adds the sub-volume and packed-file parts once the division is known.
void share_volumes(RankShare& s, int64_t nvolumes, int64_t ngroups);

// Starts the run: joins the MPI job when the process was started by a
// launcher (mpirun, srun), and sets mype and numpe. Call once, first.
void par_init(int* argc, char*** argv);
// Ends the run: leaves the MPI job. Returns status unchanged.
int par_finalize(int status);

int32_t par_rank();
int32_t par_size();

// A stage boundary: writes what the logs have collected, then true when
// every rank's stage ended well (ok). When one did not, every rank gets
// false, and rank 0 takes the failure reason of the first failing rank (the
// lowest rank that failed) as the one it reports (log_adopt_failure). One
// process: returns ok.
//
// Every rank must meet at the same boundaries in the same order. Each call
// names its place in the code (file and line, filled in by the compiler where
// it is called); ranks that meet from different
// places have taken different paths and would wait for each other for ever:
// then each writes a line naming both places to its error log and the job
// is ended with MPI_Abort.
bool par_all_ok(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE());
// The lowest rank whose ok was false, or -1 when none was; every rank gets
// the same answer. One process: -1 or 0.
int32_t par_first_failed(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Sends bytes bytes at data from rank 0 to every rank (the same count on
// every rank). Fails after a message in the error log.
lumo::Status par_broadcast(void* data, int64_t bytes);

// Brings rows [lo, hi) of every rank's table to rank 0, where rank r owns
// the rows share_range(nrows, size, r) gives; each row is row_len entries of
// elem_size bytes. Rank 0's table then holds every row; the others' stay as
// they were. Fails after a message in the error log.
lumo::Status par_gather_rows(void* table, int64_t elem_size, int64_t row_len, int64_t nrows);

// Brings every rank's bytes to rank 0: all[r] is rank r's mine (rank 0's
// own included); the other ranks' all is left empty. Every rank calls it at
// the same point. One process: all = {mine}. Fails after a message in the
// error log.
lumo::Status par_gather_bytes(const std::string& mine, std::vector<std::string>& all);

}  // namespace lumo
