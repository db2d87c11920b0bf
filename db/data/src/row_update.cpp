// Row updates: rows named one at a time by their row id, each a keyed
// UPDATE "... WHERE <row column> = ?" whose key is the row's last value.
// The statement is prepared by the first row and again whenever a row
// needs the other form (its shape NULL, so the shape column is left out,
// against a shape given).
#include <sqlext.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/reader_srid.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "dbdata/edit.h"
#include "edit_state.h"
#include "stream_data.h"
#include "svrsys/status.h"

// Resets the stream's edit state and fills it with the target table, the row-id column and the
// column names that DB_stream_execute_update_row builds its UPDATE from. Nothing is prepared here,
// since the statement's form depends on each row's shape. An error can leave the state partly
// filled, so the call has to succeed before rows are executed.
int DB_stream_init_set_row(db_stream* stream, const REGISTRATION* registration, int32_t row_id,
                           int16_t column_count, const char* const* column_names) {
  if (stream == nullptr || stream->data == nullptr || registration == nullptr || column_count <= 0 ||
      column_names == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  if ((registration->object_flags & VK_REG_MULTIVERSION) != 0) return vak::VK_NOT_SUPPORTED;
  db_edit_state* e = db_edits(stream);
  // A statement left from an earlier set-up names other columns, so it goes first. The row_form of
  // -1 set below equals neither form (0 without a shape, 1 with one), so the first row prepares.
  e->drop_statement();
  e->array_mode = false;
  e->columns.clear();
  e->shape_column = -1;
  e->where.clear();
  e->row_form = -1;
  const std::string table = std::string(registration->table_owner) + "." + registration->table_name;
  if (const int r = db_edit_resolve_target(stream, table.c_str(), 4); r != 0) return r;
  e->rowid_column = db_edit_column_part(registration->rowid_column);
  // The registration must have a row-id column even when row_id is not -1, because that column is
  // the default key of the WHERE clause.
  if ((registration->object_flags & VK_REG_ROWID_COLUMN) == 0 || e->rowid_column.empty())
    return vak::VK_NO_SYSTEM_ROWID;
  for (int i = 0; i < column_count; ++i) {
    std::string part = db_edit_column_part(column_names[i]);
    if (part.empty()) return vak::VK_INVALID_IDENTIFIER;
    e->columns.push_back(std::move(part));
  }
  // The last value of every row is its row id.
  if (row_id == -1) e->columns.back() = e->rowid_column;
  // A registered raster column among the columns must grant update.
  if ((registration->object_flags & VK_REG_HAS_RASTER) != 0)
    return db_edit_find_raster_column(stream, table.c_str(), 4);
  return 0;
}

// Updates one row: finds out whether it carries a shape, prepares the matching statement if the
// one at hand does not fit, copies the values in and executes. Column definitions must be set
// beforehand, as many as the columns named at set-up, with the key's value last.
int DB_stream_execute_update_row(db_stream* stream, const int16_t* null_flags, void* const* values,
                                 int32_t has_rowid_column, const char* row_column, int32_t log_handle) {
  if (stream == nullptr || stream->data == nullptr || null_flags == nullptr || values == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  db_edit_state* e = db_edits(stream);
  if (e->defs == nullptr || e->columns.size() < 1 || e->count != static_cast<int16_t>(e->columns.size()))
    return vak::VK_INVALID_PARAM_VALUE;
  const int last = e->count - 1;
  // The key is read below as a 4-byte or 2-byte integer according to this type, so no other type
  // is accepted.
  if (e->defs[last].type != VK_INTEGER && e->defs[last].type != VK_SMALLINT) return vak::VK_WRONG_COLUMN_TYPE;
  if (null_flags[last] == 1 || values[last] == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  db_stream_data* d = db_data(stream);
  // The handle counts only while auto-logging is off; once it is on, the handles passed with later
  // rows are not looked at.
  if (log_handle > 0 && d->auto_log == 0) {
    if (const int r = DB_stream_set_auto_log(stream, log_handle); r != 0) return r;
  }
  const std::string key =
      row_column != nullptr && row_column[0] != '\0' ? db_edit_column_part(row_column) : e->rowid_column;
  if (key.empty()) return vak::VK_INVALID_IDENTIFIER;

  // The shape column: the last column of the layer's spatial column.
  e->shape_column = -1;
  // The key column is left out of the search, and when several columns match the last one wins.
  for (int i = 0; i < last; ++i)
    if (e->defs[i].type == VK_SHAPE && stream->spatial_column[0] != '\0' &&
        strcasecmp(e->columns[static_cast<size_t>(i)].c_str(), stream->spatial_column) == 0)
      e->shape_column = i;
  const bool with_shape =
      e->shape_column >= 0 && null_flags[e->shape_column] != 1 && values[e->shape_column] != nullptr;
  const int form = with_shape ? 1 : 0;

  if (e->statement == nullptr || e->row_form != form) {
    e->drop_statement();
    if (with_shape) {
      int32_t srid = 0;
      const int r = db_get_shape_srid(stream->connection, stream, e->layer, &srid);
      if (r == 100) return vak::VK_FAILURE;
      if (r != 0) return r;
      db_edit_set_constructor(e, e->layer, srid);
      if (const int c = db_edit_companion_exists(stream, e->columns[static_cast<size_t>(e->shape_column)],
                                                 &e->companion);
          c != 0)
        return c;
    } else {
      // An earlier row with a shape may have set this flag; a form without a shape has no
      // companion column to fill.
      e->companion = false;
    }
    // Parameters are numbered before the text is built, and a column numbered 0 is left out of it.
    // Markers bind from left to right, so the text must keep the same order: columns, companion,
    // key. With columns a, b and id and plain markers it reads "SET a = ?, b = ? WHERE id = ?".
    const int key_param = db_edit_number_params(e, last, with_shape);
    std::string sql = "UPDATE " + e->target + " SET";
    bool any = false;
    for (int i = 0; i < last; ++i) {
      if (e->params[static_cast<size_t>(i)] == 0) continue;
      sql += " " + e->columns[static_cast<size_t>(i)] + " = " + db_edit_value_item(e, i) + ",";
      any = true;
    }
    if (e->companion_param > 0) {
      sql += " " + e->columns[static_cast<size_t>(e->shape_column)] + "_vkx = ?,";
      any = true;
    }
    // A row with nothing to set besides its key, such as one whose only other column is a NULL
    // shape, is refused here, before a statement is opened.
    if (!any) return vak::VK_INVALID_PARAM_VALUE;
    // Each item ends in a comma, so the last one is taken off before WHERE.
    sql.pop_back();
    sql += " WHERE " + key + " = ?";
    e->params[static_cast<size_t>(last)] = key_param;
    stream->statement_text = sql;
    if (const int r = db_open_cursor(stream->connection, stream, &e->statement); r != 0) return r;
    const SQLRETURN p = SQLPrepare(e->statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    SQLSMALLINT ignored = 0;
    // A failure of either call counts as a failed prepare; the number of parameters itself is not
    // used. Dropping the statement makes the next row prepare afresh.
    if (!SQL_SUCCEEDED(p) || !SQL_SUCCEEDED(SQLNumParams(e->statement, &ignored))) {
      const int code = db_edit_prepare_error(stream, &e->statement);
      e->drop_statement();
      return code;
    }
    if (const int r = db_edit_bind_fixed(stream); r != 0) return r;
    e->row_form = form;
  }
  // Rows of the same form as the one before come straight here and reuse the prepared statement
  // with new values.
  if (const int r = db_edit_copy_row(stream, null_flags, values); r != 0) return r;
  const SQLRETURN x = SQLExecute(e->statement);
  SQLLEN rows = 0;
  // ODBC may return SQL_NO_DATA for an UPDATE that matched no row; that is not an error and ends
  // as VK_NO_ROWS_UPDATED below.
  if (x == SQL_NO_DATA) {
    rows = 0;
  } else if (!SQL_SUCCEEDED(x)) {
    const int code = db_edit_row_dbms_error(stream, &e->statement, "S_execute_update_table ", e->row.data(),
                                            e->indicators.data());
    e->drop_statement();
    return code;
  } else if (!SQL_SUCCEEDED(SQLRowCount(e->statement, &rows))) {
    rows = 0;
  }
  // SQL_CLOSE ends only this execution; the prepared text and its bindings stay for the next row.
  SQLFreeStmt(e->statement, SQL_CLOSE);
  // Leaving here keeps a key that matched nothing out of the log and the layer's extent.
  if (rows == 0) return vak::VK_NO_ROWS_UPDATED;
  // Only a positive id is logged, and only when the caller says the last value is a row id. A
  // SMALLINT key is widened first, as the log takes 32-bit ids. The UPDATE has already run by
  // then, so an error from the log does not mean the row was left unchanged.
  if (d->auto_log != 0) {
    int32_t id = 0;
    if (has_rowid_column != 0 && e->defs[last].type == VK_INTEGER) std::memcpy(&id, values[last], 4);
    if (has_rowid_column != 0 && e->defs[last].type == VK_SMALLINT) {
      int16_t v = 0;
      std::memcpy(&v, values[last], 2);
      id = v;
    }
    if (id > 0) {
      if (const int r = DB_log_add_id_list(stream->connection, d->auto_log_handle, &id, 1); r != 0) return r;
    }
  }
  // A row without a shape cannot widen the extent, so only the other form updates it.
  return with_shape ? db_edit_grow_extent(stream, null_flags, values) : 0;
}
