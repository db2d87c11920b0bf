// The measure operations: finding a measure, finding a measure range and
// interpolating vertices at measure steps.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/measure_ops.h"
#include "test_shapes.h"

namespace vak::geometry::test {
namespace {

// A(0,0) m 0, B(10,0) m 10, C(20,0) m 20.
ShapePtr abc(std::vector<int32_t> m = {0, 10, 20}) {
  return shapeOf(FG_SHAPE_LINE, {{0, 0}, {10, 0}, {20, 0}}, {}, std::move(m));
}

// The found shapes of one call, freed at the end.
struct Found {
  int32_t count = -1;
  FgShape** shapes = nullptr;
  int rc = 0;
  ~Found() { FgShapeFreeArray(count, shapes); }
};

std::vector<int32_t> measuresOf(const FgShape& s) { return {s.mvals, s.mvals + s.num_points}; }

TEST(MeasureFindAlong, PointsOnTheLine) {
  struct Case {
    double at;
    POINT p;
    int32_t m;
  };
  auto line = abc();
  for (const Case c :
       {Case{5, {5, 0}, 5}, Case{10, {10, 0}, 10}, Case{0, {0, 0}, 0}, Case{20, {20, 0}, 20}}) {
    SCOPED_TRACE(c.at);
    Found f;
    f.rc = FgShapeFindAlong(line.get(), c.at, &f.count, &f.shapes);
    ASSERT_EQ(f.rc, FG_SUCCESS);
    ASSERT_EQ(f.count, 1);
    EXPECT_EQ(f.shapes[0]->entity, FG_SHAPE_POINT);
    EXPECT_EQ(pointsOf(*f.shapes[0]), (std::vector<POINT>{c.p}));
    EXPECT_EQ(f.shapes[0]->mvals[0], c.m);
  }
  Found none;
  ASSERT_EQ(FgShapeFindAlong(line.get(), 30, &none.count, &none.shapes), FG_SUCCESS);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.shapes, nullptr);
}

TEST(MeasureFindAlong, StretchesMissingMeasuresAndCodes) {
  auto flat = abc({5, 5, 5});
  Found f;
  ASSERT_EQ(FgShapeFindAlong(flat.get(), 5, &f.count, &f.shapes), FG_SUCCESS);
  ASSERT_EQ(f.count, 1);
  EXPECT_EQ(kind(*f.shapes[0]), FG_SHAPE_LINE);
  EXPECT_EQ(pointsOf(*f.shapes[0]), (std::vector<POINT>{{0, 0}, {10, 0}, {20, 0}}));

  auto gap = abc({0, -1, 20});
  Found g;
  ASSERT_EQ(FgShapeFindAlong(gap.get(), 10, &g.count, &g.shapes), FG_SUCCESS);
  EXPECT_EQ(g.count, 0);

  auto line = abc();
  int32_t count = 0;
  FgShape** shapes = nullptr;
  FgShape junk{};
  EXPECT_EQ(FgShapeFindAlong(&junk, 5, &count, &shapes), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeFindAlong(line.get(), 5, nullptr, &shapes), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeFindBetween(line.get(), 5, 6, &count, nullptr), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeFindAlong(line.get(), std::nan(""), &count, &shapes), FG_INVALID_PARAM);
}

TEST(MeasureFindAlong, RingsOfAnArea) {
  // A square whose measures rise round the ring: 10 is met twice, once
  // inside the first side and once at a corner.
  auto area = shapeOf(FG_SHAPE_AREA, {{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}}, {}, {0, 20, 10, 10, 0});
  Found f;
  ASSERT_EQ(FgShapeFindAlong(area.get(), 10, &f.count, &f.shapes), FG_SUCCESS);
  ASSERT_EQ(f.count, 2);
  EXPECT_EQ(pointsOf(*f.shapes[0]), (std::vector<POINT>{{10, 0}}));
  EXPECT_EQ(kind(*f.shapes[1]), FG_SHAPE_LINE);  // the top side lies at 10
  EXPECT_EQ(pointsOf(*f.shapes[1]), (std::vector<POINT>{{20, 20}, {0, 20}}));
}

TEST(MeasureFindBetween, RangeEitherWayAndBelowTheOrigin) {
  auto line = abc();
  for (const auto& [lo, hi] : {std::pair{0.0, 10.0}, std::pair{10.0, 0.0}}) {
    Found f;
    ASSERT_EQ(FgShapeFindBetween(line.get(), lo, hi, &f.count, &f.shapes), FG_SUCCESS);
    ASSERT_EQ(f.count, 1);
    EXPECT_EQ(kind(*f.shapes[0]), FG_SHAPE_LINE);
    EXPECT_EQ(pointsOf(*f.shapes[0]), (std::vector<POINT>{{0, 0}, {10, 0}}));
  }
  // Inside one segment each way: interpolated ends with their measures.
  Found mid;
  ASSERT_EQ(FgShapeFindBetween(line.get(), 12, 4, &mid.count, &mid.shapes), FG_SUCCESS);
  ASSERT_EQ(mid.count, 1);
  EXPECT_EQ(pointsOf(*mid.shapes[0]), (std::vector<POINT>{{4, 0}, {10, 0}, {12, 0}}));
  EXPECT_EQ(measuresOf(*mid.shapes[0]), (std::vector<int32_t>{4, 10, 12}));
  // Reached only at a vertex: a point.
  Found touch;
  ASSERT_EQ(FgShapeFindBetween(line.get(), 20, 30, &touch.count, &touch.shapes), FG_SUCCESS);
  ASSERT_EQ(touch.count, 1);
  EXPECT_EQ(pointsOf(*touch.shapes[0]), (std::vector<POINT>{{20, 0}}));
  // Both bounds below the measure origin: as FindAlong at the origin.
  Found below;
  ASSERT_EQ(FgShapeFindBetween(line.get(), -5, -3, &below.count, &below.shapes), FG_SUCCESS);
  ASSERT_EQ(below.count, 1);
  EXPECT_EQ(pointsOf(*below.shapes[0]), (std::vector<POINT>{{0, 0}}));
  // A falling line gives the same stretch.
  auto falling = abc({20, 10, 0});
  Found f;
  ASSERT_EQ(FgShapeFindBetween(falling.get(), 0, 10, &f.count, &f.shapes), FG_SUCCESS);
  ASSERT_EQ(f.count, 1);
  EXPECT_EQ(pointsOf(*f.shapes[0]), (std::vector<POINT>{{10, 0}, {20, 0}}));
}

TEST(MeasureInterpolate, StepsEitherWayAndCopies) {
  auto line = abc();
  auto out = makeShape();
  ASSERT_EQ(FgShapeInterpolateByMeasures(line.get(), 2, out.get()), FG_SUCCESS);
  ASSERT_EQ(out->num_points, 11);
  for (int32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(out->points[i].x, 2 * i);
    EXPECT_EQ(out->mvals[i], 2 * i);
  }
  auto seg = shapeOf(FG_SHAPE_LINE, {{0, 0}, {50, 0}, {0, 0}, {0, 50}}, {}, {0, 5, 5, 0});
  ASSERT_EQ(FgShapeInterpolateByMeasures(seg.get(), -2, out.get()), FG_SUCCESS);
  EXPECT_EQ(measuresOf(*out), (std::vector<int32_t>{0, 2, 4, 5, 5, 3, 1, 0}));
  EXPECT_EQ(out->points[1], (POINT{20, 0}));
  EXPECT_EQ(out->points[5], (POINT{0, 20}));

  // Points and unmeasured shapes come back unchanged.
  auto points = shapeOf(FG_SHAPE_MULTIPOINT, {{1, 1}, {2, 2}}, {}, {0, 100});
  ASSERT_EQ(FgShapeInterpolateByMeasures(points.get(), 2, out.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*out), pointsOf(*points));
  EXPECT_EQ(out->entity, FG_SHAPE_MULTIPOINT);

  // The input as its own target.
  ASSERT_EQ(FgShapeInterpolateByMeasures(line.get(), 5, line.get()), FG_SUCCESS);
  EXPECT_EQ(measuresOf(*line), (std::vector<int32_t>{0, 5, 10, 15, 20}));
}

TEST(MeasureInterpolate, IntervalsThatCannotAdvance) {
  auto line = abc();
  auto out = makeShape();
  // Below half a measure unit: converts to 0 and would never advance.
  EXPECT_EQ(FgShapeInterpolateByMeasures(line.get(), 0.1, out.get()), FG_INVALID_PARAM);
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  EXPECT_EQ(FgShapeInterpolateByMeasures(line.get(), 0.0, out.get()), FG_INVALID_PARAM);
  EXPECT_EQ(FgShapeInterpolateByMeasures(line.get(), std::nan(""), out.get()), FG_INVALID_PARAM);
  // A step far too small for the measure range: refused before any growth.
  auto wide = abc({0, 2000000000, 0});
  EXPECT_EQ(FgShapeInterpolateByMeasures(wide.get(), 1, out.get()), FG_TOO_MANY_POINTS);
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  ASSERT_EQ(FgShapeSetReadOnly(out.get(), 1), FG_SUCCESS);
  EXPECT_EQ(FgShapeInterpolateByMeasures(line.get(), 2, out.get()), FG_READ_ONLY);
  ASSERT_EQ(FgShapeSetReadOnly(out.get(), 0), FG_SUCCESS);
}

}  // namespace
}  // namespace vak::geometry::test
