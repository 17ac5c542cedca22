// Process entry: command line, parameter file, byte-order line and the
// dispatch on the input format; what the person at the terminal sees of the
// run beside the logs (warnings, the failure line, progress, the totals).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "filter_convert.h"
#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"
#include "input/vtk/vtk_input.h"
#include "output_set.h"
#include "parallel.h"
#include "ranks/ranks.h"
#include "run_report.h"

#ifndef LUMO_VERSION
#define LUMO_VERSION "unknown"
#endif

namespace {

struct CommandLine {
  enum Action { convert, help, version, usage } action = usage;
  bool quiet = false;
  char* param_file = nullptr;
  const char* threads_option = nullptr;  // the text of --threads, if given
};

// [--quiet] [--threads N] PARAMFILE (the options before or after the file,
// --threads also as --threads=N), or --help / -h, or --version. "--" ends
// the options, for a parameter file whose name starts with "-".
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine cl;
  bool options = true;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    if (options && std::strcmp(a, "--") == 0) {
      options = false;
    } else if (options && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
      cl.action = CommandLine::help;
      return cl;
    } else if (options && std::strcmp(a, "--version") == 0) {
      cl.action = CommandLine::version;
      return cl;
    } else if (options && std::strcmp(a, "--quiet") == 0) {
      cl.quiet = true;
    } else if (options && std::strcmp(a, "--threads") == 0) {
      if (i + 1 >= argc) {
        cl.action = CommandLine::usage;
        return cl;
      }
      cl.threads_option = argv[++i];
    } else if (options && std::strncmp(a, "--threads=", 10) == 0) {
      cl.threads_option = a + 10;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      cl.action = CommandLine::usage;
      return cl;
    } else {
      cl.param_file = a;
      ++files;
    }
  }
  cl.action = files == 1 ? CommandLine::convert : CommandLine::usage;
  return cl;
}

const char* const kHelp =
    "usage: lumo_filter [--quiet] [--threads N] PARAMFILE\n"
    "       lumo_filter --help | --version\n"
    "\n"
    "Converts the volume data that PARAMFILE names (AVS UCD binary or ASCII,\n"
    "STL, an AVS field grid, PLOT3D) into octree sub-volume files and a .svx\n"
    "summary in out_dir.\n"
    "\n"
    "  PARAMFILE   key=value lines, '#' starts a comment; the keys and their\n"
    "              defaults are listed in README.md, section \"Running\"\n"
    "              (in_dir, in_prefix, in_suffix, start_step, end_step,\n"
    "              n_layer, file_type, out_dir, out_prefix, ...)\n"
    "  --quiet     no line of totals at the end when standard error is not a\n"
    "              terminal\n"
    "  --threads N worker threads, 1 to 1024 (default: LUMO_THREADS, else the\n"
    "              cores the process may use); the output is the same for any N\n"
    "  --help, -h  this text\n"
    "  --version   the version\n"
    "\n"
    "The run log is ./lumo_filter.log.0000, the error log ./lumo_filter.err.0000\n"
    "(FILTER_LOGFILE and FILTER_ERRFILE set other base names). Exit status: 0\n"
    "converted, 1 the conversion stopped on an error, 255 wrong command line or\n"
    "parameter file.\n";

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// How long a run is before it shows progress; LUMO_PROGRESS_DELAY (seconds)
// changes it, so that a test can watch a short run.
double progress_delay() {
  const char* v = std::getenv("LUMO_PROGRESS_DELAY");
  if (!v || !*v) return 2.0;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return (end && *end == '\0' && d >= 0.0) ? d : 2.0;
}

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
    case InputFormat::vtk: {
      // The VTK reader looks at its files before anything is read for the
      // passes, and keeps them (parsed) over the run.
      if (!vtk_input_available()) {
        log_message(LOG_ERR, "VTK input is not enabled in this build (it needs expat, zlib, LZ4 and LZMA).\n");
        return 1;
      }
      std::unique_ptr<MeshInput> in = make_vtk_input();
      // Every rank looks at the files; the ranks meet before the passes.
      if (!par_all_ok(in->check(fp, m) == 0)) return 1;
      m.input = in.get();
      const int rc = filter_convert(fp, m);
      m.input = nullptr;
      return rc;
    }
    default:
      log_message(LOG_ERR, "unknown input format %d.\n", static_cast<int>(fp.input_format));
      return 1;
  }
}

}  // namespace

int filter_main(int argc, char** argv) { return filter_main(argc, argv, nullptr); }

int filter_main(int argc, char** argv, ManifestWriter write_manifest) {
  // A file-size limit (ulimit -f) would otherwise kill the process with
  // SIGXFSZ at the first write past it, leaving an empty error log; ignored,
  // the write fails and is reported like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  const auto t0 = std::chrono::steady_clock::now();
  // In an MPI run every rank gets the same command line and comes to the
  // same answer; rank 0 alone says it.
  const bool speaker = par_rank() == 0;
  const CommandLine cl = parse_command_line(argc, argv);
  if (cl.action == CommandLine::help) {
    if (speaker) std::fputs(kHelp, stdout);
    std::fflush(stdout);
    return 0;
  }
  if (cl.action == CommandLine::version) {
    if (speaker) std::printf("lumo_filter %s\n", LUMO_VERSION);
    std::fflush(stdout);
    return 0;
  }
  if (cl.action == CommandLine::usage) {
    if (speaker) std::fprintf(stderr, "usage: lumo_filter PARAMFILE\n");
    return -1;
  }
  int threads = 1;
  std::string threads_error;
  // The thread count may come from the environment, which a launcher can
  // set per rank: the ranks meet here so that none is left waiting for one
  // that refused its count, and the first that refused says why.
  const bool threads_ok = choose_thread_count(cl.threads_option, threads, threads_error);
  if (const int32_t bad = par_first_failed(threads_ok); bad >= 0) {
    if (par_rank() == bad) std::fprintf(stderr, "lumo_filter: %s\n", threads_error.c_str());
    return -1;
  }
  ThreadLimit limit(threads);
  Fparam fp;
  Model m;
  std::vector<std::string> notes;
  int rc = read_filter_param(cl.param_file, fp, &notes);
  if (rc != 0) log_message(LOG_ERR, "read_filter_param error.\n");
  for (const std::string& n : notes) stderr_line("%s", n.c_str());
  // The ranks of an MPI run meet here first: a rank that could not read the
  // parameter file must not leave the others waiting for it.
  if (!par_all_ok(rc == 0)) {
    if (!speaker) return -1;
    if (rc != 0 && ::access(cl.param_file, R_OK) != 0)
      stderr_line("can not read the parameter file %s: %s", cl.param_file, std::strerror(errno));
    else
      report_failure_on_stderr();
    return -1;
  }
  log_message(LOG_RUN, "#### %s endian\n", "Little");
  m.record.write_manifest = write_manifest;
  m.record.command_line.assign(argv, argv + argc);
  m.record.param_file = cl.param_file;
  m.record.params = param_values(fp);
  note_input(m.record, cl.param_file, "parameter_file");

  RunReport report;
  report.totals.out_dir = fp.out_dir;
  report.totals.threads = threads;
  report.totals.ranks = par_size();
  m.report = &report;
  const bool terminal = ::isatty(2) != 0;
  // The PLOT3D run is handed the command line as the entry got it, without
  // the options, which are the entry's alone.
  std::vector<char*> args = {argc > 0 ? argv[0] : nullptr, cl.param_file, nullptr};
  // One run per output set at a time; the old summaries go before the
  // first output write. In an MPI run rank 0 holds the set for every rank:
  // the others write nothing before it has taken the lock and removed the
  // old summaries, and it commits once every rank's passes ended well.
  OutputSetRun set;
  const bool holder = par_rank() == 0;
  if (holder) report.output_set = &set;
  rc = holder ? output_set_begin(fp, set) : 0;
  if (par_all_ok(rc == 0)) {
    // Only rank 0 draws progress, for its own share.
    report.progress.start(terminal && speaker, progress_delay());
    rc = convert_input(fp, m, 2, args.data());
    report.progress.stop();
  } else {
    rc = 1;
  }
  // The commit point: only a run whose every pass ended well on every rank
  // gets its summaries, and with them a set that readers take as whole.
  if (!par_all_ok(rc == 0)) rc = 1;
  if (rc == 0 && holder) rc = output_set_commit(set);
  if (!par_all_ok(rc == 0)) rc = 1;
  // Then each set's manifest, written last, over the committed set. In an
  // MPI run rank 0 writes it from every rank's records: each rank wrote only
  // its own files and byte ranges.
  if (rc == 0) rc = gather_output_sets(m.record);
  if (!par_all_ok(rc == 0)) rc = 1;
  if (rc == 0 && holder) rc = commit_output_sets(m.record);
  if (!par_all_ok(rc == 0)) rc = 1;
  if (holder) output_set_release(set);
  std::fflush(stdout);
  log_flush();
  // One line on standard error for the whole run, from rank 0: the reason of
  // the first rank that failed, or the totals.
  if (rc != 0) {
    if (speaker) report_failure_on_stderr();
    return 1;
  }
  // The totals (with the thread count) go here, not into the logs: those are
  // the same whatever the count.
  if (speaker && (terminal || !cl.quiet)) {
    report.totals.seconds = seconds_since(t0);
    stderr_line("%s", totals_line(report.totals).c_str());
  }
  return 0;
}
