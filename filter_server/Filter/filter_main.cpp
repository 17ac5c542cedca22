// Process entry: command line, parameter file, byte-order line and the
// dispatch on the input format.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter_convert.h"
#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"
#include "output_set.h"
#include "parallel.h"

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
  // "--threads N" (or "--threads=N") may stand before or after the file.
  const char* threads_option = nullptr;
  std::vector<char*> files;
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
  if (fp.input_format == InputFormat::vtk) fatal_abort("VTK Not enabled in this build\n", 76, __FILE__);
  // The PLOT3D run is handed the command line as the entry got it, without
  // the thread option, which is the entry's alone.
  std::vector<char*> args = {argc > 0 ? argv[0] : nullptr, files[0], nullptr};
  // One run per output set at a time; the old summaries go before the
  // first output write.
  OutputSetRun set;
  int rc = output_set_begin(fp, set);
  if (rc == 0) rc = convert_input(fp, m, 2, args.data());
  // The commit point: only a run whose every pass ended well gets its
  // summaries, and with them a set that readers take as whole.
  if (rc == 0) rc = output_set_commit(set);
  output_set_release(set);
  std::fflush(stdout);
  log_flush();
  // The thread count is reported here, not in the logs: they are the same
  // whatever the count.
  std::fprintf(stderr, "lumo_filter: %s, %d thread%s\n", rc == 0 ? "finished" : "stopped on an error", threads,
               threads == 1 ? "" : "s");
  return rc == 0 ? 0 : 1;
}
