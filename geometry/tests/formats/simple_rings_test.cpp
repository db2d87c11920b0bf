// Area parts cut into rings that pass no point twice: the polygons and ring
// starts of verified forms whose rings touch themselves, parts left alone,
// and parts that cannot be cut.

#include "geometry/simple_rings.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "test_shapes.h"

namespace vak::geometry::test {
namespace {

using Rings = std::vector<std::vector<POINT>>;

// The polygons as point lists.
std::vector<Rings> pointsOf(const FgShape& s, const std::vector<SimplePolygon>& polygons) {
  // The cutter returns runs of entry indexes, not coordinates, so they are looked up in the shape
  // here to be compared with plain point lists. A ring can need several runs: once a loop is cut
  // from its middle, it goes on behind the loop.
  std::vector<Rings> out;
  for (const SimplePolygon& p : polygons) {
    Rings rings;
    for (const SimpleRing& ring : p.rings) {
      std::vector<POINT> points;
      for (const EntryRun& r : ring)
        for (int32_t i = r.first; i < r.first + r.count; ++i) points.push_back(s.points[i]);
      rings.push_back(points);
    }
    out.push_back(rings);
  }
  return out;
}

// The shoelace sum over a closed ring, positive when counterclockwise and negative when clockwise.
// For (7, 5), (3, 5), (5, 10), (7, 5) the terms are 20, 5 and -45, so the area is -10. The
// products are taken as doubles because coordinates near 300000 would overflow 32 bits. An empty
// list gives 0.
double ringArea(const std::vector<POINT>& r) {
  double sum = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i)
    sum += static_cast<double>(r[i].x) * r[i + 1].y - static_cast<double>(r[i + 1].x) * r[i].y;
  return sum / 2;
}

struct Case {
  const char* name;
  std::vector<POINT> part;  // one area part, as verification leaves it
  SimpleRings status;
  std::vector<Rings> polygons;  // for kSplit
};

TEST(SimpleRings, CutsRingsWhereTheyTouchThemselves) {
  // In the first case the path reaches (5, 10) at entries 4 and 7. The entries between them form
  // the loop, which becomes an island starting at (7, 5), and the outer ring goes straight on from
  // (5, 10) to (0, 10). Points are compared in order, so the start of each ring and the order of
  // the rings are part of what is expected.
  const Case cases[] = {
      {"an island touching its outer ring: the loop is an island started at its own vertex",
       {{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10}, {7, 5}, {3, 5}, {5, 10}, {0, 10}},
       SimpleRings::kSplit,
       {{{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}}, {{7, 5}, {3, 5}, {5, 10}, {7, 5}}}}},
      {"two islands in a chain from the outer ring: the inner loop is cut first",
       {{0, 10},
        {0, 0},
        {10, 0},
        {10, 10},
        {5, 10},
        {7, 5},
        {3, 5},
        {4, 2},
        {2, 2},
        {3, 5},
        {5, 10},
        {0, 10}},
       SimpleRings::kSplit,
       {{{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}},
         {{4, 2}, {2, 2}, {3, 5}, {4, 2}},
         {{7, 5}, {3, 5}, {5, 10}, {7, 5}}}}},
      {"an island touching itself (two islands at one point): two islands",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 5}, {5, 5}, {8, 8}, {8, 5}, {5, 5}, {2, 2}},
       SimpleRings::kSplit,
       {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
         {{8, 8}, {8, 5}, {5, 5}, {8, 8}},
         {{2, 2}, {2, 5}, {5, 5}, {2, 2}}}}},
      {"a ring touching itself at its start, two lobes: two polygons, the smaller lobe keeping its island",
       {{5, 5}, {20, 5}, {20, 20}, {5, 20}, {5, 5}, {0, 5}, {0, 0}, {1, 2}, {2, 1}, {0, 0}, {5, 0}, {5, 5}},
       SimpleRings::kSplit,
       {{{{20, 5}, {20, 20}, {5, 20}, {5, 5}, {20, 5}}},
        {{{5, 5}, {0, 5}, {0, 0}, {5, 0}, {5, 5}}, {{1, 2}, {2, 1}, {0, 0}, {1, 2}}}}},
      {"an outer ring and an island that only touch each other: left as they are",
       {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}, {0, 0}, {5, 10}, {7, 5}, {3, 5}, {5, 10}},
       SimpleRings::kUnchanged,
       {}},
      {"a spike (a loop of two sides): left as it is",
       {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 12}, {5, 10}, {0, 10}, {0, 0}},
       SimpleRings::kUnreadable,
       {}},
      {"a ring that does not close", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, SimpleRings::kUnreadable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapePtr s = makeShape();
    // The points go in directly, with neither a generator nor verification, so the part reaches
    // the cutter exactly as listed. The count and the entity must then be set by hand before the
    // shape is used.
    ASSERT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(c.part.size()), 0, 0), FG_SUCCESS);
    std::copy(c.part.begin(), c.part.end(), s->points);
    s->num_points = static_cast<int32_t>(c.part.size());
    s->entity = FG_SHAPE_AREA;
    // The list starts with one empty polygon, so the cutter has to discard old content. In the
    // cases that are not split, the expected list is empty.
    std::vector<SimplePolygon> polygons{SimplePolygon{}};
    // The last argument is the index of the part's final entry, not a count.
    EXPECT_EQ(simplePolygons(*s, 0, s->num_points - 1, polygons), c.status);
    const std::vector<Rings> got = pointsOf(*s, polygons);
    EXPECT_EQ(got, c.polygons);
    if (c.status != SimpleRings::kSplit) continue;
    // The same area, and every entry written at least once.
    double area = 0;
    // Counted by entry and not by point, since a place where the ring touches itself has two
    // entries. Some entries are written twice, such as the first vertex of a loop, which also
    // closes it.
    std::vector<bool> seen(c.part.size(), false);
    for (const Rings& p : got)
      for (const auto& r : p) area += ringArea(r);
    for (const SimplePolygon& p : polygons)
      for (const SimpleRing& ring : p.rings)
        for (const EntryRun& r : ring)
          for (int32_t i = r.first; i < r.first + r.count; ++i) seen[static_cast<size_t>(i)] = true;
    // Islands count as negative, so the first case gives 100 - 10 = 90. A loop that was lost or
    // turned round would change the sum.
    EXPECT_DOUBLE_EQ(area, FgsShapeArea(s.get()));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
  }
}

// Parts of more than 1000 entries find ring ends and repeated points through
// the hash index: a long outer ring with an island apart from it is left as
// it is; with the island touching it (verification makes them one ring) it
// is cut into the two again.
TEST(SimpleRings, LongPartsAreCutLikeShortOnes) {
  std::vector<POINT> outer;
  constexpr int kSides = 1600;
  for (int i = 0; i < kSides; ++i) {
    const double t = 2 * M_PI * i / kSides;
    // The radius switches between two values, so the outline is a zigzag. Neighbouring vertices
    // are hundreds of units apart, so rounding to integers cannot make two of them equal.
    const double r = i % 2 == 0 ? 100000 : 99000;
    outer.push_back({static_cast<int32_t>(std::lround(200000 + r * std::cos(t))),
                     static_cast<int32_t>(std::lround(200000 + r * std::sin(t)))});
  }
  // Closing the ring brings it to 1601 entries, past the size at which the index comes into use.
  outer.push_back(outer.front());
  // Index 800 is even, so this vertex lies on the larger radius, at an angle of half a turn.
  const POINT tip = outer[kSides / 2];  // (100000, 200000)
  const std::vector<POINT> apart{{110000, 200000}, {120000, 205000}, {120000, 195000}, {110000, 200000}};
  const std::vector<POINT> touching{tip, {120000, 205000}, {120000, 195000}, tip};
  for (const auto& [island, status] :
       {std::pair{apart, SimpleRings::kUnchanged}, std::pair{touching, SimpleRings::kSplit}}) {
    SCOPED_TRACE(status == SimpleRings::kSplit ? "touching" : "apart");
    ShapePtr s = makeShape();
    std::vector<POINT> points = outer;
    points.insert(points.end(), island.rbegin(), island.rend());  // clockwise
    ASSERT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(points.size()), 0, 0), FG_SUCCESS);
    std::copy(points.begin(), points.end(), s->points);
    s->num_points = static_cast<int32_t>(points.size());
    s->entity = FG_SHAPE_AREA;
    // For the touching island this step is what joins the two rings into one, so without it there
    // would be nothing to cut. It may rewrite the points, so the count is read from the shape
    // again below.
    ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
    std::vector<SimplePolygon> polygons;
    ASSERT_EQ(simplePolygons(*s, 0, s->num_points - 1, polygons), status);
    if (status != SimpleRings::kSplit) continue;
    const std::vector<Rings> got = pointsOf(*s, polygons);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 2u);
    // The cut must give back the full outer ring of 1601 points and the island of 4, each with its
    // closing point. The tip belongs to both.
    EXPECT_EQ(got[0][0].size(), outer.size());
    EXPECT_EQ(got[0][1].size(), island.size());
    EXPECT_DOUBLE_EQ(ringArea(got[0][0]) + ringArea(got[0][1]), FgsShapeArea(s.get()));
  }
}

}  // namespace
}  // namespace vak::geometry::test
