// The catalogue's system tables: layers, spatial references (with the view
// spatial_ref_sys), geometry columns, raster columns, the table registry,
// metadata, locators and vorede; their creation, probes and repairs.
//
// Tables are created in schema vak (the administrative user's schema) under
// their folded names; constraints carry the system's own names, which PostgreSQL
// keeps per schema for keys (their indexes are relations).
#include <cstdio>
#include <string>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "dbcore/sqlstates.h"
#include "dbcore/system_tables.h"
#include "dbcore/types.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

using namespace dbcore::systab;

namespace {

// CREATE, then the grant when the CREATE succeeded.
int create_and_grant(db_connection* connection, const std::string& sql, void (*name)(db_connection*, char*)) {
  // An existing table's VK_TABLE_EXISTS returns here as well, so its privileges are left as they
  // were. The name comes as a function because qualified() resolves it against the connection.
  if (const int r = run_create(connection, sql); r != 0) return r;
  return grant_select(connection, qualified(name, connection));
}

// A null name delivered with a success becomes an empty text, because a std::string must not be
// assigned from a null pointer.
int type_name(db_connection* connection, int16_t sql_type, std::string* out) {
  const char* name = nullptr;
  if (const int r = DB_get_data_type(connection, sql_type, &name); r != 0) return r;
  *out = name != nullptr ? name : "";
  return 0;
}

}  // namespace

// The foreign keys name geometry_columns and spatial_references, so both tables must exist first.
// Since geometry_columns itself refers to spatial_references, the order is spatial references,
// geometry columns, layers.
int DB_instance_layers_table_create(db_connection* connection, const vorede_system_params* storage) {
  std::string i, c, d;
  // The three type names are looked up before the SQL is put together, so a failed lookup returns
  // with nothing created.
  if (int r = type_name(connection, 4, &i); r != 0) return r;
  if (int r = type_name(connection, 12, &c); r != 0) return r;
  if (int r = type_name(connection, 8, &d); r != 0) return r;
  // Adds the length to the type name: with "varchar" in c, vc(65) gives "varchar (65)".
  const auto vc = [&c](int n) { return c + " (" + std::to_string(n) + ")"; };
  // layer_uk2 leaves out spatial_column, which the primary key includes, so a table can have one
  // layer even if it holds two spatial columns. The primary key also makes database_name NOT NULL,
  // though its column definition does not say so. The mixed-case Geometry_Columns is unquoted, so
  // PostgreSQL folds it to geometry_columns.
  const std::string sql = with_storage(
      "CREATE TABLE vak.layers (layer_id " + i + ", description " + vc(65) + ", database_name " + vc(32) +
          ", owner " + vc(32) + " NOT NULL, table_name " + vc(128) + " NOT NULL, spatial_column " + vc(128) +
          " NOT NULL, eflags " + i + " NOT NULL, layer_mask " + i + " NOT NULL, minx " + d +
          " NOT NULL, miny " + d + " NOT NULL, maxx " + d + " NOT NULL, maxy " + d + " NOT NULL, cdate " + i +
          " NOT NULL, layer_config " + vc(32) + ", optimal_array_size " + i + ", stats_date " + i +
          ", minimum_id " + i + ", srid " + i + " NOT NULL, base_layer_id " + i +
          " NOT NULL, CONSTRAINT layers_pk PRIMARY KEY (database_name,owner,table_name,spatial_column), "
          "CONSTRAINT layer_uk1 UNIQUE (layer_id), "
          "CONSTRAINT layer_uk2 UNIQUE (database_name, owner, table_name), "
          "CONSTRAINT layers_fk FOREIGN KEY (database_name,owner,table_name,spatial_column) REFERENCES "
          "vak.Geometry_Columns (f_table_catalog,f_table_schema,f_table_name,f_geometry_column), "
          "CONSTRAINT spatial_ref_fk foreign key (srid) references vak.spatial_references (srid))",
      storage, VOREDE_B_STORAGE);
  int r = run_create(connection, sql);
  // An older layers table moved aside as layers_30 may still hold the key's
  // name: the CREATE then fails on the name while no layers table exists.
  if (r == vak::VK_TABLE_EXISTS && !relation_exists(connection, "layers") &&
      relation_exists(connection, "layers_30")) {
    // The result of the repair is not looked at: if the old constraint is still there, the second
    // CREATE fails on the same name, and its code is the one the caller gets.
    run_repair(connection, "ALTER TABLE vak.layers_30 DROP CONSTRAINT layers_pk");
    r = run_create(connection, sql);
  }
  // A layers table that was already there ends here with VK_TABLE_EXISTS, before its privileges
  // are touched.
  if (r != 0) return r;
  const std::string name = qualified(db_layers_name, connection);
  // The revoke has to come before the grant of select: in the other order it would take that grant
  // away again.
  if (r = run_create(connection, "revoke all on " + name + " from public"); r != 0) return r;
  // PostgreSQL refuses a table to a role without USAGE on its schema, whatever is granted on the
  // table itself. This grant therefore also matters for the other catalogue tables in vak that
  // PUBLIC may read.
  if (r = run_create(connection, "GRANT USAGE ON SCHEMA vak TO PUBLIC"); r != 0) return r;
  return run_create(connection, "grant select on " + name + " to public");
}

// Probing layer_mask rather than * tells a layers table without that column (VK_ATTR_NOEXIST) from
// no table at all (VK_LAYERS_TABLE_NOEXIST). The two tables that layers refers to are checked as
// well, so 0 means that the three can be used together.
int DB_instance_layers_table_exists(db_connection* connection) {
  std::string state;
  if (prepare_probe(connection, "SELECT layer_mask FROM " + qualified(db_layers_name, connection), &state) !=
      0) {
    if (state == sqlstate::kOdbcTableNotFound) return vak::VK_LAYERS_TABLE_NOEXIST;
    if (state == sqlstate::kOdbcColumnNotFound) return vak::VK_ATTR_NOEXIST;
    return vak::VK_FAILURE;
  }
  // Both tables have an srid column, so one query text serves for the two. The caller learns that
  // one of them is missing, but not which.
  for (auto name : {db_spatial_references_name, db_geometry_columns_name}) {
    if (const int r = prepare_probe(connection, "SELECT srid FROM " + qualified(name, connection), &state);
        r != 0) {
      if (state == sqlstate::kOdbcTableNotFound) return vak::VK_SPATIAL_TABLES_NOEXIST;
      // A failure other than a missing table ends the transaction and hands back the probe's own
      // result.
      db_commit_work(connection);
      return r;
    }
  }
  // Autocommit is off on these connections, so the work of the probes is ended explicitly.
  db_commit_work(connection);
  return 0;
}

// Can be run again over a partly made catalogue: an existing table or view is accepted, what is
// absent is created, and the grants are given anew. A change to these steps should keep that,
// since the existence check reports a lone missing view as a missing table.
int DB_instance_spatial_ref_table_create(db_connection* connection, const vorede_system_params* storage) {
  // srtext is CHAR, which PostgreSQL pads with blanks to its full length: a text of 100 characters
  // is stored as 2048, the last 1948 of them blanks. Code that compares or measures it has to
  // allow for that.
  const std::string sql = with_storage(
      "CREATE TABLE vak.spatial_references (srid integer NOT NULL, description VARCHAR(64), "
      "auth_name VARCHAR(255), auth_srid INTEGER, falsex FLOAT NOT NULL, falsey FLOAT NOT NULL, "
      "xyunits FLOAT NOT NULL, falsez FLOAT NOT NULL, zunits FLOAT NOT NULL, falsem FLOAT NOT NULL, "
      "munits FLOAT NOT NULL, srtext CHAR(2048) NOT NULL, CONSTRAINT spref_pk PRIMARY KEY (srid))",
      storage, VOREDE_B_STORAGE);
  int r = run_create(connection, sql);
  if (r != 0 && r != vak::VK_TABLE_EXISTS) return r;
  // Follows the table, because PostgreSQL resolves a view's table when the view is created.
  r = run_create(connection,
                 "create view vak.spatial_ref_sys as select srid, auth_name, auth_srid, srtext from "
                 "vak.spatial_references");
  // Views and tables share one namespace in PostgreSQL, so an existing view is reported like an
  // existing table.
  if (r != 0 && r != vak::VK_TABLE_EXISTS) return r;
  if (r = grant_select(connection, qualified(db_spatial_references_name, connection)); r != 0) return r;
  // Privileges on a view are separate from those on its table, so the grant above does not cover
  // it.
  return run_create(connection, "GRANT SELECT ON vak.spatial_ref_sys TO PUBLIC");
}

// Works in stages that share r: a missing description column is repaired, and the view is probed
// only if the table was complete or the repair succeeded. Another failure of the first probe skips
// both and is returned.
int DB_instance_spatial_ref_table_exists(db_connection* connection) {
  const std::string name = qualified(db_spatial_references_name, connection);
  std::string state;
  int r = 0;
  if (prepare_probe(connection, "SELECT description FROM " + name + " ", &state) != 0) {
    if (state == sqlstate::kOdbcTableNotFound) return vak::VK_TABLE_NOEXIST;
    r = state == sqlstate::kOdbcColumnNotFound ? vak::VK_ATTR_NOEXIST : vak::VK_FAILURE;
  }
  // The added column must allow NULL, since rows already present have no value for it. It is
  // CHAR(64), where a newly created table has VARCHAR(64), so descriptions in a repaired table are
  // padded with blanks.
  if (r == vak::VK_ATTR_NOEXIST)
    r = run_repair(connection, "ALTER TABLE " + name + " ADD COLUMN description CHAR(64) NULL");
  // VK_TABLE_NOEXIST here means that the view is missing. The caller can answer it with
  // DB_instance_spatial_ref_table_create, which accepts the existing table and adds the view.
  if (r == 0 && prepare_probe(connection, "SELECT count(*) FROM vak.spatial_ref_sys ", &state) != 0)
    r = state == sqlstate::kOdbcTableNotFound ? vak::VK_TABLE_NOEXIST : vak::VK_FAILURE;
  return r;
}

// The four columns of geocol_pk are the ones layers_fk refers to, and PostgreSQL requires a unique
// key on exactly those columns. A change to this key has to be made in the layers table too.
int DB_instance_geocol_table_create(db_connection* connection, const vorede_system_params* storage) {
  return create_and_grant(
      connection,
      with_storage(
          "CREATE TABLE vak.geometry_columns (f_table_catalog VARCHAR(32) NOT NULL, "
          "f_table_schema VARCHAR(32) NOT NULL, f_table_name VARCHAR(128) NOT NULL, "
          "f_geometry_column VARCHAR(128) NOT NULL, storage_type INTEGER, geometry_type INTEGER NOT NULL, "
          "coord_dimension INTEGER, srid INTEGER NOT NULL, CONSTRAINT geocol_pk PRIMARY KEY "
          "(f_table_catalog, f_table_schema,f_table_name,f_geometry_column), CONSTRAINT geocol_fk "
          "FOREIGN KEY (srid) REFERENCES vak.spatial_references (srid))",
          storage, VOREDE_B_STORAGE),
      db_geometry_columns_name);
}

// The query names no column, so it tests for the table and not for a particular shape of it.
int DB_instance_geocol_table_exists(db_connection* connection) {
  return run_probe(connection, "SELECT * FROM " + qualified(db_geometry_columns_name, connection));
}

// srid may be NULL here, unlike in geometry_columns: a NULL passes the foreign key, while an srid
// of 7 needs a row 7 in spatial_references. The primary key leaves out database_name, so the same
// owner, table and column cannot be entered under two databases.
int DB_instance_rascol_table_create(db_connection* connection, const vorede_system_params* storage) {
  return create_and_grant(
      connection,
      with_storage(
          "CREATE TABLE vak.raster_columns (rastercolumn_id integer NOT NULL, description VARCHAR(65), "
          "database_name VARCHAR(32) NOT NULL, owner VARCHAR(32) NOT NULL, table_name VARCHAR(128) NOT NULL, "
          "raster_column VARCHAR(128) NOT NULL, cdate INTEGER NOT NULL, config_keyword VARCHAR(32), "
          "minimum_id INTEGER, base_rastercolumn_id INTEGER NOT NULL, rastercolumn_mask INTEGER NOT NULL, "
          "srid INTEGER, CONSTRAINT rascol_uk UNIQUE (rastercolumn_id), CONSTRAINT rascol_pk PRIMARY KEY "
          "(owner, table_name, raster_column), CONSTRAINT rascol_fk FOREIGN KEY (srid) REFERENCES "
          "vak.spatial_references (srid))",
          storage, VOREDE_B_STORAGE),
      db_raster_columns_name);
}

int DB_instance_rascol_table_exists(db_connection* connection) {
  return run_probe(connection, "SELECT * FROM " + qualified(db_raster_columns_name, connection) + " ");
}

// registry_uk2 allows one registration for a table, next to the unique registration_id. The table
// has no foreign keys, so its creation does not depend on the other tables.
int DB_instance_registry_table_create(db_connection* connection, const vorede_system_params* storage) {
  return create_and_grant(
      connection,
      with_storage(
          "CREATE TABLE vak.table_registry (registration_id integer NOT NULL, database_name VARCHAR(32) "
          "NOT NULL, owner VARCHAR(32) NOT NULL, table_name VARCHAR(128) NOT NULL, rowid_column "
          "VARCHAR(32), description VARCHAR(65), object_flags INTEGER NOT NULL, registration_date INTEGER "
          "NOT NULL, config_keyword VARCHAR(32), minimum_id INTEGER, imv_view_name VARCHAR(32), "
          "CONSTRAINT registry_pk PRIMARY KEY (registration_id), CONSTRAINT registry_uk2 UNIQUE "
          "(database_name,table_name,owner))",
          storage, VOREDE_B_STORAGE),
      db_table_registry_name);
}

int DB_instance_registry_table_exists(db_connection* connection) {
  return run_probe(connection, "SELECT * FROM " + qualified(db_table_registry_name, connection));
}

// timestamp(0) keeps whole seconds and rounds the fraction: 12:00:00.6 is stored as 12:00:01.
int DB_instance_metadata_table_create(db_connection* connection, const vorede_system_params* storage) {
  return create_and_grant(
      connection,
      with_storage(
          "CREATE TABLE vak.metadata (record_id integer NOT NULL, object_name VARCHAR(32) NOT NULL, "
          "object_database VARCHAR(32), object_owner VARCHAR(32) NOT NULL, object_type INTEGER NOT NULL, "
          "class_name VARCHAR(32), property VARCHAR(32), prop_value VARCHAR(255), description VARCHAR(65), "
          "creation_date timestamp(0) NOT NULL, CONSTRAINT metadata_pk PRIMARY KEY (record_id))",
          storage, VOREDE_B_STORAGE),
      db_metadata_name);
}

// VK_ATTR_NOEXIST alone leads to the repair, which adds object_database and then fills it; success
// and other failures are returned as they are.
int DB_instance_metadata_table_exists(db_connection* connection) {
  const std::string name = qualified(db_metadata_name, connection);
  int r = run_probe(connection, "SELECT object_database FROM " + name + " ");
  if (r != vak::VK_ATTR_NOEXIST) return r;
  r = run_repair(connection, "ALTER TABLE " + name + " ADD COLUMN object_database VARCHAR(32) ", false);
  if (r != 0) return r;
  // DB_instance_get_admin_database is not told the size of this array and assumes room for
  // kDbNameTextSize bytes, so the array must not be smaller than that.
  char admin[33] = {};
  DB_instance_get_admin_database(connection, admin);
  // The UPDATE needs no WHERE, because the column was just added and is NULL in the rows already
  // there. LOWER stores an administrative database named "VAK" as "vak".
  return run_repair(connection,
                    "UPDATE " + name + " SET object_database = LOWER(" + db_sql_literal(admin) + ") ");
}

// Names are unique per owner: two owners may both have a locator "roads", but one owner cannot
// have it twice.
int DB_instance_vaklocators_table_create(db_connection* connection, const vorede_system_params* storage) {
  return create_and_grant(
      connection,
      with_storage(
          "CREATE TABLE vak.locators (locator_id INTEGER NOT NULL, name VARCHAR(32) NOT NULL, owner "
          "VARCHAR(32) NOT NULL, category VARCHAR(32) NOT NULL, type INTEGER NOT NULL, description "
          "VARCHAR(64) NOT NULL, CONSTRAINT locators_pk PRIMARY KEY (locator_id), CONSTRAINT locators_uk "
          "UNIQUE (name,owner))",
          storage, VOREDE_B_STORAGE),
      db_locators_name);
}

int DB_instance_vaklocators_table_exists(db_connection* connection) {
  return run_probe(connection, "SELECT * FROM " + qualified(db_locators_name, connection));
}

// The second argument is ignored. The two steps of create_and_grant are written out here so that
// the debug output can tell a failed CREATE from a failed grant.
int DB_instance_vorede_table_create(db_connection* connection, const char*,
                                    const vorede_system_params* storage) {
  // The same resolved name goes into the CREATE and the grant, so both act on one table.
  const std::string name = qualified(db_vorede_name, connection);
  const std::string sql =
      with_storage("CREATE TABLE " + name +
                       " (keyword VARCHAR(32) NOT NULL, parameter_name VARCHAR(32) NOT NULL, "
                       "config_string  CHAR(2048), CONSTRAINT vorede_uk UNIQUE "
                       "(keyword,parameter_name)) ",
                   storage, VOREDE_B_STORAGE);
  int r = run_create(connection, sql);
  if (r != 0) {
    VKS_print_debug(
        stderr,
        "DB_instance_vorede_table_create()::\n\t                     Error creating vorede table: %d\n", r);
    return r;
  }
  r = grant_select(connection, name);
  if (r != 0)
    VKS_print_debug(stderr,
                    "DB_instance_vorede_table_create()::\n\t          Error GRANT permission on vorede table "
                    "to PUBLIC: %d\n",
                    r);
  return r;
}

// Probes keyword by name, so a table of that name without the column gives VK_ATTR_NOEXIST instead
// of passing as present.
int DB_instance_vorede_table_exists(db_connection* connection) {
  std::string state;
  if (prepare_probe(connection, "SELECT keyword FROM " + qualified(db_vorede_name, connection), &state) ==
      0) {
    db_commit_work(connection);
    return 0;
  }
  if (state == sqlstate::kOdbcTableNotFound) return vak::VK_TABLE_NOEXIST;
  if (state == sqlstate::kOdbcColumnNotFound) return vak::VK_ATTR_NOEXIST;
  return vak::VK_FAILURE;
}

// Answers 0 without asking the database; the state of a single table comes from that table's own
// check.
int DB_instance_system_tables_exists(db_connection*) { return 0; }

// Alters no table: it clears the connection's error record and reports success.
int DB_instance_layers_table_upgrade(db_connection* connection) {
  DB_instance_clear_xerr(connection);
  return 0;
}

int DB_instance_modified_table_upgrade(db_connection* connection) {
  return DB_instance_layers_table_upgrade(connection);
}
