// Process entry: command line, parameter file, byte-order line and the
// dispatch on the input format.
#include <cstdio>

#include "filter_convert.h"
#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"

int filter_main(int argc, char** argv) { return filter_main(argc, argv, nullptr); }

int filter_main(int argc, char** argv, ManifestWriter write_manifest) {
  if (argc != 2) {
    std::fprintf(stderr, "usage:%s [paramfile].\n", argc > 0 ? argv[0] : "lumo_filter");
    return -1;
  }
  Fparam fp;
  Model m;
  if (read_filter_param(argv[1], fp) != 0) {
    log_message(LOG_ERR, "read_filter_param error.\n");
    return -1;
  }
  log_message(LOG_RUN, "#### %s endian\n", "Little");
  m.record.write_manifest = write_manifest;
  m.record.command_line.assign(argv, argv + argc);
  m.record.param_file = argv[1];
  m.record.params = param_values(fp);
  note_input(m.record, argv[1], "parameter_file");
  int rc;
  switch (fp.input_format) {
    case InputFormat::avs:
      m.m_nodes_per_type = standard_nodes_per_type;
      rc = filter_convert(fp, m);
      break;
    case InputFormat::stl_ascii:
    case InputFormat::stl_binary:
      rc = filter_convert(fp, m);
      break;
    case InputFormat::plot3d:
      rc = plot3d_run(fp, m, argc, argv);
      break;
    case InputFormat::vtk:
      fatal_abort("VTK Not enabled in this build\n", 76, __FILE__);
    default:
      log_message(LOG_ERR, "unknown input format %d.\n", static_cast<int>(fp.input_format));
      rc = 1;
      break;
  }
  std::fflush(stdout);
  return rc == 0 ? 0 : 1;
}
