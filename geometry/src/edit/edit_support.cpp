// Entry splicing, point conversion for edits, snapshots and the closing
// verification shared by generators, conversions and editors.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "edit/edit_internal.h"

using namespace vak::geometry::detail;

extern "C" {

// The header and the num_points entries of the three arrays of a shape.
struct FgsSnapshot {
  // The array pointers in this copy still refer to the live shape and are not owned; the saved
  // entries are in the vectors below.
  FgShape header{};
  std::vector<POINT> points;
  std::vector<int32_t> z;
  std::vector<int32_t> m;
};

// On success the caller owns the snapshot and releases it with FgsSnapshotFree; on failure `*out`
// is null, provided `out` itself was not.
int FgsShapeSnapshot(const FgShape* shape, FgsSnapshot** out) {
  if (shape == nullptr || out == nullptr) return FG_NULL_POINTER;
  *out = nullptr;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  try {
    auto snap = std::make_unique<FgsSnapshot>();
    snap->header = *shape;
    const size_t n = static_cast<size_t>(shape->num_points);
    if (n > 0) {
      snap->points.assign(shape->points, shape->points + n);
      if (shape->zvals) snap->z.assign(shape->zvals, shape->zvals + n);
      if (shape->mvals) snap->m.assign(shape->mvals, shape->mvals + n);
    }
    *out = snap.release();
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  return FG_SUCCESS;
}

// Puts back the saved entries and header values in place. The snapshot is only read, so it stays
// the caller's to free.
int FgsShapeRestore(FgShape* shape, const FgsSnapshot* snap) {
  if (shape == nullptr || snap == nullptr) return FG_NULL_POINTER;
  const FgShape& h = snap->header;
  // The arrays only ever grow during an edit; a smaller one is grown back.
  if (h.num_points > shape->capacity) {
    if (const int rc = FgsShapeAllocate(shape, h.num_points, 0, 0); rc != FG_SUCCESS) return rc;
  }
  // Copied field by field because the saved array pointers and capacity may be out of date once
  // the arrays have grown.
  shape->reserved = h.reserved;
  shape->fid = h.fid;
  shape->num_points = h.num_points;
  shape->entity = h.entity;
  shape->envelope = h.envelope;
  shape->zmin = h.zmin;
  shape->zmax = h.zmax;
  shape->mmin = h.mmin;
  shape->mmax = h.mmax;
  shape->area = h.area;
  shape->length = h.length;
  shape->flags = h.flags;
  std::copy(snap->points.begin(), snap->points.end(), shape->points);
  // A z array made since the snapshot stays, as the empty saved vector copies nothing; one
  // released since is not made again. Measures follow the same rule.
  if (shape->zvals) std::copy(snap->z.begin(), snap->z.end(), shape->zvals);
  if (shape->mvals) std::copy(snap->m.begin(), snap->m.end(), shape->mvals);
  return FG_SUCCESS;
}

void FgsSnapshotFree(FgsSnapshot* snapshot) { std::unique_ptr<FgsSnapshot> owned(snapshot); }

}  // extern "C"

namespace vak::geometry::detail {

// The pointer must become null, since a null array is how the rest of the code sees that a shape
// has no z.
void dropZ(FgShape* s) {
  std::free(s->zvals);
  s->zvals = nullptr;
}

void dropM(FgShape* s) {
  std::free(s->mvals);
  s->mvals = nullptr;
}

int verifyOutput(FgShape* s) {
  const int rc = FgsShapeVerify(s);
  if (rc == FG_SUCCESS) return rc;
  FgsShapeMakeEmpty(s);
  return asResultCode(rc);
}

// The snapshot must come from this same shape. The caller gets the verification code, not the
// result of the restore.
int verifyOrRestore(FgShape* s, const FgsSnapshot* snapshot) {
  const int rc = FgsShapeVerify(s);
  if (rc != FG_SUCCESS) FgsShapeRestore(s, snapshot);
  return rc;
}

// A `last` below `first` gives an empty list, so a shape without points can be asked for 0..-1.
// Other indexes are not checked.
std::vector<Entry> entriesOf(const FgShape* s, int32_t first, int32_t last) {
  std::vector<Entry> out;
  if (last < first) return out;
  out.reserve(static_cast<size_t>(last - first + 1));
  for (int32_t i = first; i <= last; ++i) {
    out.push_back({s->points[i], s->zvals ? s->zvals[i] : 0, s->mvals ? s->mvals[i] : -1});
  }
  return out;
}

// Replacing [3, 5) of 10 entries by 4 new ones gives a count of 12 and a delta of 2: old entry 5
// moves to 7 and the new ones fill 3..6.
int spliceEntries(FgShape* s, int32_t from, int32_t to, const std::vector<Entry>& replacement) {
  const int64_t n = s->num_points;
  const int64_t count = n - (to - from) + static_cast<int64_t>(replacement.size());
  if (count > std::numeric_limits<int32_t>::max()) return FG_TOO_MANY_POINTS;
  if (count > s->capacity) {
    if (const int rc = FgsShapeAllocate(s, static_cast<int32_t>(count), 0, 0); rc != FG_SUCCESS) return rc;
  }
  const int32_t delta = static_cast<int32_t>(count - n);
  // The tail has to move before the new entries are written, or a longer replacement would
  // overwrite entries still to be moved. A negative delta closes the gap.
  FgsShapeShiftPoints(s, to, delta);
  int32_t at = from;
  for (const Entry& e : replacement) {
    s->points[at] = e.p;
    if (s->zvals) s->zvals[at] = e.z;
    if (s->mvals) s->mvals[at] = e.m;
    ++at;
  }
  s->num_points = static_cast<int32_t>(count);
  FgsShapeSetCalcFlags(s, 0);
  return FG_SUCCESS;
}

int toSystem(const FgShape* s, const FgsPlanePoint& in, FgsSystemPoint& out) {
  FgsPlanePoint p = in;
  // Values the shape does not carry are never looked at.
  if (s->zvals == nullptr) p.z = s->coordref->falsez;
  // NaN stands for a missing measure. Unlike z, which is set to 0 afterwards, the measure in `out`
  // is whatever the conversion makes of it.
  if (s->mvals == nullptr) p.m = std::numeric_limits<double>::quiet_NaN();
  const int rc = FgsPointsToSystem(s->coordref, 1, &p, &out);
  if (rc != FG_SUCCESS) return rc;
  if (s->zvals == nullptr) out.z = 0;
  return FG_SUCCESS;
}

}  // namespace vak::geometry::detail

namespace vak::geometry::detail {

int commitCopy(FgShape* target, const FgShape* work) {
  const bool hadZ = target->zvals != nullptr;
  const bool hadM = target->mvals != nullptr;
  // At least one slot is requested, even for a copy without points.
  const int32_t n = std::max(work->num_points, 1);
  if (const int rc = FgsShapeAllocate(target, n, work->zvals ? 1 : 0, work->mvals ? 1 : 0);
      rc != FG_SUCCESS) {
    // The allocation may have added an array before it failed; dropping what the target did not
    // have before keeps it unchanged.
    if (!hadZ) dropZ(target);
    if (!hadM) dropM(target);
    return rc;
  }
  // Arrays are released only after the allocation succeeded, because from here on no step can fail
  // and the old values are no longer needed.
  if (work->zvals == nullptr) dropZ(target);
  if (work->mvals == nullptr) dropM(target);
  // Copied singly, because the target keeps its own array pointers, capacity and coordinate
  // reference.
  target->reserved = work->reserved;
  target->fid = work->fid;
  target->num_points = work->num_points;
  target->entity = work->entity;
  target->envelope = work->envelope;
  target->zmin = work->zmin;
  target->zmax = work->zmax;
  target->mmin = work->mmin;
  target->mmax = work->mmax;
  target->area = work->area;
  target->length = work->length;
  target->flags = work->flags;
  const size_t count = static_cast<size_t>(work->num_points);
  std::copy_n(work->points, count, target->points);
  if (work->zvals) std::copy_n(work->zvals, count, target->zvals);
  if (work->mvals) std::copy_n(work->mvals, count, target->mvals);
  return FG_SUCCESS;
}

ShapePtr workingCopy(const FgShape* s, int& rc) {
  ShapePtr work = makeShape();
  if (!work) {
    rc = FG_OUT_OF_MEMORY;
    return work;
  }
  rc = FgsShapeCopy(s, work.get());
  if (rc != FG_SUCCESS) {
    // Resetting the pointer lets callers test `work` alone and then return `rc`.
    work.reset();
    return work;
  }
  // A copy of a read-only shape must still be released by its owner.
  FgsSetFlagBits(FG_FLAG_READ_ONLY, 0, &work->flags);
  return work;
}

}  // namespace vak::geometry::detail
