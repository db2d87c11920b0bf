// Intersection, difference and union of two wavy polygons of 1,000 and
// 100,000 vertices each: the public set operations of this library beside
// the same operations in GEOS, in one binary so that the ratio is read
// directly. Before timing, each pair of results is compared (areas within
// one unit times the perimeters); a disagreement skips the benchmark.

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/overlay.h"

namespace {

// A wavy star of n vertices around (cx, cy), counterclockwise; its size
// grows with n so that neighbouring vertices stay apart on the grid.
std::vector<POINT> star(int n, double cx, double cy, double phase) {
  const double scale = 100.0 * n;
  std::vector<POINT> r;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    const double rad = scale * (1.0 + 0.2 * std::sin(7 * t + phase));
    r.push_back(
        POINT{static_cast<int32_t>(cx + rad * std::cos(t)), static_cast<int32_t>(cy + rad * std::sin(t))});
  }
  r.push_back(r.front());
  return r;
}

struct Pair {
  std::vector<POINT> a, b;
  vak::geometry::ShapePtr sa, sb;
  GEOSContextHandle_t h = nullptr;
  GEOSGeometry* ga = nullptr;
  GEOSGeometry* gb = nullptr;
  double perimeters = 0.0;
  ~Pair() {
    if (h == nullptr) return;
    GEOSGeom_destroy_r(h, ga);
    GEOSGeom_destroy_r(h, gb);
    GEOS_finish_r(h);
  }
};

vak::geometry::ShapePtr area(const std::vector<POINT>& ring) {
  auto s = vak::geometry::makeShape();
  FgsShapeAllocate(s.get(), static_cast<int32_t>(ring.size()), 0, 0);
  std::copy(ring.begin(), ring.end(), s->points);
  s->num_points = static_cast<int32_t>(ring.size());
  s->entity = FG_SHAPE_AREA;
  FgsShapeVerify(s.get());
  return s;
}

GEOSGeometry* geosArea(GEOSContextHandle_t h, const std::vector<POINT>& ring) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size()), 2);
  for (unsigned i = 0; i < ring.size(); ++i) GEOSCoordSeq_setXY_r(h, seq, i, ring[i].x, ring[i].y);
  return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

// The pair of polygons of n vertices, made once.
Pair& pairOf(int n) {
  static std::map<int, std::unique_ptr<Pair>> pairs;
  auto& p = pairs[n];
  if (!p) {
    p = std::make_unique<Pair>();
    const double c = 300.0 * n;
    p->a = star(n, c, c, 0.0);
    p->b = star(n, c + 60.0 * n, c + 30.0 * n, 1.3);
    p->sa = area(p->a);
    p->sb = area(p->b);
    p->h = GEOS_init_r();
    p->ga = geosArea(p->h, p->a);
    p->gb = geosArea(p->h, p->b);
    double la = 0, lb = 0;
    GEOSLength_r(p->h, p->ga, &la);
    GEOSLength_r(p->h, p->gb, &lb);
    p->perimeters = la + lb;
  }
  return *p;
}

enum class Op { kIntersect, kDifference, kUnion };

// This library's result area, or a negative value on failure.
double ours(Pair& p, Op op) {
  auto out = vak::geometry::makeShape();
  if (op == Op::kIntersect) {
    int32_t count = 0;
    FgShape** common = nullptr;
    if (FgShapeIntersect(p.sa.get(), p.sb.get(), &count, &common) != FG_SUCCESS) return -1.0;
    const double a = count > 0 ? FgsShapeArea(common[0]) : 0.0;
    FgShapeFreeArray(count, common);
    return a;
  }
  const int rc = op == Op::kDifference ? FgShapeDifference(p.sa.get(), p.sb.get(), out.get())
                                       : FgShapeUnion(p.sa.get(), p.sb.get(), out.get());
  return rc == FG_SUCCESS ? FgsShapeArea(out.get()) : -1.0;
}

GEOSGeometry* peer(Pair& p, Op op) {
  switch (op) {
    case Op::kIntersect:
      return GEOSIntersection_r(p.h, p.ga, p.gb);
    case Op::kDifference:
      return GEOSDifference_r(p.h, p.ga, p.gb);
    default:
      return GEOSUnion_r(p.h, p.ga, p.gb);
  }
}

// Both results agree before anything is timed.
bool agree(Pair& p, Op op) {
  GEOSGeometry* g = peer(p, op);
  double expected = 0;
  GEOSArea_r(p.h, g, &expected);
  GEOSGeom_destroy_r(p.h, g);
  const double got = ours(p, op);
  return got >= 0.0 && std::fabs(got - expected) <= p.perimeters;
}

void BM_Ours(benchmark::State& state, Op op) {
  Pair& p = pairOf(static_cast<int>(state.range(0)));
  if (!agree(p, op)) {
    state.SkipWithError("results differ from GEOS");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ours(p, op));
}

void BM_Geos(benchmark::State& state, Op op) {
  Pair& p = pairOf(static_cast<int>(state.range(0)));
  if (!agree(p, op)) {
    state.SkipWithError("results differ from GEOS");
    return;
  }
  for (auto _ : state) {
    GEOSGeometry* g = peer(p, op);
    double a = 0;
    GEOSArea_r(p.h, g, &a);  // the same read-out as ours()
    benchmark::DoNotOptimize(a);
    GEOSGeom_destroy_r(p.h, g);
  }
}

// The engines under the public operations, for the cost of the layer above
// them (argument checks, copies out of the result block, verification).
void BM_EngineOverlay(benchmark::State& state) {
  Pair& p = pairOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FgsOverlayResult r{};
    if (FgsOverlay(p.sa.get(), p.sb.get(), &r, 0.5, 1e12) != FG_SUCCESS)
      state.SkipWithError("overlay failed");
    benchmark::DoNotOptimize(r.common);
    FgsOverlayResultFree(&r);
  }
}

void BM_EngineUnion(benchmark::State& state) {
  Pair& p = pairOf(static_cast<int>(state.range(0)));
  auto out = vak::geometry::makeShape();
  for (auto _ : state)
    if (FgsUnionAreas(p.sa.get(), p.sb.get(), out.get()) != FG_SUCCESS) state.SkipWithError("union failed");
}

BENCHMARK(BM_EngineOverlay)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineUnion)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, Intersect, Op::kIntersect)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Geos, Intersect, Op::kIntersect)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, Difference, Op::kDifference)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Geos, Difference, Op::kDifference)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, Union, Op::kUnion)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Geos, Union, Op::kUnion)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
