// Buffers of 1,000- and 100,000-vertex lines and polygons: this library's
// buffer engine and GEOS's buffer (24 segments a quarter circle) side by
// side, so the ratio is read directly. Before timing, each case checks that
// the two areas agree within 2% and reports both as counters.

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/buffer.h"
#include "geometry/envelope.h"
#include "geometry/geometry.h"

namespace {

constexpr double kDistance = 3000.0;

// A wavy star of n vertices (a polygon), or a meandering line of n vertices
// that winds back and forth across its band (seven waves along a spiral arc).
std::vector<POINT> polygonRing(int n) {
  std::vector<POINT> r;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    const double rad = 100000 + 20000 * std::sin(7 * t);
    r.push_back(POINT{static_cast<int32_t>(500000 + rad * std::cos(t)),
                      static_cast<int32_t>(500000 + rad * std::sin(t))});
  }
  r.push_back(r.front());
  return r;
}

std::vector<POINT> meander(int n) {
  std::vector<POINT> r;
  for (int i = 0; i < n; ++i) {
    const double t = 3 * M_PI * i / n;
    const double rad = 60000 + 15000 * t + 8000 * std::sin(40 * t);
    r.push_back(POINT{static_cast<int32_t>(500000 + rad * std::cos(t)),
                      static_cast<int32_t>(500000 + rad * std::sin(t))});
  }
  return r;
}

vak::geometry::ShapePtr shapeOf(const std::vector<POINT>& pts, int16_t entity) {
  auto s = vak::geometry::makeShape();
  FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0);
  std::copy(pts.begin(), pts.end(), s->points);
  s->num_points = static_cast<int32_t>(pts.size());
  s->entity = entity;
  FgsShapeVerify(s.get());
  FgsNvelop(s.get());
  FgsShapeSetExtentFlag(s.get(), 1);
  return s;
}

GEOSGeometry* geosOf(GEOSContextHandle_t h, const std::vector<POINT>& pts, bool area) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(pts.size()), 2);
  for (unsigned i = 0; i < pts.size(); ++i) GEOSCoordSeq_setXY_r(h, seq, i, pts[i].x, pts[i].y);
  if (!area) return GEOSGeom_createLineString_r(h, seq);
  return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

const std::vector<POINT>& input(bool area, int n) {
  static std::vector<POINT> cache[2][2];
  std::vector<POINT>& c = cache[area ? 1 : 0][n > 1000 ? 1 : 0];
  if (c.empty()) c = area ? polygonRing(n) : meander(n);
  return c;
}

constexpr int32_t kMaxPoints = 4000000;

double ours(FgShape* s, FgShape* out) {
  if (FgsBuffer(s, kDistance, out, kMaxPoints) != FG_SUCCESS) return -1;
  return FgsShapeArea(out);
}

double theirs(GEOSContextHandle_t h, const GEOSGeometry* g) {
  GEOSGeometry* b = GEOSBuffer_r(h, g, kDistance, 24);
  double a = 0;
  GEOSArea_r(h, b, &a);
  GEOSGeom_destroy_r(h, b);
  return a;
}

// Compares the two outputs once; a disagreement stops the case.
bool compared(benchmark::State& state, bool area, int n) {
  const auto& pts = input(area, n);
  auto s = shapeOf(pts, area ? FG_SHAPE_AREA : FG_SHAPE_LINE);
  auto out = vak::geometry::makeShape();
  FgsShapeAllocate(out.get(), kMaxPoints, 0, 0);
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSGeometry* g = geosOf(h, pts, area);
  const double a = ours(s.get(), out.get()), b = theirs(h, g);
  GEOSGeom_destroy_r(h, g);
  GEOS_finish_r(h);
  state.counters["area_vak"] = a;
  state.counters["area_geos"] = b;
  if (!(a > 0) || std::fabs(a - b) > 0.02 * b) {
    state.SkipWithError("the two buffers differ");
    return false;
  }
  return true;
}

void BM_FgsBuffer(benchmark::State& state) {
  const bool area = state.range(0) != 0;
  const int n = static_cast<int>(state.range(1));
  if (!compared(state, area, n)) return;
  auto s = shapeOf(input(area, n), area ? FG_SHAPE_AREA : FG_SHAPE_LINE);
  auto out = vak::geometry::makeShape();
  FgsShapeAllocate(out.get(), kMaxPoints, 0, 0);
  for (auto _ : state) {
    if (FgsBuffer(s.get(), kDistance, out.get(), kMaxPoints) != FG_SUCCESS)
      state.SkipWithError("buffer failed");
  }
}

void BM_GeosBuffer(benchmark::State& state) {
  const bool area = state.range(0) != 0;
  const int n = static_cast<int>(state.range(1));
  if (!compared(state, area, n)) return;
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSGeometry* g = geosOf(h, input(area, n), area);
  for (auto _ : state) {
    GEOSGeometry* b = GEOSBuffer_r(h, g, kDistance, 24);
    benchmark::DoNotOptimize(b);
    GEOSGeom_destroy_r(h, b);
  }
  GEOSGeom_destroy_r(h, g);
  GEOS_finish_r(h);
}

// Arguments: area (0 line, 1 polygon), vertex count.
BENCHMARK(BM_FgsBuffer)
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeosBuffer)
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
