// Section cutting and the two-section sweep, shared by staging and by shape
// verification (not exported).
#pragma once

#include <algorithm>
#include <cstdint>

#include "geometry/staged.h"

namespace vak::geometry::detail {

// Type of the step p -> q: 0..3 by the direction of x/y, 4 (z falls) or 5
// (z rises or stays) for a step without x/y movement.
inline uint16_t stepType(const POINT& p, const POINT& q, const int32_t* zp, const int32_t* zq) {
  const int64_t dx = int64_t{q.x} - p.x;
  const int64_t dy = int64_t{q.y} - p.y;
  if (dx > 0 && dy >= 0) return 0;
  if (dx <= 0 && dy > 0) return 1;
  if (dx < 0 && dy <= 0) return 2;
  if (dx >= 0 && dy < 0) return 3;
  const int32_t a = zp != nullptr ? *zp : 0;
  const int32_t b = zq != nullptr ? *zq : 0;
  return b < a ? 4 : 5;
}

inline bool isVertical(uint16_t type) { return type >= 4; }

// Calls fn(first index, last index, type) for every section of the run of
// points first .. last (indexes into pts / z). Returns fn's first non-zero
// result, else 0.
template <typename Fn>
int cutSections(const POINT* pts, const int32_t* z, int32_t first, int32_t last, Fn&& fn) {
  int32_t s = first;
  while (s < last) {
    const uint16_t type = stepType(pts[s], pts[s + 1], z ? z + s : nullptr, z ? z + s + 1 : nullptr);
    int32_t e = s + 1;
    while (e < last && stepType(pts[e], pts[e + 1], z ? z + e : nullptr, z ? z + e + 1 : nullptr) == type)
      ++e;
    if (const int rc = fn(s, e, type); rc != 0) return rc;
    s = e;
  }
  return 0;
}

inline bool boxesMeet(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx <= b.maxx && b.minx <= a.maxx && a.miny <= b.maxy && b.miny <= a.maxy;
}

inline ENVELOPE boxOf(const POINT& p, const POINT& q) {
  return ENVELOPE{std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
}

inline void widen(ENVELOPE& box, const ENVELOPE& by) {
  box.minx = std::min(box.minx, by.minx);
  box.miny = std::min(box.miny, by.miny);
  box.maxx = std::max(box.maxx, by.maxx);
  box.maxy = std::max(box.maxy, by.maxy);
}

// One side of a section sweep: the section's points walked from its lower
// end along the sweep axis to its upper end.
struct SweepWalk {
  const POINT* cur;
  const POINT* end;
  int step;
  const POINT* base;  // the shape's point array (for z look-ups)
  const int32_t* z;   // the shape's z array or null
  int axis;           // 0 x, 1 y, 2 z

  int64_t value(const POINT* p) const {
    if (axis == 0) return p->x;
    if (axis == 1) return p->y;
    return z != nullptr ? z[p - base] : 0;
  }
  bool atEnd() const { return cur == end; }
  const POINT* next() const { return cur + step; }
  // The segment's first point in array order.
  const POINT* segment() const { return step > 0 ? cur : cur - 1; }
};

inline SweepWalk makeWalk(const FgsSection& s, const POINT* base, const int32_t* z, int axis) {
  SweepWalk w{s.first, s.last, 1, base, z, axis};
  if (w.value(s.last) < w.value(s.first)) {
    w.cur = s.last;
    w.end = s.first;
    w.step = -1;
  }
  return w;
}

// Sweeps section a (of shape A: points baseA, z zA) against section b (of
// shape B) and calls fn(segment of a, segment of b) for every pair of
// segments that the sweep brings side by side and whose boxes meet (x/y,
// bounds included). Returns fn's first non-zero result, else 0.
template <typename Fn>
int sweepSections(const FgsSection& a, const POINT* baseA, const int32_t* zA, const FgsSection& b,
                  const POINT* baseB, const int32_t* zB, Fn&& fn) {
  if (&a == &b) return 0;
  int axis = 0;
  if (isVertical(a.type) && isVertical(b.type)) {
    axis = 2;
  } else {
    const uint16_t t = isVertical(a.type) ? b.type : a.type;
    axis = (t == 1 || t == 3) ? 1 : 0;
  }
  SweepWalk wa = makeWalk(a, baseA, zA, axis);
  SweepWalk wb = makeWalk(b, baseB, zB, axis);
  const int64_t endA = wa.value(wa.end);
  const int64_t endB = wb.value(wb.end);
  if (wa.value(wa.cur) < wb.value(wb.cur)) {
    const int64_t start = wb.value(wb.cur);
    while (!wa.atEnd() && wa.value(wa.next()) < start) wa.cur = wa.next();
  } else if (wb.value(wb.cur) < wa.value(wa.cur)) {
    const int64_t start = wa.value(wa.cur);
    while (!wb.atEnd() && wb.value(wb.next()) < start) wb.cur = wb.next();
  }
  while (!wa.atEnd() && !wb.atEnd() && wa.value(wa.cur) <= endB && wb.value(wb.cur) <= endA) {
    const POINT* sa = wa.segment();
    const POINT* sb = wb.segment();
    if (boxesMeet(boxOf(sa[0], sa[1]), boxOf(sb[0], sb[1]))) {
      if (const int rc = fn(sa, sb); rc != 0) return rc;
    }
    const int64_t na = wa.value(wa.next());
    const int64_t nb = wb.value(wb.next());
    if (na < nb || (na == nb && wb.next() == wb.end)) {
      wa.cur = wa.next();
    } else {
      wb.cur = wb.next();
    }
  }
  return 0;
}

// Crossing parity of a ray from p toward decreasing x against the sections
// first .. end (grouped or not); y ranges include their lower bound only.
int sectionParity(const POINT& p, const FgsSection* first, const FgsSection* end);

}  // namespace vak::geometry::detail
