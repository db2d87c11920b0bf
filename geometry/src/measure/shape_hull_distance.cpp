// The public distance and convex hull operations on whole shapes: argument
// checks, cached envelopes, the engines, and the conversion of the distance
// to plane units.

#include <cstdlib>

#include "geometry/coordref.h"
#include "geometry/envelope.h"
#include "geometry/hull.h"
#include "geometry/units.h"
#include "geometry/verify.h"

namespace {

bool sameRefs(const FgShape* a, const FgShape* b) { return FgCoordRefIsEqual(a->coordref, b->coordref) != 0; }

}  // namespace

extern "C" {

int FgShapeCalculateDistance(FgShape* first, FgShape* second, double* distance, int solid) {
  if (!FgsShapeIsActive(first) || !FgsShapeIsActive(second)) return FG_INVALID_SHAPE;
  if (distance == nullptr) return FG_NULL_POINTER;
  // The distance is taken between raw system coordinates and converted with the first shape's
  // units alone, which is meaningful only when both references agree.
  if (!sameRefs(first, second)) return FG_COORDREFS_DIFFER;
  *distance = 0.0;
  // A nil shape gives distance 0 with success, so callers cannot tell it from shapes that touch.
  if (first->entity == FG_SHAPE_NIL || second->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  double d = 0.0;
  if (const int rc = FgsShapeDistance(first, second, &d, solid); rc != FG_SUCCESS) return rc;
  const FgCoordRef* ref = first->coordref;
  double plane = 0.0;
  // The origin is 0.0 because a distance is a difference, to which no false origin applies.
  if (const int rc = FgsDistanceToPlane(0.0, ref->xyunits, ref->xyround, ref->xyhalf, d, &plane);
      rc != FG_SUCCESS)
    return rc;
  *distance = plane;
  return FG_SUCCESS;
}

int FgShapeGenerateConvexHull(FgShape* source, FgShape* target) {
  if (!FgsShapeIsActive(source) || !FgsShapeIsActive(target)) return FG_INVALID_SHAPE;
  if (FgsShapeIsReadOnlyFlagSet(target)) return FG_READ_ONLY;
  // The source is checked before the target is emptied, so a failure here leaves the target as it
  // was.
  if (!FgsShapeIsExtentFlagSet(source)) {
    const int rc = FgsNvelop(source);
    if (rc == FG_FALSE) return FG_INTEGRITY_ERROR;
    if (rc != FG_SUCCESS) return rc;
    FgsShapeSetExtentFlag(source, 1);
  }
  FgsShapeMakeEmpty(target);
  // Widened before doubling: 1.2e9 points would need 2.4e9 entries, more than an int32_t holds.
  const int64_t room = int64_t{source->num_points} * 2;
  if (room > INT32_MAX) return FG_TOO_MANY_POINTS;
  if (const int rc = FgsShapeAllocate(target, static_cast<int32_t>(room), 0, 0); rc != FG_SUCCESS) return rc;
  // The hull carries neither z nor measures.
  std::free(target->zvals);
  // Cleared after the free, so that later code sees no z array and does not free it again.
  target->zvals = nullptr;
  std::free(target->mvals);
  target->mvals = nullptr;
  int rc = FgsConvexHull(source, target);
  if (rc == FG_SUCCESS) rc = FgsShapeVerify(target);
  // A broken hull is reported as an invalid result, to keep it apart from the integrity error of a
  // bad source above.
  if (rc == FG_FALSE || rc == FG_INTEGRITY_ERROR) rc = FG_INVALID_RESULT;
  if (rc != FG_SUCCESS) {
    FgsShapeMakeEmpty(target);
    return rc;
  }
  // Copied last, so the target takes over the source's reference only once the hull has been
  // verified.
  FgsCoordRefMemcpy(target->coordref, source->coordref);
  return FG_SUCCESS;
}

}  // extern "C"
