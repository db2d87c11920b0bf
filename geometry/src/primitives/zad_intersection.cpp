// Intersections of a zad with a zad and of a zad with a segment. Candidates
// are computed in doubles, rounded to system units (add 0.5, truncate) and
// kept only when they lie on every zad involved (FgsOnZad) and, for a
// segment, within its box; two results are ordered along the (first) zad,
// counterclockwise from its start.

#include <algorithm>
#include <cmath>

#include "geometry/cluster.h"
#include "geometry/measure.h"
#include "shape/shape_internal.h"

using vak::geometry::detail::roundCoord;

namespace {

bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

// Puts two results in their order along the zad.
void orderAlong(const FgsZad& zad, POINT* out) {
  if (same(out[1], zad.start)) {
    std::swap(out[0], out[1]);
  } else if (!same(out[0], zad.start) && FgsPointSide(&zad.start, &out[0], &out[1]) < 0.0) {
    std::swap(out[0], out[1]);
  }
}

// Adds p unless it repeats the first result; gives the new count.
int keep(POINT* out, int n, const POINT& p) {
  if (n == 1 && same(out[0], p)) return n;
  out[n] = p;
  return n + 1;
}

}  // namespace

extern "C" {

int FgsSectAA(const FgsZad* a, const FgsZad* b, POINT* out) {
  if (a == nullptr || b == nullptr || out == nullptr) return 0;
  int n = 0;
  if (same(a->centre, b->centre)) {
    if (std::fabs(a->radius - b->radius) > 1.5) return 0;
    // One circle: shared end points first, then ends lying on both zads.
    for (const POINT* p : {&a->start, &a->end}) {
      if (n < 2 && (same(*p, b->start) || same(*p, b->end))) n = keep(out, n, *p);
    }
    for (const POINT* p : {&b->start, &b->end, &a->start, &a->end}) {
      if (n >= 2) break;
      if (FgsOnZad(p, a) && FgsOnZad(p, b) && (n == 0 || !same(*p, out[0]))) out[n++] = *p;
    }
    if (n == 2) orderAlong(*a, out);
    return n;
  }
  const double ox = std::min(a->centre.x, b->centre.x);
  const double oy = std::min(a->centre.y, b->centre.y);
  const double ax = a->centre.x - ox, ay = a->centre.y - oy;
  const double bx = b->centre.x - ox, by = b->centre.y - oy;
  const double dx = bx - ax, dy = by - ay;
  const double ra = a->radius, rb = b->radius;
  const double s = ra + rb;
  if (std::fabs(dx) > s || std::fabs(dy) > s) return 0;
  // u is the coordinate along which the centres differ less.
  const bool uIsX = dx * dx <= dy * dy;
  const double ua = uIsX ? ax : ay, va = uIsX ? ay : ax;
  const double ub = uIsX ? bx : by, vb = uIsX ? by : bx;
  const double k = -2.0 * (ub - ua) / (2.0 * (vb - va));
  const double c = ((ub * ub + vb * vb) - ua * ua - va * va + ra * ra - rb * rb) / (2.0 * (vb - va));
  const double A = k * k + 1.0;
  const double B = 2.0 * ((c - va) * k - ua);
  const double C = c * c + ua * ua + va * va - 2.0 * c * va - ra * ra;
  const double D = B * B - 4.0 * A * C;
  if (!(D >= 0.0)) return 0;
  double us[2];
  int m = 0;
  if (D == 0.0) {
    us[m++] = -B / (2.0 * A);
  } else {
    us[m++] = (-B + std::sqrt(D)) / (2.0 * A);
    us[m++] = (-B - std::sqrt(D)) / (2.0 * A);
  }
  for (int i = 0; i < m; ++i) {
    const double u = us[i];
    const double v = k * u + c;
    const double x = uIsX ? u : v, y = uIsX ? v : u;
    const POINT p{roundCoord(x + ox), roundCoord(y + oy)};
    if (FgsOnZad(&p, a) && FgsOnZad(&p, b)) n = keep(out, n, p);
  }
  if (n == 2) orderAlong(*a, out);
  return n;
}

int FgsSectAL(const POINT* segment, const FgsZad* zad, POINT* out) {
  if (segment == nullptr || zad == nullptr || out == nullptr) return 0;
  const POINT& p0 = segment[0];
  const POINT& p1 = segment[1];
  const double r = zad->radius;
  auto inside = [&](const POINT& p) {
    double ex = std::fabs(static_cast<double>(p.x) - zad->centre.x) + 1.0;
    double ey = std::fabs(static_cast<double>(p.y) - zad->centre.y) + 1.0;
    return ex * ex + ey * ey < r * r;
  };
  if (inside(p0) && inside(p1)) return 0;
  const double dx = static_cast<double>(p1.x) - p0.x, dy = static_cast<double>(p1.y) - p0.y;
  const double len2 = dx * dx + dy * dy;
  if (len2 == 0.0) return 0;
  const double cx = static_cast<double>(zad->centre.x) - p0.x, cy = static_cast<double>(zad->centre.y) - p0.y;
  const double t = (cx * dx + cy * dy) / len2;
  const double fx = p0.x + t * dx, fy = p0.y + t * dy;
  const double hx = fx - zad->centre.x, hy = fy - zad->centre.y;
  const double h2 = hx * hx + hy * hy;
  if (h2 > r * r) return 0;
  const double k = h2 == r * r ? 0.0 : std::sqrt((r * r - h2) / len2);
  const POINT candidates[2] = {{roundCoord(fx + k * dx), roundCoord(fy + k * dy)},
                               {roundCoord(fx - k * dx), roundCoord(fy - k * dy)}};
  int n = 0;
  for (const POINT& c : candidates) {
    const bool inBox = c.x >= std::min(p0.x, p1.x) && c.x <= std::max(p0.x, p1.x) &&
                       c.y >= std::min(p0.y, p1.y) && c.y <= std::max(p0.y, p1.y);
    if (inBox && FgsOnZad(&c, zad)) n = keep(out, n, c);
  }
  if (n == 2) orderAlong(*zad, out);
  return n;
}

}  // extern "C"
