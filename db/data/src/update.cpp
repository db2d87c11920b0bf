// Table updates: one UPDATE under the caller's where clause. A new shape is
// written in two statements, first to the rows that hold a shape, then to
// the rows whose shape is NULL, so that both kinds of rows get it; the
// running extent grows by the new shape once.
#include <sqlext.h>

#include <cstring>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/reader_srid.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/stream.h"
#include "dbdata/edit.h"
#include "edit_state.h"
#include "stream_data.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

// Updates table rows through one edit state kept on the stream. Set-up stores the target, the
// columns and the where clause, the buffer call lays out the caller's column definitions, and
// execute builds the UPDATE afresh for each set of values. The calls must come in that order,
// because execute refuses to run without definitions and columns. Two lookups reuse the stored
// target: one lists row ids with a flag for a held raster, the other finds a row id by a column's
// value. Execute leaves the where clause in place, so it can be called again.
int DB_stream_init_update_table(db_stream* stream, const char* table, int16_t column_count,
                                const char* const* column_names, const char* where_clause) {
  if (stream == nullptr || stream->data == nullptr || table == nullptr || column_count <= 0 ||
      column_names == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  db_edit_state* e = db_edits(stream);
  // The stream may have been used for another edit, so its statement, array mode, columns and
  // shape position are reset before anything new is stored.
  e->drop_statement();
  e->array_mode = false;
  e->columns.clear();
  e->shape_column = -1;
  e->where = db_where_body(where_clause);
  // The condition is later pasted into SQL text as it stands, so text that would not stay within
  // one statement is refused here, before the target is resolved.
  if (!db_is_single_statement(e->where)) return vak::VK_INVALID_SQL;
  // The layer must grant update.
  if (const int r = db_edit_resolve_target(stream, table, 4); r != 0) return r;
  for (int i = 0; i < column_count; ++i) {
    std::string part = db_edit_column_part(column_names[i]);
    // An empty part means the name was not accepted. Accepted parts go into the SET list as text,
    // in the caller's order, and that order ties each column to its value.
    if (part.empty()) return vak::VK_INVALID_IDENTIFIER;
    e->columns.push_back(std::move(part));
  }
  // A registered raster column among the columns must grant update.
  return db_edit_find_raster_column(stream, table, 4);
}

int DB_stream_init_update_buffer(db_stream* stream, int16_t column_count, const COLUMN_DEF* column_defs) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  return db_edit_layout(stream, column_count, column_defs, "DB_stream_init_update_buffer");
}

// Fills ids and rasters in parallel, at most room entries ordered by row id, and sets count to the
// number filled. The raster value itself is not fetched: the CASE turns it into 1 when present and
// 0 when NULL.
int DB_stream_update_raster_rows(db_stream* stream, const char* raster_column, const char* row_column,
                                 int32_t* ids, int32_t* rasters, int32_t room, int32_t* count) {
  if (stream == nullptr || stream->data == nullptr || raster_column == nullptr || row_column == nullptr ||
      ids == nullptr || rasters == nullptr || count == nullptr)
    return vak::VK_INVALID_POINTER;
  *count = 0;
  if (room <= 0) return vak::VK_INVALID_PARAM_VALUE;
  if (!db_is_sql_identifier(raster_column) || !db_is_sql_identifier(row_column))
    return vak::VK_INVALID_IDENTIFIER;
  const db_edit_state* e = db_edits(stream);
  // The target comes from an earlier set-up on this stream; without it there is no table to read.
  if (e->target.empty()) return vak::VK_INVALID_PARAM_VALUE;
  // The condition is the update's own (checked as one statement at the
  // set-up), in parentheses.
  std::string sql = "SELECT " + std::string(row_column) + ", CASE WHEN " + raster_column +
                    " IS NULL THEN 0 ELSE 1 END FROM " + e->target;
  if (!e->where.empty()) sql += " WHERE (" + e->where + ")";
  // The ordering makes the cut at room repeatable: with ids 4, 7, 9 and a room of 2, the caller
  // gets 4 and 7.
  sql += " ORDER BY " + std::string(row_column) + " LIMIT " + std::to_string(room);
  db_cli cli;
  db_cli_init(stream->connection, &cli);
  int32_t value = 0;
  int32_t holds = 0;
  SQLLEN indicator = 0;
  SQLLEN holds_indicator = 0;
  // Each step runs only while r is 0, so the first failure falls through to the shared error
  // report and the release of the cli below.
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &value, 0, &indicator);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &holds, 0, &holds_indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  // The room test comes before the fetch, so a full buffer ends the loop with r still 0 and
  // nothing is written past the last entry.
  while (r == 0 && *count < room && (r = db_cli_fetch(&cli)) == 0) {
    ids[*count] = indicator == SQL_NULL_DATA ? 0 : value;
    rasters[*count] = holds_indicator == SQL_NULL_DATA ? 0 : holds;
    ++*count;
  }
  // Running out of rows is the normal end of the loop and must not be reported as an error.
  if (r == vak::VK_FINISHED) r = 0;
  if (r != 0) db_cli_error_to_stream(&cli, stream);
  db_cli_free(&cli);
  return r;
}

namespace {

// Prepares, binds and runs one UPDATE; rows receives the rows changed.
int run_update(db_stream* stream, const std::string& sql, const int16_t* null_flags, void* const* values,
               SQLLEN* rows) {
  db_edit_state* e = db_edits(stream);
  *rows = 0;
  // Each run starts with a new statement, so a second run within one execute prepares and binds
  // again and carries nothing over from the first.
  e->drop_statement();
  stream->statement_text = sql;
  if (const int r = db_open_cursor(stream->connection, stream, &e->statement); r != 0) return r;
  const SQLRETURN p =
      SQLPrepare(e->statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  SQLSMALLINT ignored = 0;
  // The parameter count is not used. The call is there for its result: a failure at this point is
  // handled like a failed prepare.
  if (!SQL_SUCCEEDED(p) || !SQL_SUCCEEDED(SQLNumParams(e->statement, &ignored))) {
    const int code = db_edit_prepare_error(stream, &e->statement);
    e->drop_statement();
    return code;
  }
  // The buffers are bound before the caller's row is copied into them; SQLExecute then reads the
  // values from the bound memory.
  int r = db_edit_bind_fixed(stream);
  if (r == 0) r = db_edit_copy_row(stream, null_flags, values);
  if (r == 0) {
    const SQLRETURN x = SQLExecute(e->statement);
    // ODBC reports a searched UPDATE that matched nothing as SQL_NO_DATA. That is no failure here;
    // the caller decides from the totals of its runs.
    if (x == SQL_NO_DATA) {
      *rows = 0;
    } else if (!SQL_SUCCEEDED(x)) {
      r = db_edit_row_dbms_error(stream, &e->statement, "S_execute_update_table ", e->row.data(),
                                 e->indicators.data());
    } else if (!SQL_SUCCEEDED(SQLRowCount(e->statement, rows))) {
      *rows = 0;
    }
  }
  e->drop_statement();
  return r;
}

}  // namespace

// Writes one set of values to the rows under the stored where clause. It works out the shape
// column and its constructor, builds the SET list once, and runs it in one or two statements.
// VK_NO_ROWS_UPDATED is returned when the statements succeed but change nothing.
int DB_stream_execute_update_table(db_stream* stream, const int16_t* null_flags, void* const* values,
                                   int32_t log_handle) {
  if (stream == nullptr || stream->data == nullptr || null_flags == nullptr || values == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  db_edit_state* e = db_edits(stream);
  if (e->defs == nullptr || e->columns.empty()) return vak::VK_INVALID_PARAM_VALUE;
  db_stream_data* d = db_data(stream);
  // Automatic logging is switched on by the first execute that passes a handle. While it is on, a
  // handle passed later is not looked at.
  if (log_handle > 0 && d->auto_log == 0) {
    if (const int r = DB_stream_set_auto_log(stream, log_handle); r != 0) return r;
  }
  // The last shape column among the values is the one written.
  e->shape_column = -1;
  // This is worked out again on each call, so an earlier layout's companion column cannot slip
  // into the new SET list.
  e->companion = false;
  for (int i = 0; i < e->count; ++i)
    if (e->defs[i].type == VK_SHAPE && stream->spatial_column[0] != '\0' &&
        strcasecmp(e->columns[static_cast<size_t>(i)].c_str(), stream->spatial_column) == 0)
      e->shape_column = i;
  // The shape's SQL constructor needs the layer's SRID, so both are settled before the SET list
  // asks for the value items.
  if (e->shape_column >= 0) {
    int32_t srid = 0;
    const int r = db_get_shape_srid(stream->connection, stream, e->layer, &srid);
    if (r == 100) return vak::VK_FAILURE;
    if (r != 0) return r;
    db_edit_set_constructor(e, e->layer, srid);
    if (const int c =
            db_edit_companion_exists(stream, e->columns[static_cast<size_t>(e->shape_column)], &e->companion);
        c != 0)
      return c;
  }
  db_edit_number_params(e, static_cast<int>(e->columns.size()), true);
  std::string set = "UPDATE " + e->target + " SET ";
  for (size_t i = 0; i < e->columns.size(); ++i)
    set += " " + e->columns[i] + " = " + db_edit_value_item(e, static_cast<int>(i)) + ", ";
  // The companion column takes a parameter marker of its own, placed after those of the listed
  // columns.
  if (e->companion) set += " " + e->columns[static_cast<size_t>(e->shape_column)] + "_vkx = ?, ";
  // Each item ends in a comma and a space, so the last two characters are cut: "a = ?, b = ?, "
  // becomes "a = ?, b = ?". The column list was checked as not empty, so there is an item to trim.
  set.resize(set.size() - 2);

  // An UPDATE can change the very columns its condition tests, after which the same condition may
  // match other rows. The log therefore gets its query first.
  if (d->auto_log != 0 && (d->auto_log_record.flags & 2) != 0) {
    if (const int r = db_log_add_query(stream->connection, d->auto_log_handle, nullptr,
                                       e->where.empty() ? nullptr : e->where.c_str());
        r != 0)
      return r;
  }
  // A shape counts as written only when its column is listed, its flag is not 1 and its value
  // pointer is set. Setting a shape to NULL takes the single-statement path and leaves the extent
  // alone.
  const bool shape_written =
      e->shape_column >= 0 && null_flags[e->shape_column] != 1 && values[e->shape_column] != nullptr;
  int result = 0;
  SQLLEN total = 0;
  if (!shape_written) {
    SQLLEN rows = 0;
    result = run_update(stream, set + (e->where.empty() ? "" : " WHERE (" + e->where + ")"), null_flags,
                        values, &rows);
    total = rows;
  } else {
    const std::string column = e->columns[static_cast<size_t>(e->shape_column)];
    // The parentheses keep an OR inside the caller's condition: "a = 1 or b = 2" must not become
    // "shape is not null and a = 1 or b = 2", which would also match rows by b alone.
    const std::string clause = e->where.empty() ? "" : " and (" + e->where + ")";
    SQLLEN rows = 0;
    // Rows that hold a shape, then the rows whose shape is NULL.
    result =
        run_update(stream, set + " where " + column + " is not null" + clause, null_flags, values, &rows);
    total = rows;
    // This order matters. Were the NULL rows filled first, they would then hold a shape, and the
    // other statement would update and count them again.
    if (result == 0) {
      result = run_update(stream, set + " where " + column + " is null" + clause, null_flags, values, &rows);
      total += rows;
    }
  }
  // Either statement may match nothing on its own: 0 and 2 rows make a total of 2 and succeed.
  // Only a total of 0 is reported, and it also keeps the extent from growing.
  if (result == 0 && total == 0) result = vak::VK_NO_ROWS_UPDATED;
  if (result == 0 && shape_written) result = db_edit_grow_extent(stream, null_flags, values);
  // The where clause stays for the stream's next row of new values.
  return result;
}

// Looks up the registered row-id column of the first row whose given column equals value. No match
// and a NULL row id both give 0 with a success code, so callers must test row_id too.
int db_get_fid_by_rowid(db_stream* stream, const char* column, int32_t value, int32_t* row_id) {
  if (stream == nullptr || column == nullptr || row_id == nullptr) return vak::VK_INVALID_POINTER;
  *row_id = 0;
  REGISTRATION reg{};
  if (const int r = db_get_registration_by_name(stream->connection, stream->owner, stream->database,
                                                stream->table, &reg);
      r != 0)
    return r;
  const std::string col = db_edit_column_part(column);
  const std::string rowid = db_edit_column_part(reg.rowid_column);
  db_edit_state* e = db_edits(stream);
  // The target must have been resolved by an earlier set-up on the stream; the registration
  // supplies only the name of the row-id column.
  if (col.empty() || rowid.empty() || e == nullptr || e->target.empty()) return vak::VK_NO_ROWID_COLUMN;
  const std::string sql = "SELECT " + rowid + " from " + e->target + " WHERE " + col + " = ?";
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(stream->connection, stream, &h); r != 0) return r;
  SQLINTEGER found = 0;
  SQLLEN ind = 0;
  // The calls are chained on r, so the value tested at the end belongs to the first call that did
  // not succeed, or to the fetch.
  SQLRETURN r = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (SQL_SUCCEEDED(r))
    r = SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, 0, nullptr);
  if (SQL_SUCCEEDED(r)) r = SQLExecute(h);
  if (SQL_SUCCEEDED(r)) r = SQLBindCol(h, 1, SQL_C_LONG, &found, 0, &ind);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(h);
  int code = 0;
  // Only the end of the rows means "no row"; every other failure is one.
  if (r == SQL_NO_DATA) {
    *row_id = 0;
  } else if (!SQL_SUCCEEDED(r)) {
    code = db_edit_dbms_error(stream, &h, "S_get_fid_gy_rowid odbc", r);
  } else {
    *row_id = ind == SQL_NULL_DATA ? 0 : found;
  }
  db_close_cursor(&h);
  return code;
}
