#include "input/struct_common.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace struct_io {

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

namespace {
// The text-to-decimal conversion of one word: the fast exact parse where it
// reads the whole word, otherwise strtod (a leading '+', hexadecimal, a
// word with trailing text). Both round correctly, so the value is the same.
// A separator is never part of a number, so strtod on the rest of the line
// stops where the word ends.
float word_to_float(const char* b, const char* e) {
  double v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc() && r.ptr == e) return static_cast<float>(v);
  return static_cast<float>(std::strtod(b, nullptr));
}
}  // namespace

bool skip_lines(LineReader& r, int64_t lines) {
  std::string piece;
  for (int64_t i = 0; i < lines; ++i)
    if (!r.next(piece)) return false;
  return true;
}

int64_t take_text_numbers(LineReader& r, int64_t offset, int64_t stride, float* out, int64_t want) {
  if (want <= 0) return 0;
  if (stride < 1) stride = 1;
  int64_t stored = 0, passed = 0, counter = 0;
  std::string line;
  while (stored < want && r.next(line)) {
    size_t p = 0;
    const size_t n = line.size();
    while (p < n && stored < want) {
      while (p < n && (line[p] == ' ' || line[p] == '\t' || line[p] == '\n' || line[p] == '\r')) ++p;
      if (p >= n) break;
      size_t q = p;
      while (q < n && line[q] != ' ' && line[q] != '\t' && line[q] != '\n' && line[q] != '\r') ++q;
      if (passed < offset) {
        ++passed;
      } else {
        if (counter == 0) {
          out[stored++] = word_to_float(line.c_str() + p, line.c_str() + q);
        }
        if (++counter >= stride) counter = 0;
      }
      p = q;
    }
  }
  return stored;
}

}  // namespace struct_io
