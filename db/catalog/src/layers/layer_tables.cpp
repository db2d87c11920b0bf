// The user table under a layer: its spatial column, row-id column, grants
// and the nulling of its shapes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layer_guards.h"
#include "dbcatalog/layer_indexes.h"
#include "dbcatalog/layer_rows.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/reader_srid.h"
#include "support/catalog_state.h"

#include "dbcatalog/editable_views.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/permissions.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/tables.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/shape_store.h"
#include "dbcore/types.h"
#include "dbcore/vorede.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

// A null registration counts as not multiversion, so callers may pass an optional registration
// straight in; those that read its fields do so only after this returned true.
bool multiversion(const REGISTRATION* registration) {
  return registration != nullptr && (registration->object_flags & VK_REG_MULTIVERSION) != 0;
}

// The registry's answer for owner.table; -220 (not registered) and a
// connection without the registry give an empty record.
int registry_lookup(db_connection* connection, const std::string& owner, const std::string& table,
                    REGISTRATION* out) {
  std::memset(out, 0, sizeof *out);
  // Without the registry function the zeroed record stands. Its zero object_flags read as neither
  // multiversion nor owning a row-id column, so callers need no separate test for an unregistered
  // table.
  if (connection->settings.registration_by_name == nullptr) return 0;
  const int r = db_get_registration_by_name(connection, owner.c_str(), ".", table.c_str(), out);
  if (r == vak::VK_TABLE_NOTREGISTERED) {
    // Cleared again so that the caller gets the same empty record whatever the failed call left in
    // it. Codes other than "not registered" are passed on as errors.
    std::memset(out, 0, sizeof *out);
    return 0;
  }
  return r;
}

// What the catalog says of a column: whether its table and the column
// exist, its kind (1 a geometry or a domain over it, 2 an integer, 0 any
// other) and whether it is NOT NULL.
struct ColumnFacts {
  bool table = false;
  bool column = false;
  int32_t kind = 0;
  bool not_null = false;
  int32_t columns = 0;  // the table's column count
  int32_t typmod = -1;  // a geometry column's PostGIS typmod (-1 untyped)
};

// One query gives one row per relation, with the column's facts as scalar subqueries. A missing
// column therefore still yields a row, while no row at all means that the table itself was not
// found.
int column_facts(db_connection* connection, const std::string& owner, const std::string& table,
                 const std::string& column, ColumnFacts* out) {
  // PostgreSQL folds unquoted names to lower case, so the catalog comparisons must use the lowered
  // forms.
  const std::string o = lower(owner), t = lower(table), c = lower(column);
  Statement statement(connection);
  int32_t columns = 0, kind = 0, not_null = 0, present = 0, typmod = -1;
  SQLLEN ind[5] = {};
  // A domain is looked through to its base type for the kind, but the typmod subquery asks for a
  // column whose own type is geometry. A domain over geometry thus gives kind 1 with typmod -1,
  // which dims_fit takes as untyped.
  int r = db_cli_prepare(
      &statement,
      "SELECT (SELECT count(*) FROM pg_catalog.pg_attribute x WHERE x.attrelid = c.oid AND x.attnum > 0 AND "
      "NOT x.attisdropped)::integer, COALESCE((SELECT CASE WHEN bt.typname = 'geometry' THEN 1 WHEN "
      "bt.typname "
      "IN ('int2', 'int4', 'int8') THEN 2 ELSE 0 END FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type "
      "ty "
      "ON ty.oid = a.atttypid JOIN pg_catalog.pg_type bt ON bt.oid = CASE WHEN ty.typtype = 'd' THEN "
      "ty.typbasetype ELSE ty.oid END WHERE a.attrelid = c.oid AND a.attname = ? AND a.attnum > 0 AND NOT "
      "a.attisdropped), -1), COALESCE((SELECT CASE WHEN a.attnotnull THEN 1 ELSE 0 END FROM "
      "pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attname = ? AND a.attnum > 0 AND NOT "
      "a.attisdropped), 0), 1, COALESCE((SELECT a.atttypmod FROM pg_catalog.pg_attribute a JOIN "
      "pg_catalog.pg_type ty ON ty.oid = a.atttypid WHERE a.attrelid = c.oid AND a.attname = ? AND a.attnum "
      "> 0 "
      "AND NOT a.attisdropped AND ty.typname = 'geometry'), -1) FROM pg_catalog.pg_class c JOIN "
      "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = ? AND c.relname = ? AND "
      "c.relkind IN ('r', 'p', 'v', 'm')");
  // The order follows the question marks: the column name three times, for the kind, the NOT NULL
  // and the typmod subqueries, then the owner and the table. A subquery moved or added in the text
  // must be matched here.
  if (r == 0) r = bind_texts(&statement, {&c, &c, &c, &o, &t});
  const DefinedColumn defined[] = {{SQL_C_SLONG, &columns, 0},
                                   {SQL_C_SLONG, &kind, 0},
                                   {SQL_C_SLONG, &not_null, 0},
                                   {SQL_C_SLONG, &present, 0},
                                   {SQL_C_SLONG, &typmod, 0}};
  // The indicators need no look after the fetch: each of the five outputs is a count, a constant
  // or a COALESCE, so none can be NULL.
  if (r == 0) r = define_columns(&statement, defined, 5, ind);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  *out = ColumnFacts{};
  // No row is an answer and not an error: the caller gets 0 and must test out->table.
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    db_cli_error_to_instance(connection, &statement);
    return vak::VK_DBMS_ERROR;
  }
  out->table = true;
  out->columns = columns;
  // The query gives -1 for a column that does not exist and 0 for one of another type. Only the
  // sign tells them apart, so it is read before the kind is raised to 0.
  out->column = kind >= 0;
  out->kind = kind < 0 ? 0 : kind;
  out->not_null = not_null != 0;
  out->typmod = typmod;
  return 0;
}

// Whether a column of this PostGIS typmod takes the z and measures the
// layer's shapes may have: an untyped column takes every variant; a typed
// one has a z bit (2) and an m bit (1).
bool dims_fit(const LAYER& layer, int32_t typmod) {
  if (typmod < 0) return true;
  // With typmod bits 2 set and 1 clear, a layer with z only passes, while one with z and measures
  // passes this test and fails the next. A layer with neither fits every typmod.
  if ((layer.layer_flags & VK_LAYER_Z) != 0 && (typmod & 2) == 0) return false;
  return (layer.layer_flags & VK_LAYER_MEASURES) == 0 || (typmod & 1) != 0;
}

// An empty string means that no companion name could be made within the buffer. alter_table
// refuses such a column, and DB_layer_null_spatial_column leaves the companion out.
std::string companion_of(const std::string& column) {
  char name[80] = {};
  if (db_shape_companion_column(column.c_str(), name, sizeof name) != 0) return {};
  return name;
}

// DDL run with or without its commit; a failure is not kept.
int run(db_connection* connection, const std::string& sql, int commit) {
  return db_execute_ddlsql(connection, sql.c_str(), 0, commit);
}

// The table's rows counted; an empty table is dropped (and its adds table).
void drop_empty_tables(db_connection* connection, const std::string& table, const std::string& adds,
                       bool multiversion_table) {
  Statement statement(connection);
  int32_t rows = -1;
  int r = db_cli_prepare(&statement, ("SELECT COUNT(*) FROM " + table).c_str());
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &rows, 0, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  // The statement is freed and the work so far committed before the drops, so the count no longer
  // has the table open when it is dropped.
  db_cli_free(&statement.cli);
  db_commit_ddlsql(connection);
  // Only a count that succeeded and gave exactly 0 leads to a drop. After a failed count, or with
  // a single row in the table, both tables stay.
  if (r != 0 || rows != 0) return;
  // The results of the drops are not looked at: both callers go on to return the error that
  // brought them here.
  DB_table_drop(connection, table.c_str());
  if (multiversion_table) DB_table_drop(connection, adds.c_str());
}

// OBJECTID added as the system's row-id column unless the table has one.
int add_objectid_column(db_connection* connection, const LAYER& layer, const std::string& table,
                        const std::string& adds, REGISTRATION* registration, int* added) {
  if (added != nullptr) *added = 0;
  REGISTRATION found{};
  if (const int r = registry_lookup(connection, vak::field_text(layer.table_owner),
                                    vak::field_text(layer.table_name), &found);
      r != 0)
    return r;
  // A row-id column known to the stored registration, or named by the caller's record, ends the
  // work with *added still 0. The two are checked separately because the caller's record may
  // differ from what the registry holds.
  if ((found.object_flags & (VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM)) != 0 ||
      (registration->object_flags & VK_REG_ROWID_COLUMN) != 0)
    return 0;
  COLUMN_DEF objectid{};
  std::strcpy(objectid.name, "OBJECTID");
  objectid.type = 2;
  objectid.nulls_allowed = 0;
  int r = DB_table_add_column(connection, table.c_str(), &objectid);
  // An OBJECTID column that is already there is accepted; `made` then stays false, which decides
  // below whether rows are numbered and whose column it is said to be.
  if (r != 0 && r != vak::VK_COLUMN_EXISTS) return r;
  const bool made = r == 0;
  // Only a column added just now is numbered; an existing OBJECTID keeps its values. Three rows
  // get 1, 2 and 3, each number joined back to its row by ctid, the row's physical address, as the
  // table need not have any other key.
  if (made) {
    registration->object_flags |= VK_REG_ROWID_BY_SYSTEM;
    // Rows already there took the column's default: they get 1..n, so that
    // every row has an id of its own.
    r = run(connection,
            "UPDATE " + table + " t SET OBJECTID = s.n FROM (SELECT ctid, row_number() OVER () AS n FROM " +
                table + ") s WHERE t.ctid = s.ctid",
            DB_COMMIT);
    // DB_NO_DATA only says that the table had no rows to number.
    if (r != 0 && r != DB_NO_DATA) return r;
  }
  // The adds table needs the same column, since rows of a versioned table may live only there.
  // Finding it there already is no failure.
  if (multiversion(registration)) {
    r = DB_table_add_column(connection, adds.c_str(), &objectid);
    if (r != 0 && r != vak::VK_COLUMN_EXISTS) return r;
  }
  // A column made here is recorded as the system's, through the flag set above. An OBJECTID found
  // in place is recorded as an ordinary row-id column, and only when the registration names none
  // yet.
  if (made || registration->rowid_column[0] == '\0') {
    copy_text(registration->rowid_column, "OBJECTID");
    if (!made) registration->object_flags |= VK_REG_ROWID_COLUMN;
  }
  if (added != nullptr) *added = 1;
  return 0;
}

// A NOT NULL integer column of the table becomes the registration's row-id
// column when it has none.
int find_rowid_column(db_connection* connection, const LAYER& layer, REGISTRATION* registration) {
  const std::string owner = vak::field_text(layer.table_owner), table = vak::field_text(layer.table_name);
  // A record with no flag set is taken as not filled in yet. The lookup then overwrites the whole
  // record, not just its flags.
  if (registration->object_flags == 0)
    if (const int r = registry_lookup(connection, owner, table, registration); r != 0) return r;
  if ((registration->object_flags & (VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM)) != 0) return 0;
  const std::string o = lower(owner), t = lower(table);
  Statement statement(connection);
  char name[132] = {};
  // The columns come in table order and one name is taken, so with two NOT NULL integer columns
  // the one defined first is chosen. The table is bound before the owner here, the reverse of
  // column_facts.
  const int r =
      first_text(&statement,
                 "SELECT col.colname FROM syscolumns col, systables tab\tWHERE tab.tabname = ? AND "
                 "tab.owner = ? AND tab.tabid = col.tabid\tAND col.coltype = 258 ORDER BY col.colno",
                 {&t, &o}, name, sizeof name);
  // A table without such a column is left without a row-id column; this is not a failure.
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    VKS_print_debug(stderr, "db_sqltype_find_rowid_column:: ODBC Exec/Fetc error (%d).\n", r);
    db_cli_error_to_instance(connection, &statement);
    return vak::VK_DBMS_ERROR;
  }
  cut_copy(registration->rowid_column, sizeof registration->rowid_column, name);
  registration->object_flags |= VK_REG_ROWID_COLUMN;
  return 0;
}

// Whether the layer's shapes may have z or measures: its column must then
// take every coordinate variant, whatever its coordinate system.
bool any_dims(const LAYER& layer) { return (layer.layer_flags & (VK_LAYER_Z | VK_LAYER_MEASURES)) != 0; }

// " <column> geometry CHECK (<kind>), ADD COLUMN IF NOT EXISTS <column>_vkx
// bytea": the column type of the layer's st_ type as plain geometry, in the
// layer's coordinate system (dbcore/types.h).
std::string column_clause(const LAYER& layer, int32_t srid, int32_t* column_type) {
  int32_t code = 0;
  db_layer_geometry_type(layer.layer_flags, &code);
  // The type number goes out through column_type and is read again two lines below, so the pointer
  // must not be null, though db_layer_spatial_type itself would accept that.
  db_layer_spatial_type(code, column_type);
  const std::string column = vak::field_text(layer.spatial_column);
  // The text begins after "ADD COLUMN", which the caller writes, and carries a second ADD COLUMN
  // of its own, so one ALTER TABLE adds both columns. IF NOT EXISTS covers the companion only: a
  // spatial column already in place makes the statement fail.
  return " " + column + " " + db_spatial_column_sql(column.c_str(), *column_type, srid, any_dims(layer)) +
         ", ADD COLUMN IF NOT EXISTS " + companion_of(column) + " bytea";
}

// Reached only through alter_table with recreate set, which DB_layer_verify_table asks for when
// the table's one column is an integer under the spatial column's name. The table is dropped and
// its rows are not carried over, so no other table may be sent here.
int recreate_spatial_type_table(db_connection* connection, const std::string& table, const std::string& adds,
                                const LAYER& layer, int32_t srid, int32_t column_type,
                                REGISTRATION* registration) {
  if (const int r = DB_table_drop(connection, table.c_str()); r != 0) {
    VKS_print_debug(stderr, "S_recreate_spatial_type_table:: Attempted to drop table(%d)\n", r);
    return r;
  }
  COLUMN_DEF columns[2] = {};
  const std::string column = vak::field_text(layer.spatial_column);
  copy_text(columns[0].name, column);
  columns[0].type = column_type;
  // Both columns allow NULL: a row may have no shape, and DB_layer_null_spatial_column sets the
  // two to NULL.
  columns[0].nulls_allowed = 1;
  copy_text(columns[1].name, companion_of(column));
  columns[1].type = VK_BLOB;
  columns[1].nulls_allowed = 1;
  if (const int r = DB_table_create(connection, table.c_str(), 2, columns, layer.config_keyword, 0); r != 0) {
    VKS_print_debug(stderr, "S_recreate_spatial_type_table:: Attempted to re-create table(%d)\n", r);
    return r;
  }
  // The table is empty: giving its column the reader srid costs nothing.
  if (srid > 0)
    if (const int r = run(connection,
                          "ALTER TABLE " + table +
                              (any_dims(layer) ? " ADD " + db_spatial_srid_check_sql(column, srid)
                                               : " ALTER COLUMN " + column + " TYPE geometry(Geometry," +
                                                     std::to_string(srid) + ")"),
                          DB_NO_COMMIT);
        r != 0)
      return r;
  // Unlike the base table, the adds table is altered in place: its spatial column is dropped and
  // added again with the new type, which leaves its other columns as they were. The column type is
  // ignored because the caller worked it out from the same layer.
  if (multiversion(registration)) {
    int32_t ignored = 0;
    int r = run(connection, "ALTER TABLE " + adds + " DROP COLUMN " + column, DB_NO_COMMIT);
    if (r != 0) {
      VKS_print_debug(stderr, "S_recreate_spatial_type_table::Error dropping adds column (%d)\n", r);
      return r;
    }
    r = run(connection, "ALTER TABLE " + adds + " ADD COLUMN" + column_clause(layer, srid, &ignored),
            DB_NO_COMMIT);
    if (r != 0) {
      VKS_print_debug(stderr, "S_recreate_spatial_type_table::Error adding adds column (%d)\n", r);
      return r;
    }
  }
  if (const int r = add_objectid_column(connection, layer, table, adds, registration, nullptr); r != 0) {
    // Without a row-id column the new table is of no use, so it is taken away again while it is
    // still empty, and the first error is returned.
    drop_empty_tables(connection, table, adds, multiversion(registration));
    return r;
  }
  return 0;
}

// The editable view of a multiversion table made again over its adds
// table's columns, which now hold the spatial column and its row-id column.
int remake_editable_view(db_connection* connection, const LAYER& layer) {
  REGISTRATION stored{};
  if (const int r = registry_lookup(connection, vak::field_text(layer.table_owner),
                                    vak::field_text(layer.table_name), &stored);
      r != 0)
    return r;
  // The registry's own record decides, since the view's name comes from there. A table that is not
  // multiversion in it, or has no view, has nothing to make again.
  if (!multiversion(&stored) || stored.mv_view_name[0] == '\0') return 0;
  return DB_registered_table_create_imv_view(connection, &stored);
}

// The spatial column given to the table (or the table made again with it),
// and the row-id column found or added.
int alter_table(db_connection* connection, LAYER* layer, REGISTRATION* registration, bool recreate) {
  char name[300] = {};
  if (const int r = db_layer_table_name(layer, name); r != 0) return r;
  const std::string table = name, column = vak::field_text(layer->spatial_column);
  // The name is put into the SQL text, where it cannot be bound as a parameter, so it must be a
  // plain identifier and have a companion name. Both are checked before any DDL has run.
  if (!db_is_sql_identifier(column) || companion_of(column).empty()) return vak::VK_INVALID_IDENTIFIER;
  if (layer->config_keyword[0] != '\0') {
    auto params = std::make_unique<vorede_params>();
    if (const int r =
            db_read_storage_config(connection, params.get(), vak::field_text(layer->config_keyword).c_str());
        r != 0)
      return r;
    if (params->hit_count < 100) return vak::VK_INVALID_LAYER_KEYWORD;
  }
  // Stays empty for a table that is not multiversion; every use of it below is behind the same
  // multiversion test.
  std::string adds;
  if (multiversion(registration)) {
    char adds_name[300] = {};
    if (const int r = db_adds_table_name(connection, registration->registration_id,
                                         registration->database_name, registration->table_owner, adds_name);
        r != 0)
      return r;
    adds = adds_name;
  }
  ColumnFacts facts;
  if (const int r = column_facts(connection, vak::field_text(layer->table_owner),
                                 vak::field_text(layer->table_name), column, &facts);
      r != 0)
    return r;
  // A table that the catalog query does not find is answered as a missing right to see it, with
  // the table named.
  if (!facts.table) return db_refuse_right(connection, nullptr, "the right to see", "table " + table);
  // Without a coordinate reference the srid stays 0, and a table made again then keeps its spatial
  // column without an srid.
  int32_t srid = 0;
  if (layer->coordref != nullptr)
    if (const int r = db_reader_srid(connection, layer->coordref, &srid); r != 0) return r;
  int32_t column_type = 31;
  const std::string clause = column_clause(*layer, srid, &column_type);
  // Three ways from here: the table is made again, the missing column is added, or, with the
  // column in place, only a row-id column is looked for and the table is not altered.
  if (recreate) {
    if (const int r =
            recreate_spatial_type_table(connection, table, adds, *layer, srid, column_type, registration);
        r != 0)
      return r;
  } else if (!facts.column) {
    int r = run(connection, "ALTER TABLE " + table + " ADD COLUMN" + clause, DB_COMMIT);
    // VK_LAYER_EXISTS is let through as success, so that the adds table, the row-id column and the
    // view are still seen to.
    if (r != 0 && r != vak::VK_LAYER_EXISTS) {
      VKS_message(vak::MsgLevel::kError, "db_alter_table() Error executing SQL (%d).", r);
      // column_facts has just seen the table, so "no such table" at this point is reported as a
      // missing right to alter it.
      if (r == vak::VK_TABLE_NOEXIST)
        return db_refuse_right(connection, nullptr, "the right to alter", "table " + table);
      // The caller gets the general code; the code of the failed statement is kept in the error
      // record's native field.
      connection->xerr.native = r;
      connection->xerr.code = vak::VK_DBMS_ERROR;
      return vak::VK_DBMS_ERROR;
    }
    if (multiversion(registration)) {
      // Not committed here: the change waits for the next statement run with DB_COMMIT or for the
      // commit in DB_layer_alter_user_table.
      r = run(connection, "ALTER TABLE " + adds + " ADD COLUMN" + clause, DB_NO_COMMIT);
      if (r != 0) {
        VKS_print_debug(stderr, "db_alter_table::Error adding %s adds column (%d)\n", clause.c_str(), r);
        return r;
      }
    }
    if (const int a = add_objectid_column(connection, *layer, table, adds, registration, nullptr); a != 0) {
      // This takes away a table that has no rows; one with rows stays, with its new column.
      drop_empty_tables(connection, table, adds, multiversion(registration));
      return a;
    }
    if (multiversion(registration))
      if (const int r = remake_editable_view(connection, *layer); r != 0) return r;
  } else if (const int r = find_rowid_column(connection, *layer, registration); r != 0) {
    return r;
  }
  // The registration takes the layer's names only after every step above has succeeded.
  copy_text(registration->database_name, vak::field_text(layer->database_name));
  copy_text(registration->table_owner, vak::field_text(layer->table_owner));
  copy_text(registration->table_name, vak::field_text(layer->table_name));
  return 0;
}

}  // namespace

// The geometry code is the index into the table, and the column types do not follow its order:
// code 6 gives ST_GeometryCollection and 25, code 7 ST_MultiPoint and 28, code 8 ST_MultiCurve and
// 27. The returned name is a static string that the caller must not free.
const char* db_layer_spatial_type(int32_t geometry_type, int32_t* column_type) {
  static const struct {
    const char* type;
    int32_t column;
  } kTypes[] = {{"ST_Geometry", 31},           {"ST_Point", 20},        {"ST_Curve", 21},
                {"ST_LineString", 22},         {"ST_Surface", 23},      {"ST_Polygon", 24},
                {"ST_GeometryCollection", 25}, {"ST_MultiPoint", 28},   {"ST_MultiCurve", 27},
                {"ST_MultiLineString", 29},    {"ST_MultiSurface", 26}, {"ST_MultiPolygon", 30}};
  // A code outside 0 to 11, such as -1 or 12, falls back to entry 0, the general ST_Geometry with
  // column type 31.
  const auto& t = kTypes[geometry_type >= 0 && geometry_type <= 11 ? geometry_type : 0];
  if (column_type != nullptr) *column_type = t.column;
  return t.type;
}

// Checks the table before a layer is made on it, and fills in the layer on the way: the split
// database, owner and table names, and the view flag. Later steps build their SQL from these
// fields, so they must hold the split names before db_is_layer_a_view or alter_table is called.
int DB_layer_verify_table(db_connection* connection, LAYER* layer, REGISTRATION* registration) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  char database[32] = {}, owner[32] = {}, table[160] = {};
  db_split_table_name(connection, vak::field_text(layer->table_name).c_str(), connection->user, database,
                      owner, table);
  // Only the table's owner may go on. The comparison is exact, letter case included.
  if (std::strcmp(owner, connection->user) != 0) return vak::VK_NOT_TABLE_OWNER;
  REGISTRATION found{};
  if (const int r = registry_lookup(connection, owner, table, &found); r != 0) return r;
  // `registration` is optional. The steps below always have a record to work on, but without the
  // caller's record what they learn ends with this call.
  REGISTRATION* reg = registration != nullptr ? registration : &found;
  if (registration != nullptr) *registration = found;
  copy_text(layer->database_name, database);
  if (equal_nocase(table, vak::field_text(layer->spatial_column))) return vak::VK_INVALID_SPATIAL_COLUMN;
  copy_text(layer->table_name, table);
  copy_text(layer->table_owner, owner);
  int32_t is_view = 0;
  if (const int r = db_is_layer_a_view(connection, layer, &is_view); r != 0) return r;
  if (is_view != 0) layer->layer_flags |= VK_LAYER_ON_VIEW;

  const std::string column = vak::field_text(layer->spatial_column), companion = companion_of(column);
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  const std::string qualified = std::string(owner) + "." + table;
  if (const int r = DB_table_describe(connection, qualified.c_str(), reg, &count, &columns); r != 0) return r;
  bool present = false;
  std::string others;
  for (int i = 0; i < count; ++i) {
    const int32_t type = columns[i].type;
    // Candidates are blobs, shapes and the types 20 to 31 that db_layer_spatial_type hands out.
    // Blobs bring in the companion column too, which is why it is sorted out by name below.
    if (type != VK_BLOB && type != VK_SHAPE && (type < 20 || type > 31)) continue;
    if (equal_nocase(columns[i].name, column))
      present = true;
    else if (!equal_nocase(columns[i].name, companion))
      others += std::string(others.empty() ? " " : ", ") + columns[i].name;
  }
  // The names needed for the warning have been copied into `others`, so the described columns can
  // be freed here.
  std::free(columns);
  // Only a warning: with the layer's column "shape" absent and a geometry column "geom" in the
  // table, " geom" is named and the checks go on.
  if (!present && !others.empty()) {
    VKS_message(vak::MsgLevel::kWarning, "DB_layer_verify_table:: warning message ");
    VKS_message(vak::MsgLevel::kWarning,
                "  Adding spatial column \"%s\", but a spatial column may have already existed.",
                column.c_str());
    VKS_message(vak::MsgLevel::kWarning, "  Possible spatial column: %s. ", others.c_str());
  }

  ColumnFacts facts;
  if (const int r = column_facts(connection, owner, table, column, &facts); r != 0) return r;
  if (!facts.table) return vak::VK_TABLE_NOEXIST;
  // A missing column is accepted, because DB_layer_alter_user_table adds it later.
  if (!facts.column) {
    db_commit_ddlsql(connection);
    return 0;
  }
  if (facts.kind == 0) return vak::VK_WRONG_COLUMN_TYPE;
  // The column must be able to hold NULL, as DB_layer_null_spatial_column and DB_layer_truncate
  // clear shapes by setting it to NULL.
  if (facts.kind == 1 && facts.not_null) return vak::VK_COLUMN_NOT_NULLABLE;
  if (facts.kind == 1 && !dims_fit(*layer, facts.typmod)) {
    // A column typed two-dimensional (or without measures) would refuse
    // the layer's shapes at their first insert: refused now, named.
    std::snprintf(
        connection->xerr.message, sizeof connection->xerr.message,
        "The column %s of %s.%s is typed without the z values or measures the layer's shapes may have",
        column.c_str(), owner, table);
    VKS_message(vak::MsgLevel::kError, "%s.", connection->xerr.message);
    return vak::VK_WRONG_COLUMN_TYPE;
  }
  // An integer column that is the table's only column gives way to a real spatial column, and the
  // whole table is made again for it. With two or more columns the table is left as it is.
  if (facts.kind == 2 && facts.columns == 1)
    if (const int r = alter_table(connection, layer, reg, true); r != 0) return r;
  // Also commits what alter_table ran without a commit of its own when it made the table again.
  db_commit_ddlsql(connection);
  return 0;
}

int DB_layer_alter_user_table(db_connection* connection, LAYER* layer, REGISTRATION* registration) {
  if (connection == nullptr || layer == nullptr || registration == nullptr) return vak::VK_INVALID_POINTER;
  // With recreate false an existing spatial column is kept and the table is never made again with
  // a new one.
  if (const int r = alter_table(connection, layer, registration, false); r != 0) {
    VKS_message(vak::MsgLevel::kError, "DB_alter_user_table() Error altering table (%d)", r);
    return r;
  }
  // The grid check and the companion triggers, whoever writes the table.
  if (const int r = db_layer_guards_make(connection, layer, registration, nullptr); r != 0) {
    VKS_message(vak::MsgLevel::kError, "DB_alter_user_table() Error guarding table (%d)", r);
    // This undoes only what is still uncommitted; a spatial column that alter_table added to the
    // base table was committed with its own statement and stays.
    db_rollback_ddlsql(connection);
    return r;
  }
  // The altered table and its guards are committed before the trigger and the indexes, so a
  // failure in either of those does not take them back.
  db_commit_ddlsql(connection);
  // A layer in load-only mode goes without its user trigger and attribute indexes, so neither is
  // made here.
  if ((layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) == 0) {
    if (const int r = DB_layer_create_user_trigger(connection, layer); r != 0) {
      VKS_message(vak::MsgLevel::kError, "DB_alter_user_table() Error creating trigger (%d)", r);
      return r;
    }
    if (const int r = DB_layer_enable_attr_indices(connection, layer); r != 0 && r != vak::VK_INDEX_EXISTS) {
      VKS_message(vak::MsgLevel::kError, "DB_layer_alter_user_table() Error creating index (%d).", r);
      return r;
    }
  }
  return 0;
}

int DB_layer_grant_access(db_connection* connection, const LAYER* layer, int32_t mask, int grant_option,
                          const char* user) {
  if (connection == nullptr || layer == nullptr || user == nullptr) return vak::VK_INVALID_POINTER;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  // Changing rows needs reading them: SELECT goes with UPDATE and INSERT.
  const int32_t rights = (mask & (2 | 4 | 8)) != 0 ? (mask | 2) : mask;
  // A mask of 4 is passed on as 6 and one of 8 as 10, while 1 or 2 go through unchanged.
  return DB_table_grant_access(connection, table, rights, grant_option, user);
}

int DB_layer_revoke_access(db_connection* connection, const LAYER* layer, int32_t mask, const char* user) {
  if (connection == nullptr || layer == nullptr || user == nullptr) return vak::VK_INVALID_POINTER;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  if ((mask & 4) != 0) {
    int32_t held = 0;
    if (const int r = DB_table_get_grantee_permissions(connection, user, table, &held); r != 0) return r;
  }
  // The mask is passed on as given, without the SELECT that DB_layer_grant_access adds: after a
  // grant of 4, which became 6, a revoke of 4 does not ask for bit 2 back.
  return DB_table_revoke_access(connection, table, mask, user);
}

// A flag of 1 grants; any other value revokes.
int DB_layer_grant_vak_privileges(db_connection* connection, const LAYER* layer, int32_t flag) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  const std::string sql = flag == 1 ? std::string("GRANT SELECT ON ") + table + " TO vak"
                                    : std::string("REVOKE SELECT ON ") + table + " FROM vak";
  const int r = run(connection, sql, DB_COMMIT);
  // Lacking the permission to grant or revoke is not held against the caller, who gets 0 as if it
  // had been done.
  if (r == 0 || r == vak::VK_NO_PERMISSIONS) return 0;
  VKS_message(vak::MsgLevel::kError, "DB_layer_grant_vak_privileges: Execute Immediate error (%d).", r);
  // A missing table is returned under its own code and leaves the error record alone; other
  // failures are recorded there and become the general code.
  if (r == vak::VK_TABLE_NOEXIST) return r;
  connection->xerr.native = r;
  connection->xerr.code = vak::VK_DBMS_ERROR;
  return vak::VK_DBMS_ERROR;
}

int DB_layer_null_spatial_column(db_connection* connection, const LAYER* layer,
                                 const REGISTRATION* registration, const char* where) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  const std::string column = vak::field_text(layer->spatial_column), companion = companion_of(column);
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  ColumnFacts facts;
  // The companion is looked up because the table may not have one, and naming a missing column
  // would fail the whole UPDATE. With no companion name the query is skipped and facts.column
  // stays false.
  const int f = companion.empty() ? 0
                                  : column_facts(connection, vak::field_text(layer->table_owner),
                                                 vak::field_text(layer->table_name), companion, &facts);
  if (f != 0) return f;
  // For a column "shape" with its companion present this gives " SET shape = NULL, shape_vkx =
  // NULL". Both go in one statement, so no companion outlives its shape.
  const std::string set = " SET " + column + " = NULL" + (facts.column ? ", " + companion + " = NULL" : "");
  // `where` is the bare condition without the word WHERE; null or empty means every row. The same
  // text is used on the adds table, so it may name only columns that both tables have.
  const std::string condition = where != nullptr && where[0] != '\0' ? std::string(" WHERE ") + where : "";
  // The adds table is nulled too when no base row matched: a versioned
  // table's rows may live only there. The first real failure is returned.
  int first = 0;
  // Committed on its own, so a later failure on the adds table leaves the base table's shapes
  // nulled.
  int r = run(connection, "UPDATE " + std::string(table) + set + condition, DB_COMMIT);
  if (r != 0 && r != DB_NO_DATA) {
    VKS_message(vak::MsgLevel::kError, "DB_layer_null_spatial_column() Error executing SQL (%d).", r);
    first = r;
  }
  if (multiversion(registration)) {
    char adds[300] = {};
    r = db_adds_table_name(connection, registration->registration_id, registration->database_name,
                           registration->table_owner, adds);
    if (r == 0) r = run(connection, "UPDATE " + std::string(adds) + set + condition, DB_COMMIT);
    // Covers both a failed look-up of the adds table's name and a failed update; either is
    // returned only if the base table gave no error before it.
    if (r != 0 && r != DB_NO_DATA) {
      VKS_message(vak::MsgLevel::kError, "DB_layer_null_spatial_column() Error executing SQL (%d).", r);
      if (first == 0) first = r;
    }
  }
  return first;
}

// No row is deleted: the layer is emptied by setting its shapes to NULL, and the other columns
// keep their values.
int DB_layer_truncate(db_connection* connection, int32_t layer_id, const REGISTRATION* registration) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  // The user trigger is taken off first so that it does not run for each row the update touches. A
  // multiversion table is left out here and again below, so the two tests must stay in step.
  if (!multiversion(registration))
    if (const int r = DB_layer_drop_user_trigger(connection, layer_id); r != 0) return r;
  LAYER* layer = nullptr;
  if (const int r = DB_layer_get_info(connection, nullptr, layer_id, &layer); r != 0) return r;
  if (const int r = DB_layer_null_spatial_column(connection, layer, registration, nullptr); r != 0) return r;
  // The trigger comes back only after the shapes are nulled, and not for a layer in load-only
  // mode, which goes without it.
  if (!multiversion(registration) && (layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) == 0)
    if (const int r = DB_layer_create_user_trigger(connection, layer); r != 0) return r;
  return db_commit_ddlsql(connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
}
