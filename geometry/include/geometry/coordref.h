// The coordinate reference: how a shape's integer system units map to real
// coordinates (false origins, units and rounding steps for x/y, z and
// measures), the shape's coordinate system, a description text and the
// spatial reference id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crs/coordsys.h"
#include "geometry/fg_error.h"
#include "geometry/types.h"

extern "C" {

struct FgCoordRef {
  char tag[8];     // "CrS" and zeros while live; cleared when freed
  double falsex;   // false origin of x
  double falsey;   // false origin of y
  double xyunits;  // system units per plane unit, at least 1
  double xyround;  // rounding step of x/y (FgsCalcCRound of xyunits)
  double xyhalf;   // half of xyround
  double falsez;
  double zunits;
  double zround;
  double zhalf;
  double falsem;
  double munits;
  double mround;
  double mhalf;
  XfmCoordSys* coordsys;  // owned coordinate system, or null for none
  char* description;      // owned text (malloc'd, released with free), or null
  int32_t srid;           // spatial reference id, 0 for none
};

// The size of the description buffer that FgCoordRefGetDescription assumes.
// Callers that can pass a size use FgCoordRefGetDescriptionN instead.
enum { FG_DESCRIPTION_BUFFER_SIZE = 1024 };

int FgCoordRefCreate(FgCoordRef** out);
void FgCoordRefFree(FgCoordRef* ref);
int FgCoordRefDuplicate(const FgCoordRef* source, FgCoordRef* target);
int FgCoordRefGetCoordSys(const FgCoordRef* ref, XfmCoordSys** out);
// Writes the coordinate system's text (or "UNKNOWN" without one) into a
// buffer of `size` bytes; FG_TEXT_TOO_LONG when the text and its zero do not
// fit (the buffer then holds an empty text).
int FgCoordRefGetDescriptionN(const FgCoordRef* ref, char* buffer, size_t size);
// The same for a buffer of FG_DESCRIPTION_BUFFER_SIZE bytes.
int FgCoordRefGetDescription(const FgCoordRef* ref, char* buffer);
int FgCoordRefGetId(const FgCoordRef* ref, int32_t* out);
int FgCoordRefGetSrId(const FgCoordRef* ref, int32_t* out);
int FgCoordRefGetXY(const FgCoordRef* ref, double* falsex, double* falsey, double* xyunits);
int FgCoordRefGetZ(const FgCoordRef* ref, double* falsez, double* zunits);
int FgCoordRefGetM(const FgCoordRef* ref, double* falsem, double* munits);
int FgCoordRefGetXYEnvelope(const FgCoordRef* ref, VK_ENVELOPE* out);
int FgCoordRefGetZRange(const FgCoordRef* ref, double* lowest, double* highest);
int FgCoordRefGetMRange(const FgCoordRef* ref, double* lowest, double* highest);
int FgCoordRefSetXY(FgCoordRef* ref, double falsex, double falsey, double xyunits);
int FgCoordRefSetZ(FgCoordRef* ref, double falsez, double zunits);
int FgCoordRefSetM(FgCoordRef* ref, double falsem, double munits);
int FgCoordRefSetXYByEnvelope(FgCoordRef* ref, const VK_ENVELOPE* envelope);
int FgCoordRefSetZByRange(FgCoordRef* ref, double lowest, double highest);
int FgCoordRefSetMByRange(FgCoordRef* ref, double lowest, double highest);
int FgCoordRefSetSrId(FgCoordRef* ref, int32_t id);
int FgCoordRefSetCoordSys(FgCoordRef* ref, const XfmCoordSys* cs);
int FgCoordRefSetById(FgCoordRef* ref, int32_t code);
int FgCoordRefSetByDescription(FgCoordRef* ref, const char* text);
int FgCoordRefIsEqual(const FgCoordRef* a, const FgCoordRef* b);

int FgsCoordRefIsActive(const void* p);
void FgsCoordRefMemcpy(FgCoordRef* target, const FgCoordRef* source);
void FgsCoordRefReset(FgCoordRef* ref);
// Replaces the record's description with a copy of `text` (null clears it);
// FG_OUT_OF_MEMORY leaves the old one in place.
int FgsCoordRefSetDescriptionText(FgCoordRef* ref, const char* text);

// The largest plane value system units hold: origin + 2147483645 / units.
double FgsMaxForUnits(double origin, double units);
// Units that map a span onto 2147483645 system units.
double FgsUnitsForSpan(double span);
// The origin that maps `lowest` to system value 1.
double FgsOriginForUnits(double lowest, double units);

}  // extern "C"

#include <memory>
#include <string>

namespace vak::geometry {

struct CoordRefDeleter {
  void operator()(FgCoordRef* ref) const noexcept { FgCoordRefFree(ref); }
};

// An owned coordinate reference.
using CoordRefPtr = std::unique_ptr<FgCoordRef, CoordRefDeleter>;

// A new coordinate reference with the defaults; empty on out of memory.
inline CoordRefPtr makeCoordRef() {
  FgCoordRef* raw = nullptr;
  return FgCoordRefCreate(&raw) == FG_SUCCESS ? CoordRefPtr(raw) : CoordRefPtr();
}

// The coordinate system's text (or "UNKNOWN") of any length.
int coordRefDescription(const FgCoordRef* ref, std::string& out);

}  // namespace vak::geometry
