// The search comparison of a spatial filter: the per-method envelope
// pre-tests, the relation computation and the pass rule of each method, and
// the envelope prefilter run on a candidate's envelope before its shape is
// read.

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "geometry/measure.h"
#include "geometry/relation.h"
#include "geometry/staged.h"
#include "index/prepared_shape.h"
#include "relation/relation_internal.h"

namespace {

using vak::geometry::releaseStaged;
using vak::geometry::detail::dimensionOf;

bool apart(const ENVELOPE& s, const ENVELOPE& f) {
  return f.maxx < s.minx || f.maxy < s.miny || s.maxx < f.minx || s.maxy < f.miny;
}

// a lies within b, bounds included.
bool within(const ENVELOPE& a, const ENVELOPE& b) {
  return b.minx <= a.minx && a.maxx <= b.maxx && b.miny <= a.miny && a.maxy <= b.maxy;
}

// a lies strictly inside b.
bool strictlyInside(const ENVELOPE& a, const ENVELOPE& b) {
  return b.minx < a.minx && a.maxx < b.maxx && b.miny < a.miny && a.maxy < b.maxy;
}

bool equal(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx == b.minx && a.miny == b.miny && a.maxx == b.maxx && a.maxy == b.maxy;
}

// The kind of shape SM_IDENTICAL compares: a simple line is a line that
// does not cross itself, so the two codes name one kind of point set (a
// line inserted as simple comes back with either code).
int32_t identityKind(int16_t entity) {
  const int32_t e = entity;
  return (e & FG_SHAPE_SIMPLE_LINE) != 0 ? (e & ~FG_SHAPE_SIMPLE_LINE) | FG_SHAPE_LINE : e;
}

// SM_PIP: the first point of the search shape in the area feature's
// interior. A point on the feature's boundary fails, on whichever side of
// the area it lies (the crossing parity alone counts a lower or left edge in
// and an upper or right one out).
int pointInAreaFeature(FgsStagedShape* search, FgShape* feature, FgRelationMask* mask) {
  if ((feature->entity & FG_SHAPE_AREA) == 0) return FG_FALSE;
  const FgShape* s = search->shape;
  if (s->points == nullptr || s->num_points < 1) return FG_FALSE;
  FgsStagedShape area{};
  area.shape = feature;
  if (const int rc = FgsStageShape(&area, nullptr); rc != FG_SUCCESS)
    return rc == FG_OUT_OF_MEMORY ? FG_OUT_OF_MEMORY : FG_INVALID_RESULT;
  const POINT& p = s->points[0];
  const bool inside = FgsPointInArea(&p, &area) != 0 && !vak::geometry::detail::pointOnRings(p, area);
  releaseStaged(area);
  *mask = inside ? 0x8080u : 0x8000u;
  return inside ? FG_SUCCESS : FG_FALSE;
}

bool passes(int32_t method, FgRelationMask w) {
  const bool contact = (w & FG_REL_EDGE_CONTACT) != 0;
  switch (method) {
    case 0:
    case 1:
      return true;
    case 2:
      return (w & 0x02) != 0;
    case 3:
      return (w & 0x01) != 0;
    case 4:
      return (w & 0x38) != 0;
    case 5:
      return (w & 0x23) != 0;
    case 6:
    case 16:
      return (w & 0xA7) != 0;
    case 7:
      return (w & 0x80) != 0;
    case 8:
      return (w & 0x80) != 0 && !contact;
    case 9:
      return (w & 0x800) != 0;
    case 10:
      return (w & 0x1000) != 0;
    case 11:
      return (w & 0x800) != 0 && !contact;
    case 12:
      return (w & 0x1000) != 0 && !contact;
    case 15:
      return (w & 0x40) != 0;
    default:
      return false;  // 14 (no method), 17 and above
  }
}

// Whether the segment a-b meets the closed rectangle e.
bool segmentMeetsBox(const POINT& a, const POINT& b, const ENVELOPE& e) {
  const ENVELOPE seg{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  if (seg.maxx < e.minx || seg.minx > e.maxx || seg.maxy < e.miny || seg.miny > e.maxy) return false;
  // An end in the rectangle (a shape touching the area at a vertex).
  for (const POINT& p : {a, b})
    if (p.x >= e.minx && p.x <= e.maxx && p.y >= e.miny && p.y <= e.maxy) return true;
  // The segment lies in its own box: it meets e where it meets the common
  // part of both boxes, whose corners stay within the segment's coordinate
  // range (the products below cannot overflow). It misses that rectangle
  // only when all four corners lie strictly on one side of its line.
  const int64_t x0 = std::max(seg.minx, e.minx), y0 = std::max(seg.miny, e.miny);
  const int64_t x1 = std::min(seg.maxx, e.maxx), y1 = std::min(seg.maxy, e.maxy);
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  int above = 0, below = 0;
  for (const int64_t x : {x0, x1}) {
    for (const int64_t y : {y0, y1}) {
      const int64_t c = dx * (y - a.y) - dy * (x - a.x);
      above += c > 0;
      below += c < 0;
    }
  }
  return above < 4 && below < 4;
}

// Whether an area is the rectangle of its own envelope: one ring of five
// points at the envelope's corners, each edge along one axis, the axes
// alternating (the usual map window).
bool isEnvelopeBox(const FgShape& g) {
  const ENVELOPE& e = g.envelope;
  if (g.entity != FG_SHAPE_AREA || g.num_points != 5 || g.points == nullptr || e.minx >= e.maxx ||
      e.miny >= e.maxy)
    return false;
  const POINT* p = g.points;
  if (p[0].x != p[4].x || p[0].y != p[4].y) return false;
  bool along_x = false;
  for (int i = 0; i < 4; ++i) {
    const POINT& a = p[i];
    if ((a.x != e.minx && a.x != e.maxx) || (a.y != e.miny && a.y != e.maxy)) return false;
    const bool dx = a.x != p[i + 1].x, dy = a.y != p[i + 1].y;
    if (dx == dy || (i > 0 && dx == along_x)) return false;
    along_x = dx;
  }
  return true;
}

void cacheLength(FgShape* s) {
  if ((s->entity & FG_SHAPE_POINT) != 0 || FgsShapeIsLengthFlagSet(s)) return;
  s->length = FgsShapeLength(s);
  FgsShapeSetLengthFlag(s, 1);
}

}  // namespace

extern "C" {

int FgsSrchComp(FgsStagedShape* search, FgShape* feature, int32_t method, FgRelationMask* mask,
                int32_t* matrix, int compute) {
  if (mask == nullptr) return FG_NULL_POINTER;
  *mask = 0;
  if (search == nullptr || search->shape == nullptr || feature == nullptr || matrix == nullptr)
    return FG_NULL_POINTER;
  FgShape* g1 = search->shape;
  if (dimensionOf(g1->entity) < 0 || dimensionOf(feature->entity) < 0) return FG_INVALID_ENTITY;
  const ENVELOPE& s = g1->envelope;
  const ENVELOPE& f = feature->envelope;
  switch (method) {
    case 0:
    case 1:
      if (apart(s, f)) return FG_FALSE;
      if (compute == 0 || compute == FG_SRCH_PASS_ONLY) return FG_SUCCESS;
      break;
    case 9:
      if (!within(s, f)) return FG_FALSE;
      break;
    case 10:
      if (!within(f, s)) return FG_FALSE;
      break;
    case 11:
      if (!strictlyInside(s, f)) return FG_FALSE;
      break;
    case 12:
      if (!strictlyInside(f, s)) return FG_FALSE;
      break;
    case 13:
      return pointInAreaFeature(search, feature, mask);
    case 15:
      if (!equal(s, f) || identityKind(g1->entity) != identityKind(feature->entity) ||
          g1->num_points != feature->num_points)
        return FG_FALSE;
      break;
    case 14:
      return FG_FALSE;  // no method: nothing to compute
    default:
      if (method < 0 || method > 16) return FG_FALSE;
      break;
  }
  // When only the pass matters the computation may stop at the first
  // contact that decides it (never for SM_CBM, whose code reads the matrix).
  const bool early = compute == FG_SRCH_PASS_ONLY && method != SM_CBM;
  // A shape against a reused area, asked whether they meet: when the
  // shape's first vertex lies inside the area or exactly on its boundary
  // (a point on it, a line or polygon touching it there), one lookup in the
  // area's bands answers, as the computation's early stop would; anything
  // else is computed.
  if (early && method == SM_ET_OR_AI && (g1->entity & FG_SHAPE_AREA) != 0 && feature->points != nullptr &&
      feature->num_points >= 1 && feature->num_points <= feature->capacity &&
      !vak::geometry::isSeparator(feature->points[0])) {
    if (const auto* prep = vak::geometry::detail::preparedOf(*search); prep != nullptr) {
      const int where = vak::geometry::detail::locatePrepared(feature->points[0], *prep);
      if (where >= 1) {
        const int dF = dimensionOf(feature->entity);
        vak::geometry::detail::clearMatrix(matrix);
        matrix[FG_IE] = 2;
        if (dF == 0) matrix[FG_BE] = 1;
        matrix[FG_EE] = 2;
        // The first vertex is the boundary of an area or a line, the
        // interior of a point.
        matrix[where == 1 ? FG_II : (dF == 0 ? FG_BI : FG_BB)] = where == 1 ? dF : 0;
        *mask = FG_REL_COMPUTED | (where == 1 ? 0x80u : where == 2 ? 0x02u : 0x04u);
        return FG_SUCCESS;
      }
    }
  }
  // Asked whether the shape lies in a reused area: a first vertex strictly
  // outside it (off the boundary, by the exact parity when near it) fails
  // at once, as the computation's own first test would (a shape touching
  // the area from outside, a line leaving it). The prefilter looked the
  // same point up when the shape is a point.
  if (early && (method == SM_SC || method == SM_SC_NO_ET) && (g1->entity & FG_SHAPE_AREA) != 0 &&
      feature->points != nullptr && feature->num_points >= 1 && feature->num_points <= feature->capacity &&
      !vak::geometry::isSeparator(feature->points[0])) {
    if (const auto* prep = vak::geometry::detail::preparedOf(*search); prep != nullptr) {
      if (vak::geometry::detail::locateExactly(feature->points[0], *prep) == 0) {
        const int dF = dimensionOf(feature->entity);
        vak::geometry::detail::clearMatrix(matrix);
        matrix[FG_EI] = dF;
        if (dF == 2) matrix[FG_EB] = 1;
        matrix[FG_EE] = 2;
        *mask = FG_REL_COMPUTED;
        return FG_FALSE;
      }
    }
  }
  cacheLength(g1);
  cacheLength(feature);
  FgRelationMask w = 0;
  const int rc = vak::geometry::detail::searchTest(search, feature, &w, matrix, early ? method : -1);
  if (rc == FG_FALSE) return FG_INVALID_RESULT;
  if (rc != FG_SUCCESS) return rc;
  *mask = w;
  return passes(method, w) ? FG_SUCCESS : FG_FALSE;
}

int FgsEnvSect(FgsStagedShape* search, const ENVELOPE* envelope, int32_t method) {
  if (search == nullptr || search->shape == nullptr || envelope == nullptr) return FG_NULL_POINTER;
  // No method, or one outside the table: the candidate cannot pass, and the
  // exact test must never be skipped for it.
  if (method == 14 || method < 0 || method > 16) return 0;
  const FgShape* g1 = search->shape;
  if (g1->entity == FG_SHAPE_POINT) return 1;
  const ENVELOPE& s = g1->envelope;
  const ENVELOPE& e = *envelope;
  switch (method) {
    case 0:
    case 1:
    case 13:
    case 16:
      return 1;
    case 9:
      return within(s, e) ? 1 : 0;
    case 11:
      return strictlyInside(s, e) ? 1 : 0;
    case 15:
      return equal(s, e) ? 1 : 0;
    case 8:
      // Interiors that meet without any edge contact: one shape inside the
      // other for connected shapes, but a multipart shape may lie partly
      // inside and partly apart. Only the general contact test below may
      // drop the candidate.
      break;
    case 10:
      if (!within(e, s)) return 0;
      break;
    case 12:
      if (!strictlyInside(e, s)) return 0;
      break;
    default:
      break;  // 2 to 7
  }
  // A search area that is its own envelope answers from the envelopes, as
  // a prepared area does from its sections (below): a rectangle that meets
  // the closed box without lying strictly inside meets its boundary (maybe);
  // one strictly inside lies in the interior; any other lies outside.
  if (isEnvelopeBox(*g1) && e.minx <= e.maxx && e.miny <= e.maxy) {
    if (apart(s, e)) return 0;
    if (!strictlyInside(e, s)) return 1;
    return method >= 2 && method <= 5 ? 0 : FG_ENVSECT_INSIDE;
  }
  // A prepared area answers from its section tree alone: when a segment of
  // its boundary meets the closed rectangle the two touch or cross (the
  // rectangle test below would find contact: maybe); when none does, the
  // rectangle lies wholly inside or wholly outside, and a corner, off the
  // boundary, says which by its exact crossing parity. The rectangle may be
  // flat or a single point (a point feature's envelope): the same holds.
  // A search area already staged (its first rectangle test staged it) is
  // used again: it gets its prepared form here, whatever its size, since
  // every later candidate's rectangle is answered from it. (Left to the
  // exact comparison, a small area was never prepared while the prefilter
  // answered every point itself.)
  const vak::geometry::detail::PreparedShape* prep = nullptr;
  if ((g1->entity & FG_SHAPE_AREA) != 0) {
    prep = vak::geometry::detail::preparedOf(*search);
    if (prep == nullptr && search->block != nullptr) prep = vak::geometry::detail::prepare(*search, 0);
  }
  if (prep != nullptr && e.minx == e.maxx && e.miny == e.maxy) {
    // A point: on the boundary, inside or outside, from one pass over its
    // band; the exact test asks about the same point next and finds the
    // answer kept.
    const POINT p{e.minx, e.miny};
    const int where = vak::geometry::detail::locateExactly(p, *prep);
    if (where >= 2) return 1;
    if (where == 0) return 0;
    return method >= 2 && method <= 5 ? 0 : FG_ENVSECT_INSIDE;
  }
  if (prep != nullptr && e.minx <= e.maxx && e.miny <= e.maxy) {
    const int meets = prep->queryNear(e, [&e](const FgsSection* sec, FgsStagedRing*) {
      for (const POINT* q = sec->first; q < sec->last; ++q)
        if (segmentMeetsBox(q[0], q[1], e)) return 1;
      return 0;
    });
    if (meets != 0) return 1;
    if (vak::geometry::detail::pointInPrepared(POINT{e.minx, e.miny}, *prep) == 0) return 0;
    return method >= 2 && method <= 5 ? 0 : FG_ENVSECT_INSIDE;
  }
  // The rectangle test: the candidate envelope as a shape, against the
  // search shape under method 6.
  POINT pts[5];
  FgShape box{};
  box.tag[0] = 'H';
  box.tag[1] = 'i';
  box.tag[2] = 'L';
  box.points = pts;
  box.capacity = 5;
  box.envelope = e;
  box.mmin = box.mmax = -1;
  box.flags = FG_FLAG_EXTENT;
  if (e.minx == e.maxx && e.miny == e.maxy) {
    box.entity = FG_SHAPE_POINT;
    pts[0] = POINT{e.minx, e.miny};
    box.num_points = 1;
  } else if (e.minx == e.maxx || e.miny == e.maxy) {
    box.entity = FG_SHAPE_SIMPLE_LINE;
    pts[0] = POINT{e.minx, e.miny};
    pts[1] = POINT{e.maxx, e.maxy};
    box.num_points = 2;
  } else {
    box.entity = FG_SHAPE_AREA;
    pts[0] = POINT{e.minx, e.miny};
    pts[1] = POINT{e.maxx, e.miny};
    pts[2] = POINT{e.maxx, e.maxy};
    pts[3] = POINT{e.minx, e.maxy};
    pts[4] = POINT{e.minx, e.miny};
    box.num_points = 5;
  }
  // The comparison of method 6. Only "nothing at all" (0x8000) and
  // "inside, nothing else" (0x9080) are read, and neither has a contact
  // bit: the computation may stop at the first contact.
  FgRelationMask w = 0;
  int32_t matrix[9];
  cacheLength(search->shape);
  cacheLength(&box);
  int rc = vak::geometry::detail::searchTest(search, &box, &w, matrix, vak::geometry::detail::kStopAtContact);
  if (rc == FG_FALSE) rc = FG_INVALID_RESULT;
  if (rc == FG_SUCCESS && !passes(6, w)) rc = FG_FALSE;
  if (rc == FG_FALSE || w == 0x8000) return 0;
  if (rc != FG_SUCCESS) return rc;
  if (w == 0x9080) return method >= 2 && method <= 5 ? 0 : FG_ENVSECT_INSIDE;
  return 1;
}

}  // extern "C"
