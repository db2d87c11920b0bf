// Point clean-up and envelope (FgsNvelop).
//
// Compaction drops repeated points (x, y and, with z, z equal; measures never
// compared), collapses doubled separators, removes the ring markers (-1, -1)
// left by ring ordering (the point after a run of markers is kept even when
// it repeats the previous one, so an island may start where its outer ring
// closed) and drops one trailing separator. Multipoints are never compacted.
// Verification compacts areas keeping the markers between rings of a part
// (nvelopKeepingRingMarkers): a run of markers becomes one, and markers at a
// part's start or end go, so every marker left stands between two rings.
// The count is written before the part checks, so a shape that fails them is
// still left compacted.

#include "geometry/envelope.h"
#include "shape/shape_internal.h"

namespace {

bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }
bool isMarker(const POINT& p) { return p.x == -1 && p.y == -1; }

int32_t minPartPoints(int kind) {
  switch (kind) {
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
      return 2;
    case FG_SHAPE_AREA:
      return 4;
    default:
      return 1;
  }
}

void moveEntry(FgShape* s, int32_t from, int32_t to) {
  s->points[to] = s->points[from];
  if (s->zvals) s->zvals[to] = s->zvals[from];
  if (s->mvals) s->mvals[to] = s->mvals[from];
}

int32_t compact(FgShape* s, bool keepMarkers) {
  const int32_t n = s->num_points;
  const bool hasZ = s->zvals != nullptr;
  int32_t last = 0;
  for (int32_t i = 1; i < n;) {
    if (isMarker(s->points[i])) {
      const int32_t marker = i;
      while (i < n && isMarker(s->points[i])) ++i;
      if (keepMarkers && i < n && !isSep(s->points[i]) && !isSep(s->points[last]) &&
          !isMarker(s->points[last]))
        moveEntry(s, marker, ++last);
      if (i < n) moveEntry(s, i++, ++last);
      continue;
    }
    const POINT& p = s->points[i];
    const POINT& k = s->points[last];
    const bool same = p.x == k.x && p.y == k.y && (!hasZ || isSep(k) || s->zvals[i] == s->zvals[last]);
    if (!same) moveEntry(s, i, ++last);
    ++i;
  }
  return last + 1;
}

int nvelop(FgShape* s, bool keepMarkers) {
  if (s == nullptr) return FG_NULL_POINTER;
  const int kind = s->entity & 0xff;
  if (kind == FG_SHAPE_NIL) {
    s->entity = FG_SHAPE_NIL;
    s->envelope = ENVELOPE{2147483647, 2147483647, 0, 0};
    s->num_points = 0;
    return FG_SUCCESS;
  }
  if (kind != FG_SHAPE_POINT && kind != FG_SHAPE_LINE && kind != FG_SHAPE_SIMPLE_LINE &&
      kind != FG_SHAPE_AREA)
    return FG_INVALID_ENTITY;
  if (s->num_points < 1) return FG_TOO_FEW_POINTS;
  if (s->points == nullptr) return FG_NULL_POINTER;
  if (s->num_points > s->capacity) return FG_INTEGRITY_ERROR;  // the count claims more than the arrays hold
  if (isSep(s->points[0])) return FG_MISPLACED_SEPARATOR;

  const bool hasZ = s->zvals != nullptr;
  const bool hasM = s->mvals != nullptr;
  ENVELOPE& env = s->envelope;
  env = ENVELOPE{s->points[0].x, s->points[0].y, s->points[0].x, s->points[0].y};
  s->zmin = s->zmax = hasZ ? s->zvals[0] : 0;
  s->mmin = s->mmax = hasM ? s->mvals[0] : -1;

  const bool pointKind = kind == FG_SHAPE_POINT;
  if (pointKind && s->num_points == 1) {
    s->entity = FG_SHAPE_POINT;
    return env.minx < 0 || env.miny < 0 ? FG_COORD_OUT_OF_BOUNDS : FG_SUCCESS;
  }
  keepMarkers = keepMarkers && kind == FG_SHAPE_AREA;
  int32_t count = pointKind ? s->num_points : compact(s, keepMarkers);
  if (count > 1 && isSep(s->points[count - 1])) --count;
  s->num_points = count;

  const int32_t minimum = minPartPoints(kind);
  int32_t partSize = 0;
  int32_t separators = 0;
  for (int32_t i = 0; i < count; ++i) {
    const POINT p = s->points[i];
    if (keepMarkers && isMarker(p) && i > 0) continue;
    if (isSep(p)) {
      if (pointKind) return FG_MISPLACED_SEPARATOR;
      if (partSize < minimum) return FG_TOO_FEW_POINTS;
      if (hasZ) s->zvals[i] = 0;
      if (hasM) s->mvals[i] = 0;
      ++separators;
      partSize = 0;
      continue;
    }
    ++partSize;
    if (p.x < env.minx)
      env.minx = p.x;
    else if (p.x > env.maxx)
      env.maxx = p.x;
    if (p.y < env.miny)
      env.miny = p.y;
    else if (p.y > env.maxy)
      env.maxy = p.y;
    if (hasZ) {
      const int32_t z = s->zvals[i];
      if (z < s->zmin)
        s->zmin = z;
      else if (z > s->zmax)
        s->zmax = z;
    }
    if (hasM) {
      const int32_t m = s->mvals[i];
      if (m >= 0) {
        if (s->mmin == -1) {
          s->mmin = s->mmax = m;
        } else if (m < s->mmin) {
          s->mmin = m;
        } else if (m > s->mmax) {
          s->mmax = m;
        }
      }
    }
  }
  if (!pointKind && partSize < minimum) return FG_TOO_FEW_POINTS;

  if (pointKind) {
    s->entity = count > 1 ? FG_SHAPE_MULTIPOINT : FG_SHAPE_POINT;
  } else if (separators > 0) {
    s->entity = static_cast<int16_t>(s->entity | FG_SHAPE_MULTIPART);
  } else {
    s->entity = static_cast<int16_t>(s->entity & ~FG_SHAPE_MULTIPART);
  }
  return env.minx < 0 || env.miny < 0 ? FG_COORD_OUT_OF_BOUNDS : FG_SUCCESS;
}

}  // namespace

namespace vak::geometry::detail {

int nvelopKeepingRingMarkers(FgShape* s) { return nvelop(s, true); }

}  // namespace vak::geometry::detail

extern "C" {

int FgsNvelop(FgShape* s) { return nvelop(s, false); }

}  // extern "C"
