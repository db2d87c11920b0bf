// Where a band lies in its tile grid and how many tiles a statement takes.
#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/raster_tiles.h"
#include "protocol/raster_bitmap.h"

namespace {

RASTERBAND band(int32_t width, int32_t height, double minx, double maxy) {
  RASTERBAND b{};
  b.width = width;
  b.height = height;
  b.block_width = 256;
  b.block_height = 256;
  b.band_types = 8 << 19;  // 8 bits per pixel
  b.extent = {minx, maxy - (height - 1), minx + (width - 1), maxy};
  b.block_origin_x = 0;
  b.block_origin_y = 1000;
  return b;
}

TEST(RasterTiles, OffsetsPlaceTheFirstPixelInTheGrid) {
  struct Case {
    RASTERBAND band;
    int32_t x, y, column, row;
  };
  const Case cases[] = {
      {band(1000, 600, 0, 1000), 0, 0, 0, 0},     // starts at the origin
      {band(1000, 600, 300, 1000), 44, 0, 1, 0},  // 300 pixels right of it
      {band(100, 100, -10, 1010), 246, 246, -1, -1},
      {band(1, 1, 300, 1000), 0, 0, 0, 0},  // one pixel: no cell size at all
  };
  for (const Case& c : cases) {
    int32_t x = -1, y = -1, column = -1, row = -1;
    EXPECT_EQ(db_rasterband_tile_offsets(&c.band, &x, &y, &column, &row), 0);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(row, c.row);
  }
  // One pixel wide: the cell width is taken from the height.
  RASTERBAND thin = band(1, 100, 300, 1000);
  int32_t x = 0, y = 0, column = 0, row = 0;
  db_rasterband_tile_offsets(&thin, &x, &y, &column, &row);
  EXPECT_EQ(x, 44);
  EXPECT_EQ(column, 1);
}

TEST(RasterTiles, GridAndBatchSize) {
  const RASTERBAND b = band(1000, 600, 0, 1000);
  int32_t columns = 0, rows = 0;
  db_rasterband_level_grid(&b, 0, &columns, &rows);
  EXPECT_EQ(columns, 4);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(VKS_raster_bitmap_get_serialized_length(columns, rows), 22);
  db_rasterband_level_grid(&b, 2, &columns, &rows);
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(rows, 1);
  RASTERBAND big = b;
  big.block_width = big.block_height = 512;
  big.band_types = 32 << 19;
  EXPECT_EQ(db_rasterband_batch_size(&big), 1);
  EXPECT_EQ(db_rasterband_batch_size(&b), 1048576 / (65536 + 8192));
}

}  // namespace
