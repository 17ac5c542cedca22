// Times a multi-element-type conversion against the single-type conversion
// of the same number of elements, in the routines the binary runs.
//
//   bench_split WORKDIR [N] [N_LAYER] [interleaved|slabs] [REPEAT]
//
// Generates (once) two UCD binary series of 3 steps in WORKDIR: N^3 cells
// of tetrahedra, pyramids, prisms and hexahedra (mixed/), and N^3
// hexahedra (hex/), both with two node components (4 kinds) and one element
// component. The four types either take turns cell by cell (interleaved,
// the default: every type uses almost every node, so every per-type file
// holds almost the whole node list) or fill four slabs of the box (slabs:
// each node belongs to one type, two at the slab faces). N defaults to 126
// (2.0M elements), N_LAYER to 3. Then times, each REPEAT times (default 3;
// the machine may be shared, so the fastest run of each is reported):
//   hex         one ordinary conversion of the hexahedral series;
//   mixed/split the split into per-type files, and each per-type pass
//               (geometry, geometry output, steps), as filter_convert runs
//               them with multi_element_type=1;
//   mixed/one   the mixed series converted in one pass (no split).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "driver/driver_stages.h"
#include "driver/filter_convert.h"
#include "core/filter_log.h"
#include "core/io/strfmt.h"
#include "mixed_mesh.h"
#include "output/output.h"
#include "driver/split_types.h"
#include "ucdbin_writer.h"

using namespace lumo;

namespace {

namespace fs = std::filesystem;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool write_series(const std::string& dir, const ucdbin_fx::Mesh& mesh) {
  if (fs::exists(dir + "/case00003.inp")) return true;
  fs::create_directories(dir);
  for (int s = 1; s <= 3; ++s) {
    ucdbin_fx::Options o;
    o.step_no = s;
    o.step_time = 0.1f * static_cast<float>(s);
    if (!ucdbin_fx::write_full_file(strfmt("%s/case%05d.inp", dir.c_str(), s), mesh,
                                    ucdbin_fx::make_hex_values(mesh, s), o))
      return false;
  }
  return true;
}

bool params(const std::string& work, const std::string& in, const std::string& out, int layer, int multi,
            Fparam& fp) {
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string path = work + "/bench_split.param";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f,
               "in_dir=%s\nin_prefix=case\nin_suffix=.inp\nstart_step=1\nend_step=3\nn_layer=%d\n"
               "out_dir=%s\nout_prefix=b\nmulti_element_type=%d\n",
               in.c_str(), layer, out.c_str(), multi);
  std::fclose(f);
  fp = Fparam();
  return read_filter_param(path.c_str(), fp) == 0;
}

// One pass of the driver on the model as the pass loop leaves it.
bool one_pass(Fparam& fp, Model& m, PassState& ps, double t[3]) {
  double a = now();
  if (geometry_stage(fp, m, ps) != 0) return false;
  double b = now();
  if (geometry_output(fp, m, ps.share) != 0) return false;
  double c = now();
  if (time_step_stage(fp, m, ps) != 0 || summary_ranges(fp, m, ps.share) != 0) return false;
  double d = now();
  model_release(m);
  model_reset(m);
  t[0] = b - a;
  t[1] = c - b;
  t[2] = d - c;
  return true;
}

double du_mib(const std::string& dir) {
  uintmax_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return static_cast<double>(n) / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [N] [N_LAYER] [interleaved|slabs] [REPEAT]\n", argv[0]);
    return 2;
  }
  const std::string work = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 126;
  const int layer = argc > 3 ? std::atoi(argv[3]) : 3;
  const bool slabs = argc > 4 && std::string(argv[4]) == "slabs";
  const int repeat = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  fs::create_directories(work);
  setenv("FILTER_LOGFILE", (work + "/bench_split.log").c_str(), 1);
  setenv("FILTER_ERRFILE", (work + "/bench_split.err").c_str(), 1);
  const std::string mixed_in = work + (slabs ? "/slabs" : "/mixed") + std::to_string(n);
  const std::string hex_in = work + "/hex" + std::to_string(n);
  {
    ucdbin_fx::HexMeshOptions ho;
    ho.element_component = true;
    if (!write_series(hex_in, ucdbin_fx::make_hex_mesh(n, n, n, ho))) return 1;
    ucdbin_fx::MixedMeshOptions mo;
    mo.slabs = slabs;
    if (!write_series(mixed_in, ucdbin_fx::make_mixed_mesh(n, n, n, {4, 5, 6, 7}, mo))) return 1;
  }
  const long long elems = static_cast<long long>(n) * n * n;
  std::printf("%lld elements per mesh, 3 steps, n_layer %d, types %s, best of %d\n", elems, layer,
              slabs ? "in slabs" : "interleaved", repeat);

  Fparam fp;
  Model m;
  constexpr double kBig = 1e30;
  double hex_best[4] = {kBig, kBig, kBig, kBig};  // geometry, output, steps, total
  double split_best = kBig, split_total_best = kBig, one_best = kBig;
  double pass_best[16][3];
  for (auto& p : pass_best) p[0] = p[1] = p[2] = kBig;
  double hex_mib = 0, split_mib = 0, split_out_mib = 0;

  for (int r = 0; r < repeat; ++r) {
    double t[3];
    // Single type.
    if (!params(work, hex_in, work + "/out_hex", layer, 0, fp)) return 1;
    double h0 = now();
    model_reset(m);
    run_state_begin(fp, m);
    for (int32_t& c : m.m_types) c = 0;
    m.m_multi_element = 0;
    PassState hs;
    if (!one_pass(fp, m, hs, t)) return 1;
    const double hex_total = now() - h0;
    for (int k = 0; k < 3; ++k) hex_best[k] = std::min(hex_best[k], t[k]);
    hex_best[3] = std::min(hex_best[3], hex_total);
    hex_mib = du_mib(work + "/out_hex");
    fs::remove_all(work + "/out_hex");

    // Mixed: the split and one pass per type, as filter_convert runs them.
    if (!params(work, mixed_in, work + "/out_split", layer, 1, fp)) return 1;
    double s0 = now();
    model_reset(m);
    run_state_begin(fp, m);
    for (int32_t& c : m.m_types) c = 0;
    m.m_multi_element = fp.mult_element_type;
    PassState ps;
    if (split_element_types(fp, m) != 0) return 1;
    ps.saved_prefix = fp.out_prefix;
    split_best = std::min(split_best, now() - s0);
    split_mib = du_mib(work + "/out_split");
    for (ps.type_code = 0; ps.type_code < 16; ++ps.type_code) {
      if (m.m_types[ps.type_code] == 0) continue;
      fp.in_dir = fp.out_dir;
      fp.in_prefix = strfmt("%02d-%s", ps.type_code, ps.saved_prefix.c_str());
      fp.out_prefix = fp.in_prefix;
      if (!one_pass(fp, m, ps, t)) return 1;
      for (int k = 0; k < 3; ++k) pass_best[ps.type_code][k] = std::min(pass_best[ps.type_code][k], t[k]);
    }
    split_total_best = std::min(split_total_best, now() - s0);
    split_out_mib = du_mib(work + "/out_split");
    fs::remove_all(work + "/out_split");

    // Mixed, one pass without the split.
    if (!params(work, mixed_in, work + "/out_one", layer, 0, fp)) return 1;
    double o0 = now();
    if (filter_convert(fp, m) != 0) return 1;
    one_best = std::min(one_best, now() - o0);
    fs::remove_all(work + "/out_one");
  }

  std::printf("hex          one pass geometry %6.3f s  geometry-output %6.3f s  steps %6.3f s\n", hex_best[0],
              hex_best[1], hex_best[2]);
  std::printf("hex          total %7.3f s  (output %.0f MiB)\n", hex_best[3], hex_mib);
  std::printf("mixed/split  split %7.3f s  (per-type files %.0f MiB)\n", split_best, split_mib);
  for (int c = 0; c < 16; ++c)
    if (pass_best[c][0] < kBig)
      std::printf("mixed/split  type %2d  geometry %6.3f s  geometry-output %6.3f s  steps %6.3f s\n", c,
                  pass_best[c][0], pass_best[c][1], pass_best[c][2]);
  std::printf("mixed/split  total %7.3f s  = %.2f x hex  (output %.0f MiB)\n", split_total_best,
              split_total_best / hex_best[3], split_out_mib);
  std::printf("mixed/one    total %7.3f s  = %.2f x hex\n", one_best, one_best / hex_best[3]);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak-rss %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
