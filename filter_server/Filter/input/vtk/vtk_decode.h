// The bytes of VTK data arrays: scalar types, base64, the block-compressed
// form of the XML files (zlib, LZ4, LZMA) and ASCII number lists, decoded
// into native values. Nothing here allocates for a count before it has
// checked that the bytes that exist can hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumo {

namespace vtk_in {

// An allocator whose resize leaves new entries uninitialised: the decoders
// write every byte of the tables they size, so zeroing them first (on one
// thread) would only cost time.
template <class T>
struct NoInit : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = NoInit<U>;
  };
  NoInit() = default;
  template <class U>
  NoInit(const NoInit<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
template <class T>
using Table = std::vector<T, NoInit<T>>;
using Bytes = Table<unsigned char>;

enum class Scalar : int8_t { none, i8, u8, i16, u16, i32, u32, i64, u64, f32, f64 };
int scalar_size(Scalar t);
const char* scalar_name(Scalar t);
bool is_integer(Scalar t);
// XML type names ("Float32", "Int64", ... and the old "Float", "Int", ...).
Scalar scalar_from_xml(const std::string& name);
// Legacy type names ("float", "double", "int", "vtktypeint64", ...).
Scalar scalar_from_legacy(const std::string& name);

enum class Compressor : int8_t { none, zlib, lz4, lzma };

// Decodes base64 text (blanks and line ends inside are skipped; '=' ends a
// group) into out. False when a byte is no base64 character or a group is
// cut short. `consumed` gets the number of text bytes up to the end of the
// first padded group when stop_at_pad is set (the separately encoded header
// of a VTK array), else the whole text.
bool base64_decode(const char* text, size_t len, Bytes& out, bool stop_at_pad = false,
                   size_t* consumed = nullptr);
// Bytes that `len` base64 characters (no blanks) decode to at most.
inline size_t base64_max_bytes(size_t len) { return len / 4 * 3 + 3; }

// Uncompresses one block: exactly `raw_size` bytes must come out.
bool uncompress_block(Compressor c, const unsigned char* in, size_t in_size, unsigned char* out, size_t raw_size);

// The block header of a compressed array, read from the first bytes of
// `data` (header integers of hbytes = 4 or 8 bytes, little- or big-endian):
// block count, block size, size of the last block (0: a full block), and
// the compressed size of each block. False with a reason when the header
// does not fit in `size` bytes or its numbers do not agree.
struct BlockHeader {
  uint64_t nblocks = 0, block_size = 0, last_size = 0;
  std::vector<uint64_t> csize;
  uint64_t raw_total() const {
    if (nblocks == 0) return 0;
    return (nblocks - 1) * block_size + (last_size ? last_size : block_size);
  }
  uint64_t bytes() const { return 0; }
};
bool read_block_header(const unsigned char* data, size_t size, int hbytes, bool big_endian, BlockHeader& h,
                       size_t& header_len, std::string& why);
uint64_t read_uint(const unsigned char* p, int bytes, bool big_endian);

// Uncompresses the blocks that follow a header into out (raw_total bytes,
// expected to be `want` bytes), the blocks in parallel.
bool uncompress_blocks(Compressor c, const BlockHeader& h, const unsigned char* blocks, size_t avail,
                       uint64_t want, Bytes& out, std::string& why);

// Parses `count` ASCII numbers of type t from text into out (native bytes,
// count * scalar_size). Numbers are separated by blanks, tabs and line ends.
// False with the position (from 0) of the first number that does not parse,
// or the count found when there are fewer.
bool parse_ascii(const char* text, size_t len, Scalar t, int64_t count, Bytes& out,
                 std::string& why);

// Values of type t (native order, or big-endian with `swap`) to floats
// (integers and doubles rounded to the nearest float) and to 64-bit
// integers (floats must be whole numbers).
void to_float(const unsigned char* raw, Scalar t, int64_t n, float* out, bool swap = false);
bool to_int64(const unsigned char* raw, Scalar t, int64_t n, int64_t* out, bool swap = false);
// Swaps every value of n values of `size` bytes in place.
void swap_bytes(unsigned char* raw, int size, int64_t n);

}  // namespace vtk_in

}  // namespace lumo
