// Thinning (FgsFilter, FgsFilterPoints), the longest segment, the label point
// and the thinned copy of a shape.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/build_ops.h"
#include "geometry/filter.h"
#include "overlay_fixtures.h"

namespace vak::geometry::test {
namespace {

std::vector<POINT> thinned(const std::vector<POINT>& in, double tolerance) {
  std::vector<POINT> out(in.size());
  const int32_t n = FgsFilterPoints(in.data(), static_cast<int32_t>(in.size()), out.data(), tolerance);
  EXPECT_GE(n, 0);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

TEST(FilterTest, OpenRunsKeepTheirEndsAndWhatLiesOffTheChord) {
  const std::vector<POINT> straight{{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}};
  const std::vector<POINT> bump{{0, 0}, {10, 1}, {20, 5}, {30, 1}, {40, 0}};
  const std::vector<POINT> ends{{0, 0}, {40, 0}};
  struct Case {
    const std::vector<POINT>* in;
    double tolerance;
    std::vector<POINT> want;
  } cases[] = {
      {&straight, 0.0, ends},           // a collinear point lies at 0, which does not exceed 0
      {&straight, -5.0, ends},          // below 0 acts as 0
      {&straight, std::nan(""), ends},  // so does NaN
      {&bump, 0.0, bump},               // everything off the line stays
      {&bump, 4.0, {{0, 0}, {20, 5}, {40, 0}}},
      {&bump, 5.0, ends},   // 5 does not exceed 5
      {&bump, 1e12, ends},  // clamped, not overflowing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thinned(*c.in, c.tolerance), c.want) << "tolerance " << c.tolerance;
  }
  // The farthest point is measured against the segment, not its line: a
  // point beyond an end is as far as its distance to that end, and the
  // point before it then lies beyond the end of the new chord.
  const std::vector<POINT> back{{0, 0}, {10, 0}, {-6, 0}, {20, 0}};
  EXPECT_EQ(thinned(back, 5.0), back);
  EXPECT_EQ(thinned(back, 10.0), (std::vector<POINT>{{0, 0}, {20, 0}}));
}

TEST(FilterTest, RingsAndParts) {
  // A ring is split at the point farthest from its end (the opposite
  // corner), so a square keeps its corners while they lie farther than the
  // tolerance from its diagonal (7.07 for a side of 10) and collapses from
  // there on (at 15, above the diagonal, already at the split). An extra
  // point on a side goes at tolerance 0.
  struct Case {
    double tolerance;
    int32_t want;
  } cases[] = {
      {0.0, 5}, {7.0, 5}, {7.1, FG_INTEGRITY_ERROR}, {15.0, FG_INTEGRITY_ERROR}, {1e12, FG_INTEGRITY_ERROR}};
  for (const Case& c : cases) {
    ShapePtr s = shapeOf(FG_SHAPE_AREA, {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    EXPECT_EQ(FgsFilter(s.get(), c.tolerance), c.want) << c.tolerance;
  }
  // Two parts of a line with z and measures: the arrays move with the points
  // and the separator is written between the parts.
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{0, 0}, {5, 0}, {10, 0}, {-1, 0}, {0, 5}, {5, 9}, {10, 5}},
                          {1, 2, 3, 0, 4, 5, 6}, {7, 8, 9, -1, 10, 11, 12});
  ASSERT_EQ(FgsFilter(line.get(), 1.0), 6);
  EXPECT_EQ(std::vector<POINT>(line->points, line->points + 6),
            (std::vector<POINT>{{0, 0}, {10, 0}, {-1, 0}, {0, 5}, {5, 9}, {10, 5}}));
  EXPECT_EQ(std::vector<int32_t>(line->zvals, line->zvals + 6), (std::vector<int32_t>{1, 3, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<int32_t>(line->mvals, line->mvals + 6), (std::vector<int32_t>{7, 9, 9, 10, 11, 12}));
  // An area part with three points after its last closed ring.
  ShapePtr open = shapeOf(FG_SHAPE_AREA, {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {20, 20}, {30, 20}, {30, 30}});
  EXPECT_EQ(FgsFilter(open.get(), 0.0), FG_RING_NOT_CLOSED);
  ShapePtr points = shapeOf(FG_SHAPE_MULTIPOINT, {{0, 0}, {1, 1}});
  EXPECT_EQ(FgsFilter(points.get(), 0.0), FG_INVALID_ENTITY);
  EXPECT_EQ(FgsFilter(nullptr, 0.0), FG_NULL_POINTER);
}

TEST(FilterTest, RingStartOnTheChordOfItsNeighboursMoves) {
  // The start (5, 0) lies on the chord from (0, 0) to (10, 0): the thinned
  // ring starts and ends at its second kept point.
  ShapePtr s = shapeOf(FG_SHAPE_AREA, {{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 0}});
  ASSERT_EQ(FgsFilter(s.get(), 0.0), 5);
  EXPECT_EQ(std::vector<POINT>(s->points, s->points + 5),
            (std::vector<POINT>{{10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}}));
}

TEST(LongSegTest, FirstOfTheLongestAcrossPartsAndRings) {
  ShapePtr line =
      shapeOf(FG_SHAPE_MULTILINE, {{0, 0}, {3, 0}, {3, 1}, {-1, 0}, {10, 10}, {10, 13}, {12, 13}});
  EXPECT_EQ(FgsLongSeg(line.get()), 0);  // (0,0)-(3,0) and (10,10)-(10,13) are equally long
  ShapePtr longer = shapeOf(FG_SHAPE_MULTILINE, {{0, 0}, {3, 0}, {-1, 0}, {10, 10}, {10, 14}});
  EXPECT_EQ(FgsLongSeg(longer.get()), 3);
  ShapePtr area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10), hole(2, 2, 4, 3)});
  EXPECT_EQ(FgsLongSeg(area.get()), 0);
  ShapePtr same = shapeOf(FG_SHAPE_LINE, {{5, 5}, {5, 5}});
  EXPECT_EQ(FgsLongSeg(same.get()), -1);
  ShapePtr point = shapeOf(FG_SHAPE_POINT, {{5, 5}});
  EXPECT_EQ(FgsLongSeg(point.get()), -1);
}

TEST(LabelPointTest, ByKind) {
  struct Case {
    const char* what;
    ShapePtr shape;
    int rc;
    double x, y;
  };
  Case cases[] = {
      {"line: middle of the longest segment", shapeOf(FG_SHAPE_LINE, {{0, 0}, {10, 0}, {10, 3}}), 0, 5, 0},
      {"truncated half", shapeOf(FG_SHAPE_LINE, {{0, 0}, {5, 3}}), 0, 2, 1},
      {"points: middle of the envelope", shapeOf(FG_SHAPE_MULTIPOINT, {{0, 0}, {5, 9}}), 0, 2, 4},
      {"area", makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)}), 0, 5, 5},
      {"a line of one point fails compaction", shapeOf(FG_SHAPE_LINE, {{7, 8}}), FG_TOO_FEW_POINTS, 0, 0},
      {"nil", makeShape(), FG_INVALID_ENTITY, 0, 0},
  };
  for (Case& c : cases) {
    double x = -1, y = -1;
    ASSERT_EQ(FgShapeGenerateLabelPoint(c.shape.get(), &x, &y), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(x, c.x) << c.what;
      EXPECT_EQ(y, c.y) << c.what;
    }
  }
  // A line of one repeated point with a current envelope (compaction would
  // refuse it): its label is that point.
  ShapePtr same = shapeOf(FG_SHAPE_LINE, {{7, 8}, {7, 8}});
  same->envelope = ENVELOPE{7, 8, 7, 8};
  FgsShapeSetExtentFlag(same.get(), 1);
  double x = 0, y = 0;
  ASSERT_EQ(FgShapeGenerateLabelPoint(same.get(), &x, &y), FG_SUCCESS);
  EXPECT_EQ(x, 7.0);
  EXPECT_EQ(y, 8.0);
  ShapePtr s = shapeOf(FG_SHAPE_LINE, {{0, 0}, {10, 0}});
  EXPECT_EQ(FgShapeGenerateLabelPoint(s.get(), nullptr, nullptr), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeGenerateLabelPoint(nullptr, nullptr, nullptr), FG_INVALID_SHAPE);
}

TEST(LabelPointTest, PlaneUnitsOfTheCoordinateReference) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_TRUE(ref);
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 100.0, 200.0, 1000.0), FG_SUCCESS);
  ShapePtr s = makeShape(ref.get());
  ASSERT_TRUE(s);
  ASSERT_EQ(FgsShapeAllocate(s.get(), 3, 0, 0), FG_SUCCESS);
  s->points[0] = POINT{0, 0};
  s->points[1] = POINT{10000, 0};
  s->points[2] = POINT{10000, 3000};
  s->num_points = 3;
  s->entity = FG_SHAPE_LINE;
  double x = 0, y = 0;
  ASSERT_EQ(FgShapeGenerateLabelPoint(s.get(), &x, &y), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(x, 105.0);
  EXPECT_DOUBLE_EQ(y, 200.0);
}

// Label points of random polygons (star rings, half of them with an island
// around the centre, where a label through the middle would fall) lie inside
// them by GEOS's judgement.
TEST(LabelPointTest, InsideRandomAreasByGeos) {
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  std::mt19937 rng(60);
  auto star = [&](double rmin, double rmax, bool ccw) {
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI), radius(rmin, rmax);
    std::vector<double> a(3 + rng() % 20);
    for (double& v : a) v = angle(rng);
    std::sort(a.begin(), a.end());
    std::vector<POINT> r;
    for (const double t : a) {
      const double rad = radius(rng);
      r.push_back(POINT{static_cast<int32_t>(std::lround(50000 + rad * std::cos(t))),
                        static_cast<int32_t>(std::lround(50000 + rad * std::sin(t)))});
    }
    r.push_back(r.front());
    if (!ccw) std::reverse(r.begin(), r.end());
    return r;
  };
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::vector<POINT>> rings{star(8000, 20000, true)};
    if (i % 2 == 1) rings.push_back(star(2000, 6000, false));
    ShapePtr s = makeOf(FG_SHAPE_AREA, rings, false);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS) continue;
    double x = 0, y = 0;
    ASSERT_EQ(FgShapeGenerateLabelPoint(s.get(), &x, &y), FG_SUCCESS);
    std::string wkt = "POLYGON(";
    for (size_t r = 0; r < rings.size(); ++r) {
      wkt += r > 0 ? ",(" : "(";
      for (size_t k = 0; k < rings[r].size(); ++k) {
        if (k > 0) wkt += ",";
        wkt += std::to_string(rings[r][k].x) + " " + std::to_string(rings[r][k].y);
      }
      wkt += ")";
    }
    wkt += ")";
    GEOSGeometry* area = GEOSWKTReader_read_r(h, reader, wkt.c_str());
    ASSERT_NE(area, nullptr) << wkt;
    GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, x, y);
    EXPECT_EQ(GEOSContains_r(h, area, point), 1) << x << " " << y << " " << wkt;
    GEOSGeom_destroy_r(h, point);
    GEOSGeom_destroy_r(h, area);
    ++checked;
  }
  EXPECT_GT(checked, 200);
  GEOSWKTReader_destroy_r(h, reader);
  GEOS_finish_r(h);
}

TEST(FilterCoordinatesTest, CopiesThinsAndVerifies) {
  ShapePtr target = makeShape();
  // A two-point line is copied unchanged.
  ShapePtr two = makeOf(FG_SHAPE_LINE, {{{0, 0}, {10, 0}}});
  ASSERT_EQ(FgShapeFilterCoordinates(two.get(), 100.0, target.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*target), pointsOf(*two));
  // A wavy line thins to its ends.
  ShapePtr wavy = makeOf(FG_SHAPE_LINE, {{{0, 0}, {10, 1}, {20, 0}, {30, 1}, {40, 0}}});
  ASSERT_EQ(FgShapeFilterCoordinates(wavy.get(), 2.0, target.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*target), (std::vector<POINT>{{0, 0}, {40, 0}}));
  EXPECT_EQ(target->entity, FG_SHAPE_LINE);
  // An area that collapses leaves the target empty.
  ShapePtr area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  EXPECT_EQ(FgShapeFilterCoordinates(area.get(), 20.0, target.get()), FG_INTEGRITY_ERROR);
  ASSERT_EQ(FgShapeFilterCoordinates(area.get(), 2.0, target.get()), FG_SUCCESS);
  EXPECT_EQ(target->num_points, 5);
  EXPECT_EQ(target->area, 100.0);
  // Handle checks come first and leave the target alone.
  ASSERT_EQ(FgShapeSetReadOnly(target.get(), 1), FG_SUCCESS);
  EXPECT_EQ(FgShapeFilterCoordinates(area.get(), 2.0, target.get()), FG_READ_ONLY);
  EXPECT_EQ(target->num_points, 5);
  ASSERT_EQ(FgShapeSetReadOnly(target.get(), 0), FG_SUCCESS);
  EXPECT_EQ(FgShapeFilterCoordinates(nullptr, 2.0, target.get()), FG_INVALID_SHAPE);
}

}  // namespace
}  // namespace vak::geometry::test
