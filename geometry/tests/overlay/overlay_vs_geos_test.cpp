// The overlay engines against an independent library (GEOS, test only):
// random simple polygons on a small integer grid, so that shared vertices,
// collinear edges and touching rings are common. Crossing points are snap
// rounded to whole system units, so areas may differ by up to one unit
// times the perimeters; every call must succeed and every result verify.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>

#include "overlay_fixtures.h"
#include "testing/polygon_pairs.h"

namespace vak::geometry::test {
namespace {

struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  ~Geos() { GEOS_finish_r(h); }
};

struct GeosGeom {
  GEOSContextHandle_t h;
  GEOSGeometry* g;
  GeosGeom(GEOSContextHandle_t ctx, GEOSGeometry* geom) : h(ctx), g(geom) {}
  GeosGeom(const GeosGeom&) = delete;
  GeosGeom& operator=(const GeosGeom&) = delete;
  ~GeosGeom() {
    if (g != nullptr) GEOSGeom_destroy_r(h, g);
  }
};

using polygon_pairs::parsePolygon;
using polygon_pairs::Ring;
using polygon_pairs::wktPolygon;

double perimeter(const std::vector<Ring>& rings) {
  double p = 0;
  for (const Ring& r : rings)
    for (size_t i = 0; i + 1 < r.size(); ++i) p += std::hypot(r[i + 1].x - r[i].x, r[i + 1].y - r[i].y);
  return p;
}

// A random polygon, valid in GEOS and in this library, with or without an island.
struct Polygon {
  std::vector<Ring> rings;
  GEOSGeometry* geos = nullptr;
};

bool randomPolygon(std::mt19937& rng, GEOSContextHandle_t h, bool island, Polygon& out) {
  if (!polygon_pairs::randomRings(rng, island, out.rings)) return false;
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  out.geos = GEOSWKTReader_read_r(h, reader, wktPolygon(out.rings).c_str());
  GEOSWKTReader_destroy_r(h, reader);
  if (out.geos == nullptr) return false;
  double area = 0;
  if (GEOSisValid_r(h, out.geos) != 1 || GEOSArea_r(h, out.geos, &area) == 0 || area <= 0) {
    GEOSGeom_destroy_r(h, out.geos);
    out.geos = nullptr;
    return false;
  }
  return true;
}

double geosArea(GEOSContextHandle_t h, GEOSGeometry* g) {
  double a = 0;
  EXPECT_EQ(GEOSArea_r(h, g, &a), 1);
  return a;
}

void silent(const char*, ...) {}

// The number of polygon pairs and the seed can be raised for a longer local
// run: VAK_OVERLAY_PAIRS=10000 VAK_OVERLAY_SEED=5 geometry_tests ...
int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// The overlay and the union of one pair against GEOS: areas within the
// rounding tolerance, every call succeeding and every result verifying.
// Faulty calls are counted and written out with the pair in WKT.
struct PairCheck {
  int failed = 0;
  int unverified = 0;
  std::vector<std::string> faults;
  // A digest of every output point: equal in every build type for one seed.
  uint64_t digest = 1469598103934665603ull;

  void mix(const FgShape* s) {
    if (s == nullptr) return;
    for (int32_t i = 0; i < s->num_points; ++i)
      for (const int32_t v : {s->points[i].x, s->points[i].y})
        digest = (digest ^ static_cast<uint32_t>(v)) * 1099511628211ull;
  }

  void run(GEOSContextHandle_t h, const std::vector<Ring>& ra, const std::vector<Ring>& rb, GEOSGeometry* ga,
           GEOSGeometry* gb, FgShape* a, FgShape* b) {
    const double tolerance = perimeter(ra) + perimeter(rb);
    const std::string pair = wktPolygon(ra) + " / " + wktPolygon(rb);
    SCOPED_TRACE(pair);

    GeosGeom inter(h, GEOSIntersection_r(h, ga, gb));
    GeosGeom d1(h, GEOSDifference_r(h, ga, gb));
    GeosGeom d2(h, GEOSDifference_r(h, gb, ga));
    GeosGeom uni(h, GEOSUnion_r(h, ga, gb));

    FgsOverlayResult r{};
    double pieces = -1.0;
    if (const int rc = FgsOverlay(a, b, &r, 0.5, 1e12); rc != FG_SUCCESS) {
      ++failed;
      faults.push_back("overlay " + std::to_string(rc) + ": " + pair);
    } else {
      EXPECT_NEAR(areaOf(r.common), geosArea(h, inter.g), tolerance);
      EXPECT_NEAR(areaOf(r.first_only), geosArea(h, d1.g), tolerance);
      EXPECT_NEAR(areaOf(r.second_only), geosArea(h, d2.g), tolerance);
      pieces = areaOf(r.common) + areaOf(r.first_only) + areaOf(r.second_only);
      const char* names[] = {"common", "first only", "second only"};
      int k = 0;
      for (const FgShape* s : {r.common, r.first_only, r.second_only}) {
        const char* name = names[k++];
        mix(s);
        if (s == nullptr) continue;
        auto copy = copyOut(s);
        if (const int rc = FgsShapeVerify(copy.get()); rc != FG_SUCCESS) {
          ++unverified;
          faults.push_back(std::string(name) + " verify " + std::to_string(rc) + ": " + pair);
        }
      }
      FgsOverlayResultFree(&r);
    }

    auto out = makeShape();
    ASSERT_EQ(FgsShapeAllocate(out.get(), 4, 0, 0), FG_SUCCESS);
    if (const int rc = FgsUnionAreas(a, b, out.get()); rc != FG_SUCCESS) {
      ++failed;
      faults.push_back("union " + std::to_string(rc) + ": " + pair);
      return;
    }
    EXPECT_NEAR(out->area, geosArea(h, uni.g), tolerance);
    // Both engines label the same faces: the union is the three pieces.
    if (pieces >= 0.0) {
      EXPECT_NEAR(out->area, pieces, 1e-6);
    }
    mix(out.get());
    if (const int rc = FgsShapeVerify(out.get()); rc != FG_SUCCESS) {
      ++unverified;
      faults.push_back("union verify " + std::to_string(rc) + ": " + pair);
    }
  }
};

TEST(OverlayVsGeos, RandomPolygonsAgreeInAreaAndVerify) {
  Geos geos;
  GEOSContext_setNoticeHandler_r(geos.h, silent);
  GEOSContext_setErrorHandler_r(geos.h, silent);
  const int pairs = envInt("VAK_OVERLAY_PAIRS", 1500);
  std::mt19937 rng(static_cast<unsigned>(envInt("VAK_OVERLAY_SEED", 20240613)));
  int compared = 0;
  PairCheck check;
  for (int attempt = 0; compared < pairs && attempt < 5 * pairs; ++attempt) {
    Polygon pa, pb;
    const bool islandA = attempt % 3 == 1, islandB = attempt % 4 == 2;
    if (!randomPolygon(rng, geos.h, islandA, pa)) continue;
    GeosGeom ga(geos.h, pa.geos);
    if (!randomPolygon(rng, geos.h, islandB, pb)) continue;
    GeosGeom gb(geos.h, pb.geos);
    auto a = makeOf(FG_SHAPE_AREA, pa.rings, false);
    auto b = makeOf(FG_SHAPE_AREA, pb.rings, false);
    if (FgsShapeVerify(a.get()) != FG_SUCCESS || FgsShapeVerify(b.get()) != FG_SUCCESS) continue;
    ++compared;
    check.run(geos.h, pa.rings, pb.rings, ga.g, gb.g, a.get(), b.get());
  }
  EXPECT_GE(compared, pairs);
  for (const std::string& f : check.faults) std::printf("fault: %s\n", f.c_str());
  std::printf("%d pairs, output digest %016llx\n", compared, static_cast<unsigned long long>(check.digest));
  // The committed seed meets no faulty case. Seeds 1 to 100 with
  // VAK_OVERLAY_PAIRS=10000 meet none either. Any case a longer run lists
  // as "fault:" belongs in the fixed cases below.
  EXPECT_EQ(check.failed, 0) << "of " << 2 * compared << " calls";
  EXPECT_EQ(check.unverified, 0) << "of about " << 4 * compared << " result shapes";
}

// Pairs that long random runs once found faulty: failed calls (nodes left
// with one half-edge, unresolved islands), pieces that did not verify, and
// results that verified but were wrong in area (a face whose coverage its
// nodes disagreed about). Each is checked against GEOS like a random pair.
void checkPairs(std::span<const std::array<const char*, 2>> pairs) {
  Geos geos;
  GEOSContext_setNoticeHandler_r(geos.h, silent);
  GEOSContext_setErrorHandler_r(geos.h, silent);
  PairCheck check;
  GEOSWKTReader* reader = GEOSWKTReader_create_r(geos.h);
  for (const auto& p : pairs) {
    GeosGeom ga(geos.h, GEOSWKTReader_read_r(geos.h, reader, p[0]));
    GeosGeom gb(geos.h, GEOSWKTReader_read_r(geos.h, reader, p[1]));
    ASSERT_NE(ga.g, nullptr) << p[0];
    ASSERT_NE(gb.g, nullptr) << p[1];
    const std::vector<Ring> ra = parsePolygon(p[0]), rb = parsePolygon(p[1]);
    auto a = makeOf(FG_SHAPE_AREA, ra, false);
    auto b = makeOf(FG_SHAPE_AREA, rb, false);
    ASSERT_EQ(FgsShapeVerify(a.get()), FG_SUCCESS) << p[0];
    ASSERT_EQ(FgsShapeVerify(b.get()), FG_SUCCESS) << p[1];
    check.run(geos.h, ra, rb, ga.g, gb.g, a.get(), b.get());
  }
  GEOSWKTReader_destroy_r(geos.h, reader);
  for (const std::string& f : check.faults) std::printf("fault: %s\n", f.c_str());
  EXPECT_EQ(check.failed, 0);
  EXPECT_EQ(check.unverified, 0);
}

TEST(OverlayVsGeos, FormerlyFaultyPairs) { checkPairs(polygon_pairs::kFormerlyFaultyPairs); }

// Results that the verifier once rejected as overlapping parts (-2034): two
// parts of one piece touch at a vertex, and the middle of a segment of the
// smaller one, rounded toward its first point, falls beside that ring and
// inside the other part. The verifier now nests a ring by its own vertices.
TEST(OverlayVsGeos, TouchingPartsWhoseTestPointFallsOutside) {
  checkPairs(polygon_pairs::kTouchingPartsPairs);
}

// Two combs whose slanted teeth cross each other's on a grid: every
// crossing is rounded, and a piece of a tooth has in its x range far more
// hot pixels and vertices (the other teeth, stacked above and below it) than
// lie near it, so snap rounding finds them through its column index rather
// than its plain scan of the x range. Teeth: n, spacing 10, length len; the
// second comb is the first mirrored across y = x and moved by (dx, dy).
std::string combWkt(int n, int len, bool transposed, int dx, int dy) {
  std::vector<POINT> r{{0, 0}};
  for (int i = 0; i < n; ++i)
    for (const POINT& p :
         {POINT{10, 10 * i}, POINT{len, 10 * i + 2}, POINT{len, 10 * i + 6}, POINT{10, 10 * i + 5}})
      r.push_back(p);
  r.push_back(POINT{10, 10 * n});
  r.push_back(POINT{0, 10 * n});
  r.push_back(POINT{0, 0});
  std::string wkt = "POLYGON((";
  for (size_t i = 0; i < r.size(); ++i) {
    const POINT p = transposed ? POINT{r[i].y, r[i].x} : r[i];
    if (i > 0) wkt += ",";
    wkt += std::to_string(p.x + dx) + " " + std::to_string(p.y + dy);
  }
  return wkt + "))";
}

TEST(OverlayVsGeos, CrossingCombsSnapThroughTheColumnIndex) {
  struct Case {
    int n, len, dx, dy;
  };
  const Case kCases[] = {{30, 400, 3, 7}, {24, 300, 1000, 1}, {40, 450, 5, 20}};
  std::vector<std::string> texts;
  for (const Case& c : kCases) {
    texts.push_back(combWkt(c.n, c.len, false, 0, 0));
    texts.push_back(combWkt(c.n, c.len, true, c.dx, c.dy));
  }
  std::vector<std::array<const char*, 2>> pairs;
  for (size_t i = 0; i < texts.size(); i += 2) pairs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  checkPairs(pairs);
}

// Random lines clipped by random polygons: inside and outside lengths
// against GEOS's intersection and difference.
TEST(OverlayVsGeos, LinesClippedByPolygonsAgreeInLength) {
  Geos geos;
  GEOSContext_setNoticeHandler_r(geos.h, silent);
  GEOSContext_setErrorHandler_r(geos.h, silent);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(5, 55), count(2, 8);
  int compared = 0;
  for (int attempt = 0; compared < 500 && attempt < 3000; ++attempt) {
    Polygon pa;
    if (!randomPolygon(rng, geos.h, attempt % 2 == 1, pa)) continue;
    GeosGeom ga(geos.h, pa.geos);
    auto area = makeOf(FG_SHAPE_AREA, pa.rings, false);
    if (FgsShapeVerify(area.get()) != FG_SUCCESS) continue;
    std::vector<POINT> path;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
      POINT p{coord(rng), coord(rng)};
      if (path.empty() || !(path.back().x == p.x && path.back().y == p.y)) path.push_back(p);
    }
    if (path.size() < 2) continue;
    auto line = makeOf(FG_SHAPE_LINE, {path}, false);
    if (FgsShapeVerify(line.get()) != FG_SUCCESS) continue;
    std::string wkt = "LINESTRING(";
    for (size_t i = 0; i < path.size(); ++i) {
      if (i) wkt += ',';
      wkt += std::to_string(path[i].x);
      wkt += ' ';
      wkt += std::to_string(path[i].y);
    }
    wkt += ")";
    GEOSWKTReader* reader = GEOSWKTReader_create_r(geos.h);
    GeosGeom gl(geos.h, GEOSWKTReader_read_r(geos.h, reader, wkt.c_str()));
    GEOSWKTReader_destroy_r(geos.h, reader);
    ASSERT_NE(gl.g, nullptr);
    ++compared;
    SCOPED_TRACE(wktPolygon(pa.rings) + " / " + wkt);
    GeosGeom in(geos.h, GEOSIntersection_r(geos.h, gl.g, ga.g));
    GeosGeom outside(geos.h, GEOSDifference_r(geos.h, gl.g, ga.g));
    double inLen = 0, outLen = 0;
    GEOSLength_r(geos.h, in.g, &inLen);
    GEOSLength_r(geos.h, outside.g, &outLen);

    FgsOverlayResult r{};
    ASSERT_EQ(FgsAreaClip(area.get(), line.get(), &r), FG_SUCCESS);
    const double tolerance = 2.0 * static_cast<double>(path.size() + pa.rings[0].size());
    EXPECT_NEAR(r.common ? FgsShapeLength(r.common) : 0.0, inLen, tolerance);
    EXPECT_NEAR(r.first_only ? FgsShapeLength(r.first_only) : 0.0, outLen, tolerance);
    FgsOverlayResultFree(&r);
  }
  EXPECT_GE(compared, 500);
}

}  // namespace
}  // namespace vak::geometry::test
