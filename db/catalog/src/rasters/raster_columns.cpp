// RASTER_COLUMNS rows into RASTERCOLUMN records, and the rights on them.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dbcatalog/permissions.h"
#include "dbcatalog/raster_columns.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/record_text.h"
#include "geometry/coordref.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Builds the SELECT shared by the lookups by id and by name and by the cursor. It ends after the
// join condition, so a caller can append its own WHERE or ORDER BY. The order of the twenty
// columns is fixed by bind_row and by the indexes in row_to_record; a change here must be made in
// all three. The LEFT JOIN keeps a raster column whose srid has no spatial reference row, and its
// srtext is then NULL.
std::string select_from(db_connection* connection) {
  char columns[228] = {}, references[228] = {};
  db_raster_columns_name(connection, columns);
  db_spatial_references_name(connection, references);
  return std::string(
             "SELECT rastercolumn_id, rc.description, database_name, owner, table_name, raster_column, "
             "cdate, "
             "config_keyword, minimum_id, base_rastercolumn_id, rastercolumn_mask, falsex, falsey, xyunits, "
             "falsez, zunits, falsem, munits, srtext, rc.srid FROM ") +
         columns + " rc LEFT JOIN " + references + " sr ON rc.srid = sr.srid";
}

}  // namespace

namespace {

// Binds by position: entry i receives the i-th column of select_from, counted from 0, and row->ind
// receives the NULL indicators. The statement writes into the row at each fetch, so the row must
// stay allocated as long as fetches follow.
int bind_row(db_cli* cli, RasterRow* row) {
  const dbcatalog::DefinedColumn columns[20] = {
      {SQL_C_SLONG, &row->id, 0},
      {SQL_C_CHAR, row->description, sizeof row->description},
      {SQL_C_CHAR, row->database, sizeof row->database},
      {SQL_C_CHAR, row->owner, sizeof row->owner},
      {SQL_C_CHAR, row->table, sizeof row->table},
      {SQL_C_CHAR, row->column, sizeof row->column},
      {SQL_C_SLONG, &row->cdate, 0},
      {SQL_C_CHAR, row->config, sizeof row->config},
      {SQL_C_SLONG, &row->minimum_id, 0},
      {SQL_C_SLONG, &row->base_id, 0},
      {SQL_C_SLONG, &row->mask, 0},
      {SQL_C_DOUBLE, &row->origin[0], 0},
      {SQL_C_DOUBLE, &row->origin[1], 0},
      {SQL_C_DOUBLE, &row->origin[2], 0},
      {SQL_C_DOUBLE, &row->origin[3], 0},
      {SQL_C_DOUBLE, &row->origin[4], 0},
      {SQL_C_DOUBLE, &row->origin[5], 0},
      {SQL_C_DOUBLE, &row->origin[6], 0},
      {SQL_C_CHAR, row->srtext, sizeof row->srtext},
      {SQL_C_SLONG, &row->srid, 0},
  };
  return dbcatalog::define_columns(cli, columns, 20, row->ind);
}

// The row into the record. 0, or -51 (recorded) for a text longer than its
// field of the record, which is never cut.
int row_to_record(db_connection* connection, const RasterRow& row, RASTERCOLUMN* out) {
  // Indexes are positions in the select list from 0: 1 is the description, 18 srtext and 19 the
  // srid.
  const auto null = [&row](int column) { return row.ind[column] == SQL_NULL_DATA; };
  // The caller's coordref is saved first, because the reset of the record below clears the
  // pointer. The caller must therefore set it, to null or to a valid object, before the call.
  FgCoordRef* ref = out->coordref;
  *out = RASTERCOLUMN{};
  db_record_texts texts;
  out->rastercolumn_id = row.id;
  texts.copy(out->description, null(1) ? "" : row.description, "raster_columns.description");
  texts.copy(out->database_name, null(2) ? "" : row.database, "raster_columns.database_name");
  texts.copy(out->table_owner, null(3) ? "" : row.owner, "raster_columns.owner");
  texts.copy(out->table_name, null(4) ? "" : row.table, "raster_columns.table_name");
  texts.copy(out->raster_column, null(5) ? "" : row.column, "raster_columns.raster_column");
  out->creation_date = row.cdate;
  texts.copy(out->config_keyword, null(7) ? "" : row.config, "raster_columns.config_keyword");
  // A NULL minimum id reads as 1, while a NULL base id or mask reads as 0.
  out->minimum_raster_id = null(8) ? 1 : row.minimum_id;
  out->base_rastercolumn_id = null(9) ? 0 : row.base_id;
  out->rastercolumn_mask = null(10) ? 0 : row.mask;
  // Without an srtext, or without a place to put it, the record ends with a null coordref. A
  // caller that reuses the record must set the pointer again before the next read, and keep its
  // own copy if it has to free the object.
  if (null(18) || ref == nullptr || ref->description == nullptr) {
    out->coordref = nullptr;
    return texts.result(connection);
  }
  out->coordref = ref;
  set_origin(ref, row.origin);
  set_rounding(ref);
  ref->srid = null(19) ? 0 : row.srid;
  // Trailing blanks go before the length is checked, so padding does not count against the 1024
  // bytes that the caller's description buffer must offer.
  std::string_view srtext = row.srtext;
  while (!srtext.empty() && srtext.back() == ' ') srtext.remove_suffix(1);
  texts.copy(ref->description, 1024, srtext, "spatial_references.srtext");
  return texts.result(connection);
}

// The length counts the terminating null: "roads" is bound with 6. The string's own buffer is
// bound, so read_one keeps the strings unchanged until the statement has been executed.
int bind_text(db_cli* cli, std::string& value) {
  return db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, value.size() + 1, value.data(),
                            static_cast<SQLLEN>(value.size() + 1), nullptr);
}

}  // namespace

// The owner, compared with exact case, gets VK_PRIV_OWNER without a query. Another user gets only
// the rights held on both the user table and the block table, since reading a raster needs both.
int db_rastercolumn_check_access(db_connection* connection, const char* user, RASTERCOLUMN* column) {
  if (connection == nullptr || user == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  if (std::strcmp(user, column->table_owner) == 0) {
    column->privileges = VK_PRIV_OWNER;
    return 0;
  }
  char table[228] = {}, block[228] = {};
  if (const int r = db_qualify_name(column->database_name, column->table_owner, column->table_name, table);
      r != 0)
    return r;
  if (const int r = db_rastercolumn_block_table_name(column, block); r != 0) return r;
  int32_t on_table = 0, on_block = 0;
  if (const int r = DB_table_get_permissions(connection, user, table, &on_table); r != 0) return r;
  if (const int r = DB_table_get_permissions(connection, user, block, &on_block); r != 0) return r;
  // Rights 6 on the table and 3 on its block table leave 2, the SELECT bit, and pass. Rights 4 and
  // 3 leave 0 and are refused; privileges is set in either case.
  column->privileges = on_table & on_block;
  if ((column->privileges & 2) != 0) return 0;
  return db_refuse_right(connection, nullptr, "the SELECT right",
                         std::string("table ") + table + " or its block table " + block);
}

namespace {

// Runs one lookup from prepare to access check. The parameters are bound in the order of the
// question marks, the id before the texts; callers here pass one or the other. The record is
// filled before the rights are checked, so the return code alone tells whether it may be used.
int read_one(db_connection* connection, db_stream* stream, const std::string& sql,
             std::vector<std::string>& texts, const int32_t* id, bool only_one, RASTERCOLUMN* out) {
  DB_instance_clear_xerr(connection);
  if (stream != nullptr) DB_stream_clear_xerr(stream);
  Statement statement(connection);
  auto row = std::make_unique<RasterRow>();
  int32_t id_value = id != nullptr ? *id : 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0 && id != nullptr)
    r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &id_value, 0, nullptr);
  for (std::size_t i = 0; r == 0 && i < texts.size(); ++i) r = bind_text(&statement, texts[i]);
  if (r == 0) r = bind_row(&statement, row.get());
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  // No row is an answer of its own and records no diagnostic, unlike the failures below.
  if (r == vak::VK_FINISHED) return vak::VK_RASCOL_NOEXIST;
  if (r == 0) {
    if (const int t = row_to_record(connection, *row, out); t != 0) return t;
  }
  if (r == 0 && only_one) {
    // A second row makes a lookup without a column name ambiguous. Reaching the end here is the
    // wanted outcome, so VK_FINISHED turns back into 0.
    r = db_cli_fetch(&statement);
    if (r == 0) return vak::VK_MULTIPLE_RASTER_COLUMNS;
    if (r == vak::VK_FINISHED) r = 0;
  }
  if (r != 0) {
    // Any failed step from the prepare to the second fetch arrives here: the caller sees
    // VK_DBMS_ERROR and the detail is in the connection.
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  return db_rastercolumn_check_access(connection, connection->user, out);
}

}  // namespace

int DB_rastercolumn_get_info_by_id(db_connection* connection, db_stream* stream, int32_t id,
                                   RASTERCOLUMN* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  std::vector<std::string> none;
  return read_one(connection, stream, select_from(connection) + " WHERE rastercolumn_id = ?", none, &id,
                  false, out);
}

// An empty column name counts as none. The user serves only to split the table name; the rights
// are checked for connection->user.
int DB_rastercolumn_get_info_by_name(db_connection* connection, db_stream* stream, const char* table,
                                     const char* column, const char* user, RASTERCOLUMN* out) {
  if (connection == nullptr || table == nullptr || table[0] == '\0' || user == nullptr || user[0] == '\0' ||
      out == nullptr)
    return vak::VK_INVALID_POINTER;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  db_split_table_name(connection, table, user, database, owner, name);
  std::string sql = select_from(connection) + " WHERE";
  std::vector<std::string> texts;
  // Without a database part the condition is left out, so a row of any database matches. Each text
  // must be added in the order of its question mark.
  if (database[0] != '\0') {
    sql += " database_name = ? AND";
    texts.emplace_back(database);
  }
  sql += " owner = ? AND table_name = ?";
  texts.emplace_back(owner);
  texts.emplace_back(name);
  const bool named = column != nullptr && column[0] != '\0';
  if (named) {
    sql += " AND raster_column = ?";
    // The column name is searched in lower case: "Rast" looks for "rast". Owner and table are used
    // as the split gave them.
    texts.emplace_back(lower(column));
  }
  // Without a column name the table must have exactly one raster column, or
  // VK_MULTIPLE_RASTER_COLUMNS is returned.
  return read_one(connection, stream, sql, texts, nullptr, !named, out);
}

namespace {

// One step of the listing by rising id. The statement and its row live in the connection's state,
// so a connection has one such listing at a time and a new first step ends the earlier one.
int cursor_step(db_connection* connection, RASTERCOLUMN* out, bool first) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  db_catalog* state = state_of(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  db_cli* cli = &state->raster_cursor;
  int r = 0;
  if (first) {
    DB_instance_clear_xerr(connection);
    db_cli_free(cli);
    db_cli_init(connection, cli);
    // The row is kept between calls because the open statement goes on writing to its bound
    // addresses.
    if (!state->raster_cursor_row) state->raster_cursor_row = std::make_unique<RasterRow>();
    const std::string sql = select_from(connection) + " ORDER BY rastercolumn_id";
    r = db_cli_prepare(cli, sql.c_str());
    if (r == 0) r = bind_row(cli, state->raster_cursor_row.get());
    if (r == 0) r = db_cli_execute_stmt(cli, 1);
    // Only an executed query counts as open; a next step without one answers VK_FINISHED.
    state->raster_cursor_open = r == 0;
  } else if (!state->raster_cursor_open) {
    return vak::VK_FINISHED;
  }
  if (r == 0) r = db_cli_fetch(cli);
  if (r == vak::VK_FINISHED) {
    db_cli_free(cli);
    state->raster_cursor_open = false;
    return vak::VK_FINISHED;
  }
  if (r != 0) {
    // The diagnostic is taken before the statement that holds it is freed.
    record_failure(connection, nullptr, cli);
    db_cli_free(cli);
    state->raster_cursor_open = false;
    return vak::VK_DBMS_ERROR;
  }
  // A text that is too long or a refused right fails this row only: the cursor stays open and the
  // next step goes on with the following row.
  if (const int t = row_to_record(connection, *state->raster_cursor_row, out); t != 0) return t;
  return db_rastercolumn_check_access(connection, connection->user, out);
}

}  // namespace

int DB_rastercolumn_first(db_connection* connection, RASTERCOLUMN* out) {
  return cursor_step(connection, out, true);
}

int DB_rastercolumn_next(db_connection* connection, RASTERCOLUMN* out) {
  return cursor_step(connection, out, false);
}
