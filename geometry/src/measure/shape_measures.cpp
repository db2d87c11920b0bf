// Envelope, area, length, 3D length and z and measure ranges of a shape or
// of one part, in plane units.
//
// The whole-shape values are cached in the record: envelope and both ranges
// under 0x08 (refreshed through FgsNvelop), area under 0x10, length under
// 0x20. The length of one area part is the sum of its rings: the step from
// one ring's closing point to the next ring's first point is no part of the
// boundary.

#include <cmath>
#include <limits>

#include "edit/edit_internal.h"
#include "geometry/accessors.h"
#include "geometry/envelope.h"
#include "geometry/measure.h"

using namespace vak::geometry::detail;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The common prelude of the measures: shape, out pointers, part number.
int check(const FgShape* s, bool outs, int32_t part) {
  if (!active(s)) return FG_INVALID_SHAPE;
  if (!outs) return FG_NULL_POINTER;
  if (part < 0) return FG_INVALID_PART;
  if (!sane(s)) return FG_INTEGRITY_ERROR;
  return FG_SUCCESS;
}

// The entries of part n > 0: -2005 when there is none, -2008 when empty.
int partSpan(const FgShape* s, int32_t n, Span& out) {
  const int32_t a = FgsShapePartStart(s, n);
  if (a < 0) return FG_INVALID_PART;
  const int32_t size = FgsShapePartSize(s, a);
  if (size < 1) return FG_INTEGRITY_ERROR;
  out = {a, a + size - 1};
  return FG_SUCCESS;
}

// Brings the cached envelope and ranges up to date.
int refreshExtent(FgShape* s) {
  if (FgsShapeIsExtentFlagSet(s)) return FG_SUCCESS;
  const int rc = FgsNvelop(s);
  if (rc == FG_FALSE) return FG_INTEGRITY_ERROR;
  if (rc != FG_SUCCESS) return rc;
  FgsShapeSetExtentFlag(s, 1);
  return FG_SUCCESS;
}

double zToPlane(const FgCoordRef* r, int32_t v) {
  double out = 0.0;
  FgsValueToPlane(r->falsez, r->zunits, r->zround, r->zhalf, v, &out);
  return out;
}

double mToPlane(const FgCoordRef* r, int32_t v) {
  double out = kNaN;
  FgsValueToPlane(r->falsem, r->munits, r->mround, r->mhalf, v, &out);
  return out;
}

// Length of one part: a line part from its first to its last entry; an area
// part ring by ring (-2008 at a ring that does not close).
template <typename PathLength>
int partLength(const FgShape* s, const Span& part, PathLength&& length, double& out) {
  if (!isAreaKind(s)) {
    out = length(part.first, part.last);
    return FG_SUCCESS;
  }
  std::vector<Span> rings;
  if (!ringsOfPart(s, part.first, part.last, rings)) return FG_INTEGRITY_ERROR;
  out = 0.0;
  for (const Span& r : rings) out += length(r.first, r.last);
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

int FgShapeGetExtent(FgShape* shape, int32_t part, VK_ENVELOPE* out) {
  if (const int rc = check(shape, out != nullptr, part); rc != FG_SUCCESS) return rc;
  if (shape->entity == FG_SHAPE_NIL) {
    *out = VK_ENVELOPE{2147483647.0, 2147483647.0, 0.0, 0.0};
    return FG_SUCCESS;
  }
  ENVELOPE env{};
  if (part == 0) {
    if (const int rc = refreshExtent(shape); rc != FG_SUCCESS) return rc;
    env = shape->envelope;
  } else {
    Span span{};
    if (const int rc = partSpan(shape, part, span); rc != FG_SUCCESS) return rc;
    const POINT* p = shape->points;
    env = ENVELOPE{p[span.first].x, p[span.first].y, p[span.first].x, p[span.first].y};
    for (int32_t i = span.first + 1; i <= span.last; ++i) {
      env.minx = std::min(env.minx, p[i].x);
      env.miny = std::min(env.miny, p[i].y);
      env.maxx = std::max(env.maxx, p[i].x);
      env.maxy = std::max(env.maxy, p[i].y);
    }
  }
  return FgsEnvelopeToPlane(shape->coordref, &env, out);
}

int FgShapeGetArea(FgShape* shape, int32_t part, double* out) {
  if (const int rc = check(shape, out != nullptr, part); rc != FG_SUCCESS) return rc;
  *out = 0.0;
  if (kindOf(shape) != FG_SHAPE_AREA) return FG_SUCCESS;
  double area = 0.0;
  if (part == 0) {
    if (!FgsShapeIsAreaFlagSet(shape)) {
      shape->area = FgsShapeArea(shape);
      FgsShapeSetAreaFlag(shape, 1);
    }
    area = shape->area;
  } else {
    Span span{};
    if (const int rc = partSpan(shape, part, span); rc != FG_SUCCESS) return rc;
    // Rings by the scan, without the point index.
    for (int32_t i = span.first; i < span.last;) {
      const int32_t j = ringEndScan(shape, i, span.last);
      if (j == i) return FG_INTEGRITY_ERROR;
      area += FgsShellArea(shape->points + i, shape->points + j);
      i = j + 1;
    }
  }
  const double u = shape->coordref->xyunits;
  *out = area / (u * u);
  return FG_SUCCESS;
}

int FgShapeGetLength(FgShape* shape, int32_t part, double* out) {
  if (const int rc = check(shape, out != nullptr, part); rc != FG_SUCCESS) return rc;
  *out = 0.0;
  if (shape->entity == FG_SHAPE_NIL || isPointKind(shape)) return FG_SUCCESS;
  double length = 0.0;
  if (part == 0) {
    if (!FgsShapeIsLengthFlagSet(shape)) {
      shape->length = FgsShapeLength(shape);
      FgsShapeSetLengthFlag(shape, 1);
    }
    length = shape->length;
  } else {
    Span span{};
    if (const int rc = partSpan(shape, part, span); rc != FG_SUCCESS) return rc;
    const POINT* p = shape->points;
    const int rc = partLength(
        shape, span, [&](int32_t a, int32_t b) { return FgsPathLength(p + a, p + b); }, length);
    if (rc != FG_SUCCESS) return rc;
  }
  *out = length / shape->coordref->xyunits;
  return FG_SUCCESS;
}

int FgShapeGet3DLength(const FgShape* shape, int32_t part, double* out) {
  if (const int rc = check(shape, out != nullptr, part); rc != FG_SUCCESS) return rc;
  const FgCoordRef* r = shape->coordref;
  if (r->xyunits != r->zunits) return FG_COORDREFS_DIFFER;
  *out = 0.0;
  if (shape->entity == FG_SHAPE_NIL || isPointKind(shape) || shape->zvals == nullptr) return FG_SUCCESS;
  double length = 0.0;
  if (part == 0) {
    length = FgsShape3DLength(shape);
  } else {
    Span span{};
    if (const int rc = partSpan(shape, part, span); rc != FG_SUCCESS) return rc;
    const POINT* p = shape->points;
    const int32_t* z = shape->zvals;
    const int rc = partLength(
        shape, span, [&](int32_t a, int32_t b) { return FgsPath3DLength(p + a, p + b, z + a); }, length);
    if (rc != FG_SUCCESS) return rc;
  }
  *out = length / r->xyunits;
  return FG_SUCCESS;
}

int FgShapeGetZRange(FgShape* shape, int32_t part, double* lowest, double* highest) {
  if (const int rc = check(shape, lowest != nullptr && highest != nullptr, part); rc != FG_SUCCESS) return rc;
  if (shape->entity == FG_SHAPE_NIL || shape->zvals == nullptr) {
    *lowest = *highest = 0.0;
    return FG_SUCCESS;
  }
  int32_t lo = 0;
  int32_t hi = 0;
  if (part == 0) {
    if (const int rc = refreshExtent(shape); rc != FG_SUCCESS) return rc;
    lo = shape->zmin;
    hi = shape->zmax;
  } else {
    Span span{};
    if (const int rc = partSpan(shape, part, span); rc != FG_SUCCESS) return rc;
    lo = hi = shape->zvals[span.first];
    for (int32_t i = span.first + 1; i <= span.last; ++i) {
      lo = std::min(lo, shape->zvals[i]);
      hi = std::max(hi, shape->zvals[i]);
    }
  }
  *lowest = zToPlane(shape->coordref, lo);
  *highest = zToPlane(shape->coordref, hi);
  return FG_SUCCESS;
}

int FgShapeGetMRange(FgShape* shape, int32_t part, double* lowest, double* highest) {
  if (const int rc = check(shape, lowest != nullptr && highest != nullptr, part); rc != FG_SUCCESS) return rc;
  if (shape->entity == FG_SHAPE_NIL || shape->mvals == nullptr) {
    *lowest = *highest = kNaN;
    return FG_SUCCESS;
  }
  int32_t lo = -1;
  int32_t hi = -1;
  if (part == 0) {
    if (const int rc = refreshExtent(shape); rc != FG_SUCCESS) return rc;
    lo = shape->mmin;
    hi = shape->mmax;
  } else {
    Span span{};
    if (const int rc = partSpan(shape, part, span); rc != FG_SUCCESS) return rc;
    // -1 is "no measure": it never bounds the range.
    for (int32_t i = span.first; i <= span.last; ++i) {
      const int32_t v = shape->mvals[i];
      if (v == -1) continue;
      if (lo == -1) {
        lo = hi = v;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  *lowest = mToPlane(shape->coordref, lo);
  *highest = mToPlane(shape->coordref, hi);
  return FG_SUCCESS;
}

}  // extern "C"
