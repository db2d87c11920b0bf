// Pixel accessors, raster bitmaps and serialized band statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/pixels.h"
#include "protocol/raster_bitmap.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Writer = int (*)(void*, int32_t, double);
using Reader = int (*)(const void*, int32_t, double*);

// Index 2 is written and then read back, so writer and reader must agree on the pixel's offset as
// well as on the conversion. Halves round away from zero (2.5 becomes 3, -2.5 becomes -3), and
// values out of range stop at the type's limit: 300 is stored as 255 and -1e9 as -128. NaN in an
// unsigned char becomes 0.
TEST(Pixels, WritersRoundAndClamp) {
  struct Case {
    const char* type;
    Writer w;
    Reader r;
    double in;
    double stored;
  };
  const Case cases[] = {
      {"uchar", VKS_pixel_write_uchar, VKS_pixel_read_uchar, 300.0, 255},
      {"uchar", VKS_pixel_write_uchar, VKS_pixel_read_uchar, -3.0, 0},
      {"uchar", VKS_pixel_write_uchar, VKS_pixel_read_uchar, 2.5, 3},
      {"uchar", VKS_pixel_write_uchar, VKS_pixel_read_uchar, NAN, 0},
      {"char", VKS_pixel_write_char, VKS_pixel_read_char, -2.5, -3},
      {"char", VKS_pixel_write_char, VKS_pixel_read_char, 126.6, 127},
      {"char", VKS_pixel_write_char, VKS_pixel_read_char, -1e9, -128},
      {"short", VKS_pixel_write_short, VKS_pixel_read_short, 32766.5, 32767},
      {"short", VKS_pixel_write_short, VKS_pixel_read_short, -40000, -32768},
      {"ushort", VKS_pixel_write_ushort, VKS_pixel_read_ushort, 70000, 65535},
      {"long", VKS_pixel_write_long, VKS_pixel_read_long, 3e9, 2147483647.0},
      {"long", VKS_pixel_write_long, VKS_pixel_read_long, -3e9, -2147483648.0},
      {"long", VKS_pixel_write_long, VKS_pixel_read_long, -7.4, -7},
      {"ulong", VKS_pixel_write_ulong, VKS_pixel_read_ulong, 1e12, 4294967295.0},
      {"ulong", VKS_pixel_write_ulong, VKS_pixel_read_ulong, -1, 0},
      {"float", VKS_pixel_write_float, VKS_pixel_read_float, 0.5, 0.5},
      {"double", VKS_pixel_write_double, VKS_pixel_read_double, 0.1, 0.1},
  };
  for (const Case& c : cases) {
    // 24 bytes are exactly three doubles, so index 2 of the widest type ends on the last byte of
    // the buffer.
    unsigned char buf[24] = {};
    ASSERT_EQ(c.w(buf, 2, c.in), 0);
    // No case expects -99, so a reader that returns 0 without storing a value makes the comparison
    // fail.
    double got = -99;
    ASSERT_EQ(c.r(buf, 2, &got), 0);
    EXPECT_EQ(got, c.stored) << c.type << " " << c.in;
  }
  EXPECT_EQ(VKS_pixel_write_uchar(nullptr, 0, 1), -65);
  unsigned char b = 0;
  EXPECT_EQ(VKS_pixel_read_uchar(&b, 0, nullptr), -65);
}

// Two pixels share a byte and the even index takes the high half. A write must keep its neighbour:
// pixel 3 turns 0xAB into 0xA0, so pixel 2 still reads as 10. Out-of-range input is limited here
// too, as -2 is stored as 0.
TEST(Pixels, FourBitPixelsShareBytes) {
  unsigned char buf[2] = {0x00, 0xAB};
  ASSERT_EQ(VKS_pixel_write_4bit(buf, 0, 15.7), 0);
  EXPECT_EQ(buf[0], 0xF0);
  ASSERT_EQ(VKS_pixel_write_4bit(buf, 1, 6), 0);
  EXPECT_EQ(buf[0], 0xF6);
  ASSERT_EQ(VKS_pixel_write_4bit(buf, 3, -2), 0);
  EXPECT_EQ(buf[1], 0xA0);
  double v = 0;
  VKS_pixel_read_4bit(buf, 2, &v);
  EXPECT_EQ(v, 10);
}

// Pixel 0 is the top bit of byte 0. Pixel 9 has the mask 0x40 in byte 1, so clearing it turns 0xFF
// into 0xBF, and clearing pixel 10 (0x20) then gives 0x9F. A value of -1.0 therefore stores a 0.
TEST(Pixels, OneBitPixels) {
  unsigned char buf[2] = {0, 0xFF};
  ASSERT_EQ(VKS_pixel_write_1bit(buf, 0, 1.0), 0);
  EXPECT_EQ(buf[0], 0x80);
  ASSERT_EQ(VKS_pixel_write_1bit(buf, 9, 256.0), 0);  // low 8 bits of 256 are 0
  EXPECT_EQ(buf[1], 0xBF);
  ASSERT_EQ(VKS_pixel_write_1bit(buf, 10, -1.0), 0);
  EXPECT_EQ(buf[1], 0x9F);
  double v = 0;
  VKS_pixel_read_1bit(buf, 0, &v);
  EXPECT_EQ(v, 1.0);
  VKS_pixel_read_1bit(buf, 9, &v);
  EXPECT_EQ(v, 0.0);
}

// Frees the bitmap at the end of the scope, also when a failed ASSERT leaves the test early. The
// second constructor adopts a pointer made elsewhere, which then must not be freed by the test.
struct Bitmap {
  RASTER_BITMAP* bm = nullptr;
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  // The test body has to check bm itself before relying on it.
  Bitmap(int w, int h) { EXPECT_EQ(VKS_raster_bitmap_create(w, h, &bm), 0); }
  explicit Bitmap(RASTER_BITMAP* b) : bm(b) {}
  ~Bitmap() { VKS_raster_bitmap_free(bm); }
};

TEST(RasterBitmap, SerializedFormRoundTrip) {
  Bitmap b(10, 10);
  ASSERT_NE(b.bm, nullptr);
  // 100 bits need 12.5 bytes, rounded up to 13. With the 20-byte header this gives the serialized
  // length of 33.
  EXPECT_EQ(b.bm->bit_count, 100);
  EXPECT_EQ(b.bm->byte_count, 13);
  b.bm->bits[0] = 0x81;
  // Byte 12 holds bits 96 to 99 in its upper half, so 0xF0 sets just the four real bits.
  b.bm->bits[12] = 0xF0;
  unsigned char* bytes = nullptr;
  int32_t len = 0;
  ASSERT_EQ(VKS_raster_bitmap_serialize(b.bm, &bytes, &len), 0);
  ASSERT_EQ(len, 33);
  EXPECT_EQ(VKS_raster_bitmap_get_serialized_length(10, 10), 33);
  // The header is five 32-bit words, low byte first: bit count, byte count, the two dimensions of
  // 10, and a zero.
  const Bytes head(bytes, bytes + 20);
  EXPECT_EQ(head, (Bytes{100, 0, 0, 0, 13, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}));
  Bitmap back(VKS_raster_bitmap_deserialize(bytes, len, 10, 10));
  ASSERT_NE(back.bm, nullptr);
  EXPECT_EQ(0, std::memcmp(back.bm->bits, b.bm->bits, 13));
  // The caller's dimensions must match the stored ones, and the length must match too. A 12-byte
  // input ends inside the 20-byte header.
  EXPECT_EQ(VKS_raster_bitmap_deserialize(bytes, len, 10, 11), nullptr);
  EXPECT_EQ(VKS_raster_bitmap_deserialize(bytes, len - 1, 10, 10), nullptr);
  EXPECT_EQ(VKS_raster_bitmap_deserialize(bytes, 12, 10, 10), nullptr);
  // Counts that disagree with each other are refused even when the length fits them.
  Bytes lying(bytes, bytes + len);
  lying[0] = 200;  // 200 bits cannot live in 13 bytes
  EXPECT_EQ(VKS_raster_bitmap_deserialize(lying.data(), len, 10, 10), nullptr);
  std::free(bytes);
  EXPECT_EQ(VKS_raster_bitmap_serialize(b.bm, nullptr, &len), -65);
}

// The length is 20 plus the bits rounded up to bytes. For 65536 by 65536 that is 2^32 bits, or
// 536870912 bytes plus 20, so the bit product itself must not be held in 32 bits.
TEST(RasterBitmap, SerializedLength) {
  EXPECT_EQ(VKS_raster_bitmap_get_serialized_length(0, 5), 0);
  EXPECT_EQ(VKS_raster_bitmap_get_serialized_length(3, -1), 0);
  EXPECT_EQ(VKS_raster_bitmap_get_serialized_length(1, 1), 21);
  EXPECT_EQ(VKS_raster_bitmap_get_serialized_length(65536, 65536), 536870932);
  EXPECT_EQ(VKS_raster_bitmap_get_serialized_length(2147483647, 2147483647), 0);  // beyond an int32
}

// Nine bits take two bytes, and just the top bit of the second byte belongs to the bitmap. Set
// padding bits must not make it count as filled.
TEST(RasterBitmap, EmptinessCountsOnlyRealBits) {
  Bitmap b(9, 1);
  EXPECT_EQ(VKS_raster_bitmap_is_empty(b.bm), 1);
  b.bm->bits[1] = 0x80;  // bit 8
  EXPECT_EQ(VKS_raster_bitmap_is_empty(b.bm), 0);
  b.bm->bits[1] = 0x7F;  // the seven bits beyond bit_count
  EXPECT_EQ(VKS_raster_bitmap_is_empty(b.bm), 1);
  ASSERT_EQ(VKS_raster_bitmap_reset(b.bm, 1), 0);
  EXPECT_EQ(b.bm->bits[0], 0xFF);
  EXPECT_EQ(VKS_raster_bitmap_is_empty(b.bm), 0);
  ASSERT_EQ(VKS_raster_bitmap_reset(b.bm, 0), 0);
  EXPECT_EQ(VKS_raster_bitmap_is_empty(b.bm), 1);
  EXPECT_EQ(VKS_raster_bitmap_reset(nullptr, 0), -65);
}

// Values are stored high byte first. Four bytes of length, 32 of statistics, the bin function and
// the bin count make 44 bytes. Three bins add two breaks and three histogram values, 40 bytes
// more, for 84 in all.
TEST(BandStats, SerializedForm) {
  double breaks[2] = {10.0, 20.0};
  double hist[3] = {1.0, 2.0, 3.0};
  RASTERBAND_STATS s{};
  s.minimum = 1.0;
  s.maximum = -2.0;
  s.mean = 0.5;
  s.std_dev = 0.25;
  s.bin_count = 3;
  s.bin_breaks = breaks;
  s.histogram = hist;
  unsigned char* bytes = nullptr;
  int32_t len = 0;
  s.bin_function = 5;
  ASSERT_EQ(VKS_rasterband_serialize_stats(&s, &bytes, &len), 0);
  EXPECT_EQ(len, 84);
  EXPECT_EQ(VKS_rasterband_get_serialized_length(bytes), 84);
  EXPECT_EQ(Bytes(bytes, bytes + 12), (Bytes{0, 0, 0, 84, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(bytes + 36, bytes + 52), (Bytes{0, 0, 0, 5, 0, 0, 0, 3, 0x40, 0x24, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(bytes + 76, bytes + 84),
            (Bytes{0x40, 0x08, 0, 0, 0, 0, 0, 0}));  // last histogram value 3.0
  std::free(bytes);
  // With bin function 1 the breaks are left out although the pointer is still set: 44 + 3 * 8 =
  // 68, and the histogram moves up to offset 44.
  s.bin_function = 1;
  ASSERT_EQ(VKS_rasterband_serialize_stats(&s, &bytes, &len), 0);
  EXPECT_EQ(len, 68);
  EXPECT_EQ(Bytes(bytes + 44, bytes + 52), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));  // histogram first
  std::free(bytes);

  s.bin_function = 5;
  s.bin_breaks = nullptr;
  EXPECT_EQ(VKS_rasterband_serialize_stats(&s, &bytes, &len), -65);
  // The pointer is restored before the next one is cleared, so every refusal has a single cause.
  s.bin_breaks = breaks;
  s.histogram = nullptr;
  EXPECT_EQ(VKS_rasterband_serialize_stats(&s, &bytes, &len), -65);
  s.histogram = hist;
  s.bin_count = 0;
  EXPECT_EQ(VKS_rasterband_serialize_stats(&s, &bytes, &len), -66);
  // 2^30 bins of eight bytes exceed a 32-bit length. The arrays hold two and three values, so the
  // refusal has to come before they are read.
  s.bin_count = 1 << 30;
  EXPECT_EQ(VKS_rasterband_serialize_stats(&s, &bytes, &len), -66);
  EXPECT_EQ(VKS_rasterband_get_serialized_length(nullptr), 0);
}

}  // namespace
