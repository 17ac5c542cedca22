// Structured coordinates: a fixed field header (picked by the first byte)
// and the remaining bytes as its coordinate file, read as the driver reads
// them. A success leaves three coordinates for every node and extents that
// hold them (unless a coordinate is NaN).
#include <cmath>

#include "fuzz_common.h"
#include "input/struct_input.h"
#include "struct_cases.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<fuzz::StructCase> cases = fuzz::coord_cases();
  if (size < 1) return 0;
  const fuzz::StructCase& c = cases[data[0] % cases.size()];
  Fparam fp;
  fp.in_dir = fuzz::work_dir();
  fp.field_file = "grid.fld";
  fp.struct_grid = 1;
  fp.start_step = fp.end_step = 1;
  if (c.geom_file) fp.geom_file = "c.dat";
  fuzz::put_file(fuzz::path(fp.field_file), fieldfx::header_text(c.header));
  fuzz::put_file(fuzz::path("c.dat"), data + 1, size - 1);
  Model m;
  model_reset(m);
  FUZZ_CHECK(read_filter_fld(fp, m) == 0);
  FUZZ_CHECK(try_assign(m.m_coords, 3 * m.m_nnodes, 0.0f));
  if (read_struct_geom(fp, m) == 0) {
    FUZZ_CHECK(static_cast<int64_t>(m.m_coords.size()) == 3 * m.m_nnodes);
    // NaN coordinates (garbage bytes) make extents meaningless; the
    // extents are checked on grids without them.
    bool nan = false;
    for (float v : m.m_coords) nan = nan || std::isnan(v);
    for (int64_t n = 0; !nan && n < m.m_nnodes; ++n)
      for (int a = 0; a < 3; ++a) {
        const float v = m.m_coords[static_cast<size_t>(3 * n + a)];
        FUZZ_CHECK(v >= m.grid.min_ext[a] && v <= m.grid.max_ext[a]);
      }
    fuzz::accepted();
  }
  model_release(m);
  return 0;
}
