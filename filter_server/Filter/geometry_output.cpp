// Geometry output: the sub-volume geometry in the chosen layout, the leaf
// boxes of a structured grid, and the summary file.
#include <limits>

#include "division/division.h"
#include "driver_stages.h"
#include "filter_log.h"
#include "io/strfmt.h"
#include "output/output.h"

namespace {

// Fills the two sub-volume buffers with set_geom; 0, or 1 after the stop line.
int fill_buffers(const Fparam& fp, Model& m, int32_t i, int64_t nodes, int64_t elems, int64_t n_off, int64_t e_off) {
  if (!resize_or_log(m.m_subvolume_coord, 3 * nodes, "m_subvolume_connect") ||
      !resize_or_log(m.m_subvolume_connect, m.m_conns_per_subvolume[static_cast<size_t>(i)], "m_subvolume_connect"))
    return 1;
  if (set_geom(fp, m, m.first_leaf() + i, nodes, elems, n_off, e_off) != 0) return stop_with("set_geom error.\n");
  return 0;
}

void free_buffers(Model& m) {
  free_table(m.m_subvolume_coord);
  free_table(m.m_subvolume_connect);
}

int layout0(const Fparam& fp, Model& m, const RankShare& share) {
  log_message(LOG_RUN, "|||| output (file_type=0) start.\n");
  int64_t n_off = 0, e_off = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    int64_t elems = m.m_elems_per_subvolume[static_cast<size_t>(i)];
    if (!share.owns_volume(i)) {
      n_off += nodes;
      e_off += elems;
      continue;
    }
    load_nodes_trans(m, nodes, n_off);
    if (write_geom(fp, m, i + 1, m.first_leaf() + i, elems, nodes, n_off, e_off) != 0)
      return stop_with("write_geom error.\n");
    n_off += nodes;
    e_off += elems;
  }
  free_buffers(m);  // write_geom builds each sub-volume in them
  log_message(LOG_RUN, "|||| output (file_type=0) end.\n");
  return 0;
}

// Byte ranges of the combined files: where sub-volume lo begins and how long
// both files are, from the counts (sub-volumes without nodes add nothing).
struct CombinedOffsets {
  int64_t coord_at = 0, conn_at = 0, coord_size = 0, conn_size = 0;
};

CombinedOffsets combined_offsets(const Model& m, int64_t lo) {
  CombinedOffsets o;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    if (i == lo) {
      o.coord_at = o.coord_size;
      o.conn_at = o.conn_size;
    }
    if (nodes <= 0) continue;
    o.coord_size += 12 * nodes;
    o.conn_size += 4 * static_cast<int64_t>(m.m_conns_per_subvolume[static_cast<size_t>(i)]);
  }
  if (lo >= m.m_nvolumes) {
    o.coord_at = o.coord_size;
    o.conn_at = o.conn_size;
  }
  return o;
}

// Opens a combined file for this rank's bytes. One process writes the file
// from its start ("wb"). A rank of an MPI run writes its sub-volumes at their
// offset into the file the ranks share, and rank 0 sets its final length, so
// that no rank's truncation can cut another's bytes.
bool open_share(OutFile& f, const std::string& name, const RankShare& share, int64_t at, int64_t size) {
  if (!share.parallel()) return f.open(name, "wb");
  if (!f.open(name, "r+b")) return false;
  if (share.rank == 0 && !f.truncate(size)) return false;
  return f.seek(at);
}

int layout2(const Fparam& fp, Model& m, const RankShare& share) {
  log_message(LOG_RUN, "|||| output (file_type=2) start.\n");
  std::string coord_name = fp.out_dir + "/" + fp.out_prefix + "_coord.dat";
  std::string conn_name = fp.out_dir + "/" + fp.out_prefix + "_connect.dat";
  const CombinedOffsets at = combined_offsets(m, share.vol_lo);
  OutFile coord, conn;
  // "can not open %s.\n" is logged by open
  if (!open_share(coord, coord_name, share, at.coord_at, at.coord_size)) return 1;
  if (!open_share(conn, conn_name, share, at.conn_at, at.conn_size)) return 1;
  int64_t n_off = 0, e_off = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    int64_t elems = m.m_elems_per_subvolume[static_cast<size_t>(i)];
    if (!share.owns_volume(i)) {
      n_off += nodes;
      e_off += elems;
      continue;
    }
    load_nodes_trans(m, nodes, n_off);
    if (nodes > 0) {
      if (fill_buffers(fp, m, i, nodes, elems, n_off, e_off) != 0) return 1;
      if (!coord.put_array(m.m_subvolume_coord.data(), m.m_subvolume_coord.size())) return 1;
      if (!conn.put_array(m.m_subvolume_connect.data(), m.m_subvolume_connect.size())) return 1;
    }
    n_off += nodes;
    e_off += elems;
  }
  // One pair of buffers serves every sub-volume: it only grows to the largest.
  free_buffers(m);
  // Both files are closed, each reporting its own failure, so that a failed
  // coordinate file does not leave the connection file to a destructor.
  const bool coord_ok = coord.close();
  const bool conn_ok = conn.close();
  if (!coord_ok || !conn_ok) return 1;  // "can not write %s.\n" is logged
  log_message(LOG_RUN, "|||| output (file_type=2) end.\n");
  return 0;
}

int layout1(const Fparam& fp, Model& m, const RankShare& share) {
  log_message(LOG_RUN, "|||| output (file_type=1) start.\n");
  int64_t n_off = 0, e_off = 0;
  const int64_t out_num = m.run.out_num;
  for (int64_t g = 0; g < out_num; ++g) {
    if (!share.owns_group(g)) {
      for (int32_t i = m.m_vol_first[static_cast<size_t>(g)]; i <= m.m_vol_last[static_cast<size_t>(g)]; ++i) {
        n_off += m.m_nodes_per_subvolume[static_cast<size_t>(i)];
        e_off += m.m_elems_per_subvolume[static_cast<size_t>(i)];
      }
      continue;
    }
    std::string name = strfmt("%s/%s_%07d_%07lld.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(),
                              static_cast<int>(g + 1), static_cast<long long>(out_num));
    OutFile f;
    if (!f.open(name, "wb")) return 1;
    int32_t first = m.m_vol_first[static_cast<size_t>(g)];
    int32_t last = m.m_vol_last[static_cast<size_t>(g)];
    if (!f.put(first) || !f.put(last)) return 1;
    for (int32_t i = first; i <= last; ++i) {
      int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
      int64_t elems = m.m_elems_per_subvolume[static_cast<size_t>(i)];
      load_nodes_trans(m, nodes, n_off);
      if (nodes > 0) {
        if (fill_buffers(fp, m, i, nodes, elems, n_off, e_off) != 0) return 1;
        if (!f.put_array(m.m_subvolume_connect.data(), m.m_subvolume_connect.size())) return 1;
        if (!f.put_array(m.m_subvolume_coord.data(), m.m_subvolume_coord.size())) return 1;
      }
      n_off += nodes;
      e_off += elems;
    }
    if (!f.close()) return 1;
  }
  free_buffers(m);
  log_message(LOG_RUN, "|||| output (file_type=1) end.\n");
  return 0;
}

// A structured grid's leaves get the bounding boxes of their own nodes.
// A leaf without nodes gets the empty box (max float below, lowest above).
void shrink_leaf_boxes(Model& m) {
  constexpr float kTop = std::numeric_limits<float>::max(), kBottom = std::numeric_limits<float>::lowest();
  int64_t n_off = 0;
  for (int32_t i = 0; i < m.m_nvolumes; ++i) {
    int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    Box b;
    for (int a = 0; a < 3; ++a) {
      b.min[a] = kTop;
      b.max[a] = kBottom;
    }
    for (int64_t k = n_off; k < n_off + nodes; ++k)
      b.extend(&m.m_coords[3 * static_cast<size_t>(m.m_subvolume_nodes[static_cast<size_t>(k)])]);
    m.tree[static_cast<size_t>(m.first_leaf() + i)].box = b;
    n_off += nodes;
  }
}

}  // namespace

int geometry_output(const Fparam& fp, Model& m, const RankShare& share) {
  if (fp.file_type == OutputLayout::per_subvolume && layout0(fp, m, share) != 0) return 1;
  if (fp.file_type == OutputLayout::combined && layout2(fp, m, share) != 0) return 1;
  if (fp.file_type == OutputLayout::packed && layout1(fp, m, share) != 0) return 1;
  free_table(m.m_nodes_trans);
  free_table(m.m_subvolume_trans);
  free_table(m.m_subvolume_elems);
  if (structured_input(fp)) shrink_leaf_boxes(m);
  // The summary is rank 0's: it alone writes it, after every rank's files.
  if (share.rank != 0) return 0;
  log_message(LOG_RUN, "|||| output svx file start.\n");
  int rc = fp.input_format == InputFormat::plot3d ? write_svx_multi(fp, m, m.m_min, m.m_max) : write_svx(fp, m, m.m_min, m.m_max);
  if (rc != 0) return stop_with("write_svx error.\n");
  log_message(LOG_RUN, "|||| output svx file end.\n");
  return 0;
}
