// The sorted point index: (x, y, index) entries of an index range, ordered
// by x, y, index, so that the highest later copy of a point (a ring end) is
// found by one binary search instead of a scan per ring.

#include <algorithm>
#include <cstdlib>

#include "shape_internal.h"

namespace {

// The index as last key makes the order total: entries built from one range never tie, and the
// copies of a point stand together, highest index last.
bool entryLess(const FgsPointIndexEntry& a, const FgsPointIndexEntry& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.index < b.index;
}

}  // namespace

extern "C" {

int FgsPointIndexCompare(const void* a, const void* b) {
  const auto* p = static_cast<const FgsPointIndexEntry*>(a);
  const auto* q = static_cast<const FgsPointIndexEntry*>(b);
  if (entryLess(*p, *q)) return -1;
  if (entryLess(*q, *p)) return 1;
  return 0;
}

// Leaves the index out, so all copies of a point compare equal.
int FgsPointKeyCompare(const void* a, const void* b) {
  const auto* p = static_cast<const FgsPointIndexEntry*>(a);
  const auto* q = static_cast<const FgsPointIndexEntry*>(b);
  if (p->x != q->x) return p->x < q->x ? -1 : 1;
  if (p->y != q->y) return p->y < q->y ? -1 : 1;
  return 0;
}

// Both ends are inclusive: start 3 and end 7 give 5 entries. The array passed in must be null or a
// block that realloc accepts, with its entry count in count; a block of the right size is refilled
// in place.
int FgsShapeBuildPointIndex(const FgShape* shape, int32_t start, int32_t end, FgsPointIndexEntry** array,
                            int32_t* count) {
  if (array == nullptr || count == nullptr || shape == nullptr || shape->points == nullptr)
    return FG_NULL_POINTER;
  // An empty shape is turned away here too, since end is at least 0 and so not below num_points.
  if (start < 0 || end < start || end >= shape->num_points || shape->num_points > shape->capacity)
    return FG_INVALID_PARAM;
  const int32_t n = end - start + 1;
  const size_t bytes = static_cast<size_t>(n) * sizeof(FgsPointIndexEntry);
  if (*array == nullptr || *count != n) {
    auto* grown = static_cast<FgsPointIndexEntry*>(std::realloc(*array, bytes));
    // A failed realloc leaves the old block alive, so array and count still describe it.
    if (grown == nullptr) return FG_OUT_OF_MEMORY;
    *array = grown;
  }
  *count = n;
  FgsPointIndexEntry* entries = *array;
  for (int32_t i = 0; i < n; ++i) {
    entries[i] = FgsPointIndexEntry{shape->points[start + i].x, shape->points[start + i].y, start + i};
  }
  std::sort(entries, entries + n, entryLess);
  return FG_SUCCESS;
}

// Needs the exact entry, not just the point, and then walks on to the last copy. With (5,5,0),
// (5,5,4) and (9,1,2), asking for 5, 5, 0 answers index 4, while 5, 5, 1 answers FG_FALSE.
int FgsShapeFindInPointIndex(const FgShape* /*shape*/, int32_t x, int32_t y, int32_t index,
                             const FgsPointIndexEntry* array, int32_t count, FgsPointIndexEntry* out) {
  if (array == nullptr || out == nullptr) return FG_NULL_POINTER;
  if (count < 1) return FG_FALSE;
  const FgsPointIndexEntry key{x, y, index};
  const FgsPointIndexEntry* end = array + count;
  const FgsPointIndexEntry* hit = std::lower_bound(array, end, key, entryLess);
  if (hit == end || FgsPointIndexCompare(hit, &key) != 0) return FG_FALSE;
  while (hit + 1 != end && hit[1].x == x && hit[1].y == y) ++hit;
  *out = *hit;
  return FG_SUCCESS;
}

}  // extern "C"

namespace vak::geometry::detail {

PointIndex::~PointIndex() { std::free(entries); }

bool PointIndex::build(const FgShape* s, int32_t start, int32_t end) {
  return FgsShapeBuildPointIndex(s, start, end, &entries, &count) == FG_SUCCESS;
}

int32_t ringEnd(const FgShape* s, int32_t i, int32_t e, const FgsPointIndexEntry* index, int32_t count) {
  if (index != nullptr) {
    FgsPointIndexEntry hit;
    // An index built over a wider range can answer a copy past e; such a hit is dropped and the
    // scan decides, as it does without an index.
    if (FgsShapeFindInPointIndex(s, s->points[i].x, s->points[i].y, i, index, count, &hit) == FG_SUCCESS &&
        hit.index <= e) {
      return hit.index;
    }
  }
  return ringEndScan(s, i, e);
}

}  // namespace vak::geometry::detail
