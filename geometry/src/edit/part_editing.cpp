// Adding, inserting, replacing and deleting whole parts.
//
// Every part operation edits a working copy of the target and writes it back
// only after it verified (or, for FgShapeAddPart with verification off,
// unverified), so a failure of any step leaves the target as it was. The
// working copy is owned and released on every path.

#include <algorithm>

#include "edit/edit_internal.h"
#include "geometry/coordref.h"
#include "geometry/editing.h"

using namespace vak::geometry::detail;
using vak::geometry::ShapePtr;

namespace {

// The checks shared by insertion and replacement.
int checkPartEdit(const FgShape* source, int32_t n, const FgShape* target) {
  if (!active(source) || !active(target)) return FG_INVALID_SHAPE;
  if (n < 1) return FG_INVALID_PART;
  if (readOnly(target)) return FG_READ_ONLY;
  if (!sane(source) || !sane(target)) return FG_INTEGRITY_ERROR;
  if (!FgCoordRefIsEqual(source->coordref, target->coordref)) return FG_COORDREFS_DIFFER;
  return FG_SUCCESS;
}

bool kindsDiffer(const FgShape* source, const FgShape* target) {
  return target->num_points > 0 && kindOf(source) != kindOf(target);
}

// Verifies the working copy and writes it into the target.
int finish(ShapePtr& work, FgShape* target) {
  FgsShapeSetCalcFlags(work.get(), 0);
  if (const int rc = FgsShapeVerify(work.get()); rc != FG_SUCCESS) return asResultCode(rc);
  return commitCopy(target, work.get());
}

// The source's entries as new entries of the target: z 0 and measure -1
// where the source has none.
std::vector<Entry> newEntries(const FgShape* source) { return entriesOf(source, 0, source->num_points - 1); }

}  // namespace

extern "C" {

int FgShapeAddPart(const FgShape* source, FgShape* target, int verify) {
  if (!active(source) || !active(target)) return FG_INVALID_SHAPE;
  if (readOnly(target)) return FG_READ_ONLY;
  int rc = FG_SUCCESS;
  ShapePtr work = workingCopy(target, rc);
  if (!work) return rc;
  if ((rc = FgsShapeAppendParts(source, work.get())) != FG_SUCCESS) return rc;
  if (verify != 0) {
    if ((rc = FgsShapeVerify(work.get())) != FG_SUCCESS) return asResultCode(rc);
  }
  return commitCopy(target, work.get());
}

int FgShapeInsertPart(const FgShape* source, int32_t n, FgShape* target) {
  if (const int rc = checkPartEdit(source, n, target); rc != FG_SUCCESS) return rc;
  if (source->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  if (kindsDiffer(source, target)) return FG_INCOMPATIBLE_ENTITIES;
  const int32_t start = FgsShapePartStart(target, n);
  if (start < 0) {
    if (n == FgsShapeNumParts(target) + 1) return FgShapeAddPart(source, target, 1);
    return FG_INVALID_PART;
  }
  int rc = FG_SUCCESS;
  ShapePtr work = workingCopy(target, rc);
  if (!work) return rc;
  FgShape* w = work.get();
  const bool hadM = w->mvals != nullptr;
  rc = FgsShapeAllocate(w, w->num_points + source->num_points + 2, source->zvals ? 1 : 0,
                        source->mvals ? 1 : 0);
  if (rc != FG_SUCCESS) return rc;
  // A measure array made just now: the target's own points have none.
  if (!hadM && w->mvals != nullptr) std::fill_n(w->mvals, static_cast<size_t>(w->num_points), -1);
  try {
    std::vector<Entry> entries = newEntries(source);
    if (w->num_points == 0) {
      w->entity = source->entity;
    } else if (!isPointKind(source)) {
      entries.push_back({POINT{-1, 0}, 0, -1});
    }
    if ((rc = spliceEntries(w, start, start, entries)) != FG_SUCCESS) return rc;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  return finish(work, target);
}

int FgShapeReplacePart(const FgShape* source, int32_t n, FgShape* target) {
  if (const int rc = checkPartEdit(source, n, target); rc != FG_SUCCESS) return rc;
  if (source->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  if (kindsDiffer(source, target)) return FG_INCOMPATIBLE_ENTITIES;
  const int32_t start = FgsShapePartStart(target, n);
  if (start < 0) return FG_INVALID_PART;
  const int32_t size = FgsShapePartSize(target, start);
  if (size < 1) return FG_INTEGRITY_ERROR;
  int rc = FG_SUCCESS;
  ShapePtr work = workingCopy(target, rc);
  if (!work) return rc;
  try {
    // The target keeps the z and measure arrays it has: new entries take
    // the source's values where both have them.
    if ((rc = spliceEntries(work.get(), start, start + size, newEntries(source))) != FG_SUCCESS) return rc;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  return finish(work, target);
}

int FgShapeDeletePart(FgShape* shape, int32_t n) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (n < 1) return FG_INVALID_PART;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (shape->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  const int32_t start = FgsShapePartStart(shape, n);
  if (start < 0) return FG_INVALID_PART;
  const int32_t size = FgsShapePartSize(shape, start);
  if (size < 1) return FG_INTEGRITY_ERROR;
  int rc = FG_SUCCESS;
  ShapePtr work = workingCopy(shape, rc);
  if (!work) return rc;
  // A part that is not the last takes the separator after it along; the
  // separator left in front of a deleted last part goes in verification.
  int32_t end = start + size;
  if (!isPointKind(shape) && end < shape->num_points) ++end;
  if ((rc = spliceEntries(work.get(), start, end, {})) != FG_SUCCESS) return rc;
  if (work->num_points == 0) {
    FgsShapeMakeEmpty(shape);
    return FG_SUCCESS;
  }
  return finish(work, shape);
}

}  // extern "C"
