// Buffer piece outlines, the buffer engine and FgShapeGenerateBuffer.

#include <gtest/gtest.h>

#include <cmath>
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

std::vector<POINT> outline(int16_t type, std::vector<POINT> pts, double d, int32_t max = 10000, int midpoint = 1,
                           int32_t* rc = nullptr) {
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
  auto ring = outline(FG_SHAPE_SIMPLE_LINE, {{1000, 1000}, {1000, 2000}, {2000, 2000}, {2000, 1000}, {1000, 1000}}, d);
  ShapePtr rs = outlineShape(ring);
  EXPECT_NEAR(rs->area, 1000.0 * 1000 + 4 * 1000 * d + M_PI * d * d, 0.01 * 1000 * 1000);
  int32_t rc = 0;
  // A closed run there and back again has no area.
  outline(FG_SHAPE_SIMPLE_LINE, {{1000, 1000}, {2000, 1000}, {2000, 2000}, {2000, 1000}, {1000, 1000}}, d, 10000, 1,
          &rc);
  EXPECT_EQ(rc, FG_INVALID_RESULT);
  // Collinear, it thins below four points and stands for its envelope.
  EXPECT_FALSE(
      outline(FG_SHAPE_SIMPLE_LINE, {{1000, 1000}, {2000, 1000}, {3000, 1000}, {1000, 1000}}, d, 10000, 1, &rc).empty());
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

}  // namespace
}  // namespace vak::geometry::test
