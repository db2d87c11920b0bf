// Coordinate systems: handles made from numeric codes or from text
// descriptions (well-known text, PROJ strings, "AUTH:CODE"), compared,
// cloned, described and released. A thin layer of our own over PROJ.
//
// A handle is a pointer to an opaque object owned by whoever made it (or
// cloned it) and released with xfm_coordsys_del. Handles are immutable once
// made, so a clone may be used beside its original freely. The null handle
// stands for "no coordinate system" and is accepted by every call.
//
// The text a system was made from is kept byte for byte and is what
// xfm_coordsys_to_string gives back; a system made from a code is described
// by the well-known text that PROJ writes for it when it is made.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct XfmCoordSys XfmCoordSys;
typedef struct XfmUnit XfmUnit;

// Non-zero exactly when the handle is a live coordinate system (0 for null).
int xfm_coordsys_p(const XfmCoordSys* cs);

// A new, independent handle describing the same system; null for a bad one.
XfmCoordSys* xfm_coordsys_clone(const XfmCoordSys* cs);

// Releases a handle; null and handles that are not live are ignored.
void xfm_coordsys_del(XfmCoordSys* cs);

// Writes the system's text, zero-terminated, into buffer[0 .. size-1].
// Returns the text's length (without the zero), or -1 when the handle is not
// live, the buffer is null, or the text and its zero do not fit (then the
// buffer holds an empty text when size > 0).
int xfm_coordsys_to_string(const XfmCoordSys* cs, char* buffer, size_t size);

// The system's text, owned by the handle (valid while it lives); null for a
// handle that is not live.
const char* xfm_coordsys_text(const XfmCoordSys* cs);

// A new handle for a text description, or null when the text describes no
// coordinate system PROJ can read.
XfmCoordSys* xfm_coordsys_from_string(const char* text);

// A new handle for an EPSG code, or null for an unknown code.
XfmCoordSys* xfm_factory(int32_t code);

// The EPSG code of the system (from the code it was made from, or from the
// EPSG identifier its description carries); 0 when it has none.
int32_t xfm_factory_code(const XfmCoordSys* cs);

// Non-zero when both handles are live and describe the same coordinate
// system (names and axis order of geographic systems aside).
int xfm_coordsys_eq(const XfmCoordSys* a, const XfmCoordSys* b);

// Kinds: projected, geographic (2D or 3D). A live system may be neither
// (geocentric, compound, engineering, ...).
int xfm_projcs_p(const XfmCoordSys* cs);
int xfm_geogcs_p(const XfmCoordSys* cs);

// The geographic system under a projected one, owned by it (the caller does
// not release it); the system itself for a geographic one; null otherwise.
const XfmCoordSys* xfm_projcs_geogcs(const XfmCoordSys* cs);

// Non-zero when both are geographic systems and equal.
int xfm_geogcs_eq(const XfmCoordSys* a, const XfmCoordSys* b);

// The angular unit of a geographic system (owned by it), null otherwise.
const XfmUnit* xfm_geogcs_unit(const XfmCoordSys* cs);

// The linear unit of a projected system (owned by it), null otherwise.
const XfmUnit* xfm_projcs_unit(const XfmCoordSys* cs);

// A unit's size in its base unit: radians for angular units, metres for
// linear ones; 0.0 for null.
double xfm_unit_factor(const XfmUnit* unit);

// A unit's name as PROJ gives it ("degree", "metre", ...); "" for null.
const char* xfm_unit_name(const XfmUnit* unit);

// The EPSG code of the system as PROJ identifies it among the EPSG systems:
// the code the handle carries, else the one candidate PROJ rates with at
// least `min_confidence` (0-100; two candidates at the best rating are
// ambiguous and give 0). 0 for a bad handle or no match.
int32_t xfm_coordsys_identify_epsg(const XfmCoordSys* cs, int min_confidence);

}  // extern "C"

#include <memory>
#include <string_view>

namespace vak::crs {

struct CoordSysDeleter {
  void operator()(XfmCoordSys* cs) const noexcept { xfm_coordsys_del(cs); }
};

// An owned coordinate-system handle.
using CoordSysPtr = std::unique_ptr<XfmCoordSys, CoordSysDeleter>;

inline CoordSysPtr fromCode(int32_t code) { return CoordSysPtr(xfm_factory(code)); }
inline CoordSysPtr fromText(const char* text) { return CoordSysPtr(xfm_coordsys_from_string(text)); }

// The system as outside readers expect it: WKT1 in the common dialect and
// a PROJ string. False (both empty) for a bad handle or a system PROJ cannot
// write in those forms.
bool describeForReaders(const XfmCoordSys* cs, std::string* wkt, std::string* projString);

// The handle's text as a view into the handle ("" for a bad handle).
inline std::string_view text(const XfmCoordSys* cs) {
  const char* t = xfm_coordsys_text(cs);
  return t ? std::string_view(t) : std::string_view();
}

}  // namespace vak::crs
