// The relation computation: the relation bit word and the dimension matrix
// of a staged search shape G1 and a feature G2.
//
// The segments of the two shapes are swept against each other; every pair
// that meets records, on the vertices involved, how it meets (contact marks:
// 1 the vertex lies on the other shape, 2 the other shape touches the
// segment starting here inside it, 4 / 8 that segment coincides with one of
// the other shape, same / opposite way) and which cells it fills. Where the
// sweep leaves the position of a shape open (a part that meets nothing, a
// stretch between contacts), points chosen away from every contact are
// tested against the other area. Lines and areas only; point sets are
// compared point by point.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "geometry/cluster.h"
#include "geometry/measure.h"
#include "geometry/relation.h"
#include "geometry/segment.h"
#include "geometry/staged.h"
#include "index/prepared_shape.h"
#include "relation/relation_internal.h"
#include "shape/shape_internal.h"

namespace {

using vak::geometry::releaseStaged;
using vak::geometry::samePoint;
using vak::geometry::detail::dimensionOf;

constexpr uint8_t kOnOther = 1, kTouchedInside = 2, kSameWay = 4, kOppositeWay = 8;
// Where a shape's boundary lies against the other area (found at contacts
// or by tests), and, for two areas, boundary stretches the two share: the
// same way (the interiors meet there) or opposite ways (the interior runs
// outside the other area there, while the boundary stays on it).
constexpr uint8_t kInside = 1, kOutside = 2, kSharedOpposite = 4, kSharedSame = 8;

bool isArea(const FgShape& s) { return (s.entity & FG_SHAPE_AREA) != 0; }

bool inBox(const POINT& p, const POINT& a, const POINT& b) {
  return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
         p.y <= std::max(a.y, b.y);
}

struct Context {
  FgRelationMask* word = nullptr;
  int areas = 0;
  FgsStagedShape* g1 = nullptr;
  FgsStagedShape g2{};
  double common = 0.0;
  std::vector<uint8_t> marks;  // G1's points (unless borrowed from the prepared form), then G2's
  uint8_t* m1 = nullptr;       // G1's marks
  uint8_t* m2 = nullptr;       // G2's marks
  // With a prepared G1 its marks are borrowed: the first point of every
  // segment of G1 handed to the sweep, to clear its two marks afterwards.
  std::vector<int32_t>* touched = nullptr;
  const vak::geometry::detail::PreparedShape* prep = nullptr;
  // The search method whose answer ends the computation once known (-1: the
  // whole relation is computed).
  int32_t stopAt = -1;
  uint8_t side1 = 0, side2 = 0;
  int d1 = 0, d2 = 0;
  int32_t* m = nullptr;
  bool area1 = false, area2 = false;

  void add(uint32_t bits) { *word |= bits; }
  void note(int cell) {
    if (m[cell] == -1) m[cell] = 0;
  }
  void set(int cell, int32_t v) { m[cell] = v; }
  bool empty(int cell) const { return m[cell] == -1; }

  uint8_t& mark1(const POINT* p) { return m1[p - g1->shape->points]; }
  uint8_t& mark2(const POINT* p) { return m2[p - g2.shape->points]; }
};

// ---------------------------------------------------------------------------
// The segment pairs of the sweep.

// Whether p lies on the segment q, exactly (on the integer grid, without
// any rounding tolerance).
bool onSegment(const POINT* q, const POINT& p) {
  if (!inBox(p, q[0], q[1])) return false;
  return vak::geometry::detail::cross(int64_t{q[1].x} - q[0].x, int64_t{q[1].y} - q[0].y,
                                      int64_t{p.x} - q[0].x, int64_t{p.y} - q[0].y) == 0;
}

// Where two segments without a shared vertex that meet in exactly one point
// meet: at f0 (1), f1 (2), s0 (3), s1 (4), or inside both (0).
int meetingAt(const POINT* s, const POINT* f) {
  if (onSegment(s, f[0])) return 1;
  if (onSegment(s, f[1])) return 2;
  if (onSegment(f, s[0])) return 3;
  if (onSegment(f, s[1])) return 4;
  return 0;
}

// Two segments meeting in one point, `at` as meetingAt gives it.
void crossingPoint(Context& c, const POINT* s, const POINT* f, int at, int ends) {
  const bool anyArea = c.areas > 0;
  int vertexOn = 0;  // 2: a vertex of G2 inside s; 1: a vertex of G1 inside f
  double x = 0.0;
  if (at == 1 || at == 2) {
    const bool at0 = at == 1;
    c.mark2(at0 ? f : f + 1) |= kOnOther;
    if (anyArea) x = FgsPointSide(&s[0], &s[1], at0 ? &f[1] : &f[0]);
    const bool boundary = (ends & (at0 ? 4 : 8)) != 0;
    c.note((c.area1 ? FG_BB : FG_IB) + (boundary ? 0 : 1));
    vertexOn = 2;
  } else if (at == 3 || at == 4) {
    const bool at0 = at == 3;
    c.mark1(at0 ? s : s + 1) |= kOnOther;
    if (anyArea) x = FgsPointSide(&f[0], &f[1], at0 ? &s[1] : &s[0]);
    const bool boundary = (ends & (at0 ? 1 : 2)) != 0;
    c.note((boundary ? FG_BB : FG_IB) + (c.area2 ? 0 : 1));
    vertexOn = 1;
  } else {
    // A proper crossing.
    c.add(0x01);
    if (c.area2) c.side1 |= kInside | kOutside;
    if (c.area1) c.side2 |= kInside | kOutside;
    if (c.areas == 0) {
      c.note(FG_II);
    } else if (c.areas == 1) {
      c.set(FG_II, 1);
      if (!c.area1) {
        c.note(FG_IB);
        c.set(FG_IE, 1);
      } else {
        c.note(FG_BI);
        c.set(FG_EI, 1);
      }
    } else {
      c.note(FG_BB);
      for (int cell : {FG_BI, FG_BE, FG_IB, FG_EB}) c.set(cell, 1);
      for (int cell : {FG_II, FG_IE, FG_EI}) c.set(cell, 2);
    }
    return;
  }
  // A vertex of one shape inside a segment of the other.
  c.add(0x04);
  if (!anyArea) return;
  if (vertexOn == 2) {
    c.mark1(s) |= kTouchedInside;
    if (!c.area1) return;
    if (x > 0.0) {
      c.side2 |= kInside;
      c.set(FG_II, c.d2);
      if (c.area2) {
        // G2's boundary runs into G1's interior, so G1's interior lies on
        // both sides of it. Where G1's boundary lies is left to the pieces
        // of the touched segment: G2's vertex can sit there with G1's
        // boundary wholly on one side of G2.
        c.set(FG_IE, 2);
        c.set(FG_IB, 1);
      }
    } else {
      c.side2 |= kOutside;
      c.set(FG_EI, c.d2);
    }
  } else {
    c.mark2(f) |= kTouchedInside;
    if (!c.area2) return;
    if (x > 0.0) {
      c.side1 |= kInside;
      c.set(FG_II, c.d1);
      if (c.area1) {
        c.set(FG_EI, 2);
        c.set(FG_BI, 1);
      }
    } else {
      c.side1 |= kOutside;
      c.set(FG_IE, c.d1);
    }
  }
}

void overlap(Context& c, const FgsSegmentPair& pair, int kind, int ends) {
  const POINT* s = pair.a;
  const POINT* f = pair.b;
  if (samePoint(s[0], s[1])) {
    c.mark1(s) |= kOnOther;
    c.mark1(s + 1) |= kOnOther;
    if (kind == 0) {
      c.add(0x04);
      if (!c.area2) {
        const bool b0 = (ends & 1) != 0, b1 = (ends & 2) != 0;
        if (b0 || b1) c.note(FG_BI);
        if (!(b0 && b1)) c.note(FG_II);
      }
    }
    return;
  }
  if (samePoint(f[0], f[1])) {
    c.mark2(f) |= kOnOther;
    c.mark2(f + 1) |= kOnOther;
    if (kind == 0) {
      c.add(0x04);
      if (!c.area1) {
        const bool b0 = (ends & 4) != 0, b1 = (ends & 8) != 0;
        if (b0 || b1) c.note(FG_IB);
        if (!(b0 && b1)) c.note(FG_II);
      }
    }
    return;
  }
  const bool sInF = inBox(s[0], f[0], f[1]) && inBox(s[1], f[0], f[1]);
  const bool fInS = inBox(f[0], s[0], s[1]) && inBox(f[1], s[0], s[1]);
  if (!(kind == 0 || sInF || fInS)) return;
  c.mark1(s) |= kTouchedInside;
  c.mark2(f) |= kTouchedInside;
  c.add(0x24);
  POINT taken[2];
  int count = 0;
  const int boundaryOfG1 = c.area2 ? FG_BB : FG_BI;  // G1's boundary end against G2
  const int boundaryOfG2 = c.area1 ? FG_BB : FG_IB;  // G2's boundary end against G1
  if (inBox(s[0], f[0], f[1])) {
    taken[count++] = s[0];
    if ((kind & 3) == 0) {
      c.mark1(s) |= kOnOther;
      if (ends & 1) c.note(boundaryOfG1);
    }
  }
  if (inBox(s[1], f[0], f[1])) {
    if (count < 2) taken[count++] = s[1];
    if ((kind & 12) == 0) {
      c.mark1(s + 1) |= kOnOther;
      if (ends & 2) c.note(boundaryOfG1);
    }
  }
  if (inBox(f[0], s[0], s[1])) {
    if (count < 2 && !(count == 1 && samePoint(taken[0], f[0]))) taken[count++] = f[0];
    if ((kind & 5) == 0) {
      c.mark2(f) |= kOnOther;
      if (ends & 4) c.note(boundaryOfG2);
    }
  }
  if (inBox(f[1], s[0], s[1])) {
    if (count < 2) taken[count++] = f[1];
    if ((kind & 10) == 0) {
      c.mark2(f + 1) |= kOnOther;
      if (ends & 8) c.note(boundaryOfG2);
    }
  }
  if (count == 2) c.common += FgsPathLength(&taken[0], &taken[1]);
  if (c.areas == 0) {
    c.set(FG_II, 1);
    return;
  }
  const int cs = FgsDirectionClass(&s[0], &s[1]);
  const int cf = FgsDirectionClass(&f[0], &f[1]);
  if (c.areas == 2) {
    c.set(FG_BB, 1);
    if (cs == cf) {
      c.side1 |= kSharedSame;
      c.side2 |= kSharedSame;
      c.set(FG_II, 2);
    } else {
      c.side1 |= kSharedOpposite;
      c.side2 |= kSharedOpposite;
      c.set(FG_EI, 2);
      c.set(FG_IE, 2);
    }
    return;
  }
  // One area: the line runs along the area's boundary here. Where it runs
  // on past an end of the area's segment is left to the pieces of the line's
  // segment (marked touched inside above), which are cut at every point of
  // the area's boundary on it: the next side of the segment's own ring does
  // not tell, since another ring (an island, the shell, another part) can
  // touch that end and carry the boundary on along the line.
  c.set(c.area1 ? FG_BI : FG_IB, 1);
}

void segmentMarks(FgsSegmentPair* pair) {
  Context& c = *static_cast<Context*>(pair->data);
  const POINT* s = pair->a;
  const POINT* f = pair->b;
  int ends = 0;
  if (c.area1) {
    ends |= 1 | 2;
  } else {
    if (s == pair->ring_a->first) ends |= 1;
    if (s + 1 == pair->ring_a->last) ends |= 2;
  }
  if (c.area2) {
    ends |= 4 | 8;
  } else {
    if (f == pair->ring_b->first) ends |= 4;
    if (f + 1 == pair->ring_b->last) ends |= 8;
  }
  int kind = 0;
  if (samePoint(s[0], f[0])) {
    kind = 1;
  } else if (samePoint(s[0], f[1])) {
    kind = 2;
  }
  if (kind != 1 && samePoint(s[1], f[0])) {
    kind |= 4;
  } else if (kind != 2 && samePoint(s[1], f[1])) {
    kind |= 8;
  }
  // Each shared vertex: the cell by the two ends involved.
  auto shared = [&](const POINT* v1, int bit1, const POINT* v2, int bit2) {
    c.mark1(v1) |= kOnOther;
    c.mark2(v2) |= kOnOther;
    const bool b1 = (ends & bit1) != 0, b2 = (ends & bit2) != 0;
    c.note(b1 ? (b2 ? FG_BB : FG_BI) : (b2 ? FG_IB : FG_II));
  };
  if (kind & 1) shared(s, 1, f, 4);
  if (kind & 2) shared(s, 1, f + 1, 8);
  if (kind & 4) shared(s + 1, 2, f, 4);
  if (kind & 8) shared(s + 1, 2, f + 1, 8);

  if (kind == 0) {
    // Contacts are decided exactly on the grid: segments that pass within
    // rounding distance of each other without meeting do not touch (so a
    // shape is equal to itself and to any copy with its rings started
    // elsewhere or run the other way, at every unit).
    const int r = FgsLinSectTest(s, f);
    if (r == 0) return;
    pair->ring_a->marks[0] = 1;
    pair->ring_b->marks[0] = 1;
    if (r == 1) {
      crossingPoint(c, s, f, meetingAt(s, f), ends);
    } else {
      overlap(c, *pair, 0, ends);
    }
    return;
  }
  c.add(0x02);
  pair->ring_a->marks[0] = 1;
  pair->ring_b->marks[0] = 1;
  if (kind == 6 || kind == 9) {
    if (kind == 6) {
      c.add(0x10);
      c.mark1(s) |= kOppositeWay;
      c.mark2(f) |= kOppositeWay;
      if (c.areas == 2) {
        c.set(FG_EI, 2);
        c.set(FG_IE, 2);
      }
    } else {
      c.add(0x08);
      c.mark1(s) |= kSameWay;
      c.mark2(f) |= kSameWay;
      if (c.areas == 2) c.set(FG_II, 2);
    }
    c.common += FgsPathLength(&s[0], &s[1]);
    if (c.areas == 0) {
      c.set(FG_II, 1);
    } else if (c.areas == 1) {
      c.set(c.area1 ? FG_BI : FG_IB, 1);
    } else {
      c.set(FG_BB, 1);
    }
  } else if (FgsLinSectTest(s, f) == 2) {
    overlap(c, *pair, kind, ends);
  }
}

constexpr int kDecided = 1;  // the sweep's stop: the search method's answer is known

// Whether the bits found so far decide the search method c.stopAt: a
// contact passes methods 2 to 6 by their bits and fails 8, 11 and 12;
// meeting interiors (a filled interior cell, which never empties again)
// pass 6 and 7.
bool decided(const Context& c) {
  const FgRelationMask w = *c.word;
  switch (c.stopAt) {
    case 2:
      return (w & 0x02) != 0;
    case 3:
      return (w & 0x01) != 0;
    case 4:
      return (w & 0x38) != 0;
    case 5:
      return (w & 0x23) != 0;
    case 6:
      return (w & FG_REL_EDGE_CONTACT) != 0 || !c.empty(FG_II);
    case 7:
      return !c.empty(FG_II);
    case 8:
    case 11:
    case 12:
      return (w & FG_REL_EDGE_CONTACT) != 0;
    case vak::geometry::detail::kStopAtContact:
      return (w & 0x3F) != 0;
    default:
      return false;
  }
}

int segmentPair(FgsSegmentPair* pair) {
  Context& c = *static_cast<Context*>(pair->data);
  if (c.touched != nullptr) c.touched->push_back(static_cast<int32_t>(pair->a - c.g1->shape->points));
  segmentMarks(pair);
  return decided(c) ? kDecided : 0;
}

// ---------------------------------------------------------------------------
// Passes after the sweep.

bool fullyCovered(Context& c, const FgsStagedShape& st, bool first) {
  for (const FgsStagedRing* r = st.rings; r != st.rings_end; ++r) {
    for (const POINT* p = r->first; p < r->last; ++p) {
      const uint8_t mk = first ? c.mark1(p) : c.mark2(p);
      if ((mk & (kSameWay | kOppositeWay)) == 0) return false;
    }
  }
  return true;
}

// A point to test, in doubled coordinates, so that the middle of a segment
// between two grid points is exact (at one system unit per plane unit the
// rounded middle of a short segment can lie on the other shape or beyond
// it); `vertex` when the point is a vertex.
struct Probe {
  int64_t x2 = 0, y2 = 0;
  const POINT* vertex = nullptr;
};

Probe vertexProbe(const POINT* p) { return Probe{2 * int64_t{p->x}, 2 * int64_t{p->y}, p}; }
Probe middleProbe(const POINT& a, const POINT& b) {
  return Probe{int64_t{a.x} + b.x, int64_t{a.y} + b.y, nullptr};
}

// Where the point (x2 / 2, y2 / 2) lies against the area: 1 inside, 0
// outside, -1 on a ring. Crossing parity of a ray toward decreasing x with
// the rule of the area's own test (y ranges half-open), on exact products.
int halfPointInArea(int64_t x2, int64_t y2, const FgsStagedShape& area) {
  auto beside = [&](const ENVELOPE& b) {
    return y2 < 2 * int64_t{b.miny} || y2 > 2 * int64_t{b.maxy} || x2 < 2 * int64_t{b.minx};
  };
  int parity = 0;
  for (const FgsStagedRing* r = area.rings; r != area.rings_end; ++r) {
    if (beside(r->box)) continue;
    for (const FgsSectionGroup* g = r->groups; g != r->groups_end; ++g) {
      if (beside(g->box)) continue;
      for (const FgsSection* sec = g->sections; sec != g->sections_end; ++sec) {
        const POINT& f = *sec->first;
        const POINT& l = *sec->last;
        if (beside(ENVELOPE{std::min(f.x, l.x), std::min(f.y, l.y), std::max(f.x, l.x), std::max(f.y, l.y)}))
          continue;
        for (const POINT* q = sec->first; q < sec->last; ++q) {
          const POINT& lo = q[0].y <= q[1].y ? q[0] : q[1];
          const POINT& hi = q[0].y <= q[1].y ? q[1] : q[0];
          const int64_t lx = 2 * int64_t{lo.x}, ly = 2 * int64_t{lo.y};
          const int64_t hx = 2 * int64_t{hi.x}, hy = 2 * int64_t{hi.y};
          if (y2 < ly || y2 > hy || x2 < std::min(lx, hx)) continue;
          const auto side = vak::geometry::detail::cross(x2 - lx, y2 - ly, hx - lx, hy - ly);
          if (side == 0 && x2 <= std::max(lx, hx)) return -1;
          if (ly == hy || y2 >= hy) continue;
          if (x2 >= std::max(lx, hx) || side >= 0) parity ^= 1;
        }
      }
    }
  }
  return parity;
}

// Whether the grid point p lies on one of the area's rings, exactly.
bool onRings(const POINT& p, const FgsStagedShape& area, const vak::geometry::detail::PreparedShape* prep) {
  bool on = false;
  if (prep != nullptr) {
    prep->query(ENVELOPE{p.x, p.y, p.x, p.y}, [&](const FgsSection* s, FgsStagedRing*) {
      for (const POINT* q = s->first; q < s->last && !on; ++q) on = onSegment(q, p);
      return on ? 1 : 0;
    });
    return on;
  }
  for (const FgsStagedRing* r = area.rings; r != area.rings_end && !on; ++r) {
    if (p.x < r->box.minx || p.x > r->box.maxx || p.y < r->box.miny || p.y > r->box.maxy) continue;
    for (const POINT* q = r->first; q < r->last && !on; ++q) on = onSegment(q, p);
  }
  return on;
}

// Where a probe lies against the area: 1 inside, 0 outside, -1 on a ring.
// A grid point goes through the area's own (prepared) test; a half-unit
// point through the exact parity above.
int locate(const Probe& t, const FgsStagedShape& area, const vak::geometry::detail::PreparedShape* prep,
           bool mayBeOnRing) {
  if ((t.x2 & 1) == 0 && (t.y2 & 1) == 0) {
    const POINT p{static_cast<int32_t>(t.x2 / 2), static_cast<int32_t>(t.y2 / 2)};
    if (mayBeOnRing && onRings(p, area, prep)) return -1;
    return FgsPointInArea(&p, &area) != 0 ? 1 : 0;
  }
  return halfPointInArea(t.x2, t.y2, area);
}

// The point to test for point i of a run (c its mark, next the next one's),
// or false when the point gives no test. Sets *touch when the segment is
// touched inside.
bool testPoint(const POINT* p, uint8_t mk, uint8_t next, bool last, Probe& out, bool* touch) {
  if (last) {
    if (mk != 0) return false;
    out = vertexProbe(p);
    return true;
  }
  if ((mk & kTouchedInside) != 0) {
    if (touch != nullptr) *touch = true;
    if (mk != kTouchedInside) return false;
    out = vertexProbe(p);
    return true;
  }
  if (mk == 0 && next == 0) return false;
  if (mk == 0) {
    out = vertexProbe(p);
  } else if (next == 0) {
    out = vertexProbe(p + 1);
  } else {
    // Both ends lie on the other shape and nothing meets the segment
    // between them: its open middle lies wholly on one side.
    out = middleProbe(p[0], p[1]);
  }
  return true;
}

bool lessPoint(const POINT& a, const POINT& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// Where the stretches of the segment seg lie against the area (kInside,
// kOutside or both): the segment is cut at every point where the area's
// boundary meets it (exactly, on the grid) and the exact middle of each
// piece that does not lie on the boundary is tested. A segment touched
// inside by the other shape can pass from one side to the other there,
// through a vertex, without crossing any segment properly.
uint8_t pieceSides(const POINT* seg, const FgsStagedShape& area,
                   const vak::geometry::detail::PreparedShape* prep) {
  if (samePoint(seg[0], seg[1])) return 0;
  std::vector<POINT> cuts{seg[0], seg[1]};
  const int32_t minx = std::min(seg[0].x, seg[1].x), maxx = std::max(seg[0].x, seg[1].x);
  const int32_t miny = std::min(seg[0].y, seg[1].y), maxy = std::max(seg[0].y, seg[1].y);
  auto apart = [&](const ENVELOPE& b) {
    return b.maxx < minx || b.minx > maxx || b.maxy < miny || b.miny > maxy;
  };
  auto cutAt = [&](const POINT* q) {
    for (const POINT* e : {q, q + 1})
      if (onSegment(seg, *e)) cuts.push_back(*e);
    // A proper crossing (the passes that call this run without any): its
    // rounded point.
    if (FgsLinSectTest(seg, q) == 1 && meetingAt(seg, q) == 0) {
      POINT hit{0, 0};
      if (FgsLinSect(seg, q, &hit) == 1) cuts.push_back(hit);
    }
  };
  if (prep != nullptr) {
    // The sections partition the rings' segments; only those whose box
    // meets the segment's can share a point with it.
    prep->query(ENVELOPE{minx, miny, maxx, maxy}, [&](const FgsSection* s, FgsStagedRing*) {
      for (const POINT* q = s->first; q < s->last; ++q) cutAt(q);
      return 0;
    });
  } else {
    for (const FgsStagedRing* r = area.rings; r != area.rings_end; ++r) {
      if (apart(r->box)) continue;
      for (const POINT* q = r->first; q < r->last; ++q) cutAt(q);
    }
  }
  // Points of one segment: their order along it is their (x, y) order.
  std::sort(cuts.begin(), cuts.end(), lessPoint);
  uint8_t sides = 0;
  for (size_t i = 0; i + 1 < cuts.size() && sides != (kInside | kOutside); ++i) {
    if (samePoint(cuts[i], cuts[i + 1])) continue;
    const int where = locate(middleProbe(cuts[i], cuts[i + 1]), area, prep, true);
    if (where >= 0) sides |= where == 1 ? kInside : kOutside;
  }
  return sides;
}

void lineInArea(Context& c) {
  const bool lineIsG1 = !c.area1;
  FgsStagedShape& line = lineIsG1 ? *c.g1 : c.g2;
  const FgsStagedShape& area = lineIsG1 ? c.g2 : *c.g1;
  uint8_t side = lineIsG1 ? c.side1 : c.side2;
  bool inside = (side & kInside) != 0, outside = (side & kOutside) != 0;
  const int boundaryExterior = lineIsG1 ? FG_BE : FG_EB;
  const int boundaryInterior = lineIsG1 ? FG_BI : FG_IB;
  auto mark = [&](const POINT* p) -> uint8_t { return lineIsG1 ? c.mark1(p) : c.mark2(p); };
  const auto* areaPrep = lineIsG1 ? nullptr : c.prep;
  auto test = [&](const Probe& t, bool end) {
    const int where = locate(t, area, areaPrep, false);
    if (where == 1) {
      inside = true;
      if (end) c.note(boundaryInterior);
    } else if (where == 0) {
      outside = true;
      if (end) c.note(boundaryExterior);
    }
  };
  for (FgsStagedRing* r = line.rings; r != line.rings_end; ++r) {
    if (r->marks[0] == 0) {
      if (FgsPointInArea(r->first, &area) != 0) {
        inside = true;
        c.set(FG_II, 1);
        c.note(boundaryInterior);
      } else {
        outside = true;
        c.note(boundaryExterior);
      }
      continue;
    }
    const bool dot = r->box.minx == r->box.maxx && r->box.miny == r->box.maxy;
    if (dot && mark(r->first) != 0) continue;
    for (const POINT* p = r->first; p <= r->last; ++p) {
      const uint8_t mk = mark(p);
      if ((mk & (kSameWay | kOppositeWay)) != 0) continue;
      const bool last = p == r->last;
      if (!last && (mk & kTouchedInside) != 0) {
        const uint8_t sides = pieceSides(p, area, lineIsG1 ? nullptr : c.prep);
        inside = inside || (sides & kInside) != 0;
        outside = outside || (sides & kOutside) != 0;
      }
      Probe t;
      if (!testPoint(p, mk, last ? 0 : mark(p + 1), last, t, nullptr)) continue;
      test(t, t.vertex != nullptr && (samePoint(*t.vertex, *r->first) || samePoint(*t.vertex, *r->last)));
    }
  }
  if (inside) {
    c.set(FG_II, 1);
    c.add(0x80);
  }
  if (!outside) c.add(lineIsG1 ? 0x800 : 0x1000);
  if (outside) c.set(lineIsG1 ? FG_IE : FG_EI, 1);
}

// The ends of the line's parts that lie on nothing of the area: inside or
// outside it. (The line-in-area pass finds them only where it tests them,
// and is skipped altogether once a segment crosses the area's boundary.)
void lineEnds(Context& c) {
  const bool lineIsG1 = !c.area1;
  const FgsStagedShape& line = lineIsG1 ? *c.g1 : c.g2;
  const FgsStagedShape& area = lineIsG1 ? c.g2 : *c.g1;
  for (const FgsStagedRing* r = line.rings; r != line.rings_end; ++r) {
    for (const POINT* p : {r->first, r->last}) {
      if (((lineIsG1 ? c.mark1(p) : c.mark2(p)) & kOnOther) != 0) continue;
      const bool in = FgsPointInArea(p, &area) != 0;
      c.note(lineIsG1 ? (in ? FG_BI : FG_BE) : (in ? FG_IB : FG_EB));
    }
  }
}

// Area X against area Y: the side bits of X's boundary.
// insideOnly: only whether some of X's boundary lies inside Y is asked (and
// then told through Y's side marks); the walk skips what cannot lie inside
// Y's envelope and stops at the first such boundary.
int classify(Context& c, bool xIsG1, bool insideOnly = false) {
  FgsStagedShape& x = xIsG1 ? *c.g1 : c.g2;
  const FgsStagedShape& y = xIsG1 ? c.g2 : *c.g1;
  uint8_t& ySide = xIsG1 ? c.side2 : c.side1;
  int state = xIsG1 ? c.side1 : c.side2;
  const int boundaryInterior = xIsG1 ? FG_BI : FG_IB;
  const ENVELOPE& ye = y.shape->envelope;
  auto mark = [&](const POINT* p) -> uint8_t { return xIsG1 ? c.mark1(p) : c.mark2(p); };
  // X's boundary found inside Y: Y's interior lies on both sides of it
  // there, so it meets X's exterior as well as X's interior (an island of X
  // inside Y, touched or not, or an outer ring of X inside Y).
  auto inside = [&] {
    state |= kInside;
    c.set(boundaryInterior, 1);
    ySide |= kSharedOpposite;
  };
  const auto* yPrep = xIsG1 ? nullptr : c.prep;
  auto test = [&](const Probe& t) {
    const int where = locate(t, y, yPrep, false);
    if (where == 1) {
      inside();
    } else if (where == 0) {
      state |= kOutside;
    }
  };
  // Crossings found by the sweep may already tell both sides; the boundary
  // can still lie inside the other area only between contacts.
  auto open = [&] {
    if (insideOnly) return (state & kInside) == 0;
    // Asked only whether G2 lies inside G1: settled once G2's boundary is
    // found outside G1 or running against it.
    if (c.stopAt == 10 && !xIsG1 && (state & (kOutside | kSharedOpposite)) != 0) return false;
    return (state & (kInside | kOutside)) != (kInside | kOutside) || c.empty(boundaryInterior);
  };
  // A ring nothing touched lies wholly inside Y or wholly outside it.
  auto untouchedRing = [&](const FgsStagedRing* r) {
    const bool surrounded =
        ye.minx < r->box.minx && r->box.maxx < ye.maxx && ye.miny < r->box.miny && r->box.maxy < ye.maxy;
    if (!surrounded) {
      state |= kOutside;
    } else if (FgsPointInArea(r->first, &y) != 0) {
      inside();
    } else {
      state |= kOutside;
    }
  };
  auto segment = [&](const POINT* p) {
    if (insideOnly && ((p[0].x < ye.minx && p[1].x < ye.minx) || (p[0].x > ye.maxx && p[1].x > ye.maxx) ||
                       (p[0].y < ye.miny && p[1].y < ye.miny) || (p[0].y > ye.maxy && p[1].y > ye.maxy)))
      return;
    const uint8_t mk = mark(p);
    if (mk >= 4) {
      state |= (mk & kSameWay) != 0 ? kSharedSame : kSharedOpposite;
      return;
    }
    if ((mk & kTouchedInside) != 0) {
      const uint8_t sides = pieceSides(p, y, xIsG1 ? nullptr : c.prep);
      if ((sides & kInside) != 0) inside();
      if ((sides & kOutside) != 0) state |= kOutside;
    }
    Probe t;
    if (testPoint(p, mk, mark(p + 1), false, t, nullptr)) test(t);
  };
  const ENVELOPE& xe = x.shape->envelope;
  if (xIsG1 && c.prep != nullptr &&
      (xe.minx < ye.minx || xe.maxx > ye.maxx || xe.miny < ye.miny || xe.maxy > ye.maxy)) {
    // A prepared G1 reaching out of G2's box: a vertex of G1 lies outside
    // G2, so its boundary does; only the boundary within G2's box can lie
    // inside G2 or along it, and the section tree hands those sections on
    // (a segment outside the box could only tell "outside" again).
    state |= kOutside;
    for (FgsStagedRing* r = x.rings; r != x.rings_end && open(); ++r)
      if (r->marks[0] == 0) untouchedRing(r);
    if (open()) {
      c.prep->query(ye, [&](const FgsSection* sec, FgsStagedRing* r) {
        if (r->marks[0] == 0) return 0;
        for (const POINT* p = sec->first; p < sec->last && open(); ++p) segment(p);
        return open() ? 0 : 1;
      });
    }
    return state;
  }
  for (FgsStagedRing* r = x.rings; r != x.rings_end && open(); ++r) {
    if (r->marks[0] == 0) {
      untouchedRing(r);
      continue;
    }
    if (insideOnly &&
        (r->box.maxx < ye.minx || r->box.minx > ye.maxx || r->box.maxy < ye.miny || r->box.miny > ye.maxy))
      continue;
    for (const POINT* p = r->first; p < r->last && open(); ++p) segment(p);
  }
  return state;
}

void areaInArea(Context& c) {
  // An area lies in the other's closure when its boundary does and the
  // other's exterior meets none of its interior. The side marks tell where
  // the boundaries lie; the exterior cells also hold what the sweep found
  // at single contacts: where a vertex of one area's ring lies inside a
  // side of the other and the ring runs on into the other's interior (an
  // island of G1 inside G2 touching G2's side from within), G1's exterior
  // reaches G2's interior, though G2's boundary stays in G1's closure on
  // both sides of the vertex.
  auto within = [](int x) {
    return (x & (kOutside | kSharedOpposite)) == 0 && (x & (kInside | kSharedSame)) != 0;
  };
  if (c.stopAt == 10 && !c.empty(FG_EI)) return;
  // Each classification can add to the other area's side marks (its
  // boundary found inside the other area), so both classes take the side
  // marks only once both have run.
  const int classOf2 = classify(c, false);
  if (c.stopAt == 10) {
    // Only G2 inside G1 is asked: G1's boundary is walked only while G2
    // still looks inside (an island of G1 within G2 says otherwise).
    if (!within(classOf2 | c.side2)) return;
    classify(c, true, true);
    if (within(classOf2 | c.side2) && c.empty(FG_EI)) c.add(0x1000);
    return;
  }
  const int classOf1 = classify(c, true);
  const int a = classOf2 | c.side2;
  const int b = classOf1 | c.side1;
  if (((a | b) & (kInside | kSharedSame)) != 0) {
    c.set(FG_II, 2);
    c.add(0x80);
  }
  if (within(a) && c.empty(FG_EI)) c.add(0x1000);
  if (within(b) && c.empty(FG_IE)) c.add(0x800);
  if ((b & kOutside) != 0) c.set(FG_BE, 1);
  if ((b & (kOutside | kSharedOpposite)) != 0) c.set(FG_IE, 2);
  if ((a & kOutside) != 0) c.set(FG_EB, 1);
  if ((a & (kOutside | kSharedOpposite)) != 0) c.set(FG_EI, 2);
}

// Whether O's boundary reaches outside the point set P: always for an area
// (its rings are lines); for a line unless P holds every end point of its
// parts. A point set has no boundary of its own, so this is the only
// boundary-against-exterior cell of the pair.
int boundaryOutside(const FgShape& p, const FgShape& o, bool* outside) {
  *outside = true;
  if (isArea(o)) return FG_SUCCESS;
  std::vector<POINT> sorted;
  try {
    sorted.assign(p.points, p.points + p.num_points);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  std::sort(sorted.begin(), sorted.end(), lessPoint);
  bool free = false;
  vak::geometry::detail::forEachPart(&o, [&](int32_t first, int32_t last) {
    if (last < first) return;
    for (const int32_t i : {first, last})
      free = free || !std::binary_search(sorted.begin(), sorted.end(), o.points[i], lessPoint);
  });
  *outside = free;
  return FG_SUCCESS;
}

// A point set P against a staged line or area O.
int pointsAgainst(Context& c, const FgShape& p, const FgsStagedShape& o, bool pIsG1) {
  const bool oArea = isArea(*o.shape);
  const vak::geometry::detail::PreparedShape* prep = vak::geometry::detail::preparedOf(o);
  bool outside = true;
  if (const int rc = boundaryOutside(p, *o.shape, &outside); rc != FG_SUCCESS) return rc;
  if (pIsG1) {
    if (outside) c.set(FG_EB, c.d2 - 1);
    c.set(FG_EI, c.d2);
  } else {
    if (outside) c.set(FG_BE, c.d1 - 1);
    c.set(FG_IE, c.d1);
  }
  for (int32_t i = 0; i < p.num_points; ++i) {
    const POINT& q = p.points[i];
    if (vak::geometry::isSeparator(q)) continue;
    // 1 on O's boundary, 2 on its interior, 3 inside a segment (0: none).
    auto onSection = [&](const FgsSection* s, const FgsStagedRing* r) -> int {
      if (!inBox(q, *s->first, *s->last)) return 0;
      for (const POINT* seg = s->first; seg < s->last; ++seg) {
        if (!onSegment(seg, q)) continue;
        if (samePoint(q, seg[0])) return oArea || seg == r->first ? 1 : 2;
        if (samePoint(q, seg[1])) return oArea || seg + 1 == r->last ? 1 : 2;
        return 3;
      }
      return 0;
    };
    int found = 0;
    if (prep != nullptr) {
      // The section tree finds the few sections whose boxes hold the point.
      found = prep->query(ENVELOPE{q.x, q.y, q.x, q.y},
                          [&](const FgsSection* s, FgsStagedRing* r) { return onSection(s, r); });
    } else {
      for (const FgsStagedRing* r = o.rings; r != o.rings_end && found == 0; ++r) {
        if (q.x < r->box.minx || q.x > r->box.maxx || q.y < r->box.miny || q.y > r->box.maxy) continue;
        for (const FgsSectionGroup* g = r->groups; g != r->groups_end && found == 0; ++g) {
          if (q.x < g->box.minx || q.x > g->box.maxx || q.y < g->box.miny || q.y > g->box.maxy) continue;
          for (const FgsSection* s = g->sections; s != g->sections_end && found == 0; ++s)
            found = onSection(s, r);
        }
      }
    }
    if (found == 3) {
      c.add(0x04);
      c.note(!oArea ? FG_II : (pIsG1 ? FG_IB : FG_BI));
    } else if (found != 0) {
      c.add(0x02);
      c.note(found == 2 ? FG_II : (pIsG1 ? FG_IB : FG_BI));
    } else if (oArea && FgsPointInArea(&q, &o) != 0) {
      c.note(FG_II);
    } else {
      c.note(pIsG1 ? FG_IE : FG_EI);
    }
  }
  if (!c.empty(FG_II)) c.add(0x80);
  if (!pIsG1) {
    if (c.empty(FG_EI)) c.add(0x1000);
    if (!c.empty(FG_BI)) c.add(0x200);
  } else {
    if (c.empty(FG_IE)) c.add(0x800);
    if (!c.empty(FG_IB)) c.add(0x400);
  }
  return FG_SUCCESS;
}

int twoPointSets(Context& c, const FgShape& s1, const FgShape& s2) {
  std::vector<POINT> a, b;
  try {
    a.assign(s1.points, s1.points + s1.num_points);
    b.assign(s2.points, s2.points + s2.num_points);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  std::sort(a.begin(), a.end(), lessPoint);
  std::sort(b.begin(), b.end(), lessPoint);
  bool common = false, out1 = false, out2 = false;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size() && !(common && out1 && out2)) {
    if (samePoint(a[i], b[j])) {
      common = true;
      const POINT v = a[i];
      while (i < a.size() && samePoint(a[i], v)) ++i;
      while (j < b.size() && samePoint(b[j], v)) ++j;
    } else if (lessPoint(a[i], b[j])) {
      out1 = true;
      ++i;
    } else {
      out2 = true;
      ++j;
    }
  }
  if (i < a.size() && j >= b.size()) out1 = true;
  if (j < b.size() && i >= a.size()) out2 = true;
  if (out1) c.note(FG_IE);
  if (out2) c.note(FG_EI);
  if (common) {
    c.add(0x82);
    c.note(FG_II);
    if (!out1) c.add(0x800);
    if (!out2) c.add(0x1000);
  }
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), samePoint)) c.add(0x40);
  return FG_SUCCESS;
}

bool apart(const ENVELOPE& s, const ENVELOPE& f) {
  return f.maxx < s.minx || f.maxy < s.miny || s.maxx < f.minx || s.maxy < f.miny;
}

bool partEndFree(Context& c, const FgsStagedShape& st, bool first) {
  for (const FgsStagedRing* r = st.rings; r != st.rings_end; ++r) {
    // An end lies on the other line only when marked so: the other marks
    // describe the segment starting there.
    const uint8_t a = first ? c.mark1(r->first) : c.mark2(r->first);
    const uint8_t b = first ? c.mark1(r->last) : c.mark2(r->last);
    if ((a & kOnOther) == 0 || (b & kOnOther) == 0) return true;
  }
  return false;
}

}  // namespace

namespace vak::geometry::detail {

bool pointOnRings(const POINT& p, const FgsStagedShape& area) { return onRings(p, area, preparedOf(area)); }

int searchTest(FgsStagedShape* search, FgShape* feature, FgRelationMask* mask, int32_t* matrix,
               int32_t stopAt) {
  if (search == nullptr || search->shape == nullptr || feature == nullptr || mask == nullptr ||
      matrix == nullptr)
    return FG_NULL_POINTER;
  FgShape& g1 = *search->shape;
  FgShape& g2 = *feature;
  const int dS = dimensionOf(g1.entity), dF = dimensionOf(g2.entity);
  if (dS < 0 || dF < 0) return FG_INVALID_ENTITY;
  if (g1.points == nullptr || g2.points == nullptr) return FG_NULL_POINTER;
  if (g1.num_points > g1.capacity || g2.num_points > g2.capacity || g1.num_points < 0 || g2.num_points < 0)
    return FG_INTEGRITY_ERROR;

  Context c;
  c.stopAt = stopAt;
  c.word = mask;
  c.m = matrix;
  c.d1 = dS;
  c.d2 = dF;
  c.g1 = search;
  c.area1 = isArea(g1);
  c.area2 = isArea(g2);
  *mask = FG_REL_COMPUTED;
  vak::geometry::detail::clearMatrix(matrix);
  if (dF < dS) {
    c.set(FG_IE, dS);
    if (dS - dF > 1) c.set(FG_BE, dS - 1);
  }
  if (dS < dF) {
    c.set(FG_EI, dF);
    if (dF - dS > 1) c.set(FG_EB, dF - 1);
  }
  c.set(FG_EE, 2);

  if (apart(g1.envelope, g2.envelope)) {
    c.set(FG_IE, dS);
    c.set(FG_BE, dS - 1);
    c.set(FG_EI, dF);
    c.set(FG_EB, dF - 1);
    return FG_SUCCESS;
  }
  if (g1.entity == FG_SHAPE_POINT && g2.entity == FG_SHAPE_POINT) {
    c.add(0x18C2);
    c.set(FG_II, 0);
    return FG_SUCCESS;
  }
  if (dS == 0 && dF == 0) return twoPointSets(c, g1, g2);

  c.areas = (c.area1 ? 1 : 0) + (c.area2 ? 1 : 0);
  if (search->block != nullptr || dS == 0) {
    for (FgsStagedRing* r = search->rings; search->block != nullptr && r != search->rings_end; ++r)
      r->marks[0] = 0;
    // A search shape used again: it gets (or has) its prepared form.
    if (search->block != nullptr && dS > 0) c.prep = prepare(*search);
  } else if (const int rc = FgsStageShape(search, nullptr); rc != FG_SUCCESS) {
    return rc;
  }
  // Asked only whether the shapes meet (or their interiors do): a vertex of
  // G2 well inside the area G1 (no section box within a unit, so the parity
  // is exact) decides at once, before G2 is even staged; so does, for
  // "meet", a vertex exactly on G1's boundary (a shape touching the area,
  // a point on its boundary). One query of the section tree answers both.
  const PreparedShape* lookup = c.prep;
  if ((stopAt == 6 || stopAt == 7) && lookup == nullptr && c.area1 && search->block != nullptr)
    lookup = prepare(*search, 0);  // small areas too: a lookup beats staging G2
  if ((stopAt == 6 || stopAt == 7) && lookup != nullptr && c.area1) {
    // A few vertices (separators excluded) are tried.
    const int32_t n = g2.num_points;
    for (int32_t i = 0, tried = 0; i < n && tried < 4; ++i) {
      if (vak::geometry::isSeparator(g2.points[i])) continue;
      ++tried;
      const int where = locatePrepared(g2.points[i], *lookup);
      if (where == 1) {
        c.set(FG_II, std::min(dS, dF));
        c.add(0x80);
        return FG_SUCCESS;
      }
      if (where >= 2 && stopAt == 6) {
        // The vertex is G2's boundary when G2 is an area or it ends a line
        // part; a point's is its interior.
        const bool end =
            dF == 2 || (dF == 1 && (i == 0 || i + 1 == n || vak::geometry::isSeparator(g2.points[i - 1]) ||
                                    vak::geometry::isSeparator(g2.points[i + 1])));
        c.note(FG_BB + (end ? 0 : 1));
        c.add(where == 2 ? 0x02 : 0x04);
        return FG_SUCCESS;
      }
    }
  }
  // Asked only whether G2 lies in the area G1 (with or without contact): a
  // vertex of G2 strictly outside G1 fails it at once, before G2 is staged
  // (a shape touching the area from outside, a line leaving it). A vertex
  // near the boundary but off it is placed by the exact parity.
  if ((stopAt == 10 || stopAt == 12) && c.area1 && search->block != nullptr) {
    const PreparedShape* look = c.prep != nullptr ? c.prep : prepare(*search, 0);
    const int32_t n = g2.num_points;
    for (int32_t i = 0, tried = 0; look != nullptr && i < n && tried < 4; ++i) {
      if (vak::geometry::isSeparator(g2.points[i])) continue;
      ++tried;
      if (locateExactly(g2.points[i], *look) != 0) continue;
      c.set(FG_EI, dF);
      if (dF == 2) c.set(FG_EB, 1);
      return FG_SUCCESS;
    }
  }
  struct Release {
    FgsStagedShape& s;
    ~Release() { releaseStaged(s); }
  } release{c.g2};
  if (dF > 0) {
    c.g2.shape = feature;
    if (const int rc = FgsStageShape(&c.g2, c.area2 ? nullptr : &g1.envelope); rc != FG_SUCCESS) return rc;
  }
  if (dS == 0) return pointsAgainst(c, g1, c.g2, true);
  if (dF == 0) return pointsAgainst(c, g2, *search, false);

  std::vector<int32_t> touched;
  auto* prep = const_cast<PreparedShape*>(c.prep);
  // The borrowed marks of a prepared G1 go back to zero on every way out.
  struct ClearMarks {
    PreparedShape* prep;
    std::vector<int32_t>& touched;
    ~ClearMarks() {
      if (prep == nullptr) return;
      for (const int32_t i : touched) {
        prep->marks[static_cast<size_t>(i)] = 0;
        prep->marks[static_cast<size_t>(i) + 1] = 0;
      }
    }
  } clearMarks{prep, touched};
  try {
    if (prep != nullptr) {
      c.marks.assign(static_cast<size_t>(g2.num_points), 0);
      c.m1 = prep->marks.data();
      c.m2 = c.marks.data();
      c.touched = &touched;
    } else {
      c.marks.assign(static_cast<size_t>(g1.num_points) + static_cast<size_t>(g2.num_points), 0);
      c.m1 = c.marks.data();
      c.m2 = c.marks.data() + g1.num_points;
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  const int swept = prep != nullptr ? comparePrepared(*prep, search, &c.g2, segmentPair, &c)
                                    : FgsCompareShapes(search, &c.g2, segmentPair, 1, &c);
  if (swept == kDecided) {
    if (!c.empty(FG_II)) c.add(0x80);
    return FG_SUCCESS;
  }
  if (swept != FG_SUCCESS) return swept;

  if (!c.empty(FG_BB)) c.add(0x100);
  if (!c.empty(FG_II)) c.add(0x80);
  if (c.areas == 0) {
    if (!c.empty(FG_BI)) c.add(0x200);
    if (!c.empty(FG_IB)) c.add(0x400);
  }
  const bool cover1 = fullyCovered(c, *search, true);
  const bool cover2 = fullyCovered(c, c.g2, false);
  if (cover1 && !c.area1) c.add(0x800);
  if (cover2 && !c.area2) c.add(0x1000);
  if (cover1 && cover2) {
    if (c.areas != 1) c.add(0x40);
    c.add(0x1802);
  }
  if ((*mask & (0x800 | 0x1000 | 0x40 | 0x01)) == 0) {
    if (c.areas == 1) lineInArea(c);
    if (c.areas == 2) areaInArea(c);
  }
  if (c.areas == 0) {
    if ((*mask & 0x01) == 0 && c.common != 0.0) {
      if (std::fabs(c.common - g1.length) < 1.0) c.add(0x800);
      if (std::fabs(c.common - g2.length) < 1.0) c.add(0x1000);
    }
    if ((*mask & 0x800) == 0) c.set(FG_IE, 1);
    if ((*mask & 0x1000) == 0) c.set(FG_EI, 1);
    if (partEndFree(c, *search, true)) c.set(FG_BE, 0);
    if (partEndFree(c, c.g2, false)) c.set(FG_EB, 0);
  } else if (c.areas == 1) {
    lineEnds(c);
    c.set(c.area1 ? FG_IE : FG_EI, 2);
    const int boundaryExterior = c.area1 ? FG_BE : FG_EB;
    if (c.common != 0.0) {
      const double lineLength = c.area1 ? g2.length : g1.length;
      const double m = std::fabs(c.common - lineLength);
      if (m >= 1.0 || std::fabs(g1.length - g2.length) >= 1.0) c.set(boundaryExterior, 1);
      if (c.empty(FG_II) && m < 1.0) {
        if (!c.area1 && c.empty(FG_IE)) {
          c.add(0x800);
        } else if (!c.area2 && c.empty(FG_EI)) {
          c.add(0x1000);
        }
      }
    } else {
      c.set(boundaryExterior, 1);
    }
  }
  return FG_SUCCESS;
}

}  // namespace vak::geometry::detail

extern "C" {

int FgsSrchTest(FgsStagedShape* search, FgShape* feature, FgRelationMask* mask, int32_t* matrix) {
  return vak::geometry::detail::searchTest(search, feature, mask, matrix, -1);
}

}  // extern "C"
