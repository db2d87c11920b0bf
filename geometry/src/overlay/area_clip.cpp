// Clipping of lines by an area: the line is cut wherever it meets the area's
// boundary into pieces lying inside or outside.
//
// The crossing search records every place where a line segment meets the
// boundary (with z and measure interpolated) and marks line points lying on
// the boundary (bit 1) and segments running along it (bit 2). The walk then
// visits each line part's points and records in order and decides the side
// of the stretch that starts at a record, at a point on the boundary or at
// the part's start; a stretch along the boundary counts as inside. Parts that
// meet nothing are tested once. The crossing list grows with the contacts.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/measure.h"
#include "geometry/overlay.h"
#include "geometry/segment.h"
#include "geometry/staged.h"
#include "geometry/verify.h"
#include "overlay/overlay_block.h"

using namespace vak::geometry;
using vak::geometry::overlay::layoutBlock;
using vak::geometry::overlay::PieceShape;

namespace {

// In ClipWork::marks one byte serves both bits: this one speaks of line point i, the next one of
// the segment from i to i + 1.
constexpr uint8_t kOnBoundary = 1;
constexpr uint8_t kAlongBoundary = 2;

// `segment` is the index of the line point where the segment starts. z and m hold defaults until
// clipPieces fills them after sorting and merging.
struct Crossing {
  int32_t segment;
  POINT p;
  int32_t z = 0, m = -1;
  uint8_t flags;
};

struct Entry {
  int32_t x, y, z, m;
};

struct Piece {
  bool inside;
  std::vector<Entry> entries;
};

// Handed through FgsCompareShapes to crossingStep as its data pointer. `marks` has one byte per
// line point.
struct ClipWork {
  const FgShape* line = nullptr;
  std::vector<Crossing> crossings;
  std::vector<uint8_t> marks;
};

bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

double dist2(const POINT& a, const POINT& b) {
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  return dx * dx + dy * dy;
}

// Called with a boundary segment in `a` and a line segment in `b`. It sets marks[0] of the line's
// ring record on any contact; clipPieces reads that to tell parts it must walk from parts it can
// test once.
int crossingStep(FgsSegmentPair* pair) {
  ClipWork& w = *static_cast<ClipWork*>(pair->data);
  const POINT* A = pair->a;
  const POINT* L = pair->b;
  // Works only because the staged line points into the line's own point array.
  const size_t il = static_cast<size_t>(L - w.line->points);
  const bool cA = same(A[0], L[0]), cB = same(A[0], L[1]), cC = same(A[1], L[0]), cD = same(A[1], L[1]);
  bool happened = cA || cB || cC || cD;
  if (cA || cC) w.marks[il] |= kOnBoundary;
  if (cB || cD) w.marks[il + 1] |= kOnBoundary;
  // These pairs mean that both segments are the same, in either direction, or that the line
  // segment has no length and sits on a boundary vertex. Either way all of it lies on the boundary
  // and no record is needed.
  if ((cA && cB) || (cB && cC) || (cA && cD) || (cC && cD)) {
    w.marks[il] |= kAlongBoundary;
    pair->ring_b->marks[0] = 1;
    return 0;
  }
  const bool on0 = cA || cC || FgsPointOnLine(A, &L[0]);
  const bool on1 = cB || cD || FgsPointOnLine(A, &L[1]);
  if (on0) w.marks[il] |= kOnBoundary;
  if (on1) w.marks[il + 1] |= kOnBoundary;
  if (on0 && on1) {
    w.marks[il] |= kAlongBoundary;
    pair->ring_b->marks[0] = 1;
    return 0;
  }
  happened = happened || on0 || on1;
  size_t made[2] = {0, 0};
  int count = 0;
  // Now the reverse case: boundary vertices within the line segment. Those equal to a line end are
  // skipped, since the marks already hold them.
  for (int k = 0; k < 2; ++k) {
    const POINT& a = A[k];
    if (same(a, L[0]) || same(a, L[1]) || !FgsPointOnLine(L, &a)) continue;
    uint8_t flags = 1;
    // One line end on the boundary segment plus a boundary vertex on the line means a partial
    // overlap. For the line (0,0)-(10,0), a boundary (4,0)-(15,0) overlaps from the record at 4
    // onwards, so the record carries the flag; a boundary (-5,0)-(4,0) overlaps from the start up
    // to 4, so the segment's mark carries it.
    if (on1 && !on0) {
      flags = kAlongBoundary;  // the stretch from here on runs along the boundary
    } else if (on0 && !on1) {
      flags = 0;
      w.marks[il] |= kAlongBoundary;
    }
    w.crossings.push_back(Crossing{static_cast<int32_t>(il), a, 0, -1, flags});
    made[count++] = w.crossings.size() - 1;
  }
  // Only the record nearer to the line's start gets the flag, whatever the direction of the
  // boundary: with (7,0)-(3,0) on the line (0,0)-(10,0) it is the one at 3, and the stretch after
  // 7 is left to be tested.
  if (count == 2) {
    // The boundary segment lies along the line segment: the stretch between
    // the two records runs along it.
    Crossing& c0 = w.crossings[made[0]];
    Crossing& c1 = w.crossings[made[1]];
    (dist2(L[0], c0.p) < dist2(L[0], c1.p) ? c0 : c1).flags |= kAlongBoundary;
  }
  happened = happened || count > 0;
  // A true crossing is computed only when no end touches, so one contact is not recorded a second
  // time.
  if (!happened) {
    POINT c{0, 0};
    if (FgsLinSect(A, L, &c) == 1) {
      w.crossings.push_back(Crossing{static_cast<int32_t>(il), c, 0, -1, 1});
      happened = true;
    }
  }
  if (happened) pair->ring_b->marks[0] = 1;
  return 0;
}

// The difference is taken in double, so it cannot overflow. Going from 10 to 20 at r = 0.25 gives
// 10 + trunc(3.0) = 13.
int32_t interpolate(int32_t a, int32_t b, double r) {
  return a + static_cast<int32_t>(std::trunc((static_cast<double>(b) - a) * r + 0.5));
}

using PieceSink = int (*)(void* user, Piece& piece);

// The engine: pieces go to `sink`; outside pieces only when `both`.
int clipPieces(FgShape* area, FgShape* line, bool both, PieceSink sink, void* user) {
  // Returns the number of pieces handed to `sink`, or a negative status. A negative return from
  // the sink ends the walk and is passed on.
  if (area == nullptr || line == nullptr || area->points == nullptr || line->points == nullptr ||
      sink == nullptr)
    return FG_NULL_POINTER;
  const int lk = line->entity & 0xff;
  if (lk != FG_SHAPE_LINE && lk != FG_SHAPE_SIMPLE_LINE && lk != FG_SHAPE_AREA) return FG_NULL_POINTER;
  if (!(area->entity & FG_SHAPE_AREA)) return FG_INVALID_ENTITY;
  const ENVELOPE& ea = area->envelope;
  const ENVELOPE& el = line->envelope;
  // Nothing is handed out here even with `both`, so FgsAreaClip deals with disjoint envelopes
  // itself before calling. The test reads the stored envelopes, which must be current.
  if (ea.minx > el.maxx || el.minx > ea.maxx || ea.miny > el.maxy || el.miny > ea.maxy) return 0;

  FgsStagedShape sa{}, sl{};
  sa.shape = area;
  sl.shape = line;
  // Releases both staged shapes on every way out, including an exception from a growing vector.
  struct Release {
    FgsStagedShape& a;
    FgsStagedShape& b;
    ~Release() {
      releaseStaged(a);
      releaseStaged(b);
    }
  } release{sa, sl};
  if (const int rc = FgsStageShape(&sa, nullptr); rc != FG_SUCCESS) return rc;
  // The area's envelope is passed only when outside pieces are not wanted; with `both`, parts far
  // from the area must come out as well.
  if (const int rc = FgsStageShape(&sl, both ? nullptr : &area->envelope); rc != FG_SUCCESS) return rc;

  ClipWork w;
  w.line = line;
  const size_t n = static_cast<size_t>(line->num_points);
  w.marks.assign(n, 0);
  // The order of the two shapes matters: crossingStep takes the first as the boundary and the
  // second as the line.
  FgsCompareShapes(&sa, &sl, crossingStep, 0, &w);

  const POINT* pts = line->points;
  for (size_t i = 0; i + 1 < n; ++i)
    if (w.marks[i] != 0 && same(pts[i], pts[i + 1])) w.marks[i] = kAlongBoundary;

  std::vector<Crossing>& cr = w.crossings;
  // The walk needs the records by segment and, within one, by distance from its start. The order
  // also brings records of the same place together for the merge.
  std::sort(cr.begin(), cr.end(), [&](const Crossing& a, const Crossing& b) {
    if (a.segment != b.segment) return a.segment < b.segment;
    return dist2(pts[a.segment], a.p) < dist2(pts[b.segment], b.p);
  });
  std::vector<Crossing> merged;
  // A line through a boundary vertex meets both boundary segments that share it and so gets two
  // records. They become one whose flags are combined, so that neither finding is lost.
  for (const Crossing& c : cr) {
    if (!merged.empty() && merged.back().segment == c.segment && same(merged.back().p, c.p)) {
      merged.back().flags |= c.flags;
    } else {
      merged.push_back(c);
    }
  }
  cr.swap(merged);
  for (Crossing& c : cr) {
    const size_t s = static_cast<size_t>(c.segment);
    // The share of the segment's length up to the record sets z and measure: at 4 of 10 units, z
    // from 100 to 200 becomes 140. A segment without length uses ratio 0, which avoids a division
    // by zero.
    const double len = std::sqrt(dist2(pts[s], pts[s + 1]));
    const double r = len > 0 ? std::sqrt(dist2(pts[s], c.p)) / len : 0.0;
    c.z = line->zvals ? interpolate(line->zvals[s], line->zvals[s + 1], r) : 0;
    // A measure is interpolated only between two real ones; mixing in the -1 of a missing measure
    // would produce a false value.
    if (line->mvals && line->mvals[s] >= 0 && line->mvals[s + 1] >= 0)
      c.m = interpolate(line->mvals[s], line->mvals[s + 1], r);
    else
      c.m = -1;
  }

  auto zAt = [&](size_t i) { return line->zvals ? line->zvals[i] : 0; };
  auto mAt = [&](size_t i) { return line->mvals ? line->mvals[i] : -1; };
  auto inside = [&](POINT p) { return FgsPointInArea(&p, &sa) == 1; };
  // Used for stretches with both ends on the boundary, where neither end can tell which side the
  // stretch is on.
  auto mid = [](POINT a, POINT b) { return POINT{a.x + (b.x - a.x) / 2, a.y + (b.y - a.y) / 2}; };

  int pieces = 0;
  auto handOut = [&](Piece& p) -> int {
    ++pieces;
    return sink(user, p);
  };

  // Only moves forward across all parts, which relies on the ring records following the order of
  // the line's points.
  size_t cursor = 0;  // first crossing of the current segment
  for (FgsStagedRing* ring = sl.rings; ring != sl.rings_end; ++ring) {
    const size_t first = static_cast<size_t>(ring->first - pts);
    const size_t last = static_cast<size_t>(ring->last - pts);
    // No contact means that the whole part is on one side, so its first point decides and it is
    // handed out uncut.
    if (!ring->marks[0]) {
      const bool in = inside(pts[first]);
      if (in || both) {
        Piece p{in, {}};
        for (size_t i = first; i <= last; ++i) p.entries.push_back(Entry{pts[i].x, pts[i].y, zAt(i), mAt(i)});
        if (const int rc = handOut(p); rc < 0) return rc;
      }
      continue;
    }
    // Local to the part, so a piece never runs from one part into the next.
    Piece open{false, {}};
    bool isOpen = false;
    // Opens, closes or keeps the piece at a position whose side is decided.
    auto decide = [&](bool side, const Entry& at) -> int {
      // Same side: the piece goes on. Otherwise it is handed out and a new one starts at `at`. The
      // caller has already appended `at` to the open piece, so a cut point ends one piece and
      // begins the next. Without `both`, an outside stretch opens nothing.
      if (isOpen && open.inside == side) return 0;
      if (isOpen) {
        isOpen = false;
        if (const int rc = handOut(open); rc < 0) return rc;
      }
      if (side || both) {
        open = Piece{side, {at}};
        isOpen = true;
      }
      return 0;
    };
    while (cursor < cr.size() && static_cast<size_t>(cr[cursor].segment) < first) ++cursor;
    for (size_t i = first; i <= last; ++i) {
      const Entry at{pts[i].x, pts[i].y, zAt(i), mAt(i)};
      if (isOpen) open.entries.push_back(at);
      // The last point starts no segment: the open piece is closed here, before the code below
      // reads the mark of point i + 1.
      if (i == last) {
        if (isOpen && (open.inside || both)) {
          if (const int rc = handOut(open); rc < 0) return rc;
        }
        break;
      }
      // Crossings cb up to but not including ce belong to the segment from i to i + 1.
      size_t cb = cursor;
      while (cb < cr.size() && static_cast<size_t>(cr[cb].segment) < i) ++cb;
      size_t ce = cb;
      while (ce < cr.size() && static_cast<size_t>(cr[ce].segment) == i) ++ce;
      const uint8_t mark = w.marks[i];
      const bool decides =
          i == first || mark == kOnBoundary || (mark == kAlongBoundary && !(isOpen && open.inside));
      if (decides) {
        // Side of the stretch from point i to the first crossing or, without one, to the next
        // point. A point off the boundary can be tested itself; one on it cannot, so a midpoint or
        // the far end is used.
        bool side;
        if (mark & kAlongBoundary)
          side = true;
        else if (cb != ce)
          side = inside(mark != 0 ? mid(pts[i], cr[cb].p) : pts[i]);
        else if (mark == 0)
          side = inside(pts[i]);
        else
          side = inside(w.marks[i + 1] != 0 ? mid(pts[i], pts[i + 1]) : pts[i + 1]);
        if (const int rc = decide(side, at); rc < 0) return rc;
      }
      // Each record decides the stretch up to the next record or the segment's end. With an area
      // from x = 3 to 7 and the line (0,0)-(10,0) through it, the start tests outside, the record
      // at 3 tests (5,0) inside and the one at 7 tests (10,0) outside: pieces 0-3, 3-7 and 7-10,
      // or 3-7 alone without `both`.
      for (size_t k = cb; k < ce; ++k) {
        const Crossing& c = cr[k];
        const Entry ce_at{c.p.x, c.p.y, c.z, c.m};
        if (isOpen) open.entries.push_back(ce_at);
        bool side;
        if (c.flags & kAlongBoundary)
          side = true;
        else if (k + 1 < ce)
          side = inside(mid(c.p, cr[k + 1].p));
        else if (w.marks[i + 1] != 0)
          side = inside(mid(c.p, pts[i + 1]));
        else
          side = inside(pts[i + 1]);
        if (const int rc = decide(side, ce_at); rc < 0) return rc;
      }
      cursor = ce;
    }
  }
  return pieces;
}

// FgsAreaClip's collector: pieces kept with their side.
int collect(void* user, Piece& piece) {
  // The entries are moved out, which is fine because clipPieces does not read a piece again after
  // handing it over.
  static_cast<std::vector<Piece>*>(user)->push_back(std::move(piece));
  return 0;
}

// Borrowed pointers for one FgsAreaClipEach call. The scratch is refilled for each piece, so `fn`
// must take what it needs before it returns.
struct EachState {
  FgShape* line;
  FgShape* scratch;
  FgsAreaClipPieceFn fn;
  void* data;
};

int handEach(void* user, Piece& piece) {
  EachState& s = *static_cast<EachState*>(user);
  if (!piece.inside) return 0;
  const size_t n = piece.entries.size();
  if (n > static_cast<size_t>(s.scratch->capacity)) {
    // The scratch is grown rather than written past its end.
    if (const int rc = FgsShapeAllocate(s.scratch, static_cast<int32_t>(n), 0, 0); rc != FG_SUCCESS)
      return rc;
  }
  s.scratch->num_points = static_cast<int32_t>(n);
  // A piece is a single open run, so a clipped area ring comes out as a simple line; only
  // FG_SHAPE_LINE keeps its kind.
  s.scratch->entity = (s.line->entity & 0xff) == FG_SHAPE_LINE ? FG_SHAPE_LINE : FG_SHAPE_SIMPLE_LINE;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = piece.entries[i];
    s.scratch->points[i] = POINT{e.x, e.y};
    if (s.scratch->zvals) s.scratch->zvals[i] = s.line->zvals ? e.z : 0;
    if (s.scratch->mvals) s.scratch->mvals[i] = s.line->mvals ? e.m : -1;
  }
  // The scratch may still carry cached values of the piece before, so the flags are cleared before
  // it is verified.
  FgsShapeSetCalcFlags(s.scratch, 0);
  // A piece that fails verification is not passed to `fn`, and the walk goes on.
  if (FgsShapeVerify(s.scratch) == FG_SUCCESS) s.fn(s.data, s.scratch);
  return 0;
}

}  // namespace

extern "C" {

// `common` receives the inside pieces and `first_only` the outside ones, both in result->block.
// The old content of `*result` is overwritten without being freed.
int FgsAreaClip(FgShape* area, FgShape* line, FgsOverlayResult* result) {
  if (area == nullptr || line == nullptr || result == nullptr || area->points == nullptr ||
      line->points == nullptr)
    return FG_NULL_POINTER;
  const int lk = line->entity;
  if (!(area->entity & FG_SHAPE_AREA) || !(lk & (FG_SHAPE_LINE | FG_SHAPE_SIMPLE_LINE)))
    return FG_INVALID_ENTITY;
  *result = FgsOverlayResult{};
  try {
    const ENVELOPE& ea = area->envelope;
    const ENVELOPE& el = line->envelope;
    // With disjoint envelopes the whole line is outside: it is copied uncut, its header included,
    // and `common` keeps its reset value.
    if (ea.minx > el.maxx || el.minx > ea.maxx || ea.miny > el.maxy || el.miny > ea.maxy) {
      PieceShape copy;
      // A negative count is taken as 0; cast directly it would become a huge size.
      const size_t n = static_cast<size_t>(std::max(0, line->num_points));
      copy.header = *line;
      copy.points.assign(line->points, line->points + n);
      copy.with_z = line->zvals != nullptr;
      copy.with_m = line->mvals != nullptr;
      if (copy.with_z) copy.z.assign(line->zvals, line->zvals + n);
      if (copy.with_m) copy.m.assign(line->mvals, line->mvals + n);
      std::vector<FgShape*> out;
      if (const int rc = layoutBlock({&copy}, &result->block, out); rc != FG_SUCCESS) return rc;
      result->first_only = out[0];
      return FG_SUCCESS;
    }
    std::vector<Piece> pieces;
    const int rc = clipPieces(area, line, true, collect, &pieces);
    if (rc < 0) return rc;
    // Both sides were asked for and the envelopes overlap, so a line with points must yield at
    // least one piece.
    if (pieces.empty()) return FG_INTEGRITY_ERROR;

    // Each side is built as a real shape and verified, then laid out.
    PieceShape sides[2];
    for (int side = 0; side < 2; ++side) {
      const bool wantInside = side == 0;
      ShapePtr s = makeShape();
      if (!s) return FG_OUT_OF_MEMORY;
      size_t count = 0;
      // One extra entry per piece leaves room for the separators. Pieces of 3 and 2 points reserve
      // 7 and use 6, as the first has no separator before it.
      for (const Piece& p : pieces)
        if (p.inside == wantInside) count += p.entries.size() + 1;
      // An empty side still goes to layoutBlock as a default PieceShape, which keeps out[0] the
      // inside and out[1] the outside.
      if (count == 0) continue;
      if (count > 2147483647u) return FG_TOO_MANY_POINTS;
      if (const int arc = FgsShapeAllocate(s.get(), static_cast<int32_t>(count), line->zvals ? 1 : 0,
                                           line->mvals ? 1 : 0);
          arc != FG_SUCCESS)
        return arc;
      int32_t k = 0;
      for (const Piece& p : pieces) {
        if (p.inside != wantInside) continue;
        if (k > 0) {
          s->points[k] = POINT{-1, 0};
          if (s->zvals) s->zvals[k] = 0;
          if (s->mvals) s->mvals[k] = 0;
          ++k;
        }
        for (const Entry& e : p.entries) {
          s->points[k] = POINT{e.x, e.y};
          if (s->zvals) s->zvals[k] = e.z;
          if (s->mvals) s->mvals[k] = e.m;
          ++k;
        }
      }
      s->num_points = k;
      s->entity = line->entity;
      if (const int vrc = FgsShapeVerify(s.get()); vrc != FG_SUCCESS) return vrc;
      PieceShape& out = sides[side];
      // Entity, envelope and length are taken from the shape after its verification, not from the
      // input line.
      out.header.entity = s->entity;
      out.header.envelope = s->envelope;
      out.header.length = s->length;
      out.points.assign(s->points, s->points + s->num_points);
      out.with_z = s->zvals != nullptr;
      out.with_m = s->mvals != nullptr;
      if (out.with_z) out.z.assign(s->zvals, s->zvals + s->num_points);
      if (out.with_m) out.m.assign(s->mvals, s->mvals + s->num_points);
    }
    std::vector<FgShape*> out;
    if (const int lrc = layoutBlock({&sides[0], &sides[1]}, &result->block, out); lrc != FG_SUCCESS)
      return lrc;
    result->common = out[0];
    result->first_only = out[1];
    return FG_SUCCESS;
  } catch (const std::bad_alloc&) {
    FgsOverlayResultFree(result);
    *result = FgsOverlayResult{};
    return FG_OUT_OF_MEMORY;
  }
}

int FgsAreaClipEach(FgShape* area, FgShape* line, FgShape* scratch, FgsAreaClipPieceFn fn, void* data) {
  if (scratch == nullptr || scratch->points == nullptr || fn == nullptr) return FG_NULL_POINTER;
  EachState state{line, scratch, fn, data};
  try {
    // With `both` false only inside pieces arrive. The null checks on `area` and `line` happen in
    // clipPieces.
    const int rc = clipPieces(area, line, false, handEach, &state);
    return rc;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
