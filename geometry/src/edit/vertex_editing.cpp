// Moving and deleting vertices, extending lines, adding and deleting islands.
//
// These edits change the shape in place. Each takes a snapshot before the
// first change and puts it back when anything after that fails (the
// verification included), so a failed edit leaves the shape as it was.

#include <algorithm>
#include <cmath>
#include <limits>

#include "edit/edit_internal.h"
#include "geometry/editing.h"
#include "geometry/staged.h"

using namespace vak::geometry::detail;

namespace {

// Edits the vertices and rings of a shape inside its own entry arrays, where a point of (-1, 0)
// separates paths. An edit first checks its arguments and converts plane input to system units,
// then takes a snapshot, changes the entries and hands over to verification. Path edits walk the
// entries with FgsShapeNextPath, while island edits stage the shape to get its rings with their
// signed areas. Indexes, not ring pointers, are carried from the staged rings to the splice,
// because the splice may move the arrays.
bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }

// A negative z counts only when the shape stores z values; otherwise the converted z is ignored.
bool negative(const FgShape* s, const FgsSystemPoint& p) {
  return p.x < 0 || p.y < 0 || (s->zvals && p.z < 0);
}

Entry entryOf(const FgsSystemPoint& p) { return {POINT{p.x, p.y}, p.z, p.m}; }

// Same x, y and (with z) z at entries i and j.
bool sameEntries(const FgShape* s, int32_t i, int32_t j) {
  return s->points[i].x == s->points[j].x && s->points[i].y == s->points[j].y &&
         (s->zvals == nullptr || s->zvals[i] == s->zvals[j]);
}

int takeSnapshot(const FgShape* s, SnapshotPtr& out) {
  FgsSnapshot* raw = nullptr;
  const int rc = FgsShapeSnapshot(s, &raw);
  // Ownership passes to the smart pointer before the code is looked at, so whatever was returned
  // is released on failure too.
  out.reset(raw);
  return rc;
}

// The checks and conversion shared by the one-point edits.
int onePoint(FgShape* s, const FgsPlanePoint* in, FgsSystemPoint& out) {
  if (!active(s)) return FG_INVALID_SHAPE;
  if (in == nullptr) return FG_NULL_POINTER;
  if (readOnly(s)) return FG_READ_ONLY;
  if (!sane(s)) return FG_INTEGRITY_ERROR;
  if (const int rc = toSystem(s, *in, out); rc != FG_SUCCESS) return rc;
  return negative(s, out) ? FG_NEGATIVE_COORDINATE : FG_SUCCESS;
}

int convertAll(const FgShape* s, const FgsPlanePoint* in, int32_t n, std::vector<Entry>& out) {
  // An allocation failure becomes a return code here, because the callers are C functions and no
  // exception should leave them.
  try {
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      FgsSystemPoint p{};
      if (const int rc = toSystem(s, in[i], p); rc != FG_SUCCESS) return rc;
      out.push_back(entryOf(p));
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  return FG_SUCCESS;
}

// Room for n more entries.
int room(FgShape* s, int32_t n) {
  // The sum is taken in 64 bits: 2147483647 entries plus 1 would overflow an int32 before it could
  // be compared.
  const int64_t count = int64_t{s->num_points} + n;
  if (count > std::numeric_limits<int32_t>::max()) return FG_TOO_MANY_POINTS;
  return FgsShapeAllocate(s, static_cast<int32_t>(count), 0, 0);
}

// A staged shape that releases its block.
struct Staged {
  FgsStagedShape st{};
  explicit Staged(FgShape* s) { st.shape = s; }
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  // Runs at the end of the enclosing block, so early returns release the staged rings as well.
  ~Staged() { vak::geometry::releaseStaged(st); }
  int stage() { return FgsStageShape(&st, nullptr); }
};

// Ends an edit whose change failed: the snapshot goes back.
int fail(FgShape* s, const SnapshotPtr& snap, int rc) {
  FgsShapeRestore(s, snap.get());
  return rc;
}

}  // namespace

extern "C" {

// Returns 0 for a match and 1 for a difference; it gives no ordering. The measure is left out, so
// two vertices that differ only in m are equal.
int FgsVertexCompare(const FgShape* shape, int32_t i, const FgsSystemPoint* p) {
  const POINT& q = shape->points[i];
  if (q.x != p->x || q.y != p->y) return 1;
  return shape->zvals != nullptr && shape->zvals[i] != p->z ? 1 : 0;
}

// A negative start counts as 0. To find the next match, call again with the returned index plus 1;
// -1 ends the search.
int32_t FgsShapeFindVertex(const FgShape* shape, int32_t from, const FgsSystemPoint* p) {
  for (int32_t i = std::max(from, 0); i < shape->num_points; ++i) {
    if (FgsVertexCompare(shape, i, p) == 0) return i;
  }
  return -1;
}

// Finds the path that starts at or just after `at` and returns its first and last index, both
// inclusive. Callers go on from last + 1. With the line entries A B separator C D, starting at 0
// gives 0..1, starting at 2 steps over the separator and gives 3..4, and starting at 5 returns 0.
// A path of a single entry also returns 0, which ends such a walk.
int FgsShapeNextPath(const FgShape* shape, int32_t at, int32_t* first, int32_t* last) {
  const int32_t n = shape->num_points;
  if (at < 0 || at >= n) return 0;
  if (isSep(shape->points[at])) ++at;
  if (at >= n) return 0;
  int32_t end = at;
  while (end + 1 < n && !isSep(shape->points[end + 1])) ++end;
  // Rings of one part follow each other without a separator, so for areas the run must be cut
  // where the first ring closes.
  if (isAreaKind(shape)) end = ringEndScan(shape, at, end);
  if (end <= at) return 0;
  *first = at;
  *last = end;
  return 1;
}

int FgShapeMovePoint(FgShape* shape, const FgsPlanePoint* from, const FgsPlanePoint* to) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (from == nullptr || to == nullptr) return FG_NULL_POINTER;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  FgsSystemPoint f{}, t{};
  if (const int rc = toSystem(shape, *from, f); rc != FG_SUCCESS) return rc;
  if (const int rc = toSystem(shape, *to, t); rc != FG_SUCCESS) return rc;
  if (negative(shape, t)) return FG_NEGATIVE_COORDINATE;
  SnapshotPtr snap;
  if (const int rc = takeSnapshot(shape, snap); rc != FG_SUCCESS) return rc;
  bool moved = false;
  // Every matching entry moves, not just the first. The two ends of a ring are the same vertex,
  // and moving one alone would open the ring.
  for (int32_t i = 0; i < shape->num_points; ++i) {
    if (FgsVertexCompare(shape, i, &f) != 0) continue;
    shape->points[i] = POINT{t.x, t.y};
    if (shape->zvals) shape->zvals[i] = t.z;
    if (shape->mvals) shape->mvals[i] = t.m;
    moved = true;
  }
  // No entry has been written when nothing matched, so there is nothing to restore.
  if (!moved) return FG_NOT_A_VERTEX;
  FgsShapeSetCalcFlags(shape, 0);
  return verifyOrRestore(shape, snap.get());
}

int FgShapeDeletePoint(FgShape* shape, const FgsPlanePoint* point) {
  FgsSystemPoint p{};
  if (const int rc = onePoint(shape, point, p); rc != FG_SUCCESS) return rc;
  SnapshotPtr snap;
  if (const int rc = takeSnapshot(shape, snap); rc != FG_SUCCESS) return rc;
  if (isAreaKind(shape)) {
    // A ring that starts at the point is closed on its second point instead.
    int32_t f = 0, l = 0;
    for (int32_t at = 0; FgsShapeNextPath(shape, at, &f, &l); at = l + 1) {
      if (shape->points[f].x != p.x || shape->points[f].y != p.y) continue;
      // Take the ring A B C D A with A deleted: the last entry becomes B, and the loop below drops
      // the leading A, leaving B C D B. Without this step B C D would be left open.
      shape->points[l] = shape->points[f + 1];
      if (shape->zvals) shape->zvals[l] = shape->zvals[f + 1];
      if (shape->mvals) shape->mvals[l] = shape->mvals[f + 1];
    }
  }
  // Compacts the arrays in place. `kept` never runs ahead of `i`, so no entry is overwritten
  // before it has been read.
  int32_t kept = 0;
  for (int32_t i = 0; i < shape->num_points; ++i) {
    if (FgsVertexCompare(shape, i, &p) == 0) continue;
    shape->points[kept] = shape->points[i];
    if (shape->zvals) shape->zvals[kept] = shape->zvals[i];
    if (shape->mvals) shape->mvals[kept] = shape->mvals[i];
    ++kept;
  }
  // The ring step above may already have rewritten closing entries, so this exit has to restore
  // the snapshot.
  if (kept == shape->num_points) return fail(shape, snap, FG_NOT_A_VERTEX);
  shape->num_points = kept;
  FgsShapeSetCalcFlags(shape, 0);
  return verifyOrRestore(shape, snap.get());
}

int FgShapeExtendLine(FgShape* shape, const FgsPlanePoint* end, const FgsPlanePoint* points, int32_t n) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (end == nullptr || points == nullptr) return FG_NULL_POINTER;
  if (n < 1) return FG_INVALID_PARAM;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  FgsSystemPoint v{};
  if (const int rc = toSystem(shape, *end, v); rc != FG_SUCCESS) return rc;
  std::vector<Entry> added;
  if (const int rc = convertAll(shape, points, n, added); rc != FG_SUCCESS) return rc;
  if (const int rc = room(shape, n); rc != FG_SUCCESS) return rc;
  const int kind = kindOf(shape);
  if (kind != FG_SHAPE_LINE && kind != FG_SHAPE_SIMPLE_LINE) return FG_INVALID_ENTITY;
  int32_t at = -1;
  int32_t f = 0, l = 0;
  // The first path end that matches wins. A match in the interior of a path is not looked for and
  // ends in FG_NOT_AN_END_POINT.
  for (int32_t from = 0; FgsShapeNextPath(shape, from, &f, &l); from = l + 1) {
    if (kind == FG_SHAPE_SIMPLE_LINE && sameEntries(shape, f, l)) continue;  // a closed path has no end
    if (FgsVertexCompare(shape, f, &v) == 0) {
      // At the first vertex the new points lead up to it: reversed.
      std::reverse(added.begin(), added.end());
      at = f;
      break;
    }
    if (FgsVertexCompare(shape, l, &v) == 0) {
      // One past the last vertex, which is still before any separator. For a path at 3..5 the new
      // points go in at 6, or at 3 when its first vertex was given.
      at = l + 1;
      break;
    }
  }
  if (at < 0) return FG_NOT_AN_END_POINT;
  SnapshotPtr snap;
  if (const int rc = takeSnapshot(shape, snap); rc != FG_SUCCESS) return rc;
  // An empty range (at, at) makes the splice a pure insertion.
  if (const int rc = spliceEntries(shape, at, at, added); rc != FG_SUCCESS) return fail(shape, snap, rc);
  return verifyOrRestore(shape, snap.get());
}

int FgShapeAddIsland(FgShape* shape, const FgsPlanePoint* ring, int32_t n) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (ring == nullptr) return FG_NULL_POINTER;
  if (n < 4) return FG_INVALID_PARAM;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  if (const int rc = room(shape, n); rc != FG_SUCCESS) return rc;
  std::vector<Entry> added;
  if (const int rc = convertAll(shape, ring, n, added); rc != FG_SUCCESS) return rc;
  if (kindOf(shape) != FG_SHAPE_AREA) return FG_INVALID_ENTITY;
  const POINT a = added[0].p, b = added[1].p;
  const POINT test{a.x + (b.x - a.x) / 2, a.y + (b.y - a.y) / 2};
  SnapshotPtr snap;
  if (const int rc = takeSnapshot(shape, snap); rc != FG_SUCCESS) return rc;
  // The island goes after the smallest outer ring (by box) that holds the
  // midpoint of its first segment.
  int32_t after = -1;
  {
    // The block limits the life of the staged rings: they point into the shape's points and must
    // be gone before the splice changes them.
    Staged staged(shape);
    if (const int rc = staged.stage(); rc != FG_SUCCESS) return fail(shape, snap, rc);
    // Larger than any box of int32 coordinates, whose area stays below about 1.9e19, so the first
    // ring that qualifies is taken.
    double best = 1e45;
    for (const FgsStagedRing* r = staged.st.rings; r != staged.st.rings_end; ++r) {
      // A positive area marks an outer ring; holes are passed over, and so is an area that is not
      // a number.
      if (!(r->area > 0.0) || FgsPointInRing(&test, r) != 1) continue;
      const double box =
          (static_cast<double>(r->box.maxx) - r->box.minx) * (static_cast<double>(r->box.maxy) - r->box.miny);
      // With nested outer rings the innermost one has to win: if boxes of 10000 and 400 both hold
      // the midpoint, the island belongs to the one of 400.
      if (box < best) {
        best = box;
        after = static_cast<int32_t>(r->last - shape->points);
      }
    }
  }
  if (after < 0) return fail(shape, snap, FG_FALSE);
  // Placed directly behind the outer ring with no separator, the island becomes part of the same
  // part.
  if (const int rc = spliceEntries(shape, after + 1, after + 1, added); rc != FG_SUCCESS) {
    return fail(shape, snap, rc);
  }
  return verifyOrRestore(shape, snap.get());
}

int FgShapeDeleteIsland(FgShape* shape, const double* xy) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (xy == nullptr) return FG_NULL_POINTER;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  // The caller gives no z or measure, so z is filled with the reference's own z origin and the
  // measure with NaN. The search below compares x and y alone.
  const FgsPlanePoint plane{xy[0], xy[1], shape->coordref->falsez, std::numeric_limits<double>::quiet_NaN()};
  FgsSystemPoint p{};
  if (const int rc = FgsPointsToSystem(shape->coordref, 1, &plane, &p); rc != FG_SUCCESS) return rc;
  if (kindOf(shape) != FG_SHAPE_AREA) return FG_INVALID_ENTITY;
  SnapshotPtr snap;
  if (const int rc = takeSnapshot(shape, snap); rc != FG_SUCCESS) return rc;
  Span island{-1, -1};
  {
    Staged staged(shape);
    if (const int rc = staged.stage(); rc != FG_SUCCESS) return fail(shape, snap, rc);
    for (const FgsStagedRing* r = staged.st.rings; r != staged.st.rings_end && island.first < 0; ++r) {
      // Only rings of negative area are searched, so a vertex found solely on an outer ring gives
      // FG_NOT_A_VERTEX and the outer ring stays.
      if (!(r->area < 0.0)) continue;
      for (const POINT* q = r->first; q <= r->last; ++q) {
        if (q->x == p.x && q->y == p.y) {
          island = {static_cast<int32_t>(r->first - shape->points),
                    static_cast<int32_t>(r->last - shape->points)};
          break;
        }
      }
    }
  }
  if (island.first < 0) return fail(shape, snap, FG_NOT_A_VERTEX);
  // The end of the range is exclusive, hence last + 1; the empty list means the entries are
  // removed and nothing takes their place.
  if (const int rc = spliceEntries(shape, island.first, island.last + 1, {}); rc != FG_SUCCESS) {
    return fail(shape, snap, rc);
  }
  return verifyOrRestore(shape, snap.get());
}

}  // extern "C"
