// Raster tile buffers: room accounting, encoded round trips and the buffer
// on the wire between two channel ends, including a lying peer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/raster_buffer.h"
#include "protocol/sockio.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vak::pixel::make_band_types;

// The codes are the pixel width in bits times eight: 8 * 8 = 64 and 16 * 8 = 128.
constexpr int32_t kU8 = 64, kU16 = 128;

// Owns the raster buffer and releases it at the end of the scope, also after a failed ASSERT.
// RB_free takes the address of the pointer.
struct Buffer {
  RASTER_BUFFER* rb = nullptr;
  explicit Buffer(int32_t size) { EXPECT_EQ(RB_init(&rb, size), 0); }
  ~Buffer() { RB_free(&rb); }
};

// The tile borrows the storage of `data`, so the vector must outlive it and must not be resized
// meanwhile. The length comes from the vector while the pixel count is given apart, because mask
// bytes may follow the pixels. Row, column and level are fixed values that the round trip checks
// later.
RASTER_TILE tile_of(Bytes& data, int32_t types, int32_t pixels, int32_t band = 3) {
  RASTER_TILE t{};
  t.band_id = band;
  t.band_types = types;
  t.row = 4;
  t.column = 5;
  t.level = 1;
  t.data = data.data();
  t.length = static_cast<int32_t>(data.size());
  t.pixel_count = pixels;
  return t;
}

// A stored tile takes 28 bytes besides its data. In a block of 1000, 973 + 28 = 1001 is one byte
// too many and 972 fits exactly. The refused put must leave the buffer empty.
TEST(RasterBuffer, RoomAccounting) {
  {
    Buffer b(1000);
    Bytes d(973, 1);
    RASTER_TILE t = tile_of(d, make_band_types(kU8, 0), 973);
    EXPECT_EQ(RB_put_tile(b.rb, &t, 0, 0, 0, 0), -3001);
    EXPECT_TRUE(RB_is_empty(b.rb));
    t.length = 972;
    EXPECT_EQ(RB_put_tile(b.rb, &t, 0, 0, 0, 0), 0);
    EXPECT_EQ(RB_get_num_tiles(b.rb), 1);
  }
  // LZ77 with encoding reserves 1.01 * 900 + 12.5 = 921 bytes, plus 28.
  for (int32_t size : {948, 949}) {
    Buffer b(size);
    // 900 equal bytes compress to far less than 900, so the refusal at 948 shows that room is
    // checked against the reserved bound and not against the compressed size.
    Bytes d(900, 9);
    RASTER_TILE t = tile_of(d, make_band_types(kU8, 1), 900);
    EXPECT_EQ(RB_put_tile(b.rb, &t, 0, 0, 0, 1), size == 948 ? -3001 : 0) << size;
  }
}

TEST(RasterBuffer, PutRefusals) {
  Buffer b(1000);
  Bytes d(16, 1);
  struct Case {
    int32_t band, types, length;
    int32_t encode;
    int expect;
  };
  // Band 0, a negative length and compression 3 have their own codes, while an encoding that
  // cannot be done gives -1. Compression 3 is refused even though no encoding is asked for.
  const Case cases[] = {
      {0, make_band_types(kU8, 0), 16, 0, -246}, {1, make_band_types(kU8, 0), -1, 0, -66},
      {1, make_band_types(kU8, 0), 0, 0, 0},  // skipped
      {1, make_band_types(kU8, 3), 16, 0, -316}, {1, make_band_types(kU16, 2), 16, 1, -1},
      {1, make_band_types(kU16, 0), 16, 1, -1},  // 16 pixels of 2 bytes are not in 16 bytes
  };
  for (const Case& c : cases) {
    RASTER_TILE t = tile_of(d, c.types, 16, c.band);
    // tile_of takes the length from the vector, so the case's length has to be set afterwards.
    t.length = c.length;
    EXPECT_EQ(RB_put_tile(b.rb, &t, 4, 4, 0, c.encode), c.expect) << c.band << " " << c.types;
  }
  // All cases share one buffer, so this shows that neither the refusals nor the accepted tile of
  // length 0 left anything behind.
  EXPECT_TRUE(RB_is_empty(b.rb));
  RASTER_TILE t = tile_of(d, 0, 16);
  t.data = nullptr;
  EXPECT_EQ(RB_put_tile(b.rb, &t, 0, 0, 0, 0), -65);
  EXPECT_EQ(RB_put_tile(nullptr, &t, 0, 0, 0, 0), -65);
  EXPECT_EQ(RB_put_tile(b.rb, nullptr, 0, 0, 0, 0), -65);
}

// A get from an empty buffer also sets the length to 0, so a caller cannot take the old room for
// data. The null data pointer is reported ahead of the emptiness.
TEST(RasterBuffer, GetFromEmptyBuffer) {
  Buffer b(100);
  Bytes area(10);
  RASTER_TILE t{};
  t.data = area.data();
  t.length = 10;
  EXPECT_EQ(RB_get_tile(b.rb, &t, 0), -3002);
  EXPECT_EQ(t.length, 0);
  t.data = nullptr;
  EXPECT_EQ(RB_get_tile(b.rb, &t, 0), -65);
}

// Raw tiles in, stored form in the block, raw tiles out.
TEST(RasterBuffer, EncodedTilesRoundTrip) {
  // 1024 pixels are followed by a mask of one bit per pixel, 128 bytes. The 16-bit tile thus has
  // 2176 bytes and the 8-bit one 1152.
  const int w = 32, h = 32, n = w * h;
  Bytes u16(static_cast<size_t>(n) * 2 + n / 8);
  for (size_t i = 0; i < u16.size(); ++i) u16[i] = static_cast<unsigned char>(i % 11);
  Bytes u8(static_cast<size_t>(n) + n / 8);
  // Each row climbs from 0 to 124 in steps of 4. Such a smooth ramp keeps the lossy compression
  // within the tolerance of 8 checked below.
  for (int i = 0; i < n; ++i) u8[static_cast<size_t>(i)] = static_cast<unsigned char>(i % w * 4);
  std::memset(u8.data() + n, 0x3C, n / 8);
  struct Case {
    Bytes* data;
    int32_t types;
    bool exact;
  };
  const Case cases[] = {
      {&u16, make_band_types(kU16, 0), true},
      {&u16, make_band_types(kU16, 1), true},
      {&u8, make_band_types(kU8, 1), true},
      {&u8, make_band_types(kU8, 2), false},
  };
  Buffer b(8192);
  for (const Case& c : cases) {
    RASTER_TILE t = tile_of(*c.data, c.types, n);
    ASSERT_EQ(RB_put_tile(b.rb, &t, w, h, 90, 1), 0) << c.types;
  }
  ASSERT_EQ(RB_get_num_tiles(b.rb), 4);
  // The 16-bit tile without compression is kept big-endian in the block.
  EXPECT_EQ(b.rb->block[28], u16[1]);
  // The data of the first tile starts at offset 28, behind its header, and its first two bytes are
  // swapped against the input.
  EXPECT_EQ(b.rb->block[29], u16[0]);
  // Take the tiles from the block in place, as a receiver does after a receive.
  b.rb->cursor = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    // The eight spare bytes make the room differ from the tile's size, so a get that leaves the
    // length as it was would be noticed.
    Bytes out(c.data->size() + 8);
    RASTER_TILE t{};
    t.data = out.data();
    t.length = 4;  // too small: the room needed comes back and the tile stays
    ASSERT_EQ(RB_get_tile(b.rb, &t, 1), -66);
    EXPECT_EQ(static_cast<size_t>(t.length), c.data->size());
    t.length = static_cast<int32_t>(out.size());
    ASSERT_EQ(RB_get_tile(b.rb, &t, 1), 0);
    ASSERT_EQ(static_cast<size_t>(t.length), c.data->size());
    EXPECT_EQ(t.band_id, 3);
    EXPECT_EQ(t.row, 4);
    EXPECT_EQ(t.column, 5);
    EXPECT_EQ(t.level, 1);
    EXPECT_EQ(t.pixel_count, n);
    // Drops the spare bytes, since the comparisons below cover the whole vector.
    out.resize(c.data->size());
    if (c.exact) {
      EXPECT_EQ(out, *c.data);
    } else {
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(out[static_cast<size_t>(i)], (*c.data)[static_cast<size_t>(i)], 8);
      EXPECT_TRUE(std::equal(out.begin() + n, out.end(), c.data->begin() + n));  // mask exact
    }
  }
  Bytes out(10);
  RASTER_TILE t{};
  t.data = out.data();
  EXPECT_EQ(RB_get_tile(b.rb, &t, 1), -3002);
}

// A stored tile that does not decode is taken off with -1; the next one is
// still there.
TEST(RasterBuffer, UndecodableTileIsTakenOff) {
  // Both puts pass 0 for encoding, so the junk goes into the block as it is although its type says
  // compressed. The fault shows up when a get asks for decoding.
  Buffer b(1000);
  Bytes junk(40, 0x55);
  Bytes fine(16, 7);
  RASTER_TILE t1 = tile_of(junk, make_band_types(kU8, 1), 16);
  RASTER_TILE t2 = tile_of(fine, make_band_types(kU8, 0), 16);
  ASSERT_EQ(RB_put_tile(b.rb, &t1, 0, 0, 0, 0), 0);
  ASSERT_EQ(RB_put_tile(b.rb, &t2, 0, 0, 0, 0), 0);
  b.rb->cursor = 0;  // take the tiles in place
  Bytes out(64);
  RASTER_TILE t{};
  t.data = out.data();
  t.length = 64;
  EXPECT_EQ(RB_get_tile(b.rb, &t, 1), -1);
  EXPECT_EQ(t.length, 0);
  // The failed get set the length to 0, so the room must be given again before the next call.
  t.length = 64;
  ASSERT_EQ(RB_get_tile(b.rb, &t, 1), 0);
  EXPECT_EQ(t.length, 16);
  EXPECT_EQ(out[15], 7);
  EXPECT_EQ(RB_get_tile(b.rb, &t, 1), -3002);
}

// The parameter is the channel kind, and the test runs once for CH_SOCKET and once for CH_XDR.
class RasterBufferWire : public testing::TestWithParam<int> {};

TEST_P(RasterBufferWire, BufferCrossesTheChannel) {
  vak::test::Loopback lb;
  ASSERT_TRUE(lb.ok());
  CHANL_IO* tx = CH_create(GetParam(), 0, &lb.a.fd);
  CHANL_IO* rx = CH_create(GetParam(), 0, &lb.b.fd);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(rx, nullptr);
  Buffer out(2048), in(2048);
  Bytes d1(100), d2(333);
  for (size_t i = 0; i < d2.size(); ++i) d2[i] = static_cast<unsigned char>(i);
  RASTER_TILE t1 = tile_of(d1, make_band_types(kU8, 0), 100, 1);
  // This tile is marked as compressed but is put without encoding and taken without decoding, so
  // its 333 bytes must arrive unchanged.
  RASTER_TILE t2 = tile_of(d2, make_band_types(kU8, 1), 333, 2);
  ASSERT_EQ(RB_put_tile(out.rb, &t1, 0, 0, 0, 0), 0);
  ASSERT_EQ(RB_put_tile(out.rb, &t2, 0, 0, 0, 0), 0);
  // The last mark and the error code are part of what is sent. An error does not keep the tiles
  // from arriving.
  RB_set_last(out.rb);
  RB_set_error(out.rb, -51);
  ASSERT_EQ(RB_send_buffer(out.rb, tx), 0);
  ASSERT_EQ(RB_receive_buffer(in.rb, rx), 0);
  EXPECT_EQ(RB_get_error(in.rb), -51);
  EXPECT_TRUE(RB_is_last(in.rb));
  EXPECT_EQ(RB_get_num_tiles(in.rb), 2);
  Bytes area(400);
  RASTER_TILE t{};
  t.data = area.data();
  t.length = 400;
  ASSERT_EQ(RB_get_tile(in.rb, &t, 0), 0);
  EXPECT_EQ(t.length, 100);
  EXPECT_EQ(t.band_id, 1);
  // The length is both input and output: the first get left the tile's 100 bytes in it, too little
  // for the next tile of 333.
  t.length = 400;
  ASSERT_EQ(RB_get_tile(in.rb, &t, 0), 0);
  EXPECT_EQ(t.length, 333);
  EXPECT_EQ(t.band_id, 2);
  EXPECT_TRUE(std::equal(d2.begin(), d2.end(), area.begin()));
  EXPECT_EQ(RB_get_tile(in.rb, &t, 0), -3002);

  // A peer announcing a tile larger than the block is refused before its
  // bytes are stored.
  Buffer small(256);
  // Sends the same buffer again without refilling it, so the first send must have left its tiles
  // in place. The first tile, 100 + 28 bytes, would fit into 256, but the second would not, and
  // the receiver must end up with neither.
  ASSERT_EQ(RB_send_buffer(out.rb, tx), 0);
  EXPECT_EQ(RB_receive_buffer(small.rb, rx), -10);
  EXPECT_TRUE(CH_broken(rx));
  EXPECT_TRUE(RB_is_empty(small.rb));
  CH_destroy(tx);
  CH_destroy(rx);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RasterBufferWire, testing::Values(CH_SOCKET, CH_XDR));

// The message is written by hand: three longs, the last being the tile count. A million tiles of
// at least 28 bytes cannot fit into a block of 1000, so the count alone is enough to refuse it.
TEST(RasterBufferWire, LyingTileCountIsRefused) {
  vak::test::Loopback lb;
  ASSERT_TRUE(lb.ok());
  CHANL_IO* tx = CH_create(CH_SOCKET, 0, &lb.a.fd);
  CHANL_IO* rx = CH_create(CH_SOCKET, 0, &lb.b.fd);
  for (int32_t v : {0, 1, 1000000}) ASSERT_EQ(CH_write_long(tx, v), 0);
  // Writer and reader share one thread, so the longs must have left the channel's buffer before
  // the receive waits for them.
  ASSERT_EQ(CH_flush(tx), 0);
  Buffer in(1000);
  EXPECT_EQ(RB_receive_buffer(in.rb, rx), -10);
  EXPECT_TRUE(RB_is_empty(in.rb));
  CH_destroy(tx);
  CH_destroy(rx);
}

}  // namespace
