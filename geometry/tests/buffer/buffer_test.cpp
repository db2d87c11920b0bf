// Buffer piece outlines, the buffer engine and FgShapeGenerateBuffer.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "geometry/buffer.h"
#include "geometry/build_ops.h"
#include "overlay_fixtures.h"

namespace vak::geometry::test {
namespace {

ZadTable directions() {
  ZadTable t;
  EXPECT_EQ(buildZadTable(96, t), FG_SUCCESS);
  return t;
}

FgShape pieceOf(int16_t type, std::vector<POINT>& pts) {
  FgShape p{};
  p.entity = type;
  p.points = pts.data();
  p.num_points = static_cast<int32_t>(pts.size());
  p.capacity = p.num_points;
  p.envelope = kEmptyEnvelope;
  for (const POINT& q : pts) {
    p.envelope.minx = std::min(p.envelope.minx, q.x);
    p.envelope.miny = std::min(p.envelope.miny, q.y);
    p.envelope.maxx = std::max(p.envelope.maxx, q.x);
    p.envelope.maxy = std::max(p.envelope.maxy, q.y);
  }
  return p;
}

// The outline as a verified area.
ShapePtr outlineShape(const std::vector<POINT>& ring) {
  ShapePtr s = makeShape();
  EXPECT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(ring.size()), 0, 0), FG_SUCCESS);
  std::copy(ring.begin(), ring.end(), s->points);
  s->num_points = static_cast<int32_t>(ring.size());
  s->entity = FG_SHAPE_AREA;
  EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  return s;
}

std::vector<POINT> outline(int16_t type, std::vector<POINT> pts, double d, int32_t max = 10000,
                           int midpoint = 1, int32_t* rc = nullptr) {
  ZadTable t = directions();
  FgShape p = pieceOf(type, pts);
  std::vector<POINT> out(static_cast<size_t>(std::max(max, 1)));
  const int32_t n = FgsPieceOutline(&p, d, out.data(), max, &t.table, midpoint);
  if (rc != nullptr) *rc = n;
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

TEST(PieceOutlineTest, PointCircleAndCapsule) {
  const double d = 1000;
  auto c = outline(FG_SHAPE_POINT, {{5000, 5000}}, d);
  ASSERT_GE(c.size(), 90u);
  EXPECT_LE(c.size(), 97u);
  EXPECT_EQ(c.front(), (POINT{6000, 5000}));
  EXPECT_EQ(c.back(), c.front());
  ShapePtr circle = outlineShape(c);
  EXPECT_NEAR(circle->area, M_PI * d * d, 0.01 * M_PI * d * d);
  int32_t rc = 0;
  outline(FG_SHAPE_POINT, {{5000, 5000}}, d, 96, 1, &rc);
  EXPECT_EQ(rc, FG_TOO_MANY_POINTS);
  // One segment: two offset segments joined by two half circles.
  auto cap = outline(FG_SHAPE_SIMPLE_LINE, {{5000, 5000}, {9000, 5000}}, d);
  EXPECT_EQ(cap.front(), (POINT{5000, 4000}));
  ShapePtr capsule = outlineShape(cap);
  EXPECT_NEAR(capsule->area, 2 * d * 4000 + M_PI * d * d, 0.01 * M_PI * d * d);
  EXPECT_EQ(capsule->envelope.minx, 4000);
  EXPECT_EQ(capsule->envelope.maxx, 10000);
}

TEST(PieceOutlineTest, CornersRingsAndFailures) {
  const double d = 100;
  // An L: one rounded corner outside the bend, the inner offsets cut at
  // their crossing (no point lies nearer than d to the path).
  auto l = outline(FG_SHAPE_SIMPLE_LINE, {{1000, 1000}, {2000, 1000}, {2000, 2000}}, d);
  ShapePtr ls = outlineShape(l);
  const double want = 2 * (2 * d * 1000) + M_PI * d * d + M_PI * d * d / 4 - d * d;  // approximately
  EXPECT_NEAR(ls->area, want, 0.02 * want);
  EXPECT_TRUE(std::find(l.begin(), l.end(), POINT{1900, 1100}) != l.end()) << "inner corner cut";
  // A clockwise closed run is turned; its outline holds the square grown by d.
  auto ring = outline(FG_SHAPE_SIMPLE_LINE,
                      {{1000, 1000}, {1000, 2000}, {2000, 2000}, {2000, 1000}, {1000, 1000}}, d);
  ShapePtr rs = outlineShape(ring);
  EXPECT_NEAR(rs->area, 1000.0 * 1000 + 4 * 1000 * d + M_PI * d * d, 0.01 * 1000 * 1000);
  int32_t rc = 0;
  // A closed run there and back again has no area.
  outline(FG_SHAPE_SIMPLE_LINE, {{1000, 1000}, {2000, 1000}, {2000, 2000}, {2000, 1000}, {1000, 1000}}, d,
          10000, 1, &rc);
  EXPECT_EQ(rc, FG_INVALID_RESULT);
  // Collinear, it thins below four points and stands for its envelope.
  EXPECT_FALSE(outline(FG_SHAPE_SIMPLE_LINE, {{1000, 1000}, {2000, 1000}, {3000, 1000}, {1000, 1000}}, d,
                       10000, 1, &rc)
                   .empty());
  outline(FG_SHAPE_LINE, {{1000, 1000}, {2000, 1000}}, d, 10000, 1, &rc);
  EXPECT_EQ(rc, FG_INVALID_ENTITY);
  outline(FG_SHAPE_SIMPLE_LINE, {{1000, 1000}, {2000, 1000}}, 0.5, 10000, 1, &rc);
  EXPECT_EQ(rc, FG_INVALID_BUFFER_DISTANCE);
  outline(FG_SHAPE_SIMPLE_LINE, {{50, 1000}, {2000, 1000}}, d, 10000, 1, &rc);
  EXPECT_EQ(rc, FG_INVALID_BUFFER_DISTANCE);
  // A run that thins to nothing becomes its envelope's diagonal.
  auto tiny = outline(FG_SHAPE_SIMPLE_LINE, {{1000, 1000}, {1001, 1001}, {1002, 1000}, {1003, 1001}}, d);
  EXPECT_FALSE(tiny.empty());
}

// FgsBuffer of a shape whose envelope is current.
int buffer(FgShape* s, double d, ShapePtr& out, int32_t max = 100000) {
  out = makeShape();
  EXPECT_EQ(FgsShapeAllocate(out.get(), max, 0, 0), FG_SUCCESS);
  if (!FgsShapeIsExtentFlagSet(s)) {
    EXPECT_EQ(FgsNvelop(s), FG_SUCCESS);
    FgsShapeSetExtentFlag(s, 1);
  }
  const int rc = FgsBuffer(s, d, out.get(), max);
  if (rc == FG_SUCCESS && out->num_points > 0) {
    EXPECT_EQ(FgsShapeVerify(out.get()), FG_SUCCESS);
  }
  return rc;
}

int32_t ringCount(const FgShape* s) {
  int32_t parts = 0, rings = 0;
  FgsShapeCountPartsAndRings(s, &parts, &rings);
  return rings;
}

TEST(BufferEngineTest, DistancesAndRanges) {
  ShapePtr line = makeOf(FG_SHAPE_LINE, {{{10000, 10000}, {20000, 10000}}});
  ShapePtr out;
  struct Case {
    double d;
    int rc;
  } cases[] = {{0.5, FG_INVALID_BUFFER_DISTANCE},
               {2147483647.0, FG_INVALID_BUFFER_DISTANCE},
               {std::nan(""), FG_INVALID_BUFFER_DISTANCE},
               {9999.0, FG_INVALID_BUFFER_DISTANCE},  // the grown envelope reaches 0
               {9998.0, FG_SUCCESS},
               {1000.0, FG_SUCCESS},
               {-1000.0, FG_SUCCESS}};  // the sign of a line's distance is dropped
  for (const Case& c : cases) EXPECT_EQ(buffer(line.get(), c.d, out), c.rc) << c.d;
  ASSERT_EQ(buffer(line.get(), -1000.0, out), FG_SUCCESS);
  EXPECT_NEAR(out->area, 2000.0 * 10000 + M_PI * 1e6, 0.01 * M_PI * 1e6);
  ShapePtr point = shapeOf(FG_SHAPE_POINT, {{5000, 5000}});
  ASSERT_EQ(buffer(point.get(), 1000.0, out), FG_SUCCESS);
  EXPECT_EQ(out->points[0], (POINT{6000, 5000}));
  EXPECT_EQ(ringCount(out.get()), 1);
  EXPECT_EQ(buffer(point.get(), 1000.0, out, 96), FG_TOO_MANY_POINTS);
  ShapePtr nil = makeShape();
  nil->envelope = ENVELOPE{5000, 5000, 5000, 5000};
  ASSERT_EQ(FgsShapeAllocate(nil.get(), 1, 0, 0), FG_SUCCESS);
  FgsShapeSetExtentFlag(nil.get(), 1);
  EXPECT_EQ(buffer(nil.get(), 1000.0, out), FG_INVALID_ENTITY);
}

TEST(BufferEngineTest, KindsOfInput) {
  ShapePtr out;
  // Two far points: the circles' union is a two-part area.
  ShapePtr two = shapeOf(FG_SHAPE_MULTIPOINT, {{5000, 5000}, {50000, 5000}});
  ASSERT_EQ(buffer(two.get(), 1000.0, out), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_MULTIAREA);
  // Five of them need more points than allowed, though each circle fits.
  ShapePtr five = shapeOf(FG_SHAPE_MULTIPOINT,
                          {{5000, 5000}, {15000, 5000}, {25000, 5000}, {35000, 5000}, {45000, 5000}});
  EXPECT_EQ(buffer(five.get(), 1000.0, out, 200), FG_TOO_MANY_POINTS);
  // A simple line with z goes by section groups; without z, a small one-part
  // line is one piece. Both cover the same band.
  ShapePtr zig =
      makeOf(FG_SHAPE_SIMPLE_LINE, {{{10000, 10000}, {12000, 13000}, {14000, 10000}, {16000, 13000}}});
  ASSERT_EQ(buffer(zig.get(), 2000.0, out), FG_SUCCESS);
  const double plain = out->area;
  ShapePtr zz = shapeOf(FG_SHAPE_SIMPLE_LINE,
                        {{10000, 10000}, {12000, 13000}, {14000, 10000}, {16000, 13000}}, {0, 0, 0, 0});
  ASSERT_EQ(buffer(zz.get(), 2000.0, out), FG_SUCCESS);
  EXPECT_NEAR(out->area, plain, 0.01 * plain);
  // An area whose hole is narrower than twice the distance loses it outward;
  // inward the hole grows by about the distance.
  ShapePtr holed = makeOf(FG_SHAPE_AREA, {box(10000, 10000, 30000, 30000), hole(19000, 19000, 21000, 21000)});
  ASSERT_EQ(buffer(holed.get(), 1500.0, out), FG_SUCCESS);
  EXPECT_EQ(ringCount(out.get()), 1);
  ASSERT_EQ(buffer(holed.get(), -1500.0, out), FG_SUCCESS);
  EXPECT_EQ(ringCount(out.get()), 2);
  const double grownHole = 5000.0 * 5000 - (4 - M_PI) * 1500 * 1500;
  EXPECT_NEAR(out->area, 17000.0 * 17000 - grownHole, 0.01 * grownHole);
  // Inward past the middle nothing is left.
  ShapePtr narrow = makeOf(FG_SHAPE_AREA, {box(10000, 10000, 30000, 13000)});
  ASSERT_EQ(buffer(narrow.get(), -1500.0, out), FG_SUCCESS);
  EXPECT_EQ(out->num_points, 0);
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  // A square grows outward and shrinks inward.
  ShapePtr square = makeOf(FG_SHAPE_AREA, {box(10000, 10000, 30000, 30000)});
  ASSERT_EQ(buffer(square.get(), -2000.0, out), FG_SUCCESS);
  EXPECT_NEAR(out->area, 16000.0 * 16000, 1000.0);
  ASSERT_EQ(buffer(square.get(), 2000.0, out), FG_SUCCESS);
  EXPECT_NEAR(out->area, 20000.0 * 20000 + 4 * 20000 * 2000 + M_PI * 2000 * 2000, 0.005 * 20000 * 20000);
}

// A line that runs out and folds back onto its start (a line may touch
// itself; it verifies to three points): its buffer once failed with -2035,
// a code the buffer's callers are not told to expect.
TEST(GenerateBufferTest, LineFoldingBackOntoItsStart) {
  ShapePtr line = makeOf(FG_SHAPE_LINE, {{{1000, 1002}, {1078, 1000}, {1000, 1000}, {1000, 1000}}});
  EXPECT_EQ(line->num_points, 3);
  ShapePtr target = makeShape();
  ASSERT_EQ(FgShapeGenerateBuffer(line.get(), 400.0, 1264, target.get()), FG_SUCCESS);
  EXPECT_EQ(FgsShapeVerify(target.get()), FG_SUCCESS);
  EXPECT_GT(target->area, M_PI * 400 * 400);
}

TEST(GenerateBufferTest, PlaneUnitsCopiesAndChecks) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_TRUE(ref);
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 0.0, 0.0, 1000.0), FG_SUCCESS);
  ShapePtr point = makeShape(ref.get());
  ASSERT_EQ(FgsShapeAllocate(point.get(), 1, 0, 0), FG_SUCCESS);
  point->points[0] = POINT{5000, 5000};
  point->num_points = 1;
  point->entity = FG_SHAPE_POINT;
  ShapePtr target = makeShape();
  ASSERT_EQ(FgShapeGenerateBuffer(point.get(), 1.0, 200, target.get()), FG_SUCCESS);
  EXPECT_EQ(target->points[0], (POINT{6000, 5000}));
  EXPECT_EQ(target->coordref->xyunits, 1000.0);
  // Distance 0: an exact copy.
  ASSERT_EQ(FgShapeGenerateBuffer(point.get(), 0.0, 200, target.get()), FG_SUCCESS);
  EXPECT_EQ(pointsOf(*target), pointsOf(*point));
  EXPECT_EQ(FgShapeGenerateBuffer(point.get(), 1.0, 0, target.get()), FG_INVALID_PARAM);
  EXPECT_EQ(FgShapeGenerateBuffer(nullptr, 1.0, 200, target.get()), FG_INVALID_SHAPE);
  ASSERT_EQ(FgShapeSetReadOnly(target.get(), 1), FG_SUCCESS);
  EXPECT_EQ(FgShapeGenerateBuffer(point.get(), 1.0, 200, target.get()), FG_READ_ONLY);
  ASSERT_EQ(FgShapeSetReadOnly(target.get(), 0), FG_SUCCESS);
  // Inward, a square shrinks or vanishes; it never grows.
  ShapePtr square = makeOf(FG_SHAPE_AREA, {box(10000, 10000, 30000, 30000)});
  for (const double d : {-1.0, -5.0, -9.0, -9.9, -12.0}) {
    ASSERT_EQ(FgShapeGenerateBuffer(square.get(), d, 10000, target.get()), FG_SUCCESS) << d;
    if (target->num_points > 0) {
      EXPECT_LT(target->area, square->area) << d;
    }
  }
}

// Random polygons (star rings, some with an island) and lines against GEOS
// buffers of 24 segments per quarter: area within 2% and Hausdorff distance
// within d/50, and 10 units more for the thinning at 4 units (of the input
// and again of each piece) and the rounding to whole units. Every call
// succeeds or gives -2012 for a result too large, and every result verifies.
struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  ~Geos() {
    GEOSWKTReader_destroy_r(h, reader);
    GEOS_finish_r(h);
  }
};

std::string wktOf(const FgShape& s) {
  const bool area = (s.entity & FG_SHAPE_AREA) != 0;
  std::string w = area ? "MULTIPOLYGON(((" : "MULTILINESTRING((";
  bool first = true;
  int32_t ring_start = 0;
  for (int32_t i = 0; i < s.num_points; ++i) {
    const POINT& p = s.points[i];
    if (isSeparator(p)) {
      w += area ? ")),((" : "),(";
      first = true;
      ring_start = i + 1;
      continue;
    }
    if (!first) w += ",";
    w += std::to_string(p.x) + " " + std::to_string(p.y);
    first = false;
    if (area && i > ring_start && samePoint(p, s.points[ring_start]) && i + 1 < s.num_points &&
        !isSeparator(s.points[i + 1])) {
      w += "),(";
      first = true;
      ring_start = i + 1;
    }
  }
  return w + (area ? ")))" : "))");
}

// The polygons of g of at least `min_area`, without holes of less than
// that (GEOS may keep a sliver that rounding to whole units closes).
GEOSGeometry* withoutTinyHoles(GEOSContextHandle_t h, const GEOSGeometry* g, double min_area) {
  std::vector<GEOSGeometry*> polys;
  for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) {
    const GEOSGeometry* p = GEOSGetGeometryN_r(h, g, i);
    double whole = 0;
    GEOSArea_r(h, p, &whole);
    if (whole < min_area) continue;
    std::vector<GEOSGeometry*> holes;
    for (int j = 0; j < GEOSGetNumInteriorRings_r(h, p); ++j) {
      GEOSGeometry* ring = GEOSGeom_clone_r(h, GEOSGetInteriorRingN_r(h, p, j));
      GEOSGeometry* probe = GEOSGeom_createPolygon_r(h, GEOSGeom_clone_r(h, ring), nullptr, 0);
      double a = 0;
      GEOSArea_r(h, probe, &a);
      GEOSGeom_destroy_r(h, probe);
      if (a >= min_area) {
        holes.push_back(ring);
      } else {
        GEOSGeom_destroy_r(h, ring);
      }
    }
    polys.push_back(GEOSGeom_createPolygon_r(h, GEOSGeom_clone_r(h, GEOSGetExteriorRing_r(h, p)),
                                             holes.data(), static_cast<unsigned>(holes.size())));
  }
  return GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), static_cast<unsigned>(polys.size()));
}

std::vector<POINT> star(std::mt19937& rng, double cx, double cy, double rmin, double rmax, bool ccw,
                        int maxn) {
  std::uniform_real_distribution<double> angle(0.0, 2 * M_PI), radius(rmin, rmax);
  std::uniform_int_distribution<int> count(3, maxn);
  std::vector<double> a(static_cast<size_t>(count(rng)));
  for (double& v : a) v = angle(rng);
  std::sort(a.begin(), a.end());
  std::vector<POINT> r;
  for (double t : a) {
    const double rad = radius(rng);
    const POINT p{static_cast<int32_t>(std::lround(cx + rad * std::cos(t))),
                  static_cast<int32_t>(std::lround(cy + rad * std::sin(t)))};
    if (r.empty() || !(r.back() == p)) r.push_back(p);
  }
  r.push_back(r.front());
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

// Whether every vertex of the buffer lies at |d| (within `tolerance`) from
// the segments of the input: where GEOS and this buffer differ by more than
// the tolerance, this tells which of the two holds the distance.
bool verticesAtDistance(const FgShape& in, const FgShape& out, double d, double tolerance) {
  std::vector<std::pair<POINT, POINT>> segs;
  for (int32_t i = 0; i + 1 < in.num_points; ++i) {
    if (!isSeparator(in.points[i]) && !isSeparator(in.points[i + 1]))
      segs.emplace_back(in.points[i], in.points[i + 1]);
  }
  for (int32_t i = 0; i < out.num_points; ++i) {
    const POINT& p = out.points[i];
    if (isSeparator(p)) continue;
    double best = 1e300;
    for (const auto& [a, b] : segs) {
      const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
      const double len2 = dx * dx + dy * dy;
      double t = len2 == 0
                     ? 0
                     : ((static_cast<double>(p.x) - a.x) * dx + (static_cast<double>(p.y) - a.y) * dy) / len2;
      t = std::clamp(t, 0.0, 1.0);
      best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    if (std::fabs(best - std::fabs(d)) > tolerance) return false;
  }
  return true;
}

TEST(BufferVsGeosTest, RandomShapes) {
  Geos g;
  const char* env = std::getenv("VAK_BUFFER_CASES");
  const int cases = env != nullptr && *env != '\0' ? std::atoi(env) : 300;
  const char* seed = std::getenv("VAK_BUFFER_SEED");
  std::mt19937 rng(seed != nullptr && *seed != '\0' ? static_cast<unsigned>(std::atoi(seed)) : 60u);
  std::uniform_real_distribution<double> dist(200, 6000);
  std::uniform_int_distribution<int> kind(0, 3);
  int compared = 0, too_large = 0, geos_off = 0;
  for (int i = 0; i < cases; ++i) {
    ShapePtr shape;
    const int k = kind(rng);
    if (k == 0 || k == 1) {
      std::vector<std::vector<POINT>> rings{star(rng, 50000, 50000, 8000, 20000, true, 40)};
      if (k == 1) rings.push_back(star(rng, 50000, 50000, 2000, 6000, false, 12));
      shape = makeOf(FG_SHAPE_AREA, rings, false);
      if (FgsShapeVerify(shape.get()) != FG_SUCCESS) continue;
    } else {
      std::uniform_int_distribution<int32_t> c(20000, 80000);
      std::vector<POINT> path;
      const int n = k == 2 ? 2 + static_cast<int>(rng() % 30) : 2;
      for (int j = 0; j < n; ++j) path.push_back(POINT{c(rng), c(rng)});
      shape = makeOf(FG_SHAPE_LINE, {path}, false);
      if (FgsShapeVerify(shape.get()) != FG_SUCCESS) continue;
    }
    double d = dist(rng);
    if (k <= 1 && (rng() & 1)) d = -d;
    ShapePtr out;
    const int rc = buffer(shape.get(), d, out);
    if (rc == FG_TOO_MANY_POINTS) {
      ++too_large;
      continue;
    }
    const std::string wkt = wktOf(*shape);
    ASSERT_EQ(rc, FG_SUCCESS) << "d " << d << " " << wkt;
    GEOSGeometry* in = GEOSWKTReader_read_r(g.h, g.reader, wkt.c_str());
    ASSERT_NE(in, nullptr) << wkt;
    GEOSGeometry* raw = GEOSBuffer_r(g.h, in, d, 24);
    // Polygons and holes of less than d * d / 20 are left out on both sides:
    // where the distance barely exceeds d, rounding and the arcs' steps
    // decide whether a sliver stays.
    const double tiny = d * d / 20;
    GEOSGeometry* want = withoutTinyHoles(g.h, raw, tiny);
    GEOSGeom_destroy_r(g.h, raw);
    double want_area = 0;
    GEOSArea_r(g.h, want, &want_area);
    const std::string got_wkt = out->num_points > 0 ? wktOf(*out) : "MULTIPOLYGON EMPTY";
    GEOSGeometry* read = GEOSWKTReader_read_r(g.h, g.reader, got_wkt.c_str());
    ASSERT_NE(read, nullptr) << got_wkt;
    GEOSGeometry* got = withoutTinyHoles(g.h, read, tiny);
    GEOSGeom_destroy_r(g.h, read);
    double got_area = 0;
    GEOSArea_r(g.h, got, &got_area);
    // 2%, and 4 units along the boundary for the thinning of the input.
    double perimeter = 0;
    GEOSLength_r(g.h, want, &perimeter);
    EXPECT_NEAR(got_area, want_area, 0.02 * want_area + 4 * perimeter) << "d " << d << " " << wkt;
    if (GEOSisEmpty_r(g.h, got) == 0 && GEOSisEmpty_r(g.h, want) == 0) {
      double hd = 0;
      GEOSHausdorffDistance_r(g.h, got, want, &hd);
      const double tolerance = std::fabs(d) / 50 + 10;
      if (hd > tolerance) {
        // GEOS simplifies its offset curves and drops holes by their
        // envelopes; where it differs, every vertex here must hold |d|.
        ++geos_off;
        EXPECT_TRUE(verticesAtDistance(*shape, *out, d, tolerance))
            << "Hausdorff " << hd << " d " << d << " " << wkt
            << (std::getenv("VAK_BUFFER_SHOW") ? "\ngot " + got_wkt : "");
      }
    }
    GEOSGeom_destroy_r(g.h, got);
    GEOSGeom_destroy_r(g.h, want);
    GEOSGeom_destroy_r(g.h, in);
    ++compared;
  }
  EXPECT_GT(compared, cases * 9 / 10);
  EXPECT_LE(geos_off, cases / 100 + 1);
  EXPECT_EQ(too_large, 0);
}

}  // namespace
}  // namespace vak::geometry::test
