// Point indexes: the exported sorted index ((x, y, index) entries of an index
// range, ordered by x, y, index, so that the highest later copy of a point is
// found by one binary search), and the library's own hash index of last
// copies, which finds ring ends of long parts without a sort.

#include <algorithm>
#include <cstdlib>
#include <new>

#include "shape/shape_internal.h"

namespace {

// Answers where the last copy of a point lies, which is how a ring starting at that point finds
// its end. The sorted form is an array owned by the caller, and sorting and searching must use
// this same order. The hash form is built over one index range and then asked by lastCopy. Both
// ringEnd overloads try the index they are given and fall back to ringEndScan when it has no
// usable answer. An index holds copies of coordinates, so it must be rebuilt once the points
// change.
bool entryLess(const FgsPointIndexEntry& a, const FgsPointIndexEntry& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.index < b.index;
}

}  // namespace

extern "C" {

// Gives 0 only when x, y and index all agree, which FgsShapeFindInPointIndex relies on to tell an
// exact hit.
int FgsPointIndexCompare(const void* a, const void* b) {
  const auto* p = static_cast<const FgsPointIndexEntry*>(a);
  const auto* q = static_cast<const FgsPointIndexEntry*>(b);
  if (entryLess(*p, *q)) return -1;
  if (entryLess(*q, *p)) return 1;
  return 0;
}

// Ignores the index, so copies of one point compare equal. Comparing instead of subtracting avoids
// overflow for coordinates far apart.
int FgsPointKeyCompare(const void* a, const void* b) {
  const auto* p = static_cast<const FgsPointIndexEntry*>(a);
  const auto* q = static_cast<const FgsPointIndexEntry*>(b);
  if (p->x != q->x) return p->x < q->x ? -1 : 1;
  if (p->y != q->y) return p->y < q->y ? -1 : 1;
  return 0;
}

// The range includes both ends: 5 to 9 gives 5 entries. The array must be null or a block that
// realloc accepts, and its count must describe it, because a matching count means the block is
// reused as it is.
int FgsShapeBuildPointIndex(const FgShape* shape, int32_t start, int32_t end, FgsPointIndexEntry** array,
                            int32_t* count) {
  if (array == nullptr || count == nullptr || shape == nullptr || shape->points == nullptr)
    return FG_NULL_POINTER;
  if (start < 0 || end < start || end >= shape->num_points || shape->num_points > shape->capacity)
    return FG_INVALID_PARAM;
  const int32_t n = end - start + 1;
  const size_t bytes = static_cast<size_t>(n) * sizeof(FgsPointIndexEntry);
  if (*array == nullptr || *count != n) {
    auto* grown = static_cast<FgsPointIndexEntry*>(std::realloc(*array, bytes));
    // The caller's old block and count are still valid here, since realloc leaves the block alone
    // when it fails.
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

// The entry for this very point and index must be in the array, or the answer is FG_FALSE and out
// is untouched. With copies at 3, 8 and 12, asking for index 3 gives 12.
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

namespace {

uint64_t keyOf(const POINT& p) {
  // Going through uint32_t keeps a negative y from spreading sign bits over the x half.
  return (static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32) | static_cast<uint32_t>(p.y);
}

uint64_t slotOf(uint64_t key, uint64_t mask) {
  // The shift uses higher bits of the product, because its low bits depend only on the low bits of
  // the key. The mask must be a power of two less one.
  return ((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull >> 17) & mask;
}

}  // namespace

bool PointIndex::build(const FgShape* s, int32_t first, int32_t lastIndex) {
  if (s == nullptr || s->points == nullptr || first < 0 || lastIndex < first || lastIndex >= s->num_points)
    return false;
  const size_t n = static_cast<size_t>(lastIndex - first + 1);
  // At least half the slots stay empty, which is what ends the probing loops: 1000 points need
  // 2000 slots and get 2048.
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  try {
    keys.assign(size, 0);
    // An empty slot is known by -1 here and not by its key, because key 0 is the valid point (0,
    // 0).
    last.assign(size, -1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  mask = size - 1;
  for (int32_t i = first; i <= lastIndex; ++i) {
    const uint64_t key = keyOf(s->points[i]);
    uint64_t slot = slotOf(key, mask);
    while (last[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & mask;
    keys[slot] = key;
    last[slot] = i;  // ascending i: the last copy wins
  }
  start = first;
  end = lastIndex;
  return true;
}

// Needs the shape the index was built from. Within the built range the result is i itself when the
// point has no later copy.
int32_t PointIndex::lastCopy(const FgShape* s, int32_t i) const {
  if (i < start || i > end || last.empty()) return -1;
  const uint64_t key = keyOf(s->points[i]);
  for (uint64_t slot = slotOf(key, mask);; slot = (slot + 1) & mask) {
    if (last[slot] < 0) return -1;
    if (keys[slot] == key) return last[slot];
  }
}

int32_t ringEnd(const FgShape* s, int32_t i, int32_t e, const PointIndex* index) {
  if (index != nullptr) {
    const int32_t j = index->lastCopy(s, i);
    // A last copy beyond e may hide one inside the range: with copies at 40 and 90 and e at 50,
    // the index says 90 and the scan has to look for 40.
    if (j >= i && j <= e) return j;
  }
  return ringEndScan(s, i, e);
}

int32_t ringEnd(const FgShape* s, int32_t i, int32_t e, const FgsPointIndexEntry* index, int32_t count) {
  if (index != nullptr) {
    FgsPointIndexEntry hit;
    if (FgsShapeFindInPointIndex(s, s->points[i].x, s->points[i].y, i, index, count, &hit) == FG_SUCCESS &&
        hit.index <= e) {
      return hit.index;
    }
  }
  return ringEndScan(s, i, e);
}

}  // namespace vak::geometry::detail
