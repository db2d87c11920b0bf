// FgShapeGenerateBuffer: the buffer of a shape in plane units, with retries
// at larger distances and the envelope as the last resort.

#include <cmath>
#include <cstdlib>

#include "geometry/buffer.h"
#include "geometry/build_ops.h"
#include "geometry/envelope.h"
#include "geometry/units.h"
#include "geometry/verify.h"

namespace {

// Counts the first try too: a converted distance of 100 is tried at 100, 150, 200, 250 and 300.
constexpr int kTries = 5;
constexpr double kGrowth = 50.0;

// Folds a false or integrity verdict into one invalid-result code; other codes, success included,
// pass through unchanged.
int asInvalid(int rc) { return rc == FG_FALSE || rc == FG_INTEGRITY_ERROR ? FG_INVALID_RESULT : rc; }

// The distance one step farther from zero, on the same side: an inward
// buffer stays inward however often it is retried.
double grown(double w) { return w < 0.0 ? w - kGrowth : w + kGrowth; }

}  // namespace

extern "C" {

int FgShapeGenerateBuffer(FgShape* shape, double distance, int32_t max_points, FgShape* target) {
  if (!FgsShapeIsActive(shape) || !FgsShapeIsActive(target)) return FG_INVALID_SHAPE;
  if (max_points < 1) return FG_INVALID_PARAM;
  if (FgsShapeIsReadOnlyFlagSet(target)) return FG_READ_ONLY;
  if (shape->coordref == nullptr) return FG_NULL_POINTER;
  FgsShapeMakeEmpty(target);
  // The pointers are cleared along with the arrays, so nothing later can read or free the old
  // memory through target.
  std::free(target->zvals);
  target->zvals = nullptr;
  std::free(target->mvals);
  target->mvals = nullptr;
  if (const int rc = FgsShapeAllocate(target, max_points, 0, 0); rc != FG_SUCCESS) return rc;
  // The envelope must be current before the tries start, because the fallback below builds its
  // rectangle from it.
  if (!FgsShapeIsExtentFlagSet(shape)) {
    const int rc = FgsNvelop(shape);
    if (rc != FG_SUCCESS) return rc == FG_FALSE ? FG_INTEGRITY_ERROR : rc;
    FgsShapeSetExtentFlag(shape, 1);
  }
  // NaN has to be caught here: it compares unequal to everything and would otherwise reach the
  // unit conversion.
  if (distance == 0.0 || std::isnan(distance)) return FgShapeDuplicate(shape, target);
  int32_t system = 0;
  // Only the magnitude is converted; the sign is put back afterwards, so -20 and 20 give the same
  // number of plane units on opposite sides.
  if (const int rc = FgsValueToSystem(0.0, shape->coordref->xyunits, std::fabs(distance), &system);
      rc != FG_SUCCESS)
    return rc;
  const double requested = distance < 0.0 ? -static_cast<double>(system) : static_cast<double>(system);
  double w = requested;
  int rc = FG_SUCCESS;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    rc = FgsBuffer(shape, w, target, max_points);
    // An unresolved union leaves nothing to verify, so the next distance is tried at once.
    if (rc == FG_UNION_UNRESOLVED) {
      w = grown(w);
      continue;
    }
    if (rc != FG_SUCCESS) return rc;
    if (target->num_points == 0 || target->entity == FG_SHAPE_NIL) {
      // An inward buffer that left nothing.
      FgsShapeMakeEmpty(target);
      FgsCoordRefMemcpy(target->coordref, shape->coordref);
      return FG_SUCCESS;
    }
    target->flags = 0;
    rc = FgsShapeVerify(target);
    if (rc == FG_SUCCESS) {
      FgsCoordRefMemcpy(target->coordref, shape->coordref);
      return FG_SUCCESS;
    }
    // Only a failed verification earns another try; any other code ends the call with target
    // emptied.
    if (rc != FG_INVALID_RESULT && rc != FG_FALSE) {
      FgsShapeMakeEmpty(target);
      return rc;
    }
    w = grown(w);
  }
  // Only the last try decides: an unresolved fifth union is returned even if earlier tries failed
  // verification instead.
  if (rc == FG_UNION_UNRESOLVED) return rc;
  // Every try failed verification: the envelope stands for the input.
  vak::geometry::ShapePtr box = vak::geometry::makeShape(shape->coordref);
  if (!box) return FG_OUT_OF_MEMORY;
  if (const int arc = FgsShapeAllocate(box.get(), 5, 0, 0); arc != FG_SUCCESS) return arc;
  const ENVELOPE& e = shape->envelope;
  // Counterclockwise from the lower left, with the first corner repeated to close the ring.
  const POINT corners[5] = {
      {e.minx, e.miny}, {e.maxx, e.miny}, {e.maxx, e.maxy}, {e.minx, e.maxy}, {e.minx, e.miny}};
  for (int i = 0; i < 5; ++i) box->points[i] = corners[i];
  box->num_points = 5;
  box->entity = FG_SHAPE_AREA;
  if (const int vrc = FgsShapeVerify(box.get()); vrc != FG_SUCCESS) return asInvalid(vrc);
  // Goes back to the requested distance, since w has grown by five steps by now, for example from
  // 100 to 350.
  rc = FgsBuffer(box.get(), requested, target, max_points);
  if (rc == FG_SUCCESS && target->num_points > 0) {
    target->flags = 0;
    rc = FgsShapeVerify(target);
  }
  if (rc != FG_SUCCESS) {
    FgsShapeMakeEmpty(target);
    return asInvalid(rc);
  }
  FgsCoordRefMemcpy(target->coordref, shape->coordref);
  return FG_SUCCESS;
}

}  // extern "C"
