// FgsLOverlay: two lines cut into the stretches where they run on each other
// (common), the rest of each (first-only, second-only) and the points where
// they touch or cross without running together.
//
// The contact step records, per segment, nodes where a common stretch starts
// (kind 2) or ends (kind 0) and crossing points (kind 1), and flags vertices
// where a common stretch starts. The pieces are then written path by path:
// a depth counter over each segment's nodes says whether the stretch after
// a node is common. Every store grows with the contacts; the result block is
// sized from the pieces written.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "geometry/measure.h"
#include "geometry/overlay.h"
#include "geometry/segment.h"
#include "geometry/staged.h"
#include "overlay_block.h"

using namespace vak::geometry;
using vak::geometry::overlay::layoutBlock;
using vak::geometry::overlay::PieceShape;

namespace {

// z and m stay 0 while contactStep records the node; nodeValues fills them in once all segment
// pairs have been compared.
struct LNode {
  int line;         // 0 first, 1 second
  int32_t segment;  // index of the segment's first point
  POINT p;
  int32_t z = 0;
  int32_t m = 0;
  uint8_t kind;     // 0 common ends, 1 crossing, 2 common starts
};

// State of one overlay call, handed to contactStep through the pair's data pointer. The vectors
// are indexed by position in the shape's point array, and a segment goes by the index of its first
// point. The destructor releases both staged shapes on each way out, early returns and exceptions
// included.
struct LWork {
  FgsStagedShape staged[2]{};
  std::vector<uint8_t> vflags[2];  // 2: a common stretch starts at this vertex
  std::vector<uint8_t> contact;    // first line: 1 touch/cross here, 2 common ends here
  std::vector<LNode> nodes;
  ~LWork() {
    releaseStaged(staged[0]);
    releaseStaged(staged[1]);
  }
};

bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

// Squared length, enough for comparing distances. The coordinates become doubles before
// subtracting, so far apart int32 values can't overflow.
double dist2(const POINT& a, const POINT& b) {
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  return dx * dx + dy * dy;
}

// The bounds count as inside. For a point known to be in line with s this tells whether it lies
// beyond the segment's ends.
bool outsideBox(const POINT& p, const POINT* s) {
  return p.x < std::min(s[0].x, s[1].x) || p.x > std::max(s[0].x, s[1].x) || p.y < std::min(s[0].y, s[1].y) ||
         p.y > std::max(s[0].y, s[1].y);
}

// Sorts one pair of segments into a contact case and records it on both lines. It returns 0 on
// every path, so no contact ends the comparison early. The cases run from most to least shared end
// points; each later case relies on the earlier ones having returned.
int contactStep(FgsSegmentPair* pair) {
  LWork& w = *static_cast<LWork*>(pair->data);
  const POINT* A = pair->a;
  const POINT* B = pair->b;
  const int32_t ia = static_cast<int32_t>(A - w.staged[0].shape->points);
  const int32_t ib = static_cast<int32_t>(B - w.staged[1].shape->points);
  // A marked ring is walked and cut by writePieces; an unmarked one is copied whole to its own
  // line's output.
  auto touchA = [&] { pair->ring_a->marks[0] = 1; };
  auto touchB = [&] { pair->ring_b->marks[0] = 1; };
  auto flagA = [&] { w.vflags[0][static_cast<size_t>(ia)] = 2; };
  auto flagB = [&] { w.vflags[1][static_cast<size_t>(ib)] = 2; };
  auto nodeA = [&](const POINT& p, uint8_t k) { w.nodes.push_back(LNode{0, ia, p, 0, 0, k}); };
  auto nodeB = [&](const POINT& p, uint8_t k) { w.nodes.push_back(LNode{1, ib, p, 0, 0, k}); };
  auto bitA = [&](int vertex, uint8_t b) { w.contact[static_cast<size_t>(ia + vertex)] |= b; };
  auto on = [](const POINT* s, const POINT& p) { return FgsPointOnLine(s, &p) == 1; };

  // One bit for each pair of equal end points. Three equalities imply the fourth, so 7, 11, 13 and
  // 14 can't occur.
  int code = 0;
  if (same(A[0], B[0])) code |= 1;
  if (same(A[0], B[1])) code |= 2;
  if (same(A[1], B[0])) code |= 4;
  if (same(A[1], B[1])) code |= 8;
  // B's two ends both equal the same end of A, so B has no length in x/y. It counts as common on
  // the second line, and A needs no cut.
  if (code == 3 || code == 12) {
    flagB();
    touchB();
    return 0;
  }
  // The mirror case: A has no length in x/y and sits on an end of B.
  if (code == 5 || code == 10) {
    flagA();
    bitA(1, 2);
    touchA();
    return 0;
  }
  // The same segment in opposite (6) or equal (9) direction, or two segments without length at one
  // point (15). Both are common from end to end, so flags are enough and no node is needed.
  if (code == 6 || code == 9 || code == 15) {
    flagA();
    flagB();
    bitA(1, 2);
    touchA();
    touchB();
    return 0;
  }
  // A zero-length A that shares an end of B has returned above, so here it can only lie between
  // B's ends.
  if (same(A[0], A[1])) {
    if (on(B, A[0])) {
      flagA();
      touchA();
    }
    return 0;
  }
  if (same(B[0], B[1])) {
    if (on(A, B[0])) {
      flagB();
      touchB();
    }
    return 0;
  }
  // Both segments now have length, and at most one bit is set. If a further end point lies on the
  // other segment, the two overlap from the shared end to that point; if not, they only meet at a
  // vertex, which goes into contact. With y 0, A from 0 to 10 and B from 0 to 4 give code 1: a
  // node of kind 0 at 4 on A, and both segments flagged as starting common.
  switch (code) {
    case 1:
      if (on(A, B[1])) nodeA(B[1], 0);
      else if (on(B, A[1])) nodeB(A[1], 0);
      else { bitA(0, 1); return 0; }
      touchA(); touchB(); flagA(); flagB();
      return 0;
    case 2:
      if (on(A, B[0])) { nodeA(B[0], 0); flagB(); }
      else if (on(B, A[1])) nodeB(A[1], 2);
      else { bitA(0, 1); return 0; }
      touchA(); touchB(); flagA();
      return 0;
    case 4:
      if (on(A, B[1])) nodeA(B[1], 2);
      else if (on(B, A[0])) { nodeB(A[0], 0); flagA(); }
      else { bitA(1, 1); return 0; }
      touchA(); touchB(); flagB();
      return 0;
    case 8:
      if (on(A, B[0])) { nodeA(B[0], 2); flagB(); }
      else if (on(B, A[0])) { nodeB(A[0], 2); flagA(); }
      else { bitA(1, 1); return 0; }
      touchA(); touchB();
      return 0;
    default:
      break;
  }
  // No shared end point.
  const bool b0 = on(A, B[0]), b1 = on(A, B[1]), a0 = on(B, A[0]), a1 = on(B, A[1]);
  // Counts of end points lying on the other segment: 2 and 0 mean one segment lies inside the
  // other, 1 and 1 a partial overlap.
  const int nb = b0 + b1, na = a0 + a1;
  if (nb == 2 && na == 0) {
    flagB();
    touchA(); touchB();
    // B may run against A, so the end nearer to A's first point is where the stretch starts in A's
    // direction.
    const bool firstNearer = dist2(A[0], B[0]) < dist2(A[0], B[1]);
    nodeA(firstNearer ? B[0] : B[1], 2);
    nodeA(firstNearer ? B[1] : B[0], 0);
    return 0;
  }
  if (na == 2 && nb == 0) {
    flagA();
    bitA(1, 2);
    touchA(); touchB();
    const bool firstNearer = dist2(B[0], A[0]) < dist2(B[0], A[1]);
    nodeB(firstNearer ? A[0] : A[1], 2);
    nodeB(firstNearer ? A[1] : A[0], 0);
    return 0;
  }
  // Partial overlap. Each line either enters the stretch at the other's end point or starts inside
  // it and leaves there. With y 0, A from 0 to 10 and B from 6 to 15: A starts outside B, so it
  // gets a start node at 6; B starts inside A, so it gets an end node at 10 and its flag.
  if (na == 1 && nb == 1) {
    touchA(); touchB();
    const POINT& pb = b0 ? B[0] : B[1];
    const POINT& pa = a0 ? A[0] : A[1];
    if (outsideBox(A[0], B)) {
      nodeA(pb, 2);
      bitA(1, 2);
    } else {
      nodeA(pb, 0);
      flagA();
    }
    if (outsideBox(B[0], A)) nodeB(pa, 2);
    else {
      nodeB(pa, 0);
      flagB();
    }
    return 0;
  }
  POINT c{0, 0};
  // A meeting at a vertex of A is kept in contact, one inside A becomes a node. B gets a node only
  // if the point is not one of its vertices, which would need no cut.
  if (FgsLinSect(A, B, &c) == 1) {
    if (same(c, A[0])) bitA(0, 1);
    else if (same(c, A[1])) bitA(1, 1);
    else {
      nodeA(c, 1);
      touchA();
    }
    if (!same(c, B[0]) && !same(c, B[1])) {
      nodeB(c, 1);
      touchB();
    }
  }
  return 0;
}

int32_t roundHalfAway(double v) { return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5); }

// Interpolates z and measure by the node's share of the segment's x/y length: measures 100 and 200
// with the node a quarter along give 125. A negative measure at either end makes the node's
// measure -1. Each node takes its values from its own line, so z may differ between the two lines
// at one place.
void nodeValues(LWork& w) {
  for (LNode& n : w.nodes) {
    const FgShape& L = *w.staged[n.line].shape;
    const size_t s = static_cast<size_t>(n.segment);
    const double D = std::sqrt(dist2(L.points[s], L.points[s + 1]));
    const double t = D > 0 ? std::sqrt(dist2(L.points[s], n.p)) / D : 0.0;
    if (L.mvals != nullptr && L.mvals[s] >= 0 && L.mvals[s + 1] >= 0)
      n.m = L.mvals[s] + roundHalfAway((static_cast<double>(L.mvals[s + 1]) - L.mvals[s]) * t);
    else
      n.m = L.mvals != nullptr ? -1 : 0;
    if (L.zvals != nullptr) n.z = L.zvals[s] + roundHalfAway((static_cast<double>(L.zvals[s + 1]) - L.zvals[s]) * t);
  }
}

// Writes the pieces of one output: mode 3 common (first line), 1 first-only,
// 2 second-only.
void writePieces(LWork& w, int mode, PieceShape& out) {
  // Common stretches are taken from the first line only, so they carry its direction, z and
  // measures.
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
  // Opens a piece if none is open, putting the separator point (-1, 0) before it unless it is the
  // first in this output.
  auto start = [&] {
    if (!open && !out.points.empty()) put(POINT{-1, 0}, 0, -1);
    open = true;
  };
  // The searches here and below need the nodes sorted by line and then segment.
  const auto nodesBegin = std::lower_bound(w.nodes.begin(), w.nodes.end(), line,
                                           [](const LNode& n, int l) { return n.line < l; });
  for (FgsStagedRing* r = w.staged[line].rings; r != w.staged[line].rings_end; ++r) {
    const size_t first = static_cast<size_t>(r->first - L.points);
    const size_t last = static_cast<size_t>(r->last - L.points);
    // No contact cut this path, so it goes whole to the first-only or second-only output and adds
    // nothing to the common one.
    if (!r->marks[0]) {
      if (mode != 3) {
        if (!out.points.empty()) put(POINT{-1, 0}, 0, -1);
        for (size_t i = first; i <= last; ++i) put(L.points[i], zAt(i), mAt(i));
      }
      continue;
    }
    open = false;
    for (size_t v = first; v <= last; ++v) {
      auto nb = std::lower_bound(nodesBegin, w.nodes.end(), static_cast<int32_t>(v),
                                 [line](const LNode& n, int32_t s) { return n.line == line && n.segment < s; });
      auto ne = nb;
      while (ne != w.nodes.end() && ne->line == line && ne->segment == static_cast<int32_t>(v)) ++ne;
      if (v < last && nb != ne) {
        struct Item {
          POINT p;
          int32_t z, m;
          uint8_t kind;
        };
        // The segment's first vertex leads the list with its flag as kind, so a stretch starting
        // there raises depth before any node is read. Depth starts at 0 for each segment; a
        // stretch running on is flagged again at the next vertex.
        std::vector<Item> items{{L.points[v], zAt(v), mAt(v), vf[v]}};
        for (auto n = nb; n != ne; ++n) items.push_back(Item{n->p, n->z, n->m, n->kind});
        int depth = 0;
        const Item* lastWritten = nullptr;
        // A point where the state changes belongs to both sides: it ends the open piece here and
        // starts one in the other output. A segment from 0 to 10 with a common stretch from 3 to 7
        // gives 0, 3, a separator, 7 and later 10 in first-only, and 3, 7 in common. A crossing
        // leaves depth alone, so it adds a vertex without breaking the piece.
        for (const Item& it : items) {
          if (it.kind == 2) ++depth;
          else if (it.kind == 0 && depth > 0) --depth;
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
      // The last vertex starts no segment and can only end a piece that is still open.
      if (v == last) {
        if (open) put(L.points[v], zAt(v), mAt(v));
      } else if (vf[v] == wanted) {
        start();
        put(L.points[v], zAt(v), mAt(v));
      } else if (open) {
        // The state changes at this vertex, so it is written as the end of the open piece.
        put(L.points[v], zAt(v), mAt(v));
        open = false;
      }
    }
  }
}

// Result for lines without contact: each goes unchanged to its own output, and common stays null.
// A negative point count is taken as 0.
int copyApart(FgShape* a, FgShape* b, FgsOverlayResult* result) {
  PieceShape pa, pb;
  for (auto [src, dst] : {std::pair{a, &pa}, std::pair{b, &pb}}) {
    const size_t n = static_cast<size_t>(std::max(0, src->num_points));
    dst->header = *src;
    dst->points.assign(src->points, src->points + n);
    dst->with_z = src->zvals != nullptr;
    dst->with_m = src->mvals != nullptr;
    if (dst->with_z) dst->z.assign(src->zvals, src->zvals + n);
    if (dst->with_m) dst->m.assign(src->mvals, src->mvals + n);
  }
  std::vector<FgShape*> out;
  if (const int rc = layoutBlock({&pa, &pb}, &result->block, out); rc != FG_SUCCESS) return rc;
  result->first_only = out[0];
  result->second_only = out[1];
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

int FgsLOverlay(FgShape* first, FgShape* second, FgsOverlayResult* result, FgShape** crossings) {
  if (first == nullptr || second == nullptr || result == nullptr || first->points == nullptr || second->points == nullptr)
    return FG_NULL_POINTER;
  constexpr int kLineBits = FG_SHAPE_LINE | FG_SHAPE_SIMPLE_LINE;
  if (!(first->entity & kLineBits) || !(second->entity & kLineBits)) return FG_INVALID_ENTITY;
  *result = FgsOverlayResult{};
  if (crossings != nullptr) *crossings = nullptr;
  try {
    // Envelopes that only share an edge or corner go on to the full comparison, since the lines
    // may touch there.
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
    FgsCompareShapes(&w.staged[0], &w.staged[1], contactStep, 1, &w);
    // Both tests are needed: lines that meet only at vertices set contact without marking a ring.
    bool any = std::any_of(w.contact.begin(), w.contact.end(), [](uint8_t c) { return c != 0; });
    for (int k = 0; k < 2; ++k)
      for (FgsStagedRing* r = w.staged[k].rings; r != w.staged[k].rings_end; ++r) any = any || r->marks[0];
    if (!any) return copyApart(first, second, result);
    // Must come before the sort, which compares z.
    nodeValues(w);
    // Within a segment nodes run outward from its first point. At one place starts come before
    // ends, so where one stretch ends and the next begins depth goes 1, 2, 1 and the common piece
    // isn't broken.
    std::stable_sort(w.nodes.begin(), w.nodes.end(), [&](const LNode& a, const LNode& b) {
      if (a.line != b.line) return a.line < b.line;
      if (a.segment != b.segment) return a.segment < b.segment;
      if (same(a.p, b.p) && a.z == b.z) return a.kind > b.kind;
      const POINT& s = w.staged[a.line].shape->points[a.segment];
      return dist2(s, a.p) < dist2(s, b.p);
    });
    // A touch at the start of a common stretch is no crossing point.
    for (size_t i = 0; i < w.contact.size(); ++i)
      if (w.contact[i] == 1 && w.vflags[0][i] == 2) w.contact[i] = 0;

    PieceShape outs[4];
    const bool anyZ = first->zvals || second->zvals;
    const bool anyM = first->mvals || second->mvals;
    // The order fixes the slots in outs, and with them which entry of out becomes common,
    // first_only and second_only below.
    const int modes[3] = {3, 1, 2};
    for (int k = 0; k < 3; ++k) {
      writePieces(w, modes[k], outs[k]);
      const FgShape& src = modes[k] == 2 ? *second : *first;
      outs[k].header.entity = FG_SHAPE_LINE;
      outs[k].with_z = src.zvals != nullptr;
      outs[k].with_m = src.mvals != nullptr;
    }
    PieceShape& cp = outs[3];
    // The first line's nodes come first after the sort. Nodes at one place form a group that gives
    // a single point, and none if a common stretch starts or ends there.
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
      // Exactly 1 is wanted: 3 means that a common stretch also ends at this vertex, so it is no
      // separate crossing.
      if (w.contact[i] != 1) continue;
      cp.points.push_back(first->points[i]);
      cp.z.push_back(first->zvals ? first->zvals[i] : 0);
      cp.m.push_back(first->mvals ? first->mvals[i] : -1);
    }
    // No crossing at all also gives a multipoint, with no points.
    cp.header.entity = cp.points.size() == 1 ? FG_SHAPE_POINT : FG_SHAPE_MULTIPOINT;
    cp.with_z = first->zvals != nullptr;
    cp.with_m = first->mvals != nullptr;
    (void)anyZ;
    (void)anyM;
    std::vector<FgShape*> out;
    if (const int rc = layoutBlock({&outs[0], &outs[1], &outs[2], &outs[3]}, &result->block, out); rc != FG_SUCCESS)
      return rc;
    result->common = out[0];
    result->first_only = out[1];
    result->second_only = out[2];
    if (crossings != nullptr) *crossings = out[3];
    return FG_SUCCESS;
  } catch (const std::bad_alloc&) {
    // crossings needs no reset here: it was set to null at the start and is filled only after the
    // last allocation.
    FgsOverlayResultFree(result);
    *result = FgsOverlayResult{};
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
