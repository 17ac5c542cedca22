// The readers of UCD binary, UCD ASCII, AVS field grids and STL behind the
// reader interface, and the factory that decides the kind of input once.
#include <cstdio>

#include "filter_io_plot3d/plot3d.h"
#include "filter_log.h"
#include "input/input_check.h"
#include "input/reader.h"
#include "input/struct_input.h"
#include "input/ucd_input.h"
#include "io/binio.h"

using lumo::Status;

namespace {

Status failed_with(const char* line) {
  log_message(LOG_ERR, "%s", line);
  return Status::logged();
}

// UCD binary: one geometry file and one file per step (in_prefix, in_suffix,
// format), or the per-type files of a split.
class UcdBinaryReader final : public InputReader {
 public:
  UcdBinaryReader() {
    shape_.splits_types = true;
    shape_.step_files = true;
  }
  Status open(const Fparam&, Model& m) override {
    m.m_nodes_per_type = standard_nodes_per_type;
    return Status::done();
  }
  // One file per step: all of them are there before anything is read,
  // allocated or written for the run's steps.
  Status check(const Fparam& fp, Model&) override { return check_step_files(fp); }
  Status read_geometry(const Fparam& fp, Model& m) override {
    log_message(LOG_RUN, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", fp.ucd_inp.c_str(),
                static_cast<int>(m.m_multi_element));
    log_message(LOG_RUN, "||   read ucd binary data start.\n");
    const int rc = read_ucdbin_geom(fp, m);
    log_message(LOG_RUN, "||   read ucd binary data end.\n");
    return rc != 0 ? failed_with("read_ucdbin_geom error.\n") : Status::done();
  }
  Status read_mesh(const Fparam& fp, Model& m) override { return read_ucdbin_geom(fp, m); }
  Status read_step(const Fparam& fp, Model& m, int64_t step) override {
    return read_ucdbin_data(fp, m, step) != 0 ? failed_with("read_ucdbin_data error.\n") : Status::done();
  }
};

// UCD ASCII: the multi-step (or old single-step) file ucd_inp, read in
// order; its line reader stays open over the run.
class UcdAsciiReader final : public InputReader {
 public:
  UcdAsciiReader() { shape_.splits_types = true; }
  Status open(const Fparam&, Model& m) override {
    m.m_nodes_per_type = standard_nodes_per_type;
    return Status::done();
  }
  Status check(const Fparam& fp, Model& m) override {
    if (read_ucd_inp_file(fp, m) != 0 || check_ucd_ascii_steps(fp, m) != 0)
      return failed_with("read_ucd_inp_file error.\n");
    return Status::done();
  }
  Status read_geometry(const Fparam& fp, Model& m) override {
    log_message(LOG_RUN, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", fp.ucd_inp.c_str(),
                static_cast<int>(m.m_multi_element));
    log_message(LOG_RUN, "||   read ucd ascii data start.\n");
    const Status st = read_mesh(fp, m);
    log_message(LOG_RUN, "||   read ucd ascii data  end.\n");
    return st.failed() ? failed_with("read_ucdbin_geom error.\n") : Status::done();
  }
  Status read_mesh(const Fparam& fp, Model& m) override {
    int rc = find_ucd_step(fp, m, 1);
    if (rc == 0) rc = read_ucd_ascii_geom(fp, m);
    if (rc == 0) rc = read_ucd_ascii_values(fp, m, -1);
    if (m.m_ucd_fp) m.m_ucd_fp->rewind();
    return rc;
  }
  Status read_step(const Fparam& fp, Model& m, int64_t s) override {
    int rc = find_ucd_step(fp, m, s);
    if (rc == 0 && (m.m_ucd_kind == 1 || (m.m_ucd_kind == 2 && s == fp.start_step))) rc = skip_ucd_ascii_geom(fp, m);
    if (rc == 0) rc = read_ucd_ascii_values(fp, m, s);
    return rc != 0 ? failed_with("read_ucdbin_data error.\n") : Status::done();
  }
};

// An AVS field grid: the .fld header (or the struct_grid keys) names the
// coordinate and value files.
class FieldGridReader final : public InputReader {
 public:
  FieldGridReader() { shape_.structured = true; }
  Status open(const Fparam&, Model& m) override {
    m.m_nodes_per_type = standard_nodes_per_type;
    return Status::done();
  }
  Status read_geometry(const Fparam& fp, Model& m) override {
    if (read_filter_fld(fp, m) != 0) return failed_with("read_filter_fld error.\n");
    // Before the grid's tables are allocated or its geometry written.
    if (check_struct_files(fp, m) != 0) return failed_with("read_filter_fld error.\n");
    return Status::done();
  }
  Status read_coordinates(const Fparam& fp, Model& m) override {
    return read_struct_geom(fp, m) != 0 ? failed_with("can not read struct grid.).\n") : Status::done();
  }
  Status read_step(const Fparam& fp, Model& m, int64_t s) override {
    // read_variables_per_step turns the step into its step-table position
    // itself; passing the position here would subtract start_step twice.
    return read_variables_per_step(fp, m, s) != 0 ? failed_with("read_variables_per_step error.\n")
                                                  : Status::done();
  }
};

constexpr float kStlNodeValue = 1.17549435e-38f;  // smallest positive normal float

// An STL surface, ASCII or binary: triangles only, one value per node.
class StlReader : public InputReader {
 public:
  explicit StlReader(bool ascii) : ascii_(ascii) { shape_.surface = true; }
  Status read_geometry(const Fparam& fp, Model& m) override {
    log_message(LOG_RUN, ascii_ ? "INPUT IS STL ASCII.\n" : "INPUT IS STL BINARY.\n");
    const int rc = ascii_ ? stl_ascii_read_geom(fp, m) : stl_bin_read_geom(fp, m);
    if (rc != 0)
      return failed_with(ascii_ ? "stl_ascii_read_geom error in filter_convert .\n"
                                : "stl_bin_read_geom error in filter_convert .\n");
    log_message(LOG_RUN, "INPUT IS STL.\n");
    if (setup_stl_geom(fp, m) != 0) return failed_with("setup_stl_geom error.\n");
    return Status::done();
  }
  Status read_step(const Fparam&, Model& m, int64_t) override {
    log_message(LOG_RUN, "ENTER STL BRANCH.\n");
    for (int64_t n = 0; n < m.m_nnodes; ++n) m.m_values[static_cast<size_t>(n)] = kStlNodeValue;
    return Status::done();
  }

 private:
  bool ascii_;
};

class StlAsciiReader final : public StlReader {
 public:
  StlAsciiReader() : StlReader(true) {}
};
class StlBinaryReader final : public StlReader {
 public:
  StlBinaryReader() : StlReader(false) {}
};

}  // namespace

std::unique_ptr<InputReader> make_input_reader(const Fparam& fp) {
  switch (fp.input_format) {
    case InputFormat::avs:
      if (structured_input(fp)) return std::make_unique<FieldGridReader>();
      if (!fp.ucd_inp.empty()) return std::make_unique<UcdAsciiReader>();
      return std::make_unique<UcdBinaryReader>();
    case InputFormat::stl_ascii:
      return std::make_unique<StlAsciiReader>();
    case InputFormat::stl_binary:
      return std::make_unique<StlBinaryReader>();
    case InputFormat::plot3d:
      return make_plot3d_reader();
    default:
      return nullptr;
  }
}

std::unique_ptr<InputReader> make_per_type_reader() { return std::make_unique<UcdBinaryReader>(); }
