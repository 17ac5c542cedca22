// Structured values: a fixed field header (picked by the first byte) over a
// uniform grid, the remaining bytes as its value file (or as both per-step
// prefix files), steps 1 and 2 read as the time-step stage reads them. A
// success leaves the value tables at their sizes.
#include "fuzz_common.h"
#include "input/struct_input.h"
#include "struct_cases.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<fuzz::StructCase> cases = fuzz::value_cases();
  if (size < 1) return 0;
  const fuzz::StructCase& c = cases[data[0] % cases.size()];
  Fparam fp;
  fp.in_dir = fuzz::work_dir();
  fp.field_file = "grid.fld";
  fp.struct_grid = 1;
  fp.start_step = 1;
  fp.end_step = 2;
  if (c.prefix) {
    fp.in_prefix = "v_";
    fp.format = "%d";
    fuzz::put_file(step_file_name(fp, 1), data + 1, size - 1);
    fuzz::put_file(step_file_name(fp, 2), data + 1, size - 1);
  }
  fuzz::put_file(fuzz::path(fp.field_file), fieldfx::header_text(c.header));
  fuzz::put_file(fuzz::path("c.dat"), data + 1, size - 1);
  Model m;
  model_reset(m);
  FUZZ_CHECK(read_filter_fld(fp, m) == 0);
  FUZZ_CHECK(try_assign(m.m_coords, 3 * m.m_nnodes, 0.0f));
  FUZZ_CHECK(read_struct_geom(fp, m) == 0);
  FUZZ_CHECK(fuzz::prepare_steps(m, 2, m.m_nkinds));
  lumo::FieldGridFiles files;  // as the field-grid reader holds them
  int rc = 0;
  for (int64_t s = fp.start_step; rc == 0 && s <= fp.end_step; ++s) {
    rc = read_variables_per_step(fp, m, files, s).code();
    if (rc == 0) fuzz::check_step_tables(m, m.m_nkinds);
  }
  if (rc == 0) fuzz::accepted();
  model_release(m);
  return 0;
}
