// Reprojection of a long line: geographic to Web Mercator (horizon cut and
// projection) and the rescale path between two references of one system.
#include <benchmark/benchmark.h>

#include <vector>

#include "geometry/generators.h"
#include "geometry/reproject.h"

namespace {

using vak::geometry::CoordRefPtr;
using vak::geometry::makeCoordRef;
using vak::geometry::makeShape;
using vak::geometry::ShapePtr;

// The envelope is taken by value so that its address can be passed on.
CoordRefPtr ref(int32_t code, VK_ENVELOPE env) {
  CoordRefPtr r = makeCoordRef();
  FgCoordRefSetById(r.get(), code);
  FgCoordRefSetXYByEnvelope(r.get(), &env);
  return r;
}

ShapePtr zigzag(const FgCoordRef* r, int n) {
  std::vector<double> xy;
  for (int i = 0; i < n; ++i) {
    // Longitudes start at -170 and stop one step short of 170: with n = 100 the step is 3.4 and
    // the last is 166.6. Latitude flips between -10 and 10, so the line turns at every inner
    // vertex.
    xy.push_back(-170.0 + 340.0 * i / n);
    xy.push_back(i % 2 ? 10.0 : -10.0);
  }
  ShapePtr s = makeShape(r);
  FgShapeGenerateLine(n, 1, nullptr, xy.data(), nullptr, nullptr, s.get());
  return s;
}

void BM_ReprojectToMercator(benchmark::State& state) {
  // Web Mercator reaches about 2.004e7 metres either side of zero, so this envelope holds the
  // whole projected line.
  CoordRefPtr wgs = ref(4326, {-400, -100, 400, 100}), merc = ref(3857, {-2.1e7, -2.1e7, 2.1e7, 2.1e7});
  ShapePtr in = zigzag(wgs.get(), static_cast<int>(state.range(0))), out = makeShape();
  for (auto _ : state)
    benchmark::DoNotOptimize(FgShapeChangeCoordRef(in.get(), merc.get(), nullptr, out.get()));
  // Counting points rather than calls makes the rates for 100 and 10000 points comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReprojectToMercator)->Arg(100)->Arg(10000);

void BM_Rescale(benchmark::State& state) {
  // Only the envelopes differ; the narrower one still covers the line's longitudes.
  CoordRefPtr a = ref(4326, {-400, -100, 400, 100}), b = ref(4326, {-200, -100, 200, 100});
  ShapePtr in = zigzag(a.get(), static_cast<int>(state.range(0))), out = makeShape();
  for (auto _ : state) benchmark::DoNotOptimize(FgShapeChangeCoordRef(in.get(), b.get(), nullptr, out.get()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Rescale)->Arg(10000);

}  // namespace
