// Serialized band statistics: every number big-endian, written field by
// field whatever the host order.
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "protocol/raster_bitmap.h"
#include "svrsys/status.h"

namespace {

// Packs a band's statistics into one allocated block that starts with its own total length, and
// reads that length back. Shifts pick the bytes from the highest down, so host byte order does not
// matter. The block holds a 44-byte head, then the bin breaks if the bin function is explicit,
// then the histogram.
void put_be32(unsigned char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(u >> (8 * (3 - k)));
}

void put_be_double(unsigned char* p, double v) {
  const auto u = std::bit_cast<uint64_t>(v);
  for (int k = 0; k < 8; ++k) p[k] = static_cast<unsigned char>(u >> (8 * (7 - k)));
}

}  // namespace

int VKS_rasterband_serialize_stats(const RASTERBAND_STATS* stats, unsigned char** bytes, int32_t* length) {
  if (stats == nullptr || bytes == nullptr || length == nullptr || stats->histogram == nullptr)
    return vak::VK_INVALID_POINTER;
  const bool breaks = stats->bin_function == vak::raster::kBinFunctionExplicit;
  if (breaks && stats->bin_breaks == nullptr) return vak::VK_INVALID_POINTER;
  const int64_t n = stats->bin_count;
  // With n bins there are n - 1 breaks, so three explicit bins take 44 + 16 + 24 = 84 bytes, the
  // same as 36 + 16 * 3. The 64-bit arithmetic lets the limit check below see an oversized total
  // before it is narrowed.
  const int64_t total = breaks ? 36 + 16 * n : 44 + 8 * n;
  if (n < 1 || total > INT32_MAX) return vak::VK_INVALID_PARAM_VALUE;
  auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total)));
  if (out == nullptr) return vak::VK_NO_MEMORY;
  put_be_double(out + 4, stats->minimum);
  put_be_double(out + 12, stats->maximum);
  put_be_double(out + 20, stats->mean);
  put_be_double(out + 28, stats->std_dev);
  put_be32(out + 36, stats->bin_function);
  put_be32(out + 40, stats->bin_count);
  unsigned char* p = out + 44;
  if (breaks)
    for (int64_t i = 0; i + 1 < n; ++i, p += 8) put_be_double(p, stats->bin_breaks[i]);
  for (int64_t i = 0; i < n; ++i, p += 8) put_be_double(p, stats->histogram[i]);
  put_be32(out, static_cast<int32_t>(total));
  *bytes = out;
  *length = static_cast<int32_t>(total);
  return 0;
}

// Needs at least four readable bytes; 00 00 00 54 gives 84.
int32_t VKS_rasterband_get_serialized_length(const unsigned char* bytes) {
  if (bytes == nullptr) return 0;
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u = (u << 8) | bytes[k];
  return static_cast<int32_t>(u);
}
