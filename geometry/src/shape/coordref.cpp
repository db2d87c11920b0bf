// The coordinate reference record and its operations.
//
// Records are zeroed C allocations (callers embed and fill them field by
// field), so they are made with calloc and released with free; the
// description text is a malloc'd string owned by the record.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "geometry/coordref.h"
#include "geometry/units.h"

namespace {

// Keeps the numbers that tie integer system units to plane coordinates for xy, z and measures: a
// false origin, a units factor, and the rounding steps derived from that factor. A record may also
// own a coordinate system handle and a description text, and its tag bytes are what mark it as
// live. The setters store origin and units, refresh the steps, and zero srid, because
// FgCoordRefIsEqual lets two nonzero srids decide without looking at the numbers. An id is
// therefore set after the values it names. Handles are cloned on the way in and out, so a record
// shares none with its callers.
constexpr char kTag[8] = {'C', 'r', 'S', '\0', '\0', '\0', '\0', '\0'};
// The slack allowed by unitsDiffer, measured after the difference is multiplied by the smaller
// units.
constexpr double kUnitsTolerance = 2.3283064376228985e-10;  // 2^-32
// This is 2^31 - 3, the number of system units a range is spread over; FgsUnitsForSpan and
// FgsMaxForUnits must use the same value.
constexpr double kMaxSpan = 2147483645.0;
constexpr const char* kUnknown = "UNKNOWN";

bool active(const FgCoordRef* ref) { return FgsCoordRefIsActive(ref) != 0; }

// Deletes the handle only when the library reports it live, and then drops srid too, since the id
// described a record that included that system. Without a live handle both fields stay as they
// are, so a caller that needs srid cleared in that case must do it itself.
void releaseCoordSys(FgCoordRef* ref) {
  if (xfm_coordsys_p(ref->coordsys)) {
    xfm_coordsys_del(ref->coordsys);
    ref->coordsys = nullptr;
    ref->srid = 0;
  }
}

// The half step is computed from the rounded step just written, not from the units, so the two
// calls can't be swapped.
void setSteps(double units, double* round, double* half) {
  FgsCalcCRound(units, round);
  FgsCalcHalfSU(*round, half);
}

// Units differ when |a - b| times the smaller exceeds 2^-32; equal values
// (and any NaN) pass.
bool unitsDiffer(double a, double b) {
  if (a == b) return false;
  return std::fabs(a - b) * std::fmin(a, b) > kUnitsTolerance;
}

// Origins differ by more than half a system unit of the smaller units.
bool originsDiffer(double a, double b, double unitsA, double unitsB) {
  // With units of 1000 on both sides, origins 0 and 0.0004 give 0.4 and count as the same, while 0
  // and 0.0006 give 0.6 and differ.
  if (a == b) return false;
  return std::fabs(a - b) * std::fmin(unitsA, unitsB) > 0.5;
}

}  // namespace

extern "C" {

// Compares the first four tag bytes, the three letters and a zero; null gives 0. The pointer must
// lead to at least four readable bytes.
int FgsCoordRefIsActive(const void* p) { return p != nullptr && std::memcmp(p, kTag, 4) == 0 ? 1 : 0; }

// Sets units, steps and srid back to their defaults and drops the coordinate system, but leaves
// the false origins and the description alone. The tag is not checked, so the handle field must
// already hold null or a real value.
void FgsCoordRefReset(FgCoordRef* ref) {
  if (ref == nullptr) return;
  ref->xyunits = ref->zunits = ref->munits = 1.0;
  ref->xyround = ref->zround = ref->mround = 1.0;
  ref->xyhalf = ref->zhalf = ref->mhalf = 0.5;
  ref->srid = 0;
  releaseCoordSys(ref);
}

// The origins start at zero because calloc clears them and the reset does not touch them. On a
// failed allocation the output is set to null. The caller releases the record with FgCoordRefFree.
int FgCoordRefCreate(FgCoordRef** out) {
  if (out == nullptr) return FG_NULL_POINTER;
  auto* ref = static_cast<FgCoordRef*>(std::calloc(1, sizeof(FgCoordRef)));
  *out = ref;
  if (ref == nullptr) return FG_OUT_OF_MEMORY;
  std::memcpy(ref->tag, kTag, sizeof kTag);
  FgsCoordRefReset(ref);
  return FG_SUCCESS;
}

// Gives the record's own memory back as well, so it suits records from FgCoordRefCreate and not
// ones embedded in another structure. Null and untagged records are ignored.
void FgCoordRefFree(FgCoordRef* ref) {
  if (!active(ref)) return;
  if (ref->coordsys != nullptr) xfm_coordsys_del(ref->coordsys);
  std::free(ref->description);
  std::memset(ref->tag, 0, sizeof ref->tag);
  std::free(ref);
}

// Checks no tags: the target takes the source's tag, so copying an active source into a zeroed
// embedded record makes that record active. The target's description and handle are released, so
// they must be null or owned by it, never leftover bytes.
void FgsCoordRefMemcpy(FgCoordRef* target, const FgCoordRef* source) {
  if (target == nullptr || source == nullptr || target == source) return;
  XfmCoordSys* own = target->coordsys;
  // The target's own description is released: a copy never carries one.
  std::free(target->description);
  std::memcpy(target->tag, source->tag, sizeof target->tag);
  target->falsex = source->falsex;
  target->falsey = source->falsey;
  target->xyunits = source->xyunits;
  target->xyround = source->xyround;
  target->xyhalf = source->xyhalf;
  target->falsez = source->falsez;
  target->zunits = source->zunits;
  target->zround = source->zround;
  target->zhalf = source->zhalf;
  target->falsem = source->falsem;
  target->munits = source->munits;
  target->mround = source->mround;
  target->mhalf = source->mhalf;
  target->srid = source->srid;
  target->description = nullptr;
  // xfm_coordsys_del ignores a handle that is not live; either way the
  // target never keeps its old handle.
  if (own != nullptr) xfm_coordsys_del(own);
  target->coordsys = nullptr;
  // A source handle that is not live leaves the target without a system; otherwise the target gets
  // its own clone, so either record can be freed first.
  if (xfm_coordsys_p(source->coordsys)) target->coordsys = xfm_coordsys_clone(source->coordsys);
}

// Null text clears the description. This text is separate from the one FgCoordRefGetDescriptionN
// returns, which comes from the coordinate system.
int FgsCoordRefSetDescriptionText(FgCoordRef* ref, const char* text) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  char* copy = nullptr;
  if (text != nullptr) {
    const size_t n = std::strlen(text);
    copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) return FG_OUT_OF_MEMORY;
    std::memcpy(copy, text, n + 1);
  }
  // The old text goes only after the copy exists, so running out of memory leaves the record
  // unchanged and the caller may pass in the record's present text.
  std::free(ref->description);
  ref->description = copy;
  return FG_SUCCESS;
}

int FgCoordRefDuplicate(const FgCoordRef* source, FgCoordRef* target) {
  if (!active(source) || !active(target)) return FG_INVALID_COORDREF;
  // Equality within tolerance counts, so a target that already matches is not written and keeps
  // its own srid, description and exact numbers.
  if (FgCoordRefIsEqual(source, target)) return FG_SUCCESS;
  FgsCoordRefMemcpy(target, source);
  return FG_SUCCESS;
}

// Hands out a clone that the caller owns and must delete. A record without a live system gives
// null together with success, so check the pointer as well as the code.
int FgCoordRefGetCoordSys(const FgCoordRef* ref, XfmCoordSys** out) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (out == nullptr) return FG_NULL_POINTER;
  *out = xfm_coordsys_p(ref->coordsys) ? xfm_coordsys_clone(ref->coordsys) : nullptr;
  return FG_SUCCESS;
}

int FgCoordRefGetDescriptionN(const FgCoordRef* ref, char* buffer, size_t size) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (buffer == nullptr) return FG_NULL_POINTER;
  const char* text = xfm_coordsys_p(ref->coordsys) ? xfm_coordsys_text(ref->coordsys) : kUnknown;
  const size_t n = std::strlen(text);
  // The terminator needs a place too: the seven letters of UNKNOWN need a size of at least 8. Text
  // that does not fit is refused rather than cut, leaving an empty string when there is room for
  // one.
  if (n >= size) {
    if (size > 0) buffer[0] = '\0';
    return FG_TEXT_TOO_LONG;
  }
  std::memcpy(buffer, text, n + 1);
  return FG_SUCCESS;
}

// The caller's buffer must hold FG_DESCRIPTION_BUFFER_SIZE bytes, as no size is passed that could
// be checked.
int FgCoordRefGetDescription(const FgCoordRef* ref, char* buffer) {
  return FgCoordRefGetDescriptionN(ref, buffer, FG_DESCRIPTION_BUFFER_SIZE);
}

// Asks the coordinate system for its code, which is independent of srid; 0 stands for no live
// system.
int FgCoordRefGetId(const FgCoordRef* ref, int32_t* out) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (out == nullptr) return FG_NULL_POINTER;
  *out = xfm_coordsys_p(ref->coordsys) ? xfm_factory_code(ref->coordsys) : 0;
  return FG_SUCCESS;
}

int FgCoordRefGetSrId(const FgCoordRef* ref, int32_t* out) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (out == nullptr) return FG_NULL_POINTER;
  *out = ref->srid;
  return FG_SUCCESS;
}

int FgCoordRefGetXY(const FgCoordRef* ref, double* falsex, double* falsey, double* xyunits) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (falsex == nullptr || falsey == nullptr || xyunits == nullptr) return FG_NULL_POINTER;
  *falsex = ref->falsex;
  *falsey = ref->falsey;
  *xyunits = ref->xyunits;
  return FG_SUCCESS;
}

int FgCoordRefGetZ(const FgCoordRef* ref, double* falsez, double* zunits) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (falsez == nullptr || zunits == nullptr) return FG_NULL_POINTER;
  *falsez = ref->falsez;
  *zunits = ref->zunits;
  return FG_SUCCESS;
}

int FgCoordRefGetM(const FgCoordRef* ref, double* falsem, double* munits) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (falsem == nullptr || munits == nullptr) return FG_NULL_POINTER;
  *falsem = ref->falsem;
  *munits = ref->munits;
  return FG_SUCCESS;
}

// Both axes share one units value, so the result is a square. With origin 0 and units 1000 it runs
// from 0 to 2147483.645.
int FgCoordRefGetXYEnvelope(const FgCoordRef* ref, VK_ENVELOPE* out) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (out == nullptr) return FG_NULL_POINTER;
  out->minx = ref->falsex;
  out->miny = ref->falsey;
  out->maxx = FgsMaxForUnits(ref->falsex, ref->xyunits);
  out->maxy = FgsMaxForUnits(ref->falsey, ref->xyunits);
  return FG_SUCCESS;
}

int FgCoordRefGetZRange(const FgCoordRef* ref, double* lowest, double* highest) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (lowest == nullptr || highest == nullptr) return FG_NULL_POINTER;
  *lowest = ref->falsez;
  *highest = FgsMaxForUnits(ref->falsez, ref->zunits);
  return FG_SUCCESS;
}

int FgCoordRefGetMRange(const FgCoordRef* ref, double* lowest, double* highest) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (lowest == nullptr || highest == nullptr) return FG_NULL_POINTER;
  *lowest = ref->falsem;
  *highest = FgsMaxForUnits(ref->falsem, ref->munits);
  return FG_SUCCESS;
}

int FgCoordRefSetXY(FgCoordRef* ref, double falsex, double falsey, double xyunits) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  // Written as a negated comparison so that NaN is refused along with units below 1; the z and
  // measure setters do the same.
  if (!(xyunits >= 1.0)) return FG_INVALID_PARAM;
  ref->falsex = falsex;
  ref->falsey = falsey;
  ref->xyunits = xyunits;
  setSteps(xyunits, &ref->xyround, &ref->xyhalf);
  ref->srid = 0;
  return FG_SUCCESS;
}

int FgCoordRefSetZ(FgCoordRef* ref, double falsez, double zunits) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (!(zunits >= 1.0)) return FG_INVALID_PARAM;
  ref->falsez = falsez;
  ref->zunits = zunits;
  setSteps(zunits, &ref->zround, &ref->zhalf);
  ref->srid = 0;
  return FG_SUCCESS;
}

int FgCoordRefSetM(FgCoordRef* ref, double falsem, double munits) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (!(munits >= 1.0)) return FG_INVALID_PARAM;
  ref->falsem = falsem;
  ref->munits = munits;
  setSteps(munits, &ref->mround, &ref->mhalf);
  ref->srid = 0;
  return FG_SUCCESS;
}

// Fits the grid to the envelope, which must have width and height; that also keeps the span above
// zero for the division. NaN sides fail the same test.
int FgCoordRefSetXYByEnvelope(FgCoordRef* ref, const VK_ENVELOPE* envelope) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (envelope == nullptr) return FG_NULL_POINTER;
  if (!(envelope->minx < envelope->maxx && envelope->miny < envelope->maxy)) return FG_INVALID_ENVELOPE;
  // The longer side decides, so the shorter one fits as well. A box of 1000 by 500 gives units of
  // 2147483645 / 1000 = 2147483.645 for both axes.
  const double span = std::fmax(envelope->maxx - envelope->minx, envelope->maxy - envelope->miny);
  ref->xyunits = FgsUnitsForSpan(span);
  // The units must be set before this, because the origin is placed one system unit below the
  // lowest value.
  ref->falsex = FgsOriginForUnits(envelope->minx, ref->xyunits);
  ref->falsey = FgsOriginForUnits(envelope->miny, ref->xyunits);
  setSteps(ref->xyunits, &ref->xyround, &ref->xyhalf);
  ref->srid = 0;
  return FG_SUCCESS;
}

int FgCoordRefSetZByRange(FgCoordRef* ref, double lowest, double highest) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  // An empty or reversed range, or one with NaN, is refused before it can become a divisor.
  if (!(highest > lowest)) return FG_INVALID_PARAM;
  ref->zunits = FgsUnitsForSpan(highest - lowest);
  ref->falsez = FgsOriginForUnits(lowest, ref->zunits);
  setSteps(ref->zunits, &ref->zround, &ref->zhalf);
  ref->srid = 0;
  return FG_SUCCESS;
}

int FgCoordRefSetMByRange(FgCoordRef* ref, double lowest, double highest) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (!(highest > lowest)) return FG_INVALID_PARAM;
  ref->munits = FgsUnitsForSpan(highest - lowest);
  ref->falsem = FgsOriginForUnits(lowest, ref->munits);
  setSteps(ref->munits, &ref->mround, &ref->mhalf);
  ref->srid = 0;
  return FG_SUCCESS;
}

// Call this after the setters for origins, units and coordinate system, since they can zero the id
// again. An id of 0 means none and makes FgCoordRefIsEqual compare the values.
int FgCoordRefSetSrId(FgCoordRef* ref, int32_t id) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (id < 0) return FG_INVALID_PARAM;
  ref->srid = id;
  return FG_SUCCESS;
}

// A cs that is not live removes the present system and still succeeds. If cloning fails, the
// record is left with no system, as the old one has already been released.
int FgCoordRefSetCoordSys(FgCoordRef* ref, const XfmCoordSys* cs) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  releaseCoordSys(ref);
  if (xfm_coordsys_p(cs)) {
    ref->coordsys = xfm_coordsys_clone(cs);
    ref->srid = 0;
    if (ref->coordsys == nullptr) return FG_OUT_OF_MEMORY;
  }
  return FG_SUCCESS;
}

// The old system goes before the code is looked up, so an unknown code leaves the record with
// none.
int FgCoordRefSetById(FgCoordRef* ref, int32_t code) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  releaseCoordSys(ref);
  ref->coordsys = xfm_factory(code);
  ref->srid = 0;
  return ref->coordsys != nullptr ? FG_SUCCESS : FG_UNKNOWN_COORDSYS_CODE;
}

int FgCoordRefSetByDescription(FgCoordRef* ref, const char* text) {
  if (!active(ref)) return FG_INVALID_COORDREF;
  if (text == nullptr) return FG_NULL_POINTER;
  if (*text == '\0') return FG_INVALID_PARAM;
  releaseCoordSys(ref);
  // Accepts, in either case, the word that FgCoordRefGetDescriptionN gives for a record without a
  // system, so that text can be read back in.
  if (strcasecmp(text, kUnknown) == 0) return FG_SUCCESS;
  ref->coordsys = xfm_coordsys_from_string(text);
  return ref->coordsys != nullptr ? FG_SUCCESS : FG_INVALID_COORDSYS_DESCRIPTION;
}

// Compares in stages and stops at the first that decides: ids when both are set, then units and
// origins within tolerance, then coordinate systems, then descriptions. An inactive record equals
// nothing, itself included.
int FgCoordRefIsEqual(const FgCoordRef* a, const FgCoordRef* b) {
  if (!active(a) || !active(b)) return 0;
  if (a->srid != 0 && b->srid != 0) return a->srid == b->srid ? 1 : 0;
  if (unitsDiffer(a->xyunits, b->xyunits)) return 0;
  if (originsDiffer(a->falsex, b->falsex, a->xyunits, b->xyunits)) return 0;
  if (originsDiffer(a->falsey, b->falsey, a->xyunits, b->xyunits)) return 0;
  if (unitsDiffer(a->zunits, b->zunits)) return 0;
  if (originsDiffer(a->falsez, b->falsez, a->zunits, b->zunits)) return 0;
  if (unitsDiffer(a->munits, b->munits)) return 0;
  if (originsDiffer(a->falsem, b->falsem, a->munits, b->munits)) return 0;
  // Descriptions count only when neither record has a system.
  if (a->coordsys != nullptr || b->coordsys != nullptr)
    return xfm_coordsys_eq(a->coordsys, b->coordsys) ? 1 : 0;
  if (a->description != nullptr && b->description != nullptr)
    return std::strcmp(a->description, b->description) == 0 ? 1 : 0;
  // At most one description is set here, so the records match only when both are missing.
  return a->description == nullptr && b->description == nullptr ? 1 : 0;
}

// Highest plane value for an origin and units: origin 0 with units 1 gives 2147483645.
double FgsMaxForUnits(double origin, double units) { return origin + kMaxSpan / units; }
double FgsUnitsForSpan(double span) { return kMaxSpan / span; }
// The lowest value lands on system unit 1 rather than 0: lowest 0 with units 1 gives origin -1.
double FgsOriginForUnits(double lowest, double units) { return lowest - 1.0 / units; }

}  // extern "C"

namespace vak::geometry {

// Gives the same text as FgCoordRefGetDescriptionN but with no length limit.
int coordRefDescription(const FgCoordRef* ref, std::string& out) {
  if (!FgsCoordRefIsActive(ref)) return FG_INVALID_COORDREF;
  const char* text = xfm_coordsys_p(ref->coordsys) ? xfm_coordsys_text(ref->coordsys) : kUnknown;
  out.assign(text);
  return FG_SUCCESS;
}

}  // namespace vak::geometry
