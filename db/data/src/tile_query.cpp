// Tile queries of a stream's raster column and single tile reads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/records.h"
#include "dbcatalog/object_names.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstates.h"
#include "dbcore/stream.h"
#include "dbcore/types.h"
#include "dbdata/stream.h"
#include "dbdata/tiles.h"
#include "stream_data.h"
#include "svrsys/debug.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "tile_state.h"

namespace {

// Per tile row of a block besides its data: an indicator and six int32
// values.
constexpr int32_t kRowOverhead = 28;

// Reads raster tiles in two ways: a block query that walks the tiles of one raster after another,
// and a keyed read of a single tile. For the block query, DB_stream_set_raster_constraint comes
// first if a constraint is wanted, then DB_stream_init_raster_query builds and prepares the
// statement, then DB_stream_fetch_tile hands out tiles and calls fetch_block when its block is
// used up. The single read prepares its own statement at first use. Both share the tile part of
// the stream, its largest tile size and the check of the 4-byte length that heads a stored value.
std::string table(db_stream* stream, bool block) {
  char name[228] = {};
  if (block)
    db_block_table_name(stream->connection, stream, stream->rastercolumn_id, name);
  else
    db_band_table_name(stream->connection, stream, stream->rastercolumn_id, name);
  return name;
}

// The lowest byte comes first, whatever the host's byte order: 04 01 00 00 gives 4 + 256 = 260.
// The bytes are widened to unsigned first so that the shift by 24 cannot overflow a signed int.
int32_t little_endian(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The length at the head of a fetched value, checked against what was
// fetched: 0 and the length, or -295.
int stored_length(const unsigned char* value, SQLLEN fetched, int32_t slot, int32_t* length) {
  // A NULL value arrives as a negative indicator and fails the lower bound. An indicator above the
  // slot size means that the value did not fit and was cut.
  if (fetched < 4 || fetched > slot) return vak::VK_INVALID_RASTER_DATA;
  const int32_t n = little_endian(value);
  // With 104 bytes fetched, a head of 100 passes and 101 is refused, so readers stay within the
  // fetched bytes.
  if (n < 0 || n > fetched - 4) return vak::VK_INVALID_RASTER_DATA;
  *length = n;
  return 0;
}

// The largest stored tile of the raster column: pixel bytes, one mask bit
// per pixel and the 4-byte length. 0, -66, or a code.
int max_tile_size(db_stream* stream, int32_t* out) {
  db_cli cli;
  db_cli_init(stream->connection, &cli);
  int32_t values[3] = {};
  SQLLEN indicators[3] = {};
  // Each maximum is taken on its own and may come from a different band, so the result is an upper
  // bound rather than the size of an actual tile.
  const std::string sql =
      "SELECT max(block_width), max(block_height), max(band_types) FROM " + table(stream, false);
  int r = db_cli_prepare(&cli, sql.c_str());
  for (int i = 0; r == 0 && i < 3; ++i)
    r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &values[i], 0, &indicators[i]);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  // The end of data is not an error here; it falls through to the found test below. For real
  // errors the message is copied to the stream before the handle that holds it is freed.
  if (r != 0 && r != vak::VK_FINISHED) {
    db_cli_error_to_stream(&cli, stream);
    db_cli_free(&cli);
    return r;
  }
  db_cli_free(&cli);
  // An aggregate over an empty table still returns one row, with NULL in each column, so the
  // indicators must be tested as well as the fetch result.
  const bool found = r == 0 && indicators[0] != SQL_NULL_DATA && indicators[1] != SQL_NULL_DATA &&
                     indicators[2] != SQL_NULL_DATA;
  if (!found || values[0] <= 0 || values[1] <= 0 || values[2] < 0) return vak::VK_INVALID_PARAM_VALUE;
  const int64_t pixels = static_cast<int64_t>(values[0]) * values[1];
  // The division drops the low 19 bits of band_types. With a 256 by 256 block and band_types
  // 4194304, bits is 8 and the size is 65536 + 8192 + 4 = 73732.
  const int64_t bits = static_cast<uint32_t>(values[2]) / 524288u;
  const int64_t size = (pixels * bits + 7) / 8 + (pixels + 7) / 8 + 4;
  // Keeping kRowOverhead free below the int32 limit lets prepare_query add it to max_tile without
  // overflow.
  if (size > 0x7fffffff - kRowOverhead) return vak::VK_INVALID_PARAM_VALUE;
  *out = static_cast<int32_t>(size);
  return 0;
}

// The text must agree with prepare_query in two ways. The raster_id marker comes before the
// rrd_factor marker in both branches, and the first seven selected columns are in the order of the
// defined buffers. The eighth, sequence_nbr, has no buffer.
void build_query(db_stream* stream, db_tile_state* t) {
  std::string& s = t->query_text;
  s = std::string("SELECT ") + DB_SERVER_BINARY_READ +
      " blk.rasterband_id, rrd_factor, row_nbr, col_nbr, band_types, block_width*block_height, "
      "block_data, sequence_nbr FROM " +
      table(stream, false) + " bnd, " + table(stream, true) +
      " blk WHERE blk.rasterband_id = bnd.rasterband_id AND raster_id = ? ";
  const RASCONSTRAINT* c = t->constraint;
  if (c != nullptr) {
    // Band numbers 1 and 3 give "AND (sequence_nbr IN (1, 3))". Without band numbers no condition
    // is added, so the bands are not narrowed.
    if (c->band_count == 1 && c->band_numbers != nullptr) {
      s += "AND sequence_nbr = " + std::to_string(c->band_numbers[0]) + " ";
    } else if (c->band_count > 1 && c->band_numbers != nullptr) {
      s += "AND (sequence_nbr IN (" + std::to_string(c->band_numbers[0]);
      for (int32_t i = 1; i < c->band_count; ++i) s += ", " + std::to_string(c->band_numbers[i]);
      s += ")) ";
    }
    s += "AND rrd_factor = ?";
    // Both ends of the extent are included. Rows 2 to 5 with column 3 as minimum and maximum give
    // "(row_nbr >= 2 AND row_nbr <= 5 AND col_nbr = 3)".
    if (c->extent_given != 0) {
      s += " AND";
      if (c->min_row == c->max_row)
        s += " (row_nbr = " + std::to_string(c->min_row);
      else
        s += " (row_nbr >= " + std::to_string(c->min_row) + " AND row_nbr <= " + std::to_string(c->max_row);
      if (c->min_column == c->max_column)
        s += " AND col_nbr = " + std::to_string(c->min_column);
      else
        s += " AND col_nbr >= " + std::to_string(c->min_column) +
             " AND col_nbr <= " + std::to_string(c->max_column);
      s += ")";
    }
  } else {
    s += "AND rrd_factor = ?";
  }
  // The constraint's ordering flag (its closing word) asks for band order.
  s += c == nullptr || c->closing_word != 0 ? " ORDER BY sequence_nbr, row_nbr, col_nbr"
                                            : " ORDER BY row_nbr, col_nbr, sequence_nbr";
}

// The error is copied before the handle is freed, since freeing loses it. The handle is then
// initialised again so that a later prepare or release finds it in a known state. The code is
// passed back for the caller to return.
int fail_query(db_stream* stream, db_tile_state* t, int r) {
  db_cli_error_to_stream(&t->query, stream);
  db_cli_free(&t->query);
  db_cli_init(stream->connection, &t->query);
  t->cursor_open = false;
  return r;
}

int prepare_query(db_stream* stream, db_tile_state* t) {
  // The maximum is queried only while it is still 0. DB_stream_fetch_pixel_data fills and uses the
  // same field.
  if (t->max_tile == 0)
    if (const int r = max_tile_size(stream, &t->max_tile); r != 0) return r;
  db_cli_free(&t->query);
  db_cli_init(stream->connection, &t->query);
  t->cursor_open = false;
  int r = db_cli_prepare(&t->query, t->query_text.c_str());
  t->level = t->constraint != nullptr ? t->constraint->level : 0;
  // The parameters are bound to the addresses of fields in the tile part. DB_stream_fetch_tile can
  // therefore switch rasters by assigning raster_id and executing again, without a new bind.
  if (r == 0) r = db_cli_bind_by_pos(&t->query, SQL_C_SLONG, SQL_INTEGER, 0, &t->raster_id, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&t->query, SQL_C_SLONG, SQL_INTEGER, 0, &t->level, 0, nullptr);
  if (r != 0) return fail_query(stream, t, r);
  t->raster_id = 0;
  t->rows_in_block = t->next_row = 0;
  t->end_pending = false;
  const int32_t buffer_size = db_data(stream)->settings.spec[DB_RASTERBUFSIZE];
  // The buffer setting must hold at least one largest tile with its overhead. With max_tile 73732
  // a row takes 73760 bytes, so 73759 is refused, and 100000 gives 200000 / 73760 = 2 rows per
  // block.
  if (buffer_size < t->max_tile + kRowOverhead) return vak::VK_RASTER_BUFFER_TOO_SMALL;
  const int64_t rows = 2 * static_cast<int64_t>(buffer_size) / (t->max_tile + kRowOverhead);
  t->rows_per_block = rows < 1 ? 1 : static_cast<int32_t>(rows);
  try {
    // The arrays get their final size before the defines below, which keep their raw addresses.
    // Resizing one later without a new define would leave the statement writing to freed memory.
    for (auto& column : t->columns) column.assign(static_cast<std::size_t>(t->rows_per_block), 0);
    for (auto& indicator : t->indicators) indicator.assign(static_cast<std::size_t>(t->rows_per_block), 0);
    t->slots.assign(static_cast<std::size_t>(t->rows_per_block) * static_cast<std::size_t>(t->max_tile), 0);
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  db_cli_set_define_pos(&t->query, 1);
  for (int i = 0; r == 0 && i < 6; ++i)
    r = db_cli_define_by_pos(&t->query, SQL_C_SLONG, t->columns[i].data(), 0, t->indicators[i].data());
  // Column 7 goes into one flat buffer: the value of row b starts at b * max_tile, which is how
  // DB_stream_fetch_tile finds it.
  if (r == 0)
    r = db_cli_define_by_pos(&t->query, SQL_C_BINARY, t->slots.data(), t->max_tile, t->indicators[6].data());
  return r == 0 ? 0 : fail_query(stream, t, r);
}

// Fetches the next block of tiles (executing at the start of a raster). 0,
// -4 at the end, -42, or a code.
int fetch_block(db_stream* stream, db_tile_state* t) {
  int r = 0;
  // Both counters at zero mark the start of a raster, set by prepare_query or by a change of
  // raster id. A cursor left from the previous raster must be closed before the statement can
  // execute again.
  if (t->rows_in_block == 0 && t->next_row == 0) {
    if (t->cursor_open) SQLFreeStmt(t->query.hstmt, SQL_CLOSE);
    r = db_cli_execute_stmt(&t->query, t->rows_per_block);
    t->cursor_open = r == 0;
    // The text is no longer needed, because the prepared handle is what executes for further
    // rasters.
    t->query_text.clear();
  }
  if (r == 0) r = db_cli_fetch(&t->query);
  if (r == 0) {
    // The count is a running total for the raster, not the size of this block. With 2 rows per
    // block and 5 tiles it goes 2, 4, 5.
    t->rows_in_block += static_cast<int32_t>(t->query.rows_fetched);
    t->end_pending = false;
    return 0;
  }
  if (r == vak::VK_FINISHED) return r;
  // The SQLSTATE has to be read before fail_query frees the handle. The code in the stream's error
  // is then replaced, so the caller and the error record agree on VK_INVALID_SQL.
  if (db_cli_sqlstate_is(&t->query, sqlstate::kSyntaxError)) {
    fail_query(stream, t, r);
    stream->xerr.code = vak::VK_INVALID_SQL;
    return vak::VK_INVALID_SQL;
  }
  VKS_print_debug(stderr, "Error: db_array_fetch_tiles (%d)\n", r);
  return fail_query(stream, t, r);
}

}  // namespace

// The stream takes ownership of the constraint and frees the one it replaces. Passing the same
// pointer again is allowed and frees nothing; null removes the constraint. The query text changes
// only at the next DB_stream_init_raster_query.
int DB_stream_set_raster_constraint(db_stream* stream, RASCONSTRAINT* constraint, int32_t column_offset,
                                    int32_t row_offset) {
  db_tile_state* t = db_tiles(stream);
  if (t == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(stream->connection);
  DB_stream_clear_xerr(stream);
  if (t->constraint != nullptr && t->constraint != constraint) VKS_rasconstraint_free(t->constraint);
  t->constraint = constraint;
  t->column_offset = column_offset;
  t->row_offset = row_offset;
  return 0;
}

int DB_stream_init_raster_query(db_stream* stream) {
  db_tile_state* t = db_tiles(stream);
  if (t == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(stream->connection);
  DB_stream_clear_xerr(stream);
  if (stream->raster_column[0] == '\0') return vak::VK_RASCOL_NOEXIST;
  build_query(stream, t);
  return prepare_query(stream, t);
}

int DB_stream_fetch_tile(db_stream* stream, int32_t raster_id, db_tile* tile) {
  db_tile_state* t = db_tiles(stream);
  if (t == nullptr || tile == nullptr) return vak::VK_INVALID_POINTER;
  if (t->rows_per_block == 0) return vak::VK_INVALID_PARAM_VALUE;  // no tile query prepared
  // A new raster id restarts the counters, which makes fetch_block execute again; the same id
  // continues where the last call stopped.
  if (raster_id != t->raster_id) {
    t->raster_id = raster_id;
    t->rows_in_block = t->next_row = 0;
    t->end_pending = false;
  }
  if (t->next_row >= t->rows_in_block) {
    if (t->end_pending) {
      t->end_pending = false;
      return vak::VK_FINISHED;
    }
    if (const int r = fetch_block(stream, t); r != 0) return r;
    if (t->next_row >= t->rows_in_block) return 0;
  }
  // next_row counts through the whole raster while the buffers hold one block, hence the
  // remainder: with 2 rows per block, next_row 3 is slot 1.
  const auto b = static_cast<std::size_t>(t->next_row % t->rows_per_block);
  const unsigned char* slot = t->slots.data() + b * static_cast<std::size_t>(t->max_tile);
  int32_t length = 0;
  if (const int r = stored_length(slot, t->indicators[6][b], t->max_tile, &length); r != 0) return r;
  tile->rasterband_id = t->columns[0][b];
  tile->level = t->columns[1][b];
  tile->row = t->columns[2][b];
  tile->column = t->columns[3][b];
  tile->band_types = t->columns[4][b];
  tile->pixel_count = t->columns[5][b];
  // Offsets apply only under a constraint for level 0: a stored row 7 with row_offset 5 is
  // reported as 2.
  if (t->constraint != nullptr && t->constraint->level == 0) {
    tile->row -= t->row_offset;
    tile->column -= t->column_offset;
  }
  tile->length = length;
  // The pointer leads into the block buffer, past the length head. It is good only until a later
  // call fetches the next block or the query is prepared again, so a caller that keeps the tile
  // must copy it.
  tile->data = slot + 4;
  ++t->next_row;
  return 0;
}

int DB_stream_fetch_pixel_data(db_stream* stream, int32_t band, int32_t level, int32_t row, int32_t column,
                               const unsigned char** data, int32_t* length) {
  db_tile_state* t = db_tiles(stream);
  if (t == nullptr || data == nullptr || length == nullptr) return vak::VK_INVALID_POINTER;
  *data = nullptr;
  *length = 0;
  int r = 0;
  // Preparing, binding and defining happen once. Later calls just refill pixel_keys, whose
  // addresses are bound, and execute.
  if (!t->pixel_prepared) {
    const std::string sql = std::string("SELECT ") + DB_SERVER_BINARY_READ + " block_data FROM " +
                            table(stream, true) +
                            " WHERE rasterband_id = ? AND rrd_factor = ? AND row_nbr = ? AND col_nbr = ? ";
    if (t->max_tile == 0) r = max_tile_size(stream, &t->max_tile);
    if (r != 0) return r;
    db_cli_free(&t->pixel);
    db_cli_init(stream->connection, &t->pixel);
    r = db_cli_prepare(&t->pixel, sql.c_str());
    for (int i = 0; r == 0 && i < 4; ++i)
      r = db_cli_bind_by_pos(&t->pixel, SQL_C_SLONG, SQL_INTEGER, 0, &t->pixel_keys[i], 0, nullptr);
    if (r == 0) {
      try {
        t->pixel_buffer.assign(static_cast<std::size_t>(t->max_tile), 0);
      } catch (const std::bad_alloc&) {
        return vak::VK_OUT_OF_SVMEM;
      }
      r = db_cli_define_by_pos(&t->pixel, SQL_C_BINARY, t->pixel_buffer.data(), t->max_tile,
                               &t->pixel_indicator);
    }
    t->pixel_prepared = r == 0;
  }
  if (r == 0) {
    t->pixel_keys[0] = band;
    t->pixel_keys[1] = level;
    t->pixel_keys[2] = row;
    t->pixel_keys[3] = column;
    r = db_cli_execute_stmt(&t->pixel, 1);
    if (r == 0) r = db_cli_fetch(&t->pixel);
    if (r == 0 || r == vak::VK_FINISHED) {
      const bool found = r == 0;
      // The cursor is closed whether or not a tile was found, so that the next call can execute
      // the same statement.
      SQLFreeStmt(t->pixel.hstmt, SQL_CLOSE);
      t->pixel.column_number = 0;
      // A missing tile is a success with null data and length 0; callers must test the pointer,
      // not just the code.
      if (!found) return 0;
      int32_t n = 0;
      if (const int bad = stored_length(t->pixel_buffer.data(), t->pixel_indicator, t->max_tile, &n);
          bad != 0)
        return bad;
      *data = t->pixel_buffer.data() + 4;
      *length = n;
      return 0;
    }
  }
  // After a failure the handle is rebuilt and marked unprepared, so the next call starts with a
  // fresh prepare.
  db_cli_error_to_stream(&t->pixel, stream);
  db_cli_free(&t->pixel);
  db_cli_init(stream->connection, &t->pixel);
  t->pixel_prepared = false;
  VKS_print_debug(stderr, "DB_stream_fetch_pixel_data Error (%d)\n", r);
  return r;
}
