// Writes a time series of UCD binary files of a hexahedral mesh for the
// benchmarks: DIR/hex_00001.inp ... one full file (geometry and values)
// per step, nodes with a scalar "pressure" and a 3-vector "velocity".
//
//   gen_hex_ucd DIR NX NY NZ STEPS [--markers] [--data-files]
//
// --markers writes Fortran record markers; --data-files writes the steps
// after the first as data files (header and values only).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/fparam.h"
#include "ucdbin_writer.h"

using namespace lumo;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s DIR NX NY NZ STEPS [--markers] [--data-files]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int nx = std::atoi(argv[2]), ny = std::atoi(argv[3]), nz = std::atoi(argv[4]);
  const int steps = std::atoi(argv[5]);
  if (nx < 1 || ny < 1 || nz < 1 || steps < 1) {
    std::fprintf(stderr, "%s: the cell counts and the step count must be at least 1\n", argv[0]);
    return 2;
  }
  ucdbin_fx::Options opt;
  bool data_files = false;
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--markers") == 0) opt.markers = true;
    else if (std::strcmp(argv[i], "--data-files") == 0) data_files = true;
    else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(nx, ny, nz);
  opt.title = "lumo hexahedral benchmark mesh";
  for (int s = 1; s <= steps; ++s) {
    const std::string path = dir + "/hex_" + format_step("%05d", s) + ".inp";
    opt.step_no = s;
    opt.step_time = 0.1f * static_cast<float>(s);
    const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    const bool ok = (data_files && s > 1) ? ucdbin_fx::write_data_file(path, mesh, v, opt)
                                          : ucdbin_fx::write_full_file(path, mesh, v, opt);
    if (!ok) {
      std::fprintf(stderr, "%s: can not write %s\n", argv[0], path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
