// The search comparison, the envelope prefilter, the relation computation
// and the relation operations on whole shapes.
#include <gtest/gtest.h>

#include <array>

#include "geometry/relation.h"
#include "index/prepared_shape.h"
#include "test_shapes.h"

namespace {

using vak::geometry::ShapePtr;
using vak::geometry::test::shapeOf;
using Matrix = std::array<int32_t, 9>;

ShapePtr make(int16_t entity, std::initializer_list<POINT> pts) {
  ShapePtr s = shapeOf(entity, pts);
  EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  return s;
}

struct Compared {
  int rc;
  FgRelationMask word;
  Matrix m;
};

Compared compare(FgShape* g1, FgShape* g2, int32_t method, int compute = 0) {
  FgsStagedShape staged{};
  staged.shape = g1;
  Compared out{0, 0xdead, {}};
  out.m.fill(-7);
  out.rc = FgsSrchComp(&staged, g2, method, &out.word, out.m.data(), compute);
  vak::geometry::releaseStaged(staged);
  return out;
}

ShapePtr square(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return make(FG_SHAPE_AREA, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
}

TEST(SearchComparison, DocumentedWordsAndMatrices) {
  ShapePtr p = make(FG_SHAPE_POINT, {{5, 5}});
  ShapePtr q = make(FG_SHAPE_POINT, {{5, 5}});
  Compared r = compare(p.get(), q.get(), SM_IDENTICAL);
  EXPECT_EQ(r.rc, FG_SUCCESS);
  EXPECT_EQ(r.word, 0x98C2u);

  ShapePtr s1 = make(FG_SHAPE_SIMPLE_LINE, {{1, 1}, {9, 4}});
  ShapePtr s2 = make(FG_SHAPE_SIMPLE_LINE, {{1, 1}, {9, 4}});
  r = compare(s1.get(), s2.get(), SM_ET_OR_AI);
  EXPECT_EQ(r.word, 0x99CAu);
  EXPECT_EQ(r.m, (Matrix{0, -1, -1, -1, 1, -1, -1, -1, 2}));

  ShapePtr line = make(FG_SHAPE_SIMPLE_LINE, {{20, 20}, {40, 30}, {60, 20}});
  ShapePtr area = square(0, 0, 100, 100);
  r = compare(line.get(), area.get(), SM_ET_OR_AI);
  EXPECT_EQ(r.rc, FG_SUCCESS);
  EXPECT_EQ(r.word, 0x8880u);
  EXPECT_EQ(r.m, (Matrix{-1, 0, -1, -1, 1, -1, 1, 2, 2}));

  // Apart envelopes: nothing meets; G1 an area, G2 a line.
  ShapePtr far = make(FG_SHAPE_SIMPLE_LINE, {{200, 200}, {300, 250}});
  r = compare(area.get(), far.get(), SM_ET_OR_AI);
  EXPECT_EQ(r.rc, FG_FALSE);
  EXPECT_EQ(r.word, 0x8000u);
  EXPECT_EQ(r.m, (Matrix{-1, -1, 1, -1, -1, 2, 0, 1, 2}));

  // The same ring: identical, both covered, common vertices.
  ShapePtr same = square(0, 0, 100, 100);
  r = compare(area.get(), same.get(), SM_IDENTICAL);
  EXPECT_EQ(r.rc, FG_SUCCESS);
  EXPECT_EQ(r.word & 0x1842u, 0x1842u);

  // Multipoints: common, G1 has a point outside.
  ShapePtr mp1 = make(FG_SHAPE_MULTIPOINT, {{1, 1}, {2, 2}});
  ShapePtr mp2 = make(FG_SHAPE_POINT, {{2, 2}});
  r = compare(mp1.get(), mp2.get(), SM_ET_OR_AI);
  EXPECT_EQ(r.word & 0x1800u, 0x1000u);
  EXPECT_EQ(r.word & 0x82u, 0x82u);
}

TEST(SearchComparison, MethodsAndPreTests) {
  ShapePtr area = square(0, 0, 100, 100);
  ShapePtr inner = square(20, 20, 40, 40);
  ShapePtr line = make(FG_SHAPE_SIMPLE_LINE, {{50, 50}, {150, 50}});
  ShapePtr point = make(FG_SHAPE_POINT, {{30, 30}});
  struct Case {
    FgShape* g1;
    FgShape* g2;
    int32_t method;
    int rc;
  } cases[] = {
      {area.get(), inner.get(), SM_ENVP, FG_SUCCESS},
      {area.get(), inner.get(), SM_AI, FG_SUCCESS},
      {area.get(), inner.get(), SM_AI_NO_ET, FG_SUCCESS},
      {area.get(), inner.get(), SM_SC, FG_SUCCESS},
      {area.get(), inner.get(), SM_SC_NO_ET, FG_SUCCESS},
      {area.get(), inner.get(), SM_PC, FG_FALSE},
      {inner.get(), area.get(), SM_PC, FG_SUCCESS},
      {inner.get(), area.get(), SM_PC_NO_ET, FG_SUCCESS},
      {area.get(), inner.get(), SM_CP, FG_FALSE},
      {area.get(), line.get(), SM_LCROSS, FG_SUCCESS},
      {area.get(), line.get(), SM_ET_OR_AI, FG_SUCCESS},
      {area.get(), line.get(), SM_SC, FG_FALSE},
      {area.get(), line.get(), 14, FG_FALSE},
      {area.get(), line.get(), 17, FG_FALSE},
      {area.get(), line.get(), SM_CBM, FG_SUCCESS},
      {point.get(), area.get(), SM_PIP, FG_SUCCESS},
      {point.get(), area.get(), SM_PC, FG_SUCCESS},
      {area.get(), point.get(), SM_SC_NO_ET, FG_SUCCESS},
      {point.get(), inner.get(), SM_CP, FG_FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(compare(c.g1, c.g2, c.method).rc, c.rc) << "method " << c.method;

  // SM_PIP with a line feature fails at once and leaves the word 0; with an
  // area holding the point it passes with 0x8080.
  Compared r = compare(point.get(), line.get(), SM_PIP);
  EXPECT_EQ(r.rc, FG_FALSE);
  EXPECT_EQ(r.word, 0u);
  r = compare(point.get(), area.get(), SM_PIP);
  EXPECT_EQ(r.word, 0x8080u);
  // SM_ENVP without compute touches nothing beyond the 0 set on entry.
  r = compare(area.get(), inner.get(), SM_ENVP);
  EXPECT_EQ(r.word, 0u);
  r = compare(area.get(), inner.get(), SM_ENVP, 1);
  EXPECT_EQ(r.word & 0x9080u, 0x9080u);
  // Types without dimension.
  ShapePtr nil = vak::geometry::makeShape();
  EXPECT_EQ(compare(area.get(), nil.get(), SM_ET_OR_AI).rc, FG_INVALID_ENTITY);
}

TEST(SearchComparison, PointInAreaPassesTheInteriorOnly) {
  // SM_PIP asks for the interior: a point on the boundary fails on every
  // side of the area, a vertex and an island's boundary included.
  ShapePtr sq = square(0, 0, 10, 10);
  ShapePtr holed = make(FG_SHAPE_AREA,
                        {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}});
  struct Case {
    FgShape* area;
    POINT p;
    bool passes;
  } cases[] = {
      {sq.get(), {5, 5}, true},     {sq.get(), {1, 9}, true},     {sq.get(), {9, 1}, true},
      {sq.get(), {5, 0}, false},    {sq.get(), {0, 5}, false},    {sq.get(), {0, 0}, false},
      {sq.get(), {10, 5}, false},   {sq.get(), {5, 10}, false},   {sq.get(), {10, 10}, false},
      {sq.get(), {10, 0}, false},   {sq.get(), {0, 10}, false},   {sq.get(), {11, 5}, false},
      {holed.get(), {1, 5}, true},  {holed.get(), {5, 5}, false}, {holed.get(), {3, 5}, false},
      {holed.get(), {7, 5}, false}, {holed.get(), {5, 3}, false}, {holed.get(), {5, 7}, false},
      {holed.get(), {7, 7}, false},
  };
  for (const Case& c : cases) {
    ShapePtr pt = make(FG_SHAPE_POINT, {c.p});
    const Compared r = compare(pt.get(), c.area, SM_PIP);
    EXPECT_EQ(r.rc, c.passes ? FG_SUCCESS : FG_FALSE) << c.p;
    EXPECT_EQ(r.word, c.passes ? 0x8080u : 0x8000u) << c.p;
  }
}

TEST(SearchComparison, IdenticalLinesWhateverTheirLineCode) {
  // The same points, as given or reversed, under either line code in either
  // role: a line stored as simple may come back typed as a plain line.
  const std::initializer_list<POINT> path{{10, 10}, {30, 10}, {30, 40}, {60, 40}};
  const std::initializer_list<POINT> reversed{{60, 40}, {30, 40}, {30, 10}, {10, 10}};
  const std::initializer_list<POINT> other{{10, 10}, {30, 10}, {30, 40}, {61, 40}};
  for (const int16_t search_code : {int16_t{FG_SHAPE_LINE}, int16_t{FG_SHAPE_SIMPLE_LINE}}) {
    for (const int16_t feature_code : {int16_t{FG_SHAPE_LINE}, int16_t{FG_SHAPE_SIMPLE_LINE}}) {
      ShapePtr search = make(search_code, path);
      search->entity = search_code;
      for (const auto& points : {path, reversed}) {
        ShapePtr feature = make(feature_code, points);
        feature->entity = feature_code;
        EXPECT_EQ(compare(search.get(), feature.get(), SM_IDENTICAL).rc, FG_SUCCESS)
            << search_code << " " << feature_code;
      }
      ShapePtr differs = make(feature_code, other);
      differs->entity = feature_code;
      EXPECT_EQ(compare(search.get(), differs.get(), SM_IDENTICAL).rc, FG_FALSE);
    }
  }
  // A line is never identical to an area or a point with the same points.
  ShapePtr ring_line = make(FG_SHAPE_LINE, {{0, 0}, {10, 0}, {10, 10}, {0, 0}});
  ShapePtr ring_area = make(FG_SHAPE_AREA, {{0, 0}, {10, 0}, {10, 10}, {0, 0}});
  EXPECT_EQ(compare(ring_line.get(), ring_area.get(), SM_IDENTICAL).rc, FG_FALSE);
}

TEST(SearchComparison, InteriorsWithoutEdgeContactForPartlyInsideMultipartShapes) {
  // One point inside the square, one far outside: the interiors meet and no
  // edge touches. Neither envelope lies inside the other.
  ShapePtr area = square(0, 0, 80, 40);
  ShapePtr points = make(FG_SHAPE_MULTIPOINT, {{10, 10}, {90, 90}});
  ShapePtr parts = make(FG_SHAPE_MULTIAREA, {{10, 10},
                                             {20, 10},
                                             {20, 20},
                                             {10, 20},
                                             {10, 10},
                                             {-1, 0},
                                             {100, 100},
                                             {110, 100},
                                             {110, 110},
                                             {100, 110},
                                             {100, 100}});
  for (FgShape* feature : {points.get(), parts.get()}) {
    EXPECT_EQ(compare(area.get(), feature, SM_AI_NO_ET).rc, FG_SUCCESS) << feature->entity;
    FgsStagedShape staged{};
    staged.shape = area.get();
    EXPECT_NE(FgsEnvSect(&staged, &feature->envelope, SM_AI_NO_ET), 0) << feature->entity;
    vak::geometry::releaseStaged(staged);
  }
}

TEST(EnvelopePrefilter, Answers) {
  ShapePtr area = square(0, 0, 100, 100);
  FgsStagedShape staged{};
  staged.shape = area.get();
  const ENVELOPE inside{20, 20, 40, 40};
  const ENVELOPE partly{50, 50, 150, 150};
  const ENVELOPE apart{200, 200, 300, 300};
  const ENVELOPE around{-1 + 1, 0, 200, 200};
  EXPECT_EQ(FgsEnvSect(&staged, &inside, SM_ET_OR_AI), FG_ENVSECT_INSIDE);
  EXPECT_EQ(FgsEnvSect(&staged, &inside, SM_AI), FG_ENVSECT_INSIDE);
  EXPECT_EQ(FgsEnvSect(&staged, &inside, SM_SC), FG_ENVSECT_INSIDE);
  for (int32_t method : {2, 3, 4, 5}) EXPECT_EQ(FgsEnvSect(&staged, &inside, method), 0) << method;
  // No method, and codes outside the table: never "passes for certain".
  for (int32_t method : {14, 17, 99, -1}) EXPECT_EQ(FgsEnvSect(&staged, &inside, method), 0) << method;
  EXPECT_EQ(FgsEnvSect(&staged, &partly, SM_ET_OR_AI), 1);
  // A feature partly over the area may still meet its interior without edge
  // contact (a multipart feature with a part inside): the exact test decides.
  EXPECT_EQ(FgsEnvSect(&staged, &partly, SM_AI_NO_ET), 1);
  EXPECT_EQ(FgsEnvSect(&staged, &apart, SM_AI_NO_ET), 0);
  EXPECT_EQ(FgsEnvSect(&staged, &apart, SM_ET_OR_AI), 0);
  EXPECT_EQ(FgsEnvSect(&staged, &apart, SM_ENVP), 1);
  EXPECT_EQ(FgsEnvSect(&staged, &around, SM_PC), 1);
  EXPECT_EQ(FgsEnvSect(&staged, &inside, SM_PC), 0);
  EXPECT_EQ(FgsEnvSect(&staged, &area->envelope, SM_IDENTICAL), 1);
  EXPECT_EQ(FgsEnvSect(&staged, &inside, SM_IDENTICAL), 0);
  // Flat and single-point envelopes become lines and points.
  const ENVELOPE flat{10, 50, 90, 50};
  const ENVELOPE flatAcross{10, 50, 150, 50};
  const ENVELOPE dot{50, 50, 50, 50};
  const ENVELOPE dotOnBoundary{100, 50, 100, 50};
  EXPECT_EQ(FgsEnvSect(&staged, &flat, SM_ET_OR_AI), FG_ENVSECT_INSIDE);
  EXPECT_EQ(FgsEnvSect(&staged, &flatAcross, SM_ET_OR_AI), 1);
  EXPECT_EQ(FgsEnvSect(&staged, &dot, SM_ET_OR_AI), FG_ENVSECT_INSIDE);
  EXPECT_EQ(FgsEnvSect(&staged, &dotOnBoundary, SM_ET_OR_AI), 1);
  vak::geometry::releaseStaged(staged);
}

// A search area with an island: an envelope around the island, clear of
// every ring, holds the island's hole and so is not inside the area; one in
// the island is apart; one in the solid part is inside. The plain rectangle
// test, the prepared area and the exact SM_SC test of the envelope's
// rectangle answer alike.
TEST(EnvelopePrefilter, AreaWithAnIsland) {
  ShapePtr area = make(
      FG_SHAPE_AREA,
      {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}, {40, 40}, {40, 60}, {60, 60}, {60, 40}, {40, 40}});
  struct Case {
    const char* what;
    ENVELOPE e;
    int prefilter;
    int sc;  // FgsSrchComp of the rectangle under SM_SC
  } cases[] = {
      {"around the island", {30, 30, 70, 70}, 1, FG_FALSE},
      {"the area drawn in", {1, 1, 99, 99}, 1, FG_FALSE},
      {"on the island's side", {30, 30, 40, 70}, 1, FG_SUCCESS},
      {"in the island", {45, 45, 55, 55}, 0, FG_FALSE},
      {"in the solid part", {10, 10, 20, 20}, FG_ENVSECT_INSIDE, FG_SUCCESS},
  };
  const int32_t keep = vak::geometry::detail::preparedMinSections();
  vak::geometry::detail::preparedMinSections() = 0;
  for (const bool prepared : {false, true}) {
    FgsStagedShape staged{};
    staged.shape = area.get();
    if (prepared) {
      // Used again, the search area answers through its prepared form.
      FgRelationMask w = 0;
      int32_t m[9];
      ShapePtr probe = square(1, 1, 2, 2);
      for (int i = 0; i < 2; ++i) FgsSrchComp(&staged, probe.get(), SM_ET_OR_AI, &w, m, 1);
      ASSERT_NE(vak::geometry::detail::preparedOf(staged), nullptr);
    }
    for (const Case& k : cases) {
      EXPECT_EQ(FgsEnvSect(&staged, &k.e, SM_ET_OR_AI), k.prefilter) << k.what << " prepared " << prepared;
      EXPECT_EQ(FgsEnvSect(&staged, &k.e, SM_SC), k.prefilter) << k.what << " prepared " << prepared;
      ShapePtr box = square(k.e.minx, k.e.miny, k.e.maxx, k.e.maxy);
      FgRelationMask w = 0;
      int32_t m[9];
      for (const int compute : {0, static_cast<int>(FG_SRCH_PASS_ONLY)})
        EXPECT_EQ(FgsSrchComp(&staged, box.get(), SM_SC, &w, m, compute), k.sc)
            << k.what << " prepared " << prepared << " compute " << compute;
      EXPECT_EQ(FgShapeIsContaining(area.get(), box.get()), k.sc == FG_SUCCESS ? 1 : 0) << k.what;
      EXPECT_EQ(FgShapeIsWithin(box.get(), area.get()), k.sc == FG_SUCCESS ? 1 : 0) << k.what;
    }
    vak::geometry::releaseStaged(staged);
  }
  vak::geometry::detail::preparedMinSections() = keep;
}

// A search rectangle answers from the envelopes alone; the same rectangle
// with one more vertex on an edge takes the general road. Both must give
// every candidate envelope (inside, on and across the edges, around, apart,
// flat and single points) the same answer under every method.
TEST(EnvelopePrefilter, RectangleAnswersAsTheGeneralRoad) {
  ShapePtr box = square(0, 0, 100, 100);
  ShapePtr notched = make(FG_SHAPE_AREA, {{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
  ASSERT_EQ(notched->num_points, 6);
  FgsStagedShape fast{}, general{};
  fast.shape = box.get();
  general.shape = notched.get();
  const int32_t at[] = {-10, 0, 1, 50, 99, 100, 110};
  int compared = 0;
  for (int32_t x0 : at)
    for (int32_t x1 : at)
      for (int32_t y0 : at)
        for (int32_t y1 : at) {
          if (x1 < x0 || y1 < y0) continue;
          const ENVELOPE e{x0, y0, x1, y1};
          for (int32_t method = 0; method <= 16; ++method) {
            EXPECT_EQ(FgsEnvSect(&fast, &e, method), FgsEnvSect(&general, &e, method))
                << method << ": " << x0 << "," << y0 << " " << x1 << "," << y1;
            ++compared;
          }
        }
  EXPECT_GT(compared, 10000);
  vak::geometry::releaseStaged(fast);
  vak::geometry::releaseStaged(general);
}

TEST(RelationOperations, NamedAndEquality) {
  ShapePtr a = square(0, 0, 10, 10);
  ShapePtr b = square(20, 20, 30, 30);
  ShapePtr c = square(10, 0, 20, 10);
  ShapePtr d = square(5, 5, 15, 15);
  ShapePtr in = square(2, 2, 4, 4);
  ShapePtr nil = vak::geometry::makeShape();
  ShapePtr p = make(FG_SHAPE_POINT, {{1, 1}});
  ShapePtr q = make(FG_SHAPE_POINT, {{1, 1}});
  ShapePtr cross1 = make(FG_SHAPE_SIMPLE_LINE, {{0, 0}, {10, 10}});
  ShapePtr cross2 = make(FG_SHAPE_SIMPLE_LINE, {{0, 10}, {10, 0}});
  EXPECT_EQ(FgShapeIsDisjoint(a.get(), b.get()), 1);
  EXPECT_EQ(FgShapeIsDisjoint(a.get(), a.get()), 0);
  EXPECT_EQ(FgShapeIsTouching(a.get(), c.get()), 1);
  EXPECT_EQ(FgShapeIsTouching(a.get(), d.get()), 0);
  EXPECT_EQ(FgShapeIsTouching(p.get(), q.get()), 0);
  EXPECT_EQ(FgShapeIsOverlapping(a.get(), d.get()), 1);
  EXPECT_EQ(FgShapeIsWithin(in.get(), a.get()), 1);
  EXPECT_EQ(FgShapeIsContaining(a.get(), in.get()), 1);
  EXPECT_EQ(FgShapeIsWithin(a.get(), in.get()), 0);
  EXPECT_EQ(FgShapeIsCrossing(cross1.get(), cross2.get()), 1);
  EXPECT_EQ(FgShapeIsWithin(nil.get(), a.get()), 0);
  EXPECT_EQ(FgShapeIsEqual(nil.get(), nil.get()), 1);
  EXPECT_EQ(FgShapeIsEqual(nullptr, nullptr), 1);
  EXPECT_EQ(FgShapeIsEqual(a.get(), nullptr), 0);
  EXPECT_EQ(FgShapeIsEqual(a.get(), a.get()), 1);
  EXPECT_EQ(FgShapeIsEqual(a.get(), c.get()), 0);

  // Only the z stored at a separator differs: equal, and made uniform.
  ShapePtr z1 =
      shapeOf(FG_SHAPE_MULTISIMPLE_LINE, {{0, 0}, {5, 5}, {-1, 0}, {7, 7}, {9, 9}}, {1, 2, 77, 3, 4});
  ShapePtr z2 =
      shapeOf(FG_SHAPE_MULTISIMPLE_LINE, {{0, 0}, {5, 5}, {-1, 0}, {7, 7}, {9, 9}}, {1, 2, 55, 3, 4});
  EXPECT_EQ(FgShapeIsEqual(z1.get(), z2.get()), 1);
  EXPECT_EQ(z1->zvals[2], 0);
  EXPECT_EQ(z2->zvals[2], 0);
  z2->zvals[3] = 9;
  EXPECT_EQ(FgShapeIsEqual(z1.get(), z2.get()), 0);

  FgRelationMask mask = 0;
  int32_t matrix[9];
  EXPECT_EQ(FgShapeFindRelation(nil.get(), a.get(), matrix, &mask), FG_INVALID_ENTITY);
  EXPECT_EQ(FgShapeFindRelation(a.get(), c.get(), matrix, nullptr), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeFindRelation(a.get(), c.get(), nullptr, &mask), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeFindRelation(nullptr, c.get(), matrix, &mask), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeFindRelation(a.get(), b.get(), matrix, &mask), FG_SUCCESS);
  EXPECT_EQ(mask, 0x8000u);
}

}  // namespace
