// The PLOT3D grid file: a configuration in the encoding of the first byte
// (bits 0-3 as encoding_of, bit 4 iblanks, bit 5 no block count), the
// remaining bytes as the grid file, read as the PLOT3D run reads it. A
// success leaves consistent block tables, and every block's coordinates go
// into the model as the driver takes them.
#include "plot3d_frame.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const plot3d_fixture::Encoding e = fuzz::encoding_of(data[0]);
  const bool iblanks = (data[0] >> 4) & 1, block_count = !((data[0] >> 5) & 1);
  Fparam fp = fuzz::plot3d_params();
  fuzz::put_file(fuzz::path(fp.plot3d_config_file),
                 plot3d_fixture::config_lines("coordinate", "grid", "xyz", e, block_count, iblanks));
  fuzz::put_file(fuzz::path("grid.xyz"), data + 1, size - 1);
  plot3d_state st;
  if (fuzz::read_dataset(fp, st)) {
    for (int32_t b = 0; b < st.dataset->nblocks; ++b) {
      Model m;
      fuzz::prepare_block(m, st, b, 1);
      FUZZ_CHECK(plot3d_read_block_coords(&st, m) == 0);
      model_release(m);
    }
    fuzz::accepted();
  }
  return 0;
}
