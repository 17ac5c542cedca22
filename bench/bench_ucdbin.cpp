// Speed and memory of the UCD binary readers on a generated hexahedral mesh.
//
//   bench_ucdbin [cells_per_axis=100] [options]
//     --markers        write Fortran record markers
//     --desc2          node layout desc_type 2 (ids, x, y, z records)
//     --datatype=N     component datatype 1..4 (both sections)
//     --sparse-ids     node ids 7, 14, 21, ... (the connections go through
//                      the renumbering table)
//     --dir=PATH       where the files go (default /tmp/lumo_bench_ucdbin)
//
// Writes a full file for step 1 and a data file for step 2, then times
// read_ucdbin_geom and read_ucdbin_data for both steps, and reports the
// peak resident size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/filter_log.h"
#include "core/fparam.h"
#include "input/ucd_input.h"
#include "ucdbin_writer.h"
#include "core/volume_model.h"

using namespace lumo;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Linux gives ru_maxrss in kilobytes, so dividing by 1024 yields MiB.
long peak_rss_mb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// The element-in-node tables the step reader averages through.
void build_incidence(Model& m) {
  // Works as a counting sort: count the uses of each node, turn the counts into start offsets,
  // then drop each element number into its node's slice of m_node_elems. It needs the connections,
  // so it can run only after read_ucdbin_geom has filled the model.
  const int64_t nn = m.m_nnodes;
  m.m_node_nelems.assign(static_cast<size_t>(nn), 0);
  m.m_node_elem_start.assign(static_cast<size_t>(nn), 0);
  // Connections hold node numbers from 1, hence the -1. They must lie in 1..nn here, even for a
  // file written with sparse ids.
  for (int64_t k = 0; k < m.m_connectsize; ++k) ++m.m_node_nelems[m.m_connections[k] - 1];
  // Running sum of the counts: nodes used 1, 2 and 4 times start at 0, 1 and 3.
  for (int64_t i = 1; i < nn; ++i) m.m_node_elem_start[i] = m.m_node_elem_start[i - 1] + m.m_node_nelems[i - 1];
  m.m_node_elems.assign(static_cast<size_t>(m.m_connectsize), 0);
  // Entries already placed for each node; start plus fill is the next free slot in that node's
  // slice.
  std::vector<int32_t> fill(static_cast<size_t>(nn), 0);
  int64_t k = 0;
  // k runs on across elements because the connections are packed without gaps, each element taking
  // as many entries as its type has nodes.
  for (int64_t e = 0; e < m.m_nelements; ++e)
    for (int32_t j = 0; j < m.m_nodes_per_type[m.m_elemtypes[e]]; ++j, ++k) {
      const int32_t n = m.m_connections[k] - 1;
      // Element numbers are stored from 1. As e only rises, each node's list comes out in
      // ascending order.
      m.m_node_elems[m.m_node_elem_start[n] + fill[n]++] = static_cast<int32_t>(e + 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
  int n = 100;
  ucdbin_fx::Options opt;
  bool sparse_ids = false;
  std::string dir = "/tmp/lumo_bench_ucdbin";
  for (int i = 1; i < argc; ++i) {
    // An argument that matches no option is taken as the cells per axis, and the last one given
    // wins.
    const char* a = argv[i];
    if (std::strcmp(a, "--markers") == 0) opt.markers = true;
    else if (std::strcmp(a, "--desc2") == 0) opt.desc_type = 2;
    else if (std::strncmp(a, "--datatype=", 11) == 0) opt.node_datatype = opt.elem_datatype = std::atoi(a + 11);
    else if (std::strcmp(a, "--sparse-ids") == 0) sparse_ids = true;
    else if (std::strncmp(a, "--dir=", 6) == 0) dir = a + 6;
    else n = std::atoi(a);
  }
  std::filesystem::create_directories(dir);
  ::setenv("FILTER_LOGFILE", (dir + "/run").c_str(), 1);
  ::setenv("FILTER_ERRFILE", (dir + "/err").c_str(), 1);

  // The readers and step_file_name share this setup, so the files written below are the ones read
  // back.
  Fparam fp;
  fp.in_dir = dir;
  fp.in_prefix = "hex";
  fp.in_suffix = ".inp";
  fp.start_step = 1;
  fp.end_step = 2;

  auto t0 = std::chrono::steady_clock::now();
  ucdbin_fx::HexMeshOptions hopt;
  hopt.element_component = true;
  ucdbin_fx::Mesh mesh = ucdbin_fx::make_hex_mesh(n, n, n, hopt);
  // Ids and connections are scaled alike, so each connection still points to its own node: 1, 2, 3
  // become 7, 14, 21 in both arrays.
  if (sparse_ids) {
    for (int32_t& id : mesh.node_ids) id *= 7;
    for (int32_t& c : mesh.connections) c *= 7;
  }
  if (!ucdbin_fx::write_full_file(step_file_name(fp, 1), mesh, ucdbin_fx::make_hex_values(mesh, 1), opt) ||
      !ucdbin_fx::write_data_file(step_file_name(fp, 2), mesh, ucdbin_fx::make_hex_values(mesh, 2), opt)) {
    std::fprintf(stderr, "can not write the files in %s\n", dir.c_str());
    return 1;
  }
  // The clock started before make_hex_mesh, so this time also covers generating the mesh and the
  // values.
  const double t_write = seconds_since(t0);
  const double mb1 = static_cast<double>(std::filesystem::file_size(step_file_name(fp, 1))) / 1e6;
  const double mb2 = static_cast<double>(std::filesystem::file_size(step_file_name(fp, 2))) / 1e6;
  mesh = ucdbin_fx::Mesh();  // the readers' memory alone from here on

  Model m;
  t0 = std::chrono::steady_clock::now();
  if (read_ucdbin_geom(fp, m) != 0) {
    std::fprintf(stderr, "read_ucdbin_geom failed (see %s/err.0000)\n", dir.c_str());
    return 1;
  }
  const double t_geom = seconds_since(t0);

  // The per-step tables have one entry for each step and kind, so 2 steps of 2 kinds need 4. They
  // can be sized only now, since m was empty until the geometry read; m_values has room for a
  // single step, nodes times kinds.
  m.m_nsteps = 2;
  const size_t tab = static_cast<size_t>(m.m_nsteps) * static_cast<size_t>(m.m_nkinds);
  m.m_value_min.assign(tab, 0.0f);
  m.m_value_max.assign(tab, 0.0f);
  m.mt_nullflag.assign(tab, 0);
  m.mt_nulldata.assign(tab, 0.0f);
  m.m_values.assign(static_cast<size_t>(m.m_nnodes) * static_cast<size_t>(m.m_nkinds), 0.0f);
  // Has to be ready before the first step read; it runs between the timers and so counts in
  // neither figure.
  build_incidence(m);

  double t_step[2];
  for (int s = 1; s <= 2; ++s) {
    t0 = std::chrono::steady_clock::now();
    if (read_ucdbin_data(fp, m, s) != 0) {
      std::fprintf(stderr, "read_ucdbin_data failed (see %s/err.0000)\n", dir.c_str());
      return 1;
    }
    t_step[s - 1] = seconds_since(t0);
  }

  std::printf("mesh %d^3 hexahedra: %lld nodes, %lld elements, markers %d, desc_type %d, datatype %d%s\n", n,
              static_cast<long long>(m.m_nnodes), static_cast<long long>(m.m_nelements), opt.markers ? 1 : 0,
              opt.desc_type, opt.node_datatype, sparse_ids ? ", sparse ids" : "");
  std::printf("write both files          %8.3f s\n", t_write);
  // The geometry read and the first step read are both rated against the whole size of the step 1
  // file.
  std::printf("read_ucdbin_geom  (%7.1f MB) %8.3f s  %8.1f MB/s\n", mb1, t_geom, mb1 / t_geom);
  std::printf("read_ucdbin_data 1 (full)      %8.3f s  %8.1f MB/s\n", t_step[0], mb1 / t_step[0]);
  std::printf("read_ucdbin_data 2 (%6.1f MB) %8.3f s  %8.1f MB/s\n", mb2, t_step[1], mb2 / t_step[1]);
  std::printf("peak resident size        %8ld MB\n", peak_rss_mb());
  log_close_all();
  // Only the two step files are removed; the folder itself stays.
  std::filesystem::remove(step_file_name(fp, 1));
  std::filesystem::remove(step_file_name(fp, 2));
  return 0;
}
