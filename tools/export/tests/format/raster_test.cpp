// Raster values: bands folded into the RASTERATTR, tile statistics, tiles
// left in the stream for the loader, band lists, and rasters split across
// volumes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "export/codecs.h"
#include "export/raster_stats.h"
#include "writer_support.h"

namespace {

using xtest::Bytes;
using xtest::def;
using xtest::hex;
using xtest::Writer;

constexpr int32_t kPixel8U = 64;  // 8 bits, unsigned: 72-byte stored tiles of 8 x 8

// Builds one of several bands that agree in everything but id, sequence and name, as folding
// demands. A width of 24 and tiles 8 wide make three tiles a row. The flags 3 << 16, 0x4000 and 2
// come back as max_level 3, skip_level_one 1 and interpolation 2; the types 64 << 16 and 1 << 10
// as pixel type 64 and compression 1.
RASTERBAND band(int32_t sequence, int32_t tile_width = 8) {
  RASTERBAND b{};
  b.rasterband_id = 100 + sequence;
  b.sequence = sequence;
  b.band_flags = (3 << 16) | 0x4000 | 2;        // max level 3, skip level one, bilinear
  b.band_types = (kPixel8U << 16) | (1 << 10);  // LZ77
  b.width = 24;
  b.height = 8;
  b.block_width = tile_width;
  b.block_height = 8;
  b.extent = VK_ENVELOPE{0.0, 0.0, 24.0, 8.0};
  // The tile origin is the upper left corner of the extent, x at its minimum and y at its maximum.
  b.block_origin_x = 0.0;
  b.block_origin_y = 8.0;
  b.raster_id = 5;
  b.rastercolumn_id = 1;
  std::snprintf(b.name, sizeof b.name, "band %d", sequence);
  return b;
}

// Takes the tile sizes in the order band, row, column. Their number must be a multiple of bands
// times rows, and there must be at least one band, since the count is divided by it: 12 sizes, 2
// bands and 2 rows give 3 tiles a row.
VKX_RASTER_VALUE raster(std::vector<RASTERBAND> bands, std::vector<size_t> tile_sizes,
                        int32_t tile_rows = 1) {
  VKX_RASTER_VALUE r;
  r.raster_id = 5;
  std::snprintf(r.description, sizeof r.description, "scan");
  r.tiles_per_row = static_cast<int32_t>(tile_sizes.size() / bands.size() / static_cast<size_t>(tile_rows));
  r.tile_rows = tile_rows;
  r.further[0] = 11;
  r.further[1] = 12;
  // The move comes after the division above, which still needs the number of bands.
  r.bands = std::move(bands);
  // Every tile is filled with its own number, starting at 1, so that a tile read in the wrong
  // place would differ in content and not just in length.
  for (size_t i = 0; i < tile_sizes.size(); ++i)
    r.tiles.emplace_back(tile_sizes[i], static_cast<unsigned char>(i + 1));
  return r;
}

// One record to write. An indicator of 1 makes the raster NULL, and its value is then left empty.
struct Row {
  int16_t raster_indicator;
  VKX_RASTER_VALUE value;
  int32_t id;
};

// An 8.1.2 file: coordinate reference, raster column, columns R (raster,
// first) and ID, then the rows.
void write_raster_file(const std::string& name, int volume_size, const std::vector<Row>& rows) {
  // A volume size of 0 keeps everything in one file; other sizes make the writer go on in further
  // volumes.
  Writer w(name, volume_size, hex("'VAKX' 08 01 02 0a 'S' 00000000000000 00000000"));
  FgCoordRef* cr = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&cr), 0);
  RASTERCOLUMN rc{};
  rc.rastercolumn_id = 1;
  std::strcpy(rc.database_name, "db");
  std::strcpy(rc.table_name, "scans");
  std::strcpy(rc.raster_column, "r");
  rc.minimum_raster_id = 1;
  std::vector<COLUMN_DEF> defs = {def("R", 9, 0, 0, 1, 3), def("ID", 2, 4, 0, 0, 3)};
  int16_t count = 2;
  // A fatal assertion inside a helper leaves that helper alone, so this check is what stops the
  // writing here when the head has failed.
  ASSERT_NO_FATAL_FAILURE(write_raster_head(w, cr, rc, count, defs));
  for (const Row& row : rows) {
    int32_t id = row.id;
    // The raster has no slot of its own in the values; it goes in through the last argument of
    // VKX_write_record, for NULL rasters too.
    void* values[2] = {nullptr, &id};
    const int16_t ind[2] = {row.raster_indicator, 2};
    ASSERT_EQ(VKX_write_record(w.v, 2, defs.data(), ind, values, nullptr, &row.value), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

TEST(Raster, TileStatisticsAndNullRasters) {
  xtest::TempDir dir;
  write_raster_file(dir.file("r"), 0,
                    {{2, raster({band(1)}, {10, 30, 20}), 7},
                     {1, {}, 8},
                     {2, raster({band(1), band(2), band(3)}, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 9}});
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("r")), 0);
  EXPECT_EQ(r.h->has_raster, 1);
  ASSERT_NE(r.h->rastercolumn, nullptr);
  EXPECT_STREQ(r.h->rastercolumn->database_name, "db");
  EXPECT_EQ(VK_vakxfile_has_rastercolumn(r.h), 1);
  // The position is that of the column among the definitions, where R is first, and not the place
  // of its data within a record, which is after ID.
  EXPECT_EQ(r.h->raster_file_position, 0);

  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<int32_t>(1), 7);  // the raster element came after ID
  const VKX_RASTER_STATS& s = r.h->raster_stats;
  EXPECT_EQ(s.tile_count, 3);
  // The sizes 10, 30 and 20 add up to 60 over three tiles, hence the average of 20.
  EXPECT_EQ(s.size_sum, 60.0);
  EXPECT_EQ(s.largest, 30);
  EXPECT_EQ(s.smallest, 10);
  EXPECT_EQ(s.average, 20.0);
  EXPECT_EQ(s.bit_depth, 8);
  const RASTERATTR& a = *r.h->rasterattr;
  EXPECT_EQ(a.raster_id, 5);
  EXPECT_EQ(a.rastercolumn_id, 1);
  EXPECT_EQ(a.raster->rastercolumn_id, 1);
  EXPECT_STREQ(a.raster->description, "scan");
  EXPECT_EQ(a.band_count, 1);
  EXPECT_EQ(a.band_width, 24);
  EXPECT_EQ(a.tile_width, 8);
  EXPECT_EQ(a.pixel_type, kPixel8U);
  EXPECT_EQ(a.compression, 1);
  EXPECT_EQ(a.max_level, 3);
  EXPECT_EQ(a.skip_level_one, 1);
  EXPECT_EQ(a.interpolation, 2);
  EXPECT_EQ(a.tile_origin_y, 8.0);
  EXPECT_EQ(r.h->tile.data, nullptr);
  EXPECT_EQ(r.h->tile.length, 0);

  // A NULL raster reads no element and leaves the statistics alone.
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.indicator(0), VK_IND_NULL);
  EXPECT_EQ(r.value<int32_t>(1), 8);
  EXPECT_EQ(s.tile_count, 3);

  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<int32_t>(1), 9);
  // The band list grew from the one band of the first record to the three needed here.
  EXPECT_EQ(r.h->band_capacity, 3);
  // The statistics start afresh with each raster that is read: nine tiles from three bands of
  // three, not twelve with the first record's added.
  EXPECT_EQ(s.tile_count, 9);
  EXPECT_EQ(s.largest, 9);
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);
}

TEST(Raster, SplitAnywhereReadsTheSame) {
  xtest::TempDir dir;
  // The sizes include 0 and 72, the empty tile and the longest one that its buffer takes.
  const std::vector<Row> rows = {{2, raster({band(1), band(2)}, {10, 30, 20, 5, 6, 7}), 7},
                                 {2, raster({band(1)}, {72, 0, 1}), 8}};
  write_raster_file(dir.file("whole"), 0, rows);
  const std::string whole = xtest::read_all(dir.file("whole"));
  // Makes sure that the reference dump reaches the second record and a normal end; otherwise two
  // reads failing alike would count as equal.
  ASSERT_NE(whole.find(" 2:8 end -4"), std::string::npos) << whole;
  const Bytes file = xtest::read_file(dir.file("whole"));
  // Steps of 5 move the cut through every offset within a four-byte word, so numbers get split
  // between volumes as well. The bound leaves out the 20 bytes of the header.
  for (size_t cut = 0; cut <= file.size() - 20; cut += 5) {
    SCOPED_TRACE(cut);
    xtest::write_two_volumes(dir.file("split"), file, cut);
    EXPECT_EQ(xtest::read_all(dir.file("split")), whole);
  }
  // Volumes cut by the writer, every size from one word of body up.
  for (int size = 24; size <= 200; size += 4) {
    SCOPED_TRACE(size);
    // Each size writes under a name of its own, so volumes left from another size cannot be picked
    // up by the reader.
    write_raster_file(dir.file("cut" + std::to_string(size)), size, rows);
    EXPECT_EQ(xtest::read_all(dir.file("cut" + std::to_string(size))), whole);
  }
}

TEST(Raster, BandsThatDifferAreRefused) {
  RASTERBAND other_width = band(2, 16);
  RASTERBAND other_extent = band(2);
  // The smallest possible step above 24.0: the extents have to be equal to the last bit, with no
  // tolerance.
  other_extent.extent.maxx = std::nextafter(24.0, 25.0);
  RASTERBAND other_types = band(2);
  other_types.band_types = (kPixel8U << 16) | (2 << 10);
  // Each second band departs from the first in a single property, so each refusal can be laid to
  // that one comparison.
  for (const RASTERBAND& second : {other_width, other_extent, other_types}) {
    xtest::TempDir dir;
    write_raster_file(dir.file("r"), 0, {{2, raster({band(1), second}, {10, 10, 10, 10, 10, 10}), 7}});
    xtest::Reader r;
    ASSERT_EQ(r.start(dir.file("r")), 0);
    EXPECT_EQ(VK_vakxfile_read_record(r.h), -296);
  }
}

TEST(Raster, TileLongerThanItsBufferIsRefused) {
  xtest::TempDir dir;
  // 73 is one byte more than the 72 a stored tile of this pixel type may take. The tile in the
  // middle is the long one, so the first is still read normally.
  write_raster_file(dir.file("r"), 0, {{2, raster({band(1)}, {10, 73, 20}), 7}});
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("r")), 0);
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -156);
}

TEST(Raster, DeferredTilesComeRowByRow) {
  xtest::TempDir dir;
  write_raster_file(
      dir.file("r"), 0,
      {{2, raster({band(1), band(2)}, {10, 30, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2), 7}, {1, {}, 8}});
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("r")), 0);
  // Has to be set before the record is read: it makes the read stop in front of the tiles and
  // leave them to the callback.
  r.h->defer_tiles = 1;
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  // The ordinary columns are ready before a single tile has been fetched.
  EXPECT_EQ(r.value<int32_t>(1), 7);
  EXPECT_EQ(r.h->total_tiles, 12);
  std::vector<std::string> seen;
  RASTILE* tiles = nullptr;
  // Starts at -1 so that a callback that succeeds without setting the count ends the loop, and the
  // checks after it fail.
  int32_t count = -1;
  int calls = 0;
  // Each call hands out one row of one band: 2 bands of 2 rows make 4 calls of 3 tiles. A further
  // call succeeds with a count of 0, which is how the loop learns that the raster is finished.
  while (VKX_raster_tile_callback(r.h, &tiles, &count) == 0 && count > 0) {
    ++calls;
    ASSERT_EQ(count, 3);
    for (int32_t i = 0; i < count; ++i) {
      const RASTILE& t = tiles[i];
      seen.push_back(std::to_string(t.band_number) + "/" + std::to_string(t.row) + "/" +
                     std::to_string(t.column) + ":" + std::to_string(t.length));
      EXPECT_EQ(t.pixel_count, 64);
      EXPECT_EQ(t.band_types, band(1).band_types);
      EXPECT_EQ(t.level, 0);
    }
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"1/0/0:10", "1/0/1:30", "1/0/2:20", "1/1/0:1", "1/1/1:2", "1/1/2:3",
                                      "2/0/0:4", "2/0/1:5", "2/0/2:6", "2/1/0:7", "2/1/1:8", "2/1/2:9"}));
  EXPECT_EQ(r.h->raster_stats.tile_count, 12);
  EXPECT_EQ(VKX_raster_tile_callback(r.h, nullptr, &count), -65);
  // With all its tiles fetched, the raster leaves the stream at the start of the next record.
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<int32_t>(1), 8);
}

TEST(Raster, BandListIsSizedFromItsContents) {
  RASTERBAND** list = nullptr;
  // No bands is a valid request that allocates nothing and gives a null list.
  EXPECT_EQ(VKX_rasterband_list_alloc(0, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(VKX_rasterband_list_alloc(3, nullptr), -65);
  for (int n : {1, 2, 3, 7}) {
    ASSERT_EQ(VKX_rasterband_list_alloc(n, &list), 0);
    const auto* base = reinterpret_cast<const unsigned char*>(list);
    for (int i = 0; i < n; ++i) {
      const auto* at = reinterpret_cast<const unsigned char*>(list[i]);
      // List and records lie in one block, pointers first. A gap between the two is allowed, but
      // the records themselves must follow each other without one.
      EXPECT_GE(at, base + n * sizeof(RASTERBAND*));
      if (i > 0) {
        EXPECT_EQ(static_cast<size_t>(at - reinterpret_cast<const unsigned char*>(list[i - 1])),
                  sizeof(RASTERBAND));
      }
      EXPECT_EQ(list[i]->width, 0);
      *list[i] = band(i + 1);  // every record is writable whole
    }
    // Freeing takes the same count that the list was allocated with.
    VKX_rasterband_list_free(list, n);
  }
}

TEST(Raster, FoldingAndStatisticsChecks) {
  RASTER owner{};
  RASTERATTR attr{};
  attr.raster = &owner;
  attr.band_count = 1;
  RASTERBAND one = band(1);
  one.block_origin_x = 3.0;  // not the envelope's corner: the computed origin is taken
  RASTERBAND* bands[1] = {&one};
  // A single band folds without comparisons; no coordinate reference: (0, 0).
  ASSERT_EQ(VKX_rasterattr_from_bands(&attr, bands, nullptr), 0);
  EXPECT_EQ(attr.tile_origin_x, 0.0);
  EXPECT_EQ(attr.tile_origin_y, 0.0);
  EXPECT_EQ(owner.rastercolumn_id, 1);
  EXPECT_EQ(VKX_rasterattr_from_bands(nullptr, bands, nullptr), -65);
  attr.band_count = 0;
  EXPECT_EQ(VKX_rasterattr_from_bands(&attr, bands, nullptr), -246);

  VKX_RASTER_STATS s{};
  EXPECT_EQ(VKX_raster_stats_init(nullptr, &attr), -65);
  EXPECT_EQ(VKX_raster_stats_init(&s, nullptr), -65);
  struct Case {
    int32_t column, raster, bands, status;
  };
  for (const Case c : {Case{0, 1, 1, -227}, Case{1, 0, 1, -229}, Case{1, 1, 0, -246}, Case{1, 1, 1, 0}}) {
    attr.rastercolumn_id = c.column;
    attr.raster_id = c.raster;
    attr.band_count = c.bands;
    // Starting the statistics accepts ids and counts of 0; the check afterwards is what reports
    // them, and finishing returns the same code.
    ASSERT_EQ(VKX_raster_stats_init(&s, &attr), 0);
    // The smallest size starts at the largest 32-bit value, so that the first tile, whatever its
    // size, replaces it.
    EXPECT_EQ(s.smallest, 2147483647);
    EXPECT_EQ(s.further[0], 2147483647);
    EXPECT_EQ(VKX_raster_stats_check(&s), c.status);
    EXPECT_EQ(VKX_raster_stats_finish(&s), c.status);
  }
  // The last case is the valid one, and it has counted no tiles, so finishing must not divide by
  // that count.
  EXPECT_EQ(s.average, 0.0);  // no tiles: no average
}

}  // namespace
