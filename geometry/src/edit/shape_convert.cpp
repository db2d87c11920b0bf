// Copies of one part and conversions between entity types.
//
// Source and target may be the same shape. Such a call works on a copy of
// the shape and writes the result back only when it verifies, so a failed
// conversion in place leaves the shape as it was instead of destroying the
// caller's input. A separate target is left nil on failure.

#include "edit/edit_internal.h"
#include "geometry/generators.h"

using namespace vak::geometry::detail;
using vak::geometry::makeShape;
using vak::geometry::ShapePtr;

namespace {

using Convert = int (*)(FgShape* out, const FgShape* source, int16_t entity);

int verifyInto(FgShape* out, int16_t entity) {
  out->entity = entity;
  FgsShapeSetCalcFlags(out, 0);
  return verifyOutput(out);
}

// Point: every separator removed.
int toPoints(FgShape* out, const FgShape*, int16_t entity) {
  int32_t kept = 0;
  for (int32_t i = 0; i < out->num_points; ++i) {
    if (out->points[i].x == -1 && out->points[i].y == 0) continue;
    out->points[kept] = out->points[i];
    if (out->zvals) out->zvals[kept] = out->zvals[i];
    if (out->mvals) out->mvals[kept] = out->mvals[i];
    ++kept;
  }
  out->num_points = kept;
  return verifyInto(out, entity);
}

// Lines: the rings of an area source become separate paths, made from the
// source's points as they were before the conversion.
int toLines(FgShape* out, const FgShape* source, int16_t entity) {
  if (!isAreaKind(source)) return verifyInto(out, entity);
  std::vector<Entry> paths;
  int rc = FgsShapeNumParts(source) < 1 ? FG_INTEGRITY_ERROR : FG_SUCCESS;
  try {
    forEachPart(source, [&](int32_t b, int32_t e) {
      if (rc != FG_SUCCESS) return;
      std::vector<Span> rings;
      if (e < b || !ringsOfPart(source, b, e, rings)) {
        rc = FG_INTEGRITY_ERROR;
        return;
      }
      for (const Span& r : rings) {
        if (!paths.empty()) paths.push_back({POINT{-1, 0}, 0, -1});
        const std::vector<Entry> ring = entriesOf(source, r.first, r.last);
        paths.insert(paths.end(), ring.begin(), ring.end());
      }
    });
  } catch (const std::bad_alloc&) {
    rc = FG_OUT_OF_MEMORY;
  }
  if (rc == FG_SUCCESS) rc = spliceEntries(out, 0, out->num_points, paths);
  if (rc != FG_SUCCESS) {
    FgsShapeMakeEmpty(out);
    return rc;
  }
  return verifyInto(out, entity);
}

int toArea(FgShape* out, const FgShape*, int16_t entity) { return verifyInto(out, entity); }

int convert(const FgShape* source, FgShape* target, int16_t entity, Convert fn) {
  if (!active(source) || !active(target)) return FG_INVALID_SHAPE;
  if (readOnly(target)) return FG_READ_ONLY;
  if (source->entity == FG_SHAPE_NIL) return FG_INVALID_RESULT;
  if (!sane(source)) return FG_INTEGRITY_ERROR;
  if (source == target) {
    int rc = FG_SUCCESS;
    ShapePtr work = workingCopy(source, rc);
    if (!work) return rc;
    rc = fn(work.get(), source, entity);
    return rc == FG_SUCCESS ? commitCopy(target, work.get()) : rc;
  }
  if (const int rc = FgsShapeCopy(source, target); rc != FG_SUCCESS) return rc;
  // The result belongs to the caller, whatever the source's read-only state.
  FgsSetFlagBits(FG_FLAG_READ_ONLY, 0, &target->flags);
  return fn(target, source, entity);
}

}  // namespace

extern "C" {

int FgShapeGenerateFromPart(const FgShape* source, int32_t part, FgShape* target) {
  if (!active(source) || !active(target)) return FG_INVALID_SHAPE;
  if (part < 1) return FG_INVALID_PART;
  if (readOnly(target)) return FG_READ_ONLY;
  if (!sane(source)) return FG_INTEGRITY_ERROR;
  const int32_t start = FgsShapePartStart(source, part);
  if (start < 0) return FG_INVALID_PART;
  const int32_t size = FgsShapePartSize(source, start);
  if (size < 1) return FG_INTEGRITY_ERROR;
  if (source == target) {
    // In place: the part goes into a fresh shape that replaces the target
    // only when it verifies.
    ShapePtr out = makeShape(target->coordref);
    if (!out) return FG_OUT_OF_MEMORY;
    const int rc = FgShapeGenerateFromPart(source, part, out.get());
    return rc == FG_SUCCESS ? commitCopy(target, out.get()) : rc;
  }
  std::vector<Entry> entries;
  try {
    entries = entriesOf(source, start, start + size - 1);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  const bool z = source->zvals != nullptr;
  const bool m = source->mvals != nullptr;
  const int16_t entity = source->entity;
  FgsShapeMakeEmpty(target);
  if (!z) dropZ(target);
  if (!m) dropM(target);
  int rc = FgsShapeAllocate(target, size, z ? 1 : 0, m ? 1 : 0);
  if (rc == FG_SUCCESS) rc = spliceEntries(target, 0, 0, entries);
  if (rc != FG_SUCCESS) {
    FgsShapeMakeEmpty(target);
    return rc;
  }
  target->entity = entity;
  rc = verifyOutput(target);
  if (rc == FG_SUCCESS) FgsCoordRefMemcpy(target->coordref, source->coordref);
  return rc;
}

int FgShapeMakeNil(FgShape* shape) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (readOnly(shape)) return FG_READ_ONLY;
  FgsShapeMakeEmpty(shape);
  return FG_SUCCESS;
}

int FgShapeAsPoint(const FgShape* source, FgShape* target) {
  return convert(source, target, FG_SHAPE_POINT, toPoints);
}

int FgShapeAsLine(const FgShape* source, FgShape* target) {
  return convert(source, target, FG_SHAPE_LINE, toLines);
}

int FgShapeAsSimpleLine(const FgShape* source, FgShape* target) {
  return convert(source, target, FG_SHAPE_SIMPLE_LINE, toLines);
}

int FgShapeAsPolygon(const FgShape* source, FgShape* target) {
  return convert(source, target, FG_SHAPE_AREA, toArea);
}

}  // extern "C"
