// Pixel readers and writers. Multi-byte pixels are copied in and out with
// memcpy: tiles carry no alignment promise.
#include "protocol/pixels.h"

#include <cmath>
#include <cstring>

#include "svrsys/status.h"

namespace {

// Rounded half away from zero, not yet truncated.
double rounded(double v) { return v >= 0.0 ? v + 0.5 : v - 0.5; }

// Rounds and clamps into [lo, hi]; NaN becomes 0.
template <typename T>
T clamp_to(double v, double lo, double hi) {
  // The NaN test has to come first: NaN fails both range comparisons below and would reach the
  // cast, which is undefined for it.
  if (std::isnan(v)) return T{0};
  // The clamp works on the rounded value, before the cast, because converting an out-of-range
  // double to an integer type is undefined. For int8_t, 126.5 becomes 127.0 and is stored as 127,
  // 127.2 becomes 127.7 and takes the upper bound, and -3.5 becomes -4.0 and is stored as -4.
  const double r = rounded(v);
  if (r > hi) return static_cast<T>(hi);
  if (r < lo) return static_cast<T>(lo);
  return static_cast<T>(std::trunc(r));
}

// Shared body of the whole-byte readers: element `index` starts at index * sizeof(T) bytes. There
// is no bounds check, so the caller must keep the index non-negative and inside the tile.
template <typename T>
int read_elem(const void* buffer, int32_t index, double* value) {
  if (buffer == nullptr || value == nullptr) return vak::VK_INVALID_POINTER;
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(buffer) + static_cast<size_t>(index) * sizeof(T),
              sizeof(T));
  *value = static_cast<double>(v);
  return 0;
}

// Counterpart of read_elem. The value arrives already converted to T, so rounding and clamping are
// up to the calling writer.
template <typename T>
int write_elem(void* buffer, int32_t index, T v) {
  if (buffer == nullptr) return vak::VK_INVALID_POINTER;
  std::memcpy(static_cast<unsigned char*>(buffer) + static_cast<size_t>(index) * sizeof(T), &v, sizeof(T));
  return 0;
}

// Index for the packed formats, made unsigned so that the divisions and remainders that pick a
// byte and a bit are unsigned too.
size_t at(int32_t index) { return static_cast<size_t>(static_cast<uint32_t>(index)); }

}  // namespace

// Pixels are packed from the high bit down, eight to a byte. Index 10 is in byte 1 under mask 0x80
// >> 2 = 0x20.
int VKS_pixel_read_1bit(const void* buffer, int32_t index, double* value) {
  if (buffer == nullptr || value == nullptr) return vak::VK_INVALID_POINTER;
  const auto* b = static_cast<const unsigned char*>(buffer);
  *value = (b[at(index) / 8] & (0x80u >> (at(index) % 8))) ? 1.0 : 0.0;
  return 0;
}

// This writer wraps at 256 where the other integer writers clamp: 0.5 rounds to 1 and sets the
// bit, while 256 leaves a remainder of 0 and clears it. Negative values and NaN fail the first
// comparison and clear it as well.
int VKS_pixel_write_1bit(void* buffer, int32_t index, double value) {
  if (buffer == nullptr) return vak::VK_INVALID_POINTER;
  auto* b = static_cast<unsigned char*>(buffer);
  // Set only when the low 8 bits of the rounded value are not all 0.
  const bool set = value >= 0.0 && std::fmod(std::trunc(rounded(value)), 256.0) != 0.0;
  // Same bit order as the reader. Just this bit is changed, so the seven neighbouring pixels in
  // the byte survive.
  const auto mask = static_cast<unsigned char>(0x80u >> (at(index) % 8));
  if (set)
    b[at(index) / 8] |= mask;
  else
    b[at(index) / 8] &= static_cast<unsigned char>(~mask);
  return 0;
}

// Two pixels share a byte, the even index in the high half. Index 3 is the low half of byte 1.
int VKS_pixel_read_4bit(const void* buffer, int32_t index, double* value) {
  if (buffer == nullptr || value == nullptr) return vak::VK_INVALID_POINTER;
  const unsigned char byte = static_cast<const unsigned char*>(buffer)[at(index) / 2];
  *value = (at(index) % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
  return 0;
}

int VKS_pixel_write_4bit(void* buffer, int32_t index, double value) {
  if (buffer == nullptr) return vak::VK_INVALID_POINTER;
  // The result must stay within 0 to 15, since a larger value would spill into the other pixel
  // when it is merged below. 20 is stored as 15.
  const auto nibble = clamp_to<unsigned char>(value < 0.0 ? 0.0 : value, 0.0, 15.0);
  unsigned char& byte = static_cast<unsigned char*>(buffer)[at(index) / 2];
  if (at(index) % 2 == 0)
    byte = static_cast<unsigned char>((byte & 0x0F) | (nibble << 4));
  else
    byte = static_cast<unsigned char>((byte & 0xF0) | nibble);
  return 0;
}

// The integer readers and writers from here on differ just in element type and clamp bounds. Every
// integer up to 32 bits is exact in a double, so reading a pixel and writing it back changes
// nothing.
int VKS_pixel_read_char(const void* b, int32_t i, double* v) { return read_elem<int8_t>(b, i, v); }
int VKS_pixel_write_char(void* b, int32_t i, double v) {
  return write_elem<int8_t>(b, i, clamp_to<int8_t>(v, -128.0, 127.0));
}
int VKS_pixel_read_uchar(const void* b, int32_t i, double* v) { return read_elem<uint8_t>(b, i, v); }
int VKS_pixel_write_uchar(void* b, int32_t i, double v) {
  return write_elem<uint8_t>(b, i, clamp_to<uint8_t>(v < 0.0 ? 0.0 : v, 0.0, 255.0));
}
int VKS_pixel_read_short(const void* b, int32_t i, double* v) { return read_elem<int16_t>(b, i, v); }
int VKS_pixel_write_short(void* b, int32_t i, double v) {
  return write_elem<int16_t>(b, i, clamp_to<int16_t>(v, -32768.0, 32767.0));
}
int VKS_pixel_read_ushort(const void* b, int32_t i, double* v) { return read_elem<uint16_t>(b, i, v); }
int VKS_pixel_write_ushort(void* b, int32_t i, double v) {
  return write_elem<uint16_t>(b, i, clamp_to<uint16_t>(v < 0.0 ? 0.0 : v, 0.0, 65535.0));
}
// The long and ulong pixels are 32 bits wide whatever the platform's own long is.
int VKS_pixel_read_long(const void* b, int32_t i, double* v) { return read_elem<int32_t>(b, i, v); }
int VKS_pixel_write_long(void* b, int32_t i, double v) {
  return write_elem<int32_t>(b, i, clamp_to<int32_t>(v, -2147483648.0, 2147483647.0));
}
int VKS_pixel_read_ulong(const void* b, int32_t i, double* v) { return read_elem<uint32_t>(b, i, v); }
int VKS_pixel_write_ulong(void* b, int32_t i, double v) {
  return write_elem<uint32_t>(b, i, clamp_to<uint32_t>(v < 0.0 ? 0.0 : v, 0.0, 4294967295.0));
}
int VKS_pixel_read_float(const void* b, int32_t i, double* v) { return read_elem<float>(b, i, v); }
// Float and double pixels are not rounded or clamped, so fractions and NaN are kept; a float pixel
// just loses the precision that a float cannot hold.
int VKS_pixel_write_float(void* b, int32_t i, double v) {
  return write_elem<float>(b, i, static_cast<float>(v));
}
int VKS_pixel_read_double(const void* b, int32_t i, double* v) { return read_elem<double>(b, i, v); }
int VKS_pixel_write_double(void* b, int32_t i, double v) { return write_elem<double>(b, i, v); }
