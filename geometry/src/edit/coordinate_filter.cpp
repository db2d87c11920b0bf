// Thinning of paths and rings (farthest-point splitting on an explicit stack)
// and the longest segment of a shape.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "geometry/filter.h"
#include "geometry/measure.h"
#include "shape/shape_internal.h"

using vak::geometry::detail::ringEndScan;

namespace {

double sq(double v) { return v * v; }

double squaredDistance(const POINT& a, const POINT& b) {
  return sq(static_cast<double>(a.x) - b.x) + sq(static_cast<double>(a.y) - b.y);
}

// Squared distance of p from the segment a-b: to the perpendicular foot when
// it lies within the segment's box, else to the nearer end.
double segmentDistance(const POINT& a, const POINT& b, const POINT& p) {
  const POINT seg[2] = {a, b};
  POINT foot{0, 0};
  if (FgsPerpendicularFoot(seg, &p, &foot)) return squaredDistance(p, foot);
  return std::min(squaredDistance(p, a), squaredDistance(p, b));
}

double clampTolerance(double t) {
  if (!(t > 0.0)) return 0.0;
  return std::min(t, 2147483647.0);
}

// Thins points[0..count-1] and writes the positions kept, in order, into
// `kept`. A ring (first point equal to the last) follows the ring rule: it is
// split at the point farthest from its end, and it may start at its second
// kept point when its own start lies on the chord around it. Returns the
// number kept; 0 when a ring collapses.
int32_t filterPath(const POINT* pts, int32_t count, double tolerance, bool ring, std::vector<int32_t>& kept) {
  kept.clear();
  if (count <= 0) return 0;
  const double t2 = tolerance * tolerance;
  const int32_t last = count - 1;
  std::vector<int32_t> stack;
  stack.push_back(0);
  if (ring) {
    int32_t split = -1;
    double best = t2;
    for (int32_t i = 1; i < last; ++i) {
      const double d = squaredDistance(pts[i], pts[last]);
      if (d > best) {
        best = d;
        split = i;
      }
    }
    if (split < 0) return 0;
    stack.push_back(split);
  }
  // The kept list grows from the end of the path back to its start.
  std::vector<int32_t> rev;
  rev.push_back(last);
  if (last == 0) {
    kept.push_back(0);
    return 1;
  }
  while (!stack.empty()) {
    const int32_t a = stack.back();
    const int32_t b = rev.back();
    int32_t far = -1;
    double best = t2;
    for (int32_t i = a + 1; i < b; ++i) {
      const double d = segmentDistance(pts[a], pts[b], pts[i]);
      if (d > best) {
        best = d;
        far = i;
      }
    }
    if (far >= 0) {
      stack.push_back(far);
    } else {
      stack.pop_back();
      rev.push_back(a);
    }
  }
  kept.assign(rev.rbegin(), rev.rend());
  if (!ring) return static_cast<int32_t>(kept.size());
  const size_t k = kept.size();
  if (k < 4) return 0;
  const POINT& s = pts[kept[0]];
  const POINT seg[2] = {pts[kept[k - 2]], pts[kept[1]]};
  POINT foot{0, 0};
  if (FgsPerpendicularFoot(seg, &s, &foot) && squaredDistance(s, foot) <= t2) {
    if (k < 5) return 0;
    // The ring starts and ends at its second kept point.
    kept.erase(kept.begin());
    kept.back() = kept.front();
  }
  return static_cast<int32_t>(kept.size());
}

int32_t longSegRun(const POINT* pts, int32_t first, int32_t last, double& best) {
  int32_t found = -1;
  for (int32_t i = first; i < last; ++i) {
    const double d = squaredDistance(pts[i], pts[i + 1]);
    if (d > best) {
      best = d;
      found = i;
    }
  }
  return found;
}

}  // namespace

extern "C" {

int32_t FgsFilterPoints(const POINT* points, int32_t count, POINT* kept, double tolerance) {
  if (points == nullptr || kept == nullptr) return FG_NULL_POINTER;
  try {
    std::vector<int32_t> idx;
    const int32_t n = filterPath(points, count, clampTolerance(tolerance), false, idx);
    for (int32_t i = 0; i < n; ++i) kept[i] = points[idx[static_cast<size_t>(i)]];
    return n;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

int32_t FgsFilter(FgShape* s, double tolerance) {
  if (s == nullptr || s->points == nullptr) return FG_NULL_POINTER;
  const int kind = s->entity & 0xff;
  if (kind != FG_SHAPE_LINE && kind != FG_SHAPE_SIMPLE_LINE && kind != FG_SHAPE_AREA)
    return FG_INVALID_ENTITY;
  if (s->num_points < 0 || s->num_points > s->capacity) return FG_INTEGRITY_ERROR;
  const double t = clampTolerance(tolerance);
  const bool area = kind == FG_SHAPE_AREA;
  try {
    std::vector<int32_t> kept;
    std::vector<POINT> tp;
    std::vector<int32_t> tz, tm;
    int32_t w = 0;  // next position written
    int32_t parts = 0;
    auto writeBack = [&](int32_t from, const std::vector<int32_t>& idx) {
      tp.clear();
      tz.clear();
      tm.clear();
      for (const int32_t i : idx) {
        tp.push_back(s->points[from + i]);
        if (s->zvals != nullptr) tz.push_back(s->zvals[from + i]);
        if (s->mvals != nullptr) tm.push_back(s->mvals[from + i]);
      }
      for (size_t i = 0; i < tp.size(); ++i, ++w) {
        s->points[w] = tp[i];
        if (s->zvals != nullptr) s->zvals[w] = tz[i];
        if (s->mvals != nullptr) s->mvals[w] = tm[i];
      }
    };
    const int32_t n = s->num_points;
    int32_t b = 0;
    for (int32_t i = 0; i <= n; ++i) {
      if (i < n && !vak::geometry::isSeparator(s->points[i])) continue;
      const int32_t e = i - 1;  // the part is b..e
      if (e >= b) {
        // A separator before every part but the first; its z and measure
        // slots are left as they are.
        if (parts++ > 0) s->points[w++] = vak::geometry::kSeparator;
        if (!area) {
          if (filterPath(s->points + b, e - b + 1, t, false, kept) <= 0) return FG_INTEGRITY_ERROR;
          writeBack(b, kept);
        } else {
          for (int32_t r = b; r <= e;) {
            const int32_t j = ringEndScan(s, r, e);
            if (j == r) return FG_RING_NOT_CLOSED;
            if (filterPath(s->points + r, j - r + 1, t, true, kept) <= 0) return FG_INTEGRITY_ERROR;
            writeBack(r, kept);
            r = j + 1;
          }
        }
      }
      b = i + 1;
    }
    return w;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

int32_t FgsLongSeg(const FgShape* s) {
  if (s == nullptr || s->points == nullptr || s->num_points < 2 || s->num_points > s->capacity) return -1;
  const int kind = s->entity & 0xff;
  if (kind != FG_SHAPE_LINE && kind != FG_SHAPE_SIMPLE_LINE && kind != FG_SHAPE_AREA) return -1;
  double best = 0.0;
  int32_t found = -1;
  const int32_t n = s->num_points;
  int32_t b = 0;
  for (int32_t i = 0; i <= n; ++i) {
    if (i < n && !vak::geometry::isSeparator(s->points[i])) continue;
    const int32_t e = i - 1;
    if (kind != FG_SHAPE_AREA) {
      if (const int32_t f = longSegRun(s->points, b, e, best); f >= 0) found = f;
    } else {
      for (int32_t r = b; r < e;) {
        const int32_t j = ringEndScan(s, r, e);
        if (j == r) break;  // the part closes no further ring
        if (const int32_t f = longSegRun(s->points, r, j, best); f >= 0) found = f;
        r = j + 1;
      }
    }
    b = i + 1;
  }
  return found;
}

}  // extern "C"
