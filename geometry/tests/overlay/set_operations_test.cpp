// The set operations on whole shapes: the overlay's cases, intersection,
// difference, symmetrical difference, union and the rectangle clip, with
// their argument and result codes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/set_operations.h"
#include "overlay/set_internal.h"
#include "overlay_fixtures.h"

namespace vak::geometry::test {
namespace {

// The outputs of one FgShapeOverlay call, the common array freed at the end.
struct Overlay {
  // Member initializers run before the constructor body, so the call below already has live output
  // shapes to write into.
  ShapePtr first_only = makeShape();
  ShapePtr second_only = makeShape();
  // Starts at -1, so a count of 0 or 1 seen by a test was written by the call.
  int32_t count = -1;
  FgShape** common = nullptr;
  int rc = 0;

  // Runs the call at once and just stores its code: gtest's ASSERT macros return from the
  // enclosing function and cannot be used in a constructor. A test therefore asserts rc itself
  // before it looks at common. The outputs go in as first-only, common, second-only.
  Overlay(FgShape* a, FgShape* b) {
    rc = FgShapeOverlay(a, b, &count, first_only.get(), &common, second_only.get());
  }
  // Runs as well when a failed ASSERT leaves the test early. The shapes in common live no longer
  // than this object, so a pointer taken from the array must not be kept past its scope.
  ~Overlay() { FgShapeFreeArray(count, common); }
  // A copy would hold the same common array, and both destructors would free it.
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;
};

// Gives a braced list a type that EXPECT_EQ can compare with pointsOf. The call's parentheses also
// keep the commas inside the braces from splitting the macro's arguments.
std::vector<POINT> pts(std::initializer_list<POINT> l) { return l; }

// The multipoints share (2,2), so each of the three outputs gets one point. The entity checks show
// that a multipoint reduced to one point comes back as a plain point.
TEST(SetOverlay, PointsAgainstPoints) {
  auto a = shapeOf(FG_SHAPE_MULTIPOINT, {{1, 1}, {2, 2}});
  auto b = shapeOf(FG_SHAPE_MULTIPOINT, {{2, 2}, {3, 3}});
  Overlay o(a.get(), b.get());
  ASSERT_EQ(o.rc, FG_SUCCESS);
  ASSERT_EQ(o.count, 1);
  EXPECT_EQ(o.first_only->entity, FG_SHAPE_POINT);
  EXPECT_EQ(pointsOf(*o.first_only), pts({{1, 1}}));
  EXPECT_EQ(o.common[0]->entity, FG_SHAPE_POINT);
  EXPECT_EQ(pointsOf(*o.common[0]), pts({{2, 2}}));
  EXPECT_EQ(pointsOf(*o.second_only), pts({{3, 3}}));
}

// The three points on the line test different places: (5,0) is within the first segment, (10,0) is
// the middle vertex, and (15,4) is halfway along the slope from (10,0) to (20,8). Only (5,5) is
// off the line.
TEST(SetOverlay, PointsAgainstLineEitherWay) {
  auto points = shapeOf(FG_SHAPE_MULTIPOINT, {{5, 0}, {5, 5}, {10, 0}, {15, 4}});
  auto line = makeOf(FG_SHAPE_LINE, {{{0, 0}, {10, 0}, {20, 8}}});
  {
    Overlay o(points.get(), line.get());
    ASSERT_EQ(o.rc, FG_SUCCESS);
    ASSERT_EQ(o.count, 1);
    EXPECT_EQ(pointsOf(*o.common[0]), pts({{5, 0}, {10, 0}, {15, 4}}));
    EXPECT_EQ(pointsOf(*o.first_only), pts({{5, 5}}));
    EXPECT_EQ(o.second_only->entity, FG_SHAPE_NIL);  // the line is not given back
  }
  {
    Overlay o(line.get(), points.get());  // swapped: the points' rest is second-only
    ASSERT_EQ(o.rc, FG_SUCCESS);
    ASSERT_EQ(o.count, 1);
    // The common points come in the order of the multipoint, whichever argument it was.
    EXPECT_EQ(pointsOf(*o.common[0]), pts({{5, 0}, {10, 0}, {15, 4}}));
    EXPECT_EQ(o.first_only->entity, FG_SHAPE_NIL);
    EXPECT_EQ(pointsOf(*o.second_only), pts({{5, 5}}));
  }
}

TEST(SetOverlay, PointsAgainstAreaCountBoundaryAsCommon) {
  // Inside, on a corner, inside a side, outside the box, inside the box but
  // in the island.
  auto points = shapeOf(FG_SHAPE_MULTIPOINT, {{5, 5}, {10, 10}, {10, 3}, {30, 30}, {15, 15}});
  // Against this area (10,10) and (10,3) are plain inner points, and (15,15) is inside the hole
  // from 12 to 18.
  auto area = makeOf(FG_SHAPE_AREA, {box(1, 1, 20, 20), hole(12, 12, 18, 18)});
  Overlay o(points.get(), area.get());
  ASSERT_EQ(o.rc, FG_SUCCESS);
  ASSERT_EQ(o.count, 1);
  // The same points against a smaller box: (10,10) is now its corner and (10,3) lies on its right
  // side, while (15,15) is simply outside. The expected lists are the same as for the first area,
  // so a boundary point counts exactly like an inner one.
  auto corner = makeOf(FG_SHAPE_AREA, {box(1, 1, 10, 10)});
  Overlay c(points.get(), corner.get());
  ASSERT_EQ(c.rc, FG_SUCCESS);
  EXPECT_EQ(pointsOf(*c.common[0]), pts({{5, 5}, {10, 10}, {10, 3}}));
  EXPECT_EQ(pointsOf(*c.first_only), pts({{30, 30}, {15, 15}}));
  EXPECT_EQ(pointsOf(*o.common[0]), pts({{5, 5}, {10, 10}, {10, 3}}));
  EXPECT_EQ(pointsOf(*o.first_only), pts({{30, 30}, {15, 15}}));
}

TEST(SetOverlay, LineAgainstAreaEitherWay) {
  // The line runs from x = 0 to 20 at y = 5 and the box covers x = 5 to 10. That leaves 5 units
  // common and 5 + 10 = 15 outside, the latter in two stretches.
  auto line = makeOf(FG_SHAPE_LINE, {{{0, 5}, {20, 5}}});
  auto area = makeOf(FG_SHAPE_AREA, {box(5, 1, 10, 10)});
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    Overlay o(swapped ? area.get() : line.get(), swapped ? line.get() : area.get());
    ASSERT_EQ(o.rc, FG_SUCCESS);
    ASSERT_EQ(o.count, 1);
    EXPECT_EQ(pointsOf(*o.common[0]), pts({{5, 5}, {10, 5}}));
    // The rest of the line follows the line's argument position. The other one-sided output
    // belongs to the area, which is not given back and stays nil.
    FgShape* outside = swapped ? o.second_only.get() : o.first_only.get();
    FgShape* none = swapped ? o.first_only.get() : o.second_only.get();
    EXPECT_DOUBLE_EQ(FgsShapeLength(outside), 15.0);
    EXPECT_EQ(none->entity, FG_SHAPE_NIL);
  }
}

// Each box has area 100 and they share the square from (5,5) to (10,10), area 25, so 75 is left on
// either side.
TEST(SetOverlay, AreasGiveThreePieces) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto b = makeOf(FG_SHAPE_AREA, {box(5, 5, 15, 15)});
  Overlay o(a.get(), b.get());
  ASSERT_EQ(o.rc, FG_SUCCESS);
  ASSERT_EQ(o.count, 1);
  EXPECT_DOUBLE_EQ(FgsShapeArea(o.common[0]), 25.0);
  EXPECT_DOUBLE_EQ(FgsShapeArea(o.first_only.get()), 75.0);
  EXPECT_DOUBLE_EQ(FgsShapeArea(o.second_only.get()), 75.0);
  // The common piece belongs to neither input alone; it must carry a coordinate reference equal to
  // the first input's.
  EXPECT_TRUE(FgCoordRefIsEqual(o.common[0]->coordref, a->coordref));
}

TEST(SetOverlay, ArgumentCodesAndNilInputs) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto b = makeOf(FG_SHAPE_AREA, {box(5, 5, 15, 15)});
  auto f = makeShape(), s = makeShape(), nil = makeShape();
  int32_t count = 7;
  // A non-null address that is no array, and a count of 7: the 0 and null expected after the nil
  // input can therefore not be left over from these starting values. It must not be read or freed
  // as an array.
  FgShape** common = reinterpret_cast<FgShape**>(&count);
  // A zeroed struct that did not come from makeShape. It is refused with the same code as an input
  // and as an output.
  FgShape junk{};
  EXPECT_EQ(FgShapeOverlay(&junk, b.get(), &count, f.get(), &common, s.get()), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeOverlay(a.get(), b.get(), &count, f.get(), &common, &junk), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeOverlay(a.get(), b.get(), nullptr, f.get(), &common, s.get()), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeOverlay(a.get(), b.get(), &count, f.get(), nullptr, s.get()), FG_NULL_POINTER);
  // The flag is set for one call and taken off again below, because s serves as an output in later
  // calls.
  ASSERT_EQ(FgShapeSetReadOnly(s.get(), 1), FG_SUCCESS);
  EXPECT_EQ(FgShapeOverlay(a.get(), b.get(), &count, f.get(), &common, s.get()), FG_READ_ONLY);
  ASSERT_EQ(FgShapeSetReadOnly(s.get(), 0), FG_SUCCESS);
  // A nil input: 0, count 0, no array, outputs untouched.
  auto marker = shapeOf(FG_SHAPE_POINT, {{4, 4}});
  // A point shape stands in for the first-only output, since an empty one could not show whether
  // the call had cleared it.
  EXPECT_EQ(FgShapeOverlay(nil.get(), b.get(), &count, marker.get(), &common, s.get()), FG_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(common, nullptr);
  EXPECT_EQ(marker->entity, FG_SHAPE_POINT);
  // An input as an output: read to the end before it is replaced.
  ASSERT_EQ(FgShapeOverlay(a.get(), b.get(), &count, a.get(), &common, b.get()), FG_SUCCESS);
  // From here on a and b hold their own one-sided remains of area 75, no longer the two full
  // boxes.
  EXPECT_DOUBLE_EQ(FgsShapeArea(a.get()), 75.0);
  EXPECT_DOUBLE_EQ(FgsShapeArea(b.get()), 75.0);
  ASSERT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(FgsShapeArea(common[0]), 25.0);
  // This test calls the function without the Overlay holder, so it frees the array itself, before
  // count and common are handed to the next call.
  FgShapeFreeArray(count, common);
  // Other units: -2020.
  b->coordref->xyunits = 10.0;
  EXPECT_EQ(FgShapeOverlay(a.get(), b.get(), &count, f.get(), &common, s.get()), FG_COORDREFS_DIFFER);
}

TEST(SetIntersect, LinesCrossingOnceGiveOnePointShape) {
  // The two diagonals of a square of side 10 meet at (5,5), which is a whole coordinate, so no
  // rounding enters the expected point.
  auto a = makeOf(FG_SHAPE_LINE, {{{0, 0}, {10, 10}}});
  auto b = makeOf(FG_SHAPE_LINE, {{{0, 10}, {10, 0}}});
  int32_t count = -1;
  FgShape** common = nullptr;
  ASSERT_EQ(FgShapeIntersect(a.get(), b.get(), &count, &common), FG_SUCCESS);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(common[0]->entity, FG_SHAPE_POINT);
  EXPECT_EQ(pointsOf(*common[0]), pts({{5, 5}}));
  FgShapeFreeArray(count, common);
}

TEST(SetIntersect, SharedStretchAndCrossingGiveLineThenPoints) {
  // Both run along (10,0)-(20,0); the second turns up and crosses the
  // first's rise at (25,5). Either way round the first line, the end of the
  // shared stretch at its vertex (20,0) is no crossing point.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    auto a = reversed ? makeOf(FG_SHAPE_LINE, {{{30, 10}, {20, 0}, {0, 0}}})
                      : makeOf(FG_SHAPE_LINE, {{{0, 0}, {20, 0}, {30, 10}}});
    // The first line rises along y = x - 20, so this line's last run at y = 5 meets it at x = 25.
    // The shared stretch from x = 10 to 20 has length 10.
    auto b = makeOf(FG_SHAPE_LINE, {{{10, 0}, {20, 0}, {20, 5}, {40, 5}}});
    int32_t count = -1;
    FgShape** common = nullptr;
    ASSERT_EQ(FgShapeIntersect(a.get(), b.get(), &count, &common), FG_SUCCESS);
    ASSERT_EQ(count, 2);
    // The order in the array is part of what is tested: the line shape comes first and the
    // crossing point after it.
    EXPECT_EQ(kind(*common[0]), FG_SHAPE_LINE);
    EXPECT_DOUBLE_EQ(FgsShapeLength(common[0]), 10.0);
    EXPECT_EQ(kind(*common[1]), FG_SHAPE_POINT);
    EXPECT_EQ(pointsOf(*common[1]), pts({{25, 5}}));
    FgShapeFreeArray(count, common);
  }
}

TEST(SetDifference, LineMinusSimpleLineAndKindRules) {
  // The lines overlap from x = 10 to 20. The first minus the second leaves 0 to 10, and the other
  // way round leaves 20 to 30.
  auto line = makeOf(FG_SHAPE_LINE, {{{0, 0}, {20, 0}}});
  auto simple = makeOf(FG_SHAPE_SIMPLE_LINE, {{{10, 0}, {30, 0}}});
  auto out = makeShape();
  ASSERT_EQ(FgShapeDifference(line.get(), simple.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(kind(*out), FG_SHAPE_LINE);
  EXPECT_EQ(pointsOf(*out), pts({{0, 0}, {10, 0}}));
  // The input is checked after the call because its entity is changed while the call runs and must
  // be restored before it returns.
  EXPECT_EQ(simple->entity, FG_SHAPE_SIMPLE_LINE);  // switched back
  // Simple line minus line, the other way round.
  ASSERT_EQ(FgShapeDifference(simple.get(), line.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*out), pts({{20, 0}, {30, 0}}));
  EXPECT_EQ(simple->entity, FG_SHAPE_SIMPLE_LINE);

  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 5, 5)});
  EXPECT_EQ(FgShapeDifference(line.get(), area.get(), out.get()), FG_INCOMPATIBLE_ENTITIES);
  // The output still held the line from the call before, so nil here shows that refusing a pair of
  // kinds also empties the output.
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  // Nil first: nil; nil second: a copy of the first.
  auto nil = makeShape();
  ASSERT_EQ(FgShapeDifference(nil.get(), line.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  ASSERT_EQ(FgShapeDifference(line.get(), nil.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*out), pointsOf(*line));
}

// The boxes overlap in x from 5 to 10 over the full height, so half of the first box, area 50,
// remains.
TEST(SetDifference, AreasAndOutputAsInput) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto b = makeOf(FG_SHAPE_AREA, {box(5, 0, 15, 10)});
  auto out = makeShape();
  ASSERT_EQ(FgShapeDifference(a.get(), b.get(), out.get()), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), 50.0);
  // The output may be the first input: the input is read to the end first.
  ASSERT_EQ(FgShapeDifference(a.get(), b.get(), a.get()), FG_SUCCESS);
  // The same 50 as with a separate output. Clearing or filling the output before both inputs were
  // read would change the answer.
  EXPECT_DOUBLE_EQ(FgsShapeArea(a.get()), 50.0);
  EXPECT_EQ(FgsShapeVerify(a.get()), FG_SUCCESS);
}

// Every result of a set operation is in verified form: verifying it again
// joins and splits nothing (the point count stays). The pair is one where the overlay's first-only piece came
// out as parts sharing an edge (17 points that verification makes one ring
// of 9); a line along that edge then read as touching instead of within.
TEST(SetDifference, ResultsAreInVerifiedForm) {
  auto a = makeOf(FG_SHAPE_AREA, {{{32, 23}, {19, 38}, {20, 35}, {14, 7}, {32, 23}}});
  auto b = makeOf(FG_SHAPE_AREA, {{{20, 31}, {21, 30}, {19, 31}, {46, 14}, {51, 26}, {53, 26}, {20, 31}}});
  auto out = makeShape();
  using Op = int (*)(FgShape*, FgShape*, FgShape*);
  // The three operations share one signature, which lets a single loop hold them to the same rule.
  for (const Op op : {Op{FgShapeDifference}, Op{FgShapeSymmetricalDifference}, Op{FgShapeUnion}}) {
    ASSERT_EQ(op(a.get(), b.get(), out.get()), FG_SUCCESS);
    // Verification works on the shape in place, so it is run on a copy. The result itself keeps
    // its point count for the comparison: fewer points in the copy would mean that parts were
    // joined, more that something was split.
    auto again = makeShape();
    ASSERT_EQ(FgsShapeCopy(out.get(), again.get()), FG_SUCCESS);
    ASSERT_EQ(FgsShapeVerify(again.get()), FG_SUCCESS);
    EXPECT_EQ(again->num_points, out->num_points);
  }
  Overlay o(a.get(), b.get());
  ASSERT_EQ(o.rc, FG_SUCCESS);
  // The common array may be empty, in which case a null takes its place in the list and is
  // skipped.
  for (FgShape* piece : {o.first_only.get(), o.second_only.get(), o.count > 0 ? o.common[0] : nullptr}) {
    if (piece == nullptr) continue;
    auto again = makeShape();
    ASSERT_EQ(FgsShapeCopy(piece, again.get()), FG_SUCCESS);
    ASSERT_EQ(FgsShapeVerify(again.get()), FG_SUCCESS);
    EXPECT_EQ(again->num_points, piece->num_points);
  }
}

TEST(SetSymmetricalDifference, AreasLinesAndNil) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto b = makeOf(FG_SHAPE_AREA, {box(5, 5, 15, 15)});
  auto out = makeShape();
  ASSERT_EQ(FgShapeSymmetricalDifference(a.get(), b.get(), out.get()), FG_SUCCESS);
  // Each box keeps 100 - 25 = 75. The two L-shaped remains meet just at the points (10,5) and
  // (5,10), so they stay separate parts and the result is a multiarea.
  EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), 150.0);
  EXPECT_EQ(out->entity, FG_SHAPE_MULTIAREA);

  auto line = makeOf(FG_SHAPE_LINE, {{{0, 0}, {20, 0}}});
  auto simple = makeOf(FG_SHAPE_SIMPLE_LINE, {{{10, 0}, {30, 0}}});
  ASSERT_EQ(FgShapeSymmetricalDifference(line.get(), simple.get(), out.get()), FG_SUCCESS);
  // The shared stretch from x = 10 to 20 drops out, leaving 0 to 10 and 20 to 30, together 20.
  EXPECT_DOUBLE_EQ(FgsShapeLength(out.get()), 20.0);
  EXPECT_EQ(simple->entity, FG_SHAPE_SIMPLE_LINE);

  auto nil = makeShape();
  ASSERT_EQ(FgShapeSymmetricalDifference(nil.get(), line.get(), out.get()), FG_SUCCESS);
  // With a nil first input the result is the other shape, point for point.
  EXPECT_EQ(pointsOf(*out), pointsOf(*line));
  EXPECT_EQ(FgShapeSymmetricalDifference(line.get(), a.get(), out.get()), FG_INCOMPATIBLE_ENTITIES);
}

TEST(SetUnion, PointsKeepZOnlyWhenBothHaveIt) {
  struct Case {
    bool z1, z2, want_z;
  };
  // The output z array is wanted just in the first case, where both inputs have one. The other two
  // cases leave it out of one input each, so neither argument alone can decide.
  for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.z1 << c.z2);
    auto a = shapeOf(FG_SHAPE_MULTIPOINT, {{1, 1}, {2, 2}},
                     c.z1 ? std::vector<int32_t>{5, 5} : std::vector<int32_t>{});
    auto b = shapeOf(FG_SHAPE_MULTIPOINT, {{2, 2}, {3, 3}},
                     c.z2 ? std::vector<int32_t>{5, 5} : std::vector<int32_t>{});
    // The old z array matters in the cases that want none: the union has to remove it, not merely
    // refrain from adding one.
    auto out = shapeOf(FG_SHAPE_POINT, {{9, 9}}, {1});  // z from an earlier use
    ASSERT_EQ(FgShapeUnion(a.get(), b.get(), out.get()), FG_SUCCESS);
    EXPECT_EQ(out->entity, FG_SHAPE_MULTIPOINT);
    // The shared point (2,2) appears once. Where both inputs have z, it is 5 in each, so the two
    // do not conflict.
    EXPECT_EQ(pointsOf(*out), pts({{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(out->zvals != nullptr, c.want_z);
  }
}

TEST(SetUnion, AreasApartLinesAndNil) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto b = makeOf(FG_SHAPE_AREA, {box(20, 20, 30, 30)});
  auto out = makeShape();
  ASSERT_EQ(FgShapeUnion(a.get(), b.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_MULTIAREA);
  // The boxes do not touch, so their areas of 100 simply add up and both stay as parts.
  EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), 200.0);

  auto line = makeOf(FG_SHAPE_LINE, {{{0, 0}, {20, 0}}});
  auto simple = makeOf(FG_SHAPE_SIMPLE_LINE, {{{10, 0}, {30, 0}}});
  ASSERT_EQ(FgShapeUnion(simple.get(), line.get(), out.get()), FG_SUCCESS);
  // The lines cover x = 0 to 20 and 10 to 30. The shared stretch counts once, giving 30 rather
  // than 40.
  EXPECT_DOUBLE_EQ(FgsShapeLength(out.get()), 30.0);
  EXPECT_EQ(simple->entity, FG_SHAPE_SIMPLE_LINE);

  auto nil = makeShape();
  ASSERT_EQ(FgShapeUnion(nil.get(), a.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*out), pointsOf(*a));
  ASSERT_EQ(FgShapeUnion(a.get(), nil.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*out), pointsOf(*a));

  EXPECT_EQ(FgShapeUnion(a.get(), line.get(), out.get()), FG_INCOMPATIBLE_ENTITIES);
  // Spoils b for further unions with a, so this check comes after the uses of b that must succeed.
  b->coordref->xyunits = 10.0;
  EXPECT_EQ(FgShapeUnion(a.get(), b.get(), out.get()), FG_COORDREFS_DIFFER);
  ASSERT_EQ(FgShapeSetReadOnly(out.get(), 1), FG_SUCCESS);
  // Passing a twice gives inputs that agree in kind and units, which leaves the read-only output
  // as the reason for the refusal.
  EXPECT_EQ(FgShapeUnion(a.get(), a.get(), out.get()), FG_READ_ONLY);
  ASSERT_EQ(FgShapeSetReadOnly(out.get(), 0), FG_SUCCESS);
}

TEST(SetClip, EnvelopeCodesAndMisses) {
  auto line = makeOf(FG_SHAPE_LINE, {{{0, 0}, {20, 20}}});
  // Starts as a point, so the nil expected after the first clip shows that a miss empties the
  // output.
  auto out = shapeOf(FG_SHAPE_POINT, {{1, 1}});
  // The values are the lower corner, then the upper one. The second rectangle runs in x from 10
  // back to 5 and the third has no width; the two are told apart by different codes. A rectangle
  // that merely misses the line is a success.
  const VK_ENVELOPE miss{30, 30, 40, 40}, insideOut{10, 10, 5, 20}, flat{5, 5, 5, 15};
  EXPECT_EQ(FgShapeClip(line.get(), &miss, out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  EXPECT_EQ(FgShapeClip(line.get(), &insideOut, out.get()), FG_INVALID_ENVELOPE);
  EXPECT_EQ(FgShapeClip(line.get(), &flat, out.get()), FG_INVALID_RESULT);
  EXPECT_EQ(FgShapeClip(line.get(), nullptr, out.get()), FG_NULL_POINTER);
  FgShape junk{};
  EXPECT_EQ(FgShapeClip(&junk, &miss, out.get()), FG_INVALID_SHAPE);
  auto nil = makeShape();
  EXPECT_EQ(FgShapeClip(nil.get(), &miss, out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
}

TEST(SetClip, PointsLinesAndAreas) {
  const VK_ENVELOPE r{5, 5, 15, 15};
  auto out = makeShape();
  // The last list holds the measures. The surviving point (5,10) is the second one, so its measure
  // 8 has to move to index 0 with it.
  auto points = shapeOf(FG_SHAPE_MULTIPOINT, {{1, 1}, {5, 10}, {20, 20}}, {}, {7, 8, 9});
  ASSERT_EQ(FgShapeClip(points.get(), &r, out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_POINT);  // one point left, on a side
  EXPECT_EQ(pointsOf(*out), pts({{5, 10}}));
  ASSERT_NE(out->mvals, nullptr);
  EXPECT_EQ(out->mvals[0], 8);

  // A measured line cut at both sides: measures interpolated there.
  auto line = shapeOf(FG_SHAPE_LINE, {{0, 10}, {20, 10}}, {}, {0, 200});
  ASSERT_EQ(FgShapeClip(line.get(), &r, out.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*out), pts({{5, 10}, {15, 10}}));
  ASSERT_NE(out->mvals, nullptr);
  // The measure grows by 10 per unit of x, from 0 to 200 over 20 units, so the cuts at x = 5 and x
  // = 15 get 50 and 150.
  EXPECT_EQ(out->mvals[0], 50);
  EXPECT_EQ(out->mvals[1], 150);

  // A line leaving and re-entering: two parts.
  auto zigzag = makeOf(FG_SHAPE_LINE, {{{6, 6}, {20, 8}, {6, 10}}});
  ASSERT_EQ(FgShapeClip(zigzag.get(), &r, out.get()), FG_SUCCESS);
  // The tip at x = 20 lies beyond the side at x = 15. Both legs are cut there at different
  // heights, and the two stretches inside stay unconnected.
  EXPECT_EQ(out->entity, FG_SHAPE_MULTILINE);

  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  ASSERT_EQ(FgShapeClip(area.get(), &r, out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_AREA);
  // The box up to 10 and the rectangle from 5 leave a square of side 5.
  EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), 25.0);
  // The shape as its own output.
  ASSERT_EQ(FgShapeClip(area.get(), &r, area.get()), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(FgsShapeArea(area.get()), 25.0);
}

// A shape against itself: nothing one-sided, everything common.
TEST(SetOverlay, ShapeAgainstItself) {
  std::vector<ShapePtr> shapes;
  shapes.push_back(shapeOf(FG_SHAPE_MULTIPOINT, {{1, 1}, {2, 2}}));
  shapes.push_back(makeOf(FG_SHAPE_LINE, {{{0, 0}, {10, 0}, {10, 10}}}));
  shapes.push_back(makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10), hole(2, 2, 4, 4)}));
  // The same pointer goes in as both arguments, not an equal copy. Expected values are read from
  // the source shape, so one body serves points, lines and an area with a hole.
  for (const ShapePtr& s : shapes) {
    SCOPED_TRACE(s->entity);
    auto out = makeShape();
    ASSERT_EQ(FgShapeDifference(s.get(), s.get(), out.get()), FG_SUCCESS);
    EXPECT_EQ(out->entity, FG_SHAPE_NIL);
    ASSERT_EQ(FgShapeSymmetricalDifference(s.get(), s.get(), out.get()), FG_SUCCESS);
    EXPECT_EQ(out->entity, FG_SHAPE_NIL);
    ASSERT_EQ(FgShapeUnion(s.get(), s.get(), out.get()), FG_SUCCESS);
    EXPECT_EQ(kind(*out), kind(*s));
    EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), FgsShapeArea(s.get()));
    EXPECT_DOUBLE_EQ(FgsShapeLength(out.get()), FgsShapeLength(s.get()));
    int32_t count = 0;
    FgShape** common = nullptr;
    ASSERT_EQ(FgShapeIntersect(s.get(), s.get(), &count, &common), FG_SUCCESS);
    ASSERT_GE(count, 1);
    EXPECT_EQ(kind(*common[0]), kind(*s));
    FgShapeFreeArray(count, common);
  }
}

// Area pieces copied out of the overlay engine: a piece marked for
// verification that fails must fail the call even when later pieces verify,
// and then no piece is left behind.
TEST(SetOverlay, FirstFailingAreaPieceIsTheAnswer) {
  // A bow tie (crossing ring) and two good squares, as engine headers.
  std::vector<POINT> bow = {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}};
  std::vector<POINT> sq1 = box(20, 20, 30, 30), sq2 = box(40, 40, 50, 50);
  // Builds a header that borrows the vector's buffer. The vector must outlive the header and must
  // not be resized, and the header must not be freed as a shape. The area is left at zero.
  auto header = [](std::vector<POINT>& p) {
    FgShape h{};
    h.points = p.data();
    h.num_points = h.capacity = static_cast<int32_t>(p.size());
    h.entity = FG_SHAPE_AREA;
    // Marks the piece as not yet verified, which is what makes the copy verify it.
    h.flags = FG_FLAG_VERIFY_PENDING;
    return h;
  };
  FgShape bad = header(bow), good1 = header(sq1), good2 = header(sq2);
  auto f = makeShape(), c = makeShape(), s = makeShape();
  // The bad piece is placed between good ones: sides (0,0)-(10,10) and (10,0)-(0,10) of its ring
  // cross at (5,5). A later success must not overwrite its failure code.
  FgsOverlayResult result{nullptr, &good1, &bad, &good2};  // common, first-only, second-only
  // The outputs are passed as first-only, common, second-only, which is not the field order of the
  // result struct.
  const int rc = setops::copyAreaPieces(result, f.get(), c.get(), s.get());
  EXPECT_NE(rc, FG_SUCCESS);
  // The good pieces must be gone too: a failed call leaves no partial answer in any of the three
  // outputs.
  for (FgShape* out : {f.get(), c.get(), s.get()}) EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  // All good: every piece verified and unmarked.
  FgsOverlayResult fine{nullptr, &good1, &good2, nullptr};
  ASSERT_EQ(setops::copyAreaPieces(fine, f.get(), c.get(), s.get()), FG_SUCCESS);
  // The first-only piece is the square from 40 to 50. Its header carried no area, so the 100 was
  // worked out during the call.
  EXPECT_DOUBLE_EQ(f->area, 100.0);
  EXPECT_EQ(f->flags & FG_FLAG_VERIFY_PENDING, 0);
  // A null piece in the result gives a nil output and is no error.
  EXPECT_EQ(s->entity, FG_SHAPE_NIL);
}

}  // namespace
}  // namespace vak::geometry::test
