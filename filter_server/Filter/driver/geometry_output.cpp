// Geometry output: the sub-volume geometry in the chosen layout, the leaf
// boxes of a structured grid, and the summary file.
#include <algorithm>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "division/division.h"
#include "driver/driver_stages.h"
#include "core/filter_log.h"
#include "core/io/strfmt.h"
#include "output/output.h"
#include "core/parallel.h"
#include "core/ranks/ranks.h"
#include "driver/run_report.h"
#include "driver/volume_division.h"

namespace lumo {

namespace {

// Where each sub-volume's entries start in m_subvolume_nodes (node) and
// m_subvolume_elems (elem).
struct RunOffsets {
  std::vector<int64_t> node, elem;
};

bool run_offsets(const Model& m, RunOffsets& r) {
  if (!subvolume_offsets(m.m_nodes_per_subvolume, m.m_nvolumes, r.node) ||
      !subvolume_offsets(m.m_elems_per_subvolume, m.m_nvolumes, r.elem))
    return false;
  // A rank of a divided volume holds the runs of its own sub-volumes only.
  const int64_t node_base = lumo::own_base(m, r.node), elem_base = lumo::own_base(m, r.elem);
  for (int64_t& o : r.node) o -= node_base;
  for (int64_t& o : r.elem) o -= elem_base;
  return true;
}

// Sub-volume i's span (0-based i; its file number is i + 1).
lumo::SubVolumeSpan span_of(const Model& m, const RunOffsets& off, int64_t i) {
  const size_t u = static_cast<size_t>(i);
  lumo::SubVolumeSpan s;
  s.sv = i + 1;
  s.leaf = m.first_leaf() + static_cast<int32_t>(i);
  s.elems = m.m_elems_per_subvolume[u];
  s.nodes = m.m_nodes_per_subvolume[u];
  s.node_offset = off.node[u];
  s.element_offset = off.elem[u];
  return s;
}

// A chunk of layouts 1 and 2: each sub-volume's coordinates and connections,
// one after the other, and where each one ends.
struct BuiltGeom {
  SubvolumeScratch scratch;
  std::vector<float> coord;
  std::vector<int32_t> connect;
  std::vector<size_t> coord_end, connect_end;
  int64_t first = 0;
  void begin_chunk(int64_t a, int64_t) {
    first = a;
    coord.clear();
    connect.clear();
    coord_end.clear();
    connect_end.clear();
  }
  // Builds sub-volume i with set_geom; false after the stop line.
  bool build(const Fparam& fp, Model& m, const RunOffsets& off, int32_t i) {
    const int64_t nodes = m.m_nodes_per_subvolume[static_cast<size_t>(i)];
    if (nodes > 0) {
      if (!try_resize(scratch.coord, 3 * nodes) ||
          !try_resize(scratch.connect, m.m_conns_per_subvolume[static_cast<size_t>(i)])) {
        log_stop("can not allocate memory(m_subvolume_connect).\n");
        return false;
      }
      if (set_geom_with(fp, m, span_of(m, off, i), scratch) != 0) {
        log_stop("set_geom error.\n");
        return false;
      }
      try {
        coord.insert(coord.end(), scratch.coord.begin(), scratch.coord.end());
        connect.insert(connect.end(), scratch.connect.begin(), scratch.connect.end());
      } catch (const std::bad_alloc&) {
        log_stop("can not allocate memory(m_subvolume_connect).\n");
        return false;
      }
    }
    coord_end.push_back(coord.size());
    connect_end.push_back(connect.size());
    return true;
  }
  // Sub-volume i's part of the two buffers.
  std::pair<size_t, size_t> coord_part(int64_t i) const { return part(coord_end, i); }
  std::pair<size_t, size_t> connect_part(int64_t i) const { return part(connect_end, i); }

 private:
  std::pair<size_t, size_t> part(const std::vector<size_t>& ends, int64_t i) const {
    const size_t k = static_cast<size_t>(i - first);
    return {k == 0 ? 0 : ends[k - 1], ends[k]};
  }
};

int64_t subvolume_work(const Model& m, int64_t i) {
  return m.m_nodes_per_subvolume[static_cast<size_t>(i)] + m.m_elems_per_subvolume[static_cast<size_t>(i)];
}

// The sub-volumes [lo, hi) this rank writes (all of them for one process).
struct OwnRange {
  int64_t lo = 0, hi = 0;
  int64_t size() const { return hi - lo; }
};

OwnRange own_volumes(const Model& m, const RankShare& share) {
  if (!share.parallel()) return {0, m.m_nvolumes};
  return {share.vol_lo, share.vol_hi};
}

Status layout0(const Fparam& fp, Model& m, const RunOffsets& off, const RankShare& share) {
  log_message(LOG_RUN, "|||| output (file_type=0) start.\n");
  struct Task {
    SubvolumeScratch scratch;
    void begin_chunk(int64_t, int64_t) {}
  };
  const OwnRange own = own_volumes(m, share);
  // Two files per sub-volume, coordinates and connections, on as many
  // threads as files of their size reward.
  int64_t bytes = 0;
  for (int64_t i = own.lo; i < own.hi; ++i)
    bytes += 12 * int64_t{m.m_nodes_per_subvolume[static_cast<size_t>(i)]} +
             4 * int64_t{m.m_conns_per_subvolume[static_cast<size_t>(i)]};
  const bool ok = with_threads(creating_threads(bytes / (2 * std::max<int64_t>(own.size(), 1))), [&] {
   return ordered_items<Task>(
      own.size(), [&](int64_t k) { return subvolume_work(m, own.lo + k) + 2 * kPerFileWork; }, kChunkWork,
      kChunkItems,
      [&](Task& t, int64_t k) {
        const int64_t i = own.lo + k;
        if (write_geom_with(fp, m, span_of(m, off, i), t.scratch) != 0) {
          log_stop("write_geom error.\n");
          return false;
        }
        return true;
      },
      [&](Task&, int64_t k) {
        progress_done(m, k + 1);
        return true;
      });
  });
  if (!ok) return Status::logged();
  log_message(LOG_RUN, "|||| output (file_type=0) end.\n");
  return Status::done();
}

// Layouts 1 and 2: the sub-volumes [own.lo, own.hi) built in parallel and
// handed in order to write(coords, count, connections, count); before(i)
// runs in that order just ahead of sub-volume i's log entries.
template <class Write, class Before>
bool built_in_order(const Fparam& fp, Model& m, const RunOffsets& off, const OwnRange& own, Write&& write,
                    Before&& before) {
  return ordered_items<BuiltGeom>(
      own.size(), [&](int64_t k) { return subvolume_work(m, own.lo + k); }, kChunkWork, kChunkItems,
      [&](BuiltGeom& b, int64_t k) { return b.build(fp, m, off, static_cast<int32_t>(own.lo + k)); },
      [&](BuiltGeom& b, int64_t k) {
        auto [c0, c1] = b.coord_part(k);
        auto [k0, k1] = b.connect_part(k);
        progress_done(m, k + 1);
        return write(b.coord.data() + c0, c1 - c0, b.connect.data() + k0, k1 - k0);
      },
      [&](BuiltGeom&, int64_t k) { return before(own.lo + k); });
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

Status layout2(const Fparam& fp, Model& m, const RunOffsets& off, const RankShare& share) {
  log_message(LOG_RUN, "|||| output (file_type=2) start.\n");
  std::string coord_name = fp.out_dir + "/" + fp.out_prefix + "_coord.dat";
  std::string conn_name = fp.out_dir + "/" + fp.out_prefix + "_connect.dat";
  const OwnRange own = own_volumes(m, share);
  const CombinedOffsets at = combined_offsets(m, own.lo);
  OutFile coord(&m.record.set.outputs), conn(&m.record.set.outputs);
  // "can not open %s.\n" is logged by open
  if (!open_share(coord, coord_name, share, at.coord_at, at.coord_size)) return Status::logged();
  if (!open_share(conn, conn_name, share, at.conn_at, at.conn_size)) return Status::logged();
  // The sub-volumes are built in parallel and written in order.
  const bool ok = built_in_order(
      fp, m, off, own,
      [&](const float* c, size_t nc, const int32_t* k, size_t nk) {
        return coord.put_array(c, nc) && conn.put_array(k, nk);
      },
      [](int64_t) { return true; });
  if (!ok) return Status::logged();
  // Both files are closed, each reporting its own failure, so that a failed
  // coordinate file does not leave the connection file to a destructor.
  const bool coord_ok = coord.close();
  const bool conn_ok = conn.close();
  if (!coord_ok || !conn_ok) return Status::logged();  // "can not write %s.\n" is logged
  log_message(LOG_RUN, "|||| output (file_type=2) end.\n");
  return Status::done();
}

Status layout1(const Fparam& fp, Model& m, const RunOffsets& off, const RankShare& share) {
  log_message(LOG_RUN, "|||| output (file_type=1) start.\n");
  // The packed files are written one after the other: a group's file is
  // opened (with its header) before its first sub-volume, and closed once its
  // last one is in; a group without sub-volumes is only its header. A rank
  // of an MPI run writes its own groups' files, whole.
  const int64_t g_lo = share.parallel() ? share.grp_lo : 0;
  const int64_t g_hi = share.parallel() ? share.grp_hi : m.run.out_num;
  // The groups' sub-volumes follow one another, so the own groups hold the
  // sub-volumes from the first one's first to the last one's last.
  OwnRange own;
  if (g_lo < g_hi) {
    own.lo = m.m_vol_first[static_cast<size_t>(g_lo)];
    own.hi = static_cast<int64_t>(m.m_vol_last[static_cast<size_t>(g_hi - 1)]) + 1;
  }
  OutFile f(&m.record.set.outputs);
  int64_t g = g_lo;
  auto open_group = [&]() -> bool {
    std::string name = strfmt("%s/%s_%07d_%07lld.dat", fp.out_dir.c_str(), fp.out_prefix.c_str(),
                              static_cast<int>(g + 1), static_cast<long long>(m.run.out_num));
    if (!f.open(name, "wb")) return false;
    f.keep_for_append();  // every step appends its values
    return f.put(m.m_vol_first[static_cast<size_t>(g)]) && f.put(m.m_vol_last[static_cast<size_t>(g)]);
  };
  // Opens the group that holds sub-volume i (i = m_nvolumes: past the last),
  // finishing the groups before it.
  auto reach = [&](int64_t i) -> bool {
    while (g < g_hi) {
      if (!f.is_open() && !open_group()) return false;
      if (i <= m.m_vol_last[static_cast<size_t>(g)]) return true;
      if (!f.close()) return false;
      ++g;
    }
    return true;
  };
  const bool ok = built_in_order(
      fp, m, off, own,
      [&](const float* c, size_t nc, const int32_t* k, size_t nk) { return f.put_array(k, nk) && f.put_array(c, nc); },
      [&](int64_t i) { return reach(i); });
  if (!ok || !reach(m.m_nvolumes)) return Status::logged();
  log_message(LOG_RUN, "|||| output (file_type=1) end.\n");
  return Status::done();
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

Status geometry_output(const Fparam& fp, Model& m, const RankShare& share) {
  const OwnRange own = own_volumes(m, share);
  progress_stage(m, "writing geometry", own.size(), ProgressCount::done, "sub-volumes");
  LogBatch batch;  // the summary logs every leaf's corners
  if (fp.file_type == OutputLayout::per_subvolume || fp.file_type == OutputLayout::packed ||
      fp.file_type == OutputLayout::combined) {
    RunOffsets off;
    if (!run_offsets(m, off)) return stop_with("can not allocate memory(m_subvolume_connect).\n");
    if (subvolume_geom_setup(fp, m) != 0)
      return stop_with(fp.file_type == OutputLayout::per_subvolume ? "write_geom error.\n" : "set_geom error.\n");
    // Of the groups of ranks that divide a volume (and share the steps) the
    // first writes the geometry.
    const bool writes = !m.vol.on || m.vol.group.index == 0;
    if (writes && fp.file_type == OutputLayout::per_subvolume && layout0(fp, m, off, share) != 0)
      return Status::logged();
    if (writes && fp.file_type == OutputLayout::combined && layout2(fp, m, off, share) != 0) return Status::logged();
    if (writes && fp.file_type == OutputLayout::packed && layout1(fp, m, off, share) != 0) return Status::logged();
  }
  free_table(m.m_nodes_trans);
  free_table(m.m_subvolume_trans);
  free_table(m.m_subvolume_elems);
  // The steps of UCD binary input only pass over the connections; they are
  // kept only to spread element values onto the nodes (a rank of a divided
  // volume spreads them from the lists of the geometry stage).
  if (m.shape.step_files && (m.m_nelemcomponents == 0 || m.vol.on)) free_table(m.m_connections);
  // A rank of a divided grid has every leaf's box from the geometry stage.
  if (m.shape.structured && !m.vol.on) shrink_leaf_boxes(m);
  // The summary is rank 0's: it alone writes it (under its temporary name,
  // which the commit renames once every rank's files are in).
  if (share.rank != 0) return Status::done();
  log_message(LOG_RUN, "|||| output svx file start.\n");
  const lumo::Status rc = m.shape.multi_block ? write_svx_multi(fp, m, m.m_min, m.m_max) : write_svx(fp, m, m.m_min, m.m_max);
  if (rc != 0) return stop_with("write_svx error.\n");
  log_message(LOG_RUN, "|||| output svx file end.\n");
  return Status::done();
}

}  // namespace lumo
