// Shared set-up of the UCD binary reader tests: a private directory, the
// two logs moved into it, a parameter record that names one step file per
// step, and the element-in-node tables the step reader needs.
#pragma once

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/fparam.h"
#include "ucdbin_writer.h"
#include "core/volume_model.h"

namespace lumo {

namespace ucdbin_test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line + "\n");
  return out;
}

class Env {
 public:
  Env() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::string(::testing::TempDir()) + "lumo_ucdbin_" + name + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("FILTER_ERRFILE", (dir_ + "/err").c_str(), 1);
    ::setenv("FILTER_LOGFILE", (dir_ + "/run").c_str(), 1);
    log_close_all();
    fp.in_dir = dir_;
    fp.in_prefix = "case";
    fp.in_suffix = ".inp";
    fp.format = "%05d";
    fp.start_step = 1;
    fp.end_step = 1;
  }
  ~Env() {
    log_close_all();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path(int64_t step) const { return step_file_name(fp, step); }
  const std::string& dir() const { return dir_; }

  std::string err() const { return slurp(dir_ + "/err.0000"); }
  std::string run() const { return slurp(dir_ + "/run.0000"); }
  void clear_logs() const {
    log_close_all();
    std::filesystem::remove(dir_ + "/err.0000");
    std::filesystem::remove(dir_ + "/run.0000");
  }

  Fparam fp;

 private:
  std::string dir_;
};

// The element-in-node tables as the time-step stage builds them: for each
// node the 1-based numbers of the elements that use it, in element order.
inline void build_incidence(Model& m) {
  const int64_t nn = m.m_nnodes;
  m.m_node_nelems.assign(static_cast<size_t>(nn), 0);
  m.m_node_elem_start.assign(static_cast<size_t>(nn), 0);
  int64_t k = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e)
    for (int32_t j = 0; j < m.m_nodes_per_type[m.m_elemtypes[e]]; ++j) ++m.m_node_nelems[m.m_connections[k++] - 1];
  for (int64_t i = 1; i < nn; ++i) m.m_node_elem_start[i] = m.m_node_elem_start[i - 1] + m.m_node_nelems[i - 1];
  m.m_node_elems.assign(static_cast<size_t>(m.m_connectsize), 0);
  std::vector<int32_t> fill(static_cast<size_t>(nn), 0);
  k = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e)
    for (int32_t j = 0; j < m.m_nodes_per_type[m.m_elemtypes[e]]; ++j) {
      const int32_t n = m.m_connections[k++] - 1;
      m.m_node_elems[m.m_node_elem_start[n] + fill[n]++] = static_cast<int32_t>(e + 1);
    }
}

// The per-step tables as the time-step stage allocates them.
inline void prepare_steps(const Fparam& fp, Model& m) {
  m.m_nsteps = static_cast<int32_t>(fp.end_step - fp.start_step + 1);
  const size_t n = static_cast<size_t>(m.m_nsteps) * static_cast<size_t>(m.m_nkinds);
  m.m_value_min.assign(n, 0.0f);
  m.m_value_max.assign(n, 0.0f);
  m.mt_nullflag.assign(n, 0);
  m.mt_nulldata.assign(n, 0.0f);
  m.m_values.assign(static_cast<size_t>(m.m_nnodes) * static_cast<size_t>(m.m_nkinds), 0.0f);
  if (m.m_nelemcomponents >= 1) build_incidence(m);
}

inline std::string name_of(const name16& n) { return std::string(n.data(), 16); }
inline std::string padded(const std::string& s) {
  std::string t = s;
  t.resize(16, '\0');
  return t;
}

}  // namespace ucdbin_test

}  // namespace lumo
