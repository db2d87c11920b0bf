// varLONG coding. The magnitude is handled as uint32 throughout, so the
// negative magnitude 2^31 needs no special case and nothing overflows.
#include "protocol/varlong.h"

namespace {

constexpr uint32_t kTwoTo31 = 0x80000000u;

// Decodes from [p, end); returns the bytes read or 0.
size_t decodeAt(const unsigned char* p, const unsigned char* end, int32_t& value) {
  value = 0;
  if (p == nullptr || p >= end) return 0;
  const unsigned first = p[0];
  uint64_t magnitude = first & 0x3Fu;
  size_t used = 1;
  unsigned byte = first;
  int shift = 6;
  while (byte & 0x80u) {
    if (used == vak::varlong::kMaxBytes || p + used >= end) return 0;
    byte = p[used++];
    magnitude |= static_cast<uint64_t>(byte & 0x7Fu) << shift;
    shift += 7;
  }
  const bool negative = (first & 0x40u) != 0;
  // 2^31 only with the sign; anything larger has no int32 meaning.
  if (magnitude > (negative ? uint64_t{kTwoTo31} : uint64_t{kTwoTo31 - 1})) return 0;
  const uint32_t m = static_cast<uint32_t>(magnitude);
  value = static_cast<int32_t>(negative ? 0u - m : m);
  return used;
}

}  // namespace

extern "C" {

unsigned char* VKS_encode_varLONG(int32_t value, unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(value);
  uint32_t magnitude = value < 0 ? 0u - u : u;
  unsigned first = value < 0 ? 0x40u : 0u;
  if (magnitude >= 64u) first |= 0x80u;
  *p++ = static_cast<unsigned char>(first | (magnitude & 0x3Fu));
  magnitude >>= 6;
  while (magnitude != 0) {
    *p++ = static_cast<unsigned char>(magnitude >= 128u ? 0x80u | (magnitude & 0x7Fu) : magnitude);
    magnitude >>= 7;
  }
  return p;
}

const unsigned char* VKS_decode_varLONG(const unsigned char* p, int32_t* value) {
  int32_t v = 0;
  // The end is only a limit for the loop: at most 5 bytes are read, and the
  // continuation bits decide how many.
  const size_t used = p == nullptr ? 0 : decodeAt(p, p + vak::varlong::kMaxBytes, v);
  if (value != nullptr) *value = v;
  return used == 0 ? nullptr : p + used;
}

const unsigned char* VKS_decode_varLONG_bounded(const unsigned char* p, const unsigned char* end,
                                                int32_t* value) {
  int32_t v = 0;
  const size_t used = decodeAt(p, end, v);
  if (value != nullptr) *value = v;
  return used == 0 ? nullptr : p + used;
}

size_t VKS_size_varLONG_array(const int32_t* values, size_t count) {
  if (values == nullptr) return 0;
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += vak::varlong::size(values[i]);
  return total;
}

}  // extern "C"

namespace vak::varlong {

size_t encode(int32_t value, std::span<uint8_t> out) {
  const size_t n = size(value);
  if (out.size() < n) return 0;
  VKS_encode_varLONG(value, out.data());
  return n;
}

size_t decode(std::span<const uint8_t> in, int32_t& value) {
  return decodeAt(in.data(), in.data() + in.size(), value);
}

std::vector<uint8_t> encodeArray(std::span<const int32_t> values) {
  std::vector<uint8_t> out(VKS_size_varLONG_array(values.data(), values.size()));
  unsigned char* p = out.data();
  for (int32_t v : values) p = VKS_encode_varLONG(v, p);
  return out;
}

size_t decodeArray(std::span<const uint8_t> in, size_t count, std::vector<int32_t>& out) {
  out.clear();
  if (count > in.size()) return 0;  // every value takes at least one byte
  out.reserve(count);
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    int32_t v = 0;
    const size_t used = decode(in.subspan(at), v);
    if (used == 0) {
      out.clear();
      return 0;
    }
    out.push_back(v);
    at += used;
  }
  return at;
}

}  // namespace vak::varlong
