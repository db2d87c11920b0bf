// Ordering closed rings by nesting (FgsOrderRings): rings in any order
// become parts, the largest outer ring first, each followed by the rings it
// holds directly (each behind a (-1, -1) marker, which FgsNvelop removes). An
// island's island is an outer ring again and starts a part of its own. The
// rings keep their directions: orienting them is left to verification.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "geometry/measure.h"
#include "geometry/rings.h"
#include "verify/ring_buffer.h"

using vak::geometry::detail::RingBuffer;
using vak::geometry::detail::writeBack;

namespace {

struct RingRecord {
  int32_t first;
  int32_t last;
  ENVELOPE box;
  size_t container;  // index + 1 into the sorted records; 0 for none
  int role;          // 2 outer, 1 island
  double area;       // absolute
};

bool holds(const ENVELOPE& outer, const ENVELOPE& inner) {
  return outer.minx <= inner.minx && outer.miny <= inner.miny && outer.maxx >= inner.maxx &&
         outer.maxy >= inner.maxy;
}

// Midpoint of the ring's first segment whose midpoint is neither end.
POINT testPoint(const FgShape& s, const RingRecord& r) {
  for (int32_t i = r.first; i < r.last; ++i) {
    const POINT& p = s.points[i];
    const POINT& q = s.points[i + 1];
    const POINT mid{static_cast<int32_t>((int64_t{p.x} + q.x) / 2),
                    static_cast<int32_t>((int64_t{p.y} + q.y) / 2)};
    if (!(mid.x == p.x && mid.y == p.y) && !(mid.x == q.x && mid.y == q.y)) return mid;
  }
  return s.points[r.first];
}

}  // namespace

extern "C" {

namespace {
int orderRings(FgShape* shape);
}

int FgsOrderRings(FgShape* shape) {
  try {
    return orderRings(shape);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"

namespace {

int orderRings(FgShape* shape) {
  if (shape == nullptr || shape->points == nullptr) return FG_NULL_POINTER;
  FgShape& s = *shape;
  if (s.num_points < 1 || s.num_points > s.capacity) return FG_RING_NOT_CLOSED;
  for (int32_t i = 0; i < s.num_points; ++i) {
    if (s.points[i].x < 0 || s.points[i].y < 0) return FG_NEGATIVE_COORDINATE;
  }
  // Rings: each ends at the first later copy of its first point.
  std::vector<RingRecord> rings;
  for (int32_t i = 0; i < s.num_points;) {
    int32_t j = i + 1;
    while (j < s.num_points && !(s.points[j].x == s.points[i].x && s.points[j].y == s.points[i].y)) ++j;
    if (j == s.num_points || j == i + 1) return FG_RING_NOT_CLOSED;
    ENVELOPE box{s.points[i].x, s.points[i].y, s.points[i].x, s.points[i].y};
    for (int32_t k = i; k <= j; ++k) {
      box.minx = std::min(box.minx, s.points[k].x);
      box.miny = std::min(box.miny, s.points[k].y);
      box.maxx = std::max(box.maxx, s.points[k].x);
      box.maxy = std::max(box.maxy, s.points[k].y);
    }
    rings.push_back(RingRecord{i, j, box, 0, 2, std::fabs(FgsShellArea(s.points + i, s.points + j))});
    i = j + 1;
  }
  if (rings.size() == 1 && rings[0].last == s.num_points - 1) {
    s.envelope = rings[0].box;
    s.entity = FG_SHAPE_AREA;
    return FG_SUCCESS;
  }
  // Rings of fewer than four points are dropped.
  rings.erase(
      std::remove_if(rings.begin(), rings.end(), [](const RingRecord& r) { return r.last - r.first < 3; }),
      rings.end());
  std::stable_sort(rings.begin(), rings.end(),
                   [](const RingRecord& a, const RingRecord& b) { return a.area < b.area; });

  for (size_t k = rings.size(); k-- > 0;) {
    RingRecord& r = rings[k];
    const POINT t = testPoint(s, r);
    for (size_t c = k + 1; c < rings.size(); ++c) {
      const RingRecord& o = rings[c];
      if (holds(o.box, r.box) && FgsPointInPoints(&t, s.points + o.first, s.points + o.last) == 1) {
        r.container = c + 1;
        if (o.role == 2) r.role = 1;
        break;
      }
    }
  }

  RingBuffer out(s);
  ENVELOPE env{2147483647, 2147483647, 0, 0};
  bool anyBox = false;
  int32_t partsWritten = 0;
  auto copy = [&](const RingRecord& r) {
    for (int32_t i = r.first; i <= r.last; ++i) out.append(s, i);
    if (!anyBox) {
      env = r.box;
      anyBox = true;
    } else {
      env.minx = std::min(env.minx, r.box.minx);
      env.miny = std::min(env.miny, r.box.miny);
      env.maxx = std::max(env.maxx, r.box.maxx);
      env.maxy = std::max(env.maxy, r.box.maxy);
    }
  };
  for (size_t k = rings.size(); k-- > 0;) {
    if (rings[k].role != 2) continue;
    if (partsWritten > 0) out.appendMark(POINT{-1, 0}, 0, -1);
    ++partsWritten;
    copy(rings[k]);
    for (size_t c = k; c-- > 0;) {
      if (rings[c].container != k + 1 || rings[c].role != 1) continue;
      out.appendMark(POINT{-1, -1}, 0, 0);
      copy(rings[c]);
    }
  }
  if (const int rc = writeBack(s, out); rc != FG_SUCCESS) return rc;
  s.entity = partsWritten >= 2 ? FG_SHAPE_MULTIAREA : FG_SHAPE_AREA;
  s.envelope = env;
  return FG_SUCCESS;
}

}  // namespace
