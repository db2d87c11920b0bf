// Shape verification: status codes, normal form and the rebuild of touching
// rings.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "test_shapes.h"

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
      // A spike back to its own vertex is split off as a ring without area and
      // dropped; here it held the part's box, so no ring spans the part.
      {"spike to its own vertex",
       A,
       {{0, 0}, {10, 0}, {10, 10}, {10, 15}, {10, 10}, {0, 10}, {0, 0}},
       FG_HOLE_OUTSIDE_SHELL},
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
// depend on where each ring starts nor on the order of the islands: every
// variant gets the status of the case, and a valid one the same area and
// the same rings (each read from its least vertex).
using Ring = std::vector<POINT>;
using Part = std::vector<Ring>;

struct RingCase {
  const char* name;
  std::vector<Part> parts;
  int want;
};

const RingCase kRingCases[] = {
    {"square with island",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}}}},
     FG_SUCCESS},
    {"island outside in its own part",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{20, 20}, {20, 30}, {30, 30}, {30, 20}, {20, 20}}}},
     FG_SUCCESS},
    {"island sitting in another part",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
      {{{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}}, {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}}}},
     FG_HOLE_OUTSIDE_SHELL},
    {"overlapping parts",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}}},
     FG_PARTS_OVERLAP},
    {"two rings crossing",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}}}},
     FG_SELF_INTERSECTION},
    // No ring spans the part's box.
    {"island reaching out of its outer ring",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{5, 5}, {5, 15}, {8, 15}, {8, 5}, {5, 5}}}},
     FG_HOLE_OUTSIDE_SHELL},
    {"island crossing its outer ring",
     {{{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}, {0, 0}},
       {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}}}},
     FG_SELF_INTERSECTION},
    {"spike in an area", {{{{0, 0}, {10, 0}, {10, 15}, {10, 12}, {0, 10}, {0, 0}}}}, FG_SELF_INTERSECTION},
    {"two squares sharing an edge",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{10, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 0}}}},
     FG_SUCCESS},
    {"parts meeting at a corner",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}}},
     FG_SUCCESS},
    {"island touching its outer ring",
     {{{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{5, 0}, {4, 2}, {6, 2}, {5, 0}}}},
     FG_SUCCESS},
    {"tiny part inside at the corner",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, {{{10, 10}, {7, 9}, {9, 7}, {10, 10}}}},
     FG_RINGS_OVERLAP},
    {"an island touching the outer ring",
     {{{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}}, {{7, 5}, {3, 5}, {5, 10}, {7, 5}}}},
     FG_SUCCESS},
    {"a second island touching the first",
     {{{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}},
       {{4, 2}, {2, 2}, {3, 5}, {4, 2}},
       {{7, 5}, {3, 5}, {5, 10}, {7, 5}}}},
     FG_SUCCESS},
    {"two islands touching the outer ring at two points",
     {{{{10, 0}, {10, 10}, {5, 10}, {0, 10}, {0, 0}, {5, 0}, {10, 0}},
       {{6, 7}, {4, 7}, {5, 10}, {6, 7}},
       {{4, 3}, {6, 3}, {5, 0}, {4, 3}}}},
     FG_SUCCESS},
    {"two islands touching each other",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
       {{8, 8}, {8, 5}, {5, 5}, {8, 8}},
       {{2, 2}, {2, 5}, {5, 5}, {2, 2}}}},
     FG_SUCCESS},
    {"two islands overlapping",
     {{{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}},
       {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}},
       {{5, 5}, {5, 12}, {12, 12}, {12, 5}, {5, 5}}}},
     FG_SELF_INTERSECTION},
    // An island closing at a point where the next one starts, touching the
    // outer ring at another vertex.
    {"chained islands, one touching the outer ring",
     {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}, {0, 0}},
       {{1, 4}, {1, 6}, {0, 5}, {1, 4}},
       {{1, 4}, {2, 2}, {3, 3}, {1, 4}}}},
     FG_SUCCESS},
    {"chained islands, one touching a third",
     {{{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}},
       {{8, 8}, {8, 10}, {10, 10}, {8, 8}},
       {{7, 12}, {10, 14}, {8, 10}, {7, 12}},
       {{7, 12}, {4, 12}, {4, 14}, {6, 14}, {7, 12}}}},
     FG_SUCCESS},
    {"chained islands overlapping",
     {{{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}},
       {{5, 5}, {5, 10}, {10, 10}, {10, 5}, {5, 5}},
       {{5, 5}, {12, 6}, {12, 12}, {6, 12}, {5, 5}}}},
     FG_SELF_INTERSECTION},
};

std::vector<POINT> layout(const std::vector<Part>& parts) {
  std::vector<POINT> pts;
  for (const Part& part : parts) {
    if (!pts.empty()) pts.push_back(POINT{-1, 0});
    for (const Ring& r : part) pts.insert(pts.end(), r.begin(), r.end());
  }
  return pts;
}

// The closed ring started at its vertex k.
Ring startedAt(const Ring& r, size_t k) {
  Ring out(r.begin() + static_cast<std::ptrdiff_t>(k), r.end() - 1);
  out.insert(out.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  return out;
}

// The rings of a verified area, each from its least vertex, sorted.
std::vector<Ring> ringsOf(const FgShape& s) {
  std::vector<Ring> rings;
  for (int32_t b = 0; b < s.num_points;) {
    if (s.points[b].x == -1 && s.points[b].y == 0) {
      ++b;
      continue;
    }
    int32_t e = b + 1;
    while (e < s.num_points && !(s.points[e] == s.points[b])) ++e;
    Ring r(s.points + b, s.points + e);
    std::rotate(
        r.begin(),
        std::min_element(r.begin(), r.end(),
                         [](const POINT& x, const POINT& y) { return x.x != y.x ? x.x < y.x : x.y < y.y; }),
        r.end());
    rings.push_back(std::move(r));
    b = e + 1;
  }
  std::sort(rings.begin(), rings.end(), [](const Ring& x, const Ring& y) {
    return std::lexicographical_compare(
        x.begin(), x.end(), y.begin(), y.end(),
        [](const POINT& a, const POINT& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  });
  return rings;
}

vak::geometry::ShapePtr areaOf(const std::vector<Part>& parts) {
  const std::vector<POINT> pts = layout(parts);
  auto s = vak::geometry::makeShape();
  EXPECT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0), FG_SUCCESS);
  std::copy(pts.begin(), pts.end(), s->points);
  s->num_points = static_cast<int32_t>(pts.size());
  s->entity = A;
  return s;
}

// Steps the counters (each below its limit) to the next combination; false
// after the last.
bool advance(std::vector<size_t>& counters, const std::vector<size_t>& limits) {
  for (size_t k = 0; k < counters.size(); ++k) {
    if (++counters[k] < limits[k]) return true;
    counters[k] = 0;
  }
  return false;
}

TEST(Verify, RingStartsAndIslandOrderDoNotMatter) {
  for (const RingCase& c : kRingCases) {
    auto base = areaOf(c.parts);
    const int baseRc = FgsShapeVerify(base.get());
    EXPECT_EQ(baseRc, c.want) << c.name;
    if (baseRc != c.want) continue;
    const std::vector<Ring> want = c.want == FG_SUCCESS ? ringsOf(*base) : std::vector<Ring>{};

    // Every order of the islands of every part, and for each every start of
    // every ring.
    std::vector<std::vector<size_t>> orders;
    for (const Part& part : c.parts) {
      orders.emplace_back();
      for (size_t i = 1; i < part.size(); ++i) orders.back().push_back(i);
    }
    int variants = 0, failures = 0;
    for (bool moreOrders = true; moreOrders;) {
      std::vector<Part> ordered;
      std::vector<size_t> sizes;
      for (size_t p = 0; p < c.parts.size(); ++p) {
        ordered.push_back(Part{c.parts[p][0]});
        for (const size_t i : orders[p]) ordered.back().push_back(c.parts[p][i]);
        for (const Ring& r : ordered.back()) sizes.push_back(r.size() - 1);
      }
      std::vector<size_t> starts(sizes.size(), 0);
      do {
        std::vector<Part> variant = ordered;
        size_t k = 0;
        for (Part& part : variant)
          for (Ring& r : part) r = startedAt(r, starts[k++]);
        auto s = areaOf(variant);
        const int rc = FgsShapeVerify(s.get());
        ++variants;
        bool ok = rc == c.want;
        if (ok && rc == FG_SUCCESS) ok = s->area == base->area && ringsOf(*s) == want;
        if (!ok && ++failures <= 3)
          ADD_FAILURE() << c.name << ": " << rc << " for " << ::testing::PrintToString(layout(variant));
      } while (advance(starts, sizes));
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
}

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
