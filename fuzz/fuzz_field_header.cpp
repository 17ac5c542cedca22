// The AVS field header: any bytes through read_filter_fld. A success leaves
// a grid of 2 or 3 dimensions whose node and cell counts follow from them,
// and a step table of nstep steps with nspace coordinate and veclen value
// entries each; a small uniform grid then gets its coordinates.
// A header of a few bytes can ask for a step table of millions of entries,
// each of them dumped to the run log in six lines: linear, but a timeout
// for the fuzzer. A 2 MiB limit (twice the line reader's buffer) turns such
// tables into the reader's allocation error.
#define FUZZ_ALLOCATION_LIMIT (size_t{2} << 20)
#include "fuzz_common.h"
#include "input/struct_input.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fparam fp;
  fp.in_dir = fuzz::work_dir();
  fp.field_file = "grid.fld";
  fp.struct_grid = 1;
  fp.start_step = fp.end_step = 1;
  fuzz::put_file(fuzz::path(fp.field_file), data, size);
  Model m;
  model_reset(m);
  if (read_filter_fld(fp, m) == 0) {
    FUZZ_CHECK(m.grid.ndim == 2 || m.grid.ndim == 3);
    FUZZ_CHECK(m.grid.dim1 >= 1 && m.grid.dim2 >= 1);
    const int64_t d3 = m.grid.ndim == 3 ? m.grid.dim3 : 1;
    FUZZ_CHECK(d3 >= 1);
    FUZZ_CHECK(m.m_nnodes == m.grid.dim1 * m.grid.dim2 * d3);
    FUZZ_CHECK(m.m_nelements == (m.grid.dim1 - 1) * (m.grid.dim2 - 1) * (m.grid.ndim == 3 ? d3 - 1 : 1));
    FUZZ_CHECK(m.m_nkinds == m.grid.veclen && m.grid.veclen >= 0);
    FUZZ_CHECK(static_cast<int64_t>(m.grid.stepf.size()) == m.grid.nstep);
    for (const fld_step_files& sf : m.grid.stepf) {
      FUZZ_CHECK(static_cast<int64_t>(sf.coord.size()) == m.grid.nspace);
      FUZZ_CHECK(static_cast<int64_t>(sf.value.size()) == m.grid.veclen);
    }
    fuzz::accepted();
    if (m.m_nnodes <= 4096 && m.grid.field.find("uniform") != std::string::npos) {
      FUZZ_CHECK(try_assign(m.m_coords, 3 * m.m_nnodes, 0.0f));
      if (read_struct_geom(fp, m) == 0) FUZZ_CHECK(static_cast<int64_t>(m.m_coords.size()) == 3 * m.m_nnodes);
    }
  }
  model_release(m);
  return 0;
}
