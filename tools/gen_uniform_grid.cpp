// Writes a uniform structured grid for benchmarks: an AVS field header
// "grid.fld" with N x N x N nodes, two binary float value kinds and STEPS
// steps, one value file per kind and step. With "irregular" the grid is
// irregular instead: the same nodes sheared, their coordinates in one
// interleaved binary file xyz.dat.
// Usage: gen_uniform_grid DIR N STEPS [irregular]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "field_writer.h"

using namespace lumo;

int main(int argc, char** argv) {
  const bool irregular = argc == 5 && std::string(argv[4]) == "irregular";
  if (argc != 4 && !irregular) {
    std::fprintf(stderr, "usage: %s DIR N STEPS [irregular]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int64_t n = std::atoll(argv[2]);
  const int steps = std::atoi(argv[3]);
  fieldfx::Header h;
  h.nstep = steps;
  h.dim1 = h.dim2 = h.dim3 = n;
  h.veclen = 2;
  h.extents = true;
  for (int a = 0; a < 3; ++a) h.max_ext[a] = static_cast<float>(n - 1);
  const int64_t nodes = n * n * n;
  fieldfx::Step coords;
  if (irregular) {
    h.field = "irregular";
    h.extents = false;
    std::vector<float> xyz;
    xyz.reserve(static_cast<size_t>(3 * nodes));
    for (int64_t k = 0; k < n; ++k)
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) {
          xyz.push_back(static_cast<float>(i) + 0.25f * static_cast<float>(j));
          xyz.push_back(static_cast<float>(j) - 0.125f * static_cast<float>(k));
          xyz.push_back(static_cast<float>(k) + 0.0625f * static_cast<float>(i));
        }
    if (!fieldfx::write_interleaved(dir + "/xyz.dat", xyz)) return 1;
    for (int a = 0; a < 3; ++a) {
      fieldfx::Entry c;
      c.number = a + 1;
      c.file = "xyz.dat";
      c.skip = 4 * a;
      c.stride = 3;
      coords.coords.push_back(c);
    }
  }
  std::vector<double> v(static_cast<size_t>(nodes));
  for (int s = 0; s < steps; ++s) {
    fieldfx::Step st;
    if (s == 0) st.coords = coords.coords;
    for (int k = 1; k <= 2; ++k) {
      fieldfx::Entry e;
      e.number = k;
      char name[64];
      std::snprintf(name, sizeof name, "v%d_%d.bin", k, s);
      e.file = name;
      st.values.push_back(e);
      for (int64_t i = 0; i < nodes; ++i) v[static_cast<size_t>(i)] = static_cast<double>((i * k + s) % 1000) * 0.5;
      if (!fieldfx::write_binary(dir + "/" + e.file, fieldfx::Elem::Float, v)) return 1;
    }
    h.steps.push_back(st);
  }
  if (!fieldfx::write_text(dir + "/grid.fld", fieldfx::header_text(h))) return 1;
  std::printf("wrote %s/grid.fld: %lld nodes, 2 kinds, %d steps\n", dir.c_str(), static_cast<long long>(nodes),
              steps);
  return 0;
}
