// Helpers shared by the PLOT3D tests: private log files, scratch
// directories and file contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "filter_io_plot3d/plot3d_status.h"
#include "core/filter_log.h"

namespace lumo {

namespace p3dtest {

// A fresh directory of this process: test runs of other builds or worktrees
// on the same machine never share one.
inline std::string scratch_dir(const std::string& name) {
  std::filesystem::path p =
      std::filesystem::path(::testing::TempDir()) / ("lumo_p3d_" + name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points both logs of this process at files of a scratch directory.
struct Logs {
  std::string dir;
  explicit Logs(const std::string& name) : dir(scratch_dir(name + "_logs")) {
    log_close_all();
    setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
    setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
  }
  ~Logs() { log_close_all(); }
  std::string err() const { return slurp(dir + "/err.0000"); }
  std::string run() const { return slurp(dir + "/run.0000"); }
};

// The fatal-abort line the run would write for a failed status ("" for a
// status that asks for none).
inline std::string abort_text(const plot3d_status& st) {
  if (!st.failed || !st.message) return "";
  return std::string("##!! Error: ") + st.message + ". !!## | Aborting at line " + std::to_string(st.line) + " in " +
         st.file + ".\n";
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

template <class T>
std::vector<T> read_values(const std::string& path) {
  std::string s = slurp(path);
  std::vector<T> v(s.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), s.data(), v.size() * sizeof(T));
  return v;
}

}  // namespace p3dtest

}  // namespace lumo
