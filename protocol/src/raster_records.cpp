// Helpers of the raster value records that need no peer.
#include "protocol/raster_records.h"

#include <cstring>

#include "svrsys/status.h"

// Clears every field except the raster pointer, so a record can be reused without attaching its
// raster again.
int VKS_initialize_rasterattr(RASTERATTR* a) {
  if (a == nullptr) return vak::VK_INVALID_POINTER;
  RASTER* kept = a->raster;
  *a = RASTERATTR{};
  a->raster = kept;
  return 0;
}

int VKS_rasterattr_ok(const RASTERATTR* a) {
  if (a == nullptr) return vak::VK_INVALID_POINTER;
  // The search is limited to the array's size, so an unterminated description is detected without
  // reading past it.
  if (a->raster == nullptr ||
      std::memchr(a->raster->description, '\0', sizeof a->raster->description) == nullptr)
    return vak::VK_INVALID_RASTERATTR_OBJECT;
  // Zero passes; just negative values make the record invalid.
  if (a->band_count < 0 || a->tile_width < 0 || a->tile_height < 0 || a->band_width < 0 ||
      a->band_height < 0 || a->max_level < 0)
    return vak::VK_INVALID_RASTERATTR_OBJECT;
  return 0;
}

int VKS_rasbandinfo_get_tile_origin(const RASTERBAND* band, const FgCoordRef* coordref, double* x,
                                    double* y) {
  if (band == nullptr || x == nullptr || y == nullptr) return vak::VK_INVALID_POINTER;
  *x = 0.0;
  *y = 0.0;
  // The outputs are already 0 at this point, so a caller that ignores the error sees a defined
  // origin. The reference is tested for presence alone and does not affect the numbers.
  if (coordref == nullptr) return vak::VK_NO_COORDREF;
  *x = band->block_origin_x;
  *y = band->block_origin_y;
  return 0;
}
