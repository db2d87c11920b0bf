// The public relation operations on whole shapes: the relation word and
// matrix of two shapes, the named relations (each a fixed expression run by
// the relation byte code machine) and shape equality.

#include <cstdlib>

#include "geometry/bytecode.h"
#include "geometry/coordref.h"
#include "geometry/envelope.h"
#include "geometry/measure.h"
#include "geometry/relation.h"
#include "relation/relation_internal.h"

namespace {

using vak::geometry::isSeparator;
using vak::geometry::releaseStaged;
using vak::geometry::detail::dimensionOf;

// Reads both shapes without a null check, so callers must have tested them first.
bool sameRefs(const FgShape* a, const FgShape* b) { return FgCoordRefIsEqual(a->coordref, b->coordref) != 0; }

// Fills in the envelope and length that the comparison relies on and stores them in the caller's
// shape, so a later call finds the flags set and skips the work. A failed envelope leaves its flag
// clear. Point types have no length to compute.
int prepare(FgShape* s) {
  if (!FgsShapeIsExtentFlagSet(s)) {
    if (const int rc = FgsNvelop(s); rc != FG_SUCCESS) return rc;
    FgsShapeSetExtentFlag(s, 1);
  }
  if ((s->entity & FG_SHAPE_POINT) == 0 && !FgsShapeIsLengthFlagSet(s)) {
    s->length = FgsShapeLength(s);
    FgsShapeSetLengthFlag(s, 1);
  }
  return FG_SUCCESS;
}

// A named relation: 1 when the fixed expression holds, 0 otherwise or on
// any error.
int named(FgShape* first, FgShape* second, const char* expression) {
  // Activity is tested before anything reads the shapes' fields.
  if (!FgsShapeIsActive(first) || !FgsShapeIsActive(second)) return 0;
  if (!sameRefs(first, second)) return 0;
  // A nil shape stands in no named relation, not even disjoint.
  if (first->entity == FG_SHAPE_NIL || second->entity == FG_SHAPE_NIL) return 0;
  FgRelationMask mask = 0;
  int32_t matrix[9];
  // The relation is computed before the expression is compiled, so a failure here leaves no code
  // buffer to free.
  if (FgsShapeRelation(first, second, matrix, &mask) != FG_SUCCESS) return 0;
  unsigned char* code = nullptr;
  if (FgCompareCompile(expression, &code) != FG_SUCCESS) return 0;
  const int r = FgEvaluateRelation(first->entity, second->entity, mask, matrix, code);
  std::free(code);
  // The machine can also return an error status, so only an exact 1 counts as true.
  return r == 1 ? 1 : 0;
}

}  // namespace

extern "C" {

// The null test must come first because sameRefs reads both shapes. A failure in these early
// checks leaves the caller's mask untouched; from the comparison on, a failure leaves it 0.
int FgsShapeRelation(FgShape* first, FgShape* second, int32_t* matrix, FgRelationMask* mask) {
  if (first == nullptr || second == nullptr) return FG_NULL_POINTER;
  if (!sameRefs(first, second)) return FG_COORDREFS_DIFFER;
  if (dimensionOf(first->entity) < 0 || dimensionOf(second->entity) < 0) return FG_INVALID_ENTITY;
  if (first->points == nullptr || second->points == nullptr || matrix == nullptr || mask == nullptr)
    return FG_NULL_POINTER;
  if (const int rc = prepare(first); rc != FG_SUCCESS) return rc;
  if (const int rc = prepare(second); rc != FG_SUCCESS) return rc;
  FgsStagedShape staged{};
  staged.shape = first;
  *mask = 0;
  FgRelationMask w = 0;
  const int rc = FgsSrchComp(&staged, second, SM_ET_OR_AI, &w, matrix, 1);
  // Staged data is released before the result is examined, so the error return below does not leak
  // it.
  releaseStaged(staged);
  // FG_FALSE only says that the method's pass rule did not hold, as for shapes that do not meet.
  // The word and matrix are still a valid answer, so it counts as success here.
  if (rc != FG_SUCCESS && rc != FG_FALSE) return rc;
  *mask = w;
  return FG_SUCCESS;
}

int FgShapeFindRelation(FgShape* first, FgShape* second, int32_t* matrix, FgRelationMask* mask) {
  if (!FgsShapeIsActive(first) || !FgsShapeIsActive(second)) return FG_INVALID_SHAPE;
  // Checked ahead of FgsShapeRelation, which would report differing coordinate references before a
  // null mask or matrix.
  if (mask == nullptr || matrix == nullptr) return FG_NULL_POINTER;
  return FgsShapeRelation(first, second, matrix, mask);
}

// Two shapes of point type are answered 0 at once, without computing the relation.
int FgShapeIsTouching(FgShape* first, FgShape* second) {
  if (FgsShapeIsActive(first) && FgsShapeIsActive(second) && (first->entity & FG_SHAPE_POINT) != 0 &&
      (second->entity & FG_SHAPE_POINT) != 0)
    return 0;
  return named(first, second, "G1 TOUCH G2");
}

int FgShapeIsWithin(FgShape* first, FgShape* second) { return named(first, second, "G1 IN G2"); }
int FgShapeIsContaining(FgShape* first, FgShape* second) { return named(first, second, "G1 CONTAIN G2"); }
int FgShapeIsCrossing(FgShape* first, FgShape* second) { return named(first, second, "G1 CROSS G2"); }
int FgShapeIsOverlapping(FgShape* first, FgShape* second) { return named(first, second, "G1 OVERLAP G2"); }
// A 0 does not prove that the shapes meet: named also returns it for inactive or nil shapes,
// differing coordinate references and any error.
int FgShapeIsDisjoint(FgShape* first, FgShape* second) { return named(first, second, "G1 DISJOINT G2"); }

// Compares stored data, not point sets: the same ring started at another vertex is unequal. Two
// inactive shapes are equal, and so are two nil shapes, whatever their coordinate references.
int FgShapeIsEqual(FgShape* first, FgShape* second) {
  const bool v1 = FgsShapeIsActive(first) != 0, v2 = FgsShapeIsActive(second) != 0;
  if (!v1 && !v2) return 1;
  if (v1 != v2) return 0;
  const bool nil1 = first->entity == FG_SHAPE_NIL, nil2 = second->entity == FG_SHAPE_NIL;
  if (nil1 && nil2) return 1;
  if (nil1 != nil2) return 0;
  if (!sameRefs(first, second)) return 0;
  // The type codes must match exactly, so a simple line and a line with the same points differ
  // here, although SM_IDENTICAL treats them as one kind.
  if (first->entity != second->entity || first->num_points != second->num_points) return 0;
  const bool z = first->zvals != nullptr, m = first->mvals != nullptr;
  if (z != (second->zvals != nullptr) || m != (second->mvals != nullptr)) return 0;
  // A quick rejection, used only when both envelopes are already stored; a missing one is not
  // computed, since the point loop decides anyway.
  if (FgsShapeIsExtentFlagSet(first) && FgsShapeIsExtentFlagSet(second)) {
    const ENVELOPE& a = first->envelope;
    const ENVELOPE& b = second->envelope;
    if (a.minx != b.minx || a.miny != b.miny || a.maxx != b.maxx || a.maxy != b.maxy) return 0;
    if (z && (first->zmin != second->zmin || first->zmax != second->zmax)) return 0;
    if (m && (first->mmin != second->mmin || first->mmax != second->mmax)) return 0;
  }
  const int32_t n = first->num_points;
  if (n > 0 && (first->points == nullptr || second->points == nullptr)) return 0;
  // A count above the capacity would send the loops past the arrays, so such a shape equals
  // nothing.
  if (n > first->capacity || n > second->capacity) return 0;
  for (int32_t i = 0; i < n; ++i) {
    const POINT& p = first->points[i];
    const POINT& q = second->points[i];
    if (p.x != q.x || p.y != q.y) return 0;
    // Separators carry no z or measure: make their stored values uniform.
    if (isSeparator(p)) {
      // This writes to both shapes, even when a later point makes them unequal, so callers must
      // not treat the comparison as read-only.
      if (z) first->zvals[i] = second->zvals[i] = 0;
      if (m) first->mvals[i] = second->mvals[i] = -1;
    }
  }
  // Runs after the whole point loop, so separator entries are already uniform and cannot cause a
  // difference.
  for (int32_t i = 0; z && i < n; ++i)
    if (first->zvals[i] != second->zvals[i]) return 0;
  for (int32_t i = 0; m && i < n; ++i)
    if (first->mvals[i] != second->mvals[i]) return 0;
  return 1;
}

}  // extern "C"
