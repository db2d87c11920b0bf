// Whether two segments meet, and how: 0 apart, 1 crossing or touching in one
// point (ends included), 2 on one line with meeting boxes. Exact at every
// coordinate: the products are formed in 128-bit integers.

#include <algorithm>

#include "geometry/cluster.h"
#include "shape/shape_internal.h"

extern "C" {

int FgsLinSectTest(const POINT* s, const POINT* f) {
  const POINT& p0 = s[0];
  const POINT& p1 = s[1];
  const POINT& q0 = f[0];
  const POINT& q1 = f[1];
  if (std::max(p0.x, p1.x) < std::min(q0.x, q1.x) || std::max(q0.x, q1.x) < std::min(p0.x, p1.x) ||
      std::max(p0.y, p1.y) < std::min(q0.y, q1.y) || std::max(q0.y, q1.y) < std::min(p0.y, p1.y))
    return 0;
  using vak::geometry::detail::cross;
  using vak::geometry::detail::signOf;
  const int64_t ax = int64_t{p1.x} - p0.x, ay = int64_t{p1.y} - p0.y;
  const int64_t bx = int64_t{q0.x} - q1.x, by = int64_t{q0.y} - q1.y;
  const int64_t ex = int64_t{q0.x} - p0.x, ey = int64_t{q0.y} - p0.y;
  const auto den = cross(ax, ay, bx, by);
  const auto nt = cross(ex, ey, bx, by);
  const auto nu = cross(ax, ay, ex, ey);
  if (den == 0) return nt == 0 && nu == 0 ? 2 : 0;
  return signOf(den - nt) * signOf(nt) >= 0 && signOf(den - nu) * signOf(nu) >= 0 ? 1 : 0;
}

}  // extern "C"
