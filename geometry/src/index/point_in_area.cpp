// Point in area on a staged shape: crossing parity of a ray from the point
// toward decreasing x, pruned by group and section boxes. y ranges include
// their lower bound only (half-open), so a point on a lower edge is inside
// and one on an upper edge outside, and vertical sections never count.

#include <algorithm>

#include "geometry/staged.h"
#include "index/prepared_shape.h"
#include "index/staging_internal.h"
#include "shape/shape_internal.h"

namespace vak::geometry::detail {

int sectionParity(const POINT& p, const FgsSection* first, const FgsSection* end) {
  int parity = 0;
  for (const FgsSection* s = first; s != end; ++s) {
    const POINT& f = *s->first;
    const POINT& l = *s->last;
    if (p.y >= std::max(f.y, l.y) || p.y < std::min(f.y, l.y) || p.x < std::min(f.x, l.x)) continue;
    if (p.x >= std::max(f.x, l.x)) {
      parity ^= 1;
      continue;
    }
    for (const POINT* q = s->first; q < s->last; ++q) {
      const POINT& lo = q[0].y <= q[1].y ? q[0] : q[1];
      const POINT& hi = q[0].y <= q[1].y ? q[1] : q[0];
      if (lo.y == hi.y || p.y < lo.y || p.y >= hi.y) continue;  // horizontal, or beside its y range
      if (std::min(lo.x, hi.x) > p.x) continue;
      if (std::max(lo.x, hi.x) <= p.x ||
          cross(int64_t{p.x} - lo.x, int64_t{p.y} - lo.y, int64_t{hi.x} - lo.x, int64_t{hi.y} - lo.y) >= 0) {
        parity ^= 1;
      }
    }
  }
  return parity;
}

}  // namespace vak::geometry::detail

extern "C" {

int FgsPointInRing(const POINT* p, const FgsStagedRing* ring) {
  if (p == nullptr || ring == nullptr) return 0;
  int parity = 0;
  for (const FgsSectionGroup* g = ring->groups; g != ring->groups_end; ++g) {
    if (p->y >= g->box.maxy || p->y < g->box.miny || p->x < g->box.minx) continue;
    parity ^= vak::geometry::detail::sectionParity(*p, g->sections, g->sections_end);
  }
  return parity;
}

int FgsPointInArea(const POINT* p, const FgsStagedShape* area) {
  if (p == nullptr || area == nullptr || area->block == nullptr) return 0;
  // A prepared record answers through its section tree. Leaving out a ring
  // whose box does not hold p changes no parity: a closed ring is crossed an
  // even number of times by a ray from outside its box.
  if (const auto* prep = vak::geometry::detail::preparedOf(*area);
      prep != nullptr && area->shape != nullptr && (area->shape->entity & FG_SHAPE_AREA) != 0)
    return vak::geometry::detail::pointInPrepared(*p, *prep);
  int inside = 0;
  for (const FgsStagedRing* r = area->rings; r != area->rings_end; ++r) {
    if (p->x < r->box.minx || p->x > r->box.maxx || p->y < r->box.miny || p->y > r->box.maxy) continue;
    inside ^= FgsPointInRing(p, r);
  }
  return inside;
}

}  // extern "C"
