// A served search of a layer through the client library (a connection on a
// worker the harness started, reached over loopback TCP as a client on the
// network reaches it; a stream's query, its spatial filter and the fetch of
// every row), beside the peer doing the same work: libpq running the same
// query on PostGIS with the same search area as text, on a connection
// opened beforehand (libpq_peer.h). Methods: "intersects" (SM_ET_OR_AI
// against ST_Intersects), "contains" (SM_PC: the row's shape holds the area,
// against ST_Contains(shape, area)) and "inside" (SM_SC against
// ST_Within(shape, area)), truth 1. Search areas: star rings of 10, 1,000
// and 10,000 vertices over the middle of the layer, covering 1% or 30% of
// it. Layers: 100,000 short lines (2-5 vertices, a few plane units),
// 100,000 lines of 2-5 vertices tens of plane units long, 100,000 long lines
// of 101-131 vertices (about 175 plane units across: several envelope
// candidates for each line that meets a 1% area) and 1,000,000 points.
// Before anything is timed the two are compared: the same ids, and with the
// shapes the same point count per row.
// Each iteration runs the served search and then the peer's, so that both
// see the same load; the counters give the median of each side (served_ms,
// postgis_ms), their ratio (served_over_postgis: below 1 the served search
// is faster), the rows, the worker's CPU time a search (worker_cpu_ms, in
// clock ticks of 10 ms) and the one-minute load average before the case.
// Arguments: the star's vertices, 1 to fetch the shapes beside the ids, the
// layer (0 short lines, 1 lines of a few long steps, 2 long lines of 100+
// vertices, 3 points), the area's share of the layer in percent and the
// search method.
// Run with the environment of a cluster (scripts/pg env); each layer is made
// once in the run's own database (half a minute to two minutes).
//   build/bench/bench_served_search --benchmark_filter='layer:2/percent:1/'
// VAK_BENCH_ITERATIONS sets the iterations of every case (default 9).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/flags.h"
#include "client/connection.h"
#include "client/filters.h"
#include "client/stream.h"
#include "geometry/coordref.h"
#include "geometry/relation.h"
#include "geometry/shape.h"
#include "geometry/verify.h"
#include "protocol/compressed_feature.h"
#include "svrsys/status.h"
#include "testing/pg.h"
#include "testing/process_status.h"
#include "testing/worker_harness.h"

#include "client_bench.h"
#include "libpq_peer.h"
#include "star_shapes.h"
#include "worker_bench.h"

namespace {

namespace wt = vak::worker_test;
using vak::bench::Client;
using vak::bench::cpu_ms;
using vak::bench::PeerConnection;
using vak::testing::load_average;

constexpr int kSrid = vak::bench::kLayerSrid;
constexpr int kLines = 100000;
constexpr int kPointCount = 1000000;

// The layers: short lines (a few plane units: the envelope prefilter
// settles all but the lines near the search ring), lines of a few long
// steps (tens of plane units), long lines of 100+ vertices and points.
enum LayerKind : int { kShortLines = 0, kLongSteps = 1, kLongLines = 2, kPoints = 3 };

struct Layer {
  LayerKind kind = kShortLines;
  int32_t id = 91;
  std::string name = "bench_search_lines";
  std::string table = "vak.bench_search_lines";
};

Layer layer_of(int64_t kind) {
  static const char* const names[] = {"bench_search_lines", "bench_search_long_lines",
                                      "bench_search_long_walks", "bench_search_points"};
  Layer l;
  l.kind = static_cast<LayerKind>(std::clamp<int64_t>(kind, 0, 3));
  l.id = 91 + l.kind;
  l.name = names[l.kind];
  l.table = "vak." + l.name;
  return l;
}

int32_t units(double plane) { return static_cast<int32_t>(std::lround((plane + 10) * 1000)); }

// A system value as its plane value's text, exactly (three decimals).
std::string plane_text(int32_t v) {
  const int64_t p = int64_t{v} - 10000;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%03lld", p < 0 ? "-" : "",
                static_cast<long long>(std::llabs(p) / 1000), static_cast<long long>(std::llabs(p) % 1000));
  return text;
}

std::string points_text(const POINT* p, int32_t n) {
  // Joined by appends (GCC 12 at -O3 misreads "literal" + std::string).
  std::string s;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) s += ',';
    s += plane_text(p[i].x);
    s += ' ';
    s += plane_text(p[i].y);
  }
  return s;
}

// The layer's lines, walking right (so none crosses itself) over a square
// of 1,000 plane units: short lines of 2-5 vertices step 0.5 to 3 plane
// units right and up to 3 up or down; those of long steps 5 to 25 right and
// up to 25 up or down; long lines take 101-131 short steps.
std::vector<std::vector<POINT>> lines(LayerKind kind) {
  std::mt19937 rng(7);
  const bool long_steps = kind == kLongSteps, walks = kind == kLongLines;
  const int32_t step = long_steps ? 25000 : 3000;
  std::uniform_int_distribution<int32_t> x0(units(2), units(long_steps ? 890
                                                            : walks    ? 820
                                                                       : 980)),
      y0(units(long_steps ? 60
               : walks    ? 40
                          : 5),
         units(long_steps ? 940
               : walks    ? 960
                          : 995));
  std::uniform_int_distribution<int32_t> dx(long_steps ? 5000 : 500, step), dy(-step, step),
      count(walks ? 101 : 2, walks ? 131 : 5);
  std::vector<std::vector<POINT>> all(kLines);
  for (auto& line : all) {
    line.push_back(POINT{x0(rng), y0(rng)});
    for (int k = count(rng); k > 1; --k)
      line.push_back(POINT{line.back().x + dx(rng), line.back().y + dy(rng)});
  }
  return all;
}

// Makes the table, its index and the layer's rows once per run; the
// registration goes into the instance's shared segment too.
std::string prepare(const Layer& l) {
  static std::map<int32_t, std::string> made;
  if (auto it = made.find(l.id); it != made.end()) return it->second;
  const std::string status = [&l]() -> std::string {
    if (!wt::instance_status().empty()) return wt::instance_status();
    auto s = vak::bench::session();
    if (!s) return "no database: eval \"$(scripts/pg env DIR)\" first";
    std::vector<std::string> fill;
    if (l.kind == kPoints) {
      // A million points on the grid (three decimals), the same in every run.
      fill.push_back("SELECT setseed(0.5)");
      fill.push_back("INSERT INTO " + l.table +
                     " SELECT g, ST_SetSRID(ST_MakePoint(round(random() * 1000000) / 1000.0, "
                     "round(random() * 1000000) / 1000.0), " +
                     std::to_string(kSrid) + ") FROM generate_series(1, " + std::to_string(kPointCount) +
                     ") g");
      return vak::bench::make_layer(*s, l.name, l.id, "objectid integer, shape vakext.st_geometry", fill,
                                    FG_SHAPE_POINT, VK_LAYER_POINT, 1000);
    }
    const auto all = lines(l.kind);
    for (size_t at = 0; at < all.size(); at += 1000) {
      std::string insert = "INSERT INTO " + l.table + " VALUES ";
      for (size_t i = at; i < std::min(all.size(), at + 1000); ++i)
        insert.append(i > at ? ",(" : "(")
            .append(std::to_string(i + 1))
            .append(", ST_GeomFromText('LINESTRING(")
            .append(points_text(all[i].data(), static_cast<int32_t>(all[i].size())))
            .append(")', ")
            .append(std::to_string(kSrid))
            .append("))");
      fill.push_back(insert);
    }
    return vak::bench::make_layer(*s, l.name, l.id, "objectid integer, shape vakext.st_geometry", fill,
                                  FG_SHAPE_SIMPLE_LINE, VK_LAYER_SIMPLE_LINE, 1000);
  }();
  made[l.id] = status;
  return status;
}

// The search area: a star ring of n vertices around the layer's middle
// covering `percent` of the layer's square (the ring's mean radius is 0.8 of
// its radius), verified as the worker verifies it, and its text for the peer.
struct SearchArea {
  vak::geometry::ShapePtr shape = vak::geometry::makeShape();
  FgCoordRef* ref = nullptr;
  std::string wkt;
  std::string error;
  SearchArea(int n, int percent) {
    std::mt19937 rng(static_cast<unsigned>(n));
    const double radius = std::sqrt(percent / 100.0 * 1e6 / M_PI) / 0.8 * 1000;
    const std::vector<POINT> ring = vak::bench::star(rng, n, units(500), units(500), radius, false);
    if (!shape || FgsShapeAllocate(shape.get(), static_cast<int32_t>(ring.size()), 0, 0) != FG_SUCCESS) {
      error = "shape";
      return;
    }
    std::copy(ring.begin(), ring.end(), shape->points);
    shape->num_points = static_cast<int32_t>(ring.size());
    shape->entity = FG_SHAPE_AREA;
    if (FgsShapeVerify(shape.get()) != FG_SUCCESS || shape->entity != FG_SHAPE_AREA) {
      error = "the star does not verify as one area";
      return;
    }
    wkt = "ST_GeomFromText('POLYGON((" + points_text(shape->points, shape->num_points) + "))', " +
          std::to_string(kSrid) + ")";
    FgCoordRefCreate(&ref);
    FgCoordRefSetXY(ref, -10, -10, 1000);
    FgCoordRefSetSrId(ref, kSrid);
  }
  ~SearchArea() {
    if (ref != nullptr) FgCoordRefFree(ref);
  }
  SearchArea(const SearchArea&) = delete;
  SearchArea& operator=(const SearchArea&) = delete;
};

// Per id the shape's point count (0 when the shapes are not fetched).
using Rows = std::map<int32_t, int32_t>;

// The served search: 0 or the failing call's status; the rows counted and,
// with `out`, kept.
int served(VK_CONNECTION* c, const Layer& l, const SearchArea& area, int32_t method, bool shapes,
           int64_t* count, Rows* out) {
  VK_STREAM* s = nullptr;
  int rc = VK_stream_create(c, &s);
  if (rc != 0) return rc;
  VK_SQL_CONSTRUCT* construct = nullptr;
  rc = VK_sql_construct_alloc(1, &construct);
  if (rc == 0) rc = VK_sql_construct_set_table(construct, 0, l.table.c_str());
  const char* columns[] = {"objectid", "shape"};
  if (rc == 0) rc = VK_stream_query(s, shapes ? 2 : 1, columns, construct);
  VK_sql_construct_free(construct);
  VK_FILTER filter{};
  if (rc == 0)
    rc = VK_filter_init_shape(&filter, l.table.c_str(), "shape", area.shape.get(), area.ref, method, 1);
  if (rc == 0) rc = VK_stream_set_spatial_constraints(s, 2, 0, 1, &filter);
  VK_filter_release(&filter);
  if (rc == 0) rc = VK_stream_execute_spatial_query(s);
  int32_t id = 0;
  COMPRESSED_FEATURE feature{};
  if (rc == 0) rc = VK_stream_bind_output_column(s, 1, &id, nullptr);
  if (rc == 0 && shapes) rc = VK_stream_bind_output_column(s, 2, &feature, nullptr);
  *count = 0;
  while (rc == 0 && (rc = VK_stream_fetch(s)) == 0) {
    ++*count;
    if (out != nullptr) (*out)[id] = shapes ? feature.shape.num_points : 0;
  }
  if (rc == vak::VK_FINISHED) rc = 0;
  VKS_comp_feature_free(&feature);
  VK_stream_free(s);
  return rc;
}

std::string peer_query(const Layer& l, const SearchArea& area, int32_t method, const std::string& columns) {
  const std::string test = method == SM_PC   ? "ST_Contains(shape, " + area.wkt + ")"
                           : method == SM_SC ? "ST_Within(shape, " + area.wkt + ")"
                                             : "ST_Intersects(shape, " + area.wkt + ")";
  return "SELECT " + columns + " FROM " + l.table + " WHERE " + test;
}

// The served rows against the peer's: an empty text when they agree.
std::string compare(VK_CONNECTION* c, PeerConnection& peer, const Layer& l, const SearchArea& area,
                    int32_t method, bool shapes) {
  Rows got, expected;
  int64_t count = 0, bytes = 0;
  if (const int rc = served(c, l, area, method, shapes, &count, &got); rc != 0)
    return "served search failed: " + std::to_string(rc);
  std::vector<int32_t> values;
  if (peer.run(peer_query(l, area, method, "objectid, ST_NPoints(shape)"), &bytes, &values) < 0)
    return "peer: " + peer.error();
  for (size_t i = 0; i + 1 < values.size(); i += 2) expected[values[i]] = shapes ? values[i + 1] : 0;
  // No line or point holds an area, and no long line fits a small one:
  // "contains" and "inside" may find nothing on either side.
  if (expected.empty() && method == SM_ET_OR_AI) return "the peer selected nothing";
  if (got != expected) {
    int only_served = 0, only_peer = 0;
    for (const auto& [id, n] : got) only_served += expected.count(id) == 0;
    for (const auto& [id, n] : expected) only_peer += got.count(id) == 0;
    return "the served rows differ from the peer's: " + std::to_string(got.size()) + " against " +
           std::to_string(expected.size()) + ", " + std::to_string(only_served) + " only served, " +
           std::to_string(only_peer) + " only the peer's";
  }
  return "";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Arguments: vertices, shapes, layer, percent, method.
void BM_ServedSearch(benchmark::State& state) {
  const Layer l = layer_of(state.range(2));
  if (const std::string e = prepare(l); !e.empty()) return state.SkipWithError(e.c_str());
  const double load = load_average();
  const auto method = static_cast<int32_t>(state.range(4));
  const SearchArea area(static_cast<int>(state.range(0)), static_cast<int>(state.range(3)));
  if (!area.error.empty()) return state.SkipWithError(area.error.c_str());
  const bool shapes = state.range(1) != 0;
  Client client;
  if (!client.open(3)) return state.SkipWithError("worker not started");
  PeerConnection peer;
  if (!peer.error().empty()) return state.SkipWithError(peer.error().c_str());
  if (const std::string e = compare(client.c, peer, l, area, method, shapes); !e.empty())
    return state.SkipWithError(e.c_str());
  const std::string query = peer_query(l, area, method, shapes ? "objectid, shape" : "objectid");
  std::vector<double> served_ms, peer_ms;
  int64_t rows = 0, bytes = 0;
  double cpu = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const double cpu_before = cpu_ms(client.w->pid());
    auto start = Clock::now();
    if (const int rc = served(client.c, l, area, method, shapes, &rows, nullptr); rc != 0)
      return state.SkipWithError(("served search failed: " + std::to_string(rc)).c_str());
    served_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu += cpu_ms(client.w->pid()) - cpu_before;
    start = Clock::now();
    if (peer.run(query, &bytes) != rows) return state.SkipWithError(("peer: " + peer.error()).c_str());
    peer_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double s = median(served_ms), p = median(peer_ms);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["served_ms"] = s;
  state.counters["postgis_ms"] = p;
  state.counters["served_over_postgis"] = p > 0 ? s / p : 0;
  state.counters["worker_cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["load1"] = load;
}

int64_t iterations() {
  const char* fixed = std::getenv("VAK_BENCH_ITERATIONS");
  return fixed != nullptr && std::atoi(fixed) > 0 ? std::atoi(fixed) : 9;
}

bool register_cases() {
  for (int64_t layer : {kShortLines, kLongLines, kPoints, kLongSteps})
    for (int64_t percent : {1, 30})
      for (int64_t method : {SM_ET_OR_AI, SM_SC, SM_PC})
        for (int64_t shapes : {0, 1})
          for (int64_t vertices : {10, 1000, 10000})
            // The shapes beside the ids where rows come: "intersects".
            if (shapes == 0 || method == SM_ET_OR_AI)
              benchmark::RegisterBenchmark("BM_ServedSearch", BM_ServedSearch)
                  ->ArgNames({"vertices", "shapes", "layer", "percent", "method"})
                  ->Args({vertices, shapes, layer, percent, method})
                  ->Iterations(iterations())
                  ->Unit(benchmark::kMillisecond)
                  ->UseRealTime();
  return true;
}

[[maybe_unused]] const bool registered = register_cases();

}  // namespace
