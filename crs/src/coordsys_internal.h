// The coordinate-system handle as the library's own files see it.
#pragma once

#include <proj.h>

#include <cstdint>
#include <memory>
#include <string>

#include "crs/coordsys.h"

struct XfmUnit {
  std::string name;
  double factor = 0.0;
};

namespace vak::crs::detail {

enum class Kind { other, geographic, projected };

}  // namespace vak::crs::detail

struct XfmCoordSys {
  uint32_t magic;
  // Unique for the life of the process, never reused: per-thread caches of
  // coordinate operations are keyed by it, so a released handle whose memory
  // is reused can never hit a stale entry.
  const uint64_t serial;
  PJ* pj = nullptr;  // owned; belongs to the shared context, used under its lock only
  std::string text;
  int32_t code = 0;
  vak::crs::detail::Kind kind = vak::crs::detail::Kind::other;
  bool hasUnit = false;
  XfmUnit unit;
  std::unique_ptr<XfmCoordSys> geog;  // the geographic system under a projected one

  XfmCoordSys();
  XfmCoordSys(const XfmCoordSys&) = delete;
  XfmCoordSys& operator=(const XfmCoordSys&) = delete;
  ~XfmCoordSys();
};

namespace vak::crs::detail {

bool live(const XfmCoordSys* cs);

// A copy of the handle's CRS object bound to `ctx` (taken under the shared
// context's lock); null for a handle that is not live. The caller owns it.
PJ* cloneInto(PJ_CONTEXT* ctx, const XfmCoordSys* cs);

// The system's area of use in degrees (west may exceed east across the
// antimeridian); false when it declares none.
bool areaOfUse(const XfmCoordSys* cs, double* west, double* south, double* east, double* north);

}  // namespace vak::crs::detail
