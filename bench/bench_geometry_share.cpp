// How the ranks of an MPI run best get the geometry: every rank reads the
// geometry file itself, or rank 0 reads it and broadcasts the mesh tables.
// Usage (under mpirun): bench_geometry_share PARAMFILE   (UCD binary input)
// Prints, on rank 0, the time of each way from the moment every rank is
// ready to the moment every rank holds the mesh.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/filter_log.h"
#include "core/fparam.h"
#include "input/ucd_input.h"
#include "core/ranks/ranks.h"
#include "core/volume_model.h"

using namespace lumo;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class T>
bool share_table(std::vector<T>& t) {
  int64_t n = static_cast<int64_t>(t.size());
  if (par_broadcast(&n, sizeof n).failed()) return false;
  if (par_rank() != 0) t.resize(static_cast<size_t>(n));
  return par_broadcast(t.data(), n * static_cast<int64_t>(sizeof(T))).ok();
}

int run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PARAMFILE\n", argv[0]);
    return 2;
  }
  Fparam fp;
  if (read_filter_param(argv[1], fp) != 0) return 1;
  double t_each, t_bcast;
  {
    Model m;
    model_reset(m);
    run_state_begin(fp, m);
    if (!par_all_ok(true)) return 1;
    const double t0 = now();
    const bool ok = read_ucdbin_geom(fp, m) == 0;
    if (!par_all_ok(ok)) return 1;
    t_each = now() - t0;
  }
  {
    Model m;
    model_reset(m);
    run_state_begin(fp, m);
    if (!par_all_ok(true)) return 1;
    const double t0 = now();
    const bool ok = par_rank() != 0 || read_ucdbin_geom(fp, m) == 0;
    if (!par_all_ok(ok)) return 1;
    if (!share_table(m.m_coords) || !share_table(m.m_connections) || !share_table(m.m_ids) ||
        !share_table(m.m_elemtypes) || !share_table(m.m_elemids) || !share_table(m.m_materials))
      return 1;
    if (!par_all_ok(true)) return 1;
    t_bcast = now() - t0;
  }
  if (par_rank() == 0)
    std::printf("ranks %d  every rank reads %.3f s  rank 0 reads and broadcasts %.3f s\n", par_size(), t_each,
                t_bcast);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  par_init(&argc, &argv);
  return par_finalize(run(argc, argv));
}
