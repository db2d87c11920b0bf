// Generators and type conversions.

#include <gtest/gtest.h>

#include <vector>

#include "geometry/accessors.h"
#include "geometry/generators.h"
#include "test_shapes.h"

using namespace vak::geometry;
using namespace vak::geometry::test;

namespace {

constexpr POINT kSep{-1, 0};

// Square (x0,y0)..(x0+s,y0+s) counterclockwise as plane pairs.
std::vector<double> square(double x0, double y0, double s, bool clockwise = false) {
  // Both directions start at the same corner and repeat it at the end, so a ring is five points or
  // ten numbers.
  if (clockwise) return {x0, y0, x0, y0 + s, x0 + s, y0 + s, x0 + s, y0, x0, y0};
  return {x0, y0, x0 + s, y0, x0 + s, y0 + s, x0, y0 + s, x0, y0};
}

// The first ring is taken by value, so the caller's vector is not changed. The second ring starts
// at the point count of the first, 5 for a square, not at its count of numbers.
std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(Generators, PointsAndLines) {
  ShapePtr s = makeShape();
  const double one[] = {3, 4};
  ASSERT_EQ(FgShapeGeneratePoint(1, one, nullptr, nullptr, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_POINT);
  const double three[] = {1, 1, 2, 2, 3, 3};
  // The same shape is filled again and again in these tests, and each call replaces what was
  // there. Each point counts as a part of its own here.
  ASSERT_EQ(FgShapeGeneratePoint(3, three, nullptr, nullptr, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTIPOINT);
  EXPECT_EQ(FgsShapeNumParts(s.get()), 3);

  const double five[] = {0, 0, 1, 1, 5, 5, 6, 6, 7, 8};
  // Offsets count input points, not stored entries. The second part starts at input point 2 but
  // lands at entry 3, behind the separator that the call puts in.
  const int32_t offsets[] = {0, 2};
  ASSERT_EQ(FgShapeGenerateLine(5, 2, offsets, five, nullptr, nullptr, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTILINE);
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{{0, 0}, {1, 1}, kSep, {5, 5}, {6, 6}, {7, 8}}));
}

TEST(Generators, InvalidArgumentsTable) {
  ShapePtr s = makeShape();
  const double five[] = {0, 0, 1, 1, 5, 5, 6, 6, 7, 8};
  struct Case {
    const char* what;
    std::vector<int32_t> offsets;
    int32_t parts;
    int rc;
  };
  // With five points a part may start at 0 to 4, the first must start at 0 and later ones must lie
  // further on. Lines and polygons are held to the same rules, so each row runs through both.
  for (const Case& c : {Case{"offset equal to the point count", {0, 5}, 2, FG_INVALID_PART_OFFSET},
                        Case{"negative offset", {0, -1}, 2, FG_INVALID_PART_OFFSET},
                        Case{"offsets that run backwards", {0, 3, 2}, 3, FG_INVALID_PART_OFFSET},
                        Case{"first part not at the first point", {1, 3}, 2, FG_INVALID_PART_OFFSET},
                        Case{"no parts", {0}, 0, FG_INVALID_PARAM}}) {
    EXPECT_EQ(FgShapeGenerateLine(5, c.parts, c.offsets.data(), five, nullptr, nullptr, s.get()), c.rc)
        << c.what;
    EXPECT_EQ(FgShapeGeneratePolygon(5, c.parts, c.offsets.data(), five, nullptr, nullptr, s.get()), c.rc)
        << c.what;
  }
  // Offsets may be left out for a single part, as the calls below do, but two parts cannot be told
  // apart without them.
  EXPECT_EQ(FgShapeGenerateLine(5, 2, nullptr, five, nullptr, nullptr, s.get()), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeGenerateLine(5, 1, nullptr, five, nullptr, nullptr, nullptr), FG_INVALID_SHAPE);
  ASSERT_EQ(FgShapeSetReadOnly(s.get(), 1), FG_SUCCESS);
  EXPECT_EQ(FgShapeGenerateLine(5, 1, nullptr, five, nullptr, nullptr, s.get()), FG_READ_ONLY);
  ASSERT_EQ(FgShapeSetReadOnly(s.get(), 0), FG_SUCCESS);
}

TEST(Generators, RegeneratingWithoutZDropsTheZArray) {
  ShapePtr s = makeShape();
  const double xy[] = {0, 0, 4, 4};
  const double z[] = {1, 2};
  ASSERT_EQ(FgShapeGenerateLine(2, 1, nullptr, xy, z, nullptr, s.get()), FG_SUCCESS);
  EXPECT_TRUE(FgShapeIs3D(s.get()));
  // A null z array means the new line has none. Keeping the old array would leave a stale height
  // on each point.
  ASSERT_EQ(FgShapeGenerateLine(2, 1, nullptr, xy, nullptr, nullptr, s.get()), FG_SUCCESS);
  EXPECT_FALSE(FgShapeIs3D(s.get()));
}

TEST(Generators, PolygonFromAClockwiseRingAndFromAHoleGivenFirst) {
  ShapePtr s = makeShape();
  const std::vector<double> cw = square(0, 0, 10, true);
  ASSERT_EQ(FgShapeGeneratePolygon(5, 1, nullptr, cw.data(), nullptr, nullptr, s.get()), FG_SUCCESS);
  double area = 0.0;
  ASSERT_EQ(FgShapeGetArea(s.get(), 0, &area), FG_SUCCESS);
  // The area is positive although the input ran clockwise, so the direction of the input does not
  // reach the caller as a sign.
  EXPECT_EQ(area, 100.0);

  // The small square comes first and runs counterclockwise like the big one, so neither order nor
  // direction marks it as a hole. Only its position inside the other ring does.
  const std::vector<double> input = concat(square(2, 2, 2), square(0, 0, 10));
  const int32_t offsets[] = {0, 5};
  ASSERT_EQ(FgShapeGeneratePolygon(10, 2, offsets, input.data(), nullptr, nullptr, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_AREA);  // one part: the outer ring and its island
  int32_t parts = 0, rings = 0;
  ASSERT_EQ(FgShapeGetNumParts(s.get(), &parts, &rings), FG_SUCCESS);
  EXPECT_EQ(parts, 1);
  EXPECT_EQ(rings, 2);
  ASSERT_EQ(FgShapeGetArea(s.get(), 0, &area), FG_SUCCESS);
  // 100 for the outer ring less 4 for the island. Taken as two separate areas, the squares would
  // not give this value.
  EXPECT_EQ(area, 96.0);
}

TEST(Generators, CrossingPolygonIsReportedAsCrossing) {
  ShapePtr s = makeShape();
  // The first edge meets the one from (10, 0) to (0, 20) near (6.67, 6.67). The loops differ in
  // size and leave a signed area of 50, so the input cannot be mistaken for one without area.
  const double bow[] = {0, 0, 10, 10, 10, 0, 0, 20, 0, 0};
  EXPECT_EQ(FgShapeGeneratePolygon(5, 1, nullptr, bow, nullptr, nullptr, s.get()), FG_SELF_INTERSECTION);
  EXPECT_EQ(s->entity, FG_SHAPE_NIL);
}

TEST(Generators, CircleEllipseRectangle) {
  ShapePtr s = makeShape();
  // Nine points are the smallest count accepted here. The next call uses nine with a radius of 0,
  // so there the radius alone is at fault.
  EXPECT_EQ(FgShapeGenerateCircle(100, 100, 50, 8, s.get()), FG_INVALID_PARAM);
  EXPECT_EQ(FgShapeGenerateCircle(100, 100, 0, 9, s.get()), FG_INVALID_PARAM);
  ASSERT_EQ(FgShapeGenerateCircle(100, 100, 50, 9, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_AREA);
  // The count includes the closing point, so nine entries make eight corners.
  EXPECT_EQ(s->num_points, 9);
  // The clockwise input is oriented counterclockwise by verification; the
  // first point stays east of the centre.
  EXPECT_EQ(s->points[0], (POINT{150, 100}));
  EXPECT_EQ(s->points[8], (POINT{150, 100}));

  EXPECT_EQ(FgShapeGenerateEllipse(100, 100, 50, 0, 0, 9, s.get()), FG_INVALID_PARAM);
  // A full turn is refused rather than treated as 0, and the next call shows that the first axis
  // may not be shorter than the second.
  EXPECT_EQ(FgShapeGenerateEllipse(100, 100, 50, 20, 360, 9, s.get()), FG_INVALID_PARAM);
  EXPECT_EQ(FgShapeGenerateEllipse(100, 100, 20, 50, 0, 9, s.get()), FG_INVALID_PARAM);
  // The quarter turn swaps the extents: the axis of 50 reaches 100 + 50 = 150 in y, and the axis
  // of 20 reaches 100 + 20 = 120 in x.
  ASSERT_EQ(FgShapeGenerateEllipse(100, 100, 50, 20, 90, 17, s.get()), FG_SUCCESS);
  VK_ENVELOPE env{};
  ASSERT_EQ(FgShapeGetExtent(s.get(), 0, &env), FG_SUCCESS);
  EXPECT_NEAR(env.maxy, 150.0, 1.0);  // turned a quarter: the major axis is upright
  EXPECT_NEAR(env.maxx, 120.0, 1.0);

  const VK_ENVELOPE rect{0, 0, 10, 5};
  ASSERT_EQ(FgShapeGenerateRectangle(&rect, s.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}));
  // The bounds are in order but the width is 0. The input is accepted as an envelope, the
  // resulting ring encloses nothing, and the rectangle from the call before is cleared.
  const VK_ENVELOPE flat{0, 0, 0, 5};
  EXPECT_EQ(FgShapeGenerateRectangle(&flat, s.get()), FG_INVALID_RESULT);
  EXPECT_EQ(s->entity, FG_SHAPE_NIL);
  // Here the lower x of 10 exceeds the upper x of 0, so the envelope itself is refused.
  const VK_ENVELOPE inside_out{10, 0, 0, 5};
  EXPECT_EQ(FgShapeGenerateRectangle(&inside_out, s.get()), FG_INVALID_ENVELOPE);
}

TEST(Generators, FromPartKeepsTheSourceReferenceAndWorksInPlace) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 0.0, 0.0, 10.0), FG_SUCCESS);
  ShapePtr source =
      shapeOf(FG_SHAPE_MULTIAREA,
              {{0, 0}, {10, 0}, {10, 10}, {0, 0}, kSep, {20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}});
  ASSERT_EQ(FgShapeSetCoordRef(source.get(), ref.get()), FG_SUCCESS);
  ShapePtr target = makeShape();
  ASSERT_EQ(FgShapeGenerateFromPart(source.get(), 2, target.get()), FG_SUCCESS);
  EXPECT_EQ(target->entity, FG_SHAPE_AREA);
  // Only the ring of the second part is taken, without the separator in front of it.
  EXPECT_EQ(target->num_points, 5);
  // The target was created without this reference, so it must have taken it over from the source.
  EXPECT_TRUE(FgCoordRefIsEqual(target->coordref, ref.get()));
  EXPECT_EQ(FgShapeGenerateFromPart(source.get(), 3, target.get()), FG_INVALID_PART);
  EXPECT_EQ(FgShapeGenerateFromPart(source.get(), 0, target.get()), FG_INVALID_PART);

  // The same shape as source and target: the part is taken before the
  // target changes.
  ASSERT_EQ(FgShapeGenerateFromPart(source.get(), 2, source.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*source), pointsOf(*target));
}

TEST(Generators, Conversions) {
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{0, 0}, {1, 1}, kSep, {5, 5}, {6, 6}, {7, 7}});
  ShapePtr out = makeShape();
  ASSERT_EQ(FgShapeAsPoint(line.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_MULTIPOINT);
  // The source has six entries, one of them a separator. That one is no point and must not turn
  // into one.
  EXPECT_EQ(out->num_points, 5);

  ShapePtr holed = shapeOf(
      FG_SHAPE_AREA, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}});
  // The outer ring and its island lie next to each other with no separator, as one part. As lines
  // they become two parts, so a separator appears at entry 5, after the five points of the first
  // ring.
  ASSERT_EQ(FgShapeAsLine(holed.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_MULTILINE);
  EXPECT_EQ(FgsShapeNumParts(out.get()), 2);
  EXPECT_EQ(out->points[5], kSep);

  // In place: the paths come from the rings as they were.
  ASSERT_EQ(FgShapeAsSimpleLine(holed.get(), holed.get()), FG_SUCCESS);
  EXPECT_EQ(holed->entity, FG_SHAPE_MULTISIMPLE_LINE);
  EXPECT_EQ(pointsOf(*holed), pointsOf(*out));

  ShapePtr nil = makeShape();
  EXPECT_EQ(FgShapeAsPolygon(nil.get(), out.get()), FG_INVALID_RESULT);
  ShapePtr open = shapeOf(FG_SHAPE_LINE, {{0, 0}, {5, 0}, {5, 5}, {0, 6}});
  // The path ends at (0, 6) and not at its start, so it forms no ring. A separate target is left
  // nil after the failure, while the in-place call below must keep its line.
  EXPECT_NE(FgShapeAsPolygon(open.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  // A failed conversion in place leaves the shape as it was.
  const std::vector<POINT> before = pointsOf(*open);
  EXPECT_NE(FgShapeAsPolygon(open.get(), open.get()), FG_SUCCESS);
  EXPECT_EQ(open->entity, FG_SHAPE_LINE);
  EXPECT_EQ(pointsOf(*open), before);

  ASSERT_EQ(FgShapeMakeNil(line.get()), FG_SUCCESS);
  EXPECT_EQ(line->entity, FG_SHAPE_NIL);
}

TEST(Generators, ConvertingAReadOnlySourceGivesAShapeTheCallerCanFree) {
  ShapePtr line = shapeOf(FG_SHAPE_LINE, {{0, 0}, {1, 1}});
  ASSERT_EQ(FgShapeSetReadOnly(line.get(), 1), FG_SUCCESS);
  ShapePtr out = makeShape();
  ASSERT_EQ(FgShapeAsPoint(line.get(), out.get()), FG_SUCCESS);
  // The read-only state belongs to the source and is not copied with the points. The next call
  // shows that it still protects the source when it is used as the target.
  EXPECT_FALSE(FgShapeIsReadOnly(out.get()));
  EXPECT_EQ(FgShapeAsPoint(out.get(), line.get()), FG_READ_ONLY);
  ASSERT_EQ(FgShapeSetReadOnly(line.get(), 0), FG_SUCCESS);
}
