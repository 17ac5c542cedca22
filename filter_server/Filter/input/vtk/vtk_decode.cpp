// Decoding of VTK data array bytes (see vtk_decode.h).
#include "input/vtk/vtk_decode.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include "core/io/strfmt.h"
#include "core/parallel.h"

namespace lumo {

namespace vtk_in {

// Turns the stored forms of VTK data arrays into native values. Text comes in through
// base64_decode or parse_ascii, while compressed data goes through read_block_header, whose
// checked sizes uncompress_blocks then relies on. to_float and to_int64 take the resulting bytes
// to the two number types the reader works with, reversing byte order on the way if asked. No
// state is kept between calls: results go into the caller's buffers, and a decoding failure comes
// back as false, in several functions with a reason in why. Long loops are split by
// parallel_ranges into ranges that write separate parts of the output.
int scalar_size(Scalar t) {
  switch (t) {
    case Scalar::i8: case Scalar::u8: return 1;
    case Scalar::i16: case Scalar::u16: return 2;
    case Scalar::i32: case Scalar::u32: case Scalar::f32: return 4;
    case Scalar::i64: case Scalar::u64: case Scalar::f64: return 8;
    default: return 0;
  }
}

// The table is indexed by the enum's value, so its order must follow Scalar: f32 has the value 9
// and names[9] is "Float32". A type added to the enum needs its name at the same position.
const char* scalar_name(Scalar t) {
  static const char* const names[] = {"none", "Int8", "UInt8", "Int16", "UInt16", "Int32",
                                      "UInt32", "Int64", "UInt64", "Float32", "Float64"};
  return names[static_cast<int>(t)];
}

// Decided by exclusion, so a new type that is not an integer has to be added to this test.
bool is_integer(Scalar t) { return t != Scalar::f32 && t != Scalar::f64 && t != Scalar::none; }

// The match is exact, upper and lower case included. An unknown name gives Scalar::none, which
// scalar_size sizes as 0 and parse_ascii refuses. Long and ULong are taken as 64 bits whatever the
// host's long is.
Scalar scalar_from_xml(const std::string& n) {
  static const struct { const char* name; Scalar t; } table[] = {
      {"Int8", Scalar::i8},     {"UInt8", Scalar::u8},     {"Int16", Scalar::i16},   {"UInt16", Scalar::u16},
      {"Int32", Scalar::i32},   {"UInt32", Scalar::u32},   {"Int64", Scalar::i64},   {"UInt64", Scalar::u64},
      {"Float32", Scalar::f32}, {"Float64", Scalar::f64},  {"Char", Scalar::i8},     {"UChar", Scalar::u8},
      {"Short", Scalar::i16},   {"UShort", Scalar::u16},   {"Int", Scalar::i32},     {"UInt", Scalar::u32},
      {"Long", Scalar::i64},    {"ULong", Scalar::u64},    {"Float", Scalar::f32},   {"Double", Scalar::f64}};
  for (const auto& e : table)
    if (n == e.name) return e.t;
  return Scalar::none;
}

// Exact match as for the XML names. long and vtkIdType are both read as 64-bit, independent of the
// host's own types.
Scalar scalar_from_legacy(const std::string& n) {
  static const struct { const char* name; Scalar t; } table[] = {
      {"char", Scalar::i8},          {"unsigned_char", Scalar::u8},   {"short", Scalar::i16},
      {"unsigned_short", Scalar::u16}, {"int", Scalar::i32},          {"unsigned_int", Scalar::u32},
      {"long", Scalar::i64},         {"unsigned_long", Scalar::u64},  {"vtktypeint64", Scalar::i64},
      {"vtktypeuint64", Scalar::u64}, {"vtkIdType", Scalar::i64},     {"float", Scalar::f32},
      {"double", Scalar::f64}};
  for (const auto& e : table)
    if (n == e.name) return e.t;
  return Scalar::none;
}

namespace {

// 0..63, 64 for '=', 65 for a blank, 66 for anything else.
struct B64Table {
  unsigned char v[256];
  // Fills the whole table with 66 before the legal characters overwrite their entries; the other
  // order would wipe them out. Being constexpr, the table exists before any thread uses it.
  constexpr B64Table() : v() {
    for (int i = 0; i < 256; ++i) v[i] = 66;
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(a[i])] = static_cast<unsigned char>(i);
    v[static_cast<unsigned char>('=')] = 64;
    v[static_cast<unsigned char>(' ')] = v[static_cast<unsigned char>('\n')] = 65;
    v[static_cast<unsigned char>('\r')] = v[static_cast<unsigned char>('\t')] = 65;
  }
};
constexpr B64Table kB64;

// Decodes groups of exactly 4 characters of [text, text + len) (no blanks,
// no padding) into out, from many threads for large texts.
bool decode_plain_groups(const char* text, size_t len, unsigned char* out) {
  const int64_t groups = static_cast<int64_t>(len / 4);
  std::atomic<bool> ok{true};
  // Group g reads characters 4g to 4g+3 and writes bytes 3g to 3g+2, so ranges never touch each
  // other's output. The caller must have sized out to len / 4 * 3 bytes.
  parallel_ranges(groups, 1 << 14, [&](int64_t a, int64_t z) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text) + 4 * a;
    unsigned char* d = out + 3 * a;
    unsigned bad = 0;
    for (int64_t g = a; g < z; ++g, s += 4, d += 3) {
      const unsigned c0 = kB64.v[s[0]], c1 = kB64.v[s[1]], c2 = kB64.v[s[2]], c3 = kB64.v[s[3]];
      // Values of real base64 characters end at 63 and leave bit 6 clear, while 64, 65 and 66 all
      // have it set. Gathering that bit keeps the loop free of branches and leaves one test at the
      // end.
      bad |= (c0 | c1 | c2 | c3) & 0xC0u;
      // Four 6-bit values make 24 bits. "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E, the
      // bytes 77, 97 and 110 ("Man").
      const unsigned w = (c0 << 18) | (c1 << 12) | (c2 << 6) | c3;
      d[0] = static_cast<unsigned char>(w >> 16);
      d[1] = static_cast<unsigned char>(w >> 8);
      d[2] = static_cast<unsigned char>(w);
    }
    // Relaxed order is enough because the flag only ever goes from true to false and is read after
    // the parallel loop has ended.
    if (bad) ok.store(false, std::memory_order_relaxed);
  });
  return ok.load();
}

}  // namespace

// Tries a threaded path for one unbroken run of groups, and otherwise walks the text one character
// at a time. On false, out may already hold part of the data and must not be used.
bool base64_decode(const char* text, size_t len, Bytes& out, bool stop_at_pad,
                   size_t* consumed) {
  out.clear();
  // Fast path: a text without blanks or padding inside, groups of four.
  size_t plain = 0;
  // With stop_at_pad the end of the data has to be found by meeting the first padded group, so the
  // text can not be taken as one run up to its end.
  if (!stop_at_pad) {
    size_t end = len;
    while (end > 0 && kB64.v[static_cast<unsigned char>(text[end - 1])] == 65) --end;
    size_t start = 0;
    while (start < end && kB64.v[static_cast<unsigned char>(text[start])] == 65) ++start;
    const size_t body = end - start;
    // A body of at least four characters also makes the look at text[end - 2] below valid.
    if (body % 4 == 0 && body >= 4 && std::memchr(text + start, ' ', body) == nullptr &&
        std::memchr(text + start, '\n', body) == nullptr) {
      int pad = 0;
      if (text[end - 1] == '=') ++pad;
      if (text[end - 2] == '=') ++pad;
      // A padded last group is kept out of the threaded part. Eight characters ending in one '='
      // give full = 4, and out gets 3 + 2 = 5 bytes.
      const size_t full = body - (pad ? 4 : 0);
      // A '=' before the last group means several encoded runs were joined; their groups no longer
      // sit at fixed output positions, so the general path takes the text.
      if (std::memchr(text + start, '=', full) == nullptr) {
        try {
          out.resize(full / 4 * 3 + (pad ? 3 - pad : 0));
        } catch (...) {
          return false;
        }
        if (!decode_plain_groups(text + start, full, out.data())) return false;
        if (pad) {
          Bytes last;
          // Passing stop_at_pad = true sends these four characters to the general path, so the
          // call goes just one level deep.
          if (!base64_decode(text + start + full, 4, last, true, nullptr) || last.size() != size_t(3 - pad))
            return false;
          std::memcpy(out.data() + full / 4 * 3, last.data(), last.size());
        }
        if (consumed) *consumed = len;
        return true;
      }
    }
    plain = 0;
  }
  (void)plain;
  // General path, one character at a time.
  try {
    // Four characters yield at most three bytes, so this reserve covers everything the loop
    // appends and the push_back calls, which stand outside the try, do not have to allocate.
    out.reserve(base64_max_bytes(len));
  } catch (...) {
    return false;
  }
  // acc gathers 6 bits per character, n counts the places filled in the current group with '='
  // included, and pads counts its '=' signs.
  unsigned acc = 0;
  int n = 0, pads = 0;
  size_t i = 0;
  for (; i < len; ++i) {
    const unsigned c = kB64.v[static_cast<unsigned char>(text[i])];
    if (c == 65) continue;
    if (c == 66) return false;
    // One character carries 6 bits, less than a byte, so a group needs two of them before padding
    // can begin.
    if (c == 64) {
      // Padding: only in the last two places of a group.
      if (n < 2) return false;
      ++pads;
      ++n;
      if (n == 4) {
        // One '=' leaves 18 bits, two bytes and 2 spare bits; two leave 12 bits, one byte and 4
        // spare. "TWE=" gives acc = 79236, and the shifts by 10 and 2 yield 77 and 97 ("Ma").
        if (pads == 1) {
          out.push_back(static_cast<unsigned char>(acc >> 10));
          out.push_back(static_cast<unsigned char>(acc >> 2));
        } else {
          out.push_back(static_cast<unsigned char>(acc >> 4));
        }
        acc = 0;
        n = 0;
        pads = 0;
        if (stop_at_pad) {
          ++i;
          break;
        }
      }
      continue;
    }
    // Once a group has a '=', a data character may not follow in that group. A new group may
    // follow, since pads is reset when the group is complete.
    if (pads) return false;
    acc = (acc << 6) | c;
    if (++n == 4) {
      out.push_back(static_cast<unsigned char>(acc >> 16));
      out.push_back(static_cast<unsigned char>(acc >> 8));
      out.push_back(static_cast<unsigned char>(acc));
      acc = 0;
      n = 0;
    }
  }
  // A group left open at the end is an error, so text whose final padding was dropped is refused
  // too.
  if (n != 0) return false;
  if (consumed) *consumed = i;
  return true;
}

// Takes the bytes from the most significant down, whatever the host's own order. The bytes 01 02
// give 0x0201 = 513 as little-endian and 0x0102 = 258 as big-endian. bytes may be at most 8, or
// the leading ones are shifted out.
uint64_t read_uint(const unsigned char* p, int bytes, bool big_endian) {
  uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) {
    const int b = big_endian ? k : bytes - 1 - k;
    v = (v << 8) | p[b];
  }
  return v;
}

// The caller provides raw_size writable bytes at out. A stream that decodes without error but to a
// shorter length counts as a failure as well, so stale bytes are not taken for data.
bool uncompress_block(Compressor c, const unsigned char* in, size_t in_size, unsigned char* out, size_t raw_size) {
  switch (c) {
    case Compressor::zlib: {
      uLongf got = static_cast<uLongf>(raw_size);
      // uLongf can be narrower than size_t on some platforms; the comparison catches a size that
      // was cut by the cast.
      if (static_cast<size_t>(got) != raw_size) return false;
      const int rc = ::uncompress(out, &got, in, static_cast<uLong>(in_size));
      return rc == Z_OK && got == raw_size;
    }
    case Compressor::lz4: {
      // LZ4 takes its sizes as int, so larger blocks are refused before the casts below could
      // change them.
      if (in_size > static_cast<size_t>(INT32_MAX) || raw_size > static_cast<size_t>(INT32_MAX)) return false;
      const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                          static_cast<int>(in_size), static_cast<int>(raw_size));
      // LZ4 reports malformed input as a negative number, which has to be ruled out before the
      // cast to size_t.
      return got >= 0 && static_cast<size_t>(got) == raw_size;
    }
    case Compressor::lzma: {
      uint64_t memlimit = UINT64_MAX;
      size_t in_pos = 0, out_pos = 0;
      const lzma_ret rc =
          lzma_stream_buffer_decode(&memlimit, 0, nullptr, in, &in_pos, in_size, out, &out_pos, raw_size);
      return rc == LZMA_OK && out_pos == raw_size;
    }
    case Compressor::none:
      if (in_size != raw_size) return false;
      std::memcpy(out, in, raw_size);
      return true;
  }
  return false;
}

bool read_block_header(const unsigned char* data, size_t size, int hbytes, bool big_endian, BlockHeader& h,
                       size_t& header_len, std::string& why) {
  // The three leading integers must be there before they are read: 12 bytes for 4-byte headers, 24
  // for 8-byte ones.
  if (size < size_t(3 * hbytes)) {
    why = "the block header is cut short";
    return false;
  }
  h.nblocks = read_uint(data, hbytes, big_endian);
  h.block_size = read_uint(data + hbytes, hbytes, big_endian);
  h.last_size = read_uint(data + 2 * hbytes, hbytes, big_endian);
  // Dividing the room left avoids the overflow that multiplying nblocks could cause. With size 32
  // and 8-byte integers, (32 - 24) / 8 allows one block. The test has to come before csize is
  // sized from nblocks.
  if (h.nblocks > (size - 3 * size_t(hbytes)) / size_t(hbytes)) {
    why = strfmt("the block header names %llu blocks, more than the bytes that follow can describe",
                 static_cast<unsigned long long>(h.nblocks));
    return false;
  }
  if (h.nblocks > 0 && (h.block_size == 0 || h.last_size > h.block_size)) {
    why = strfmt("the block header's sizes do not agree (block size %llu, last block %llu)",
                 static_cast<unsigned long long>(h.block_size), static_cast<unsigned long long>(h.last_size));
    return false;
  }
  // Keeps nblocks * block_size below 2^63, so raw_total() and the output offsets b * block_size
  // can not wrap.
  if (h.nblocks > 0 && h.block_size > (UINT64_MAX >> 1) / h.nblocks) {
    why = "the block header's sizes overflow";
    return false;
  }
  h.csize.resize(h.nblocks);
  // The compressed sizes follow the three leading integers. For two blocks with 4-byte integers
  // they are at bytes 12 and 16, and header_len becomes 20.
  for (uint64_t b = 0; b < h.nblocks; ++b) h.csize[b] = read_uint(data + (3 + b) * hbytes, hbytes, big_endian);
  header_len = (3 + h.nblocks) * hbytes;
  return true;
}

bool uncompress_blocks(Compressor c, const BlockHeader& h, const unsigned char* blocks, size_t avail,
                       uint64_t want, Bytes& out, std::string& why) {
  // Comparing with what the array needs before the resize keeps the header's own numbers from
  // deciding how much is allocated.
  if (h.raw_total() != want) {
    why = strfmt("the blocks hold %llu bytes, the array needs %llu", static_cast<unsigned long long>(h.raw_total()),
                 static_cast<unsigned long long>(want));
    return false;
  }
  // start[b] is where compressed block b begins. Compressed lengths vary, so the running sum must
  // be finished before threads can pick blocks independently.
  std::vector<uint64_t> start(h.nblocks + 1, 0);
  for (uint64_t b = 0; b < h.nblocks; ++b) {
    // start[b] never exceeds avail, because each step passed this same test, so the subtraction
    // can not wrap below zero.
    if (h.csize[b] > avail - start[b]) {
      why = strfmt("block %llu of %llu runs past the end of the data (%llu bytes, %llu left)",
                   static_cast<unsigned long long>(b + 1), static_cast<unsigned long long>(h.nblocks),
                   static_cast<unsigned long long>(h.csize[b]), static_cast<unsigned long long>(avail - start[b]));
      return false;
    }
    start[b + 1] = start[b] + h.csize[b];
  }
  try {
    out.resize(want);
  } catch (...) {
    why = "no memory for the uncompressed array";
    return false;
  }
  LowestIndex bad(static_cast<int64_t>(h.nblocks));
  parallel_ranges(static_cast<int64_t>(h.nblocks), 1, [&](int64_t a, int64_t z) {
    for (int64_t b = a; b < z; ++b) {
      // Just the last block may be shorter. Three blocks of size 100 with last_size 30 go to
      // offsets 0, 100 and 200 and fill 230 bytes; a last_size of 0 means a full block.
      const uint64_t raw = (uint64_t(b) + 1 == h.nblocks && h.last_size) ? h.last_size : h.block_size;
      if (!uncompress_block(c, blocks + start[b], h.csize[b], out.data() + uint64_t(b) * h.block_size, raw)) {
        // The blocks skipped by returning here have higher numbers than b, so the lowest failing
        // block is still the one reported.
        bad.offer(b);
        return;
      }
    }
  });
  if (const int64_t b = bad.lowest(); b < static_cast<int64_t>(h.nblocks)) {
    why = strfmt("block %lld of %llu does not uncompress", static_cast<long long>(b + 1),
                 static_cast<unsigned long long>(h.nblocks));
    return false;
  }
  return true;
}

namespace {

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads one number from exactly [a, z). Requiring the parser to stop at z is what refuses text
// such as "12abc".
template <class T>
bool parse_one(const char* a, const char* z, T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    // nan and inf as VTK writes them, and a leading '+'.
    if (a < z && *a == '+') ++a;
    const auto r = std::from_chars(a, z, v, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == z) return true;
    if (r.ec == std::errc::result_out_of_range && r.ptr == z) {
      // Beyond the type: the nearest infinity or zero, as a cast would give.
      double d = 0;
      const auto r2 = std::from_chars(a, z, d);
      if (r2.ptr != z) return false;
      v = static_cast<T>(d);
      return true;
    }
    return false;
  } else {
    // std::from_chars takes a leading '-' but no '+', so the plus sign is stepped over first.
    if (a < z && *a == '+') ++a;
    const auto r = std::from_chars(a, z, v);
    if (r.ec == std::errc() && r.ptr == z) return true;
    // A whole number written as a real (1.0, 1e3).
    double d = 0;
    // For "1e3" the integer parse stops at the 'e' and this one gives 1000. 1.5 fails the floor
    // test, and so does NaN, being unequal to itself.
    const auto r2 = std::from_chars(a, z, d);
    if (r2.ec != std::errc() || r2.ptr != z || d != std::floor(d)) return false;
    if (d < static_cast<double>(std::numeric_limits<T>::lowest()) || d > static_cast<double>(std::numeric_limits<T>::max()))
      return false;
    v = static_cast<T>(d);
    return true;
  }
}

// Works in three passes: place the cuts, count the numbers per chunk, then parse. out must hold
// count values of T. Numbers after the first count are counted but not parsed.
template <class T>
bool parse_typed(const char* text, size_t len, int64_t count, unsigned char* out, std::string& why) {
  // Chunks split at blanks; each chunk's numbers counted, then parsed into
  // their places from many threads.
  const int64_t chunk = int64_t{1} << 20;
  const int64_t nchunks = static_cast<int64_t>((len + chunk - 1) / chunk);
  std::vector<int64_t> cut(nchunks + 1, static_cast<int64_t>(len)), first(nchunks + 1, 0);
  cut[0] = 0;
  for (int64_t c = 1; c < nchunks; ++c) {
    // A cut that lands inside a number moves on to the blank after it, so no number is split. A
    // number longer than a chunk can push a cut past the next chunk's nominal start; that next cut
    // is then raised, which may leave an empty chunk.
    int64_t p = c * chunk;
    if (p < cut[c - 1]) p = cut[c - 1];
    while (p < static_cast<int64_t>(len) && !blank(text[p])) ++p;
    cut[c] = p;
  }
  std::vector<int64_t> n_in(nchunks, 0);
  parallel_ranges(nchunks, 1, [&](int64_t a, int64_t z) {
    for (int64_t c = a; c < z; ++c) {
      int64_t n = 0;
      bool in = false;
      for (int64_t p = cut[c]; p < cut[c + 1]; ++p) {
        const bool b = blank(text[p]);
        // Counts the steps from blank to non-blank. Starting with in = false is right because a
        // chunk begins at the text's start or at a blank.
        if (!b && !in) ++n;
        in = !b;
      }
      n_in[c] = n;
    }
  });
  // The running sum tells each chunk its first output place: counts of 5 and 7 give 0, 5, 12, so
  // the second chunk writes from place 5.
  for (int64_t c = 0; c < nchunks; ++c) first[c + 1] = first[c] + n_in[c];
  const int64_t found = first[nchunks];
  if (found < count) {
    why = strfmt("holds %lld numbers, %lld are needed", static_cast<long long>(found), static_cast<long long>(count));
    return false;
  }
  LowestIndex bad(found);
  T* dst = reinterpret_cast<T*>(out);
  parallel_ranges(nchunks, 1, [&](int64_t a, int64_t z) {
    for (int64_t c = a; c < z; ++c) {
      int64_t k = first[c];
      const char* p = text + cut[c];
      const char* e = text + cut[c + 1];
      while (p < e && k < count) {
        while (p < e && blank(*p)) ++p;
        if (p == e) break;
        const char* q = p;
        while (q < e && !blank(*q)) ++q;
        T v{};
        if (!parse_one(p, q, v)) {
          bad.offer(k);
          return;
        }
        T tmp = v;
        std::memcpy(dst + k, &tmp, sizeof(T));
        ++k;
        p = q;
      }
    }
  });
  if (const int64_t k = bad.lowest(); k < found) {
    why = strfmt("number %lld is not a number of type", static_cast<long long>(k + 1));
    return false;
  }
  return true;
}

}  // namespace

bool parse_ascii(const char* text, size_t len, Scalar t, int64_t count, Bytes& out,
                 std::string& why) {
  // For Scalar::none this is 0, so nothing is sized and the switch's default reports the missing
  // type.
  const int sz = scalar_size(t);
  // Every number takes at least one character and one separator.
  if (count < 0 || (count > 0 && static_cast<uint64_t>(count) > len / 2 + 1)) {
    why = strfmt("can not hold %lld numbers in %llu bytes", static_cast<long long>(count),
                 static_cast<unsigned long long>(len));
    return false;
  }
  try {
    out.resize(static_cast<size_t>(count) * sz);
  } catch (...) {
    why = "no memory for the array";
    return false;
  }
  switch (t) {
    case Scalar::i8: return parse_typed<int8_t>(text, len, count, out.data(), why);
    case Scalar::u8: return parse_typed<uint8_t>(text, len, count, out.data(), why);
    case Scalar::i16: return parse_typed<int16_t>(text, len, count, out.data(), why);
    case Scalar::u16: return parse_typed<uint16_t>(text, len, count, out.data(), why);
    case Scalar::i32: return parse_typed<int32_t>(text, len, count, out.data(), why);
    case Scalar::u32: return parse_typed<uint32_t>(text, len, count, out.data(), why);
    case Scalar::i64: return parse_typed<int64_t>(text, len, count, out.data(), why);
    case Scalar::u64: return parse_typed<uint64_t>(text, len, count, out.data(), why);
    case Scalar::f32: return parse_typed<float>(text, len, count, out.data(), why);
    case Scalar::f64: return parse_typed<double>(text, len, count, out.data(), why);
    default: why = "has no numeric type"; return false;
  }
}

namespace {
// The value at p, its bytes reversed when swap is set.
template <class T>
inline T load(const unsigned char* p, bool swap) {
  // Copied with memcpy because p may point anywhere in a file's bytes and need not be aligned for
  // T.
  T v;
  if (!swap) {
    std::memcpy(&v, p, sizeof(T));
  } else {
    unsigned char b[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); ++k) b[k] = p[sizeof(T) - 1 - k];
    std::memcpy(&v, b, sizeof(T));
  }
  return v;
}
// Integers beyond 2^24 can lose their last digits here: 16777217 becomes 16777216.
template <class T>
void convert_float(const unsigned char* raw, int64_t n, float* out, bool swap) {
  parallel_ranges(n, 1 << 16, [&](int64_t a, int64_t z) {
    for (int64_t i = a; i < z; ++i) out[i] = static_cast<float>(load<T>(raw + i * int64_t(sizeof(T)), swap));
  });
}
// A value that can not be taken over is stored as -1 and the loop goes on, so the rest of out is
// still filled when the result is false.
template <class T>
bool convert_int(const unsigned char* raw, int64_t n, int64_t* out, bool swap) {
  std::atomic<bool> ok{true};
  parallel_ranges(n, 1 << 16, [&](int64_t a, int64_t z) {
    for (int64_t i = a; i < z; ++i) {
      const T v = load<T>(raw + i * int64_t(sizeof(T)), swap);
      if constexpr (std::is_floating_point_v<T>) {
        // Written as a negated equality so that NaN fails it. The limit 9.0e18 lies below 2^63
        // (about 9.22e18), which keeps the cast defined, and it turns infinities away.
        if (!(v == std::floor(v)) || std::fabs(static_cast<double>(v)) > 9.0e18) {
          ok.store(false, std::memory_order_relaxed);
          out[i] = -1;
          continue;
        }
      } else if constexpr (std::is_same_v<T, uint64_t>) {
        // Too large for int64_t, so it becomes -1 without a false result. read_cells refuses a
        // negative id, cell type or point count later.
        if (v > static_cast<uint64_t>(INT64_MAX)) {
          out[i] = -1;
          continue;
        }
      }
      out[i] = static_cast<int64_t>(v);
    }
  });
  return ok.load();
}
}  // namespace

// Scalar::none leaves out untouched. n counts single numbers, not tuples, so a caller passes 3 per
// point for coordinates.
void to_float(const unsigned char* raw, Scalar t, int64_t n, float* out, bool swap) {
  switch (t) {
    case Scalar::i8: convert_float<int8_t>(raw, n, out, swap); break;
    case Scalar::u8: convert_float<uint8_t>(raw, n, out, swap); break;
    case Scalar::i16: convert_float<int16_t>(raw, n, out, swap); break;
    case Scalar::u16: convert_float<uint16_t>(raw, n, out, swap); break;
    case Scalar::i32: convert_float<int32_t>(raw, n, out, swap); break;
    case Scalar::u32: convert_float<uint32_t>(raw, n, out, swap); break;
    case Scalar::i64: convert_float<int64_t>(raw, n, out, swap); break;
    case Scalar::u64: convert_float<uint64_t>(raw, n, out, swap); break;
    case Scalar::f32:
      if (swap) {
        convert_float<float>(raw, n, out, swap);
        break;
      }
      // Native floats need no conversion, so whole ranges are copied.
      parallel_ranges(n, 1 << 18, [&](int64_t a, int64_t z) { std::memcpy(out + a, raw + 4 * a, 4 * size_t(z - a)); });
      break;
    case Scalar::f64: convert_float<double>(raw, n, out, swap); break;
    default: break;
  }
}

bool to_int64(const unsigned char* raw, Scalar t, int64_t n, int64_t* out, bool swap) {
  switch (t) {
    case Scalar::i8: return convert_int<int8_t>(raw, n, out, swap);
    case Scalar::u8: return convert_int<uint8_t>(raw, n, out, swap);
    case Scalar::i16: return convert_int<int16_t>(raw, n, out, swap);
    case Scalar::u16: return convert_int<uint16_t>(raw, n, out, swap);
    case Scalar::i32: return convert_int<int32_t>(raw, n, out, swap);
    case Scalar::u32: return convert_int<uint32_t>(raw, n, out, swap);
    case Scalar::i64: return convert_int<int64_t>(raw, n, out, swap);
    case Scalar::u64: return convert_int<uint64_t>(raw, n, out, swap);
    case Scalar::f32: return convert_int<float>(raw, n, out, swap);
    case Scalar::f64: return convert_int<double>(raw, n, out, swap);
    default: return false;
  }
}

// Exchanges bytes from both ends inwards; for size 4 these are 0 with 3 and 1 with 2. Single bytes
// have no order and return at once.
void swap_bytes(unsigned char* raw, int size, int64_t n) {
  if (size <= 1) return;
  parallel_ranges(n, 1 << 16, [&](int64_t a, int64_t z) {
    for (int64_t i = a; i < z; ++i) {
      unsigned char* p = raw + i * size;
      for (int k = 0; k < size / 2; ++k) std::swap(p[k], p[size - 1 - k]);
    }
  });
}

}  // namespace vtk_in

}  // namespace lumo
