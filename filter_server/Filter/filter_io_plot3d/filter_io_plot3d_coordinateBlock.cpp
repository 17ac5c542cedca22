// Typed arrays and the grid blocks of a PLOT3D data set.
#include <cmath>

#include <cstdint>

#include "filter_io_plot3d/filter_io_plot3d_dataset.h"
#include "core/filter_log.h"
#include "core/volume_model.h"

namespace lumo {

namespace {

// Stores arrays of the four element types behind one float-valued getter and fills a grid block's
// coordinates with them. read_coordinate_block opens the block's record, checks that the file can
// hold it, allocates three arrays of the reader's element type, reads x, y and z into them and
// closes the record. coordinate_block_extents works on those arrays, so it may run only after a
// successful read. The element type ties everything together: it selects the vector that is sized,
// the pointer that data() returns and the getter.
const char* const kSource = "filter_server/Filter/filter_io_plot3d/filter_io_plot3d_coordinateBlock.cpp";

// The getters do not check the index, and the conversion to float rounds large values: the integer
// 16777217 comes back as 16777216.
float get_i32(const typed_array& a, int64_t n) { return static_cast<float>(a.i32[static_cast<size_t>(n)]); }
float get_i64(const typed_array& a, int64_t n) { return static_cast<float>(a.i64[static_cast<size_t>(n)]); }
float get_f32(const typed_array& a, int64_t n) { return a.f32[static_cast<size_t>(n)]; }
float get_f64(const typed_array& a, int64_t n) { return static_cast<float>(a.f64[static_cast<size_t>(n)]); }

}  // namespace

void* typed_array::data() {
  switch (type) {
    case P3D_INT32: return i32.data();
    case P3D_INT64: return i64.data();
    case P3D_FLOAT: return f32.data();
    default: return f64.data();
  }
}

void setup_array_list(typed_array_list& list, int64_t length) {
  release_arrays(list);
  list.length = length;
  // Room for the full 16 arrays is taken at once, so push_back never moves the items and pointers
  // returned by add_array stay valid until the list is released.
  list.items.reserve(kTypedArrayListMax);
}

typed_array* add_array(typed_array_list& list, int32_t type) {
  if (list.count >= kTypedArrayListMax || p3d_type_size(type) == 0) return nullptr;
  typed_array a;
  a.type = type;
  a.size = p3d_type_size(type);
  a.count = list.length;
  bool ok = false;
  switch (type) {
    // Only the vector of the chosen type is sized, and the getter must read that same vector; the
    // other three stay empty.
    case P3D_INT32: ok = try_resize(a.i32, a.count); a.get_value = get_i32; break;
    case P3D_INT64: ok = try_resize(a.i64, a.count); a.get_value = get_i64; break;
    case P3D_FLOAT: ok = try_resize(a.f32, a.count); a.get_value = get_f32; break;
    default: ok = try_resize(a.f64, a.count); a.get_value = get_f64; break;
  }
  if (!ok) return nullptr;
  list.items.push_back(std::move(a));
  ++list.count;
  return &list.items.back();
}

void release_arrays(typed_array_list& list) {
  // Swapping with an empty temporary gives the memory back, which clear() would not do. The
  // reserved room goes too, so setup_array_list has to run before arrays are added again.
  std::vector<typed_array>().swap(list.items);
  list.count = 0;
}

void array_extents(typed_array& a) {
  if (a.count <= 0) {
    a.min = a.max = 0.0f;
    return;
  }
  // Starting from element 0 instead of zero keeps the range exact: 3, 5, 4 gives 3 to 5.
  float lo = a.get_value(a, 0), hi = lo;
  for (int64_t n = 1; n < a.count; ++n) {
    float v = a.get_value(a, n);
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  a.min = lo;
  a.max = hi;
}

plot3d_status read_coordinate_block(coordinate_block& b, file_reader& r, int8_t iblanks, int32_t block) {
  const plot3d_status coordinates_failed = plot3d_abort("Failed to read coordinates", 100, kSource);
  const plot3d_status iblanks_failed = plot3d_abort("Failed to read Iblank information", 106, kSource);
  PLOT3D_TRY(fblock_open(r));
  const int64_t s = p3d_type_size(r.type);
  // Bytes per node in a binary file, for example 3 * 8 + 4 = 28 for doubles with iblanks; in a
  // text file each number takes at least one byte.
  const int64_t per_node = r.mode != 0 ? 3 * s + (iblanks == 1 ? 4 : 0) : 1;
  // A text file's count of numbers is formed only when it cannot overflow;
  // a block that large can never be held by the file anyway.
  const int64_t per_text_node = iblanks == 1 ? 4 : 3;
  const int64_t items = r.mode != 0                                  ? b.npoints
                        : b.npoints > INT64_MAX / per_text_node ? INT64_MAX
                                                                  : b.npoints * per_text_node;
  // Checked before any allocation, so a wrong size in the header cannot request a huge amount of
  // memory.
  if (!reader_can_hold(r, "block nodes", items, per_node)) return coordinates_failed;
  setup_array_list(b.arrays, b.npoints);
  for (int c = 0; c < 3; ++c)
    if (!add_array(b.arrays, r.type)) {
      log_message(LOG_ERR, "can not allocate memory(coordinates).\n");
      return plot3d_abort("Memory allocation error, pointer is null at:", 100, kSource);
    }
  // The record holds all x, then all y, then all z, not one triple per node.
  for (int c = 0; c < 3; ++c)
    if (filter_io_readBuffer(r, b.arrays.items[c].data(), b.npoints, r.type) != 0) return coordinates_failed;
  // Coordinates are finite numbers (as stored: a double beyond single
  // precision is infinite there).
  for (int c = 0; c < 3; ++c) {
    const typed_array& a = b.arrays.items[static_cast<size_t>(c)];
    for (int64_t n = 0; n < b.npoints; ++n) {
      const float x = a.get_value(a, n);
      if (std::isfinite(x)) continue;
      log_message(LOG_ERR, "PLOT3D file %s: node %lld of block %d has the coordinate %s = %s: coordinates must be "
                  "finite numbers.\n", r.path.c_str(), static_cast<long long>(n + 1), block, c == 0 ? "x" : c == 1 ? "y" : "z",
                  std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf");
      return coordinates_failed;
    }
  }
  b.has_iblanks = iblanks;
  if (b.has_iblanks == 1) {
    // The iblanks are read only to move the reader past them, so that the record closes and the
    // next block starts at the right place.
    std::vector<int32_t> scratch;
    if (!try_resize(scratch, b.npoints)) {
      log_message(LOG_ERR, "can not allocate memory(iblanks).\n");
      return iblanks_failed;
    }
    if (filter_io_readBuffer(r, scratch.data(), b.npoints, P3D_INT32) != 0) return iblanks_failed;
  }
  return fblock_close(r);
}

void coordinate_block_extents(coordinate_block& b) {
  for (int c = 0; c < 3; ++c) array_extents(b.arrays.items[static_cast<size_t>(c)]);
  b.min_x = b.x().min;
  b.max_x = b.x().max;
  b.min_y = b.y().min;
  b.max_y = b.y().max;
  b.min_z = b.z().min;
  b.max_z = b.z().max;
}

}  // namespace lumo
