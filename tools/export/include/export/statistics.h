// The statistics scan of an open export file: feature statistics of the
// spatial column into a LAYER_STATS record and raster statistics of the
// raster column into the handle, listing each record as asked.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "export/raster_stats.h"  // VKX_RASCOL_STATS

struct vakxfile;

// Detail flags of the scan.
inline constexpr unsigned VKX_LIST_BOTH = 1;        // -s and -a together
inline constexpr unsigned VKX_LIST_SHAPES = 2;      // features and raster values
inline constexpr unsigned VKX_LIST_ATTRIBUTES = 8;  // attribute values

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
