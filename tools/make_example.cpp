// Writes the bundled example: three steps of a 16 x 16 x 16 hexahedral mesh
// as UCD binary files DIR/example_00001.inp to example_00003.inp, each a
// full file with the node components "pressure" (scalar) and "velocity"
// (3-vector). Usage: make_example DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "fparam.h"
#include "ucdbin_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ucdbin_fx::HexMeshOptions hopt;
  hopt.spacing = 0.25f;
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(16, 16, 16, hopt);
  ucdbin_fx::Options opt;
  opt.title = "lumo_filter example";
  for (int s = 1; s <= 3; ++s) {
    const std::string path = dir + "/example_" + format_step("%05d", s) + ".inp";
    opt.step_no = s;
    opt.step_time = 0.5f * static_cast<float>(s - 1);
    if (!ucdbin_fx::write_full_file(path, mesh, ucdbin_fx::make_hex_values(mesh, s), opt)) {
      std::fprintf(stderr, "%s: can not write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  std::printf("wrote %s/example_00001.inp .. example_00003.inp (%lld nodes, %lld hexahedra)\n", dir.c_str(),
              static_cast<long long>(mesh.nnodes()), static_cast<long long>(mesh.nelements()));
  return 0;
}
