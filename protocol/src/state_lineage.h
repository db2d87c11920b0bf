// The lineage buffer of a STATE, as both record encodings carry it: a first
// varLONG giving the number of bytes behind it, then the ancestors' ids as
// varLONGs. Shared by the native and the XDR record codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/records.h"
#include "protocol/varlong.h"

namespace vak::lineage {

// Bytes of a lineage buffer: its first varLONG B and the B bytes behind it;
// 0 for none, -1 for a buffer whose first value is damaged.
inline int64_t lineage_size(const STATE& s) {
  if (s.lineage == nullptr) return 0;
  int32_t b = 0;
  const unsigned char* behind = VKS_decode_varLONG(s.lineage, &b);
  if (behind == nullptr || b < 0) return -1;
  return static_cast<int64_t>(behind - s.lineage) + b;
}

// Whether a received lineage holds what it claims: its first value is the
// number of bytes behind it, and those bytes are exactly `count` varLONGs.
inline bool lineage_consistent(std::span<const uint8_t> buf, int32_t count) {
  int32_t b = 0;
  size_t k = vak::varlong::decode(buf, b);
  if (k == 0 || b < 0 || k + static_cast<size_t>(b) != buf.size() || count < 0) return false;
  if (count == 0) return b == 0;
  std::vector<int32_t> ids;
  return vak::varlong::decodeArray(buf.subspan(k), static_cast<size_t>(count), ids) == static_cast<size_t>(b);
}

}  // namespace vak::lineage
