// The running sums of a layer's shape statistics.
#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/layer_stats.h"

namespace {

// Marks all six columns as present, so a test that needs one missing clears its flag afterwards,
// as no_id does below.
db_layer_stats_row row(int32_t id, int32_t entity, int32_t points, VK_ENVELOPE extent, double area,
                       double length) {
  db_layer_stats_row r;
  r.has_row_id = r.has_entity = r.has_points = r.has_extent = r.has_area = r.has_length = true;
  r.row_id = id;
  r.entity = entity;
  r.points = points;
  r.extent = extent;
  r.area = area;
  r.length = length;
  return r;
}

TEST(LayerStatsSum, PointSumsBeyond32Bits) {
  // Three shapes of 2^30 points: an int32 sum would wrap.
  db_layer_stats_sum sum(7);
  // The sum is 3 * 2^30 = 3221225472, above the int32 limit of 2147483647. Entity 257 is expected
  // under multipoint_count.
  for (int32_t id = 1; id <= 3; ++id) sum.add(row(id, 257, 1 << 30, {0, 0, 1, 1}, 0, 0));
  const LAYER_STATS s = sum.finish();
  EXPECT_EQ(s.multipoint_count, 3);
  EXPECT_EQ(s.mean_points, static_cast<double>(1 << 30));
  EXPECT_EQ(s.max_points, 1 << 30);
}

TEST(LayerStatsSum, EntityKindsDecideWhatIsSummed) {
  db_layer_stats_sum sum(7);
  // The value is 65544, yet the row must count as entity 8, an area.
  sum.add(row(4, 8 | 0x10000, 5, {0, 0, 10, 10}, 100, 40));  // high bits do not count
  sum.add(row(9, 2, 3, {-5, 2, 1, 3}, 7, 12));               // a line: its area does not count
  sum.add(row(6, 1, 1, {50, 60, 50, 60}, 0, 0));             // a point: neither
  // Its 1000 points and its extent of 900 each way would show in the extremes below if they were
  // summed. Its id still counts, as min_fid 2 shows.
  sum.add(row(2, 99, 1000, {-900, -900, 900, 900}, 1, 1));   // unknown: only the total
  // A row without an id must leave no trace, so its extent of 1000 each way is wider than all the
  // others.
  db_layer_stats_row no_id = row(1, 1, 1, {-1000, -1000, 1000, 1000}, 0, 0);
  no_id.has_row_id = false;
  sum.add(no_id);
  db_layer_stats_row nil;
  nil.has_row_id = true;
  nil.row_id = 11;
  sum.add(nil);  // a NULL shape: nil, no extent, points, area or length
  const LAYER_STATS s = sum.finish();
  EXPECT_EQ(s.layer_id, 7);
  // The five are ids 4, 9, 6, 2 and 11.
  EXPECT_EQ(s.total_count, 5);
  EXPECT_EQ(s.area_count, 1);
  EXPECT_EQ(s.line_count, 1);
  EXPECT_EQ(s.point_count, 1);
  EXPECT_EQ(s.nil_count, 1);
  EXPECT_EQ(s.min_fid, 2);
  EXPECT_EQ(s.max_fid, 11);
  // The extent is the union of the area, the line and the point: -5 comes from the line, 0 from
  // the area, 50 and 60 from the point.
  EXPECT_EQ(s.extent.minx, -5);
  EXPECT_EQ(s.extent.miny, 0);
  EXPECT_EQ(s.extent.maxx, 50);
  EXPECT_EQ(s.extent.maxy, 60);
  EXPECT_EQ(s.min_points, 1);
  EXPECT_EQ(s.max_points, 5);
  // The point's area of 0 must not lower the minimum.
  EXPECT_EQ(s.min_area, 100);
  EXPECT_EQ(s.max_area, 100);
  EXPECT_EQ(s.min_length, 12);
  EXPECT_EQ(s.max_length, 40);
  // The means divide by total_count, not by the rows that were summed: points are 5 + 3 + 1 = 9,
  // lengths 40 + 12 = 52, each over 5.
  EXPECT_DOUBLE_EQ(s.mean_points, 9.0 / 5);
  EXPECT_DOUBLE_EQ(s.mean_area, 100.0 / 5);
  EXPECT_DOUBLE_EQ(s.mean_length, 52.0 / 5);
}

TEST(LayerStatsSum, NoRowsOrOnlyNilShapesGiveZeros) {
  // With 0 the sum is finished without a single add.
  for (int nils : {0, 2}) {
    db_layer_stats_sum sum(3);
    for (int i = 0; i < nils; ++i) {
      db_layer_stats_row nil;
      nil.has_row_id = true;
      nil.row_id = i + 1;
      sum.add(nil);
    }
    LAYER_STATS s = sum.finish();
    EXPECT_EQ(s.nil_count, nils);
    EXPECT_EQ(s.total_count, nils);
    EXPECT_EQ(s.layer_id, 3);
    for (double v : {s.extent.minx, s.extent.miny, s.extent.maxx, s.extent.maxy, s.min_area, s.max_area,
                     s.min_length, s.max_length, s.mean_points, s.mean_area, s.mean_length})
      EXPECT_EQ(v, 0.0) << nils;
    for (int32_t v : {s.min_points, s.max_points, s.last_modified, s.point_count, s.multiarea_count})
      EXPECT_EQ(v, 0) << nils;
    // The ids run from 1 to nils, so the largest equals nils, and is 0 without rows.
    EXPECT_EQ(s.max_fid, nils);
  }
}

}  // namespace
