// Ring splitting, orientation and ordering.
#include "test_shapes.h"

using vak::geometry::test::pointsOf;
using vak::geometry::test::shapeOf;

namespace {

// The input runs clockwise. Orienting must turn an outer ring counterclockwise, while the plain
// mode must leave a ring without loops point for point as it was.
TEST(SplitRings, SingleClockwiseSquare) {
  auto orient = shapeOf(FG_SHAPE_AREA, {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
  ASSERT_EQ(FgsSplitRings(orient.get(), FGS_SPLIT_ORIENTING), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(orient->area, 100.0);
  // The second pointer names the closing point, not one past it: five points, so points + 4. A
  // positive result means counterclockwise.
  EXPECT_GT(FgsShellArea(orient->points, orient->points + 4), 0.0);

  auto plain = shapeOf(FG_SHAPE_AREA, {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
  // Copied first because the split rewrites the shape in place.
  const auto before = pointsOf(*plain);
  ASSERT_EQ(FgsSplitRings(plain.get(), FGS_SPLIT_PLAIN), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*plain), before);
}

TEST(SplitRings, OuterAndIslandInOnePart) {
  // Both counterclockwise: the island turns.
  auto s = shapeOf(FG_SHAPE_AREA,
                   {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}, {},
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(FgsSplitRings(s.get(), FGS_SPLIT_ORIENTING), FG_SUCCESS);
  // The island is 6 by 6, so it takes 36 from the 100 of the outer square.
  EXPECT_DOUBLE_EQ(s->area, 100.0 - 36.0);
  ASSERT_EQ(s->num_points, 10);
  EXPECT_GT(FgsShellArea(s->points, s->points + 4), 0.0);
  EXPECT_LT(FgsShellArea(s->points + 5, s->points + 9), 0.0);
  // The island came in with measures 6 to 10. Turned round it reads 10, 9, 8, 7, 6, so index 6,
  // its second point, holds 9; unturned it would hold 7.
  EXPECT_EQ(s->mvals[6], 9);  // measures travel with their points
}

TEST(SplitRings, LoopBackToOwnVertexMakesAnIsland) {
  // The ring returns to (10,0) after a loop around a hole inside it.
  auto s = shapeOf(FG_SHAPE_AREA,
                   {{0, 0}, {10, 0}, {12, 2}, {12, 5}, {15, 5}, {10, 0}, {20, 0}, {20, 10}, {0, 10}, {0, 0}});
  ASSERT_EQ(FgsSplitRings(s.get(), FGS_SPLIT_ORIENTING), FG_SUCCESS);
  // Outer ring (6 points with its closure) then the island (5 points).
  ASSERT_EQ(s->num_points, 11);
  // The outer ring fills indices 0 to 5 and the island 6 to 10. Ten input points become eleven
  // because (10,0) is now written in both rings.
  EXPECT_GT(FgsShellArea(s->points, s->points + 5), 0.0);
  EXPECT_EQ(s->points[6], (POINT{10, 0}));
  EXPECT_LT(FgsShellArea(s->points + 6, s->points + 10), 0.0);
}

TEST(SplitRings, Failures) {
  struct Case {
    // Each list only refers to its points. They live as long as the cases array because they are
    // written directly in its initializer.
    std::initializer_list<POINT> pts;
    int want;
  };
  const Case cases[] = {
      // last point differs from the first
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, FG_RING_NOT_CLOSED},
      // no area
      {{{0, 0}, {10, 0}, {20, 0}, {0, 0}}, FG_RING_WITHOUT_AREA},
  };
  for (const Case& c : cases) {
    auto s = shapeOf(FG_SHAPE_AREA, c.pts);
    EXPECT_EQ(FgsSplitRings(s.get(), FGS_SPLIT_ORIENTING), c.want);
  }
}

TEST(SplitRings, LoopOutsideTheLargestIsAnAreaOfItsOwn) {
  // Two triangles touching at a vertex, written as one ring: both keep their
  // area (counterclockwise), and verification makes them two parts.
  auto s = shapeOf(FG_SHAPE_AREA, {{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 10}, {0, 0}});
  ASSERT_EQ(FgsSplitRings(s.get(), FGS_SPLIT_ORIENTING), FG_SUCCESS);
  // Seven points become eight, as (10,10) closes the first triangle and both opens and closes the
  // second. No separator is put between them, so the second starts at index 4.
  ASSERT_EQ(s->num_points, 8);
  EXPECT_GT(FgsShellArea(s->points, s->points + 3), 0.0);
  EXPECT_GT(FgsShellArea(s->points + 4, s->points + 7), 0.0);
  ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTIAREA);
  // Each triangle covers 50. Had the second been taken as an island, the areas would cancel.
  EXPECT_DOUBLE_EQ(s->area, 100.0);
}

TEST(SplitRings, GrowsTheArraysWhenRingsNeedMoreRoom) {
  // Nested loops repeat their vertex: output longer than the input.
  auto s = shapeOf(FG_SHAPE_AREA,
                   {{0, 0}, {10, 0}, {12, 2}, {12, 5}, {15, 5}, {10, 0}, {20, 0}, {20, 10}, {0, 10}, {0, 0}});
  s->capacity = s->num_points;  // as tight as a client's record
  ASSERT_EQ(FgsSplitRings(s.get(), FGS_SPLIT_PLAIN), FG_SUCCESS);
  // The split needs 11 points where the record admits 10, so this holds only if the capacity was
  // raised along with the array.
  EXPECT_LE(s->num_points, s->capacity);
  EXPECT_EQ(s->num_points, 11);
}

TEST(OrderRings, NestedSquares) {
  auto s = shapeOf(FG_SHAPE_AREA, {{4, 4},
                                   {6, 4},
                                   {6, 6},
                                   {4, 6},
                                   {4, 4},
                                   {0, 0},
                                   {10, 0},
                                   {10, 10},
                                   {0, 10},
                                   {0, 0},
                                   {2, 2},
                                   {8, 2},
                                   {8, 8},
                                   {2, 8},
                                   {2, 2}});
  // Ordering adds two markers to the 15 points, which makes 17 and fits in 30.
  ASSERT_EQ(FgsShapeAllocate(s.get(), 30, 0, 0), FG_SUCCESS);
  ASSERT_EQ(FgsOrderRings(s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTIAREA);
  // Nesting depth decides the place: the outermost square leads, the next follows (-1, -1) as its
  // island, and the innermost, inside that island, opens a new part after (-1, 0). Directions stay
  // as given, so the island is still counterclockwise here.
  const std::vector<POINT> want = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {-1, -1},
                                   {2, 2}, {8, 2},  {8, 8},   {2, 8},  {2, 2}, {-1, 0},
                                   {4, 4}, {6, 4},  {6, 6},   {4, 6},  {4, 4}};
  EXPECT_EQ(pointsOf(*s), want);
  EXPECT_EQ(s->envelope.maxx, 10);
  // Verification turns it into a valid two-part area.
  ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(s->area, 100.0 - 36.0 + 4.0);
}

TEST(OrderRings, Failures) {
  auto sep = shapeOf(FG_SHAPE_AREA,
                     {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {-1, 0}, {20, 20}, {30, 20}, {30, 30}, {20, 20}});
  // Rings must come back to back: the -1 of a part separator counts as a negative coordinate.
  EXPECT_EQ(FgsOrderRings(sep.get()), FG_NEGATIVE_COORDINATE);
  EXPECT_EQ(FgsOrderRings(nullptr), FG_NULL_POINTER);
  auto open = shapeOf(FG_SHAPE_AREA, {{0, 0}, {10, 0}, {10, 10}});
  EXPECT_EQ(FgsOrderRings(open.get()), FG_RING_NOT_CLOSED);
}

}  // namespace
