// Tile writes through a stream: inserts committed by volume, conflicting
// tiles hidden, and the raster id a row refers to.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcatalog/object_names.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/tiles.h"
#include "stream_data.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"
#include "tile_state.h"

namespace {

// Tiles inserted outside a user transaction and a unit are committed per this
// many bytes.
constexpr int32_t kCommitBytes = 1048576;

// Writes tiles into the block table, hides tiles that conflict, and finds the raster id belonging
// to a row. The insert and the conflict update are prepared once each and kept in the tile part,
// where both bind the same four key fields; each call fills the keys just before executing.
// Inserts also count bytes and ask for a commit when enough have gathered outside a transaction.
// The raster id lookups use a short-lived statement of their own, freed before they return.
std::string block_table(db_stream* stream) {
  char name[228] = {};
  db_block_table_name(stream->connection, stream, stream->rastercolumn_id, name);
  return name;
}

// The error is copied to the stream before its handle is freed. Clearing the prepared flag makes
// the next call prepare again instead of executing an empty handle, and the code comes back
// unchanged.
int fail(db_stream* stream, db_cli* cli, bool* prepared, const char* operation, int r) {
  db_cli_error_to_stream(cli, stream);
  db_cli_free(cli);
  db_cli_init(stream->connection, cli);
  if (prepared != nullptr) *prepared = false;
  VKS_print_debug(stderr, "%s Error (%d)\n", operation, r);
  return r;
}

// Binds addresses, not values, in the order band, level, row, column. Both statements must keep
// their first four markers in that order.
int bind_keys(db_cli* cli, int32_t* keys) {
  db_cli_set_bind_pos(cli, 1);
  for (int i = 0; i < 4; ++i)
    if (const int r = db_cli_bind_by_pos(cli, SQL_C_SLONG, SQL_INTEGER, 0, &keys[i], 0, nullptr); r != 0)
      return r;
  return 0;
}

}  // namespace

int db_stream_prepare_tile_insert(db_stream* stream) {
  db_tile_state* t = db_tiles(stream);
  if (t == nullptr) return vak::VK_INVALID_POINTER;
  if (t->insert_prepared) return 0;
  db_cli_free(&t->insert);
  db_cli_init(stream->connection, &t->insert);
  const std::string sql = "INSERT INTO " + block_table(stream) +
                          " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES (?, ?, ?, ?, ?)";
  int r = db_cli_prepare(&t->insert, sql.c_str());
  if (r != 0) return fail(stream, &t->insert, &t->insert_prepared, "db_stream_prepare_tile_insert", r);
  // Only the keys are bound here. The fifth parameter, the tile data, waits for
  // DB_execute_insert_tile, as its buffer and length can differ with each tile.
  if ((r = bind_keys(&t->insert, t->keys)) != 0)
    return fail(stream, &t->insert, &t->insert_prepared, "db_bind_insert_raster Bind", r);
  t->insert_prepared = true;
  return 0;
}

// The caller's buffer must hold length + 4 bytes, with the tile data starting at byte 4; the first
// four bytes are overwritten here. Note the argument order: level comes last, unlike in
// DB_stream_save_conflict_tile.
int DB_execute_insert_tile(db_stream* stream, int32_t band, int32_t row, int32_t column, int32_t level,
                           unsigned char* buffer, int32_t length) {
  db_tile_state* t = db_tiles(stream);
  if (t == nullptr || buffer == nullptr) return vak::VK_INVALID_POINTER;
  // The upper limit keeps length + 4 within an int32.
  if (length < 0 || length > 0x7fffffff - 4) return vak::VK_INVALID_PARAM_VALUE;
  if (const int r = db_stream_prepare_tile_insert(stream); r != 0) return r;
  const auto n = static_cast<uint32_t>(length);
  // The length is stored lowest byte first, the form the tile reads expect: 260 becomes 04 01 00
  // 00. It does not count the head itself.
  buffer[0] = static_cast<unsigned char>(n);
  buffer[1] = static_cast<unsigned char>(n >> 8);
  buffer[2] = static_cast<unsigned char>(n >> 16);
  buffer[3] = static_cast<unsigned char>(n >> 24);
  t->data_indicator = length + 4;
  // The position goes back to 5 so that each call replaces the data parameter and leaves the four
  // key bindings alone.
  db_cli_set_bind_pos(&t->insert, 5);
  int r = db_cli_bind_by_pos(&t->insert, SQL_C_BINARY, SQL_LONGVARBINARY, static_cast<SQLULEN>(length) + 4,
                             buffer, t->data_indicator, &t->data_indicator);
  t->keys[0] = band;
  t->keys[1] = level;
  t->keys[2] = row;
  t->keys[3] = column;
  if (r == 0) r = db_cli_execute_stmt(&t->insert, 1);
  if (r != 0) return fail(stream, &t->insert, &t->insert_prepared, "DB_execute_insert_tile", r);
  db_connection* connection = stream->connection;
  // Inside a user transaction or a unit the tile is part of its row's write,
  // which ends whole: nothing commits here (the row, not each tile, counts
  // for the commit interval).
  if (db_in_user_transaction(connection) != 0 || connection->unit_open != 0) return 0;
  // The count leaves out the 4-byte heads. With tiles of 65536 bytes, the sixteenth reaches
  // 1048576 and triggers the commit call; the counter restarts at 0 whatever that call returns.
  t->bytes_since_commit += length;
  if (t->bytes_since_commit < kCommitBytes) return 0;
  t->bytes_since_commit = 0;
  return DB_trans_auto_commit_control(connection);
}

// Hides a tile by negating its band id, for example 42 to -42, so that a search for band 42 no
// longer matches it. The row and its data stay in the table.
int DB_stream_save_conflict_tile(db_stream* stream, int32_t band, int32_t level, int32_t row,
                                 int32_t column) {
  db_tile_state* t = db_tiles(stream);
  if (t == nullptr) return vak::VK_INVALID_POINTER;
  int r = 0;
  if (!t->conflict_prepared) {
    db_cli_free(&t->conflict);
    db_cli_init(stream->connection, &t->conflict);
    const std::string sql =
        "UPDATE " + block_table(stream) +
        " SET rasterband_id = -rasterband_id WHERE rasterband_id = ? AND rrd_factor = ? AND "
        "row_nbr = ? AND col_nbr = ? ";
    r = db_cli_prepare(&t->conflict, sql.c_str());
    if (r == 0) r = bind_keys(&t->conflict, t->keys);
    if (r != 0) return fail(stream, &t->conflict, &t->conflict_prepared, "DB_stream_save_conflict_tile", r);
    t->conflict_prepared = true;
  }
  // The keys are shared with the insert statement, so they must be set on each call, even when the
  // update is already prepared.
  t->keys[0] = band;
  t->keys[1] = level;
  t->keys[2] = row;
  t->keys[3] = column;
  // No tile at the place ends the statement without data: a failure here.
  if ((r = db_cli_execute_stmt(&t->conflict, 1)) != 0)
    return fail(stream, &t->conflict, &t->conflict_prepared, "DB_stream_save_conflict_tile", r);
  return 0;
}

// The id is kept for DB_stream_query_raster_id, which returns it for the stream's raster column
// when no row id is used. Without a tile part the call does nothing.
void db_stream_set_row_raster_id(db_stream* stream, int32_t raster_id) {
  if (db_tile_state* t = db_tiles(stream); t != nullptr) t->row_raster_id = raster_id;
}

int32_t db_stream_tile_bytes_pending(db_stream* stream) {
  db_tile_state* t = db_tiles(stream);
  return t == nullptr ? 0 : t->bytes_since_commit;
}

// Answers from memory when the column is the stream's own raster column, and otherwise selects the
// column from the stream's table. The result is 0 when no row matches or the value is NULL, and
// both count as success.
int DB_stream_query_raster_id(db_stream* stream, const char* column, const ROW_POINTERS* row, int by_row_id,
                              int32_t* raster_id) {
  db_tile_state* t = db_tiles(stream);
  if (t == nullptr || column == nullptr || raster_id == nullptr) return vak::VK_INVALID_POINTER;
  // The row id is taken from the last value of the row, so that value must exist and point to at
  // least four bytes.
  if (by_row_id && (row == nullptr || row->column_count < 1 || row->values == nullptr ||
                    row->values[row->column_count - 1] == nullptr))
    return vak::VK_INVALID_POINTER;
  int32_t row_id = 0;
  if (by_row_id) std::memcpy(&row_id, row->values[row->column_count - 1], sizeof row_id);
  if (strcasecmp(column, stream->raster_column) == 0) {
    *raster_id = by_row_id ? row_id : t->row_raster_id;
    return 0;
  }
  *raster_id = 0;
  // A column name cannot be a bound parameter and is joined into the SQL text, so anything that is
  // not a plain identifier is refused first.
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  char table[228] = {};
  DB_table_make_name(nullptr, stream->owner, stream->table, table);
  if (table[0] == '\0') return vak::VK_INVALID_IDENTIFIER;
  // The where clause is the client's own condition on its table.
  std::string sql = std::string("SELECT ") + column + " FROM " + table;
  if (stream->where_clause != nullptr && stream->where_clause[0] != '\0')
    sql += std::string(" WHERE ") + stream->where_clause;
  db_cli cli;
  db_cli_init(stream->connection, &cli);
  int32_t value = 0;
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&cli, sql.c_str());
  // The marker for this parameter has to come from the stream's where clause, since the text built
  // here contains none.
  if (r == 0 && by_row_id) r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &row_id, 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &value, 0, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  // Only the first row fetched counts, even if the condition matches several.
  if (r == 0 && indicator != SQL_NULL_DATA) *raster_id = value;
  if (r == vak::VK_FINISHED) r = 0;
  if (r != 0) {
    db_cli_error_to_stream(&cli, stream);
    VKS_print_debug(stderr, "DB_stream_query_raster_id Error (%d)\n", r);
  }
  db_cli_free(&cli);
  return r;
}

// Looks up the raster id by an explicit row column, without using the stream's where clause or
// tile part. As in DB_stream_query_raster_id, a missing row or a NULL gives 0 and success.
int DB_stream_row_raster_id(db_stream* stream, const char* raster_column, const char* row_column,
                            int32_t row_id, int32_t* raster_id) {
  if (stream == nullptr || raster_column == nullptr || row_column == nullptr || raster_id == nullptr)
    return vak::VK_INVALID_POINTER;
  *raster_id = 0;
  // Both names become part of the SQL text and must pass the identifier check, while the row id
  // travels as a bound parameter.
  if (!db_is_sql_identifier(raster_column) || !db_is_sql_identifier(row_column))
    return vak::VK_INVALID_IDENTIFIER;
  char table[228] = {};
  DB_table_make_name(nullptr, stream->owner, stream->table, table);
  if (table[0] == '\0') return vak::VK_INVALID_IDENTIFIER;
  const std::string sql =
      std::string("SELECT ") + raster_column + " FROM " + table + " WHERE " + row_column + " = ?";
  db_cli cli;
  db_cli_init(stream->connection, &cli);
  int32_t value = 0;
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &row_id, 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &value, 0, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  if (r == 0 && indicator != SQL_NULL_DATA) *raster_id = value;
  if (r == vak::VK_FINISHED) r = 0;
  // The error must be copied before the handle is freed on the next line.
  if (r != 0) db_cli_error_to_stream(&cli, stream);
  db_cli_free(&cli);
  return r;
}
