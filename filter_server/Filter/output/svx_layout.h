// The byte layout of the summary file "<prefix>.svx", once: the converter
// writes it (output/svx.cpp), lumo_check and the ParaView reader read it
// (lumo_check/check.cpp) and the test fixtures write it. Little-endian
// 4-byte fields, in this order:
//
//   offset                    size            field
//   0                         9 x int32       the header (HeaderField)
//   36                        6 x float32     the volume: min x y z, max x y z
//   60                        V x int32       nodes of each sub-volume
//   60 + 4V                   V x int32       elements of each sub-volume
//   60 + 8V                   V x 6 float32   box of each sub-volume: min, max
//   60 + 32V                  S x K x 2 f32   value range (min, max) of each
//                                             kind k at each step s, at
//                                             (s * K + k)
//
// V is the sub-volume count, S the step count (last - first + 1), K the
// kind count. Everything up to the ranges is written after the geometry;
// the ranges are appended after the last step.
#pragma once

#include <cstdint>

namespace lumo::svx {

// The header's fields, in file order.
enum HeaderField : int {
  kNodes = 0,      // nodes of the whole volume
  kElements,       // elements of the whole volume
  kElementType,    // element type code
  kLayout,         // file_type: 0, 1 or 2
  kPacked,         // out_num: packed files of layout 1
  kKinds,          // value kinds per node
  kFirstStep,      // start_step
  kLastStep,       // end_step
  kSubVolumes,     // V
  kHeaderFields    // how many
};

inline constexpr int64_t kFieldBytes = 4;
inline constexpr int64_t kHeaderBytes = kHeaderFields * kFieldBytes;  // 36
inline constexpr int64_t kVolumeFloats = 6;
inline constexpr int64_t kBoxFloats = 6;
inline constexpr int64_t kRangeFloats = 2;
// Bytes before the per-sub-volume tables, and per sub-volume in them.
inline constexpr int64_t kFixedBytes = kHeaderBytes + kVolumeFloats * kFieldBytes;              // 60
inline constexpr int64_t kBytesPerSubVolume = (1 + 1 + kBoxFloats) * kFieldBytes;               // 32
inline constexpr int64_t kBytesPerRange = kRangeFloats * kFieldBytes;                            // 8

constexpr int64_t header_offset(HeaderField f) { return int64_t(f) * kFieldBytes; }
constexpr int64_t volume_offset() { return kHeaderBytes; }
constexpr int64_t node_count_offset(int64_t /*V*/, int64_t i) { return kFixedBytes + kFieldBytes * i; }
constexpr int64_t element_count_offset(int64_t V, int64_t i) { return kFixedBytes + kFieldBytes * (V + i); }
constexpr int64_t box_offset(int64_t V, int64_t i) {
  return kFixedBytes + 2 * kFieldBytes * V + kBoxFloats * kFieldBytes * i;
}
constexpr int64_t ranges_offset(int64_t V) { return kFixedBytes + kBytesPerSubVolume * V; }
constexpr int64_t range_offset(int64_t V, int64_t K, int64_t s, int64_t k) {
  return ranges_offset(V) + kBytesPerRange * (s * K + k);
}
constexpr int64_t file_size(int64_t V, int64_t S, int64_t K) { return ranges_offset(V) + kBytesPerRange * S * K; }

static_assert(kHeaderBytes == 36 && kFixedBytes == 60 && kBytesPerSubVolume == 32 && kBytesPerRange == 8);
static_assert(box_offset(8, 0) == element_count_offset(8, 8) && ranges_offset(8) == box_offset(8, 8));

}  // namespace lumo::svx
