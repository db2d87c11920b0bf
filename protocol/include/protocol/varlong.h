// varLONG: the variable-length signed integer of the compressed feature
// buffer and of stored lineages.
//
// First byte: 0x80 "more bytes follow", 0x40 "negative", bits 0-5 the low 6
// bits of the magnitude. Each further byte: 0x80 "more", bits 0-6 the next 7
// bits (least significant group first). A 32-bit value takes 1 to 5 bytes:
// magnitudes up to 63, 8191, 1048575, 134217727 and 2147483647.
//
// The most negative int32 (-2147483648) is written as the negative magnitude
// 2^31 (C0 80 80 80 10). It arises as the wrapped difference between a
// coordinate near 2^31 and a part separator (-1), and decodes back to itself,
// so every int32 array survives difference coding exactly.
//
// Decoders refuse a varLONG longer than 5 bytes and a magnitude above 2^31
// (or 2^31 without the sign): no encoder writes them, so they mark a damaged
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" {

// Writes the varLONG of `value` at p (room for 5 bytes is the caller's);
// returns the position behind it.
unsigned char* VKS_encode_varLONG(int32_t value, unsigned char* p);

// Reads one varLONG at p (at most 5 bytes are looked at) into *value;
// returns the position behind it, or null for a damaged varLONG (longer than
// 5 bytes or out of range; *value is then 0).
const unsigned char* VKS_decode_varLONG(const unsigned char* p, int32_t* value);

// The same, reading no byte at or beyond `end`; null also when the varLONG
// runs past `end`.
const unsigned char* VKS_decode_varLONG_bounded(const unsigned char* p, const unsigned char* end,
                                                int32_t* value);

// Bytes that the varLONGs of `count` values take.
size_t VKS_size_varLONG_array(const int32_t* values, size_t count);

}  // extern "C"

namespace vak::varlong {

inline constexpr size_t kMaxBytes = 5;

// Bytes of one value's varLONG (1 to 5).
constexpr size_t size(int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  const uint32_t magnitude = value < 0 ? 0u - u : u;
  if (magnitude < 64u) return 1;
  if (magnitude < 8192u) return 2;
  if (magnitude < 1048576u) return 3;
  if (magnitude < 134217728u) return 4;
  return 5;
}

// Writes one value into `out`; the bytes written, or 0 when they do not fit.
size_t encode(int32_t value, std::span<uint8_t> out);

// Reads one value from the front of `in`; the bytes read (1 to 5), or 0 for
// a truncated or damaged varLONG.
size_t decode(std::span<const uint8_t> in, int32_t& value);

// The varLONGs of all values, one after the other.
std::vector<uint8_t> encodeArray(std::span<const int32_t> values);

// Reads exactly `count` values from the front of `in` into `out` (replaced);
// the bytes read, or 0 (with `out` emptied) when `in` does not hold them.
// `count` is checked against `in` before anything is allocated.
size_t decodeArray(std::span<const uint8_t> in, size_t count, std::vector<int32_t>& out);

}  // namespace vak::varlong
