// Part, island, path and vertex editing.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "geometry/accessors.h"
#include "geometry/editing.h"
#include "test_shapes.h"

using namespace vak::geometry;
using namespace vak::geometry::test;

namespace {

// Parts share one point array with this entry between them. It counts in num_points and also takes
// a slot in the z and measure arrays, so two parts of two points fill five entries.
constexpr POINT kSep{-1, 0};
// The corners run counterclockwise round a side of 10, an area of 100. A ring repeats its first
// point at the end, so square() holds five entries.
constexpr POINT A{0, 0}, B{10, 0}, C{10, 10}, D{0, 10};
// Stands for "no measure" in a plane point. Vertices of a measured shape are still found with it,
// as the deletion of (10, 0) in AFailedEditRestoresTheShapeByteForByte shows.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

FgsPlanePoint at(double x, double y, double z = 0.0, double m = kNaN) { return {x, y, z, m}; }

ShapePtr square() { return shapeOf(FG_SHAPE_AREA, {A, B, C, D, A}); }

// Everything a caller can see of a shape: header fields and the entries in use.
struct Image {
  std::vector<POINT> points;
  std::vector<int32_t> z, m;
  int32_t num_points, reserved, fid;
  int16_t entity, flags;
  ENVELOPE envelope;
  int32_t zmin, zmax, mmin, mmax;
  double area, length;
  // The doubles are compared by their bytes, because == would call a NaN different from itself and
  // would not tell 0.0 from -0.0.
  bool operator==(const Image& o) const {
    return points == o.points && z == o.z && m == o.m && num_points == o.num_points &&
           reserved == o.reserved && fid == o.fid && entity == o.entity && flags == o.flags &&
           std::memcmp(&envelope, &o.envelope, sizeof envelope) == 0 && zmin == o.zmin && zmax == o.zmax &&
           mmin == o.mmin && mmax == o.mmax && std::memcmp(&area, &o.area, sizeof area) == 0 &&
           std::memcmp(&length, &o.length, sizeof length) == 0;
  }
};

// Copies the arrays instead of keeping pointers to them, so an image stays valid when a later edit
// moves or frees the shape's storage.
Image imageOf(const FgShape& s) {
  Image i{pointsOf(s), {},     {},     s.num_points, s.reserved, s.fid,  s.entity, s.flags,
          s.envelope,  s.zmin, s.zmax, s.mmin,       s.mmax,     s.area, s.length};
  // Without an array the vector stays empty, so an edit that adds or drops z or measures on a
  // shape with points shows up as a difference.
  if (s.zvals) i.z.assign(s.zvals, s.zvals + s.num_points);
  if (s.mvals) i.m.assign(s.mvals, s.mvals + s.num_points);
  return i;
}

}  // namespace

TEST(PartEditing, InsertAppendsAtOnePastTheLastPartOnly) {
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{0, 0}, {1, 0}, kSep, {0, 5}, {1, 5}});
  ShapePtr part = shapeOf(FG_SHAPE_LINE, {{0, 9}, {1, 9}});
  // Part numbers start at 1. For a target of two parts, 3 means append and 4 would leave a gap, so
  // it is refused.
  EXPECT_EQ(FgShapeInsertPart(part.get(), 4, line.get()), FG_INVALID_PART);
  ASSERT_EQ(FgShapeInsertPart(part.get(), 3, line.get()), FG_SUCCESS);
  EXPECT_EQ(FgsShapeNumParts(line.get()), 3);
  // The temporary target lives until the end of this statement, so only the return code can be
  // checked. The same insert is repeated below on a named shape to look at its points.
  ASSERT_EQ(FgShapeInsertPart(part.get(), 1, shapeOf(FG_SHAPE_LINE, {{7, 7}, {8, 8}}).get()), FG_SUCCESS);
  ShapePtr target = shapeOf(FG_SHAPE_LINE, {{7, 7}, {8, 8}});
  // Inserting at 1 puts the new part in front and shifts the old points behind a separator. With
  // two parts the kind has to change from line to multiline.
  ASSERT_EQ(FgShapeInsertPart(part.get(), 1, target.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*target), (std::vector<POINT>{{0, 9}, {1, 9}, kSep, {7, 7}, {8, 8}}));
  EXPECT_EQ(target->entity, FG_SHAPE_MULTILINE);
}

TEST(PartEditing, InsertedPartWithoutMeasuresGetsNone) {
  ShapePtr line = shapeOf(FG_SHAPE_LINE, {{0, 0}, {1, 0}}, {}, {3, 4});
  ShapePtr part = shapeOf(FG_SHAPE_LINE, {{0, 5}, {1, 5}});
  ASSERT_EQ(FgShapeInsertPart(part.get(), 1, line.get()), FG_SUCCESS);
  ASSERT_EQ(line->num_points, 5);
  // The new part comes first, so entries 0 and 1 are its unmeasured points, entry 2 is the
  // separator and the old measures 3 and 4 move to entries 3 and 4. -1 is the stored form of "no
  // measure".
  EXPECT_EQ(std::vector<int32_t>(line->mvals, line->mvals + 2), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(line->mvals[3], 3);

  // A measured part into a target without measures: the target's own
  // points read as unmeasured, not 0.
  ShapePtr plain = shapeOf(FG_SHAPE_LINE, {{0, 0}, {1, 0}});
  ShapePtr measured = shapeOf(FG_SHAPE_LINE, {{0, 5}, {1, 5}}, {}, {7, 8});
  ASSERT_EQ(FgShapeInsertPart(measured.get(), 1, plain.get()), FG_SUCCESS);
  ASSERT_TRUE(FgShapeIsMeasured(plain.get()));
  // The mirror case: 7 and 8 arrive in entries 0 and 1, and the target's own points move to
  // entries 3 and 4, where the newly created array must hold -1.
  EXPECT_EQ(plain->mvals[0], 7);
  EXPECT_EQ(plain->mvals[3], -1);
  EXPECT_EQ(plain->mvals[4], -1);
}

TEST(PartEditing, ReplaceAndDelete) {
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{0, 0}, {1, 0}, kSep, {0, 5}, {1, 5}});
  ShapePtr part = shapeOf(FG_SHAPE_LINE, {{3, 3}, {4, 4}, {5, 3}});
  // The replacement is one point longer than the old part, so the separator and the second part
  // have to move up by one entry.
  ASSERT_EQ(FgShapeReplacePart(part.get(), 1, line.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*line), (std::vector<POINT>{{3, 3}, {4, 4}, {5, 3}, kSep, {0, 5}, {1, 5}}));
  // Replacing needs an existing part, so one past the last is refused here although inserting
  // accepts it.
  EXPECT_EQ(FgShapeReplacePart(part.get(), 3, line.get()), FG_INVALID_PART);

  // The separator in front of the last part must go with it, and a single remaining part turns the
  // kind back into a plain line.
  ASSERT_EQ(FgShapeDeletePart(line.get(), 2), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*line), (std::vector<POINT>{{3, 3}, {4, 4}, {5, 3}}));
  EXPECT_EQ(line->entity, FG_SHAPE_LINE);
  ASSERT_EQ(FgShapeDeletePart(line.get(), 1), FG_SUCCESS);
  EXPECT_EQ(line->entity, FG_SHAPE_NIL);
  EXPECT_EQ(FgShapeDeletePart(line.get(), 1), FG_SUCCESS);  // nil: nothing to do
}

TEST(PartEditing, RefusalsLeaveTheTargetAsItWas) {
  ShapePtr line = shapeOf(FG_SHAPE_LINE, {{0, 0}, {1, 0}});
  ShapePtr area = square();
  // Has to be taken before the table below, because the edits run while that table is being built.
  const Image before = imageOf(*line);
  struct Case {
    const char* what;
    int rc;
    int expected;
  };
  CoordRefPtr other = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetXY(other.get(), 5.0, 5.0, 100.0), FG_SUCCESS);
  ShapePtr foreign = shapeOf(FG_SHAPE_LINE, {{0, 0}, {1, 0}});
  ASSERT_EQ(FgShapeSetCoordRef(foreign.get(), other.get()), FG_SUCCESS);
  // A crossing part makes the simple-line result invalid.
  ShapePtr simple = shapeOf(FG_SHAPE_SIMPLE_LINE, {{0, 0}, {10, 10}});
  // The two diagonals meet at (5, 5), inside both segments. Each is a valid simple line alone, so
  // only the combined result can be refused, which means the target must be put back afterwards.
  ShapePtr crossing = shapeOf(FG_SHAPE_SIMPLE_LINE, {{0, 10}, {10, 0}});
  const Image simpleBefore = imageOf(*simple);
  // Every call runs while the list is initialised, and the loop only compares codes. The two
  // images after it therefore cover all the refusals together: four of them aim at line, the last
  // at simple.
  for (const Case& c :
       {Case{"kinds differ", FgShapeInsertPart(area.get(), 1, line.get()), FG_INCOMPATIBLE_ENTITIES},
        Case{"references differ", FgShapeInsertPart(foreign.get(), 1, line.get()), FG_COORDREFS_DIFFER},
        Case{"part 0", FgShapeReplacePart(line.get(), 0, line.get()), FG_INVALID_PART},
        Case{"add an area to a line", FgShapeAddPart(area.get(), line.get(), 1), FG_INCOMPATIBLE_ENTITIES},
        Case{"crossing result", FgShapeAddPart(crossing.get(), simple.get(), 1), FG_SELF_INTERSECTION}}) {
    EXPECT_EQ(c.rc, c.expected) << c.what;
  }
  EXPECT_EQ(imageOf(*line), before);
  EXPECT_EQ(imageOf(*simple), simpleBefore);
}

TEST(VertexEditing, DeletingTheFirstVertexOfASquareLeavesATriangle) {
  ShapePtr s = square();
  const FgsPlanePoint a = at(0, 0);
  ASSERT_EQ(FgShapeDeletePoint(s.get(), &a), FG_SUCCESS);
  // The deleted corner is stored twice, as start and as closing entry. Both go, B becomes the new
  // start and is repeated at the end, so five entries become four.
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{B, C, D, B}));
  EXPECT_EQ(FgShapeDeletePoint(s.get(), &a), FG_NOT_A_VERTEX);
}

TEST(VertexEditing, MovingTheRingStartMovesBothEntries) {
  ShapePtr s = square();
  const FgsPlanePoint from = at(0, 0), to = at(-1, 1);
  // An x of -1 is what a separator holds, so no vertex may take it. The refusal must leave the
  // shape alone, since the next move looks for the same corner again.
  EXPECT_EQ(FgShapeMovePoint(s.get(), &from, &to), FG_COORD_OUT_OF_BOUNDS);
  const FgsPlanePoint to2 = at(1, 1);
  ASSERT_EQ(FgShapeMovePoint(s.get(), &from, &to2), FG_SUCCESS);
  // If only one of entries 0 and 4 moved, the ring would no longer be closed.
  EXPECT_EQ(s->points[0], (POINT{1, 1}));
  EXPECT_EQ(s->points[4], (POINT{1, 1}));
  const FgsPlanePoint nowhere = at(50, 50);
  EXPECT_EQ(FgShapeMovePoint(s.get(), &nowhere, &to2), FG_NOT_A_VERTEX);
}

TEST(VertexEditing, AFailedEditRestoresTheShapeByteForByte) {
  ShapePtr s = shapeOf(FG_SHAPE_AREA, {A, B, C, D, A}, {1, 2, 3, 4, 1}, {5, 6, 7, 8, 5});
  double len = 0.0;
  ASSERT_EQ(FgShapeGetLength(s.get(), 0, &len), FG_SUCCESS);  // fill a cache too
  // A value other than the default, so that an undo which resets the header instead of restoring
  // it is noticed.
  s->fid = 42;
  const Image before = imageOf(*s);
  // Moving D beyond the edge B C makes the ring cross itself.
  const FgsPlanePoint d = at(0, 10, 4), beyond = at(20, 5, 4);
  // The closing edge would run from (20, 5) to (0, 0) and cut the edge B C at (10, 2.5). This
  // shows only once the whole ring is checked.
  EXPECT_EQ(FgShapeMovePoint(s.get(), &d, &beyond), FG_SELF_INTERSECTION);
  const FgsPlanePoint c = at(10, 10, 3);
  EXPECT_EQ(imageOf(*s), before);
  // Deleting two vertices of a square leaves no area.
  const FgsPlanePoint b = at(10, 0, 2);
  ASSERT_EQ(FgShapeDeletePoint(s.get(), &b), FG_SUCCESS);
  const Image triangle = imageOf(*s);
  // The triangle A C D A would shrink to A D A, which encloses nothing. The test asks for a
  // refusal without fixing which code reports it.
  EXPECT_NE(FgShapeDeletePoint(s.get(), &c), FG_SUCCESS);
  EXPECT_EQ(imageOf(*s), triangle);
}

TEST(VertexEditing, ExtendLineAtEitherEnd) {
  ShapePtr s = shapeOf(FG_SHAPE_LINE, {{10, 10}, {20, 10}});
  const FgsPlanePoint first = at(10, 10), last = at(20, 10);
  // Added points are listed outwards from the chosen end. At the start of the line they are
  // therefore stored in reverse: (5, 10) ends up next to (10, 10), and (0, 10) becomes the first
  // entry.
  const FgsPlanePoint added[] = {at(5, 10), at(0, 10)};
  ASSERT_EQ(FgShapeExtendLine(s.get(), &first, added, 2), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{{0, 10}, {5, 10}, {10, 10}, {20, 10}}));
  const FgsPlanePoint more[] = {at(30, 10)};
  ASSERT_EQ(FgShapeExtendLine(s.get(), &last, more, 1), FG_SUCCESS);
  EXPECT_EQ(s->points[4], (POINT{30, 10}));
  // This was the start of the line, but after the first extension it is the third entry and no
  // longer an end.
  const FgsPlanePoint middle = at(10, 10);
  EXPECT_EQ(FgShapeExtendLine(s.get(), &middle, more, 1), FG_NOT_AN_END_POINT);
  // The point given here is no longer an end either, so this code also shows that the count is
  // checked before the end point is looked for.
  EXPECT_EQ(FgShapeExtendLine(s.get(), &first, more, 0), FG_INVALID_PARAM);
  ShapePtr area = square();
  const FgsPlanePoint corner = at(0, 0);
  EXPECT_EQ(FgShapeExtendLine(area.get(), &corner, more, 1), FG_INVALID_ENTITY);
}

TEST(VertexEditing, IslandsAreAddedInsideTheirOuterRingAndDeleted) {
  ShapePtr s = square();
  const FgsPlanePoint outside[] = {at(20, 20), at(22, 20), at(22, 22), at(20, 20)};
  EXPECT_EQ(FgShapeAddIsland(s.get(), outside, 4), FG_FALSE);
  // The hole is given counterclockwise like the outer ring. The area of 100 - 4 = 96 below shows
  // that it still counts as an island.
  const FgsPlanePoint hole[] = {at(2, 2), at(4, 2), at(4, 4), at(2, 4), at(2, 2)};
  ASSERT_EQ(FgShapeAddIsland(s.get(), hole, 5), FG_SUCCESS);
  double area = 0.0;
  ASSERT_EQ(FgShapeGetArea(s.get(), 0, &area), FG_SUCCESS);
  EXPECT_EQ(area, 96.0);
  // An island is picked by one of its vertices, not by a position inside a ring. (7, 7) lies in
  // the square but is no vertex, while (4, 4) works although it is not the start of the island.
  const double miss[] = {7, 7};
  EXPECT_EQ(FgShapeDeleteIsland(s.get(), miss), FG_NOT_A_VERTEX);
  const double corner[] = {4, 4};
  ASSERT_EQ(FgShapeDeleteIsland(s.get(), corner), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{A, B, C, D, A}));
  ShapePtr line = shapeOf(FG_SHAPE_LINE, {A, B});
  EXPECT_EQ(FgShapeAddIsland(line.get(), hole, 5), FG_INVALID_ENTITY);
}

TEST(PathEditing, ChangeAndDeletePaths) {
  ShapePtr line = shapeOf(FG_SHAPE_LINE, {{0, 0}, {10, 0}, {20, 0}, {30, 0}});
  const FgsPlanePoint s = at(0, 0), v = at(10, 0), e = at(20, 0), far = at(30, 0);
  const FgsPlanePoint bump[] = {at(5, 5), at(15, 5)};
  // Without a middle point the path is the single segment between two neighbours. Here (10, 0)
  // lies between S and E, so there is no such path.
  EXPECT_EQ(FgShapeChangePath(line.get(), &s, nullptr, &e, bump, 2), FG_PATH_NOT_IN_SHAPE);
  // Deleting a path removes what lies between its ends, so the middle point is required here.
  EXPECT_EQ(FgShapeDeletePath(line.get(), &s, nullptr, &e), FG_NULL_POINTER);
  // Only the vertices between S and E are exchanged: (10, 0) gives way to the two new points, and
  // both ends stay.
  ASSERT_EQ(FgShapeChangePath(line.get(), &s, &v, &e, bump, 2), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*line), (std::vector<POINT>{{0, 0}, {5, 5}, {15, 5}, {20, 0}, {30, 0}}));
  // From E back to S: the new points still run from S to E along the path.
  const FgsPlanePoint dip[] = {at(25, -0.0 + 3)};
  ASSERT_EQ(FgShapeChangePath(line.get(), &far, nullptr, &e, dip, 1), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*line), (std::vector<POINT>{{0, 0}, {5, 5}, {15, 5}, {20, 0}, {25, 3}, {30, 0}}));
  const FgsPlanePoint via = at(5, 5), to = at(15, 5);
  ASSERT_EQ(FgShapeDeletePath(line.get(), &s, &via, &to), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*line), (std::vector<POINT>{{0, 0}, {15, 5}, {20, 0}, {25, 3}, {30, 0}}));
}

TEST(PathEditing, AStretchOverTheClosingEntryRotatesTheRing) {
  // Square A B C D A: from D through A to B, the corner A is cut off.
  ShapePtr s = square();
  const FgsPlanePoint d = at(0, 10), a = at(0, 0), b = at(10, 0);
  const FgsPlanePoint cut[] = {at(0, 2), at(2, 0)};
  ASSERT_EQ(FgShapeChangePath(s.get(), &d, &a, &b, cut, 2), FG_SUCCESS);
  // The stretch D A B runs over the place where the ring closes. The result starts at B instead,
  // so that the new points lie in one run, and B is repeated as the closing entry.
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{B, C, D, {0, 2}, {2, 0}, B}));
}

TEST(PathEditing, ZadsBulgeBySignOfTheCount) {
  // The chord is 1000 long and so is the radius, so the ends are 60 degrees apart seen from the
  // centre near (2500, 3866). Counterclockwise takes that sixth, clockwise the other five sixths.
  const FgsPlanePoint s = at(2000, 3000), e = at(3000, 3000);
  ShapePtr ccw = shapeOf(FG_SHAPE_LINE, {{2000, 3000}, {3000, 3000}});
  ASSERT_EQ(FgShapeReplacePathWithZad(ccw.get(), &s, nullptr, &e, 1000.0, 5), FG_SUCCESS);
  ShapePtr cw = shapeOf(FG_SHAPE_LINE, {{2000, 3000}, {3000, 3000}});
  ASSERT_EQ(FgShapeReplacePathWithZad(cw.get(), &s, nullptr, &e, 1000.0, -5), FG_SUCCESS);
  ASSERT_GT(ccw->num_points, 3);
  ASSERT_GT(cw->num_points, 3);
  EXPECT_EQ(ccw->points[0], (POINT{2000, 3000}));
  EXPECT_EQ(cw->points[cw->num_points - 1], (POINT{3000, 3000}));
  // The centre lies left of S -> E (above the chord): counterclockwise the
  // zad runs below it, clockwise round the far side above.
  VK_ENVELOPE one{}, two{};
  ASSERT_EQ(FgShapeGetExtent(ccw.get(), 0, &one), FG_SUCCESS);
  ASSERT_EQ(FgShapeGetExtent(cw.get(), 0, &two), FG_SUCCESS);
  EXPECT_LT(one.miny, 3000.0);
  EXPECT_EQ(one.maxy, 3000.0);
  EXPECT_GT(two.maxy, 3000.0);
  // Five directions become 16: a sixth of the circle takes few points.
  EXPECT_LE(ccw->num_points, 16 / 6 + 3);
  ShapePtr tight = shapeOf(FG_SHAPE_LINE, {{2000, 3000}, {3000, 3000}});
  // A circle of radius 400 spans at most 800, so it cannot pass through two points that are 1000
  // apart.
  EXPECT_EQ(FgShapeReplacePathWithZad(tight.get(), &s, nullptr, &e, 400.0, 16), FG_INVALID_RADIUS);
  EXPECT_EQ(FgShapeReplacePathWithZad(tight.get(), &s, nullptr, &e, 1000.0, 18), FG_FALSE);  // no table of 18
}

TEST(Editing, ReadOnlyShapesRefuseEveryEdit) {
  ShapePtr s = square();
  ShapePtr part = square();
  ASSERT_EQ(FgShapeSetReadOnly(s.get(), 1), FG_SUCCESS);
  const FgsPlanePoint a = at(0, 0), b = at(10, 0), c = at(10, 10);
  const double xy[] = {0, 0};
  // Some of these calls would fail for another reason on a writable shape, such as extending an
  // area. Getting the same code from all of them shows that the read-only check comes before the
  // others.
  for (int rc :
       {FgShapeAddPart(part.get(), s.get(), 1), FgShapeInsertPart(part.get(), 1, s.get()),
        FgShapeReplacePart(part.get(), 1, s.get()), FgShapeDeletePart(s.get(), 1),
        FgShapeMovePoint(s.get(), &a, &b), FgShapeDeletePoint(s.get(), &a),
        FgShapeExtendLine(s.get(), &a, &b, 1), FgShapeAddIsland(s.get(), &a, 4),
        FgShapeDeleteIsland(s.get(), xy), FgShapeChangePath(s.get(), &a, &b, &c, nullptr, 0),
        FgShapeDeletePath(s.get(), &a, &b, &c), FgShapeReplacePathWithZad(s.get(), &a, &b, &c, 5.0, 16)}) {
    EXPECT_EQ(rc, FG_READ_ONLY);
  }
  EXPECT_EQ(pointsOf(*s), (std::vector<POINT>{A, B, C, D, A}));
  ASSERT_EQ(FgShapeSetReadOnly(s.get(), 0), FG_SUCCESS);
}
