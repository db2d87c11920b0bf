// The pyramid builder's arithmetic: default levels, the tile index of a map
// position, and the three reductions over small hand-made source tiles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/pixels.h"
#include "vakworker/pyramid.h"

namespace {

using namespace vak::pyramid;

TEST(PyramidLevels, DefaultMaxLevel) {
  struct Case {
    int32_t width, height, level;
  };
  const Case cases[] = {
      {64, 64, 1},      {1000, 1000, 4}, {5000, 100, 5},  // 5 and 1 differ by 4: the larger
      {40000, 100, 5},                                    // 7 and 1 differ by 6: the smaller + 4
      {2000, 20000, 6}, {0, 0, 1},       {1, 200000, 5},  // 1 and 9: 1 + 4
  };
  for (const Case& c : cases) {
    int32_t level = -1;
    EXPECT_EQ(raster_default_max_level(c.width, c.height, &level), 0);
    EXPECT_EQ(level, c.level) << c.width << " x " << c.height;
  }
  EXPECT_EQ(raster_default_max_level(10, 10, nullptr), -65);
}

TEST(PyramidTileIndex, RoundsThenFloorsTowardMinusInfinity) {
  struct Case {
    double dx, dy;
    int32_t column, row;
  };
  const Case cases[] = {
      {0, 0, 0, 0},         {127.4, 127.6, 0, 1},  // 127 / 128 and 128 / 128
      {-0.4, -0.5, 0, -1},                         // -0 stays 0; -0.5 rounds away to -1
      {-128, -129, -1, -2}, {256, 0, 2, 0},
  };
  for (const Case& c : cases) {
    int32_t column = 99, row = 99;
    EXPECT_EQ(raster_tile_index(c.dx, c.dy, 128, 128, 1.0, 1.0, &column, &row), 0);
    EXPECT_EQ(column, c.column) << c.dx;
    EXPECT_EQ(row, c.row) << c.dy;
  }
  int32_t column = 0, row = 0;
  // Sizes that would divide by zero are refused.
  EXPECT_EQ(raster_tile_index(1, 1, 0, 128, 1, 1, &column, &row), -66);
  EXPECT_EQ(raster_tile_index(1, 1, 128, 128, 0, 1, &column, &row), -66);
  EXPECT_EQ(raster_tile_index(1, 1, 128, 128, 1, 1, nullptr, &row), -65);
}

TEST(PyramidPixels, SixtyFourBitRealHasNoReader) {
  PixelAccess a;
  EXPECT_EQ(pixel_access_of(64, &a), 0);
  EXPECT_EQ(a.bits, 8);
  EXPECT_EQ(pixel_access_of(514, &a), -66);
  EXPECT_EQ(pixel_access_of(7, &a), -66);
  TileSize s;
  EXPECT_EQ(tile_size_of(0, 4, 8, &s), -66);
  EXPECT_EQ(tile_size_of(65536, 65536, 64, &s), -66);
  EXPECT_EQ(tile_size_of(3, 3, 4, &s), 0);
  EXPECT_EQ(s.pixel_bytes, 5);
  EXPECT_EQ(s.mask_bytes, 2);
}

// Raw 8-bit tiles of w x h with their mask.
struct Tiles {
  int32_t w, h;
  PixelAccess access;
  TileSize size;
  std::vector<std::vector<unsigned char>> tiles;
  Sources sources;

  Tiles(int32_t width, int32_t height) : w(width), h(height), tiles(16) {
    pixel_access_of(64, &access);
    tile_size_of(w, h, 8, &size);
  }
  // A present slot, every pixel valid with value v (or the given values).
  std::vector<unsigned char>& put(int32_t column_slot, int32_t row_slot, unsigned char v = 0) {
    auto& t = tiles[column_slot * 4 + row_slot];
    t.assign(static_cast<std::size_t>(size.length()), v);
    std::memset(t.data() + size.pixel_bytes, 0xFF, static_cast<std::size_t>(size.mask_bytes));
    sources.slot[column_slot * 4 + row_slot] = t.data();
    return t;
  }
  void invalidate(int32_t column_slot, int32_t row_slot, int32_t index) {
    auto& t = tiles[column_slot * 4 + row_slot];
    t[size.pixel_bytes + index / 8] &= static_cast<unsigned char>(~(0x80 >> (index % 8)));
  }
  bool run(int32_t method, std::vector<unsigned char>* out) {
    out->assign(static_cast<std::size_t>(size.length()), 0);
    return reduce(method, w, h, access, size, sources, out->data());
  }
  bool valid(const std::vector<unsigned char>& out, int32_t index) const {
    return (out[size.pixel_bytes + index / 8] & (0x80 >> (index % 8))) != 0;
  }
};

TEST(PyramidReduce, NearestTakesTheLowerRightPixel) {
  Tiles t(2, 2);  // one output tile of 2 x 2 from four 2 x 2 tiles
  for (int32_t cs = 0; cs < 2; ++cs)
    for (int32_t rs = 0; rs < 2; ++rs) {
      auto& tile = t.put(cs, rs);
      for (int32_t i = 0; i < 4; ++i) tile[i] = static_cast<unsigned char>(10 * (cs * 2 + rs) + i);
    }
  std::vector<unsigned char> out;
  EXPECT_TRUE(t.run(kNearest, &out));
  // Output (x, y) lies over tile (x, y); its lower-right pixel is index 3.
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 23);
  EXPECT_EQ(out[2], 13);
  EXPECT_EQ(out[3], 33);
  // With that pixel invalid the lower-left one comes next.
  t.invalidate(0, 0, 3);
  EXPECT_TRUE(t.run(kNearest, &out));
  EXPECT_EQ(out[0], 2);
}

TEST(PyramidReduce, BilinearMeansOfRowMeansRoundUpAtHalf) {
  struct Case {
    unsigned char ul, ur, ll, lr;
    bool lr_valid;
    unsigned char expected;
  };
  const Case cases[] = {
      {1, 2, 2, 2, true, 2},   // sum 7
      {1, 2, 2, 3, true, 2},   // sum 8
      {2, 2, 2, 3, true, 2},   // sum 9
      {1, 1, 2, 9, false, 2},  // row means 1 and 2: 1.5 rounds up
      {255, 255, 255, 254, true, 255},
  };
  for (const Case& c : cases) {
    Tiles t(2, 2);
    auto& tile = t.put(0, 0);
    tile[0] = c.ul;
    tile[1] = c.ur;
    tile[2] = c.ll;
    tile[3] = c.lr;
    if (!c.lr_valid) t.invalidate(0, 0, 3);
    t.put(1, 0, 5);
    t.put(0, 1, 5);
    t.put(1, 1, 5);
    std::vector<unsigned char> out;
    EXPECT_TRUE(t.run(kBilinear, &out));
    EXPECT_EQ(out[0], c.expected) << int(c.ul) << int(c.ur) << int(c.ll) << int(c.lr);
    EXPECT_EQ(out[1], 5);
  }
  // The same through the generic path of 16-bit pixels.
  Tiles t(1, 1);
  pixel_access_of(128, &t.access);
  tile_size_of(1, 1, 16, &t.size);
  for (int32_t cs = 0; cs < 2; ++cs)
    for (int32_t rs = 0; rs < 2; ++rs) {
      auto& tile = t.put(cs, rs);
      VKS_pixel_write_ushort(tile.data(), 0, rs == 0 ? 1 : 2);
    }
  t.invalidate(1, 1, 0);
  std::vector<unsigned char> out;
  EXPECT_TRUE(t.run(kBilinear, &out));
  double v = 0;
  VKS_pixel_read_ushort(out.data(), 0, &v);
  EXPECT_EQ(v, 2);
}

TEST(PyramidReduce, NoValidSourceClearsMaskAndFullFlag) {
  for (int32_t method : {kNearest, kBilinear, kBicubic}) {
    Tiles t(2, 2);
    if (method == kBicubic) {
      // Output (0, 0) lies over slot (1, 1), output (1, 1) over slot (2, 2).
      t.put(1, 1, 7);
      t.put(2, 1, 7);
      t.put(1, 2, 7);
      t.put(2, 2, 7);
      for (int32_t i = 0; i < 4; ++i) t.invalidate(1, 1, i);
    } else {
      // Output (0, 0) lies over slot (0, 0), output (1, 1) over slot (1, 1).
      t.put(0, 0, 7);
      t.put(1, 0, 7);
      t.put(0, 1, 7);
      t.put(1, 1, 7);
      for (int32_t i = 0; i < 4; ++i) t.invalidate(0, 0, i);
    }
    std::vector<unsigned char> out;
    EXPECT_FALSE(t.run(method, &out)) << method;
    EXPECT_FALSE(t.valid(out, 0)) << method;
    EXPECT_EQ(out[0], 0) << method;
    EXPECT_TRUE(t.valid(out, 3)) << method;
  }
}

TEST(PyramidReduce, ColumnsBeyondTheGrid) {
  // Output 4 x 2 from one column of source tiles: the right half lies over
  // absent slots.
  for (int32_t method : {kNearest, kBilinear}) {
    Tiles t(4, 2);
    t.put(0, 0, 9);
    t.put(0, 1, 9);
    std::vector<unsigned char> out;
    EXPECT_TRUE(t.run(method, &out)) << method;  // stored without mask
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_FALSE(t.valid(out, 2));
  }
  Tiles t(4, 4);
  for (int32_t rs = 0; rs < 4; ++rs) {
    t.put(0, rs, 9);
    t.put(1, rs, 9);
  }
  std::vector<unsigned char> out;
  EXPECT_FALSE(t.run(kBicubic, &out));  // the mask is stored
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 9);
  EXPECT_TRUE(t.valid(out, 1));
  EXPECT_FALSE(t.valid(out, 2));
  EXPECT_FALSE(t.valid(out, 3));
}

TEST(PyramidReduce, BicubicWeightsAndFilledRows) {
  Tiles t(2, 2);
  pixel_access_of(258, &t.access);
  tile_size_of(2, 2, 32, &t.size);
  // Columns valued by their position across the 4 x 4 slots: X = -1 .. 4.
  for (int32_t cs = 0; cs < 4; ++cs)
    for (int32_t rs = 0; rs < 4; ++rs) {
      auto& tile = t.put(cs, rs);
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) VKS_pixel_write_float(tile.data(), y * 2 + x, (cs - 1) * 2 + x);
    }
  std::vector<unsigned char> out;
  EXPECT_TRUE(t.run(kBicubic, &out));
  double v = 0;
  // Output x = 0 over columns -1, 0, 1, 2: a symmetric kernel gives 0.5.
  VKS_pixel_read_float(out.data(), 0, &v);
  EXPECT_NEAR(v, 0.5, 1e-6);
  VKS_pixel_read_float(out.data(), 1, &v);
  EXPECT_NEAR(v, 2.5, 1e-6);
  // Left column invalid: it takes the row's first valid value (0), the same
  // as column 0: 0.0208 * 0 + 0.479 * 0 + 0.479 * 1 + 0.0208 * 2.
  for (int32_t rs = 0; rs < 4; ++rs) {
    t.invalidate(0, rs, 1);
    t.invalidate(0, rs, 3);
  }
  EXPECT_TRUE(t.run(kBicubic, &out));
  VKS_pixel_read_float(out.data(), 0, &v);
  const double w0 = ((-0.16666666667 * 1.5 + 1) * 1.5 - 2) * 1.5 + 1.3333333333;
  const double w1 = (0.5 * 0.5 - 1) * 0.5 * 0.5 + 0.6666666667;
  EXPECT_NEAR(v, w1 * 1 + (1 - w0 - 2 * w1) * 2, 1e-6);
}

}  // namespace
