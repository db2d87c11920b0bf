// Tile queries of a stream and the raster tile buffers they fill.
#include "vakworker/raster_tiles.h"

#include "dbcatalog/raster_tiles.h"
#include "dbcore/stream.h"
#include "dbdata/tiles.h"
#include "protocol/raster_buffer.h"
#include "rasters/raster_load_services.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/server_handle.h"

namespace {

// Extents are compared exactly, without tolerance: bands of equal size that lie in different
// places do not share a grid.
bool same_grid(const RASTERBAND& a, const RASTERBAND& b) {
  return a.width == b.width && a.height == b.height && a.block_width == b.block_width &&
         a.block_height == b.block_height && a.block_origin_x == b.block_origin_x &&
         a.block_origin_y == b.block_origin_y && a.extent.minx == b.extent.minx &&
         a.extent.miny == b.extent.miny && a.extent.maxx == b.extent.maxx && a.extent.maxy == b.extent.maxy;
}

}  // namespace

// Sets up a tile query: picks the bands, reports the tile grid of the wanted level and hands the
// constraint to the stream. The constraint's window may be changed in place. taken becomes true as
// soon as the stream accepts the constraint, even if starting the query then fails.
int query_raster_tile(server_stream* s, RASCONSTRAINT* c, int32_t* tile_columns, int32_t* tile_rows,
                      std::vector<RASTERBAND>* bands, bool* taken) {
  if (c == nullptr || tile_columns == nullptr || tile_rows == nullptr || bands == nullptr || taken == nullptr)
    return vak::VK_INVALID_POINTER;
  *tile_columns = *tile_rows = 0;
  *taken = false;
  bands->clear();
  server_handle* h = s->owner;
  int32_t rastercolumn_id = 0;
  DB_stream_get_rastercolumn_id(s->stream, &rastercolumn_id);
  if (rastercolumn_id <= 0) return vak::VK_RASCOL_NOEXIST;
  if (const int rc = operation_read_start(h); rc != 0) return rc;
  if (const int rc = load_band_list(h, rastercolumn_id, s->stream_raster_id, bands); rc != 0) return rc;
  if (bands->empty()) return vak::VK_RASTERBAND_NOEXIST;
  // A count without numbers, or numbers without a count, is treated as no bands named, which means
  // all of them.
  const int32_t named = c->band_count > 0 && c->band_numbers != nullptr ? c->band_count : 0;
  const RASTERBAND* single = nullptr;
  // Every named number has to match the sequence of a listed band. single ends up as the last
  // match and is used only when exactly one band is named.
  for (int32_t i = 0; i < named; ++i) {
    const RASTERBAND* found = nullptr;
    for (const RASTERBAND& b : *bands)
      if (b.sequence == c->band_numbers[i]) found = &b;
    if (found == nullptr) return vak::VK_RASTERBAND_SEQUENCE_NOEXIST;
    single = found;
  }
  // Since every name was found, this can only happen when numbers repeat, such as 1, 1, 2 on a
  // raster of two bands.
  if (named > static_cast<int32_t>(bands->size())) {
    VKS_print_debug(stderr, "query_raster_tile: invalid number of bands in query constraint (%d).\n", named);
    return vak::VK_FAILURE;
  }
  // One window of tile numbers serves all bands, so they must share a grid. A single named band
  // needs no partner; with several named, all listed bands are compared, not just the named ones.
  if (named != 1 && bands->size() > 1) {
    for (const RASTERBAND& b : *bands)
      if (!same_grid(b, bands->front())) return vak::VK_RASTERBAND_STATS_MISMATCH;
  }
  const RASTERBAND& reference = named == 1 ? *single : bands->front();
  if (reference.block_width <= 0 || reference.block_height <= 0) return vak::VK_INVALID_PARAM_VALUE;
  // A level beyond the size of an int32 halves every size to 1.
  const int32_t level = c->level < 0 ? 0 : c->level > 31 ? 31 : c->level;
  // The limited level serves only this size calculation; the constraint keeps the level it came
  // with.
  db_rasterband_level_grid(&reference, level, tile_columns, tile_rows);
  int32_t px = 0, py = 0, f = 0, g = 0;
  db_rasterband_tile_offsets(&reference, &px, &py, &f, &g);
  // At level 0 the window counts from the band's first tile and is moved to stored tile numbers:
  // with f = 2, columns 0 to 3 become 2 to 5. Other levels are not moved here, but the stream gets
  // f and g in either case.
  if (c->level == 0 && (f != 0 || g != 0)) {
    c->min_column += f;
    c->max_column += f;
    c->min_row += g;
    c->max_row += g;
  }
  int rc = DB_stream_set_raster_constraint(s->stream, c, f, g);
  if (rc == 0) {
    *taken = true;
    rc = DB_stream_init_raster_query(s->stream);
  }
  if (rc != 0) return operation_failed(h, rc);
  // Tiles left from an earlier query must not be sent as part of this one.
  RB_reset(s->raster_buffer);
  s->tile_pending = 0;
  return 0;
}

int stream_raster_constraint_set(server_stream* s, RASCONSTRAINT* c) {
  DB_stream_set_raster_constraint(s->stream, c, 0, 0);
  return 0;
}

// Packs tiles until the buffer is full or the query ends. Returns 0 for a full buffer with more to
// come, VK_FINISHED after the last tile, and another code on failure.
int stream_raster_buffer_fill(CHANL_IO*, server_stream* s) {
  RASTER_BUFFER* b = s->raster_buffer;
  RB_reset(b);
  int rc = 0;
  for (;;) {
    // A pending tile was fetched for the previous buffer but found no room. It is put first,
    // without a new fetch, or it would be lost.
    if (s->tile_pending == 0) {
      s->raster_tile = db_tile{};
      rc = DB_stream_fetch_tile(s->stream, s->stream_raster_id, &s->raster_tile);
      // A fetch that gives no tile and no code ends the tiles as well.
      if (rc == 0 && s->raster_tile.rasterband_id == 0) rc = vak::VK_FINISHED;
      if (rc != 0) {
        // An error closes the tiles just as their regular end does.
        RB_set_last(b);
        break;
      }
      s->tile_pending = 1;
    }
    const db_tile& t = s->raster_tile;
    RASTER_TILE tile{
        0,        t.rasterband_id, t.band_types, t.row, t.column, t.level, const_cast<unsigned char*>(t.data),
        t.length, t.pixel_count};
    rc = RB_put_tile(b, &tile, 0, 0, 0, 0);
    if (rc != 0) break;
    s->tile_pending = 0;
  }
  if (rc == vak::VK_BUFFER_FULL)
    rc = 0;  // the pending tile opens the next buffer
  else
    s->tile_pending = 0;
  // The regular end is not an error, so the buffer carries only real failure codes.
  if (rc != 0 && rc != vak::VK_FINISHED) RB_set_error(b, rc);
  return rc;
}

namespace vak::worker::streaming {

// Works one buffer ahead: it sends what is ready and then fills the next one.
int stream_raster_buffer_send(CHANL_IO* ch, server_stream* s) {
  RASTER_BUFFER* b = s->raster_buffer;
  // Only a query that has filled nothing yet gets here. If its first fill already ends or fails,
  // that buffer is sent at once and the fill's code is returned.
  if (RB_is_empty(b) != 0 && RB_is_last(b) == 0) {
    const int rc = stream_raster_buffer_fill(ch, s);
    if (rc != 0) {
      RB_send_buffer(b, ch);
      RB_reset(b);
      return rc;
    }
  }
  const int sent = RB_send_buffer(b, ch);
  // The returned code belongs to the buffer just filled, not to the one sent. VK_FINISHED can thus
  // come while the last buffer still waits; the next call finds it marked last, sends it and
  // resets it.
  if (sent == 0 && RB_is_last(b) == 0) return stream_raster_buffer_fill(ch, s);
  RB_reset(b);
  return sent;
}

}  // namespace vak::worker::streaming
