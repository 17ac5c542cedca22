// Writes a time series of UCD binary files of a mesh that mixes element
// types for the benchmarks of the per-type split: DIR/mix_00001.inp ... a
// box of N x N x N cells, one tetrahedron, pyramid, prism or hexahedron per
// cell, the types taking turns cell by cell (or, with --slabs, four slabs
// of the box), node ids 1, 2, ..., node components "pressure" and
// "velocity" and the element component "density" (tests/fixtures/
// mixed_mesh.h). The first step is a full file, the others data files.
//
//   gen_mixed_ucd DIR N STEPS [--slabs] [--node-data-only]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mixed_mesh.h"
#include "ucdbin_writer.h"

using namespace lumo;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DIR N STEPS [--slabs] [--node-data-only]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int n = std::atoi(argv[2]), steps = std::atoi(argv[3]);
  if (n < 1 || steps < 1) {
    std::fprintf(stderr, "%s: the cell count and the step count must be at least 1\n", argv[0]);
    return 2;
  }
  ucdbin_fx::MixedMeshOptions mo;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--slabs") == 0) mo.slabs = true;
    else if (std::strcmp(argv[i], "--node-data-only") == 0) mo.element_component = false;
    else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  std::filesystem::create_directories(dir);
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_mixed_mesh(n, n, n, {4, 5, 6, 7}, mo);
  for (int s = 1; s <= steps; ++s) {
    ucdbin_fx::Options o;
    o.step_no = s;
    o.step_time = 0.1f * static_cast<float>(s);
    char name[32];
    std::snprintf(name, sizeof name, "/mix_%05d.inp", s);
    const ucdbin_fx::StepValues v = ucdbin_fx::make_hex_values(mesh, s);
    if (!(s == 1 ? ucdbin_fx::write_full_file(dir + name, mesh, v, o) : ucdbin_fx::write_data_file(dir + name, mesh, v, o))) {
      std::fprintf(stderr, "%s: can not write %s%s\n", argv[0], dir.c_str(), name);
      return 1;
    }
  }
  std::printf("%s: %lld nodes, %lld elements, %d steps\n", dir.c_str(), static_cast<long long>(mesh.nnodes()),
              static_cast<long long>(mesh.nelements()), steps);
  return 0;
}
