// Staged shapes, the section sweep, point in area and the point filters.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "index/prepared_shape.h"
#include "test_shapes.h"

using vak::geometry::test::shapeOf;

namespace {

// Checks how shapes are cut into rings, monotone sections and groups of sections, and the work
// done on that form: sweeping two shapes for segment pairs, locating points and preparing an area
// for exact lookup. Most tests build a shape, stage it through this holder and then query the
// result; others test point filters, arcs and segment contact directly. The staged form points
// back to the shape, so the shape is declared first and thus destroyed last. The holder releases
// the staging whether it succeeded or not.
struct Staged {
  FgsStagedShape s{};
  explicit Staged(FgShape* shape) { s.shape = shape; }
  ~Staged() { vak::geometry::releaseStaged(s); }
};

// Closed and counterclockwise, as staging requires of an outer ring. Its sides run right, up, left
// and down.
const std::initializer_list<POINT> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};

TEST(Staging, SquareGivesFourSectionsOfTypesZeroToThree) {
  auto sq = shapeOf(FG_SHAPE_AREA, kSquare);
  Staged st(sq.get());
  ASSERT_EQ(FgsStageShape(&st.s, nullptr), FG_SUCCESS);
  ASSERT_EQ(st.s.num_rings, 1);
  const FgsStagedRing& r = st.s.rings[0];
  EXPECT_DOUBLE_EQ(r.area, 100.0);
  EXPECT_EQ(r.box.minx, 0);
  EXPECT_EQ(r.box.maxx, 10);
  EXPECT_EQ(r.box.maxy, 10);
  ASSERT_EQ(st.s.num_sections, 4);
  // Each side changes direction and so starts a new section; the types 0 to 3 follow the order
  // right, up, left, down.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(st.s.sections[i].type, i);
}

TEST(Staging, RingOrientationIsChecked) {
  auto cw = shapeOf(FG_SHAPE_AREA, {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
  Staged st(cw.get());
  // A clockwise outer ring is an error and is not turned round here. After the failure no block is
  // left behind.
  EXPECT_EQ(FgsStageShape(&st.s, nullptr), FG_INTEGRITY_ERROR);
  EXPECT_EQ(st.s.block, nullptr);

  // An area's rings follow each other without a separator; a ring ends where its first point comes
  // back. The second ring is clockwise, which makes it a hole with a negative area.
  auto holed = shapeOf(FG_SHAPE_AREA,
                       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}});
  Staged h(holed.get());
  ASSERT_EQ(FgsStageShape(&h.s, nullptr), FG_SUCCESS);
  ASSERT_EQ(h.s.num_rings, 2);
  EXPECT_LT(h.s.rings[1].area, 0.0);
  // Borders are half open, so that areas sharing a side do not both claim a point on it: the lower
  // side at y = 0 counts as inside, the upper one at y = 10 as outside.
  POINT inIsland{5, 5}, inArea{1, 5}, lower{5, 0}, upper{5, 10};
  EXPECT_EQ(FgsPointInArea(&inIsland, &h.s), 0);
  EXPECT_EQ(FgsPointInArea(&inArea, &h.s), 1);
  EXPECT_EQ(FgsPointInArea(&lower, &h.s), 1);
  EXPECT_EQ(FgsPointInArea(&upper, &h.s), 0);
}

TEST(Staging, ErrorsAndMultipartBit) {
  // The point with x = -1 separates two parts and is not a vertex.
  auto two = shapeOf(FG_SHAPE_LINE, {{0, 0}, {5, 5}, {-1, 0}, {7, 7}, {9, 1}});
  Staged st(two.get());
  ASSERT_EQ(FgsStageShape(&st.s, nullptr), FG_SUCCESS);
  // Staging writes to the caller's shape: it went in as a plain line and comes out marked as
  // multipart.
  EXPECT_EQ(two->entity, FG_SHAPE_MULTILINE);
  EXPECT_EQ(st.s.num_parts, 2u);

  auto pt = shapeOf(FG_SHAPE_POINT, {{1, 1}});
  Staged p(pt.get());
  // FG_FALSE marks input that cannot be cut into sections: here a lone point, below a ring that
  // does not close and a line that repeats (5, 5).
  EXPECT_EQ(FgsStageShape(&p.s, nullptr), FG_FALSE);
  auto open = shapeOf(FG_SHAPE_AREA, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  Staged o(open.get());
  EXPECT_EQ(FgsStageShape(&o.s, nullptr), FG_FALSE);
  auto flat = shapeOf(FG_SHAPE_LINE, {{0, 0}, {5, 5}, {5, 5}, {9, 1}});
  Staged f(flat.get());
  EXPECT_EQ(FgsStageShape(&f.s, nullptr), FG_FALSE);
}

TEST(Staging, ZigzagGroupsOf31) {
  auto line = shapeOf(FG_SHAPE_LINE, {});
  ASSERT_EQ(FgsShapeAllocate(line.get(), 100, 0, 0), FG_SUCCESS);
  // y changes direction at every point, so no two segments can share a section: 100 points give 99
  // sections.
  for (int i = 0; i < 100; ++i) line->points[i] = POINT{10 + i, i % 2 == 0 ? 10 : 20};
  line->num_points = 100;
  Staged st(line.get());
  ASSERT_EQ(FgsStageShape(&st.s, nullptr), FG_SUCCESS);
  EXPECT_EQ(st.s.num_sections, 99);
  ASSERT_EQ(st.s.num_groups, 4);
  // A group holds at most 31 sections: three full ones take 93 and the last gets the remaining 6.
  const int sizes[] = {31, 31, 31, 6};
  for (int g = 0; g < 4; ++g) EXPECT_EQ(st.s.groups[g].sections_end - st.s.groups[g].sections, sizes[g]);
  EXPECT_EQ(FgsCountSections(line->points, nullptr, 100), 99);
}

// A caller that makes its own ring records and lends one buffer: sections
// first, the groups right after the last section kept, up to its group limit.
struct OwnRoom {
  // The staged shape keeps raw pointers into both vectors, so neither may grow or be replaced once
  // the constructor has set them.
  std::vector<FgsStagedRing> rings;
  std::vector<FgsSectionGroup> room;  // holds the sections and the groups (same alignment, larger size)
  FgsStagedShape st{};

  // Each run gives the indices of a ring's first and last point, both inclusive. The last two
  // arguments are the slots to provide, not the counts expected.
  OwnRoom(FgShape* shape, std::initializer_list<std::pair<int32_t, int32_t>> runs, size_t sections,
          size_t groups) {
    for (const auto& [b, e] : runs) {
      FgsStagedRing r{};
      r.first = shape->points + b;
      // Points at the last vertex itself, not one past it.
      r.last = shape->points + e;
      r.ring = static_cast<int32_t>(rings.size());
      rings.push_back(r);
    }
    const size_t bytes = sections * sizeof(FgsSection) + groups * sizeof(FgsSectionGroup);
    // Rounds up to whole elements, so the buffer can be slightly larger than asked. The limit set
    // below uses the exact byte count instead.
    room.resize((bytes + sizeof(FgsSectionGroup) - 1) / sizeof(FgsSectionGroup));
    auto* base = reinterpret_cast<std::byte*>(room.data());
    st.shape = shape;
    // Taken after the loop, since push_back may move the records while the vector grows.
    st.rings = rings.data();
    st.rings_end = rings.data() + rings.size();
    st.num_rings = static_cast<int32_t>(rings.size());
    st.sections = reinterpret_cast<FgsSection*>(base);
    // On entry this is the end of the available slots; staging moves it to the end of the sections
    // it kept.
    st.sections_end = st.sections + sections;
    st.groups_end = reinterpret_cast<FgsSectionGroup*>(base + bytes);
  }
};

TEST(Staging, StageSectionsGroupsIntoTheCallersRoom) {
  // Two runs of one shape: the zigzag (99 sections) and the square (4).
  auto s = shapeOf(FG_SHAPE_LINE, {});
  ASSERT_EQ(FgsShapeAllocate(s.get(), 105, 0, 0), FG_SUCCESS);
  for (int i = 0; i < 100; ++i) s->points[i] = POINT{10 + i, i % 2 == 0 ? 10 : 20};
  const POINT sq[5] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  std::copy(sq, sq + 5, s->points + 100);
  s->num_points = 105;

  // 103 / 30 + 2 + 1 gives 6 group slots. A group never spans two rings, so 5 are used: 4 for the
  // 99 zigzag sections and 1 for the square.
  OwnRoom own(s.get(), {{0, 99}, {100, 104}}, 103, 103 / 30 + 2 + 1);
  ASSERT_EQ(FgsStageSections(&own.st, nullptr), FG_SUCCESS);
  EXPECT_EQ(own.st.num_sections, 103);
  ASSERT_EQ(own.st.num_groups, 5);
  // The groups start at the moved end of the sections. With all 103 slots in use the two ends
  // coincide here, but not in the clipped case below.
  EXPECT_EQ(static_cast<void*>(own.st.groups), static_cast<void*>(own.st.sections_end));
  const FgsStagedRing& zig = own.rings[0];
  const FgsStagedRing& box = own.rings[1];
  ASSERT_EQ(zig.groups_end - zig.groups, 4);
  const int sizes[] = {31, 31, 31, 6};
  for (int g = 0; g < 4; ++g) EXPECT_EQ(zig.groups[g].sections_end - zig.groups[g].sections, sizes[g]);
  // Group boxes: the first group covers points 0 .. 31.
  EXPECT_EQ(zig.groups[0].box.minx, 10);
  EXPECT_EQ(zig.groups[0].box.maxx, 41);
  EXPECT_EQ(zig.groups[0].box.miny, 10);
  EXPECT_EQ(zig.groups[0].box.maxy, 20);
  // Three groups of 31 come first, so the last one starts at point 93, where x is 10 + 93.
  EXPECT_EQ(zig.groups[3].box.minx, 103);
  EXPECT_EQ(zig.box.minx, 10);
  EXPECT_EQ(zig.box.maxx, 109);
  ASSERT_EQ(box.groups_end - box.groups, 1);
  EXPECT_EQ(box.groups, zig.groups_end);
  EXPECT_EQ(box.box.minx, 0);
  EXPECT_EQ(box.box.maxy, 10);
  EXPECT_EQ(box.groups[0].sections_end - box.groups[0].sections, 4);

  // A clip box keeps the square's sections only; the groups start right
  // after them and the zigzag keeps an empty box.
  const ENVELOPE left{0, 0, 5, 5};
  // The square's right side at x = 10 and top at y = 10 miss the box, and the whole zigzag starts
  // at x = 10.
  OwnRoom clipped(s.get(), {{0, 99}, {100, 104}}, 103, 6);
  ASSERT_EQ(FgsStageSections(&clipped.st, &left), FG_SUCCESS);
  EXPECT_EQ(clipped.st.num_sections, 2);  // (0,0)-(10,0) and (0,10)-(0,0)
  EXPECT_EQ(clipped.st.num_groups, 1);
  // A ring without sections still gets a valid, empty group range, so a loop over its groups does
  // nothing.
  EXPECT_EQ(clipped.rings[0].groups, clipped.rings[0].groups_end);
  // The empty box is inverted, with minx above maxx, which is how it can be told from a box that
  // covers a point.
  EXPECT_EQ(clipped.rings[0].box.minx, 2147483647);
  EXPECT_EQ(clipped.rings[0].box.maxx, 0);

  // Too few group slots for the caller's limit: refused, nothing past it.
  OwnRoom tight(s.get(), {{0, 99}, {100, 104}}, 103, 4);
  // The two rings need 5 groups, one more than the slots given.
  EXPECT_EQ(FgsStageSections(&tight.st, nullptr), FG_INTEGRITY_ERROR);
  // Too few section slots.
  OwnRoom few(s.get(), {{0, 99}}, 98, 10);
  EXPECT_EQ(FgsStageSections(&few.st, nullptr), FG_INTEGRITY_ERROR);

  // Without a group limit only the sections are cut; the caller groups.
  OwnRoom ungrouped(s.get(), {{100, 104}}, 4, 0);
  // Null means that no limit was given, which is not the same as a limit with no room: grouping is
  // left out and the call succeeds.
  ungrouped.st.groups_end = nullptr;
  ASSERT_EQ(FgsStageSections(&ungrouped.st, nullptr), FG_SUCCESS);
  EXPECT_EQ(ungrouped.st.num_sections, 4);
  EXPECT_EQ(ungrouped.st.num_groups, 0);
  EXPECT_EQ(ungrouped.rings[0].groups, nullptr);
}

TEST(Staging, GroupBoxesOfAStagedShape) {
  auto sq = shapeOf(FG_SHAPE_AREA, kSquare);
  Staged st(sq.get());
  ASSERT_EQ(FgsStageShape(&st.s, nullptr), FG_SUCCESS);
  ASSERT_EQ(st.s.num_groups, 1);
  EXPECT_EQ(st.s.groups_end - st.s.groups, 1);
  EXPECT_EQ(st.s.rings[0].groups, st.s.groups);
  const ENVELOPE& b = st.s.groups[0].box;
  EXPECT_EQ((std::vector<int32_t>{b.minx, b.miny, b.maxx, b.maxy}), (std::vector<int32_t>{0, 0, 10, 10}));
}

// The one-pass exact lookup of a prepared area (contact and parity from the
// point's band of y) against the plain tests, at every grid point around
// an area with horizontal, vertical and slanted sides, a notch and an
// island, the shape given in both ring directions.
TEST(PreparedShape, ExactLookupAgreesWithThePlainTests) {
  // The reversed pass enters both rings the wrong way round, the outer one clockwise and the
  // island counterclockwise.
  for (const bool reversed : {false, true}) {
    std::vector<POINT> ring{{0, 0},   {12, 0}, {12, 5}, {8, 5}, {12, 9},
                            {12, 12}, {6, 7},  {0, 12}, {3, 6}, {0, 0}};
    std::vector<POINT> island{{5, 2}, {5, 4}, {9, 3}, {5, 2}};
    if (reversed) {
      std::reverse(ring.begin(), ring.end());
      std::reverse(island.begin(), island.end());
    }
    vak::geometry::ShapePtr area = vak::geometry::makeShape();
    std::vector<POINT> pts = ring;
    pts.insert(pts.end(), island.begin(), island.end());
    ASSERT_EQ(FgsShapeAllocate(area.get(), static_cast<int32_t>(pts.size()), 0, 0), FG_SUCCESS);
    std::copy(pts.begin(), pts.end(), area->points);
    area->num_points = static_cast<int32_t>(pts.size());
    area->entity = FG_SHAPE_AREA;
    // Must come before staging, which refuses a clockwise outer ring: the reversed pass can only
    // succeed if this call puts the directions right.
    ASSERT_EQ(FgsShapeVerify(area.get()), FG_SUCCESS);
    Staged st(area.get());
    ASSERT_EQ(FgsStageShape(&st.s, nullptr), FG_SUCCESS);
    const vak::geometry::detail::PreparedShape* prep = vak::geometry::detail::prepare(st.s, 0);
    ASSERT_NE(prep, nullptr);
    ASSERT_FALSE(prep->bandStart.empty());
    // The grid reaches one unit beyond the shape, which spans 0 to 12, so points outside on each
    // side are covered.
    for (int32_t y = -1; y <= 13; ++y) {
      for (int32_t x = -1; x <= 13; ++x) {
        const POINT p{x, y};
        // The answers are 0 outside, 1 inside, 2 on a vertex and 3 on a side between its ends; -1
        // means not decided yet.
        int want = -1;
        for (const std::vector<POINT>* r : {&ring, &island}) {
          for (size_t i = 0; i + 1 < r->size() && want < 0; ++i) {
            const POINT a = (*r)[i], b = (*r)[i + 1];
            // Vertices are tested before sides because an end point also lies on its side. A side
            // needs the point in its box and equal cross products, in exact integers: (10, 7) lies
            // on (8, 5) to (12, 9), as 4 * 2 == 4 * 2.
            if ((a.x == x && a.y == y) || (b.x == x && b.y == y)) {
              want = 2;
            } else if (x >= std::min(a.x, b.x) && x <= std::max(a.x, b.x) && y >= std::min(a.y, b.y) &&
                       y <= std::max(a.y, b.y) && (b.x - a.x) * (y - a.y) == (b.y - a.y) * (x - a.x)) {
              want = 3;
            }
          }
        }
        // Asked only for points off the boundary, since the half-open rule of FgsPointInArea would
        // answer 0 or 1 for a contact.
        if (want < 0) want = FgsPointInArea(&p, &st.s) != 0 ? 1 : 0;
        EXPECT_EQ(vak::geometry::detail::locateExactly(p, *prep), want) << x << " " << y;
      }
    }
  }
}

// Returning 0 lets the sweep go on to the next pair, so the count ends up complete.
int countCalls(FgsSegmentPair* pair) {
  ++*static_cast<int*>(pair->data);
  return 0;
}
// A non-zero answer is handed back as the result of the sweep. The data pointer is not used, so
// the caller may pass null.
int answerFive(FgsSegmentPair*) { return 5; }

TEST(SectionSweep, CrossingSegmentsAndClipBox) {
  auto a = shapeOf(FG_SHAPE_LINE, {{0, 0}, {10, 10}});
  auto b = shapeOf(FG_SHAPE_LINE, {{0, 10}, {10, 0}});
  Staged sa(a.get()), sb(b.get());
  ASSERT_EQ(FgsStageShape(&sa.s, nullptr), FG_SUCCESS);
  ASSERT_EQ(FgsStageShape(&sb.s, nullptr), FG_SUCCESS);
  int calls = 0;
  EXPECT_EQ(FgsCompareShapes(&sa.s, &sb.s, countCalls, 0, &calls), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(FgsCompareShapes(&sa.s, &sb.s, answerFive, 0, nullptr), 5);

  const ENVELOPE beside{100, 100, 200, 200};
  Staged clipped(a.get());
  // A clip box that misses the shape is not an error: staging succeeds with nothing in it, and a
  // sweep over it finds no pairs.
  ASSERT_EQ(FgsStageShape(&clipped.s, &beside), FG_SUCCESS);
  EXPECT_EQ(clipped.s.num_sections, 0);
  EXPECT_EQ(clipped.s.num_groups, 0);
  calls = 0;
  EXPECT_EQ(FgsCompareShapes(&clipped.s, &sb.s, countCalls, 0, &calls), 0);
  EXPECT_EQ(calls, 0);
}

struct SeenPairs {
  std::vector<std::pair<POINT, POINT>> pairs;
};
int record(FgsSegmentPair* pair) {
  // Stores the points by value, so the record does not depend on the pair after the callback
  // returns.
  static_cast<SeenPairs*>(pair->data)->pairs.emplace_back(*pair->a, *pair->b);
  return 0;
}

TEST(SectionSweep, CornerContactIsPassedOverAlongY) {
  auto a = shapeOf(FG_SHAPE_LINE, {{14, 9}, {17, 8}, {17, 5}, {19, 4}, {20, 3}, {23, 1}});
  auto b = shapeOf(FG_SHAPE_LINE, {{14, 7}, {12, 8}, {11, 9}, {10, 10}, {9, 13}, {8, 14}});
  Staged sa(a.get()), sb(b.get());
  ASSERT_EQ(FgsStageShape(&sa.s, nullptr), FG_SUCCESS);
  ASSERT_EQ(FgsStageShape(&sb.s, nullptr), FG_SUCCESS);
  // All five segments run right and down or straight down, so a vertical step does not break the
  // section.
  ASSERT_EQ(sa.s.num_sections, 1);
  EXPECT_EQ(sa.s.sections[0].type, 3);
  EXPECT_EQ(sb.s.sections[0].type, 1);
  SeenPairs seen;
  EXPECT_EQ(FgsCompareShapes(&sa.s, &sb.s, record, 0, &seen), 0);
  // The segments (14, 9)-(17, 8) and (14, 7)-(12, 8) do not touch. Their boxes share just the
  // corner (14, 8), and such a pair must not be reported.
  for (const auto& [pa, pb] : seen.pairs) EXPECT_FALSE((pa == POINT{14, 9} && pb == POINT{14, 7}));
}

TEST(SectionSweep, ShapeWithItselfPairsDifferentSectionsBothWays) {
  auto l = shapeOf(FG_SHAPE_LINE, {{0, 0}, {10, 10}, {20, 0}});
  Staged st(l.get());
  ASSERT_EQ(FgsStageShape(&st.s, nullptr), FG_SUCCESS);
  ASSERT_EQ(st.s.num_sections, 2);
  SeenPairs seen;
  // A section is not paired with itself, so two sections give two pairs, one in each order, and
  // the second mirrors the first.
  EXPECT_EQ(FgsCompareShapes(&st.s, &st.s, record, 0, &seen), 0);
  ASSERT_EQ(seen.pairs.size(), 2u);
  EXPECT_EQ(seen.pairs[0].first, seen.pairs[1].second);
  EXPECT_FALSE(seen.pairs[0].first == seen.pairs[0].second);
}

TEST(PointClusters, InsidePointsMoveToTheFront) {
  auto sq = shapeOf(FG_SHAPE_AREA, kSquare);
  ASSERT_EQ(FgsNvelop(sq.get()), FG_SUCCESS);
  auto pts = shapeOf(FG_SHAPE_MULTIPOINT, {{20, 20}, {0, 5}, {10, 5}, {5, 5}}, {}, {1, 2, 3, 4});
  ASSERT_EQ(FgsNvelop(pts.get()), FG_SUCCESS);
  std::vector<int32_t> idx(4, -1);
  // Returns the number of points inside and lists their indices in ascending order; the points
  // themselves stay where they are.
  EXPECT_EQ(FgsClpip(sq.get(), pts.get(), idx.data()), 2);  // left edge in, right edge out
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 3);
  // This one reorders the shape itself, and each measure moves with its point: (5, 5) arrives at
  // index 1 with its measure of 4.
  EXPECT_EQ(FgsPipClust(sq.get(), pts.get()), 2);
  EXPECT_EQ(pts->points[0], (POINT{0, 5}));
  EXPECT_EQ(pts->points[1], (POINT{5, 5}));
  EXPECT_EQ(pts->mvals[1], 4);

  auto none = shapeOf(FG_SHAPE_MULTIPOINT, {{20, 20}, {30, 30}});
  ASSERT_EQ(FgsNvelop(none.get()), FG_SUCCESS);
  EXPECT_EQ(FgsPipClust(sq.get(), none.get()), 0);
  EXPECT_EQ(none->points[0], (POINT{20, 20}));

  auto triangle = shapeOf(FG_SHAPE_AREA, {{0, 0}, {10, 0}, {5, 5}});
  // The triangle lacks its closing point, so the answer is FG_FALSE and not a count.
  EXPECT_EQ(FgsClpip(triangle.get(), pts.get(), idx.data()), FG_FALSE);
}

TEST(PointClusters, MaskedOrder) {
  // x and y are equal, so mask 0 finds no difference. Bit 0 adds the third value (5 against 3,
  // greater) and bit 1 the fourth (7 against 9, less).
  const FgsPointRecord a{1, 2, 5, 7}, b{1, 2, 3, 9};
  EXPECT_EQ(FgsPMskComp(&a, &b, 0), 0);
  EXPECT_EQ(FgsPMskComp(&a, &b, 1), 1);
  EXPECT_EQ(FgsPMskComp(&a, &b, 2), -1);
}

TEST(ZadIntersection, ArcsOfOneCircle) {
  // Upper half and right half of the circle of radius 100 around (1000, 1000).
  const FgsZad a{{1100, 1000}, {900, 1000}, {1000, 1000}, 100.0};
  // The radius is off by 1 and still counts as the same circle; 102 further down is too far off.
  // The shared part is the upper right quarter, and its two ends are returned.
  const FgsZad b{{1000, 900}, {1000, 1100}, {1000, 1000}, 101.0};
  POINT out[2];
  ASSERT_EQ(FgsSectAA(&a, &b, out), 2);
  EXPECT_EQ(out[0], (POINT{1100, 1000}));
  EXPECT_EQ(out[1], (POINT{1000, 1100}));
  const FgsZad c{{1000, 900}, {1000, 1100}, {1000, 1000}, 102.0};
  EXPECT_EQ(FgsSectAA(&a, &c, out), 0);
}

TEST(ZadIntersection, SegmentThroughAnArc) {
  const FgsZad upper{{1100, 1000}, {900, 1000}, {1000, 1000}, 100.0};
  const POINT across[2] = {{800, 1000}, {1200, 1000}};
  POINT out[2];
  ASSERT_EQ(FgsSectAL(across, &upper, out), 2);
  // The points come in the order of the arc, from its start at x = 1100, although the segment
  // meets x = 900 first.
  EXPECT_EQ(out[0], (POINT{1100, 1000}));
  EXPECT_EQ(out[1], (POINT{900, 1000}));
  // Both ends lie well within the radius of 100, so the segment never reaches the arc.
  const POINT inside[2] = {{990, 1000}, {1010, 1010}};
  EXPECT_EQ(FgsSectAL(inside, &upper, out), 0);
}

TEST(SegmentContact, Cases) {
  // want is 0 for no contact, 1 for segments that cross or touch at an angle, and 2 for contact
  // along one line, even in a single shared end point.
  struct Case {
    POINT s[2], f[2];
    int want;
  } cases[] = {
      {{{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}, 2},   // end to end on one line
      {{{0, 0}, {10, 0}}, {{0, 5}, {10, 5}}, 0},    // parallel, apart
      {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, 1},  // X
      {{{0, 0}, {10, 0}}, {{5, 0}, {5, 7}}, 1},     // T
      {{{0, 0}, {10, 0}}, {{11, 0}, {20, 3}}, 0},   // boxes apart
  };
  for (const Case& c : cases) EXPECT_EQ(FgsLinSectTest(c.s, c.f), c.want);
}

}  // namespace
