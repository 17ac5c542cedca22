// Times the three stages of one conversion pass of a parameter file and
// reports the peak resident memory. Usage: bench_convert PARAMFILE
//
// Under mpirun every rank runs its share, and each prints one line with its
// rank; the stages end at the same meeting points as in lumo_filter, so a
// rank's stage time includes waiting for the slowest rank.
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

#include "driver/input_kind.h"
#include "driver/driver_stages.h"
#include "driver/filter_convert.h"
#include "core/filter_log.h"
#include "input/ucd_input.h"
#include "core/parallel.h"
#include "core/ranks/ranks.h"

using namespace lumo;

namespace {
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PARAMFILE\n", argv[0]);
    return 2;
  }
  int threads = 1;
  std::string error;
  if (!choose_thread_count(nullptr, threads, error)) {  // LUMO_THREADS, else every core
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  ThreadLimit limit(threads);
  Fparam fp;
  Model m;
  if (read_filter_param(argv[1], fp) != 0) return 1;
  model_reset(m);
  run_state_begin(fp, m);
  const std::unique_ptr<InputReader> in = make_input_reader(fp);
  if (!in || !in->check(fp, m).ok()) return 1;
  m.m_multi_element = 0;
  PassState ps;
  ps.input = in.get();
  m.shape = in->shape();
  ps.share = share_of_steps(fp.start_step, fp.end_step);
  double t0 = now();
  if (!par_all_ok(geometry_stage(fp, m, ps) == 0)) return 1;
  share_volumes(ps.share, m.m_nvolumes, fp.file_type == OutputLayout::packed ? m.run.out_num : 0);
  double t1 = now();
  if (!par_all_ok(geometry_output(fp, m, ps.share) == 0)) return 1;
  double t2 = now();
  if (!par_all_ok(time_step_stage(fp, m, ps) == 0)) return 1;
  if (!par_all_ok(summary_ranges(fp, m, ps.share) == 0)) return 1;
  double t3 = now();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "rank %d of %d  threads %d  geometry %.3f s  geometry-output %.3f s  steps %.3f s  total %.3f s  peak-rss %.1f "
      "MiB\n",
      par_rank(), par_size(), threads, t1 - t0, t2 - t1, t3 - t2, t3 - t0, static_cast<double>(ru.ru_maxrss) / 1024.0);
  log_flush();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  par_init(&argc, &argv);
  return par_finalize(run(argc, argv));
}
