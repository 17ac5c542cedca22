// Node coordinates of a structured grid: computed for a uniform grid, read
// from coordinate files (interleaved or one per axis, text or binary) or from
// the binary geometry file, or taken from the current PLOT3D block.
#include <cstring>
#include <string>
#include <vector>

#include "core/filter_log.h"
#include "core/reader.h"
#include "input/finite_check.h"
#include "input/struct_common.h"
#include "input/struct_input.h"

namespace lumo {

using struct_io::contains;

// Declared ahead because read_struct_geom calls filter_binary before its definition, and
// filter_binary in turn calls the other two.
Status filter_binary(const Fparam& fp, Model& m);
Status read_coord_files(const Fparam& fp, Model& m);
Status read_geom_file(const Fparam& fp, Model& m);

namespace {

// Guards the code below that writes through the raw m_coords pointer without bounds checks. It
// only tests the size and allocates nothing: 10 nodes need at least 30 floats, and a larger table
// passes.
Status coords_ready(const Model& m) {
  if (m.m_nnodes < 1 || static_cast<int64_t>(m.m_coords.size()) < 3 * m.m_nnodes) {
    log_message(LOG_ERR, "the coordinate table holds %lld entries, %lld nodes need %lld.\n",
                static_cast<long long>(m.m_coords.size()), static_cast<long long>(m.m_nnodes),
                static_cast<long long>(3 * m.m_nnodes));
    return Status::logged();
  }
  return Status::done();
}

// m_min / m_max over the first count nodes, then the two run-log lines.
void find_extents(Model& m, int64_t count) {
  m.set_extents(bounds_of_points(m.m_coords.data(), count));
  log_message(LOG_RUN, "  max -> %8.2f, %8.2f, %8.2f\n", m.m_max[0], m.m_max[1], m.m_max[2]);
  log_message(LOG_RUN, "  min -> %8.2f, %8.2f, %8.2f\n", m.m_min[0], m.m_min[1], m.m_min[2]);
}

// Coordinates read from a binary file are finite numbers, as the text forms
// require: v holds the n numbers of the file, `per_node` to a node (3
// interleaved, 1 in a file of one axis).
Status finite_in_file(const std::string& path, const float* v, int64_t n, int per_node, int axis) {
  // For interleaved data the index gives both axis and node: bad = 7 is coordinate 8, axis 7 % 3 =
  // 1 of node 7 / 3 + 1 = 3. The axis argument counts only when per_node is 1.
  const int64_t bad = first_nonfinite(v, n);
  if (bad < 0) return Status::done();
  log_message(LOG_ERR, "%s: coordinate %lld (%s of node %lld) is %s: coordinates must be finite numbers.\n",
              path.c_str(), static_cast<long long>(bad + 1), axis_name(per_node == 3 ? bad % 3 : axis),
              static_cast<long long>(per_node == 3 ? bad / 3 + 1 : bad + 1), nonfinite_text(v[bad]));
  return Status::logged();
}

// Position of grid index k along an axis of `dim` points: the step is the
// extent divided by (dim - 1), all in single precision. An axis of one point
// has the single position `lo`.
inline float uniform_position(float lo, float hi, int64_t dim, int64_t k) {
  // Also keeps the division below from having a zero divisor. For lo 0, hi 10 and dim 5 the step
  // is 2.5 and k = 3 lies at 7.5. The last point is computed the same way, so rounding can leave
  // it slightly off hi.
  if (dim <= 1) return lo;
  const float step = (hi - lo) / static_cast<float>(dim - 1);
  const float off = step * static_cast<float>(k);
  return off + lo;
}

// Writes three floats for each of the d1 * d2 * d3 nodes, so coords_ready must have passed and
// m_nnodes must equal that product. It may also rewrite the grid's min_ext and max_ext, but leaves
// m_min and m_max alone.
void generate_uniform(Model& m) {
  bool all_zero = true;
  for (int a = 0; a < 3; ++a)
    if (m.grid.min_ext[a] != 0.0f || m.grid.max_ext[a] != 0.0f) all_zero = false;
  // Six zeros count as no extents given, and the grid then gets unit spacing: dim1 = 5 spans 0 to
  // 4 with a step of 1.
  if (all_zero) {
    for (int a = 0; a < 3; ++a) m.grid.min_ext[a] = 0.0f;
    m.grid.max_ext[0] = static_cast<float>(m.grid.dim1 - 1);
    m.grid.max_ext[1] = static_cast<float>(m.grid.dim2 - 1);
    m.grid.max_ext[2] = static_cast<float>(m.grid.dim3 - 1);
  }
  const int64_t d1 = m.grid.dim1, d2 = m.grid.dim2, d3 = m.grid.ndim == 3 ? m.grid.dim3 : 1;
  // Positions along each axis once; every node then takes its three.
  std::vector<float> px(static_cast<size_t>(d1)), py(static_cast<size_t>(d2)), pz(static_cast<size_t>(d3), 0.0f);
  for (int64_t k = 0; k < d1; ++k) px[static_cast<size_t>(k)] = uniform_position(m.grid.min_ext[0], m.grid.max_ext[0], d1, k);
  for (int64_t k = 0; k < d2; ++k) py[static_cast<size_t>(k)] = uniform_position(m.grid.min_ext[1], m.grid.max_ext[1], d2, k);
  if (m.grid.ndim == 3)
    for (int64_t k = 0; k < d3; ++k)
      pz[static_cast<size_t>(k)] = uniform_position(m.grid.min_ext[2], m.grid.max_ext[2], d3, k);
  float* c = m.m_coords.data();
  size_t n = 0;
  // The first index runs fastest, the node order used throughout: node (k1, k2, k3) has number k1
  // + d1 * (k2 + d2 * k3). With d1 = 4 and d2 = 3, node (1, 2, 0) is number 9 and fills c[27] to
  // c[29].
  for (int64_t k3 = 0; k3 < d3; ++k3)
    for (int64_t k2 = 0; k2 < d2; ++k2)
      for (int64_t k1 = 0; k1 < d1; ++k1, ++n) {
        c[3 * n] = px[static_cast<size_t>(k1)];
        c[3 * n + 1] = py[static_cast<size_t>(k2)];
        c[3 * n + 2] = pz[static_cast<size_t>(k3)];
      }
}

// True when the three axes share one binary float file laid out x y z x y z: stride 3 and starts
// at bytes 0, 4 and 8. Such a file can be read in one pass straight into m_coords; a layout that
// differs in any of these points goes through read_axis.
bool is_interleaved(const StructGrid& g) {
  if (g.stepf.empty() || g.stepf[0].coord.size() < 3 || g.data != "float") return false;
  const std::vector<fld_file_entry>& e = g.stepf[0].coord;
  for (int a = 0; a < 3; ++a) {
    if (e[a].fname != e[0].fname || !contains(e[a].ftype, "binary") || e[a].stride != 3 || e[a].skip != 4 * a)
      return false;
  }
  return true;
}

Status read_interleaved(const Fparam& fp, Model& m) {
  const fld_file_entry& e = m.grid.stepf[0].coord[0];
  const std::string path = fp.in_dir + "/" + e.fname;
  InFile f;
  if (!f.open(path)) return Status::logged();
  const int64_t total = 3 * m.m_nnodes;
  // Checked before the first read, so a short file is reported with both sizes: 1000 nodes need
  // 12000 bytes. Extra bytes at the end are accepted and ignored.
  if (f.size() < total * 4) {
    log_message(LOG_ERR, "%s holds %lld bytes, the %lld nodes of the grid need %lld.\n", path.c_str(),
                static_cast<long long>(f.size()), static_cast<long long>(m.m_nnodes),
                static_cast<long long>(total * 4));
    return Status::logged();
  }
  if (!struct_io::read_elems_as_float(f, struct_io::EK_FLOAT, m.m_coords.data(), total, fp.blocksize)) return Status::logged();
  f.close();
  // The values are already in m_coords at this point, so a failure leaves them there and the
  // caller must not use the table.
  return finite_in_file(path, m.m_coords.data(), total, 3, 0);
}

// One axis of the per-axis form into scratch; `want` numbers.
Status read_axis(const Fparam& fp, const StructGrid& g, const fld_file_entry& e, int axis, float* scratch,
              int64_t want) {
  const std::string path = fp.in_dir + "/" + e.fname;
  // The entry's numbers mean different things in the two forms. In text, skip counts lines while
  // offset and stride count words; in binary, skip counts bytes, stride counts elements and offset
  // plays no part.
  if (contains(e.ftype, "ascii")) {
    LineReader r;
    if (!r.open(path)) return Status::logged();
    if (!struct_io::skip_lines(r, e.skip)) {
      r.close();
      log_message(LOG_ERR, "can not open %s.\n", path.c_str());
      return Status::logged();
    }
    int64_t got = struct_io::take_text_numbers(r, e.offset, e.stride, scratch, want, true);
    r.close();
    // A negative count has already been reported by take_text_numbers; only a file that ends early
    // still needs its own message.
    if (got < 0) return Status::logged();
    if (got < want) {
      log_message(LOG_ERR, "unexpected end of file %s: axis %d has %lld of the %lld coordinates needed.\n",
                  path.c_str(), axis + 1, static_cast<long long>(got), static_cast<long long>(want));
      return Status::logged();
    }
    return Status::done();
  }
  // The element type comes from the header's one data word, so all binary axis files of a grid
  // share it.
  const struct_io::ElemKind kind = struct_io::coord_elem_kind(g.data);
  if (kind == struct_io::EK_NONE) {
    log_message(LOG_ERR, "data %s of the coordinate file %s is not byte, short, int, float or double.\n",
                g.data.c_str(), path.c_str());
    return Status::logged();
  }
  if (e.stride < 1) {
    log_message(LOG_ERR, "stride %lld for the coordinate file %s is below 1.\n", static_cast<long long>(e.stride),
                path.c_str());
    return Status::logged();
  }
  if (e.skip < 0) {
    log_message(LOG_ERR, "skip %d for the coordinate file %s is negative.\n", e.skip, path.c_str());
    return Status::logged();
  }
  InFile f;
  if (!f.open(path)) return Status::logged();
  const int64_t s = struct_io::elem_size(kind);
  // Everything the reads and seeks will touch must be in the file.
  const int64_t need = want > 0 ? e.skip + ((want - 1) * e.stride + 1) * s : 0;
  // The last element needs no gap after it, hence (want - 1) * stride + 1 elements: skip 16, want
  // 5, stride 3 and 4-byte elements need 16 + 13 * 4 = 68 bytes.
  if (f.size() < need) {
    log_message(LOG_ERR, "%s holds %lld bytes, axis %d needs %lld (%lld coordinates).\n", path.c_str(),
                static_cast<long long>(f.size()), axis + 1, static_cast<long long>(need),
                static_cast<long long>(want));
    return Status::logged();
  }
  if (!f.skip(e.skip)) return Status::logged();
  // Adjacent elements can be read in blocks; any wider stride takes one read and one skip per
  // element.
  if (e.stride == 1) {
    if (!struct_io::read_elems_as_float(f, kind, scratch, want, fp.blocksize)) return Status::logged();
  } else {
    for (int64_t n = 0; n < want; ++n) {
      // The read has already moved past one element, so stride 3 with 4-byte elements skips 8
      // bytes. Skipping before each read but the first avoids moving past the last value, which
      // may be the end of the file.
      if (n > 0 && !f.skip((e.stride - 1) * s)) return Status::logged();
      if (!struct_io::read_elem_as_float(f, kind, scratch[n])) return Status::logged();
    }
  }
  f.close();
  return finite_in_file(path, scratch, want, 1, axis);
}

}  // namespace

// Makes read_axis, which is local to this file, callable from outside. scratch must have room for
// want floats.
Status read_struct_axis(const Fparam& fp, const StructGrid& g, const fld_file_entry& e, int axis, float* scratch,
                        int64_t want) {
  return read_axis(fp, g, e, axis, scratch, want);
}

// Fills m_coords for every node. The uniform branch returns before the extents step below, since
// generate_uniform settles min_ext and max_ext itself.
Status read_struct_geom(const Fparam& fp, Model& m) {
  if (contains(m.grid.field, "uniform")) {
    LUMO_TRY(coords_ready(m));
    generate_uniform(m);
    return Status::done();
  }
  log_message(LOG_RUN, "|||| read geom data start.\n");
  // The status is kept rather than returned at once, so that the end line reaches the run log
  // after a failure too.
  const Status rc = filter_binary(fp, m);
  log_message(LOG_RUN, "|||| read geom data end.\n");
  if (rc != 0) {
    log_message(LOG_ERR, "filter_binary error.\n");
    return rc;
  }
  // The driver takes the grid's extents from min_ext / max_ext. A header
  // that gives none (all six 0) would leave a box of zero size; the extents
  // of the coordinates just read stand in for them.
  bool all_zero = true;
  for (int a = 0; a < 3; ++a)
    if (m.grid.min_ext[a] != 0.0f || m.grid.max_ext[a] != 0.0f) all_zero = false;
  if (all_zero) {
    for (int a = 0; a < 3; ++a) {
      m.grid.min_ext[a] = m.m_min[a];
      m.grid.max_ext[a] = m.m_max[a];
    }
  }
  return Status::done();
}

// Gives the positions along each axis instead of a node table: a 100 x 100 x 100 grid takes 300
// floats rather than 3,000,000. m_coords is not touched. The kNoParts status tells the caller that
// the coordinates belong to single nodes and cannot be split by axis, which is no error and logs
// nothing.
Status read_struct_axes(const Fparam& fp, Model& m, std::vector<float> (&axes)[3]) {
  StructGrid& g = m.grid;
  // A 2-D grid still gets a third axis, of one point that stays at 0.
  const int64_t dims[3] = {g.dim1, g.dim2, g.ndim == 3 ? g.dim3 : 1};
  for (int a = 0; a < 3; ++a)
    if (!assign_or_log(axes[a], dims[a], 0.0f, "coord")) return Status::logged();
  if (contains(g.field, "uniform")) {
    // generate_uniform's positions, axis by axis.
    bool all_zero = true;
    for (int a = 0; a < 3; ++a)
      if (g.min_ext[a] != 0.0f || g.max_ext[a] != 0.0f) all_zero = false;
    // Must stay the same rule as in generate_uniform, or the two routes would place the same grid
    // differently.
    if (all_zero) {
      for (int a = 0; a < 3; ++a) g.min_ext[a] = 0.0f;
      g.max_ext[0] = static_cast<float>(g.dim1 - 1);
      g.max_ext[1] = static_cast<float>(g.dim2 - 1);
      g.max_ext[2] = static_cast<float>(g.dim3 - 1);
    }
    for (int a = 0; a < 3; ++a) {
      if (a == 2 && g.ndim != 3) break;  // a 2-D grid lies at z 0
      for (int64_t k = 0; k < dims[a]; ++k)
        axes[a][static_cast<size_t>(k)] = uniform_position(g.min_ext[a], g.max_ext[a], dims[a], k);
    }
    return Status::done();
  }
  // Coordinates given per node: interleaved, irregular, the geometry file.
  if (g.coordfile[0].empty() || g.stepf.empty() || is_interleaved(g) || contains(g.field, "irregular"))
    return Status::carry(kNoParts);
  // From here on each coordinate depends on a single grid index, so one short list per axis
  // describes the grid.
  const std::vector<fld_file_entry>& entries = g.stepf[0].coord;
  log_message(LOG_RUN, "|||| read geom data start.\n");
  // Closes the start line in the run log and adds the same error line as read_struct_geom, so a
  // failure looks alike on both routes.
  auto failed = [] {
    log_message(LOG_RUN, "|||| read geom data end.\n");
    log_message(LOG_ERR, "filter_binary error.\n");
    return Status::logged();
  };
  // Both entries and axes are indexed up to nspace - 1 below, and axes has room for three.
  if (g.nspace < 1 || g.nspace > 3 || static_cast<int64_t>(entries.size()) < g.nspace) {
    log_message(LOG_ERR, "nspace %lld of the field header %s is outside 1 to 3.\n", static_cast<long long>(g.nspace),
                fp.field_file.c_str());
    return failed();
  }
  for (int e = 0; e < static_cast<int>(g.nspace); ++e) {
    if (entries[static_cast<size_t>(e)].fname.empty()) continue;  // the axis stays 0
    if (read_axis(fp, g, entries[static_cast<size_t>(e)], e, axes[e].data(), dims[e]) != 0) return failed();
  }
  // find_extents over every node of the grid: each axis's positions in the
  // order the nodes take them, the first of equal values kept.
  Box b;
  // Each axis needs at least one position, as the first one seeds the box. Every axis value occurs
  // at some node, so this box equals the one over all nodes. The strict comparisons keep whichever
  // of 0 and -0 comes first.
  for (int a = 0; a < 3; ++a) {
    b.min[a] = b.max[a] = axes[a][0];
    for (float v : axes[a]) {
      if (v < b.min[a]) b.min[a] = v;
      if (v > b.max[a]) b.max[a] = v;
    }
  }
  m.set_extents(b);
  log_message(LOG_RUN, "  max -> %8.2f, %8.2f, %8.2f\n", m.m_max[0], m.m_max[1], m.m_max[2]);
  log_message(LOG_RUN, "  min -> %8.2f, %8.2f, %8.2f\n", m.m_min[0], m.m_min[1], m.m_min[2]);
  log_message(LOG_RUN, "|||| read geom data end.\n");
  bool all_zero = true;
  for (int a = 0; a < 3; ++a)
    if (g.min_ext[a] != 0.0f || g.max_ext[a] != 0.0f) all_zero = false;
  if (all_zero) {
    for (int a = 0; a < 3; ++a) {
      g.min_ext[a] = m.m_min[a];
      g.max_ext[a] = m.m_max[a];
    }
  }
  return Status::done();
}

// The first coordinate file name decides the source. Text coordinate files pass through here as
// well.
Status filter_binary(const Fparam& fp, Model& m) {
  if (!m.grid.coordfile[0].empty()) return read_coord_files(fp, m);
  return read_geom_file(fp, m);
}

// Tries the one-pass interleaved form first, then reads axis by axis through scratch. Only the
// first step's coord entries are used. The extents come last, once every axis is in place.
Status read_coord_files(const Fparam& fp, Model& m) {
  LUMO_TRY(coords_ready(m));
  if (m.grid.stepf.empty()) {
    log_message(LOG_ERR, "the field header %s describes no coordinate files.\n", fp.field_file.c_str());
    return Status::logged();
  }
  if (is_interleaved(m.grid)) {
    if (read_interleaved(fp, m) != 0) return Status::logged();
    find_extents(m, m.m_nnodes);
    return Status::done();
  }

  const std::vector<fld_file_entry>& entries = m.grid.stepf[0].coord;
  if (m.grid.nspace < 1 || m.grid.nspace > 3 || static_cast<int64_t>(entries.size()) < m.grid.nspace) {
    log_message(LOG_ERR, "nspace %lld of the field header %s is outside 1 to 3.\n", static_cast<long long>(m.grid.nspace),
                fp.field_file.c_str());
    return Status::logged();
  }
  // An irregular grid has one number per node in each file; otherwise a file holds one number per
  // index along its axis, which is then spread over the nodes.
  const bool irregular = contains(m.grid.field, "irregular");
  const int64_t dims[3] = {m.grid.dim1, m.grid.dim2, m.grid.ndim == 3 ? m.grid.dim3 : 1};
  std::vector<float> scratch;
  // Sized for the larger case, one number per node, and reused for each axis.
  if (!resize_or_log(scratch, m.m_nnodes, "coord")) return Status::logged();
  float* c = m.m_coords.data();
  for (int e = 0; e < static_cast<int>(m.grid.nspace); ++e) {
    // An axis that no coord line describes keeps the zeros it has.
    if (entries[static_cast<size_t>(e)].fname.empty()) continue;
    const int64_t want = irregular ? m.m_nnodes : dims[e];
    if (read_axis(fp, m.grid, entries[static_cast<size_t>(e)], e, scratch.data(), want) != 0) return Status::logged();
    if (irregular) {
      for (int64_t j = 0; j < m.m_nnodes; ++j) c[3 * j + e] = scratch[static_cast<size_t>(j)];
    } else {
      size_t n = 0;
      for (int64_t k3 = 0; k3 < dims[2]; ++k3)
        for (int64_t k2 = 0; k2 < dims[1]; ++k2)
          for (int64_t k1 = 0; k1 < dims[0]; ++k1, ++n) {
            // On a 4 x 3 x 2 grid the second axis has 3 numbers: nodes 0 to 3 take the first, 4 to
            // 7 the second, 8 to 11 the third, and node 12 starts again with the first.
            const int64_t k = e == 0 ? k1 : (e == 1 ? k2 : k3);
            c[3 * n + e] = scratch[static_cast<size_t>(k)];
          }
    }
  }
  find_extents(m, m.m_nnodes);
  return Status::done();
}

// Walks the file strictly forward: title, dimensions, then all values of the first axis, the
// second and the third. The skips add up to fixed positions, with the title at byte 160 and the
// dimensions at byte 160 + 80 + 404 = 644, so changing one shifts everything after it.
Status read_geom_file(const Fparam& fp, Model& m) {
  const std::string path = fp.in_dir + "/" + fp.geom_file;
  LUMO_TRY(coords_ready(m));
  InFile f;
  if (!f.open(path)) return Status::logged();
  char rec[80];
  if (!f.skip(160) || !f.read(rec, 80)) return Status::logged();
  // The record may fill its bytes without a terminating zero, so the length is capped and passed
  // on explicitly. The title stays set even if a later step fails.
  size_t len = 0;
  while (len < 70 && rec[len] != '\0') ++len;
  m.m_title.assign(rec, len);
  int32_t dims[3];
  if (!f.skip(240 + 4 + 160) || !f.get_array(dims, 3)) return Status::logged();
  // Dimensions below 1 never match; the product is formed only while it
  // stays within the node count, so huge dimensions cannot overflow it.
  bool match = dims[0] >= 1 && dims[1] >= 1 && dims[2] >= 1;
  if (match) {
    // Only the product is compared: 2 x 3 x 4 and 4 x 3 x 2 both match a grid of 24 nodes.
    const int64_t plane = static_cast<int64_t>(dims[0]) * dims[1];
    match = plane <= m.m_nnodes && plane * dims[2] == m.m_nnodes;
  }
  if (!match) {
    log_message(LOG_ERR, "%s: its grid of %d x %d x %d nodes does not match the %lld nodes of the field header.\n",
                path.c_str(), dims[0], dims[1], dims[2], static_cast<long long>(m.m_nnodes));
    return Status::logged();
  }
  if (!f.can_hold("coordinates", 3 * m.m_nnodes, 4)) return Status::logged();
  std::vector<float> scratch;
  if (!try_resize(scratch, m.m_nnodes)) {
    log_message(LOG_ERR, "can not allocate memory(coord) %s.\n", path.c_str());
    return Status::logged();
  }
  float* c = m.m_coords.data();
  // The file keeps the axes apart while m_coords interleaves them, so each axis is read into
  // scratch, checked, and then written to every third slot starting at a.
  for (int a = 0; a < 3; ++a) {
    if (!struct_io::read_elems_as_float(f, struct_io::EK_FLOAT, scratch.data(), m.m_nnodes, fp.blocksize))
      return Status::logged();
    LUMO_TRY(finite_in_file(path, scratch.data(), m.m_nnodes, 1, a));
    for (int64_t j = 0; j < m.m_nnodes; ++j) c[3 * j + a] = scratch[static_cast<size_t>(j)];
  }
  // Ids are numbered from 1, and only when the table already has room; a smaller one is left as it
  // is without an error.
  if (static_cast<int64_t>(m.m_ids.size()) >= m.m_nnodes)
    for (int64_t j = 0; j < m.m_nnodes; ++j) m.m_ids[static_cast<size_t>(j)] = static_cast<int32_t>(j + 1);
  f.close();
  find_extents(m, m.m_nnodes);
  return Status::done();
}

}  // namespace lumo
