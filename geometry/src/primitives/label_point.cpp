// A label point inside an area: on the vertical line through the middle of
// the first part's x range, halfway between the two lowest crossings of that
// line with the part's rings.

#include <algorithm>

#include "geometry/measure.h"
#include "shape/shape_internal.h"

using vak::geometry::detail::ringEndScan;
using vak::geometry::detail::roundCoord;

extern "C" {

int FgsAreaLabelPoint(const FgShape* s, POINT* out) {
  if (s == nullptr || out == nullptr) return FG_NULL_POINTER;
  if (s->entity != FG_SHAPE_AREA && s->entity != FG_SHAPE_MULTIAREA) return FG_FALSE;
  if (s->points == nullptr || s->num_points < 1 || s->num_points > s->capacity) return FG_FALSE;
  // The first part: up to the first separator.
  int32_t e = 0;
  while (e + 1 < s->num_points && !(s->points[e + 1].x == -1 && s->points[e + 1].y == 0)) ++e;
  int32_t minx = s->envelope.minx, maxx = s->envelope.maxx;
  if (s->entity == FG_SHAPE_MULTIAREA) {
    minx = maxx = s->points[0].x;
    for (int32_t i = 1; i <= e; ++i) {
      minx = std::min(minx, s->points[i].x);
      maxx = std::max(maxx, s->points[i].x);
    }
  }
  const int32_t x = roundCoord((static_cast<double>(minx) + maxx) / 2.0);
  int32_t low1 = 2147483647, low2 = 2147483647;
  for (int32_t i = 0; i < e;) {
    const int32_t j = ringEndScan(s, i, e);
    if (j == i) break;
    for (int32_t k = i; k < j; ++k) {
      const POINT& a = s->points[k];
      const POINT& b = s->points[k + 1];
      if (!(std::min(a.x, b.x) <= x && x < std::max(a.x, b.x))) continue;
      const double dy = (static_cast<double>(x) - a.x) * (static_cast<double>(b.y) - a.y) /
                        (static_cast<double>(b.x) - a.x);
      const int32_t y =
          static_cast<int32_t>(std::clamp<int64_t>(int64_t{a.y} + roundCoord(dy), INT32_MIN, INT32_MAX));
      // Keep the two lowest: a smaller value replaces the larger kept one.
      int32_t& larger = low1 >= low2 ? low1 : low2;
      if (y < larger) larger = y;
    }
    i = j + 1;
  }
  if (low1 == 2147483647 || low2 == 2147483647) return FG_FALSE;
  *out = POINT{x, roundCoord((static_cast<double>(low1) + low2) / 2.0)};
  return FG_SUCCESS;
}

}  // extern "C"
