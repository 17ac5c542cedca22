// What the part reads of an ASCII STL file cost, as the ranks of a divided
// run ask them, against the whole read of the same file.
//
//   bench_stl_parts [facets=2000000] [shares=8] [--dir=PATH] [--rounds=N] [--write-only]
//
// --write-only writes DIR/surface.stl and the same facets as a binary
// DIR/surface_bin.stl (when absent) and stops: the inputs of
// bench/run_stl_volume.sh.
// Writes an ASCII STL of `facets` facets (indented, as CAD tools write it),
// then per round times the whole read (stl_ascii_read_geom), the one scan
// that counts the facets and marks where they start (stl_ascii_index: what
// every rank does for its header), and for each of `shares` contiguous
// shares of the nodes the facets that hold them, read from the scan's mark
// at or before the share (what a rank reads) and, for comparison, from the
// start of the file. Prints per round the whole read, the scan, the slowest
// and the summed share reads both ways, and the file's size (the floor is
// `cat` of it: bench/floor.sh).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/fparam.h"
#include "core/volume_model.h"
#include "input/ucd_input.h"
#include "stl_writer.h"

using namespace lumo;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int64_t facets = 2000000;
  int shares = 8, rounds = 3;
  bool write_only = false;
  std::string dir = "/tmp/lumo_bench_stl_parts";
  int pos = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dir=", 6) == 0)
      dir = argv[i] + 6;
    else if (std::strcmp(argv[i], "--write-only") == 0)
      write_only = true;
    else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
      rounds = std::atoi(argv[i] + 9);
    else if (pos++ == 0)
      facets = std::atoll(argv[i]);
    else
      shares = std::atoi(argv[i]);
  }
  if (facets < 1 || shares < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_stl_parts [facets] [shares] [--dir=PATH] [--rounds=N]\n");
    return 2;
  }
  std::filesystem::create_directories(dir);
  ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
  ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
  const std::string path = dir + "/surface.stl", bin_path = dir + "/surface_bin.stl";
  // A strip of facets, written in pieces so that no file lies whole in
  // memory.
  constexpr int64_t kPiece = 1 << 16;
  auto piece = [&](int64_t f0) {
    std::vector<stl_fixture::Facet> part;
    for (int64_t k = f0; k < std::min(facets, f0 + kPiece); ++k) {
      stl_fixture::Facet t;
      t.normal[2] = 1.0f;
      const float x = static_cast<float>(k / 2) * 1.0e-3f, odd = static_cast<float>(k % 2);
      const float y = 0.1f * static_cast<float>(k % 7);
      const float v[3][3] = {{x, y + odd, 0.1f * odd}, {x + 1.0e-3f, y + odd, 0.2f}, {x + odd * 1.0e-3f, y + 1.0f, 0.3f}};
      std::memcpy(t.v, v, sizeof v);
      part.push_back(t);
    }
    return part;
  };
  if (!std::filesystem::exists(path)) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    for (int64_t f0 = 0; f0 < facets; f0 += kPiece) {
      stl_fixture::AsciiOptions o;
      o.endsolid = f0 + kPiece >= facets;
      std::string text = stl_fixture::stl_ascii_text(piece(f0), o);
      if (f0 > 0) text.erase(0, text.find('\n') + 1);  // one "solid" line
      if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
    }
    if (std::fclose(f) != 0) return 1;
  }
  if (write_only) {
    if (std::filesystem::exists(bin_path)) return 0;
    std::FILE* f = std::fopen(bin_path.c_str(), "wb");
    if (!f) return 1;
    char header[80] = "solid strip written by bench_stl_parts";
    const uint32_t n = static_cast<uint32_t>(facets);  // little-endian hosts
    bool ok = std::fwrite(header, 1, 80, f) == 80 && std::fwrite(&n, 4, 1, f) == 1;
    for (int64_t f0 = 0; f0 < facets && ok; f0 += kPiece)
      for (const stl_fixture::Facet& t : piece(f0)) {
        unsigned char rec[50] = {};
        std::memcpy(rec, t.normal, 12);
        std::memcpy(rec + 12, t.v, 36);
        ok = std::fwrite(rec, 1, 50, f) == 50;
      }
    return ok && std::fclose(f) == 0 ? 0 : 1;
  }
  Fparam fp;
  fp.in_dir = dir;
  fp.geom_file = "surface.stl";
  const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1.0e6;
  std::printf("ASCII STL: %lld facets, %.1f MB, %d shares\n", static_cast<long long>(facets), mb, shares);
  for (int round = 0; round < rounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    {
      Model m;
      if (stl_ascii_read_geom(fp, m).failed()) return 1;
    }
    const double whole = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    StlAsciiIndex ix;
    if (stl_ascii_index(fp, ix).failed()) return 1;
    const double scan = seconds_since(t0);
    double marked_max = 0, marked_sum = 0, top_max = 0, top_sum = 0;
    const int64_t nodes = 3 * ix.facets;
    for (int r = 0; r < shares; ++r) {
      const int64_t lo = nodes * r / shares, hi = nodes * (r + 1) / shares;
      const int64_t f0 = lo / 3, f1 = (hi + 2) / 3;
      for (const bool marked : {true, false}) {
        std::vector<float> xyz;
        int64_t closed = 0;
        t0 = std::chrono::steady_clock::now();
        if (stl_ascii_facets(fp, f0, f1 - f0, &xyz, closed, marked ? &ix : nullptr).failed()) return 1;
        const double t = seconds_since(t0);
        (marked ? marked_max : top_max) = std::max(marked ? marked_max : top_max, t);
        (marked ? marked_sum : top_sum) += t;
      }
    }
    std::printf(
        "round %d: whole read %.3f s (%.0f MB/s); scan %.3f s (%.0f MB/s); shares from the marks: slowest %.3f s, "
        "sum %.3f s; from the start: slowest %.3f s, sum %.3f s; the slowest rank's header + share %.3f s "
        "(from the start %.3f s)\n",
        round + 1, whole, mb / whole, scan, mb / scan, marked_max, marked_sum, top_max, top_sum, scan + marked_max,
        scan + top_max);
  }
  return 0;
}
