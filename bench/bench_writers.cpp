// Times the output writers on a divided hexahedral mesh of about 1M
// elements with two kinds: the layout-0 geometry files (write_geom), one
// step of KVSML and value files, the summary file, and the layout-2 buffers
// (set_geom, set_value), at several depths.
//
//   bench_writers [WORKDIR] [n_layer ...]     default: /tmp/lumo_bench_writers 3 5
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "division/division.h"
#include "driver/driver_stages.h"
#include "core/io/strfmt.h"
#include "output/output.h"

using namespace lumo;

// count_in_subvolume with the span spelled out: the leaf and the run offsets
// in, the element and node counts out.
static int count_at(const Fparam& fp, Model& m, int32_t leaf, int64_t& elems, int64_t& nodes, int64_t& conns,
                    int64_t node_offset, int64_t element_offset) {
  // The element and node counts come back inside the span, while conns is filled directly by the
  // call. Returns the status code, 0 on success.
  lumo::SubVolumeSpan span;
  span.leaf = leaf;
  span.node_offset = node_offset;
  span.element_offset = element_offset;
  const int rc = count_in_subvolume(fp, m, span, conns).code();
  elems = span.elems;
  nodes = span.nodes;
  return rc;
}


namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Fills a model with n x n x n unit cubes on (n+1)^3 nodes. For n = 100 that is 1,030,301 nodes,
// 1,000,000 elements and 8,000,000 connections.
void build_hex_mesh(Model& m, int64_t n) {
  const int64_t p = n + 1;
  m.m_nnodes = p * p * p;
  m.m_nelements = n * n * n;
  m.m_elemcoms = 8;
  m.m_element_type = 7;
  m.m_connectsize = 8 * m.m_nelements;
  m.m_coords.resize(3 * m.m_nnodes);
  // l varies fastest, then j, then k, so node i sits at l + p * (j + p * k). The connection
  // formula below relies on this order.
  for (int64_t k = 0, i = 0; k < p; ++k)
    for (int64_t j = 0; j < p; ++j)
      for (int64_t l = 0; l < p; ++l, ++i) {
        m.m_coords[3 * i] = static_cast<float>(l);
        m.m_coords[3 * i + 1] = static_cast<float>(j);
        m.m_coords[3 * i + 2] = static_cast<float>(k);
      }
  m.m_connections.resize(m.m_connectsize);
  m.m_elemtypes.assign(m.m_nelements, 7);
  int32_t* c = m.m_connections.data();
  // Steps in node number to the next row (q) and the next layer (pp): 101 and 10201 for n = 100.
  const int32_t pp = static_cast<int32_t>(p * p), q = static_cast<int32_t>(p);
  for (int64_t k = 0; k < n; ++k)
    for (int64_t j = 0; j < n; ++j)
      for (int64_t l = 0; l < n; ++l) {
        // The cell's lowest corner, numbered from 1 as the connections require.
        const int32_t b = static_cast<int32_t>(l + p * (j + p * k)) + 1;
        // Goes round the lower face, then round the upper face in the same order. The first cell
        // for n = 100 is 1, 2, 103, 102, 10202, 10203, 10304, 10303.
        const int32_t v[8] = {b, b + 1, b + 1 + q, b + q, b + pp, b + pp + 1, b + pp + 1 + q, b + pp + q};
        std::memcpy(c, v, sizeof v);
        c += 8;
      }
  // The bounds match the node coordinates exactly, 0 to n on each axis; divide passes them to
  // create_tree_struct.
  for (int a = 0; a < 3; ++a) {
    m.m_min[a] = 0;
    m.m_max[a] = static_cast<float>(n);
  }
  // A single node component of vector length 2 makes the two kinds, so m_values holds two numbers
  // per node.
  m.m_ncomponents = m.m_nnodecomponents = 1;
  m.m_veclen = {2};
  m.m_nkinds = m.m_nnodekinds = 2;
  m.m_values.resize(2 * m.m_nnodes);
  // Values cycle through 0 to 999 and are never negative, which the final test in run() depends
  // on.
  for (int64_t i = 0; i < 2 * m.m_nnodes; ++i) m.m_values[i] = static_cast<float>(i % 1000);
}

// Builds the tree, assigns the elements to leaves and records the counts of each sub-volume, which
// the loops in run() use to advance their offsets. The order is fixed: the tree comes before the
// distribution, and the arrays each call works on are sized before it.
bool divide(Fparam& fp, Model& m) {
  m.m_nvolumes = 1;
  // Each layer splits a volume into 8, so 3 layers give 512 sub-volumes and 5 give 32768.
  for (int64_t l = 0; l < m.run.n_layer; ++l) m.m_nvolumes *= 8;
  if (create_tree_struct(m, m.run.n_layer, m.m_min, m.m_max) != 0) return false;
  m.m_node_leaf.assign(m.m_nnodes, 0);
  m.m_octree.assign(m.m_nelements, 0);
  m.m_elems_per_subvolume.assign(m.m_nvolumes, 0);
  if (distribution_unstructure(fp, m) != 0) return false;
  // Summed after the distribution, because the total sets the length of m_subvolume_elems.
  int64_t total = 0;
  for (int32_t c : m.m_elems_per_subvolume) total += c;
  m.m_conns_per_subvolume.assign(m.m_nvolumes, 0);
  m.m_nodes_per_subvolume.assign(m.m_nvolumes, 0);
  m.prov_len = m.m_nnodes;
  m.m_subvolume_nodes.assign(m.prov_len, 0);
  m.m_subvolume_trans.assign(m.prov_len, 0);
  m.m_subvolume_elems.assign(total, 0);
  m.m_nodes_trans.assign(m.m_nnodes, 0);
  m.m_nodeflag.assign(m.m_nnodes, 0);
  int64_t nn = 0, ne = 0;
  // Sub-volumes are taken in leaf order, each starting where the one before ended: node counts of
  // 10 and 12 give offsets 0 and 10, and leave nn at 22. Later loops must walk in the same order
  // to arrive at the same offsets.
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t elems, nodes, conns;
    if (count_at(fp, m, m.first_leaf() + i, elems, nodes, conns, nn, ne) != 0) return false;
    m.m_elems_per_subvolume[i] = static_cast<int32_t>(elems);
    m.m_nodes_per_subvolume[i] = static_cast<int32_t>(nodes);
    m.m_conns_per_subvolume[i] = static_cast<int32_t>(conns);
    nn += nodes;
    ne += elems;
  }
  return true;
}

// Wall seconds of the four timed parts; step covers the KVSML files and the value files together.
struct Times {
  double geom = 0, step = 0, svx = 0, buffers = 0;
};

// Works on its own copy of the mesh, since dividing and writing change the model and the same mesh
// serves every depth. Copying and dividing finish before the first timer starts. Returns false at
// the first failure it detects.
bool run(const Model& mesh, const std::string& dir, int64_t n_layer, Times& t) {
  Model m;
  m.m_nnodes = mesh.m_nnodes;
  m.m_nelements = mesh.m_nelements;
  m.m_elemcoms = mesh.m_elemcoms;
  m.m_element_type = mesh.m_element_type;
  m.m_connectsize = mesh.m_connectsize;
  m.m_coords = mesh.m_coords;
  m.m_connections = mesh.m_connections;
  m.m_elemtypes = mesh.m_elemtypes;
  m.m_ncomponents = mesh.m_ncomponents;
  m.m_veclen = mesh.m_veclen;
  m.m_nkinds = mesh.m_nkinds;
  m.m_values = mesh.m_values;
  for (int a = 0; a < 3; ++a) {
    m.m_min[a] = mesh.m_min[a];
    m.m_max[a] = mesh.m_max[a];
  }
  Fparam fp;
  m.run.n_layer = n_layer;
  fp.out_dir = dir;
  fp.out_prefix.assign(1, 'b');  // (assigning the literal trips a false -Wrestrict in GCC 12)
  fp.start_step = fp.end_step = 1;
  if (!divide(fp, m)) return false;

  auto t0 = Clock::now();
  int64_t n_off = 0, e_off = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[i], elems = m.m_elems_per_subvolume[i];
    load_nodes_trans(m, nodes, n_off);
    // Sub-volume files are numbered from 1, while the leaf index counts from first_leaf().
    if (write_geom(fp, m, {i + 1, m.first_leaf() + i, elems, nodes, n_off, e_off}) != 0) return false;
    n_off += nodes;
    e_off += elems;
  }
  t.geom = seconds_since(t0);

  t0 = Clock::now();
  // Back to the first sub-volume: the value files cover the same node ranges as the geometry
  // files.
  n_off = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[i];
    if (write_kvsml_xmls(fp, m, 1, i + 1, m.m_nvolumes, m.m_elems_per_subvolume[i], nodes) != 0) return false;
    OutFile f;
    // With 3 layers the first name is b_00001_0000001_0000512_value.dat: step, sub-volume, number
    // of sub-volumes.
    if (!f.open(strfmt("%s/b_%05d_%07d_%07d_value.dat", dir.c_str(), 1, i + 1, m.m_nvolumes), "wb")) return false;
    // A sub-volume without nodes still gets its file, with no values written to it.
    if (nodes > 0) write_value_per_vol(fp, m, f, fp.component, nodes, n_off);
    if (!f.close()) return false;
    n_off += nodes;
  }
  t.step = seconds_since(t0);

  t0 = Clock::now();
  m.m_nsteps = 1;
  // One step of two kinds needs two entries. The limits are fixed numbers, not taken from
  // m_values.
  m.m_value_min.assign(2, 0.0f);
  m.m_value_max.assign(2, 1.0f);
  m.mt_nullflag.assign(2, 0);
  m.mt_nulldata.assign(2, 0.0f);
  if (write_svx(fp, m, m.m_min, m.m_max) != 0 || write_svx_value(fp, m) != 0) return false;
  t.svx = seconds_since(t0);

  // Layout-2 buffers, filled and dropped per sub-volume as the driver does.
  t0 = Clock::now();
  n_off = e_off = 0;
  // Adds up one entry from each buffer so that the results are used. Coordinates, node numbers and
  // values start from non-negative data, so the closing test holds.
  double sink = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[i], elems = m.m_elems_per_subvolume[i];
    load_nodes_trans(m, nodes, n_off);
    // Empty sub-volumes are passed over, as the buffers would have no element 0 to read; the
    // offsets below still advance.
    if (nodes > 0) {
      // The buffers are sized before set_geom and set_value run: three coordinates per node, the
      // connection count found by divide, and one value per node and kind.
      m.m_subvolume_coord.resize(3 * nodes);
      m.m_subvolume_connect.resize(m.m_conns_per_subvolume[i]);
      if (set_geom(fp, m, {0, m.first_leaf() + i, elems, nodes, n_off, e_off}) != 0) return false;
      m.m_subvolume_values.resize(nodes * m.m_nkinds);
      if (set_value(fp, m, nodes, n_off) != 0) return false;
      sink += m.m_subvolume_values[0] + m.m_subvolume_coord[0] + m.m_subvolume_connect[0];
    }
    n_off += nodes;
    e_off += elems;
  }
  t.buffers = seconds_since(t0);
  return sink >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/lumo_bench_writers";
  std::vector<int64_t> layers;
  for (int a = 2; a < argc; ++a) layers.push_back(std::atoll(argv[a]));
  if (layers.empty()) layers = {3, 5};
  Model mesh;
  build_hex_mesh(mesh, 100);
  std::printf("writers on a hexahedral mesh of %" PRId64 " elements, 2 kinds\n", mesh.m_nelements);
  std::printf("%8s %8s %10s %10s %10s %10s %12s\n", "n_layer", "volumes", "geom s", "step s", "svx s", "buffers s",
              "output MiB");
  for (int64_t layer : layers) {
    std::string dir = work + "/L" + std::to_string(layer);
    // Clearing the folder first keeps files of an earlier run out of the byte count below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Times t;
    if (!run(mesh, dir, layer, t)) {
      std::fprintf(stderr, "a writer failed (see the error log)\n");
      return 1;
    }
    uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) bytes += e.file_size();
    // The shift computes 8 to the power of the depth, the same count divide uses: 3 gives 512.
    std::printf("%8" PRId64 " %8lld %10.3f %10.3f %10.3f %10.3f %12.1f\n", layer, 1LL << (3 * layer), t.geom, t.step,
                t.svx, t.buffers, static_cast<double>(bytes) / 1048576.0);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
