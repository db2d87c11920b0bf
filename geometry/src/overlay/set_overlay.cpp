// FgShapeOverlay: two shapes of any kinds cut into first-only, common and
// second-only pieces. The pair of kinds picks the routine:
//
//   first \ second | point        | line, simple line | area
//   point          | 0 points     | 1 points-line     | 3 points-area
//   line           | 2 (1 swapped)| 5 lines           | 6 line-area
//   area           | 4 (3 swapped)| 7 (6 swapped)     | 8 areas
//
// A swapped case runs its routine on (second, first) and writes the
// routine's first-only piece to the second-only output and the other way
// round. A point or line against an area, and points against a line, give
// nothing second-only (the output is emptied).
//
// The common array has one entry (for two lines up to two: the common
// lines, then the crossing points); it is handed out only when it holds a
// shape, and every failure leaves the outputs empty and no array.

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/envelope.h"
#include "geometry/measure.h"
#include "geometry/relation.h"
#include "geometry/set_operations.h"
#include "geometry/verify.h"
#include "overlay/overlay_internal.h"
#include "overlay/set_internal.h"

namespace vak::geometry::setops {

int refreshEnvelope(FgShape* shape) {
  if (FgsShapeIsExtentFlagSet(shape)) return FG_SUCCESS;
  if (const int rc = FgsNvelop(shape); rc != FG_SUCCESS) return rc;
  FgsShapeSetExtentFlag(shape, 1);
  return FG_SUCCESS;
}

void dropValues(FgShape* shape, bool keep_z, bool keep_m) {
  if (!keep_z) {
    std::free(shape->zvals);
    shape->zvals = nullptr;
  }
  if (!keep_m) {
    std::free(shape->mvals);
    shape->mvals = nullptr;
  }
}

int verifyResult(FgShape* shape) {
  int rc = FgsShapeVerify(shape);
  if (rc == FG_SUCCESS) return rc;
  FgsShapeMakeEmpty(shape);
  return rc == FG_FALSE || rc == FG_INTEGRITY_ERROR ? FG_INVALID_RESULT : rc;
}

int copyPiece(const FgShape* piece, FgShape* out) {
  if (piece == nullptr || piece->num_points == 0) {
    FgsShapeMakeEmpty(out);
    return FG_SUCCESS;
  }
  if (const int rc = FgsShapeCopy(piece, out); rc != FG_SUCCESS) return rc;
  if ((out->flags & FG_FLAG_VERIFY_PENDING) == 0) return FG_SUCCESS;
  FgsSetFlagBits(FG_FLAG_VERIFY_PENDING, 0, &out->flags);
  return verifyResult(out);
}

int copyAreaPieces(const FgsOverlayResult& result, FgShape* first_only, FgShape* common,
                   FgShape* second_only) {
  FgShape* outs[3] = {first_only, common, second_only};
  const FgShape* pieces[3] = {result.first_only, result.common, result.second_only};
  // The first failure is kept: a later piece that verifies must not turn an
  // earlier failure into success.
  int status = FG_SUCCESS;
  for (int i = 0; i < 3 && status == FG_SUCCESS; ++i)
    if (outs[i] != nullptr) status = copyPiece(pieces[i], outs[i]);
  if (status != FG_SUCCESS)
    for (FgShape* out : outs)
      if (out != nullptr) FgsShapeMakeEmpty(out);
  return status;
}

LineMix::LineMix(FgShape* first, FgShape* second) {
  const int a = kindOf(first), b = kindOf(second);
  if (a == b) return;
  if (!isLineKind(a) || !isLineKind(b)) {
    incompatible_ = true;
    return;
  }
  switched_ = a == FG_SHAPE_SIMPLE_LINE ? first : second;
  switched_->entity = static_cast<int16_t>(switched_->entity ^ 6);
}

LineMix::~LineMix() {
  if (switched_ != nullptr) switched_->entity = static_cast<int16_t>(switched_->entity ^ 6);
}

}  // namespace vak::geometry::setops

using namespace vak::geometry;
using namespace vak::geometry::setops;

namespace {

// The outputs of one overlay routine, in the routine's own order.
struct Outputs {
  FgShape* first_only;
  FgShape* second_only;
  int32_t* count;
  FgShape*** common;
};

// Empties both outputs and releases the common array and its shapes.
void clearOutputs(const Outputs& o) {
  FgsShapeMakeEmpty(o.first_only);
  FgsShapeMakeEmpty(o.second_only);
  if (*o.common != nullptr) {
    FgShapeFreeArray(2, *o.common);  // unused entries are null
    *o.common = nullptr;
  }
  *o.count = 0;
}

// A zeroed array of two entries for the common shapes.
int newCommonArray(const Outputs& o) {
  *o.common = static_cast<FgShape**>(std::calloc(2, sizeof(FgShape*)));
  return *o.common != nullptr ? FG_SUCCESS : FG_OUT_OF_MEMORY;
}

// Appends a new shape (the reference's copy) to the common array.
int newCommonShape(const Outputs& o, const FgCoordRef* ref, FgShape** out) {
  FgShape* s = nullptr;
  if (FgShapeCreate(ref, &s) != FG_SUCCESS || s == nullptr) return FG_OUT_OF_MEMORY;
  (*o.common)[*o.count] = s;
  ++*o.count;
  *out = s;
  return FG_SUCCESS;
}

// Empties both outputs, gives them room for the points (x and y only) and
// makes the common array with one shape of the same room.
int preparePoints(const FgShape* first, const FgShape* second, const Outputs& o, FgShape** common) {
  const int32_t room = std::max({first->num_points, second->num_points, 1});
  for (FgShape* out : {o.first_only, o.second_only}) {
    FgsShapeMakeEmpty(out);
    dropValues(out, false, false);
    if (const int rc = FgsShapeAllocate(out, room, 0, 0); rc != FG_SUCCESS) return rc;
  }
  if (newCommonArray(o) != FG_SUCCESS) return FG_OUT_OF_MEMORY;
  if (const int rc = newCommonShape(o, first->coordref, common); rc != FG_SUCCESS) return rc;
  return FgsShapeAllocate(*common, room, 0, 0);
}

void addPoint(FgShape* s, POINT p) { s->points[s->num_points++] = p; }

// Types, verification and hand-out of the point routines' results.
int finishPoints(const Outputs& o, FgShape* common) {
  for (FgShape* s : {o.first_only, common, o.second_only}) {
    if (s->num_points == 0) continue;
    s->entity = s->num_points == 1 ? FG_SHAPE_POINT : FG_SHAPE_MULTIPOINT;
    FgsShapeSetCalcFlags(s, 0);
    if (FgsShapeVerify(s) != FG_SUCCESS) {
      clearOutputs(o);
      return FG_INVALID_RESULT;
    }
  }
  if (common->num_points == 0) {
    FgShapeFreeArray(2, *o.common);
    *o.common = nullptr;
    *o.count = 0;
  }
  return FG_SUCCESS;
}

uint64_t keyOf(POINT p) { return (uint64_t{static_cast<uint32_t>(p.x)} << 32) | static_cast<uint32_t>(p.y); }

int overlayPointsPoints(FgShape* first, FgShape* second, const Outputs& o) {
  FgShape* common = nullptr;
  if (const int rc = preparePoints(first, second, o, &common); rc != FG_SUCCESS) {
    clearOutputs(o);
    return rc;
  }
  std::vector<uint64_t> keys;
  keys.reserve(static_cast<size_t>(second->num_points));
  for (int32_t i = 0; i < second->num_points; ++i) keys.push_back(keyOf(second->points[i]));
  std::sort(keys.begin(), keys.end());
  std::vector<uint64_t> shared;
  for (int32_t i = 0; i < first->num_points; ++i) {
    const POINT p = first->points[i];
    if (std::binary_search(keys.begin(), keys.end(), keyOf(p))) {
      addPoint(common, p);
      shared.push_back(keyOf(p));
    } else {
      addPoint(o.first_only, p);
    }
  }
  std::sort(shared.begin(), shared.end());
  for (int32_t i = 0; i < second->num_points; ++i) {
    const POINT p = second->points[i];
    if (!std::binary_search(shared.begin(), shared.end(), keyOf(p))) addPoint(o.second_only, p);
  }
  return finishPoints(o, common);
}

bool isSeparator(const POINT& p) { return p.x == -1 && p.y == 0; }

int overlayPointsLine(FgShape* points, FgShape* line, const Outputs& o) {
  FgShape* common = nullptr;
  if (const int rc = preparePoints(points, line, o, &common); rc != FG_SUCCESS) {
    clearOutputs(o);
    return rc;
  }
  const auto n = static_cast<size_t>(points->num_points);
  std::vector<uint8_t> marked(n, 0);
  // Point indices by x, so that each segment looks only at the points in
  // its x range.
  std::vector<int32_t> byX(n);
  for (size_t i = 0; i < n; ++i) byX[i] = static_cast<int32_t>(i);
  std::sort(byX.begin(), byX.end(),
            [&](int32_t a, int32_t b) { return points->points[a].x < points->points[b].x; });
  for (int32_t i = 0; i + 1 < line->num_points; ++i) {
    const POINT seg[2] = {line->points[i], line->points[i + 1]};
    if (isSeparator(seg[0]) || isSeparator(seg[1])) continue;
    const int32_t x0 = std::min(seg[0].x, seg[1].x), x1 = std::max(seg[0].x, seg[1].x);
    const int32_t y0 = std::min(seg[0].y, seg[1].y), y1 = std::max(seg[0].y, seg[1].y);
    auto it = std::lower_bound(byX.begin(), byX.end(), x0,
                               [&](int32_t k, int32_t x) { return points->points[k].x < x; });
    for (; it != byX.end() && points->points[*it].x <= x1; ++it) {
      const POINT& p = points->points[*it];
      if (marked[static_cast<size_t>(*it)] || p.y < y0 || p.y > y1) continue;
      if (FgsPointOnLine(seg, &p)) marked[static_cast<size_t>(*it)] = 1;
    }
  }
  for (size_t i = 0; i < n; ++i) addPoint(marked[i] ? common : o.first_only, points->points[i]);
  return finishPoints(o, common);
}

int overlayPointsArea(FgShape* points, FgShape* area, const Outputs& o) {
  FgShape* common = nullptr;
  if (const int rc = preparePoints(points, area, o, &common); rc != FG_SUCCESS) {
    clearOutputs(o);
    return rc;
  }
  ShapePtr probe = makeShape(points->coordref);
  if (!probe || FgsShapeAllocate(probe.get(), 1, 0, 0) != FG_SUCCESS) {
    clearOutputs(o);
    return FG_OUT_OF_MEMORY;
  }
  const ENVELOPE& e = area->envelope;
  for (int32_t i = 0; i < points->num_points; ++i) {
    const POINT p = points->points[i];
    if (p.x < e.minx || p.x > e.maxx || p.y < e.miny || p.y > e.maxy) {
      addPoint(o.first_only, p);
      continue;
    }
    probe->points[0] = p;
    probe->num_points = 1;
    probe->entity = FG_SHAPE_POINT;
    probe->envelope = ENVELOPE{p.x, p.y, p.x, p.y};
    FgsShapeSetExtentFlag(probe.get(), 1);
    FgDimensionMatrix matrix{};
    FgRelationMask word = 0;
    if (const int rc = FgsShapeRelation(probe.get(), area, matrix, &word); rc != FG_SUCCESS) {
      clearOutputs(o);
      return rc;
    }
    const bool in = (word & (FG_REL_G1_IN_G2 | FG_REL_COMMON_VERTEX | FG_REL_VERTEX_ON_SEGMENT)) != 0;
    addPoint(in ? common : o.first_only, p);
  }
  return finishPoints(o, common);
}

int overlayLines(FgShape* first, FgShape* second, const Outputs& o) {
  FgsShapeMakeEmpty(o.first_only);
  FgsShapeMakeEmpty(o.second_only);
  FgsOverlayResult result{};
  FgShape* crossings = nullptr;
  if (const int rc = FgsLOverlay(first, second, &result, &crossings); rc != FG_SUCCESS) {
    FgsOverlayResultFree(&result);
    return rc;
  }
  int rc = copyPiece(result.first_only, o.first_only);
  if (rc == FG_SUCCESS) rc = verifyResult(o.first_only);
  const bool anyCommon = (result.common != nullptr && result.common->num_points > 0) ||
                         (crossings != nullptr && crossings->num_points > 0);
  if (rc == FG_SUCCESS && anyCommon) rc = newCommonArray(o);
  for (const FgShape* piece : {result.common, crossings}) {
    if (rc != FG_SUCCESS || piece == nullptr || piece->num_points == 0) continue;
    FgShape* s = nullptr;
    rc = newCommonShape(o, first->coordref, &s);
    if (rc == FG_SUCCESS) rc = copyPiece(piece, s);
    if (rc == FG_SUCCESS && s->num_points == 0) {
      FgShapeFree(s);
      (*o.common)[--*o.count] = nullptr;
      continue;
    }
    if (rc == FG_SUCCESS) rc = verifyResult(s);
  }
  if (rc == FG_SUCCESS && *o.count == 0) {
    std::free(*o.common);
    *o.common = nullptr;
  }
  if (rc == FG_SUCCESS) rc = copyPiece(result.second_only, o.second_only);
  if (rc == FG_SUCCESS) rc = verifyResult(o.second_only);
  FgsOverlayResultFree(&result);
  if (rc != FG_SUCCESS) clearOutputs(o);
  return rc;
}

int overlayLineArea(FgShape* line, FgShape* area, const Outputs& o) {
  FgsShapeMakeEmpty(o.first_only);
  FgsShapeMakeEmpty(o.second_only);
  FgsOverlayResult result{};
  if (const int rc = FgsAreaClip(area, line, &result); rc != FG_SUCCESS) {
    FgsOverlayResultFree(&result);
    return rc;
  }
  int rc = copyPiece(result.first_only, o.first_only);
  if (rc == FG_SUCCESS && result.common != nullptr && result.common->num_points > 0) {
    FgShape* s = nullptr;
    rc = newCommonArray(o);
    if (rc == FG_SUCCESS) rc = newCommonShape(o, line->coordref, &s);
    if (rc == FG_SUCCESS) rc = copyPiece(result.common, s);
  }
  FgsOverlayResultFree(&result);
  if (rc != FG_SUCCESS) clearOutputs(o);
  return rc;
}

// A piece of the engine's result handed on: copied into `out` and verified
// there (the engine leaves the verification of what it hands on to its
// caller here), so a piece verification changes is handed on in its
// verified form. A null piece empties `out`.
int handOutPiece(const FgShape* piece, FgShape* out) {
  if (piece == nullptr || piece->num_points == 0) {
    FgsShapeMakeEmpty(out);
    return FG_SUCCESS;
  }
  if (const int rc = FgsShapeCopy(piece, out); rc != FG_SUCCESS) return rc;
  FgsSetFlagBits(FG_FLAG_VERIFY_PENDING, 0, &out->flags);
  const int rc = FgsShapeVerify(out);
  if (rc != FG_SUCCESS) FgsShapeMakeEmpty(out);
  return rc;
}

// Only the wanted pieces are built, copied out and verified: an
// intersection or a difference pays for one piece, not three.
int overlayAreas(FgShape* first, FgShape* second, const Outputs& o, unsigned wanted) {
  FgsShapeMakeEmpty(o.first_only);
  FgsShapeMakeEmpty(o.second_only);
  FgsOverlayResult result{};
  if (const int rc = vak::geometry::overlay::overlayAreas(first, second, &result, 0.5, 1e12, wanted, false);
      rc != FG_SUCCESS) {
    FgsOverlayResultFree(&result);
    return rc;
  }
  FgShape* common = nullptr;
  int rc = FG_SUCCESS;
  if (result.common != nullptr && result.common->num_points > 0) {
    rc = newCommonArray(o);
    if (rc == FG_SUCCESS) rc = newCommonShape(o, first->coordref, &common);
  }
  if (rc == FG_SUCCESS) rc = handOutPiece(result.first_only, o.first_only);
  if (rc == FG_SUCCESS && common != nullptr) rc = handOutPiece(result.common, common);
  if (rc == FG_SUCCESS) rc = handOutPiece(result.second_only, o.second_only);
  FgsOverlayResultFree(&result);
  if (rc != FG_SUCCESS) clearOutputs(o);
  return rc;
}

// The case of a pair of kinds, or -2000.
int overlayCase(int a, int b) {
  const int column = b == FG_SHAPE_POINT ? 0 : isLineKind(b) ? 1 : b == FG_SHAPE_AREA ? 2 : -1;
  if (column < 0) return FG_FALSE;
  static constexpr int kCases[3][3] = {{0, 1, 3}, {2, 5, 6}, {4, 7, 8}};
  if (a == FG_SHAPE_POINT) return kCases[0][column];
  if (isLineKind(a)) return kCases[1][column];
  if (a == FG_SHAPE_AREA) return kCases[2][column];
  return FG_FALSE;
}

}  // namespace

namespace vak::geometry::setops {

int overlayWanted(FgShape* first, FgShape* second, int32_t* count, FgShape* first_only, FgShape*** common,
                  FgShape* second_only, unsigned wanted) {
  if (!isShape(first) || !isShape(second) || !isShape(first_only) || !isShape(second_only))
    return FG_INVALID_SHAPE;
  if (count == nullptr || common == nullptr) return FG_NULL_POINTER;
  if (isReadOnly(first_only) || isReadOnly(second_only)) return FG_READ_ONLY;
  *count = 0;
  *common = nullptr;
  if (first->entity == FG_SHAPE_NIL || second->entity == FG_SHAPE_NIL) return FG_SUCCESS;
  if (!FgCoordRefIsEqual(first->coordref, second->coordref)) return FG_COORDREFS_DIFFER;
  if (first_only == first || first_only == second || second_only == first || second_only == second) {
    // An output that is an input: the inputs are read to the end first.
    ShapePtr f = makeShape(first->coordref), s = makeShape(first->coordref);
    if (!f || !s) return FG_OUT_OF_MEMORY;
    int rc = overlayWanted(first, second, count, f.get(), common, s.get(), wanted);
    if (rc == FG_SUCCESS) rc = FgsShapeCopy(f.get(), first_only);
    if (rc == FG_SUCCESS) rc = FgsShapeCopy(s.get(), second_only);
    if (rc != FG_SUCCESS) clearOutputs(Outputs{first_only, second_only, count, common});
    return rc;
  }
  for (FgShape* s : {first, second})
    if (const int rc = refreshEnvelope(s); rc != FG_SUCCESS) return rc;
  for (FgShape* out : {first_only, second_only})
    if (const int rc = FgShapeSetCoordRef(out, first->coordref); rc != FG_SUCCESS) return rc;

  const int c = overlayCase(kindOf(first), kindOf(second));
  if (c < 0) return FG_INVALID_RESULT;
  const Outputs straight{first_only, second_only, count, common};
  const Outputs swapped{second_only, first_only, count, common};
  try {
    switch (c) {
      case 0:
        return overlayPointsPoints(first, second, straight);
      case 1:
        return overlayPointsLine(first, second, straight);
      case 2:
        return overlayPointsLine(second, first, swapped);
      case 3:
        return overlayPointsArea(first, second, straight);
      case 4:
        return overlayPointsArea(second, first, swapped);
      case 5:
        return overlayLines(first, second, straight);
      case 6:
        return overlayLineArea(first, second, straight);
      case 7:
        return overlayLineArea(second, first, swapped);
      default:
        return overlayAreas(first, second, straight, wanted);
    }
  } catch (const std::bad_alloc&) {
    clearOutputs(straight);
    return FG_OUT_OF_MEMORY;
  }
}

}  // namespace vak::geometry::setops

extern "C" {

int FgShapeOverlay(FgShape* first, FgShape* second, int32_t* count, FgShape* first_only, FgShape*** common,
                   FgShape* second_only) {
  return overlayWanted(first, second, count, first_only, common, second_only, 7);
}

}  // extern "C"
