// The tile record of a raster load, and helpers of the raster value records
// that need no peer: clearing a RASTERATTR for filling, its validity check,
// and a band's tile origin. The client library and the export-file reader
// both use them.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"

// One tile of a raster as it is loaded: the band's number within the
// raster, its band types word, row, column, pyramid level, the stored form
// (`length` bytes at `data`) and the pixel count of a tile.
struct RASTILE {
  int32_t band_number;
  int32_t band_types;
  int32_t row;
  int32_t column;
  int32_t level;
  unsigned char* data;
  int32_t length;
  int32_t pixel_count;
};

// Clears a raster value record for filling: every field 0, its RASTER
// pointer kept. 0; -65 for null.
int VKS_initialize_rasterattr(RASTERATTR* attribute);
// 0 when the record can be used: it points at its RASTER record, whose
// description ends inside its room, and its counts and sizes are not
// negative. -65 for null; -297 otherwise.
int VKS_rasterattr_ok(const RASTERATTR* attribute);

// The corner the band's tiles are counted from, in the raster column's
// coordinates: the band's block origin. -278 when `coordref` is null (a
// raster column without a coordinate reference has no map units).
int VKS_rasbandinfo_get_tile_origin(const RASTERBAND* band, const FgCoordRef* coordref, double* x, double* y);
