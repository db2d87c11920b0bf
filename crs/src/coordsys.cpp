// Coordinate-system handles over PROJ.
//
// All PROJ calls go through one process-wide context guarded by one mutex
// (a leaf lock: nothing else is taken while it is held). Handles are
// immutable after they are made, so reading their cached facts (text, code,
// kind, unit) needs no lock.

#include "crs/coordsys.h"

#include "coordsys_internal.h"

#include <proj.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Makes XfmCoordSys handles from a text or an EPSG code and answers questions about them. Creating
// and cloning both obtain a PROJ object under the lock and pass it to adopt, which fills the
// cached fields and, for a projected system, nests a second handle for its geographic system.
// Queries on a handle test it with live first, so a null handle gets a neutral answer such as 0,
// null or -1. Kind, text, code and unit then come from the cached fields, while identification,
// export and comparison of differing texts go back to PROJ under the lock.
constexpr uint32_t kLiveMagic = 0x53434d58;  // "XMCS"

std::atomic<uint64_t> nextSerial{1};

}  // namespace

using vak::crs::detail::Kind;
using vak::crs::detail::live;

// Relaxed order is enough because only the uniqueness of the number matters; no other data is
// published through the counter. A clone also passes through here, so it gets a serial of its own
// and shares no cached operation with its source.
XfmCoordSys::XfmCoordSys() : magic(kLiveMagic), serial(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

namespace {

struct Proj {
  std::mutex mutex;
  PJ_CONTEXT* ctx = nullptr;
};

// The context lives for the life of the process (never destroyed, so that
// handles released during static destruction stay safe).
Proj& proj() {
  // The initialiser of a local static runs once even when several threads arrive together, so the
  // context is complete before any caller can lock the mutex.
  static Proj* p = [] {
    auto* made = new Proj;  // intentionally immortal
    made->ctx = proj_context_create();
    // PROJ's messages are switched off; callers learn of a failure from the null or zero result.
    proj_log_level(made->ctx, PJ_LOG_NONE);
    return made;
  }();
  return *p;
}

// Reads the facts of a fresh CRS object into a new handle. The caller holds
// the lock. Takes ownership of pj.
std::unique_ptr<XfmCoordSys> adopt(PJ_CONTEXT* ctx, PJ* pj, std::string text, int32_t code) {
  auto cs = std::make_unique<XfmCoordSys>();
  cs->pj = pj;
  // Anything else, such as a compound, vertical or geocentric system, becomes Kind::other and gets
  // neither a unit nor a geographic system.
  switch (proj_get_type(pj)) {
    case PJ_TYPE_PROJECTED_CRS:
      cs->kind = Kind::projected;
      break;
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      cs->kind = Kind::geographic;
      break;
    default:
      cs->kind = Kind::other;
      break;
  }
  // A text given by the caller is kept untouched. It is generated only when there is none, as for
  // a system made from a code, with WKT2 as the fallback for systems that WKT1 cannot express.
  if (text.empty()) {
    const char* wkt = proj_as_wkt(ctx, pj, PJ_WKT1_GDAL, nullptr);
    if (wkt == nullptr) wkt = proj_as_wkt(ctx, pj, PJ_WKT2_2019, nullptr);
    if (wkt != nullptr) text = wkt;
  }
  cs->text = std::move(text);
  // Zero means the caller knew no code, so the object's own identifier is read, and only one
  // issued by EPSG counts.
  if (code == 0) {
    const char* auth = proj_get_id_auth_name(pj, 0);
    const char* id = proj_get_id_code(pj, 0);
    if (auth != nullptr && id != nullptr && std::strcmp(auth, "EPSG") == 0) {
      char* end = nullptr;
      long v = std::strtol(id, &end, 10);
      // The whole identifier must be a positive number: "4326" is taken, while "4326x" stops early
      // and leaves the code 0. The upper bound keeps the cast from losing digits.
      if (end != id && *end == '\0' && v > 0 && v <= INT32_MAX) code = static_cast<int32_t>(v);
    }
  }
  cs->code = code;
  if (cs->kind != Kind::other) {
    PJ* axes = proj_crs_get_coordinate_system(ctx, pj);
    if (axes != nullptr) {
      double factor = 0.0;
      const char* unitName = nullptr;
      // The unit of the first axis stands for the whole system. If it cannot be read, hasUnit
      // stays false and the unit getters return null.
      if (proj_cs_get_axis_info(ctx, axes, 0, nullptr, nullptr, nullptr, &factor, &unitName, nullptr,
                                nullptr) != 0) {
        cs->hasUnit = true;
        cs->unit.factor = factor;
        cs->unit.name = unitName ? unitName : "";
      }
      proj_destroy(axes);
    }
  }
  if (cs->kind == Kind::projected) {
    PJ* base = proj_crs_get_geodetic_crs(ctx, pj);
    // The recursion ends after one level, because the geodetic base of a projected system is not
    // itself projected. The empty text and zero code make the base derive its own instead of
    // inheriting those of the projected system.
    if (base != nullptr) cs->geog = adopt(ctx, base, std::string(), 0);
  }
  return cs;
}

}  // namespace

namespace vak::crs::detail {

bool live(const XfmCoordSys* cs) { return cs != nullptr && cs->magic == kLiveMagic; }

// The lock protects cs->pj, which belongs to the shared context. The caller must be the one using
// ctx, since this mutex does not guard it against other threads.
PJ* cloneInto(PJ_CONTEXT* ctx, const XfmCoordSys* cs) {
  if (!live(cs)) return nullptr;
  std::lock_guard<std::mutex> lock(proj().mutex);
  return proj_clone(ctx, cs->pj);
}

// On false, xfm_generate_horizon falls back to the whole world.
bool areaOfUse(const XfmCoordSys* cs, double* west, double* south, double* east, double* north) {
  if (!live(cs)) return false;
  Proj& p = proj();
  std::lock_guard<std::mutex> lock(p.mutex);
  return proj_get_area_of_use(p.ctx, cs->pj, west, south, east, north, nullptr) != 0;
}

}  // namespace vak::crs::detail

XfmCoordSys::~XfmCoordSys() {
  magic = 0;
  if (pj != nullptr) {
    // The guard ends with this block, before the member geog is destroyed. That destructor takes
    // the same non-recursive mutex, so a wider scope would deadlock, as would destroying a handle
    // while holding the lock.
    std::lock_guard<std::mutex> lock(proj().mutex);
    proj_destroy(pj);
  }
}

extern "C" {

int xfm_coordsys_p(const XfmCoordSys* cs) { return live(cs) ? 1 : 0; }

XfmCoordSys* xfm_coordsys_clone(const XfmCoordSys* cs) {
  if (!live(cs)) return nullptr;
  Proj& p = proj();
  std::lock_guard<std::mutex> lock(p.mutex);
  PJ* copy = proj_clone(p.ctx, cs->pj);
  if (copy == nullptr) return nullptr;
  // Passing on text and code keeps the copy's text byte for byte and saves deriving both again.
  return adopt(p.ctx, copy, cs->text, cs->code).release();
}

void xfm_coordsys_del(XfmCoordSys* cs) {
  if (!live(cs)) return;
  std::unique_ptr<XfmCoordSys> owned(cs);
}

int xfm_coordsys_to_string(const XfmCoordSys* cs, char* buffer, size_t size) {
  if (buffer == nullptr) return -1;
  // The size must also cover the closing zero: a text of 5 characters needs 6 bytes, so size 5 is
  // refused. A refusal leaves an empty string, not a shortened one.
  if (!live(cs) || cs->text.size() >= size || cs->text.size() > INT32_MAX) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  std::memcpy(buffer, cs->text.data(), cs->text.size());
  buffer[cs->text.size()] = '\0';
  return static_cast<int>(cs->text.size());
}

// The pointer refers to the handle's own string and is valid only as long as the handle.
const char* xfm_coordsys_text(const XfmCoordSys* cs) { return live(cs) ? cs->text.c_str() : nullptr; }

XfmCoordSys* xfm_coordsys_from_string(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  Proj& p = proj();
  std::lock_guard<std::mutex> lock(p.mutex);
  PJ* pj = proj_create(p.ctx, text);
  if (pj == nullptr) return nullptr;
  // PROJ also parses operations such as "+proj=merc", which are not systems and must be released
  // here.
  if (!proj_is_crs(pj)) {
    proj_destroy(pj);
    return nullptr;
  }
  return adopt(p.ctx, pj, std::string(text), 0).release();
}

XfmCoordSys* xfm_factory(int32_t code) {
  if (code <= 0) return nullptr;
  const std::string codeText = std::to_string(code);
  Proj& p = proj();
  std::lock_guard<std::mutex> lock(p.mutex);
  PJ* pj = proj_create_from_database(p.ctx, "EPSG", codeText.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
  if (pj == nullptr) return nullptr;
  return adopt(p.ctx, pj, std::string(), code).release();
}

int32_t xfm_factory_code(const XfmCoordSys* cs) { return live(cs) ? cs->code : 0; }

// A code already known is returned at once, whatever min_confidence says. Otherwise the highest
// rating at or above min_confidence wins, if it is unique: ratings 90 and 70 give the first
// candidate's code, 90 and 90 give 0.
int32_t xfm_coordsys_identify_epsg(const XfmCoordSys* cs, int min_confidence) {
  if (!live(cs)) return 0;
  if (cs->code > 0) return cs->code;
  Proj& p = proj();
  std::lock_guard<std::mutex> lock(p.mutex);
  int* confidence = nullptr;
  PJ_OBJ_LIST* candidates = proj_identify(p.ctx, cs->pj, "EPSG", nullptr, &confidence);
  if (candidates == nullptr) return 0;
  int32_t found = 0;
  int best = -1;
  bool ambiguous = false;
  const int count = proj_list_get_count(candidates);
  for (int i = 0; i < count; ++i) {
    if (confidence[i] < min_confidence || confidence[i] < best) continue;
    PJ* candidate = proj_list_get(p.ctx, candidates, i);
    if (candidate == nullptr) continue;
    const char* id = proj_get_id_code(candidate, 0);
    char* end = nullptr;
    const long v = id != nullptr ? std::strtol(id, &end, 10) : 0;
    proj_destroy(candidate);
    if (id == nullptr || end == id || *end != '\0' || v <= 0 || v > INT32_MAX) continue;
    // Candidates come best first: a second one at the same rating leaves
    // the system without a code rather than with a guessed one.
    if (confidence[i] == best) {
      ambiguous = true;
      continue;
    }
    best = confidence[i];
    found = static_cast<int32_t>(v);
    ambiguous = false;
  }
  proj_int_list_destroy(confidence);
  proj_list_destroy(candidates);
  return ambiguous ? 0 : found;
}

// The same handle or identical text settles the answer without the lock. Otherwise PROJ compares
// the definitions, ignoring the axis order of geographic systems, so latitude-first and
// longitude-first forms of one system are equal.
int xfm_coordsys_eq(const XfmCoordSys* a, const XfmCoordSys* b) {
  if (!live(a) || !live(b)) return 0;
  if (a == b || a->text == b->text) return 1;
  Proj& p = proj();
  std::lock_guard<std::mutex> lock(p.mutex);
  return proj_is_equivalent_to_with_ctx(p.ctx, a->pj, b->pj, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS)
             ? 1
             : 0;
}

int xfm_projcs_p(const XfmCoordSys* cs) { return live(cs) && cs->kind == Kind::projected ? 1 : 0; }

int xfm_geogcs_p(const XfmCoordSys* cs) { return live(cs) && cs->kind == Kind::geographic ? 1 : 0; }

// A geographic system is its own answer. The result is borrowed from cs and must not be deleted or
// outlive it.
const XfmCoordSys* xfm_projcs_geogcs(const XfmCoordSys* cs) {
  if (!live(cs)) return nullptr;
  if (cs->kind == Kind::geographic) return cs;
  if (cs->kind == Kind::projected) return cs->geog.get();
  return nullptr;
}

int xfm_geogcs_eq(const XfmCoordSys* a, const XfmCoordSys* b) {
  return xfm_geogcs_p(a) && xfm_geogcs_p(b) ? xfm_coordsys_eq(a, b) : 0;
}

// Null for a projected system; go through xfm_projcs_geogcs first to reach its angular unit.
const XfmUnit* xfm_geogcs_unit(const XfmCoordSys* cs) {
  return xfm_geogcs_p(cs) && cs->hasUnit ? &cs->unit : nullptr;
}

const XfmUnit* xfm_projcs_unit(const XfmCoordSys* cs) {
  return xfm_projcs_p(cs) && cs->hasUnit ? &cs->unit : nullptr;
}

// Zero is no usable factor, so a caller must check it before dividing, as xfm_generate_horizon
// does.
double xfm_unit_factor(const XfmUnit* unit) { return unit ? unit->factor : 0.0; }

const char* xfm_unit_name(const XfmUnit* unit) { return unit ? unit->name.c_str() : ""; }

}  // extern "C"

// Fills both strings or neither: they are cleared first and assigned only once both exports have
// succeeded. Both pointers must be non-null.
bool vak::crs::describeForReaders(const XfmCoordSys* cs, std::string* wkt, std::string* projString) {
  wkt->clear();
  projString->clear();
  if (!live(cs)) return false;
  Proj& p = proj();
  std::lock_guard<std::mutex> lock(p.mutex);
  const char* w = proj_as_wkt(p.ctx, cs->pj, PJ_WKT1_GDAL, nullptr);
  const char* s = proj_as_proj_string(p.ctx, cs->pj, PJ_PROJ_4, nullptr);
  if (w == nullptr || s == nullptr) return false;
  *wkt = w;
  *projString = s;
  return true;
}
