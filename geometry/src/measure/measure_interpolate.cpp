// FgShapeInterpolateByMeasures: a copy of a measured line or area with a
// vertex at every interval of measure along each segment.
//
// The interval is converted to system measure units with origin 0. One that
// converts to 0 would never advance along a segment: it is refused (-2003)
// and the target left empty. The number of new vertices is counted before
// they are made, so a tiny interval over a long measure range is refused
// (-2012) instead of exhausting memory.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/measure_ops.h"
#include "geometry/units.h"
#include "measure/measure_internal.h"
#include "overlay/set_internal.h"

using namespace vak::geometry;
using namespace vak::geometry::measures;
using vak::geometry::setops::isReadOnly;
using vak::geometry::setops::isShape;
using vak::geometry::setops::verifyResult;

namespace {

constexpr int64_t kMaxPoints = INT32_MAX;

// New vertices strictly between two measures, k apart.
int64_t stepsBetween(int32_t a, int32_t b, int32_t k) {
  const int64_t d = std::llabs(int64_t{b} - a);
  return d == 0 ? 0 : (d - 1) / k;
}

int rebuild(const FgShape* s, int32_t k, std::vector<Vertex>& out) {
  // Counted first: the vertices of the input plus every step.
  int64_t total = s->num_points;
  for (int32_t i = 0; i + 1 < s->num_points; ++i) {
    const int32_t a = s->mvals[i], b = s->mvals[i + 1];
    if (a != -1 && b != -1) total += stepsBetween(a, b, k);
    if (total > kMaxPoints) return FG_TOO_MANY_POINTS;
  }
  out.reserve(static_cast<size_t>(total));
  return forEachRun(
      s,
      [&](int32_t first, int32_t last) {
        out.push_back(vertexAt(s, first));
        for (int32_t i = first; i < last; ++i) {
          const Vertex p = vertexAt(s, i), q = vertexAt(s, i + 1);
          if (p.m != -1 && q.m != -1) {
            if (p.m < q.m)
              for (int64_t t = int64_t{p.m} + k; t < q.m; t += k)
                out.push_back(interpolateAt(p, q, static_cast<int32_t>(t)));
            else
              for (int64_t t = int64_t{p.m} - k; t > q.m; t -= k)
                out.push_back(interpolateAt(p, q, static_cast<int32_t>(t)));
          }
          out.push_back(q);
        }
        return FG_SUCCESS;
      },
      [&] {
        out.push_back(Vertex{POINT{-1, 0}, 0, -1});
      });
}

int interpolate(FgShape* shape, int32_t k, FgShape* target) {
  std::vector<Vertex> v;
  if (const int rc = rebuild(shape, k, v); rc != FG_SUCCESS) return rc;
  const bool z = shape->zvals != nullptr;
  const auto n = static_cast<int32_t>(v.size());
  if (const int rc = FgsShapeAllocate(target, n, z ? 1 : 0, 1); rc != FG_SUCCESS) return rc;
  for (int32_t i = 0; i < n; ++i) {
    const Vertex& x = v[static_cast<size_t>(i)];
    target->points[i] = x.p;
    if (target->zvals != nullptr) target->zvals[i] = x.z;
    target->mvals[i] = x.m;
  }
  target->num_points = n;
  FgsShapeSetCalcFlags(target, 0);
  return verifyResult(target);
}

}  // namespace

extern "C" {

int FgShapeInterpolateByMeasures(FgShape* shape, double interval, FgShape* target) {
  if (!isShape(shape) || !isShape(target)) return FG_INVALID_SHAPE;
  if (interval == 0.0 || std::isnan(interval)) return FG_INVALID_PARAM;
  if (isReadOnly(target)) return FG_READ_ONLY;
  if (const int rc = FgsShapeCopy(shape, target); rc != FG_SUCCESS) return rc;
  if (shape->entity == FG_SHAPE_NIL || shape->mvals == nullptr || (shape->entity & 0xff) == FG_SHAPE_POINT)
    return FG_SUCCESS;
  const FgCoordRef* r = shape->coordref;
  int32_t k = 0;
  int rc = r == nullptr ? FG_INVALID_COORDREF : FgsValueToSystem(0.0, r->munits, std::fabs(interval), &k);
  if (rc == FG_SUCCESS && k <= 0) rc = FG_INVALID_PARAM;  // would never advance
  if (rc == FG_SUCCESS && (shape->num_points > shape->capacity || shape->points == nullptr))
    rc = FG_INTEGRITY_ERROR;
  if (rc == FG_SUCCESS) {
    try {
      // Read from the input (the target may be the input itself): the copy
      // made above holds the same points.
      rc = interpolate(target, k, target);
    } catch (const std::bad_alloc&) {
      rc = FG_OUT_OF_MEMORY;
    }
  }
  if (rc != FG_SUCCESS) FgsShapeMakeEmpty(target);
  return rc;
}

}  // extern "C"
