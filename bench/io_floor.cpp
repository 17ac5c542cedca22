// The I/O floor of a conversion: read every input file once and write the
// same number of bytes as one stream into the output directory.
// Usage: io_floor OUTDIR OUTBYTES INPUT...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/io/binio.h"

using namespace lumo;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR OUTBYTES INPUT...\n", argv[0]);
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  std::vector<unsigned char> buf(1 << 22);
  long long in_bytes = 0;
  for (int i = 3; i < argc; ++i) {
    InFile f;
    if (!f.open(argv[i])) return 1;
    size_t n;
    while ((n = f.read_some(buf.data(), buf.size())) > 0) in_bytes += static_cast<long long>(n);
  }
  long long out_bytes = std::atoll(argv[2]);
  std::string out = std::string(argv[1]) + "/io_floor.tmp";
  OutFile o;
  if (!o.open(out, "wb")) return 1;
  for (long long left = out_bytes; left > 0;) {
    size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(buf.size())));
    if (!o.write(buf.data(), n)) return 1;
    left -= static_cast<long long>(n);
  }
  if (!o.close()) return 1;
  double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::remove(out.c_str());
  std::printf("io-floor %.3f s  read %lld bytes  wrote %lld bytes\n", dt, in_bytes, out_bytes);
  return 0;
}
