// Convex hull of a shape's points.
//
// The extreme points (those on the envelope) are taken in four groups, left,
// bottom, right and top, each sorted so that the list runs round the
// envelope counterclockwise. Runs on one side of the envelope are hull
// vertices as they stand; between two runs whose ends differ in x and y (a
// corner gap) only the points strictly right of the chord can be hull
// vertices, and only they are sorted and scanned. So the work is linear but
// for the extreme points and the points beyond each chord.

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "geometry/hull.h"
#include "geometry/measure.h"
#include "geometry/types.h"

namespace {

using vak::geometry::isSeparator;
using vak::geometry::samePoint;

enum Side { kLeft = 0, kBottom = 1, kRight = 2, kTop = 3 };

// The four point orders, each total on x then y.
bool before(Side order, const POINT& a, const POINT& b) {
  switch (order) {
    case kLeft:
      return a.x != b.x ? a.x < b.x : a.y > b.y;
    case kBottom:
      return a.x != b.x ? a.x < b.x : a.y < b.y;
    case kRight:
      return a.x != b.x ? a.x > b.x : a.y < b.y;
    default:
      return a.x != b.x ? a.x > b.x : a.y > b.y;
  }
}

Side sideOf(const POINT& p, const ENVELOPE& e) {
  if (p.x == e.minx) return kLeft;
  if (p.y == e.miny) return kBottom;
  if (p.x == e.maxx) return kRight;
  return kTop;
}

// The order of the candidates of a gap that ends at a point of side s: the
// order of the side before it.
Side gapOrder(Side s) {
  switch (s) {
    case kLeft:
      return kTop;
    case kBottom:
      return kLeft;
    case kRight:
      return kBottom;
    default:
      return kRight;
  }
}

struct Hull {
  const FgShape& src;
  FgShape& dst;
  bool z, m;
  int32_t count = 0;

  bool put(int32_t i) {
    if (count >= dst.capacity) return false;
    dst.points[count] = src.points[i];
    if (z) dst.zvals[count] = src.zvals[i];
    if (m) dst.mvals[count] = src.mvals[i];
    ++count;
    return true;
  }
};

// Whether the ring's points do not all lie on one line (exact: the cross
// products of int32 differences need 128 bits).
bool enclosesArea(const POINT* p, int32_t count) {
  for (int32_t i = 2; i < count; ++i) {
    const __int128 ax = int64_t{p[1].x} - p[0].x, ay = int64_t{p[1].y} - p[0].y;
    const __int128 bx = int64_t{p[i].x} - p[0].x, by = int64_t{p[i].y} - p[0].y;
    if (ax * by - ay * bx != 0) return true;
    if (ax == 0 && ay == 0) return enclosesArea(p + 1, count - 1);
  }
  return false;
}

}  // namespace

extern "C" {

int FgsConvexHull(const FgShape* source, FgShape* target) {
  if (source == nullptr || target == nullptr || source->points == nullptr || target->points == nullptr)
    return FG_NULL_POINTER;
  const int32_t n = source->num_points;
  if (n < 3) return FG_FALSE;
  if (n > source->capacity) return FG_INTEGRITY_ERROR;
  const ENVELOPE& env = source->envelope;
  const POINT* pts = source->points;
  try {
    // Work list: indexes of source points.
    std::vector<int32_t> list;
    list.reserve(static_cast<size_t>(n) * 2 + 1);
    for (int side = kLeft; side <= kTop; ++side) {
      const size_t from = list.size();
      for (int32_t i = 0; i < n; ++i) {
        const POINT& p = pts[i];
        if (isSeparator(p)) continue;
        bool in = false;
        switch (side) {
          case kLeft:
            in = p.x == env.minx;
            break;
          case kBottom:
            in = p.y == env.miny && p.x != env.minx;
            break;
          case kRight:
            in = p.x == env.maxx && p.y != env.miny;
            break;
          default:
            in = p.y == env.maxy && p.x != env.minx && p.x != env.maxx;
            break;
        }
        if (in) list.push_back(i);
      }
      std::sort(list.begin() + static_cast<ptrdiff_t>(from), list.end(),
                [&](int32_t a, int32_t b) { return before(static_cast<Side>(side), pts[a], pts[b]); });
    }
    if (list.size() < 2) return FG_FALSE;
    // Drop repeats; close the list with its first entry.
    std::vector<int32_t> ext;
    ext.reserve(list.size() + 1);
    for (const int32_t i : list)
      if (ext.empty() || !samePoint(pts[ext.back()], pts[i])) ext.push_back(i);
    const size_t closing = ext.size();
    ext.push_back(ext.front());

    Hull hull{*source, *target, source->zvals != nullptr && target->zvals != nullptr,
              source->mvals != nullptr && target->mvals != nullptr};
    std::vector<int32_t> gap;
    size_t k = 0;
    while (k < closing) {
      // The run of entries of one side.
      const Side side = sideOf(pts[ext[k]], env);
      if (!hull.put(ext[k])) return FG_INTEGRITY_ERROR;
      ++k;
      while (k < closing && sideOf(pts[ext[k]], env) == side) {
        if (!hull.put(ext[k])) return FG_INTEGRITY_ERROR;
        ++k;
      }
      POINT a = pts[ext[k - 1]];
      const POINT b = pts[ext[k]];
      if (a.x == b.x || a.y == b.y) continue;
      // Corner gap: the points beyond the chord, sorted, then B.
      gap.clear();
      for (int32_t i = 0; i < n; ++i)
        if (!isSeparator(pts[i]) && FgsPointSide(&a, &b, &pts[i]) < 0.0) gap.push_back(i);
      if (gap.empty()) continue;
      const Side order = gapOrder(sideOf(b, env));
      std::sort(gap.begin(), gap.end(), [&](int32_t u, int32_t v) { return before(order, pts[u], pts[v]); });
      gap.push_back(ext[k]);
      const size_t last = gap.size() - 1;
      size_t c = 0;
      while (c < last) {
        const POINT& cp = pts[gap[c]];
        if (samePoint(cp, a)) {
          ++c;
          continue;
        }
        size_t q = c + 1;
        while (q <= last && !(FgsPointSide(&a, &cp, &pts[gap[q]]) < 0.0)) ++q;
        if (q > last) {
          if (!hull.put(gap[c])) return FG_INTEGRITY_ERROR;
          a = cp;
          ++c;
        } else {
          c = q;
        }
      }
    }
    if (hull.count == 0) return FG_FALSE;
    if (!samePoint(target->points[hull.count - 1], target->points[0])) {
      if (!hull.put(ext.front())) return FG_INTEGRITY_ERROR;
    }
    // Points on one line (or one point) have no hull: the same refusal as
    // for too few points, not a flat ring for verification to refuse.
    if (!enclosesArea(target->points, hull.count)) return FG_FALSE;
    const int32_t count = hull.count;
    if (target->zvals != nullptr) {
      if (hull.z) {
        target->zvals[count - 1] = target->zvals[0];
      } else {
        std::fill(target->zvals, target->zvals + count, 0);
      }
    }
    if (target->mvals != nullptr && !hull.m) std::fill(target->mvals, target->mvals + count, -1);
    target->num_points = count;
    target->entity = FG_SHAPE_AREA;
    target->envelope = env;
    return FG_SUCCESS;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
