// Conversions between plane units and system units.
//
// Every value goes through the same two scalar rules, so that a plane value
// converted to system units and back lands on the same system value:
//   to system: d = (v - f) * u + 0.5 in double, valid for 0 < d <= 2147483647, truncated;
//   to plane:  s / u + f, or cut to the rounding step while the truncation switch is set.

#include <cmath>
#include <limits>

#include "geometry/units.h"

extern "C" {
// Read on every conversion to plane units, so a change affects later calls at once, for all
// coordinate references.
int32_t FgGlobalCoordinateTruncationFlag = 0;
}

namespace {

constexpr double kMaxSystem = 2147483647.0;

// The scalar rule without the NaN rule: NaN is out of range.
bool toSystem(double f, double u, double v, int32_t* out) {
  // With f = 100 and u = 1000, v = 100.25 gives 250.5 and is stored as 250. A value less than half
  // a unit below f still gives a positive d and becomes 0.
  const double d = (v - f) * u + 0.5;
  // Written as negated comparisons so that NaN, for which every comparison is false, is refused as
  // well. The output is left untouched on failure, and the cast below stays inside the int32
  // range.
  if (!(d > 0.0) || !(d <= kMaxSystem)) return false;
  *out = static_cast<int32_t>(d);  // truncation toward zero
  return true;
}

// With the switch set, the value is cut down to a multiple of r before f is added, so the steps
// count from f and not from zero. The step r must not be zero, since fmod would then return NaN.
double toPlane(double f, double u, double r, double h, double s) {
  if (FgGlobalCoordinateTruncationFlag == 0) return s / u + f;
  // The half step keeps a quotient that falls just short of a step from being cut to the one
  // below. With u = 1000, r = 0.001, h = 0.0005 and s = 1234, about 1.2345 is cut back to 1.234.
  const double g = s / u + h;
  return (g - std::fmod(g, r)) + f;
}

// Measures: NaN is "no measure" (-1).
bool measureToSystem(double f, double u, double v, int32_t* out) {
  if (std::isnan(v)) {
    *out = -1;
    return true;
  }
  return toSystem(f, u, v, out);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

extern "C" {

// NaN is stored as -1 and counts as success. The marker cannot be confused with a converted value,
// because toSystem yields nothing below 0.
int FgsValueToSystem(double f, double u, double v, int32_t* out) {
  if (out == nullptr) return FG_NULL_POINTER;
  if (std::isnan(v)) {
    *out = -1;
    return FG_SUCCESS;
  }
  return toSystem(f, u, v, out) ? FG_SUCCESS : FG_COORD_OUT_OF_BOUNDS;
}

int FgsValueToPlane(double f, double u, double r, double h, int32_t s, double* out) {
  if (out == nullptr) return FG_NULL_POINTER;
  *out = s == -1 ? kNaN : toPlane(f, u, r, h, static_cast<double>(s));
  return FG_SUCCESS;
}

// Here -1 passes through as -1.0 rather than becoming NaN. The input is a double, so fractions of
// a system unit are kept while the switch is off.
int FgsDistanceToPlane(double f, double u, double r, double h, double s, double* out) {
  if (out == nullptr) return FG_NULL_POINTER;
  *out = s == -1.0 ? -1.0 : toPlane(f, u, r, h, s);
  return FG_SUCCESS;
}

// Converts all x and y first, then z, then measures, and stops at the first value out of range.
// Outputs written before that point keep their new values, so they must not be used after an
// error.
int FgsSimplePointsToSystem(const FgCoordRef* ref, int32_t n, const double* xy, const double* z,
                            const double* m, POINT* points, int32_t* zout, int32_t* mout) {
  if (!FgsCoordRefIsActive(ref)) return FG_INVALID_COORDREF;
  if (n < 0) return FG_INVALID_PARAM;
  if (n > 0 && (xy == nullptr || points == nullptr)) return FG_NULL_POINTER;
  const size_t count = static_cast<size_t>(n);
  for (size_t i = 0; i < count; ++i) {
    if (!toSystem(ref->falsex, ref->xyunits, xy[2 * i], &points[i].x)) return FG_COORD_OUT_OF_BOUNDS;
    if (!toSystem(ref->falsey, ref->xyunits, xy[2 * i + 1], &points[i].y)) return FG_COORD_OUT_OF_BOUNDS;
  }
  if (zout != nullptr) {
    for (size_t i = 0; i < count; ++i) {
      // A missing z input fills the output with 0, and a missing measure input below fills it with
      // -1. A NaN z is an error, while a NaN measure is stored as -1.
      if (z == nullptr) {
        zout[i] = 0;
      } else if (!toSystem(ref->falsez, ref->zunits, z[i], &zout[i])) {
        return FG_COORD_OUT_OF_BOUNDS;
      }
    }
  }
  if (mout != nullptr) {
    for (size_t i = 0; i < count; ++i) {
      if (m == nullptr) {
        mout[i] = -1;
      } else if (!measureToSystem(ref->falsem, ref->munits, m[i], &mout[i])) {
        return FG_COORD_OUT_OF_BOUNDS;
      }
    }
  }
  return FG_SUCCESS;
}

int FgsSimplePointsToPlane(const FgCoordRef* ref, int32_t n, int32_t order, const POINT* points,
                           const int32_t* z, const int32_t* m, double* xy, double* zout, double* mout) {
  if (!FgsCoordRefIsActive(ref)) return FG_INVALID_COORDREF;
  if (n < 0) return FG_INVALID_PARAM;
  if (n > 0 && (xy == nullptr || points == nullptr)) return FG_NULL_POINTER;
  const size_t count = static_cast<size_t>(n);
  for (size_t o = 0; o < count; ++o) {
    // An order of 1 reads the points backwards: for n = 3, outputs 0, 1, 2 come from inputs 2, 1,
    // 0. Any other value keeps the order.
    const size_t i = order == 1 ? count - 1 - o : o;
    xy[2 * o] = toPlane(ref->falsex, ref->xyunits, ref->xyround, ref->xyhalf, points[i].x);
    xy[2 * o + 1] = toPlane(ref->falsey, ref->xyunits, ref->xyround, ref->xyhalf, points[i].y);
    if (zout != nullptr) zout[o] = z ? toPlane(ref->falsez, ref->zunits, ref->zround, ref->zhalf, z[i]) : 0.0;
    if (mout != nullptr) {
      // Any negative measure becomes NaN here, not just -1.
      mout[o] = (m == nullptr || m[i] < 0) ? kNaN
                                           : toPlane(ref->falsem, ref->munits, ref->mround, ref->mhalf, m[i]);
    }
  }
  return FG_SUCCESS;
}

// The same rules for points held as records. Each one is converted in the order x, y, z, m, so on
// an error the failing record may be partly written.
int FgsPointsToSystem(const FgCoordRef* ref, int32_t n, const FgsPlanePoint* in, FgsSystemPoint* out) {
  if (!FgsCoordRefIsActive(ref)) return FG_INVALID_COORDREF;
  if (n < 0) return FG_INVALID_PARAM;
  if (n > 0 && (in == nullptr || out == nullptr)) return FG_NULL_POINTER;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    if (!toSystem(ref->falsex, ref->xyunits, in[i].x, &out[i].x) ||
        !toSystem(ref->falsey, ref->xyunits, in[i].y, &out[i].y) ||
        !toSystem(ref->falsez, ref->zunits, in[i].z, &out[i].z) ||
        !measureToSystem(ref->falsem, ref->munits, in[i].m, &out[i].m)) {
      return FG_COORD_OUT_OF_BOUNDS;
    }
  }
  return FG_SUCCESS;
}

int FgsPointsToPlane(const FgCoordRef* ref, int32_t n, int32_t order, const FgsSystemPoint* in,
                     FgsPlanePoint* out) {
  if (!FgsCoordRefIsActive(ref)) return FG_INVALID_COORDREF;
  if (n < 0) return FG_INVALID_PARAM;
  if (n > 0 && (in == nullptr || out == nullptr)) return FG_NULL_POINTER;
  const size_t count = static_cast<size_t>(n);
  for (size_t o = 0; o < count; ++o) {
    const FgsSystemPoint& p = in[order == 1 ? count - 1 - o : o];
    out[o].x = toPlane(ref->falsex, ref->xyunits, ref->xyround, ref->xyhalf, p.x);
    out[o].y = toPlane(ref->falsey, ref->xyunits, ref->xyround, ref->xyhalf, p.y);
    out[o].z = toPlane(ref->falsez, ref->zunits, ref->zround, ref->zhalf, p.z);
    out[o].m = p.m == -1 ? kNaN : toPlane(ref->falsem, ref->munits, ref->mround, ref->mhalf, p.m);
  }
  return FG_SUCCESS;
}

int FgsEnvelopeToSystem(const FgCoordRef* ref, const VK_ENVELOPE* in, ENVELOPE* out) {
  if (!FgsCoordRefIsActive(ref)) return FG_INVALID_COORDREF;
  if (in == nullptr || out == nullptr) return FG_NULL_POINTER;
  // Bounds inverted on either axis mean an empty envelope, which gives a fixed marker and success
  // instead of a range error. A NaN bound passes this test and is stored as -1 below.
  if (in->minx > in->maxx || in->miny > in->maxy) {
    *out = ENVELOPE{2147483647, 2147483647, 0, 0};
    return FG_SUCCESS;
  }
  // Each step runs only if the one before succeeded, so rc holds the first error; bounds already
  // written remain.
  int rc = FgsValueToSystem(ref->falsex, ref->xyunits, in->minx, &out->minx);
  if (rc == FG_SUCCESS) rc = FgsValueToSystem(ref->falsey, ref->xyunits, in->miny, &out->miny);
  if (rc == FG_SUCCESS) rc = FgsValueToSystem(ref->falsex, ref->xyunits, in->maxx, &out->maxx);
  if (rc == FG_SUCCESS) rc = FgsValueToSystem(ref->falsey, ref->xyunits, in->maxy, &out->maxy);
  return rc;
}

int FgsEnvelopeToPlane(const FgCoordRef* ref, const ENVELOPE* in, VK_ENVELOPE* out) {
  if (!FgsCoordRefIsActive(ref)) return FG_INVALID_COORDREF;
  if (in == nullptr || out == nullptr) return FG_NULL_POINTER;
  // The test allows equal bounds, so the envelope of a single point is converted normally. A bound
  // of -1 comes out as NaN.
  if (in->maxx < in->minx || in->maxy < in->miny) {
    *out = VK_ENVELOPE{2147483647.0, 2147483647.0, 0.0, 0.0};
    return FG_SUCCESS;
  }
  FgsValueToPlane(ref->falsex, ref->xyunits, ref->xyround, ref->xyhalf, in->minx, &out->minx);
  FgsValueToPlane(ref->falsey, ref->xyunits, ref->xyround, ref->xyhalf, in->miny, &out->miny);
  FgsValueToPlane(ref->falsex, ref->xyunits, ref->xyround, ref->xyhalf, in->maxx, &out->maxx);
  FgsValueToPlane(ref->falsey, ref->xyunits, ref->xyround, ref->xyhalf, in->maxy, &out->maxy);
  return FG_SUCCESS;
}

void FgsCalcCRound(double u, double* out) {
  if (out == nullptr) return;
  // Handled apart because log10(0) is minus infinity.
  if (u == 1.0) {
    *out = 1.0;
    return;
  }
  // k = trunc(log10(u - 1) + 1); r = 10^-k. The exponent is bounded before
  // it becomes an integer (units below 1 give no meaningful step).
  double v = std::log10(u - 1.0) + 1.0;
  // Units below 1 take the logarithm of a negative number, which is NaN; this turns it into k = 0
  // and a step of 1.
  if (std::isnan(v)) v = 0.0;
  v = std::fmax(-308.0, std::fmin(308.0, v));
  const int k = static_cast<int>(v);
  // 10^|k| is exact up to 10^22, so 1 / 10^k is the double nearest 10^-k.
  *out = k >= 0 ? 1.0 / std::pow(10.0, k) : std::pow(10.0, -k);
}

// For a step of 0.001 this gives 0.0005, the half step in the example at toPlane.
void FgsCalcHalfSU(double r, double* out) {
  if (out != nullptr) *out = r / 2.0;
}

}  // extern "C"
