// Process entry: command line, parameter file, byte-order line and the
// dispatch on the input format.
#include <cstdio>

#include "filter_convert.h"
#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"
#include "parallel/parallel.h"

int filter_main(int argc, char** argv) {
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
  switch (fp.input_format) {
    case 0:
      m.m_nodes_per_type = standard_nodes_per_type;
      rc = filter_convert(fp, m);
      break;
    case 2:
    case 3:
      rc = filter_convert(fp, m);
      break;
    case 4:
      rc = plot3d_run(fp, m, argc, argv);
      break;
    case 5:
      fatal_abort("VTK Not enabled in this build\n", 76, __FILE__);
    default:
      log_message(LOG_ERR, "unknown input format %d.\n", static_cast<int>(fp.input_format));
      rc = 1;
      break;
  }
  std::fflush(stdout);
  return rc == 0 ? 0 : 1;
}
