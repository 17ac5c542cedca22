// Process entry: command line, parameter file, byte-order line and the
// dispatch on the input format.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter_convert.h"
#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"
#include "parallel.h"

int filter_main(int argc, char** argv) {
  // "--threads N" (or "--threads=N") may stand before or after the file.
  const char* threads_option = nullptr;
  std::vector<const char*> files;
  bool bad_option = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0) {
      if (i + 1 >= argc) bad_option = true;
      else threads_option = argv[++i];
    } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      threads_option = argv[i] + 10;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 1 || bad_option) {
    std::fprintf(stderr, "usage:%s [paramfile].\n", argc > 0 ? argv[0] : "lumo_filter");
    return -1;
  }
  int threads = 1;
  std::string threads_error;
  if (!choose_thread_count(threads_option, threads, threads_error)) {
    std::fprintf(stderr, "lumo_filter: %s\n", threads_error.c_str());
    return -1;
  }
  ThreadLimit limit(threads);
  Fparam fp;
  Model m;
  if (read_filter_param(files[0], fp) != 0) {
    log_message(LOG_ERR, "read_filter_param error.\n");
    return -1;
  }
  log_message(LOG_RUN, "#### %s endian\n", "Little");
  int rc;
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
  log_flush();
  // The thread count is reported here, not in the logs: they are the same
  // whatever the count.
  std::fprintf(stderr, "lumo_filter: %s, %d thread%s\n", rc == 0 ? "finished" : "stopped on an error", threads,
               threads == 1 ? "" : "s");
  return rc == 0 ? 0 : 1;
}
