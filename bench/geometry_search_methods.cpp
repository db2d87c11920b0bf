// Each search method on 10,000 candidate polygons against one filter
// polygon, beside GEOS's prepared intersects / contains and relate on the
// same data.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/relation.h"

namespace {

using vak::geometry::ShapePtr;

constexpr int kCandidates = 10000;

// The radius swings between 0.6 r and r in five waves, so r is the outer limit: 300000 gives radii
// from 180000 to 300000. The first point is repeated to close the ring, so n = 24 returns 25
// points.
std::vector<POINT> ring(double cx, double cy, double r, int n) {
  std::vector<POINT> pts;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    const double rr = r * (0.8 + 0.2 * std::sin(5.0 * t));
    pts.push_back({static_cast<int32_t>(std::lround(cx + rr * std::cos(t))),
                   static_cast<int32_t>(std::lround(cy + rr * std::sin(t)))});
  }
  pts.push_back(pts.front());
  return pts;
}

std::string wkt(const std::vector<POINT>& pts) {
  std::string s = "POLYGON((";
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(pts[i].x);
    s += ' ';
    s += std::to_string(pts[i].y);
  }
  return s + "))";
}

ShapePtr shape(const std::vector<POINT>& pts) {
  ShapePtr s = vak::geometry::makeShape();
  FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0);
  std::copy(pts.begin(), pts.end(), s->points);
  s->num_points = static_cast<int32_t>(pts.size());
  s->entity = FG_SHAPE_AREA;
  FgsShapeVerify(s.get());
  return s;
}

// filterRing must stay declared before filter, because members are initialised in that order and
// filter is built from it. candidates[i] and wkts[i] come from the same ring, so both libraries
// get equal coordinates; the fixed seed repeats the generator's sequence in each run.
struct Data {
  std::vector<POINT> filterRing = ring(500000, 500000, 300000, 400);
  ShapePtr filter = shape(filterRing);
  std::vector<ShapePtr> candidates;
  std::vector<std::string> wkts;
  Data() {
    std::mt19937 rng(5);
    // With an outer radius of 20000 these centres keep candidate coordinates within 30000 to
    // 970000, while the filter lies within 200000 to 800000, so centres near the edges give
    // candidates that miss it.
    std::uniform_int_distribution<int> pos(50000, 950000);
    for (int i = 0; i < kCandidates; ++i) {
      const auto r = ring(pos(rng), pos(rng), 20000, 24);
      candidates.push_back(shape(r));
      wkts.push_back(wkt(r));
    }
  }
};

Data& data() {
  static Data d;
  return d;
}

void BM_SearchMethod(benchmark::State& state) {
  Data& d = data();
  const auto method = static_cast<int32_t>(state.range(0));
  // One staged filter serves the whole run and is released once, after the timing. It borrows the
  // shape from d, which outlives it.
  FgsStagedShape staged{};
  staged.shape = d.filter.get();
  int passed = 0;
  for (auto _ : state) {
    passed = 0;
    for (auto& c : d.candidates) {
      const int e = FgsEnvSect(&staged, &c->envelope, method);
      // The envelope test settles two cases without the full comparison: 0 drops the candidate and
      // FG_ENVSECT_INSIDE counts it. Other results go on to FgsSrchComp, where 0 counts as a pass.
      if (e == 0) continue;
      if (e == FG_ENVSECT_INSIDE) {
        ++passed;
        continue;
      }
      FgRelationMask mask = 0;
      int32_t matrix[9];
      if (FgsSrchComp(&staged, c.get(), method, &mask, matrix, 0) == 0) ++passed;
    }
    benchmark::DoNotOptimize(passed);
  }
  vak::geometry::releaseStaged(staged);
  state.counters["passed"] = passed;
  state.SetItemsProcessed(state.iterations() * kCandidates);
}
// Both ends are included: 17 runs, methods 0 to 16.
BENCHMARK(BM_SearchMethod)->DenseRange(0, 16)->Unit(benchmark::kMillisecond);

struct GeosData {
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSGeometry* filter = nullptr;
  const GEOSPreparedGeometry* prepared = nullptr;
  std::vector<GEOSGeometry*> candidates;
  GeosData() {
    Data& d = data();
    filter = GEOSGeomFromWKT_r(h, wkt(d.filterRing).c_str());
    prepared = GEOSPrepare_r(h, filter);
    for (const auto& w : d.wkts) candidates.push_back(GEOSGeomFromWKT_r(h, w.c_str()));
  }
};

GeosData& geos() {
  static GeosData g;
  return g;
}

void BM_GeosPreparedIntersects(benchmark::State& state) {
  GeosData& g = geos();
  for (auto _ : state) {
    int n = 0;
    // GEOS predicates return 2 on an exception, so comparing with 1 keeps errors out of the sum.
    for (auto* c : g.candidates) n += GEOSPreparedIntersects_r(g.h, g.prepared, c) == 1;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(BM_GeosPreparedIntersects)->Unit(benchmark::kMillisecond);

void BM_GeosPreparedContains(benchmark::State& state) {
  GeosData& g = geos();
  for (auto _ : state) {
    int n = 0;
    for (auto* c : g.candidates) n += GEOSPreparedContains_r(g.h, g.prepared, c) == 1;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(BM_GeosPreparedContains)->Unit(benchmark::kMillisecond);

void BM_GeosRelate(benchmark::State& state) {
  GeosData& g = geos();
  for (auto _ : state) {
    for (auto* c : g.candidates) {
      // The caller owns the returned matrix string, so allocating and freeing it is part of the
      // measured time.
      char* m = GEOSRelate_r(g.h, g.filter, c);
      GEOSFree_r(g.h, m);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(BM_GeosRelate)->Unit(benchmark::kMillisecond);

}  // namespace
