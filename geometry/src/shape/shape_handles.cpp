// Shape handles: creating, freeing, duplicating and growing shapes, the
// coordinate-reference and read-only setters and the type predicates.

#include <cstdlib>
#include <cstring>

#include "shape/shape_internal.h"

namespace {

bool active(const FgShape* s) { return FgsShapeIsActive(s) != 0; }
bool readOnly(const FgShape* s) { return (s->flags & FG_FLAG_READ_ONLY) != 0; }

}  // namespace

extern "C" {

// On every failure past the null check *out stays null, so a caller may test either the return
// code or the pointer.
int FgShapeCreate(const FgCoordRef* ref, FgShape** out) {
  if (out == nullptr) return FG_NULL_POINTER;
  *out = nullptr;
  // The memory must be zeroed: FgsShapeInit fills only part of the record, and FgsShapeAllocate
  // reads the capacity and the three array pointers to choose between a new array and a resized
  // one.
  auto* shape = static_cast<FgShape*>(std::calloc(1, sizeof(FgShape)));
  if (shape == nullptr) return FG_OUT_OF_MEMORY;
  const int rc = FgsShapeInit(ref, shape);
  if (rc != FG_SUCCESS) {
    // A shape that could not be set up is released whole, not handed out.
    FgCoordRefFree(shape->coordref);
    FgsShapeFreeArrays(shape);
    std::free(shape);
    return rc;
  }
  *out = shape;
  return FG_SUCCESS;
}

// Null and untagged memory are ignored. A read-only shape is ignored too and stays allocated until
// FgShapeSetReadOnly clears its flag.
void FgShapeFree(FgShape* shape) {
  if (!active(shape) || readOnly(shape)) return;
  FgCoordRefFree(shape->coordref);
  shape->coordref = nullptr;
  FgsShapeFreeArrays(shape);
  std::memset(shape->tag, 0, sizeof shape->tag);
  std::free(shape);
}

// Frees the pointer array as well as its entries, so it must come from the C allocator. With n
// below 1 nothing is released, not even the array.
void FgShapeFreeArray(int32_t n, FgShape** shapes) {
  if (shapes == nullptr || n < 1) return;
  for (int32_t i = 0; i < n; ++i) FgShapeFree(shapes[i]);
  std::free(shapes);
}

// The header copy includes the flags, so a duplicate of a read-only shape is itself read-only
// afterwards.
int FgShapeDuplicate(const FgShape* source, FgShape* target) {
  if (!active(source) || !active(target)) return FG_INVALID_SHAPE;
  if (readOnly(target)) return FG_READ_ONLY;
  return FgsShapeCopy(source, target);
}

// The count is a total capacity, not an addition to it; a smaller count never shrinks the arrays,
// and num_points does not change.
int FgShapeAllocate(FgShape* shape, int32_t count, int want_z, int want_m) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (count < 1) return FG_INVALID_PARAM;
  if (readOnly(shape)) return FG_READ_ONLY;
  return FgsShapeAllocate(shape, count, want_z, want_m);
}

int FgShapeSetCoordRef(FgShape* shape, const FgCoordRef* ref) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (!FgsCoordRefIsActive(ref)) return FG_INVALID_COORDREF;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (shape->coordref == nullptr) {
    const int rc = FgCoordRefCreate(&shape->coordref);
    if (rc != FG_SUCCESS) return rc;
  }
  FgsCoordRefMemcpy(shape->coordref, ref);
  return FG_SUCCESS;
}

int FgShapeGetCoordRef(const FgShape* shape, FgCoordRef* ref) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  return FgCoordRefDuplicate(shape->coordref, ref);
}

// No read-only check here, since otherwise the flag could never be cleared again.
int FgShapeSetReadOnly(FgShape* shape, int flag) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  FgsSetFlagBits(FG_FLAG_READ_ONLY, flag, &shape->flags);
  return FG_SUCCESS;
}

int FgShapeIsPoint(const FgShape* s) { return active(s) && (s->entity & FG_SHAPE_POINT) ? 1 : 0; }
int FgShapeIsLine(const FgShape* s) { return active(s) && (s->entity & FG_SHAPE_LINE) ? 1 : 0; }
int FgShapeIsSimpleLine(const FgShape* s) { return active(s) && (s->entity & FG_SHAPE_SIMPLE_LINE) ? 1 : 0; }
int FgShapeIsPolygon(const FgShape* s) { return active(s) && (s->entity & FG_SHAPE_AREA) ? 1 : 0; }
int FgShapeIsMultipart(const FgShape* s) { return active(s) && (s->entity & FG_SHAPE_MULTIPART) ? 1 : 0; }
int FgShapeIsNil(const FgShape* s) { return active(s) && s->entity == FG_SHAPE_NIL ? 1 : 0; }
// Decided by the presence of the array, not by the entity type, so a nil shape allocated with z
// values also answers 1.
int FgShapeIs3D(const FgShape* s) { return active(s) && s->zvals != nullptr ? 1 : 0; }
int FgShapeIsMeasured(const FgShape* s) { return active(s) && s->mvals != nullptr ? 1 : 0; }
int FgShapeIsReadOnly(const FgShape* s) { return active(s) && readOnly(s) ? 1 : 0; }

int FgShapeGetType(const FgShape* shape, int32_t* out) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (out == nullptr) return FG_NULL_POINTER;
  *out = shape->entity;
  return FG_SUCCESS;
}

}  // extern "C"
