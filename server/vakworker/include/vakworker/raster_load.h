// The raster that arrives with an inserted or updated row: its description,
// colour map and tile buffers read from the channel, the raster and its
// bands created or found, the tiles stored (merged into the stored ones for
// a mosaic, the band tile mask kept), the pyramid built and the raster id
// put into the row. The caller keeps the transaction (raster_write_begin
// and raster_write_end): outside a user transaction the whole row, raster
// and all, is one transaction of its own, rolled back whole on failure (and
// by the database when the worker dies halfway); inside one, it is part of
// it, and on failure the caller uses the outputs to delete what was made and
// to restore what was hidden.
//
// Invariants:
// - Tiles are accepted only for the bands the load answered with, at level
//   0 and inside the raster's level-0 tile window; a tile of another band,
//   level or place, or whose stored form is longer than a tile of the band
//   can be, ends the load and nothing more of it is stored.
// - The description is checked before anything is made: tile and raster
//   sizes, band count, pixel type, compression and quality, levels, extent
//   and colour map; every length read from the client is bounded.
// - Loads hide before they replace: a merged tile's stored form is hidden
//   (band id negated) and the old pyramid levels are hidden, never deleted,
//   until the caller settles the row.
// - The outputs say how far the load got (the tiles stored where none was,
//   the mask as read, whether the old levels were hidden and the new ones
//   begun), so an undo touches only what the load changed, whatever was
//   committed or rolled back before it runs.
// - Nothing of a load is committed before its row: every statement of the
//   raster, its bands, tiles, masks and levels waits for the end of the
//   row's transaction, so another session sees the raster as it was before
//   the row or as the row left it, never a part.
// - A raster the load makes is stored marked as named by no row
//   (raster_flags = raster_id); the caller clears the mark in the row's
//   own transaction (`raster_load_named`). With the row's transaction whole
//   the mark is never seen committed; it stays for the rasters of older
//   releases and for a row cleared of its raster (the table's guard).
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "dbcatalog/raster_tiles.h"
#include "protocol/channel.h"

struct server_handle;
struct server_stream;
struct RASTER_BITMAP;

enum class raster_load_kind : int32_t { kNone = 0, kPyramid = 1, kMosaic = 2, kNewRaster = 3 };

// A level-0 tile of a band.
struct raster_load_place {
  int32_t band_id = 0;
  int32_t row = 0;
  int32_t column = 0;
};

// What the load leaves for its caller.
struct raster_load_outputs {
  raster_load_outputs() = default;
  ~raster_load_outputs();
  raster_load_outputs(const raster_load_outputs&) = delete;
  raster_load_outputs& operator=(const raster_load_outputs&) = delete;

  int32_t rastercolumn_id = 0;                          // once the bands are settled
  int32_t raster_id = 0;                                // the raster written into the row
  std::vector<RASTERBAND> old_bands;                    // update: the bands the row's raster had
  int32_t mosaic = 0;                                   // 1 when merged into an existing raster
  VK_TILE_WINDOW window{2147483647, 2147483647, 0, 0};  // mosaic: the new data's tiles
  int32_t overlap = 1;                                  // mosaic: 0 when disjoint from the old window
  RASTER_BITMAP* previous_mask = nullptr;  // mosaic: the band tile mask as read, null for none (owned)
  int32_t mask_changed = 0;                // mosaic: 1 once the load began to write the mask
  std::vector<raster_load_place> hidden;   // mosaic: level-0 tiles hidden to be replaced
  std::vector<raster_load_place> fresh;    // mosaic: level-0 tiles stored where none was
  int32_t pyramid_hidden = 0;              // 1 once the old levels began to be hidden
  int32_t pyramid_built = 0;               // 1 once the new levels began to be stored
  int32_t pyramid_only = 0;                // update: a pyramid rebuild
  raster_load_kind kind = raster_load_kind::kNone;
  int32_t raster_created = 0;  // 1 when the load made a new raster row (stored marked unnamed)
};

// Merges the decoded old tile into the decoded new one: new pixels whose
// mask bit is clear take the old pixel when it is valid. p pixel bytes, m
// mask bytes. 0, or -1 for lengths that fit neither form.
int raster_tile_merge(const unsigned char* old_tile, int32_t old_length, unsigned char* new_tile,
                      int32_t* new_length, int32_t tile_width, int32_t tile_height, int32_t bits_per_pixel,
                      int32_t p, int32_t m);
// Copies count pixels from index on. 0; -1 for a depth other than 1..7 or
// a multiple of 8.
int raster_pixel_copy(unsigned char* target, const unsigned char* source, int32_t index,
                      int32_t bits_per_pixel, int32_t count);

// One raster write of the worker (a row with its raster, a raster or band
// delete): outside a user transaction it opens a unit of the connection
// (DB_trans_unit_start), so every step from its first tile to its last is
// one transaction; inside a user transaction (or a unit already open) it
// opens nothing and the write is part of that transaction. `open` tells
// whether this write opened the unit: a failure's rollback then undoes all
// of the write, and no undo is needed.
struct raster_write_unit {
  bool open = false;
};
// 0, or -51 when what was pending before could not be committed.
int raster_write_begin(server_handle* handle, raster_write_unit* unit);
// Ends the unit this write opened: commits it when `rc` is 0, rolls it back
// otherwise; nothing when it opened none. `rc`, or -51 for a failed commit
// (the write is then rolled back).
int raster_write_end(server_handle* handle, raster_write_unit* unit, int rc);

// After the row failed: removes what the load made and shows again what it
// hid. `failure` is the row's status. The first failing step's code, else 0.
int raster_load_undo(server_stream* stream, raster_load_outputs* out, int failure);
// After the row succeeded: deletes what the load hid. The first failing
// step's code, else 0.
int raster_load_finish(server_stream* stream, raster_load_outputs* out);
// Once the row holds the raster the load made: its unnamed mark cleared,
// not committed (it goes with the row). 0 when the load made no raster;
// else 0 or the code (the connection's error record holds the detail).
int raster_load_named(server_stream* stream, const raster_load_outputs* out);

// The streaming paths (README, "Failure and reply"): they write to the
// client's channel themselves while they work.
namespace vak::worker::streaming {

// Reads and stores the raster of the stream's row. row_column and row_id
// name the updated row (row_column null for an insert: no raster is looked
// up). 0 or a negative status; -51 is also written to the channel after a
// tile failure.
int S_read_and_insert_raster(CHANL_IO* channel, server_stream* stream, raster_load_outputs* out,
                             const char* row_column, int32_t row_id);
// A raster announced for a row that is not stored (a buffered row after a
// failure): its column id, description and colour map are read and dropped
// and `code` is answered as the load's status, so the client sends no tiles.
// 0 or -10.
int raster_load_refuse(CHANL_IO* channel, int code);

}  // namespace vak::worker::streaming
