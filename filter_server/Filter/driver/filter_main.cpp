// Process entry: command line, parameter file, byte-order line and the
// dispatch on the input format; what the person at the terminal sees of the
// run beside the logs (warnings, the failure line, progress, the totals).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filter_log.h"
#include "core/reader.h"
#include "driver/filter_convert.h"
#include "driver/input_kind.h"
#include "driver/set_records.h"
#include "driver/output_set.h"
#include "core/parallel.h"
#include "core/ranks/ranks.h"
#include "driver/run_report.h"

namespace lumo {

#ifndef LUMO_VERSION
#define LUMO_VERSION "unknown"
#endif

namespace {

struct CommandLine {
  enum Action { convert, help, version, usage } action = usage;
  bool quiet = false;
  bool strict = false;
  bool force_depth = false;  // --force-depth
  bool no_sync = false;      // --no-sync
  const char* divide_volume = nullptr;  // --divide-volume[=P]: "" or P
  char* param_file = nullptr;
  const char* threads_option = nullptr;  // the text of --threads, if given
  const char* log_dir = nullptr;         // --log-dir, if given
  std::string wrong;                     // what was wrong with it (action usage)
};

// [--quiet] [--strict] [--threads N] [--log-dir DIR] PARAMFILE (the options
// before or after the file, --threads and --log-dir also as --threads=N,
// --log-dir=DIR), or --help / -h, or --version. "--" ends the options, for
// a parameter file whose name starts with "-".
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine cl;
  bool options = true;
  int files = 0;
  auto refuse = [&cl](std::string why) {
    cl.action = CommandLine::usage;
    cl.wrong = std::move(why);
    return cl;
  };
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
    } else if (options && std::strcmp(a, "--strict") == 0) {
      cl.strict = true;
    } else if (options && (std::strcmp(a, "--threads") == 0 || std::strcmp(a, "--log-dir") == 0)) {
      if (i + 1 >= argc) return refuse(std::string(a) + " needs a value");
      (a[2] == 't' ? cl.threads_option : cl.log_dir) = argv[++i];
    } else if (options && std::strcmp(a, "--force-depth") == 0) {
      cl.force_depth = true;
    } else if (options && std::strcmp(a, "--no-sync") == 0) {
      cl.no_sync = true;
    } else if (options && std::strcmp(a, "--divide-volume") == 0) {
      cl.divide_volume = "";
    } else if (options && std::strncmp(a, "--divide-volume=", 16) == 0) {
      cl.divide_volume = a + 16;
    } else if (options && std::strncmp(a, "--threads=", 10) == 0) {
      cl.threads_option = a + 10;
    } else if (options && std::strncmp(a, "--log-dir=", 10) == 0) {
      cl.log_dir = a + 10;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      if (std::strcmp(a, "-V") == 0 || std::strcmp(a, "-v") == 0)
        return refuse(std::string("unknown option ") + a + ": the version is --version");
      return refuse(std::string("unknown option ") + a);
    } else {
      if (files == 1) return refuse(std::string("more than one parameter file: ") + cl.param_file + " and " + a);
      cl.param_file = a;
      ++files;
    }
  }
  if (files == 0) return refuse("no parameter file given");
  cl.action = CommandLine::convert;
  return cl;
}

// The first line stays the short form scripts have always seen.
const char* const kUsage =
    "usage: lumo_filter PARAMFILE\n"
    "       lumo_filter [--quiet] [--strict] [--threads N] [--log-dir DIR]\n"
    "                   [--no-sync] [--force-depth] [--divide-volume[=P]] [--] PARAMFILE\n"
    "       lumo_filter --help | --version\n";

std::string help_text() {
  std::string keys;
  std::string line = "             ";
  for (const std::string& k : param_keys()) {
    if (line.size() + k.size() + 1 > 78) {
      keys += line + "\n";
      line = "             ";
    }
    line += " " + k;
  }
  keys += line + "\n";
  return "usage: lumo_filter [--quiet] [--strict] [--threads N] [--log-dir DIR]\n"
         "                   [--no-sync] [--force-depth] [--divide-volume[=P]] PARAMFILE\n"
         "       lumo_filter --help | --version\n"
         "\n"
         "Converts the volume data that PARAMFILE names (AVS UCD binary or ASCII,\n"
         "STL, an AVS field grid, PLOT3D, VTK unstructured grids) into octree\n"
         "sub-volume files and a .svx summary in out_dir.\n"
         "\n"
         "  PARAMFILE   key=value lines, '#' starts a comment; the keys and their\n"
         "              defaults are listed in docs/parameters.md.\n"
         "              The known keys, in the order a line is matched against them\n"
         "              (the first key found anywhere in the line decides):\n" +
         keys +
         "  --strict    refuse the parameter file when a line draws a warning (no\n"
         "              key, a key inside another word, a value that is no number,\n"
         "              an n_layer above 8) before any input is read;\n"
         "              without it the warning is shown and the run goes on\n"
         "  --quiet     nothing on standard output (the lines some inputs print\n"
         "              there), and no line of totals at the end when standard\n"
         "              error is not a terminal\n"
         "  --threads N worker threads, 1 to 1024 (default: LUMO_THREADS, else the\n"
         "              cores the process may use); the output is the same for any N\n"
         "  --log-dir DIR  both logs in the folder DIR (it must exist), whatever\n"
         "              FILTER_LOGFILE and FILTER_ERRFILE say\n"
         "  --no-sync   do not force the data to the disk before the summary is\n"
         "              committed (scratch runs; also LUMO_NO_SYNC=1)\n"
         "  --force-depth  convert at an n_layer with far more sub-volumes than\n"
         "              elements, which is otherwise refused\n"
         "  --divide-volume[=P]  under MPI, divide the mesh among the ranks, in\n"
         "              groups of P ranks (default: all) that share the steps: each\n"
         "              rank holds only its sub-volumes' share (docs/mpi.md); the\n"
         "              output is the same bytes\n"
         "  --help, -h  this text\n"
         "  --version   the version\n"
         "\n"
         "The run log is ./lumo_filter.log.0000, the error log ./lumo_filter.err.0000\n"
         "(FILTER_LOGFILE and FILTER_ERRFILE set other base names; both are appended\n"
         "to by every run, and the closing line names them). Exit status: 0\n"
         "converted, 1 the conversion stopped on an error, 255 wrong command line or\n"
         "parameter file.\n";
}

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

// The conversion of the run's input; 0 when every pass ran to its end.
int convert_input(const Fparam& fp, Model& m, InputReader* input) {
  if (!input) {
    log_message(LOG_ERR, "unknown input format %d.\n", static_cast<int>(fp.input_format));
    return 1;
  }
  return convert_run(fp, m, *input);
}

// convert_input, where memory that runs out in any thread (the pools hand
// their exceptions to the thread that waits for them) ends the run like a
// table that could not be allocated: the stage's line, status 1, and the
// output set released as after any failure.
int convert_guarded(const Fparam& fp, Model& m, InputReader* input, const RunReport& report) {
  try {
    return convert_input(fp, m, input);
  } catch (const std::bad_alloc&) {
    log_message(LOG_ERR, "can not allocate memory(%s).\n", report.progress.label().c_str());
  } catch (const std::length_error&) {
    log_message(LOG_ERR, "can not allocate memory(%s).\n", report.progress.label().c_str());
  } catch (const std::system_error& e) {
    log_message(LOG_ERR, "can not start a thread (%s) while %s.\n", e.what(), report.progress.label().c_str());
  }
  return 1;
}

}  // namespace

int filter_main(int argc, char** argv) { return filter_main(argc, argv, nullptr); }

int filter_main(int argc, char** argv, ManifestWriter write_manifest) {
  // A file-size limit (ulimit -f) would otherwise kill the process with
  // SIGXFSZ at the first write past it, leaving an empty error log; ignored,
  // the write fails and is reported like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  end_on_thread_failure();
  const auto t0 = std::chrono::steady_clock::now();
  // In an MPI run every rank gets the same command line and comes to the
  // same answer; rank 0 alone says it.
  const bool speaker = par_rank() == 0;
  const CommandLine cl = parse_command_line(argc, argv);
  if (cl.action == CommandLine::help) {
    if (speaker) std::fputs(help_text().c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (cl.action == CommandLine::version) {
    if (speaker) std::printf("lumo_filter %s\n", LUMO_VERSION);
    std::fflush(stdout);
    return 0;
  }
  if (cl.action == CommandLine::usage) {
    if (speaker) std::fprintf(stderr, "%slumo_filter: %s (see lumo_filter --help)\n", kUsage, cl.wrong.c_str());
    return -1;
  }
  if (cl.log_dir) {
    struct stat st {};
    std::string why;
    if (::stat(cl.log_dir, &st) != 0)
      why = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
      why = "not a folder";
    else if (::access(cl.log_dir, W_OK | X_OK) != 0)
      why = std::strerror(errno);
    if (!why.empty()) {
      if (speaker)
        std::fprintf(stderr, "%slumo_filter: --log-dir %s: the logs can not go there (%s)\n", kUsage, cl.log_dir,
                     why.c_str());
      return -1;
    }
    log_set_folder(cl.log_dir);
  }
  // --quiet: standard output carries nothing (the specified console lines
  // of some inputs, "can not open P ." of a parameter file that can not be
  // read, which standard error says as well).
  if (cl.quiet) {
    std::fflush(stdout);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
      ::close(null_fd);
    }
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
  // --divide-volume=P: groups of P ranks each, every rank in one.
  if (cl.divide_volume && *cl.divide_volume) {
    char* end = nullptr;
    const long p = std::strtol(cl.divide_volume, &end, 10);
    if (*end != '\0' || p < 1 || par_size() % p != 0) {
      if (speaker)
        std::fprintf(stderr, "%slumo_filter: --divide-volume=%s: P must be a whole number of ranks that divides the %d ranks of the run\n",
                     kUsage, cl.divide_volume, static_cast<int>(par_size()));
      return -1;
    }
  }
  // The pool's threads are started here, while the memory they need is
  // there; a process that can start fewer runs on half of those and says
  // so: at the edge of its memory, a pool thread takes more than its start
  // (its own tables), and the run needs the rest.
  std::string thread_why;
  if (const int can = startable_threads(threads, thread_why); can < threads) {
    const int use = std::max(1, can / 2);
    if (speaker)
      stderr_line("only %d of %d threads could be started (%s): running on %d", can, threads, thread_why.c_str(), use);
    threads = use;
  }
  ThreadLimit limit(threads);
  start_pool_threads(threads);
  Fparam fp;
  Model m;
  ParamNotes notes;
  notes.strict = cl.strict;
  int rc = read_filter_param(cl.param_file, fp, &notes).code();
  if (rc != 0) log_message(LOG_ERR, "read_filter_param error.\n");
  for (const std::string& n : notes.lines) stderr_line("%s", n.c_str());
  fp.force_depth = cl.force_depth;
  if (cl.divide_volume) fp.volume_ranks = *cl.divide_volume ? std::atoi(cl.divide_volume) : -1;
  const char* no_sync = std::getenv("LUMO_NO_SYNC");
  fp.durable = !cl.no_sync && !(no_sync && std::strcmp(no_sync, "1") == 0);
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
  // A parameter file that names no input at all (an empty file, say) would
  // have the run look for UCD binary step files named by the step number
  // alone: said as what it is, unless such a file is there.
  if (names_no_input(fp)) {
    const std::string first = step_file_name(fp, fp.start_step);
    if (::access(first.c_str(), F_OK) != 0) {
      log_message(LOG_ERR,
                  "%s names no input: no ucd_inp, stl_ascii_file, stl_bin_file, field_file, geom_file, "
                  "plot3d_config_file, in_prefix or in_suffix line (the run would read %s).\n",
                  cl.param_file, first.c_str());
      if (speaker) report_failure_on_stderr();
      return -1;
    }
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
  // The kind of input is decided here, once: the driver and the writers ask
  // the reader, never the format.
  const std::unique_ptr<InputReader> input = make_input_reader(fp);
  // One run per output set at a time; the old summaries go before the
  // first output write. In an MPI run rank 0 holds the set for every rank:
  // the others write nothing before it has taken the lock and removed the
  // old summaries, and it commits once every rank's passes ended well.
  OutputSetRun set;
  const bool holder = par_rank() == 0;
  if (holder) report.output_set = &set;
  rc = holder ? output_set_begin(fp, input ? input->shape() : InputShape{}, set) : 0;
  if (par_all_ok(rc == 0)) {
    // Only rank 0 draws progress, for its own share.
    report.progress.start(terminal && speaker, progress_delay());
    rc = convert_guarded(fp, m, input.get(), report);
    report.progress.stop();
  } else {
    rc = 1;
  }
  // The commit: only a run whose every pass ended well on every rank gets
  // its summaries, and with them a set that readers take as whole. First
  // each set's manifest, listing the summary under its final name: in an
  // MPI run rank 0 writes it from every rank's records (each rank wrote
  // only its own files and byte ranges).
  if (!par_all_ok(rc == 0)) rc = 1;
  if (rc == 0) rc = gather_output_sets(m.record).code(1);
  if (!par_all_ok(rc == 0)) rc = 1;
  if (rc == 0 && holder) rc = commit_output_sets(m.record).code(1);
  if (!par_all_ok(rc == 0)) rc = 1;
  // Then everything written (data, summary temporaries, manifests) reaches
  // the disk, on every rank for its own files, before the summaries are
  // renamed, the run's last act.
  if (rc == 0 && fp.durable) rc = sync_output_folder(fp.out_dir, fp.out_prefix);
  if (!par_all_ok(rc == 0)) rc = 1;
  if (rc == 0 && holder) rc = output_set_commit(set, fp.durable);
  if (!par_all_ok(rc == 0)) rc = 1;
  if (holder) output_set_release(set);
  std::fflush(stdout);
  log_flush();
  // One line on standard error for the whole run, from rank 0: the reason of
  // the first rank that failed, or the totals.
  if (rc != 0) {
    if (speaker) report_failure_on_stderr();
    run_ended(1);
    return 1;
  }
  // The totals (with the thread count) go here, not into the logs: those are
  // the same whatever the count.
  if (speaker && (terminal || !cl.quiet)) {
    report.totals.seconds = seconds_since(t0);
    stderr_line("%s; logs %s, %s", totals_line(report.totals).c_str(), log_file_path(LOG_RUN).c_str(),
                log_file_path(LOG_ERR).c_str());
  }
  run_ended(0);
  return 0;
}

}  // namespace lumo
