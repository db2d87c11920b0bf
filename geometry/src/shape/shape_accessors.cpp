// Counts and points of a shape in plane units.
//
// Point output is planned first (which runs of entries go out, reversed or
// not, and the part and ring offsets), so that the sized forms can refuse an
// output that is too small before anything is written.

#include <limits>

#include "edit/edit_internal.h"
#include "geometry/accessors.h"

using namespace vak::geometry::detail;

namespace {

// Reads counts and plane coordinates out of a shape for the exported accessors. A point request
// checks the shape, builds a Plan of index runs and offsets, compares its totals with the caller's
// capacities, and only then lets write convert each run. The forms without sizes pass this limit,
// so their capacity checks cannot fail and the caller must provide enough room. Area parts are cut
// into rings by ringsOfPart, which the planning shares with other code in the library. The
// counting functions use the part and ring helpers directly and build no plan.
constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();
// Parts with more entries than this get a hash index for their ring walk; shorter ones are
// scanned.
constexpr int32_t kIndexedRingWalk = 1001;

// Offsets count output points, not shape entries, so separators never shift them. The one
// exception is parts, which holds positions in rings when an area or line shape is planned with
// ring offsets. The reverse flag turns each span around in place and leaves the order of spans
// alone.
struct Plan {
  std::vector<Span> spans;     // entries converted, in output order
  std::vector<int32_t> rings;  // ring offsets
  std::vector<int32_t> parts;  // part offsets
  size_t points = 0;
  bool reverse = false;
};

void addSpan(Plan& plan, int32_t first, int32_t last) {
  plan.spans.push_back({first, last});
  // Both ends belong to the span: 4 to 7 adds 4 points.
  plan.points += static_cast<size_t>(last - first + 1);
}

int32_t offsetOf(size_t v) { return static_cast<int32_t>(v); }  // counts stay below num_points

void write(const FgShape* s, const Plan& plan, int32_t* ringOffsets, int32_t* partOffsets, double* xy,
           double* z, double* m) {
  size_t out = 0;
  for (const Span& span : plan.spans) {
    const int32_t n = span.last - span.first + 1;
    const size_t i = static_cast<size_t>(span.first);
    // The z and measure pointers move only when the arrays exist, so a missing one stays null. The
    // xy output holds two numbers per point, hence the doubled offset.
    FgsSimplePointsToPlane(s->coordref, n, plan.reverse ? 1 : 0, s->points + i,
                           s->zvals ? s->zvals + i : nullptr, s->mvals ? s->mvals + i : nullptr, xy + 2 * out,
                           z ? z + out : nullptr, m ? m + out : nullptr);
    out += static_cast<size_t>(n);
  }
  if (ringOffsets != nullptr) std::copy(plan.rings.begin(), plan.rings.end(), ringOffsets);
  if (partOffsets != nullptr) std::copy(plan.parts.begin(), plan.parts.end(), partOffsets);
}

// Appends the rings of the area part a..e, each with its ring offset.
bool planRings(const FgShape* s, int32_t a, int32_t e, Plan& plan) {
  std::vector<Span> rings;
  // The rings are collected apart from the plan, so a part that fails adds nothing to it.
  if (!ringsOfPart(s, a, e, rings)) return false;
  for (const Span& r : rings) {
    // The offset is taken before addSpan moves the total on: rings of 5 and 4 points get offsets 0
    // and 5.
    plan.rings.push_back(offsetOf(plan.points));
    addSpan(plan, r.first, r.last);
  }
  return true;
}

// Parts count from 1; 0 finds no start and gives FG_INVALID_PART.
int planPart(const FgShape* s, int32_t n, int32_t order, bool wantRings, Plan& plan) {
  const int32_t start = FgsShapePartStart(s, n);
  if (start < 0) return FG_INVALID_PART;
  const int32_t size = FgsShapePartSize(s, start);
  if (size < 1) return FG_INTEGRITY_ERROR;
  const bool area = isAreaKind(s);
  plan.reverse = area && order == 2;
  // Reversal also needs the ring split, even when no offsets are wanted: turning the whole part
  // around as one span would put its last ring first.
  if (area && (wantRings || plan.reverse)) {
    if (!planRings(s, start, start + size - 1, plan)) return FG_INTEGRITY_ERROR;
    return FG_SUCCESS;
  }
  addSpan(plan, start, start + size - 1);
  plan.rings.push_back(0);
  return FG_SUCCESS;
}

// Part offsets change meaning with wantRings. Take an area whose first part has rings of 5 and 4
// points and whose second has one ring of 5: the ring offsets are 0, 5, 9 and the part offsets 0,
// 2; without ring offsets the part offsets are 0, 9.
int planAll(const FgShape* s, int32_t order, bool wantRings, Plan& plan) {
  if (isPointKind(s)) {
    const int32_t n = s->num_points;
    if (n > 0) addSpan(plan, 0, n - 1);
    // Each point is a part and a ring of its own, so both lists are simply 0, 1, 2 and so on.
    for (int32_t i = 0; i < n; ++i) {
      plan.parts.push_back(i);
      plan.rings.push_back(i);
    }
    return FG_SUCCESS;
  }
  const bool area = isAreaKind(s);
  plan.reverse = area && order == 2;
  int rc = FG_SUCCESS;
  int32_t j = 0;
  forEachPart(s, [&](int32_t b, int32_t e) {
    // After a failure the remaining parts are passed over, which keeps the first error code.
    if (rc != FG_SUCCESS) return;
    if (area && (wantRings || plan.reverse)) {
      plan.parts.push_back(wantRings ? offsetOf(plan.rings.size()) : offsetOf(plan.points));
      // An empty area part is an error, while an empty line part below keeps its offsets and adds
      // no points.
      if (e < b || !planRings(s, b, e, plan)) rc = FG_INTEGRITY_ERROR;
    } else {
      if (wantRings) {
        plan.rings.push_back(offsetOf(plan.points));
        // A line part counts as one ring, so part j begins at ring j.
        plan.parts.push_back(j);
      } else {
        plan.parts.push_back(offsetOf(plan.points));
      }
      if (e >= b) addSpan(plan, b, e);
    }
    ++j;
  });
  return rc;
}

int getPoints(const FgShape* s, int32_t n, int32_t order, int32_t* ringOffsets, size_t ringCap, double* xy,
              double* z, double* m, size_t pointCap) {
  if (!active(s)) return FG_INVALID_SHAPE;
  if (xy == nullptr) return FG_NULL_POINTER;
  if (n < 0) return FG_INVALID_PART;
  // A nil shape succeeds with the outputs untouched, whatever part number of 0 or more is asked
  // for.
  if (s->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  if (!sane(s)) return FG_INTEGRITY_ERROR;
  Plan plan;
  if (const int rc = planPart(s, n, order, ringOffsets != nullptr, plan); rc != FG_SUCCESS) return rc;
  // Ring capacity matters only when ring offsets are wanted. The point capacity counts points, so
  // xy needs twice as many doubles.
  if (plan.points > pointCap || (ringOffsets != nullptr && plan.rings.size() > ringCap))
    return FG_BUFFER_TOO_SMALL;
  write(s, plan, ringOffsets, nullptr, xy, z, m);
  return FG_SUCCESS;
}

int getAllPoints(const FgShape* s, int32_t order, int32_t* partOffsets, size_t partCap, int32_t* ringOffsets,
                 size_t ringCap, double* xy, double* z, double* m, size_t pointCap) {
  if (!active(s)) return FG_INVALID_SHAPE;
  if (xy == nullptr) return FG_NULL_POINTER;
  if (s->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  if (!sane(s)) return FG_INTEGRITY_ERROR;
  Plan plan;
  if (const int rc = planAll(s, order, ringOffsets != nullptr, plan); rc != FG_SUCCESS) return rc;
  if (plan.points > pointCap || (ringOffsets != nullptr && plan.rings.size() > ringCap) ||
      (partOffsets != nullptr && plan.parts.size() > partCap)) {
    return FG_BUFFER_TOO_SMALL;
  }
  write(s, plan, ringOffsets, partOffsets, xy, z, m);
  return FG_SUCCESS;
}

}  // namespace

namespace vak::geometry::detail {

// Appends to out without clearing it, and a failure leaves the rings found so far in it. A part 0
// to 9 whose first ring closes at 4 gives the spans 0 to 4 and 5 to 9.
bool ringsOfPart(const FgShape* s, int32_t a, int32_t e, std::vector<Span>& out) {
  PointIndex index;
  const bool indexed = e - a + 1 > kIndexedRingWalk && index.build(s, a, e);
  for (int32_t i = a; i < e;) {
    const int32_t j = ringEnd(s, i, e, indexed ? &index : nullptr);
    // An end equal to the start means the point has no later copy, so the ring does not close.
    if (j == i) return false;
    out.push_back({i, j});
    i = j + 1;
  }
  return true;
}

}  // namespace vak::geometry::detail

extern "C" {

// The ring output is optional; without it the rings of an area are not walked, so only the
// separators decide the part count.
int FgShapeGetNumParts(const FgShape* shape, int32_t* parts, int32_t* rings) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (parts == nullptr) return FG_NULL_POINTER;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  // For an area with a ring output both stay 0 when a ring does not close.
  FgsShapeCountPartsAndRings(shape, parts, rings);
  return FG_SUCCESS;
}

// Part 0 asks for the rings of the whole shape, higher numbers for one part. Parts that are not
// areas count as one.
int FgShapeGetNumSubParts(const FgShape* shape, int32_t part, int32_t* count) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (count == nullptr) return FG_NULL_POINTER;
  *count = 0;
  if (part < 0) return FG_INVALID_PART;
  if (shape->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  if (part > 0) {
    const int32_t a = FgsShapePartStart(shape, part);
    if (a < 0) return FG_INVALID_PART;
    if (!isAreaKind(shape)) {
      *count = 1;
    } else {
      const int32_t e = a + FgsShapePartSize(shape, a) - 1;
      // A ring needs its start point twice, so a part of one entry cannot hold one.
      if (a >= e) return FG_INTEGRITY_ERROR;
      *count = FgsShapeCountRings(shape, a, e);
    }
  } else {
    int32_t parts = 0;
    int32_t rings = 0;
    FgsShapeCountPartsAndRings(shape, &parts, &rings);
    *count = rings;
  }
  // The ring counters give 0 when a ring does not close, and that is turned into an error here.
  return *count < 1 ? FG_INTEGRITY_ERROR : FG_SUCCESS;
}

// Part 0 counts the whole shape and ignores ring. For one area part, a ring of 1 or more picks
// that ring and a lower value takes the whole part; lines and points ignore ring too.
int FgShapeGetNumPoints(const FgShape* shape, int32_t part, int32_t ring, int32_t* count) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (count == nullptr) return FG_NULL_POINTER;
  if (part < 0) return FG_INVALID_PART;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  if (part == 0) {
    if (shape->entity == FG_SHAPE_NIL) {
      *count = 0;
    } else if (isPointKind(shape)) {
      *count = shape->num_points;
    } else {
      // Separators are not points, whether or not the multipart bit is set.
      *count = shape->num_points - (FgsShapeNumParts(shape) - 1);
    }
    return FG_SUCCESS;
  }
  if (shape->entity == FG_SHAPE_NIL) return FG_INVALID_PART;
  if (isPointKind(shape)) {
    if (part > shape->num_points) return FG_INVALID_PART;
    *count = 1;
    return FG_SUCCESS;
  }
  const int32_t a = FgsShapePartStart(shape, part);
  if (a < 0) return FG_INVALID_PART;
  const int32_t size = FgsShapePartSize(shape, a);
  if (!isAreaKind(shape) || ring < 1) {
    *count = size;
    return FG_SUCCESS;
  }
  const int32_t e = a + size - 1;
  // The walk to the wanted ring also fails on an unclosed ring before it, which is reported as an
  // invalid part just like a ring number past the last.
  const int32_t i = FgsShapeRingStart(shape, a, e, ring);
  if (i < 0) return FG_INVALID_PART;
  const int32_t n = FgsShapeRingSize(shape, i, e, nullptr, 0);
  if (n < 1) return FG_INVALID_PART;
  *count = n;
  return FG_SUCCESS;
}

int FgShapeGetPoints(const FgShape* shape, int32_t part, int32_t order, int32_t* ring_offsets, double* xy,
                     double* z, double* m) {
  return getPoints(shape, part, order, ring_offsets, kUnlimited, xy, z, m, kUnlimited);
}

// The rings argument is the room in ring_offsets and points the room in the coordinate arrays; on
// FG_BUFFER_TOO_SMALL none of them has been written.
int FgShapeGetPointsN(const FgShape* shape, int32_t part, int32_t order, int32_t* ring_offsets, size_t rings,
                      double* xy, double* z, double* m, size_t points) {
  return getPoints(shape, part, order, ring_offsets, rings, xy, z, m, points);
}

int FgShapeGetAllPoints(const FgShape* shape, int32_t order, int32_t* part_offsets, int32_t* ring_offsets,
                        double* xy, double* z, double* m) {
  return getAllPoints(shape, order, part_offsets, kUnlimited, ring_offsets, kUnlimited, xy, z, m, kUnlimited);
}

// Each capacity is checked only when its output is wanted, so a null offset array may come with
// any size.
int FgShapeGetAllPointsN(const FgShape* shape, int32_t order, int32_t* part_offsets, size_t parts,
                         int32_t* ring_offsets, size_t rings, double* xy, double* z, double* m,
                         size_t points) {
  return getAllPoints(shape, order, part_offsets, parts, ring_offsets, rings, xy, z, m, points);
}

}  // extern "C"
