/*
 * Drives FgsNvelop over hand-built shapes and checks what it leaves in the record: return code,
 * compacted points, adjusted entity, envelope, and z and measure ranges. The routine works in
 * place, so each test fills the arrays, count and entity first, calls it, and reads the same
 * record back.
 */
#include "test_shapes.h"

namespace {

using namespace vak::geometry;
using test::pointsOf;
using test::shapeOf;

constexpr POINT A{1, 1}, B{5, 5}, C{7, 3}, D{9, 9};
// S stands between parts and stays in the stored points; M marks a ring boundary and is removed.
constexpr POINT S{-1, 0}, M{-1, -1};

TEST(Nvelop, Compaction) {
  struct Case {
    const char* what;
    int16_t entity;
    std::vector<POINT> in;
    int rc;
    // A failing call can still have compacted the points: a line of A, A comes back as a single A
    // with FG_TOO_FEW_POINTS.
    std::vector<POINT> out;
    int16_t entityAfter;
  } cases[] = {
      {"repeats", FG_SHAPE_LINE, {A, A, B, B}, 0, {A, B}, FG_SHAPE_LINE},
      {"doubled separator", FG_SHAPE_LINE, {A, B, S, S, C, D}, 0, {A, B, S, C, D}, FG_SHAPE_MULTILINE},
      {"trailing separator", FG_SHAPE_MULTILINE, {A, B, S}, 0, {A, B}, FG_SHAPE_LINE},
      {"ring markers", FG_SHAPE_LINE, {A, M, M, A, B}, 0, {A, A, B}, FG_SHAPE_LINE},
      {"multipoint untouched", FG_SHAPE_POINT, {A, A, B}, 0, {A, A, B}, FG_SHAPE_MULTIPOINT},
      {"single point", FG_SHAPE_MULTIPOINT, {A}, 0, {A}, FG_SHAPE_POINT},
      {"negative point", FG_SHAPE_POINT, {{5, -3}}, FG_COORD_OUT_OF_BOUNDS, {{5, -3}}, FG_SHAPE_POINT},
      {"separator in points", FG_SHAPE_POINT, {A, S, B}, FG_MISPLACED_SEPARATOR, {A, S, B}, FG_SHAPE_POINT},
      {"short area part", FG_SHAPE_AREA, {A, B, A}, FG_TOO_FEW_POINTS, {A, B, A}, FG_SHAPE_AREA},
      {"short line part", FG_SHAPE_LINE, {A, A}, FG_TOO_FEW_POINTS, {A}, FG_SHAPE_LINE},
      {"separator first", FG_SHAPE_LINE, {S, A, B}, FG_MISPLACED_SEPARATOR, {S, A, B}, FG_SHAPE_LINE},
      {"type 3", 3, {A, B}, FG_INVALID_ENTITY, {A, B}, 3},
      {"type 16", 16, {A, B}, FG_INVALID_ENTITY, {A, B}, 16},
  };
  for (const Case& c : cases) {
    ShapePtr s = makeShape();
    ASSERT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(c.in.size()), 0, 0), FG_SUCCESS);
    std::copy(c.in.begin(), c.in.end(), s->points);
    s->num_points = static_cast<int32_t>(c.in.size());
    s->entity = c.entity;
    EXPECT_EQ(FgsNvelop(s.get()), c.rc) << c.what;
    EXPECT_EQ(pointsOf(*s), c.out) << c.what;
    EXPECT_EQ(s->entity, c.entityAfter) << c.what;
  }
}

TEST(Nvelop, ZKeepsPointsApart) {
  // Both A entries stay because their z differ (1 and 2), while the B entries agree in z 3 and
  // merge, so four points become three.
  ShapePtr s = shapeOf(FG_SHAPE_LINE, {A, A, B, B}, {1, 2, 3, 3});
  ASSERT_EQ(FgsNvelop(s.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{A, A, B}));
  EXPECT_EQ(std::vector<int32_t>(s->zvals, s->zvals + 3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(s->zmin, 1);
  EXPECT_EQ(s->zmax, 3);
}

TEST(Nvelop, IslandMayStartWhereItsOuterRingClosed) {
  const POINT P0{0, 0}, P1{10, 0}, P2{10, 10}, I1{5, 2}, I2{2, 5};
  // The marker goes, but the equal P0 entries on either side of it must both stay, 9 entries
  // becoming 8; merging them would take away the island's start point.
  ShapePtr s = shapeOf(FG_SHAPE_AREA, {P0, P1, P2, P0, M, P0, I2, I1, P0});
  ASSERT_EQ(FgsNvelop(s.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{P0, P1, P2, P0, P0, I2, I1, P0}));
  EXPECT_EQ(s->envelope.maxx, 10);
}

TEST(Nvelop, EnvelopeAndRanges) {
  // The 99 lies on the separator and the -1 entries mean no measure, so only 4 and 2 count towards
  // the range.
  ShapePtr s = shapeOf(FG_SHAPE_LINE, {{3, 8}, {1, 2}, S, {9, 4}, {6, 6}}, {}, {-1, 4, 99, 2, -1});
  ASSERT_EQ(FgsNvelop(s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTILINE);
  EXPECT_EQ(s->envelope.minx, 1);
  EXPECT_EQ(s->envelope.miny, 2);
  EXPECT_EQ(s->envelope.maxx, 9);
  EXPECT_EQ(s->envelope.maxy, 8);
  EXPECT_EQ(s->mmin, 2);
  EXPECT_EQ(s->mmax, 4);
  EXPECT_EQ(s->mvals[2], 0);  // a separator carries measure 0
  EXPECT_EQ(s->zmin, 0);      // no z: 0 to 0

  ShapePtr none = shapeOf(FG_SHAPE_LINE, {A, B}, {}, {-1, -1});
  ASSERT_EQ(FgsNvelop(none.get()), FG_SUCCESS);
  EXPECT_EQ(none->mmin, -1);
  EXPECT_EQ(none->mmax, -1);
}

TEST(Nvelop, NilAndEmpty) {
  // An entity with only the multipart bit has no type, so the result is nil: points dropped and an
  // envelope whose minimum exceeds its maximum.
  ShapePtr nil = shapeOf(FG_SHAPE_MULTIPART, {A, B});
  ASSERT_EQ(FgsNvelop(nil.get()), FG_SUCCESS);
  EXPECT_EQ(nil->entity, 0);
  EXPECT_EQ(nil->num_points, 0);
  EXPECT_EQ(nil->envelope.minx, 2147483647);
  EXPECT_EQ(nil->envelope.maxx, 0);

  ShapePtr empty = shapeOf(FG_SHAPE_LINE, {});
  EXPECT_EQ(FgsNvelop(empty.get()), FG_TOO_FEW_POINTS);
  empty->num_points = empty->capacity + 1;  // the count claims more than the arrays
  EXPECT_EQ(FgsNvelop(empty.get()), FG_INTEGRITY_ERROR);
  // The count must fit the arrays again before the ShapePtr lets the record go.
  empty->num_points = 0;
}

}  // namespace
