// What the PLOT3D fuzz targets share. The readers report every reading
// error as a failed status (the PLOT3D run would end the process with it);
// a target takes such a status as the reader's refusal.
#pragma once

#include <string>

#include "filter_io_plot3d/filter_io_plot3d_config.h"
#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "filter_io_plot3d/plot3d.h"
#include "fuzz_common.h"
#include "plot3d_writer.h"

namespace lumo {

namespace fuzz {

// The encoding bits of a selector byte: binary, big endian, double
// precision, record markers.
inline plot3d_fixture::Encoding encoding_of(uint8_t b) {
  plot3d_fixture::Encoding e;
  e.binary = b & 1;
  e.big_endian = (b >> 1) & 1;
  e.double_precision = (b >> 2) & 1;
  e.markers = (b >> 3) & 1;
  return e;
}

inline Fparam plot3d_params() {
  Fparam fp;
  fp.in_dir = work_dir();
  fp.plot3d_config_file = "p3d.cfg";
  fp.input_format = InputFormat::plot3d;
  fp.struct_grid = 1;
  fp.start_step = fp.end_step = 1;
  return fp;
}

// The data set of st after a read that reported success: block tables of
// nblocks entries, every block's arrays as long as its points.
inline void check_dataset(const plot3d_state& st) {
  const plot3d_dataset* ds = st.dataset.get();
  FUZZ_CHECK(ds != nullptr);
  FUZZ_CHECK(ds->nblocks >= 1);
  FUZZ_CHECK(static_cast<int64_t>(ds->grid_blocks.size()) == ds->nblocks);
  for (const coordinate_block& b : ds->grid_blocks) {
    FUZZ_CHECK(b.i >= 1 && b.j >= 1 && b.k >= 1);
    FUZZ_CHECK(b.npoints == static_cast<int64_t>(b.i) * b.j * b.k);
    FUZZ_CHECK(b.arrays.count == 3 && b.arrays.items.size() >= 3);
    for (int c = 0; c < 3; ++c) FUZZ_CHECK(b.arrays.items[static_cast<size_t>(c)].count == b.npoints);
  }
  if (st.config.solution.file_given) FUZZ_CHECK(static_cast<int64_t>(ds->solution_blocks.size()) == ds->nblocks);
  if (st.config.function.file_given) FUZZ_CHECK(static_cast<int64_t>(ds->function_blocks.size()) == ds->nblocks);
}

// A refused read of a data file names its fatal-abort line; a refusal
// without one (a record opened while another is open) would be a fault of
// the readers.
inline void check_refusal(const plot3d_status& st) {
  FUZZ_CHECK(st.ok() || (st.message != nullptr && st.file != nullptr));
}

// Reads the configuration (which the targets write themselves, so it must
// be accepted) and the grid data set into st as the PLOT3D run does; true
// when the data set was read, and then checked.
inline bool read_dataset(const Fparam& fp, plot3d_state& st) {
  FUZZ_CHECK(read_plot3d_config(fp, st.config).ok());
  const plot3d_status rs = read_grid_dataset(fp, st);
  check_refusal(rs);
  if (!rs.ok()) return false;
  check_dataset(st);
  return true;
}

// The model of block b of the run st as the driver sets it up before its
// steps.
inline void prepare_block(Model& m, plot3d_state& st, int32_t b, int32_t nsteps) {
  model_reset(m);
  m.m_block = b;
  int64_t dims[3];
  plot3d_block_dims(&st, b, dims);
  m.m_nnodes = dims[0] * dims[1] * dims[2];
  m.m_nkinds = plot3d_block_nkinds(&st, b);
  FUZZ_CHECK(prepare_steps(m, nsteps, m.m_nkinds));
  FUZZ_CHECK(try_assign(m.m_coords, 3 * m.m_nnodes, 0.0f));
}

}  // namespace fuzz

}  // namespace lumo
