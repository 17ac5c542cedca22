/*
 * Decodes the parts of a UCD binary file that its readers share: the file header, component
 * headers and node table, plus checks and lookups on ids. The reading functions advance one
 * Records cursor, so they must be called in the order the records stand in the file. Node data
 * lands in the Model's id and coordinate arrays, and the checks then run over those arrays rather
 * than over the file. IdIndex works apart from the file: build chooses a table or a sorted list,
 * and later lookups follow that choice.
 */
#include "input/ucdbin_common.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/filter_log.h"
#include "input/duplicate_ids.h"
#include "input/finite_check.h"
#include "core/parallel.h"

namespace lumo {

namespace ucdbin_io {

Status read_component_header(Records& r, int32_t datatype, ComponentHeader& h) {
  unsigned char buf[44];
  const size_t n = static_cast<size_t>(header_bytes(datatype));
  // For datatypes 3 and 4 only 36 bytes are filled, so buf + 36 and beyond must not be decoded for
  // them.
  if (!r.bytes_record(buf, n)) return Status::logged();
  std::memcpy(h.name.data(), buf, 16);
  std::memcpy(h.unit.data(), buf + 16, 16);
  h.veclen = le_i32(buf + 32);
  if (datatype <= 2) {
    h.null_flag = le_i32(buf + 36);
    h.null_data = le_f32(buf + 40);
  } else {
    h.null_flag = 1;
    h.null_data = kSparseNull;
  }
  return Status::done();
}

namespace {

// Declared ahead because read_node_records calls it before its definition further down.
Status read_node_table(Records& r, Model& m, int64_t nn, int32_t desc_type, int64_t chunk);

}  // namespace

Status read_node_records(Records& r, Model& m, int64_t nn, int32_t desc_type, int64_t chunk) {
  // The table must be complete before the checks: the coordinate check also takes the id for its
  // message from m_ids. A file with both faults reports only the coordinate.
  LUMO_TRY(read_node_table(r, m, nn, desc_type, chunk));
  LUMO_TRY(coordinates_finite(m, nn, r.file().name()));
  return node_ids_differ(m, nn, r.file().name());
}

Status coordinates_finite(const Model& m, int64_t nn, const std::string& path) {
  // Coordinates are interleaved as x, y, z, so one index gives both node and axis: bad = 7 is node
  // 7 / 3 = 2, logged as 3, and axis 7 % 3 = 1.
  const int64_t bad = first_nonfinite(m.m_coords.data(), 3 * nn);
  if (bad < 0) return Status::done();
  const int64_t node = bad / 3;
  log_message(LOG_ERR, "%s: node %lld (id %d) has the coordinate %s = %s: coordinates must be finite numbers.\n",
              path.c_str(), static_cast<long long>(node + 1), m.m_ids[static_cast<size_t>(node)], axis_name(bad % 3),
              nonfinite_text(m.m_coords[static_cast<size_t>(bad)]));
  return Status::logged();
}

namespace {

Status read_node_table(Records& r, Model& m, int64_t nn, int32_t desc_type, int64_t chunk) {
  InFile& f = r.file();
  if (desc_type == 1) {
    // One record per node: id, x, y, z. Whole runs of records are read with
    // one call and decoded from the block.
    const int64_t rec = 16 + r.frame();
    // With markers, each record starts with a 4-byte length, so the id lies 4 bytes in. Stepping
    // by rec, which counts both markers, keeps p on the id of every following record.
    const int64_t off = r.markers() ? 4 : 0;
    // chunk counts 4-byte values and a node has four: a chunk of 1000 reads 250 records per call.
    // A chunk below 4 still reads one, or the loop would not advance.
    int64_t per_read = std::max<int64_t>(1, chunk / 4);
    per_read = std::min(per_read, nn);
    std::vector<unsigned char> buf;
    if (!resize_or_log(buf, per_read * rec, "coords")) return Status::logged();
    for (int64_t done = 0; done < nn;) {
      int64_t k = std::min(per_read, nn - done);
      if (!f.read(buf.data(), static_cast<size_t>(k * rec))) return Status::logged();
      const unsigned char* base = buf.data() + off;
      // Ranges can be decoded in parallel since each writes only its own nodes.
      parallel_ranges(k, 1 << 14, [&](int64_t a, int64_t b) {
        const unsigned char* p = base + a * rec;
        for (int64_t i = a; i < b; ++i, p += rec) {
          int64_t node = done + i;
          m.m_ids[node] = le_i32(p);
          m.m_coords[3 * node + 0] = le_f32(p + 4);
          m.m_coords[3 * node + 1] = le_f32(p + 8);
          m.m_coords[3 * node + 2] = le_f32(p + 12);
        }
      });
      done += k;
    }
    return Status::done();
  }
  // Four records: all ids, then all x, all y, all z.
  if (!r.array_record(m.m_ids.data(), nn, chunk)) return Status::logged();
  const int64_t per_read = std::min(chunk, nn);
  std::vector<float> buf;
  if (!resize_or_log(buf, per_read, "coords")) return Status::logged();
  for (int axis = 0; axis < 3; ++axis) {
    // The frame encloses the whole axis, so it is opened and closed once per axis, not once per
    // chunk.
    if (!r.open()) return Status::logged();
    for (int64_t done = 0; done < nn;) {
      int64_t k = std::min(per_read, nn - done);
      if (!f.get_array(buf.data(), static_cast<size_t>(k))) return Status::logged();
      // Points at this axis of node done: with done = 100 and axis = 1, index 301, the y of node
      // 100 counted from 0.
      float* c = m.m_coords.data() + 3 * done + axis;
      for (int64_t i = 0; i < k; ++i) c[3 * i] = buf[i];
      done += k;
    }
    if (!r.close()) return Status::logged();
  }
  return Status::done();
}

}  // namespace

Status node_ids_differ(const Model& m, int64_t nn, const std::string& path) {
  const DuplicateId d = find_duplicate_id(m.m_ids.data(), nn);
  if (!d.found()) return Status::done_if(ids_differ(d, "node id check"));
  log_message(LOG_ERR, "%s: node id %d is given twice, to nodes %lld and %lld: the mesh is ambiguous.\n", path.c_str(),
              m.m_ids[static_cast<size_t>(d.again)], static_cast<long long>(d.first + 1),
              static_cast<long long>(d.again + 1));
  return Status::logged();
}

Status element_ids_differ(const Model& m, int64_t ne, const std::string& path) {
  const DuplicateId d = find_duplicate_id(m.m_elemids.data(), ne);
  if (!d.found()) return Status::done_if(ids_differ(d, "element id check"));
  log_message(LOG_ERR, "%s: element id %d is given twice, to elements %lld and %lld: the mesh is ambiguous.\n",
              path.c_str(), m.m_elemids[static_cast<size_t>(d.again)], static_cast<long long>(d.first + 1),
              static_cast<long long>(d.again + 1));
  return Status::logged();
}

int64_t first_unordered_id(const Model& m) {
  const int64_t n = static_cast<int64_t>(m.m_ids.size());
  LowestIndex first(n);
  parallel_ranges(n, 1 << 16, [&](int64_t a, int64_t b) {
    if (first.passed(a)) return;
    for (int64_t i = a; i < b; ++i)
      if (static_cast<int64_t>(m.m_ids[i]) != i + 1) {
        // Later mismatches in this range have higher positions, so the range can stop here.
        first.offer(i);
        return;
      }
  });
  return first.lowest() < n ? first.lowest() : -1;
}

bool IdIndex::build(const int32_t* ids, int64_t n, bool later_wins) {
  table_.clear();
  pairs_.clear();
  // This state also serves an empty id list: with no table entries, find returns 0 for every id.
  dense_ = true;
  min_ = 0;
  if (n <= 0) return true;
  int64_t lo = ids[0], hi = ids[0];
  for (int64_t i = 1; i < n; ++i) {
    lo = std::min<int64_t>(lo, ids[i]);
    hi = std::max<int64_t>(hi, ids[i]);
  }
  // Ids from 0 up are indexed from 0, as a table over 0..largest id would
  // be; only ranges reaching below 0 are shifted.
  if (lo > 0) lo = 0;
  // Computed in 64 bits, as the span of 32-bit ids can exceed 32 bits. For 1000 ids the limit
  // below is 16000 + 1048576 = 1064576: a largest id of 2000 gets a table, one of 2000000 the
  // sorted pairs.
  const int64_t range = hi - lo + 1;
  // A direct table costs 4 bytes per id value in the range; keep it while
  // that stays within a modest multiple of the id count (up to 64 bytes per
  // id, about what the model holds per node anyway).
  if (range <= 16 * n + (int64_t{1} << 20)) {
    if (!try_assign(table_, range, int32_t{0})) return false;
    min_ = lo;
    for (int64_t i = 0; i < n; ++i) {
      int32_t& e = table_[static_cast<size_t>(ids[i] - lo)];
      // Positions start at 1, so 0 marks a free entry. For ids {7, 7}, entry 7 ends as 2 if
      // later_wins, otherwise 1.
      if (later_wins || e == 0) e = static_cast<int32_t>(i + 1);
    }
    return true;
  }
  dense_ = false;
  if (!try_resize(pairs_, n)) return false;
  for (int64_t i = 0; i < n; ++i) pairs_[i] = {ids[i], static_cast<int32_t>(i + 1)};
  // Pairs sort by id, then position, so each run of equal ids begins with its first position and
  // ends with its last.
  std::sort(pairs_.begin(), pairs_.end());
  // Keep one entry per id: the last (largest position) or the first.
  size_t w = 0;
  for (size_t i = 0; i < pairs_.size();) {
    size_t j = i;
    while (j + 1 < pairs_.size() && pairs_[j + 1].first == pairs_[i].first) ++j;
    // Compacts in place; w never passes i, so no unread pair is overwritten. (5,1), (5,3), (9,2)
    // becomes (5,3), (9,2) if later_wins.
    pairs_[w++] = later_wins ? pairs_[j] : pairs_[i];
    i = j + 1;
  }
  pairs_.resize(w);
  return true;
}

int64_t IdIndex::find_sparse(int32_t id) const {
  auto it = std::lower_bound(pairs_.begin(), pairs_.end(), id,
                             [](const std::pair<int32_t, int32_t>& p, int32_t v) { return p.first < v; });
  if (it == pairs_.end() || it->first != id) return 0;
  return it->second;
}

Status read_file_header(Records& r, Model& m, const char* tag) {
  // One byte longer than the 7 read, so the zero at the end terminates the text for %s.
  char keyword[8] = {};
  float version = 0;
  char title[70];
  int32_t step_no = 0;
  float step_time = 0;
  // The || chain reads the records in file order and stops at the first failure, before the model
  // is touched.
  if (!r.bytes_record(keyword, 7) || !r.float_record(version) || !r.bytes_record(title, 70) ||
      !r.int_record(step_no) || !r.float_record(step_time))
    return Status::logged();
  // title has no terminator, so its length is passed explicitly.
  m.m_title.assign(title, 70);
  m.m_step_time = step_time;
  log_message(LOG_RUN, "%s keyword           : %s\n", tag, keyword);
  log_message(LOG_RUN, "%s version           : %10.3f\n", tag, static_cast<double>(version));
  log_message(LOG_RUN, "%s step_no           : %10d\n", tag, step_no);
  log_message(LOG_RUN, "%s step_time         : %10.3f\n", tag, static_cast<double>(step_time));
  return Status::done();
}

}  // namespace ucdbin_io

}  // namespace lumo
