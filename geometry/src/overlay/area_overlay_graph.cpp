// The planar graph of two areas: contacts, nodes, half-edges and their links.
//
// Contacts come from the section sweep of the two staged areas (and of each
// area against itself). A contact at a shared vertex marks the vertex as a
// node; an end point on the other segment, or a proper crossing, becomes a
// node on the segment to be split. The rings are then cut into half-edges:
// split segments give one half-edge per piece, and runs of unsplit vertices
// with the same overlap kind give one half-edge each (a chain). Half-edges
// lying on each other are merged, their inner/outer area sets cancelling,
// and each node orders its half-edges by angle so that following the links
// walks every face with the face on the inner (left) side.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/measure.h"
#include "geometry/segment.h"
#include "overlay/overlay_internal.h"
#include "primitives/direction_order.h"

namespace vak::geometry::overlay {

namespace {

bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

int cmpPoint(const POINT& a, const POINT& b) {
  if (a.x != b.x) return a.x < b.x ? -1 : 1;
  if (a.y != b.y) return a.y < b.y ? -1 : 1;
  return 0;
}

int areaOf(const Work& w, const FgsStagedShape* s) { return s == &w.staged[0] ? 0 : 1; }

int32_t indexOf(const FgsStagedShape* s, const POINT* p) {
  return static_cast<int32_t>(p - s->shape->points);
}

// p on the segment with no tolerance: collinear and inside its box.
bool onExactly(const POINT* s, const POINT& p) {
  if (p.x < std::min(s[0].x, s[1].x) || p.x > std::max(s[0].x, s[1].x) || p.y < std::min(s[0].y, s[1].y) ||
      p.y > std::max(s[0].y, s[1].y))
    return false;
  const int64_t cross = (int64_t{s[1].x} - s[0].x) * (int64_t{p.y} - s[0].y) -
                        (int64_t{s[1].y} - s[0].y) * (int64_t{p.x} - s[0].x);
  return cross == 0;
}

void addNode(Work& w, int ownArea, int32_t ownIndex, int otherArea, int32_t otherSegment, const POINT& p) {
  w.nodes.push_back(Node{otherArea, otherSegment, p, false});
  w.flags[ownArea][static_cast<size_t>(ownIndex)] |= kNodeVertex;
}

// The contact of segment A (area aa) with segment B (area ab). `self` marks
// the pass of one area against itself, which records own contacts.
int contact(FgsSegmentPair* pair, bool self) {
  Work& w = *static_cast<Work*>(pair->data);
  const int aa = areaOf(w, pair->staged_a);
  const int ab = areaOf(w, pair->staged_b);
  const POINT* A = pair->a;
  const POINT* B = pair->b;
  FgsStagedRing* ra = pair->ring_a;
  FgsStagedRing* rb = pair->ring_b;
  if (self) {
    if (A == B || B == A + 1 || A == B + 1) return 0;
    if (ra == rb) {
      const POINT* lastSeg = ra->last - 1;
      if ((A == ra->first && B == lastSeg) || (B == ra->first && A == lastSeg)) return 0;
    }
  }
  const int32_t ia = indexOf(pair->staged_a, A);
  const int32_t ib = indexOf(pair->staged_b, B);
  auto touch = [&] {
    for (FgsStagedRing* r : {ra, rb}) {
      if (self && r->marks[kTouched] == 0) r->marks[kOwnContact] = 1;
      r->marks[kTouched] = 1;
    }
  };
  auto flag = [&](int area, int32_t index, uint8_t bits) {
    w.flags[area][static_cast<size_t>(index)] |= bits;
  };

  int code = 0;
  if (same(A[0], B[0]))
    code |= 1;
  else if (same(A[0], B[1]))
    code |= 2;
  if (same(A[1], B[0]))
    code |= 4;
  else if (same(A[1], B[1]))
    code |= 8;
  if (code != 0) touch();
  if (code & 1) {
    flag(aa, ia, kNodeVertex);
    flag(ab, ib, kNodeVertex);
  }
  if (code & 2) {
    flag(aa, ia, kNodeVertex);
    flag(ab, ib + 1, kNodeVertex);
  }
  if (code & 4) {
    flag(aa, ia + 1, kNodeVertex);
    flag(ab, ib, kNodeVertex);
  }
  if (code & 8) {
    flag(aa, ia + 1, kNodeVertex);
    flag(ab, ib + 1, kNodeVertex);
  }
  if (code == 6) {
    flag(aa, ia, kOppositeWay);
    flag(ab, ib, kOppositeWay);
    return 0;
  }
  if (code == 9) {
    flag(aa, ia, kSameWay);
    flag(ab, ib, kSameWay);
    return 0;
  }

  // Within one area the boundary meets itself only exactly (the area is
  // verified); across areas a point within rounding distance of the other
  // segment lies on it, as rounded crossings do.
  auto on = [self](const POINT* seg, const POINT* p) {
    return self ? onExactly(seg, *p) : FgsPointOnLine(seg, p) == 1;
  };
  bool found = false;
  if ((code & 3) == 0 && on(B, &A[0])) {
    addNode(w, aa, ia, ab, ib, A[0]);
    found = true;
  }
  if ((code & 12) == 0 && on(B, &A[1])) {
    addNode(w, aa, ia + 1, ab, ib, A[1]);
    found = true;
  }
  if ((code & 5) == 0 && on(A, &B[0])) {
    addNode(w, ab, ib, aa, ia, B[0]);
    found = true;
  }
  if ((code & 10) == 0 && on(A, &B[1])) {
    addNode(w, ab, ib + 1, aa, ia, B[1]);
    found = true;
  }
  if (!found && code == 0 && !self) {
    POINT c{0, 0};
    if (FgsLinSect(A, B, &c) == 1) {
      w.nodes.push_back(Node{aa, ia, c, true});
      w.nodes.push_back(Node{ab, ib, c, true});
      // A crossing rounded onto a vertex makes that vertex a node as well, so
      // the chain through it is cut where the other boundary is.
      for (int k = 0; k < 2; ++k) {
        if (same(c, A[k])) flag(aa, ia + k, kNodeVertex);
        if (same(c, B[k])) flag(ab, ib + k, kNodeVertex);
      }
      found = true;
    }
  }
  if (found) touch();
  return 0;
}

int crossContact(FgsSegmentPair* pair) { return contact(pair, false); }
int selfContact(FgsSegmentPair* pair) { return contact(pair, true); }

// The nodes lying on segment `index` of area `area`.
std::pair<const Node*, const Node*> nodesOn(const Work& w, int area, int32_t index) {
  auto lo = std::lower_bound(w.nodes.begin(), w.nodes.end(), std::make_pair(area, index),
                             [](const Node& n, const std::pair<int, int32_t>& k) {
                               return n.area != k.first ? n.area < k.first : n.segment < k.second;
                             });
  auto hi = lo;
  while (hi != w.nodes.end() && hi->area == area && hi->segment == index) ++hi;
  return {w.nodes.data() + (lo - w.nodes.begin()), w.nodes.data() + (hi - w.nodes.begin())};
}

// The point next to the lexicographically smaller end along the half-edge.
const POINT* directionOf(const POINT* from, const POINT* to) {
  const ptrdiff_t step = from < to ? 1 : -1;
  return cmpPoint(*from, *to) < 0 ? from + step : to - step;
}

void addEdgePair(Work& w, const POINT* from, const POINT* to, uint8_t inner, uint8_t outer, int32_t state) {
  const POINT* d = directionOf(from, to);
  w.edges.push_back(HalfEdge{from, to, d, 0, 0, inner, outer, state, {0, 0}});
  setWind(w.edges.back());
  w.edges.push_back(HalfEdge{to, from, d, 0, 0, outer, inner, state, {0, 0}});
  setWind(w.edges.back());
}

// The point next to the half-edge's to point along its points.
const POINT* nextToEnd(const HalfEdge& e) { return e.from < e.to ? e.to - 1 : e.to + 1; }

int cmpKey(const POINT& a1, const POINT& a2, const POINT& a3, const POINT& b1, const POINT& b2,
           const POINT& b3) {
  if (int c = cmpPoint(a1, b1); c != 0) return c;
  if (int c = cmpPoint(a2, b2); c != 0) return c;
  return cmpPoint(a3, b3);
}

bool byEnds(const HalfEdge& a, const HalfEdge& b) {
  return cmpKey(*a.to, *a.from, *a.direction, *b.to, *b.from, *b.direction) < 0;
}

bool byStarts(const HalfEdge& a, const HalfEdge& b) {
  return cmpKey(*a.from, *a.to, *a.direction, *b.from, *b.to, *b.direction) < 0;
}

}  // namespace

Work::~Work() { releaseStagedInputs(); }

void Work::releaseStagedInputs() {
  releaseStaged(staged[0]);
  releaseStaged(staged[1]);
}

bool envelopesApart(const FgShape& a, const FgShape& b) {
  return a.envelope.minx > b.envelope.maxx || a.envelope.maxx < b.envelope.minx ||
         a.envelope.miny > b.envelope.maxy || a.envelope.maxy < b.envelope.miny;
}

int prepare(Work& w) {
  for (int k = 0; k < 2; ++k) {
    if (const int rc = FgsStageShape(&w.staged[k], nullptr); rc != FG_SUCCESS) {
      w.releaseStagedInputs();
      return rc;
    }
  }
  for (int k = 0; k < 2; ++k) w.flags[k].assign(static_cast<size_t>(w.staged[k].shape->num_points), 0);
  FgsCompareShapes(&w.staged[0], &w.staged[1], crossContact, 0, &w);
  FgsCompareShapes(&w.staged[0], &w.staged[0], selfContact, 0, &w);
  FgsCompareShapes(&w.staged[1], &w.staged[1], selfContact, 0, &w);
  if (const int rc = snapRound(w); rc != FG_SUCCESS) {
    w.releaseStagedInputs();
    return rc;
  }
  for (int k = 0; k < 2; ++k) {
    for (FgsStagedRing* r = w.staged[k].rings; r != w.staged[k].rings_end; ++r) {
      if (r->marks[kTouched]) w.contact = true;
      // The half-edges of a ring carry its own area only; what the other
      // area covers is found by face labelling.
      r->marks[kCoverage] = static_cast<uint8_t>(k + 1);
    }
  }
  return FG_SUCCESS;
}

namespace {

// A ring nothing cut: its area lies on its left; the other area covers both
// of its sides or neither (it meets the other boundary nowhere), which
// labelCopiedRings decides.
void copyRingPoints(Work& w, const FgsStagedRing& r, int k) {
  Ring ring{};
  ring.copied = true;
  ring.right = 0;  // until labelCopiedRings
  ring.first = w.ring_points.size();
  w.ring_points.insert(w.ring_points.end(), r.first, r.last + 1);
  ring.last = w.ring_points.size() - 1;
  ring.area = r.area;
  ring.box = r.box;
  ring.touched = r.marks[kTouched];
  ring.coverage = static_cast<uint8_t>(k + 1);
  ring.drop = r.marks[kDrop];
  ring.own_contact = r.marks[kOwnContact];
  ring.parent = -1;
  w.rings.push_back(ring);
}

}  // namespace

int copyRings(Work& w) {
  for (int k = 0; k < 2; ++k)
    for (const FgsStagedRing* r = w.staged[k].rings; r != w.staged[k].rings_end; ++r)
      copyRingPoints(w, *r, k);
  labelCopiedRings(w);
  return FG_SUCCESS;
}

int buildEdges(Work& w) {
  // The nodes come from snap rounding sorted by area, segment and their
  // order along the segment's cut path.
  // Each segment with nodes writes its two ends and its nodes: at most three
  // points per node. Reserved once, so half-edge pointers into it stay valid.
  w.split_points.clear();
  w.split_points.reserve(3 * w.nodes.size() + 1);

  for (int k = 0; k < 2; ++k) {
    const POINT* pts = w.staged[k].shape->points;
    const std::vector<uint8_t>& flags = w.flags[k];
    for (FgsStagedRing* r = w.staged[k].rings; r != w.staged[k].rings_end; ++r) {
      if (r->marks[kCoverage] == 0) r->marks[kCoverage] = static_cast<uint8_t>(k + 1);
      if (!r->marks[kTouched]) {
        copyRingPoints(w, *r, k);
        continue;
      }
      const uint8_t coverage = r->marks[kCoverage];
      const int32_t state =
          (r->marks[kTouched] ? kFromTouched : 0) | (r->marks[kOwnContact] ? kFromOwnContact : 0);
      const int32_t first = static_cast<int32_t>(r->first - pts);
      const int32_t last = static_cast<int32_t>(r->last - pts);
      for (int32_t v = first; v < last;) {
        auto [nb, ne] = nodesOn(w, k, v);
        if (nb != ne) {
          if (w.split_points.size() + static_cast<size_t>(ne - nb) + 2 > w.split_points.capacity())
            return FG_OUT_OF_MEMORY;  // cannot happen: the store holds three points per node
          const size_t start = w.split_points.size();
          w.split_points.push_back(pts[v]);
          for (const Node* n = nb; n != ne; ++n) {
            if (same(n->p, w.split_points.back())) continue;
            w.split_points.push_back(n->p);
          }
          if (!same(pts[v + 1], w.split_points.back())) w.split_points.push_back(pts[v + 1]);
          for (size_t i = start; i + 1 < w.split_points.size(); ++i)
            addEdgePair(w, &w.split_points[i], &w.split_points[i + 1], coverage, 0, state);
          ++v;
          continue;
        }
        if (same(pts[v], pts[v + 1])) {
          ++v;
          continue;
        }
        const uint8_t d = flags[static_cast<size_t>(v)] & (kSameWay | kOppositeWay);
        int32_t u = v + 1;
        while (u < last && flags[static_cast<size_t>(u)] == d &&
               nodesOn(w, k, u).first == nodesOn(w, k, u).second)
          ++u;
        uint8_t inner = coverage, outer = 0;
        bool use = true;
        if (d == kSameWay) {
          use = coverage == 1;
          inner = 3;
        } else if (d == kOppositeWay) {
          use = coverage == 1;
          inner = 1;
          outer = 2;
        }
        if (!use) {
          v = u;
          continue;
        }
        if (same(pts[u], pts[v])) {
          // The chain closes on itself: too short a loop is dropped, a longer
          // one is cut one vertex early so no half-edge starts where it ends.
          if (u - v < 3) {
            v = u;
            continue;
          }
          --u;
        }
        addEdgePair(w, pts + v, pts + u, inner, outer, state);
        v = u;
      }
    }
  }
  return FG_SUCCESS;
}

int32_t twinIndex(const Work& w, int32_t i) {
  const HalfEdge& e = w.edges[static_cast<size_t>(i)];
  return findEdge(w, e.to, e.from, e.direction);
}

int findEdge(const Work& w, const POINT* from, const POINT* to, const POINT* direction) {
  const HalfEdge key{from, to, direction, 0, 0, 0, 0, 0, {0, 0}};
  auto it = std::lower_bound(w.edges.begin(), w.edges.end(), key, byStarts);
  if (it == w.edges.end() || byStarts(key, *it)) return FG_FALSE;
  return static_cast<int>(it - w.edges.begin());
}

int dropFlaggedEdges(Work& w) {
  const auto end = std::remove_if(w.edges.begin(), w.edges.end(),
                                  [](const HalfEdge& e) { return (e.state & kRemove) != 0; });
  if (end == w.edges.end()) return FG_FALSE;
  w.edges.erase(end, w.edges.end());
  return FG_SUCCESS;
}

int linkEdges(Work& w, bool merge_and_cover) {
  if (w.edges.size() < 4) return FG_FALSE;
  std::sort(w.edges.begin(), w.edges.end(), byEnds);
  if (merge_and_cover) {
    // Half-edges lying on each other: the areas on each side cancel in pairs.
    std::vector<HalfEdge> kept;
    kept.reserve(w.edges.size());
    for (size_t i = 0; i < w.edges.size();) {
      size_t j = i + 1;
      while (j < w.edges.size() && !byEnds(w.edges[i], w.edges[j])) ++j;
      HalfEdge first = w.edges[i];
      if (j - i > 1) {
        int wind[2] = {0, 0};
        for (size_t g = i; g < j; ++g)
          for (int a = 0; a < 2; ++a) wind[a] += w.edges[g].wind[a];
        first.inner = first.outer = 0;
        for (int a = 0; a < 2; ++a) {
          if (wind[a] > 0)
            first.inner |= static_cast<uint8_t>(1 << a);
          else if (wind[a] < 0)
            first.outer |= static_cast<uint8_t>(1 << a);
          first.wind[a] = static_cast<int8_t>(std::clamp(wind[a], -100, 100));
        }
        if (first.inner == 0 && first.outer == 0) {
          i = j;
          continue;
        }
      }
      kept.push_back(first);
      i = j;
    }
    w.edges.swap(kept);
  }
  for (size_t i = 0; i < w.edges.size(); ++i) {
    w.edges[i].link = static_cast<int32_t>(i);
    w.edges[i].state &= ~(kUsed | kRemove);
  }
  if (w.edges.size() < 4) return FG_FALSE;

  struct Around {
    size_t index;
    Direction direction;
  };
  std::vector<Around> around;
  for (size_t i = 0; i < w.edges.size();) {
    size_t j = i + 1;
    while (j < w.edges.size() && same(*w.edges[j].to, *w.edges[i].to)) ++j;
    const size_t k = j - i;
    if (k < 2) return FG_UNION_UNRESOLVED;
    if (k == 2) {
      std::swap(w.edges[i].link, w.edges[i + 1].link);
    } else {
      around.clear();
      const POINT& node = *w.edges[i].to;
      for (size_t g = i; g < j; ++g) {
        const POINT& p = *nextToEnd(w.edges[g]);
        around.push_back(Around{g, Direction(node, p)});
      }
      // Clockwise from the largest angle, by the exact order.
      std::sort(around.begin(), around.end(),
                [](const Around& a, const Around& b) { return compareAngles(a.direction, b.direction) > 0; });
      for (size_t g = 0; g + 1 < k; ++g)
        if (compareAngles(around[g].direction, around[g + 1].direction) == 0) return FG_UNION_SAME_DIRECTION;
      const int32_t firstLink = w.edges[around[0].index].link;
      for (size_t g = 0; g < k; ++g)
        w.edges[around[g].index].link = g + 1 < k ? w.edges[around[g + 1].index].link : firstLink;
    }
    i = j;
  }
  std::sort(w.edges.begin(), w.edges.end(), byStarts);
  // Relinking after removals keeps the labels the faces already have.
  if (merge_and_cover) return labelFaces(w);
  return FG_SUCCESS;
}

}  // namespace vak::geometry::overlay
