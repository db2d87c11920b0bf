// Feature codec throughput, in vertices per second, on a layer of about one
// million vertices of mixed shapes (points, lines, multipart lines, areas),
// beside the well-known-binary writer and reader of GEOS on the same
// geometry. The GEOS C API is used here only, as the yardstick.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "protocol/compressed_feature.h"

namespace {

// Generates one fixed set of shapes in memory and runs it through two codecs, each timed
// separately for encoding and decoding. The layer is built on first use and shared by the cases;
// the GEOS cases convert it to geometries before their clock starts. Decoding cases encode their
// input beforehand, so only the decoding is timed. All cases count the same vertices as items
// processed, which makes their rates directly comparable.
constexpr size_t kLayerVertices = 1000000;

struct Shape {
  int16_t entity;
  std::vector<POINT> points;  // parts separated by (-1, 0)
};

// A walk in system units: neighbouring vertices are close, as in real data.
std::vector<POINT> walk(std::mt19937& rng, size_t n) {
  // Starts lie between 100,000,000 and 1,099,999,999 and each step is at most 10,000 either way.
  // The longest walk here, 199 steps, drifts by less than 2,000,000, so coordinates fit in 32 bits
  // and can't be mistaken for the (-1, 0) separator.
  std::vector<POINT> out;
  int32_t x = 100000000 + static_cast<int32_t>(rng() % 1000000000);
  int32_t y = 100000000 + static_cast<int32_t>(rng() % 1000000000);
  for (size_t i = 0; i < n; ++i) {
    x += static_cast<int32_t>(rng() % 20001) - 10000;
    y += static_cast<int32_t>(rng() % 20001) - 10000;
    out.push_back({x, y});
  }
  return out;
}

// Built once, on the first call, and returned by reference. The fixed seed gives the same shapes
// on every run.
const std::vector<Shape>& layer() {
  static const std::vector<Shape> shapes = [] {
    std::mt19937 rng(4160);
    std::vector<Shape> out;
    size_t vertices = 0;
    // A round of four shapes has 1 + 100 + 100 + 200 = 401 vertices. The loop stops at the first
    // shape that reaches the limit, which is after 2494 rounds: 9976 shapes and 1,000,094
    // vertices.
    for (size_t i = 0; vertices < kLayerVertices; ++i) {
      Shape s{};
      switch (i % 4) {
        case 0:
          s.entity = FG_SHAPE_POINT;
          s.points = walk(rng, 1);
          break;
        case 1:
          s.entity = FG_SHAPE_LINE;
          s.points = walk(rng, 100);
          break;
        case 2: {
          s.entity = FG_SHAPE_MULTILINE;
          s.points = walk(rng, 50);
          // The separator takes a place in the array but is no vertex: this shape has 101 entries
          // and counts as 100.
          s.points.push_back({-1, 0});
          const std::vector<POINT> second = walk(rng, 50);
          s.points.insert(s.points.end(), second.begin(), second.end());
          break;
        }
        default:
          s.entity = FG_SHAPE_AREA;
          s.points = walk(rng, 199);
          // Repeating the first point closes the ring, making 200 points out of 199.
          s.points.push_back(s.points.front());
          break;
      }
      for (const POINT& p : s.points) vertices += p.x == -1 && p.y == 0 ? 0 : 1;
      out.push_back(std::move(s));
    }
    return out;
  }();
  return shapes;
}

size_t layerVertices() {
  size_t n = 0;
  for (const Shape& s : layer())
    for (const POINT& p : s.points) n += p.x == -1 && p.y == 0 ? 0 : 1;
  return n;
}

// Owns the buffers of one feature and frees them at scope end. Pass it by reference, since a copy
// would free the same buffers again.
struct Feature {
  COMPRESSED_FEATURE f{};
  ~Feature() { VKS_comp_feature_free(&f); }
};

// Fills the feature from a shape, replacing what it held. The point count includes separators, as
// they are part of the point array.
void load(Feature& feature, const Shape& s) {
  const auto n = static_cast<int32_t>(s.points.size());
  VKS_comp_feature_alloc(&feature.f, n, 0, 1);
  std::memcpy(feature.f.shape.points, s.points.data(), s.points.size() * sizeof(POINT));
  feature.f.shape.num_points = n;
  feature.f.shape.entity = s.entity;
}

void BM_FeatureCompress(benchmark::State& state) {
  const std::vector<Shape>& shapes = layer();
  Feature feature;
  size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so the size per vertex describes one pass over the layer and not the sum
    // of all.
    bytes = 0;
    for (const Shape& s : shapes) {
      load(feature, s);  // compression turns the points into differences
      if (VKS_feature_compress(&feature.f, 0) != 0) state.SkipWithError("compress failed");
      bytes += static_cast<size_t>(VKS_get_compressed_buffer_size(&feature.f));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * layerVertices()));
  state.counters["bytes_per_vertex"] = static_cast<double>(bytes) / static_cast<double>(layerVertices());
}
BENCHMARK(BM_FeatureCompress)->Unit(benchmark::kMillisecond);

void BM_FeatureUncompress(benchmark::State& state) {
  const std::vector<Shape>& shapes = layer();
  std::vector<std::vector<unsigned char>> buffers;
  {
    Feature feature;
    for (const Shape& s : shapes) {
      load(feature, s);
      VKS_feature_compress(&feature.f, 0);
      // The bytes are copied out because the next load reuses the feature's buffer.
      buffers.emplace_back(feature.f.buffer, feature.f.buffer + VKS_get_compressed_buffer_size(&feature.f));
    }
  }
  Feature feature;
  // Room for 300 points up front covers the largest shape, which has 200.
  VKS_comp_feature_alloc(&feature.f, 300, 0, 1);
  for (auto _ : state) {
    for (size_t i = 0; i < shapes.size(); ++i) {
      // As a received row: the bytes arrive in the record's buffer.
      const auto size = static_cast<int32_t>(buffers[i].size());
      VKS_comp_feature_alloc_by_size(&feature.f, 0, size);
      std::memcpy(feature.f.buffer, buffers[i].data(), buffers[i].size());
      // The stored bytes are kept without their point count, so it is taken from the source shape,
      // separators included (101 for a multipart line).
      feature.f.shape.num_points = static_cast<int32_t>(shapes[i].points.size());
      if (VKS_feature_uncompress(1, &feature.f) != 0) state.SkipWithError("uncompress failed");
      // Keeps the compiler from treating the decoded points as unused.
      benchmark::DoNotOptimize(feature.f.shape.points);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * layerVertices()));
}
BENCHMARK(BM_FeatureUncompress)->Unit(benchmark::kMillisecond);

// --- GEOS on the same geometry ---------------------------------------------------------

void geosMessage(const char*, void*) {}

// Holds a GEOS context and the layer converted to geometries made in it. The context is created by
// the member initialiser, before the constructor body needs it.
struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  std::vector<GEOSGeometry*> geometries;
  Geos() {
    GEOSContext_setNoticeMessageHandler_r(h, geosMessage, nullptr);
    GEOSContext_setErrorMessageHandler_r(h, geosMessage, nullptr);
    for (const Shape& s : layer()) geometries.push_back(make(s));
  }
  // Geometries must be destroyed while their context still exists, so the context is finished
  // last.
  ~Geos() {
    for (GEOSGeometry* g : geometries) GEOSGeom_destroy_r(h, g);
    GEOS_finish_r(h);
  }
  // The caller hands the sequence to a geometry constructor, which takes ownership, so it is not
  // destroyed separately.
  GEOSCoordSequence* sequence(const POINT* p, size_t n) {
    GEOSCoordSequence* cs = GEOSCoordSeq_create_r(h, static_cast<unsigned>(n), 2);
    for (size_t i = 0; i < n; ++i) GEOSCoordSeq_setXY_r(h, cs, static_cast<unsigned>(i), p[i].x, p[i].y);
    return cs;
  }
  GEOSGeometry* make(const Shape& s) {
    switch (s.entity) {
      case FG_SHAPE_POINT:
        return GEOSGeom_createPointFromXY_r(h, s.points[0].x, s.points[0].y);
      case FG_SHAPE_LINE:
        return GEOSGeom_createLineString_r(h, sequence(s.points.data(), s.points.size()));
      case FG_SHAPE_MULTILINE: {
        GEOSGeometry* parts[2];
        size_t start = 0;
        int k = 0;
        // Running i up to and including the size closes the last part, which has no separator
        // after it. With 101 entries the separator is at 50: the first part is 0 to 49, start
        // moves to 51, and the second is 51 to 100. The array has room for exactly the two parts
        // the layer makes.
        for (size_t i = 0; i <= s.points.size(); ++i) {
          if (i == s.points.size() || (s.points[i].x == -1 && s.points[i].y == 0)) {
            parts[k++] = GEOSGeom_createLineString_r(h, sequence(s.points.data() + start, i - start));
            start = i + 1;
          }
        }
        // The collection takes over the part geometries, but not the local array of pointers.
        return GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts, 2);
      }
      default:
        // GEOS requires a closed ring, which the layer's repeated first point provides. There are
        // no holes.
        return GEOSGeom_createPolygon_r(
            h, GEOSGeom_createLinearRing_r(h, sequence(s.points.data(), s.points.size())), nullptr, 0);
    }
  }
};

void BM_GeosWkbWrite(benchmark::State& state) {
  Geos geos;
  GEOSWKBWriter* writer = GEOSWKBWriter_create_r(geos.h);
  for (auto _ : state) {
    for (GEOSGeometry* g : geos.geometries) {
      size_t size = 0;
      unsigned char* wkb = GEOSWKBWriter_write_r(geos.h, writer, g, &size);
      benchmark::DoNotOptimize(wkb);
      // The writer allocates a new buffer per geometry, so its release is part of the measured
      // time.
      GEOSFree_r(geos.h, wkb);
    }
  }
  GEOSWKBWriter_destroy_r(geos.h, writer);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * layerVertices()));
}
BENCHMARK(BM_GeosWkbWrite)->Unit(benchmark::kMillisecond);

void BM_GeosWkbRead(benchmark::State& state) {
  Geos geos;
  GEOSWKBWriter* writer = GEOSWKBWriter_create_r(geos.h);
  std::vector<std::vector<unsigned char>> blobs;
  for (GEOSGeometry* g : geos.geometries) {
    size_t size = 0;
    unsigned char* wkb = GEOSWKBWriter_write_r(geos.h, writer, g, &size);
    blobs.emplace_back(wkb, wkb + size);
    GEOSFree_r(geos.h, wkb);
  }
  GEOSWKBWriter_destroy_r(geos.h, writer);
  GEOSWKBReader* reader = GEOSWKBReader_create_r(geos.h);
  for (auto _ : state) {
    for (const auto& blob : blobs) {
      GEOSGeometry* g = GEOSWKBReader_read_r(geos.h, reader, blob.data(), blob.size());
      benchmark::DoNotOptimize(g);
      // Each pass creates and destroys every geometry, so allocation is timed along with parsing.
      GEOSGeom_destroy_r(geos.h, g);
    }
  }
  // The reader belongs to the context, so it goes before geos is destroyed at the end of the
  // function.
  GEOSWKBReader_destroy_r(geos.h, reader);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * layerVertices()));
}
BENCHMARK(BM_GeosWkbRead)->Unit(benchmark::kMillisecond);

}  // namespace
