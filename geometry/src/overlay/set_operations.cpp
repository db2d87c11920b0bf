// Intersection, difference, symmetrical difference and union of two shapes,
// built on FgShapeOverlay (and, for points and areas, on the union engines).
//
// A nil input is no error: the difference of a nil shape is nil, and the
// difference, symmetrical difference and union with a nil shape copy the
// other. A line mixed with a simple line is overlaid as two lines (the
// simple line's type is switched for the call and switched back).

#include <new>

#include "geometry/generators.h"
#include "geometry/overlay.h"
#include "geometry/set_operations.h"
#include "overlay/overlay_internal.h"
#include "overlay/set_internal.h"

using namespace vak::geometry;
using namespace vak::geometry::setops;

namespace {

// The common array of an overlay, released on every path.
struct CommonArray {
  int32_t count = 0;
  FgShape** shapes = nullptr;
  ~CommonArray() { FgShapeFreeArray(count, shapes); }
};

bool isNil(const FgShape* s) { return s->entity == FG_SHAPE_NIL; }
bool isEmpty(const FgShape* s) { return s->entity == FG_SHAPE_NIL || s->num_points == 0; }

// The checks and set-up shared by the difference and the symmetrical
// difference: tags, read-only output, output under the first's reference
// and emptied.
int prepareOutput(FgShape* first, FgShape* second, FgShape* output) {
  if (!isShape(first) || !isShape(second) || !isShape(output)) return FG_INVALID_SHAPE;
  if (isReadOnly(output)) return FG_READ_ONLY;
  if (output != first && output != second) {
    if (const int rc = FgShapeSetCoordRef(output, first->coordref); rc != FG_SUCCESS) return rc;
    FgsShapeMakeEmpty(output);
  }
  return FG_SUCCESS;
}

// Appends `piece` to `output`, or copies it when `output` is still empty.
int joinPiece(const FgShape* piece, FgShape* output) {
  if (isEmpty(piece)) return FG_SUCCESS;
  if (isEmpty(output)) return FgsShapeCopy(piece, output);
  return FgsShapeAppendParts(piece, output);
}

int differenceInto(FgShape* first, FgShape* second, FgShape* output) {
  if (isNil(first)) {
    FgsShapeMakeEmpty(output);
    return FG_SUCCESS;
  }
  if (isNil(second)) return FgsShapeCopy(first, output);
  const LineMix mix(first, second);
  if (mix.incompatible()) return FG_INCOMPATIBLE_ENTITIES;
  ShapePtr scratch = makeShape(first->coordref);
  if (!scratch) return FG_OUT_OF_MEMORY;
  CommonArray common;
  return overlayWanted(first, second, &common.count, output, &common.shapes, scratch.get(),
                       vak::geometry::overlay::kWantFirstOnly);
}

int symmetricalDifferenceInto(FgShape* first, FgShape* second, FgShape* output) {
  if (isNil(first) && !isNil(second)) return FgsShapeCopy(second, output);
  if (!isNil(first) && isNil(second)) return FgsShapeCopy(first, output);
  ShapePtr f = makeShape(first->coordref);
  ShapePtr s = makeShape(first->coordref);
  if (!f || !s) return FG_OUT_OF_MEMORY;
  {
    const LineMix mix(first, second);
    if (mix.incompatible()) return FG_INCOMPATIBLE_ENTITIES;
    CommonArray common;
    if (const int rc =
            overlayWanted(first, second, &common.count, f.get(), &common.shapes, s.get(),
                          vak::geometry::overlay::kWantFirstOnly | vak::geometry::overlay::kWantSecondOnly);
        rc != FG_SUCCESS)
      return rc;
  }
  if (isEmpty(f.get())) return isEmpty(s.get()) ? FG_SUCCESS : FgsShapeCopy(s.get(), output);
  if (const int rc = FgsShapeCopy(f.get(), output); rc != FG_SUCCESS) return rc;
  if (isEmpty(s.get())) return FG_SUCCESS;
  if (const int rc = FgsShapeAppendParts(s.get(), output); rc != FG_SUCCESS) return rc;
  return verifyResult(output);
}

int unionPoints(FgShape* first, FgShape* second, FgShape* output) {
  const bool z = first->zvals != nullptr && second->zvals != nullptr;
  const bool m = first->mvals != nullptr && second->mvals != nullptr;
  dropValues(output, z, m);
  const int64_t room = int64_t{first->num_points} + second->num_points;
  if (room > INT32_MAX) return FG_TOO_MANY_POINTS;
  if (const int rc = FgsShapeAllocate(output, static_cast<int32_t>(room), z ? 1 : 0, m ? 1 : 0);
      rc != FG_SUCCESS)
    return rc;
  return FgsUnionPoints(first, second, output);
}

int unionAreas(FgShape* first, FgShape* second, FgShape* output) {
  const bool z = first->zvals != nullptr || second->zvals != nullptr;
  const bool m = first->mvals != nullptr || second->mvals != nullptr;
  dropValues(output, z, m);
  const int64_t room = 2 * (int64_t{first->num_points} + second->num_points);
  if (room > INT32_MAX) return FG_TOO_MANY_POINTS;
  // The engine grows the output when the union needs more.
  if (const int rc = FgsShapeAllocate(output, static_cast<int32_t>(room), z ? 1 : 0, m ? 1 : 0);
      rc != FG_SUCCESS)
    return rc;
  for (FgShape* s : {first, second})
    if (const int rc = refreshEnvelope(s); rc != FG_SUCCESS) return rc;
  return FgsUnionAreas(first, second, output);
}

int unionLines(FgShape* first, FgShape* second, FgShape* output) {
  ShapePtr f = makeShape(first->coordref);
  ShapePtr s = makeShape(first->coordref);
  if (!f || !s) return FG_OUT_OF_MEMORY;
  CommonArray common;
  {
    const LineMix mix(first, second);
    if (const int rc = FgShapeOverlay(first, second, &common.count, f.get(), &common.shapes, s.get());
        rc != FG_SUCCESS)
      return rc;
  }
  if (const int rc = joinPiece(f.get(), output); rc != FG_SUCCESS) return rc;
  for (int32_t i = 0; i < common.count; ++i) {
    const FgShape* piece = common.shapes[i];
    if (!isLineKind(kindOf(piece))) continue;  // the crossing points
    if (const int rc = joinPiece(piece, output); rc != FG_SUCCESS) return rc;
  }
  return joinPiece(s.get(), output);
}

int unionInto(FgShape* first, FgShape* second, FgShape* output) {
  if (isNil(first) && !isNil(second)) {
    if (const int rc = FgShapeSetCoordRef(output, second->coordref); rc != FG_SUCCESS) return rc;
    return FgsShapeCopy(second, output);
  }
  if (!isNil(first) && isNil(second)) {
    if (const int rc = FgShapeSetCoordRef(output, first->coordref); rc != FG_SUCCESS) return rc;
    return FgsShapeCopy(first, output);
  }
  if (!FgCoordRefIsEqual(first->coordref, second->coordref)) return FG_COORDREFS_DIFFER;
  const int a = kindOf(first), b = kindOf(second);
  if (a != b && !(isLineKind(a) && isLineKind(b))) return FG_INCOMPATIBLE_ENTITIES;
  if (const int rc = FgShapeSetCoordRef(output, first->coordref); rc != FG_SUCCESS) return rc;
  int rc = FG_SUCCESS;
  if (a == FG_SHAPE_POINT)
    rc = unionPoints(first, second, output);
  else if (a == FG_SHAPE_AREA)
    rc = unionAreas(first, second, output);
  else if (isLineKind(a))
    rc = unionLines(first, second, output);
  if (rc != FG_SUCCESS) return rc;
  FgsShapeSetCalcFlags(output, 0);
  return verifyResult(output);
}

// Runs `op` into `output`, or into a scratch shape copied to `output` at the
// end when `output` is one of the inputs (the inputs are read to the end).
// A failure leaves `output` empty.
template <typename Op>
int intoOutput(FgShape* first, FgShape* second, FgShape* output, Op op) {
  try {
    if (output == first || output == second) {
      ShapePtr work = makeShape(first->coordref);
      if (!work) return FG_OUT_OF_MEMORY;
      int rc = op(first, second, work.get());
      if (rc == FG_SUCCESS) rc = FgsShapeCopy(work.get(), output);
      if (rc == FG_SUCCESS && work->coordref != nullptr) rc = FgShapeSetCoordRef(output, work->coordref);
      if (rc != FG_SUCCESS) FgsShapeMakeEmpty(output);
      return rc;
    }
    const int rc = op(first, second, output);
    if (rc != FG_SUCCESS) FgsShapeMakeEmpty(output);
    return rc;
  } catch (const std::bad_alloc&) {
    FgsShapeMakeEmpty(output);
    return FG_OUT_OF_MEMORY;
  }
}

}  // namespace

extern "C" {

int FgShapeIntersect(FgShape* first, FgShape* second, int32_t* count, FgShape*** common) {
  if (!isShape(first)) return FG_INVALID_SHAPE;
  ShapePtr f = makeShape(first->coordref);
  ShapePtr s = makeShape(first->coordref);
  if (!f || !s) return FG_OUT_OF_MEMORY;
  return overlayWanted(first, second, count, f.get(), common, s.get(), vak::geometry::overlay::kWantCommon);
}

int FgShapeDifference(FgShape* first, FgShape* second, FgShape* output) {
  if (const int rc = prepareOutput(first, second, output); rc != FG_SUCCESS) return rc;
  return intoOutput(first, second, output, differenceInto);
}

int FgShapeSymmetricalDifference(FgShape* first, FgShape* second, FgShape* output) {
  if (const int rc = prepareOutput(first, second, output); rc != FG_SUCCESS) return rc;
  return intoOutput(first, second, output, symmetricalDifferenceInto);
}

int FgShapeUnion(FgShape* first, FgShape* second, FgShape* output) {
  if (!isShape(first) || !isShape(second) || !isShape(output)) return FG_INVALID_SHAPE;
  if (isReadOnly(output)) return FG_READ_ONLY;
  if (output != first && output != second) FgsShapeMakeEmpty(output);
  return intoOutput(first, second, output, unionInto);
}

}  // extern "C"
