// The public set operations against an independent library (GEOS, test
// only): random polygons with and without islands on a small grid, so that
// shared vertices and collinear sides are common, for several seeds.
// Crossings are rounded to whole system units, so areas may differ by up to
// one unit times the perimeters; every call must succeed and every result
// verify. Lines cut by areas must agree in length.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/set_operations.h"
#include "overlay_fixtures.h"
#include "testing/polygon_pairs.h"

namespace vak::geometry::test {
namespace {

using polygon_pairs::Ring;
using polygon_pairs::wktPolygon;
using polygon_pairs::wktRing;

struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  Geos() {
    GEOSContext_setNoticeHandler_r(h, nullptr);
    GEOSContext_setErrorHandler_r(h, nullptr);
  }
  ~Geos() {
    GEOSWKTReader_destroy_r(h, reader);
    GEOS_finish_r(h);
  }
  using Owned = std::unique_ptr<GEOSGeometry, std::function<void(GEOSGeometry*)>>;
  Owned own(GEOSGeometry* g) {
    return {g, [this](GEOSGeometry* p) {
              if (p != nullptr) GEOSGeom_destroy_r(h, p);
            }};
  }
  Owned read(const std::string& wkt) { return own(GEOSWKTReader_read_r(h, reader, wkt.c_str())); }
  double area(const GEOSGeometry* g) {
    double a = 0;
    GEOSArea_r(h, g, &a);
    return a;
  }
  double length(const GEOSGeometry* g) {
    double l = 0;
    GEOSLength_r(h, g, &l);
    return l;
  }
};

double perimeter(const std::vector<Ring>& rings) {
  double p = 0;
  for (const Ring& r : rings)
    for (size_t i = 0; i + 1 < r.size(); ++i) p += std::hypot(r[i + 1].x - r[i].x, r[i + 1].y - r[i].y);
  return p;
}

// A polygon valid in both libraries, or none.
struct Polygon {
  std::vector<Ring> rings;
  ShapePtr shape;
  Geos::Owned geos;
};

bool randomPolygon(std::mt19937& rng, Geos& g, bool island, Polygon& out) {
  if (!polygon_pairs::randomRings(rng, island, out.rings)) return false;
  out.geos = g.read(wktPolygon(out.rings));
  if (!out.geos || GEOSisValid_r(g.h, out.geos.get()) != 1 || !(g.area(out.geos.get()) > 0)) return false;
  out.shape = makeOf(FG_SHAPE_AREA, out.rings, false);
  return FgsShapeVerify(out.shape.get()) == FG_SUCCESS;
}

// The area of a result, and that it is in verified form: it verifies as it
// stands, and verifying it again joins and splits nothing (the point count
// stays; verification may still start rings or order parts differently).
double checkedArea(FgShape* s, int& unverified) {
  if (s->entity == FG_SHAPE_NIL) return 0.0;
  ShapePtr copy = makeShape();
  if (FgsShapeCopy(s, copy.get()) != FG_SUCCESS || FgsShapeVerify(copy.get()) != FG_SUCCESS ||
      copy->num_points != s->num_points)
    ++unverified;
  return FgsShapeArea(s);
}

bool isLineKindOf(const FgShape* s) { return (s->entity & (FG_SHAPE_LINE | FG_SHAPE_SIMPLE_LINE)) != 0; }

class SetVsGeos : public testing::TestWithParam<unsigned> {};

TEST_P(SetVsGeos, PolygonPairsAgreeInAreaAndVerify) {
  Geos g;
  std::mt19937 rng(GetParam());
  const int pairs = polygon_pairs::setPairCount();
  int compared = 0, failed = 0, unverified = 0;
  for (int attempt = 0; compared < pairs && attempt < 8 * pairs; ++attempt) {
    Polygon a, b;
    if (!randomPolygon(rng, g, attempt % 3 == 1, a) || !randomPolygon(rng, g, attempt % 4 == 2, b)) continue;
    ++compared;
    const std::string pair = wktPolygon(a.rings) + " / " + wktPolygon(b.rings);
    SCOPED_TRACE(pair);
    const double tolerance = perimeter(a.rings) + perimeter(b.rings);
    auto inter = g.own(GEOSIntersection_r(g.h, a.geos.get(), b.geos.get()));
    auto diff = g.own(GEOSDifference_r(g.h, a.geos.get(), b.geos.get()));
    auto sym = g.own(GEOSSymDifference_r(g.h, a.geos.get(), b.geos.get()));
    auto uni = g.own(GEOSUnion_r(g.h, a.geos.get(), b.geos.get()));

    int32_t count = 0;
    FgShape** common = nullptr;
    if (FgShapeIntersect(a.shape.get(), b.shape.get(), &count, &common) != FG_SUCCESS) {
      ++failed;
    } else {
      EXPECT_LE(count, 1);
      EXPECT_NEAR(count == 1 ? checkedArea(common[0], unverified) : 0.0, g.area(inter.get()), tolerance);
      FgShapeFreeArray(count, common);
    }
    auto out = makeShape();
    struct Op {
      int (*fn)(FgShape*, FgShape*, FgShape*);
      GEOSGeometry* peer;
    };
    for (const Op op : {Op{FgShapeDifference, diff.get()}, Op{FgShapeSymmetricalDifference, sym.get()},
                        Op{FgShapeUnion, uni.get()}}) {
      if (const int rc = op.fn(a.shape.get(), b.shape.get(), out.get()); rc != FG_SUCCESS) {
        ADD_FAILURE() << "code " << rc;
        ++failed;
        continue;
      }
      EXPECT_NEAR(checkedArea(out.get(), unverified), g.area(op.peer), tolerance);
    }
  }
  EXPECT_GE(compared, pairs);
  EXPECT_EQ(failed, 0) << "of " << 4 * compared << " calls";
  EXPECT_EQ(unverified, 0);
}

TEST_P(SetVsGeos, LinesAgainstPolygonsAgreeInLength) {
  Geos g;
  std::mt19937 rng(GetParam());
  std::uniform_int_distribution<int> coord(5, 55), count(2, 8);
  int compared = 0;
  for (int attempt = 0; compared < 150 && attempt < 1500; ++attempt) {
    Polygon a;
    if (!randomPolygon(rng, g, attempt % 2 == 1, a)) continue;
    Ring path;
    for (int i = count(rng); i > 0; --i) {
      const POINT p{coord(rng), coord(rng)};
      if (path.empty() || !(path.back() == p)) path.push_back(p);
    }
    if (path.size() < 2) continue;
    auto line = makeOf(FG_SHAPE_LINE, {path}, false);
    if (FgsShapeVerify(line.get()) != FG_SUCCESS) continue;
    auto gl = g.read("LINESTRING" + wktRing(path));
    ASSERT_TRUE(gl);
    ++compared;
    SCOPED_TRACE(wktPolygon(a.rings) + " / LINESTRING" + wktRing(path));
    auto in = g.own(GEOSIntersection_r(g.h, gl.get(), a.geos.get()));
    auto outside = g.own(GEOSDifference_r(g.h, gl.get(), a.geos.get()));
    const double tolerance = 2.0 * static_cast<double>(path.size() + a.rings[0].size());
    // Both argument orders: the area first is the swapped case.
    for (const bool swapped : {false, true}) {
      auto f = makeShape(), s = makeShape();
      int32_t n = 0;
      FgShape** common = nullptr;
      FgShape* first = swapped ? a.shape.get() : line.get();
      FgShape* second = swapped ? line.get() : a.shape.get();
      ASSERT_EQ(FgShapeOverlay(first, second, &n, f.get(), &common, s.get()), FG_SUCCESS);
      EXPECT_NEAR(n == 1 ? FgsShapeLength(common[0]) : 0.0, g.length(in.get()), tolerance);
      EXPECT_NEAR(FgsShapeLength(swapped ? s.get() : f.get()), g.length(outside.get()), tolerance);
      EXPECT_EQ((swapped ? f.get() : s.get())->entity, FG_SHAPE_NIL);
      FgShapeFreeArray(n, common);
    }
  }
  EXPECT_GE(compared, 150);
}

// Random lines on the grid, so that they share stretches and vertices:
// difference, union and the common lines against GEOS in length.
TEST_P(SetVsGeos, LinePairsAgreeInLength) {
  Geos g;
  std::mt19937 rng(GetParam());
  std::uniform_int_distribution<int> coord(1, 12), count(2, 6);
  auto randomPath = [&] {
    Ring path;
    for (int i = count(rng); i > 0; --i) {
      // Vertices on a coarse grid meet often; the grid is scaled so that
      // the rounding tolerance of a half unit never decides a contact.
      const POINT p{5000 * coord(rng), 5000 * coord(rng)};
      if (path.empty() || !(path.back() == p)) path.push_back(p);
    }
    return path;
  };
  const int pairs = polygon_pairs::setPairCount() * 2 / 5;
  int compared = 0;
  for (int attempt = 0; compared < pairs && attempt < 10 * pairs; ++attempt) {
    const Ring pa = randomPath(), pb = randomPath();
    if (pa.size() < 2 || pb.size() < 2) continue;
    // Simple lines: a line running back over itself is dissolved by GEOS's
    // union and kept as it is here.
    auto a = makeOf(FG_SHAPE_SIMPLE_LINE, {pa}, false);
    auto b = makeOf(FG_SHAPE_SIMPLE_LINE, {pb}, false);
    if (FgsShapeVerify(a.get()) != FG_SUCCESS || FgsShapeVerify(b.get()) != FG_SUCCESS) continue;
    auto ga = g.read("LINESTRING" + wktRing(pa));
    auto gb = g.read("LINESTRING" + wktRing(pb));
    ASSERT_TRUE(ga && gb);
    ++compared;
    SCOPED_TRACE("LINESTRING" + wktRing(pa) + " / LINESTRING" + wktRing(pb));
    auto diff = g.own(GEOSDifference_r(g.h, ga.get(), gb.get()));
    auto uni = g.own(GEOSUnion_r(g.h, ga.get(), gb.get()));
    auto inter = g.own(GEOSIntersection_r(g.h, ga.get(), gb.get()));
    // Crossings are rounded to whole units: each moves the lengths by
    // under two units.
    const double tolerance = 2.0 * GEOSGetNumCoordinates_r(g.h, inter.get()) + 1e-6;
    auto out = makeShape();
    ASSERT_EQ(FgShapeDifference(a.get(), b.get(), out.get()), FG_SUCCESS);
    EXPECT_NEAR(FgsShapeLength(out.get()), g.length(diff.get()), tolerance);
    ASSERT_EQ(FgShapeUnion(a.get(), b.get(), out.get()), FG_SUCCESS);
    EXPECT_NEAR(FgsShapeLength(out.get()), g.length(uni.get()), tolerance);
    int32_t n = 0;
    FgShape** common = nullptr;
    ASSERT_EQ(FgShapeIntersect(a.get(), b.get(), &n, &common), FG_SUCCESS);
    const double commonLength = n > 0 && isLineKindOf(common[0]) ? FgsShapeLength(common[0]) : 0.0;
    EXPECT_NEAR(commonLength, g.length(inter.get()), tolerance);
    FgShapeFreeArray(n, common);
  }
  EXPECT_GE(compared, pairs);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SetVsGeos, testing::ValuesIn(polygon_pairs::kSetSeeds));

}  // namespace
}  // namespace vak::geometry::test
