// Throughput of the text and STL readers, for a list of thread counts:
//  - a UCD ASCII tetrahedral mesh of about a million cells (one node and one
//    cell component): the geometry pass (read_ucd_ascii_geom and the
//    structure pass of read_ucd_ascii_values) and one step read (geometry
//    passed over, values read, cell values averaged onto nodes);
//  - a binary STL of about four million facets: stl_bin_read_geom followed
//    by setup_stl_geom.
// Each figure is the best of three runs on a file the page cache holds, for
// each thread count of the list, next to the floor: reading the file once
// into memory (as cat to /dev/null does).
// Usage: bench_ucd_ascii [cubes-per-edge (55)] [stl-facets (4000000)] [threads (1,2,4,8,15)]
//        bench_ucd_ascii --write PATH [cubes-per-edge (55)]   (only writes the
//        UCD ASCII file, for the whole-run benchmark bench/run_ucd_ascii.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/filter_log.h"
#include "core/parallel.h"
#include "input/ucd_input.h"
#include "core/io/binio.h"
#include "stl_writer.h"
#include "ucd_ascii_writer.h"

using namespace lumo;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The element-in-node tables the time-step stage builds before the first
// step (node ids of the generated mesh are 1..n).
void build_incidence(Model& m) {
  m.m_node_nelems.assign(static_cast<size_t>(m.m_nnodes), 0);
  m.m_node_elem_start.assign(static_cast<size_t>(m.m_nnodes), 0);
  for (int32_t c : m.m_connections) ++m.m_node_nelems[c - 1];
  for (int64_t i = 1; i < m.m_nnodes; ++i)
    m.m_node_elem_start[i] = m.m_node_elem_start[i - 1] + m.m_node_nelems[i - 1];
  m.m_node_elems.assign(m.m_connections.size(), 0);
  std::vector<int32_t> fill(static_cast<size_t>(m.m_nnodes), 0);
  size_t k = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e)
    for (int j = 0; j < m.m_nodes_per_type[m.m_elemtypes[e]]; ++j, ++k) {
      int32_t n = m.m_connections[k] - 1;
      m.m_node_elems[m.m_node_elem_start[n] + fill[n]++] = static_cast<int32_t>(e + 1);
    }
}

// Seconds to read the whole file in 1 MB blocks (best of three).
double read_floor(const std::string& path) {
  double best = 1e30;
  std::vector<char> buf(1 << 20);
  for (int run = 0; run < 3; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
    }
    std::fclose(f);
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

std::vector<int> thread_list(const char* text) {
  std::vector<int> v;
  std::string s = text;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    const int t = std::atoi(s.substr(pos, end - pos).c_str());
    if (t > 0) v.push_back(t);
    pos = end + 1;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--write") {
    int64_t nn = 0, ne = 0;
    if (!ucd_ascii_fixture::write_tet_block(argv[2], argc > 3 ? std::atoi(argv[3]) : 55, &nn, &ne)) return 1;
    std::printf("%lld nodes, %lld tetrahedra\n", static_cast<long long>(nn), static_cast<long long>(ne));
    return 0;
  }
  const int n = argc > 1 ? std::atoi(argv[1]) : 55;
  const int64_t nfacets = argc > 2 ? std::atoll(argv[2]) : 4000000;
  const std::vector<int> threads = thread_list(argc > 3 ? argv[3] : "1,2,4,8,15");
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("lumo_bench_ucd_ascii_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("FILTER_LOGFILE", (dir / "run").c_str(), 1);
  ::setenv("FILTER_ERRFILE", (dir / "err").c_str(), 1);
  int status = 0;

  // UCD ASCII.
  {
    const std::string path = (dir / "tets.inp").string();
    int64_t nn = 0, ne = 0;
    if (!ucd_ascii_fixture::write_tet_block(path, n, &nn, &ne)) return 1;
    const double mb = static_cast<double>(file_size_of(path)) / 1.0e6;
    const double floor = read_floor(path);
    std::printf("UCD ASCII: %lld nodes, %lld tetrahedra, file %.1f MB; reading it: %.3f s, %.0f MB/s\n",
                static_cast<long long>(nn), static_cast<long long>(ne), mb, floor, mb / floor);
    for (int nt : threads) {
      ThreadLimit limit(nt);
      Fparam fp;
      fp.in_dir = dir.string();
      fp.ucd_inp = "tets.inp";
      fp.start_step = fp.end_step = 1;
      // Best of three geometry passes (the machine may be shared).
      Model m;
      UcdAsciiFile u;
      lumo::Status rc;
      double tg = 1e30;
      for (int run = 0; run < 3 && rc == 0; ++run) {
        model_reset(m);
        for (auto& t : m.m_types) t = 0;
        auto t0 = std::chrono::steady_clock::now();
        rc = read_ucd_inp_file(fp, m, u);
        if (rc == 0) rc = find_ucd_step(fp, u, 1);
        if (rc == 0) rc = read_ucd_ascii_geom(fp, m, u);
        if (rc == 0) rc = read_ucd_ascii_values(fp, m, u, -1);
        tg = std::min(tg, seconds_since(t0));
      }
      if (rc != 0) {
        std::printf("UCD ASCII geometry pass failed; see %s\n", (dir / "err.0000").c_str());
        status = 1;
      } else {
        u.reader->rewind();
        m.m_nsteps = 1;
        m.m_value_min.assign(static_cast<size_t>(m.m_nkinds), 0.0f);
        m.m_value_max.assign(static_cast<size_t>(m.m_nkinds), 0.0f);
        m.m_values.assign(static_cast<size_t>(m.m_nnodes * m.m_nkinds), 0.0f);
        build_incidence(m);
        double ts = 1e30;
        for (int run = 0; run < 3 && rc == 0; ++run) {
          u.reader->rewind();
          auto t0 = std::chrono::steady_clock::now();
          rc = find_ucd_step(fp, u, 1);
          if (rc == 0) rc = skip_ucd_ascii_geom(fp, m, u);
          if (rc == 0) rc = read_ucd_ascii_values(fp, m, u, 1);
          ts = std::min(ts, seconds_since(t0));
        }
        if (rc != 0) status = 1;
        std::printf("  %2d threads: geometry + structure pass %.3f s, %5.0f MB/s; step %.3f s, %5.0f MB/s\n", nt, tg,
                    mb / tg, ts, mb / ts);
      }
      u.reader.reset();
    }
    fs::remove(path);
  }

  // Binary STL.
  {
    const std::string path = (dir / "strip.stl").string();
    if (!stl_fixture::write_stl_binary_strip(path, nfacets)) return 1;
    const double mb = static_cast<double>(file_size_of(path)) / 1.0e6;
    ThreadLimit limit(threads.empty() ? available_cores() : threads.back());
    Fparam fp;
    fp.in_dir = dir.string();
    fp.geom_file = "strip.stl";
    int rc = 0;
    double tr = 1e30, tt = 1e30;
    for (int run = 0; run < 3 && rc == 0; ++run) {
      Model m;
      UcdAsciiFile u;
      auto t0 = std::chrono::steady_clock::now();
      rc = stl_bin_read_geom(fp, m).code();
      tr = std::min(tr, seconds_since(t0));
      if (rc == 0) rc = setup_stl_geom(fp, m).code();
      tt = std::min(tt, seconds_since(t0));
    }
    if (rc != 0) status = 1;
    std::printf("STL binary: %lld facets, file %.1f MB\n", static_cast<long long>(nfacets), mb);
    std::printf("  stl_bin_read_geom : %.3f s, %.0f MB/s\n", tr, mb / tr);
    std::printf("  + setup_stl_geom  : %.3f s total, %.0f MB/s\n", tt, mb / tt);
    fs::remove(path);
  }

  log_close_all();
  fs::remove_all(dir);
  return status;
}
