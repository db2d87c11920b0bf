// The area overlay and the area union on the shapes whose answers are known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "overlay/union_internal.h"
#include "overlay_fixtures.h"

namespace vak::geometry::test {
namespace {

struct Overlay {
  FgsOverlayResult r{};
  int rc = 0;
  ~Overlay() { FgsOverlayResultFree(&r); }
};

void run(Overlay& o, FgShape* a, FgShape* b) { o.rc = FgsOverlay(a, b, &o.r, 0.5, 1e12); }

bool hasVertex(const FgShape* s, POINT p) {
  return std::any_of(s->points, s->points + s->num_points,
                     [&](const POINT& q) { return q.x == p.x && q.y == p.y; });
}

TEST(AreaOverlay, OverlappingSquaresGiveCommonSquareAndTwoLShapes) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto b = makeOf(FG_SHAPE_AREA, {box(5, 5, 15, 15)});
  Overlay o;
  run(o, a.get(), b.get());
  ASSERT_EQ(o.rc, FG_SUCCESS);
  ASSERT_NE(o.r.common, nullptr);
  ASSERT_NE(o.r.first_only, nullptr);
  ASSERT_NE(o.r.second_only, nullptr);
  EXPECT_DOUBLE_EQ(o.r.common->area, 25.0);
  EXPECT_DOUBLE_EQ(o.r.first_only->area, 75.0);
  EXPECT_DOUBLE_EQ(o.r.second_only->area, 75.0);
  EXPECT_EQ(o.r.common->entity, FG_SHAPE_AREA);
  EXPECT_EQ(o.r.common->num_points, 5);
  EXPECT_EQ(o.r.first_only->num_points, 7);  // one L-shaped ring
  EXPECT_EQ(o.r.second_only->num_points, 7);
  for (const FgShape* s : {o.r.common, o.r.first_only, o.r.second_only}) {
    EXPECT_TRUE(hasVertex(s, {10, 5}));
    EXPECT_TRUE(hasVertex(s, {5, 10}));
    auto copy = copyOut(s);
    EXPECT_EQ(FgsShapeVerify(copy.get()), FG_SUCCESS);
  }
  EXPECT_EQ((ENVELOPE{5, 5, 10, 10}).minx, o.r.common->envelope.minx);
  EXPECT_EQ(o.r.common->envelope.maxy, 10);
}

struct AreaCase {
  const char* name;
  std::vector<std::vector<POINT>> a, b;
  double common, first, second;  // expected areas; 0 means no shape
  int first_parts, second_parts;
};

TEST(AreaOverlay, KnownCases) {
  const AreaCase cases[] = {
      {"shared side", {box(0, 0, 10, 10)}, {box(10, 0, 20, 10)}, 0, 100, 100, 1, 1},
      {"identical", {box(0, 0, 10, 10)}, {box(0, 0, 10, 10)}, 100, 0, 0, 0, 0},
      {"nested, no contact", {box(0, 0, 10, 10)}, {box(2, 2, 4, 4)}, 4, 96, 0, 1, 0},
      {"nested, shared corner", {box(0, 0, 10, 10)}, {box(0, 0, 4, 4)}, 16, 84, 0, 1, 0},
      {"disjoint envelopes", {box(0, 0, 10, 10)}, {box(20, 20, 30, 30)}, 0, 100, 100, 1, 1},
      {"apart, envelopes overlap",
       {{{0, 0}, {10, 0}, {0, 10}, {0, 0}}},
       {{{9, 9}, {20, 9}, {20, 20}, {9, 20}, {9, 9}}},
       0,
       50,
       121,
       1,
       1},
      {"crossing bars", {box(0, 4, 10, 6)}, {box(4, 0, 6, 10)}, 4, 16, 16, 2, 2},
      {"second fills first's hole",
       {box(0, 0, 10, 10), hole(3, 3, 7, 7)},
       {box(3, 3, 7, 7)},
       0,
       84,
       16,
       1,
       1},
      {"island inside other", {box(2, 2, 8, 8), hole(4, 4, 6, 6)}, {box(0, 0, 10, 10)}, 32, 0, 68, 0, 2},
      // The first area's rings touch only each other: where they lie in the
      // second area is found by position, not by any contact.
      {"own contact, inside other",
       {box(2, 2, 8, 8), {{2, 2}, {4, 5}, {5, 4}, {2, 2}}},
       {box(0, 0, 10, 10)},
       33.5,
       0,
       66.5,
       0,
       2},
      {"uncut island outside the other",
       {box(2, 2, 12, 12), hole(5, 5, 9, 9)},
       {box(10, 0, 14, 14)},
       20,
       64,
       36,
       1,
       1},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = makeOf(FG_SHAPE_AREA, c.a);
    auto b = makeOf(FG_SHAPE_AREA, c.b);
    Overlay o;
    run(o, a.get(), b.get());
    ASSERT_EQ(o.rc, FG_SUCCESS);
    EXPECT_DOUBLE_EQ(areaOf(o.r.common), c.common);
    EXPECT_DOUBLE_EQ(areaOf(o.r.first_only), c.first);
    EXPECT_DOUBLE_EQ(areaOf(o.r.second_only), c.second);
    EXPECT_EQ(o.r.common == nullptr, c.common == 0);
    if (o.r.first_only) {
      EXPECT_EQ(FgsShapeNumParts(o.r.first_only), c.first_parts);
    }
    if (o.r.second_only) {
      EXPECT_EQ(FgsShapeNumParts(o.r.second_only), c.second_parts);
    }
    for (const FgShape* s : {o.r.common, o.r.first_only, o.r.second_only}) {
      if (s == nullptr) continue;
      EXPECT_DOUBLE_EQ(s->area, areaOf(s));
      auto copy = copyOut(s);
      EXPECT_EQ(FgsShapeVerify(copy.get()), FG_SUCCESS);
    }
  }
}

TEST(AreaOverlay, DisjointEnvelopesCopyInputsWithTheirZ) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto b = makeOf(FG_SHAPE_AREA, {box(20, 20, 30, 30)});
  ASSERT_EQ(FgsShapeAllocate(a.get(), a->num_points, 1, 0), FG_SUCCESS);
  for (int i = 0; i < a->num_points; ++i) a->zvals[i] = 7 + i;
  Overlay o;
  run(o, a.get(), b.get());
  ASSERT_EQ(o.rc, FG_SUCCESS);
  EXPECT_EQ(o.r.common, nullptr);
  ASSERT_NE(o.r.first_only, nullptr);
  ASSERT_NE(o.r.first_only->zvals, nullptr);
  EXPECT_EQ(o.r.first_only->zvals[2], 9);
  EXPECT_EQ(o.r.second_only->zvals, nullptr);
  EXPECT_EQ(pointsOf(*o.r.second_only), pointsOf(*b));
}

TEST(AreaOverlay, SliversOnlyGiveMinus2013) {
  // A thin triangle whose island touches its outer ring at one vertex, and a
  // second area that overlaps its envelope without touching it: every face of
  // the first area is too thin for the spread limit.
  auto a = makeOf(FG_SHAPE_AREA, {{{0, 0}, {40, 0}, {40, 10}, {0, 0}}, {{0, 0}, {39, 8}, {39, 2}, {0, 0}}});
  auto b = makeOf(FG_SHAPE_AREA, {{{0, 5}, {10, 10}, {0, 10}, {0, 5}}});
  FgsOverlayResult r{};
  EXPECT_EQ(FgsOverlay(a.get(), b.get(), &r, 0.5, 10.0), FG_SLIVERS_ONLY);
  EXPECT_EQ(r.block, nullptr);
  // With the usual limits the same shapes overlay normally.
  ASSERT_EQ(FgsOverlay(a.get(), b.get(), &r, 0.5, 1e12), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(areaOf(r.first_only), 200.0 - 117.0);
  EXPECT_DOUBLE_EQ(areaOf(r.second_only), 25.0);
  EXPECT_EQ(r.common, nullptr);
  FgsOverlayResultFree(&r);
}

TEST(AreaOverlay, ArgumentErrors) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto line = makeOf(FG_SHAPE_LINE, {{{0, 0}, {5, 5}}}, false);
  FgsOverlayResult r{};
  EXPECT_EQ(FgsOverlay(nullptr, a.get(), &r, 0.5, 1e12), FG_NULL_POINTER);
  EXPECT_EQ(FgsOverlay(a.get(), a.get(), nullptr, 0.5, 1e12), FG_NULL_POINTER);
  EXPECT_EQ(FgsOverlay(a.get(), line.get(), &r, 0.5, 1e12), FG_INVALID_ENTITY);
  EXPECT_EQ(FgsUnionAreas(a.get(), line.get(), a.get()), FG_INVALID_ENTITY);
}

// An area whose second part lies inside its first does not verify (-2034),
// and neither do the pieces or the union the engines make of it: the answer
// is the verification's status, never success, whether the other area
// crosses it, lies inside it without contact, or lies apart. A failed union
// leaves its output as it was, also when the output is the first input.
TEST(AreaOverlay, ResultThatDoesNotVerifyIsNeverASuccess) {
  auto nested = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10), {{-1, 0}}, box(2, 2, 6, 6)}, false);
  nested->entity = FG_SHAPE_MULTIAREA;
  ASSERT_EQ(FgsNvelop(nested.get()), FG_SUCCESS);
  ASSERT_EQ(FgsShapeVerify(copyOut(nested.get()).get()), FG_PARTS_OVERLAP);
  const std::vector<POINT> nestedPoints = pointsOf(*nested);
  const struct {
    const char* name;
    std::vector<POINT> other;
  } cases[] = {
      {"crossing", box(8, 1, 20, 3)},
      {"inside, no contact", box(7, 7, 8, 8)},
      {"envelopes apart", box(30, 30, 40, 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = makeOf(FG_SHAPE_AREA, {c.other});
    Overlay o;
    run(o, nested.get(), other.get());
    EXPECT_EQ(o.rc, FG_PARTS_OVERLAP);
    EXPECT_EQ(o.r.block, nullptr);
    EXPECT_EQ(o.r.common, nullptr);

    auto out = makeOf(FG_SHAPE_AREA, {box(50, 50, 60, 60)});
    EXPECT_EQ(FgsUnionAreas(nested.get(), other.get(), out.get()), FG_PARTS_OVERLAP);
    EXPECT_EQ(pointsOf(*out), box(50, 50, 60, 60));
    EXPECT_DOUBLE_EQ(out->area, 100.0);
    EXPECT_EQ(FgsUnionAreas(nested.get(), other.get(), nested.get()), FG_PARTS_OVERLAP);
    EXPECT_EQ(pointsOf(*nested), nestedPoints);
  }
}

struct UnionCase {
  const char* name;
  std::vector<std::vector<POINT>> a, b;
  double area;
  int parts;
  int points;  // -1: not checked
};

// A thin spike of the first area crosses the second twice within one grid
// pixel; rounding moves the spike's cut piece through the pixel of the
// vertex (33, 24), which folds the spike's pieces onto each other and they
// cancel, so what remains of the first area meets the second nowhere. That
// remainder lies inside the second area: it is common, an island of the
// second-only piece, and gone in the union. Exact points: every build type
// must give the same answer.
TEST(AreaOverlay, RemainderOfAFoldedRingTakesItsCoverageFromWhereItLies) {
  auto a = makeOf(FG_SHAPE_AREA, {{{23, 34}, {22, 31}, {33, 24}, {46, 12}, {23, 34}}});
  auto b = makeOf(FG_SHAPE_AREA, {{{42, 32}, {19, 41}, {18, 17}, {28, 15}, {33, 11}, {50, 22}, {42, 32}}});
  Overlay o;
  run(o, a.get(), b.get());
  ASSERT_EQ(o.rc, FG_SUCCESS);
  ASSERT_NE(o.r.common, nullptr);
  EXPECT_EQ(pointsOf(*o.r.common), (std::vector<POINT>{{23, 34}, {22, 31}, {33, 24}, {23, 34}}));
  EXPECT_EQ(o.r.first_only, nullptr);
  ASSERT_NE(o.r.second_only, nullptr);
  EXPECT_EQ(pointsOf(*o.r.second_only), (std::vector<POINT>{{33, 11},
                                                            {41, 16},
                                                            {50, 22},
                                                            {42, 32},
                                                            {19, 41},
                                                            {18, 17},
                                                            {28, 15},
                                                            {33, 11},
                                                            {23, 34},
                                                            {33, 24},
                                                            {22, 31},
                                                            {23, 34}}));
  for (const FgShape* s : {o.r.common, o.r.second_only}) {
    auto copy = copyOut(s);
    EXPECT_EQ(FgsShapeVerify(copy.get()), FG_SUCCESS);
  }
  auto out = makeShape();
  ASSERT_EQ(FgsShapeAllocate(out.get(), 4, 0, 0), FG_SUCCESS);
  ASSERT_EQ(FgsUnionAreas(a.get(), b.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(
      pointsOf(*out),
      (std::vector<POINT>{{33, 11}, {41, 16}, {50, 22}, {42, 32}, {19, 41}, {18, 17}, {28, 15}, {33, 11}}));
  EXPECT_EQ(FgsShapeVerify(out.get()), FG_SUCCESS);

  // With the vertex at (33, 23) the cut piece (41, 16)-(23, 34) only grazes
  // the corner of that vertex's pixel and keeps its place (on the same side
  // of the vertex as its segment): the spike stays, up to the rounded
  // crossing (41, 16).
  auto grazing = makeOf(FG_SHAPE_AREA, {{{23, 34}, {22, 31}, {33, 23}, {46, 12}, {23, 34}}});
  Overlay g;
  run(g, grazing.get(), b.get());
  ASSERT_EQ(g.rc, FG_SUCCESS);
  ASSERT_NE(g.r.common, nullptr);
  EXPECT_EQ(pointsOf(*g.r.common), (std::vector<POINT>{{23, 34}, {22, 31}, {33, 23}, {41, 16}, {23, 34}}));
  EXPECT_EQ(g.r.first_only, nullptr);
}

TEST(AreaUnion, KnownCases) {
  const UnionCase cases[] = {
      {"overlapping squares", {box(0, 0, 10, 10)}, {box(5, 5, 15, 15)}, 175, 1, 9},
      {"shared side", {box(0, 0, 10, 10)}, {box(10, 0, 20, 10)}, 200, 1, -1},
      {"nested", {box(0, 0, 10, 10)}, {box(2, 2, 4, 4)}, 100, 1, 5},
      {"in the hole", {box(0, 0, 10, 10), hole(2, 2, 8, 8)}, {box(4, 4, 6, 6)}, 68, 2, 16},
      {"apart", {box(0, 0, 10, 10)}, {box(20, 0, 30, 10)}, 200, 2, 11},
      {"identical", {box(0, 0, 10, 10)}, {box(0, 0, 10, 10)}, 100, 1, 5},
      {"crossing bars", {box(0, 4, 10, 6)}, {box(4, 0, 6, 10)}, 36, 1, 13},
      {"closing a ring",
       {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 8}, {8, 8}, {8, 2}, {0, 2}, {0, 0}}},
       {box(0, 2, 2, 8)},
       64,
       1,
       -1},  // leaves the hole (2,2)-(8,8)
      {"own contact, inside other",
       {box(2, 2, 8, 8), {{2, 2}, {4, 5}, {5, 4}, {2, 2}}},
       {box(0, 0, 10, 10)},
       100,
       1,
       5},
  };
  for (const UnionCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = makeOf(FG_SHAPE_AREA, c.a);
    auto b = makeOf(FG_SHAPE_AREA, c.b);
    auto out = makeShape();
    ASSERT_EQ(FgsShapeAllocate(out.get(), 1, 0, 0), FG_SUCCESS);  // grown by the union
    ASSERT_EQ(FgsUnionAreas(a.get(), b.get(), out.get()), FG_SUCCESS);
    EXPECT_DOUBLE_EQ(out->area, c.area);
    EXPECT_EQ(FgsShapeNumParts(out.get()), c.parts);
    if (c.points >= 0) {
      EXPECT_EQ(out->num_points, c.points);
    }
    EXPECT_EQ(FgsShapeVerify(out.get()), FG_SUCCESS);
    EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), c.area);
  }
}

TEST(AreaUnion, IslandStartingWhereALaterIslandTouchesIsReadAsVerificationReadsIt) {
  // Two islands touching at (50, 50); the first written starts there, the
  // second passes through it. Verification accepts the shape; the ring
  // reader alone would run the first island on into the second and find
  // the rest open (the union answered -2000).
  const std::vector<POINT> startsAtTouch{{50, 50}, {70, 70}, {70, 50}, {50, 50}};
  const std::vector<POINT> passesThrough{{30, 30}, {50, 50}, {50, 30}, {30, 30}};
  auto raw = makeOf(FG_SHAPE_AREA, {box(0, 0, 100, 100), startsAtTouch, passesThrough}, false);
  ASSERT_EQ(FgsNvelop(raw.get()), FG_SUCCESS);
  auto verified = makeShape();
  ASSERT_EQ(FgsShapeCopy(raw.get(), verified.get()), FG_SUCCESS);
  ASSERT_EQ(FgsShapeVerify(verified.get()), FG_SUCCESS);
  const std::vector<POINT> rawPoints = pointsOf(*raw);
  const struct {
    const char* name;
    std::vector<POINT> other;
  } cases[] = {
      {"over the touch point", box(45, 45, 55, 55)}, {"over a corner", box(90, 90, 120, 120)},
      {"inside an island", box(60, 52, 65, 58)},     {"over both islands", box(20, 20, 80, 80)},
      {"envelopes apart", box(200, 200, 220, 220)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = makeOf(FG_SHAPE_AREA, {c.other});
    auto expected = makeShape();
    ASSERT_EQ(FgsShapeAllocate(expected.get(), 1, 0, 0), FG_SUCCESS);
    ASSERT_EQ(FgsUnionAreas(verified.get(), other.get(), expected.get()), FG_SUCCESS);
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(swapped ? "second" : "first");
      auto out = makeShape();
      ASSERT_EQ(FgsShapeAllocate(out.get(), 1, 0, 0), FG_SUCCESS);
      ASSERT_EQ(swapped ? FgsUnionAreas(other.get(), raw.get(), out.get())
                        : FgsUnionAreas(raw.get(), other.get(), out.get()),
                FG_SUCCESS);
      EXPECT_DOUBLE_EQ(out->area, expected->area);
      EXPECT_EQ(FgsShapeNumParts(out.get()), FgsShapeNumParts(expected.get()));
      auto again = makeShape();
      ASSERT_EQ(FgsShapeCopy(out.get(), again.get()), FG_SUCCESS);
      EXPECT_EQ(FgsShapeVerify(again.get()), FG_SUCCESS);
      EXPECT_EQ(pointsOf(*raw), rawPoints);  // the input is read, never changed
    }
    // Through the union of many areas as well, where it may be written
    // with others into one layer first.
    auto apart = makeOf(FG_SHAPE_AREA, {box(300, 300, 310, 310)});
    FgShape* many[] = {other.get(), raw.get(), apart.get()};
    auto out = makeShape();
    ASSERT_EQ(FgsShapeAllocate(out.get(), 1, 0, 0), FG_SUCCESS);
    ASSERT_EQ(FgsUnionAreasMany(many, 3, out.get()), FG_SUCCESS);
    EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), expected->area + 100);
    // The overlay reads the shape the same way (apart, it hands out a copy
    // of each input as it stands).
    if (std::string(c.name) == "envelopes apart") continue;
    Overlay want, got;
    run(want, verified.get(), other.get());
    run(got, raw.get(), other.get());
    ASSERT_EQ(want.rc, FG_SUCCESS);
    ASSERT_EQ(got.rc, FG_SUCCESS);
    auto area = [](const FgShape* piece) { return piece == nullptr ? 0.0 : FgsShapeArea(piece); };
    EXPECT_DOUBLE_EQ(area(got.r.common), area(want.r.common));
    EXPECT_DOUBLE_EQ(area(got.r.first_only), area(want.r.first_only));
    EXPECT_DOUBLE_EQ(area(got.r.second_only), area(want.r.second_only));
    EXPECT_EQ(pointsOf(*raw), rawPoints);
  }
}

// Whether every ring of every part, read to the last later copy of its
// first point, starts at a point no other ring of its part holds.
bool ringStartsAreLone(const FgShape& s) {
  const std::vector<POINT> pts = pointsOf(s);
  auto same = [](const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; };
  size_t b = 0;
  while (b < pts.size()) {
    size_t e = b;
    while (e < pts.size() && !same(pts[e], POINT{-1, 0})) ++e;
    for (size_t i = b; i < e;) {
      size_t j = e - 1;
      while (j > i && !same(pts[j], pts[i])) --j;
      if (j == i) return false;  // open
      for (size_t k = b; k < e; ++k)
        if ((k < i || k > j) && same(pts[k], pts[i])) return false;
      i = j + 1;
    }
    b = e + 1;
  }
  return true;
}

TEST(AreaUnion, PartialResultsStartEveryRingAtAVertexOfItsOwn) {
  // The second area fills the first's island but for two triangles touching
  // at (50, 50); every vertex of the two islands is a node of the graph.
  auto frame = makeOf(FG_SHAPE_AREA, {box(0, 0, 100, 100), hole(20, 20, 80, 80)});
  auto bowTie =
      makeOf(FG_SHAPE_MULTIAREA,
             {{{20, 20}, {80, 20}, {50, 50}, {20, 20}}, {{-1, 0}}, {{20, 80}, {50, 50}, {80, 80}, {20, 80}}});
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "second" : "first");
    overlay::UnionScratch scratch;
    auto out = makeShape();
    ASSERT_EQ(FgsShapeAllocate(out.get(), 1, 0, 0), FG_SUCCESS);
    ASSERT_EQ(overlay::uniteAreas(swapped ? bowTie.get() : frame.get(), swapped ? frame.get() : bowTie.get(),
                                  out.get(), overlay::UnionForm::kReadable, scratch),
              FG_SUCCESS);
    EXPECT_TRUE(ringStartsAreLone(*out)) << ::testing::PrintToString(pointsOf(*out));
    EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), 8200);
    EXPECT_EQ(FgsShapeNumParts(out.get()), 1);
    auto again = makeShape();
    ASSERT_EQ(FgsShapeCopy(out.get(), again.get()), FG_SUCCESS);
    EXPECT_EQ(FgsShapeVerify(again.get()), FG_SUCCESS);
    EXPECT_DOUBLE_EQ(again->area, 8200);
  }
}

TEST(AreaUnion, ContactResetsZAndMeasures) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto b = makeOf(FG_SHAPE_AREA, {box(5, 5, 15, 15)});
  auto out = makeShape();
  ASSERT_EQ(FgsShapeAllocate(out.get(), 20, 1, 1), FG_SUCCESS);
  std::fill_n(out->zvals, 20, 5);
  std::fill_n(out->mvals, 20, 5);
  ASSERT_EQ(FgsUnionAreas(a.get(), b.get(), out.get()), FG_SUCCESS);
  ASSERT_EQ(out->num_points, 9);
  EXPECT_TRUE(std::all_of(out->zvals, out->zvals + 9, [](int32_t z) { return z == 0; }));
  EXPECT_TRUE(std::all_of(out->mvals, out->mvals + 9, [](int32_t m) { return m == -1; }));
  EXPECT_EQ(out->zvals[9], 5);
}

}  // namespace
}  // namespace vak::geometry::test

namespace vak::geometry::test {
namespace {

struct ManyCase {
  const char* name;
  std::vector<std::vector<std::vector<POINT>>> areas;  // empty: a nil shape
  double area;
  int parts;  // 0: nil output
};

std::vector<std::vector<std::vector<POINT>>> grid(int k, int step, int side) {
  std::vector<std::vector<std::vector<POINT>>> out;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) out.push_back({box(i * step, j * step, i * step + side, j * step + side)});
  return out;
}

TEST(AreaUnionMany, KnownCases) {
  auto ringOfEight = grid(3, 10, 10);
  ringOfEight.erase(ringOfEight.begin() + 4);  // the middle square
  auto withNils = grid(4, 10, 12);
  withNils.insert(withNils.begin() + 3, std::vector<std::vector<POINT>>{});
  withNils.push_back({});
  const ManyCase cases[] = {
      {"none", {}, 0, 0},
      {"only nil", {{}, {}}, 0, 0},
      {"one", {{box(0, 0, 10, 10)}}, 100, 1},
      {"two overlapping", {{box(0, 0, 10, 10)}, {box(5, 5, 15, 15)}}, 175, 1},
      {"three apart", {{box(0, 0, 10, 10)}, {box(20, 0, 30, 10)}, {box(40, 0, 50, 10)}}, 300, 3},
      {"overlapping grid of 25", grid(5, 10, 12), 52.0 * 52.0, 1},
      {"tiled grid of 49", grid(7, 10, 10), 4900, 1},
      {"eight around a hole", ringOfEight, 800, 1},
      {"nil shapes skipped", withNils, 42.0 * 42.0, 1},
      {"one inside another", {{box(0, 0, 10, 10)}, {box(2, 2, 4, 4)}, {box(20, 0, 30, 10)}}, 200, 2},
      // Layers are formed in blocks of 2,048 areas: two blocks, and in each
      // four layers of boxes that touch their neighbours only.
      {"tiled grid of 2,500", grid(50, 10, 10), 250000, 1},
      {"grid of 100 apart, one layer", grid(10, 20, 10), 10000, 100},
  };
  for (const ManyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ShapePtr> shapes;
    std::vector<FgShape*> raw;
    for (const auto& rings : c.areas) {
      shapes.push_back(rings.empty() ? makeShape() : makeOf(FG_SHAPE_AREA, rings));
      raw.push_back(shapes.back().get());
    }
    std::vector<std::vector<POINT>> before;
    for (const FgShape* s : raw) before.push_back(s->num_points > 0 ? pointsOf(*s) : std::vector<POINT>{});
    auto out = makeOf(FG_SHAPE_AREA, {box(100, 100, 101, 101)});  // replaced
    ASSERT_EQ(FgsUnionAreasMany(raw.data(), static_cast<int32_t>(raw.size()), out.get()), FG_SUCCESS);
    if (c.parts == 0) {
      EXPECT_EQ(out->entity, FG_SHAPE_NIL);
      EXPECT_EQ(out->num_points, 0);
      continue;
    }
    EXPECT_EQ(FgsShapeVerify(out.get()), FG_SUCCESS);
    EXPECT_DOUBLE_EQ(FgsShapeArea(out.get()), c.area);
    EXPECT_EQ(FgsShapeNumParts(out.get()), c.parts);
    for (size_t i = 0; i < raw.size(); ++i)
      EXPECT_EQ(raw[i]->num_points > 0 ? pointsOf(*raw[i]) : std::vector<POINT>{}, before[i]) << i;
  }
}

TEST(AreaUnionMany, AgreesWithOneByOneUnion) {
  // Random boxes on a whole grid: every union is exact, so the cascade and
  // the fold one by one give the same area, parts and points.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(0, 400), size(5, 60);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<ShapePtr> shapes;
    std::vector<FgShape*> raw;
    for (int i = 0; i < 60; ++i) {
      const int x = pos(rng), y = pos(rng);
      shapes.push_back(makeOf(FG_SHAPE_AREA, {box(x, y, x + size(rng), y + size(rng))}));
      raw.push_back(shapes.back().get());
    }
    auto folded = makeShape();
    ASSERT_EQ(FgsShapeCopy(raw[0], folded.get()), FG_SUCCESS);
    for (size_t i = 1; i < raw.size(); ++i)
      ASSERT_EQ(FgsUnionAreas(folded.get(), raw[i], folded.get()), FG_SUCCESS);
    auto cascaded = makeShape();
    ASSERT_EQ(FgsShapeAllocate(cascaded.get(), 1, 0, 0), FG_SUCCESS);
    ASSERT_EQ(FgsUnionAreasMany(raw.data(), static_cast<int32_t>(raw.size()), cascaded.get()), FG_SUCCESS);
    EXPECT_DOUBLE_EQ(FgsShapeArea(cascaded.get()), FgsShapeArea(folded.get()));
    EXPECT_EQ(FgsShapeNumParts(cascaded.get()), FgsShapeNumParts(folded.get()));
    EXPECT_EQ(cascaded->num_points, folded->num_points);
    // The output may be one of the inputs.
    ASSERT_EQ(FgsUnionAreasMany(raw.data(), static_cast<int32_t>(raw.size()), raw[5]), FG_SUCCESS);
    EXPECT_DOUBLE_EQ(FgsShapeArea(raw[5]), FgsShapeArea(folded.get()));
  }
}

// A star of 24 vertices around (cx, cy): radius r, moved at random at every
// vertex, so neighbouring stars cross many times and leave small holes.
std::vector<POINT> star(std::mt19937& rng, int32_t cx, int32_t cy, double r) {
  std::uniform_real_distribution<double> jitter(-0.1 * r, 0.1 * r);
  std::vector<POINT> ring;
  for (int i = 0; i < 24; ++i) {
    const double t = 2 * M_PI * i / 24, rr = 0.8 * r + jitter(rng);
    ring.push_back(POINT{cx + static_cast<int32_t>(std::lround(rr * std::cos(t))),
                         cy + static_cast<int32_t>(std::lround(rr * std::sin(t)))});
  }
  ring.push_back(ring.front());
  return ring;
}

TEST(AreaUnionMany, OverlappingStarsUniteAsOneByOne) {
  // A grid of 17 x 17 stars, each over its neighbours. Unions of unions read
  // their own results again: those must be in the form verification gives
  // (a ring that starts at a point it shares with another ring once made
  // the next union answer -2000).
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> shift(-150, 150);
  std::vector<ShapePtr> shapes;
  std::vector<FgShape*> raw;
  double bound = 0;
  for (int i = 0; i < 17 * 17; ++i) {
    shapes.push_back(makeOf(FG_SHAPE_AREA, {star(rng, 10000 + (i % 17) * 1000 + shift(rng),
                                                 10000 + (i / 17) * 1000 + shift(rng), 700)}));
    raw.push_back(shapes.back().get());
    bound += FgsShapeLength(raw.back());
  }
  auto cascaded = makeShape();
  ASSERT_EQ(FgsShapeAllocate(cascaded.get(), 1, 0, 0), FG_SUCCESS);
  ASSERT_EQ(FgsUnionAreasMany(raw.data(), static_cast<int32_t>(raw.size()), cascaded.get()), FG_SUCCESS);
  auto again = makeShape();
  ASSERT_EQ(FgsShapeCopy(cascaded.get(), again.get()), FG_SUCCESS);
  ASSERT_EQ(FgsShapeVerify(again.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*again), pointsOf(*cascaded));  // already the verified form
  auto folded = makeShape();
  ASSERT_EQ(FgsShapeCopy(raw[0], folded.get()), FG_SUCCESS);
  for (size_t i = 1; i < raw.size(); ++i)
    ASSERT_EQ(FgsUnionAreas(folded.get(), raw[i], folded.get()), FG_SUCCESS) << i;
  EXPECT_NEAR(FgsShapeArea(cascaded.get()), FgsShapeArea(folded.get()), bound);
  EXPECT_EQ(FgsShapeNumParts(cascaded.get()), FgsShapeNumParts(folded.get()));
}

TEST(AreaUnionMany, ArgumentErrors) {
  auto a = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  auto line = makeOf(FG_SHAPE_LINE, {{{0, 0}, {5, 5}}});
  auto out = makeShape();
  ASSERT_EQ(FgsShapeAllocate(out.get(), 1, 0, 0), FG_SUCCESS);
  FgShape* withLine[] = {a.get(), line.get()};
  FgShape* withNull[] = {a.get(), nullptr};
  EXPECT_EQ(FgsUnionAreasMany(withLine, 2, out.get()), FG_INVALID_ENTITY);
  EXPECT_EQ(FgsUnionAreasMany(withNull, 2, out.get()), FG_NULL_POINTER);
  EXPECT_EQ(FgsUnionAreasMany(withLine, -1, out.get()), FG_INVALID_PARAM);
  EXPECT_EQ(FgsUnionAreasMany(nullptr, 2, out.get()), FG_NULL_POINTER);
  EXPECT_EQ(FgsUnionAreasMany(withLine, 1, nullptr), FG_NULL_POINTER);
}

}  // namespace
}  // namespace vak::geometry::test
