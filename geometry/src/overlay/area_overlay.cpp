// FgsOverlay: two areas cut into the region both cover (common) and the
// regions only one covers (first_only, second_only).
//
// Every face of the graph is labelled with the areas covering it; its traced
// rings carry that class (1 first only, 2 second only, 3 common), and a ring
// nothing cut carries the classes of its two sides. The rings are nested;
// each ring with its class inside becomes a part of that class, and each
// ring with its class outside an island of the nearest enclosing part of
// the class.
//
// The overlay answers success only with pieces that verify: each piece is
// verified in a copy of its own (the pieces keep their layout); a piece that
// fails frees the result and answers the verification's status. When snap
// rounding folds both areas away (thin rings whose crossings pull every side
// onto one grid point), nothing is left of either on the grid: success with
// all three pieces null.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "geometry/verify.h"
#include "overlay/overlay_block.h"
#include "overlay/overlay_internal.h"
#include "overlay/union_internal.h"

using namespace vak::geometry::overlay;

namespace {

unsigned wantOf(int cls) { return cls == 1 ? kWantFirstOnly : cls == 2 ? kWantSecondOnly : kWantCommon; }

bool validArgs(const FgShape* s) { return s != nullptr && s->points != nullptr; }

bool samePoints(const FgShape& a, const FgShape& b) {
  return a.num_points == b.num_points &&
         std::equal(a.points, a.points + a.num_points, b.points,
                    [](const POINT& p, const POINT& q) { return p.x == q.x && p.y == q.y; });
}

int copyDisjoint(FgShape* first, FgShape* second, FgsOverlayResult* result, unsigned wanted) {
  const PieceShape none;
  const PieceShape a = (wanted & kWantFirstOnly) ? pieceCopyOf(*first) : none;
  const PieceShape b = (wanted & kWantSecondOnly) ? pieceCopyOf(*second) : none;
  void* block = nullptr;
  std::vector<FgShape*> out;
  if (const int rc = layoutBlock({&a, &b}, &block, out); rc != FG_SUCCESS) return rc;
  if (block == nullptr) return FG_SUCCESS;  // neither piece wanted
  result->block = block;
  result->first_only = out[0];
  result->second_only = out[1];
  return FG_SUCCESS;
}

void widen(ENVELOPE& e, const ENVELOPE& b) {
  e.minx = std::min(e.minx, b.minx);
  e.miny = std::min(e.miny, b.miny);
  e.maxx = std::max(e.maxx, b.maxx);
  e.maxy = std::max(e.maxy, b.maxy);
}

void appendRing(const Work& w, const Ring& r, bool reverse, std::vector<POINT>& out) {
  const POINT* f = w.ring_points.data() + r.first;
  const POINT* l = w.ring_points.data() + r.last;
  if (!reverse) {
    out.insert(out.end(), f, l + 1);
  } else {
    for (const POINT* p = l; p >= f; --p) out.push_back(*p);
  }
}

// The ring reader takes a ring to the last later copy of its first point in
// its part, so no ring may start at a vertex a later ring of its part holds.
// Loops cut from one traced boundary share vertices: each ring of the part
// (the rings start at `starts`, the part ends at `end`) is turned to start
// at a vertex no later ring holds. False when some ring has none (the piece
// is then left to verification).
bool startReadably(std::vector<POINT>& pts, const std::vector<size_t>& starts, size_t end) {
  auto key = [](const POINT& p) {
    return (uint64_t{static_cast<uint32_t>(p.x)} << 32) | static_cast<uint32_t>(p.y);
  };
  std::unordered_set<uint64_t> later;
  bool all = true;
  for (size_t k = starts.size(); k-- > 0;) {
    POINT* f = pts.data() + starts[k];
    POINT* l = pts.data() + (k + 1 < starts.size() ? starts[k + 1] : end) - 1;
    if (k + 1 < starts.size() && later.count(key(*f)) != 0) {
      POINT* s = f + 1;
      while (s != l && later.count(key(*s)) != 0) ++s;
      if (s == l) {
        all = false;
      } else {
        std::rotate(f, s, l);
        *l = *f;
      }
    }
    for (const POINT* p = f; p < l; ++p) later.insert(key(*p));
  }
  return all;
}

int assemble(Work& w, FgsOverlayResult* result, unsigned wanted) {
  const std::vector<Ring>& rings = w.rings;
  const int32_t r = static_cast<int32_t>(rings.size());
  // Each ring bounds the faces on its sides: a traced ring the face on its
  // left, a copied ring both. A side of class c (the areas covering it) with
  // the face inside the ring makes an outer ring of class c; with the face
  // outside, an island of the nearest enclosing outer ring of class c.
  struct Use {
    int cls;
    int32_t ring;
  };
  std::vector<Use> shells;
  bool unwanted = false;  // some ring belongs to a piece not asked for
  std::vector<Use> holes;
  std::vector<uint8_t> shellClasses(static_cast<size_t>(r), 0);
  for (int32_t i = r - 1; i >= 0; --i) {
    const Ring& ring = rings[static_cast<size_t>(i)];
    auto add = [&](int cls, bool inside) {
      if (cls == 0 || ring.area == 0) return;
      if ((wanted & wantOf(cls)) == 0) {
        unwanted = true;
        return;
      }
      if (inside) {
        shells.push_back(Use{cls, i});
        shellClasses[static_cast<size_t>(i)] |= static_cast<uint8_t>(1 << cls);
      } else {
        holes.push_back(Use{cls, i});
      }
    };
    add(ring.coverage, ring.area > 0);
    if (ring.copied) add(ring.right, ring.area < 0);
  }
  std::stable_sort(shells.begin(), shells.end(), [](const Use& a, const Use& b) { return a.cls < b.cls; });

  // Islands per outer ring and class, nearest first.
  std::vector<std::vector<int32_t>> children(static_cast<size_t>(4 * r));
  for (const Use& h : holes) {
    int32_t p = rings[static_cast<size_t>(h.ring)].parent;
    while (p >= 0 && !(shellClasses[static_cast<size_t>(p)] & (1 << h.cls)))
      p = rings[static_cast<size_t>(p)].parent;
    if (p < 0) return FG_UNION_UNRESOLVED;  // an island no outer ring of its class encloses
    children[static_cast<size_t>(4 * p + h.cls)].push_back(h.ring);
  }

  PieceShape shapes[3];  // classes 1, 2, 3
  bool started[3] = {false, false, false};
  bool pending[3] = {false, false, false};
  std::vector<size_t> starts;
  for (const Use& e : shells) {
    PieceShape& s = shapes[e.cls - 1];
    const Ring& ring = rings[static_cast<size_t>(e.ring)];
    if (!started[e.cls - 1]) {
      started[e.cls - 1] = true;
      s.header.envelope = ring.box;
      s.header.entity = FG_SHAPE_AREA;
      s.header.area = 0.0;
    } else {
      s.points.push_back(POINT{-1, 0});
      s.header.entity = FG_SHAPE_MULTIAREA;
      widen(s.header.envelope, ring.box);
    }
    starts.assign(1, s.points.size());
    bool loops = ring.loop;
    appendRing(w, ring, ring.area < 0, s.points);
    s.header.area += std::fabs(ring.area);
    for (const int32_t h : children[static_cast<size_t>(4 * e.ring + e.cls)]) {
      const Ring& hole = rings[static_cast<size_t>(h)];
      starts.push_back(s.points.size());
      loops = loops || hole.loop;
      appendRing(w, hole, hole.area > 0, s.points);
      s.header.area -= std::fabs(hole.area);
    }
    if (loops && !startReadably(s.points, starts, s.points.size())) pending[e.cls - 1] = true;
  }
  void* block = nullptr;
  std::vector<FgShape*> out;
  if (const int rc = layoutBlock({&shapes[0], &shapes[1], &shapes[2]}, &block, out); rc != FG_SUCCESS)
    return rc;
  // No piece at all is -2000; no wanted piece while others exist is none.
  if (block == nullptr) return unwanted ? FG_SUCCESS : FG_FALSE;
  result->block = block;
  result->first_only = out[0];
  result->second_only = out[1];
  result->common = out[2];
  for (int c = 0; c < 3; ++c)
    if (pending[c] && out[c] != nullptr) out[c]->flags |= FG_FLAG_VERIFY_PENDING;
  return FG_SUCCESS;
}

// Verifies a copy of every piece; frees the result when one fails. A piece
// that verification changes (parts sharing an edge become one ring, a ring
// passing a point twice is split there) is marked verification-pending, so
// that whoever copies it out hands on the verified form.
int verifyPieces(int rc, FgsOverlayResult* result) {
  if (rc != FG_SUCCESS) return rc;
  vak::geometry::ShapePtr copy = vak::geometry::makeShape();
  if (!copy || FgsShapeAllocate(copy.get(), 1, 0, 0) != FG_SUCCESS) rc = FG_OUT_OF_MEMORY;
  for (FgShape* piece : {result->common, result->first_only, result->second_only}) {
    if (rc != FG_SUCCESS || piece == nullptr) continue;
    rc = FgsShapeMemcpy(copy.get(), piece);
    if (rc == FG_SUCCESS) rc = FgsShapeVerify(copy.get());
    if (rc == FG_SUCCESS && !samePoints(*copy, *piece)) piece->flags |= FG_FLAG_VERIFY_PENDING;
  }
  if (rc != FG_SUCCESS) {
    FgsOverlayResultFree(result);
    *result = FgsOverlayResult{};
  }
  return rc;
}

// The overlay of two areas whose envelopes meet; `unread` says staging could
// not read an input.
int overlayRead(FgShape* first, FgShape* second, FgsOverlayResult* result, double min_ring_area,
                double max_spread, unsigned wanted, bool verify, bool* unread) {
  auto finish = [&](int rc) { return verify ? verifyPieces(rc, result) : rc; };
  Work w;
  if (const int rc = prepareInputs(w, first, second, unread); rc != FG_SUCCESS) return rc;
  if (!w.contact) {
    copyRings(w);
    w.releaseStagedInputs();
    if (const int rc = nestRings(w); rc != FG_SUCCESS) return rc;
    return finish(assemble(w, result, wanted));
  }
  if (const int rc = buildEdges(w); rc != FG_SUCCESS) return rc;
  bool folded = false;
  for (;;) {
    int rc = linkEdges(w, true);
    // Snap rounding can collapse a thin ring onto itself: when every
    // half-edge cancels, only the rings nothing cut remain. When there are
    // none either (both areas thin rings that rounding folds onto their
    // crossings), all three pieces are empty.
    if (rc == FG_FALSE && w.edges.size() < 4) {
      labelCopiedRings(w);
      folded = true;
      break;
    }
    if (rc == FG_SUCCESS) rc = traceRings(w, true, min_ring_area, max_spread);
    if (rc == FG_SUCCESS) break;
    rc = dropFlaggedEdges(w);
    if (w.edges.size() < 2) rc = FG_SLIVERS_ONLY;
    if (rc != FG_SUCCESS) return rc;
  }
  w.edges.clear();
  w.releaseStagedInputs();
  if (w.rings.empty()) return folded ? FG_SUCCESS : FG_FALSE;
  if (const int rc = nestRings(w); rc != FG_SUCCESS) return rc;
  return finish(assemble(w, result, wanted));
}

}  // namespace

namespace vak::geometry::overlay {

int overlayAreas(FgShape* first, FgShape* second, FgsOverlayResult* result, double min_ring_area,
                 double max_spread, unsigned wanted, bool verify) {
  *result = FgsOverlayResult{};
  try {
    if (envelopesApart(*first, *second)) {
      const int rc = copyDisjoint(first, second, result, wanted);
      return verify ? verifyPieces(rc, result) : rc;
    }
    vak::geometry::ShapePtr firstForm, secondForm;
    return readOrVerifiedForms(
        first, second, firstForm, secondForm, [&](FgShape* a, FgShape* b, bool* unread) {
          return overlayRead(a, b, result, min_ring_area, max_spread, wanted, verify, unread);
        });
  } catch (const std::bad_alloc&) {
    FgsOverlayResultFree(result);
    *result = FgsOverlayResult{};
    return FG_OUT_OF_MEMORY;
  }
}

}  // namespace vak::geometry::overlay

extern "C" {

void FgsOverlayResultFree(FgsOverlayResult* result) {
  if (result == nullptr || result->block == nullptr) return;
  std::free(result->block);
  result->block = nullptr;
}

int FgsOverlay(FgShape* first, FgShape* second, FgsOverlayResult* result, double min_ring_area,
               double max_spread) {
  if (!validArgs(first) || !validArgs(second) || result == nullptr) return FG_NULL_POINTER;
  if (!(first->entity & FG_SHAPE_AREA) || !(second->entity & FG_SHAPE_AREA)) return FG_INVALID_ENTITY;
  return overlayAreas(first, second, result, min_ring_area, max_spread,
                      kWantFirstOnly | kWantSecondOnly | kWantCommon, true);
}

}  // extern "C"
