// Raster columns in the catalogue: user-table checks and changes, grants on
// the raster tables, raster columns on views, and the RASTER_COLUMNS rows.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/records.h"
#include "dbcatalog/layer_rows.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/permissions.h"
#include "dbcatalog/raster_catalogue.h"
#include "dbcatalog/raster_tables.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/table_copy.h"
#include "dbcatalog/table_views.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "dbcore/types.h"
#include "geometry/coordref.h"
#include "rasters/bound_params.h"
#include "rasters/raster_support.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

using dbcatalog::BoundParams;
using dbcatalog::Statement;
using dbcatalog::raster::Table;
using dbcatalog::raster::table_name;

namespace {

// The rights that go with UPDATE on the raster tables, used alike for granting and revoking.
constexpr int32_t kInsertDelete = VK_PRIV_INSERT | VK_PRIV_DELETE;

// The failure's SQLSTATE in the statement record, as the layer tests it.
bool state_is(const db_cli& cli, const char* tested) {
  return std::strcmp(db_tested_state(cli.sqlstate), tested) == 0;
}

// n runs from 0 to 3 and picks one of the column's four tables; the grant and revoke loops rely on
// that count.
std::string raster_tables(db_connection* connection, int32_t id, int n) {
  static constexpr Table kOrder[] = {Table::raster, Table::aux, Table::band, Table::block};
  return table_name(connection, id, kOrder[n]);
}

}  // namespace

// Checks whether the user's table can take the raster column, without changing the table. The
// result is 0 when the column does not exist yet, or when it exists as a nullable integer.
int DB_rastercolumn_verify_table(db_connection* connection, RASTERCOLUMN* column) {
  if (connection == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  if (column->table_owner[0] != '\0' && std::strcmp(column->table_owner, connection->user) != 0)
    return vak::VK_NOT_TABLE_OWNER;
  // An empty owner is filled in with the connected user, which is why the record is not const. The
  // checks below and the caller then see a complete name.
  if (column->table_owner[0] == '\0') dbcatalog::copy_text(column->table_owner, connection->user);
  if (dbcatalog::equal_nocase(column->raster_column, column->table_name)) return vak::VK_RASTER_COLUMN_IN_USE;
  std::string table;
  if (const int r = dbcatalog::raster::user_table(column, &table); r != 0) return r;
  // The column name becomes part of the SQL text, where it cannot be bound as a parameter, so it
  // must be a plain identifier before the query is built.
  if (!db_is_sql_identifier(column->raster_column)) return vak::VK_INVALID_IDENTIFIER;

  SQLHSTMT handle = nullptr;
  // The query is only prepared and described to learn the column's type; no row is fetched.
  const std::string sql = "SELECT " + std::string(column->raster_column) + " FROM " + table;
  int r = db_prepare_cursor(connection, nullptr, &handle, sql.c_str());
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  int32_t* lengths = nullptr;
  int16_t* types = nullptr;
  if (r == 0) r = db_describe_select(connection, nullptr, &handle, &count, &columns, &lengths, &types);
  db_close_cursor(&handle);
  // For this check a missing column is a good result, so the error it left on the connection is
  // cleared.
  if (r == vak::VK_ATTR_NOEXIST) {
    DB_instance_clear_xerr(connection);
    return 0;  // the column is still to be added
  }
  if (r != 0) return r;
  // Copied out before the described arrays are freed. With no column described the type is 0.
  const int32_t type = count > 0 ? columns[0].type : 0;
  std::free(columns);
  std::free(lengths);
  std::free(types);
  // An existing column has to be of the type that DB_rastercolumn_alter_user_table would add.
  if (type != VK_INTEGER) return vak::VK_WRONG_COLUMN_TYPE;
  int nullable = 1;
  const std::string owner = dbcatalog::lower(column->table_owner);
  const std::string name = dbcatalog::lower(column->table_name);
  const std::string col = dbcatalog::lower(column->raster_column);
  if (const int n =
          db_column_is_nullable(connection, nullptr, owner.c_str(), name.c_str(), col.c_str(), &nullable);
      n != 0)
    return n;
  // The column must accept NULL, because DB_rastercolumn_alter_user_table takes only one in which
  // no row holds a value, and adds its own with NULL as the default.
  return nullable == 0 ? vak::VK_COLUMN_NOT_NULLABLE : 0;
}

// Adds the raster column to the user's table. A multiversion table gets it on its adds table too;
// any other table gets a trigger instead. A null registration is treated as not multiversion.
int DB_rastercolumn_alter_user_table(db_connection* connection, const RASTERCOLUMN* column,
                                     const REGISTRATION* registration) {
  if (connection == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  std::string table;
  if (const int r = dbcatalog::raster::user_table(column, &table); r != 0) return r;
  const std::string col = column->raster_column;
  if (!db_is_sql_identifier(col)) return vak::VK_INVALID_IDENTIFIER;
  const bool multiversion =
      registration != nullptr && (registration->object_flags & VK_REG_MULTIVERSION) != 0;
  char adds[228] = {};
  if (multiversion)
    if (const int r = db_adds_table_name(connection, registration->registration_id,
                                         registration->database_name, registration->table_owner, adds);
        r != 0)
      return r;

  // Rows that already hold a value forbid the column.
  {
    // For a multiversion table the query returns two rows, one count for the base table and one
    // for the adds table. The loop below sums them: counts of 0 and 2 give 2, and the column is
    // refused.
    std::string sql = "SELECT COUNT(*) FROM " + table + " WHERE " + col + " IS NOT NULL";
    if (multiversion)
      sql += " UNION ALL SELECT COUNT(*) FROM " + std::string(adds) + " WHERE " + col + " IS NOT NULL";
    Statement statement(connection);
    int64_t count = 0;
    SQLLEN indicator = 0;
    int r = db_cli_prepare(&statement, sql.c_str());
    if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SBIGINT, &count, 0, &indicator);
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    int64_t total = 0;
    while (r == 0 && (r = db_cli_fetch(&statement)) == 0) total += count;
    if (r == vak::VK_FINISHED) r = 0;
    // A column that is not found holds no values, so this failure is let through. r stays set,
    // which skips the test of total, and the column is added below.
    if (r != 0 && !state_is(statement.cli, sqlstate::kOdbcColumnNotFound)) {
      db_cli_error_to_instance(connection, &statement);
      return vak::VK_DBMS_ERROR;
    }
    if (r == 0 && total > 0) {
      VKS_print_debug(
          stderr,
          "DB_rastercolumn_alter_user_table() Invalid raster column (%s.%s).\nColumn must be NULL "
          "before spatially enabling it.\n",
          column->table_name, column->raster_column);
      return vak::VK_RASTER_COLUMN_IN_USE;
    }
  }

  // Adds the column to one table and treats "already exists" as success, so a column that
  // DB_rastercolumn_verify_table accepted is kept, and a repeated call gets past this step. The
  // connection's error is cleared first so that the state tested afterwards belongs to this ALTER.
  const auto add_column = [connection, &col](const std::string& target) {
    DB_instance_clear_xerr(connection);
    const int r = db_odbc_execute_ddlsql(
        connection, ("ALTER TABLE " + target + " ADD COLUMN " + col + " INTEGER DEFAULT NULL").c_str(),
        DB_RECORD_ERROR, DB_COMMIT);
    if (r == 0 || std::strcmp(db_tested_state(connection->xerr.text), sqlstate::kOdbcColumnExists) == 0) {
      if (r != 0) DB_instance_clear_xerr(connection);  // the column exists: kept as it is
      return 0;
    }
    VKS_print_debug(stderr, "DB_rastercolumn_alter_user_table() Error executing SQL (%d).\n", r);
    return r == vak::VK_TABLE_NOEXIST ? vak::VK_NO_PERMISSIONS : r;
  };
  // Each ALTER commits on its own. If a later step fails the column stays, and the next attempt
  // finds it and goes on.
  if (const int r = add_column(table); r != 0) return r;
  // The multiversion path ends here, before the trigger is created.
  if (multiversion) return add_column(adds);
  if (const int r = DB_rastercolumn_create_user_trigger(connection, column); r != 0) {
    VKS_print_debug(stderr, "DB_rastercolumn_alter_user_table() Error creating trigger (%d).\n", r);
    return r;
  }
  return 0;
}

// Gives the vak account read access to the user's table, or takes it away: 1 grants, and every
// other value revokes.
int DB_rastercolumn_grant_vak_privileges(db_connection* connection, const RASTERCOLUMN* column, int grant) {
  if (connection == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  char table[228] = {};
  // An empty result means that no valid name could be built from the three parts.
  DB_table_make_name(column->database_name, column->table_owner, column->table_name, table);
  if (table[0] == '\0') return vak::VK_INVALID_IDENTIFIER;
  const std::string sql = grant == 1 ? "GRANT SELECT ON " + std::string(table) + " TO vak"
                                     : "REVOKE SELECT ON " + std::string(table) + " FROM vak";
  const int r = db_execute_ddlsql(connection, sql.c_str(), 0, DB_COMMIT);
  // Lacking the right to grant or revoke is not counted as a failure, so the caller can carry on
  // without it.
  if (r == 0 || r == vak::VK_NO_PERMISSIONS) return 0;
  VKS_print_debug(stderr, "DB_rastercolumn_grant_vak_privileges Execute Immediate error (%d).\n", r);
  return r;
}

// Grants on the user's table and then on the four raster tables, widening the mask on the way.
// With UPDATE alone, the user's table gets UPDATE and SELECT, and each raster table gets UPDATE,
// SELECT, INSERT and DELETE.
int DB_rastercolumn_grant_access(db_connection* connection, const RASTERCOLUMN* column, int32_t mask,
                                 int grant_option, const char* grantee) {
  if (connection == nullptr || column == nullptr || grantee == nullptr) return vak::VK_INVALID_POINTER;
  std::string table;
  if (const int r = dbcatalog::raster::user_table(column, &table); r != 0) return r;
  int32_t on_table = mask;
  if ((mask & (VK_PRIV_UPDATE | VK_PRIV_INSERT)) != 0) on_table |= VK_PRIV_SELECT;
  if (const int r = DB_table_grant_access(connection, table.c_str(), on_table, grant_option, grantee); r != 0)
    return r;
  // Starts from the widened mask, so the raster tables also receive the SELECT added above.
  int32_t on_rasters = on_table;
  if ((mask & VK_PRIV_UPDATE) != 0) on_rasters |= kInsertDelete;
  for (int i = 0; i < 4; ++i)
    if (const int r =
            DB_table_grant_access(connection, raster_tables(connection, column->rastercolumn_id, i).c_str(),
                                  on_rasters, grant_option, grantee);
        r != 0)
      return r;
  return 0;
}

// Counterpart of DB_rastercolumn_grant_access. Revoking UPDATE also takes INSERT and DELETE on the
// raster tables, but the SELECT that the grant added stays unless the mask names it.
int DB_rastercolumn_revoke_access(db_connection* connection, const RASTERCOLUMN* column, int32_t mask,
                                  const char* grantee) {
  if (connection == nullptr || column == nullptr || grantee == nullptr) return vak::VK_INVALID_POINTER;
  std::string table;
  if (const int r = dbcatalog::raster::user_table(column, &table); r != 0) return r;
  if ((mask & VK_PRIV_UPDATE) != 0) {
    int32_t held = 0;
    if (const int r = DB_table_get_grantee_permissions(connection, grantee, table.c_str(), &held); r != 0)
      return r;
  }
  if (const int r = DB_table_revoke_access(connection, table.c_str(), mask, grantee); r != 0) return r;
  // Only the raster tables get the wider mask; on the user's table exactly the given rights are
  // revoked.
  const int32_t on_rasters = (mask & VK_PRIV_UPDATE) != 0 ? mask | kInsertDelete : mask;
  for (int i = 0; i < 4; ++i)
    if (const int r = DB_table_revoke_access(
            connection, raster_tables(connection, column->rastercolumn_id, i).c_str(), on_rasters, grantee);
        r != 0)
      return r;
  return 0;
}

// Gives the raster column new_id views on the raster, band and block tables of base_id, so that it
// shows the same data. There is no view for the auxiliary table. A null or empty grant_source
// skips the copying of grants.
int DB_rastercolumn_create_views(db_connection* connection, int32_t new_id, const char* grant_source,
                                 int32_t base_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  const Table kinds[3] = {Table::raster, Table::band, Table::block};
  std::string views[3];
  for (int i = 0; i < 3; ++i) views[i] = table_name(connection, new_id, kinds[i]);
  // Drops the first count views. Called with the index of the view that failed, it removes just
  // those made before it: a failure at index 2 drops views 0 and 1.
  const auto drop = [connection, &views](int count) {
    for (int i = 0; i < count; ++i) DB_view_drop(connection, views[i].c_str());
  };
  for (int i = 0; i < 3; ++i) {
    char name[228] = {};
    if (const int r = db_table_sql_name(connection, views[i].c_str(), name, sizeof name); r != 0) {
      drop(i);
      return r;
    }
    const std::string sql =
        "CREATE VIEW " + std::string(name) + " as select * from " + table_name(connection, base_id, kinds[i]);
    // Each view is committed as it is created, so a later failure cannot be rolled back and the
    // views have to be dropped one by one.
    if (const int r = db_odbc_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0) {
      VKS_print_debug(stderr, "DB_rastercolumn_create_views Error(%d).\n", r);
      drop(i);
      return r;
    }
  }
  // Grants are copied only after all three views exist, and a failure here removes all three.
  if (grant_source != nullptr && grant_source[0] != '\0')
    for (int i = 0; i < 3; ++i)
      if (const int r = db_table_copy_grants(connection, grant_source, views[i].c_str(), 0); r != 0) {
        VKS_print_debug(stderr, "DB_rastercolumn_create_views Error(%d), unable to duplicate %s's grants.\n",
                        r, grant_source);
        drop(3);
        return r;
      }
  return 0;
}

// Tries all three views whatever happens to the earlier ones. A view that is already gone does not
// count as a failure.
int DB_rastercolumn_drop_views(db_connection* connection, int32_t id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  int result = 0;
  for (const Table t : {Table::raster, Table::band, Table::block}) {
    const int r = DB_view_drop(connection, table_name(connection, id, t).c_str());
    if (r != vak::VK_VIEW_NOEXIST) result = r;
  }
  return result;
}

namespace {

// Returns the routine's name qualified for this connection, ready to be placed in a call text.
std::string routine(db_connection* connection, const char* name) {
  char out[228] = {};
  db_qualify_routine_name(connection, name, 0, out);
  return out;
}

// Runs a prepared call whose parameters are bound; the failure recorded.
int run_call(db_connection* connection, Statement& statement) {
  const int r = db_cli_execute_stmt(&statement, 1);
  if (r != 0) db_cli_error_to_instance(connection, &statement);
  return r;
}

}  // namespace

// Writes the RASTER_COLUMNS row through a stored routine. It makes no commit call itself, unlike
// DB_sp_rastercolumn_def_delete, so the caller decides when the row becomes permanent.
int DB_sp_rastercolumn_def_insert(db_connection* connection, const RASTERCOLUMN* column) {
  if (connection == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  int32_t srid = 0;
  // The reference id is looked up, or created, before the call is prepared, because the routine
  // takes only the number.
  if (column->coordref != nullptr) {
    if (const int r = db_srid_find_or_insert(connection, column->coordref, &srid); r != 0) return r;
  }
  Statement statement(connection);
  // The twelve markers are filled strictly in the order of the binds below, which has to follow
  // the routine's parameter list.
  const std::string sql =
      "{call " + routine(connection, "insert_rastercolumn") + " (?,?,?,?,?,?,?,?,?,?,?,?)}";
  int r = db_cli_prepare(&statement, sql.c_str());
  BoundParams p(&statement.cli);
  if (r == 0) r = p.integer(column->rastercolumn_id);
  // The description and the configuration keyword become NULL when empty; the database, owner,
  // table and column names are passed as empty text instead.
  if (r == 0) r = p.text(column->description, 64, true);
  if (r == 0) r = p.text(column->database_name, 32, false);
  if (r == 0) r = p.text(column->table_owner, 32, false);
  // Table and column names are stored in lower case, the same form that
  // DB_sp_rastercolumn_def_rename writes.
  if (r == 0) r = p.text(dbcatalog::lower(column->table_name), 160, false);
  if (r == 0) r = p.text(dbcatalog::lower(column->raster_column), 32, false);
  if (r == 0) r = p.integer(static_cast<int32_t>(std::time(nullptr)));
  if (r == 0) r = p.text(column->config_keyword, 32, true);
  if (r == 0) r = p.integer(column->minimum_raster_id);
  if (r == 0) r = p.integer(column->base_rastercolumn_id);
  if (r == 0) r = p.integer(column->rastercolumn_mask);
  // Without a coordinate reference NULL is passed, so that the initial 0 in srid is not taken for
  // a real id.
  if (r == 0) r = column->coordref != nullptr ? p.integer(srid) : p.null_integer();
  if (r != 0) {
    db_cli_error_to_instance(connection, &statement);
    return r;
  }
  // run_call has already recorded the diagnostic; the SQLSTATE is still needed here to tell a
  // duplicate row from other failures.
  if (run_call(connection, statement) != 0)
    return db_cli_sqlstate_is(&statement.cli, sqlstate::kUniqueViolation) ? vak::VK_RASCOL_EXISTS
                                                                          : vak::VK_DBMS_ERROR;
  return 0;
}

// Deletes the row and commits. Whichever step fails, the caller gets VK_DBMS_ERROR, and the
// details of a failed statement are on the connection.
int DB_sp_rastercolumn_def_delete(db_connection* connection, int32_t id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  Statement statement(connection);
  const std::string sql = "{call " + routine(connection, "delete_rastercolumn") + " (?)}";
  int r = db_cli_prepare(&statement, sql.c_str());
  BoundParams p(&statement.cli);
  if (r == 0) r = p.integer(id);
  // run_call records its own failure, so the other branch covers only a failed prepare or bind.
  // Either way the commit below is skipped.
  if (r == 0)
    r = run_call(connection, statement);
  else
    db_cli_error_to_instance(connection, &statement);
  if (r == 0) r = db_commit_ddlsql(connection);
  return r == 0 ? 0 : vak::VK_DBMS_ERROR;
}

// Changes only the description, keyword, minimum raster id and mask. The names, the base column
// and the coordinate reference are not passed, so changes to them in the record have no effect
// here. No commit is made.
int DB_sp_rastercolumn_def_update(db_connection* connection, const RASTERCOLUMN* column) {
  if (connection == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  Statement statement(connection);
  const std::string sql = "{call " + routine(connection, "update_rastercolumn") + " (?,?,?,?,?)}";
  int r = db_cli_prepare(&statement, sql.c_str());
  BoundParams p(&statement.cli);
  if (r == 0) r = p.integer(column->rastercolumn_id);
  if (r == 0) r = p.text(column->description, 64, true);
  if (r == 0) r = p.text(column->config_keyword, 32, true);
  if (r == 0) r = p.integer(column->minimum_raster_id);
  if (r == 0) r = p.integer(column->rastercolumn_mask);
  if (r == 0) return run_call(connection, statement);
  db_cli_error_to_instance(connection, &statement);
  return r;
}

// Passes only the new table name for the row with this id; the user's table itself is not touched
// here. The commit is left to the caller.
int DB_sp_rastercolumn_def_rename(db_connection* connection, int32_t id, const char* new_table) {
  if (connection == nullptr || new_table == nullptr) return vak::VK_INVALID_POINTER;
  Statement statement(connection);
  const std::string sql = "{call " + routine(connection, "rename_rastercolumn") + " (?,?)}";
  int r = db_cli_prepare(&statement, sql.c_str());
  BoundParams p(&statement.cli);
  if (r == 0) r = p.integer(id);
  // Lower case and at most 160 characters, as in the insert, so that both write the name in the
  // same form.
  if (r == 0) r = p.text(dbcatalog::lower(new_table), 160, false);
  if (r == 0) return run_call(connection, statement);
  db_cli_error_to_instance(connection, &statement);
  return r;
}
