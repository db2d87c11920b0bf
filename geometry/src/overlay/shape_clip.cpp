// FgShapeClip: the part of a shape inside a rectangle given in plane units.
//
// The rectangle becomes an area shape under the shape's coordinate reference
// (FgShapeGenerateRectangle: a flat rectangle is -2004, a side outside the
// system range -2021). Points inside it (sides included) are kept with their
// z and measures; lines are cut by the line clipper, which interpolates z
// and measures at the sides; areas go through the area overlay, which keeps
// no z or measures (z reads 0 and measures -1 where the output carries those
// arrays).

#include <algorithm>
#include <cstdint>
#include <new>

#include "geometry/generators.h"
#include "geometry/overlay.h"
#include "geometry/set_operations.h"
#include "overlay/set_internal.h"

using namespace vak::geometry;
using namespace vak::geometry::setops;

namespace {

bool apart(const ENVELOPE& a, const ENVELOPE& b) {
  return a.maxx < b.minx || b.maxx < a.minx || a.maxy < b.miny || b.maxy < a.miny;
}

int clipPoints(const FgShape* shape, const ENVELOPE& r, FgShape* output) {
  const bool z = shape->zvals != nullptr, m = shape->mvals != nullptr;
  dropValues(output, z, m);
  if (const int rc = FgsShapeAllocate(output, std::max(shape->num_points, 1), z ? 1 : 0, m ? 1 : 0);
      rc != FG_SUCCESS)
    return rc;
  int32_t k = 0;
  for (int32_t i = 0; i < shape->num_points; ++i) {
    const POINT p = shape->points[i];
    if (p.x < r.minx || p.x > r.maxx || p.y < r.miny || p.y > r.maxy) continue;
    output->points[k] = p;
    if (z) output->zvals[k] = shape->zvals[i];
    if (m) output->mvals[k] = shape->mvals[i];
    ++k;
  }
  output->num_points = k;
  output->entity = k == 0 ? FG_SHAPE_NIL : k == 1 ? FG_SHAPE_POINT : FG_SHAPE_MULTIPOINT;
  FgsShapeSetCalcFlags(output, 0);
  return FG_SUCCESS;
}

// Collects the inside pieces of a line; the first failure to append is kept
// (the clipper ignores what its callback answers).
struct LinePieces {
  FgShape* output;
  int status = FG_SUCCESS;
};

int appendPiece(void* data, FgShape* piece) {
  auto& pieces = *static_cast<LinePieces*>(data);
  if (pieces.status == FG_SUCCESS) pieces.status = FgsShapeAppendParts(piece, pieces.output);
  return pieces.status;
}

int clipLine(FgShape* rect, FgShape* line, FgShape* output) {
  const bool z = line->zvals != nullptr, m = line->mvals != nullptr;
  ShapePtr scratch = makeShape(output->coordref);
  if (!scratch) return FG_OUT_OF_MEMORY;
  dropValues(output, z, m);
  const int64_t room = std::min<int64_t>(INT32_MAX, 2 * int64_t{line->num_points});
  for (FgShape* s : {output, scratch.get()})
    if (const int rc = FgsShapeAllocate(s, static_cast<int32_t>(room), z ? 1 : 0, m ? 1 : 0);
        rc != FG_SUCCESS)
      return rc;
  LinePieces pieces{output};
  const int rc = FgsAreaClipEach(rect, line, scratch.get(), appendPiece, &pieces);
  if (rc < 0) return rc;
  return pieces.status;
}

int clipArea(FgShape* rect, FgShape* area, FgShape* output) {
  const bool z = area->zvals != nullptr, m = area->mvals != nullptr;
  dropValues(output, z, m);
  FgsOverlayResult result{};
  if (const int rc = FgsOverlay(area, rect, &result, 0.5, 1e12); rc != FG_SUCCESS) {
    FgsOverlayResultFree(&result);
    return rc;
  }
  int rc = FG_SUCCESS;
  if (result.common != nullptr && result.common->num_points > 0) {
    rc = FgsShapeAllocate(output, result.common->num_points, z ? 1 : 0, m ? 1 : 0);
    if (rc == FG_SUCCESS) rc = FgsShapeMemcpy(output, result.common);
    if (rc == FG_SUCCESS && (output->flags & FG_FLAG_VERIFY_PENDING)) {
      FgsSetFlagBits(FG_FLAG_VERIFY_PENDING, 0, &output->flags);
      rc = verifyResult(output);
    }
  }
  FgsOverlayResultFree(&result);
  return rc;
}

int clip(FgShape* shape, const VK_ENVELOPE* envelope, FgShape* output) {
  if (const int rc = FgShapeSetCoordRef(output, shape->coordref); rc != FG_SUCCESS) return rc;
  FgsShapeMakeEmpty(output);
  if (const int rc = refreshEnvelope(shape); rc != FG_SUCCESS)
    return rc == FG_FALSE ? FG_INTEGRITY_ERROR : rc;
  ShapePtr rect = makeShape(shape->coordref);
  if (!rect) return FG_OUT_OF_MEMORY;
  if (const int rc = FgShapeGenerateRectangle(envelope, rect.get()); rc != FG_SUCCESS) return rc;
  if (const int rc = refreshEnvelope(rect.get()); rc != FG_SUCCESS) return rc;
  if (shape->entity == FG_SHAPE_NIL || apart(shape->envelope, rect->envelope)) return FG_SUCCESS;
  int rc = FG_SUCCESS;
  switch (kindOf(shape)) {
    case FG_SHAPE_POINT:
      rc = clipPoints(shape, rect->envelope, output);
      break;
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
      rc = clipLine(rect.get(), shape, output);
      break;
    case FG_SHAPE_AREA:
      rc = clipArea(rect.get(), shape, output);
      break;
    default:
      return FG_INVALID_ENTITY;
  }
  if (rc != FG_SUCCESS) return rc;
  return verifyResult(output);
}

}  // namespace

extern "C" {

int FgShapeClip(FgShape* shape, const VK_ENVELOPE* envelope, FgShape* output) {
  if (!isShape(shape) || !isShape(output)) return FG_INVALID_SHAPE;
  if (envelope == nullptr) return FG_NULL_POINTER;
  if (envelope->maxx < envelope->minx || envelope->maxy < envelope->miny) return FG_INVALID_ENVELOPE;
  if (isReadOnly(output)) return FG_READ_ONLY;
  try {
    if (output == shape) {
      // The shape is read to the end before the result replaces it.
      ShapePtr work = makeShape(shape->coordref);
      if (!work) return FG_OUT_OF_MEMORY;
      int rc = clip(shape, envelope, work.get());
      if (rc == FG_SUCCESS) rc = FgsShapeCopy(work.get(), output);
      if (rc != FG_SUCCESS) FgsShapeMakeEmpty(output);
      return rc;
    }
    const int rc = clip(shape, envelope, output);
    if (rc != FG_SUCCESS) FgsShapeMakeEmpty(output);
    return rc;
  } catch (const std::bad_alloc&) {
    FgsShapeMakeEmpty(output);
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
