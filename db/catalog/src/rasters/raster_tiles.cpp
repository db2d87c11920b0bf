// Band tiles: grid placement, pyramid levels hidden and shown, tiles
// deleted by level and by window.
#include <cmath>
#include <cstdio>
#include <string>

#include "base/records.h"
#include "dbcatalog/raster_tiles.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "rasters/raster_support.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

using dbcatalog::Statement;
using dbcatalog::raster::execute_allow_empty;
using dbcatalog::raster::Table;
using dbcatalog::raster::table_name;
using dbcatalog::raster::write_commit;

namespace {

// Budget of tile bytes for one delete statement, 1 MiB; db_rasterband_batch_size turns it into a
// number of columns.
constexpr int64_t kBatchBytes = 1048576;

// The top pyramid level sits in the upper 16 bits of band_flags. The unsigned cast makes the shift
// bring in zeros, so 0x00030001 gives 3 and a set top bit cannot give a negative level.
int32_t max_level(const RASTERBAND* band) {
  return static_cast<int32_t>(static_cast<uint32_t>(band->band_flags) >> 16);
}

// C++ division rounds toward zero, which would put pixels just left of or above the origin in tile
// 0. This rounds down: -10 / 256 becomes -1, while the exact -256 / 256 stays -1.
int32_t floor_div(int32_t a, int32_t b) {
  int32_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Rounds up for a of zero or more: 257 pixels in blocks of 256 give 2. A divisor of zero or less
// gives 0, so a band without a block size gets an empty grid.
int32_t ceil_div(int32_t a, int32_t b) { return b > 0 ? (a + b - 1) / b : 0; }

// A failed statement of this file: recorded, printed, its code returned.
int failed(db_connection* connection, Statement& statement, const char* operation, int r) {
  db_cli_error_to_instance(connection, &statement);
  VKS_print_debug(stderr, "Error: %s (%d)\n", operation, r);
  return r;
}

}  // namespace

// Places the band's upper left pixel in the grid that starts at the block origin: the tile it
// falls in and its offset inside that tile. With blocks 256 wide, pixel 300 gives column 1 and
// offset 44; pixel -10 gives column -1 and offset 246. The outputs are zeroed first, so an early
// return means no shift.
int db_rasterband_tile_offsets(const RASTERBAND* band, int32_t* x_offset, int32_t* y_offset,
                               int32_t* first_column, int32_t* first_row) {
  *x_offset = *y_offset = *first_column = *first_row = 0;
  const VK_ENVELOPE& e = band->extent;
  if (e.minx > e.maxx || e.miny > e.maxy ||
      (e.minx == band->block_origin_x && e.maxy == band->block_origin_y))
    return 0;
  // A band of one pixel in a direction has no cell size of its own there.
  double cell_x = band->width > 1 ? (e.maxx - e.minx) / (band->width - 1) : 0.0;
  // The extent spans one step fewer than there are pixels, so 101 pixels over 100 units have a
  // cell of 1.
  double cell_y = band->height > 1 ? (e.maxy - e.miny) / (band->height - 1) : 0.0;
  if (cell_x <= 0.0) cell_x = cell_y;
  if (cell_y <= 0.0) cell_y = cell_x;
  if (!(cell_x > 0.0) || band->block_width <= 0 || band->block_height <= 0) return 0;
  // Rounding absorbs floating point noise: 299.9999 must count as pixel 300, not 299, or the
  // offsets shift by one.
  const auto px = static_cast<int32_t>(std::lround((e.minx - band->block_origin_x) / cell_x));
  // Rows count downwards from the origin while y grows upwards, hence the reversed difference.
  const auto py = static_cast<int32_t>(std::lround((band->block_origin_y - e.maxy) / cell_y));
  *first_column = floor_div(px, band->block_width);
  *first_row = floor_div(py, band->block_height);
  *x_offset = px - *first_column * band->block_width;
  *y_offset = py - *first_row * band->block_height;
  return 0;
}

// Counts the tiles of a level from the edge of the first tile, not from the first pixel. Width
// 1000 with offset 44 spans 1044 pixels: 5 columns of 256 at level 0, then 522 pixels and 3
// columns at level 1, 261 and 2 at level 2.
void db_rasterband_level_grid(const RASTERBAND* band, int32_t level, int32_t* columns, int32_t* rows) {
  int32_t x = 0, y = 0, col = 0, row = 0;
  db_rasterband_tile_offsets(band, &x, &y, &col, &row);
  int32_t w = band->width + x;
  int32_t h = band->height + y;
  for (int32_t i = 0; i < level; ++i) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  *columns = ceil_div(w, band->block_width);
  *rows = ceil_div(h, band->block_height);
}

// A tile of 65536 bytes gives a batch of 16 columns. A tile above the budget divides to 0 and is
// raised to 1, since the delete loops advance by this value and would not end with 0.
int32_t db_rasterband_batch_size(const RASTERBAND* band) {
  const int64_t size = dbcatalog::raster::tile_bytes(band->block_width, band->block_height, band->band_types);
  const int64_t batch = size > 0 ? kBatchBytes / size : 1;
  return batch < 1 ? 1 : static_cast<int32_t>(batch);
}

// Hides or shows by the sign of the band id: hidden tiles are stored under the negated id. The
// same update flips the sign both ways; just the id searched for differs. For band 7, hiding looks
// for 7 and restoring looks for -7. Level 0 is not touched.
int S_pyramid_set_visible(db_connection* connection, const RASTERBAND* band, int restore) {
  const int32_t top = max_level(band);
  const int32_t first = (band->band_flags & VK_RASTERBAND_SKIP_LEVEL_ONE) != 0 ? 2 : 1;
  if (first > top) return 0;
  Statement statement(connection);
  const std::string sql =
      "UPDATE " + table_name(connection, band->rastercolumn_id, Table::block) +
      " SET rasterband_id = -rasterband_id WHERE rasterband_id = ? AND rrd_factor = ? AND "
      "row_nbr = ?";
  int32_t id = restore ? -band->rasterband_id : band->rasterband_id;
  // The statement is bound to the addresses of these variables, so the loops below steer it just
  // by changing them.
  int32_t level = 0, row = 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &level, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &row, 0, nullptr);
  if (r != 0) return failed(connection, statement, "S_pyramid_set_visible", r);
  for (level = first; level <= top; ++level) {
    int32_t columns = 0, rows = 0;
    db_rasterband_level_grid(band, level, &columns, &rows);
    // Pyramid levels number their rows from 0, whatever the first row of level 0 is.
    for (row = 0; row < rows; ++row)
      if ((r = execute_allow_empty(&statement)) != 0)
        return failed(connection, statement, "S_pyramid_set_visible", r);
  }
  if ((r = write_commit(connection)) != 0) return failed(connection, statement, "S_pyramid_set_visible", r);
  return 0;
}

int DB_rasterband_save_pyramid(db_connection* connection, const RASTERBAND* band) {
  if (connection == nullptr || band == nullptr) return vak::VK_INVALID_POINTER;
  return S_pyramid_set_visible(connection, band, 0);
}

int DB_rasterband_restore_pyramid(db_connection* connection, const RASTERBAND* band) {
  if (connection == nullptr || band == nullptr) return vak::VK_INVALID_POINTER;
  return S_pyramid_set_visible(connection, band, 1);
}

// Deletes by level and row in column batches. With pyramid set, level 0 stays and visible chooses
// between shown and hidden tiles; without it, level 0 goes too and visible has no effect. The
// commit is left to the caller.
int S_delete_tiles(db_connection* connection, const RASTERBAND* band, int pyramid, int visible) {
  const int32_t id = pyramid && !visible ? -band->rasterband_id : band->rasterband_id;
  Statement statement(connection);
  const std::string sql = "DELETE FROM " + table_name(connection, band->rastercolumn_id, Table::block) +
                          " WHERE rasterband_id = " + std::to_string(id) +
                          " AND rrd_factor = ? AND row_nbr = ? AND col_nbr <= ?";
  int32_t level = 0, row = 0, bound = 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &level, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &row, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &bound, 0, nullptr);
  if (r != 0) return failed(connection, statement, "S_delete_tiles", r);
  int32_t x = 0, y = 0, first_column = 0, first_row = 0;
  db_rasterband_tile_offsets(band, &x, &y, &first_column, &first_row);
  const int32_t batch = db_rasterband_batch_size(band);
  for (level = 0; level <= max_level(band); ++level) {
    if (pyramid && level == 0) continue;
    if (level == 1 && (band->band_flags & VK_RASTERBAND_SKIP_LEVEL_ONE) != 0) continue;
    int32_t columns = 0, rows = 0;
    db_rasterband_level_grid(band, level, &columns, &rows);
    // Level 0 tiles are numbered from the block origin and can start at any column, even a
    // negative one; higher levels start at 0.
    const int32_t column0 = level == 0 ? first_column : 0;
    const int32_t row0 = level == 0 ? first_row : 0;
    for (row = row0; row < row0 + rows; ++row)
      for (int32_t previous = column0; previous < column0 + columns; previous = bound) {
        // The condition has no lower column, so a statement clears what is left up to bound. 40
        // columns from 0 with a batch of 16 take the bounds 16, 32 and 48.
        bound = previous + batch;
        if ((r = execute_allow_empty(&statement)) != 0)
          return failed(connection, statement, "S_delete_tiles", r);
      }
  }
  return 0;
}

int DB_rasterband_delete_pyramid(db_connection* connection, const RASTERBAND* band, int visible) {
  if (connection == nullptr || band == nullptr) return vak::VK_INVALID_POINTER;
  if (const int r = S_delete_tiles(connection, band, 1, visible); r != 0) return r;
  return write_commit(connection);
}

// With saved and finish, the hidden tiles of the window are deleted and the visible ones stay.
// With saved alone, the visible ones go and the hidden ones are shown again. With neither, the
// visible ones are deleted. With finish alone there is nothing to do.
int DB_rasterband_delete_tiles(db_connection* connection, const RASTERBAND* band,
                               const VK_TILE_WINDOW* window, int saved, int finish) {
  if (connection == nullptr || band == nullptr || window == nullptr) return vak::VK_INVALID_POINTER;
  if (!saved && finish) return 0;
  const std::string block = table_name(connection, band->rastercolumn_id, Table::block);
  const int32_t id = saved && finish ? -band->rasterband_id : band->rasterband_id;
  Statement statement(connection);
  const std::string sql =
      "DELETE FROM " + block + " WHERE rasterband_id = " + std::to_string(id) +
      " AND rrd_factor = 0 AND row_nbr = ? AND col_nbr >= " + std::to_string(window->first_column) +
      " AND col_nbr <= ?";
  int32_t row = 0, bound = 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &row, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &bound, 0, nullptr);
  if (r != 0) return failed(connection, statement, "DB_rasterband_delete_tiles", r);
  const int32_t batch = db_rasterband_batch_size(band);
  if (finish || !saved) {
    for (row = window->first_row; row <= window->last_row; ++row)
      for (int32_t previous = window->first_column;;) {
        // The bound is clamped so that no tile right of the window goes: columns 5 to 40 with a
        // batch of 16 take the bounds 21, 37 and 40.
        bound = previous + batch < window->last_column ? previous + batch : window->last_column;
        if ((r = execute_allow_empty(&statement)) != 0)
          return failed(connection, statement, "DB_rasterband_delete_tiles", r);
        if (bound >= window->last_column) break;
        previous = bound;
      }
    if ((r = write_commit(connection)) != 0)
      return failed(connection, statement, "DB_rasterband_delete_tiles", r);
    return 0;
  }
  // The visible tiles must go before the hidden ones take back the positive id, or two tiles would
  // share one place.
  for (row = window->first_row; row <= window->last_row; ++row)
    for (bound = window->first_column; bound <= window->last_column; ++bound)
      if ((r = execute_allow_empty(&statement)) != 0)
        return failed(connection, statement, "DB_rasterband_delete_tiles", r);
  const std::string restore = "UPDATE " + block +
                              " SET rasterband_id = " + std::to_string(band->rasterband_id) +
                              " WHERE rasterband_id = -" + std::to_string(band->rasterband_id) +
                              " AND rrd_factor = 0 AND row_nbr >= " + std::to_string(window->first_row) +
                              " AND row_nbr <= " + std::to_string(window->last_row) +
                              " AND col_nbr >= " + std::to_string(window->first_column) +
                              " AND col_nbr <= " + std::to_string(window->last_column);
  // A statement that changes no row commits nothing: the end is its own.
  if ((r = db_odbc_execute_ddlsql(connection, restore.c_str(), DB_RECORD_ERROR, DB_NO_COMMIT)) != 0) return r;
  return write_commit(connection);
}

namespace {

// One statement per level-0 place of the band: row and column bound.
class PlaceStatement {
 public:
  // The bindings point at row_ and column_ of this very object, so it must not be copied or moved
  // once built. A constructor returns no code, so a failed step is kept in status_ for run to
  // report.
  PlaceStatement(db_connection* connection, const std::string& sql) : statement_(connection) {
    int r = db_cli_prepare(&statement_, sql.c_str());
    if (r == 0) r = db_cli_bind_by_pos(&statement_, SQL_C_SLONG, SQL_INTEGER, 0, &row_, 0, nullptr);
    if (r == 0) r = db_cli_bind_by_pos(&statement_, SQL_C_SLONG, SQL_INTEGER, 0, &column_, 0, nullptr);
    status_ = r;
  }
  int run(db_connection* connection, int32_t row, int32_t column) {
    if (status_ != 0) return failed(connection, statement_, "DB_rasterband_restore_tiles", status_);
    row_ = row;
    column_ = column;
    const int r = execute_allow_empty(&statement_);
    return r != 0 ? failed(connection, statement_, "DB_rasterband_restore_tiles", r) : 0;
  }

 private:
  Statement statement_;
  int32_t row_ = 0;
  int32_t column_ = 0;
  int status_ = 0;
};

}  // namespace

// The arrays hold row and column pairs, twice as many entries as their count: {3, 5, 3, 6} with
// count 2 names the places (3, 5) and (3, 6). A null array is accepted with a count of zero.
int DB_rasterband_restore_tiles(db_connection* connection, const RASTERBAND* band, const int32_t* hidden,
                                int32_t hidden_count, const int32_t* fresh, int32_t fresh_count) {
  if (connection == nullptr || band == nullptr || (hidden == nullptr && hidden_count > 0) ||
      (fresh == nullptr && fresh_count > 0))
    return vak::VK_INVALID_POINTER;
  const std::string block = table_name(connection, band->rastercolumn_id, Table::block);
  const std::string id = std::to_string(band->rasterband_id);
  const std::string place = " AND rrd_factor = 0 AND row_nbr = ? AND col_nbr = ?";
  // Where a tile was hidden, the tile stored over it goes (none when the
  // store was rolled back) and the hidden one is shown again.
  PlaceStatement replaced(connection, "DELETE FROM " + block + " t WHERE rasterband_id = " + id + place +
                                          " AND EXISTS (SELECT 1 FROM " + block +
                                          " h WHERE h.rasterband_id = -" + id +
                                          " AND h.rrd_factor = 0 AND h.row_nbr = t.row_nbr AND h.col_nbr = "
                                          "t.col_nbr)");
  PlaceStatement shown(
      connection, "UPDATE " + block + " SET rasterband_id = " + id + " WHERE rasterband_id = -" + id + place);
  // Where no tile was, the tile stored goes.
  PlaceStatement stored(connection, "DELETE FROM " + block + " WHERE rasterband_id = " + id + place);
  for (int32_t i = 0; i < hidden_count; ++i) {
    const int32_t row = hidden[2 * i], column = hidden[2 * i + 1];
    // The delete must come first: its EXISTS looks for the hidden tile, which the update turns
    // into a visible one. Swapped, the delete would find no hidden tile and leave both.
    int r = replaced.run(connection, row, column);
    if (r == 0) r = shown.run(connection, row, column);
    if (r != 0) return r;
  }
  for (int32_t i = 0; i < fresh_count; ++i)
    if (const int r = stored.run(connection, fresh[2 * i], fresh[2 * i + 1]); r != 0) return r;
  return write_commit(connection);
}
