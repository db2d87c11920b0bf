// The overlay engines against an independent library (GEOS, test only):
// random simple polygons on a small integer grid, so that shared vertices,
// collinear edges and touching rings are common. Crossing points are snap
// rounded to whole system units, so areas may differ by up to one unit
// times the perimeters; every call must succeed and every result verify.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "overlay_fixtures.h"

namespace vak::geometry::test {
namespace {

// Runs the same random input through GEOS and through the overlay functions, comparing areas for
// polygon pairs and lengths for clipped lines. Star-shaped rings become WKT for GEOS and point
// lists for makeOf. Input that either library rejects is skipped without being counted, so each
// loop also has a limit on attempts. Faulty polygon pairs are gathered as text and printed at the
// end. The GEOS calls share the context held here, which must be declared before the geometries
// made with it.
struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  ~Geos() { GEOS_finish_r(h); }
};

// Owns one geometry and destroys it in the context that made it. Copying is deleted because two
// owners would destroy the same geometry twice. Locals are destroyed in reverse order, so with
// Geos declared first the context is still open when this destructor runs.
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

using Ring = std::vector<POINT>;

// A star-shaped ring around (cx, cy): sorted random angles, random radii.
Ring starRing(std::mt19937& rng, double cx, double cy, double rmin, double rmax, int n, bool ccw) {
  std::uniform_real_distribution<double> angle(0.0, 2 * M_PI), radius(rmin, rmax);
  std::vector<double> a(static_cast<size_t>(n));
  for (double& v : a) v = angle(rng);
  // Rising angles make the vertices run counterclockwise round the centre. If they all fall within
  // a half circle, the closing side runs back over the same angles and may cross the others; the
  // validity test in randomPolygon drops such rings.
  std::sort(a.begin(), a.end());
  Ring r;
  for (double t : a) {
    const double rad = radius(rng);
    POINT p{static_cast<int32_t>(std::lround(cx + rad * std::cos(t))), static_cast<int32_t>(std::lround(cy + rad * std::sin(t)))};
    // Rounding can put neighbouring vertices on one grid point; the repeat is left out, so the
    // ring may have fewer than n corners.
    if (r.empty() || !(r.back().x == p.x && r.back().y == p.y)) r.push_back(p);
  }
  // The last vertex may have rounded onto the first; without this step the closing entry would
  // repeat it.
  if (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
  r.push_back(r.front());
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

std::string wktRing(const Ring& r) {
  std::string s = "(";
  for (size_t i = 0; i < r.size(); ++i) s += (i ? "," : "") + std::to_string(r[i].x) + " " + std::to_string(r[i].y);
  return s + ")";
}

std::string wktPolygon(const std::vector<Ring>& rings) {
  std::string s = "POLYGON(";
  // The first ring is the shell and a later one is a hole, which is the order randomPolygon stores
  // them in.
  for (size_t i = 0; i < rings.size(); ++i) s += (i ? "," : "") + wktRing(rings[i]);
  return s + ")";
}

double perimeter(const std::vector<Ring>& rings) {
  double p = 0;
  for (const Ring& r : rings)
    for (size_t i = 0; i + 1 < r.size(); ++i) p += std::hypot(r[i + 1].x - r[i].x, r[i + 1].y - r[i].y);
  return p;
}

// A random polygon, valid in GEOS and in this library, with or without an island.
struct Polygon {
  std::vector<Ring> rings;
  // Not released by this struct: once randomPolygon succeeds, the caller hands it to a GeosGeom
  // before anything can leave the loop body.
  GEOSGeometry* geos = nullptr;
};

bool randomPolygon(std::mt19937& rng, GEOSContextHandle_t h, bool island, Polygon& out) {
  std::uniform_real_distribution<double> c(20, 40);
  const double cx = c(rng), cy = c(rng);
  std::uniform_int_distribution<int> count(3, 12);
  out.rings = {starRing(rng, cx, cy, 8, 20, count(rng), true)};
  // Sharing the centre does not keep the island inside. Two shell corners at radius 8 that lie 120
  // degrees apart are joined by a side passing 4 units from the centre, while the island may reach
  // 6; the validity test below sorts these out.
  if (island) out.rings.push_back(starRing(rng, cx, cy, 2, 6, count(rng), false));
  for (const Ring& r : out.rings)
    if (r.size() < 4) return false;
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  out.geos = GEOSWKTReader_read_r(h, reader, wktPolygon(out.rings).c_str());
  GEOSWKTReader_destroy_r(h, reader);
  if (out.geos == nullptr) return false;
  double area = 0;
  // GEOSisValid_r returns 2 on an exception, so only exactly 1 passes; GEOSArea_r returns 0 when
  // it fails.
  if (GEOSisValid_r(h, out.geos) != 1 || GEOSArea_r(h, out.geos, &area) == 0 || area <= 0) {
    // Callers take ownership only on true, so a rejected geometry has to be destroyed here.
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

TEST(OverlayVsGeos, RandomPolygonsAgreeInAreaAndVerify) {
  Geos geos;
  GEOSContext_setNoticeHandler_r(geos.h, silent);
  GEOSContext_setErrorHandler_r(geos.h, silent);
  const int pairs = envInt("VAK_OVERLAY_PAIRS", 1500);
  std::mt19937 rng(static_cast<unsigned>(envInt("VAK_OVERLAY_SEED", 20240613)));
  int compared = 0, failed = 0, unverified = 0;
  // Every faulty case, written out so that it can become a fixed case.
  std::vector<std::string> faults;
  // A digest of every output point: equal in every build type for one seed.
  uint64_t digest = 1469598103934665603ull;
  // Folds x, then y, of each point into the digest. The multiplication after each xor makes the
  // result depend on point order as well as on values; an absent piece adds nothing.
  auto mix = [&](const FgShape* s) {
    if (s == nullptr) return;
    for (int32_t i = 0; i < s->num_points; ++i)
      for (const int32_t v : {s->points[i].x, s->points[i].y}) digest = (digest ^ static_cast<uint32_t>(v)) * 1099511628211ull;
  };
  for (int attempt = 0; compared < pairs && attempt < 5 * pairs; ++attempt) {
    Polygon pa, pb;
    // The two periods give every combination within 12 attempts: for example, attempt 10 has both
    // islands, 1 only the first, 2 only the second and 0 none.
    const bool islandA = attempt % 3 == 1, islandB = attempt % 4 == 2;
    if (!randomPolygon(rng, geos.h, islandA, pa)) continue;
    GeosGeom ga(geos.h, pa.geos);
    if (!randomPolygon(rng, geos.h, islandB, pb)) continue;
    GeosGeom gb(geos.h, pb.geos);
    // Verification is left out of makeOf, where a failure would fail the test; here it only skips
    // the pair.
    auto a = makeOf(FG_SHAPE_AREA, pa.rings, false);
    auto b = makeOf(FG_SHAPE_AREA, pb.rings, false);
    if (FgsShapeVerify(a.get()) != FG_SUCCESS || FgsShapeVerify(b.get()) != FG_SUCCESS) continue;
    ++compared;
    const double tolerance = perimeter(pa.rings) + perimeter(pb.rings);
    const std::string pair = wktPolygon(pa.rings) + " / " + wktPolygon(pb.rings);
    SCOPED_TRACE(pair);

    GeosGeom inter(geos.h, GEOSIntersection_r(geos.h, ga.g, gb.g));
    GeosGeom d1(geos.h, GEOSDifference_r(geos.h, ga.g, gb.g));
    GeosGeom d2(geos.h, GEOSDifference_r(geos.h, gb.g, ga.g));
    GeosGeom uni(geos.h, GEOSUnion_r(geos.h, ga.g, gb.g));

    FgsOverlayResult r{};
    // A failed overlay also skips the union of this pair, so one pair adds at most one to failed.
    if (const int rc = FgsOverlay(a.get(), b.get(), &r, 0.5, 1e12); rc != FG_SUCCESS) {
      ++failed;
      faults.push_back("overlay " + std::to_string(rc) + ": " + pair);
      continue;
    }
    EXPECT_NEAR(areaOf(r.common), geosArea(geos.h, inter.g), tolerance);
    EXPECT_NEAR(areaOf(r.first_only), geosArea(geos.h, d1.g), tolerance);
    EXPECT_NEAR(areaOf(r.second_only), geosArea(geos.h, d2.g), tolerance);
    const char* names[] = {"common", "first only", "second only"};
    int k = 0;
    for (const FgShape* s : {r.common, r.first_only, r.second_only}) {
      // The name is taken before the null test, so that k stays in step with the pieces when one
      // is absent.
      const char* name = names[k++];
      mix(s);
      if (s == nullptr) continue;
      // Verification can rewrite a shape, so it works on a copy and leaves the piece in r as the
      // overlay returned it.
      auto copy = copyOut(s);
      if (const int rc = FgsShapeVerify(copy.get()); rc != FG_SUCCESS) {
        ++unverified;
        faults.push_back(std::string(name) + " verify " + std::to_string(rc) + ": " + pair);
      }
    }
    FgsOverlayResultFree(&r);

    auto out = makeShape();
    ASSERT_EQ(FgsShapeAllocate(out.get(), 4, 0, 0), FG_SUCCESS);
    if (const int rc = FgsUnionAreas(a.get(), b.get(), out.get()); rc != FG_SUCCESS) {
      ++failed;
      faults.push_back("union " + std::to_string(rc) + ": " + pair);
      continue;
    }
    // The area and the digest are taken before verification, which fills the area itself and may
    // reorder points; afterwards they would no longer show what the union wrote.
    EXPECT_NEAR(out->area, geosArea(geos.h, uni.g), tolerance);
    mix(out.get());
    if (const int rc = FgsShapeVerify(out.get()); rc != FG_SUCCESS) {
      ++unverified;
      faults.push_back("union verify " + std::to_string(rc) + ": " + pair);
    }
  }
  // Fails when the attempt limit ended the loop before enough pairs were accepted.
  EXPECT_GE(compared, pairs);
  for (const std::string& f : faults) std::printf("fault: %s\n", f.c_str());
  std::printf("%d pairs, output digest %016llx\n", compared, static_cast<unsigned long long>(digest));
  // The committed seed meets no faulty case. Longer runs (VAK_OVERLAY_PAIRS=
  // 10000, other seeds) still meet about one union in 2,000 pairs that fails
  // (-666, -2000) and rarer unverified pieces; each is listed as "fault:".
  EXPECT_EQ(failed, 0) << "of " << 2 * compared << " calls";
  // Three overlay pieces and one union make four shapes a pair; the count is approximate because
  // absent pieces are not verified.
  EXPECT_EQ(unverified, 0) << "of about " << 4 * compared << " result shapes";
}

// Random lines clipped by random polygons: inside and outside lengths
// against GEOS's intersection and difference.
TEST(OverlayVsGeos, LinesClippedByPolygonsAgreeInLength) {
  Geos geos;
  GEOSContext_setNoticeHandler_r(geos.h, silent);
  GEOSContext_setErrorHandler_r(geos.h, silent);
  std::mt19937 rng(7);
  // Polygon vertices lie between 0 and 60 (centre 20 to 40, radius up to 20), so paths drawn from
  // 5 to 55 run inside, across and past them.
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
    // All the drawn points may have been equal, which leaves a single one and no line.
    if (path.size() < 2) continue;
    auto line = makeOf(FG_SHAPE_LINE, {path}, false);
    if (FgsShapeVerify(line.get()) != FG_SUCCESS) continue;
    std::string wkt = "LINESTRING(";
    for (size_t i = 0; i < path.size(); ++i) wkt += (i ? "," : "") + std::to_string(path[i].x) + " " + std::to_string(path[i].y);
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
    // Allows two units for each path point and shell entry: a path of 5 points and a shell of 9
    // entries give 28.
    const double tolerance = 2.0 * static_cast<double>(path.size() + pa.rings[0].size());
    EXPECT_NEAR(r.common ? FgsShapeLength(r.common) : 0.0, inLen, tolerance);
    // The part of the line outside the area arrives in first_only, although the line is the second
    // argument. An absent piece counts as length 0.
    EXPECT_NEAR(r.first_only ? FgsShapeLength(r.first_only) : 0.0, outLen, tolerance);
    FgsOverlayResultFree(&r);
  }
  EXPECT_GE(compared, 500);
}

}  // namespace
}  // namespace vak::geometry::test
