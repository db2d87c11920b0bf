// Parts and rings inside the one point array.
//
// Parts are separated by (-1, 0); point shapes have one part per point. A
// ring starting at i in a part ending at e ends at the highest j > i holding
// the same point (a ring touching itself at its start is not cut short);
// without such a j the ring does not close. Parts of more than 1000 entries
// find ring ends through the hash index of last copies.

#include "shape/shape_internal.h"

using vak::geometry::detail::isPointKind;
using vak::geometry::detail::PointIndex;
using vak::geometry::detail::ringEnd;

namespace {

constexpr int32_t kIndexThreshold = 1000;

bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }

// A part range a..e that lies inside the shape's array.
bool validRange(const FgShape* s, int32_t a, int32_t e) {
  return s != nullptr && s->points != nullptr && a >= 0 && a <= e && e < s->num_points &&
         s->num_points <= s->capacity;
}

}  // namespace

extern "C" {

int32_t FgsShapeNumParts(const FgShape* shape) {
  if (shape == nullptr || shape->entity == FG_SHAPE_NIL) return 0;
  if (isPointKind(shape)) return shape->num_points;
  int32_t parts = 1;
  if (shape->points != nullptr) {
    for (int32_t i = 0; i < shape->num_points; ++i) parts += isSep(shape->points[i]) ? 1 : 0;
  }
  return parts;
}

int32_t FgsShapePartStart(const FgShape* shape, int32_t n) {
  if (shape == nullptr || n < 1 || shape->entity == FG_SHAPE_NIL) return -1;
  if (isPointKind(shape)) return n <= shape->num_points ? n - 1 : -1;
  if (n == 1) return 0;
  int32_t seen = 0;
  for (int32_t i = 0; i < shape->num_points && shape->points != nullptr; ++i) {
    if (isSep(shape->points[i]) && ++seen == n - 1) return i + 1;
  }
  return -1;
}

int32_t FgsShapePartSize(const FgShape* shape, int32_t start) {
  if (shape == nullptr || shape->entity == FG_SHAPE_NIL || start < 0) return 0;
  if (isPointKind(shape)) return start < shape->num_points ? 1 : 0;
  int32_t size = 0;
  for (int32_t i = start; i < shape->num_points && shape->points != nullptr && !isSep(shape->points[i]); ++i)
    ++size;
  return size;
}

int32_t FgsShapeCountRings(const FgShape* shape, int32_t a, int32_t e) {
  if (!validRange(shape, a, e)) return 0;
  PointIndex index;
  const bool indexed = shape->num_points > kIndexThreshold && index.build(shape, a, e);
  int32_t count = 0;
  for (int32_t i = a; i < e;) {
    const int32_t j = ringEnd(shape, i, e, indexed ? &index : nullptr);
    if (j == i) return 0;
    ++count;
    i = j + 1;
  }
  return count;
}

void FgsShapeCountPartsAndRings(const FgShape* shape, int32_t* parts, int32_t* rings) {
  if (parts != nullptr) *parts = 0;
  if (rings != nullptr) *rings = 0;
  if (shape == nullptr) return;
  if (!(shape->entity & FG_SHAPE_AREA) || rings == nullptr) {
    const int32_t n = FgsShapeNumParts(shape);
    if (parts != nullptr) *parts = n;
    if (rings != nullptr) *rings = n;
    return;
  }
  int32_t partCount = 0;
  int32_t ringCount = 0;
  for (int32_t b = 0; b < shape->num_points;) {
    const int32_t size = FgsShapePartSize(shape, b);
    if (size < 2) return;
    const int32_t c = FgsShapeCountRings(shape, b, b + size - 1);
    if (c == 0) return;
    ++partCount;
    ringCount += c;
    b += size + 1;
  }
  if (parts != nullptr) *parts = partCount;
  *rings = ringCount;
}

int32_t FgsShapeRingStart(const FgShape* shape, int32_t a, int32_t e, int32_t m) {
  if (!validRange(shape, a, e)) return -1;
  PointIndex index;
  const bool indexed = e - a > kIndexThreshold && index.build(shape, a, e);
  int32_t i = a;
  for (int32_t k = 1; i < e && k != m; ++k) {
    const int32_t j = ringEnd(shape, i, e, indexed ? &index : nullptr);
    if (j == i) return -1;
    i = j + 1;
  }
  return i < e ? i : -1;
}

int32_t FgsShapeRingSize(const FgShape* shape, int32_t i, int32_t e, const FgsPointIndexEntry* index,
                         int32_t count) {
  if (!validRange(shape, i, e)) return 0;
  const bool useIndex = index != nullptr && e - i > kIndexThreshold;
  const int32_t j = ringEnd(shape, i, e, useIndex ? index : nullptr, count);
  return j > i ? j - i + 1 : 0;
}

}  // extern "C"
