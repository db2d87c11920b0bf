// Conversions between plane units (doubles) and system units (int32):
//   s = trunc((v - f) * u + 0.5), representable while 0 < (v - f) * u + 0.5 <= 2147483647;
//   v = s / u + f, or, while FgGlobalCoordinateTruncationFlag is set, cut to
//   the rounding step r: g = s / u + h; v = (g - fmod(g, r)) + f.
// A missing measure is NaN in plane units and -1 in system units.
#pragma once

#include <cstdint>

#include "geometry/coordref.h"
#include "geometry/types.h"

extern "C" {

// Process-wide switch, 0 at load; set once by a tool before it converts.
extern int32_t FgGlobalCoordinateTruncationFlag;

// A point in plane units and in system units, as four values x, y, z, m.
struct FgsPlanePoint {
  double x;
  double y;
  double z;
  double m;
};

struct FgsSystemPoint {
  int32_t x;
  int32_t y;
  int32_t z;
  int32_t m;
};

int FgsValueToSystem(double f, double u, double v, int32_t* out);
int FgsValueToPlane(double f, double u, double r, double h, int32_t s, double* out);
int FgsDistanceToPlane(double f, double u, double r, double h, double s, double* out);

int FgsSimplePointsToSystem(const FgCoordRef* ref, int32_t n, const double* xy, const double* z,
                            const double* m, POINT* points, int32_t* zout, int32_t* mout);
// order 1 reads the input from its last point to its first.
int FgsSimplePointsToPlane(const FgCoordRef* ref, int32_t n, int32_t order, const POINT* points,
                           const int32_t* z, const int32_t* m, double* xy, double* zout, double* mout);
int FgsPointsToSystem(const FgCoordRef* ref, int32_t n, const FgsPlanePoint* in, FgsSystemPoint* out);
int FgsPointsToPlane(const FgCoordRef* ref, int32_t n, int32_t order, const FgsSystemPoint* in,
                     FgsPlanePoint* out);
int FgsEnvelopeToSystem(const FgCoordRef* ref, const VK_ENVELOPE* in, ENVELOPE* out);
int FgsEnvelopeToPlane(const FgCoordRef* ref, const ENVELOPE* in, VK_ENVELOPE* out);

void FgsCalcCRound(double u, double* out);
void FgsCalcHalfSU(double r, double* out);

}  // extern "C"
