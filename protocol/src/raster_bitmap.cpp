// Raster bitmaps and their serialized form.
#include "protocol/raster_bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "svrsys/status.h"

namespace {

// Writes the low byte first on any host: 0x01020304 becomes 04 03 02 01. Working on the unsigned
// value keeps the shifts well defined for negative numbers.
void put_le32(unsigned char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(u >> (8 * k));
}

int32_t get_le32(const unsigned char* p) {
  uint32_t u = 0;
  // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(p[k]) << (8 * k);
  return static_cast<int32_t>(u);
}

// Bits for a grid, or -1 when the grid is empty or too large for the counts.
int64_t grid_bits(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return -1;
  // The product is formed in 64 bits, where two int32 factors cannot overflow. It may exceed an
  // int32, so callers that store it as a bit count have to check that themselves.
  const int64_t bits = static_cast<int64_t>(width) * height;
  // byte_count + 20 must fit an int32 as well.
  if ((bits + 7) / 8 + 20 > INT32_MAX) return -1;
  return bits;
}

// The byte count must be the bit count rounded up to whole bytes: 17 bits need exactly 3 bytes.
// The sum is done in 64 bits because adding 7 to a bit count near INT32_MAX would overflow.
bool counts_agree(int32_t bit_count, int32_t byte_count) {
  return bit_count >= 0 && byte_count >= 0 &&
         static_cast<int64_t>(byte_count) == (static_cast<int64_t>(bit_count) + 7) / 8;
}

// Expects a bit count that is not negative. The caller owns the result and releases it with
// VKS_raster_bitmap_free.
RASTER_BITMAP* allocate(int32_t bit_count, int32_t width, int32_t height) {
  auto* bm = static_cast<RASTER_BITMAP*>(std::calloc(1, sizeof(RASTER_BITMAP)));
  if (bm == nullptr) return nullptr;
  bm->bit_count = bit_count;
  bm->byte_count = static_cast<int32_t>((static_cast<int64_t>(bit_count) + 7) / 8);
  bm->width = width;
  bm->height = height;
  // The extra byte keeps the request above zero for an empty bitmap, so a null result can mean
  // just one thing, lack of memory. All bits start cleared.
  bm->bits = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(bm->byte_count) + 1, 1));
  if (bm->bits == nullptr) {
    std::free(bm);
    return nullptr;
  }
  return bm;
}

}  // namespace

int VKS_raster_bitmap_create(int32_t width, int32_t height, RASTER_BITMAP** bitmap) {
  if (bitmap == nullptr) return vak::VK_INVALID_POINTER;
  *bitmap = nullptr;
  const int64_t bits = grid_bits(width, height);
  // grid_bits limits the bytes, not the bits. A 65536 by 65536 grid has 2^32 bits, which pass
  // there as 2^29 bytes but do not fit the int32 bit_count, so it is refused here.
  if (bits < 0 || bits > INT32_MAX) return vak::VK_INVALID_PARAM_VALUE;
  *bitmap = allocate(static_cast<int32_t>(bits), width, height);
  return *bitmap == nullptr ? vak::VK_NO_MEMORY : 0;
}

void VKS_raster_bitmap_free(RASTER_BITMAP* bitmap) {
  if (bitmap == nullptr) return;
  std::free(bitmap->bits);
  std::free(bitmap);
}

// Whole bytes are filled, so setting also sets the unused bits after bit_count in the last byte.
// VKS_raster_bitmap_is_empty skips those, but serializing copies them.
int VKS_raster_bitmap_reset(RASTER_BITMAP* bitmap, int32_t set) {
  if (bitmap == nullptr || (bitmap->bits == nullptr && bitmap->byte_count > 0))
    return vak::VK_INVALID_POINTER;
  if (bitmap->byte_count > 0)
    std::memset(bitmap->bits, set ? 0xFF : 0, static_cast<size_t>(bitmap->byte_count));
  return 0;
}

// A missing bitmap or missing bits gives 0, the same answer as a bitmap with a bit set.
int VKS_raster_bitmap_is_empty(const RASTER_BITMAP* bitmap) {
  if (bitmap == nullptr || bitmap->bits == nullptr) return 0;
  // Only bits that exist in both counts are looked at.
  const int64_t bits = std::min<int64_t>(std::max(bitmap->bit_count, 0),
                                         static_cast<int64_t>(std::max(bitmap->byte_count, 0)) * 8);
  // Full bytes are compared at once and just the remainder bit by bit. With 12 bits, byte 0 is
  // tested whole, then bits 8 to 11 with masks 0x80 down to 0x10 in byte 1.
  const auto whole = static_cast<size_t>(bits / 8);
  for (size_t i = 0; i < whole; ++i)
    if (bitmap->bits[i] != 0) return 0;
  // In the last byte only the bits below bit_count count.
  for (int64_t bit = static_cast<int64_t>(whole) * 8; bit < bits; ++bit)
    if (bitmap->bits[whole] & (0x80u >> (bit % 8))) return 0;
  return 1;
}

// The result is a malloc block that the caller frees. `bytes` and `length` are written on success
// alone, so after an error they hold what they held before.
int VKS_raster_bitmap_serialize(const RASTER_BITMAP* bitmap, unsigned char** bytes, int32_t* length) {
  if (bitmap == nullptr || bytes == nullptr || length == nullptr) return vak::VK_INVALID_POINTER;
  // The counts are checked again because the record's fields can be changed from outside, and
  // byte_count decides how much is copied.
  if (!counts_agree(bitmap->bit_count, bitmap->byte_count) ||
      static_cast<int64_t>(bitmap->byte_count) + 20 > INT32_MAX)
    return vak::VK_INVALID_PARAM_VALUE;
  if (bitmap->bits == nullptr && bitmap->byte_count > 0) return vak::VK_INVALID_POINTER;
  const size_t total = static_cast<size_t>(bitmap->byte_count) + vak::raster::kBitmapHeader;
  auto* out = static_cast<unsigned char*>(std::malloc(total));
  if (out == nullptr) return vak::VK_NO_MEMORY;
  put_le32(out, bitmap->bit_count);
  put_le32(out + 4, bitmap->byte_count);
  put_le32(out + 8, bitmap->width);
  put_le32(out + 12, bitmap->height);
  // Fifth header field, written as 0 and not looked at by VKS_raster_bitmap_deserialize.
  put_le32(out + 16, 0);
  if (bitmap->byte_count > 0) std::memcpy(out + 20, bitmap->bits, static_cast<size_t>(bitmap->byte_count));
  *bytes = out;
  *length = static_cast<int32_t>(total);
  return 0;
}

// Null stands for every kind of refusal, a memory failure included. On success the bits are a
// copy, so the input may be released at once.
RASTER_BITMAP* VKS_raster_bitmap_deserialize(const unsigned char* bytes, int32_t length, int32_t width,
                                             int32_t height) {
  if (bytes == nullptr || length < static_cast<int32_t>(vak::raster::kBitmapHeader)) return nullptr;
  const int32_t bit_count = get_le32(bytes);
  const int32_t byte_count = get_le32(bytes + 4);
  // The caller states the grid it expects, and a bitmap made for other dimensions is turned away
  // before anything is allocated.
  if (get_le32(bytes + 8) != width || get_le32(bytes + 12) != height) return nullptr;
  // The length must match exactly, with neither missing nor trailing bytes. This ties byte_count
  // to the input's real size before the copy below relies on it.
  if (!counts_agree(bit_count, byte_count) ||
      static_cast<int64_t>(byte_count) + 20 != static_cast<int64_t>(length))
    return nullptr;
  RASTER_BITMAP* bm = allocate(bit_count, width, height);
  if (bm == nullptr) return nullptr;
  if (byte_count > 0) std::memcpy(bm->bits, bytes + 20, static_cast<size_t>(byte_count));
  return bm;
}

// A 10 by 10 grid has 100 bits, so 13 bytes plus the 20 of the header give 33. An empty or too
// large grid gives 0, which no valid grid can.
int32_t VKS_raster_bitmap_get_serialized_length(int32_t width, int32_t height) {
  const int64_t bits = grid_bits(width, height);
  if (bits < 0) return 0;
  return static_cast<int32_t>((bits + 7) / 8 + 20);
}
