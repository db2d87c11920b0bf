// The statistics scan of an open export file: feature statistics of the
// spatial column into a LAYER_STATS record and raster statistics of the
// raster column into the handle, listing each record as asked.
#pragma once

#include <cstdint>

#include "base/records.h"

struct vakxfile;

// Detail flags of the scan.
inline constexpr unsigned VKX_LIST_BOTH = 1;        // -s and -a together
inline constexpr unsigned VKX_LIST_SHAPES = 2;      // features and raster values
inline constexpr unsigned VKX_LIST_ATTRIBUTES = 8;  // attribute values

// Raster column statistics of one scan.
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

int VKX_rascol_stats_init(VKX_RASCOL_STATS* stats, const RASTERCOLUMN* rc);
int VKX_rascol_stats_check(const VKX_RASCOL_STATS* stats);
int VKX_rascol_stats_add(VKX_RASCOL_STATS* stats, const RASTERATTR* attr,
                         const struct VKX_RASTER_STATS* tiles, int16_t indicator);
int VKX_rascol_stats_finish(VKX_RASCOL_STATS* stats);

// Reads every remaining record once: 0 or a status. A record read failure
// other than the end of the records is printed, the statistics so far are
// finished into out, the failure is stored in the handle (its status, detail
// VKX_STATS_PARTIAL, no texts) and its status is returned.
inline constexpr int VKX_STATS_PARTIAL = 1;
int VK_vakxfile_get_statistics(vakxfile* h, unsigned flags, LAYER_STATS* out);
