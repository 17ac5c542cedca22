// Process entry: command line, parameter file, byte-order line and the
// dispatch on the input format.
#include <csignal>
#include <cstdio>

#include "filter_convert.h"
#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"
#include "parallel/parallel.h"
#include "output_set.h"

namespace {

// The conversion path of the input format; 0 when every pass ran to its end.
int convert_input(const Fparam& fp, Model& m, int argc, char** argv) {
  switch (fp.input_format) {
    case InputFormat::avs:
      m.m_nodes_per_type = standard_nodes_per_type;
      return filter_convert(fp, m);
    case InputFormat::stl_ascii:
    case InputFormat::stl_binary:
      return filter_convert(fp, m);
    case InputFormat::plot3d:
      return plot3d_run(fp, m, argc, argv);
    default:
      log_message(LOG_ERR, "unknown input format %d.\n", static_cast<int>(fp.input_format));
      return 1;
  }
}

}  // namespace

int filter_main(int argc, char** argv) {
  // A file-size limit (ulimit -f) would otherwise kill the process with
  // SIGXFSZ at the first write past it, leaving an empty error log; ignored,
  // the write fails and is reported like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc != 2) {
    std::fprintf(stderr, "usage:%s [paramfile].\n", argc > 0 ? argv[0] : "lumo_filter");
    return -1;
  }
  Fparam fp;
  Model m;
  int rc = read_filter_param(argv[1], fp);
  if (rc != 0) log_message(LOG_ERR, "read_filter_param error.\n");
  // The ranks of an MPI run meet here first: a rank that could not read the
  // parameter file must not leave the others waiting for it.
  if (!par_all_ok(rc == 0)) return -1;
  log_message(LOG_RUN, "#### %s endian\n", "Little");
  if (fp.input_format == InputFormat::vtk) fatal_abort("VTK Not enabled in this build\n", 76, __FILE__);
  // One run per output set at a time; the old summaries go before the
  // first output write. In an MPI run rank 0 holds the set for every rank:
  // the others write nothing before it has taken the lock and removed the
  // old summaries, and it commits once every rank's passes ended well.
  OutputSetRun set;
  const bool holder = par_rank() == 0;
  rc = holder ? output_set_begin(fp, set) : 0;
  if (par_all_ok(rc == 0))
    rc = convert_input(fp, m, argc, argv);
  else
    rc = 1;
  // The commit point: only a run whose every pass ended well gets its
  // summaries, and with them a set that readers take as whole.
  if (rc == 0 && holder) rc = output_set_commit(set);
  if (!par_all_ok(rc == 0)) rc = 1;
  if (holder) output_set_release(set);
  std::fflush(stdout);
  return rc == 0 ? 0 : 1;
}
