// A band's tiles in the block table: where the band lies in its tile grid,
// its pyramid levels hidden (band id negated) and shown again, and tiles
// deleted level by level or inside a level-0 tile window. Each call's
// statements are one write: committed together at its end outside a user
// transaction or unit, part of that transaction inside one (never committed
// in parts, so a session that ends halfway leaves the tiles as they were).
#pragma once

#include <cstdint>

struct db_connection;
struct RASTERBAND;

// A window of level-0 tiles, inclusive.
struct VK_TILE_WINDOW {
  int32_t first_column;
  int32_t first_row;
  int32_t last_column;
  int32_t last_row;
};

// The band's first pixel in the tile grid that starts at the block origin:
// pixel offsets inside the first tile and the first tile's column and row.
// A band of one pixel in a direction takes its cell size from the other
// direction (or none: offsets 0). Always 0.
int db_rasterband_tile_offsets(const RASTERBAND* band, int32_t* x_offset, int32_t* y_offset,
                               int32_t* first_column, int32_t* first_row);
// The tile columns and rows of a pyramid level (0 = full resolution).
void db_rasterband_level_grid(const RASTERBAND* band, int32_t level, int32_t* columns, int32_t* rows);
// Tiles of this band deleted per statement: 1 MB / tile size, at least 1.
int32_t db_rasterband_batch_size(const RASTERBAND* band);

// Hides (restore 0) or shows (restore 1) the pyramid levels 1 (2 with the
// skip-level-one flag) to the band's maximum level.
int S_pyramid_set_visible(db_connection* connection, const RASTERBAND* band, int restore);
int DB_rasterband_save_pyramid(db_connection* connection, const RASTERBAND* band);
int DB_rasterband_restore_pyramid(db_connection* connection, const RASTERBAND* band);
// Deletes the band's tiles level by level: every level (pyramid 0), or the
// pyramid levels only (pyramid 1), the visible ones (visible 1) or the
// hidden ones (visible 0). Commits nothing: its caller ends the write.
int S_delete_tiles(db_connection* connection, const RASTERBAND* band, int pyramid, int visible);
int DB_rasterband_delete_pyramid(db_connection* connection, const RASTERBAND* band, int visible);
// Settles a mosaic load's level-0 window: saved and finish deletes the
// hidden earlier tiles; saved alone deletes the new tiles and shows the
// hidden ones again; neither deletes the new tiles. 0, -65 or a code.
int DB_rasterband_delete_tiles(db_connection* connection, const RASTERBAND* band,
                               const VK_TILE_WINDOW* window, int saved, int finish);
// Undoes a refused mosaic load's level-0 tiles, whatever of the load was
// committed: at each place where the load hid a tile (hidden_count places,
// each a row and a column) the tile stored over it goes and the hidden one
// is shown again; at each place where it stored a tile where none was
// (fresh) that tile goes; every other tile stays as it is. 0 or a code.
int DB_rasterband_restore_tiles(db_connection* connection, const RASTERBAND* band, const int32_t* hidden,
                                int32_t hidden_count, const int32_t* fresh, int32_t fresh_count);
