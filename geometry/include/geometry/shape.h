// The shape record: one geometry in integer system units with optional z and
// measures, its cached envelope, ranges, area and length, and its own
// coordinate reference. Parts lie in one point array separated by (-1, 0);
// the rings of an area part follow each other, each closed by repeating its
// first point.
#pragma once

#include <cstdint>

#include "geometry/coordref.h"
#include "geometry/fg_error.h"
#include "geometry/types.h"

extern "C" {

struct FgShape {
  char tag[4];           // "HiL" and its zero while live; cleared when freed
  int32_t reserved;      // carried and copied, never interpreted
  int32_t fid;           // feature id, the caller's
  int32_t num_points;    // entries in use, separators included
  int16_t entity;        // FgShapeType
  ENVELOPE envelope;     // valid while FG_FLAG_EXTENT
  int32_t zmin, zmax;    // 0, 0 without z; valid while FG_FLAG_EXTENT
  int32_t mmin, mmax;    // -1, -1 without measures; valid while FG_FLAG_EXTENT
  double area;           // system units squared; valid while FG_FLAG_AREA
  double length;         // system units; valid while FG_FLAG_LENGTH
  POINT* points;         // capacity entries (malloc'd, owned)
  int32_t* zvals;        // capacity entries or null: the shape has z exactly when present
  int32_t* mvals;        // capacity entries or null; -1 is "no measure"
  int32_t capacity;      // entries each present array holds
  int16_t flags;         // FgShapeFlag bits
  FgCoordRef* coordref;  // owned, never shared
};

// One entry of the sorted point index of an index range of a shape.
struct FgsPointIndexEntry {
  int32_t x;
  int32_t y;
  int32_t index;
};

// Record routines.
int FgsShapeSetActive(void* memory);
int FgsShapeIsActive(const void* p);
int FgsShapeHasCoordRef(const FgShape* shape);
int FgsShapeInit(const FgCoordRef* ref, FgShape* shape);
int FgsShapeAllocate(FgShape* shape, int32_t count, int want_z, int want_m);
void FgsShapeMakeEmpty(FgShape* shape);
void FgsShapeFreeArrays(FgShape* shape);
int FgsShapeMemcpy(FgShape* target, const FgShape* source);
int FgsShapeCopy(const FgShape* source, FgShape* target);
void FgsShapeShiftPoints(FgShape* shape, int32_t k, int32_t d);
int FgsShapeAppendParts(const FgShape* source, FgShape* target);

void FgsSetFlagBits(int16_t bits, int on, int16_t* flags);
void FgsShapeSetExtentFlag(FgShape* shape, int on);
void FgsShapeSetAreaFlag(FgShape* shape, int on);
void FgsShapeSetLengthFlag(FgShape* shape, int on);
void FgsShapeSetCalcFlags(FgShape* shape, int on);
int FgsShapeIsExtentFlagSet(const FgShape* shape);
int FgsShapeIsAreaFlagSet(const FgShape* shape);
int FgsShapeIsLengthFlagSet(const FgShape* shape);
int FgsShapeIsReadOnlyFlagSet(const FgShape* shape);

// Parts and rings.
int32_t FgsShapeNumParts(const FgShape* shape);
int32_t FgsShapePartStart(const FgShape* shape, int32_t n);
int32_t FgsShapePartSize(const FgShape* shape, int32_t start);
int32_t FgsShapeCountRings(const FgShape* shape, int32_t a, int32_t e);
void FgsShapeCountPartsAndRings(const FgShape* shape, int32_t* parts, int32_t* rings);
int32_t FgsShapeRingStart(const FgShape* shape, int32_t a, int32_t e, int32_t m);
int32_t FgsShapeRingSize(const FgShape* shape, int32_t i, int32_t e, const FgsPointIndexEntry* index,
                         int32_t count);

// Sorted point index. The caller owns the array (malloc'd; release with free).
int FgsShapeBuildPointIndex(const FgShape* shape, int32_t start, int32_t end, FgsPointIndexEntry** array,
                            int32_t* count);
int FgsShapeFindInPointIndex(const FgShape* shape, int32_t x, int32_t y, int32_t index,
                             const FgsPointIndexEntry* array, int32_t count, FgsPointIndexEntry* out);
int FgsPointIndexCompare(const void* a, const void* b);
int FgsPointKeyCompare(const void* a, const void* b);

// Handles.
int FgShapeCreate(const FgCoordRef* ref, FgShape** out);
void FgShapeFree(FgShape* shape);
void FgShapeFreeArray(int32_t n, FgShape** shapes);
int FgShapeDuplicate(const FgShape* source, FgShape* target);
int FgShapeAllocate(FgShape* shape, int32_t count, int want_z, int want_m);
int FgShapeSetCoordRef(FgShape* shape, const FgCoordRef* ref);
int FgShapeGetCoordRef(const FgShape* shape, FgCoordRef* ref);
int FgShapeSetReadOnly(FgShape* shape, int flag);

int FgShapeIsPoint(const FgShape* shape);
int FgShapeIsLine(const FgShape* shape);
int FgShapeIsSimpleLine(const FgShape* shape);
int FgShapeIsPolygon(const FgShape* shape);
int FgShapeIsMultipart(const FgShape* shape);
int FgShapeIsNil(const FgShape* shape);
int FgShapeIs3D(const FgShape* shape);
int FgShapeIsMeasured(const FgShape* shape);
int FgShapeIsReadOnly(const FgShape* shape);
int FgShapeGetType(const FgShape* shape, int32_t* out);

}  // extern "C"

#include <memory>

namespace vak::geometry {

struct ShapeDeleter {
  void operator()(FgShape* shape) const noexcept { FgShapeFree(shape); }
};

// An owned shape (FgShapeCreate / FgShapeFree). A read-only shape is not
// released by FgShapeFree: clear the flag first when it must go.
using ShapePtr = std::unique_ptr<FgShape, ShapeDeleter>;

// A new nil shape under a copy of `ref` (or the defaults); empty on failure.
inline ShapePtr makeShape(const FgCoordRef* ref = nullptr) {
  FgShape* raw = nullptr;
  return FgShapeCreate(ref, &raw) == FG_SUCCESS ? ShapePtr(raw) : ShapePtr();
}

inline bool hasZ(const FgShape& s) { return s.zvals != nullptr; }
inline bool hasM(const FgShape& s) { return s.mvals != nullptr; }
inline int kind(const FgShape& s) { return s.entity & 0xff; }

}  // namespace vak::geometry
