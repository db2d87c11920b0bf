// Reprojection of a shape to another coordinate reference.
//
// Three paths. Same coordinate system (or none on either side): the points
// are rescaled from the input's origins and units to the target's. Two
// geographic systems: the longitudes are cut just short of +-180, then the
// points go through the geographic transformation when the systems differ.
// Otherwise (a projected side): every part is taken to geographic
// coordinates of the target's geographic system, built as a shape under an
// intermediate geographic reference G that holds +-361 by +-91 degrees, cut
// by the target's horizon boxes, projected and appended to the output.
//
// The output is always rebuilt from scratch; when the input and the output
// are one record, the input is read from a copy made first.

#include "geometry/reproject.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "geometry/generators.h"
#include "geometry/units.h"
#include "geometry/verify.h"
#include "reproject/reproject_internal.h"

namespace vak::geometry {
namespace {

constexpr double kPi = std::numbers::pi;

// Plane-unit buffers for one part, reused for every part of a call.
struct PartBuffers {
  std::vector<double> xy, z, m;

  void size(int32_t n) {
    const auto count = static_cast<size_t>(n);
    xy.resize(2 * count);
    z.resize(count);
    m.resize(count);
  }
};

int toPlane(const FgCoordRef* ref, const FgShape* s, int32_t start, int32_t n, PartBuffers& b) {
  b.size(n);
  return FgsSimplePointsToPlane(ref, n, 0, s->points + start, s->zvals ? s->zvals + start : nullptr,
                                s->mvals ? s->mvals + start : nullptr, b.xy.data(),
                                s->zvals ? b.z.data() : nullptr, s->mvals ? b.m.data() : nullptr);
}

int toSystem(const FgCoordRef* ref, FgShape* s, int32_t start, int32_t n, const PartBuffers& b) {
  return FgsSimplePointsToSystem(
      ref, n, b.xy.data(), s->zvals ? b.z.data() : nullptr, s->mvals ? b.m.data() : nullptr,
      s->points + start, s->zvals ? s->zvals + start : nullptr, s->mvals ? s->mvals + start : nullptr);
}

// Moves every part of `s` in place from system units under `from` to plane
// units, applies `onPlane(count, buffers)` (a code or 0), and back to system
// units under `to`. Parts of point shapes are single points without
// separators; other parts are followed by one separator.
template <class Fn>
int convertParts(FgShape* s, const FgCoordRef* from, const FgCoordRef* to, PartBuffers& b, Fn&& onPlane) {
  const int32_t parts = FgsShapeNumParts(s);
  if (parts < 1) return FG_INTEGRITY_ERROR;
  const bool points = (s->entity & FG_SHAPE_POINT) != 0;
  int32_t start = 0;
  for (int32_t p = 0; p < parts; ++p) {
    const int32_t n = FgsShapePartSize(s, start);
    if (n < 1) return FG_INTEGRITY_ERROR;
    if (int rc = toPlane(from, s, start, n, b); rc != FG_SUCCESS) return rc;
    if (int rc = onPlane(n, b); rc != FG_SUCCESS) return rc;
    if (int rc = toSystem(to, s, start, n, b); rc != FG_SUCCESS) return rc;
    start += n + (points ? 0 : 1);
  }
  return FG_SUCCESS;
}

int noConversion(int32_t, PartBuffers&) { return FG_SUCCESS; }

// The final verification; a failure empties the output.
int finish(FgShape* out, bool mapInvalid) {
  int rc = FgsShapeVerify(out);
  if (rc == FG_SUCCESS) return rc;
  FgsShapeMakeEmpty(out);
  if (mapInvalid && (rc == FG_FALSE || rc == FG_INTEGRITY_ERROR)) rc = FG_INVALID_RESULT;
  return rc;
}

int fail(FgShape* out, int rc) {
  FgsShapeMakeEmpty(out);
  return rc;
}

int rescalePath(const FgShape* in, const FgCoordRef* target, FgShape* out) {
  if (int rc = FgShapeDuplicate(in, out); rc != FG_SUCCESS) return fail(out, rc);
  if (int rc = FgShapeSetCoordRef(out, target); rc != FG_SUCCESS) return fail(out, rc);
  PartBuffers b;
  if (int rc = convertParts(out, in->coordref, target, b, noConversion); rc != FG_SUCCESS)
    return fail(out, rc);
  return finish(out, true);
}

int geographicPath(const FgShape* in, const FgCoordRef* target, const XfmGeogTran* tran,
                   const XfmCoordSys* inGeog, const XfmCoordSys* targetGeog, FgShape* out) {
  int mode = 0;
  const bool same = xfm_geogcs_eq(inGeog, targetGeog) != 0;
  if (xfm_geogtran_p(tran)) {
    if (same)
      mode = 0;
    else if (xfm_geogcs_eq(inGeog, xfm_geogtran_geogcs1(tran)) &&
             xfm_geogcs_eq(targetGeog, xfm_geogtran_geogcs2(tran)))
      mode = 3;
    else if (xfm_geogcs_eq(inGeog, xfm_geogtran_geogcs2(tran)) &&
             xfm_geogcs_eq(targetGeog, xfm_geogtran_geogcs1(tran)))
      mode = 4;
    else
      return FG_COORDREFS_DIFFER;  // the output keeps the entity and the target
  } else if (!same) {
    return FG_COORDREFS_DIFFER;
  }
  const double f = xfm_unit_factor(xfm_geogcs_unit(inGeog));
  if (!(f > 0.0)) return fail(out, FG_INVALID_COORDREF);
  // Just short of the antimeridian, where longitudes wrap.
  const VK_ENVELOPE valid{-(1.0 - 0.00001) * kPi / f, -(kPi / 2.0) / f, (1.0 - 0.00001) * kPi / f,
                          (kPi / 2.0) / f};
  if (int rc = clipToBox(in, valid, out); rc != FG_SUCCESS) return fail(out, rc);
  if (int rc = FgShapeSetCoordRef(out, target); rc != FG_SUCCESS) return fail(out, rc);
  PartBuffers b;
  int rc = convertParts(out, in->coordref, target, b, [&](int32_t n, PartBuffers& pb) {
    int32_t done = n;
    if (mode == 3)
      done = xfm_geog1_to_geog2(tran, n, pb.xy.data(), nullptr);
    else if (mode == 4)
      done = xfm_geog2_to_geog1(tran, n, pb.xy.data(), nullptr);
    return done == n ? FG_SUCCESS : FG_PROJECTION_FAILED;
  });
  if (rc != FG_SUCCESS) return fail(out, rc);
  return finish(out, false);
}

// The target's horizon as boxes in its geographic unit, cut to G's x range.
std::vector<VK_ENVELOPE> horizonBoxes(const XfmCoordSys* targetCs, const VK_ENVELOPE& g, double f) {
  std::vector<VK_ENVELOPE> boxes;
  crs::HorizonPtr list(xfm_generate_horizon(targetCs));
  if (!list || list.get()[0].count < 1 || list.get()[0].status != 0) return boxes;
  auto add = [&](VK_ENVELOPE box) {
    if (box.minx < g.minx) box.minx = g.minx;
    if (box.maxx > g.maxx) box.maxx = g.maxx;
    if (box.minx < box.maxx) boxes.push_back(box);
  };
  const double turn = 2.0 * kPi / f;
  for (int32_t i = 0; i < list.get()[0].count; ++i) {
    const XfmHorizon& rec = list.get()[i];
    if (rec.coords == nullptr || rec.npoints < 2) continue;
    const VK_ENVELOPE box{rec.coords[0], rec.coords[1], rec.coords[2], rec.coords[3]};
    add(box);
    if (rec.replicate == 1 || rec.replicate == 3) add({box.minx - turn, box.miny, box.maxx - turn, box.maxy});
    if (rec.replicate == 2 || rec.replicate == 3) add({box.minx + turn, box.miny, box.maxx + turn, box.maxy});
  }
  return boxes;
}

// Builds T from one part in plane units of G.
int buildPart(int16_t entity, int32_t n, const PartBuffers& b, bool z, bool m, FgShape* t) {
  const int32_t offset = 0;
  const double* zp = z ? b.z.data() : nullptr;
  const double* mp = m ? b.m.data() : nullptr;
  switch (entity) {
    case FG_SHAPE_POINT:
    case FG_SHAPE_POINT | FG_SHAPE_MULTIPART:
      return FgShapeGeneratePoint(n, b.xy.data(), zp, mp, t);
    case FG_SHAPE_LINE:
    case FG_SHAPE_LINE | FG_SHAPE_MULTIPART:
      return FgShapeGenerateLine(n, 1, &offset, b.xy.data(), zp, mp, t);
    case FG_SHAPE_SIMPLE_LINE:
    case FG_SHAPE_SIMPLE_LINE | FG_SHAPE_MULTIPART:
      return FgShapeGenerateSimpleLine(n, 1, &offset, b.xy.data(), zp, mp, t);
    case FG_SHAPE_AREA:
    case FG_SHAPE_AREA | FG_SHAPE_MULTIPART:
      return FgShapeGeneratePolygon(n, 1, &offset, b.xy.data(), zp, mp, t);
    default:
      FgsShapeMakeEmpty(t);
      return FG_SUCCESS;
  }
}

int projectionPath(const FgShape* in, const FgCoordRef* target, const XfmGeogTran* tran,
                   const XfmCoordSys* inCs, const XfmCoordSys* targetCs, const XfmCoordSys* inGeog,
                   const XfmCoordSys* targetGeog, FgShape* out) {
  const double f = xfm_unit_factor(xfm_geogcs_unit(targetGeog));
  if (!(f > 0.0)) return fail(out, FG_INVALID_COORDREF);
  CoordRefPtr g = makeCoordRef();
  if (!g) return fail(out, FG_OUT_OF_MEMORY);
  const VK_ENVELOPE gEnv{-6.300638599699529 / f, -1.5882496193148399 / f, 6.300638599699529 / f,
                         1.5882496193148399 / f};
  if (int rc = FgCoordRefSetXYByEnvelope(g.get(), &gEnv); rc != FG_SUCCESS) return fail(out, rc);
  g->falsez = target->falsez;
  g->zunits = target->zunits;
  g->zround = target->zround;
  g->zhalf = target->zhalf;
  g->falsem = target->falsem;
  g->munits = target->munits;
  g->mround = target->mround;
  g->mhalf = target->mhalf;

  bool forward = true;
  const bool haveTran = xfm_geogtran_p(tran) != 0;
  if (!haveTran) {
    if (!xfm_geogcs_eq(inGeog, targetGeog)) return fail(out, FG_COORDREFS_DIFFER);
  } else if (xfm_geogcs_eq(inGeog, xfm_geogtran_geogcs1(tran)) &&
             xfm_geogcs_eq(targetGeog, xfm_geogtran_geogcs2(tran))) {
    forward = true;
  } else if (xfm_geogcs_eq(inGeog, xfm_geogtran_geogcs2(tran)) &&
             xfm_geogcs_eq(targetGeog, xfm_geogtran_geogcs1(tran))) {
    forward = false;
  } else {
    return fail(out, FG_COORDREFS_DIFFER);
  }

  const bool targetProjected = xfm_projcs_p(targetCs) != 0;
  const bool inProjected = xfm_projcs_p(inCs) != 0;
  const std::vector<VK_ENVELOPE> boxes =
      targetProjected ? horizonBoxes(targetCs, gEnv, f) : std::vector<VK_ENVELOPE>{};

  const int32_t parts = FgsShapeNumParts(in);
  if (parts < 1) return fail(out, FG_INTEGRITY_ERROR);
  const int16_t entity = in->entity;
  const bool z = in->zvals != nullptr, m = in->mvals != nullptr;
  ShapePtr t = makeShape(g.get());
  if (!t) return fail(out, FG_OUT_OF_MEMORY);
  std::vector<ShapePtr> pieces;
  for (size_t i = 0; i < std::max<size_t>(1, boxes.size()); ++i) {
    pieces.push_back(makeShape(g.get()));
    if (!pieces.back()) return fail(out, FG_OUT_OF_MEMORY);
  }

  PartBuffers b, work;
  const bool pointKind = (entity & FG_SHAPE_POINT) != 0;
  int32_t start = 0;
  for (int32_t p = 0; p < parts; ++p) {
    const int32_t n = FgsShapePartSize(in, start);
    if (n < 1) return fail(out, FG_INTEGRITY_ERROR);
    if (int rc = toPlane(in->coordref, in, start, n, b); rc != FG_SUCCESS) return fail(out, rc);
    start += n + (pointKind ? 0 : 1);

    // To the target's geographic system, in its unit.
    work.xy = b.xy;
    if (inProjected && xfm_proj_to_geog(inCs, n, work.xy.data()) != n) return fail(out, FG_PROJECTION_FAILED);
    if (haveTran) {
      const int32_t done = forward ? xfm_geog1_to_geog2(tran, n, work.xy.data(), nullptr)
                                   : xfm_geog2_to_geog1(tran, n, work.xy.data(), nullptr);
      if (done != n) return fail(out, FG_PROJECTION_FAILED);
    }
    b.xy = work.xy;

    if (FgShapeSetCoordRef(t.get(), g.get()) != FG_SUCCESS) return fail(out, FG_OUT_OF_MEMORY);
    if (int rc = buildPart(entity, n, b, z, m, t.get()); rc != FG_SUCCESS) return fail(out, rc);
    if (t->entity == FG_SHAPE_NIL) continue;

    if (boxes.empty() && !targetProjected) {
      // Geographic target: G's units become the target's.
      if (int rc = FgShapeSetCoordRef(t.get(), target); rc != FG_SUCCESS) return fail(out, rc);
      if (int rc = convertParts(t.get(), g.get(), target, work, noConversion); rc != FG_SUCCESS)
        return fail(out, rc);
      if (int rc = FgsShapeAppendParts(t.get(), out); rc != FG_SUCCESS) return fail(out, rc);
      continue;
    }
    if (boxes.empty()) {
      if (int rc = FgsShapeCopy(t.get(), pieces[0].get()); rc != FG_SUCCESS) return fail(out, rc);
      if (int rc = FgShapeSetCoordRef(pieces[0].get(), g.get()); rc != FG_SUCCESS) return fail(out, rc);
    } else {
      for (size_t i = 0; i < boxes.size(); ++i) {
        if (int rc = clipToBox(t.get(), boxes[i], pieces[i].get()); rc != FG_SUCCESS) return fail(out, rc);
      }
    }
    for (ShapePtr& piece : pieces) {
      if (piece->entity == FG_SHAPE_NIL || piece->num_points == 0) continue;
      if (targetProjected) {
        int rc = convertParts(piece.get(), g.get(), target, work, [&](int32_t k, PartBuffers& pb) {
          return xfm_geog_to_proj(targetCs, k, pb.xy.data()) == k ? FG_SUCCESS : FG_PROJECTION_FAILED;
        });
        if (rc != FG_SUCCESS) return fail(out, rc);
      }
      if (int rc = FgShapeSetCoordRef(piece.get(), out->coordref); rc != FG_SUCCESS) return fail(out, rc);
      if (int rc = FgsShapeAppendParts(piece.get(), out); rc != FG_SUCCESS) return fail(out, rc);
      FgsShapeMakeEmpty(piece.get());
    }
  }
  return finish(out, true);
}

int changeCoordRef(const FgShape* in, const FgCoordRef* target, const XfmGeogTran* tran, FgShape* out) {
  const XfmCoordSys* inCs = xfm_coordsys_p(in->coordref->coordsys) ? in->coordref->coordsys : nullptr;
  const XfmCoordSys* targetCs = xfm_coordsys_p(target->coordsys) ? target->coordsys : nullptr;
  if ((inCs == nullptr) != (targetCs == nullptr)) return FG_COORDREFS_DIFFER;

  // The output is rebuilt: its z and measure arrays follow the input's.
  FgsShapeMakeEmpty(out);
  if ((out->zvals != nullptr) != (in->zvals != nullptr) ||
      (out->mvals != nullptr) != (in->mvals != nullptr)) {
    FgsShapeFreeArrays(out);
    if (int rc = FgsShapeAllocate(out, 1, in->zvals != nullptr, in->mvals != nullptr); rc != FG_SUCCESS)
      return rc;
  }
  if (int rc = FgShapeSetCoordRef(out, target); rc != FG_SUCCESS) return rc;
  out->entity = in->entity;
  if (in->entity == FG_SHAPE_NIL) return FG_SUCCESS;

  const XfmCoordSys* inGeog = inCs ? xfm_projcs_geogcs(inCs) : nullptr;
  const XfmCoordSys* targetGeog = targetCs ? xfm_projcs_geogcs(targetCs) : nullptr;
  if ((inCs && !inGeog) || (targetCs && !targetGeog)) return fail(out, FG_INVALID_COORDREF);

  if (inCs == nullptr || xfm_coordsys_eq(inCs, targetCs)) return rescalePath(in, target, out);
  if (!xfm_projcs_p(inCs) && !xfm_projcs_p(targetCs))
    return geographicPath(in, target, tran, inGeog, targetGeog, out);
  return projectionPath(in, target, tran, inCs, targetCs, inGeog, targetGeog, out);
}

}  // namespace
}  // namespace vak::geometry

extern "C" {

int FgShapeChangeCoordRef(const FgShape* input, const FgCoordRef* target, const XfmGeogTran* transformation,
                          FgShape* output) {
  using namespace vak::geometry;
  if (!FgsShapeIsActive(input) || !FgsShapeIsActive(output)) return FG_INVALID_SHAPE;
  if (!FgsCoordRefIsActive(target)) return FG_INVALID_COORDREF;
  if (FgsShapeIsReadOnlyFlagSet(output)) return FG_READ_ONLY;
  if (!FgsCoordRefIsActive(input->coordref)) return FG_INVALID_COORDREF;
  if (input != output) return changeCoordRef(input, target, transformation, output);
  // One record on both sides: read the input from a copy taken first.
  ShapePtr copy = makeShape(input->coordref);
  if (!copy) return FG_OUT_OF_MEMORY;
  if (int rc = FgsShapeCopy(input, copy.get()); rc != FG_SUCCESS) return rc;
  return changeCoordRef(copy.get(), target, transformation, output);
}

}  // extern "C"
