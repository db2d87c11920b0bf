// FgsLOverlay: two lines cut into the stretches where they run on each other
// (common), the rest of each (first-only, second-only) and the points where
// they touch or cross without running together.
//
// The contact step records, per segment, nodes where a common stretch starts
// (kind 2) or ends (kind 0) and crossing points (kind 1), and flags vertices
// where a common stretch starts. The pieces are then written path by path:
// a depth counter over each segment's nodes says whether the stretch after
// a node is common. Lines that both have z meet in space: points are equal
// only with equal z, a point lies on a segment only at the segment's own z
// there, and crossings must meet at one z. Every store grows with the contacts; the result block is
// sized from the pieces written.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "geometry/measure.h"
#include "geometry/overlay.h"
#include "geometry/segment.h"
#include "geometry/staged.h"
#include "overlay/overlay_block.h"

using namespace vak::geometry;
using vak::geometry::overlay::layoutBlock;
using vak::geometry::overlay::pieceCopyOf;
using vak::geometry::overlay::PieceShape;

namespace {

struct LNode {
  int line;         // 0 first, 1 second
  int32_t segment;  // index of the segment's first point
  POINT p;
  int32_t z = 0;
  int32_t m = 0;
  uint8_t kind;  // 0 common ends, 1 crossing, 2 common starts
};

struct LWork {
  FgsStagedShape staged[2]{};
  std::vector<uint8_t> vflags[2];  // 2: a common stretch starts at this vertex
  // First line, per vertex: 1 the lines touch or cross here, 2 a common
  // stretch ends here (the vertex lies on the common lines, so a touch
  // there is no crossing point).
  std::vector<uint8_t> contact;
  std::vector<LNode> nodes;
  ~LWork() {
    releaseStaged(staged[0]);
    releaseStaged(staged[1]);
  }
};

bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

double dist2(const POINT& a, const POINT& b) {
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  return dx * dx + dy * dy;
}

int32_t roundHalfAway(double v) { return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5); }

// A point with its z; lines without z carry z 0.
struct P3 {
  POINT p;
  int32_t z;
  bool operator==(const P3& o) const { return p.x == o.p.x && p.y == o.p.y && z == o.z; }
};

double dist2(const P3& a, const P3& b) {
  const double dz = static_cast<double>(b.z) - a.z;
  return dist2(a.p, b.p) + dz * dz;
}

bool outsideBox(const P3& p, const P3* s, bool withZ) {
  return p.p.x < std::min(s[0].p.x, s[1].p.x) || p.p.x > std::max(s[0].p.x, s[1].p.x) ||
         p.p.y < std::min(s[0].p.y, s[1].p.y) || p.p.y > std::max(s[0].p.y, s[1].p.y) ||
         (withZ && (p.z < std::min(s[0].z, s[1].z) || p.z > std::max(s[0].z, s[1].z)));
}

// p lies on the segment s0-s1 in space: inside its x/y/z box, and every
// coordinate equals the segment's start plus the rounded offset at the
// parameter of p along the axis where the segment runs furthest.
bool pointOnSegment3D(const P3* s, const P3& p) {
  if (outsideBox(p, s, true)) return false;
  const double d[3] = {static_cast<double>(s[1].p.x) - s[0].p.x, static_cast<double>(s[1].p.y) - s[0].p.y,
                       static_cast<double>(s[1].z) - s[0].z};
  const double o[3] = {static_cast<double>(p.p.x) - s[0].p.x, static_cast<double>(p.p.y) - s[0].p.y,
                       static_cast<double>(p.z) - s[0].z};
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(d[k]) > std::fabs(d[axis])) axis = k;
  // A segment without extent: the box test has already pinned p to it.
  if (d[axis] == 0) return true;
  const double t = o[axis] / d[axis];
  for (int k = 0; k < 3; ++k)
    if (static_cast<double>(roundHalfAway(d[k] * t)) != o[k]) return false;
  return true;
}

// The contact of one segment A of the first line with one segment B of the
// second. In the plane (one line or both without z) points are equal by x
// and y and zero-length segments are looked at on their own; in space (both
// lines with z) points are equal only with equal z, a zero-length segment at
// a shared end has no direction to compare and stops the overlay (-2008),
// and crossings must meet at one z.
int contactStep(FgsSegmentPair* pair, bool space) {
  LWork& w = *static_cast<LWork*>(pair->data);
  const FgShape& la = *w.staged[0].shape;
  const FgShape& lb = *w.staged[1].shape;
  const int32_t ia = static_cast<int32_t>(pair->a - la.points);
  const int32_t ib = static_cast<int32_t>(pair->b - lb.points);
  auto at = [space](const FgShape& l, int32_t i) {
    return P3{l.points[i], space && l.zvals ? l.zvals[i] : 0};
  };
  const P3 A[2] = {at(la, ia), at(la, ia + 1)};
  const P3 B[2] = {at(lb, ib), at(lb, ib + 1)};
  // Plane nodes get their z later (nodeValues); space nodes carry it now.
  auto nz = [&](const P3& p) { return space ? p.z : 0; };
  auto same = [&](const P3& p, const P3& q) {
    return p.p.x == q.p.x && p.p.y == q.p.y && (!space || p.z == q.z);
  };
  auto touchA = [&] { pair->ring_a->marks[0] = 1; };
  auto touchB = [&] { pair->ring_b->marks[0] = 1; };
  auto flagA = [&] { w.vflags[0][static_cast<size_t>(ia)] = 2; };
  auto flagB = [&] { w.vflags[1][static_cast<size_t>(ib)] = 2; };
  auto nodeA = [&](const P3& p, uint8_t k) { w.nodes.push_back(LNode{0, ia, p.p, nz(p), 0, k}); };
  auto nodeB = [&](const P3& p, uint8_t k) { w.nodes.push_back(LNode{1, ib, p.p, nz(p), 0, k}); };
  auto bitA = [&](int vertex, uint8_t b) { w.contact[static_cast<size_t>(ia + vertex)] |= b; };
  auto on = [&](const P3* seg, const P3& p) {
    if (space) return pointOnSegment3D(seg, p);
    const POINT s2[2] = {seg[0].p, seg[1].p};
    return FgsPointOnLine(s2, &p.p) == 1;
  };

  int code = 0;
  if (same(A[0], B[0])) code |= 1;
  if (same(A[0], B[1])) code |= 2;
  if (same(A[1], B[0])) code |= 4;
  if (same(A[1], B[1])) code |= 8;
  if (space && (code == 3 || code == 5 || code == 10 || code == 12 || code == 15)) return FG_INTEGRITY_ERROR;
  if (code == 3 || code == 12) {
    flagB();
    touchB();
    return 0;
  }
  if (code == 5 || code == 10) {
    flagA();
    bitA(1, 2);
    touchA();
    return 0;
  }
  if (code == 6 || code == 9 || code == 15) {
    flagA();
    flagB();
    bitA(1, 2);
    touchA();
    touchB();
    return 0;
  }
  if (!space && same(A[0], A[1])) {
    if (on(B, A[0])) {
      flagA();
      touchA();
    }
    return 0;
  }
  if (!space && same(B[0], B[1])) {
    if (on(A, B[0])) {
      flagB();
      touchB();
    }
    return 0;
  }
  switch (code) {
    case 1:
      if (on(A, B[1]))
        nodeA(B[1], 0);
      else if (on(B, A[1])) {
        nodeB(A[1], 0);
        bitA(1, 2);
      } else {
        bitA(0, 1);
        return 0;
      }
      touchA();
      touchB();
      flagA();
      flagB();
      return 0;
    case 2:
      if (on(A, B[0])) {
        nodeA(B[0], 0);
        flagB();
      } else if (on(B, A[1])) {
        nodeB(A[1], 2);
        bitA(1, 2);
      } else {
        bitA(0, 1);
        return 0;
      }
      touchA();
      touchB();
      flagA();
      return 0;
    case 4:
      if (on(A, B[1]))
        nodeA(B[1], 2);
      else if (on(B, A[0])) {
        nodeB(A[0], 0);
        flagA();
      } else {
        bitA(1, 1);
        return 0;
      }
      bitA(1, 2);
      touchA();
      touchB();
      flagB();
      return 0;
    case 8:
      if (on(A, B[0])) {
        nodeA(B[0], 2);
        flagB();
      } else if (on(B, A[0])) {
        nodeB(A[0], 2);
        flagA();
      } else {
        bitA(1, 1);
        return 0;
      }
      bitA(1, 2);
      touchA();
      touchB();
      return 0;
    default:
      break;
  }
  // No shared end point.
  const bool b0 = on(A, B[0]), b1 = on(A, B[1]), a0 = on(B, A[0]), a1 = on(B, A[1]);
  const int nb = b0 + b1, na = a0 + a1;
  if (nb == 2 && na == 0) {
    flagB();
    touchA();
    touchB();
    const bool firstNearer = dist2(A[0], B[0]) < dist2(A[0], B[1]);
    nodeA(firstNearer ? B[0] : B[1], 2);
    nodeA(firstNearer ? B[1] : B[0], 0);
    return 0;
  }
  if (na == 2 && nb == 0) {
    flagA();
    bitA(1, 2);
    touchA();
    touchB();
    const bool firstNearer = dist2(B[0], A[0]) < dist2(B[0], A[1]);
    nodeB(firstNearer ? A[0] : A[1], 2);
    nodeB(firstNearer ? A[1] : A[0], 0);
    return 0;
  }
  if (na == 1 && nb == 1) {
    touchA();
    touchB();
    const P3& pb = b0 ? B[0] : B[1];
    const P3& pa = a0 ? A[0] : A[1];
    if (outsideBox(A[0], B, space)) {
      nodeA(pb, 2);
      bitA(1, 2);
    } else {
      nodeA(pb, 0);
      flagA();
    }
    if (outsideBox(B[0], A, space))
      nodeB(pa, 2);
    else {
      nodeB(pa, 0);
      flagB();
    }
    return 0;
  }
  P3 c{{0, 0}, 0};
  if (space) {
    const int32_t sa[6] = {A[0].p.x, A[0].p.y, A[0].z, A[1].p.x, A[1].p.y, A[1].z};
    const int32_t sb[6] = {B[0].p.x, B[0].p.y, B[0].z, B[1].p.x, B[1].p.y, B[1].z};
    int32_t out[3] = {0, 0, 0};
    if (FgsLinSect3D(sa, sb, out) != 1) return 0;
    c = P3{{out[0], out[1]}, out[2]};
  } else {
    const POINT a2[2] = {A[0].p, A[1].p}, b2[2] = {B[0].p, B[1].p};
    if (FgsLinSect(a2, b2, &c.p) != 1) return 0;
  }
  if (same(c, A[0]))
    bitA(0, 1);
  else if (same(c, A[1]))
    bitA(1, 1);
  else {
    nodeA(c, 1);
    touchA();
  }
  if (!same(c, B[0]) && !same(c, B[1])) {
    nodeB(c, 1);
    touchB();
  }
  return 0;
}

int contactPlane(FgsSegmentPair* pair) { return contactStep(pair, false); }
int contactSpace(FgsSegmentPair* pair) { return contactStep(pair, true); }

// Measures (and, for a line with z overlaid on one without, z values) of the
// nodes, interpolated along their segments; in space when both lines have z.
void nodeValues(LWork& w) {
  const bool space = w.staged[0].shape->zvals != nullptr && w.staged[1].shape->zvals != nullptr;
  for (LNode& n : w.nodes) {
    const FgShape& L = *w.staged[n.line].shape;
    const FgShape& O = *w.staged[1 - n.line].shape;
    const bool zFromSegment = L.zvals != nullptr && O.zvals == nullptr;
    if (L.mvals == nullptr && !zFromSegment) continue;
    const size_t s = static_cast<size_t>(n.segment);
    double d2 = dist2(L.points[s], n.p), D2 = dist2(L.points[s], L.points[s + 1]);
    if (space) {
      const double dz = static_cast<double>(n.z) - L.zvals[s],
                   Dz = static_cast<double>(L.zvals[s + 1]) - L.zvals[s];
      d2 += dz * dz;
      D2 += Dz * Dz;
    }
    const double t = D2 > 0 ? std::sqrt(d2) / std::sqrt(D2) : 0.0;
    if (L.mvals != nullptr) {
      // A missing measure at either end leaves the node without one.
      n.m = L.mvals[s] >= 0 && L.mvals[s + 1] >= 0
                ? L.mvals[s] + roundHalfAway((static_cast<double>(L.mvals[s + 1]) - L.mvals[s]) * t)
                : -1;
    }
    if (zFromSegment)
      n.z = L.zvals[s] + roundHalfAway((static_cast<double>(L.zvals[s + 1]) - L.zvals[s]) * t);
  }
}

// Writes the pieces of one output: mode 3 common (first line), 1 first-only,
// 2 second-only.
void writePieces(LWork& w, int mode, PieceShape& out) {
  const int line = mode == 2 ? 1 : 0;
  const uint8_t wanted = mode == 3 ? 2 : 0;
  const FgShape& L = *w.staged[line].shape;
  const std::vector<uint8_t>& vf = w.vflags[line];
  auto zAt = [&](size_t i) { return L.zvals ? L.zvals[i] : 0; };
  auto mAt = [&](size_t i) { return L.mvals ? L.mvals[i] : -1; };
  bool open = false;
  auto put = [&](const POINT& p, int32_t z, int32_t m) {
    out.points.push_back(p);
    out.z.push_back(z);
    out.m.push_back(m);
  };
  auto start = [&] {
    if (!open && !out.points.empty()) put(POINT{-1, 0}, 0, -1);
    open = true;
  };
  const auto nodesBegin = std::lower_bound(w.nodes.begin(), w.nodes.end(), line,
                                           [](const LNode& n, int l) { return n.line < l; });
  for (FgsStagedRing* r = w.staged[line].rings; r != w.staged[line].rings_end; ++r) {
    const size_t first = static_cast<size_t>(r->first - L.points);
    const size_t last = static_cast<size_t>(r->last - L.points);
    if (!r->marks[0]) {
      if (mode != 3) {
        if (!out.points.empty()) put(POINT{-1, 0}, 0, -1);
        for (size_t i = first; i <= last; ++i) put(L.points[i], zAt(i), mAt(i));
      }
      continue;
    }
    open = false;
    for (size_t v = first; v <= last; ++v) {
      auto nb =
          std::lower_bound(nodesBegin, w.nodes.end(), static_cast<int32_t>(v),
                           [line](const LNode& n, int32_t s) { return n.line == line && n.segment < s; });
      auto ne = nb;
      while (ne != w.nodes.end() && ne->line == line && ne->segment == static_cast<int32_t>(v)) ++ne;
      if (v < last && nb != ne) {
        struct Item {
          POINT p;
          int32_t z, m;
          uint8_t kind;
        };
        std::vector<Item> items{{L.points[v], zAt(v), mAt(v), vf[v]}};
        for (auto n = nb; n != ne; ++n) items.push_back(Item{n->p, n->z, n->m, n->kind});
        int depth = 0;
        const Item* lastWritten = nullptr;
        for (const Item& it : items) {
          if (it.kind == 2)
            ++depth;
          else if (it.kind == 0 && depth > 0)
            --depth;
          const uint8_t state = depth > 0 ? 2 : 0;
          bool write;
          if (state == wanted) {
            start();
            write = true;
          } else {
            write = open;
            open = false;
          }
          if (write && !(lastWritten && same(lastWritten->p, it.p) && lastWritten->z == it.z)) {
            put(it.p, it.z, it.m);
            lastWritten = &it;
          }
        }
        continue;
      }
      if (v == last) {
        if (open) put(L.points[v], zAt(v), mAt(v));
      } else if (vf[v] == wanted) {
        start();
        put(L.points[v], zAt(v), mAt(v));
      } else if (open) {
        put(L.points[v], zAt(v), mAt(v));
        open = false;
      }
    }
  }
}

int copyApart(FgShape* a, FgShape* b, FgsOverlayResult* result) {
  const PieceShape pa = pieceCopyOf(*a), pb = pieceCopyOf(*b);
  std::vector<FgShape*> out;
  if (const int rc = layoutBlock({&pa, &pb}, &result->block, out); rc != FG_SUCCESS) return rc;
  result->first_only = out[0];
  result->second_only = out[1];
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

int FgsLOverlay(FgShape* first, FgShape* second, FgsOverlayResult* result, FgShape** crossings) {
  if (first == nullptr || second == nullptr || result == nullptr || first->points == nullptr ||
      second->points == nullptr)
    return FG_NULL_POINTER;
  constexpr int kLineBits = FG_SHAPE_LINE | FG_SHAPE_SIMPLE_LINE;
  if (!(first->entity & kLineBits) || !(second->entity & kLineBits)) return FG_INVALID_ENTITY;
  *result = FgsOverlayResult{};
  if (crossings != nullptr) *crossings = nullptr;
  try {
    const ENVELOPE& e1 = first->envelope;
    const ENVELOPE& e2 = second->envelope;
    if (e1.minx > e2.maxx || e1.maxx < e2.minx || e1.miny > e2.maxy || e1.maxy < e2.miny)
      return copyApart(first, second, result);
    LWork w;
    w.staged[0].shape = first;
    w.staged[1].shape = second;
    for (int k = 0; k < 2; ++k) {
      if (const int rc = FgsStageShape(&w.staged[k], nullptr); rc != FG_SUCCESS) return rc;
      w.vflags[k].assign(static_cast<size_t>(w.staged[k].shape->num_points), 0);
    }
    w.contact.assign(static_cast<size_t>(first->num_points), 0);
    const bool space = first->zvals != nullptr && second->zvals != nullptr;
    if (const int rc =
            FgsCompareShapes(&w.staged[0], &w.staged[1], space ? contactSpace : contactPlane, 1, &w);
        rc != FG_SUCCESS)
      return rc;
    bool any = std::any_of(w.contact.begin(), w.contact.end(), [](uint8_t c) { return c != 0; });
    for (int k = 0; k < 2; ++k)
      for (FgsStagedRing* r = w.staged[k].rings; r != w.staged[k].rings_end; ++r) any = any || r->marks[0];
    if (!any) return copyApart(first, second, result);
    nodeValues(w);
    std::stable_sort(w.nodes.begin(), w.nodes.end(), [&](const LNode& a, const LNode& b) {
      if (a.line != b.line) return a.line < b.line;
      if (a.segment != b.segment) return a.segment < b.segment;
      if (same(a.p, b.p) && a.z == b.z) return a.kind > b.kind;
      // Nearest to the segment's first vertex first, in space.
      const FgShape& L = *w.staged[a.line].shape;
      const P3 s{L.points[a.segment], L.zvals ? L.zvals[a.segment] : 0};
      return dist2(s, P3{a.p, a.z}) < dist2(s, P3{b.p, b.z});
    });
    // A touch at the start of a common stretch is no crossing point.
    for (size_t i = 0; i < w.contact.size(); ++i)
      if (w.contact[i] == 1 && w.vflags[0][i] == 2) w.contact[i] = 0;

    PieceShape outs[4];
    const bool anyZ = first->zvals || second->zvals;
    const bool anyM = first->mvals || second->mvals;
    const int modes[3] = {3, 1, 2};
    for (int k = 0; k < 3; ++k) {
      writePieces(w, modes[k], outs[k]);
      const FgShape& src = modes[k] == 2 ? *second : *first;
      outs[k].header.entity = FG_SHAPE_LINE;
      outs[k].with_z = src.zvals != nullptr;
      outs[k].with_m = src.mvals != nullptr;
    }
    PieceShape& cp = outs[3];
    for (size_t i = 0; i < w.nodes.size() && w.nodes[i].line == 0;) {
      size_t j = i;
      bool allCrossing = true;
      while (j < w.nodes.size() && w.nodes[j].line == 0 && w.nodes[j].segment == w.nodes[i].segment &&
             same(w.nodes[j].p, w.nodes[i].p) && w.nodes[j].z == w.nodes[i].z) {
        allCrossing = allCrossing && w.nodes[j].kind == 1;
        ++j;
      }
      if (allCrossing) {
        cp.points.push_back(w.nodes[j - 1].p);
        cp.z.push_back(w.nodes[j - 1].z);
        cp.m.push_back(w.nodes[j - 1].m);
      }
      i = j;
    }
    for (size_t i = 0; i < w.contact.size(); ++i) {
      if (w.contact[i] != 1) continue;
      cp.points.push_back(first->points[i]);
      cp.z.push_back(first->zvals ? first->zvals[i] : 0);
      cp.m.push_back(first->mvals ? first->mvals[i] : -1);
    }
    cp.header.entity = cp.points.size() == 1 ? FG_SHAPE_POINT : FG_SHAPE_MULTIPOINT;
    cp.with_z = first->zvals != nullptr;
    cp.with_m = first->mvals != nullptr;
    (void)anyZ;
    (void)anyM;
    std::vector<FgShape*> out;
    if (const int rc = layoutBlock({&outs[0], &outs[1], &outs[2], &outs[3]}, &result->block, out);
        rc != FG_SUCCESS)
      return rc;
    result->common = out[0];
    result->first_only = out[1];
    result->second_only = out[2];
    if (crossings != nullptr) *crossings = out[3];
    return FG_SUCCESS;
  } catch (const std::bad_alloc&) {
    FgsOverlayResultFree(result);
    *result = FgsOverlayResult{};
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
