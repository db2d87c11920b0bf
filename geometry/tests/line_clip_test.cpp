// Clipping lines by an area, the line overlay and the point union.

#include <gtest/gtest.h>

#include <vector>

#include "overlay_fixtures.h"

namespace vak::geometry::test {
namespace {

// Runs the library's line and point operations on small shapes whose answers can be worked out by
// hand: clipping a line by an area, overlaying two lines and uniting point sets. A clip or overlay
// test builds its inputs, makes the call and reads the pieces out of a Result, where common holds
// what lies in both inputs and first_only and second_only hold what is left over. Result releases
// its pieces when it leaves scope, also when an ASSERT ends the test early, so pointers taken from
// it must not be used after that.
struct Result {
  FgsOverlayResult r{};
  ~Result() { FgsOverlayResultFree(&r); }
};

// Uses EXPECT because a failing ASSERT returns without a value, which does not compile in a
// function that returns a shape. A line that fails verification is therefore reported but still
// handed to the caller.
ShapePtr line(std::vector<std::vector<POINT>> parts) {
  auto s = makeOf(FG_SHAPE_LINE, parts, false);
  EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  return s;
}

// A null piece counts as length 0 and its part count is then not compared, so the counts matter
// only beside a nonzero length.
struct ClipCase {
  const char* name;
  std::vector<std::vector<POINT>> path;
  double inside, outside;  // lengths; 0: no shape
  int inside_parts, outside_parts;
};

TEST(AreaClip, DecisionRules) {
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  // A stretch on the boundary goes to the side the line comes from. The triangle from (5, 5) runs
  // 6 units along x = 10 and counts wholly as inside, 6 + 2 * 5.83 = 17.66; the one from (15, 5)
  // counts the same 17.66 as outside. Touching the corner (10, 10) does not cut a line, which
  // stays one outside part.
  const ClipCase cases[] = {
      {"crosses once", {{{5, 5}, {15, 5}}}, 5, 5, 1, 1},
      {"passes through", {{{-0 + 1, 20}, {1, 12}}}, 0, 8, 0, 1},
      {"along a side from inside", {{{5, 5}, {10, 2}, {10, 8}, {5, 5}}}, 6 + 2 * std::hypot(5, 3), 0, 1, 0},
      {"along a side from outside", {{{15, 5}, {10, 2}, {10, 8}, {15, 5}}}, 0, 6 + 2 * std::hypot(5, 3), 0, 1},
      {"touches a vertex from outside", {{{15, 15}, {10, 10}, {15, 12}}}, 0, std::hypot(5, 5) + std::hypot(5, 2), 0, 1},
      {"two parts", {{{2, 2}, {4, 4}}, {{20, 2}, {24, 4}}}, std::hypot(2, 2), std::hypot(4, 2), 1, 1},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = line(c.path);
    Result res;
    ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
    // The line is the second argument, yet its outside pieces come in first_only. Nothing is
    // reported of the area itself, so second_only stays null.
    EXPECT_EQ(res.r.second_only, nullptr);
    EXPECT_NEAR(res.r.common ? FgsShapeLength(res.r.common) : 0, c.inside, 1e-9);
    EXPECT_NEAR(res.r.first_only ? FgsShapeLength(res.r.first_only) : 0, c.outside, 1e-9);
    if (res.r.common) {
      EXPECT_EQ(FgsShapeNumParts(res.r.common), c.inside_parts);
    }
    if (res.r.first_only) {
      EXPECT_EQ(FgsShapeNumParts(res.r.first_only), c.outside_parts);
    }
  }
}

TEST(AreaClip, CrossingCarriesInterpolatedZAndMeasure) {
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto l = shapeOf(FG_SHAPE_LINE, {{5, 5}, {15, 5}}, {100, 200}, {0, 10});
  FgsNvelop(l.get());
  Result res;
  ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
  ASSERT_NE(res.r.common, nullptr);
  ASSERT_EQ(res.r.common->num_points, 2);
  // The crossing lies halfway between x = 5 and x = 15, so z is 100 + 0.5 * 100 = 150 and the
  // measure is 0 + 0.5 * 10 = 5.
  EXPECT_EQ(res.r.common->points[1], (POINT{10, 5}));
  EXPECT_EQ(res.r.common->zvals[1], 150);
  EXPECT_EQ(res.r.common->mvals[1], 5);
}

TEST(AreaClip, CrossingOnUnmeasuredSegmentHasNoMeasure) {
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto l = shapeOf(FG_SHAPE_LINE, {{5, 5}, {15, 5}}, {}, {0, -1});
  FgsNvelop(l.get());
  Result res;
  ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
  ASSERT_NE(res.r.first_only, nullptr);
  // The outside piece starts at the crossing. One end of the segment has -1, the mark for no
  // measure, so the crossing gets -1 too; treating the mark as a number would give -0.5 halfway.
  EXPECT_EQ(res.r.first_only->mvals[0], -1);
}

TEST(AreaClip, EnvelopesApartGiveTheWholeLineOutside) {
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto l = line({{{20, 20}, {30, 25}}});
  Result res;
  ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
  EXPECT_EQ(res.r.common, nullptr);
  ASSERT_NE(res.r.first_only, nullptr);
  EXPECT_EQ(pointsOf(*res.r.first_only), pointsOf(*l));
  auto scratch = makeShape();
  ASSERT_EQ(FgsShapeAllocate(scratch.get(), 4, 0, 0), FG_SUCCESS);
  EXPECT_EQ(FgsAreaClipEach(area.get(), l.get(), scratch.get(), [](void*, FgShape*) { return 0; }, nullptr), 0);
}

TEST(AreaClip, EachHandsOutInsidePieces) {
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  // In, out, in again: two inside pieces, handed out in order.
  auto l = line({{{2, 5}, {20, 5}, {20, 8}, {5, 8}}});
  auto scratch = makeShape();
  ASSERT_EQ(FgsShapeAllocate(scratch.get(), 1, 0, 0), FG_SUCCESS);  // grown as needed
  std::vector<double> lengths;
  const int n = FgsAreaClipEach(
      area.get(), l.get(), scratch.get(),
      [](void* d, FgShape* s) {
        // The lambda captures nothing, so the vector comes in through the void pointer. Storing
        // the length instead of the shape pointer keeps the test independent of what happens to
        // the piece after the call.
        static_cast<std::vector<double>*>(d)->push_back(FgsShapeLength(s));
        return 0;
      },
      &lengths);
  EXPECT_EQ(n, 2);
  // The way out runs from x = 2 to the side at x = 10, length 8; the way back in runs from x = 10
  // to x = 5, length 5.
  EXPECT_EQ(lengths, (std::vector<double>{8, 5}));
  EXPECT_EQ(FgsAreaClipEach(area.get(), l.get(), nullptr, [](void*, FgShape*) { return 0; }, nullptr), FG_NULL_POINTER);
}

TEST(AreaClip, ManyCrossingsGrowTheList) {
  // A comb crossing the boundary far more often than any fixed list holds.
  std::vector<POINT> zig;
  // Even points lie outside at y = 15 and odd ones inside at y = 5, so each of the 2,999 segments
  // crosses the side y = 10 once.
  for (int i = 0; i < 3000; ++i) zig.push_back(POINT{100 + i, (i % 2) ? 5 : 15});
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 4000, 10)});
  auto l = line({zig});
  Result res;
  ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
  ASSERT_NE(res.r.common, nullptr);
  // Each odd point gives one inside piece. The last point, i = 2999, is odd, so the last piece
  // ends at that point and not at a crossing.
  EXPECT_EQ(FgsShapeNumParts(res.r.common), 1500);
  // Each crossing is rounded to whole units.
  EXPECT_NEAR(FgsShapeLength(res.r.common) + FgsShapeLength(res.r.first_only), FgsShapeLength(l.get()), 0.1 * 3000);
}

TEST(LineOverlay, Cases) {
  {
    SCOPED_TRACE("crossing");
    auto a = line({{{0, 5}, {10, 5}}});
    auto b = line({{{5, 0}, {5, 10}}});
    Result res;
    FgShape* cross = nullptr;
    ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
    EXPECT_EQ(res.r.common, nullptr);
    ASSERT_NE(res.r.first_only, nullptr);
    // A crossing adds a vertex to both lines but does not split them into parts.
    EXPECT_EQ(pointsOf(*res.r.first_only), (std::vector<POINT>{{0, 5}, {5, 5}, {10, 5}}));
    EXPECT_EQ(pointsOf(*res.r.second_only), (std::vector<POINT>{{5, 0}, {5, 5}, {5, 10}}));
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(cross->entity, FG_SHAPE_POINT);
    EXPECT_EQ(pointsOf(*cross), (std::vector<POINT>{{5, 5}}));
  }
  {
    SCOPED_TRACE("identical");
    auto a = line({{{0, 0}, {10, 0}, {10, 10}}});
    auto b = line({{{0, 0}, {10, 0}, {10, 10}}});
    Result res;
    FgShape* cross = nullptr;
    ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
    ASSERT_NE(res.r.common, nullptr);
    EXPECT_DOUBLE_EQ(FgsShapeLength(res.r.common), 20.0);
    EXPECT_EQ(res.r.first_only, nullptr);
    EXPECT_EQ(res.r.second_only, nullptr);
    EXPECT_EQ(cross, nullptr);
  }
  {
    SCOPED_TRACE("partial overlap");
    auto a = line({{{0, 0}, {10, 0}}});
    auto b = line({{{5, 0}, {15, 0}, {15, 5}}});
    Result res;
    FgShape* cross = nullptr;
    ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
    ASSERT_NE(res.r.common, nullptr);
    // The shared stretch is x = 5 to 10. The first line keeps 0 to 5; the second keeps 10 to 15
    // and its 5 units upwards, 10 in all. The ends of a shared stretch are not reported as
    // crossings.
    EXPECT_DOUBLE_EQ(FgsShapeLength(res.r.common), 5.0);
    ASSERT_NE(res.r.first_only, nullptr);
    EXPECT_DOUBLE_EQ(FgsShapeLength(res.r.first_only), 5.0);
    ASSERT_NE(res.r.second_only, nullptr);
    EXPECT_DOUBLE_EQ(FgsShapeLength(res.r.second_only), 10.0);
    EXPECT_EQ(cross, nullptr);
  }
  {
    SCOPED_TRACE("end to end");
    auto a = line({{{0, 0}, {10, 0}}});
    auto b = line({{{10, 0}, {10, 10}}});
    Result res;
    FgShape* cross = nullptr;
    ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
    EXPECT_EQ(res.r.common, nullptr);
    EXPECT_EQ(pointsOf(*res.r.first_only), pointsOf(*a));
    EXPECT_EQ(pointsOf(*res.r.second_only), pointsOf(*b));
    ASSERT_NE(cross, nullptr);
    // Meeting at an end does count as a crossing, but (10, 0) is already a vertex of both lines,
    // so their points come back unchanged.
    EXPECT_EQ(pointsOf(*cross), (std::vector<POINT>{{10, 0}}));
  }
  {
    SCOPED_TRACE("apart");
    auto a = line({{{0, 0}, {10, 0}}});
    auto b = line({{{0, 5}, {10, 5}}});
    Result res;
    FgShape* cross = nullptr;
    ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
    EXPECT_EQ(res.r.common, nullptr);
    EXPECT_EQ(cross, nullptr);
    EXPECT_EQ(pointsOf(*res.r.first_only), pointsOf(*a));
  }
}

TEST(LineOverlay, ManyCrossingsOnOneSegment) {
  // One long segment crossed by a comb: far more than 99 nodes on a segment.
  std::vector<POINT> comb;
  // Neighbours are 2 apart in x and lie 10 above or below the long segment, so the crossings fall
  // on whole units, x = 11, 13 and so on, and rounding cannot merge them.
  for (int i = 0; i < 400; ++i) comb.push_back(POINT{10 + i * 2, (i % 2) ? 0 : 20});
  auto a = line({{{0, 10}, {1000, 10}}});
  auto b = line({comb});
  Result res;
  FgShape* cross = nullptr;
  ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(cross->num_points, 399);
  EXPECT_EQ(FgsShapeNumParts(res.r.first_only), 1);
  // The two ends and the 399 crossings.
  EXPECT_EQ(res.r.first_only->num_points, 401);
}

TEST(PointUnion, MergesWithoutRepeats) {
  auto a = shapeOf(FG_SHAPE_MULTIPOINT, {{1, 1}, {2, 2}});
  auto b = shapeOf(FG_SHAPE_MULTIPOINT, {{2, 2}, {0, 5}});
  auto out = makeShape();
  // Room for one point while the union has three, so the call must grow its output.
  ASSERT_EQ(FgsShapeAllocate(out.get(), 1, 0, 0), FG_SUCCESS);
  ASSERT_EQ(FgsUnionPoints(a.get(), b.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_MULTIPOINT);
  // The points come out by rising x, not in input order: (0, 5) is last in b but first here.
  EXPECT_EQ(pointsOf(*out), (std::vector<POINT>{{0, 5}, {1, 1}, {2, 2}}));

  auto za = shapeOf(FG_SHAPE_POINT, {{1, 1}}, {3});
  auto zb = shapeOf(FG_SHAPE_POINT, {{1, 1}}, {4});
  auto zout = makeShape();
  ASSERT_EQ(FgsShapeAllocate(zout.get(), 2, 1, 0), FG_SUCCESS);
  ASSERT_EQ(FgsUnionPoints(za.get(), zb.get(), zout.get()), FG_SUCCESS);
  EXPECT_EQ(zout->num_points, 2);  // same x, y with another z stays twice

  auto e1 = shapeOf(FG_SHAPE_POINT, {});
  auto e2 = shapeOf(FG_SHAPE_POINT, {});
  // Two empty inputs give an error status, not an empty shape.
  EXPECT_EQ(FgsUnionPoints(e1.get(), e2.get(), out.get()), FG_INTEGRITY_ERROR);
  auto l = line({{{0, 0}, {1, 1}}});
  EXPECT_EQ(FgsUnionPoints(a.get(), l.get(), out.get()), FG_INVALID_ENTITY);
}

}  // namespace
}  // namespace vak::geometry::test
