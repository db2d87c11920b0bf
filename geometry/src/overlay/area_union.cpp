// FgsUnionAreas: the region covered by either of two areas, written into a
// caller's shape.
//
// It runs on the overlay's graph and its face labels. The union's boundary
// is every half-edge with a covered face on one side and an uncovered face
// on the other, and every uncut ring that the other area does not cover;
// the rest goes, the kept half-edges are relinked and traced without a
// sliver test. The output is grown to the traced rings: it never needs room
// of its own.
//
// The union answers success only with rings that verify: they are written
// into a scratch shape and verified there first, then written again into
// the output. A result that fails answers the verification's status and
// leaves the output (which may be one of the inputs) as it was.
//
// The ring reader takes a ring to the last later copy of its first point in
// its part, so a ring must not start at a vertex a later ring of its part
// passes through (two islands touching at a vertex). Every written ring
// starts at a vertex no other ring of the output holds; the union of many
// areas hands its partial results on in that form without verifying each.
// An input written the other way (verification accepts it, but the reader
// runs the first ring on into the second and finds the rest open) is united
// through its verified form.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/verify.h"
#include "overlay/overlay_internal.h"
#include "overlay/union_internal.h"

using namespace vak::geometry::overlay;
using vak::geometry::ShapePtr;

namespace {

// Rings nothing cut that lie inside the other area are no part of the
// union's boundary (both their sides are covered).
void dropCoveredRings(Work& w) {
  std::erase_if(w.rings, [](const Ring& r) { return r.copied && r.right != 0; });
}

// `folded` says rounding folded every cut half-edge away.
int selectEdges(Work& w, bool* folded) {
  if (const int rc = linkEdges(w, true); rc != FG_SUCCESS) {
    // Rounding folded every cut half-edge away: the uncut rings remain, if
    // any (thin rings crossing each other can fold away whole).
    if (rc != FG_FALSE || w.edges.size() >= 4) return rc;
    w.edges.clear();
    labelCopiedRings(w);
    *folded = true;
    return FG_SUCCESS;
  }
  // The union's boundary: half-edges with a covered face on one side and an
  // uncovered one on the other. Both faces are labelled, so a node keeps an
  // even number of them (its sectors alternate between in and out).
  bool marked = false;
  const size_t n = w.edges.size();
  for (size_t i = 0; i < n; ++i) {
    HalfEdge& e = w.edges[i];
    const int32_t t = twinIndex(w, static_cast<int32_t>(i));
    const bool boundary = t >= 0 && ((e.coverage == 0) != (w.edges[static_cast<size_t>(t)].coverage == 0));
    if (!boundary) {
      e.state |= kRemove;
      marked = true;
    }
  }
  if (marked) {
    if (dropFlaggedEdges(w) != FG_SUCCESS) return w.rings.empty() ? FG_FALSE : FG_SUCCESS;
    if (w.edges.empty()) return w.rings.empty() ? FG_FALSE : FG_SUCCESS;
    if (const int rc = linkEdges(w, false); rc != FG_SUCCESS) return rc;
  }
  return traceRings(w, false, 0.0, 0.0);
}

// How often each vertex of the written rings occurs (closing copies left
// out): once, or more than once. Open addressing over the scratch vectors.
class VertexUses {
 public:
  VertexUses(UnionScratch& s, size_t count) : keys_(s.keys), uses_(s.uses) {
    size_t size = 64;
    while (size < 2 * count) size *= 2;
    keys_.resize(size);
    uses_.assign(size, 0);
    mask_ = size - 1;
  }
  void add(const POINT& p) {
    const size_t i = slot(p);
    if (uses_[i] == 0) keys_[i] = keyOf(p);
    if (uses_[i] < 2) ++uses_[i];
  }
  bool lone(const POINT& p) const { return uses_[slot(p)] == 1; }

 private:
  static uint64_t keyOf(const POINT& p) {
    return (uint64_t{static_cast<uint32_t>(p.x)} << 32) | static_cast<uint32_t>(p.y);
  }
  size_t slot(const POINT& p) const {
    const uint64_t key = keyOf(p);
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    while (uses_[i] != 0 && keys_[i] != key) i = (i + 1) & mask_;
    return i;
  }

  std::vector<uint64_t>& keys_;
  std::vector<uint8_t>& uses_;
  size_t mask_ = 0;
};

// Turns every written ring to start at a vertex no other ring (and no other
// visit of its own) holds. False when some ring has none.
bool startAtLoneVertices(Work& w, const std::vector<int32_t>& written, UnionScratch& scratch) {
  size_t count = 0;
  for (const int32_t i : written) {
    const Ring& ring = w.rings[static_cast<size_t>(i)];
    count += ring.last - ring.first;
  }
  VertexUses uses(scratch, count);
  for (const int32_t i : written) {
    const Ring& ring = w.rings[static_cast<size_t>(i)];
    for (size_t k = ring.first; k < ring.last; ++k) uses.add(w.ring_points[k]);
  }
  bool all = true;
  for (const int32_t i : written) {
    const Ring& ring = w.rings[static_cast<size_t>(i)];
    POINT* f = w.ring_points.data() + ring.first;
    POINT* l = w.ring_points.data() + ring.last;
    if (uses.lone(*f)) continue;
    POINT* s = f + 1;
    while (s != l && !uses.lone(*s)) ++s;
    if (s == l) {
      all = false;
      continue;
    }
    std::rotate(f, s, l);
    *l = *f;
  }
  return all;
}

int assembleUnion(Work& w, FgShape* out, UnionScratch& scratch, bool* readable) {
  const int32_t r = static_cast<int32_t>(w.rings.size());
  std::vector<std::vector<int32_t>> islands(static_cast<size_t>(r));
  std::vector<int32_t> written;
  for (int32_t i = r - 1; i >= 0; --i) {
    const Ring& ring = w.rings[static_cast<size_t>(i)];
    if (ring.area < 0 && ring.parent >= 0) islands[static_cast<size_t>(ring.parent)].push_back(i);
  }
  for (int32_t i = r - 1; i >= 0; --i) {
    if (!(w.rings[static_cast<size_t>(i)].area > 0)) continue;
    written.push_back(i);
    written.insert(written.end(), islands[static_cast<size_t>(i)].begin(),
                   islands[static_cast<size_t>(i)].end());
  }
  *readable = startAtLoneVertices(w, written, scratch);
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

int unionApart(const FgShape* first, const FgShape* second, FgShape* out) {
  const FgShape a = *first, b = *second;  // the output may be one of them
  const int64_t count = int64_t{a.num_points} + b.num_points + 1;
  if (count > 2147483647) return FG_TOO_MANY_POINTS;
  // Copied first when the output is not the first input: the output may be
  // the second and may move. Into the first, the second is appended.
  std::vector<POINT> pa, pb;
  if (out != first) {
    pa.assign(a.points, a.points + a.num_points);
    pb.assign(b.points, b.points + b.num_points);
  }
  if (count > out->capacity) {
    if (const int rc = FgsShapeAllocate(out, static_cast<int32_t>(count), 0, 0); rc != FG_SUCCESS) return rc;
  }
  if (out != first) std::copy(pa.begin(), pa.end(), out->points);
  POINT* p = out->points + a.num_points;
  *p++ = POINT{-1, 0};
  std::copy_n(out != first ? pb.data() : b.points, b.num_points, p);
  out->num_points = static_cast<int32_t>(count);
  out->area = a.area + b.area;
  out->length = a.length + b.length;
  out->envelope =
      ENVELOPE{std::min(a.envelope.minx, b.envelope.minx), std::min(a.envelope.miny, b.envelope.miny),
               std::max(a.envelope.maxx, b.envelope.maxx), std::max(a.envelope.maxy, b.envelope.maxy)};
  out->entity = FG_SHAPE_MULTIAREA;
  return FG_SUCCESS;
}

// Writes the result with `write` into a scratch shape, verifies it there and
// only then hands the verified form to the output. Verification re-traces
// rings that touch one another and may start them at another vertex: the
// output reads as any verified shape does.
template <typename Write>
int answerVerified(Write write, FgShape* output, UnionScratch& scratch) {
  if (!scratch.verified) {
    scratch.verified = vak::geometry::makeShape();
    if (!scratch.verified || FgsShapeAllocate(scratch.verified.get(), 1, 0, 0) != FG_SUCCESS) {
      scratch.verified.reset();
      return FG_OUT_OF_MEMORY;
    }
  }
  FgShape* v = scratch.verified.get();
  v->flags = 0;
  if (const int rc = write(v); rc != FG_SUCCESS) return rc;
  v->flags = static_cast<int16_t>(v->flags & ~FG_FLAG_TRUSTED);  // checked in full
  if (const int rc = FgsShapeVerify(v); rc != FG_SUCCESS) return rc;
  if (v->num_points > output->capacity) {
    if (const int rc = FgsShapeAllocate(output, v->num_points, 0, 0); rc != FG_SUCCESS) return rc;
  }
  const auto n = static_cast<size_t>(v->num_points);
  std::copy_n(v->points, n, output->points);
  output->num_points = v->num_points;
  output->entity = v->entity;
  output->envelope = v->envelope;
  output->area = v->area;
  output->length = v->length;
  if (output->zvals != nullptr) std::fill_n(output->zvals, n, 0);
  if (output->mvals != nullptr) std::fill_n(output->mvals, n, -1);
  return FG_SUCCESS;
}

int uniteRead(FgShape* first, FgShape* second, FgShape* output, UnionForm form, UnionScratch& scratch,
              bool* unread) {
  *unread = false;
  if (envelopesApart(*first, *second)) {
    if (form == UnionForm::kReadable) return unionApart(first, second, output);
    return answerVerified([&](FgShape* out) { return unionApart(first, second, out); }, output, scratch);
  }
  Work w;
  w.union_mode = true;
  if (const int rc = prepareInputs(w, first, second, unread); rc != FG_SUCCESS) return rc;
  if (!w.contact) {
    copyRings(w);
    dropCoveredRings(w);
    w.releaseStagedInputs();
  } else {
    if (const int rc = buildEdges(w); rc != FG_SUCCESS) return rc;
    // Face labelling locates parts of the graph in the other area.
    bool folded = false;
    if (const int rc = selectEdges(w, &folded); rc != FG_SUCCESS) return rc;
    dropCoveredRings(w);
    w.releaseStagedInputs();
    w.edges = {};
    if (w.rings.empty()) {
      if (!folded) return FG_FALSE;
      // Nothing is left of either area on the grid: the empty shape.
      FgsShapeMakeEmpty(output);
      return FG_SUCCESS;
    }
  }
  if (const int rc = nestRings(w); rc != FG_SUCCESS) return rc;
  // The half-edges may point into the inputs, which may be the output:
  // every point is in the ring store by now.
  bool readable = false;
  auto write = [&](FgShape* out) { return assembleUnion(w, out, scratch, &readable); };
  if (form == UnionForm::kReadable) {
    if (const int rc = write(output); rc != FG_SUCCESS || readable) return rc;
    // Some ring has no vertex of its own to start at: the verified form,
    // which joins rings touching at a vertex, is read right.
  }
  return answerVerified(write, output, scratch);
}

}  // namespace

namespace vak::geometry::overlay {

// The verified form of `s` in `holder`, or null when verification fails or
// leaves the points as they were (then reading it again gains nothing).
FgShape* verifiedForm(const FgShape* s, ShapePtr& holder) {
  if (!holder) holder = vak::geometry::makeShape();
  if (!holder || FgsShapeCopy(s, holder.get()) != FG_SUCCESS) return nullptr;
  holder->flags = 0;
  if (FgsShapeVerify(holder.get()) != FG_SUCCESS) return nullptr;
  if (holder->num_points == s->num_points &&
      std::equal(s->points, s->points + s->num_points, holder->points,
                 [](const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }))
    return nullptr;
  return holder.get();
}

int handOutVerified(const FgShape* shape, FgShape* output, UnionScratch& scratch) {
  try {
    return answerVerified([&](FgShape* out) { return FgsShapeCopy(shape, out); }, output, scratch);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

int uniteAreas(FgShape* first, FgShape* second, FgShape* output, UnionForm form, UnionScratch& scratch) {
  if (first == nullptr || second == nullptr || output == nullptr || first->points == nullptr ||
      second->points == nullptr || output->points == nullptr)
    return FG_NULL_POINTER;
  const auto empty = [](const FgShape* s) {
    return s->num_points == 0 && (s->entity == FG_SHAPE_NIL || (s->entity & FG_SHAPE_AREA));
  };
  // An empty shape (a partial union that rounding folded away) adds
  // nothing: the answer is the other area.
  if (empty(first) || empty(second)) {
    const FgShape* other = empty(first) ? second : first;
    if (empty(other)) {
      FgsShapeMakeEmpty(output);
      return FG_SUCCESS;
    }
    if (!(other->entity & FG_SHAPE_AREA)) return FG_INVALID_ENTITY;
    return handOutVerified(other, output, scratch);
  }
  if (!(first->entity & FG_SHAPE_AREA) || !(second->entity & FG_SHAPE_AREA)) return FG_INVALID_ENTITY;
  try {
    return readOrVerifiedForms(
        first, second, scratch.firstForm, scratch.secondForm,
        [&](FgShape* a, FgShape* b, bool* unread) { return uniteRead(a, b, output, form, scratch, unread); });
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // namespace vak::geometry::overlay

extern "C" {

int FgsUnionAreas(FgShape* first, FgShape* second, FgShape* output) {
  UnionScratch scratch;
  return uniteAreas(first, second, output, UnionForm::kVerified, scratch);
}

}  // extern "C"
