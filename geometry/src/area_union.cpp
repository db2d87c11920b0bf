// FgsUnionAreas: the region covered by either of two areas, written into a
// caller's shape.
//
// It runs on the overlay's graph. Rings lying wholly inside the other area
// are dropped before the graph is built; after linking, every half-edge that
// lies inside the union (a face covered by both whose half-edge is not a
// shared boundary, or a one-sided face whose half-edge has an area on its
// outer side) goes with its twin, the rest is relinked and traced without a
// sliver test. The output is grown to the traced rings: it never needs room
// of its own.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "overlay_internal.h"

using namespace vak::geometry::overlay;

namespace {

void markCoveredRings(Work& w) {
  for (int k = 0; k < 2; ++k) {
    for (FgsStagedRing* r = w.staged[k].rings; r != w.staged[k].rings_end; ++r) {
      if ((!r->marks[kTouched] || r->marks[kOwnContact]) && FgsPointInArea(r->first, &w.staged[1 - k]))
        r->marks[kDrop] = 1;
    }
  }
}

int selectEdges(Work& w) {
  if (const int rc = linkEdges(w, true); rc != FG_SUCCESS) return rc;
  bool marked = false;
  const size_t n = w.edges.size();
  const std::vector<uint8_t> areas = componentAreas(w);
  std::vector<size_t> face;
  for (size_t start = 0; start < n; ++start) {
    if ((w.edges[start].state & kUsed) || w.edges[start].coverage == 0) continue;
    face.clear();
    uint8_t u = 0;
    for (size_t i = start;;) {
      HalfEdge& e = w.edges[i];
      if ((e.state & kUsed) || face.size() > n) return FG_FALSE;
      e.state |= kUsed;
      u |= e.coverage;
      face.push_back(i);
      i = static_cast<size_t>(e.link);
      if (i == start) break;
    }
    if (const uint8_t own = areas[start]; own == 1 || own == 2) {
      // A part of the graph made of one area's boundary (what rounding left
      // of a folded ring): the other area covers its faces when it covers
      // the part's points (none lies on the other boundary, or the two
      // would be joined there).
      if (FgsPointInArea(w.edges[start].from, &w.staged[own == 1 ? 1 : 0]) == 1) u = 3;
    }
    for (const size_t i : face) {
      HalfEdge& e = w.edges[i];
      if ((u == 3 && e.inner != 3) || (u != 3 && e.outer != 0)) {
        e.state |= kRemove;
        const int32_t t = twinIndex(w, static_cast<int32_t>(i));
        if (t >= 0) w.edges[static_cast<size_t>(t)].state |= kRemove;
        marked = true;
      }
    }
  }
  if (!marked) {
    for (HalfEdge& e : w.edges) e.state &= ~kUsed;
  } else {
    if (dropFlaggedEdges(w) != FG_SUCCESS) return w.rings.empty() ? FG_FALSE : FG_SUCCESS;
    const int rc = linkEdges(w, false);
    if (rc == FG_FALSE) return w.rings.empty() ? FG_FALSE : FG_SUCCESS;
    if (rc != FG_SUCCESS) return rc;
  }
  return traceRings(w, false, 0.0, 0.0);
}

int assembleUnion(Work& w, FgShape* out) {
  const int32_t r = static_cast<int32_t>(w.rings.size());
  std::vector<std::vector<int32_t>> islands(static_cast<size_t>(r));
  for (int32_t i = r - 1; i >= 0; --i) {
    const Ring& ring = w.rings[static_cast<size_t>(i)];
    if (ring.area < 0 && ring.parent >= 0) islands[static_cast<size_t>(ring.parent)].push_back(i);
  }
  // Size first: the output is grown to what the rings need.
  int64_t count = 0;
  bool any = false;
  for (int32_t i = r - 1; i >= 0; --i) {
    const Ring& ring = w.rings[static_cast<size_t>(i)];
    if (!(ring.area > 0)) continue;
    count += (any ? 1 : 0) + static_cast<int64_t>(ring.last - ring.first + 1);
    any = true;
    for (const int32_t h : islands[static_cast<size_t>(i)]) {
      const Ring& hole = w.rings[static_cast<size_t>(h)];
      count += static_cast<int64_t>(hole.last - hole.first + 1);
    }
  }
  if (count > 2147483647) return FG_TOO_MANY_POINTS;
  if (count > out->capacity) {
    if (const int rc = FgsShapeAllocate(out, static_cast<int32_t>(count), 0, 0); rc != FG_SUCCESS) return rc;
  }
  out->num_points = 0;
  out->area = 0.0;
  out->envelope = ENVELOPE{2147483647, 2147483647, 0, 0};
  int32_t n = 0;
  bool first = true;
  auto copy = [&](const Ring& ring) {
    for (size_t k = ring.first; k <= ring.last; ++k) out->points[n++] = w.ring_points[k];
    out->area += ring.area;
  };
  for (int32_t i = r - 1; i >= 0; --i) {
    const Ring& ring = w.rings[static_cast<size_t>(i)];
    if (!(ring.area > 0)) continue;
    if (first) {
      out->entity = FG_SHAPE_AREA;
      first = false;
    } else {
      out->points[n++] = POINT{-1, 0};
      out->entity = FG_SHAPE_MULTIAREA;
    }
    out->envelope.minx = std::min(out->envelope.minx, ring.box.minx);
    out->envelope.miny = std::min(out->envelope.miny, ring.box.miny);
    out->envelope.maxx = std::max(out->envelope.maxx, ring.box.maxx);
    out->envelope.maxy = std::max(out->envelope.maxy, ring.box.maxy);
    copy(ring);
    for (const int32_t h : islands[static_cast<size_t>(i)]) copy(w.rings[static_cast<size_t>(h)]);
  }
  out->num_points = n;
  if (out->zvals != nullptr) std::fill_n(out->zvals, n, 0);
  if (out->mvals != nullptr) std::fill_n(out->mvals, n, -1);
  return FG_SUCCESS;
}

int unionApart(const FgShape* a, const FgShape* b, FgShape* out) {
  const int64_t count = int64_t{a->num_points} + b->num_points + 1;
  if (count > 2147483647) return FG_TOO_MANY_POINTS;
  // Copied first: the output may be one of the inputs and may move.
  std::vector<POINT> pa(a->points, a->points + a->num_points);
  std::vector<POINT> pb(b->points, b->points + b->num_points);
  if (count > out->capacity) {
    if (const int rc = FgsShapeAllocate(out, static_cast<int32_t>(count), 0, 0); rc != FG_SUCCESS) return rc;
  }
  POINT* p = std::copy(pa.begin(), pa.end(), out->points);
  *p++ = POINT{-1, 0};
  std::copy(pb.begin(), pb.end(), p);
  out->num_points = static_cast<int32_t>(count);
  out->area = a->area + b->area;
  out->length = a->length + b->length;
  out->envelope = ENVELOPE{std::min(a->envelope.minx, b->envelope.minx), std::min(a->envelope.miny, b->envelope.miny),
                           std::max(a->envelope.maxx, b->envelope.maxx), std::max(a->envelope.maxy, b->envelope.maxy)};
  out->entity = FG_SHAPE_MULTIAREA;
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

int FgsUnionAreas(FgShape* first, FgShape* second, FgShape* output) {
  if (first == nullptr || second == nullptr || output == nullptr || first->points == nullptr ||
      second->points == nullptr || output->points == nullptr)
    return FG_NULL_POINTER;
  if (!(first->entity & FG_SHAPE_AREA) || !(second->entity & FG_SHAPE_AREA)) return FG_INVALID_ENTITY;
  try {
    if (envelopesApart(*first, *second)) {
      const FgShape a = *first, b = *second;  // the output may be one of them
      return unionApart(&a, &b, output);
    }
    Work w;
    w.union_mode = true;
    w.staged[0].shape = first;
    w.staged[1].shape = second;
    if (const int rc = prepare(w); rc != FG_SUCCESS) return rc;
    markCoveredRings(w);
    if (!w.contact) {
      copyRings(w);
      w.releaseStagedInputs();
    } else {
      if (const int rc = buildEdges(w); rc != FG_SUCCESS) return rc;
      // Face labelling locates parts of the graph in the staged inputs.
      if (const int rc = selectEdges(w); rc != FG_SUCCESS) return rc;
      w.releaseStagedInputs();
      w.edges = {};
      if (w.rings.empty()) return FG_FALSE;
    }
    if (const int rc = nestRings(w); rc != FG_SUCCESS) return rc;
    // The half-edges may point into the inputs, which may be the output:
    // every point is in the ring store by now.
    return assembleUnion(w, output);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
