/*
 * Checks the measuring functions on shapes small enough to work out by hand: lengths, signed
 * areas, point and segment relations, label points, and the centre, table, points and envelope of
 * a zad. The tests share no state beyond one separator constant. Where zad points are generated,
 * buildZadTable must fill the table first, since FgsZadPoints takes its steps from it. Refusals
 * are checked as well, mostly as FG_FALSE or 0.
 */
#include <cmath>

#include "test_shapes.h"

namespace {

using namespace vak::geometry;
using test::shapeOf;

// Separates the parts of a line in a point list; no segment is measured to or from it.
constexpr POINT S{-1, 0};

TEST(Measure, ShellArea) {
  const POINT ccw[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const POINT cw[] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
  // The second pointer addresses the closing entry itself, not one past it. Counterclockwise rings
  // count positive and clockwise ones negative.
  EXPECT_EQ(FgsShellArea(ccw, ccw + 4), 100.0);
  EXPECT_EQ(FgsShellArea(cw, cw + 4), -100.0);
}

TEST(Measure, ShapeLengthAndArea) {
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{0, 0}, {3, 4}, S, {10, 10}, {10, 20}});
  // 5 for the 3-4-5 segment plus 10 for the second part; the gap between the parts adds nothing.
  EXPECT_EQ(FgsShapeLength(line.get()), 15.0);
  ShapePtr area = shapeOf(
      FG_SHAPE_AREA, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}});
  // The island's sides add to the length (40 + 8), while its clockwise turn subtracts from the
  // area (100 - 4).
  EXPECT_EQ(FgsShapeLength(area.get()), 48.0);
  EXPECT_EQ(FgsShapeArea(area.get()), 96.0);
  ShapePtr points = shapeOf(FG_SHAPE_MULTIPOINT, {{0, 0}, {5, 5}});
  EXPECT_EQ(FgsShapeLength(points.get()), 0.0);
  ShapePtr open = shapeOf(FG_SHAPE_AREA, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  // Without a closing entry the ring has no length at all, not the 30 of its three sides.
  EXPECT_EQ(FgsShapeLength(open.get()), 0.0);
  ShapePtr line3d = shapeOf(FG_SHAPE_LINE, {{0, 0}, {3, 4}, {3, 4}}, {0, 0, 12});
  // 5 in the plane, then 12 straight up, where x and y repeat and only the height changes.
  EXPECT_EQ(FgsShape3DLength(line3d.get()), 17.0);
}

TEST(Measure, AreaLengthOfALargeRingUsesTheIndex) {
  // A ring of 2001 entries (more than 1000): a staircase square.
  ShapePtr s = makeShape();
  ASSERT_EQ(FgsShapeAllocate(s.get(), 2001, 0, 0), FG_SUCCESS);
  int32_t n = 0;
  // Each loop stops one unit short of its corner and the next loop starts there, so no point
  // repeats: 4 * 500 entries and the closing one make 2001.
  for (int32_t i = 0; i < 500; ++i) s->points[n++] = POINT{i, 0};
  for (int32_t i = 0; i < 500; ++i) s->points[n++] = POINT{500, i};
  for (int32_t i = 0; i < 500; ++i) s->points[n++] = POINT{500 - i, 500};
  for (int32_t i = 0; i < 500; ++i) s->points[n++] = POINT{0, 500 - i};
  s->points[n++] = POINT{0, 0};
  s->num_points = n;
  s->entity = FG_SHAPE_AREA;
  EXPECT_EQ(FgsShapeLength(s.get()), 2000.0);
  EXPECT_EQ(FgsShapeArea(s.get()), 250000.0);
}

TEST(Measure, PointTests) {
  const POINT diag[2] = {{0, 0}, {10, 10}};
  const POINT flat[2] = {{0, 5}, {10, 5}};
  // The point (11, 11) lies on the extended diagonal but past its end, so it does not count as on
  // the segment.
  const struct {
    const POINT* seg;
    POINT p;
    int on;
  } cases[] = {
      {diag, {10, 10}, 1}, {diag, {5, 5}, 1}, {diag, {5, 6}, 0}, {diag, {11, 11}, 0},
      {flat, {3, 5}, 1},   {flat, {0, 5}, 1}, {flat, {3, 6}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FgsPointOnLine(c.seg, &c.p), c.on) << c.p;

  const POINT a{0, 0}, b{10, 0}, left{5, 5}, right{5, -5};
  EXPECT_GT(FgsPointSide(&left, &a, &b), 0.0);
  EXPECT_LT(FgsPointSide(&right, &a, &b), 0.0);

  POINT foot{};
  const POINT p{4, 7};
  EXPECT_EQ(FgsPerpendicularFoot(flat, &p, &foot), 1);
  EXPECT_EQ(foot, (POINT{4, 5}));
  const POINT beyond{14, 7};
  // The foot would fall at x = 14, past the segment's end at 10.
  EXPECT_EQ(FgsPerpendicularFoot(flat, &beyond, &foot), 0);

  POINT common[2];
  const POINT over[2] = {{5, 5}, {20, 5}};
  // Overlapping collinear segments give the two ends of the shared stretch, here from x = 5 to 10.
  EXPECT_EQ(FgsSegmentCommonPoints(flat, over, common), 2);
  EXPECT_EQ(common[0], (POINT{5, 5}));
  EXPECT_EQ(common[1], (POINT{10, 5}));
  const POINT cross[2] = {{5, 0}, {5, 10}};
  EXPECT_EQ(FgsSegmentCommonPoints(flat, cross, common), 1);
  const POINT dot[2] = {{5, 5}, {5, 5}};
  // A segment of zero length gives no common point, even when it lies on the other one.
  EXPECT_EQ(FgsSegmentCommonPoints(flat, dot, common), 0);

  POINT moved[2] = {{-9, -9}, {-9, -9}};
  const POINT c{0, 10}, e{10, 10};
  FgsOffsetSegment(&c, &e, 3.0, moved);
  EXPECT_EQ(moved[0], (POINT{0, 7}));  // to the right of the direction
  EXPECT_EQ(moved[1], (POINT{10, 7}));
  // A negative distance moves to the left of the direction: 10 + 2.5 = 12.5.
  FgsOffsetSegment(&c, &e, -2.5, moved);
  EXPECT_EQ(moved[0], (POINT{0, 13}));  // 12.5 rounds up
  POINT untouched[2] = {{-9, -9}, {-9, -9}};
  // A segment of zero length has no direction, so the output keeps its old values.
  FgsOffsetSegment(&a, &a, 3.0, untouched);
  EXPECT_EQ(untouched[0], (POINT{-9, -9}));
}

TEST(Measure, PointInRing) {
  const POINT ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const struct {
    POINT p;
    int inside;
  } cases[] = {{{5, 5}, 1},
               {{15, 5}, 0},
               {{-1, 5}, 0},
               {{5, 11}, 0},
               // a point on an edge counts that edge: the left edge is in, the right one out
               {{0, 5}, 1},
               {{10, 5}, 0}};
  for (const auto& c : cases) EXPECT_EQ(FgsPointInPoints(&c.p, ring, ring + 4), c.inside) << c.p;
}

TEST(Measure, LabelPointBetweenOuterBottomAndIslandBottom) {
  ShapePtr s = shapeOf(FG_SHAPE_AREA,
                       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {4, 4}, {4, 6}, {6, 6}, {6, 4}, {4, 4}});
  s->envelope = ENVELOPE{0, 0, 10, 10};
  POINT label{};
  ASSERT_EQ(FgsAreaLabelPoint(s.get(), &label), FG_SUCCESS);
  // The height is halfway between the outer bottom at 0 and the island's bottom at 4, and x is the
  // middle of the envelope.
  EXPECT_EQ(label, (POINT{5, 2}));
  ShapePtr line = shapeOf(FG_SHAPE_LINE, {{0, 0}, {1, 1}});
  EXPECT_EQ(FgsAreaLabelPoint(line.get(), &label), FG_FALSE);
}

TEST(Zad, Centre) {
  const POINT p0{0, 0}, p1{10, 0};
  double c[2];
  ASSERT_EQ(FgsZadCenter(&p0, &p1, 13, c), FG_SUCCESS);
  // Half the chord is 5, so the centre lies sqrt(13 * 13 - 5 * 5) = 12 from it. The sign of the
  // radius picks the side.
  EXPECT_DOUBLE_EQ(c[0], 5);
  EXPECT_DOUBLE_EQ(c[1], 12);
  ASSERT_EQ(FgsZadCenter(&p0, &p1, -13, c), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(c[1], -12);
  // A radius of exactly half the chord is already refused, as are equal end points.
  EXPECT_EQ(FgsZadCenter(&p0, &p1, 5, c), FG_FALSE);
  EXPECT_EQ(FgsZadCenter(&p0, &p0, 5, c), FG_FALSE);
}

TEST(Zad, Table) {
  ZadTable t;
  ASSERT_EQ(buildZadTable(8, t), FG_SUCCESS);
  const double pi = 3.141592653589793;
  for (int k = 0; k < 8; ++k) {
    const double angle = -pi + k * pi / 4;
    // Angles are stored as scaled integers, and the cast cuts towards zero: the first,
    // -1884955592.15, becomes -1884955592.
    EXPECT_EQ(t.steps[static_cast<size_t>(k)].angle, static_cast<int32_t>(angle * 600000000.0)) << k;
    EXPECT_NEAR(t.steps[static_cast<size_t>(k)].sine, std::sin(angle), 1e-15);
    EXPECT_NEAR(t.steps[static_cast<size_t>(k)].cosine, std::cos(angle), 1e-15);
  }
  EXPECT_EQ(t.steps[0].angle, -1884955592);
  for (int bad : {6, 10, 4}) EXPECT_EQ(buildZadTable(bad, t), FG_FALSE) << bad;
}

TEST(Zad, PointsAndSweep) {
  ZadTable t;
  ASSERT_EQ(buildZadTable(64, t), FG_SUCCESS);
  const POINT c{1000, 1000};
  const POINT s{2000, 1000};
  std::vector<POINT> out(66);
  const int32_t full = FgsZadPoints(&s, &s, &c, 1000.0, &t.table, out.data());
  // Equal start and end mean a full circle: 64 steps and the closing point.
  EXPECT_EQ(full, 65);
  EXPECT_EQ(out[0], s);
  EXPECT_EQ(out[static_cast<size_t>(full - 1)], s);
  const POINT e{2000, 1010};  // within one step of the start
  // The end is about 0.01 radians from the start and a table step about 0.098, so no step falls
  // between them and only the two ends are written.
  EXPECT_EQ(FgsZadPoints(&s, &e, &c, 1000.0, &t.table, out.data()), 2);

  const FgsZad quarter{{10, 0}, {0, 10}, {0, 0}, 10.0};
  const POINT in{7, 7}, out1{-7, -7};
  // The distance of (7, 7) from the centre is about 9.9, not 10, so the test leaves room for
  // rounded coordinates. The point (-7, -7) is just as far out but lies outside the sweep.
  EXPECT_EQ(FgsOnZad(&in, &quarter), 1);
  EXPECT_EQ(FgsOnZad(&out1, &quarter), 0);

  ENVELOPE env{};
  FgsZadEnvelope(&quarter, &env);
  EXPECT_EQ(env.minx, 0);
  EXPECT_EQ(env.miny, 0);
  EXPECT_EQ(env.maxx, 10);
  EXPECT_EQ(env.maxy, 11);  // passing the quarter boundary at +y widens by radius + 1
  // Swapping the ends leaves the other three quarters, which pass -x and -y and widen both minima
  // to -11.
  const FgsZad almostFull{{0, 10}, {10, 0}, {0, 0}, 10.0};
  FgsZadEnvelope(&almostFull, &env);
  EXPECT_EQ(env.minx, -11);
  EXPECT_EQ(env.miny, -11);
}

}  // namespace
