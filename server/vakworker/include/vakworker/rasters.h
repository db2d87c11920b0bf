// Rasters and raster bands of a raster column: creation (ids from the shared
// segment), deletion, reads and lists, attaching a band to a raster and
// detaching it, the band's statistics and histogram over its stored, valid
// pixels, and its colour map. The raster load and the tile query use the
// same services.
//
// Raster and band ids: each raster column has its own sequences in the
// shared segment, seeded on first use from the largest id stored (at least
// the column's minimum raster id). An id goes back only when it was the last
// one handed out.
#pragma once

#include <cstdint>

#include "base/records.h"

struct server_handle;
struct RASTERBAND_STATS;

// --- raster and band ids --------------------------------------------------------
// The next raster (band) id of the column, or a negative status.
int raster_id_take(server_handle* handle, const RASTERCOLUMN* column, int32_t* raster_id);
int raster_id_return(server_handle* handle, const RASTERCOLUMN* column, int32_t raster_id);
int rasterband_id_take(server_handle* handle, const RASTERCOLUMN* column, int32_t* band_id);
int rasterband_id_return(server_handle* handle, const RASTERCOLUMN* column, int32_t band_id);

// --- rasters -------------------------------------------------------------------
// column may be null (then read by raster->rastercolumn_id). Fills
// raster->raster_id. Inside a user transaction nothing is committed.
// -237 when no raster id is left. unnamed stores the raster marked as held
// by no row (DB_raster_def_insert_unnamed): a raster made for a row.
int raster_create(server_handle* handle, RASTER* raster, const RASTERCOLUMN* column, bool unnamed = false);
// A raster (its bands, tiles and objects with it) or a band (its tiles and
// objects) is deleted in one transaction: committed at once outside a user
// transaction, part of it inside one (its rollback brings all back).
int raster_delete(server_handle* handle, int32_t rastercolumn_id, int32_t raster_id);
int raster_get_info(server_handle* handle, int32_t rastercolumn_id, int32_t raster_id, RASTER* out);
// Attaches the band to the raster (band's raster id = raster id); column
// may be null. Detach sets the band's raster id to its negative (the band
// stays, with its tiles); -229 when the band is not the raster's.
int raster_add_band(server_handle* handle, int32_t rastercolumn_id, int32_t band_id, int32_t raster_id,
                    const RASTERCOLUMN* column);
int raster_drop_band(server_handle* handle, int32_t rastercolumn_id, int32_t band_id, int32_t raster_id);

// --- bands ---------------------------------------------------------------------
// Checks a band description before it is stored or used to size buffers:
// width and height at least 1, tile sizes 1 .. 65535 whose tile fits an
// int32, a pixel type the server can read, a compression type 0, 1 or 2,
// an interpolation 0 .. 3. 0 or -66.
int rasterband_check(const RASTERBAND* band);
// column may be null (then read by band->rastercolumn_id). Fills
// band->rasterband_id. With band flag 0x2000 and colormap_size > 0 the
// colour map is stored first (its first four bytes its big-endian length).
// -236 when no band id is left.
int rasterband_create(server_handle* handle, RASTERBAND* band, const RASTERCOLUMN* column,
                      const unsigned char* colormap, int32_t colormap_size);
// band->statistics, when set, points to a RASTERBAND_STATS whose bin
// function, bin count and breaks are the request; with band flag 0x8000 the
// statistics are computed and stored. With band flag 0x2000 and
// colormap_size > 0 the colour map is replaced.
int rasterband_alter(server_handle* handle, RASTERBAND* band, const unsigned char* colormap,
                     int32_t colormap_size);
int rasterband_delete(server_handle* handle, int32_t rastercolumn_id, int32_t band_id);
int rasterband_get_info(server_handle* handle, int32_t rastercolumn_id, int32_t band_id, RASTERBAND* out);
// raster_id 0 or less: every band of the column. *bands is malloc'ed for
// the caller (null for none).
int rasterband_get_list(server_handle* handle, int32_t rastercolumn_id, int32_t raster_id, RASTERBAND** bands,
                        int32_t* count);
// The stored object's bytes (malloc'ed for the caller) and their length;
// -4 when the band has none.
int rasterband_get_stats(server_handle* handle, int32_t rastercolumn_id, int32_t band_id,
                         unsigned char** bytes, int32_t* length);
int rasterband_get_colormap(server_handle* handle, int32_t rastercolumn_id, int32_t band_id,
                            unsigned char** bytes, int32_t* length);
// The statistics of the band's valid level-0 pixels into stats (bin
// function and count as requested; the histogram malloc'ed for the caller).
// Bin counts 1 .. 256 (bin function 5: 2 .. 256, with bin count - 1
// breaks): else -66. -316 unknown compression; -66 a pixel type without a
// reader; -1 a stored tile of impossible length or stats already holding a
// histogram.
int rasterband_compute_stats(server_handle* handle, const RASTERBAND* band, RASTERBAND_STATS* stats);
// The band's first pixel in its tile grid: pixel offsets in the first tile
// and that tile's column and row (all 0 for an empty extent).
int rasterband_grid_offsets(const RASTERBAND* band, int32_t* px, int32_t* py, int32_t* tile_column,
                            int32_t* tile_row);

namespace vak::raster {
// The histogram bin of a valid value under the statistics' bin function and
// bin count (and breaks, function 5), clamped into 0 .. bin count - 1; -1
// when the bin function counts nothing. Linear and logarithmic bins of a
// band of one value all go to bin 0.
int32_t histogram_bin(const RASTERBAND_STATS& stats, double value);
}  // namespace vak::raster
