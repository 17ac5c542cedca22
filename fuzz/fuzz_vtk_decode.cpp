// The decoders: base64 (compared with a plain one-character-at-a-time
// decoding of the same text), a block header with its compressed blocks
// of each compressor, and ASCII number lists of each type. The first byte
// selects the compressor and the type.
#define FUZZ_ALLOCATION_LIMIT (size_t{64} << 20)
#include "fuzz_common.h"
#include "input/vtk/vtk_decode.h"

using namespace lumo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned sel = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t len = size - 1;
  vtk_in::Bytes a, b;
  const bool fast = vtk_in::base64_decode(text, len, a);
  size_t used = 0;
  const bool slow = vtk_in::base64_decode(text, len, b, true, &used);
  if (fast && slow && used == len) FUZZ_CHECK(a == b);
  if (fast) FUZZ_CHECK(a.size() <= vtk_in::base64_max_bytes(len));
  const vtk_in::Compressor c = static_cast<vtk_in::Compressor>(1 + sel % 3);
  const int hb = (sel & 4) ? 8 : 4;
  vtk_in::BlockHeader h;
  size_t hl = 0;
  std::string why;
  if (vtk_in::read_block_header(data + 1, len, hb, (sel & 8) != 0, h, hl, why)) {
    FUZZ_CHECK(hl <= len);
    if (h.raw_total() <= (size_t{1} << 20)) {
      vtk_in::Bytes out;
      if (vtk_in::uncompress_blocks(c, h, data + 1 + hl, len - hl, h.raw_total(), out, why))
        FUZZ_CHECK(out.size() == h.raw_total());
    }
  }
  const vtk_in::Scalar t = static_cast<vtk_in::Scalar>(1 + (sel >> 4) % 10);
  vtk_in::Bytes nums;
  const int64_t count = static_cast<int64_t>(sel % 7);
  if (vtk_in::parse_ascii(text, len, t, count, nums, why))
    FUZZ_CHECK(nums.size() == static_cast<size_t>(count * vtk_in::scalar_size(t)));
  return 0;
}
