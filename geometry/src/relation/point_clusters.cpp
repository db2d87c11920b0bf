// Points of a point shape that lie inside an area, and the order of point
// records with optional z and measure keys.

#include "geometry/cluster.h"
#include "geometry/staged.h"

namespace {

// Calls take(i) for every point of `points` inside `area`, in order.
template <typename Take>
int insidePoints(FgShape* area, const FgShape* points, Take&& take) {
  if (area == nullptr || points == nullptr) return FG_NULL_POINTER;
  if ((area->entity & FG_SHAPE_AREA) == 0 || area->num_points < 4) return FG_FALSE;
  if ((points->entity & FG_SHAPE_POINT) == 0 || points->num_points < 1 || points->points == nullptr)
    return FG_FALSE;
  if (points->num_points > points->capacity) return FG_INTEGRITY_ERROR;
  // The left edge is the area's own, not that of the points: the inside test counts ring crossings
  // toward decreasing x, so the rings to the left of the points must be staged too. The other
  // three sides need reach only as far as the points do.
  const ENVELOPE box{area->envelope.minx, points->envelope.miny, points->envelope.maxx,
                     points->envelope.maxy};
  FgsStagedShape staged{};
  staged.shape = area;
  if (const int rc = FgsStageShape(&staged, &box); rc != FG_SUCCESS) return rc;
  int32_t count = 0;
  const ENVELOPE& env = area->envelope;
  for (int32_t i = 0; i < points->num_points; ++i) {
    const POINT& p = points->points[i];
    if (p.x < env.minx || p.x > env.maxx || p.y < env.miny || p.y > env.maxy) continue;
    if (FgsPointInArea(&p, &staged)) take(i, count++);
  }
  vak::geometry::releaseStaged(staged);
  return count;
}

}  // namespace

extern "C" {

// Moves the kept points to the front of the same arrays. The target never passes the source, so no
// entry is overwritten before it is read: with points 1 and 3 inside, 1 goes to 0 and 3 to 1.
// num_points keeps its old value; the result tells how many leading entries count.
int FgsPipClust(FgShape* area, FgShape* points) {
  return insidePoints(area, points, [&](int32_t i, int32_t to) {
    points->points[to] = points->points[i];
    if (points->zvals != nullptr) points->zvals[to] = points->zvals[i];
    if (points->mvals != nullptr) points->mvals[to] = points->mvals[i];
  });
}

// Leaves the points as they are and writes their indexes in ascending order. The array needs room
// for num_points entries, since all of them may lie inside.
int FgsClpip(FgShape* area, const FgShape* points, int32_t* indexes) {
  if (indexes == nullptr) return FG_NULL_POINTER;
  return insidePoints(area, points, [&](int32_t i, int32_t to) { indexes[to] = i; });
}

// Orders by x, then y, then z if bit 1 of the mask is set, then m if bit 2 is. Values are
// compared, not subtracted, so distant coordinates cannot overflow.
int FgsPMskComp(const void* a, const void* b, int mask) {
  const auto* p = static_cast<const FgsPointRecord*>(a);
  const auto* q = static_cast<const FgsPointRecord*>(b);
  auto cmp = [](int32_t u, int32_t v) { return u < v ? -1 : (u > v ? 1 : 0); };
  if (const int c = cmp(p->x, q->x); c != 0) return c;
  if (const int c = cmp(p->y, q->y); c != 0) return c;
  if ((mask & 1) != 0) {
    if (const int c = cmp(p->z, q->z); c != 0) return c;
  }
  if ((mask & 2) != 0) return cmp(p->m, q->m);
  return 0;
}

}  // extern "C"
