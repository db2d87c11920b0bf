// Clipping lines by an area, the line overlay and the point union.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <vector>

#include "overlay_fixtures.h"

namespace vak::geometry::test {
namespace {

// Owns one overlay result for the length of a scope. The destructor frees it even when a failed
// ASSERT_ leaves the test early, so the shapes reached through r must not be used after the Result
// goes away.
struct Result {
  // The braces zero the structure, so the free in the destructor also has a defined value to work
  // on when no overlay call has filled it.
  FgsOverlayResult r{};
  ~Result() { FgsOverlayResultFree(&r); }
};

// Builds a line from its parts and checks it before a test relies on it. The check is an EXPECT_,
// because the fatal ASSERT_ forms need a function returning void; a bad shape is therefore
// reported, yet still handed back.
ShapePtr line(std::vector<std::vector<POINT>> parts) {
  auto s = makeOf(FG_SHAPE_LINE, parts, false);
  EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  return s;
}

// One row of the clip table: the line's parts, then the total length and number of parts expected
// on each side of the area's boundary.
struct ClipCase {
  const char* name;
  std::vector<std::vector<POINT>> path;
  double inside, outside;  // lengths; 0: no shape
  // Compared only when the shape on that side exists; for a side without a shape the length of 0
  // is the real check.
  int inside_parts, outside_parts;
};

// Settles what counts as inside when the line runs on the boundary. The 6 units along the side x =
// 10 go with the rest of the line: inside if it comes from (5,5), outside if it comes from (15,5).
// Touching the corner (10,10) from outside does not split the line, so one outside part remains.
TEST(AreaClip, DecisionRules) {
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  const ClipCase cases[] = {
      {"crosses once", {{{5, 5}, {15, 5}}}, 5, 5, 1, 1},
      {"passes through", {{{-0 + 1, 20}, {1, 12}}}, 0, 8, 0, 1},
      {"along a side from inside", {{{5, 5}, {10, 2}, {10, 8}, {5, 5}}}, 6 + 2 * std::hypot(5, 3), 0, 1, 0},
      {"along a side from outside",
       {{{15, 5}, {10, 2}, {10, 8}, {15, 5}}},
       0,
       6 + 2 * std::hypot(5, 3),
       0,
       1},
      {"touches a vertex from outside",
       {{{15, 15}, {10, 10}, {15, 12}}},
       0,
       std::hypot(5, 5) + std::hypot(5, 2),
       0,
       1},
      {"two parts", {{{2, 2}, {4, 4}}, {{20, 2}, {24, 4}}}, std::hypot(2, 2), std::hypot(4, 2), 1, 1},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = line(c.path);
    Result res;
    ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
    // Although the line is the second argument, its inside goes to common and its outside to
    // first_only. Nothing of the area is returned, so second_only stays null.
    EXPECT_EQ(res.r.second_only, nullptr);
    // A missing shape counts as length 0, so one comparison covers both a null side and a measured
    // one. The tolerance is for the square roots in the slanting lengths.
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

// The side x = 10 cuts the segment from x = 5 to x = 15 halfway. The new vertex therefore gets z
// 100 + (200 - 100) / 2 = 150 and measure 0 + (10 - 0) / 2 = 5.
TEST(AreaClip, CrossingCarriesInterpolatedZAndMeasure) {
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto l = shapeOf(FG_SHAPE_LINE, {{5, 5}, {15, 5}}, {100, 200}, {0, 10});
  FgsNvelop(l.get());
  Result res;
  ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
  ASSERT_NE(res.r.common, nullptr);
  // Fatal, because the checks below index the second point, which is the crossing that ends the
  // inside piece.
  ASSERT_EQ(res.r.common->num_points, 2);
  EXPECT_EQ(res.r.common->points[1], (POINT{10, 5}));
  EXPECT_EQ(res.r.common->zvals[1], 150);
  EXPECT_EQ(res.r.common->mvals[1], 5);
}

// The segment starts with measure 0 and ends with -1, which stands for no measure. The crossing
// must take -1 itself; treating it as a number would give -0.5 halfway.
TEST(AreaClip, CrossingOnUnmeasuredSegmentHasNoMeasure) {
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto l = shapeOf(FG_SHAPE_LINE, {{5, 5}, {15, 5}}, {}, {0, -1});
  FgsNvelop(l.get());
  Result res;
  ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
  ASSERT_NE(res.r.first_only, nullptr);
  // The outside piece starts at the crossing (10,5), so index 0 is the computed vertex and not one
  // of the line's own points.
  EXPECT_EQ(res.r.first_only->mvals[0], -1);
}

// The area ends at (10,10) and the line begins at (20,20), so no boundary can be crossed. The line
// must come back point for point, with no vertex added.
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
  // The return value is the number of pieces handed out, so 0 here means that nothing lies inside.
  EXPECT_EQ(FgsAreaClipEach(
                area.get(), l.get(), scratch.get(), [](void*, FgShape*) { return 0; }, nullptr),
            0);
}

// The line leaves at x = 10 after 8 units on y = 5 and comes back at x = 10 for 5 units on y = 8,
// which gives the lengths 8 and 5 in that order.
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
        // The lambda captures nothing so that it can convert to a plain function pointer; the
        // vector reaches it through the void pointer given as the last argument. The length is
        // taken during the call, and the piece's pointer is not kept.
        static_cast<std::vector<double>*>(d)->push_back(FgsShapeLength(s));
        return 0;
      },
      &lengths);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(lengths, (std::vector<double>{8, 5}));
  // The scratch shape is required. Without it the call returns an error code in place of a count.
  EXPECT_EQ(FgsAreaClipEach(
                area.get(), l.get(), nullptr, [](void*, FgShape*) { return 0; }, nullptr),
            FG_NULL_POINTER);
}

TEST(AreaClip, ManyCrossingsGrowTheList) {
  // A comb crossing the boundary far more often than any fixed list holds.
  std::vector<POINT> zig;
  // Points alternate between y 15 (even i) and y 5 (odd i), so each of the 2999 segments crosses
  // the side y = 10. The x values run from 100 to 3099, well within the area, so the other sides
  // play no part.
  for (int i = 0; i < 3000; ++i) zig.push_back(POINT{100 + i, (i % 2) ? 5 : 15});
  auto area = makeOf(FG_SHAPE_AREA, {box(0, 0, 4000, 10)});
  auto l = line({zig});
  Result res;
  ASSERT_EQ(FgsAreaClip(area.get(), l.get(), &res.r), FG_SUCCESS);
  ASSERT_NE(res.r.common, nullptr);
  // Each of the 1500 odd points lies inside between two outside neighbours, except the last, which
  // ends the line. Each makes a part of its own.
  EXPECT_EQ(FgsShapeNumParts(res.r.common), 1500);
  // Each crossing is rounded to whole units.
  EXPECT_NEAR(FgsShapeLength(res.r.common) + FgsShapeLength(res.r.first_only), FgsShapeLength(l.get()),
              0.1 * 3000);
}

// The basic ways two plane lines can meet, each in its own scope so that its Result is freed
// before the next case. Shared stretches go to common, the rest of each line to first_only and
// second_only, and single meeting points to cross.
TEST(LineOverlay, Cases) {
  {
    SCOPED_TRACE("crossing");
    auto a = line({{{0, 5}, {10, 5}}});
    auto b = line({{{5, 0}, {5, 10}}});
    Result res;
    // Starts as null and is expected to stay null in the cases below where the lines have no
    // separate meeting point.
    FgShape* cross = nullptr;
    ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
    EXPECT_EQ(res.r.common, nullptr);
    ASSERT_NE(res.r.first_only, nullptr);
    // Both lines gain the meeting point (5,5) as a vertex, but neither is broken into parts there.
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
    // The lines share x 5 to 10. That leaves 5 units of the first line, and 5 along the axis plus
    // 5 upwards, 10 in all, of the second.
    EXPECT_DOUBLE_EQ(FgsShapeLength(res.r.common), 5.0);
    ASSERT_NE(res.r.first_only, nullptr);
    EXPECT_DOUBLE_EQ(FgsShapeLength(res.r.first_only), 5.0);
    ASSERT_NE(res.r.second_only, nullptr);
    EXPECT_DOUBLE_EQ(FgsShapeLength(res.r.second_only), 10.0);
    // The ends of the shared stretch, (5,0) and (10,0), belong to common and are not reported as
    // crossings.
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
    // Meeting only at end points still counts as a crossing. The point is already a vertex of both
    // lines, so their point lists stay as they were.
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

TEST(LineOverlay, EndOfSharedStretchIsNoCrossing) {
  // Where the lines stop running together at a vertex of the first line,
  // that vertex lies on the common lines and is no crossing point, whichever
  // way the first line runs and whichever segment of the second line holds
  // the end; a real crossing elsewhere is still reported.
  struct Case {
    const char* name;
    std::vector<POINT> a, b;
    // Points expected in cross. In the first two cases the slanting segment from (20,0) to (30,10)
    // reaches y = 5 at x = 25, the one real crossing; an empty list means that none may be
    // reported.
    std::vector<POINT> crossings;
  } cases[] = {
      {"stretch ends at an inner vertex",
       {{0, 0}, {20, 0}, {30, 10}},
       {{10, 0}, {20, 0}, {20, 5}, {40, 5}},
       {{25, 5}}},
      {"the same, first line reversed",
       {{30, 10}, {20, 0}, {0, 0}},
       {{10, 0}, {20, 0}, {20, 5}, {40, 5}},
       {{25, 5}}},
      {"stretch ends at the first line's end", {{0, 0}, {20, 0}}, {{10, 0}, {20, 0}, {20, 5}}, {}},
      {"whole first segment shared, second line goes on", {{5, 0}, {15, 0}, {15, 10}}, {{0, 0}, {20, 0}}, {}},
      {"second line's vertex inside the first segment",
       {{0, 0}, {20, 0}, {20, 10}},
       {{10, 0}, {20, 0}, {30, 0}},
       {}},
      {"shared from the first line's start", {{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {20, 0}}, {}},
      {"second line's end on the first segment",
       {{0, 0}, {20, 0}, {20, 10}},
       {{20, 0}, {10, 0}, {10, 5}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = line({c.a});
    auto b = line({c.b});
    Result res;
    FgShape* cross = nullptr;
    ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
    // Every case has a shared stretch, so a missing common shape means the overlap was not found
    // and the crossing check would prove little.
    ASSERT_NE(res.r.common, nullptr);
    // A null cross is read as an empty list, so cases without crossings need no branch of their
    // own.
    EXPECT_EQ(cross ? pointsOf(*cross) : std::vector<POINT>{}, c.crossings);
  }
}

TEST(LineOverlay, ManyCrossingsOnOneSegment) {
  // One long segment crossed by a comb: far more than 99 nodes on a segment.
  std::vector<POINT> comb;
  // Neighbouring points are 2 apart in x and lie on either side of y = 10, so the 399 segments
  // cross it at x = 11, 13, 15 and so on: whole and distinct values that rounding cannot merge.
  for (int i = 0; i < 400; ++i) comb.push_back(POINT{10 + i * 2, (i % 2) ? 0 : 20});
  auto a = line({{{0, 10}, {1000, 10}}});
  auto b = line({comb});
  Result res;
  FgShape* cross = nullptr;
  ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(cross->num_points, 399);
  EXPECT_EQ(FgsShapeNumParts(res.r.first_only), 1);
  // The 2 end points plus 399 crossings, all in one part.
  EXPECT_EQ(res.r.first_only->num_points, 401);
}

// Lines with z for the overlay in space: points (x, y, z).
struct P3 {
  int32_t x, y, z;
  // Lets EXPECT_EQ compare whole vectors of points, z included.
  bool operator==(const P3&) const = default;
};
// GoogleTest finds this operator through the type's namespace and uses it to print readable points
// when a comparison fails.
std::ostream& operator<<(std::ostream& os, const P3& p) {
  return os << "(" << p.x << "," << p.y << "," << p.z << ")";
}

// Fills a line with z by hand, without the verification that line() runs, so repeated points and
// vertical steps reach the overlay as written.
ShapePtr line3(std::vector<P3> pts) {
  ShapePtr s = makeShape();
  const int32_t n = static_cast<int32_t>(pts.size());
  EXPECT_EQ(FgsShapeAllocate(s.get(), n, 1, 0), FG_SUCCESS);
  // The minimum starts at the largest value so that the first point replaces it. The maximum
  // starts at 0, which fits only points whose x and y are not negative; new cases must keep to
  // that.
  ENVELOPE e{INT32_MAX, INT32_MAX, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    const P3& p = pts[static_cast<size_t>(i)];
    s->points[i] = POINT{p.x, p.y};
    s->zvals[i] = p.z;
    e = ENVELOPE{std::min(e.minx, p.x), std::min(e.miny, p.y), std::max(e.maxx, p.x), std::max(e.maxy, p.y)};
  }
  s->num_points = n;
  s->entity = FG_SHAPE_LINE;
  s->envelope = e;  // set here: the clean-up would drop repeated points some cases need
  return s;
}

// Flattens a shape into one list across its parts. A null shape gives an empty list, which is how
// the tables write that no shape is expected, and a shape without z reads as height 0.
std::vector<P3> points3(const FgShape* s) {
  std::vector<P3> out;
  if (s == nullptr) return out;
  for (int32_t i = 0; i < s->num_points; ++i)
    out.push_back(P3{s->points[i].x, s->points[i].y, s->zvals ? s->zvals[i] : 0});
  return out;
}

// With z, lines meet only where their heights agree too. On the slope from (0,10,0) to (10,10,10)
// the height at x = 5 is 5, so a line passing there at z 5 crosses it, while one at z 7 over a
// like slope leaves both lines untouched.
TEST(LineOverlay, LinesWithZMeetInSpace) {
  struct Case {
    const char* name;
    std::vector<P3> a, b;
    // Compared point by point in order, so direction matters. Where a line is left in two pieces,
    // the expected list has the entry {-1, 0, 0} between them.
    std::vector<P3> common, first_only, second_only, crossings;  // empty: no shape
  } cases[] = {
      {"crossing in plan at other heights",
       {{0, 5, 5}, {10, 5, 5}},
       {{5, 0, 7}, {5, 10, 7}},
       {},
       {{0, 5, 5}, {10, 5, 5}},
       {{5, 0, 7}, {5, 10, 7}},
       {}},
      {"crossing at one height",
       {{0, 5, 5}, {10, 5, 5}},
       {{5, 0, 5}, {5, 10, 5}},
       {},
       {{0, 5, 5}, {5, 5, 5}, {10, 5, 5}},
       {{5, 0, 5}, {5, 5, 5}, {5, 10, 5}},
       {{5, 5, 5}}},
      {"crossing a sloping segment at its height",
       {{0, 10, 0}, {10, 10, 10}},
       {{5, 5, 5}, {5, 15, 5}},
       {},
       {{0, 10, 0}, {5, 10, 5}, {10, 10, 10}},
       {{5, 5, 5}, {5, 10, 5}, {5, 15, 5}},
       {{5, 10, 5}}},
      {"end on a sloping segment below it",
       {{0, 0, 0}, {10, 0, 10}},
       {{5, 0, 7}, {5, 10, 7}},
       {},
       {{0, 0, 0}, {10, 0, 10}},
       {{5, 0, 7}, {5, 10, 7}},
       {}},
      {"running together in plan at other heights",
       {{0, 0, 0}, {10, 0, 0}},
       {{5, 0, 3}, {15, 0, 3}},
       {},
       {{0, 0, 0}, {10, 0, 0}},
       {{5, 0, 3}, {15, 0, 3}},
       {}},
      {"running together in space",
       {{0, 0, 0}, {10, 0, 10}},
       {{5, 0, 5}, {15, 0, 15}},
       {{5, 0, 5}, {10, 0, 10}},
       {{0, 0, 0}, {5, 0, 5}},
       {{10, 0, 10}, {15, 0, 15}},
       {}},
      {"on the segment by the rounded offset",
       // (0,0,0)-(3,0,1): x 1 lies at z 0 (1/3 rounds down), x 2 at z 1.
       {{0, 0, 0}, {3, 0, 1}},
       {{1, 0, 0}, {2, 0, 1}},
       {{1, 0, 0}, {2, 0, 1}},
       {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {2, 0, 1}, {3, 0, 1}},
       {},
       {}},
      {"end to end at other heights",
       {{0, 0, 0}, {10, 0, 0}},
       {{10, 0, 5}, {10, 10, 5}},
       {},
       {{0, 0, 0}, {10, 0, 0}},
       {{10, 0, 5}, {10, 10, 5}},
       {}},
      {"end to end at one height",
       {{0, 0, 0}, {10, 0, 0}},
       {{10, 0, 0}, {10, 10, 0}},
       {},
       {{0, 0, 0}, {10, 0, 0}},
       {{10, 0, 0}, {10, 10, 0}},
       {{10, 0, 0}}},
      {"the same segment at one height",
       {{0, 0, 4}, {10, 0, 4}, {10, 10, 4}},
       {{0, 0, 4}, {10, 0, 4}},
       {{0, 0, 4}, {10, 0, 4}},
       {{10, 0, 4}, {10, 10, 4}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = line3(c.a);
    auto b = line3(c.b);
    Result res;
    FgShape* cross = nullptr;
    ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
    EXPECT_EQ(points3(res.r.common), c.common);
    EXPECT_EQ(points3(res.r.first_only), c.first_only);
    EXPECT_EQ(points3(res.r.second_only), c.second_only);
    EXPECT_EQ(points3(cross), c.crossings);
  }
}

TEST(LineOverlay, ZeroLengthSegmentAtASharedEndInSpace) {
  // A segment without extent in space (a repeated point) where the other
  // line ends or starts has no direction to compare: refused.
  const std::vector<P3> cases[][2] = {
      {{{0, 0, 0}, {10, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {10, 10, 0}}},  // A's segment at B's start
      {{{10, 0, 0}, {10, 10, 0}}, {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}}},  // B's segment at A's start
      {{{0, 0, 0}, {10, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {10, 0, 0}, {20, 0, 0}}},  // both
  };
  for (const auto& c : cases) {
    auto a = line3(c[0]);
    auto b = line3(c[1]);
    Result res;
    FgShape* cross = nullptr;
    EXPECT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_INTEGRITY_ERROR);
    // A refused overlay must leave nothing behind, neither a result block nor a crossing shape.
    EXPECT_EQ(res.r.block, nullptr);
    EXPECT_EQ(cross, nullptr);
  }
  // A vertical step (same x and y, another z) at a shared end is a segment
  // in space and takes part like any other.
  auto a = line3({{0, 0, 0}, {10, 0, 0}, {10, 0, 5}});
  // Starts at (10,0,5), the top of the first line's vertical step. Its foot (10,0,0) has the same
  // x and y but another height, so only the top is a meeting point.
  auto b = line3({{10, 0, 5}, {10, 10, 5}});
  Result res;
  FgShape* cross = nullptr;
  ASSERT_EQ(FgsLOverlay(a.get(), b.get(), &res.r, &cross), FG_SUCCESS);
  EXPECT_EQ(points3(cross), (std::vector<P3>{{10, 0, 5}}));
}

// Joins two point sets, dropping points that are equal in all their coordinates, and covers the
// inputs that are refused.
TEST(PointUnion, MergesWithoutRepeats) {
  auto a = shapeOf(FG_SHAPE_MULTIPOINT, {{1, 1}, {2, 2}});
  auto b = shapeOf(FG_SHAPE_MULTIPOINT, {{2, 2}, {0, 5}});
  auto out = makeShape();
  // Room for one point only, though the union has three, so the call has to enlarge the output
  // shape.
  ASSERT_EQ(FgsShapeAllocate(out.get(), 1, 0, 0), FG_SUCCESS);
  ASSERT_EQ(FgsUnionPoints(a.get(), b.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_MULTIPOINT);
  // The shared point (2,2) appears once, and the points come out by rising x, not in the order of
  // the inputs.
  EXPECT_EQ(pointsOf(*out), (std::vector<POINT>{{0, 5}, {1, 1}, {2, 2}}));

  auto za = shapeOf(FG_SHAPE_POINT, {{1, 1}}, {3});
  auto zb = shapeOf(FG_SHAPE_POINT, {{1, 1}}, {4});
  auto zout = makeShape();
  ASSERT_EQ(FgsShapeAllocate(zout.get(), 2, 1, 0), FG_SUCCESS);
  ASSERT_EQ(FgsUnionPoints(za.get(), zb.get(), zout.get()), FG_SUCCESS);
  EXPECT_EQ(zout->num_points, 2);  // same x, y with another z stays twice

  auto e1 = shapeOf(FG_SHAPE_POINT, {});
  auto e2 = shapeOf(FG_SHAPE_POINT, {});
  // Two empty inputs are an error and not an empty union.
  EXPECT_EQ(FgsUnionPoints(e1.get(), e2.get(), out.get()), FG_INTEGRITY_ERROR);
  auto l = line({{{0, 0}, {1, 1}}});
  // The second input is checked as well: a line is refused even when the first input is a valid
  // point set.
  EXPECT_EQ(FgsUnionPoints(a.get(), l.get(), out.get()), FG_INVALID_ENTITY);
}

}  // namespace
}  // namespace vak::geometry::test
