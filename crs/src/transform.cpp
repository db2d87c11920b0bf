// Coordinate operations between systems, run in a PROJ context of the
// calling thread.
//
// PROJ objects must not be shared between threads, so every thread keeps its
// own context and a small cache of the operations it has built, keyed by the
// serial numbers of the two systems (serials are never reused, so an entry
// can never answer for a released handle whose memory was reused). The
// systems' CRS objects are cloned into the thread's context under the shared
// context's lock; building and running the operation needs no lock.

#include "crs/transform.h"

#include <proj.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "coordsys_internal.h"

using vak::crs::detail::Kind;
using vak::crs::detail::live;

namespace {

constexpr uint32_t kTranMagic = 0x4e52544d;  // "MTRN"

class ThreadProj {
 public:
  ThreadProj() : ctx_(proj_context_create()) {
    if (ctx_ != nullptr) proj_log_level(ctx_, PJ_LOG_NONE);
  }
  ThreadProj(const ThreadProj&) = delete;
  ThreadProj& operator=(const ThreadProj&) = delete;
  ~ThreadProj() {
    clear();
    if (ctx_ != nullptr) proj_context_destroy(ctx_);
  }

  PJ_CONTEXT* ctx() const { return ctx_; }

  // The operation from `src` to `dst` with longitude/easting first, built on
  // first use; null when PROJ knows none.
  PJ* operation(const XfmCoordSys* src, const XfmCoordSys* dst) {
    if (ctx_ == nullptr || !live(src) || !live(dst)) return nullptr;
    const auto key = std::make_pair(src->serial, dst->serial);
    if (auto it = ops_.find(key); it != ops_.end()) return it->second;
    if (ops_.size() >= kCacheLimit) clear();
    PJ* a = vak::crs::detail::cloneInto(ctx_, src);
    PJ* b = vak::crs::detail::cloneInto(ctx_, dst);
    PJ* op = nullptr;
    if (a != nullptr && b != nullptr) {
      PJ* raw = proj_create_crs_to_crs_from_pj(ctx_, a, b, nullptr, nullptr);
      if (raw != nullptr) {
        op = proj_normalize_for_visualization(ctx_, raw);
        proj_destroy(raw);
      }
    }
    if (a != nullptr) proj_destroy(a);
    if (b != nullptr) proj_destroy(b);
    // A failure is cached too, so that a hopeless pair is not rebuilt per part.
    ops_.emplace(key, op);
    return op;
  }

 private:
  static constexpr size_t kCacheLimit = 32;

  void clear() {
    for (auto& [key, op] : ops_)
      if (op != nullptr) proj_destroy(op);
    ops_.clear();
  }

  PJ_CONTEXT* ctx_;
  std::map<std::pair<uint64_t, uint64_t>, PJ*> ops_;
};

ThreadProj& threadProj() {
  thread_local ThreadProj tp;
  return tp;
}

// Runs `op` over the pairs in place; points PROJ cannot convert keep their
// input and are not counted.
int32_t run(const XfmCoordSys* src, const XfmCoordSys* dst, int32_t n, double* xy) {
  if (n <= 0 || xy == nullptr) return 0;
  ThreadProj& tp = threadProj();
  PJ* op = tp.operation(src, dst);
  if (op == nullptr) return 0;
  int32_t converted = 0;
  for (int32_t i = 0; i < n; ++i) {
    double* p = xy + 2 * static_cast<size_t>(i);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
    PJ_COORD c = proj_coord(p[0], p[1], 0.0, 0.0);
    proj_errno_reset(op);
    PJ_COORD r = proj_trans(op, PJ_FWD, c);
    if (proj_errno(op) != 0 || !std::isfinite(r.xy.x) || !std::isfinite(r.xy.y) || r.xy.x == HUGE_VAL)
      continue;
    p[0] = r.xy.x;
    p[1] = r.xy.y;
    ++converted;
  }
  return converted;
}

}  // namespace

struct XfmGeogTran {
  uint32_t magic = kTranMagic;
  vak::crs::CoordSysPtr first;
  vak::crs::CoordSysPtr second;

  XfmGeogTran() = default;
  XfmGeogTran(const XfmGeogTran&) = delete;
  XfmGeogTran& operator=(const XfmGeogTran&) = delete;
  ~XfmGeogTran() { magic = 0; }
};

extern "C" {

XfmGeogTran* xfm_geogtran_create(const XfmCoordSys* from, const XfmCoordSys* to) {
  if (!xfm_geogcs_p(from) || !xfm_geogcs_p(to)) return nullptr;
  auto tran = std::make_unique<XfmGeogTran>();
  tran->first.reset(xfm_coordsys_clone(from));
  tran->second.reset(xfm_coordsys_clone(to));
  if (!tran->first || !tran->second) return nullptr;
  return tran.release();
}

void xfm_geogtran_del(XfmGeogTran* tran) {
  if (xfm_geogtran_p(tran)) std::unique_ptr<XfmGeogTran> owned(tran);
}

int xfm_geogtran_p(const XfmGeogTran* tran) { return tran != nullptr && tran->magic == kTranMagic ? 1 : 0; }

const XfmCoordSys* xfm_geogtran_geogcs1(const XfmGeogTran* tran) {
  return xfm_geogtran_p(tran) ? tran->first.get() : nullptr;
}

const XfmCoordSys* xfm_geogtran_geogcs2(const XfmGeogTran* tran) {
  return xfm_geogtran_p(tran) ? tran->second.get() : nullptr;
}

int32_t xfm_proj_to_geog(const XfmCoordSys* projcs, int32_t n, double* xy) {
  if (!xfm_projcs_p(projcs)) return 0;
  return run(projcs, xfm_projcs_geogcs(projcs), n, xy);
}

int32_t xfm_geog_to_proj(const XfmCoordSys* projcs, int32_t n, double* xy) {
  if (!xfm_projcs_p(projcs)) return 0;
  return run(xfm_projcs_geogcs(projcs), projcs, n, xy);
}

int32_t xfm_geog1_to_geog2(const XfmGeogTran* tran, int32_t n, double* xy, void* reserved) {
  if (!xfm_geogtran_p(tran) || reserved != nullptr) return 0;
  return run(tran->first.get(), tran->second.get(), n, xy);
}

int32_t xfm_geog2_to_geog1(const XfmGeogTran* tran, int32_t n, double* xy, void* reserved) {
  if (!xfm_geogtran_p(tran) || reserved != nullptr) return 0;
  return run(tran->second.get(), tran->first.get(), n, xy);
}

// The horizon is the system's declared area of use (the whole world when it
// declares none), in its geographic unit. An area across the antimeridian
// becomes two boxes. Boxes narrower than a full turn ask for copies one turn
// west and east, so that longitudes written beyond +-180 still find them.
XfmHorizon* xfm_generate_horizon(const XfmCoordSys* projcs) {
  if (!xfm_projcs_p(projcs)) return nullptr;
  const double f = xfm_unit_factor(xfm_geogcs_unit(xfm_projcs_geogcs(projcs)));
  if (!(f > 0.0) || !std::isfinite(f)) return nullptr;
  double west = -180.0, south = -90.0, east = 180.0, north = 90.0;
  if (!vak::crs::detail::areaOfUse(projcs, &west, &south, &east, &north) || !(south < north)) {
    west = -180.0, south = -90.0, east = 180.0, north = 90.0;
  }
  struct Box {
    double w, e;
  };
  std::vector<Box> boxes;
  if (west <= east) {
    boxes.push_back({west, east});
  } else {
    boxes.push_back({west, 180.0});
    boxes.push_back({-180.0, east});
  }
  const size_t k = boxes.size();
  const size_t bytes = k * sizeof(XfmHorizon) + k * 4 * sizeof(double);
  auto* list = static_cast<XfmHorizon*>(std::malloc(bytes));
  if (list == nullptr) return nullptr;
  auto* coords = reinterpret_cast<double*>(list + k);
  const double scale = (std::numbers::pi / 180.0) / f;
  for (size_t i = 0; i < k; ++i) {
    double* c = coords + 4 * i;
    c[0] = boxes[i].w * scale;
    c[1] = south * scale;
    c[2] = boxes[i].e * scale;
    c[3] = north * scale;
    list[i].count = i == 0 ? static_cast<int32_t>(k) : 0;
    list[i].status = 0;
    list[i].kind = 1;
    list[i].replicate = boxes[i].e - boxes[i].w >= 360.0 ? 0 : 3;
    list[i].npoints = 2;
    list[i].coords = c;
  }
  return list;
}

void xfm_horizon_del(XfmHorizon* list) { std::free(list); }

}  // extern "C"
