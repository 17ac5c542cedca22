/*
 * Turns numbers stored in binary or text files into single-precision floats for the
 * structured-grid readers. A type word from the header becomes an ElemKind, which gives the
 * element size for position arithmetic and selects the on-disk type that the bulk and
 * single-element reads convert from. Text goes through a LineReader instead, with lines skipped
 * first and words then picked by offset and stride. Both paths continue from wherever the reader
 * stands, so calls must follow file order, and a failure midway can leave the output partly
 * filled.
 */
#include "input/struct_common.h"

#include "core/io/ascii_scan.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace lumo {

namespace struct_io {

// The match is exact and case-sensitive. Any other word gives EK_NONE, which callers have to
// reject, since its element size is 0.
ElemKind coord_elem_kind(const std::string& data) {
  if (data == "byte") return EK_BYTE;
  if (data == "short") return EK_SHORT;
  if (data == "int" || data == "integer") return EK_INT;
  if (data == "float") return EK_FLOAT;
  if (data == "double") return EK_DOUBLE;
  return EK_NONE;
}

ElemKind value_elem_kind(const std::string& data) {
  if (data == "byte") return EK_BYTE;
  if (data == "short") return EK_SHORT;
  if (data == "integer") return EK_INT;
  if (data == "float") return EK_FLOAT;
  if (data == "double") return EK_DOUBLE;
  return EK_NONE;
}

int elem_size(ElemKind k) {
  switch (k) {
    case EK_BYTE: return 1;
    case EK_SHORT: return 2;
    case EK_INT: return 4;
    case EK_FLOAT: return 4;
    case EK_DOUBLE: return 8;
    default: return 0;
  }
}

namespace {
// Holds at most one block of T in memory: count 10 with block 4 reads 4, 4 and 2 elements. Both
// must be positive, because a block of 0 would never advance done.
template <class T>
bool read_convert(InFile& f, float* out, int64_t count, int64_t block) {
  std::vector<T> buf(static_cast<size_t>(std::min(count, block)));
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min(block, count - done);
    if (!f.get_array(buf.data(), static_cast<size_t>(n))) return false;
    for (int64_t i = 0; i < n; ++i) out[done + i] = static_cast<float>(buf[static_cast<size_t>(i)]);
    done += n;
  }
  return true;
}
}  // namespace

bool read_elems_as_float(InFile& f, ElemKind k, float* out, int64_t count, int64_t block) {
  if (count <= 0) return true;
  if (block < 1) block = count;
  switch (k) {
    case EK_FLOAT: {
      // Straight into the destination, block by block.
      int64_t done = 0;
      while (done < count) {
        int64_t n = std::min(block, count - done);
        if (!f.get_array(out + done, static_cast<size_t>(n))) return false;
        done += n;
      }
      return true;
    }
    case EK_BYTE: return read_convert<int8_t>(f, out, count, block);
    case EK_SHORT: return read_convert<int16_t>(f, out, count, block);
    case EK_INT: return read_convert<int32_t>(f, out, count, block);
    case EK_DOUBLE: return read_convert<double>(f, out, count, block);
    default: return false;
  }
}

bool read_elem_as_float(InFile& f, ElemKind k, float& out) {
  switch (k) {
    case EK_BYTE: {
      int8_t v;
      if (!f.get(v)) return false;
      out = static_cast<float>(v);
      return true;
    }
    case EK_SHORT: {
      int16_t v;
      if (!f.get(v)) return false;
      out = static_cast<float>(v);
      return true;
    }
    case EK_INT: {
      int32_t v;
      if (!f.get(v)) return false;
      out = static_cast<float>(v);
      return true;
    }
    case EK_FLOAT: return f.get(out);
    case EK_DOUBLE: {
      double v;
      if (!f.get(v)) return false;
      out = static_cast<float>(v);
      return true;
    }
    default: return false;
  }
}

bool skip_lines(LineReader& r, int64_t lines) {
  std::string piece;
  for (int64_t i = 0; i < lines; ++i)
    if (!r.next(piece)) return false;
  return true;
}

int64_t take_text_numbers(LineReader& r, int64_t offset, int64_t stride, float* out, int64_t want,
                          bool finite_only) {
  if (want <= 0) return 0;
  // A stride of 0 or less takes every word after the offset.
  if (stride < 1) stride = 1;
  int64_t stored = 0, passed = 0, counter = 0;
  // Fields are numbered along the line of the file, across its pieces.
  int field = 0;
  std::string line;
  while (stored < want) {
    // Asked before next() moves on: a later piece of a long line keeps counting, so an error names
    // the field within the whole line.
    if (r.at_line_start()) field = 0;
    if (!r.next(line)) break;
    ascii_scan::Fields f(line);
    std::string_view t;
    while (stored < want && f.next(t)) {
      ++field;
      if (passed < offset) {
        ++passed;
        continue;
      }
      // With offset 1 and stride 3, words 2, 5 and 8 are stored; the words between them are not
      // parsed.
      if (counter == 0) {
        // Read as a double, then rounded to single precision.
        double v = 0;
        ascii_scan::Bad bad = ascii_scan::real_field(t, v, finite_only);
        const float x = static_cast<float>(v);
        // 1e39 is finite as a double but infinite as a float, so it is refused here, while a
        // written inf is already infinite in v and passes.
        if (bad == ascii_scan::Bad::none && std::isinf(x) && !std::isinf(v)) bad = ascii_scan::Bad::out_of_range;
        if (bad != ascii_scan::Bad::none) {
          ascii_scan::report_bad_number(r.name(), r.line_number(), field, nullptr, t, bad);
          return -1;
        }
        out[stored++] = x;
      }
      if (++counter >= stride) counter = 0;
    }
  }
  return stored;
}

}  // namespace struct_io

}  // namespace lumo
