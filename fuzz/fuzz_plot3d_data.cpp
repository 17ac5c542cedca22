// PLOT3D solution and function files: a fixed grid of two blocks, with a
// configuration in the encoding of the first byte (bits 0-3 as
// encoding_of; bit 4 picks the function file instead of the solution file,
// which then holds 2 variables), the remaining bytes as the step file of
// step 1. The data set is read as the PLOT3D run reads it, then every
// block's values of the step; a success leaves the value tables at their
// sizes.
#include "plot3d_frame.h"

using namespace lumo;

namespace {

// The grid file in each of the 16 encodings, written once.
void write_grids() {
  static bool done = false;
  if (done) return;
  const std::vector<plot3d_fixture::GridBlock> blocks = {plot3d_fixture::lattice_block(2, 2, 2, 0, 0, 0, 1),
                                                         plot3d_fixture::lattice_block(3, 2, 1, -5, 2, 1, 0.5)};
  for (int enc = 0; enc < 16; ++enc)
    FUZZ_CHECK(plot3d_fixture::write_grid(fuzz::path("grid" + std::to_string(enc) + ".xyz"),
                                          fuzz::encoding_of(static_cast<uint8_t>(enc)), blocks));
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  write_grids();
  const int enc = data[0] & 15;
  const bool function = (data[0] >> 4) & 1;
  const plot3d_fixture::Encoding e = fuzz::encoding_of(static_cast<uint8_t>(enc));
  Fparam fp = fuzz::plot3d_params();
  std::string cfg = plot3d_fixture::config_lines("coordinate", "grid" + std::to_string(enc), "xyz", e);
  cfg += function ? plot3d_fixture::config_lines("function", "fun", "f", e)
                  : plot3d_fixture::config_lines("solution", "sol", "q", e);
  fuzz::put_file(fuzz::path(fp.plot3d_config_file), cfg);
  fuzz::put_file(fuzz::path(plot3d_fixture::step_name(function ? "fun" : "sol", 1, function ? "f" : "q")), data + 1,
                 size - 1);
  plot3d_state st;
  if (fuzz::read_dataset(fp, st)) {
    bool all = true;
    for (int32_t b = 0; b < st.dataset->nblocks; ++b) {
      Model m;
      fuzz::prepare_block(m, st, b, 1);
      const plot3d_status vs = plot3d_getBlockValuesForTstep(fp, &st, m, fp.start_step);
      fuzz::check_refusal(vs);
      if (vs.ok())
        fuzz::check_step_tables(m, m.m_nkinds);
      else
        all = false;
      model_release(m);
    }
    if (all) fuzz::accepted();
  }
  return 0;
}
