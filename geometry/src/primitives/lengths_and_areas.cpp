// Path, ring and shape lengths and signed areas in system units.
//
// A ring runs from its first point to the last later copy of that point in
// its part. Lengths and areas walk ring by ring (through the point index in
// parts of more than 1000 points, so a part of many islands is not scanned
// once per island); a ring that does not close makes the whole length 0. The
// area stops at such a ring but still does later parts.

#include <cmath>

#include "geometry/measure.h"
#include "shape/shape_internal.h"

using vak::geometry::detail::forEachPart;
using vak::geometry::detail::PointIndex;
using vak::geometry::detail::ringEnd;

namespace {

constexpr int32_t kIndexThreshold = 1000;

double segmentLength(double dx, double dy) {
  if (dx == 0.0) return std::fabs(dy);
  if (dy == 0.0) return std::fabs(dx);
  return std::sqrt(dx * dx + dy * dy);
}

double d(int32_t a, int32_t b) { return static_cast<double>(a) - static_cast<double>(b); }

bool usable(const FgShape* s) {
  return s != nullptr && s->points != nullptr && s->num_points > 0 && s->num_points <= s->capacity;
}

}  // namespace

extern "C" {

double FgsPathLength(const POINT* first, const POINT* last) {
  double sum = 0.0;
  for (const POINT* p = first; p < last; ++p) sum += segmentLength(d(p[1].x, p[0].x), d(p[1].y, p[0].y));
  return sum;
}

double FgsPath3DLength(const POINT* first, const POINT* last, const int32_t* firstz) {
  double sum = 0.0;
  const int32_t* z = firstz;
  for (const POINT* p = first; p < last; ++p, ++z) {
    const double dx = d(p[1].x, p[0].x), dy = d(p[1].y, p[0].y), dz = d(z[1], z[0]);
    const double squared = dx * dx + dy * dy + dz * dz;
    if (squared != 0.0) sum += std::sqrt(squared);
  }
  return sum;
}

double FgsPointDistance(const POINT* a, const POINT* b) {
  return segmentLength(d(b->x, a->x), d(b->y, a->y));
}

double FgsShapeLength(const FgShape* s) {
  if (!usable(s)) return 0.0;
  const int kind = s->entity & 0xff;
  double sum = 0.0;
  if (kind == FG_SHAPE_LINE || kind == FG_SHAPE_SIMPLE_LINE) {
    forEachPart(s, [&](int32_t b, int32_t e) {
      if (e > b) sum += FgsPathLength(s->points + b, s->points + e);
    });
    return sum;
  }
  if (kind != FG_SHAPE_AREA) return 0.0;
  bool open = false;
  forEachPart(s, [&](int32_t b, int32_t e) {
    if (open) return;
    PointIndex index;
    const bool indexed = e - b + 1 > kIndexThreshold && index.build(s, b, e);
    for (int32_t i = b; i < e;) {
      const int32_t j = ringEnd(s, i, e, indexed ? &index : nullptr);
      if (j == i) {
        open = true;
        return;
      }
      sum += FgsPathLength(s->points + i, s->points + j);
      i = j + 1;
    }
  });
  return open ? 0.0 : sum;
}

double FgsShape3DLength(const FgShape* s) {
  if (!usable(s) || s->zvals == nullptr) return 0.0;
  const int kind = s->entity & 0xff;
  double sum = 0.0;
  if (kind == FG_SHAPE_LINE || kind == FG_SHAPE_SIMPLE_LINE) {
    forEachPart(s, [&](int32_t b, int32_t e) {
      if (e > b) sum += FgsPath3DLength(s->points + b, s->points + e, s->zvals + b);
    });
    return sum;
  }
  if (kind != FG_SHAPE_AREA) return 0.0;
  bool open = false;
  forEachPart(s, [&](int32_t b, int32_t e) {
    PointIndex index;
    const bool indexed = e - b + 1 > kIndexThreshold && index.build(s, b, e);
    for (int32_t i = b; i < e && !open;) {
      const int32_t j = ringEnd(s, i, e, indexed ? &index : nullptr);
      if (j == i) {
        open = true;
        return;
      }
      sum += FgsPath3DLength(s->points + i, s->points + j, s->zvals + i);
      i = j + 1;
    }
  });
  return open ? 0.0 : sum;
}

double FgsShellArea(const POINT* f, const POINT* l) {
  if (l - f < 2) return 0.0;  // no ring: nothing between its ends
  double twice = 0.0;
  for (const POINT* m = f + 1; m < l; ++m) twice += m->x * d(m[1].y, m[-1].y);
  twice += l->x * d(f[1].y, l[-1].y);
  return twice / 2.0;
}

double FgsShapeArea(const FgShape* s) {
  if (!usable(s)) return 0.0;
  const bool area = (s->entity & 0xff) == FG_SHAPE_AREA;
  double sum = 0.0;
  forEachPart(s, [&](int32_t b, int32_t e) {
    if (!area) {
      if (e > b) sum += FgsShellArea(s->points + b, s->points + e);
      return;
    }
    PointIndex index;
    const bool indexed = e - b + 1 > kIndexThreshold && index.build(s, b, e);
    for (int32_t i = b; i < e;) {
      const int32_t j = ringEnd(s, i, e, indexed ? &index : nullptr);
      if (j == i) return;  // this part ends here; later parts still count
      sum += FgsShellArea(s->points + i, s->points + j);
      i = j + 1;
    }
  });
  return sum;
}

}  // extern "C"
