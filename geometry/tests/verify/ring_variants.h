// Areas written ring after ring, the way other programs write them, and the
// variants of one layout (where each ring starts, its direction, the order
// of the islands) for the verification tests.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "test_shapes.h"

namespace vak::geometry::test {

using Ring = std::vector<POINT>;  // closed: the last point repeats the first
using Part = std::vector<Ring>;   // the outer ring first

// The parts' rings one after another; marked: a ring marker (-1, -1) between
// two rings of a part, as the readers write them.
inline std::vector<POINT> layout(const std::vector<Part>& parts, bool marked = false) {
  std::vector<POINT> pts;
  for (const Part& part : parts) {
    if (!pts.empty()) pts.push_back(POINT{-1, 0});
    for (size_t r = 0; r < part.size(); ++r) {
      if (marked && r > 0) pts.push_back(kRingMarker);
      pts.insert(pts.end(), part[r].begin(), part[r].end());
    }
  }
  return pts;
}

// The closed ring started at its vertex k.
inline Ring startedAt(const Ring& r, size_t k) {
  Ring out(r.begin() + static_cast<std::ptrdiff_t>(k), r.end() - 1);
  out.insert(out.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  return out;
}

inline bool pointLess(const POINT& a, const POINT& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

inline bool ringLess(const Ring& x, const Ring& y) {
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), pointLess);
}

// The rings of a verified area, each (without its closing point) turned to
// its least rotation, sorted; a ring that passes a vertex twice compares the
// same wherever it starts.
inline std::vector<Ring> ringsOf(const FgShape& s) {
  std::vector<Ring> rings;
  for (int32_t b = 0; b < s.num_points;) {
    if (s.points[b].x == -1 && s.points[b].y == 0) {
      ++b;
      continue;
    }
    int32_t e = b + 1;
    while (e < s.num_points && !(s.points[e] == s.points[b])) ++e;
    const Ring r(s.points + b, s.points + e);
    Ring least = r;
    for (size_t k = 1; k < r.size(); ++k) {
      Ring turned = r;
      std::rotate(turned.begin(), turned.begin() + static_cast<std::ptrdiff_t>(k), turned.end());
      if (ringLess(turned, least)) least = std::move(turned);
    }
    rings.push_back(std::move(least));
    b = e + 1;
  }
  std::sort(rings.begin(), rings.end(), ringLess);
  return rings;
}

inline ShapePtr areaOf(const std::vector<Part>& parts) {
  const std::vector<POINT> pts = layout(parts);
  auto s = makeShape();
  EXPECT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0), FG_SUCCESS);
  std::copy(pts.begin(), pts.end(), s->points);
  s->num_points = static_cast<int32_t>(pts.size());
  s->entity = FG_SHAPE_AREA;
  return s;
}

// Steps the counters (each below its limit) to the next combination; false
// after the last.
inline bool advance(std::vector<size_t>& counters, const std::vector<size_t>& limits) {
  for (size_t k = 0; k < counters.size(); ++k) {
    if (++counters[k] < limits[k]) return true;
    counters[k] = 0;
  }
  return false;
}

}  // namespace vak::geometry::test
