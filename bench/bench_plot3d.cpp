// PLOT3D input benchmark: a data set of 4 blocks of 128^3 nodes (about 8.4
// million nodes) by default, single precision, binary with record markers,
// 2 steps. Times reading the grid data set and every block's solution
// values of every step, then (when the build has every stage) the whole
// conversion through the binary. The data set and its parameter file stay
// in work_dir (bench/run_plot3d.sh times the conversion against the I/O
// floor with them).
//
//   bench_plot3d [work_dir] [n_layer] [blocks] [edge]   (the default needs about 1 GB of disk)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "filter_io_plot3d/plot3d.h"
#include "core/filter_log.h"
#include "plot3d_writer.h"

using namespace lumo;

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The generator, the Fparam and the per-step tables follow these two, but the parameter text, the
// sol000001.q name and the printed "2 steps" in main are spelled out and must be changed along
// with them.
constexpr int64_t kStart = 1, kEnd = 2;

// Writes grid.xyz, one solution file per step and p3d.cfg into dir, which must exist. It stops
// with false at the first file that cannot be opened or closed.
bool generate(const std::string& dir, int32_t blocks, int32_t edge) {
  using namespace plot3d_fixture;
  Encoding e;
  e.double_precision = false;
  // The cast makes the product 64-bit; in 32 bits it would overflow from edge 1291 on.
  const int64_t n = static_cast<int64_t>(edge) * edge * edge;
  {
    RecordWriter w;
    if (!w.open(dir + "/grid.xyz", e)) return false;
    // begin() is given the record's length in bytes ahead of its data, so it must equal what the
    // puts up to end() add: 4 for the block count, then 12 per block for three 4-byte sizes.
    w.begin(4);
    w.put_int(blocks);
    w.end();
    w.begin(12 * blocks);
    for (int b = 0; b < blocks; ++b) {
      int32_t d[3] = {edge, edge, edge};
      w.put_ints(d, 3);
    }
    w.end();
    std::vector<float> c(static_cast<size_t>(n));
    for (int b = 0; b < blocks; ++b) {
      // One record holds the block's whole x array, then y, then z; at edge 128 that is 3 * 2 097
      // 152 * 4 = 25 165 824 bytes. The buffer c holds one axis at a time.
      w.begin(3 * n * 4);
      for (int axis = 0; axis < 3; ++axis) {
        for (int64_t p = 0; p < n; ++p) {
          // Splits p into grid indices with the first running fastest: at edge 128, p = 16513
          // gives {1, 1, 1}.
          int64_t idx[3] = {p % edge, (p / edge) % edge, p / (static_cast<int64_t>(edge) * edge)};
          float v = static_cast<float>(idx[axis]) * 0.01f;
          // At the default edge a block spans 127 * 0.01 = 1.27 in x, so each block begins where
          // the one before ends. A smaller edge leaves gaps between the blocks and a larger one
          // makes them overlap.
          if (axis == 0) v += static_cast<float>(b) * 1.27f;
          // A gentle bend, so the grid is not a plain lattice.
          if (axis == 2) v += 0.001f * static_cast<float>(idx[0] % 17);
          c[static_cast<size_t>(p)] = v;
        }
        w.put_reals(c.data(), n);
      }
      w.end();
    }
    if (!w.close()) return false;
  }
  std::vector<float> q(static_cast<size_t>(5 * n));
  for (int64_t st = kStart; st <= kEnd; ++st) {
    RecordWriter w;
    if (!w.open(dir + "/" + step_name("sol", st, "q"), e)) return false;
    w.begin(4);
    w.put_int(blocks);
    w.end();
    w.begin(12 * blocks);
    for (int b = 0; b < blocks; ++b) {
      int32_t d[3] = {edge, edge, edge};
      w.put_ints(d, 3);
    }
    w.end();
    for (int b = 0; b < blocks; ++b) {
      w.begin(16);
      float h[4] = {0.5f, 1.0f, 1.0e6f, static_cast<float>(st)};
      w.put_reals(h, 4);
      w.end();
      // Values run from 0 to 499.5 and repeat every 1000 entries. Block and step only shift the
      // pattern, so step 2 of block 0 holds the same numbers as step 1 of block 1.
      for (int64_t p = 0; p < 5 * n; ++p) q[static_cast<size_t>(p)] = static_cast<float>((p * 7 + b + st) % 1000) * 0.5f;
      w.begin(5 * n * 4);
      w.put_reals(q.data(), 5 * n);
      w.end();
    }
    if (!w.close()) return false;
  }
  // The config lines are made from the encoding the files were written with, so the two cannot
  // disagree about precision or markers.
  Encoding cfg = e;
  std::string text = config_lines("coordinate", "grid", "xyz", cfg) + config_lines("solution", "sol", "q", cfg);
  return write_text(dir + "/p3d.cfg", text);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/lumo_bench_plot3d";
  const int n_layer = argc > 2 ? std::atoi(argv[2]) : 2;
  const int32_t blocks = argc > 3 ? std::atoi(argv[3]) : 4;
  const int32_t edge = argc > 4 ? std::atoi(argv[4]) : 128;
  // atoi turns a non-numeric argument into 0, so such a block count or edge is refused here,
  // before the directory is cleared.
  if (blocks < 1 || edge < 2) {
    std::fprintf(stderr, "blocks must be 1 or more and edge 2 or more\n");
    return 2;
  }
  // Deletes everything under work_dir, so it must be a directory kept for this benchmark alone.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/in");
  std::filesystem::create_directories(dir + "/out");
  setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
  setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);

  auto t = Clock::now();
  if (!generate(dir + "/in", blocks, edge)) {
    std::fprintf(stderr, "could not write the data set in %s\n", dir.c_str());
    return 1;
  }
  std::printf("generate: %.3f s (grid %.1f MB, 2 solution files of %.1f MB)\n", seconds_since(t),
              file_size_of(dir + "/in/grid.xyz") / 1e6, file_size_of(dir + "/in/sol000001.q") / 1e6);

  Fparam fp;
  fp.in_dir = dir + "/in";
  fp.plot3d_config_file = "p3d.cfg";
  fp.start_step = kStart;
  fp.end_step = kEnd;
  t = Clock::now();
  plot3d_state run;
  // The config has to be read first, since the grid read works from run.config; the || skips the
  // grid read when the config fails. Both are in the reported time.
  if (!read_plot3d_config(fp, run.config).ok() || !read_grid_dataset(fp, run).ok()) {
    std::fprintf(stderr, "could not read the data set in %s\n", dir.c_str());
    return 1;
  }
  const double grid_s = seconds_since(t);
  std::printf("read grid data set (%d blocks, %lld nodes): %.3f s\n", static_cast<int>(blocks),
              static_cast<long long>(blocks) * edge * edge * edge, grid_s);

  t = Clock::now();
  double checksum = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    // A new Model per block means the arrays of only one block are alive at a time. Allocating and
    // zeroing them is part of the measured time.
    Model m;
    m.m_block = b;
    int64_t dims[3];
    plot3d_block_dims(&run, b, dims);
    m.m_nnodes = dims[0] * dims[1] * dims[2];
    m.m_nkinds = plot3d_block_nkinds(&run, b);
    m.m_nsteps = static_cast<int32_t>(kEnd - kStart + 1);
    m.m_values.assign(static_cast<size_t>(m.m_nnodes * m.m_nkinds), 0.0f);
    // The ranges have a slot per step and kind, whereas m_values has room for a single step, so
    // each step's values must be used before the next read.
    m.m_value_min.assign(static_cast<size_t>(m.m_nsteps * m.m_nkinds), 0.0f);
    m.m_value_max.assign(static_cast<size_t>(m.m_nsteps * m.m_nkinds), 0.0f);
    m.m_coords.assign(static_cast<size_t>(3 * m.m_nnodes), 0.0f);
    if (plot3d_read_block_coords(&run, m) != 0) return 1;
    for (int64_t st = kStart; st <= kEnd; ++st) {
      if (!plot3d_getBlockValuesForTstep(fp, &run, m, st).ok()) {
        std::fprintf(stderr, "could not read block %d of step %lld\n", static_cast<int>(b), static_cast<long long>(st));
        return 1;
      }
      // Takes one value from the middle of the array per block and step, 8 in all by default, so
      // runs with equal arguments can be compared by their sum.
      checksum += m.m_values[static_cast<size_t>(m.m_nnodes * m.m_nkinds / 2)];
    }
  }
  std::printf("\nblock coordinates + solution values of 2 steps: %.3f s (checksum %g)\n", seconds_since(t), checksum);
  plot3d_dataset_reset(run);

  const std::string param = "in_dir=" + dir + "/in\nout_dir=" + dir + "/out\nout_prefix=bench\nstart_step=1\nend_step=2\n" +
                            "n_layer=" + std::to_string(n_layer) + "\nplot3d_config_file=p3d.cfg\n";
  plot3d_fixture::write_text(dir + "/param.txt", param);
  // The filter binary is built next to this benchmark.
  const std::string filter_bin = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lumo_filter").string();
  // The assignments in front of the command hold for the child only and give it log files apart
  // from those set for this process above.
  const std::string cmd = std::string("FILTER_LOGFILE=") + dir + "/brun FILTER_ERRFILE=" + dir + "/berr " +
                          filter_bin + " " + dir + "/param.txt >" + dir + "/stdout 2>&1";
  t = Clock::now();
  // The time includes starting the shell and the filter process, not just the conversion.
  int rc = std::system(cmd.c_str());
  const double conv_s = seconds_since(t);
  if (rc == 0) {
    std::printf("full conversion (n_layer %d): %.3f s\n", n_layer, conv_s);
  } else {
    // A failed conversion is only reported: the read times above still stand and the exit status
    // remains 0. The status shows as -1 when the command did not exit normally.
    std::printf("full conversion not available in this build (status %d; see %s/berr.0000)\n",
                WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, dir.c_str());
  }
  return 0;
}
