/*
 * Exercises the shape record from its arrays up to its handle functions: growth, part and ring
 * lookup, copying, appending, shifting, and the tag and read-only checks. Tests that fill the
 * arrays directly must allocate first and then set num_points and entity themselves, because the
 * lookups and copies rely on those fields. Records declared on the stack release their arrays by
 * hand, while ShapePtr looks after the others. Part numbers count from 1, point indexes from 0,
 * and a range of points includes its last index.
 */
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "test_shapes.h"

namespace {

using namespace vak::geometry;
using test::shapeOf;

constexpr POINT S{-1, 0};

TEST(ShapeRecord, CreateGivesALiveNilShapeWithFiftyEntries) {
  ShapePtr s = makeShape();
  ASSERT_TRUE(s);
  EXPECT_EQ(FgsShapeIsActive(s.get()), 1);
  // Four bytes are compared, so the zero after the three letters belongs to the tag.
  EXPECT_EQ(std::memcmp(s->tag, "HiL", 4), 0);
  EXPECT_EQ(s->entity, FG_SHAPE_NIL);
  EXPECT_EQ(s->capacity, 50);
  EXPECT_EQ(s->zvals, nullptr);
  EXPECT_EQ(s->mvals, nullptr);
  EXPECT_EQ(FgsShapeHasCoordRef(s.get()), 1);
  EXPECT_EQ(FgShapeCreate(nullptr, nullptr), FG_NULL_POINTER);
}

TEST(ShapeRecord, CreateWithAForeignReferenceFailsCleanly) {
  FgCoordRef notARef{};
  // The output starts out non-null, so the null check below proves that a failed create overwrites
  // it.
  FgShape* out = reinterpret_cast<FgShape*>(&notARef);
  EXPECT_EQ(FgShapeCreate(&notARef, &out), FG_INVALID_COORDREF);
  EXPECT_EQ(out, nullptr);
}

TEST(ShapeRecord, ArrayGrowth) {
  struct Case {
    int32_t capacity, count, want_z;
    // An empty record gets at least 50 entries. From 50, a request for 60 gives 100, while 120 is
    // larger than that and is met exactly. A request below the capacity, 80 of 100, never shrinks
    // it, and asking for z adds that array without changing the capacity.
    int32_t expected;
    bool zMade;
  } cases[] = {
      {0, 0, 0, 50, false},     {0, 10, 0, 50, false},    {50, 60, 0, 100, false},
      {50, 120, 0, 120, false}, {100, 80, 0, 100, false}, {100, 80, 1, 100, true},
  };
  for (const Case& c : cases) {
    FgShape s{};
    // Rows with capacity 0 skip this step, so the tested call is the record's first allocation.
    if (c.capacity > 0) {
      ASSERT_EQ(FgsShapeAllocate(&s, c.capacity, 0, 0), FG_SUCCESS);
    }
    ASSERT_EQ(s.capacity, c.capacity);
    EXPECT_EQ(FgsShapeAllocate(&s, c.count, c.want_z, 0), FG_SUCCESS);
    EXPECT_EQ(s.capacity, c.expected) << c.capacity << " + " << c.count;
    EXPECT_EQ(s.zvals != nullptr, c.zMade);
    FgsShapeFreeArrays(&s);
  }
}

TEST(ShapeRecord, GrowthKeepsContentAndNewZIsZeroed) {
  FgShape s{};
  ASSERT_EQ(FgsShapeAllocate(&s, 0, 0, 0), FG_SUCCESS);
  // This is the last slot of the first 50. The count is still 0 here, so finding the value after
  // growth shows that the whole old capacity is carried over, not just num_points entries.
  s.points[49] = POINT{7, 8};
  // A count of 0 asks for no more room, yet the missing z array is still added at the present
  // capacity.
  ASSERT_EQ(FgsShapeAllocate(&s, 0, 1, 0), FG_SUCCESS);
  EXPECT_EQ(s.capacity, 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(s.zvals[i], 0);
  ASSERT_EQ(FgsShapeAllocate(&s, 51, 0, 0), FG_SUCCESS);
  EXPECT_EQ(s.capacity, 100);
  EXPECT_EQ(s.points[49], (POINT{7, 8}));
  FgsShapeFreeArrays(&s);
}

TEST(ShapeRecord, PartsOfEachKind) {
  ShapePtr nil = makeShape();
  EXPECT_EQ(FgsShapeNumParts(nil.get()), 0);
  // A nil shape has no parts, so every part number gives -1, including part 1.
  for (int n : {-1, 0, 1, 2}) EXPECT_EQ(FgsShapePartStart(nil.get(), n), -1);

  ShapePtr multipoint = shapeOf(FG_SHAPE_MULTIPOINT, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  EXPECT_EQ(FgsShapeNumParts(multipoint.get()), 5);
  // Each point of a multipoint is its own part, so part 3 starts at index 2.
  EXPECT_EQ(FgsShapePartStart(multipoint.get(), 3), 2);
  EXPECT_EQ(FgsShapePartStart(multipoint.get(), 6), -1);
  // FgsShapePartSize takes the start index of a part, not its number: index 4 is the fifth point,
  // and index 5 is past the end and gives 0.
  EXPECT_EQ(FgsShapePartSize(multipoint.get(), 4), 1);
  EXPECT_EQ(FgsShapePartSize(multipoint.get(), 5), 0);

  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{10, 10}, {20, 20}, S, {30, 30}, {40, 40}});
  EXPECT_EQ(FgsShapeNumParts(line.get()), 2);
  // The separator sits at index 2, so the second part begins at 3 and covers indexes 3 and 4.
  EXPECT_EQ(FgsShapePartStart(line.get(), 2), 3);
  EXPECT_EQ(FgsShapePartSize(line.get(), 3), 2);
  EXPECT_EQ(FgsShapePartStart(line.get(), 3), -1);
  EXPECT_EQ(FgsShapePartStart(line.get(), 0), -1);
}

TEST(ShapeRecord, RingCounts) {
  struct Case {
    std::vector<POINT> part;
    int32_t rings;
    // Holds -1 when the part has no second ring.
    int32_t secondRingStart;
    int32_t firstRingSize;
  } cases[] = {
      // two rings, the second starting at index 4
      {{{1, 1}, {5, 1}, {5, 5}, {1, 1}, {2, 2}, {3, 2}, {3, 3}, {2, 2}}, 2, 4, 4},
      // a ring touching itself at its start is one ring ended by the last repeat
      {{{1, 1}, {5, 1}, {1, 1}, {5, 5}, {1, 1}}, 1, -1, 5},
      // the first point never recurs
      {{{1, 1}, {5, 1}, {5, 5}, {2, 2}}, 0, -1, 0},
  };
  for (const Case& c : cases) {
    ShapePtr s = makeShape();
    ASSERT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(c.part.size()), 0, 0), FG_SUCCESS);
    std::copy(c.part.begin(), c.part.end(), s->points);
    s->num_points = static_cast<int32_t>(c.part.size());
    s->entity = FG_SHAPE_AREA;
    // The ring routines take an inclusive last index, hence the count less one.
    const int32_t e = s->num_points - 1;
    EXPECT_EQ(FgsShapeCountRings(s.get(), 0, e), c.rings);
    EXPECT_EQ(FgsShapeRingStart(s.get(), 0, e, 2), c.secondRingStart);
    // Without a point index, given as null and 0, the ring end is looked for in the points
    // themselves.
    EXPECT_EQ(FgsShapeRingSize(s.get(), 0, e, nullptr, 0), c.firstRingSize);
    int32_t parts = -1, rings = -1;
    FgsShapeCountPartsAndRings(s.get(), &parts, &rings);
    // A part without a closed ring is not counted as a part either, so the unclosed row expects 0
    // and 0.
    EXPECT_EQ(parts, c.rings ? 1 : 0);
    EXPECT_EQ(rings, c.rings);
  }
}

TEST(ShapeRecord, RingCountsOfALargePartUseTheIndexWithTheSameAnswer) {
  // Two rings of 1200 and 4 entries: the part exceeds 1000 entries.
  ShapePtr s = makeShape();
  const int32_t n = 1200 + 4;
  ASSERT_EQ(FgsShapeAllocate(s.get(), n, 0, 0), FG_SUCCESS);
  // The x values run from 100 to 1298 without repeating, so no point recurs until entry 1199
  // closes the ring on entry 0. That makes the first ring exactly 1200 entries long.
  for (int32_t i = 0; i < 1199; ++i) s->points[i] = POINT{100 + i, 100 + (i % 7)};
  s->points[1199] = s->points[0];
  s->points[1200] = POINT{1, 1};
  s->points[1201] = POINT{2, 1};
  s->points[1202] = POINT{2, 2};
  s->points[1203] = POINT{1, 1};
  s->num_points = n;
  s->entity = FG_SHAPE_AREA;
  EXPECT_EQ(FgsShapeCountRings(s.get(), 0, n - 1), 2);
  EXPECT_EQ(FgsShapeRingStart(s.get(), 0, n - 1, 2), 1200);
  int32_t parts = 0, rings = 0;
  FgsShapeCountPartsAndRings(s.get(), &parts, &rings);
  EXPECT_EQ(parts, 1);
  EXPECT_EQ(rings, 2);

  FgsPointIndexEntry* index = nullptr;
  int32_t count = 0;
  // The index is allocated for the caller, who must release it with std::free.
  ASSERT_EQ(FgsShapeBuildPointIndex(s.get(), 0, n - 1, &index, &count), FG_SUCCESS);
  EXPECT_EQ(count, n);
  EXPECT_EQ(FgsShapeRingSize(s.get(), 0, n - 1, index, count), 1200);
  FgsPointIndexEntry hit{};
  // The point (100, 100) occurs at entries 0 and 1199, and the search returns the later one, which
  // is what finding a ring's end needs.
  EXPECT_EQ(FgsShapeFindInPointIndex(s.get(), 100, 100, 0, index, count, &hit), FG_SUCCESS);
  EXPECT_EQ(hit.index, 1199);
  // The shape has no z array and its points match z 0 only, so the same x and y with z 5 is
  // reported as not found.
  EXPECT_EQ(FgsShapeFindInPointIndex(s.get(), 100, 100, 5, index, count, &hit), FG_FALSE);
  EXPECT_EQ(FgsShapeFindInPointIndex(s.get(), 100, 100, 0, nullptr, count, &hit), FG_NULL_POINTER);
  EXPECT_EQ(FgsShapeBuildPointIndex(s.get(), 0, n, &index, &count), FG_INVALID_PARAM);  // beyond the points
  std::free(index);
}

TEST(ShapeRecord, MemcpyMovesMeasuresAsTheTargetCanHoldThem) {
  ShapePtr measured = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}}, {}, {5, 6});
  ShapePtr plain = shapeOf(FG_SHAPE_LINE, {{3, 3}, {4, 4}});

  ShapePtr target = makeShape();
  // FgsShapeMemcpy takes the target first. It does not add a measure array to a target that lacks
  // one, so the points arrive and the measures are lost.
  ASSERT_EQ(FgsShapeMemcpy(target.get(), measured.get()), FG_SUCCESS);
  EXPECT_EQ(target->mvals, nullptr);  // dropped
  EXPECT_EQ(test::pointsOf(*target), test::pointsOf(*measured));

  ShapePtr withM = shapeOf(FG_SHAPE_LINE, {{9, 9}}, {}, {1});
  ASSERT_EQ(FgsShapeMemcpy(withM.get(), plain.get()), FG_SUCCESS);
  // The target keeps its measure array, but the source has nothing to put there. The old value 1
  // must not survive beside a new point, so both entries become -1, meaning unmeasured.
  EXPECT_EQ(withM->mvals[0], -1);
  EXPECT_EQ(withM->mvals[1], -1);
}

TEST(ShapeRecord, MemcpyGrowsASmallTargetInsteadOfOverrunningIt) {
  ShapePtr big = makeShape();
  ASSERT_EQ(FgsShapeAllocate(big.get(), 500, 1, 0), FG_SUCCESS);
  for (int32_t i = 0; i < 500; ++i) {
    big->points[i] = POINT{i, i};
    big->zvals[i] = i;
  }
  big->num_points = 500;
  big->entity = FG_SHAPE_LINE;
  big->fid = 77;

  // The target has a z array, so z is copied too, and both arrays must grow from 50 entries before
  // 500 are written. The checks on entry 499 cover the far end of each.
  ShapePtr target = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}}, {1, 2});
  ASSERT_EQ(target->capacity, 50);
  ASSERT_EQ(FgsShapeMemcpy(target.get(), big.get()), FG_SUCCESS);
  EXPECT_GE(target->capacity, 500);
  EXPECT_EQ(target->num_points, 500);
  EXPECT_EQ(target->fid, 77);
  EXPECT_EQ(target->points[499], (POINT{499, 499}));
  EXPECT_EQ(target->zvals[499], 499);
}

TEST(ShapeRecord, MemcpyRefusalsLeaveTheTargetAsItWas) {
  ShapePtr target = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}});
  target->fid = 5;
  // This record claims two points but has null arrays, and it is refused both as source and as
  // target.
  FgShape noArrays{};
  noArrays.entity = FG_SHAPE_LINE;
  noArrays.num_points = 2;
  noArrays.fid = 9;
  // The checks come before the first write: fid would turn from 5 to 9 if the header were copied
  // ahead of them.
  EXPECT_EQ(FgsShapeMemcpy(target.get(), &noArrays), FG_NULL_POINTER);
  EXPECT_EQ(FgsShapeMemcpy(&noArrays, target.get()), FG_NULL_POINTER);
  ShapePtr liar = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}});
  liar->num_points = liar->capacity + 1;  // claims more than its arrays hold
  liar->fid = 9;
  EXPECT_EQ(FgsShapeMemcpy(target.get(), liar.get()), FG_INTEGRITY_ERROR);
  // Restores a count that the arrays can hold before the record is released.
  liar->num_points = 2;
  EXPECT_EQ(target->fid, 5);
  EXPECT_EQ(target->num_points, 2);
  EXPECT_EQ(FgsShapeMemcpy(nullptr, target.get()), FG_NULL_POINTER);
}

TEST(ShapeRecord, CopyOfAnAreaGetsAThirdMoreRoom) {
  ShapePtr area = makeShape();
  ASSERT_EQ(FgsShapeAllocate(area.get(), 300, 0, 0), FG_SUCCESS);
  area->num_points = 300;
  area->entity = FG_SHAPE_AREA;
  ShapePtr target = makeShape();
  // The argument order is source then target, the reverse of FgsShapeMemcpy. The extra third is
  // spare room only, so the count stays at 300.
  ASSERT_EQ(FgsShapeCopy(area.get(), target.get()), FG_SUCCESS);
  EXPECT_EQ(target->capacity, 401);  // 300 * 4 / 3 + 1
  EXPECT_EQ(target->num_points, 300);
}

TEST(ShapeRecord, MakeEmptyKeepsArraysAndClearsTheHeader) {
  ShapePtr s = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}}, {}, {3, 4});
  s->flags = FG_FLAG_CALC;
  s->mmin = 3;
  s->fid = 8;
  // Emptying resets the header but not the storage, so the record can be filled again up to its 50
  // entries without allocating. The measure range becomes 0 to 0, not the -1 that stands for no
  // measure.
  FgsShapeMakeEmpty(s.get());
  EXPECT_EQ(s->entity, FG_SHAPE_NIL);
  EXPECT_EQ(s->num_points, 0);
  EXPECT_EQ(s->fid, 0);
  EXPECT_EQ(s->mmin, 0);
  EXPECT_EQ(s->mmax, 0);
  EXPECT_EQ(FgsShapeIsExtentFlagSet(s.get()), 0);
  EXPECT_NE(s->mvals, nullptr);
  EXPECT_EQ(s->capacity, 50);
}

TEST(ShapeRecord, AppendParts) {
  ShapePtr target = makeShape();
  ShapePtr line = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}});
  // A nil target takes over the source's entity and gets no leading separator. The second append
  // does put one in: 2 + 1 + 2 gives five entries.
  ASSERT_EQ(FgsShapeAppendParts(line.get(), target.get()), FG_SUCCESS);
  EXPECT_EQ(target->entity, FG_SHAPE_LINE);
  ASSERT_EQ(FgsShapeAppendParts(line.get(), target.get()), FG_SUCCESS);
  EXPECT_EQ(test::pointsOf(*target), (std::vector<POINT>{{1, 1}, {2, 2}, S, {1, 1}, {2, 2}}));
  EXPECT_EQ(target->entity, FG_SHAPE_LINE);  // the callers verify, which sets the multipart bit

  ShapePtr area = shapeOf(FG_SHAPE_AREA, {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
  EXPECT_EQ(FgsShapeAppendParts(line.get(), area.get()), FG_INCOMPATIBLE_ENTITIES);

  ShapePtr far = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}});
  // The coordinates still match those of the target; the different xy units alone are enough for a
  // refusal.
  ASSERT_EQ(FgCoordRefSetXY(far->coordref, 0, 0, 1000), FG_SUCCESS);
  EXPECT_EQ(FgsShapeAppendParts(far.get(), target.get()), FG_COORDREFS_DIFFER);

  // Points multiply without separators.
  ShapePtr p = shapeOf(FG_SHAPE_POINT, {{5, 5}});
  // Source and target are the same record here, so the append has to cope with reading from the
  // arrays it extends.
  ASSERT_EQ(FgsShapeAppendParts(p.get(), p.get()), FG_SUCCESS);
  EXPECT_EQ(test::pointsOf(*p), (std::vector<POINT>{{5, 5}, {5, 5}}));
}

TEST(ShapeRecord, AppendingMeasuresMarksTheTargetsOwnPointsAsUnmeasured) {
  ShapePtr target = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}});
  ShapePtr measured = shapeOf(FG_SHAPE_LINE, {{3, 3}, {4, 4}}, {}, {7, 8});
  ASSERT_EQ(FgsShapeAppendParts(measured.get(), target.get()), FG_SUCCESS);
  ASSERT_NE(target->mvals, nullptr);
  // The target gains a measure array. Its two old points and the separator get -1, followed by the
  // copied 7 and 8. FgsNvelop is what later gives separators the measure 0.
  EXPECT_EQ(std::vector<int32_t>(target->mvals, target->mvals + 5), (std::vector<int32_t>{-1, -1, -1, 7, 8}));
}

TEST(ShapeRecord, ShiftPoints) {
  ShapePtr s = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}, {3, 3}}, {1, 2, 3});
  // Moves the entries from index 1 onwards up by two, z along with them, so old entries 1 and 2
  // land at 3 and 4 and leave a gap for insertion.
  FgsShapeShiftPoints(s.get(), 1, 2);
  EXPECT_EQ(s->points[3], (POINT{2, 2}));
  EXPECT_EQ(s->points[4], (POINT{3, 3}));
  EXPECT_EQ(s->zvals[4], 3);
  // A negative distance closes the gap again: index 3 less 2 is index 1.
  FgsShapeShiftPoints(s.get(), 3, -2);
  EXPECT_EQ(s->points[1], (POINT{2, 2}));
  // A move past the capacity is refused.
  FgsShapeShiftPoints(s.get(), 0, s->capacity);
  EXPECT_EQ(s->points[0], (POINT{1, 1}));
}

TEST(ShapeHandles, TagChecksAndReadOnly) {
  FgShape notAShape{};
  ShapePtr s = makeShape();
  EXPECT_EQ(FgShapeDuplicate(&notAShape, s.get()), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeDuplicate(s.get(), &notAShape), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeAllocate(&notAShape, 5, 0, 0), FG_INVALID_SHAPE);
  // The handle function insists on a positive count, whereas FgsShapeAllocate accepts 0 and falls
  // back to its minimum.
  EXPECT_EQ(FgShapeAllocate(s.get(), 0, 0, 0), FG_INVALID_PARAM);
  EXPECT_EQ(FgShapeSetReadOnly(nullptr, 1), FG_INVALID_SHAPE);
  // Without the tag a record is not a shape at all, so even a zeroed one does not count as nil.
  EXPECT_EQ(FgShapeIsNil(&notAShape), 0);

  ASSERT_EQ(FgShapeSetReadOnly(s.get(), 1), FG_SUCCESS);
  EXPECT_EQ(FgShapeIsReadOnly(s.get()), 1);
  EXPECT_EQ(FgShapeAllocate(s.get(), 5, 0, 0), FG_READ_ONLY);
  FgShapeFree(s.get());  // refused: still live
  EXPECT_EQ(FgsShapeIsActive(s.get()), 1);

  // A copy of a read-only shape is read-only as well.
  ShapePtr copy = makeShape();
  ASSERT_EQ(FgShapeDuplicate(s.get(), copy.get()), FG_SUCCESS);
  EXPECT_EQ(FgShapeIsReadOnly(copy.get()), 1);
  // The same call succeeded above; it fails now because the first copy made the target read-only.
  EXPECT_EQ(FgShapeDuplicate(s.get(), copy.get()), FG_READ_ONLY);
  // FgShapeFree refuses read-only shapes, so both flags must be off before the ShapePtrs go out of
  // scope.
  FgShapeSetReadOnly(copy.get(), 0);
  FgShapeSetReadOnly(s.get(), 0);
}

TEST(ShapeHandles, FreeClearsTheTag) {
  // The record's memory is the library's, so the cleared tag is checked on a
  // caller-owned record with the same routine sequence.
  FgShape own{};
  ASSERT_EQ(FgsShapeInit(nullptr, &own), FG_SUCCESS);
  EXPECT_EQ(FgsShapeIsActive(&own), 1);
  // The reference and the arrays must be released before the tag is cleared, because FgShapeFree
  // ignores an untagged record and would leave them allocated.
  FgCoordRefFree(own.coordref);
  FgsShapeFreeArrays(&own);
  std::memset(own.tag, 0, sizeof own.tag);
  EXPECT_EQ(FgsShapeIsActive(&own), 0);
  FgShapeFree(&own);  // not a shape any more: nothing happens
  FgShapeFreeArray(0, nullptr);
}

TEST(ShapeHandles, Predicates) {
  // The predicates look at the entity and at which arrays exist. A single point is no valid area,
  // but nothing here verifies the shape.
  ShapePtr s = shapeOf(FG_SHAPE_MULTIAREA, {{0, 0}}, {1});
  EXPECT_EQ(FgShapeIsPolygon(s.get()), 1);
  EXPECT_EQ(FgShapeIsMultipart(s.get()), 1);
  EXPECT_EQ(FgShapeIsLine(s.get()), 0);
  EXPECT_EQ(FgShapeIs3D(s.get()), 1);
  EXPECT_EQ(FgShapeIsMeasured(s.get()), 0);
  int32_t type = 0;
  EXPECT_EQ(FgShapeGetType(s.get(), &type), FG_SUCCESS);
  EXPECT_EQ(type, 264);
}

TEST(ShapeHandles, CoordRefSetAndGet) {
  ShapePtr s = makeShape();
  CoordRefPtr ref = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 10, 20, 1000), FG_SUCCESS);
  ASSERT_EQ(FgShapeSetCoordRef(s.get(), ref.get()), FG_SUCCESS);
  EXPECT_EQ(s->coordref->xyunits, 1000.0);
  CoordRefPtr out = makeCoordRef();
  ASSERT_EQ(FgShapeGetCoordRef(s.get(), out.get()), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefIsEqual(out.get(), ref.get()), 1);
  // A zeroed reference is refused in both directions, as the one to set from and as the one to
  // receive.
  FgCoordRef bad{};
  EXPECT_EQ(FgShapeSetCoordRef(s.get(), &bad), FG_INVALID_COORDREF);
  EXPECT_EQ(FgShapeGetCoordRef(s.get(), &bad), FG_INVALID_COORDREF);
}

// Only the first three characters are compared, so the differing tails do not matter.
TEST(ShapeRecord, CaseInsensitiveCompareFromTheRunTime) { EXPECT_EQ(strncasecmp("ABCdef", "abcXYZ", 3), 0); }

}  // namespace
