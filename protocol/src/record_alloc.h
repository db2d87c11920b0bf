// Allocation helpers shared by the native and the XDR record readers: what a
// reader hands out is malloc'd, because callers free it with the records'
// own free operations.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/records.h"
#include "svrsys/status.h"

namespace vak::record_alloc {

// A malloc'd copy of `v` (null for an empty one; `ok` false when out of memory).
template <class T>
T* malloc_copy(const std::vector<T>& v, bool& ok) {
  ok = true;
  if (v.empty()) return nullptr;
  T* p = static_cast<T*>(std::malloc(v.size() * sizeof(T)));
  if (p == nullptr) {
    ok = false;
    return nullptr;
  }
  std::memcpy(static_cast<void*>(p), v.data(), v.size() * sizeof(T));
  return p;
}

// Hands out a received raster constraint: its band list and the record itself
// in malloc'd memory. 0, or -999 (nothing handed out) when memory runs out.
inline int publish_rasconstraint(RASCONSTRAINT r, const std::vector<int32_t>& bands, RASCONSTRAINT** out) {
  bool ok;
  r.band_numbers = malloc_copy(bands, ok);
  if (!ok) return vak::VK_NO_MEMORY;
  auto* record = static_cast<RASCONSTRAINT*>(std::malloc(sizeof(RASCONSTRAINT)));
  if (record == nullptr) {
    std::free(r.band_numbers);
    return vak::VK_NO_MEMORY;
  }
  *record = r;
  *out = record;
  return 0;
}

}  // namespace vak::record_alloc
