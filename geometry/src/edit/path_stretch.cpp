// Stretches of a path between two vertices: finding one (through a via
// point when it counts), replacing it by new points or by a circular zad.
//
// Marks along a path: 1 the start vertex S, 4 the end vertex E, 5 a vertex
// that is both, 2 the via point V. Without V a stretch is two neighbouring
// entries marked S and E. With V it is a run of V marks between an S mark
// and an E mark; on a closed path the mark list wraps round once, so a
// stretch may run over the ring's closing entry. Such a stretch is replaced
// after rotating the ring so that it starts at the stretch's earlier end.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "edit/edit_internal.h"
#include "geometry/editing.h"
#include "geometry/zad.h"

using namespace vak::geometry::detail;

namespace {

struct Mark {
  int kind;
  int32_t index;
};

bool isS(int k) { return k == 1 || k == 5; }
bool isE(int k) { return k == 4 || k == 5; }

bool sameVertex(const FgShape* s, const FgsSystemPoint& a, const FgsSystemPoint& b) {
  return a.x == b.x && a.y == b.y && (s->zvals == nullptr || a.z == b.z);
}

bool editableKind(const FgShape* s) {
  const int k = kindOf(s);
  return k == FG_SHAPE_LINE || k == FG_SHAPE_SIMPLE_LINE || k == FG_SHAPE_AREA;
}

Entry entryOf(const FgsSystemPoint& p) { return {POINT{p.x, p.y}, p.z, p.m}; }

int convertAll(const FgShape* s, const FgsPlanePoint* in, int32_t n, std::vector<FgsSystemPoint>& out) {
  out.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    if (const int rc = toSystem(s, in[i], out[static_cast<size_t>(i)]); rc != FG_SUCCESS) return rc;
  }
  return FG_SUCCESS;
}

int room(FgShape* s, int64_t n) {
  const int64_t count = int64_t{s->num_points} + n;
  if (count > std::numeric_limits<int32_t>::max()) return FG_TOO_MANY_POINTS;
  return FgsShapeAllocate(s, static_cast<int32_t>(count), 0, 0);
}

// Linear interpolation of z or measure values from a to b over the inner
// points of a zad of `count` points.
void interpolate(int32_t a, int32_t b, int32_t count, std::vector<FgsSystemPoint>& inner,
                 int32_t FgsSystemPoint::*v) {
  const double step = (static_cast<double>(b) - a) / (count - 1);
  double acc = a;
  for (FgsSystemPoint& p : inner) {
    acc += step;
    p.*v = roundCoord(acc);
  }
}

}  // namespace

extern "C" {

int FgsPathFindStretch(const FgShape* shape, int32_t first, int32_t last, const FgsSystemPoint* s,
                       const FgsSystemPoint* v, const FgsSystemPoint* e, int32_t* begin, int32_t* end,
                       int* from_start) {
  const int kind = kindOf(shape);
  const bool closed = shape->points[first].x == shape->points[last].x &&
                      shape->points[first].y == shape->points[last].y &&
                      (shape->zvals == nullptr || shape->zvals[first] == shape->zvals[last]) &&
                      (kind == FG_SHAPE_AREA || kind == FG_SHAPE_SIMPLE_LINE);
  const bool viaCounts = v != nullptr && !sameVertex(shape, *v, *s) && !sameVertex(shape, *v, *e);
  const bool sIsE = sameVertex(shape, *s, *e);
  if (sIsE && !viaCounts) return 0;

  std::vector<Mark> marks;
  for (int32_t i = first; i <= last; ++i) {
    if (FgsVertexCompare(shape, i, s) == 0) {
      marks.push_back({sIsE ? 5 : 1, i});
    } else if (FgsVertexCompare(shape, i, e) == 0) {
      marks.push_back({4, i});
    } else if (viaCounts && FgsVertexCompare(shape, i, v) == 0) {
      marks.push_back({2, i});
    }
  }
  auto found = [&](const Mark& a, const Mark& b) {
    if (a.index == b.index) return 0;
    *begin = a.index;
    *end = b.index;
    *from_start = isS(a.kind) ? 1 : 0;
    return 1;
  };

  if (!viaCounts) {
    for (size_t j = 0; j + 1 < marks.size(); ++j) {
      const Mark& a = marks[j];
      const Mark& b = marks[j + 1];
      const bool pair = (a.kind == 1 && b.kind == 4) || (a.kind == 4 && b.kind == 1);
      if (pair && std::abs(a.index - b.index) == 1) return found(a, b);
    }
    return 0;
  }

  size_t others = 0;
  bool hasS = false, hasE = false, hasV = false;
  for (const Mark& m : marks) {
    others += m.kind != 2 ? 1 : 0;
    hasS = hasS || isS(m.kind);
    hasE = hasE || isE(m.kind);
    hasV = hasV || m.kind == 2;
  }
  if (others < 2 || !hasS || !hasE || !hasV) return 0;
  if (closed && (marks.front().kind == 2 || marks.back().kind == 2)) {
    // The list wraps round: its leading marks up to the first S or E mark
    // follow its end once more.
    const size_t n = marks.size();
    for (size_t j = 0; j < n; ++j) {
      marks.push_back(marks[j]);
      if (marks[j].kind != 2) break;
    }
  }
  const Mark* backA = nullptr;
  const Mark* backB = nullptr;
  for (size_t j = 1; j < marks.size(); ++j) {
    if (marks[j].kind != 2 || marks[j - 1].kind == 2) continue;
    size_t r = j;
    while (r + 1 < marks.size() && marks[r + 1].kind == 2) ++r;
    if (r + 1 >= marks.size()) break;
    const Mark& a = marks[j - 1];
    const Mark& b = marks[r + 1];
    if (isS(a.kind) && isE(b.kind)) {
      if (found(a, b)) return 1;
    } else if (isE(a.kind) && isS(b.kind)) {
      // Backward: at once on an open path; on a closed one only when no
      // forward stretch follows.
      if (!closed) {
        if (found(a, b)) return 1;
      } else if (backA == nullptr) {
        backA = &a;
        backB = &b;
      }
    }
    j = r;
  }
  return backA != nullptr ? found(*backA, *backB) : 0;
}

int FgsShapeReplaceStretch(FgShape* shape, const FgsSystemPoint* s, const FgsSystemPoint* v,
                           const FgsSystemPoint* e, const FgsSystemPoint* points, int32_t n) {
  if (points != nullptr && n < 1) return FG_FALSE;
  if (!editableKind(shape)) return FG_INVALID_ENTITY;
  int32_t f = 0, l = 0, begin = 0, end = 0;
  int fromStart = 0;
  bool have = false;
  for (int32_t at = 0; !have && FgsShapeNextPath(shape, at, &f, &l); at = l + 1) {
    have = FgsPathFindStretch(shape, f, l, s, v, e, &begin, &end, &fromStart) != 0;
  }
  if (!have) return FG_PATH_NOT_IN_SHAPE;
  SnapshotPtr snap;
  {
    FgsSnapshot* raw = nullptr;
    const int rc = FgsShapeSnapshot(shape, &raw);
    snap.reset(raw);
    if (rc != FG_SUCCESS) return rc;
  }
  int rc = FG_SUCCESS;
  try {
    // Read along the path the new points run from S to E: they follow the
    // stretch's first end as given when that end is S, reversed when it is E.
    std::vector<Entry> added;
    for (int32_t i = 0; i < n && points != nullptr; ++i) added.push_back(entryOf(points[i]));
    if (!fromStart) std::reverse(added.begin(), added.end());
    if (begin < end) {
      rc = spliceEntries(shape, begin + 1, end, added);
    } else {
      // Over the closing entry: the ring becomes earlier end .. later end,
      // the new points, and the earlier end again.
      std::vector<Entry> ring = entriesOf(shape, end, begin);
      ring.insert(ring.end(), added.begin(), added.end());
      ring.push_back(ring.front());
      rc = spliceEntries(shape, f, l + 1, ring);
    }
  } catch (const std::bad_alloc&) {
    rc = FG_OUT_OF_MEMORY;
  }
  if (rc != FG_SUCCESS) {
    FgsShapeRestore(shape, snap.get());
    return rc;
  }
  return verifyOrRestore(shape, snap.get());
}

int FgShapeChangePath(FgShape* shape, const FgsPlanePoint* start, const FgsPlanePoint* via,
                      const FgsPlanePoint* end, const FgsPlanePoint* points, int32_t n) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (start == nullptr || end == nullptr || (points == nullptr && n != 0)) return FG_NULL_POINTER;
  if (n < 0) return FG_INVALID_PARAM;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  FgsSystemPoint s{}, v{}, e{};
  if (const int rc = toSystem(shape, *start, s); rc != FG_SUCCESS) return rc;
  if (via != nullptr) {
    if (const int rc = toSystem(shape, *via, v); rc != FG_SUCCESS) return rc;
  }
  if (const int rc = toSystem(shape, *end, e); rc != FG_SUCCESS) return rc;
  std::vector<FgsSystemPoint> added;
  try {
    if (points != nullptr) {
      if (const int rc = convertAll(shape, points, n, added); rc != FG_SUCCESS) return rc;
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  if (const int rc = room(shape, n); rc != FG_SUCCESS) return rc;
  if (points != nullptr && n < 1) return FG_FALSE;  // new points, but none of them
  return FgsShapeReplaceStretch(shape, &s, via ? &v : nullptr, &e, points ? added.data() : nullptr, n);
}

int FgShapeDeletePath(FgShape* shape, const FgsPlanePoint* start, const FgsPlanePoint* via,
                      const FgsPlanePoint* end) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (via == nullptr) return FG_NULL_POINTER;
  if (readOnly(shape)) return FG_READ_ONLY;
  return FgShapeChangePath(shape, start, via, end, nullptr, 0);
}

int FgShapeReplacePathWithZad(FgShape* shape, const FgsPlanePoint* start, const FgsPlanePoint* via,
                              const FgsPlanePoint* end, double radius, int32_t count) {
  if (!active(shape)) return FG_INVALID_SHAPE;
  if (start == nullptr || end == nullptr) return FG_NULL_POINTER;
  if (readOnly(shape)) return FG_READ_ONLY;
  if (!sane(shape)) return FG_INTEGRITY_ERROR;
  FgsSystemPoint s{}, v{}, e{};
  if (const int rc = toSystem(shape, *start, s); rc != FG_SUCCESS) return rc;
  if (via != nullptr) {
    if (const int rc = toSystem(shape, *via, v); rc != FG_SUCCESS) return rc;
  }
  if (const int rc = toSystem(shape, *end, e); rc != FG_SUCCESS) return rc;
  if (std::isnan(radius)) return FG_COORD_OUT_OF_BOUNDS;
  int32_t magnitude = 0;
  if (const int rc = FgsValueToSystem(0.0, shape->coordref->xyunits, std::fabs(radius), &magnitude);
      rc != FG_SUCCESS) {
    return rc;
  }
  const double r = radius < 0 ? -static_cast<double>(magnitude) : magnitude;
  const int32_t steps =
      std::clamp(count == std::numeric_limits<int32_t>::min() ? 400 : std::abs(count), 16, 400);
  if (const int rc = room(shape, int64_t{steps} + 2); rc != FG_SUCCESS) return rc;
  if (!editableKind(shape)) return FG_INVALID_ENTITY;

  const POINT ps{s.x, s.y}, pe{e.x, e.y};
  double c[2] = {0.0, 0.0};
  if (FgsZadCenter(&ps, &pe, r, c) != FG_SUCCESS) return FG_INVALID_RADIUS;
  const POINT centre{roundCoord(c[0]), roundCoord(c[1])};
  vak::geometry::ZadTable table;
  if (vak::geometry::buildZadTable(steps, table) != FG_SUCCESS) return FG_FALSE;
  std::vector<POINT> zad;
  try {
    zad.resize(static_cast<size_t>(steps) + 2);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  // Counterclockwise from S to E; a negative count runs clockwise: made from
  // E to S and turned round.
  int32_t made = 0;
  if (count >= 0) {
    made = FgsZadPoints(&ps, &pe, &centre, std::fabs(r), &table.table, zad.data());
  } else {
    made = FgsZadPoints(&pe, &ps, &centre, std::fabs(r), &table.table, zad.data());
    std::reverse(zad.begin(), zad.begin() + made);
  }
  if (made < 3) return FG_SUCCESS;
  std::vector<FgsSystemPoint> inner;
  for (int32_t i = 1; i + 1 < made; ++i) inner.push_back({zad[i].x, zad[i].y, 0, -1});
  if (shape->zvals) interpolate(s.z, e.z, made, inner, &FgsSystemPoint::z);
  // Measures are interpolated only between two real ones; otherwise the
  // new points carry none (-1), never a made-up 0.
  if (shape->mvals && s.m >= 0 && e.m >= 0) interpolate(s.m, e.m, made, inner, &FgsSystemPoint::m);
  return FgsShapeReplaceStretch(shape, &s, via ? &v : nullptr, &e, inner.data(), made - 2);
}

}  // extern "C"
