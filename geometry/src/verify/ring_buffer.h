// A growing run of points with z and measures, in which ring routines build
// their output before it replaces a shape's points (not exported).
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/shape.h"

namespace vak::geometry::detail {

struct RingBuffer {
  bool hasZ = false;
  bool hasM = false;
  std::vector<POINT> points;
  std::vector<int32_t> z;
  std::vector<int32_t> m;

  explicit RingBuffer(const FgShape& s) : hasZ(s.zvals != nullptr), hasM(s.mvals != nullptr) {}

  size_t size() const { return points.size(); }
  void append(const FgShape& s, int32_t i) {
    points.push_back(s.points[i]);
    if (hasZ) z.push_back(s.zvals[i]);
    if (hasM) m.push_back(s.mvals[i]);
  }
  void appendFrom(const RingBuffer& o, size_t i) {
    points.push_back(o.points[i]);
    if (hasZ) z.push_back(o.z[i]);
    if (hasM) m.push_back(o.m[i]);
  }
  void appendMark(POINT p, int32_t zv, int32_t mv) {
    points.push_back(p);
    if (hasZ) z.push_back(zv);
    if (hasM) m.push_back(mv);
  }
  void clear() {
    points.clear();
    z.clear();
    m.clear();
  }
  // Reverses entries first .. last (inclusive) in every array.
  void reverse(size_t first, size_t last);
  // Signed area of the ring first .. last.
  double area(size_t first, size_t last) const;
  ENVELOPE box(size_t first, size_t last) const;
};

// Replaces the shape's points by the buffer's, growing its arrays first when
// they are too small; FG_OUT_OF_MEMORY or FG_TOO_MANY_POINTS on failure (the
// shape is then unchanged).
int writeBack(FgShape& s, const RingBuffer& out);

}  // namespace vak::geometry::detail
