// Builders and checks shared by the overlay tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/overlay.h"
#include "test_shapes.h"

namespace vak::geometry::test {

// An area from rings (or a line from parts) given as point lists. Area rings
// are written one after another and verification forms the parts (and fills
// the envelope and area); line parts are separated by (-1, 0).
inline ShapePtr makeOf(int16_t entity, const std::vector<std::vector<POINT>>& parts, bool verify = true) {
  ShapePtr s = makeShape();
  std::vector<POINT> pts;
  for (const auto& part : parts) {
    if (!pts.empty() && (entity & FG_SHAPE_AREA) == 0) pts.push_back(POINT{-1, 0});
    pts.insert(pts.end(), part.begin(), part.end());
  }
  EXPECT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0), FG_SUCCESS);
  std::copy(pts.begin(), pts.end(), s->points);
  s->num_points = static_cast<int32_t>(pts.size());
  s->entity = static_cast<int16_t>(
      entity | (parts.size() > 1 && (entity & FG_SHAPE_AREA) == 0 ? FG_SHAPE_MULTIPART : 0));
  if (verify) {
    EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  }
  return s;
}

inline std::vector<POINT> box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// A ring running clockwise (an island).
inline std::vector<POINT> hole(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}

// A result header copied into a real shape and verified.
inline ShapePtr copyOut(const FgShape* header) {
  if (header == nullptr) return nullptr;
  ShapePtr s = makeShape();
  EXPECT_EQ(FgsShapeAllocate(s.get(), 1, 0, 0), FG_SUCCESS);
  EXPECT_EQ(FgsShapeMemcpy(s.get(), header), FG_SUCCESS);
  std::memcpy(s->tag, "HiL", 4);
  return s;
}

// Sum of the signed ring areas of a shape's points.
inline double areaOf(const FgShape* s) { return s == nullptr ? 0.0 : FgsShapeArea(s); }

}  // namespace vak::geometry::test
