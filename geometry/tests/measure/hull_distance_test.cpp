// Convex hull and shape distance, engines and public operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/hull.h"
#include "test_shapes.h"

namespace {

using vak::geometry::ShapePtr;
using vak::geometry::test::pointsOf;
using vak::geometry::test::shapeOf;

// Checks convex hulls vertex by vertex and shape distances against values worked out by hand,
// together with the status codes for input that has no answer. Areas pass through verified()
// before use, while points and lines come straight from shapeOf or are filled by hand. The
// distance() helper makes the successful calls, and the error cases call the operation directly to
// see its status. Hull vertices are compared as an ordered list, so the tests also fix where the
// ring starts and which way it runs.
ShapePtr verified(int16_t entity, std::initializer_list<POINT> pts) {
  ShapePtr s = shapeOf(entity, pts);
  EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  return s;
}

TEST(ConvexHull, SquareRing) {
  ShapePtr src = verified(FG_SHAPE_AREA, {{1, 1}, {5, 1}, {5, 5}, {1, 5}, {1, 1}});
  ShapePtr hull = vak::geometry::makeShape();
  ASSERT_EQ(FgShapeGenerateConvexHull(src.get(), hull.get()), FG_SUCCESS);
  // The ring does not keep the source's start. It begins at the smallest x, at the upper of the
  // two points there, runs anticlockwise and repeats its first point at the end.
  EXPECT_EQ(pointsOf(*hull), (std::vector<POINT>{{1, 5}, {1, 1}, {5, 1}, {5, 5}, {1, 5}}));
  EXPECT_EQ(hull->entity, FG_SHAPE_AREA);
  EXPECT_EQ(hull->envelope.minx, 1);
  EXPECT_EQ(hull->envelope.maxy, 5);
}

TEST(ConvexHull, CornerGapsDropInnerPoints) {
  // A star-like multipoint: the inner points and the points inside the
  // chords are not hull vertices.
  ShapePtr src =
      shapeOf(FG_SHAPE_MULTIPOINT,
              {{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 5}, {3, 3}, {7, 7}, {2, 2}, {8, 2}, {4, 1}, {9, 4}});
  ASSERT_EQ(FgsNvelop(src.get()), FG_SUCCESS);
  ShapePtr hull = vak::geometry::makeShape();
  ASSERT_EQ(FgShapeGenerateConvexHull(src.get(), hull.get()), FG_SUCCESS);
  // (2, 2) lies outside the chord from (0, 5) to (5, 0), as 2 + 2 is less than 5, so it is a
  // vertex. (4, 1) lies on that chord but inside the next one, from (2, 2) to (5, 0), which passes
  // x = 4 at y = 0.67, and drops out. (8, 2) and (9, 4) behave the same way at the next corner.
  EXPECT_EQ(pointsOf(*hull), (std::vector<POINT>{{0, 5}, {2, 2}, {5, 0}, {8, 2}, {10, 5}, {5, 10}, {0, 5}}));
}

TEST(ConvexHull, TooFewPoints) {
  ShapePtr two = shapeOf(FG_SHAPE_SIMPLE_LINE, {{1, 1}, {4, 5}});
  ShapePtr hull = vak::geometry::makeShape();
  EXPECT_EQ(FgShapeGenerateConvexHull(two.get(), hull.get()), FG_INVALID_RESULT);
  EXPECT_EQ(hull->entity, FG_SHAPE_NIL);
  EXPECT_EQ(hull->num_points, 0);
  // Points on one line have no hull either: the engine refuses them as it
  // refuses too few points, whichever envelope side they lie on.
  const std::vector<std::vector<POINT>> flats{{{1, 1}, {2, 2}, {3, 3}},
                                              {{3, 12}, {3, 4}, {3, 1}},
                                              {{1, 7}, {9, 7}, {4, 7}, {1, 7}},
                                              {{5, 5}, {5, 5}, {5, 5}},
                                              {{9, 1}, {5, 3}, {1, 5}, {7, 2}},
                                              {{2, 2}, {2, 2}, {6, 8}, {4, 5}},
                                              {{0, 2000000000}, {1, 1000000000}, {2, 0}}};
  for (const std::vector<POINT>& pts : flats) {
    ShapePtr flat = shapeOf(FG_SHAPE_MULTIPOINT, {});
    ASSERT_EQ(FgsShapeAllocate(flat.get(), static_cast<int32_t>(pts.size()), 0, 0), FG_SUCCESS);
    std::copy(pts.begin(), pts.end(), flat->points);
    // Writing through the points pointer does not change the count, so it is set by hand, and
    // before FgsNvelop reads the shape.
    flat->num_points = static_cast<int32_t>(pts.size());
    ASSERT_EQ(FgsNvelop(flat.get()), FG_SUCCESS);
    ShapePtr room = shapeOf(FG_SHAPE_NIL, {});
    // The engine writes into room the caller has allocated; the public operation below is given a
    // shape without any.
    ASSERT_EQ(FgsShapeAllocate(room.get(), flat->num_points * 2, 0, 0), FG_SUCCESS);
    // The same refusal has two codes: FG_FALSE from the engine, FG_INVALID_RESULT from the public
    // operation.
    EXPECT_EQ(FgsConvexHull(flat.get(), room.get()), FG_FALSE) << pts.front();
    EXPECT_EQ(FgShapeGenerateConvexHull(flat.get(), hull.get()), FG_INVALID_RESULT) << pts.front();
    EXPECT_EQ(hull->num_points, 0);
  }
  ShapePtr flat = shapeOf(FG_SHAPE_SIMPLE_LINE, {{3, 12}, {3, 4}, {3, 1}});
  EXPECT_EQ(FgShapeGenerateConvexHull(nullptr, hull.get()), FG_INVALID_SHAPE);
  ASSERT_EQ(FgShapeSetReadOnly(hull.get(), 1), FG_SUCCESS);
  // These points lie on one line and have no hull, so getting FG_READ_ONLY shows that the target's
  // state is reported ahead of the missing result.
  EXPECT_EQ(FgShapeGenerateConvexHull(flat.get(), hull.get()), FG_READ_ONLY);
  FgShapeSetReadOnly(hull.get(), 0);
}

double distance(FgShape* a, FgShape* b, int solid = 0) {
  // No distance is negative, so a call that leaves its output unwritten fails the caller's
  // comparison.
  double d = -1.0;
  EXPECT_EQ(FgShapeCalculateDistance(a, b, &d, solid), FG_SUCCESS);
  return d;
}

TEST(ShapeDistance, Cases) {
  ShapePtr p11 = shapeOf(FG_SHAPE_POINT, {{1, 1}});
  ShapePtr p45 = shapeOf(FG_SHAPE_POINT, {{4, 5}});
  ShapePtr p11b = shapeOf(FG_SHAPE_POINT, {{1, 1}});
  EXPECT_DOUBLE_EQ(distance(p11.get(), p45.get()), 5.0);
  EXPECT_DOUBLE_EQ(distance(p11.get(), p11b.get()), 0.0);

  ShapePtr a = shapeOf(FG_SHAPE_SIMPLE_LINE, {{0, 0}, {10, 10}});
  ShapePtr b = shapeOf(FG_SHAPE_SIMPLE_LINE, {{0, 10}, {10, 0}});
  // The lines cross at (5, 5), away from their vertices. Measuring only from end points would give
  // 7.07.
  EXPECT_DOUBLE_EQ(distance(a.get(), b.get()), 0.0);

  ShapePtr square = verified(FG_SHAPE_AREA, {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
  ShapePtr inside = shapeOf(FG_SHAPE_POINT, {{30, 40}});
  // Without solid an area counts as its boundary, and the nearest side here is x = 0. With solid
  // its interior belongs to it, in either argument order.
  EXPECT_DOUBLE_EQ(distance(inside.get(), square.get()), 30.0);
  EXPECT_DOUBLE_EQ(distance(inside.get(), square.get(), 1), 0.0);
  EXPECT_DOUBLE_EQ(distance(square.get(), inside.get(), 1), 0.0);
  // A line inside an area: its boundary is 10 away; solid makes it 0.
  ShapePtr line = shapeOf(FG_SHAPE_SIMPLE_LINE, {{10, 50}, {90, 50}});
  EXPECT_DOUBLE_EQ(distance(line.get(), square.get()), 10.0);
  EXPECT_DOUBLE_EQ(distance(line.get(), square.get(), 1), 0.0);
  // Perpendicular foot inside a segment.
  ShapePtr far = shapeOf(FG_SHAPE_POINT, {{50, 130}});
  // The foot is (50, 100) on the top side; the nearest corners are 58.3 away.
  EXPECT_DOUBLE_EQ(distance(far.get(), square.get()), 30.0);
  ShapePtr other = verified(FG_SHAPE_AREA, {{200, 0}, {300, 0}, {300, 100}, {200, 100}, {200, 0}});
  EXPECT_DOUBLE_EQ(distance(square.get(), other.get()), 100.0);
}

TEST(ShapeDistance, PlaneUnitsAndErrors) {
  FgCoordRef* ref = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&ref), FG_SUCCESS);
  ASSERT_EQ(FgCoordRefSetXY(ref, 0.0, 0.0, 1000.0), FG_SUCCESS);
  ShapePtr a = vak::geometry::makeShape(ref);
  ShapePtr b = vak::geometry::makeShape(ref);
  FgsShapeAllocate(a.get(), 1, 0, 0);
  FgsShapeAllocate(b.get(), 1, 0, 0);
  a->points[0] = {1000, 1000};
  b->points[0] = {4000, 5000};
  a->num_points = b->num_points = 1;
  a->entity = b->entity = FG_SHAPE_POINT;
  // The stored points differ by 3000 and 4000, a distance of 5000, which the scale of 1000 turns
  // into 5.0 plane units.
  EXPECT_DOUBLE_EQ(distance(a.get(), b.get()), 5.0);
  ShapePtr c = shapeOf(FG_SHAPE_POINT, {{1, 1}});
  double d = -1.0;
  EXPECT_EQ(FgShapeCalculateDistance(a.get(), c.get(), &d, 0), FG_COORDREFS_DIFFER);
  EXPECT_EQ(FgShapeCalculateDistance(a.get(), b.get(), nullptr, 0), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeCalculateDistance(nullptr, b.get(), &d, 0), FG_INVALID_SHAPE);
  ShapePtr nil = vak::geometry::makeShape(ref);
  // Reset so that the 0.0 below must have been written by the call: a nil shape gives success and
  // distance 0, not an error.
  d = -1.0;
  EXPECT_EQ(FgShapeCalculateDistance(nil.get(), b.get(), &d, 0), FG_SUCCESS);
  EXPECT_EQ(d, 0.0);
  FgCoordRefFree(ref);
}

}  // namespace
