// Stored forms of raster tiles: byte order, LZ77 and JPEG round trips with
// mask bytes, and damaged or lying input refused without overrunning.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/pixel_compress.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vak::pixel::make_band_types;

// Pixel types: depth * 8 (+1 signed, +2 real).
constexpr int32_t kU8 = 64, kU16 = 128, kS32 = 257, kF64 = 514;

// Owns one codec for the length of a test. The helpers take it by reference, as a copy would end
// the same codec twice. The constructor uses EXPECT because a googletest ASSERT cannot be used in
// one.
struct Codec {
  CODEC* c = nullptr;
  Codec() { EXPECT_EQ(VKS_codec_init(&c), 0); }
  ~Codec() { VKS_codec_end(c); }
};

// Turns on messages and captures stderr. Call text() once for each object: it also ends the
// capture, and googletest aborts if a second capture starts while one is still open. The
// destructor resets only the environment.
struct Verbose {
  Verbose() {
    setenv("VAKVERBOSE", "1", 1);
    testing::internal::CaptureStderr();
  }
  std::string text() { return testing::internal::GetCapturedStderr(); }
  ~Verbose() { unsetenv("VAKVERBOSE"); }
};

// A smooth 8-bit image: JPEG keeps it within a few grey levels.
Bytes gradient(int w, int h) {
  Bytes b(static_cast<size_t>(w * h));
  // The largest value used in these tests is 31 * 2 + 31 = 93, in the corner of a 32 x 32 image,
  // so the ramp does not wrap from 255 to 0. Such an edge would break the close match expected
  // after JPEG.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b[static_cast<size_t>(y * w + x)] = static_cast<unsigned char>(x * 2 + y);
  return b;
}

// Encodes in place: data goes in raw and comes out in its stored form, cut to the new length on
// success. pixel_len is the number of bytes that are pixels; what lies behind them is the mask.
int encode(Codec& k, Bytes& data, int32_t pixel_len, int32_t types, int32_t w = 0, int32_t h = 0,
           int32_t quality = 90) {
  Bytes scratch(data.size() * 2 + 4096);
  // Serves as the raw length on the way in and the stored length on the way out. As data is no
  // larger than this, a stored form that outgrows the raw tile has to fail.
  auto len = static_cast<int32_t>(data.size());
  const int rc = VKS_pixel_data_encode(k.c, data.data(), &len, pixel_len, types, quality, w, h,
                                       scratch.data(), static_cast<int32_t>(scratch.size()));
  if (rc == 0) data.resize(static_cast<size_t>(len));
  return rc;
}

// The size of out is the capacity offered to the decoder. On success out is cut to the decoded
// length, which comes back through len; on failure it keeps its size.
int decode(Codec& k, const Bytes& stored, Bytes& out, int32_t pixel_len, int32_t types) {
  Bytes scratch(out.size() + 64);
  auto len = static_cast<int32_t>(stored.size());
  const int rc =
      VKS_pixel_data_decode(k.c, stored.data(), &len, out.data(), static_cast<int32_t>(out.size()), pixel_len,
                            types, scratch.data(), static_cast<int32_t>(scratch.size()));
  if (rc == 0) out.resize(static_cast<size_t>(len));
  return rc;
}

// The values 1 and 258 are 0x0001 and 0x0102, so the stored bytes are 00 01 01 02 whatever the
// order of the host. Compression 0 keeps the size, which makes the bytes directly visible.
TEST(PixelCompress, SixteenBitPixelsAreStoredMostSignificantByteFirst) {
  Codec k;
  const uint16_t px[2] = {1, 258};
  Bytes data(4);
  std::memcpy(data.data(), px, 4);
  ASSERT_EQ(encode(k, data, 4, make_band_types(kU16, 0)), 0);
  EXPECT_EQ(data, (Bytes{0x00, 0x01, 0x01, 0x02}));
  Bytes out(4);
  ASSERT_EQ(decode(k, data, out, 4, make_band_types(kU16, 0)), 0);
  uint16_t back[2];
  std::memcpy(back, out.data(), 4);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 258);
}

// LZ77 round trips at every multi-byte depth, mask bytes behind the pixels.
TEST(PixelCompress, Lz77RoundTripKeepsPixelsAndMask) {
  struct Case {
    int32_t type;
    size_t size;
  };
  for (Case c : {Case{kU8, 1}, Case{kU16, 2}, Case{kS32, 4}, Case{kF64, 8}}) {
    SCOPED_TRACE(c.type);
    Codec k;
    const size_t pixels = 64;
    // One mask bit for each pixel, so 64 pixels add 8 bytes.
    Bytes raw(pixels * c.size + pixels / 8);
    // Neighbouring bytes always differ in this pattern, so a forgotten byte swap shows up. It
    // repeats after 13 bytes, which lets the compressed form fit into the raw size.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i * 7 % 13);
    const auto pixel_len = static_cast<int32_t>(pixels * c.size);
    Bytes stored = raw;
    ASSERT_EQ(encode(k, stored, pixel_len, make_band_types(c.type, 1)), 0);
    // The stored form is one zlib stream of the big-endian pixels and the mask.
    Bytes plain(raw.size());
    uLongf n = plain.size();
    // Inflates with zlib directly and not with the codec, so an encoder and a decoder that share
    // the same mistake cannot hide it.
    ASSERT_EQ(uncompress(plain.data(), &n, stored.data(), stored.size()), Z_OK);
    ASSERT_EQ(n, raw.size());
    for (size_t i = 0; i < pixels * c.size; ++i)
      EXPECT_EQ(plain[i], raw[(i / c.size) * c.size + c.size - 1 - i % c.size]);
    // The mask consists of single bytes and is not swapped with the pixels.
    EXPECT_TRUE(std::equal(raw.begin() + pixel_len, raw.end(), plain.begin() + pixel_len));
    Bytes out(raw.size());
    ASSERT_EQ(decode(k, stored, out, pixel_len, make_band_types(c.type, 1)), 0);
    EXPECT_EQ(out, raw);
  }
}

// A tile without a mask is a 0 byte followed by the JPEG stream. With a mask it is 255, the length
// J in four little-endian bytes, J bytes of JPEG and then the mask. The pixels come back
// approximately, the mask exactly.
TEST(PixelCompress, JpegFormsWithAndWithoutMask) {
  const int w = 32, h = 16;
  const Bytes px = gradient(w, h);
  for (bool with_mask : {false, true}) {
    SCOPED_TRACE(with_mask);
    Codec k;
    Bytes raw = px;
    Bytes mask(w * h / 8);
    // Each mask byte is different, so a mask that is shifted or cut would not compare equal.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<unsigned char>(0xA5 ^ i);
    if (with_mask) raw.insert(raw.end(), mask.begin(), mask.end());
    Bytes stored = raw;
    ASSERT_EQ(encode(k, stored, w * h, make_band_types(kU8, 2), w, h, 95), 0);
    ASSERT_LT(stored.size(), raw.size());
    if (with_mask) {
      ASSERT_EQ(stored[0], 255);
      // The top byte is widened before the shift, as a set high bit would not fit a signed int
      // after moving up by 24.
      const uint32_t j = stored[1] | stored[2] << 8 | stored[3] << 16 | uint32_t(stored[4]) << 24;
      // Strictly less, because the mask has to follow the five leading bytes and the J bytes of
      // JPEG.
      ASSERT_LT(j + 5, stored.size());
      EXPECT_EQ(stored[5], 0xFF);  // JPEG start of image
      EXPECT_EQ(stored[6], 0xD8);
    } else {
      EXPECT_EQ(stored[0], 0);
      EXPECT_EQ(stored[1], 0xFF);
      EXPECT_EQ(stored[2], 0xD8);
    }
    Bytes out(raw.size());
    ASSERT_EQ(decode(k, stored, out, w * h, make_band_types(kU8, 2)), 0);
    ASSERT_EQ(out.size(), raw.size());
    // JPEG is lossy, so up to 6 grey levels of difference are accepted even at quality 95.
    for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(out[i], px[i], 6) << i;
    if (with_mask) {
      EXPECT_TRUE(std::equal(mask.begin(), mask.end(), out.begin() + w * h));
    }
  }
}

// The codes tell the causes apart: -65 for a null codec, -66 for an argument that JPEG cannot take
// (depth or quality), -1 for lengths that do not fit. One codec goes through the whole series.
TEST(PixelCompress, EncodeRefusals) {
  Codec k;
  {
    // Each block has its own capture, so a message is looked for only in the output of its own
    // call.
    Verbose v;
    Bytes d(8);
    EXPECT_EQ(encode(k, d, 8, make_band_types(kU16, 2), 2, 2), -66);
    EXPECT_NE(v.text().find("Invalid pixel depth (16) for JPEG compression."), std::string::npos);
  }
  {
    Verbose v;
    Bytes d(6);
    // Six bytes do not divide into 4-byte pixels.
    EXPECT_EQ(encode(k, d, 6, make_band_types(kS32, 0)), -1);
    EXPECT_NE(v.text().find("VKS_pixel_data_encode: invalid pixel data length.\n"), std::string::npos);
  }
  {
    // Noise at top quality: the JPEG stream is larger than the raw tile.
    Verbose v;
    Bytes d(64);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 97 + (i >> 1) * 31);
    EXPECT_EQ(encode(k, d, 64, make_band_types(kU8, 2), 8, 8, 100), -1);
    EXPECT_NE(v.text().find("VKS_pixel_data_encode: data buffer too small.\n"), std::string::npos);
  }
  {
    // Incompressible LZ77 data would outgrow the caller's area.
    Bytes d(32);
    // 97 is odd, so these 32 bytes all differ and give deflate no repeats to shorten. The header
    // and checksum of zlib then push the result past 32 bytes.
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 97 + 13);
    EXPECT_EQ(encode(k, d, 32, make_band_types(kU8, 1)), -1);
  }
  Bytes d(4);
  // Four pixels for a 2 x 2 image are right, which leaves the quality of 101 as the only wrong
  // argument.
  EXPECT_EQ(encode(k, d, 4, make_band_types(kU8, 2), 2, 2, 101), -66);
  EXPECT_EQ(encode(k, d, 5, make_band_types(kU8, 0)), -1);        // pixel part beyond the data
  EXPECT_EQ(encode(k, d, 4, make_band_types(kU8, 2), 4, 4), -1);  // image larger than the pixels
  int32_t len = 4;
  EXPECT_EQ(VKS_pixel_data_encode(nullptr, d.data(), &len, 4, 0, 0, 0, 0, nullptr, 0), -65);
}

// Compression 3 is not one the codec knows. The decoder reports success but writes nothing, so a
// caller cannot take a 0 as proof that out holds pixels.
TEST(PixelCompress, UnknownCompressionLeavesOutputUntouched) {
  Codec k;
  const Bytes stored{1, 2, 3, 4};
  Bytes out(8, 0xEE);
  auto len = static_cast<int32_t>(stored.size());
  EXPECT_EQ(
      VKS_pixel_data_decode(k.c, stored.data(), &len, out.data(), 8, 4, make_band_types(kU16, 3), nullptr, 0),
      0);
  EXPECT_EQ(out, Bytes(8, 0xEE));
}

// Each case damages one thing in a stored tile that is otherwise good, or offers it the wrong
// output size. The decoder must return -1 and keep within the capacity it was given.
TEST(PixelCompress, DamagedStoredTilesAreRefused) {
  const int w = 32, h = 32;
  Codec k;
  Bytes jpeg_tile = gradient(w, h);
  Bytes mask(w * h / 8, 0x5A);
  jpeg_tile.insert(jpeg_tile.end(), mask.begin(), mask.end());
  ASSERT_EQ(encode(k, jpeg_tile, w * h, make_band_types(kU8, 2), w, h), 0);

  Bytes lz = Bytes(4096, 7);
  ASSERT_EQ(encode(k, lz, 4096, make_band_types(kU8, 1)), 0);

  // out_size is the capacity passed to the decoder, and pixel_len the part of the output expected
  // to be pixels.
  struct Case {
    const char* what;
    Bytes stored;
    int32_t types;
    size_t out_size;
    int32_t pixel_len;
  };
  // The 0 form with the JPEG stream cut in half.
  const uint32_t j = jpeg_tile[1] | jpeg_tile[2] << 8 | jpeg_tile[3] << 16;
  Bytes truncated_jpeg{0};
  // Leaves out the leading 255 and the four length bytes, then takes the first half of the JPEG
  // stream behind a 0 byte.
  std::copy(jpeg_tile.begin() + 5, jpeg_tile.begin() + 5 + j / 2, std::back_inserter(truncated_jpeg));
  Bytes lying_j = jpeg_tile;
  lying_j[4] = 0x7F;  // J far beyond the data
  Bytes garbage_jpeg{0, 0xFF, 0xD8, 0xFF, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes bad_zlib = lz;
  // The zlib header is two bytes long, so this flips bits within the compressed data and the
  // stream still starts like a proper one.
  bad_zlib[3] ^= 0xFF;
  // The tile decodes to 32 * 32 = 1024 pixels. With a pixel_len of 1000 it is refused although
  // 2048 bytes of output would hold it, so the size has to match and not merely fit. The zlib tile
  // inflates to 4096 bytes, far beyond the 1000 offered.
  const std::vector<Case> cases = {
      {"inflates beyond the output", lz, make_band_types(kU8, 1), 1000, 1000},
      {"inflates beyond the output, 16-bit", lz, make_band_types(kU16, 1), 1000, 1000},
      {"corrupt zlib stream", bad_zlib, make_band_types(kU8, 1), 4096, 4096},
      {"truncated zlib stream", Bytes(lz.begin(), lz.begin() + 5), make_band_types(kU8, 1), 4096, 4096},
      {"JPEG larger than the output", jpeg_tile, make_band_types(kU8, 2), 100, 100},
      {"JPEG size is not the tile's", jpeg_tile, make_band_types(kU8, 2), 2048, 1000},
      {"truncated JPEG", truncated_jpeg, make_band_types(kU8, 2), 2048, 1024},
      {"JPEG length beyond the data", lying_j, make_band_types(kU8, 2), 2048, 1024},
      {"garbage JPEG", garbage_jpeg, make_band_types(kU8, 2), 2048, 1024},
      {"empty JPEG tile", Bytes{255}, make_band_types(kU8, 2), 2048, 1024},
      {"JPEG for 16-bit pixels", jpeg_tile, make_band_types(kU16, 2), 2048, 1024},
      {"pixel part beyond raw data", Bytes(6), make_band_types(kU16, 0), 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sixteen guard bytes lie behind the stated capacity. They belong to the vector, so an overrun
    // shows as a changed 0xCC and does not damage other memory.
    Bytes out(c.out_size + 16, 0xCC);
    Bytes scratch(c.out_size);
    auto len = static_cast<int32_t>(c.stored.size());
    EXPECT_EQ(
        VKS_pixel_data_decode(k.c, c.stored.data(), &len, out.data(), static_cast<int32_t>(c.out_size),
                              c.pixel_len, c.types, scratch.data(), static_cast<int32_t>(scratch.size())),
        -1);
    // Nothing written behind the capacity.
    for (size_t i = c.out_size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC);
  }
  // The codec is still usable after every failure.
  Bytes out(w * h + w * h / 8);
  // The same codec object went through the failures above, so a decompressor left in a bad state
  // would show here.
  EXPECT_EQ(decode(k, jpeg_tile, out, w * h, make_band_types(kU8, 2)), 0);
}

// The lower-level objects on their own. Each is tied to one direction: using or ending it as the
// other kind gives -66 and leaves it alive, so its proper end call still succeeds afterwards.
TEST(PixelCompress, StreamsAndJpegObjects) {
  VKS_ZSTREAM* d = nullptr;
  VKS_ZSTREAM* i = nullptr;
  ASSERT_EQ(VKS_deflate_init(&d), 0);
  ASSERT_EQ(VKS_inflate_init(&i), 0);
  const Bytes in(1000, 'x');
  Bytes z(100);
  // Each call is one whole stream: the same input gives the same bytes twice.
  int32_t n1 = 100, n2 = 100;
  ASSERT_EQ(VKS_deflate(d, z.data(), &n1, in.data(), 1000), 0);
  Bytes first(z.begin(), z.begin() + n1);
  ASSERT_EQ(VKS_deflate(d, z.data(), &n2, in.data(), 1000), 0);
  EXPECT_EQ(Bytes(z.begin(), z.begin() + n2), first);
  Bytes back(1000);
  int32_t m = 1000;
  ASSERT_EQ(VKS_inflate(i, back.data(), &m, first.data(), n1), 0);
  EXPECT_EQ(m, 1000);
  EXPECT_EQ(back, in);
  // Ten bytes of room are enough to make the kind of the stream the reason for the refusal below.
  m = 10;
  EXPECT_EQ(VKS_deflate(i, back.data(), &m, in.data(), 10), -66);
  EXPECT_EQ(VKS_inflate_end(d), -66);
  EXPECT_EQ(VKS_deflate_end(d), 0);
  EXPECT_EQ(VKS_inflate_end(i), 0);
  EXPECT_EQ(VKS_deflate_init(nullptr), -65);
  EXPECT_EQ(VKS_codec_init(nullptr), -65);
  EXPECT_EQ(VKS_codec_end(nullptr), -65);

  VKS_JPEG* jc = nullptr;
  VKS_JPEG* jd = nullptr;
  ASSERT_EQ(VKS_jpeg_compress_init(&jc), 0);
  ASSERT_EQ(VKS_jpeg_decompress_init(&jd), 0);
  const Bytes img = gradient(8, 8);
  Bytes out(16);
  int32_t cap = 16;
  // A full output is an error that returns, not an exit.
  EXPECT_EQ(VKS_jpeg_compress(jc, out.data(), &cap, img.data(), 64, 8, 8, 50), -1);
  EXPECT_EQ(VKS_jpeg_compress(jd, out.data(), &cap, img.data(), 64, 8, 8, 50), -66);
  Bytes big(2000);
  cap = 2000;
  // The compressor that has just failed for lack of room is used again, and quality 0 is accepted.
  // From here on cap holds the length of the stream.
  ASSERT_EQ(VKS_jpeg_compress(jc, big.data(), &cap, img.data(), 64, 8, 8, 0), 0);
  Bytes pixels(64);
  // One byte less than the 8 x 8 image needs is refused, and exactly 64 is accepted.
  int32_t got = 63;
  EXPECT_EQ(VKS_jpeg_decompress(jd, pixels.data(), &got, big.data(), cap), -1);
  got = 64;
  EXPECT_EQ(VKS_jpeg_decompress(jd, pixels.data(), &got, big.data(), cap), 0);
  EXPECT_EQ(got, 64);
  EXPECT_EQ(VKS_jpeg_decompress(jc, pixels.data(), &got, big.data(), cap), -66);
  // One end function serves both JPEG directions, unlike the separate ones for deflate and
  // inflate.
  EXPECT_EQ(VKS_jpeg_end(jc), 0);
  EXPECT_EQ(VKS_jpeg_end(jd), 0);
}

}  // namespace
