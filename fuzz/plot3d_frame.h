// What the PLOT3D fuzz targets share: the readers end the process through
// fatal_abort on every reading error, and libFuzzer counts an exit as a
// crash. These targets are linked with --wrap for fatal_abort, so that the
// call throws PlotAbort instead; the target catches it as the reader's
// refusal and resets the data set. The lumo_filter binary is unchanged.
#pragma once

#include <string>

#include "filter_io_plot3d/filter_io_plot3d_config.h"
#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "filter_io_plot3d/plot3d.h"
#include "fuzz_common.h"
#include "plot3d_writer.h"

struct PlotAbort {};

extern "C" [[noreturn]] void __wrap__Z11fatal_abortPKciS0_(const char*, int, const char*) { throw PlotAbort{}; }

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

// The current data set after a read that reported success: block tables
// of nblocks entries, every block's arrays as long as its points.
inline void check_dataset() {
  plot3d_dataset* ds = plot3d_current_dataset();
  FUZZ_CHECK(ds != nullptr);
  FUZZ_CHECK(ds->nblocks >= 1);
  FUZZ_CHECK(static_cast<int64_t>(ds->grid_blocks.size()) == ds->nblocks);
  for (coordinate_block& b : ds->grid_blocks) {
    FUZZ_CHECK(b.i >= 1 && b.j >= 1 && b.k >= 1);
    FUZZ_CHECK(b.npoints == static_cast<int64_t>(b.i) * b.j * b.k);
    FUZZ_CHECK(b.arrays.count == 3 && b.arrays.items.size() >= 3);
    for (int c = 0; c < 3; ++c) FUZZ_CHECK(b.arrays.items[static_cast<size_t>(c)].count == b.npoints);
  }
  if (plot3d_cfg().solution.file_given) FUZZ_CHECK(static_cast<int64_t>(ds->solution_blocks.size()) == ds->nblocks);
  if (plot3d_cfg().function.file_given) FUZZ_CHECK(static_cast<int64_t>(ds->function_blocks.size()) == ds->nblocks);
}

// The model of one block as the driver sets it up before its steps.
inline void prepare_block(Model& m, int32_t b, int32_t nsteps) {
  int64_t dims[3];
  plot3d_block_dims(b, dims);
  model_reset(m);
  m.m_block = b;
  m.m_nnodes = dims[0] * dims[1] * dims[2];
  m.m_nkinds = plot3d_block_nkinds(b);
  FUZZ_CHECK(prepare_steps(m, nsteps, m.m_nkinds));
  FUZZ_CHECK(try_assign(m.m_coords, 3 * m.m_nnodes, 0.0f));
}

}  // namespace fuzz
