// The geometry engines at 10, 1,000, 10,000 and 100,000 vertices, each beside
// GEOS doing the same work on the same shapes in the same run. Before any
// timing the answers are compared (passing counts of the relation tests,
// piece areas of the overlay and union within the snapping bound, validity);
// a benchmark whose answers differ stops with an error instead of a time.
//
//   bench_geometry_scale --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//   bench/compare build/bench/bench_geometry_scale     (the ratio table)
//
// Shapes: random star polygons (a wavy circle with a random radius step at
// every vertex, so nearly every vertex turns) with star islands, and short
// lines. Relations: one
// filter polygon of n vertices, reused as the search methods reuse it,
// against 300 candidates (200 polygons of 24 vertices, 100 lines of 8)
// scattered over and around it; intersects is SM_ET_OR_AI, contains SM_SC,
// both with the envelope prefilter first, as a spatial filter runs them.
// Points: intersects of 940 scattered points and of 60 points on the
// filter's boundary against the same filter (GEOS: prepared intersects).
// Walking: intersects of 50 lines of a few steps in gentle random turns that
// start on a vertex of a filter of one ring, into it or out of it (steps
// about a side of the filter long, or a twentieth of that), and against the
// smooth filter.
// Touching: intersects of 20 lines that start on a vertex of the filter and
// of 50 small triangles that touch it at a vertex or at a grid point inside
// one of its sides, all lying on its outer side (GEOS: prepared intersects).
// At 10,000 and 100,000 vertices the touching lines again against filters
// of one ring, a star and a smooth wavy circle (whose sides turn one way
// for thousands of vertices), and intersects and contains against the
// smooth one. Covers (SM_SC, GEOS: prepared covers) of the touching lines
// against the smooth filter, starting on its vertex or running from outside
// to it, and of the touching triangles (those touching an island from
// outside it lie in the filter), with the pass alone and with the whole
// relation; contains of the 100 short lines alone.
// Intersection and difference: two such polygons of n vertices each,
// shifted; one public set operation against GEOS's one call of the same
// operation. Union: the same pair.
// Verification: one such polygon. Union of many: n small star polygons,
// neighbours overlapping (the column is the number of shapes).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/overlay.h"
#include "geometry/relation.h"
#include "geometry/set_operations.h"
#include "star_shapes.h"

namespace {

using vak::geometry::ShapePtr;
using Ring = std::vector<POINT>;

constexpr int kSizes[] = {10, 1000, 10000, 100000};

using vak::bench::star;

// The filters of the relation benchmarks.
enum class Filter {
  kIslands,    // a star polygon, with islands from 1,000 vertices on
  kNoIslands,  // a star polygon of one ring
  kSmooth,     // a smooth wavy circle of one ring
};

// A star polygon of about n vertices; from 1,000 vertices on a tenth of them
// go to up to eight islands on a circle well inside the outer ring (none
// for the other filters: all n on the outer ring).
std::vector<Ring> polygon(unsigned seed, int n, double cx, double cy, double r,
                          Filter kind = Filter::kIslands) {
  std::mt19937 rng(seed);
  const int islands = kind == Filter::kIslands && n >= 1000 ? 8 : 0;
  const int islandSize = islands > 0 ? n / 10 / islands : 0;
  std::vector<Ring> rings{star(rng, n - islands * islandSize, cx, cy, r, false, kind == Filter::kSmooth)};
  for (int i = 0; i < islands; ++i) {
    const double t = 2 * M_PI * i / islands;
    rings.push_back(
        star(rng, islandSize, cx + 0.35 * r * std::cos(t), cy + 0.35 * r * std::sin(t), 0.08 * r, true));
  }
  return rings;
}

ShapePtr shapeOf(int16_t entity, const std::vector<Ring>& rings) {
  size_t count = 0;
  for (const Ring& r : rings) count += r.size();
  ShapePtr s = vak::geometry::makeShape();
  FgsShapeAllocate(s.get(), static_cast<int32_t>(count + 8), 0, 0);
  size_t at = 0;
  for (const Ring& r : rings) {
    std::memcpy(s->points + at, r.data(), r.size() * sizeof(POINT));
    at += r.size();
  }
  s->num_points = static_cast<int32_t>(count);
  s->entity = entity;
  if (FgsShapeVerify(s.get()) != FG_SUCCESS) return nullptr;
  return s;
}

GEOSCoordSequence* sequence(GEOSContextHandle_t h, const Ring& r) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(r.size()), 2);
  for (unsigned i = 0; i < r.size(); ++i) GEOSCoordSeq_setXY_r(h, seq, i, r[i].x, r[i].y);
  return seq;
}

GEOSGeometry* geosPolygon(GEOSContextHandle_t h, const std::vector<Ring>& rings) {
  std::vector<GEOSGeometry*> holes;
  for (size_t i = 1; i < rings.size(); ++i)
    holes.push_back(GEOSGeom_createLinearRing_r(h, sequence(h, rings[i])));
  return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, sequence(h, rings[0])), holes.data(),
                                  static_cast<unsigned>(holes.size()));
}

// Joined by appends (GCC 12 at -O3 misreads "literal" + std::string).
std::string text(std::initializer_list<std::string> parts) {
  std::string s;
  for (const std::string& p : parts) s += p;
  return s;
}

GEOSContextHandle_t geos() {
  static GEOSContextHandle_t h = GEOS_init_r();
  return h;
}

struct GeosPtr {
  GEOSGeometry* g = nullptr;
  explicit GeosPtr(GEOSGeometry* p) : g(p) {}
  GeosPtr(GeosPtr&& o) noexcept : g(o.g) { o.g = nullptr; }
  GeosPtr(const GeosPtr&) = delete;
  GeosPtr& operator=(GeosPtr&& o) noexcept {
    std::swap(g, o.g);
    return *this;
  }
  ~GeosPtr() {
    if (g != nullptr) GEOSGeom_destroy_r(geos(), g);
  }
};

// ---------------------------------------------------------------------------
// Relations: one filter, many candidates.

struct RelationData {
  ShapePtr filter;
  std::vector<ShapePtr> candidates;
  GeosPtr geosFilter{nullptr};
  const GEOSPreparedGeometry* prepared = nullptr;
  std::vector<GeosPtr> geosCandidates;
  size_t firstLine = 0;  // candidates from here on are the lines
  std::string error;

  RelationData(int n, Filter kind) {
    const std::vector<Ring> f = polygon(11, n, 500000, 500000, 400000, kind);
    filter = shapeOf(FG_SHAPE_AREA, f);
    geosFilter = GeosPtr(geosPolygon(geos(), f));
    prepared = GEOSPrepare_r(geos(), geosFilter.g);
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> pos(50000, 950000);
    for (int i = 0; i < 200; ++i) {
      const std::vector<Ring> c{star(rng, 24, pos(rng), pos(rng), 15000, false)};
      ShapePtr s = shapeOf(FG_SHAPE_AREA, c);
      if (!s) continue;
      candidates.push_back(std::move(s));
      geosCandidates.emplace_back(geosPolygon(geos(), c));
    }
    std::uniform_int_distribution<int> step(-4000, 4000);
    firstLine = candidates.size();
    for (int i = 0; i < 100; ++i) {
      Ring line{POINT{pos(rng), pos(rng)}};
      for (int k = 1; k < 8; ++k)
        line.push_back(POINT{line.back().x + 3000 + step(rng) / 4, line.back().y + step(rng)});
      ShapePtr s = shapeOf(FG_SHAPE_SIMPLE_LINE, {line});
      if (!s) continue;
      candidates.push_back(std::move(s));
      geosCandidates.emplace_back(GEOSGeom_createLineString_r(geos(), sequence(geos(), line)));
    }
    if (!filter) error = "filter did not verify";
  }
  ~RelationData() { GEOSPreparedGeom_destroy_r(geos(), prepared); }
};

RelationData& relationData(int n, Filter kind = Filter::kIslands) {
  static std::map<std::pair<int, Filter>, std::unique_ptr<RelationData>> all;
  auto& d = all[{n, kind}];
  if (!d) d = std::make_unique<RelationData>(n, kind);
  return *d;
}

// The passing count of one method over all candidates, as a spatial filter
// runs it: envelope prefilter, then the exact comparison (pass only).
int ownPasses(RelationData& d, FgsStagedShape& staged, int32_t method, size_t from = 0) {
  int passed = 0;
  for (size_t i = from; i < d.candidates.size(); ++i) {
    const ShapePtr& c = d.candidates[i];
    const int e = FgsEnvSect(&staged, &c->envelope, method);
    if (e == 0) continue;
    if (e == FG_ENVSECT_INSIDE) {
      ++passed;
      continue;
    }
    FgRelationMask mask = 0;
    int32_t matrix[9];
    if (FgsSrchComp(&staged, c.get(), method, &mask, matrix, FG_SRCH_PASS_ONLY) == FG_SUCCESS) ++passed;
  }
  return passed;
}

int geosPasses(RelationData& d, bool contains, size_t from = 0) {
  int passed = 0;
  for (size_t i = from; i < d.geosCandidates.size(); ++i) {
    const GEOSGeometry* c = d.geosCandidates[i].g;
    passed += (contains ? GEOSPreparedContains_r(geos(), d.prepared, c)
                        : GEOSPreparedIntersects_r(geos(), d.prepared, c)) == 1;
  }
  return passed;
}

void relation(benchmark::State& state, bool own, bool contains, Filter kind = Filter::kIslands,
              bool linesOnly = false) {
  RelationData& d = relationData(static_cast<int>(state.range(0)), kind);
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  const int32_t method = contains ? SM_SC : SM_ET_OR_AI;
  const size_t from = linesOnly ? d.firstLine : 0;
  FgsStagedShape staged{};
  staged.shape = d.filter.get();
  const int mine = ownPasses(d, staged, method, from);
  const int theirs = geosPasses(d, contains, from);
  if (mine != theirs) {
    const std::string what =
        text({"passing counts differ: ", std::to_string(mine), " / ", std::to_string(theirs)});
    state.SkipWithError(what.c_str());
    vak::geometry::releaseStaged(staged);
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(own ? ownPasses(d, staged, method, from) : geosPasses(d, contains, from));
  vak::geometry::releaseStaged(staged);
  state.counters["passed"] = mine;
}

void BM_Intersects_Own(benchmark::State& s) { relation(s, true, false); }
void BM_Intersects_Geos(benchmark::State& s) { relation(s, false, false); }
void BM_Contains_Own(benchmark::State& s) { relation(s, true, true); }
void BM_Contains_Geos(benchmark::State& s) { relation(s, false, true); }
// Contains of the 100 short lines alone.
void BM_ContainsLines_Own(benchmark::State& s) { relation(s, true, true, Filter::kIslands, true); }
void BM_ContainsLines_Geos(benchmark::State& s) { relation(s, false, true, Filter::kIslands, true); }
// The same against a smooth filter (10,000 and 100,000).
void BM_IntersectsSmooth_Own(benchmark::State& s) { relation(s, true, false, Filter::kSmooth); }
void BM_IntersectsSmooth_Geos(benchmark::State& s) { relation(s, false, false, Filter::kSmooth); }
void BM_ContainsSmooth_Own(benchmark::State& s) { relation(s, true, true, Filter::kSmooth); }
void BM_ContainsSmooth_Geos(benchmark::State& s) { relation(s, false, true, Filter::kSmooth); }

// ---------------------------------------------------------------------------
// Points against the same prepared filter: 940 scattered points (inside and
// outside), and 60 points on its boundary (vertices spread along the rings),
// as intersects (SM_ET_OR_AI) with the envelope prefilter first.

struct PointData {
  std::vector<ShapePtr> points;
  std::vector<GeosPtr> geosPoints;

  PointData(const RelationData& r, bool boundary) {
    std::vector<POINT> at;
    if (boundary) {
      const FgShape* f = r.filter.get();
      const int32_t step = std::max(1, f->num_points / 60);
      for (int32_t i = 0; i < f->num_points && at.size() < 60; i += step)
        if (!(f->points[i].x == -1 && f->points[i].y == 0)) at.push_back(f->points[i]);
    } else {
      std::mt19937 rng(13);
      std::uniform_int_distribution<int> pos(50000, 950000);
      for (int i = 0; i < 940; ++i) at.push_back(POINT{pos(rng), pos(rng)});
    }
    for (const POINT& q : at) {
      ShapePtr s = shapeOf(FG_SHAPE_POINT, {Ring{q}});
      if (!s) continue;
      points.push_back(std::move(s));
      geosPoints.emplace_back(GEOSGeom_createPointFromXY_r(geos(), q.x, q.y));
    }
  }
};

PointData& pointData(int n, bool boundary) {
  static std::map<std::pair<int, bool>, std::unique_ptr<PointData>> all;
  auto& d = all[{n, boundary}];
  if (!d) d = std::make_unique<PointData>(relationData(n), boundary);
  return *d;
}

int ownPointPasses(const PointData& p, FgsStagedShape& staged) {
  int passed = 0;
  for (const auto& c : p.points) {
    const int e = FgsEnvSect(&staged, &c->envelope, SM_ET_OR_AI);
    if (e == 0) continue;
    if (e == FG_ENVSECT_INSIDE) {
      ++passed;
      continue;
    }
    FgRelationMask mask = 0;
    int32_t matrix[9];
    if (FgsSrchComp(&staged, c.get(), SM_ET_OR_AI, &mask, matrix, FG_SRCH_PASS_ONLY) == FG_SUCCESS) ++passed;
  }
  return passed;
}

int geosPointPasses(const RelationData& d, const PointData& p) {
  int passed = 0;
  for (const auto& c : p.geosPoints) passed += GEOSPreparedIntersects_r(geos(), d.prepared, c.g) == 1;
  return passed;
}

void points(benchmark::State& state, bool own, bool boundary) {
  const int n = static_cast<int>(state.range(0));
  RelationData& d = relationData(n);
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  const PointData& p = pointData(n, boundary);
  FgsStagedShape staged{};
  staged.shape = d.filter.get();
  // The filter is staged and, used again, prepared before the timing.
  const int mine = ownPointPasses(p, staged);
  const int theirs = geosPointPasses(d, p);
  if (mine != theirs || (boundary && mine != static_cast<int>(p.points.size()))) {
    const std::string what =
        text({"passing counts differ: ", std::to_string(mine), " / ", std::to_string(theirs)});
    state.SkipWithError(what.c_str());
    vak::geometry::releaseStaged(staged);
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(own ? ownPointPasses(p, staged) : geosPointPasses(d, p));
  vak::geometry::releaseStaged(staged);
  state.counters["passed"] = mine;
}

// ---------------------------------------------------------------------------
// Lines and polygons touching the same prepared filter from outside: 20
// lines starting on a vertex, 50 triangles with a corner on a vertex or on a
// grid point inside a side. The outside lies right of every ring (outer
// rings counterclockwise, islands clockwise).

struct TouchData {
  std::vector<ShapePtr> shapes;
  std::vector<GeosPtr> geosShapes;

  // ending: the lines run the other way, from outside to the vertex.
  TouchData(const RelationData& r, bool polygons, bool ending) {
    const FgShape* f = r.filter.get();
    // Ring bounds: a ring ends at the last copy of its first point.
    std::vector<std::pair<int32_t, int32_t>> rings;
    for (int32_t b = 0; b < f->num_points;) {
      if (f->points[b].x == -1 && f->points[b].y == 0) {
        ++b;
        continue;
      }
      int32_t e = f->num_points - 1;
      while (e > b && !(f->points[e].x == f->points[b].x && f->points[e].y == f->points[b].y)) --e;
      for (int32_t k = b + 1; k < e; ++k)
        if (f->points[k].x == f->points[b].x && f->points[k].y == f->points[b].y) e = k;
      rings.emplace_back(b, e);
      b = e + 1;
    }
    const int want = polygons ? 50 : 20;
    const int32_t total = f->num_points;
    const int32_t step = std::max(1, total / want);
    int made = 0;
    // Small filters are gone round several times, with larger shapes.
    for (int32_t i = 0; made < want && i < total * 20; i += step) {
      const int32_t at = i % total;
      const double grow = 1.0 + 0.5 * (i / total);
      // The ring holding `at` and the vertex's neighbours along it.
      const std::pair<int32_t, int32_t>* ring = nullptr;
      for (const auto& rg : rings)
        if (at >= rg.first && at < rg.second) ring = &rg;
      if (ring == nullptr) continue;
      const int32_t len = ring->second - ring->first;
      const POINT v = f->points[at];
      const POINT prev = f->points[ring->first + (at - ring->first + len - 1) % len];
      const POINT next = f->points[ring->first + (at - ring->first + 1) % len];
      // A grid point inside the side (v, next) for every other triangle.
      POINT touch = v;
      double tx = next.x - prev.x, ty = next.y - prev.y;
      const int g = std::gcd(std::abs(next.x - v.x), std::abs(next.y - v.y));
      if (polygons && made % 2 == 1 && g >= 2) {
        touch = POINT{v.x + (next.x - v.x) / g, v.y + (next.y - v.y) / g};
        tx = next.x - v.x;
        ty = next.y - v.y;
      }
      const double tl = std::hypot(tx, ty);
      if (tl == 0) continue;
      tx /= tl;
      ty /= tl;
      const double nx = ty, ny = -tx;  // outward: right of the ring's way
      const double side = grow * std::max(2.0, std::min(std::hypot(next.x - v.x, next.y - v.y),
                                                        std::hypot(prev.x - v.x, prev.y - v.y)) /
                                                   4);
      auto at2 = [&](double a, double b) {
        return POINT{static_cast<int32_t>(std::lround(touch.x + a * nx + b * tx)),
                     static_cast<int32_t>(std::lround(touch.y + a * ny + b * ty))};
      };
      Ring shape;
      if (polygons) {
        // Counterclockwise: the corner, then the far side seen from outside.
        shape = {touch, at2(side, side / 2), at2(side, -side / 2), touch};
        if ((shape[1].x - touch.x) * int64_t{shape[2].y - touch.y} -
                (shape[1].y - touch.y) * int64_t{shape[2].x - touch.x} <
            0)
          std::swap(shape[1], shape[2]);
      } else {
        shape = {touch, at2(side, 0), at2(2 * side, side / 2)};
        if (ending) std::reverse(shape.begin(), shape.end());
      }
      ShapePtr s = shapeOf(polygons ? FG_SHAPE_AREA : FG_SHAPE_SIMPLE_LINE, {shape});
      if (!s) continue;
      shapes.push_back(std::move(s));
      geosShapes.emplace_back(polygons ? geosPolygon(geos(), {shape})
                                       : GEOSGeom_createLineString_r(geos(), sequence(geos(), shape)));
      ++made;
    }
  }
};

TouchData& touchData(int n, bool polygons, Filter kind, bool ending) {
  static std::map<std::tuple<int, bool, Filter, bool>, std::unique_ptr<TouchData>> all;
  auto& d = all[{n, polygons, kind, ending}];
  if (!d) d = std::make_unique<TouchData>(relationData(n, kind), polygons, ending);
  return *d;
}

// compute: FG_SRCH_PASS_ONLY as a spatial filter asks, or 1 for the whole
// relation (word and matrix) with the pass.
template <class Shapes>
int ownTouchPasses(const Shapes& t, FgsStagedShape& staged, int32_t method, int compute) {
  int passed = 0;
  for (const auto& c : t.shapes) {
    const int e = FgsEnvSect(&staged, &c->envelope, method);
    if (e == 0) continue;
    if (e == FG_ENVSECT_INSIDE) {
      ++passed;
      continue;
    }
    FgRelationMask mask = 0;
    int32_t matrix[9];
    if (FgsSrchComp(&staged, c.get(), method, &mask, matrix, compute) == FG_SUCCESS) ++passed;
  }
  return passed;
}

// Intersects, or covers (SM_SC passes on "covered": boundary contact
// allowed, as GEOS's covers).
template <class Shapes>
int geosTouchPasses(const RelationData& d, const Shapes& t, bool covers) {
  int passed = 0;
  for (const auto& c : t.geosShapes)
    passed += (covers ? GEOSPreparedCovers_r(geos(), d.prepared, c.g)
                      : GEOSPreparedIntersects_r(geos(), d.prepared, c.g)) == 1;
  return passed;
}

// Every touching shape meets the filter (those touching an island from
// outside it lie in the filter).
void touching(benchmark::State& state, bool own, bool polygons, Filter kind = Filter::kIslands,
              bool covers = false, bool ending = false, int compute = FG_SRCH_PASS_ONLY) {
  const int n = static_cast<int>(state.range(0));
  RelationData& d = relationData(n, kind);
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  const TouchData& t = touchData(n, polygons, kind, ending);
  const int32_t method = covers ? SM_SC : SM_ET_OR_AI;
  FgsStagedShape staged{};
  staged.shape = d.filter.get();
  const int mine = ownTouchPasses(t, staged, method, compute);
  const int theirs = geosTouchPasses(d, t, covers);
  if (mine != theirs || (!covers && mine != static_cast<int>(t.shapes.size())) || t.shapes.empty()) {
    const std::string what = text({"passing counts differ: ", std::to_string(mine), " / ",
                                   std::to_string(theirs), " of ", std::to_string(t.shapes.size())});
    state.SkipWithError(what.c_str());
    vak::geometry::releaseStaged(staged);
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(own ? ownTouchPasses(t, staged, method, compute)
                                 : geosTouchPasses(d, t, covers));
  vak::geometry::releaseStaged(staged);
  state.counters["passed"] = mine;
}

// Lines that start on a vertex of the filter's outer ring and walk a few
// steps in gentle random turns, into the filter or out of it (intersects:
// every one passes).
struct WalkData {
  std::vector<ShapePtr> shapes;
  std::vector<GeosPtr> geosShapes;

  // scale: a step's length in sides of the filter at the start vertex
  // (times 0.5 to 2).
  WalkData(const RelationData& r, double scale) {
    const FgShape* f = r.filter.get();
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> heading(0, 2 * M_PI), turn(-0.4, 0.4), length(0.5, 2.0);
    std::uniform_int_distribution<int> steps(2, 5);
    // The outer ring ends at the last copy of its first point.
    int32_t end = f->num_points - 1;
    while (end > 0 && !(f->points[end].x == f->points[0].x && f->points[end].y == f->points[0].y)) --end;
    const int32_t step = std::max(1, end / 50);
    for (int32_t at = 0; at < end && shapes.size() < 50; at += step) {
      const POINT v = f->points[at];
      const POINT next = f->points[at + 1];
      const double side = std::max(4.0, std::hypot(next.x - v.x, next.y - v.y));
      Ring line{v};
      double h = heading(rng), x = v.x, y = v.y;
      for (int k = steps(rng); k > 0; --k) {
        h += turn(rng);
        const double d = std::max(1.0, scale * side * length(rng));
        x += d * std::cos(h);
        y += d * std::sin(h);
        const POINT q{static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))};
        if (!(q.x == line.back().x && q.y == line.back().y)) line.push_back(q);
      }
      if (line.size() < 2) continue;
      ShapePtr s = shapeOf(FG_SHAPE_LINE, {line});
      if (!s) continue;
      shapes.push_back(std::move(s));
      geosShapes.emplace_back(GEOSGeom_createLineString_r(geos(), sequence(geos(), line)));
    }
  }
};

void walking(benchmark::State& state, bool own, double scale, Filter kind = Filter::kNoIslands) {
  const int compute = FG_SRCH_PASS_ONLY;
  const int n = static_cast<int>(state.range(0));
  RelationData& d = relationData(n, kind);
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  static std::map<std::tuple<int, double, Filter>, std::unique_ptr<WalkData>> all;
  auto& w = all[{n, scale, kind}];
  if (!w) w = std::make_unique<WalkData>(d, scale);
  const WalkData& t = *w;
  FgsStagedShape staged{};
  staged.shape = d.filter.get();
  const int mine = ownTouchPasses(t, staged, SM_ET_OR_AI, compute);
  const int theirs = geosTouchPasses(d, t, false);
  if (mine != theirs || mine != static_cast<int>(t.shapes.size()) || t.shapes.empty()) {
    const std::string what = text({"passing counts differ: ", std::to_string(mine), " / ",
                                   std::to_string(theirs), " of ", std::to_string(t.shapes.size())});
    state.SkipWithError(what.c_str());
    vak::geometry::releaseStaged(staged);
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(own ? ownTouchPasses(t, staged, SM_ET_OR_AI, compute)
                                 : geosTouchPasses(d, t, false));
  vak::geometry::releaseStaged(staged);
  state.counters["passed"] = mine;
}

void BM_WalkingLinesNoIslands_Own(benchmark::State& s) { walking(s, true, 1.0); }
void BM_WalkingLinesNoIslands_Geos(benchmark::State& s) { walking(s, false, 1.0); }
// The same with steps of a twentieth of a side (the line stays by the vertex).
void BM_WalkingShortLinesNoIslands_Own(benchmark::State& s) { walking(s, true, 0.05); }
void BM_WalkingShortLinesNoIslands_Geos(benchmark::State& s) { walking(s, false, 0.05); }
// The long steps against the smooth filter (a section of thousands of points).
void BM_WalkingLinesSmooth_Own(benchmark::State& s) { walking(s, true, 1.0, Filter::kSmooth); }
void BM_WalkingLinesSmooth_Geos(benchmark::State& s) { walking(s, false, 1.0, Filter::kSmooth); }
void BM_TouchingLines_Own(benchmark::State& s) { touching(s, true, false); }
void BM_TouchingLines_Geos(benchmark::State& s) { touching(s, false, false); }
// The same lines against a filter of one ring (no islands: every vertex on
// the outer ring), star or smooth.
void BM_TouchingLinesNoIslands_Own(benchmark::State& s) { touching(s, true, false, Filter::kNoIslands); }
void BM_TouchingLinesNoIslands_Geos(benchmark::State& s) { touching(s, false, false, Filter::kNoIslands); }
void BM_TouchingLinesSmooth_Own(benchmark::State& s) { touching(s, true, false, Filter::kSmooth); }
void BM_TouchingLinesSmooth_Geos(benchmark::State& s) { touching(s, false, false, Filter::kSmooth); }
void BM_TouchingPolygons_Own(benchmark::State& s) { touching(s, true, true); }
void BM_TouchingPolygons_Geos(benchmark::State& s) { touching(s, false, true); }
// Covers (SM_SC) of the same touching lines against the smooth filter
// (starting on its vertex, and run the other way: from outside to it), and
// of the touching polygons.
void BM_CoversTouchingLinesSmooth_Own(benchmark::State& s) {
  touching(s, true, false, Filter::kSmooth, true);
}
void BM_CoversTouchingLinesSmooth_Geos(benchmark::State& s) {
  touching(s, false, false, Filter::kSmooth, true);
}
void BM_CoversLinesEndingOnSmooth_Own(benchmark::State& s) {
  touching(s, true, false, Filter::kSmooth, true, true);
}
void BM_CoversLinesEndingOnSmooth_Geos(benchmark::State& s) {
  touching(s, false, false, Filter::kSmooth, true, true);
}
void BM_CoversTouchingPolygons_Own(benchmark::State& s) { touching(s, true, true, Filter::kIslands, true); }
void BM_CoversTouchingPolygons_Geos(benchmark::State& s) { touching(s, false, true, Filter::kIslands, true); }
// The same with the whole relation computed (as the relation byte code and
// the named relations need it); GEOS still answers covers alone.
void BM_CoversTouchingPolygonsWhole_Own(benchmark::State& s) {
  touching(s, true, true, Filter::kIslands, true, false, 1);
}
void BM_CoversTouchingPolygonsWhole_Geos(benchmark::State& s) {
  touching(s, false, true, Filter::kIslands, true, false, 1);
}

void BM_Points_Own(benchmark::State& s) { points(s, true, false); }
void BM_Points_Geos(benchmark::State& s) { points(s, false, false); }
void BM_BoundaryPoints_Own(benchmark::State& s) { points(s, true, true); }
void BM_BoundaryPoints_Geos(benchmark::State& s) { points(s, false, true); }

// ---------------------------------------------------------------------------
// Overlay and union of two polygons of n vertices.

struct PairData {
  std::vector<Ring> a, b;
  ShapePtr sa, sb;
  GeosPtr ga{nullptr}, gb{nullptr};
  double bound = 0;  // the snapping bound on areas: one unit along both boundaries
  explicit PairData(int n)
      : a(polygon(21, n, 500000, 500000, 400000)), b(polygon(22, n, 620000, 560000, 400000)) {
    sa = shapeOf(FG_SHAPE_AREA, a);
    sb = shapeOf(FG_SHAPE_AREA, b);
    ga = GeosPtr(geosPolygon(geos(), a));
    gb = GeosPtr(geosPolygon(geos(), b));
    if (sa && sb) bound = FgsShapeLength(sa.get()) + FgsShapeLength(sb.get());
  }
};

PairData& pairData(int n) {
  static std::map<int, std::unique_ptr<PairData>> all;
  auto& d = all[n];
  if (!d) d = std::make_unique<PairData>(n);
  return *d;
}

double geosArea(GEOSGeometry* g) {
  double a = 0;
  GEOSArea_r(geos(), g, &a);
  return a;
}

double ownArea(const FgShape* s) { return s != nullptr && s->num_points > 0 ? FgsShapeArea(s) : 0.0; }

// The public intersection (its common shapes) or difference of the pair.
int ownSetOperation(PairData& d, bool intersection, FgShape* out, double* area) {
  if (intersection) {
    int32_t count = 0;
    FgShape** common = nullptr;
    const int rc = FgShapeIntersect(d.sa.get(), d.sb.get(), &count, &common);
    if (area != nullptr) {
      *area = 0;
      for (int32_t i = 0; i < count; ++i) *area += ownArea(common[i]);
    }
    FgShapeFreeArray(count, common);
    return rc;
  }
  const int rc = FgShapeDifference(d.sa.get(), d.sb.get(), out);
  if (area != nullptr) *area = ownArea(out);
  return rc;
}

GEOSGeometry* geosSetOperation(PairData& d, bool intersection) {
  return intersection ? GEOSIntersection_r(geos(), d.ga.g, d.gb.g) : GEOSDifference_r(geos(), d.ga.g, d.gb.g);
}

std::string setOperationCheck(PairData& d, bool intersection, FgShape* out) {
  if (!d.sa || !d.sb) return "inputs did not verify";
  double own = 0;
  if (ownSetOperation(d, intersection, out, &own) != FG_SUCCESS) return "set operation failed";
  GEOSGeometry* g = geosSetOperation(d, intersection);
  const double theirs = geosArea(g);
  GEOSGeom_destroy_r(geos(), g);
  if (std::fabs(own - theirs) > d.bound)
    return text({"result area ", std::to_string(own), " / ", std::to_string(theirs)});
  return {};
}

void setOperation(benchmark::State& state, bool own, bool intersection) {
  PairData& d = pairData(static_cast<int>(state.range(0)));
  ShapePtr out = vak::geometry::makeShape();
  if (const std::string e = setOperationCheck(d, intersection, out.get()); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) {
    if (own)
      benchmark::DoNotOptimize(ownSetOperation(d, intersection, out.get(), nullptr));
    else
      GEOSGeom_destroy_r(geos(), geosSetOperation(d, intersection));
  }
}

void BM_Intersection_Own(benchmark::State& s) { setOperation(s, true, true); }
void BM_Intersection_Geos(benchmark::State& s) { setOperation(s, false, true); }
void BM_Difference_Own(benchmark::State& s) { setOperation(s, true, false); }
void BM_Difference_Geos(benchmark::State& s) { setOperation(s, false, false); }

std::string unionCheck(PairData& d, FgShape* out) {
  if (!d.sa || !d.sb) return "inputs did not verify";
  if (FgsUnionAreas(d.sa.get(), d.sb.get(), out) != FG_SUCCESS) return "union failed";
  GEOSGeometry* u = GEOSUnion_r(geos(), d.ga.g, d.gb.g);
  const double theirs = geosArea(u);
  GEOSGeom_destroy_r(geos(), u);
  const double own = FgsShapeArea(out);
  if (std::fabs(own - theirs) > d.bound)
    return text({"union area ", std::to_string(own), " / ", std::to_string(theirs)});
  return {};
}

void BM_Union_Own(benchmark::State& state) {
  PairData& d = pairData(static_cast<int>(state.range(0)));
  ShapePtr out = vak::geometry::makeShape();
  if (const std::string e = unionCheck(d, out.get()); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(FgsUnionAreas(d.sa.get(), d.sb.get(), out.get()));
}

void BM_Union_Geos(benchmark::State& state) {
  PairData& d = pairData(static_cast<int>(state.range(0)));
  ShapePtr out = vak::geometry::makeShape();
  if (const std::string e = unionCheck(d, out.get()); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) GEOSGeom_destroy_r(geos(), GEOSUnion_r(geos(), d.ga.g, d.gb.g));
}

// ---------------------------------------------------------------------------
// Union of many areas: n star polygons of 24 vertices on a jittered grid,
// each overlapping its neighbours (GEOS: the unary union of a collection).

struct ManyData {
  std::vector<ShapePtr> shapes;
  std::vector<FgShape*> raw;
  GeosPtr collection{nullptr};
  double bound = 0;
  std::string error;
  explicit ManyData(int n) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> shift(-150, 150);
    const int side = static_cast<int>(std::ceil(std::sqrt(n)));
    std::vector<GEOSGeometry*> parts;
    for (int i = 0; i < n; ++i) {
      const Ring ring = star(rng, 24, 10000 + (i % side) * 1000 + shift(rng),
                             10000 + (i / side) * 1000 + shift(rng), 700, false);
      ShapePtr s = shapeOf(FG_SHAPE_AREA, {ring});
      if (!s) {
        error = "an input did not verify";
        break;
      }
      bound += FgsShapeLength(s.get());
      raw.push_back(s.get());
      shapes.push_back(std::move(s));
      parts.push_back(geosPolygon(geos(), {ring}));
    }
    collection = GeosPtr(GEOSGeom_createCollection_r(geos(), GEOS_GEOMETRYCOLLECTION, parts.data(),
                                                     static_cast<unsigned>(parts.size())));
  }
};

ManyData& manyData(int n) {
  static std::map<int, std::unique_ptr<ManyData>> all;
  auto& d = all[n];
  if (!d) d = std::make_unique<ManyData>(n);
  return *d;
}

std::string unionManyCheck(ManyData& d, FgShape* out) {
  if (!d.error.empty()) return d.error;
  if (FgsUnionAreasMany(d.raw.data(), static_cast<int32_t>(d.raw.size()), out) != FG_SUCCESS)
    return "union failed";
  GEOSGeometry* u = GEOSUnaryUnion_r(geos(), d.collection.g);
  const double theirs = geosArea(u);
  GEOSGeom_destroy_r(geos(), u);
  const double own = FgsShapeArea(out);
  if (std::fabs(own - theirs) > d.bound)
    return text({"union area ", std::to_string(own), " / ", std::to_string(theirs)});
  return {};
}

void BM_UnionMany_Own(benchmark::State& state) {
  ManyData& d = manyData(static_cast<int>(state.range(0)));
  ShapePtr out = vak::geometry::makeShape();
  FgsShapeAllocate(out.get(), 1, 0, 0);
  if (const std::string e = unionManyCheck(d, out.get()); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(FgsUnionAreasMany(d.raw.data(), static_cast<int32_t>(d.raw.size()), out.get()));
}

void BM_UnionMany_Geos(benchmark::State& state) {
  ManyData& d = manyData(static_cast<int>(state.range(0)));
  ShapePtr out = vak::geometry::makeShape();
  FgsShapeAllocate(out.get(), 1, 0, 0);
  if (const std::string e = unionManyCheck(d, out.get()); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) GEOSGeom_destroy_r(geos(), GEOSUnaryUnion_r(geos(), d.collection.g));
}

// ---------------------------------------------------------------------------
// Verification of one polygon (from its raw rings each time).

void BM_Verify_Own(benchmark::State& state) {
  PairData& d = pairData(static_cast<int>(state.range(0)));
  std::vector<POINT> pts;
  for (const Ring& r : d.a) pts.insert(pts.end(), r.begin(), r.end());
  ShapePtr s = vak::geometry::makeShape();
  FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size() + 8), 0, 0);
  auto load = [&] {
    std::memcpy(s->points, pts.data(), pts.size() * sizeof(POINT));
    s->num_points = static_cast<int32_t>(pts.size());
    s->entity = FG_SHAPE_AREA;
    s->flags = 0;
  };
  load();
  if (FgsShapeVerify(s.get()) != FG_SUCCESS || GEOSisValid_r(geos(), d.ga.g) != 1) {
    state.SkipWithError("validity differs");
    return;
  }
  for (auto _ : state) {
    load();
    benchmark::DoNotOptimize(FgsShapeVerify(s.get()));
  }
}

void BM_Verify_Geos(benchmark::State& state) {
  PairData& d = pairData(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(GEOSisValid_r(geos(), d.ga.g));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

void large(benchmark::internal::Benchmark* b) { b->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond); }

BENCHMARK(BM_Intersects_Own)->Apply(sizes);
BENCHMARK(BM_Intersects_Geos)->Apply(sizes);
BENCHMARK(BM_Contains_Own)->Apply(sizes);
BENCHMARK(BM_Contains_Geos)->Apply(sizes);
BENCHMARK(BM_ContainsLines_Own)->Apply(large);
BENCHMARK(BM_ContainsLines_Geos)->Apply(large);
BENCHMARK(BM_IntersectsSmooth_Own)->Apply(large);
BENCHMARK(BM_IntersectsSmooth_Geos)->Apply(large);
BENCHMARK(BM_ContainsSmooth_Own)->Apply(large);
BENCHMARK(BM_ContainsSmooth_Geos)->Apply(large);
BENCHMARK(BM_Points_Own)->Apply(sizes);
BENCHMARK(BM_Points_Geos)->Apply(sizes);
BENCHMARK(BM_BoundaryPoints_Own)->Apply(sizes);
BENCHMARK(BM_BoundaryPoints_Geos)->Apply(sizes);
BENCHMARK(BM_TouchingLines_Own)->Apply(sizes);
BENCHMARK(BM_TouchingLines_Geos)->Apply(sizes);
BENCHMARK(BM_WalkingLinesNoIslands_Own)->Apply(large);
BENCHMARK(BM_WalkingLinesNoIslands_Geos)->Apply(large);
BENCHMARK(BM_WalkingShortLinesNoIslands_Own)->Apply(large);
BENCHMARK(BM_WalkingShortLinesNoIslands_Geos)->Apply(large);
BENCHMARK(BM_WalkingLinesSmooth_Own)->Apply(large);
BENCHMARK(BM_WalkingLinesSmooth_Geos)->Apply(large);
BENCHMARK(BM_TouchingLinesNoIslands_Own)->Apply(large);
BENCHMARK(BM_TouchingLinesNoIslands_Geos)->Apply(large);
BENCHMARK(BM_TouchingLinesSmooth_Own)->Apply(large);
BENCHMARK(BM_TouchingLinesSmooth_Geos)->Apply(large);
BENCHMARK(BM_TouchingPolygons_Own)->Apply(sizes);
BENCHMARK(BM_TouchingPolygons_Geos)->Apply(sizes);
BENCHMARK(BM_CoversTouchingLinesSmooth_Own)->Apply(large);
BENCHMARK(BM_CoversTouchingLinesSmooth_Geos)->Apply(large);
BENCHMARK(BM_CoversLinesEndingOnSmooth_Own)->Apply(large);
BENCHMARK(BM_CoversLinesEndingOnSmooth_Geos)->Apply(large);
BENCHMARK(BM_CoversTouchingPolygons_Own)->Apply(sizes);
BENCHMARK(BM_CoversTouchingPolygons_Geos)->Apply(sizes);
BENCHMARK(BM_CoversTouchingPolygonsWhole_Own)->Apply(sizes);
BENCHMARK(BM_CoversTouchingPolygonsWhole_Geos)->Apply(sizes);
BENCHMARK(BM_Intersection_Own)->Apply(sizes);
BENCHMARK(BM_Intersection_Geos)->Apply(sizes);
BENCHMARK(BM_Difference_Own)->Apply(sizes);
BENCHMARK(BM_Difference_Geos)->Apply(sizes);
BENCHMARK(BM_Union_Own)->Apply(sizes);
BENCHMARK(BM_Union_Geos)->Apply(sizes);
// Counts of shapes rather than vertices.
BENCHMARK(BM_UnionMany_Own)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnionMany_Geos)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify_Own)->Apply(sizes);
BENCHMARK(BM_Verify_Geos)->Apply(sizes);

}  // namespace
