// The output buffer of the ring routines and its write-back into a shape.

#include "verify/ring_buffer.h"

#include <algorithm>
#include <cstring>

#include "geometry/measure.h"

namespace vak::geometry::detail {

// Works on index ranges of a ring routine's output and finally copies the whole of it over a
// shape's arrays. Entry i of points, z and m belongs to one vertex, so a reversal turns every
// array in use alike. The write-back makes room first and sets the point count last.
void RingBuffer::reverse(size_t first, size_t last) {
  std::reverse(points.begin() + static_cast<ptrdiff_t>(first),
               points.begin() + static_cast<ptrdiff_t>(last) + 1);
  if (hasZ)
    std::reverse(z.begin() + static_cast<ptrdiff_t>(first), z.begin() + static_cast<ptrdiff_t>(last) + 1);
  if (hasM)
    std::reverse(m.begin() + static_cast<ptrdiff_t>(first), m.begin() + static_cast<ptrdiff_t>(last) + 1);
}

double RingBuffer::area(size_t first, size_t last) const {
  return FgsShellArea(&points[first], &points[last]);
}

ENVELOPE RingBuffer::box(size_t first, size_t last) const {
  // Returned as it is only for an empty range (first > last); otherwise the first point replaces
  // it.
  ENVELOPE b{2147483647, 2147483647, 0, 0};
  bool any = false;
  for (size_t i = first; i <= last; ++i) {
    const POINT& p = points[i];
    if (!any) {
      b = ENVELOPE{p.x, p.y, p.x, p.y};
      any = true;
      continue;
    }
    b.minx = std::min(b.minx, p.x);
    b.miny = std::min(b.miny, p.y);
    b.maxx = std::max(b.maxx, p.x);
    b.maxy = std::max(b.maxy, p.y);
  }
  return b;
}

int writeBack(FgShape& s, const RingBuffer& out) {
  // Keeps n + 12 within int32_t: the largest size let through, 2147483635, gives exactly
  // 2147483647.
  if (out.size() > 2147483647u - 12u) return FG_TOO_MANY_POINTS;
  const auto n = static_cast<int32_t>(out.size());
  if (n > s.capacity) {
    const int rc = FgsShapeAllocate(&s, n + 12, 0, 0);
    if (rc != FG_SUCCESS) return rc;
    if (n > s.capacity) return FG_TOO_MANY_POINTS;
  }
  // An empty buffer's data() may be null, which memcpy must not get; only the count changes then.
  if (n > 0) {
    std::memcpy(s.points, out.points.data(), out.size() * sizeof(POINT));
    if (s.zvals != nullptr && out.hasZ) std::memcpy(s.zvals, out.z.data(), out.size() * sizeof(int32_t));
    if (s.mvals != nullptr && out.hasM) std::memcpy(s.mvals, out.m.data(), out.size() * sizeof(int32_t));
  }
  s.num_points = n;
  return FG_SUCCESS;
}

}  // namespace vak::geometry::detail
