// The shape record: set-up, growth, copies and appends.
//
// The three arrays are C allocations owned by the record (callers embed
// records in zeroed memory of their own and release the arrays with
// FgsShapeFreeArrays), so they are made with calloc/realloc and released with
// free, and always hold at least `capacity` entries each.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shape/shape_internal.h"

namespace {

// The tag is written and compared at the very start of the record, so it has to remain the first
// member of FgShape.
constexpr char kTag[4] = {'H', 'i', 'L', '\0'};
constexpr int64_t kMaxCount = INT32_MAX;

// The caller's pointer is replaced only on success, because a failed realloc leaves the old block
// valid and still owned by the shape. Entries past the old size are not initialised.
template <typename T>
bool grow(T*& array, size_t n) {
  auto* grown = static_cast<T*>(std::realloc(array, n * sizeof(T)));
  if (grown == nullptr) return false;
  array = grown;
  return true;
}

// Overwrites the pointer without freeing it, so it is meant for arrays that are null. The entries
// start at zero.
template <typename T>
bool make(T*& array, size_t n) {
  array = static_cast<T*>(std::calloc(n, sizeof(T)));
  return array != nullptr;
}

// Leaves out the tag, the capacity, the coordinate reference and the array pointers: these
// describe the target's own memory, and copying them would make two records own the same blocks.
void copyHeader(FgShape* target, const FgShape* source) {
  target->reserved = source->reserved;
  target->fid = source->fid;
  target->num_points = source->num_points;
  target->entity = source->entity;
  target->envelope = source->envelope;
  target->zmin = source->zmin;
  target->zmax = source->zmax;
  target->mmin = source->mmin;
  target->mmax = source->mmax;
  target->area = source->area;
  target->length = source->length;
  target->flags = source->flags;
}

}  // namespace

extern "C" {

int FgsShapeSetActive(void* memory) {
  if (memory == nullptr) return FG_NULL_POINTER;
  std::memcpy(memory, kTag, sizeof kTag);
  return FG_SUCCESS;
}

int FgsShapeIsActive(const void* p) { return p != nullptr && std::memcmp(p, kTag, sizeof kTag) == 0 ? 1 : 0; }

int FgsShapeHasCoordRef(const FgShape* shape) {
  return shape != nullptr && shape->coordref != nullptr ? 1 : 0;
}

// Expects a record with zeroed capacity and array pointers. The tag is set only once the
// coordinate reference is ready, so a shape that failed before that point is not active.
int FgsShapeInit(const FgCoordRef* ref, FgShape* shape) {
  if (shape == nullptr) return FG_NULL_POINTER;
  shape->entity = FG_SHAPE_NIL;
  shape->num_points = 0;
  int rc = FgCoordRefCreate(&shape->coordref);
  if (rc != FG_SUCCESS) return rc;
  if (ref != nullptr) {
    rc = FgCoordRefDuplicate(ref, shape->coordref);
    if (rc != FG_SUCCESS) {
      FgCoordRefFree(shape->coordref);
      // Cleared because FgShapeCreate also releases the coordinate reference after a failed
      // set-up, and a stale pointer would be freed twice.
      shape->coordref = nullptr;
      return rc;
    }
  }
  FgsShapeSetActive(shape);
  // With a capacity of 0 this makes a points array of 50 entries and no z or measure array. If it
  // fails, the coordinate reference stays in the record for the caller to release.
  return FgsShapeAllocate(shape, 0, 0, 0);
}

// Makes sure that the points array exists and holds at least count entries, adding z and measure
// arrays on request. It changes neither num_points nor the entity, and existing values survive a
// resize.
int FgsShapeAllocate(FgShape* shape, int32_t count, int want_z, int want_m) {
  if (shape == nullptr) return FG_NULL_POINTER;
  const int32_t capacity = shape->capacity;
  if (capacity < 0) return FG_INTEGRITY_ERROR;
  int32_t n = capacity;
  if (count > capacity || capacity == 0) {
    // Grows by at least 50 entries: from a capacity of 50, a count of 60 gives 100 and a count of
    // 500 gives 500. The sum is formed in 64 bits and then capped, so it cannot overflow near
    // INT32_MAX.
    n = static_cast<int32_t>(std::min<int64_t>(kMaxCount, std::max<int64_t>(int64_t{capacity} + 50, count)));
  }
  const size_t size = static_cast<size_t>(n);
  // An array is resized whenever the new capacity exceeds the old one, so
  // that every present array always holds `capacity` entries.
  const bool growing = n > capacity;
  bool changed = false;
  if (shape->points == nullptr) {
    if (!make(shape->points, size)) return FG_OUT_OF_MEMORY;
    changed = true;
  } else if (growing) {
    if (!grow(shape->points, size)) return FG_OUT_OF_MEMORY;
    changed = true;
  }
  // An array already present is kept and resized even when want_z is 0; leaving it behind would
  // break the rule that all arrays hold the full capacity. A new one is made only when want_z is
  // exactly 1.
  if (shape->zvals != nullptr) {
    if (growing && !grow(shape->zvals, size)) return FG_OUT_OF_MEMORY;
  } else if (want_z == 1) {
    if (!make(shape->zvals, size)) return FG_OUT_OF_MEMORY;
    changed = true;
  }
  if (shape->mvals != nullptr) {
    if (growing && !grow(shape->mvals, size)) return FG_OUT_OF_MEMORY;
  } else if (want_m == 1) {
    if (!make(shape->mvals, size)) return FG_OUT_OF_MEMORY;
    changed = true;
  }
  // Set last, after every allocation has worked. If a later array fails, those already resized are
  // merely longer than the recorded capacity, and the next call resizes them again.
  if (changed || growing) shape->capacity = n;
  return FG_SUCCESS;
}

// Keeps the arrays, the capacity and the coordinate reference for reuse. Zeroing the flags also
// clears the read-only bit.
void FgsShapeMakeEmpty(FgShape* shape) {
  if (shape == nullptr) return;
  shape->reserved = 0;
  shape->fid = 0;
  shape->num_points = 0;
  shape->envelope = ENVELOPE{0, 0, 0, 0};
  shape->zmin = shape->zmax = 0;
  shape->mmin = shape->mmax = 0;
  shape->area = 0.0;
  shape->length = 0.0;
  shape->flags = 0;
  shape->entity = FG_SHAPE_NIL;
}

// The capacity is not reset; a later FgsShapeAllocate sees the null pointers and makes new arrays
// of at least that size.
void FgsShapeFreeArrays(FgShape* shape) {
  if (shape == nullptr) return;
  shape->num_points = 0;
  std::free(shape->points);
  std::free(shape->zvals);
  std::free(shape->mvals);
  shape->points = nullptr;
  shape->zvals = nullptr;
  shape->mvals = nullptr;
}

// Fills only the arrays the target already has and never adds or drops a z or measure array;
// FgsShapeCopy matches the sets of arrays first.
int FgsShapeMemcpy(FgShape* target, const FgShape* source) {
  if (target == nullptr || source == nullptr) return FG_NULL_POINTER;
  if (target == source) return FG_SUCCESS;
  // Every check and the growth come before the header is touched, so a
  // failure leaves the target as it was.
  if (target->points == nullptr) return FG_NULL_POINTER;
  const int32_t count = source->num_points;
  if (count < 0) return FG_INTEGRITY_ERROR;
  // A nil source with no points may lack a points array; any other source must have one.
  if (source->points == nullptr && (source->entity != FG_SHAPE_NIL || count > 0)) return FG_NULL_POINTER;
  if (source->points != nullptr && count > source->capacity) return FG_INTEGRITY_ERROR;
  if (count > target->capacity) {
    const int rc = FgsShapeAllocate(target, count, 0, 0);
    if (rc != FG_SUCCESS) return rc;
  }
  copyHeader(target, source);
  const size_t n = static_cast<size_t>(count);
  if (n > 0) std::memcpy(target->points, source->points, n * sizeof(POINT));
  if (target->zvals != nullptr) {
    if (source->zvals != nullptr) {
      if (n > 0) std::memcpy(target->zvals, source->zvals, n * sizeof(int32_t));
    } else {
      // A target array with no counterpart in the source gets defaults, 0 for z and -1 (no
      // measure) for measures, so that no old values stay beside the new points.
      std::fill_n(target->zvals, n, 0);
    }
  }
  if (target->mvals != nullptr) {
    if (source->mvals != nullptr) {
      if (n > 0) std::memcpy(target->mvals, source->mvals, n * sizeof(int32_t));
    } else {
      std::fill_n(target->mvals, n, -1);
    }
  }
  FgsCoordRefMemcpy(target->coordref, source->coordref);
  return FG_SUCCESS;
}

// Gives the target the same set of arrays as the source: surplus ones are freed here, and
// FgsShapeAllocate adds those that are wanted.
int FgsShapeCopy(const FgShape* source, FgShape* target) {
  if (source == nullptr || target == nullptr) return FG_NULL_POINTER;
  if (source == target) return FG_SUCCESS;
  if (source->num_points < 0) return FG_INTEGRITY_ERROR;
  if (source->zvals == nullptr) {
    std::free(target->zvals);
    target->zvals = nullptr;
  }
  if (source->mvals == nullptr) {
    std::free(target->mvals);
    target->mvals = nullptr;
  }
  int64_t n = source->num_points;
  // An area gets about a third more room: 90 points ask for 90 * 4 / 3 + 1 = 121 entries. The
  // product is formed in 64 bits before the cap.
  if (source->entity & FG_SHAPE_AREA) n = std::min<int64_t>(kMaxCount, n * 4 / 3 + 1);  // room to edit
  int rc = FgsShapeAllocate(target, static_cast<int32_t>(n), source->zvals != nullptr ? 1 : 0,
                            source->mvals != nullptr ? 1 : 0);
  if (rc == FG_SUCCESS) rc = FgsShapeMemcpy(target, source);
  // The target's z or measure array may already be gone by now, so its old content cannot be kept;
  // it becomes an empty nil shape instead.
  if (rc != FG_SUCCESS) FgsShapeMakeEmpty(target);
  return rc;
}

// Moves the points from k to the end by d places, along with their z values and measures. With 5
// points, k = 2 and d = 1, entries 2..4 go to 3..5 and entry 2 keeps its old value for the caller
// to overwrite. A negative d overwrites the entries before k. The caller must adjust num_points.
void FgsShapeShiftPoints(FgShape* shape, int32_t k, int32_t d) {
  if (shape == nullptr || d == 0 || shape->points == nullptr) return;
  const int64_t n = shape->num_points;
  // Moves that would leave the arrays are refused (nothing happens).
  if (k < 0 || k > n || int64_t{k} + d < 0 || n + d > shape->capacity) return;
  const size_t count = static_cast<size_t>(n - k);
  const size_t to = static_cast<size_t>(int64_t{k} + d);
  // The two ranges usually overlap, which memcpy does not allow.
  std::memmove(shape->points + to, shape->points + k, count * sizeof(POINT));
  if (shape->zvals) std::memmove(shape->zvals + to, shape->zvals + k, count * sizeof(int32_t));
  if (shape->mvals) std::memmove(shape->mvals + to, shape->mvals + k, count * sizeof(int32_t));
}

// Joins the source's points to the end of the target, with a separator between them unless the
// target is empty or a point shape. Appending 3 line points to 4 puts the separator at index 4 and
// the points at 5..7, making 8.
int FgsShapeAppendParts(const FgShape* source, FgShape* target) {
  if (source == nullptr || target == nullptr) return FG_NULL_POINTER;
  if (!FgCoordRefIsEqual(source->coordref, target->coordref)) return FG_COORDREFS_DIFFER;
  if (source->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  // Both counts are taken before anything changes, so appending a shape to itself copies its
  // original points once.
  const int32_t s = source->num_points;
  const int32_t t = target->num_points;
  if (s < 0 || t < 0) return FG_INTEGRITY_ERROR;
  if (s > 0 && source->points == nullptr) return FG_NULL_POINTER;
  // Only the low eight bits of the types have to agree, and an empty target accepts any type.
  if (t > 0 && (target->entity & 0xff) != (source->entity & 0xff)) return FG_INCOMPATIBLE_ENTITIES;
  const bool separate = t > 0 && !(target->entity & FG_SHAPE_POINT);
  const int64_t needed = int64_t{s} + t + (separate ? 1 : 0);
  if (needed > kMaxCount) return FG_TOO_MANY_POINTS;
  const bool hadM = target->mvals != nullptr;
  // Asks for twice the joined size plus 2, so that repeated appends do not resize every time; 4
  // and 3 points ask for 16 entries. The true need was checked above, so capping this request is
  // harmless.
  const int64_t room = std::min<int64_t>(kMaxCount, 2 * (int64_t{s} + t) + 2);
  const int rc = FgsShapeAllocate(target, static_cast<int32_t>(room), source->zvals != nullptr ? 1 : 0,
                                  source->mvals != nullptr ? 1 : 0);
  if (rc != FG_SUCCESS) return rc;
  // A measure array made just now starts zeroed: the target's own points
  // carry no measure, which is -1.
  if (!hadM && target->mvals != nullptr) std::fill_n(target->mvals, static_cast<size_t>(t), -1);
  size_t at = static_cast<size_t>(t);
  if (separate) {
    target->points[at] = POINT{-1, 0};
    if (target->zvals) target->zvals[at] = 0;
    if (target->mvals) target->mvals[at] = -1;
    ++at;
  }
  const size_t n = static_cast<size_t>(s);
  // The source may be the target itself: its arrays are read after growth.
  std::memmove(target->points + at, source->points, n * sizeof(POINT));
  if (target->zvals) {
    if (source->zvals)
      std::memmove(target->zvals + at, source->zvals, n * sizeof(int32_t));
    else
      std::fill_n(target->zvals + at, n, 0);
  }
  if (target->mvals) {
    if (source->mvals)
      std::memmove(target->mvals + at, source->mvals, n * sizeof(int32_t));
    else
      std::fill_n(target->mvals + at, n, -1);
  }
  // An empty target takes over the source's type; otherwise it keeps its own, including any bits
  // above the low eight.
  if (t == 0) target->entity = source->entity;
  target->num_points = static_cast<int32_t>(at + n);
  // The stored envelope, area and length are not recomputed for the added points; only the
  // FG_FLAG_CALC bits are cleared.
  FgsShapeSetCalcFlags(target, 0);
  return FG_SUCCESS;
}

// Any nonzero value of on sets the bits and zero clears them; other bits are kept. The cast is
// needed because the bit operators work in int.
void FgsSetFlagBits(int16_t bits, int on, int16_t* flags) {
  if (flags == nullptr) return;
  *flags = static_cast<int16_t>(on ? (*flags | bits) : (*flags & ~bits));
}

void FgsShapeSetExtentFlag(FgShape* shape, int on) {
  if (shape) FgsSetFlagBits(FG_FLAG_EXTENT, on, &shape->flags);
}
void FgsShapeSetAreaFlag(FgShape* shape, int on) {
  if (shape) FgsSetFlagBits(FG_FLAG_AREA, on, &shape->flags);
}
void FgsShapeSetLengthFlag(FgShape* shape, int on) {
  if (shape) FgsSetFlagBits(FG_FLAG_LENGTH, on, &shape->flags);
}
void FgsShapeSetCalcFlags(FgShape* shape, int on) {
  if (shape) FgsSetFlagBits(FG_FLAG_CALC, on, &shape->flags);
}
int FgsShapeIsExtentFlagSet(const FgShape* shape) { return shape && (shape->flags & FG_FLAG_EXTENT) ? 1 : 0; }
int FgsShapeIsAreaFlagSet(const FgShape* shape) { return shape && (shape->flags & FG_FLAG_AREA) ? 1 : 0; }
int FgsShapeIsLengthFlagSet(const FgShape* shape) { return shape && (shape->flags & FG_FLAG_LENGTH) ? 1 : 0; }
int FgsShapeIsReadOnlyFlagSet(const FgShape* shape) {
  return shape && (shape->flags & FG_FLAG_READ_ONLY) ? 1 : 0;
}

}  // extern "C"
