// Verification of a 10,000-vertex polygon with 50 islands, per vertex, and of
// one ring through n triangles that meet in one point (1 + 3n points).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/geometry.h"

namespace {

void addRing(std::vector<POINT>& out, int n, double cx, double cy, double r, bool clockwise) {
  std::vector<POINT> ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    const double rr = r * (1.0 + 0.05 * std::sin(9.0 * a));
    ring.push_back(
        POINT{static_cast<int32_t>(cx + rr * std::cos(a)), static_cast<int32_t>(cy + rr * std::sin(a))});
  }
  if (clockwise) std::reverse(ring.begin() + 1, ring.end());
  ring.push_back(ring.front());
  out.insert(out.end(), ring.begin(), ring.end());
}

std::vector<POINT> polygonWithIslands() {
  std::vector<POINT> pts;
  addRing(pts, 7500, 1000000, 1000000, 900000, false);
  // 50 islands of 50 vertices on a 10 x 5 grid inside the outer ring.
  for (int i = 0; i < 50; ++i) {
    const double cx = 1000000 + (i % 10 - 4.5) * 110000;
    const double cy = 1000000 + (i / 10 - 2.0) * 110000;
    addRing(pts, 50, cx, cy, 30000, true);
  }
  return pts;
}

void BM_VerifyPolygonWithIslands(benchmark::State& state) {
  const std::vector<POINT> pts = polygonWithIslands();
  vak::geometry::ShapePtr s = vak::geometry::makeShape();
  FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0);
  for (auto _ : state) {
    std::memcpy(s->points, pts.data(), pts.size() * sizeof(POINT));
    s->num_points = static_cast<int32_t>(pts.size());
    s->entity = FG_SHAPE_AREA;
    if (FgsShapeVerify(s.get()) != FG_SUCCESS) state.SkipWithError("verification failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
  state.counters["ns_per_vertex"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pts.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VerifyPolygonWithIslands)->Unit(benchmark::kMillisecond);

// The ring (c, a1, b1, c, a2, b2, c, ...): n narrow triangles around c, each
// in a sector of its own, so they meet only at c.
std::vector<POINT> trianglesAtOnePoint(int n) {
  const POINT c{2000000, 2000000};
  std::vector<POINT> pts{c};
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n, b = 2.0 * M_PI * (i + 0.6) / n;
    pts.push_back(POINT{static_cast<int32_t>(c.x + 1000000 * std::cos(a)),
                        static_cast<int32_t>(c.y + 1000000 * std::sin(a))});
    pts.push_back(POINT{static_cast<int32_t>(c.x + 1000000 * std::cos(b)),
                        static_cast<int32_t>(c.y + 1000000 * std::sin(b))});
    pts.push_back(c);
  }
  return pts;
}

void BM_VerifyTrianglesAtOnePoint(benchmark::State& state) {
  const std::vector<POINT> pts = trianglesAtOnePoint(static_cast<int>(state.range(0)));
  vak::geometry::ShapePtr s = vak::geometry::makeShape();
  FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0);
  int rc = FG_SUCCESS;
  for (auto _ : state) {
    std::memcpy(s->points, pts.data(), pts.size() * sizeof(POINT));
    s->num_points = static_cast<int32_t>(pts.size());
    s->entity = FG_SHAPE_AREA;
    rc = FgsShapeVerify(s.get());
  }
  state.counters["status"] = rc;
  state.counters["parts"] = static_cast<double>(FgsShapeNumParts(s.get()));
}
BENCHMARK(BM_VerifyTrianglesAtOnePoint)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
