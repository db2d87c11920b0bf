// Small builders for the geometry tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <vector>

#include "geometry/geometry.h"

namespace vak::geometry::test {

// A shape of the given entity holding exactly these points (z and m when given).
inline ShapePtr shapeOf(int16_t entity, std::initializer_list<POINT> points, std::vector<int32_t> z = {},
                        std::vector<int32_t> m = {}) {
  ShapePtr s = makeShape();
  EXPECT_TRUE(s);
  const int32_t n = static_cast<int32_t>(points.size());
  EXPECT_EQ(FgsShapeAllocate(s.get(), n, z.empty() ? 0 : 1, m.empty() ? 0 : 1), FG_SUCCESS);
  int32_t i = 0;
  for (const POINT& p : points) {
    s->points[i] = p;
    if (!z.empty()) s->zvals[i] = z[static_cast<size_t>(i)];
    if (!m.empty()) s->mvals[i] = m[static_cast<size_t>(i)];
    ++i;
  }
  s->num_points = n;
  s->entity = entity;
  return s;
}

inline std::vector<POINT> pointsOf(const FgShape& s) { return {s.points, s.points + s.num_points}; }

}  // namespace vak::geometry::test

inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline std::ostream& operator<<(std::ostream& os, const POINT& p) {
  return os << "(" << p.x << "," << p.y << ")";
}
