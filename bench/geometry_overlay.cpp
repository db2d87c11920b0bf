// Overlay of two 1,000-vertex polygons: this library's area overlay and the
// same intersection in GEOS, in one binary so the ratio is read directly.

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/overlay.h"

namespace {

// A wavy star of n vertices around (cx, cy), counterclockwise.
std::vector<POINT> star(int n, double cx, double cy, double phase) {
  // Points run from angle 0 upwards at equal steps, so the ring turns counterclockwise.
  std::vector<POINT> r;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    // The radius swings between 80000 and 120000 over seven waves and never reaches zero, so the
    // ring does not cross itself.
    const double rad = 100000 + 20000 * std::sin(7 * t + phase);
    r.push_back(
        POINT{static_cast<int32_t>(cx + rad * std::cos(t)), static_cast<int32_t>(cy + rad * std::sin(t))});
  }
  // The first point is repeated to close the ring, as GEOS linear rings require; n = 1000 gives
  // 1001 points.
  r.push_back(r.front());
  return r;
}

vak::geometry::ShapePtr area(const std::vector<POINT>& ring) {
  auto s = vak::geometry::makeShape();
  // Room for the whole ring must exist first, because the copy writes straight into the shape's
  // point array.
  FgsShapeAllocate(s.get(), static_cast<int32_t>(ring.size()), 0, 0);
  std::copy(ring.begin(), ring.end(), s->points);
  s->num_points = static_cast<int32_t>(ring.size());
  s->entity = FG_SHAPE_AREA;
  FgsShapeVerify(s.get());
  return s;
}

// Each create call takes ownership of what it is given, sequence into ring and ring into polygon,
// so the caller destroys only the returned polygon, with the same context.
GEOSGeometry* geosArea(GEOSContextHandle_t h, const std::vector<POINT>& ring) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size()), 2);
  for (unsigned i = 0; i < ring.size(); ++i) GEOSCoordSeq_setXY_r(h, seq, i, ring[i].x, ring[i].y);
  return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

const std::vector<POINT> kA = star(1000, 500000, 500000, 0.0);
// The centres are about 67000 apart, less than the smallest radius of 80000, so each star contains
// the other's centre and the two surely overlap.
const std::vector<POINT> kB = star(1000, 560000, 530000, 1.3);

void BM_FgsOverlay1000(benchmark::State& state) {
  auto a = area(kA);
  auto b = area(kB);
  for (auto _ : state) {
    // Each pass starts from a zeroed result and frees it at the end, so the timing includes
    // releasing the pieces.
    FgsOverlayResult r{};
    const int rc = FgsOverlay(a.get(), b.get(), &r, 0.5, 1e12);
    if (rc != FG_SUCCESS) state.SkipWithError("overlay failed");
    benchmark::DoNotOptimize(r.common);
    FgsOverlayResultFree(&r);
  }
}
BENCHMARK(BM_FgsOverlay1000);

void BM_FgsUnionAreas1000(benchmark::State& state) {
  auto a = area(kA);
  auto b = area(kB);
  auto out = vak::geometry::makeShape();
  // One output serves all iterations; 4000 points is nearly twice the 2002 of both inputs
  // together.
  FgsShapeAllocate(out.get(), 4000, 0, 0);
  for (auto _ : state) {
    if (FgsUnionAreas(a.get(), b.get(), out.get()) != FG_SUCCESS) state.SkipWithError("union failed");
  }
}
BENCHMARK(BM_FgsUnionAreas1000);

// GEOS computes one piece per call; the overlay gives three, so both the
// intersection alone and all three pieces are measured.
void BM_GeosIntersection1000(benchmark::State& state) {
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSGeometry* a = geosArea(h, kA);
  GEOSGeometry* b = geosArea(h, kB);
  for (auto _ : state) {
    GEOSGeometry* r = GEOSIntersection_r(h, a, b);
    benchmark::DoNotOptimize(r);
    GEOSGeom_destroy_r(h, r);
  }
  // Geometries go before the context that made them.
  GEOSGeom_destroy_r(h, a);
  GEOSGeom_destroy_r(h, b);
  GEOS_finish_r(h);
}
BENCHMARK(BM_GeosIntersection1000);

void BM_GeosThreePieces1000(benchmark::State& state) {
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSGeometry* a = geosArea(h, kA);
  GEOSGeometry* b = geosArea(h, kB);
  for (auto _ : state) {
    // The braced list runs all three operations before the first result is destroyed, so three
    // results are alive at once. Difference depends on argument order, hence both directions.
    for (GEOSGeometry* r :
         {GEOSIntersection_r(h, a, b), GEOSDifference_r(h, a, b), GEOSDifference_r(h, b, a)})
      GEOSGeom_destroy_r(h, r);
  }
  GEOSGeom_destroy_r(h, a);
  GEOSGeom_destroy_r(h, b);
  GEOS_finish_r(h);
}
BENCHMARK(BM_GeosThreePieces1000);

}  // namespace
