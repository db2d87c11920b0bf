// Segment index and connection (both families) and FgShapeBuild, the build
// of areas against GEOS polygonize on random segment sets.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "geometry/build_ops.h"
#include "geometry/connect.h"
#include "overlay_fixtures.h"

namespace vak::geometry::test {
namespace {

struct Found {
  std::vector<POINT> points;
  double area;
};

int collect(void* data, const POINT* p, int32_t n, double area) {
  static_cast<std::vector<Found>*>(data)->push_back(Found{{p, p + n}, area});
  return 0;
}

using Segment = std::pair<POINT, POINT>;

// Index and connect; the result of the connect routine in `rc`.
std::vector<Found> connect(const std::vector<Segment>& segs, int mode, int unique, int32_t* rc = nullptr) {
  std::vector<FgsLinkRecord> rec(segs.size() * 2);
  for (size_t i = 0; i < segs.size(); ++i) rec[i] = FgsLinkRecord{segs[i].first, segs[i].second, 0, 0, 0, 0};
  const int32_t n =
      FgsIndexSegments(rec.data(), static_cast<int32_t>(segs.size()), mode == 1 ? 1 : 0, unique);
  std::vector<Found> out;
  const int32_t r = n > 0 ? FgsConnectSegments(rec.data(), n, mode, collect, &out) : -1;
  if (rc != nullptr) *rc = r;
  return out;
}

std::vector<Segment> ringSegments(const std::vector<POINT>& ring) {
  std::vector<Segment> s;
  for (size_t i = 0; i + 1 < ring.size(); ++i) s.emplace_back(ring[i], ring[i + 1]);
  return s;
}

TEST(ConnectTest, SquareRingsByMode) {
  const auto square = ringSegments(box(0, 0, 10, 10));
  auto ccw = connect(square, 2, 0);
  ASSERT_EQ(ccw.size(), 1u);
  EXPECT_EQ(ccw[0].points.size(), 5u);
  EXPECT_EQ(ccw[0].points.front(), ccw[0].points.back());
  EXPECT_EQ(ccw[0].area, 100.0);
  auto cw = connect(square, 3, 0);
  ASSERT_EQ(cw.size(), 1u);
  EXPECT_EQ(cw[0].area, -100.0);
  // Modes 4 and 5 start from records in and against input direction: the
  // square was given counterclockwise.
  auto fwd = connect(square, 4, 0), back = connect(square, 5, 0);
  ASSERT_EQ(fwd.size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(fwd[0].area, 100.0);
  EXPECT_EQ(back[0].area, -100.0);
  int32_t rc = 0;
  EXPECT_TRUE(connect(square, 6, 0, &rc).empty());
  EXPECT_EQ(rc, 0);
}

TEST(ConnectTest, SharedSideTwiceOrUnique) {
  auto segs = ringSegments(box(0, 0, 10, 10));
  const auto right = ringSegments(box(10, 0, 20, 10));  // shares (10,0)-(10,10), reversed
  segs.insert(segs.end(), right.begin(), right.end());
  auto both = connect(segs, 2, 0);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].area + both[1].area, 200.0);
  auto merged = connect(segs, 2, 1);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].area, 200.0);
  EXPECT_EQ(merged[0].points.size(), 7u);  // (10,0) and (10,10) stay as vertices
}

TEST(ConnectTest, PathsBetweenNodes) {
  // A plus sign: four paths of two points, each from its lower end.
  const POINT c{10, 10};
  const std::vector<Segment> plus{{c, {10, 20}}, {{0, 10}, c}, {c, {20, 10}}, {{10, 0}, c}};
  auto paths = connect(plus, 1, 0);
  ASSERT_EQ(paths.size(), 4u);
  std::set<std::vector<int>> distinct;
  for (const Found& f : paths) {
    ASSERT_EQ(f.points.size(), 2u);
    EXPECT_LT(FgsPComp(&f.points[0], &f.points[1]), 0);
    EXPECT_EQ(f.area, 0.0);
    distinct.insert({f.points[0].x, f.points[0].y, f.points[1].x, f.points[1].y});
  }
  EXPECT_EQ(distinct.size(), 4u);
  // A-B and B-C join through B (two ends there is no node).
  auto abc = connect({{{9, 9}, {5, 5}}, {{5, 5}, {1, 7}}}, 1, 0);
  ASSERT_EQ(abc.size(), 1u);
  EXPECT_EQ(abc[0].points, (std::vector<POINT>{{1, 7}, {5, 5}, {9, 9}}));
  // Mode 1 passes closed rings on after the paths.
  auto lollipop =
      connect({{{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}, {{20, 0}, {20, 10}}, {{20, 10}, {10, 0}}}, 1, 0);
  ASSERT_EQ(lollipop.size(), 1u);  // the stick; the loop returns to the node at another record
  auto ring = connect(ringSegments(box(0, 0, 10, 10)), 1, 0);
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].area, 100.0);
}

TEST(ConnectTest, IndexRefusesWhatCannotBeLinked) {
  struct Case {
    const char* what;
    std::vector<Segment> segs;
  } cases[] = {
      {"two segments leave a junction the same way",
       {{{0, 0}, {10, 0}}, {{0, 0}, {5, 0}}, {{0, 0}, {0, 10}}}},
      {"zero-length segment at a junction", {{{0, 0}, {0, 0}}, {{0, 0}, {10, 0}}, {{0, 0}, {0, 10}}}},
      {"nothing left with unique", {{{0, 0}, {10, 0}}, {{10, 0}, {0, 0}}}},
  };
  for (const Case& c : cases) {
    std::vector<FgsLinkRecord> rec(c.segs.size() * 2);
    for (size_t i = 0; i < c.segs.size(); ++i)
      rec[i] = FgsLinkRecord{c.segs[i].first, c.segs[i].second, 0, 0, 0, 0};
    EXPECT_EQ(FgsIndexSegments(rec.data(), static_cast<int32_t>(c.segs.size()), 0, 1), 0) << c.what;
  }
}

// Junctions are ordered by the exact angle: near 1e8 the spokes
// +(99999999, 99999998) and +(99999998, 99999997) from one hub have one
// double angle, and a junction ordered by it was refused as two records
// leaving the same way. Each spoke bounds a triangle of its own (the upper
// one above it, the lower one below); between them lies a wedge of the
// outside one unit wide at its far end. The thin triangle the two spokes
// close with one more segment has the area 1/2.
TEST(ConnectTest, SpokesADoubleAngleCannotTellApart) {
  const POINT hub{1000, 1000}, a{1000 + 99999999, 1000 + 99999998}, b{1000 + 99999998, 1000 + 99999997};
  const POINT p{a.x, hub.y}, q{hub.x, a.y};
  const std::vector<Segment> triangles{{hub, a}, {a, q}, {q, hub}, {hub, p}, {p, b}, {b, hub}};
  auto rings = connect(triangles, 2, 0);
  ASSERT_EQ(rings.size(), 2u);
  for (const Found& f : rings) EXPECT_EQ(f.points.size(), 4u);
  auto thin = connect({{hub, a}, {a, b}, {b, hub}, {hub, p}, {p, b}}, 2, 0);
  std::vector<double> areas;
  for (const Found& f : thin) areas.push_back(f.area);
  std::sort(areas.begin(), areas.end());
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0], 0.5);
}

TEST(ConnectTest, WheelOfManySpokesAtOneJunction) {
  // 150 spokes meet at the hub: the junction grows past any fixed table and
  // every triangle between two spokes comes out once.
  const int k = 150;
  const POINT hub{100000, 100000};
  std::vector<POINT> rim;
  for (int i = 0; i < k; ++i) {
    const double t = 2 * M_PI * i / k;
    rim.push_back(POINT{static_cast<int32_t>(std::lround(hub.x + 50000 * std::cos(t))),
                        static_cast<int32_t>(std::lround(hub.y + 50000 * std::sin(t)))});
  }
  std::vector<Segment> segs;
  for (int i = 0; i < k; ++i) {
    segs.emplace_back(hub, rim[static_cast<size_t>(i)]);
    segs.emplace_back(rim[static_cast<size_t>(i)], rim[static_cast<size_t>((i + 1) % k)]);
  }
  auto tris = connect(segs, 2, 0);
  ASSERT_EQ(tris.size(), static_cast<size_t>(k));
  std::vector<POINT> outline = rim;
  outline.push_back(rim[0]);
  double sum = 0;
  for (const Found& f : tris) {
    EXPECT_EQ(f.points.size(), 4u);
    sum += f.area;
  }
  EXPECT_NEAR(sum, FgsShellArea(outline.data(), outline.data() + k), 1e-6);
  auto outer = connect(segs, 3, 0);
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].points.size(), static_cast<size_t>(k + 1));
}

TEST(ConnectTest, ZMFamilyIdentityFlags) {
  using P = FgsPoint3M;
  // Three segments end at (5, 5), two of them at z 2 and one at z 3. With z
  // in a node's identity the two join through (5, 5, 2) and the third ends
  // alone; without it (5, 5) is a node of three and every segment is a path.
  std::vector<FgsLinkRecord3M> base = {
      {P{0, 0, 1, 1}, P{5, 5, 2, 2}, 0, 0, 0, 0},
      {P{5, 5, 2, 2}, P{9, 0, 4, 4}, 0, 0, 0, 0},
      {P{5, 5, 3, 2}, P{5, 9, 5, 5}, 0, 0, 0, 0},
  };
  struct Case {
    int flags;
    size_t paths;
  } cases[] = {{0, 3}, {1, 2}, {2, 3}, {3, 2}};
  for (const Case& c : cases) {
    auto rec = base;
    rec.resize(6);
    const int32_t n = FgsIndexSegments3M(rec.data(), 3, 1, 0);
    ASSERT_EQ(n, 6);
    std::vector<std::vector<P>> found;
    const int32_t rc = FgsConnectSegments3M(
        rec.data(), n, 1, c.flags,
        [](void* d, const P* p, int32_t m, double) {
          static_cast<std::vector<std::vector<P>>*>(d)->emplace_back(p, p + m);
          return 0;
        },
        &found);
    EXPECT_EQ(rc, static_cast<int32_t>(c.paths)) << c.flags;
    EXPECT_EQ(found.size(), c.paths) << c.flags;
  }
  // A failing function stops the walk with its result.
  auto rec = base;
  rec.resize(6);
  const int32_t n = FgsIndexSegments3M(rec.data(), 3, 1, 0);
  EXPECT_EQ(FgsConnectSegments3M(
                rec.data(), n, 1, 1, [](void*, const P*, int32_t, double) { return -7; }, nullptr),
            -7);
}

TEST(BuildTest, LinesIntoLinesAndAreas) {
  ShapePtr target = makeShape();
  ShapePtr square = makeOf(FG_SHAPE_LINE, {box(0, 0, 10, 10)});
  ASSERT_EQ(FgShapeBuild(square.get(), 2, 0, 0, target.get()), FG_SUCCESS);
  EXPECT_EQ(target->entity, FG_SHAPE_AREA);
  EXPECT_EQ(target->num_points, 5);
  EXPECT_EQ(target->area, 100.0);
  // Mode 3 (the outer boundaries, clockwise) gives the same area: each ring is
  // a part of its own and verification orients it.
  ASSERT_EQ(FgShapeBuild(square.get(), 3, 0, 0, target.get()), FG_SUCCESS);
  EXPECT_EQ(target->area, 100.0);
  // Mode 1: paths between nodes as parts of a simple line.
  ShapePtr noded = makeOf(FG_SHAPE_LINE, {{{0, 10}, {10, 10}, {20, 10}}, {{10, 0}, {10, 10}, {10, 20}}});
  ASSERT_EQ(FgShapeBuild(noded.get(), 1, 0, 0, target.get()), FG_SUCCESS);
  EXPECT_EQ(target->entity, FG_SHAPE_MULTISIMPLE_LINE);
  EXPECT_EQ(target->num_points, 4 * 2 + 3);
  // A ring with an island given clockwise: mode 4 gives the ring and the
  // island (negative), which the build list nests.
  ShapePtr framed = makeOf(FG_SHAPE_LINE, {box(0, 0, 30, 30), hole(10, 10, 20, 20)});
  ASSERT_EQ(FgShapeBuild(framed.get(), 4, 0, 0, target.get()), FG_SUCCESS);
  EXPECT_EQ(target->area, 800.0);
  // Kinds and handles.
  ShapePtr area = makeOf(FG_SHAPE_AREA, {box(0, 0, 10, 10)});
  EXPECT_EQ(FgShapeBuild(area.get(), 2, 0, 0, target.get()), FG_INVALID_ENTITY);
  ShapePtr simple = makeOf(FG_SHAPE_SIMPLE_LINE, {{{0, 0}, {5, 5}}});
  EXPECT_EQ(FgShapeBuild(simple.get(), 2, 0, 0, target.get()), FG_INVALID_ENTITY);
  EXPECT_EQ(FgShapeBuild(nullptr, 2, 0, 0, target.get()), FG_INVALID_SHAPE);
  // An open path gives no ring.
  ShapePtr open = makeOf(FG_SHAPE_LINE, {{{0, 0}, {5, 5}, {9, 0}}});
  EXPECT_EQ(FgShapeBuild(open.get(), 2, 0, 0, target.get()), FG_INVALID_RESULT);
  EXPECT_EQ(target->num_points, 0);
}

TEST(BuildTest, PathsWithZAndMeasuresBecomeParts) {
  ShapePtr line = shapeOf(FG_SHAPE_MULTILINE, {{0, 0}, {5, 0}, {-1, 0}, {20, 20}, {30, 20}}, {1, 2, 0, 3, 4},
                          {5, 6, -1, 7, 8});
  ShapePtr target = makeShape();
  ASSERT_EQ(FgShapeBuild(line.get(), 1, 0, 0, target.get()), FG_SUCCESS);
  EXPECT_EQ(target->entity, FG_SHAPE_MULTISIMPLE_LINE);
  ASSERT_EQ(target->num_points, 5);
  ASSERT_NE(target->zvals, nullptr);
  ASSERT_NE(target->mvals, nullptr);
  EXPECT_EQ(target->points[2], (POINT{-1, 0}));
  EXPECT_EQ(target->zvals[2], 0);
  EXPECT_EQ(target->mvals[2], 0);  // verification's normal form of a separator
  EXPECT_EQ(std::vector<int32_t>(target->mvals, target->mvals + 5), (std::vector<int32_t>{5, 6, 0, 7, 8}));
  EXPECT_EQ(std::vector<int32_t>(target->zvals, target->zvals + 5), (std::vector<int32_t>{1, 2, 0, 3, 4}));
}

// Random noded segment sets: the edges of a grid, thinned at random, with
// dangles pruned and only the part connected to the outer frame kept, so
// every face is a plain polygon. Mode 2 areas must cover what GEOS
// polygonize gives.
TEST(BuildVsGeosTest, AreasEqualPolygonize) {
  GEOSContextHandle_t h = GEOS_init_r();
  std::mt19937 rng(60);
  const int w = 8, hgt = 6, step = 1000, origin = 1000;
  int checked = 0;
  for (int round = 0; round < 200; ++round) {
    using Edge = std::pair<int, int>;  // node ids
    auto id = [&](int i, int j) { return j * (w + 1) + i; };
    std::set<Edge> edges;
    std::bernoulli_distribution keep(0.6);
    for (int j = 0; j <= hgt; ++j) {
      for (int i = 0; i <= w; ++i) {
        const bool frame_h = j == 0 || j == hgt, frame_v = i == 0 || i == w;
        if (i < w && (frame_h || keep(rng))) edges.insert({id(i, j), id(i + 1, j)});
        if (j < hgt && (frame_v || keep(rng))) edges.insert({id(i, j), id(i, j + 1)});
      }
    }
    // Prune dangles until none is left.
    for (bool changed = true; changed;) {
      changed = false;
      std::map<int, int> degree;
      for (const Edge& e : edges) ++degree[e.first], ++degree[e.second];
      for (auto it = edges.begin(); it != edges.end();) {
        if (degree[it->first] == 1 || degree[it->second] == 1) {
          it = edges.erase(it);
          changed = true;
        } else {
          ++it;
        }
      }
    }
    // Keep what is connected to the frame.
    std::set<int> reached{id(0, 0)};
    for (bool grew = true; grew;) {
      grew = false;
      for (const Edge& e : edges) {
        if (reached.count(e.first) != reached.count(e.second)) {
          reached.insert(e.first);
          reached.insert(e.second);
          grew = true;
        }
      }
    }
    std::vector<POINT> pts;
    std::vector<Segment> segs;
    std::string wkt = "MULTILINESTRING(";
    auto at = [&](int n) { return POINT{origin + (n % (w + 1)) * step, origin + (n / (w + 1)) * step}; };
    for (const Edge& e : edges) {
      if (!reached.count(e.first)) continue;
      const POINT a = at(e.first), b = at(e.second);
      if (!pts.empty()) pts.push_back(POINT{-1, 0});
      pts.push_back(a);
      pts.push_back(b);
      segs.emplace_back(a, b);
      if (wkt.back() != '(') wkt += ",";
      wkt += '(';
      wkt += std::to_string(a.x) + " " + std::to_string(a.y) + "," + std::to_string(b.x) + " " +
             std::to_string(b.y) + ")";
    }
    wkt += ")";
    ShapePtr line = makeShape();
    ASSERT_EQ(FgsShapeAllocate(line.get(), static_cast<int32_t>(pts.size()), 0, 0), FG_SUCCESS);
    std::copy(pts.begin(), pts.end(), line->points);
    line->num_points = static_cast<int32_t>(pts.size());
    line->entity = FG_SHAPE_MULTILINE;
    ShapePtr target = makeShape();
    ASSERT_EQ(FgShapeBuild(line.get(), 2, 0, 0, target.get()), FG_SUCCESS) << wkt;

    GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
    GEOSGeometry* g = GEOSWKTReader_read_r(h, reader, wkt.c_str());
    ASSERT_NE(g, nullptr);
    const GEOSGeometry* parts[] = {g};
    GEOSGeometry* faces = GEOSPolygonize_r(h, parts, 1);
    ASSERT_NE(faces, nullptr);
    double area = 0;
    GEOSArea_r(h, faces, &area);
    // The faces tile the frame: the build's parts dissolve into one area of
    // the frame's size, as do GEOS's faces.
    EXPECT_DOUBLE_EQ(target->area, area) << wkt;
    EXPECT_DOUBLE_EQ(area, double{w} * hgt * step * step);
    // Face by face: the rings of mode 2 are GEOS's faces.
    std::vector<double> ours, theirs;
    for (const Found& f : connect(segs, 2, 0)) ours.push_back(f.area);
    for (int i = 0; i < GEOSGetNumGeometries_r(h, faces); ++i) {
      double a = 0;
      GEOSArea_r(h, GEOSGetGeometryN_r(h, faces, i), &a);
      theirs.push_back(a);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << wkt;
    GEOSGeom_destroy_r(h, faces);
    GEOSGeom_destroy_r(h, g);
    GEOSWKTReader_destroy_r(h, reader);
    ++checked;
  }
  EXPECT_EQ(checked, 200);
  GEOS_finish_r(h);
}

}  // namespace
}  // namespace vak::geometry::test
