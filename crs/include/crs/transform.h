// Projection of coordinates, geographic (datum) transformations and horizons.
//
// Coordinates are pairs of doubles (x, y) converted in place: x is the
// easting or the longitude, y the northing or the latitude, whatever axis
// order the system declares. Geographic coordinates are in the angular unit
// of their geographic system (xfm_geogcs_unit), projected ones in the
// system's linear unit. Each conversion returns the number of points it
// converted; a point it cannot convert is left as it was and not counted, so
// a result below the count given means "some point could not be converted".
//
// Every call may be made from any thread at once: the coordinate operations
// run in a PROJ context private to the calling thread.
#pragma once

#include <cstdint>

#include "crs/coordsys.h"

extern "C" {

typedef struct XfmGeogTran XfmGeogTran;

// One record of a horizon list: the part of the world (a box in the angular
// unit of the projected system's geographic system) in which a projection
// gives sound results. In the first record `count` is the number of records
// and a non-zero `status` makes the whole list unusable. `replicate` asks
// the caller for copies of the box one turn west (1), east (2) or both (3).
// `coords` points to `npoints` pairs; the first two are the lower-left and
// upper-right corners of the box.
struct XfmHorizon {
  int32_t count;
  int32_t status;
  int32_t kind;  // 1: a box
  int32_t replicate;
  int32_t npoints;
  double* coords;
};

// A transformation from the geographic system `from` (the first) to `to` (the
// second); PROJ picks the best operation it knows between them. Null unless
// both are geographic systems.
XfmGeogTran* xfm_geogtran_create(const XfmCoordSys* from, const XfmCoordSys* to);
void xfm_geogtran_del(XfmGeogTran* tran);

// Non-zero exactly when the handle is a live transformation (0 for null).
int xfm_geogtran_p(const XfmGeogTran* tran);

// Its first (from) and second (to) geographic systems, owned by it.
const XfmCoordSys* xfm_geogtran_geogcs1(const XfmGeogTran* tran);
const XfmCoordSys* xfm_geogtran_geogcs2(const XfmGeogTran* tran);

// Projected coordinates of a projected system to geographic ones of its own
// geographic system, and back.
int32_t xfm_proj_to_geog(const XfmCoordSys* projcs, int32_t n, double* xy);
int32_t xfm_geog_to_proj(const XfmCoordSys* projcs, int32_t n, double* xy);

// Geographic coordinates from the first system of the transformation to the
// second, and back. `reserved` must be null.
int32_t xfm_geog1_to_geog2(const XfmGeogTran* tran, int32_t n, double* xy, void* reserved);
int32_t xfm_geog2_to_geog1(const XfmGeogTran* tran, int32_t n, double* xy, void* reserved);

// The horizon of a projected system: null for anything else. The list is
// one allocation released with xfm_horizon_del.
XfmHorizon* xfm_generate_horizon(const XfmCoordSys* projcs);
void xfm_horizon_del(XfmHorizon* list);

}  // extern "C"

#include <memory>

namespace vak::crs {

struct GeogTranDeleter {
  void operator()(XfmGeogTran* t) const noexcept { xfm_geogtran_del(t); }
};
using GeogTranPtr = std::unique_ptr<XfmGeogTran, GeogTranDeleter>;

struct HorizonDeleter {
  void operator()(XfmHorizon* h) const noexcept { xfm_horizon_del(h); }
};
using HorizonPtr = std::unique_ptr<XfmHorizon, HorizonDeleter>;

}  // namespace vak::crs
