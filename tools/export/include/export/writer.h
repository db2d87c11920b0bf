// The write side of the format: what a writer of export files (and the
// tests' fixture writer) puts on a volume stream opened in write mode.
//
//   VKXVOL_create(&v, name, volume_size, VKXVOL_WRITE, buffer_size, owner);
//   VKXVOL_set_header(v, &header);
//   8.x: VKX_write_tag(v, 16), VKXVOL_coordref(v, cr), VKX_write_tag(v, 256),
//        VKXVOL_layer(v, layer), VKX_write_tag(v, 1), VKXVOL_column_defs(...),
//        VKX_write_tag(v, 65536)
//   3.0: VKXVOL_layer_old, VKXVOL_coordref_old, VKXVOL_column_defs
//   then VKX_write_record per record, and VKXVOL_free.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "export/volume.h"
#include "protocol/compressed_feature.h"

// A raster value as it is written: the raster element's fields, its bands
// and its tiles (band by band, row by row, tile by tile).
struct VKX_RASTER_VALUE {
  int32_t raster_id = 0;
  char description[64] = "";
  int32_t tiles_per_row = 0;
  int32_t tile_rows = 0;
  int32_t further[2] = {0, 0};
  std::vector<RASTERBAND> bands;
  std::vector<std::vector<unsigned char>> tiles;
};

// The header of an 8.1.2 file of the final variant, its property bytes
// zero: what a writer of this release sets (VKXVOL_set_header) before it
// changes a property.
VKX_HEADER VKX_header_812();

// One section tag: 0 or -1.
int VKX_write_tag(VKXVOL* v, int32_t tag);
// One record: the null indicators (1 NULL), then each present value by its
// column's type (the value buffers as the reader fills them; a shape
// column's value is ignored, `feature` is written; a raster column's value
// is ignored, `raster` is written after the other columns). 0; -1; -65 for a
// missing value, feature or raster; -53 for an unknown column type.
int VKX_write_record(VKXVOL* v, int16_t count, const COLUMN_DEF* defs, const int16_t* indicators,
                     void* const* values, COMPRESSED_FEATURE* feature, const VKX_RASTER_VALUE* raster);
