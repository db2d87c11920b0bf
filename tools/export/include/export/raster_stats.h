// Raster statistics kept while a raster's tiles are read, band lists, and
// the folding of a raster's bands into its RASTERATTR.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"
#include "protocol/raster_records.h"  // RASTILE

// Per-raster tile statistics (a block of the export-file handle).
struct VKX_RASTER_STATS {
  int32_t rastercolumn_id;
  int32_t raster_id;
  int32_t band_count;
  int32_t tile_width;
  int32_t tile_height;
  int32_t bit_depth;   // pixel type / 8
  int32_t tile_count;  //
  double size_sum;     // bytes of all tiles counted
  int32_t largest;     // 0 after init
  int32_t smallest;    // 2147483647 after init
  double average;      // size_sum / tile_count after finish
  int32_t further[3];  // kept for the inspection tool: 2147483647, 0, 0 after init
};

// Raster column statistics of one statistics scan (a block of the
// export-file handle; the scan is export/statistics.h).
struct VKX_RASCOL_STATS {
  int32_t rastercolumn_id;
  int32_t max_raster_id, min_raster_id;
  int32_t images, nil_images;
  int32_t total_bands, max_bands, min_bands;
  double avg_bands;
  int32_t band_width_sum, band_height_sum;
  int32_t max_band_width, min_band_width, max_band_height, min_band_height;
  double avg_band_width, avg_band_height;
  int32_t total_tiles, max_tiles, min_tiles;
  double avg_tiles;
  int32_t depth_sum, max_depth, min_depth;
  double avg_depth;
  int32_t tile_width_sum, tile_height_sum;
  int32_t max_tile_width, min_tile_width, max_tile_height, min_tile_height;
  double avg_tile_width, avg_tile_height;
  int32_t tile_bytes, max_tile_size, min_tile_size;
  double avg_tile_size;
  double minx, miny, maxx, maxy;
};

// The check of a RASTERATTR (VKS_rasterattr_ok, protocol/raster_records.h):
// 0; -65 for none; -297 for one that cannot be used.
int VKX_rasterattr_ok(const RASTERATTR* attr);

// Copies identifiers and sizes and resets the counters: 0; -65 without a
// block; the RASTERATTR check's status.
int VKX_raster_stats_init(VKX_RASTER_STATS* stats, const RASTERATTR* attr);
// 0; -65; -227 (raster column id not above 0); -229 (raster id not above
// 0); -246 (band count not above 0).
int VKX_raster_stats_check(const VKX_RASTER_STATS* stats);
// Counts one tile of `tile->length` bytes: 0 or the check's status.
int VKX_raster_stats_add_tile(VKX_RASTER_STATS* stats, const RASTILE* tile);
// The average tile size once tiles were counted: 0 or the check's status.
int VKX_raster_stats_finish(VKX_RASTER_STATS* stats);

// One allocation of `count` band pointers followed by `count` RASTERBAND
// records, pointer i aimed at record i, each record initialised. The block is
// sized from its contents. 0 (also for count <= 0, with *list null and
// nothing allocated); -65 without list; -13. Release with
// VKX_rasterband_list_free, which frees the block only: a caller that hangs
// a bin-function request on a listed band (the client library's
// VK_rasbandinfo_set_bin_function) clears it before (the decoder leaves the
// field null).
int VKX_rasterband_list_alloc(int count, RASTERBAND*** list);
void VKX_rasterband_list_free(RASTERBAND** list, int count);
// A band record cleared for decoding.
void VKX_initialize_rasbandinfo(RASTERBAND* band);

// Folds the raster's bands (attr->band_count of them) into the RASTERATTR
// (and the raster column id into its RASTER): 0; -65; -296 when two bands
// differ in size, tiles, envelope, tile origin, pixel type, compression or
// pyramid settings; a tile-origin status other than -278 (which means no
// coordinate reference: origin (0, 0) and no origin comparison).
int VKX_rasterattr_from_bands(RASTERATTR* attr, RASTERBAND* const* bands, const FgCoordRef* coordref);
