// Helpers of the UCD ASCII and STL reader tests: a scratch directory with
// its own run and error logs.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/filter_log.h"
#include "core/io/binio.h"

namespace lumo {

namespace ascii_stl_test {

inline std::string slurp(const std::string& path) {
  InFile f;
  if (!f.open(path, true)) return {};
  std::string s(static_cast<size_t>(f.size()), '\0');
  if (!s.empty() && !f.read(s.data(), s.size())) return {};
  return s;
}

// A fresh directory for one test, with FILTER_ERRFILE / FILTER_LOGFILE
// pointing into it.
class Scratch {
 public:
  explicit Scratch(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(::testing::TempDir()) + "lumo_ascii_stl_" + name + "_" + info->name() + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("FILTER_ERRFILE", (dir_ + "/err").c_str(), 1);
    ::setenv("FILTER_LOGFILE", (dir_ + "/log").c_str(), 1);
  }
  ~Scratch() {
    log_close_all();
    ::unsetenv("FILTER_ERRFILE");
    ::unsetenv("FILTER_LOGFILE");
    std::filesystem::remove_all(dir_);
  }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& file) const { return dir_ + "/" + file; }
  std::string err() const { return slurp(dir_ + "/err.0000"); }
  std::string run() const { return slurp(dir_ + "/log.0000"); }

 private:
  std::string dir_;
};

}  // namespace ascii_stl_test

}  // namespace lumo
