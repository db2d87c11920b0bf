// Raster rows, and the deletion of a raster with everything its bands own.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/raster_bands.h"
#include "dbcatalog/raster_rows.h"
#include "dbcatalog/raster_tiles.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstates.h"
#include "rasters/bound_params.h"
#include "rasters/raster_support.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

using dbcatalog::BoundParams;
using dbcatalog::Statement;
using dbcatalog::raster::Table;
using dbcatalog::raster::table_name;
using dbcatalog::raster::write_commit;
using dbcatalog::raster::write_rollback;

namespace {

// The raster row, committed (see write_commit); unnamed marks it as held by
// no row.
int raster_insert(db_connection* connection, const RASTER* raster, bool unnamed) {
  if (connection == nullptr || raster == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  Statement statement(connection);
  // The named form leaves raster_flags out, so it stays NULL; the unnamed form fills it. The
  // values below must be bound in the order of these columns.
  const std::string sql = "INSERT INTO " + table_name(connection, raster->rastercolumn_id, Table::raster) +
                          (unnamed ? " (raster_id, description, raster_flags) VALUES (?, ?, ?)"
                                   : " (raster_id, description) VALUES (?, ?)");
  int r = db_cli_prepare(&statement, sql.c_str());
  BoundParams p(&statement.cli);
  if (r == 0) r = p.integer(raster->raster_id);
  // The description may fill its field without a terminating null, so strnlen stops at the end of
  // the field.
  if (r == 0)
    r = p.text(std::string(raster->description, strnlen(raster->description, sizeof raster->description)), 64,
               true);
  // The mark of an unnamed raster is its own id: raster 12 gets raster_flags 12. The guard trigger
  // of the user table sets the same mark when a row lets go of its raster.
  if (r == 0 && unnamed) r = p.integer(raster->raster_id);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  // A failed commit is handled below like a failed insert.
  if (r == 0 && (r = write_commit(connection)) == 0) return 0;
  // The diagnostic reaches the connection before any rollback can replace it.
  db_cli_error_to_instance(connection, &statement);
  // A duplicate raster_id gets its own code, so a caller can tell it from a failure of the DBMS.
  if (db_cli_sqlstate_is(&statement.cli, sqlstate::kUniqueViolation)) {
    r = vak::VK_RASTER_EXISTS;
  } else {
    // Not stored: nothing of the statement is committed.
    write_rollback(connection);
    r = vak::VK_DBMS_ERROR;
  }
  VKS_print_debug(stderr, "DB_raster_def_insert error (%d)\n", r);
  return r;
}

}  // namespace

int DB_raster_def_insert(db_connection* connection, const RASTER* raster) {
  return raster_insert(connection, raster, false);
}

int DB_raster_def_insert_unnamed(db_connection* connection, const RASTER* raster) {
  return raster_insert(connection, raster, true);
}

// Clears the mark that DB_raster_def_insert_unnamed set. The update is left uncommitted here, so
// the caller must end the transaction for it to last.
int DB_raster_set_named(db_connection* connection, int32_t column, int32_t raster_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  const std::string sql = "UPDATE " + table_name(connection, column, Table::raster) +
                          " SET raster_flags = NULL WHERE raster_id = " + std::to_string(raster_id);
  return db_odbc_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_NO_COMMIT);
}

// Deletes from the dependent rows upwards: tiles, band objects, bands and then the raster. Nothing
// is committed before the end, so outside a held transaction a failure undoes all of it.
int DB_raster_def_delete(db_connection* connection, int32_t column, int32_t raster_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  int32_t count = 0;
  if (const int r = DB_rasterband_get_count(connection, column, raster_id, &count); r != 0) return r;
  std::vector<RASTERBAND> bands;
  if (count > 0) {
    // The bands are all read before the first delete, so no delete runs while the band cursor is
    // still being read.
    RASTERBAND band{};
    int r = DB_rasterband_first(connection, column, raster_id, &band);
    while (r == 0) {
      bands.push_back(band);
      r = DB_rasterband_next(connection, column, &band);
    }
    // Any end other than VK_FINISHED is a failed read. Nothing has been deleted yet, so no
    // rollback is needed.
    if (r != vak::VK_FINISHED) return r;
  }
  const std::string block = table_name(connection, column, Table::block);
  for (const RASTERBAND& band : bands) {
    // Every tile, visible or hidden: a band id given out again later must
    // not find tiles of this band.
    int r = S_delete_tiles(connection, &band, 0, 1);
    // Hidden tiles are stored under the negated band id: for band 7 this second delete takes the
    // rows with rasterband_id = -7.
    if (r == 0)
      r = db_odbc_execute_ddlsql(
          connection,
          ("DELETE FROM " + block + " WHERE rasterband_id = " + std::to_string(-band.rasterband_id)).c_str(),
          DB_RECORD_ERROR, DB_NO_COMMIT);
    if (r != 0) {
      // Takes back the tiles of the earlier bands too. In a held transaction it does nothing, and
      // the holder must roll back on the returned code.
      write_rollback(connection);
      return r;
    }
  }
  const std::string aux = table_name(connection, column, Table::aux);
  const std::string band_table = table_name(connection, column, Table::band);
  const std::string where = " WHERE raster_id = " + std::to_string(raster_id);
  // The bands' masks, statistics and colour maps go with them, so a band id
  // reused later inherits none of them.
  int r =
      db_odbc_execute_ddlsql(connection,
                             ("DELETE FROM " + aux + " WHERE rasterband_id IN (SELECT rasterband_id FROM " +
                              band_table + where + ")")
                                 .c_str(),
                             DB_RECORD_ERROR, DB_NO_COMMIT);
  // The band rows go only now, because the delete above finds the band ids through them.
  if (r == 0)
    r = db_odbc_execute_ddlsql(connection, ("DELETE FROM " + band_table + where).c_str(), DB_RECORD_ERROR,
                               DB_NO_COMMIT);
  if (r == 0)
    r = db_odbc_execute_ddlsql(
        connection, ("DELETE FROM " + table_name(connection, column, Table::raster) + where).c_str(),
        DB_RECORD_ERROR, DB_NO_COMMIT);
  if (r != 0) {
    VKS_print_debug(stderr, "DB_raster_def_delete Execute error (%d)\n", r);
    write_rollback(connection);
    return r;
  }
  // The single commit of the whole deletion; in a held transaction it is left to the holder.
  return write_commit(connection);
}

// A missing raster gives VK_RASTER_NOEXIST without a diagnostic. Other failures return the failing
// call's own code, and their detail goes to the stream if there is one.
int DB_raster_get_info_by_id(db_connection* connection, db_stream* stream, int32_t column, int32_t raster_id,
                             RASTER* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (stream != nullptr) DB_stream_clear_xerr(stream);
  // Set before the query, so this field changes even when the raster is not found.
  out->rastercolumn_id = column;
  Statement statement(connection);
  int32_t id = 0;
  char description[68] = {};
  SQLLEN indicators[2] = {};
  const std::string sql = "SELECT raster_id, description FROM " +
                          table_name(connection, column, Table::raster) +
                          " WHERE raster_id = " + std::to_string(raster_id);
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &id, 0, &indicators[0]);
  if (r == 0)
    r = db_cli_define_by_pos(&statement, SQL_C_CHAR, description, sizeof description, &indicators[1]);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r == vak::VK_FINISHED) return vak::VK_RASTER_NOEXIST;
  if (r != 0) {
    if (stream != nullptr) db_cli_error_to_stream(&statement.cli, stream);
    return r;
  }
  out->raster_id = id;
  // A NULL description reads as an empty text.
  dbcatalog::copy_text(out->description, indicators[1] == SQL_NULL_DATA ? "" : description);
  return 0;
}

// The answer holds for the moment of the query: a raster inserted later by another session can
// have a higher id.
int DB_raster_get_max_id(db_connection* connection, int32_t column, uint32_t* id) {
  if (connection == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  return dbcatalog::raster::max_id(
      connection, "SELECT MAX(raster_id) FROM " + table_name(connection, column, Table::raster), id);
}
