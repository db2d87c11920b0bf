// FgShapeFindAlong and FgShapeFindBetween: where a shape's measures equal a
// value or lie in a range.
//
// A run is a whole part of a line or one ring of an area (a ring ends at the
// last point of its part equal to its first point); each run is walked
// segment by segment. A segment with a missing measure (-1) finds nothing.
// Points found go to the point result (with z, interpolated inside a
// segment); stretches found go to the line result, a new part starting
// wherever a stretch does not continue the previous one. Both results are
// verified, which also drops the point a stretch repeats where two
// neighbouring segments both lie in it.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/measure_ops.h"
#include "geometry/units.h"
#include "measure/measure_internal.h"
#include "overlay/set_internal.h"

using namespace vak::geometry;
using namespace vak::geometry::measures;
using vak::geometry::setops::isShape;
using vak::geometry::setops::verifyResult;

namespace vak::geometry::measures {

int32_t roundAway(double v) { return static_cast<int32_t>(v >= 0.0 ? v + 0.5 : v - 0.5); }

Vertex vertexAt(const FgShape* s, int32_t i) {
  return Vertex{s->points[i], s->zvals != nullptr ? s->zvals[i] : 0, s->mvals[i]};
}

Vertex interpolateAt(const Vertex& p, const Vertex& q, int32_t t) {
  const double r = (static_cast<double>(t) - p.m) / (static_cast<double>(q.m) - p.m);
  return Vertex{POINT{p.p.x + roundAway((static_cast<double>(q.p.x) - p.p.x) * r),
                      p.p.y + roundAway((static_cast<double>(q.p.y) - p.p.y) * r)},
                p.z + roundAway(r * (static_cast<double>(q.z) - p.z)), t};
}

int forEachRun(const FgShape* s, const std::function<int(int32_t, int32_t)>& run,
               const std::function<void()>& part) {
  const bool area = (s->entity & FG_SHAPE_AREA) != 0;
  int32_t start = 0;
  while (start < s->num_points) {
    if (start > 0 && part) part();
    int32_t end = start;
    while (end < s->num_points && !(s->points[end].x == -1 && s->points[end].y == 0)) ++end;
    if (end == start) return FG_INTEGRITY_ERROR;  // a part without points
    if (!area) {
      if (const int rc = run(start, end - 1); rc != FG_SUCCESS) return rc;
    } else {
      for (int32_t r = start; r < end;) {
        int32_t last = end - 1;
        while (last > r && !(s->points[last].x == s->points[r].x && s->points[last].y == s->points[r].y))
          --last;
        if (last == r) return FG_INTEGRITY_ERROR;  // the ring does not close
        if (const int rc = run(r, last); rc != FG_SUCCESS) return rc;
        r = last + 1;
      }
    }
    start = end + 1;
  }
  return FG_SUCCESS;
}

}  // namespace vak::geometry::measures

namespace {

// A result being collected: points with z and measures.
struct Collected {
  std::vector<Vertex> v;
  bool multipart = false;

  void add(const Vertex& x) { v.push_back(x); }
  // Starts a new part when something is there already.
  void newPart() {
    if (v.empty()) return;
    v.push_back(Vertex{POINT{-1, 0}, 0, 0});
    multipart = true;
  }
};

struct Found {
  Collected points;
  Collected lines;
};

// Writes a collected result into a new shape under `ref` and verifies it.
int makeResult(const Collected& c, int16_t kind, const FgShape* input, FgShape** out) {
  FgShape* s = nullptr;
  if (FgShapeCreate(input->coordref, &s) != FG_SUCCESS || s == nullptr) return FG_OUT_OF_MEMORY;
  ShapePtr owned(s);
  const auto n = static_cast<int32_t>(c.v.size());
  if (const int rc = FgsShapeAllocate(s, n, input->zvals != nullptr ? 1 : 0, 1); rc != FG_SUCCESS) return rc;
  for (int32_t i = 0; i < n; ++i) {
    const Vertex& x = c.v[static_cast<size_t>(i)];
    s->points[i] = x.p;
    if (s->zvals != nullptr) s->zvals[i] = x.z;
    s->mvals[i] = x.m;
  }
  s->num_points = n;
  const bool multi = kind == FG_SHAPE_POINT ? n > 1 : c.multipart;
  s->entity = static_cast<int16_t>(kind | (multi ? FG_SHAPE_MULTIPART : 0));
  if (const int rc = verifyResult(s); rc != FG_SUCCESS) return rc;
  *out = owned.release();
  return FG_SUCCESS;
}

// Hands out the found shapes: the points first, then the lines.
int handOut(const Found& f, const FgShape* input, int32_t* count, FgShape*** shapes) {
  const int32_t n = (f.points.v.empty() ? 0 : 1) + (f.lines.v.empty() ? 0 : 1);
  if (n == 0) return FG_SUCCESS;
  auto** array = static_cast<FgShape**>(std::calloc(static_cast<size_t>(n), sizeof(FgShape*)));
  if (array == nullptr) return FG_OUT_OF_MEMORY;
  int rc = FG_SUCCESS;
  int32_t k = 0;
  if (!f.points.v.empty()) rc = makeResult(f.points, FG_SHAPE_POINT, input, &array[k++]);
  if (rc == FG_SUCCESS && !f.lines.v.empty()) rc = makeResult(f.lines, FG_SHAPE_LINE, input, &array[k++]);
  if (rc != FG_SUCCESS) {
    FgShapeFreeArray(n, array);
    return rc;
  }
  *count = n;
  *shapes = array;
  return FG_SUCCESS;
}

bool isPointKind(const FgShape* s) { return (s->entity & 0xff) == FG_SHAPE_POINT; }

int findAlong(const FgShape* s, int32_t m, Found& f) {
  if (isPointKind(s)) {
    for (int32_t i = 0; i < s->num_points; ++i)
      if (s->mvals[i] == m) f.points.add(vertexAt(s, i));
    return FG_SUCCESS;
  }
  return forEachRun(s, [&](int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i) {
      const Vertex a = vertexAt(s, i), b = vertexAt(s, i + 1);
      if (a.m == -1 || b.m == -1) continue;
      if ((a.m < m && b.m < m) || (a.m > m && b.m > m)) continue;
      if (a.m == m && b.m == m) {
        if (i == first || s->mvals[i - 1] != m) f.lines.newPart();
        f.lines.add(a);
        f.lines.add(b);
      } else if (a.m == m) {
        if (i == first || s->mvals[i - 1] != m) f.points.add(a);
      } else if (b.m != m) {
        f.points.add(interpolateAt(a, b, m));
      }
    }
    if (last > first && s->mvals[last] == m && s->mvals[last - 1] != m) f.points.add(vertexAt(s, last));
    if (last == first && s->mvals[last] == m) f.points.add(vertexAt(s, last));
    return FG_SUCCESS;
  });
}

int findBetween(const FgShape* s, int32_t lo, int32_t hi, Found& f) {
  if (isPointKind(s)) {
    for (int32_t i = 0; i < s->num_points; ++i)
      if (s->mvals[i] != -1 && s->mvals[i] >= lo && s->mvals[i] <= hi) f.points.add(vertexAt(s, i));
    return FG_SUCCESS;
  }
  return forEachRun(s, [&](int32_t first, int32_t last) {
    bool carry = false;  // the last piece reached this segment's first point
    // Writes a piece from `from` to `to`; `atStart` when it begins at the
    // segment's first point, `reaches` when it ends at its last.
    auto piece = [&](const Vertex& from, const Vertex& to, bool atStart, bool reaches) {
      if (carry && atStart) {
        f.lines.add(to);
      } else {
        f.lines.newPart();
        f.lines.add(from);
        f.lines.add(to);
      }
      carry = reaches;
    };
    for (int32_t i = first; i < last; ++i) {
      const Vertex a = vertexAt(s, i), b = vertexAt(s, i + 1);
      if (a.m == -1 || b.m == -1) continue;  // passed over, the piece goes on
      const int32_t low = std::min(a.m, b.m), high = std::max(a.m, b.m);
      const bool rising = a.m < b.m;
      if (high < lo || low > hi) {
        carry = false;
      } else if (low == high || (lo <= low && high <= hi)) {
        piece(a, b, true, true);
      } else if (low < lo && high > hi) {
        piece(interpolateAt(a, b, rising ? lo : hi), interpolateAt(a, b, rising ? hi : lo), false, false);
      } else if (lo <= low && low < hi && high > hi) {
        if (rising)
          piece(a, interpolateAt(a, b, hi), true, false);
        else
          piece(interpolateAt(a, b, hi), b, false, true);
      } else if (low < lo && high > lo && high <= hi) {
        if (rising)
          piece(interpolateAt(a, b, lo), b, false, true);
        else
          piece(a, interpolateAt(a, b, lo), true, false);
      } else if ((rising && a.m == hi) || (!rising && a.m == lo)) {
        if (!carry) f.points.add(a);
        carry = false;
      } else {
        carry = false;
      }
    }
    const int32_t lm = s->mvals[last];
    if (!carry && lm != -1 && (lm == lo || lm == hi)) f.points.add(vertexAt(s, last));
    return FG_SUCCESS;
  });
}

// The checks shared by both operations.
int checkFind(FgShape* shape, int32_t* count, FgShape*** shapes) {
  if (!isShape(shape)) return FG_INVALID_SHAPE;
  if (count == nullptr || shapes == nullptr) return FG_NULL_POINTER;
  return FG_SUCCESS;
}

bool nothingToFind(const FgShape* s) {
  return s->entity == FG_SHAPE_NIL || s->num_points <= 0 || s->mvals == nullptr;
}

int runFind(FgShape* shape, int32_t* count, FgShape*** shapes, const std::function<int(Found&)>& find) {
  if (shape->num_points > shape->capacity || shape->points == nullptr) return FG_INTEGRITY_ERROR;
  try {
    Found f;
    if (const int rc = find(f); rc != FG_SUCCESS) return rc;
    return handOut(f, shape, count, shapes);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // namespace

extern "C" {

int FgShapeFindAlong(FgShape* shape, double measure, int32_t* count, FgShape*** shapes) {
  if (const int rc = checkFind(shape, count, shapes); rc != FG_SUCCESS) return rc;
  *count = 0;
  *shapes = nullptr;
  // Not a number would convert to -1 and find the points without measure.
  if (std::isnan(measure)) return FG_INVALID_PARAM;
  if (nothingToFind(shape)) return FG_SUCCESS;
  const FgCoordRef* r = shape->coordref;
  if (r == nullptr) return FG_INVALID_COORDREF;
  int32_t m = 0;
  if (const int rc = FgsValueToSystem(r->falsem, r->munits, measure, &m); rc != FG_SUCCESS) return rc;
  return runFind(shape, count, shapes, [&](Found& f) { return findAlong(shape, m, f); });
}

int FgShapeFindBetween(FgShape* shape, double first, double second, int32_t* count, FgShape*** shapes) {
  if (const int rc = checkFind(shape, count, shapes); rc != FG_SUCCESS) return rc;
  if (std::isnan(first) || std::isnan(second)) return FG_INVALID_PARAM;
  const FgCoordRef* r = shape->coordref;
  if (r == nullptr) return FG_INVALID_COORDREF;
  first = std::max(first, r->falsem);
  second = std::max(second, r->falsem);
  if (first == second) return FgShapeFindAlong(shape, first, count, shapes);
  *count = 0;
  *shapes = nullptr;
  if (nothingToFind(shape)) return FG_SUCCESS;
  int32_t lo = 0, hi = 0;
  if (const int rc = FgsValueToSystem(r->falsem, r->munits, std::min(first, second), &lo); rc != FG_SUCCESS)
    return rc;
  if (const int rc = FgsValueToSystem(r->falsem, r->munits, std::max(first, second), &hi); rc != FG_SUCCESS)
    return rc;
  return runFind(shape, count, shapes, [&](Found& f) { return findBetween(shape, lo, hi, f); });
}

}  // extern "C"
