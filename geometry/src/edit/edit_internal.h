// Helpers shared by the accessors, generators, conversions and editors (not
// exported).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/editing.h"
#include "geometry/units.h"
#include "geometry/verify.h"
#include "shape/shape_internal.h"

namespace vak::geometry::detail {

inline bool active(const FgShape* s) { return FgsShapeIsActive(s) != 0; }
inline bool readOnly(const FgShape* s) { return (s->flags & FG_FLAG_READ_ONLY) != 0; }
inline int kindOf(const FgShape* s) { return s->entity & 0xff; }

// A record whose counts contradict its arrays is never read.
inline bool sane(const FgShape* s) {
  return s->num_points >= 0 && s->num_points <= s->capacity && (s->num_points == 0 || s->points != nullptr);
}

// The verification that ends a generator or part edit: -2000 and -2008 are
// reported as -2004.
inline int asResultCode(int rc) {
  return rc == FG_FALSE || rc == FG_INTEGRITY_ERROR ? FG_INVALID_RESULT : rc;
}

// Releases the z or measure array of a shape.
void dropZ(FgShape* s);
void dropM(FgShape* s);

// Verifies a generated shape; on failure the shape is emptied and the code
// returned as asResultCode gives it.
int verifyOutput(FgShape* s);

// FgShapeGeneratePolygon for a caller that knows where each ring starts:
// `rings` starts in ringOffsets (ascending from 0, every part's offset among
// them). Two rings of a part are written with a ring marker between them, so
// verification reads the rings as given, and the second reading takes every
// ring on its own. Ring starts that do not fit (a ring of fewer than four
// points, a part starting inside a ring) are left aside: then it is
// FgShapeGeneratePolygon.
int generatePolygonOfRings(int32_t n, int32_t k, const int32_t* offsets, int32_t rings,
                           const int32_t* ringOffsets, const double* xy, const double* z, const double* m,
                           FgShape* shape);

// One entry of a shape: point, z and measure (z 0 / m -1 when absent).
struct Entry {
  POINT p;
  int32_t z;
  int32_t m;
};

// The entries first..last of a shape.
std::vector<Entry> entriesOf(const FgShape* s, int32_t first, int32_t last);

// Makes entries [from, to) of the shape hold `replacement` instead, moving
// the rest; grows the arrays first. The shape is unchanged on failure.
int spliceEntries(FgShape* s, int32_t from, int32_t to, const std::vector<Entry>& replacement);

// A plane point record in system units under the shape's reference: z and m
// are converted only when the shape has them (else 0 and -1). -2021.
int toSystem(const FgShape* s, const FgsPlanePoint& in, FgsSystemPoint& out);

// An owned snapshot.
struct SnapshotDeleter {
  void operator()(FgsSnapshot* p) const noexcept { FgsSnapshotFree(p); }
};
using SnapshotPtr = std::unique_ptr<FgsSnapshot, SnapshotDeleter>;

// Verifies an edited shape; restores the snapshot on failure and returns the
// code unchanged.
int verifyOrRestore(FgShape* s, const FgsSnapshot* snapshot);

}  // namespace vak::geometry::detail

namespace vak::geometry::detail {

// A run of entries first..last (both included).
struct Span {
  int32_t first;
  int32_t last;
};

// The rings of the area part a..e by the ring-end rule (through the point
// index in parts of more than 1001 entries); false at a ring that does not
// close. An entry left over after the last closed ring is not a ring.
bool ringsOfPart(const FgShape* s, int32_t a, int32_t e, std::vector<Span>& out);

}  // namespace vak::geometry::detail

namespace vak::geometry::detail {

// Writes a finished working copy into the target: header and entries, its
// z and measure arrays made or released to match. The target's own
// coordinate reference stays. On failure (-2018) the target is unchanged.
int commitCopy(FgShape* target, const FgShape* work);

// A working copy of a shape (its coordinate reference included); empty on
// failure with the code in rc.
ShapePtr workingCopy(const FgShape* s, int& rc);

}  // namespace vak::geometry::detail
