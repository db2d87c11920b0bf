// The label point of a shape and its thinned copy.

#include "geometry/build_ops.h"
#include "geometry/envelope.h"
#include "geometry/filter.h"
#include "geometry/measure.h"
#include "geometry/units.h"
#include "geometry/verify.h"

namespace {

// Computes one label position for a shape in plane units, or fills a second shape with a thinned
// copy of the first. Labels are found in system units, by a rule that depends on the kind of
// shape, and converted once at the end. The box needed for point shapes is worked out only when
// the extent flag shows it is not yet there. Thinning runs on the copy and must be followed by
// verification, which decides whether the copy is kept or emptied.
int ensureEnvelope(FgShape* shape) {
  if (FgsShapeIsExtentFlagSet(shape)) return FG_SUCCESS;
  if (const int rc = FgsNvelop(shape); rc != FG_SUCCESS) return rc;
  FgsShapeSetExtentFlag(shape, 1);
  return FG_SUCCESS;
}

// Half the difference, truncated, added to the first value (in 64 bits).
int32_t midway(int32_t a, int32_t b) { return static_cast<int32_t>(a + (int64_t{b} - a) / 2); }

}  // namespace

extern "C" {

int FgShapeGenerateLabelPoint(FgShape* shape, double* x, double* y) {
  if (!FgsShapeIsActive(shape)) return FG_INVALID_SHAPE;
  if (x == nullptr || y == nullptr) return FG_NULL_POINTER;
  if (const int rc = ensureEnvelope(shape); rc != FG_SUCCESS) return rc;
  POINT label{0, 0};
  switch (shape->entity & 0xff) {
    case FG_SHAPE_POINT: {
      if (shape->num_points < 1) return FG_INVALID_RESULT;
      const ENVELOPE& e = shape->envelope;
      // For a single point the box has no size, so the midpoint is the point itself; for several
      // it is the centre of their box.
      label = POINT{midway(e.minx, e.maxx), midway(e.miny, e.maxy)};
      break;
    }
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE: {
      if (shape->num_points < 2) return FG_INVALID_RESULT;
      const int32_t i = FgsLongSeg(shape);
      // A line whose points are all one point has no segment of length:
      // its label is that point.
      if (i < 0) {
        label = shape->points[0];
      } else {
        const POINT& a = shape->points[i];
        const POINT& b = shape->points[i + 1];
        label = POINT{midway(a.x, b.x), midway(a.y, b.y)};
      }
      break;
    }
    case FG_SHAPE_AREA: {
      if (shape->num_points < 4) return FG_INVALID_RESULT;
      const int rc = FgsAreaLabelPoint(shape, &label);
      // With either of these codes the first vertex serves as the label; other failures go back to
      // the caller.
      if (rc == FG_FALSE || rc == FG_INVALID_RESULT) {
        label = shape->points[0];
      } else if (rc != FG_SUCCESS) {
        return rc;
      }
      break;
    }
    default:
      return FG_INVALID_ENTITY;
  }
  // The result lands in a local first, so x and y keep their old values when the conversion fails.
  double xy[2] = {0.0, 0.0};
  if (const int rc =
          FgsSimplePointsToPlane(shape->coordref, 1, 0, &label, nullptr, nullptr, xy, nullptr, nullptr);
      rc != FG_SUCCESS)
    return rc;
  *x = xy[0];
  *y = xy[1];
  return FG_SUCCESS;
}

int FgShapeFilterCoordinates(FgShape* shape, double tolerance, FgShape* target) {
  if (!FgsShapeIsActive(shape) || !FgsShapeIsActive(target)) return FG_INVALID_SHAPE;
  if (FgsShapeIsReadOnlyFlagSet(target)) return FG_READ_ONLY;
  if (const int rc = FgsShapeCopy(shape, target); rc != FG_SUCCESS) {
    FgsShapeMakeEmpty(target);
    return rc;
  }
  if (target->num_points < 3) return FG_SUCCESS;
  const int32_t n = FgsFilter(target, tolerance);
  if (n < 0) return n;
  target->num_points = n;
  // Flags held for the full set of points say nothing about the thinned one, so they are cleared
  // before the verification.
  target->flags = 0;
  int rc = FgsShapeVerify(target);
  if (rc == FG_SUCCESS) return rc;
  if (rc == FG_FALSE || rc == FG_INTEGRITY_ERROR) rc = FG_INVALID_RESULT;
  FgsShapeMakeEmpty(target);
  return rc;
}

}  // extern "C"
