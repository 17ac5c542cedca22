// Checks made before the long read: a run that would stop after hours of
// reading on a missing step file or an output folder that does not exist
// stops at once instead. The error log gets the lines the run would have
// written when it reached the file, so that what it says does not depend
// on when the fault was found.
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "driver_stages.h"
#include "filter_log.h"
#include "io/strfmt.h"
#include "run_report.h"

namespace {

// Why path cannot be read as an input file, or empty when it can.
std::string input_problem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "does not exist" : std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return "can not be read";
  return std::string();
}

// The refusal: the reader's and the caller's lines in the error log, one
// line on standard error.
int refuse_input(const std::string& path, const std::string& what, const std::string& problem,
                 std::initializer_list<const char*> caller_lines, RunReport* report) {
  log_message(LOG_ERR, "can not open %s.\n", path.c_str());
  for (const char* line : caller_lines) log_message(LOG_ERR, "%s", line);
  stderr_line("%s (%s) %s; nothing was converted (details in %s)", path.c_str(), what.c_str(), problem.c_str(),
              log_file_name(LOG_ERR));
  if (report) report->failure_told = true;
  return 1;
}

}  // namespace

int check_before_reading(const Fparam& fp, RunReport* report) {
  // The output folder: the run creates files in it, never the folder.
  struct stat st;
  std::string problem;
  if (::stat(fp.out_dir.c_str(), &st) != 0)
    problem = errno == ENOENT || errno == ENOTDIR ? "does not exist" : std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    problem = "is not a directory";
  else if (::access(fp.out_dir.c_str(), W_OK | X_OK) != 0)
    problem = "is not writable";
  if (!problem.empty()) {
    log_message(LOG_ERR, "out_dir %s %s.\n", fp.out_dir.c_str(), problem.c_str());
    return 1;
  }

  // A series of UCD binary files, one per step: the first is read at once
  // (the geometry); every later one only after the whole geometry is read,
  // divided and written.
  if (fp.input_format == InputFormat::avs && !structured_input(fp) && fp.ucd_inp.empty()) {
    const bool split = fp.mult_element_type != 0;
    for (int64_t s = fp.start_step; s < fp.end_step;) {
      ++s;
      const std::string path = step_file_name(fp, s);
      const std::string why = input_problem(path);
      if (!why.empty())
        return refuse_input(path,
                            strfmt("step %lld of %lld to %lld", static_cast<long long>(s),
                                   static_cast<long long>(fp.start_step), static_cast<long long>(fp.end_step)),
                            why,
                            split ? std::initializer_list<const char*>{"read_ucdbin_data error.\n",
                                                                       "split_element_types error.\n"}
                                  : std::initializer_list<const char*>{"read_ucdbin_data error.\n"},
                            report);
    }
  }
  return 0;
}

int check_field_files(const Fparam& fp, const Model& m) {
  RunReport* report = m.report;
  const std::vector<fld_step_files>& stepf = m.grid.stepf;
  std::set<std::string> seen;
  if (!fp.in_prefix.empty()) {
    for (int64_t s = fp.start_step;; ++s) {
      const std::string path = step_file_name(fp, s);
      const std::string why = input_problem(path);
      if (!why.empty())
        return refuse_input(path, strfmt("values of step %lld", static_cast<long long>(s)), why,
                            {"read_variables_per_step error.\n"}, report);
      if (s >= fp.end_step) break;
    }
  } else {
    // The step table is read from its first entry to the run's last step.
    const int64_t steps = fp.end_step - fp.start_step + 1;
    for (size_t i = 0; i < stepf.size() && static_cast<int64_t>(i) < steps; ++i) {
      for (const fld_file_entry& e : stepf[i].value) {
        if (e.fname.empty() || !seen.insert(e.fname).second) continue;
        const std::string path = fp.in_dir + "/" + e.fname;
        const std::string why = input_problem(path);
        if (!why.empty())
          return refuse_input(path, strfmt("a value file of the field header %s", fp.field_file.c_str()), why,
                              {"read_variables_per_step error.\n"}, report);
      }
    }
  }
  return 0;
}
