// Shape verification (FgsShapeVerify) and its crossing sweep.
//
// Order of work and of status codes:
//   null shape -2002; FgsNvelop's codes; nil, point and line shapes are done;
//   areas (compacted keeping the ring markers between rings written one
//   after another, so that the split reads them as written): FgsSplitRings
//   (orienting) and its codes; ring records (-2030 for a
//   ring that does not close); an area with a vertical segment -2033; an area
//   with z whose ring closes at another z -2030; the sweep (-2035 crossings,
//   -2034 islands of different parts touching); a loop the split found outside
//   its part's outer ring that touches nothing -2031; without touches the
//   nesting check (-2034 misplaced outer ring, -2031 loose islands); with
//   touches the rebuild (-2030, -2027, -2034, -2031, -2008, -2018).
// An area without z is swept whole first (verify_plane_sweep.cpp); where that
// finds a fault the ring pairs are swept, which gives the status.
// The sweep's segment callback travels in the context of the call.

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "geometry/cluster.h"
#include "geometry/envelope.h"
#include "geometry/measure.h"
#include "geometry/rings.h"
#include "geometry/segment.h"
#include "index/staging_internal.h"
#include "shape/shape_internal.h"
#include "verify/verify_internal.h"

using namespace vak::geometry::detail;

namespace {

bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }

// Groups of a verification are monotone in x or in y: a group takes sections
// while none is vertical and none runs opposite (type + 2) to a type already
// in it; a vertical section is a group of its own.
void groupRing(FgsVerifyContext& c, VerifyRing& r) {
  r.groups = c.groups.size();
  r.box = ENVELOPE{2147483647, 2147483647, 0, 0};
  bool anyBox = false;
  for (size_t s = r.sections; s < r.sectionsEnd;) {
    VerifyGroup g;
    g.sections = s;
    const FgsSection& first = c.sections[s];
    g.box = boxOf(*first.first, *first.last);
    unsigned types = 0;
    size_t e = s + 1;
    if (!isVertical(first.type)) {
      types = 1u << first.type;
      while (e < r.sectionsEnd) {
        const uint16_t t = c.sections[e].type;
        if (isVertical(t) || (types & (1u << ((t + 2) % 4))) != 0) break;
        types |= 1u << t;
        widen(g.box, boxOf(*c.sections[e].first, *c.sections[e].last));
        ++e;
      }
    }
    g.sectionsEnd = e;
    if (!anyBox) {
      r.box = g.box;
      anyBox = true;
    } else {
      widen(r.box, g.box);
    }
    c.groups.push_back(g);
    s = e;
  }
  r.groupsEnd = c.groups.size();
}

int compareSectionPair(FgsVerifyContext& c, const FgsSection& a, const FgsSection& b) {
  return sweepSections(a, c.points, c.z, b, c.points, c.z, [&](const POINT* sa, const POINT* sb) {
    return c.callback(sa, sb, a.ring, b.ring, &c);
  });
}

int compareGroups(FgsVerifyContext& c, const VerifyGroup& g, const VerifyGroup& h) {
  for (size_t i = g.sections; i < g.sectionsEnd; ++i) {
    const FgsSection& a = c.sections[i];
    const ENVELOPE boxA = boxOf(*a.first, *a.last);
    if (!boxesMeet(boxA, h.box)) continue;
    for (size_t j = h.sections; j < h.sectionsEnd; ++j) {
      const FgsSection& b = c.sections[j];
      if (!boxesMeet(boxA, boxOf(*b.first, *b.last))) continue;
      if (j == h.sections && b.first == a.last) {
        // Neighbours in the array meet only where they double back.
        const bool bothFlat = !isVertical(a.type) && !isVertical(b.type);
        const bool opposite = bothFlat && b.type == (a.type + 2) % 4;
        if (!opposite && !(isVertical(a.type) && isVertical(b.type))) continue;
      }
      if (const int rc = compareSectionPair(c, a, b); rc != 0) return rc;
    }
  }
  return 0;
}

// The tree over a ring's groups (entries: group number - ring.groups).
const BoxTree& groupTree(FgsVerifyContext& c, const VerifyRing& r) {
  const auto k = static_cast<size_t>(&r - c.rings.data());
  if (c.groupTrees.size() < c.rings.size()) c.groupTrees.resize(c.rings.size());
  if (!c.groupTrees[k]) {
    std::vector<ENVELOPE> boxes;
    for (size_t g = r.groups; g < r.groupsEnd; ++g) boxes.push_back(c.groups[g].box);
    c.groupTrees[k] = std::make_unique<BoxTree>();
    c.groupTrees[k]->build(boxes);
  }
  return *c.groupTrees[k];
}

constexpr size_t kPlainGroupPairs = 4096;

// Group pairs (g of ri, h of rj; h after g within one ring) whose boxes meet,
// compared in the order of g, then h. Many groups: the pairs come from a
// tree over one ring's groups. With the tree over rj (always so for a ring
// with itself) each g asks it once and sorts its few h; with the tree over
// the larger ri the pairs are gathered and sorted into that order. Either
// way the first failing pair is the one the plain double loop would find.
int compareRings(FgsVerifyContext& c, const VerifyRing& ri, const VerifyRing& rj) {
  const bool same = &ri == &rj;
  const size_t ni = ri.groupsEnd - ri.groups, nj = rj.groupsEnd - rj.groups;
  if (ni * nj <= kPlainGroupPairs) {
    for (size_t g = ri.groups; g < ri.groupsEnd; ++g) {
      for (size_t h = same ? g + 1 : rj.groups; h < rj.groupsEnd; ++h) {
        if (!boxesMeet(c.groups[g].box, c.groups[h].box)) continue;
        if (const int rc = compareGroups(c, c.groups[g], c.groups[h]); rc != 0) return rc;
      }
    }
    return 0;
  }
  if (same || ni < nj) {
    const BoxTree& tree = groupTree(c, rj);
    std::vector<size_t>& hs = c.pairScratch;
    for (size_t g = ri.groups; g < ri.groupsEnd; ++g) {
      hs.clear();
      tree.query(c.groups[g].box, [&](size_t leaf) {
        const size_t h = rj.groups + tree.entry(leaf);
        if (!same || h > g) hs.push_back(h);
        return 0;
      });
      std::sort(hs.begin(), hs.end());
      for (const size_t h : hs)
        if (const int rc = compareGroups(c, c.groups[g], c.groups[h]); rc != 0) return rc;
    }
    return 0;
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  const BoxTree& tree = groupTree(c, ri);
  for (size_t h = rj.groups; h < rj.groupsEnd; ++h) {
    tree.query(c.groups[h].box, [&](size_t leaf) {
      pairs.emplace_back(ri.groups + tree.entry(leaf), h);
      return 0;
    });
  }
  std::sort(pairs.begin(), pairs.end());
  for (const auto& [g, h] : pairs) {
    if (const int rc = compareGroups(c, c.groups[g], c.groups[h]); rc != 0) return rc;
  }
  return 0;
}

// Whether more ring pairs have boxes that meet than a few per ring (counted
// up to that bound): rings meeting at one point.
bool manyRingPairs(const FgsVerifyContext& c) {
  const size_t bound = 8 * c.rings.size() + 64;
  std::vector<size_t> order(c.rings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return c.rings[a].box.minx < c.rings[b].box.minx; });
  size_t pairs = 0;
  for (size_t p = 0; p < order.size(); ++p) {
    const ENVELOPE& bp = c.rings[order[p]].box;
    for (size_t q = p + 1; q < order.size() && c.rings[order[q]].box.minx <= bp.maxx; ++q)
      if (boxesMeet(bp, c.rings[order[q]].box) && ++pairs > bound) return true;
  }
  return false;
}

// The rings of an area without z whose ring pairs would be many are swept
// whole, all segments at once; a line, an area with z, other areas and an
// area the whole sweep finds a fault in compare their rings pair by pair,
// which gives the status.
int sweep(FgsVerifyContext& c) {
  c.touch = false;
  if (c.area && c.z == nullptr && manyRingPairs(c) && sweepWholeArea(c)) return 0;
  return sweepRingPairs(c);
}

void finish(FgShape* s) {
  const int kind = s->entity & 0xff;
  if (kind == FG_SHAPE_NIL || kind == FG_SHAPE_POINT) {
    s->area = 0.0;
    s->length = 0.0;
  } else if (kind == FG_SHAPE_LINE || kind == FG_SHAPE_SIMPLE_LINE) {
    s->area = 0.0;
    s->length = FgsShapeLength(s);
  } else {
    s->area = FgsShapeArea(s);
    s->length = FgsShapeLength(s);
    s->flags = static_cast<int16_t>(s->flags & ~FG_FLAG_TRUSTED);
  }
}

// Whether a part holds a second counterclockwise ring (a loop the split
// found outside the part's outer ring) that touches no other ring.
bool looseOuterRing(const FgsVerifyContext& c) {
  for (size_t i = 1; i < c.rings.size(); ++i) {
    const VerifyRing& r = c.rings[i];
    if (r.part == c.rings[i - 1].part && r.area > 0.0 && (r.flags & kRingTouches) == 0) return true;
  }
  return false;
}

bool boxWithin(const ENVELOPE& inner, const ENVELOPE& outer) { return boxHolds(outer, inner); }

int32_t zAt(const FgsVerifyContext& c, const POINT* p) { return c.z != nullptr ? c.z[p - c.points] : 0; }

bool eq(const FgsVerifyContext& c, const POINT* p, const POINT* q) { return FgsVerifyPComp(p, q, &c) == 0; }

void markIfUnmarked(FgsVerifyContext& c, const POINT* p, uint8_t mark) {
  uint8_t& m = c.marks[static_cast<size_t>(p - c.points)];
  if (m == 0) m = mark;
}

// Which end points two segments share, in the order a0 = b0, a0 = b1,
// a1 = b0, a1 = b1. `touch` is false for the two meetings that are no touch:
// a ring's first and last segment at its closing point, and a segment and
// the one that follows it in the array.
struct SharedEnd {
  bool found = false;
  bool touch = false;
  const POINT* pa = nullptr;
  const POINT* pb = nullptr;
  bool aIsStart = false;
  bool bIsStart = false;
};

SharedEnd sharedEnd(const FgsVerifyContext& c, const POINT* a, const POINT* b, int32_t ra, int32_t rb) {
  const POINT* a0 = a;
  const POINT* a1 = a + 1;
  const POINT* b0 = b;
  const POINT* b1 = b + 1;
  SharedEnd r;
  if (eq(c, a0, b0)) {
    r = SharedEnd{true, true, a0, b0, true, true};
  } else if (eq(c, a0, b1)) {
    const VerifyRing& ring = c.rings[static_cast<size_t>(ra)];
    const bool closing = ra == rb && a0 == c.points + ring.first && b1 == c.points + ring.last;
    r = SharedEnd{true, !closing, a0, b1, true, false};
  } else if (eq(c, a1, b0)) {
    r = SharedEnd{true, b0 != a1, a1, b0, false, true};
  } else if (eq(c, a1, b1)) {
    r = SharedEnd{true, true, a1, b1, false, false};
  }
  return r;
}

// In a simple line a touch is allowed only between part ends.
bool atPartEnd(const FgsVerifyContext& c, const POINT* p, bool isStart, int32_t ring) {
  const VerifyRing& r = c.rings[static_cast<size_t>(ring)];
  return p == c.points + (isStart ? r.first : r.last);
}

}  // namespace

namespace vak::geometry::detail {

// Every pair of rings whose boxes meet (a ring with itself included), found
// through the rings ordered by their boxes' minimum x.
int sweepRingPairs(FgsVerifyContext& c) {
  c.touch = false;
  std::vector<size_t> order(c.rings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return c.rings[a].box.minx != c.rings[b].box.minx ? c.rings[a].box.minx < c.rings[b].box.minx : a < b;
  });
  for (size_t p = 0; p < order.size(); ++p) {
    const VerifyRing& rp = c.rings[order[p]];
    if (rp.groups == rp.groupsEnd) continue;
    for (size_t q = p; q < order.size() && c.rings[order[q]].box.minx <= rp.box.maxx; ++q) {
      const size_t i = std::min(order[p], order[q]);
      const size_t j = std::max(order[p], order[q]);
      if (!boxesMeet(c.rings[i].box, c.rings[j].box) || c.rings[j].groups == c.rings[j].groupsEnd) continue;
      if (const int rc = compareRings(c, c.rings[i], c.rings[j]); rc != 0) return rc;
    }
  }
  if (c.area) {
    for (const VerifyRing& r : c.rings) {
      if ((r.flags & (kRingSameSegment | kRingCrosses)) != 0) return FG_SELF_INTERSECTION;
      if ((r.flags & kRingTouches) != 0) c.touch = true;
    }
  }
  return 0;
}

bool boxHolds(const ENVELOPE& outer, const ENVELOPE& inner) {
  return outer.minx <= inner.minx && outer.miny <= inner.miny && outer.maxx >= inner.maxx &&
         outer.maxy >= inner.maxy;
}

void buildSections(FgsVerifyContext& c) {
  c.sections.clear();
  c.groups.clear();
  c.groupTrees.clear();
  c.vertical = false;
  for (VerifyRing& r : c.rings) {
    r.sections = c.sections.size();
    cutSections(c.points, c.z, r.first, r.last, [&](int32_t a, int32_t e, uint16_t type) {
      c.sections.push_back(FgsSection{c.points + a, c.points + e, type, r.ring});
      if (isVertical(type)) c.vertical = true;
      return 0;
    });
    r.sectionsEnd = c.sections.size();
  }
  for (VerifyRing& r : c.rings) groupRing(c, r);
}

int buildRecords(FgsVerifyContext& c) {
  FgShape* s = c.shape;
  c.points = s->points;
  c.z = s->zvals;
  c.m = s->mvals;
  const auto n = static_cast<size_t>(s->num_points);
  c.marks.assign(n, 0);
  c.rings.clear();
  c.parts = 0;
  const bool multipart = (s->entity & FG_SHAPE_MULTIPART) != 0;
  int32_t ringNumber = 0;
  for (int32_t b = 0, i = 0; i <= s->num_points; ++i) {
    if (i < s->num_points && !isSep(s->points[i])) continue;
    if (i < s->num_points && multipart) c.marks[static_cast<size_t>(i)] = kMarkSeparator;
    const int32_t e = i - 1;
    const int32_t part = c.parts++;
    if (c.area) {
      for (int32_t f = b; f <= e;) {
        int32_t l = f + 1;
        while (l <= e && !(s->points[l].x == s->points[f].x && s->points[l].y == s->points[f].y)) ++l;
        if (l > e) return FG_RING_NOT_CLOSED;
        VerifyRing r;
        r.first = f;
        r.last = l;
        r.area = FgsShellArea(s->points + f, s->points + l);
        r.orientation = r.area > 0.0 ? kOuter : kIsland;
        r.part = part;
        r.ring = ringNumber++;
        c.rings.push_back(r);
        f = l + 1;
      }
    } else if (e >= b) {
      VerifyRing r;
      r.first = b;
      r.last = e;
      r.part = part;
      r.ring = ringNumber++;
      c.rings.push_back(r);
    }
    b = i + 1;
  }
  buildSections(c);
  return FG_SUCCESS;
}

}  // namespace vak::geometry::detail

extern "C" {

int FgsVerifyPComp(const POINT* a, const POINT* b, const FgsVerifyContext* c) {
  if (a->x != b->x) return a->x < b->x ? -1 : 1;
  if (a->y != b->y) return a->y < b->y ? -1 : 1;
  if (c != nullptr && c->z != nullptr) {
    const int32_t za = c->z[a - c->points];
    const int32_t zb = c->z[b - c->points];
    if (za != zb) return za < zb ? -1 : 1;
  }
  return 0;
}

int FgsVerifySegments2D(const POINT* a, const POINT* b, int32_t ra, int32_t rb, FgsVerifyContext* c) {
  const int test = FgsLinSectTest(a, b);
  if (test == 0) return 0;
  VerifyRing& ringA = c->rings[static_cast<size_t>(ra)];
  VerifyRing& ringB = c->rings[static_cast<size_t>(rb)];
  const POINT* a0 = a;
  const POINT* a1 = a + 1;
  const POINT* b0 = b;
  const POINT* b1 = b + 1;
  if (test == 2 && eq(*c, a0, b1) && eq(*c, a1, b0)) {
    // One segment run both ways: in an area the rebuild dissolves it.
    if (!c->area) return FG_SELF_INTERSECTION;
    c->marks[static_cast<size_t>(a0 - c->points)] = kMarkSharedStart;
    c->marks[static_cast<size_t>(b0 - c->points)] = kMarkSharedStart;
    markIfUnmarked(*c, a1, kMarkTouch);
    markIfUnmarked(*c, b1, kMarkTouch);
    ringA.flags |= kRingTouches | kRingSharedSegment;
    ringB.flags |= kRingTouches | kRingSharedSegment;
    return 0;
  }
  if (eq(*c, a0, b0) && eq(*c, a1, b1)) {
    ringA.flags |= kRingSameSegment;
    ringB.flags |= kRingSameSegment;
    return FG_SELF_INTERSECTION;
  }
  const SharedEnd shared = sharedEnd(*c, a, b, ra, rb);
  if (!shared.found) {
    ringA.flags |= kRingCrosses;
    ringB.flags |= kRingCrosses;
    return FG_SELF_INTERSECTION;
  }
  if (shared.touch) {
    markIfUnmarked(*c, shared.pa, kMarkTouch);
    markIfUnmarked(*c, shared.pb, kMarkTouch);
    if (!c->area) {
      if (!atPartEnd(*c, shared.pa, shared.aIsStart, ra) || !atPartEnd(*c, shared.pb, shared.bIsStart, rb))
        return FG_SELF_INTERSECTION;
    } else if (ringA.area < 0.0 && ringB.area < 0.0 && ringA.part != ringB.part) {
      return FG_PARTS_OVERLAP;
    }
    ringA.flags |= kRingTouches;
    ringB.flags |= kRingTouches;
  }
  if (test == 2) {
    const ENVELOPE ba = boxOf(*a0, *a1);
    const ENVELOPE bb = boxOf(*b0, *b1);
    if (boxWithin(ba, bb) || boxWithin(bb, ba)) {
      ringA.flags |= kRingCrosses;
      ringB.flags |= kRingCrosses;
      return FG_SELF_INTERSECTION;
    }
  }
  return 0;
}

int FgsVerifySegments3D(const POINT* a, const POINT* b, int32_t ra, int32_t rb, FgsVerifyContext* c) {
  const int32_t sa[6] = {a[0].x, a[0].y, zAt(*c, a), a[1].x, a[1].y, zAt(*c, a + 1)};
  const int32_t sb[6] = {b[0].x, b[0].y, zAt(*c, b), b[1].x, b[1].y, zAt(*c, b + 1)};
  int32_t hit[3] = {0, 0, 0};
  const int test = FgsLinSect3D(sa, sb, hit);
  if (test == 0) return 0;
  if (test == 2 && ((eq(*c, a, b + 1) && eq(*c, a + 1, b)) || (eq(*c, a, b) && eq(*c, a + 1, b + 1))))
    return FG_SELF_INTERSECTION;
  const SharedEnd shared = sharedEnd(*c, a, b, ra, rb);
  if (!shared.found) return FG_SELF_INTERSECTION;
  if (shared.touch &&
      (!atPartEnd(*c, shared.pa, shared.aIsStart, ra) || !atPartEnd(*c, shared.pb, shared.bIsStart, rb)))
    return FG_SELF_INTERSECTION;
  if (test == 2) {
    auto within = [](const int32_t* p, const int32_t* q) {  // box of p within box of q, x, y and z
      for (int k = 0; k < 3; ++k) {
        if (std::min(p[k], p[k + 3]) < std::min(q[k], q[k + 3]) ||
            std::max(p[k], p[k + 3]) > std::max(q[k], q[k + 3]))
          return false;
      }
      return true;
    };
    if (within(sa, sb) || within(sb, sa)) return FG_SELF_INTERSECTION;
  }
  return 0;
}

int FgsShapeVerify(FgShape* shape) {
  if (shape == nullptr) return FG_NULL_POINTER;
  // An area keeps the markers between its rings for the split.
  if (const int rc = nvelopKeepingRingMarkers(shape); rc != FG_SUCCESS) return rc;
  const int kind = shape->entity & 0xff;
  if (kind < 3) {
    finish(shape);
    return FG_SUCCESS;
  }
  try {
    FgsVerifyContext c;
    c.shape = shape;
    c.area = (kind & FG_SHAPE_AREA) != 0;
    if (c.area) {
      if (const int rc = FgsSplitRings(shape, FGS_SPLIT_ORIENTING); rc != FG_SUCCESS) return rc;
    }
    if (const int rc = buildRecords(c); rc != FG_SUCCESS) return rc;
    if (!c.area) {
      c.callback = c.z != nullptr ? FgsVerifySegments3D : FgsVerifySegments2D;
    } else {
      if (c.vertical) return FG_VERTICAL_LINE;
      c.callback = FgsVerifySegments2D;
      if (c.z != nullptr) {
        for (const VerifyRing& r : c.rings) {
          if (FgsVerifyPComp(c.points + r.first, c.points + r.last, &c) != 0) return FG_RING_NOT_CLOSED;
        }
      }
    }
    if (const int rc = sweep(c); rc != 0) return rc;
    if (c.area && looseOuterRing(c)) return FG_HOLE_OUTSIDE_SHELL;
    if (!c.touch) {
      if (c.area && c.rings.size() > 1) {
        const int loose = checkNesting(c);
        if (loose < 0) return loose;
        if (loose > 0) return FG_HOLE_OUTSIDE_SHELL;
      }
    } else {
      if (const int rc = rebuildTouchingRings(c); rc != FG_SUCCESS) return rc;
      if (const int rc = FgsNvelop(shape); rc != FG_SUCCESS) return rc;
      finish(shape);
      FgsShapeSetCalcFlags(shape, 1);
      return FG_SUCCESS;
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  finish(shape);
  return FG_SUCCESS;
}

}  // extern "C"
