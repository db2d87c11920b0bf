// Intersection of two segments in system units.
//
// Parallel, collinear and "the crossing lies inside both segments" are
// decided on exact 128-bit products, without dividing; the crossing point
// itself is computed in doubles and rounded. A crossing just outside a
// segment whose rounded point still lies in both boxes counts (near misses
// within rounding distance are crossings here); the relation computation
// asks the exact question instead (see relation_compute.cpp).

#include <algorithm>
#include <cmath>

#include "geometry/segment.h"
#include "shape/shape_internal.h"

using vak::geometry::detail::roundCoord;

namespace {

constexpr double kMaxCoord = 2147483646.4;

double diff(int32_t a, int32_t b) { return static_cast<double>(a) - static_cast<double>(b); }

bool between(int32_t v, int32_t a, int32_t b) { return v >= std::min(a, b) && v <= std::max(a, b); }

bool rangesOverlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  return std::min(a0, a1) <= std::max(b0, b1) && std::min(b0, b1) <= std::max(a0, a1);
}

// A 3D segment seen in a plan (p, q) with a third coordinate r.
struct Seg3 {
  int32_t p0, q0, r0, p1, q1, r1;
};

// The core of the 3D test. `vertical` is the second mode: the plan is (x, z),
// the second coordinate may be negative down to -kMaxCoord, the third must be
// 0 or more, and a collinear overlap answers 2 at once.
int linsect3(const Seg3& a, const Seg3& b, int32_t* out, bool vertical) {
  const double ax = diff(a.p1, a.p0), ay = diff(a.q1, a.q0);
  const double bx = diff(b.p0, b.p1), by = diff(b.q0, b.q1);
  const double cx = diff(b.p0, a.p0), cy = diff(b.q0, a.q0);
  const double d = ax * by - ay * bx;
  const double nt = cx * by - cy * bx;
  const double nu = ax * cy - ay * cx;
  if (d == 0.0) {
    if (nt != 0.0 || nu != 0.0) return 0;
    if (!rangesOverlap(a.p0, a.p1, b.p0, b.p1) || !rangesOverlap(a.q0, a.q1, b.q0, b.q1) ||
        !rangesOverlap(a.r0, a.r1, b.r0, b.r1)) {
      return 0;
    }
    if (vertical) return 2;
    // Both lie on one vertical plane: test again with y and z exchanged.
    const Seg3 va{a.p0, a.r0, a.q0, a.p1, a.r1, a.q1};
    const Seg3 vb{b.p0, b.r0, b.q0, b.p1, b.r1, b.q1};
    int32_t v[3];
    const int rc = linsect3(va, vb, v, true);
    if (rc == 1) {
      out[0] = v[0];
      out[1] = v[2];
      out[2] = v[1];
    }
    return rc;
  }
  const bool inside = nt * (d - nt) >= 0.0 && nu * (d - nu) >= 0.0;
  const double t = nt / d;
  const double x = a.p0 + t * ax;
  const double y = a.q0 + t * ay;
  const double yLow = vertical ? -kMaxCoord : 0.0;
  if (x < 0.0 || x > kMaxCoord || y < yLow || y > kMaxCoord) return 0;
  const double ta = std::fabs(ax) <= std::fabs(ay) ? (y - a.q0) / ay : (x - a.p0) / ax;
  const double za = a.r0 + ta * diff(a.r1, a.r0);
  const double sb = std::fabs(bx) <= std::fabs(by) ? (y - b.q1) / by : (x - b.p1) / bx;
  const double zb = b.r1 + sb * diff(b.r0, b.r1);
  const double zLow = vertical ? 0.0 : -kMaxCoord;
  if (za < zLow || za > kMaxCoord || zb < zLow || zb > kMaxCoord) return 0;
  if (roundCoord(za) != roundCoord(zb)) return 0;
  out[0] = roundCoord(x);
  out[1] = roundCoord(y);
  out[2] = roundCoord(za);
  if (inside) return 1;
  const bool inA = between(out[0], a.p0, a.p1) && between(out[1], a.q0, a.q1) && between(out[2], a.r0, a.r1);
  const bool inB = between(out[0], b.p0, b.p1) && between(out[1], b.q0, b.q1) && between(out[2], b.r0, b.r1);
  return inA && inB ? 1 : 0;
}

}  // namespace

extern "C" {

int FgsLinSect(const POINT* a, const POINT* b, POINT* out) {
  using vak::geometry::detail::cross;
  using vak::geometry::detail::signOf;
  const POINT& a0 = a[0];
  const POINT& a1 = a[1];
  const POINT& b0 = b[0];
  const POINT& b1 = b[1];
  // The decisions (parallel, collinear, crossing inside both) are taken on
  // exact products; only the crossing point is computed in doubles.
  const int64_t ax = int64_t{a1.x} - a0.x, ay = int64_t{a1.y} - a0.y;
  const int64_t bx = int64_t{b0.x} - b1.x, by = int64_t{b0.y} - b1.y;
  const int64_t cx = int64_t{b0.x} - a0.x, cy = int64_t{b0.y} - a0.y;
  const auto d = cross(ax, ay, bx, by);
  const auto nt = cross(cx, cy, bx, by);
  const auto nu = cross(ax, ay, cx, cy);
  if (d == 0) {
    // Parallel: only collinear segments with touching boxes share points.
    return nt == 0 && nu == 0 && rangesOverlap(a0.x, a1.x, b0.x, b1.x) &&
                   rangesOverlap(a0.y, a1.y, b0.y, b1.y)
               ? 2
               : 0;
  }
  const bool inside = signOf(nt) * signOf(d - nt) >= 0 && signOf(nu) * signOf(d - nu) >= 0;
  const double t = static_cast<double>(nt) / static_cast<double>(d);
  const double x = a0.x + t * static_cast<double>(ax);
  const double y = a0.y + t * static_cast<double>(ay);
  if (x < 0.0 || y < 0.0 || x > kMaxCoord || y > kMaxCoord) return 0;
  out->x = roundCoord(x);
  out->y = roundCoord(y);
  if (inside) return 1;
  const bool inA = between(out->x, a0.x, a1.x) && between(out->y, a0.y, a1.y);
  const bool inB = between(out->x, b0.x, b1.x) && between(out->y, b0.y, b1.y);
  return inA && inB ? 1 : 0;
}

int FgsLinSect3D(const int32_t* a, const int32_t* b, int32_t* out) {
  const Seg3 sa{a[0], a[1], a[2], a[3], a[4], a[5]};
  const Seg3 sb{b[0], b[1], b[2], b[3], b[4], b[5]};
  return linsect3(sa, sb, out, false);
}

}  // extern "C"
