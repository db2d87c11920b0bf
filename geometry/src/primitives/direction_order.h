// Exact order of directions by their angle, on integer coordinates.
//
// Directions are ranked as atan2 ranks them, from just above -pi up to pi:
// the lower half-plane (dy < 0, and the positive x axis) before the upper
// one (dy > 0, and the negative x axis), and inside one half by the sign of
// the cross product. Differences of int32 coordinates need 33 bits and their
// products 66, so the cross product is taken in 128 bits: nearly parallel
// directions that atan2 rounds to one double still come apart.
#pragma once

#include <cstdint>

#include "geometry/types.h"

namespace vak::geometry {

struct Direction {
  int64_t dx = 0, dy = 0;
  Direction(const POINT& from, const POINT& to) : dx(int64_t{to.x} - from.x), dy(int64_t{to.y} - from.y) {}
  Direction(int64_t x, int64_t y) : dx(x), dy(y) {}
};

inline bool upperHalf(const Direction& d) { return d.dy > 0 || (d.dy == 0 && d.dx < 0); }

// -1, 0 or 1 as a's angle is below, equal to or above b's.
inline int compareAngles(const Direction& a, const Direction& b) {
  const bool ua = upperHalf(a), ub = upperHalf(b);
  if (ua != ub) return ua ? 1 : -1;
  const __int128 cross = static_cast<__int128>(a.dx) * b.dy - static_cast<__int128>(a.dy) * b.dx;
  return cross > 0 ? -1 : (cross < 0 ? 1 : 0);
}

}  // namespace vak::geometry
