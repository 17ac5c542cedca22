// What the part reads of a UCD binary data set cost against the whole
// reads, on a generated hexahedral mesh with node and element components.
//
//   bench_parts [cells_per_axis=100] [shares=8] [--dir=PATH] [--datatype=N]
//
// Writes the geometry (a full file, step 1) and a data file (step 2), then
// times the whole reads (read_ucdbin_geom; read_ucdbin_data of step 2, with
// the averaging of the element values) and, for each of `shares` contiguous
// shares of the nodes and of the elements, read_nodes (with ids),
// read_elements, read_step_nodes and read_step_elements of step 2. Prints
// the whole-read times, the slowest and the summed share times, and the
// bytes of the two files (the floor is `cat` of them: bench/floor.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/fparam.h"
#include "core/reader.h"
#include "driver/input_kind.h"
#include "input/ucd_input.h"
#include "ucdbin_writer.h"
#include "core/volume_model.h"

using namespace lumo;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void build_incidence(Model& m) {
  const int64_t nn = m.m_nnodes;
  m.m_node_nelems.assign(static_cast<size_t>(nn), 0);
  m.m_node_elem_start.assign(static_cast<size_t>(nn), 0);
  for (int64_t k = 0; k < m.m_connectsize; ++k) ++m.m_node_nelems[m.m_connections[k] - 1];
  for (int64_t i = 1; i < nn; ++i) m.m_node_elem_start[i] = m.m_node_elem_start[i - 1] + m.m_node_nelems[i - 1];
  m.m_node_elems.assign(static_cast<size_t>(m.m_connectsize), 0);
  std::vector<int32_t> fill(static_cast<size_t>(nn), 0);
  int64_t k = 0;
  for (int64_t e = 0; e < m.m_nelements; ++e)
    for (int32_t j = 0; j < m.m_nodes_per_type[m.m_elemtypes[e]]; ++j, ++k) {
      const int32_t n = m.m_connections[k] - 1;
      m.m_node_elems[m.m_node_elem_start[n] + fill[n]++] = static_cast<int32_t>(e + 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
  int n = 100, shares = 8, datatype = 1;
  std::string dir = "/tmp/lumo_bench_parts";
  int pos = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dir=", 6) == 0)
      dir = argv[i] + 6;
    else if (std::strncmp(argv[i], "--datatype=", 11) == 0)
      datatype = std::atoi(argv[i] + 11);
    else if (pos++ == 0)
      n = std::atoi(argv[i]);
    else
      shares = std::atoi(argv[i]);
  }
  if (n < 1 || shares < 1) return 2;
  std::filesystem::create_directories(dir);
  ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);
  ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);

  Fparam fp;
  fp.in_dir = dir;
  fp.in_prefix = "case";
  fp.in_suffix = ".inp";
  fp.format = "%05d";
  fp.start_step = 1;
  fp.end_step = 2;
  ucdbin_fx::HexMeshOptions mo;
  mo.element_component = true;
  const ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(n, n, n, mo);
  ucdbin_fx::Options opt;
  opt.node_datatype = opt.elem_datatype = datatype;
  if (!ucdbin_fx::write_full_file(step_file_name(fp, 1), mesh, ucdbin_fx::make_hex_values(mesh, 1), opt) ||
      !ucdbin_fx::write_data_file(step_file_name(fp, 2), mesh, ucdbin_fx::make_hex_values(mesh, 2), opt)) {
    std::fprintf(stderr, "bench_parts: can not write the input in %s\n", dir.c_str());
    return 1;
  }

  Model m;
  auto t0 = std::chrono::steady_clock::now();
  if (read_ucdbin_geom(fp, m) != 0) return 1;
  const double t_geom = seconds_since(t0);
  m.m_nsteps = 2;
  m.m_values.assign(static_cast<size_t>(m.m_nnodes * m.m_nkinds), 0.0f);
  m.m_value_min.assign(static_cast<size_t>(2 * m.m_nkinds), 0.0f);
  m.m_value_max = m.m_value_min;
  m.mt_nullflag.assign(static_cast<size_t>(2 * m.m_nkinds), 0);
  m.mt_nulldata.assign(static_cast<size_t>(2 * m.m_nkinds), 0.0f);
  build_incidence(m);
  t0 = std::chrono::steady_clock::now();
  if (read_ucdbin_data(fp, m, 2) != 0) return 1;
  const double t_step = seconds_since(t0);

  const std::unique_ptr<InputReader> in = make_input_reader(fp);
  const int64_t nn = m.m_nnodes, ne = m.m_nelements;
  double max_geom = 0, sum_geom = 0, max_step = 0, sum_step = 0;
  std::vector<float> xyz, values, ev;
  std::vector<int32_t> ids, conn;
  std::vector<int8_t> types;
  for (int r = 0; r < shares; ++r) {
    const NodeRange nr{nn * r / shares, nn * (r + 1) / shares - nn * r / shares};
    const ElementRange er{ne * r / shares, ne * (r + 1) / shares - ne * r / shares};
    t0 = std::chrono::steady_clock::now();
    if (in->read_nodes(fp, nr, xyz, &ids).failed() || in->read_elements(fp, er, conn, types).failed()) return 1;
    const double g = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    if (in->read_step_nodes(fp, 2, {nr}, values).failed() || in->read_step_elements(fp, 2, {er}, ev).failed()) return 1;
    const double s = seconds_since(t0);
    max_geom = std::max(max_geom, g);
    sum_geom += g;
    max_step = std::max(max_step, s);
    sum_step += s;
  }
  const auto bytes = [&](int64_t s) { return static_cast<long long>(std::filesystem::file_size(step_file_name(fp, s))); };
  std::printf("mesh %d^3 hexahedra: %lld nodes, %lld elements, datatype %d, %d shares\n", n,
              static_cast<long long>(nn), static_cast<long long>(ne), datatype, shares);
  std::printf("files: geometry %lld bytes, step %lld bytes\n", bytes(1), bytes(2));
  std::printf("geometry: whole read %.3f s; a share's nodes and elements: slowest %.3f s, all %.3f s\n", t_geom,
              max_geom, sum_geom);
  std::printf("step 2:   whole read %.3f s; a share's node and element values: slowest %.3f s, all %.3f s\n", t_step,
              max_step, sum_step);
  return 0;
}
