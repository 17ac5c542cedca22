// Test frame for the structured-grid readers and the grid division: a fresh
// directory for the input files and both logs, a parameter record pointing
// at it, and an empty model.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "field_writer.h"
#include "core/filter_log.h"
#include "core/fparam.h"
#include "run_binary.h"
#include "core/volume_model.h"

namespace lumo {

class StructEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir("struct");
    log_close_all();
    ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
    ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
    fp = Fparam();
    fp.in_dir = dir;
    fp.field_file = "grid.fld";
    fp.struct_grid = 1;
    fp.start_step = 1;
    fp.end_step = 1;
    model_reset(m);
    m.shape.structured = true;  // what the field grid reader says of its input
  }
  void TearDown() override {
    model_release(m);
    log_close_all();
    ::unsetenv("FILTER_LOGFILE");
    ::unsetenv("FILTER_ERRFILE");
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Empties both logs (the cached descriptors are closed first).
  void clear_logs() {
    log_close_all();
    std::filesystem::remove(dir + "/err.0000");
    std::filesystem::remove(dir + "/run.0000");
  }
  std::string err() const { return read_file(dir + "/err.0000"); }
  std::string runlog() const { return read_file(dir + "/run.0000"); }
  bool write_header(const fieldfx::Header& h) { return fieldfx::write_text(path(fp.field_file), fieldfx::header_text(h)); }
  bool write_header_text(const std::string& text) { return fieldfx::write_text(path(fp.field_file), text); }
  // Sizes the model for the grid as the driver does before the readers run.
  void size_grid(int64_t ndim, int64_t d1, int64_t d2, int64_t d3, int32_t kinds = 1) {
    m.grid.ndim = ndim;
    m.grid.dim1 = d1;
    m.grid.dim2 = d2;
    m.grid.dim3 = d3;
    m.m_nnodes = ndim == 2 ? d1 * d2 : d1 * d2 * d3;
    m.m_nelements = ndim == 2 ? (d1 - 1) * (d2 - 1) : (d1 - 1) * (d2 - 1) * (d3 - 1);
    m.m_nkinds = m.m_ncomponents = kinds;
    m.m_coords.assign(static_cast<size_t>(3 * m.m_nnodes), 0.0f);
  }

  // Descriptors of this process open on dir/name (a reader's file left open
  // shows here).
  static int open_descriptors(const std::string& file) {
    std::error_code ec;
    const std::filesystem::path want = std::filesystem::canonical(file, ec);
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      std::error_code link_ec;
      const std::filesystem::path target = std::filesystem::read_symlink(e.path(), link_ec);
      if (!link_ec && target == want) ++n;
    }
    return n;
  }

  std::string dir;
  Fparam fp;
  Model m;
};

}  // namespace lumo
