// Shape accessors: counts, points in plane units, offsets, measures and the
// refusal of outputs that are too small.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/accessors.h"
#include "test_shapes.h"

using namespace vak::geometry;
using namespace vak::geometry::test;

namespace {

// Corners of a 10 by 10 square in counterclockwise order; the tests below derive area 100 and
// perimeter 40 from it.
constexpr POINT A{0, 0}, B{10, 0}, C{10, 10}, D{0, 10};
// System pair that stands between two parts. It occupies a slot in the stored points but is not
// counted or returned as a point.
constexpr POINT kSep{-1, 0};

// Reads the first n pairs, so xy must hold at least 2 * n values. The cast truncates, which is
// exact here because the plane values are whole numbers.
std::vector<POINT> planePairs(const std::vector<double>& xy, size_t n) {
  std::vector<POINT> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back({static_cast<int32_t>(xy[2 * i]), static_cast<int32_t>(xy[2 * i + 1])});
  return out;
}

// Square A B C D A (counterclockwise) with the island (2,2)..(4,4) clockwise;
// then a second part, square (20,0)..(30,10).
ShapePtr twoPartArea() {
  // Rings of one part follow each other without a separator: a ring ends where its first point
  // recurs, and the next begins right after. That makes 16 stored entries but 15 points: 5 + 5,
  // the separator, then 5.
  return shapeOf(FG_SHAPE_MULTIAREA, {A,
                                      B,
                                      C,
                                      D,
                                      A,
                                      {2, 2},
                                      {2, 4},
                                      {4, 4},
                                      {4, 2},
                                      {2, 2},
                                      kSep,
                                      {20, 0},
                                      {30, 0},
                                      {30, 10},
                                      {20, 10},
                                      {20, 0}});
}

}  // namespace

TEST(Accessors, CountsOfPartsRingsAndPoints) {
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{1, 1}, {2, 2}, {3, 3}, kSep, {5, 5}, {6, 6}, {7, 7}, {8, 8}});
  int32_t n = -1;
  // Part numbers start at 1, and part 0 stands for the whole shape: 3 + 4 = 7 points, the
  // separator left out.
  EXPECT_EQ(FgShapeGetNumPoints(line.get(), 0, 0, &n), FG_SUCCESS);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(FgShapeGetNumPoints(line.get(), 2, 0, &n), FG_SUCCESS);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(FgShapeGetNumPoints(line.get(), 3, 0, &n), FG_INVALID_PART);
  EXPECT_EQ(FgShapeGetNumPoints(line.get(), -1, 0, &n), FG_INVALID_PART);

  ShapePtr area = twoPartArea();
  int32_t parts = 0, rings = 0;
  EXPECT_EQ(FgShapeGetNumParts(area.get(), &parts, &rings), FG_SUCCESS);
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(rings, 3);
  EXPECT_EQ(FgShapeGetNumSubParts(area.get(), 1, &n), FG_SUCCESS);
  EXPECT_EQ(n, 2);
  // For part 0 the rings of both parts are added: 2 + 1 = 3.
  EXPECT_EQ(FgShapeGetNumSubParts(area.get(), 0, &n), FG_SUCCESS);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(FgShapeGetNumPoints(area.get(), 1, 2, &n), FG_SUCCESS);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(FgShapeGetNumPoints(area.get(), 2, 2, &n), FG_INVALID_PART);  // part 2 has one ring

  ShapePtr nil = makeShape();
  // An empty shape accepts part 0 and reports nothing in it, but has no part 1 to ask for.
  EXPECT_EQ(FgShapeGetNumSubParts(nil.get(), 0, &n), FG_SUCCESS);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(FgShapeGetNumPoints(nil.get(), 1, 0, &n), FG_INVALID_PART);
  EXPECT_EQ(FgShapeGetNumParts(nullptr, &parts, nullptr), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeGetNumParts(area.get(), nullptr, nullptr), FG_NULL_POINTER);
}

TEST(Accessors, PointsInOrderTwoReverseRingsOfAreasOnly) {
  ShapePtr square = shapeOf(FG_SHAPE_AREA, {A, B, C, D, A});
  std::vector<double> xy(10);
  // The reversed ring still starts and ends at A, because its closing point is the same as its
  // first.
  ASSERT_EQ(FgShapeGetPoints(square.get(), 1, 2, nullptr, xy.data(), nullptr, nullptr), FG_SUCCESS);
  EXPECT_EQ(planePairs(xy, 5), (std::vector<POINT>{A, D, C, B, A}));

  ShapePtr line = shapeOf(FG_SHAPE_LINE, {A, B, C});
  // The same order value on a line changes nothing. The buffer still has room for five points, so
  // just the first three pairs are compared.
  ASSERT_EQ(FgShapeGetPoints(line.get(), 1, 2, nullptr, xy.data(), nullptr, nullptr), FG_SUCCESS);
  EXPECT_EQ(planePairs(xy, 3), (std::vector<POINT>{A, B, C}));

  // z without a z array reads 0.0; measures without an array and -1 read NaN.
  ShapePtr measured = shapeOf(FG_SHAPE_LINE, {A, B}, {}, {-1, 7});
  // Both arrays start with values that differ from the expected ones, so the checks show that they
  // were really written.
  std::vector<double> z(2, 9.0), m(2, 0.0);
  ASSERT_EQ(FgShapeGetPoints(measured.get(), 1, 0, nullptr, xy.data(), z.data(), m.data()), FG_SUCCESS);
  EXPECT_EQ(z, (std::vector<double>{0.0, 0.0}));
  EXPECT_TRUE(std::isnan(m[0]));
  EXPECT_EQ(m[1], 7.0);

  // Unlike the point count, this call does not take part 0 as the whole shape; it needs an actual
  // part number.
  EXPECT_EQ(FgShapeGetPoints(line.get(), 0, 0, nullptr, xy.data(), nullptr, nullptr), FG_INVALID_PART);
  EXPECT_EQ(FgShapeGetPoints(line.get(), 1, 0, nullptr, nullptr, nullptr, nullptr), FG_NULL_POINTER);
}

TEST(Accessors, AllPointsOffsets) {
  ShapePtr multipoint = shapeOf(FG_SHAPE_MULTIPOINT, {A, B, C});
  std::vector<double> xy(32);
  // One slot more than needed, preset to -1, shows that nothing is written past the last offset.
  std::vector<int32_t> parts(4, -1), rings(4, -1);
  ASSERT_EQ(FgShapeGetAllPoints(multipoint.get(), 0, parts.data(), rings.data(), xy.data(), nullptr, nullptr),
            FG_SUCCESS);
  // In a multipoint each point is its own part with one ring, so both lists count up together.
  EXPECT_EQ(parts, (std::vector<int32_t>{0, 1, 2, -1}));
  EXPECT_EQ(rings, (std::vector<int32_t>{0, 1, 2, -1}));

  ShapePtr area = twoPartArea();
  std::fill(parts.begin(), parts.end(), -1);
  std::fill(rings.begin(), rings.end(), -1);
  ASSERT_EQ(FgShapeGetAllPoints(area.get(), 0, parts.data(), rings.data(), xy.data(), nullptr, nullptr),
            FG_SUCCESS);
  EXPECT_EQ(parts, (std::vector<int32_t>{0, 2, -1, -1}));  // ring numbers of each part's first ring
  EXPECT_EQ(rings, (std::vector<int32_t>{0, 5, 10, -1}));  // point offsets of the three rings
  // The separator is dropped from the output, so the second part begins at point 10 although it is
  // stored at index 11.
  EXPECT_EQ(planePairs(xy, 15)[10], (POINT{20, 0}));

  // Without ring offsets, part offsets are point offsets; separators dropped.
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {A, B, kSep, C, D, A});
  ASSERT_EQ(FgShapeGetAllPoints(line.get(), 0, parts.data(), nullptr, xy.data(), nullptr, nullptr),
            FG_SUCCESS);
  EXPECT_EQ(parts[0], 0);
  // Part 2 starts at point 2, while its first point is stored at index 3, behind the separator.
  EXPECT_EQ(parts[1], 2);
  EXPECT_EQ(planePairs(xy, 5), (std::vector<POINT>{A, B, C, D, A}));
}

TEST(Accessors, SizedOutputsTooSmallAreRefusedUntouched) {
  ShapePtr area = twoPartArea();
  std::vector<double> xy(2 * 15, -7.0);
  std::vector<int32_t> parts(2, -1), rings(3, -1);
  struct Case {
    size_t points, parts, rings;
    int rc;
  };
  // The shape needs room for 15 points, 2 parts and 3 rings. The first three cases are short by
  // one in a single capacity, and the last fits exactly.
  for (const Case& c : {Case{14, 2, 3, FG_BUFFER_TOO_SMALL}, Case{15, 1, 3, FG_BUFFER_TOO_SMALL},
                        Case{15, 2, 2, FG_BUFFER_TOO_SMALL}, Case{15, 2, 3, FG_SUCCESS}}) {
    // A fresh buffer for each case, so that a refused call can be checked to have left all the
    // marker values in place.
    std::vector<double> out(2 * c.points, -7.0);
    EXPECT_EQ(FgShapeGetAllPointsN(area.get(), 0, parts.data(), c.parts, rings.data(), c.rings, out.data(),
                                   nullptr, nullptr, c.points),
              c.rc);
    if (c.rc != FG_SUCCESS) {
      EXPECT_EQ(out, std::vector<double>(2 * c.points, -7.0));
    }
  }
  // Part 1 has 2 rings with 10 points. Ring capacity 1 and then point capacity 9 are refused; 2
  // and 10 are just enough.
  EXPECT_EQ(FgShapeGetPointsN(area.get(), 1, 0, rings.data(), 1, xy.data(), nullptr, nullptr, 10),
            FG_BUFFER_TOO_SMALL);
  EXPECT_EQ(FgShapeGetPointsN(area.get(), 1, 0, rings.data(), 2, xy.data(), nullptr, nullptr, 9),
            FG_BUFFER_TOO_SMALL);
  EXPECT_EQ(FgShapeGetPointsN(area.get(), 1, 0, rings.data(), 2, xy.data(), nullptr, nullptr, 10),
            FG_SUCCESS);
  // Ring offsets count from the start of the requested part: the island follows the 5 points of
  // the outer ring.
  EXPECT_EQ(rings[1], 5);
}

TEST(Accessors, ExtentOfShapeAndPart) {
  ShapePtr nil = makeShape();
  VK_ENVELOPE env{};
  EXPECT_EQ(FgShapeGetExtent(nil.get(), 0, &env), FG_SUCCESS);
  // With no points the minimum stays at the largest system value and the maximum at 0, so min >
  // max marks an empty extent.
  EXPECT_EQ(env.minx, 2147483647.0);
  EXPECT_EQ(env.maxy, 0.0);

  // The parts lie far apart, so an extent that mixes in the other part would be noticed at once.
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{1000, 1000}, {1100, 1000}, kSep, {5, 6}, {7, 9}});
  ASSERT_EQ(FgShapeGetExtent(line.get(), 2, &env), FG_SUCCESS);
  EXPECT_EQ(env.minx, 5.0);
  EXPECT_EQ(env.miny, 6.0);
  EXPECT_EQ(env.maxx, 7.0);
  EXPECT_EQ(env.maxy, 9.0);
  ASSERT_EQ(FgShapeGetExtent(line.get(), 0, &env), FG_SUCCESS);
  EXPECT_EQ(env.maxx, 1100.0);
  // By now the extent of the whole shape has been asked for, and the flag records that it is
  // stored with the shape.
  EXPECT_TRUE(FgsShapeIsExtentFlagSet(line.get()));
  EXPECT_EQ(FgShapeGetExtent(line.get(), 3, &env), FG_INVALID_PART);
}

TEST(Accessors, AreaAndLengthWithUnits) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 0.0, 0.0, 10.0), FG_SUCCESS);
  ShapePtr square = shapeOf(FG_SHAPE_AREA, {A, B, C, D, A});
  // Setting the reference keeps the stored integers and changes just their meaning: a side of 10
  // system units is now 1 plane unit, so the area is 1 and the perimeter 4.
  ASSERT_EQ(FgShapeSetCoordRef(square.get(), ref.get()), FG_SUCCESS);
  double v = -1.0;
  ASSERT_EQ(FgShapeGetArea(square.get(), 0, &v), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(v, 1.0);  // 100 square system units at 10 units per plane unit
  EXPECT_TRUE(FgsShapeIsAreaFlagSet(square.get()));
  ASSERT_EQ(FgShapeGetLength(square.get(), 1, &v), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(v, 4.0);

  ShapePtr line = shapeOf(FG_SHAPE_LINE, {A, B});
  // A shape without a surface is no error; its area is 0.
  ASSERT_EQ(FgShapeGetArea(line.get(), 0, &v), FG_SUCCESS);
  EXPECT_EQ(v, 0.0);
}

TEST(Accessors, LengthOfAnAreaPartSumsItsRingsWithoutTheJumpBetweenThem) {
  ShapePtr area = twoPartArea();
  double v = 0.0;
  ASSERT_EQ(FgShapeGetLength(area.get(), 1, &v), FG_SUCCESS);
  // Outer ring 4 * 10 plus island 4 * 2. Counting the step from (0,0) to (2,2) between the rings
  // would add about 2.83.
  EXPECT_DOUBLE_EQ(v, 40.0 + 8.0);
  ASSERT_EQ(FgShapeGetLength(area.get(), 0, &v), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(v, 40.0 + 8.0 + 40.0);
  double area1 = 0.0;
  ASSERT_EQ(FgShapeGetArea(area.get(), 1, &area1), FG_SUCCESS);
  // The island runs clockwise, against the outer ring, and its 2 * 2 is taken off the 10 * 10.
  EXPECT_DOUBLE_EQ(area1, 100.0 - 4.0);
}

TEST(Accessors, ThreeDLengthAndRanges) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 0.0, 0.0, 1000.0), FG_SUCCESS);
  ASSERT_EQ(FgCoordRefSetZ(ref.get(), 0.0, 100.0), FG_SUCCESS);
  ShapePtr line = shapeOf(FG_SHAPE_LINE, {A, B}, {0, 5}, {-1, -1});
  ASSERT_EQ(FgShapeSetCoordRef(line.get(), ref.get()), FG_SUCCESS);
  double v = 0.0, lo = 0.0, hi = 0.0;
  // x and y use 1000 units per plane unit but z uses 100, and a 3D length over differing scales is
  // refused.
  EXPECT_EQ(FgShapeGet3DLength(line.get(), 0, &v), FG_COORDREFS_DIFFER);

  // A run of 3 with a rise of 4 gives a length of 5. Both measures are -1, meaning none, so the
  // measure range below has no value to report and reads NaN.
  ShapePtr plain = shapeOf(FG_SHAPE_LINE, {{0, 0}, {3, 0}}, {0, 4}, {-1, -1});
  ASSERT_EQ(FgShapeGet3DLength(plain.get(), 1, &v), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(v, 5.0);
  ASSERT_EQ(FgShapeGetZRange(plain.get(), 1, &lo, &hi), FG_SUCCESS);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 4.0);
  ASSERT_EQ(FgShapeGetMRange(plain.get(), 1, &lo, &hi), FG_SUCCESS);
  EXPECT_TRUE(std::isnan(lo) && std::isnan(hi));

  ShapePtr measured = shapeOf(FG_SHAPE_LINE, {A, B, C}, {}, {-1, 9, 4});
  ASSERT_EQ(FgShapeGetMRange(measured.get(), 1, &lo, &hi), FG_SUCCESS);
  // The missing measure of the first point is skipped; taken as a number, -1 would have become the
  // minimum.
  EXPECT_EQ(lo, 4.0);
  EXPECT_EQ(hi, 9.0);
  ASSERT_EQ(FgShapeGetMRange(measured.get(), 0, &lo, &hi), FG_SUCCESS);
  EXPECT_EQ(lo, 4.0);
  EXPECT_EQ(hi, 9.0);
}

// Computing a length stores the result and its flag in the shape. Read-only guards the geometry,
// so that storing must still work.
TEST(Accessors, CachesFillEvenOnReadOnlyShapes) {
  ShapePtr square = shapeOf(FG_SHAPE_AREA, {A, B, C, D, A});
  ASSERT_EQ(FgShapeSetReadOnly(square.get(), 1), FG_SUCCESS);
  double v = 0.0;
  EXPECT_EQ(FgShapeGetLength(square.get(), 0, &v), FG_SUCCESS);
  EXPECT_TRUE(FgsShapeIsLengthFlagSet(square.get()));
  ASSERT_EQ(FgShapeSetReadOnly(square.get(), 0), FG_SUCCESS);
}
