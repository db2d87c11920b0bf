// Helpers shared by the raster column files of the catalogue; not exported.
#pragma once

#include <cstdint>
#include <string>

#include "base/records.h"
#include "dbcatalog/object_names.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/sqlstates.h"
#include "svrsys/status.h"

namespace dbcatalog::raster {

enum class Table { raster, band, aux, block };

// The table's name qualified by the raster column's catalogue row ("owner.
// VAK_BLK_3"), or the bare name for a raster column the catalogue lacks.
inline std::string table_name(db_connection* connection, int32_t id, Table which) {
  char out[228] = {};
  switch (which) {
    case Table::raster:
      db_raster_table_name(connection, nullptr, id, out);
      break;
    case Table::band:
      db_band_table_name(connection, nullptr, id, out);
      break;
    case Table::aux:
      db_aux_table_name(connection, nullptr, id, out);
      break;
    case Table::block:
      db_block_table_name(connection, nullptr, id, out);
      break;
  }
  return out;
}

// A raster write (a raster or band row, a tile, a band object) ends its
// work with write_commit and undoes a failure with write_rollback. Inside a
// user transaction or a unit of the connection's own (the worker opens one
// around each raster call made outside a user transaction) both do
// nothing: the write is part of that transaction, which commits or rolls
// back whole, and a failed statement is rolled back alone by the driver
// (statement-level rollback). Elsewhere the write commits (0 or -51) or
// rolls back at once. A write of several statements commits once, at its
// end, never part of it.
inline bool held(const db_connection* connection) {
  return connection->user_transaction != 0 || connection->unit_open != 0;
}
inline int write_commit(db_connection* connection) {
  if (held(connection)) return 0;
  return db_commit_ddlsql(connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
}
inline void write_rollback(db_connection* connection) {
  if (!held(connection)) db_rollback_ddlsql(connection);
}

// The part of a name after its last ".".
inline std::string last_part(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// "owner.table" of the raster column's user table; 0 or -322.
inline int user_table(const RASTERCOLUMN* column, std::string* out) {
  char name[228] = {};
  if (const int r = db_qualify_name(column->database_name, column->table_owner, column->table_name, name);
      r != 0)
    return r;
  *out = name;
  return 0;
}

// Tile size in bytes of a band: the pixel bytes and one mask bit per pixel.
inline int64_t tile_bytes(int32_t block_width, int32_t block_height, int32_t band_types) {
  const int64_t pixels = static_cast<int64_t>(block_width) * block_height;
  const int64_t bits = static_cast<uint32_t>(band_types) >> 19;  // pixel type >> 3
  return (pixels * bits + 7) / 8 + (pixels + 7) / 8;
}

// The highest id a "SELECT MAX(...)" query answers, 0 for an empty table.
// 0 or the failing call's code (recorded in the connection).
int max_id(db_connection* connection, const std::string& sql, uint32_t* id);

// Executes a prepared statement whose WHERE clause may match no row (a
// tile row or window without tiles): that is no failure here. 0, or -51
// with the diagnostic in the record.
inline int execute_allow_empty(db_cli* cli) {
  const SQLRETURN r = SQLExecute(cli->hstmt);
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO || r == SQL_NO_DATA) return 0;
  db_cli_error(cli);
  return vak::VK_DBMS_ERROR;
}

// Runs a drop ... IF EXISTS with commit: the DBMS's notice about a missing
// object is no failure. 0, -37 for a missing table, or -51 (recorded).
inline int execute_drop_if_exists(db_connection* connection, const std::string& sql) {
  db_cli cli;
  db_cli_init(connection, &cli);
  if (const int r = db_cli_allocate(&cli); r != 0) return r;
  const SQLRETURN r =
      SQLExecDirect(cli.hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  int result = 0;
  if (r == SQL_ERROR) {
    db_cli_error(&cli);
    db_cli_error_to_instance(connection, &cli);
    result =
        std::string(cli.sqlstate) == sqlstate::kUndefinedTable ? vak::VK_TABLE_NOEXIST : vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  if (result == 0) result = db_commit_ddlsql(connection);
  return result;
}

}  // namespace dbcatalog::raster
