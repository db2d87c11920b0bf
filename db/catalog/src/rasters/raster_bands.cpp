// Raster band rows.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/records.h"
#include "dbcatalog/raster_bands.h"
#include "dbcatalog/raster_tiles.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "rasters/bound_params.h"
#include "rasters/raster_support.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

using dbcatalog::BoundParams;
using dbcatalog::Statement;
using dbcatalog::raster::max_id;
using dbcatalog::raster::Table;
using dbcatalog::raster::table_name;
using dbcatalog::raster::write_commit;
using dbcatalog::raster::write_rollback;

namespace {

// The order is a contract with bind_band: seventeen numeric columns and then the name as the
// eighteenth. A column added or moved here has to change there too, along with the size of the
// indicator arrays.
constexpr const char* kSelect =
    "SELECT rasterband_id, sequence_nbr, raster_id, band_flags, eminx, eminy, emaxx, emaxy, cdate, mdate, "
    "band_width, band_height, block_width, block_height, block_origin_x, block_origin_y, band_types, name";

// The row's name column as the driver hands it over.
struct NameBuffer {
  // Leaves room for the 64 characters that bind_common writes at most, and the terminator.
  char text[68] = {};
  SQLLEN indicator = 0;
};

// Points the driver at the fields of b, so the fetch writes directly into the caller's record. The
// record, name and the indicators, which need 17 entries, must all stay in place until the fetch
// is done.
int bind_band(db_cli* cli, RASTERBAND* b, NameBuffer* name, SQLLEN* indicators) {
  const dbcatalog::DefinedColumn columns[] = {
      {SQL_C_SLONG, &b->rasterband_id, 0},   {SQL_C_SLONG, &b->sequence, 0},
      {SQL_C_SLONG, &b->raster_id, 0},       {SQL_C_SLONG, &b->band_flags, 0},
      {SQL_C_DOUBLE, &b->extent.minx, 0},    {SQL_C_DOUBLE, &b->extent.miny, 0},
      {SQL_C_DOUBLE, &b->extent.maxx, 0},    {SQL_C_DOUBLE, &b->extent.maxy, 0},
      {SQL_C_SLONG, &b->creation_date, 0},   {SQL_C_SLONG, &b->last_modified, 0},
      {SQL_C_SLONG, &b->width, 0},           {SQL_C_SLONG, &b->height, 0},
      {SQL_C_SLONG, &b->block_width, 0},     {SQL_C_SLONG, &b->block_height, 0},
      {SQL_C_DOUBLE, &b->block_origin_x, 0}, {SQL_C_DOUBLE, &b->block_origin_y, 0},
      {SQL_C_SLONG, &b->band_types, 0},
  };
  // The name is defined last, as in kSelect, and apart from the table because it needs a buffer
  // size and an indicator that finish_read can look at.
  if (const int r = dbcatalog::define_columns(cli, columns, 17, indicators); r != 0) return r;
  return db_cli_define_by_pos(cli, SQL_C_CHAR, name->text, sizeof name->text, &name->indicator);
}

// Completes what the fetch cannot fill. A NULL name becomes an empty string, the column id comes
// from the caller because the query does not select it, and the two object pointers are cleared so
// that no stale address from an earlier use of the record remains.
void finish_read(RASTERBAND* out, const NameBuffer& name, int32_t rastercolumn_id) {
  dbcatalog::copy_text(out->name, name.indicator == SQL_NULL_DATA ? "" : name.text);
  out->statistics = nullptr;
  out->colormap = nullptr;
  out->rastercolumn_id = rastercolumn_id;
}

// Binds the band's values after the id / before the name as the insert and
// update list them.
int bind_common(BoundParams& p, const RASTERBAND* b, int32_t now, bool insert) {
  // Each call binds the next position, so this order must match the column lists in both the
  // INSERT and the UPDATE. After the first failure the remaining calls are skipped and its code is
  // returned.
  int r = p.integer(b->sequence);
  if (r == 0) r = p.integer(b->raster_id);
  if (r == 0) r = p.integer(b->band_flags);
  if (r == 0) r = p.number(b->extent.minx);
  if (r == 0) r = p.number(b->extent.miny);
  if (r == 0) r = p.number(b->extent.maxx);
  if (r == 0) r = p.number(b->extent.maxy);
  // An insert binds the time twice, for cdate and then mdate. An update binds it once, for mdate,
  // which leaves the creation date as it was. That makes 17 values here for an insert and 16 for
  // an update.
  if (r == 0 && insert) r = p.integer(now);
  if (r == 0) r = p.integer(now);
  // strnlen stops at the end of the array, so a name that fills it without a terminator is read
  // correctly. An empty name is stored as NULL, which finish_read turns back into an empty string.
  if (r == 0) r = p.text(std::string(b->name, strnlen(b->name, sizeof b->name)), 64, true);
  if (r == 0) r = p.integer(b->width);
  if (r == 0) r = p.integer(b->height);
  if (r == 0) r = p.integer(b->band_types);
  if (r == 0) r = p.integer(b->block_width);
  if (r == 0) r = p.integer(b->block_height);
  if (r == 0) r = p.number(b->block_origin_x);
  if (r == 0) r = p.number(b->block_origin_y);
  return r;
}

// Runs a write: a unique violation gives duplicate; any other failure is
// rolled back and gives -51; success commits (see write_commit).
int run_write(db_connection* connection, Statement& statement, int bound, int duplicate) {
  // bound is the result of the caller's prepare and binds. When it is already a failure the
  // statement is not run, but it is reported and rolled back in the same way as a failed
  // execution.
  int r = bound;
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) return write_commit(connection);
  db_cli_error_to_instance(connection, &statement);
  if (db_cli_sqlstate_is(&statement.cli, sqlstate::kUniqueViolation)) return duplicate;
  write_rollback(connection);
  return vak::VK_DBMS_ERROR;
}

// Runs a query of one 64-bit integer and fetches its first row: 0,
// VK_FINISHED without a row, or the failing call's code (its diagnostic in
// the statement).
int first_bigint(db_cli* cli, const std::string& sql, int64_t* value, SQLLEN* indicator) {
  // The statement belongs to the caller, so its SQLSTATE can still be tested after a failure, as
  // DB_rasterband_get_count does.
  int r = db_cli_prepare(cli, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(cli, SQL_C_SBIGINT, value, 0, indicator);
  if (r == 0) r = db_cli_execute_stmt(cli, 1);
  if (r == 0) r = db_cli_fetch(cli);
  return r;
}

}  // namespace

// Writes the row under the id the caller has put in the band; no id is chosen here. Success
// commits at once through run_write.
int DB_rasterband_def_insert(db_connection* connection, const RASTERBAND* band) {
  if (connection == nullptr || band == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  const auto now = static_cast<int32_t>(std::time(nullptr));
  Statement statement(connection);
  const std::string sql =
      "INSERT INTO " + table_name(connection, band->rastercolumn_id, Table::band) +
      " (rasterband_id, sequence_nbr, raster_id, band_flags, eminx, eminy, emaxx, emaxy, "
      "cdate, mdate, name, band_width, band_height, band_types, block_width, block_height, "
      "block_origin_x, block_origin_y) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?)";
  int r = db_cli_prepare(&statement, sql.c_str());
  // Must outlive run_write, since the statement is bound to addresses inside p until it has been
  // executed.
  BoundParams p(&statement.cli);
  if (r == 0) r = p.integer(band->rasterband_id);
  // The id takes position 1, so the common values fill positions 2 to 18 of the eighteen markers.
  if (r == 0) r = bind_common(p, band, now, true);
  return run_write(connection, statement, r, vak::VK_RASCOL_EXISTS);
}

// Rewrites every column of the row except the id and the creation date, so the caller should pass
// a complete record, for example one read by DB_rasterband_get_info_by_id and then changed.
int DB_rasterband_def_update(db_connection* connection, const RASTERBAND* band) {
  if (connection == nullptr || band == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  const auto now = static_cast<int32_t>(std::time(nullptr));
  Statement statement(connection);
  const std::string sql =
      "UPDATE " + table_name(connection, band->rastercolumn_id, Table::band) +
      " SET sequence_nbr = ?, raster_id = ?, band_flags = ?, eminx = ?, eminy = ?, emaxx = ?, "
      "emaxy = ?, mdate = ?, name = ?, band_width = ?, band_height = ?, band_types = ?, "
      "block_width = ?, block_height = ?, block_origin_x = ?, block_origin_y = ? WHERE "
      "rasterband_id = " +
      std::to_string(band->rasterband_id);
  int r = db_cli_prepare(&statement, sql.c_str());
  BoundParams p(&statement.cli);
  if (r == 0) r = bind_common(p, band, now, false);
  return run_write(connection, statement, r, vak::VK_RASTERBAND_SEQUENCE_EXISTS);
}

// Reads one band row into out. No row gives VK_RASTERBAND_NOEXIST and not the plain VK_FINISHED,
// and other failures keep the code of the call that failed. The column id in out is set on all of
// these paths.
int DB_rasterband_get_info_by_id(db_connection* connection, db_stream* stream, int32_t column, int32_t id,
                                 RASTERBAND* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (stream != nullptr) DB_stream_clear_xerr(stream);
  out->rastercolumn_id = column;
  Statement statement(connection);
  NameBuffer name;
  SQLLEN indicators[17] = {};
  const std::string sql = std::string(kSelect) + " FROM " + table_name(connection, column, Table::band) +
                          " WHERE rasterband_id = " + std::to_string(id);
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = bind_band(&statement.cli, out, &name, indicators);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r == vak::VK_FINISHED) {
    out->rastercolumn_id = column;
    return vak::VK_RASTERBAND_NOEXIST;
  }
  if (r != 0) {
    // Here the diagnostic goes to the caller's stream, not to the connection as in the cursor
    // functions.
    if (stream != nullptr) db_cli_error_to_stream(&statement.cli, stream);
    out->rastercolumn_id = column;
    return r;
  }
  finish_read(out, name, column);
  return 0;
}

namespace {

// Shared by DB_rasterband_first and DB_rasterband_next. The columns are defined anew for each row
// because name and indicators are locals of this call, and out may be a different record every
// time.
int cursor_fetch(db_connection* connection, db_catalog* state, int32_t column, RASTERBAND* out) {
  NameBuffer name;
  SQLLEN indicators[17] = {};
  int r = bind_band(&state->band_cursor, out, &name, indicators);
  if (r == 0) r = db_cli_fetch(&state->band_cursor);
  if (r == 0) {
    finish_read(out, name, column);
    return 0;
  }
  // Both the end of the rows and a failure close the cursor, so a later DB_rasterband_next gives
  // VK_FINISHED until DB_rasterband_first opens another. Only a failure leaves a diagnostic.
  if (r != vak::VK_FINISHED) db_cli_error_to_instance(connection, &state->band_cursor);
  db_cli_free(&state->band_cursor);
  state->band_cursor_open = false;
  return r;
}

}  // namespace

// Starts a scan in order of band id and returns its first row. The cursor is kept in the
// connection's catalogue state, so there is one scan per connection and a new one ends the scan
// before it. A raster_id of 0 lists the bands of all rasters.
int DB_rasterband_first(db_connection* connection, int32_t column, int32_t raster_id, RASTERBAND* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  db_catalog* state = dbcatalog::state_of(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  db_cli_free(&state->band_cursor);
  db_cli_init(connection, &state->band_cursor);
  std::string sql = std::string(kSelect) + " FROM " + table_name(connection, column, Table::band);
  if (raster_id != 0) sql += " WHERE raster_id = " + std::to_string(raster_id);
  sql += " ORDER BY rasterband_id";
  int r = db_cli_prepare(&state->band_cursor, sql.c_str());
  if (r == 0) r = db_cli_execute_stmt(&state->band_cursor, 1);
  if (r != 0) {
    db_cli_error_to_instance(connection, &state->band_cursor);
    db_cli_free(&state->band_cursor);
    return r;
  }
  // Set before the first fetch, since cursor_fetch clears it again when there is no row at all.
  state->band_cursor_open = true;
  return cursor_fetch(connection, state, column, out);
}

// The column is only copied into the result. The rows come from the scan opened last, so callers
// must pass the same column they gave to DB_rasterband_first.
int DB_rasterband_next(db_connection* connection, int32_t column, RASTERBAND* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  db_catalog* state = dbcatalog::state_of(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (!state->band_cursor_open) return vak::VK_FINISHED;
  return cursor_fetch(connection, state, column, out);
}

// Runs the caller's query for a highest id. MAX over an empty table returns one row holding NULL,
// so the indicator is what tells "no ids", reported as 0, from a real value.
int dbcatalog::raster::max_id(db_connection* connection, const std::string& sql, uint32_t* id) {
  *id = 0;
  Statement statement(connection);
  int64_t value = 0;
  SQLLEN indicator = 0;
  const int r = first_bigint(&statement, sql, &value, &indicator);
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    db_cli_error_to_instance(connection, &statement);
    return r;
  }
  if (indicator != SQL_NULL_DATA) *id = static_cast<uint32_t>(value);
  return 0;
}

int DB_rasterband_get_max_id(db_connection* connection, int32_t column, uint32_t* id) {
  if (connection == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  return max_id(connection, "SELECT MAX(rasterband_id) FROM " + table_name(connection, column, Table::band),
                id);
}

int DB_rasterband_get_count(db_connection* connection, int32_t column, int32_t raster_id, int32_t* count) {
  if (connection == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  *count = 0;
  std::string sql = "SELECT count(rasterband_id) FROM " + table_name(connection, column, Table::band);
  // Zero or a negative id counts the bands of the whole raster column.
  if (raster_id > 0) sql += " WHERE raster_id = " + std::to_string(raster_id);
  Statement statement(connection);
  int64_t value = 0;
  SQLLEN indicator = 0;
  const int r = first_bigint(&statement, sql, &value, &indicator);
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    db_cli_error_to_instance(connection, &statement);
    // A band table that does not exist gets its own code, so callers can tell it from other
    // database failures.
    return std::strcmp(db_tested_state(statement.cli.sqlstate), sqlstate::kOdbcTableNotFound) == 0
               ? vak::VK_TABLE_NOEXIST
               : r;
  }
  *count = static_cast<int32_t>(value);
  return 0;
}

// Removes what belongs to the band before its row: first the tiles, then the auxiliary objects,
// then the row itself.
int DB_rasterband_def_delete(db_connection* connection, const RASTERBAND* band) {
  if (connection == nullptr || band == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (const int r = S_delete_tiles(connection, band, 0, 1); r != 0) {
    write_rollback(connection);
    return r;
  }
  const std::string where = " WHERE rasterband_id = " + std::to_string(band->rasterband_id);
  // Neither DELETE commits by itself. If the second fails, the rollback below also brings back the
  // auxiliary objects removed by the first.
  int r = db_odbc_execute_ddlsql(
      connection,
      ("DELETE FROM " + table_name(connection, band->rastercolumn_id, Table::aux) + where).c_str(),
      DB_RECORD_ERROR, DB_NO_COMMIT);
  if (r == 0)
    r = db_odbc_execute_ddlsql(
        connection,
        ("DELETE FROM " + table_name(connection, band->rastercolumn_id, Table::band) + where).c_str(),
        DB_RECORD_ERROR, DB_NO_COMMIT);
  if (r != 0) {
    VKS_print_debug(stderr, "Error: DB_rasterband_def_delete (%d)\n", r);
    write_rollback(connection);
    return vak::VK_DBMS_ERROR;
  }
  return write_commit(connection);
}
