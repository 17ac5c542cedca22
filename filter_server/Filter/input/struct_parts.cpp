// Parts of a field grid (struct_input.h): index slabs of the grid's nodes
// in its i-fastest order, their coordinates and a step's values read at
// their byte offsets; the same floats the whole reads (read_struct_geom,
// read_variables_per_step) give for those nodes.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/filter_log.h"
#include "core/reader.h"
#include "input/finite_check.h"
#include "core/part_ranges.h"
#include "input/struct_common.h"
#include "input/struct_input.h"

namespace lumo {

using struct_io::contains;

namespace {

// Nodes of the grid, and the bound the ranges and file sizes below are checked against. A 2-D grid
// leaves dim3 out of the product, so its value does not matter here.
int64_t node_count(const StructGrid& g) { return g.ndim == 2 ? g.dim1 * g.dim2 : g.dim1 * g.dim2 * g.dim3; }

// Index (k1, k2, k3) of node n.
void index_of(const StructGrid& g, int64_t n, int64_t k[3]) {
  // dim1 runs fastest. With dim1 = 4 and dim2 = 3, node 17 gives 17 % 4 = 1, (17 / 4) % 3 = 1 and
  // 17 / 12 = 1, and back again 1 + 4 * 1 + 12 * 1 = 17.
  k[0] = n % g.dim1;
  k[1] = (n / g.dim1) % g.dim2;
  k[2] = n / (g.dim1 * g.dim2);
}

// As read_struct_geom's uniform grid: the header's extents (or index space
// when all are 0), positions in single precision.
void uniform_nodes(StructGrid g, int64_t first, int64_t count, float* xyz) {
  // One extent that is not zero is enough to keep the header's extents for the three axes.
  bool all_zero = true;
  for (int a = 0; a < 3; ++a)
    if (g.min_ext[a] != 0.0f || g.max_ext[a] != 0.0f) all_zero = false;
  // Index space: with dim1 = 5 the extent becomes 0 to 4, the step 4 / 4 = 1, and node k lies at
  // k. g is a copy, so the caller's header keeps its zeros.
  if (all_zero) {
    for (int a = 0; a < 3; ++a) g.min_ext[a] = 0.0f;
    g.max_ext[0] = static_cast<float>(g.dim1 - 1);
    g.max_ext[1] = static_cast<float>(g.dim2 - 1);
    g.max_ext[2] = static_cast<float>(g.dim3 - 1);
  }
  const int64_t dims[3] = {g.dim1, g.dim2, g.ndim == 3 ? g.dim3 : 1};
  auto position = [&](int a, int64_t k) {
    if (a == 2 && g.ndim != 3) return 0.0f;
    // A single position has no spacing; without this return the division below would be by zero.
    if (dims[a] <= 1) return g.min_ext[a];
    // The step is rounded to float before it is multiplied, and the minimum is added last. Another
    // order of operations can change the last bits, and the part would no longer match the whole
    // read. Extent 2 to 10 over 5 positions: step 2, so k = 3 lies at 8.
    const float step = (g.max_ext[a] - g.min_ext[a]) / static_cast<float>(dims[a] - 1);
    const float off = step * static_cast<float>(k);
    return off + g.min_ext[a];
  };
  for (int64_t i = 0; i < count; ++i) {
    int64_t k[3];
    index_of(g, first + i, k);
    for (int a = 0; a < 3; ++a) xyz[3 * i + a] = position(a, k[a]);
  }
}

// A coordinate read from a binary file that is not a finite number: the
// whole read's line, numbered in the whole file (value v of the part is
// number first_value + v of the file).
Status finite_part(const std::string& path, const float* v, int64_t n, int64_t first_value, int per_node, int axis) {
  // A negative index means that no bad number was found.
  const int64_t bad = first_nonfinite(v, n);
  if (bad < 0) return Status::done();
  // With 3 numbers per node, first_value = 30 and bad = 4 give at = 34: coordinate 35, axis 34 % 3
  // = 1, node 34 / 3 + 1 = 12. With one number per node the index is the node itself and the axis
  // comes from the caller.
  const int64_t at = first_value + bad;
  log_message(LOG_ERR, "%s: coordinate %lld (%s of node %lld) is %s: coordinates must be finite numbers.\n",
              path.c_str(), static_cast<long long>(at + 1), axis_name(per_node == 3 ? at % 3 : axis),
              static_cast<long long>(per_node == 3 ? at / 3 + 1 : at + 1), nonfinite_text(v[bad]));
  return Status::logged();
}

// True when the three axes are one binary float file of x y z triples: same name, stride 3, and
// skips of 0, 4 and 8 bytes. Only then can a range be read as one block of 12 bytes per node;
// other layouts go through axis_nodes.
bool is_interleaved(const StructGrid& g) {
  if (g.stepf.empty() || g.stepf[0].coord.size() < 3 || g.data != "float") return false;
  const std::vector<fld_file_entry>& e = g.stepf[0].coord;
  for (int a = 0; a < 3; ++a)
    if (e[a].fname != e[0].fname || !contains(e[a].ftype, "binary") || e[a].stride != 3 || e[a].skip != 4 * a)
      return false;
  return true;
}

// Node ranges, 0-based (first, count), read one after the other.
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Reads each range straight into xyz, with no scratch buffer, because the file already has the
// output's order.
Status interleaved_nodes(const Fparam& fp, const StructGrid& g, const Ranges& ranges, float* xyz) {
  const std::string path = fp.in_dir + "/" + g.stepf[0].coord[0].fname;
  InFile f;
  if (!f.open(path)) return Status::logged();
  const int64_t nn = node_count(g), total = 3 * nn;
  // The file must hold the whole grid even when the ranges are small, so a short file is refused
  // whichever part is asked for.
  if (f.size() < total * 4) {
    log_message(LOG_ERR, "%s holds %lld bytes, the %lld nodes of the grid need %lld.\n", path.c_str(),
                static_cast<long long>(f.size()), static_cast<long long>(nn), static_cast<long long>(total * 4));
    return Status::logged();
  }
  for (const auto& [first, count] : ranges) {
    // Each range seeks from the start of the file, so the ranges need not be sorted or adjacent.
    // Node 10 starts at byte 120.
    if (!f.seek(12 * first) || !struct_io::read_elems_as_float(f, struct_io::EK_FLOAT, xyz, 3 * count, fp.blocksize))
      return Status::logged();
    LUMO_TRY(finite_part(path, xyz, 3 * count, 3 * first, 3, 0));
    xyz += 3 * count;
  }
  return Status::done();
}

// Per-axis coordinate files: a rectilinear axis is read whole (dim numbers)
// and spread over the ranges' nodes; an irregular binary axis is read at the
// ranges' offsets.
Status axis_nodes(const Fparam& fp, const StructGrid& g, const Ranges& ranges, int64_t total, float* xyz) {
  const std::vector<fld_file_entry>& entries = g.stepf[0].coord;
  // nspace indexes both the entries and the three floats per node, so it has to be checked before
  // the loop over the axes.
  if (g.nspace < 1 || g.nspace > 3 || static_cast<int64_t>(entries.size()) < g.nspace) {
    log_message(LOG_ERR, "nspace %lld of the field header %s is outside 1 to 3.\n", static_cast<long long>(g.nspace),
                fp.field_file.c_str());
    return Status::logged();
  }
  const bool irregular = contains(g.field, "irregular");
  const int64_t dims[3] = {g.dim1, g.dim2, g.ndim == 3 ? g.dim3 : 1};
  // Axes from nspace on, and axes without a file name, are never written below; this fill is what
  // makes them 0.
  std::fill(xyz, xyz + 3 * total, 0.0f);
  for (int a = 0; a < static_cast<int>(g.nspace); ++a) {
    const fld_file_entry& e = entries[static_cast<size_t>(a)];
    if (e.fname.empty()) continue;  // an axis no coord line describes stays 0
    std::vector<float> v;
    if (!irregular) {
      // The axis has one number per index, not per node, so it is short enough to hold whole, and
      // index_of picks the number for each node.
      if (!resize_or_log(v, dims[a], "coord")) return Status::logged();
      LUMO_TRY(read_struct_axis(fp, g, e, a, v.data(), dims[a]));
      // out counts nodes across the ranges, while first + i is the node's number in the grid.
      int64_t out = 0;
      for (const auto& [first, count] : ranges)
        for (int64_t i = 0; i < count; ++i, ++out) {
          int64_t k[3];
          index_of(g, first + i, k);
          xyz[3 * out + a] = v[static_cast<size_t>(k[a])];
        }
      continue;
    }
    // The place of a number in a text file can't be computed from its index, so the caller is told
    // to use the whole read. xyz may already be partly filled by then.
    if (contains(e.ftype, "ascii")) return Status::carry(kNoParts);
    const struct_io::ElemKind kind = struct_io::coord_elem_kind(g.data);
    const std::string path = fp.in_dir + "/" + e.fname;
    if (kind == struct_io::EK_NONE || e.stride < 1 || e.skip < 0) {
      // The whole read's line for the axis.
      return read_struct_axis(fp, g, e, a, nullptr, 0).failed() ? Status::logged() : Status::carry(kNoParts);
    }
    InFile f;
    if (!f.open(path)) return Status::logged();
    const int64_t s = struct_io::elem_size(kind), nn = node_count(g);
    // Up to the end of the last number, without the gap after it. Skip 4, 10 nodes, stride 3 and
    // 4-byte elements need 4 + (9 * 3 + 1) * 4 = 116 bytes.
    const int64_t need = e.skip + ((nn - 1) * e.stride + 1) * s;
    if (f.size() < need) {
      log_message(LOG_ERR, "%s holds %lld bytes, axis %d needs %lld (%lld coordinates).\n", path.c_str(),
                  static_cast<long long>(f.size()), a + 1, static_cast<long long>(need), static_cast<long long>(nn));
      return Status::logged();
    }
    int64_t out = 0;
    for (const auto& [first, count] : ranges) {
      if (!resize_or_log(v, count, "coord")) return Status::logged();
      // The stride counts elements and the skip counts bytes. In the same example node 5 starts at
      // 4 + 5 * 3 * 4 = 64.
      if (!f.seek(e.skip + first * e.stride * s)) return Status::logged();
      if (e.stride == 1) {
        if (!struct_io::read_elems_as_float(f, kind, v.data(), count, fp.blocksize)) return Status::logged();
      } else {
        for (int64_t n = 0; n < count; ++n) {
          // The gap is skipped before each number but the first, never after the last: the file
          // may end right behind the last number.
          if (n > 0 && !f.skip((e.stride - 1) * s)) return Status::logged();
          if (!struct_io::read_elem_as_float(f, kind, v[static_cast<size_t>(n)])) return Status::logged();
        }
      }
      // This file holds one axis only, so first is both the node and the number in the file.
      LUMO_TRY(finite_part(path, v.data(), count, first, 1, a));
      for (int64_t i = 0; i < count; ++i) xyz[3 * (out + i) + a] = v[static_cast<size_t>(i)];
      out += count;
    }
  }
  return Status::done();
}

// The binary geometry file: 644 bytes of records, the three dimensions,
// then all x, all y, all z.
Status geom_file_nodes(const Fparam& fp, const StructGrid& g, const Ranges& ranges, float* xyz) {
  const std::string path = fp.in_dir + "/" + fp.geom_file;
  InFile f;
  if (!f.open(path)) return Status::logged();
  const int64_t nn = node_count(g);
  int32_t dims[3];
  if (!f.seek(644) || !f.get_array(dims, 3)) return Status::logged();
  bool match = dims[0] >= 1 && dims[1] >= 1 && dims[2] >= 1;
  // The dimensions come from the file and are multiplied in 64 bits. The plane is compared with nn
  // before the third factor is applied, which keeps a damaged header from overflowing the product.
  // Only the total has to agree: 4 x 3 x 2 passes for a header of 6 x 2 x 2.
  if (match) {
    const int64_t plane = static_cast<int64_t>(dims[0]) * dims[1];
    match = plane <= nn && plane * dims[2] == nn;
  }
  if (!match) {
    log_message(LOG_ERR, "%s: its grid of %d x %d x %d nodes does not match the %lld nodes of the field header.\n",
                path.c_str(), dims[0], dims[1], dims[2], static_cast<long long>(nn));
    return Status::logged();
  }
  if (!f.can_hold("coordinates", 3 * nn, 4)) return Status::logged();
  // The coordinates start where the dimensions end; the position is kept because the loops below
  // seek away from it.
  const int64_t at = f.tell();
  std::vector<float> v;
  for (int a = 0; a < 3; ++a) {
    int64_t out = 0;
    for (const auto& [first, count] : ranges) {
      if (!resize_or_log(v, count, "coord")) return Status::logged();
      // The axes lie one after the other, nn floats each. With nn = 100, y of node 20 is number 1
      // * 100 + 20 = 120, which is 480 bytes past the start.
      if (!f.seek(at + 4 * (a * nn + first)) ||
          !struct_io::read_elems_as_float(f, struct_io::EK_FLOAT, v.data(), count, fp.blocksize))
        return Status::logged();
      LUMO_TRY(finite_part(path, v.data(), count, first, 1, a));
      for (int64_t i = 0; i < count; ++i) xyz[3 * (out + i) + a] = v[static_cast<size_t>(i)];
      out += count;
    }
  }
  return Status::done();
}

}  // namespace

Status field_grid_counts(const Fparam& fp, int64_t& nnodes, int64_t& nelements) {
  StructGrid g;
  LUMO_TRY(read_field_header(fp, g));
  nnodes = node_count(g);
  // One cell fewer than nodes along each direction: a 4 x 3 grid in 2-D has 12 nodes and 3 * 2 = 6
  // elements. A dimension of 1 gives no elements.
  nelements = g.ndim == 2 ? (g.dim1 - 1) * (g.dim2 - 1) : (g.dim1 - 1) * (g.dim2 - 1) * (g.dim3 - 1);
  return Status::done();
}

Status field_grid_nodes(const Fparam& fp, int64_t first, int64_t count, std::vector<float>& xyz) {
  // A single range takes the same path as several, so both forms give the same floats and
  // messages.
  return field_grid_node_ranges(fp, {{first, count}}, xyz);
}

Status field_grid_node_ranges(const Fparam& fp, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                              std::vector<float>& xyz) {
  StructGrid g;
  LUMO_TRY(read_field_header(fp, g));
  int64_t total = 0;
  // The ranges are checked against the grid before any memory is taken or a coordinate file is
  // opened; the readers below rely on that and don't check them again.
  for (const auto& [first, count] : ranges) {
    LUMO_TRY(check_part("nodes", first, count, node_count(g), fp.in_dir + "/" + fp.field_file));
    total += count;
  }
  if (!resize_or_log(xyz, 3 * total, "m_coords")) return Status::logged();
  // The order of the tests decides the source: a uniform grid is computed from the header, then
  // coordinate files named in the header are used, and the geometry file is what remains.
  if (contains(g.field, "uniform")) {
    int64_t out = 0;
    for (const auto& [first, count] : ranges) {
      uniform_nodes(g, first, count, xyz.data() + 3 * out);
      out += count;
    }
    return Status::done();
  }
  if (!g.coordfile[0].empty()) {
    if (g.stepf.empty()) {
      log_message(LOG_ERR, "the field header %s describes no coordinate files.\n", fp.field_file.c_str());
      return Status::logged();
    }
    // Tested before the per-axis reader, which could also read this layout but would pass over the
    // file once per axis, number by number.
    if (is_interleaved(g)) return interleaved_nodes(fp, g, ranges, xyz.data());
    return axis_nodes(fp, g, ranges, total, xyz.data());
  }
  return geom_file_nodes(fp, g, ranges, xyz.data());
}

Status field_grid_step_nodes(const Fparam& fp, int64_t step, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                             std::vector<float>& values) {
  StructGrid g;
  LUMO_TRY(read_field_header(fp, g));
  const int64_t nn = node_count(g), nk = g.veclen;
  const bool prefix = !fp.in_prefix.empty();
  // Names the file in the messages: the step's own file with a prefix, the field header without
  // one.
  const std::string where = prefix ? step_file_name(fp, step) : fp.in_dir + "/" + fp.field_file;
  int64_t total = 0;
  for (const auto& [first, count] : ranges) {
    LUMO_TRY(check_part("nodes", first, count, nn, where));
    total += count;
  }
  // Where kind d of the step starts in which file, and its element type.
  std::vector<std::string> path(static_cast<size_t>(nk));
  std::vector<int64_t> at(static_cast<size_t>(nk), 0);
  struct_io::ElemKind kind = struct_io::EK_FLOAT;
  if (prefix) {
    // A prefix file has no room for a second kind, so path and at need only their first slot in
    // this branch.
    if (nk != 1) {
      log_message(LOG_ERR, "%s holds one value per node, but the grid has %lld kinds.\n", where.c_str(),
                  static_cast<long long>(nk));
      return Status::logged();
    }
    path[0] = where;
    // The same 244 bytes read_prefix_values skips; the two have to stay equal for a part to match
    // the whole step.
    at[0] = 244;
  } else {
    // The table is addressed by position, not by step number: with start_step = 10, step 12 is
    // entry 2.
    const int64_t i = step - fp.start_step;
    if (i < 0 || i >= static_cast<int64_t>(g.stepf.size())) {
      log_message(LOG_ERR, "step position %lld is outside the %lld steps of the field header %s.\n",
                  static_cast<long long>(i), static_cast<long long>(g.stepf.size()), fp.field_file.c_str());
      return Status::logged();
    }
    // The steps before i are checked too, since the walk below takes value[d] of each of them to
    // find the offset.
    for (int64_t f = 0; f <= i; ++f)
      if (static_cast<int64_t>(g.stepf[static_cast<size_t>(f)].value.size()) < nk) {
        log_message(LOG_ERR, "the field header %s has %lld value entries for %lld kinds.\n", fp.field_file.c_str(),
                    static_cast<long long>(g.stepf[static_cast<size_t>(f)].value.size()), static_cast<long long>(nk));
        return Status::logged();
      }
    kind = struct_io::value_elem_kind(g.data);
    const int64_t s = struct_io::elem_size(kind);
    for (int64_t d = 0; d < nk; ++d) {
      // The file of kind d is read from its start through the steps before
      // (each its skip, then its values) until an entry closes it.
      std::string open;
      int64_t pos = 0;
      // Nothing is read in this walk, only offsets are added up. With 100 nodes of 4 bytes, a skip
      // of 8 in each entry and close = 0, step 0 starts at 8 and ends at 408, step 1 starts at 416
      // and ends at 816, and step 2 starts at 824.
      for (int64_t f = 0; f <= i; ++f) {
        const fld_file_entry& e = g.stepf[static_cast<size_t>(f)].value[static_cast<size_t>(d)];
        if (contains(e.ftype, "ascii")) return Status::carry(kNoParts);
        // An entry's file name counts only when no file is open for the kind; while one is open
        // the name is ignored and pos runs on.
        if (open.empty()) {
          if (e.fname.empty()) {
            log_message(LOG_ERR, "the field header %s names no file for value component %lld of step position %lld.\n",
                        fp.field_file.c_str(), static_cast<long long>(d + 1), static_cast<long long>(f));
            return Status::logged();
          }
          open = fp.in_dir + "/" + e.fname;
          pos = 0;
        }
        if (kind == struct_io::EK_NONE) {
          log_message(LOG_ERR, "data %s of the value file %s is not byte, short, integer, float or double.\n",
                      g.data.c_str(), open.c_str());
          return Status::logged();
        }
        if (e.skip < 0) {
          log_message(LOG_ERR, "skip %d for the value file %s is negative.\n", e.skip, open.c_str());
          return Status::logged();
        }
        pos += e.skip;
        // Recorded after the entry's skip and before its values, so at[d] is the first byte of the
        // step's values.
        if (f == i) {
          path[static_cast<size_t>(d)] = open;
          at[static_cast<size_t>(d)] = pos;
        }
        pos += nn * s;
        // The next entry then has to name a file, and its offset starts again at 0.
        if (e.close == 1) open.clear();
      }
    }
  }
  if (!resize_or_log(values, total * nk, "values")) return Status::logged();
  const int64_t s = struct_io::elem_size(kind);
  std::vector<float> v;
  for (int64_t d = 0; d < nk; ++d) {
    // Each kind opens its file anew, even if kinds share one, so no read position carries over
    // between them.
    InFile f;
    if (!f.open(path[static_cast<size_t>(d)])) return Status::logged();
    // The whole read's check: the file holds the step's values.
    const int64_t start = at[static_cast<size_t>(d)];
    if (f.size() < start) return Status::done_if(f.seek(start));
    // Whole elements behind the start; a cut-off last one does not count. The file must hold the
    // full step even if the ranges ask for a few nodes: 1000 bytes with a start at 824 hold 44
    // floats, too few for 100 nodes.
    const int64_t delivered = (f.size() - start) / s;
    if (delivered < nn) {
      f.report_eof();
      log_message(LOG_ERR, "read error %lld != %lld .\n", static_cast<long long>(delivered), static_cast<long long>(nn));
      return Status::logged();
    }
    int64_t out = 0;
    for (const auto& [first, count] : ranges) {
      if (!resize_or_log(v, count, "values")) return Status::logged();
      if (!f.seek(start + first * s) || !struct_io::read_elems_as_float(f, kind, v.data(), count, fp.blocksize))
        return Status::logged();
      // Node-major: the kinds of one node lie together. With 3 kinds, kind 2 of the second node
      // goes to 1 * 3 + 2 = 5.
      for (int64_t n = 0; n < count; ++n) values[static_cast<size_t>((out + n) * nk + d)] = v[static_cast<size_t>(n)];
      out += count;
    }
  }
  return Status::done();
}

}  // namespace lumo
