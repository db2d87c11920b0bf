// FgsOverlay: two areas cut into the region both cover (common) and the
// regions only one covers (first_only, second_only).
//
// The traced and copied rings are nested; each outer ring then takes the
// coverage of what encloses it when nothing cut it (or only its own area
// did), and becomes a part of the result of its class (1 first only, 2
// second only, 3 common) with every ring directly below it as an island.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "overlay_block.h"
#include "overlay_internal.h"

using namespace vak::geometry::overlay;

namespace {

bool validArgs(const FgShape* s) { return s != nullptr && s->points != nullptr; }

// Both inputs pass through whole, z and measures included, each becoming the result of its own
// class. The common result stays null because the caller has reset the struct. A negative point
// count is treated as zero, so the copies never run backwards.
int copyDisjoint(FgShape* first, FgShape* second, FgsOverlayResult* result) {
  PieceShape a, b;
  for (auto [src, dst] : {std::pair{first, &a}, std::pair{second, &b}}) {
    const size_t n = static_cast<size_t>(std::max(0, src->num_points));
    dst->header = *src;
    dst->points.assign(src->points, src->points + n);
    dst->with_z = src->zvals != nullptr;
    dst->with_m = src->mvals != nullptr;
    if (dst->with_z) dst->z.assign(src->zvals, src->zvals + n);
    if (dst->with_m) dst->m.assign(src->mvals, src->mvals + n);
  }
  void* block = nullptr;
  std::vector<FgShape*> out;
  if (const int rc = layoutBlock({&a, &b}, &block, out); rc != FG_SUCCESS) return rc;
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

// The last index is inclusive, hence l + 1. Callers set reverse from the sign of the ring's area,
// so that outer rings go out in positive direction and islands in negative direction whatever way
// they were traced.
void appendRing(const Work& w, const Ring& r, bool reverse, std::vector<POINT>& out) {
  const POINT* f = w.ring_points.data() + r.first;
  const POINT* l = w.ring_points.data() + r.last;
  if (!reverse) {
    out.insert(out.end(), f, l + 1);
  } else {
    for (const POINT* p = l; p >= f; --p) out.push_back(*p);
  }
}

int assemble(Work& w, FgsOverlayResult* result) {
  std::vector<Ring>& rings = w.rings;
  const int32_t r = static_cast<int32_t>(rings.size());
  struct Entry {
    int cls;
    int32_t ring;
  };
  std::vector<Entry> entries;
  // Running from the highest index down lets a ring read a coverage its parent has already
  // settled, provided the parent has the higher index.
  for (int32_t i = r - 1; i >= 0; --i) {
    Ring& ring = rings[static_cast<size_t>(i)];
    int cls = 0;
    if (ring.area > 0) {
      if (ring.parent >= 0) {
        const Ring& p = rings[static_cast<size_t>(ring.parent)];
        const Ring* from = nullptr;
        if (p.area > 0) {
          // The parent is a hole of the same area as this ring, so the other area's cover comes
          // from the ring around the hole. A ring of coverage 1 in a hole of coverage 1 inside a
          // common ring (3) becomes 1 | 3 = 3.
          from = &p;
        } else if (ring.coverage == p.coverage && p.parent >= 0 && rings[static_cast<size_t>(p.parent)].area > 0) {
          from = &rings[static_cast<size_t>(p.parent)];
        }
        if (from != nullptr) {
          if (ring.touched == 0 || ring.own_contact) ring.coverage |= from->coverage;
          else ring.parent = -1;  // cut by the other area: it stands on its own
        }
      }
      cls = ring.coverage;
    } else if (ring.parent >= 0) {
      const Ring& p = rings[static_cast<size_t>(ring.parent)];
      // A hole in a common ring ends the cover of its own area only. With coverage 1 the other
      // area remains, 3 - 1 = 2, so the hole is also an outer ring of second_only; with coverage 3
      // nothing remains and it gets no entry.
      if (p.area > 0 && p.coverage == 3) cls = 3 - ring.coverage;
    }
    if (cls != 0) entries.push_back(Entry{cls, i});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.cls < b.cls; });

  // Built only now, because the loop above may have detached rings by setting their parent to -1.
  std::vector<std::vector<int32_t>> children(static_cast<size_t>(r));
  for (int32_t i = r - 1; i >= 0; --i) {
    const int32_t p = rings[static_cast<size_t>(i)].parent;
    if (p >= 0) children[static_cast<size_t>(p)].push_back(i);  // nearest first, down to the smallest
  }

  PieceShape shapes[3];  // classes 1, 2, 3
  bool started[3] = {false, false, false};
  // A ring can be written twice: as a part of its own class and as an island in the part of its
  // parent.
  for (const Entry& e : entries) {
    PieceShape& s = shapes[e.cls - 1];
    const Ring& ring = rings[static_cast<size_t>(e.ring)];
    if (!started[e.cls - 1]) {
      started[e.cls - 1] = true;
      s.header.envelope = ring.box;
      s.header.entity = FG_SHAPE_AREA;
      s.header.area = 0.0;
    } else {
      // The separator goes between parts only; islands follow their outer ring without one.
      s.points.push_back(POINT{-1, 0});
      s.header.entity = FG_SHAPE_MULTIAREA;
      widen(s.header.envelope, ring.box);
    }
    appendRing(w, ring, ring.area < 0, s.points);
    s.header.area += std::fabs(ring.area);
    for (const int32_t h : children[static_cast<size_t>(e.ring)]) {
      const Ring& hole = rings[static_cast<size_t>(h)];
      appendRing(w, hole, hole.area > 0, s.points);
      // An outer ring of 100 with an island of 30 adds 70 to the area.
      s.header.area -= std::fabs(hole.area);
    }
  }
  void* block = nullptr;
  std::vector<FgShape*> out;
  if (const int rc = layoutBlock({&shapes[0], &shapes[1], &shapes[2]}, &block, out); rc != FG_SUCCESS) return rc;
  // No block means there was nothing to lay out, which is reported as FG_FALSE rather than
  // success.
  if (block == nullptr) return FG_FALSE;
  result->block = block;
  result->first_only = out[0];
  result->second_only = out[1];
  result->common = out[2];
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

// Clearing the block pointer makes a second call harmless, but the shape pointers keep their old
// values.
void FgsOverlayResultFree(FgsOverlayResult* result) {
  if (result == nullptr || result->block == nullptr) return;
  std::free(result->block);
  result->block = nullptr;
}

// The result is overwritten without being freed, so a caller reusing the struct must free the
// earlier result first. Argument errors return before that and leave it untouched.
int FgsOverlay(FgShape* first, FgShape* second, FgsOverlayResult* result, double min_ring_area, double max_spread) {
  if (!validArgs(first) || !validArgs(second) || result == nullptr) return FG_NULL_POINTER;
  if (!(first->entity & FG_SHAPE_AREA) || !(second->entity & FG_SHAPE_AREA)) return FG_INVALID_ENTITY;
  *result = FgsOverlayResult{};
  if (envelopesApart(*first, *second)) return copyDisjoint(first, second, result);
  try {
    Work w;
    w.staged[0].shape = first;
    w.staged[1].shape = second;
    if (const int rc = prepare(w); rc != FG_SUCCESS) return rc;
    // Without contact there is nothing to cut: the rings are copied as they are and nesting alone
    // decides their classes.
    if (!w.contact) {
      copyRings(w);
      w.releaseStagedInputs();
      if (const int rc = nestRings(w); rc != FG_SUCCESS) return rc;
      return assemble(w, result);
    }
    if (const int rc = buildEdges(w); rc != FG_SUCCESS) return rc;
    // Each failed round of linking or tracing, whatever its code, drops the flagged half-edges and
    // starts again. The loop gives up when dropping fails or fewer than two half-edges remain.
    for (;;) {
      int rc = linkEdges(w, true);
      // Snap rounding can collapse a thin ring onto itself: when every
      // half-edge cancels, only the rings nothing cut remain.
      if (rc == FG_FALSE && w.edges.size() < 4 && !w.rings.empty()) break;
      if (rc == FG_SUCCESS) rc = traceRings(w, true, min_ring_area, max_spread);
      if (rc == FG_SUCCESS) break;
      rc = dropFlaggedEdges(w);
      if (w.edges.size() < 2) rc = FG_SLIVERS_ONLY;
      if (rc != FG_SUCCESS) return rc;
    }
    // Nesting and assembly work from the ring store, so the graph and the staged inputs can go
    // before more memory is needed.
    w.edges = {};
    w.releaseStagedInputs();
    if (w.rings.empty()) return FG_FALSE;
    if (const int rc = nestRings(w); rc != FG_SUCCESS) return rc;
    return assemble(w, result);
  } catch (const std::bad_alloc&) {
    // This does nothing if no block was set yet; the reset after it clears the shape pointers as
    // well.
    FgsOverlayResultFree(result);
    *result = FgsOverlayResult{};
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
