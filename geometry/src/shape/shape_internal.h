// Helpers shared by the shape routines of this library (not exported).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/shape.h"

namespace vak::geometry::detail {

inline bool isPointKind(const FgShape* s) { return (s->entity & FG_SHAPE_POINT) != 0; }
inline bool isAreaKind(const FgShape* s) { return (s->entity & FG_SHAPE_AREA) != 0; }

// The ring end of the ring starting at i in a part ending at e: the highest
// j, i < j <= e, with the same point as i; i itself when the ring does not
// close. Found by scanning down from e.
inline int32_t ringEndScan(const FgShape* s, int32_t i, int32_t e) {
  const POINT p = s->points[i];
  for (int32_t j = e; j > i; --j) {
    if (s->points[j].x == p.x && s->points[j].y == p.y) return j;
  }
  return i;
}

// The same through a sorted point index of the part; falls back to the scan
// when the look-up fails.
int32_t ringEnd(const FgShape* s, int32_t i, int32_t e, const FgsPointIndexEntry* index, int32_t count);

// The last copy of every point of a range start..end, in a hash table built
// in one pass (later copies overwrite earlier ones), so that ring ends of
// long parts are found without sorting the points.
struct PointIndex {
  std::vector<uint64_t> keys;
  std::vector<int32_t> last;  // -1: free slot
  uint64_t mask = 0;
  int32_t start = 0, end = -1;
  // Builds the index over start..end; false when it cannot be built.
  bool build(const FgShape* s, int32_t start, int32_t end);
  // The highest j, i <= j <= end, holding the point of i, or -1 when i lies
  // outside the range.
  int32_t lastCopy(const FgShape* s, int32_t i) const;
};

// ringEnd through the hash index (null: the scan).
int32_t ringEnd(const FgShape* s, int32_t i, int32_t e, const PointIndex* index);

// Calls fn(first, last) for every part: each point of a point shape, else the
// runs between separators (a part may be empty: last = first - 1).
template <typename Fn>
void forEachPart(const FgShape* s, Fn&& fn) {
  if (s->entity == FG_SHAPE_NIL || s->points == nullptr || s->num_points < 1) return;
  const int32_t n = s->num_points;
  if (isPointKind(s)) {
    for (int32_t i = 0; i < n; ++i) fn(i, i);
    return;
  }
  int32_t b = 0;
  for (int32_t i = 0; i <= n; ++i) {
    if (i == n || (s->points[i].x == -1 && s->points[i].y == 0)) {
      fn(b, i - 1);
      b = i + 1;
    }
  }
}

// Rounds a computed coordinate: add 0.5 and truncate toward zero, kept inside
// the int32 range.
inline int32_t roundCoord(double v) {
  const double d = v + 0.5;
  if (!(d > -2147483648.0)) return INT32_MIN;  // NaN lands here too
  if (d >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(d);
}

// Exact products of coordinate differences: a difference of two int32
// values takes 33 bits, the difference of two such products 67, so the
// cross product (u x v) is formed in 128-bit integers and its sign is exact
// at every coordinate.
using Wide = __int128;
inline Wide cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy) {
  return static_cast<Wide>(ux) * vy - static_cast<Wide>(uy) * vx;
}
inline int signOf(Wide v) { return (v > 0) - (v < 0); }

// FgsNvelop, except that an area keeps the ring markers (-1, -1) inside its
// parts (one between two rings; none at a part's start or end), so that
// FgsSplitRings reads its rings where they were written.
int nvelopKeepingRingMarkers(FgShape* s);

}  // namespace vak::geometry::detail
