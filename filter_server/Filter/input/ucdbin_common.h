// Record-level reading of AVS UCD binary files, shared by the geometry
// reader and the per-step reader.
//
// A UCD binary file is a sequence of records of little-endian 4-byte
// integers and floats and fixed-width byte fields. In marker mode each
// record's payload is framed by a 4-byte length before and after it, as a
// Fortran unformatted sequential write leaves it; the frames are passed over
// without being checked. Every read goes through InFile, so a record that
// runs past the end of the file fails with "unexpected end of file %s.\n".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/io/binio.h"
#include "core/status.h"
#include "core/volume_model.h"

namespace lumo {

namespace ucdbin_io {

// Little-endian decoding of values inside a raw block.
inline int32_t le_i32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (!lumo_io::host_is_little) v = lumo_io::byteswap_value(v);
  return v;
}
inline float le_f32(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, 4);
  if constexpr (!lumo_io::host_is_little) v = lumo_io::byteswap_value(v);
  return v;
}

// The number of 4-byte values one read call may carry (blocksize below 1
// reads one value at a time).
inline int64_t chunk_values(int64_t blocksize) { return blocksize < 1 ? 1 : blocksize; }

class Records {
 public:
  Records(InFile& f, bool markers) : f_(f), markers_(markers) {}

  InFile& file() { return f_; }
  bool markers() const { return markers_; }
  // Bytes the frame adds to every record.
  int64_t frame() const { return markers_ ? 8 : 0; }

  bool open() { return !markers_ || f_.skip(4); }
  bool close() { return !markers_ || f_.skip(4); }

  bool int_record(int32_t& v) { return open() && f_.get(v) && close(); }
  bool float_record(float& v) { return open() && f_.get(v) && close(); }
  bool bytes_record(void* dst, size_t n) { return open() && f_.read(dst, n) && close(); }

  // The payload of a record of count values, read in calls of at most chunk
  // values straight into dst (no frame handling).
  template <class T>
  bool array_payload(T* dst, int64_t count, int64_t chunk) {
    for (int64_t done = 0; done < count;) {
      int64_t n = count - done < chunk ? count - done : chunk;
      if (!f_.get_array(dst + done, static_cast<size_t>(n))) return false;
      done += n;
    }
    return true;
  }
  template <class T>
  bool array_record(T* dst, int64_t count, int64_t chunk) {
    return open() && array_payload(dst, count, chunk) && close();
  }

  // Passes over count items of item_bytes bytes each; when the file holds
  // fewer bytes than that (or the product does not fit in 64 bits) it fails
  // with the end-of-file line.
  bool skip_items(int64_t count, int64_t item_bytes) {
    if (count < 0 || item_bytes < 0) {
      f_.report_eof();
      return false;
    }
    if (count == 0 || item_bytes == 0) return true;
    if (count > f_.remaining() / item_bytes) {
      f_.report_eof();
      return false;
    }
    return f_.skip(count * item_bytes);
  }

 private:
  InFile& f_;
  bool markers_;
};

// One component header record as it is stored in the file.
struct ComponentHeader {
  name16 name{};
  name16 unit{};
  int32_t veclen = 0;
  int32_t null_flag = 0;
  float null_data = 0.0f;
};

// Payload bytes of one header record: 44 with a null flag and value
// (datatypes 1 and 2), 36 without (datatypes 3 and 4).
inline int64_t header_bytes(int32_t datatype) { return datatype <= 2 ? 44 : 36; }

// The null value every component of datatypes 3 and 4 carries.
inline constexpr float kSparseNull = -100000000.0f;

// Reads one header record in the layout of datatype (1 to 4).
lumo::Status read_component_header(Records& r, int32_t datatype, ComponentHeader& h);

// Reads the node records of nn nodes in the layout desc_type selects into
// m.m_ids and m.m_coords (both already sized); a coordinate that is not a
// finite number and an id given twice are refused (coordinates_finite,
// node_ids_differ).
lumo::Status read_node_records(Records& r, Model& m, int64_t nn, int32_t desc_type, int64_t chunk);

// Every coordinate of the first nn nodes is a finite number; otherwise one
// error-log line names the file, the first such node, its id and the axis.
lumo::Status coordinates_finite(const Model& m, int64_t nn, const std::string& path);

// No id is given twice among the first nn node ids (element ids); otherwise
// one error-log line names the file, the id and the two nodes (elements).
lumo::Status node_ids_differ(const Model& m, int64_t nn, const std::string& path);
lumo::Status element_ids_differ(const Model& m, int64_t ne, const std::string& path);

// The position (from 0) of the first node whose id is not position + 1, or
// -1 when every id matches.
int64_t first_unordered_id(const Model& m);

// Maps ids to 1-based positions. Of equal ids the first or the last position
// is kept, as chosen when the index is built. Dense id ranges use a direct
// table; sparse ones (a range far larger than the id count) use a sorted
// table searched by bisection, so that memory stays proportional to the
// number of ids.
class IdIndex {
 public:
  // false when memory runs out (nothing is logged).
  bool build(const int32_t* ids, int64_t n, bool later_wins);
  // 1-based position of id, or 0 when no entry carries it.
  int64_t find(int32_t id) const {
    if (dense_) {
      int64_t k = static_cast<int64_t>(id) - min_;
      if (k < 0 || k >= static_cast<int64_t>(table_.size())) return 0;
      return table_[static_cast<size_t>(k)];
    }
    return find_sparse(id);
  }

 private:
  int64_t find_sparse(int32_t id) const;
  bool dense_ = true;
  int64_t min_ = 0;
  std::vector<int32_t> table_;                 // dense: position by id - min_
  std::vector<std::pair<int32_t, int32_t>> pairs_;  // sparse: (id, position), one per id
};

// Records 1 to 5 (keyword, version, title, step number, step time): the title
// and step time go to the model, the rest to the run log, each line tagged
// with tag ("||||" for the geometry file, "|||+" for a step file).
lumo::Status read_file_header(Records& r, Model& m, const char* tag);

// Averages the element kinds of ev (m_nelements x m_nelemkinds values)
// onto the nodes of m_values through the element-in-node tables: the mean
// of the values that are not null, the null value when none counts. Fails
// after an error line.
lumo::Status average_onto_nodes(Model& m, const std::vector<float>& ev);
// The value range and null tables of step row s (from start_step) of every
// kind over all nodes of m_values.
void value_ranges(Model& m, int64_t s);

}  // namespace ucdbin_io

}  // namespace lumo
