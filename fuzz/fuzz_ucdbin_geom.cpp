// UCD binary geometry: any bytes as the step file of start_step through
// read_ucdbin_geom (with and without nodesearch, chosen by the first byte),
// then the renumbering the driver applies; a success leaves a mesh whose
// tables agree with its counts and whose connections all name nodes.
// A component of datatype 3 or 4 that lists no items takes no bytes of the
// file whatever vector length it declares, so a few hundred bytes can ask
// for kind tables of gigabytes: legal, linear, and a timeout for the fuzzer.
// A 64 MiB limit turns such tables into the reader's allocation error.
#define FUZZ_ALLOCATION_LIMIT (size_t{64} << 20)
#include "division/division.h"
#include "fuzz_common.h"
#include "input/ucd_input.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Fparam fp;
  fp.in_dir = fuzz::work_dir();
  fp.in_prefix = "geom";
  fp.in_suffix = ".inp";
  fp.start_step = fp.end_step = 1;
  fp.nodesearch = data[0] & 1;
  fuzz::put_file(step_file_name(fp, 1), data + 1, size - 1);
  Model m;
  model_reset(m);
  run_state_begin(fp, m);
  if (read_ucdbin_geom(fp, m) == 0 && (!m.run.nodesearch || connect_sort(m) == 0)) {
    fuzz::check_mesh(m);
    fuzz::check_components(m);
    fuzz::accepted();
  }
  model_release(m);
  return 0;
}
