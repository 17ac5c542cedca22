// The PLOT3D configuration file: any bytes through read_plot3d_config. An
// accepted file leaves texts within their field widths and known codes.
#include "plot3d_frame.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fparam fp = fuzz::plot3d_params();
  fuzz::put_file(fuzz::path(fp.plot3d_config_file), data, size);
  plot3d_configuration c;
  if (read_plot3d_config(fp, c).ok()) {
    for (const plot3d_config* k : {&c.coordinate, &c.solution, &c.function}) {
      FUZZ_CHECK(k->file_suffix.size() <= kPlot3dSuffixMax);
      FUZZ_CHECK(k->read_mode == 0 || k->read_mode == 1);
      FUZZ_CHECK(k->mode_endian == 0 || k->mode_endian == 1);
    }
    fuzz::accepted();
  }
  return 0;
}
