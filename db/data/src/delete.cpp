// Deletes on plain tables: one row by its row id (with the raster it refers
// to), the rows of a where clause, and the rows of an id list cut into
// statements of 150 ids.
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/raster_rows.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "edit_state.h"
#include "geometry/coordref.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

constexpr int32_t kIdsPerStatement = 150;

// Validated owner.table of a registration and its row column.
int target_of(db_stream* stream, const REGISTRATION* reg, std::string* table, std::string* row_column) {
  // Multiversion tables are refused here; their deletes go through the state deletes of
  // versioned_edit.h, which leave the base table alone.
  if ((reg->object_flags & VK_REG_MULTIVERSION) != 0) return vak::VK_NOT_SUPPORTED;
  const std::string name = std::string(reg->table_owner) + "." + reg->table_name;
  char out[200] = {};
  if (const int r = db_table_sql_name(stream->connection, name.c_str(), out, sizeof out); r != 0) return r;
  *table = out;
  *row_column = db_edit_column_part(reg->rowid_column);
  // Both the flag and a non-empty column name are required, because every caller builds its
  // condition on row_column.
  if ((reg->object_flags & VK_REG_ROWID_COLUMN) == 0 || row_column->empty()) return vak::VK_NO_SYSTEM_ROWID;
  return 0;
}

// Runs a statement with one optional integer parameter; rows affected.
int run(db_stream* stream, const std::string& sql, const int32_t* parameter, SQLLEN* rows,
        const char* routine) {
  *rows = 0;
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(stream->connection, stream, &h); r != 0) return r;
  // The parameter is bound by address and read only at SQLExecute, so this copy has to live until
  // then.
  int32_t value = parameter != nullptr ? *parameter : 0;
  SQLRETURN r = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (SQL_SUCCEEDED(r) && parameter != nullptr)
    r = SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, 0, nullptr);
  if (SQL_SUCCEEDED(r)) r = SQLExecute(h);
  int code = 0;
  // ODBC 3 reports a searched DELETE that matched nothing as SQL_NO_DATA. That is success with
  // zero rows here, and the callers turn the zero into their own codes.
  if (r == SQL_NO_DATA) {
    *rows = 0;
  } else if (!SQL_SUCCEEDED(r)) {
    code = db_edit_dbms_error(stream, &h, routine, r);
  } else if (!SQL_SUCCEEDED(SQLRowCount(h, rows))) {
    *rows = 0;
  }
  db_close_cursor(&h);
  return code;
}

// The raster id the row refers to (0 when the row has none).
int raster_of_row(db_stream* stream, const std::string& table, const std::string& raster_column,
                  const std::string& row_column, int32_t row_id, int32_t* raster_id) {
  *raster_id = 0;
  // Only the names go into the text; the row id is bound as a parameter.
  const std::string sql = "SELECT " + raster_column + " FROM " + table + " WHERE " + row_column + " = ?";
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(stream->connection, stream, &h); r != 0) return r;
  SQLINTEGER value = 0;
  SQLLEN ind = 0;
  SQLRETURN r = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (SQL_SUCCEEDED(r))
    r = SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &row_id, 0, nullptr);
  if (SQL_SUCCEEDED(r)) r = SQLExecute(h);
  if (SQL_SUCCEEDED(r)) r = SQLBindCol(h, 1, SQL_C_LONG, &value, 0, &ind);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(h);
  int code = 0;
  // A missing row is not an error at this point: it gives raster id 0, and the DELETE that follows
  // in DB_stream_delete_row reports the row as absent.
  if (r == SQL_NO_DATA) {
    *raster_id = 0;
  } else if (!SQL_SUCCEEDED(r)) {
    code = db_edit_dbms_error(stream, &h, "DB_stream_delete_row() raster id", r);
  } else {
    *raster_id = ind == SQL_NULL_DATA ? 0 : value;
  }
  db_close_cursor(&h);
  return code;
}

}  // namespace

// Deletes one row in a fixed order: resolve the table, check its layer, note the raster id, delete
// the row, then delete the raster. The id must be read first because the reference disappears with
// the row. Unlike DB_stream_delete_where, this routine does not call the auto-commit control
// itself.
int DB_stream_delete_row(db_stream* stream, const REGISTRATION* registration, int32_t row_id) {
  if (stream == nullptr || stream->data == nullptr || registration == nullptr) return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  std::string table, row_column;
  if (const int r = target_of(stream, registration, &table, &row_column); r != 0) return r;
  if ((registration->object_flags & VK_REG_HAS_LAYER) != 0) {
    LAYER* layer = nullptr;
    // Only the return code matters here: a table flagged as having a layer whose layer cannot be
    // looked up stops the call before any row is touched.
    if (const int r = DB_layer_get_info_by_table_name(stream->connection, stream, table.c_str(), nullptr,
                                                      stream->user, &layer);
        r != 0)
      return r;
  }
  int32_t rastercolumn_id = 0, raster_id = 0;
  if ((registration->object_flags & VK_REG_HAS_RASTER) != 0) {
    RASTERCOLUMN rc{};
    const int r = DB_rastercolumn_get_info_by_name(stream->connection, stream, table.c_str(), nullptr,
                                                   stream->user, &rc);
    // Freed before the result is tested, so a lookup that fails after filling the reference does
    // not leak it. Only the id and the column name are used afterwards.
    if (rc.coordref != nullptr) FgCoordRefFree(rc.coordref);
    if (r != 0) return r;
    rastercolumn_id = rc.rastercolumn_id;
    const std::string raster_column = db_edit_column_part(rc.raster_column);
    if (raster_column.empty()) return vak::VK_RASCOL_NOEXIST;
    // When the raster column is also the row id column, the row id already is the raster id and no
    // query is needed.
    if (raster_column == row_column) {
      raster_id = row_id;
    } else if (const int q = raster_of_row(stream, table, raster_column, row_column, row_id, &raster_id);
               q != 0) {
      return q;
    }
  }
  SQLLEN rows = 0;
  if (const int r = run(stream, "DELETE FROM " + table + " WHERE " + row_column + " = ?", &row_id, &rows,
                        "DB_stream_delete_row()");
      r != 0)
    return r;
  // With no row deleted the raster is left alone as well.
  if (rows == 0) return vak::VK_NO_SUCH_ROW;
  // Raster id 0 stands for a row without a raster (a NULL reference), so only positive ids lead to
  // a raster delete.
  if (raster_id > 0) return DB_raster_def_delete(stream->connection, rastercolumn_id, raster_id);
  return 0;
}

// Deletes by condition and passes the work to the auto-commit control once rows are gone.
// DB_stream_delete_by_ids calls it for each group of ids, so a change to its return codes or its
// commit also changes that loop.
int DB_stream_delete_where(db_stream* stream, const char* table, const char* where_clause) {
  if (stream == nullptr || stream->data == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  char target[200] = {};
  if (const int r = db_table_sql_name(stream->connection, table, target, sizeof target); r != 0) return r;
  std::string condition = db_where_body(where_clause);
  // The condition is joined into the DELETE as text, so it must be a single statement before it
  // gets there.
  if (!db_is_single_statement(condition)) return vak::VK_INVALID_SQL;
  if (condition.empty()) {
    // A blank clause deletes every row of the table.
    VKS_message(vak::MsgLevel::kDebug,
                "DB_stream_delete_where: blank where clause, every row of %s is deleted", target);
    condition = "1 = 1";
  }
  SQLLEN rows = 0;
  if (const int r = run(stream, "DELETE FROM " + std::string(target) + " WHERE " + condition, nullptr, &rows,
                        "DB_stream_delete_where");
      r != 0)
    return r;
  // Counts statements that ran, including those that matched no row; a failed statement returned
  // above and is not counted.
  ++db_edits(stream)->delete_statements;
  if (rows == 0) return vak::VK_NO_ROWS_DELETED;
  return DB_trans_auto_commit_control(stream->connection);
}

int DB_stream_delete_by_ids(db_stream* stream, const REGISTRATION* registration, const int32_t* ids,
                            int32_t count) {
  if (stream == nullptr || stream->data == nullptr || registration == nullptr ||
      (count > 0 && ids == nullptr))
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  // Reset here so the counter covers this list alone; direct calls of DB_stream_delete_where keep
  // adding to it.
  db_edits(stream)->delete_statements = 0;
  std::string table, row_column;
  if (const int r = target_of(stream, registration, &table, &row_column); r != 0) return r;
  bool deleted = false;
  int result = vak::VK_NO_ROWS_DELETED;
  // With 320 ids the groups are 0 to 149, 150 to 299 and 300 to 319, so three statements run. A
  // count of zero or less skips the loop and ends in VK_NO_ROWS_DELETED.
  for (int32_t start = 0; start < count; start += kIdsPerStatement) {
    const int32_t end = std::min(count, start + kIdsPerStatement);
    std::string condition = row_column + " IN (";
    for (int32_t i = start; i < end; ++i) condition += std::to_string(ids[i]) + ",";
    // Each id was added with a comma after it, so the last comma becomes the closing bracket: ids
    // 7 and 9 give "IN (7,9," and then "IN (7,9)". The group holds at least one id, since start is
    // below count.
    condition.back() = ')';
    // Each group passes through the auto-commit control on its own, so the list is not one unit: a
    // later failure returns its code, and nothing here undoes the groups before it.
    result = DB_stream_delete_where(stream, table.c_str(), condition.c_str());
    if (result == 0)
      deleted = true;
    else if (result != vak::VK_NO_ROWS_DELETED)
      return result;
  }
  // A group that matched nothing does not fail the call, for instance when its ids repeat ones an
  // earlier group deleted. One group with a deleted row is enough for 0.
  return deleted ? 0 : vak::VK_NO_ROWS_DELETED;
}

// Gives 0 for a stream that has no edit state.
int32_t db_stream_delete_statements(db_stream* stream) {
  db_edit_state* e = db_edits(stream);
  return e != nullptr ? e->delete_statements : 0;
}
