// Cutting a shape to a rectangle for reprojection, through FgShapeClip.
//
// The rectangle is first narrowed to what the shape's coordinate reference
// can hold in system units, so a box that reaches beyond that range still
// cuts (FgShapeClip would refuse a side it cannot convert). Shapes wholly
// inside are copied as they are (an area keeps its z and measures) and
// shapes wholly outside give nil; only the rest is cut, from a copy, since
// the clip refreshes its input's cached envelope.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/set_operations.h"
#include "reproject/reproject_internal.h"

namespace vak::geometry {
namespace {

constexpr double kMaxSystem = 2147483647.0;

bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }

}  // namespace

int clipToBox(const FgShape* in, const VK_ENVELOPE& box, FgShape* out) {
  if (in == nullptr || out == nullptr || in->coordref == nullptr) return FG_NULL_POINTER;
  if (out != in) {
    if (const int rc = FgShapeSetCoordRef(out, in->coordref); rc != FG_SUCCESS) return rc;
  }
  const FgCoordRef& r = *in->coordref;
  // The box in system units, rounded as points are and kept in range.
  double s[4] = {(box.minx - r.falsex) * r.xyunits, (box.miny - r.falsey) * r.xyunits,
                 (box.maxx - r.falsex) * r.xyunits, (box.maxy - r.falsey) * r.xyunits};
  for (double& v : s) v = std::min(std::floor(std::clamp(v, 0.0, kMaxSystem) + 0.5), kMaxSystem - 1.0);
  if (in->entity == FG_SHAPE_NIL || in->num_points <= 0 || !(s[0] < s[2] && s[1] < s[3])) {
    FgsShapeMakeEmpty(out);
    return FG_SUCCESS;
  }
  double e[4] = {kMaxSystem, kMaxSystem, 0.0, 0.0};
  for (int32_t i = 0; i < in->num_points; ++i) {
    const POINT& p = in->points[i];
    if (isSep(p)) continue;
    e[0] = std::min(e[0], double(p.x));
    e[1] = std::min(e[1], double(p.y));
    e[2] = std::max(e[2], double(p.x));
    e[3] = std::max(e[3], double(p.y));
  }
  if (e[0] >= s[0] && e[2] <= s[2] && e[1] >= s[1] && e[3] <= s[3])
    return out == in ? FG_SUCCESS : FgsShapeCopy(in, out);
  if (e[2] < s[0] || e[0] > s[2] || e[3] < s[1] || e[1] > s[3]) {
    FgsShapeMakeEmpty(out);
    return FG_SUCCESS;
  }
  ShapePtr work = makeShape(in->coordref);
  if (!work) return FG_OUT_OF_MEMORY;
  if (const int rc = FgsShapeCopy(in, work.get()); rc != FG_SUCCESS) return rc;
  // The plane values of the rounded system box convert back to it exactly.
  const VK_ENVELOPE plane{s[0] / r.xyunits + r.falsex, s[1] / r.xyunits + r.falsey,
                          s[2] / r.xyunits + r.falsex, s[3] / r.xyunits + r.falsey};
  const int rc = FgShapeClip(work.get(), &plane, out);
  // An area overlay that leaves nothing (or slivers only) leaves nothing inside.
  if (rc == FG_FALSE || rc == FG_SLIVERS_ONLY) {
    FgsShapeMakeEmpty(out);
    return FG_SUCCESS;
  }
  return rc;
}

}  // namespace vak::geometry
