// UCD binary step values: a fixed geometry (a 2 x 1 x 1 hexahedron box with
// two node components and one element component, with or without record
// markers as the first byte says) is read as the driver reads it, then the
// remaining bytes are the file of step 2 through read_ucdbin_data. A
// success leaves the value tables at their sizes.
// A component of datatype 3 or 4 that lists no items takes no bytes of the
// file whatever vector length it declares, so a few hundred bytes can ask
// for kind tables of gigabytes: legal, linear, and a timeout for the fuzzer.
// A 64 MiB limit turns such tables into the reader's allocation error.
#define FUZZ_ALLOCATION_LIMIT (size_t{64} << 20)
#include "division/division.h"
#include "fuzz_common.h"
#include "input/ucd_input.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

Fparam params() {
  Fparam fp;
  fp.in_dir = fuzz::work_dir();
  fp.in_prefix = "case";
  fp.in_suffix = ".inp";
  fp.start_step = 1;
  fp.end_step = 2;
  return fp;
}

// Geometry files of step 1: "case00001.inp" without, "mark00001.inp" with markers.
void write_geometries() {
  static bool done = false;
  if (done) return;
  ucdbin_fx::HexMeshOptions hopt;
  hopt.element_component = true;
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(2, 1, 1, hopt);
  const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, 1);
  for (int markers = 0; markers < 2; ++markers) {
    Fparam fp = params();
    fp.in_prefix = markers ? "mark" : "case";
    ucdbin_fx::Options opt;
    opt.markers = markers != 0;
    FUZZ_CHECK(ucdbin_fx::write_full_file(step_file_name(fp, 1), mesh, v, opt));
  }
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  write_geometries();
  Fparam fp = params();
  fp.in_prefix = (data[0] & 1) ? "mark" : "case";
  fuzz::put_file(step_file_name(fp, 2), data + 1, size - 1);
  Model m;
  model_reset(m);
  FUZZ_CHECK(read_ucdbin_geom(fp, m) == 0);
  FUZZ_CHECK(!m.run.nodesearch || connect_sort(m) == 0);
  m.run.nodesearch = 0;
  FUZZ_CHECK(fuzz::prepare_steps(m, 2, m.m_nkinds));
  if (read_ucdbin_data(fp, m, 2) == 0) {
    fuzz::check_step_tables(m, m.m_nkinds);
    fuzz::check_components(m);
    fuzz::accepted();
  }
  model_release(m);
  return 0;
}
