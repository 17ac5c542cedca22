// The multi-step UCD ASCII file: any bytes as ucd_inp, read as the driver
// reads it (step scan, geometry and values of the first step, the
// renumbering, then steps 1 and 2 again as the time-step stage reads them).
// A success leaves a consistent mesh and component tables, and value
// tables at their sizes.
#include "division/division.h"
#include "fuzz_common.h"
#include "input/ucd_input.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fparam fp;
  fp.in_dir = fuzz::work_dir();
  fp.ucd_inp = "multi.inp";
  fp.start_step = 1;
  fp.end_step = 2;
  fuzz::put_file(fuzz::path(fp.ucd_inp), data, size);
  Model m;
  UcdAsciiFile u;
  model_reset(m);
  lumo::Status rc = read_ucd_inp_file(fp, m, u);
  // A file of one step (the old form) is read for that step alone.
  if (rc == 0 && u.nstep < 2) fp.end_step = fp.start_step;
  if (rc == 0) rc = find_ucd_step(fp, u, 1);
  if (rc == 0) rc = read_ucd_ascii_geom(fp, m, u);
  if (rc == 0) rc = read_ucd_ascii_values(fp, m, u, -1);
  if (rc == 0 && u.reader) u.reader->rewind();
  if (rc == 0 && m.run.nodesearch) {
    rc = connect_sort(m);
    m.run.nodesearch = 0;
  }
  if (rc == 0) {
    fuzz::check_mesh(m);
    fuzz::check_components(m);
    FUZZ_CHECK(fuzz::prepare_steps(m, 2, m.m_nkinds));
    for (int64_t s = fp.start_step; rc == 0 && s <= fp.end_step; ++s) {
      rc = find_ucd_step(fp, u, s);
      if (rc == 0 && (u.kind == 1 || (u.kind == 2 && s == fp.start_step)))
        rc = skip_ucd_ascii_geom(fp, m, u);
      if (rc == 0) rc = read_ucd_ascii_values(fp, m, u, s);
      if (rc == 0) fuzz::check_step_tables(m, m.m_nkinds);
    }
    if (rc == 0) fuzz::accepted();
  }
  model_release(m);
  return 0;
}
