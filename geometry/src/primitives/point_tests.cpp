// Side test, point on segment, perpendicular foot, common points of two
// segments, sideways offset, direction classes and point in ring.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/measure.h"
#include "geometry/segment.h"
#include "shape/shape_internal.h"

using vak::geometry::detail::cross;
using vak::geometry::detail::roundCoord;

namespace {

double d(int32_t a, int32_t b) { return static_cast<double>(a) - static_cast<double>(b); }

bool inBox(const POINT& p, const POINT& a, const POINT& b) {
  return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
         p.y <= std::max(a.y, b.y);
}

bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

int32_t clampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

extern "C" {

double FgsPointSide(const POINT* a, const POINT* b, const POINT* c) {
  // Formed exactly; the double keeps its sign (and is 0 only for collinear
  // points) at every coordinate.
  return static_cast<double>(
      cross(int64_t{c->x} - b->x, int64_t{c->y} - b->y, int64_t{a->x} - b->x, int64_t{a->y} - b->y));
}

int FgsDirectionClass(const POINT* a, const POINT* b) {
  const int64_t dx = int64_t{b->x} - a->x;
  const int64_t dy = int64_t{b->y} - a->y;
  if (dx > 0 && dy >= 0) return 0;
  if (dx <= 0 && dy > 0) return 1;
  if (dx < 0 && dy <= 0) return 2;
  if (dx >= 0 && dy < 0) return 3;
  return 4;
}

int FgsPointOnLine(const POINT* segment, const POINT* p) {
  const POINT& s0 = segment[0];
  const POINT& s1 = segment[1];
  if (!inBox(*p, s0, s1)) return 0;
  if (s0.x == s1.x || s0.y == s1.y) return 1;
  if (same(*p, s0) || same(*p, s1)) return 1;
  // A probe through p perpendicular to the segment; it must cross the
  // segment exactly at p.
  const int64_t dx = int64_t{s1.x} - s0.x;
  const int64_t dy = int64_t{s1.y} - s0.y;
  int64_t hx = dy;   // half of the probe, x
  int64_t hy = -dx;  // half of the probe, y
  const auto outside = [](int64_t v) { return v < -2147483647 || v > 2147483647; };
  if (outside(p->x - hx) || outside(p->x + hx) || outside(p->y - hy) || outside(p->y + hy)) {
    // Shortened, keeping its direction.
    const double m = 2147483646.0 - std::max(p->x, p->y);
    if (std::llabs(dy) < std::llabs(dx)) {
      hy = static_cast<int64_t>(dx > 0 ? -m : m);
      hx = static_cast<int64_t>(static_cast<double>(dy) / static_cast<double>(dx) * m) * (dx > 0 ? 1 : -1);
    } else {
      hx = static_cast<int64_t>(dy > 0 ? m : -m);
      hy = static_cast<int64_t>(static_cast<double>(dx) / static_cast<double>(dy) * m) * (dy > 0 ? -1 : 1);
    }
  }
  const POINT probe[2] = {{clampToInt32(p->x - hx), clampToInt32(p->y - hy)},
                          {clampToInt32(p->x + hx), clampToInt32(p->y + hy)}};
  POINT hit{0, 0};
  return FgsLinSect(segment, probe, &hit) == 1 && same(hit, *p) ? 1 : 0;
}

int FgsPerpendicularFoot(const POINT* segment, const POINT* p, POINT* out) {
  const POINT& a = segment[0];
  const POINT& b = segment[1];
  const double dx = d(b.x, a.x), dy = d(b.y, a.y);
  const double len2 = dx * dx + dy * dy;
  if (len2 == 0.0) {
    *out = *p;
  } else {
    const double t = (dx * d(p->x, a.x) + dy * d(p->y, a.y)) / len2;
    *out = POINT{roundCoord(a.x + t * dx), roundCoord(a.y + t * dy)};
  }
  return inBox(*out, a, b) ? 1 : 0;
}

int FgsSegmentCommonPoints(const POINT* a, const POINT* b, POINT* out) {
  if (same(a[0], a[1]) || same(b[0], b[1])) return 0;
  POINT hit{0, 0};
  if (FgsLinSect(a, b, &hit) == 1) {
    out[0] = hit;
    return 1;
  }
  int found = 0;
  const struct {
    const POINT* point;
    const POINT* segment;
  } probes[] = {{&b[0], a}, {&b[1], a}, {&a[0], b}, {&a[1], b}};
  for (const auto& probe : probes) {
    if (FgsPointOnLine(probe.segment, probe.point)) {
      out[found++] = *probe.point;
      if (found == 2) break;
    }
  }
  return found;
}

void FgsOffsetSegment(const POINT* a, const POINT* b, double distance, POINT* out) {
  double nx = d(b->y, a->y);
  double ny = -d(b->x, a->x);
  const double len = std::sqrt(nx * nx + ny * ny);
  if (len == 0.0) return;
  nx *= distance / len;
  ny *= distance / len;
  out[0] = POINT{roundCoord(a->x + nx), roundCoord(a->y + ny)};
  out[1] = POINT{roundCoord(b->x + nx), roundCoord(b->y + ny)};
}

int FgsPointInPoints(const POINT* p, const POINT* first, const POINT* last) {
  // Crossings of a ray toward decreasing x, counted over monotone sections:
  // a section wholly left of the point counts once; otherwise its segments
  // are tested one by one. y ranges include their lower bound only.
  int crossings = 0;
  const POINT* s = first;
  while (s < last) {
    const int cls = FgsDirectionClass(s, s + 1);
    const POINT* e = s + 1;
    while (e < last && FgsDirectionClass(e, e + 1) == cls) ++e;
    if (cls != 4) {
      int32_t minx = s->x, maxx = s->x, miny = s->y, maxy = s->y;
      for (const POINT* q = s + 1; q <= e; ++q) {
        minx = std::min(minx, q->x);
        maxx = std::max(maxx, q->x);
        miny = std::min(miny, q->y);
        maxy = std::max(maxy, q->y);
      }
      if (p->y >= miny && p->y < maxy && minx <= p->x) {
        if (p->x >= maxx) {
          ++crossings;
        } else {
          for (const POINT* q = s; q < e; ++q) {
            const POINT& lo = q[0].y <= q[1].y ? q[0] : q[1];
            const POINT& hi = q[0].y <= q[1].y ? q[1] : q[0];
            if (!(p->y >= lo.y && p->y < hi.y) || std::min(lo.x, hi.x) > p->x) continue;
            if (p->x >= std::max(lo.x, hi.x) || cross(int64_t{p->x} - lo.x, int64_t{p->y} - lo.y,
                                                      int64_t{hi.x} - lo.x, int64_t{hi.y} - lo.y) >= 0) {
              ++crossings;
            }
          }
        }
      }
    }
    s = e;
  }
  return crossings & 1;
}

}  // extern "C"
