// Shape verification: status codes, normal form and the rebuild of touching
// rings.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_shapes.h"
#include "verify/ring_variants.h"

using vak::geometry::test::pointsOf;
using vak::geometry::test::shapeOf;

namespace {

constexpr int16_t A = FG_SHAPE_AREA;
constexpr int16_t SL = FG_SHAPE_SIMPLE_LINE;

struct Case {
  const char* name;
  int16_t entity;
  std::initializer_list<POINT> pts;
  int want;
};

TEST(Verify, StatusCodes) {
  const Case cases[] = {
      {"self-crossing line is valid", FG_SHAPE_LINE, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, FG_SUCCESS},
      {"self-crossing simple line", SL, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, FG_SELF_INTERSECTION},
      {"simple line parts end to end", SL, {{0, 0}, {10, 0}, {-1, 0}, {10, 0}, {20, 5}}, FG_SUCCESS},
      {"simple line part end on a middle",
       SL,
       {{0, 0}, {10, 0}, {20, 0}, {-1, 0}, {10, 0}, {10, 5}},
       FG_SELF_INTERSECTION},
      {"closed simple line", SL, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}, FG_SUCCESS},
      {"spike in a simple line", SL, {{0, 0}, {10, 0}, {5, 0}}, FG_SELF_INTERSECTION},
      {"simple line touching itself", SL, {{0, 5}, {10, 5}, {10, 15}, {5, 5}, {5, 0}}, FG_SELF_INTERSECTION},
      {"square with island",
       A,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}},
       FG_SUCCESS},
      {"island outside",
       A,
       {{0, 0},
        {10, 0},
        {10, 10},
        {0, 10},
        {0, 0},
        {-1, 0},
        {20, 20},
        {20, 30},
        {30, 30},
        {30, 20},
        {20, 20}},
       FG_SUCCESS},
      {"bow tie", A, {{0, 0}, {10, 10}, {10, 0}, {0, 20}, {0, 0}}, FG_SELF_INTERSECTION},
      {"bow tie without area", A, {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, FG_RING_WITHOUT_AREA},
      {"spike in an area", A, {{0, 0}, {10, 0}, {10, 15}, {10, 12}, {0, 10}, {0, 0}}, FG_SELF_INTERSECTION},
      {"overlapping parts",
       A,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {-1, 0}, {2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}},
       FG_PARTS_OVERLAP},
      {"open ring", A, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 1}}, FG_RING_NOT_CLOSED},
      {"too few points", A, {{0, 0}, {10, 0}, {0, 0}}, FG_TOO_FEW_POINTS},
      {"two rings crossing",
       A,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {-1, 0}, {5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}},
       FG_SELF_INTERSECTION},
  };
  for (const Case& c : cases) {
    auto s = shapeOf(c.entity, c.pts);
    EXPECT_EQ(FgsShapeVerify(s.get()), c.want) << c.name;
  }
  EXPECT_EQ(FgsShapeVerify(nullptr), FG_NULL_POINTER);
}

TEST(Verify, LooseIslandInItsOwnPart) {
  // The island sits in another part's outer ring, not in its own.
  auto s = shapeOf(A, {{0, 0},
                       {10, 0},
                       {10, 10},
                       {0, 10},
                       {0, 0},
                       {-1, 0},
                       {20, 0},
                       {30, 0},
                       {30, 10},
                       {20, 10},
                       {20, 0},
                       {2, 2},
                       {2, 8},
                       {8, 8},
                       {8, 2},
                       {2, 2}});
  EXPECT_EQ(FgsShapeVerify(s.get()), FG_HOLE_OUTSIDE_SHELL);
}

TEST(Verify, NormalFormAndMeasures) {
  auto s = shapeOf(
      A, {{0, 0}, {0, 10}, {10, 10}, {10, 10}, {10, 0}, {0, 0}, {2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}});
  ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  EXPECT_EQ(s->num_points, 10);  // the repeated point is gone
  EXPECT_DOUBLE_EQ(s->area, 64.0);
  EXPECT_DOUBLE_EQ(s->length, 40.0 + 24.0);
  EXPECT_GT(FgsShellArea(s->points, s->points + 4), 0.0);
  EXPECT_LT(FgsShellArea(s->points + 5, s->points + 9), 0.0);
  // Verifying the normal form again changes nothing.
  const auto once = pointsOf(*s);
  ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*s), once);

  auto line = shapeOf(FG_SHAPE_LINE, {{0, 0}, {3, 4}});
  ASSERT_EQ(FgsShapeVerify(line.get()), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(line->length, 5.0);
  EXPECT_DOUBLE_EQ(line->area, 0.0);
}

TEST(Verify, TwoSquaresSharingAnEdgeBecomeOneRing) {
  auto s = shapeOf(
      A,
      {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {-1, 0}, {10, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 0}});
  s->capacity = s->num_points;
  ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_AREA);
  EXPECT_DOUBLE_EQ(s->area, 200.0);
  EXPECT_DOUBLE_EQ(s->length, 60.0);
  EXPECT_EQ(s->num_points, 7);
  EXPECT_EQ(s->envelope.maxx, 20);
  for (int32_t i = 0; i < s->num_points; ++i) EXPECT_FALSE(s->points[i].x == 10 && s->points[i].y == 5);
  const auto once = pointsOf(*s);
  ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*s), once);
}

TEST(Verify, RingsTouchingAtAVertex) {
  // Two outer rings meeting at one corner stay two parts.
  auto corner = shapeOf(A, {{0, 0},
                            {10, 0},
                            {10, 10},
                            {0, 10},
                            {0, 0},
                            {-1, 0},
                            {10, 10},
                            {20, 10},
                            {20, 20},
                            {10, 20},
                            {10, 10}});
  ASSERT_EQ(FgsShapeVerify(corner.get()), FG_SUCCESS);
  EXPECT_EQ(corner->entity, FG_SHAPE_MULTIAREA);
  EXPECT_DOUBLE_EQ(corner->area, 200.0);

  // An island touching its outer ring keeps the area.
  auto notch =
      shapeOf(A, {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 0}, {4, 2}, {6, 2}, {5, 0}});
  ASSERT_EQ(FgsShapeVerify(notch.get()), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(notch->area, 100.0 - 2.0);
  const auto once = pointsOf(*notch);
  ASSERT_EQ(FgsShapeVerify(notch.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*notch), once);
}

TEST(Verify, TinyPartTouchingAtAVertexIsNotAnOverlap) {
  // The tiny part (25 18, 26 18, 25 22) meets the large one at its vertex
  // (26 18). The middle of the tiny part's first sloping segment, rounded
  // toward that vertex, is (26 20): outside the tiny part and inside the
  // large one, so no single rounded point decides where the part lies; its
  // vertices do.
  const Case cases[] = {
      {"tiny part at a vertex",
       A,
       {{25, 37},
        {26, 18},
        {42, 10},
        {51, 22},
        {50, 25},
        {25, 37},
        {-1, 0},
        {25, 18},
        {26, 18},
        {25, 22},
        {25, 18}},
       FG_SUCCESS},
      {"tiny part listed first",
       A,
       {{25, 18},
        {26, 18},
        {25, 22},
        {25, 18},
        {-1, 0},
        {25, 37},
        {26, 18},
        {42, 10},
        {51, 22},
        {50, 25},
        {25, 37}},
       FG_SUCCESS},
      {"tiny part at a corner",
       A,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {-1, 0}, {10, 10}, {13, 11}, {11, 13}, {10, 10}},
       FG_SUCCESS},
      // Inside the square, touching the corner: a real overlap, found when
      // the pieces of the touching rings cannot be joined.
      {"tiny part inside at the corner",
       A,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {-1, 0}, {10, 10}, {7, 9}, {9, 7}, {10, 10}},
       FG_RINGS_OVERLAP},
      // Inside the square, apart from it: nesting finds the overlap.
      {"tiny part inside",
       A,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {-1, 0}, {9, 9}, {6, 8}, {8, 6}, {9, 9}},
       FG_PARTS_OVERLAP},
  };
  for (const Case& c : cases) {
    auto s = shapeOf(c.entity, c.pts);
    ASSERT_EQ(FgsShapeVerify(s.get()), c.want) << c.name;
    if (c.want != FG_SUCCESS) continue;
    EXPECT_EQ(s->entity, FG_SHAPE_MULTIAREA) << c.name;
    EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS) << c.name;
  }
}

TEST(Verify, VerticalSegmentAndZClosure) {
  auto vertical = shapeOf(A, {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {0, 0, 5, 5, 5, 0});
  EXPECT_EQ(FgsShapeVerify(vertical.get()), FG_VERTICAL_LINE);
  auto zOpen = shapeOf(A, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {1, 2, 3, 4, 5});
  EXPECT_EQ(FgsShapeVerify(zOpen.get()), FG_RING_NOT_CLOSED);
  auto zClosed = shapeOf(A, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {1, 2, 3, 4, 1});
  EXPECT_EQ(FgsShapeVerify(zClosed.get()), FG_SUCCESS);
  // A simple line with z may pass over itself at another height.
  auto over = shapeOf(SL, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {0, 0, 50, 50});
  EXPECT_EQ(FgsShapeVerify(over.get()), FG_SUCCESS);
  auto through = shapeOf(SL, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {0, 10, 10, 0});
  EXPECT_EQ(FgsShapeVerify(through.get()), FG_SELF_INTERSECTION);
}

// A star-like ring of n points around (cx, cy), counterclockwise.
std::vector<POINT> starRing(int n, double cx, double cy, double r, double wobble) {
  std::vector<POINT> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    const double rr = r * (1.0 + wobble * std::sin(7.0 * a));
    pts.push_back(
        POINT{static_cast<int32_t>(cx + rr * std::cos(a)), static_cast<int32_t>(cy + rr * std::sin(a))});
  }
  pts.push_back(pts.front());
  return pts;
}

vak::geometry::ShapePtr shapeFromRings(const std::vector<std::vector<POINT>>& rings) {
  auto s = vak::geometry::makeShape();
  size_t n = 0;
  for (const auto& r : rings) n += r.size();
  EXPECT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(n), 0, 0), FG_SUCCESS);
  int32_t k = 0;
  for (const auto& r : rings)
    for (const POINT& p : r) s->points[k++] = p;
  s->num_points = k;
  s->entity = FG_SHAPE_AREA;
  return s;
}

TEST(Verify, LargePartsUseTheSameRules) {
  auto outer = starRing(3000, 100000, 100000, 50000, 0.1);
  std::vector<POINT> island = starRing(1200, 100000, 100000, 10000, 0.05);
  std::reverse(island.begin(), island.end());
  auto s = shapeFromRings({outer, island});
  ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  EXPECT_GT(s->area, 0.0);
  EXPECT_EQ(s->num_points, 4202);
}

// Two triangles meeting only at (1000, 1000), with sides that leave it in
// nearly the same direction (cross product -1 at arms of 1e8 units, far past
// the 2^53 that doubles hold exactly): valid, given as two parts and as two
// rings of one part to the generator.
TEST(Verify, NearlyCollinearSidesAtLargeCoordinatesAreExact) {
  const std::vector<POINT> first{{1000, 1000}, {100000999, 100000998}, {1000, 100001000}, {1000, 1000}};
  const std::vector<POINT> second{{1000, 1000}, {100001000, 1000}, {100000998, 100000997}, {1000, 1000}};
  auto s = shapeFromRings({first, {{-1, 0}}, second});
  ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTIAREA);
  EXPECT_GT(s->area, 0.0);

  std::vector<double> xy;
  for (const auto* ring : {&first, &second})
    for (const POINT& p : *ring) {
      xy.push_back(p.x);
      xy.push_back(p.y);
    }
  const int32_t offsets[] = {0, 4};
  auto g = vak::geometry::makeShape();
  ASSERT_EQ(FgShapeGeneratePolygon(8, 2, offsets, xy.data(), nullptr, nullptr, g.get()), FG_SUCCESS);
  EXPECT_EQ(g->entity, FG_SHAPE_MULTIAREA);
}

// Areas as other programs write them: parts of closed rings, the outer ring
// first, one after another (a ring that starts where the one before closed
// shares that point once the repeat is dropped). Verification must not
// depend on where each ring starts, on its direction nor on the order of the
// islands: every variant gets the status of the case, and a valid one the
// area its coordinates give and the same rings (each read from its least
// vertex).
using vak::geometry::test::advance;
using vak::geometry::test::areaOf;
using vak::geometry::test::layout;
using vak::geometry::test::Part;
using vak::geometry::test::Ring;
using vak::geometry::test::ringsOf;
using vak::geometry::test::startedAt;

struct RingCase {
  const char* name;
  std::vector<Part> parts;
  int want;
  double area;            // of a valid case
  bool anyFirst = false;  // every ring of a part may come first, not only the outer one
};

const RingCase kRingCases[] = {
    {"square with island",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}}}},
     FG_SUCCESS,
     64},
    {"island outside in its own part",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{20, 20}, {20, 30}, {30, 30}, {30, 20}, {20, 20}}}},
     FG_SUCCESS,
     200},
    {"island sitting in another part",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
      {{{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}}, {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}}}},
     FG_HOLE_OUTSIDE_SHELL,
     0},
    {"overlapping parts",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}}},
     FG_PARTS_OVERLAP,
     0},
    {"two rings crossing",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}}}},
     FG_SELF_INTERSECTION,
     0},
    {"island reaching out of its outer ring",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{5, 5}, {5, 15}, {8, 15}, {8, 5}, {5, 5}}}},
     FG_SELF_INTERSECTION,
     0},
    {"island crossing its outer ring",
     {{{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}, {0, 0}},
       {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}}}},
     FG_SELF_INTERSECTION,
     0},
    {"spike in an area", {{{{0, 0}, {10, 0}, {10, 15}, {10, 12}, {0, 10}, {0, 0}}}}, FG_SELF_INTERSECTION, 0},
    {"two squares sharing an edge",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{10, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 0}}}},
     FG_SUCCESS,
     200},
    {"parts meeting at a corner",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}}},
     FG_SUCCESS,
     200},
    {"island touching its outer ring",
     {{{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{5, 0}, {4, 2}, {6, 2}, {5, 0}}}},
     FG_SUCCESS,
     98},
    {"tiny part inside at the corner",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{10, 10}, {7, 9}, {9, 7}, {10, 10}}}},
     FG_RINGS_OVERLAP,
     0},
    {"an island touching the outer ring",
     {{{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}}, {{7, 5}, {3, 5}, {5, 10}, {7, 5}}}},
     FG_SUCCESS,
     90},
    {"a second island touching the first",
     {{{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}},
       {{4, 2}, {2, 2}, {3, 5}, {4, 2}},
       {{7, 5}, {3, 5}, {5, 10}, {7, 5}}}},
     FG_SUCCESS,
     87},
    {"two islands touching the outer ring at two points",
     {{{{10, 0}, {10, 10}, {5, 10}, {0, 10}, {0, 0}, {5, 0}, {10, 0}},
       {{6, 7}, {4, 7}, {5, 10}, {6, 7}},
       {{4, 3}, {6, 3}, {5, 0}, {4, 3}}}},
     FG_SUCCESS,
     94},
    {"two islands touching each other",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
       {{8, 8}, {8, 5}, {5, 5}, {8, 8}},
       {{2, 2}, {2, 5}, {5, 5}, {2, 2}}}},
     FG_SUCCESS,
     91},
    {"two islands overlapping",
     {{{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}},
       {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}},
       {{5, 5}, {5, 12}, {12, 12}, {12, 5}, {5, 5}}}},
     FG_SELF_INTERSECTION,
     0},
    // An island closing at a point where the next one starts, touching the
    // outer ring at another vertex.
    {"chained islands, one touching the outer ring",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}, {0, 0}},
       {{1, 4}, {1, 6}, {0, 5}, {1, 4}},
       {{1, 4}, {2, 2}, {3, 3}, {1, 4}}}},
     FG_SUCCESS,
     97.5},
    {"chained islands, one touching a third",
     {{{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}},
       {{8, 8}, {8, 10}, {10, 10}, {8, 8}},
       {{7, 12}, {10, 14}, {8, 10}, {7, 12}},
       {{7, 12}, {4, 12}, {4, 14}, {6, 14}, {7, 12}}}},
     FG_SUCCESS,
     389},
    {"chained islands overlapping",
     {{{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}},
       {{5, 5}, {5, 10}, {10, 10}, {10, 5}, {5, 5}},
       {{5, 5}, {12, 6}, {12, 12}, {6, 12}, {5, 5}}}},
     FG_SELF_INTERSECTION,
     0},
    // Islands touching each other and the outer ring where its rings start:
    // read as one ring, the steps from each ring's end to the next one's
    // start would become sides.
    {"islands touching where the rings start",
     {{{{2, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {2, 0}},
       {{3, 2}, {3, 3}, {2, 2}, {3, 2}},
       {{4, 2}, {3, 3}, {4, 3}, {4, 2}},
       {{2, 0}, {2, 1}, {2, 2}, {1, 2}, {2, 0}}}},
     FG_SUCCESS,
     34},
    {"a chain of islands, two sharing their start",
     {{{{0, 6}, {0, 30}, {36, 30}, {36, 0}, {0, 0}, {0, 6}},
       {{24, 18}, {20, 22}, {20, 19}, {24, 18}},
       {{24, 9}, {24, 12}, {30, 6}, {24, 9}},
       {{18, 15}, {24, 12}, {18, 12}, {18, 15}},
       {{24, 18}, {30, 18}, {24, 12}, {24, 18}}}},
     FG_SUCCESS,
     1038},
    // One closed path passing points more than once.
    {"two triangles sharing a side walked there and back",
     {{{{0, 7}, {0, 15}, {7, 7}, {0, 7}, {7, 7}, {0, 0}, {0, 7}}}},
     FG_SUCCESS,
     52.5},
    {"spikes through a loop",
     {{{{7, 9}, {0, 0}, {12, 2}, {0, 9}, {0, 0}, {12, 9}, {0, 0}, {7, 9}}}},
     FG_SELF_INTERSECTION,
     0},
    // A spike back to its own vertex is a side walked there and back: it
    // dissolves like a side two rings share.
    {"spike to its own vertex",
     {{{{0, 0}, {10, 0}, {10, 10}, {10, 15}, {10, 10}, {0, 10}, {0, 0}}}},
     FG_SUCCESS,
     100},
    // Two rings of equal area, one touched by a third ring outside it, the
    // other touching nothing: whichever comes first, the loop touching
    // nothing lies outside the outer ring and is loose, never dropped.
    {"a loop apart outside an outer ring of equal area",
     {{{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}},
       {{12, 1}, {12, 3}, {1, 3}, {1, 1}, {12, 1}},
       {{11, 8}, {11, 6}, {22, 6}, {22, 8}, {11, 8}}}},
     FG_HOLE_OUTSIDE_SHELL,
     0,
     true},
    // Four triangles fanned from (6 6), each sharing a side with the next:
    // read across two rings, a step between them would become a side.
    {"a fan of four triangles",
     {{{{6, 6}, {12, 12}, {14, 10}, {6, 6}},
       {{6, 6}, {10, 14}, {12, 12}, {6, 6}},
       {{6, 6}, {9, 15}, {10, 14}, {6, 6}},
       {{6, 6}, {8, 16}, {9, 15}, {6, 6}}}},
     FG_SUCCESS,
     36,
     true},
    // Four triangles of equal area round (15 15): three share sides, the
    // fourth only touches; a ring that closes where the next one's side
    // starts must not be read across the two rings.
    {"four triangles round a point, three sharing sides",
     {{{{12, 12}, {15, 12}, {15, 15}, {12, 12}},
       {{18, 15}, {15, 15}, {18, 12}, {18, 15}},
       {{15, 15}, {15, 12}, {18, 12}, {15, 15}},
       {{15, 15}, {15, 18}, {12, 18}, {15, 15}}}},
     FG_SUCCESS,
     18,
     true},
};

// A case prints as its name (in the test's listing too).
void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

// One test per case, so that the large ones (a five-ring part has 311,040
// variants) run beside each other.
class VerifyRingCase : public ::testing::TestWithParam<RingCase> {};

TEST_P(VerifyRingCase, StartsDirectionsAndIslandOrderDoNotMatter) {
  const RingCase& c = GetParam();
  auto base = areaOf(c.parts);
  const int baseRc = FgsShapeVerify(base.get());
  ASSERT_EQ(baseRc, c.want) << c.name;
  const std::vector<Ring> want = c.want == FG_SUCCESS ? ringsOf(*base) : std::vector<Ring>{};

  // Every order of the islands of every part (of all its rings where any may
  // come first), and for each every start and both directions of every ring.
  std::vector<std::vector<size_t>> orders;
  const size_t fixed = c.anyFirst ? 0 : 1;  // rings that keep their place
  for (const Part& part : c.parts) {
    orders.emplace_back();
    for (size_t i = fixed; i < part.size(); ++i) orders.back().push_back(i);
  }
  // All variants, or about VAK_RING_VARIANTS of them picked by a hash of
  // their number, so that no ring's start or direction is left out (the
  // sanitizer build's share).
  size_t total = 1;
  for (const Part& part : c.parts) {
    for (size_t i = 2; i + fixed <= part.size(); ++i) total *= i;
    for (const Ring& r : part) total *= 2 * (r.size() - 1);
  }
  size_t stride = 1;
  if (const char* v = std::getenv("VAK_RING_VARIANTS"); v != nullptr && std::atol(v) > 0)
    stride = std::max<size_t>(1, total / static_cast<size_t>(std::atol(v)));
  size_t seen = 0;
  int variants = 0, failures = 0;
  for (bool moreOrders = true; moreOrders;) {
    std::vector<Part> ordered;
    std::vector<size_t> sizes;
    for (size_t p = 0; p < c.parts.size(); ++p) {
      ordered.push_back(c.anyFirst ? Part{} : Part{c.parts[p][0]});
      for (const size_t i : orders[p]) ordered.back().push_back(c.parts[p][i]);
      for (const Ring& r : ordered.back()) sizes.push_back(r.size() - 1);
    }
    // A start and a direction for every ring.
    std::vector<size_t> limits(sizes);
    limits.insert(limits.end(), sizes.size(), 2);
    std::vector<size_t> counters(limits.size(), 0);
    do {
      if (stride > 1 && (((seen++ + 1) * 0x9E3779B97F4A7C15ull) >> 40) % stride != 0) continue;
      std::vector<Part> variant = ordered;
      size_t k = 0;
      for (Part& part : variant) {
        for (Ring& r : part) {
          r = startedAt(r, counters[k]);
          if (counters[sizes.size() + k] == 1) std::reverse(r.begin(), r.end());
          ++k;
        }
      }
      auto s = areaOf(variant);
      const int rc = FgsShapeVerify(s.get());
      ++variants;
      bool ok = rc == c.want;
      if (ok && rc == FG_SUCCESS) ok = s->area == c.area && ringsOf(*s) == want;
      if (!ok && ++failures <= 3)
        ADD_FAILURE() << c.name << ": " << rc << " (area " << s->area << ") for "
                      << ::testing::PrintToString(layout(variant));
    } while (advance(counters, limits));
    moreOrders = false;
    for (auto& o : orders) {
      if (std::next_permutation(o.begin(), o.end())) {
        moreOrders = true;
        break;
      }
    }
  }
  EXPECT_EQ(failures, 0) << c.name << " (" << variants << " variants)";
}

INSTANTIATE_TEST_SUITE_P(Layouts, VerifyRingCase, ::testing::ValuesIn(kRingCases),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(Verify, ConcurrentVerificationsKeepTheirOwnCallbacks) {
  // A simple line (2D callback) and an area with z (area rules) at once.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          auto s = shapeOf(SL, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {0, 0, 50, 50});
          if (FgsShapeVerify(s.get()) != FG_SUCCESS) ++failures[t];
        } else {
          auto s = shapeOf(SL, {{0, 0}, {10, 10}, {10, 0}, {0, 10}});
          if (FgsShapeVerify(s.get()) != FG_SELF_INTERSECTION) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
