// A build without MPI: the run is always one process.
#include "core/filter_log.h"
#include "core/ranks/ranks.h"

namespace lumo {

void par_init(int*, char***) {
  // The launcher's environment is not looked at here: a process started by mpirun still becomes
  // rank 0 of 1.
  mype = 0;
  numpe = 1;
}

int par_finalize(int status) { return status; }

int32_t par_rank() { return 0; }
int32_t par_size() { return 1; }

int32_t par_first_failed(bool ok, const char*, int) { return ok ? -1 : 0; }

bool par_all_ok(bool ok, const char*, int) {
  log_flush();
  return ok;
}

lumo::Status par_broadcast(void*, int64_t) { return lumo::Status::done(); }

// share_range(nrows, 1, 0) gives [0, nrows), so the caller's table already holds every row.
lumo::Status par_gather_rows(void*, int64_t, int64_t, int64_t) { return lumo::Status::done(); }

lumo::Status par_gather_bytes(const std::string& mine, std::vector<std::string>& all) {
  // Replaces whatever the caller's vector held before.
  all.assign(1, mine);
  return lumo::Status::done();
}

}  // namespace lumo
