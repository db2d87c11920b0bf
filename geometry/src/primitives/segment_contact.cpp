// Whether two segments meet, and how: 0 apart, 1 crossing or touching in one
// point (ends included), 2 on one line with meeting boxes. Exact in doubles
// for coordinates below 2^26; beyond that the products round.

#include <algorithm>

#include "geometry/cluster.h"

extern "C" {

int FgsLinSectTest(const POINT* s, const POINT* f) {
  const POINT& p0 = s[0];
  const POINT& p1 = s[1];
  const POINT& q0 = f[0];
  const POINT& q1 = f[1];
  if (std::max(p0.x, p1.x) < std::min(q0.x, q1.x) || std::max(q0.x, q1.x) < std::min(p0.x, p1.x) ||
      std::max(p0.y, p1.y) < std::min(q0.y, q1.y) || std::max(q0.y, q1.y) < std::min(p0.y, p1.y))
    return 0;
  auto d = [](int32_t u, int32_t v) { return static_cast<double>(u) - static_cast<double>(v); };
  const double ax = d(p1.x, p0.x), ay = d(p1.y, p0.y);
  const double bx = d(q0.x, q1.x), by = d(q0.y, q1.y);
  const double ex = d(q0.x, p0.x), ey = d(q0.y, p0.y);
  const double den = ax * by - ay * bx;
  const double nt = ex * by - ey * bx;
  const double nu = ax * ey - ay * ex;
  if (den == 0.0) return nt == 0.0 && nu == 0.0 ? 2 : 0;
  return (den - nt) * nt >= 0.0 && (den - nu) * nu >= 0.0 ? 1 : 0;
}

}  // extern "C"
