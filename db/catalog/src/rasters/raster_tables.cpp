// The four tables of a raster column and the guard of its user table.
#include <cstdio>
#include <string>

#include "base/records.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/raster_tables.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/table_copy.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/vorede.h"
#include "rasters/raster_support.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

using dbcatalog::raster::last_part;
using dbcatalog::raster::Table;
using dbcatalog::raster::table_name;

namespace {

// Slots of vorede_raster_params.
constexpr int kRasStorage = 0;
// The slots index storage->config, where each holds the storage text that is appended to the
// CREATE statement of its table.
constexpr int kBndStorage = 3;
constexpr int kAuxStorage = 8;
constexpr int kBlkStorage = 11;
// Used by S_create_block_table_index for the unique index, apart from the block table's own slot.
constexpr int kBlkIndexComposite = 12;

// Starts the names of the guard's function and triggers. Creating and dropping both build their
// names from it, so after a change the guards already in a database would no longer be found.
constexpr const char* kPrefix = "raster_layer";

// Appends the storage text after a blank. A null or empty text leaves the statement as it is, so
// the DBMS's defaults apply.
std::string with_storage(std::string sql, const char* storage) {
  if (storage != nullptr && storage[0] != '\0') sql += std::string(" ") + storage;
  return sql;
}

int run(db_connection* connection, const std::string& sql, int record, int commit) {
  return db_odbc_execute_ddlsql(connection, sql.c_str(), record, commit);
}

// For kind "ins" and id 7 the name is raster_layer_ins_7. The id keeps the guards of several
// raster columns of one table apart.
std::string object_name(const char* kind, int32_t id) {
  return std::string(kPrefix) + "_" + kind + "_" + std::to_string(id);
}

// The guard's function, in the user table's schema.
std::string function_name(const RASTERCOLUMN* column, int32_t id) {
  // For owner "gis" and id 7 this is gis.raster_layer_sp_7.
  return std::string(column->table_owner) + "." + object_name("sp", id);
}

}  // namespace

// The unique index lets a band hold one tile for each rrd_factor, row and column. Tiles hidden
// under the negated band id do not collide with it, since -7 and 7 are different keys. The storage
// may be null, and the index is committed at once.
int S_create_block_table_index(db_connection* connection, int32_t id, const vorede_raster_params* storage) {
  char index[160] = {};
  db_block_index_name(id, index);
  const std::string sql = with_storage("CREATE UNIQUE INDEX " + std::string(index) + " ON " +
                                           table_name(connection, id, Table::block) +
                                           " (rasterband_id, rrd_factor, row_nbr, col_nbr) ",
                                       storage != nullptr ? storage->config[kBlkIndexComposite] : nullptr);
  const int r = run(connection, sql, DB_RECORD_ERROR, DB_COMMIT);
  if (r != 0) VKS_print_debug(stderr, "S_create_block_table_index Error(%d).\n", r);
  return r;
}

// Creates the four tables, then the index, then the grants. Each CREATE is committed by itself, so
// a later failure cannot be rolled back; the tables made so far are dropped instead.
int S_create_raster_tables(db_connection* connection, int32_t id, const char* grant_source, int32_t mask,
                           const vorede_raster_params* storage) {
  // The order raster, band, aux, block must match that of the statements in texts, because drop
  // and the loop below use the same index for both.
  const std::string names[4] = {
      table_name(connection, id, Table::raster), table_name(connection, id, Table::band),
      table_name(connection, id, Table::aux), table_name(connection, id, Table::block)};
  const auto slot = [storage](int n) { return storage != nullptr ? storage->config[n] : nullptr; };
  // A constraint's name cannot carry a schema, so last_part cuts it off: a table "gis.t" gets the
  // constraint "t_uk".
  const std::string texts[4] = {
      with_storage("CREATE TABLE " + names[0] +
                       " (raster_id INTEGER NOT NULL, raster_flags INTEGER, description VARCHAR(65), "
                       "CONSTRAINT " +
                       last_part(names[0]) + "_uk UNIQUE (raster_id))",
                   slot(kRasStorage)),
      with_storage(
          "CREATE TABLE " + names[1] +
              " (rasterband_id INTEGER NOT NULL, sequence_nbr INTEGER NOT NULL, raster_id INTEGER NOT NULL, "
              "name VARCHAR(65), band_flags INTEGER NOT NULL, band_width INTEGER NOT NULL, band_height "
              "INTEGER NOT NULL, band_types INTEGER NOT NULL, block_width INTEGER NOT NULL, block_height "
              "INTEGER NOT NULL, block_origin_x DOUBLE PRECISION NOT NULL, block_origin_y DOUBLE PRECISION "
              "NOT NULL, eminx DOUBLE PRECISION NOT NULL, eminy DOUBLE PRECISION NOT NULL, emaxx DOUBLE "
              "PRECISION NOT NULL, emaxy DOUBLE PRECISION NOT NULL, cdate INTEGER NOT NULL, mdate INTEGER "
              "NOT NULL, CONSTRAINT " +
              last_part(names[1]) + "_uk1 UNIQUE (rasterband_id), CONSTRAINT " + last_part(names[1]) +
              "_uk2 UNIQUE (raster_id, sequence_nbr))",
          slot(kBndStorage)),
      with_storage("CREATE TABLE " + names[2] +
                       " (rasterband_id INTEGER NOT NULL, type INTEGER NOT NULL, object BYTEA NOT NULL, "
                       "CONSTRAINT " +
                       last_part(names[2]) + "_uk UNIQUE (rasterband_id, type))",
                   slot(kAuxStorage)),
      with_storage("CREATE TABLE " + names[3] +
                       " (rasterband_id INTEGER NOT NULL, rrd_factor INTEGER NOT NULL, row_nbr INTEGER NOT "
                       "NULL, col_nbr INTEGER NOT NULL, block_data BYTEA NOT NULL)",
                   slot(kBlkStorage)),
  };
  // Drops the first count tables. Its own failures are ignored, so the caller still gets the error
  // that led here.
  const auto drop = [connection, &names](int count) {
    for (int i = 0; i < count; ++i) DB_table_drop(connection, names[i].c_str());
  };
  for (int i = 0; i < 4; ++i)
    if (const int r = run(connection, texts[i], DB_RECORD_ERROR, DB_COMMIT); r != 0) {
      VKS_print_debug(stderr, "S_create_raster_tables Error(%d).\n", r);
      // If statement 2 fails, tables 0 and 1 are dropped. Table 2 is left alone, because it may
      // have existed before this call.
      drop(i);
      return r;
    }
  // In load-only mode the tables start without the tile index, and S_create_block_table_index can
  // add it later. Until then nothing in the block table itself prevents duplicate tiles.
  if ((mask & VK_RASCOL_LOAD_ONLY_MODE) == 0)
    if (const int r = S_create_block_table_index(connection, id, storage); r != 0) {
      VKS_print_debug(stderr, "S_create_raster_tables Error(%d).\n", r);
      drop(4);
      return r;
    }
  // The new tables take over the grants of grant_source, so its users can reach the rasters as
  // well. A null or empty name skips this; a failure drops all four tables.
  if (grant_source != nullptr && grant_source[0] != '\0')
    for (const int i : {0, 1, 3, 2})
      if (const int r = db_table_copy_grants(connection, grant_source, names[i].c_str(), 0); r != 0) {
        VKS_print_debug(stderr, "S_create_raster_tables Error(%d), unable to duplicate %s's grants.\n", r,
                        grant_source);
        drop(4);
        return r;
      }
  return 0;
}

// The raster column must already have its catalogue row, which supplies the mask and the storage
// keyword. The lookup also checks rights: the owner passes without a query, while for another user
// it asks about the block table that is only created here.
int DB_rastercolumn_create_tables(db_connection* connection, int32_t id, const char* grant_source) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  RASTERCOLUMN column{};
  if (const int r = DB_rastercolumn_get_info_by_id(connection, nullptr, id, &column); r != 0) return r;
  vorede_raster_params storage;
  if (const int r = db_read_raster_storage_config(connection, &storage, column.config_keyword); r != 0)
    return r;
  const int r = S_create_raster_tables(connection, id, grant_source, column.rastercolumn_mask, &storage);
  if (r != 0) db_xerr_default_dbms_error(connection);
  return r;
}

// The catalogue row must still exist, because the lookup fails without it; drop the tables before
// deleting that row.
int DB_rastercolumn_drop_tables(db_connection* connection, int32_t id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  RASTERCOLUMN column{};
  if (const int r = DB_rastercolumn_get_info_by_id(connection, nullptr, id, &column); r != 0) return r;
  int result = 0;
  // All four drops are tried even if one fails, and the last failure is returned. A missing table
  // is no failure, so the call can be repeated after a partial drop.
  for (const Table t : {Table::raster, Table::band, Table::aux, Table::block}) {
    const int r = DB_table_drop(connection, table_name(connection, id, t).c_str());
    if (r != 0 && r != vak::VK_TABLE_NOEXIST) result = r;
  }
  return result;
}

// Clears the raster column in every row of the user table and, for a multiversion registration, of
// its adds table. Each update is committed by itself, so a failure on the second table leaves the
// first one cleared.
int DB_rastercolumn_set_null(db_connection* connection, const RASTERCOLUMN* column,
                             const REGISTRATION* registration) {
  if (connection == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  std::string table;
  if (const int r = dbcatalog::raster::user_table(column, &table); r != 0) return r;
  // The column name goes into the SQL text unquoted, so it must be a plain identifier.
  if (!db_is_sql_identifier(column->raster_column)) return vak::VK_INVALID_IDENTIFIER;
  const auto set_null = [connection, column](const std::string& name) {
    // With the guard in place this update fires its trigger for each row, and every raster let go
    // is marked as unnamed. DB_rastercolumn_truncate_tables drops the guard first for that reason.
    int r = run(connection, "UPDATE " + name + " SET " + column->raster_column + " = NULL", DB_RECORD_ERROR,
                DB_NO_COMMIT);
    if (r == 0) r = db_commit_ddlsql(connection);
    if (r != 0) VKS_print_debug(stderr, "DB_rastercolumn_set_null() Error executing SQL (%d).\n", r);
    return r;
  };
  // A failure on the user table is returned as VK_DBMS_ERROR, with its own code kept in xerr.code.
  // A failure on the adds table below comes back as its own code.
  if (const int r = set_null(table); r != 0) {
    connection->xerr.code = r;
    return vak::VK_DBMS_ERROR;
  }
  if (registration != nullptr && (registration->object_flags & VK_REG_MULTIVERSION) != 0) {
    char adds[228] = {};
    if (const int r = db_adds_table_name(connection, registration->registration_id,
                                         registration->database_name, registration->table_owner, adds);
        r != 0)
      return r;
    return set_null(adds);
  }
  return 0;
}

// Empties the four raster tables and then clears the references to them in the user table. The
// guard is dropped before the clearing and made again after it.
int DB_rastercolumn_truncate_tables(db_connection* connection, const RASTERCOLUMN* column,
                                    const REGISTRATION* registration) {
  if (connection == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  const int32_t id = column->rastercolumn_id;
  int failure = 0;
  // All four tables are tried, and a missing one is accepted. Any other failure ends the call
  // before the user table is touched.
  for (const Table t : {Table::raster, Table::band, Table::aux, Table::block}) {
    const int r = DB_table_truncate(connection, table_name(connection, id, t).c_str());
    if (r != 0 && r != vak::VK_TABLE_NOEXIST) failure = r;
  }
  if (failure != 0) return failure;
  // Without a registration the table counts as not multiversion, so its guard is dropped and made
  // again.
  const bool multiversion =
      registration != nullptr && (registration->object_flags & VK_REG_MULTIVERSION) != 0;
  // Without the guard, clearing the column marks no raster.
  if (!multiversion)
    if (const int r = DB_rastercolumn_drop_user_trigger(connection, id); r != 0) return r;
  if (const int r = DB_rastercolumn_set_null(connection, column, registration); r != 0) return r;
  // The guard returns only for a table that is neither multiversion nor in load-only mode.
  if (!multiversion && (column->rastercolumn_mask & VK_RASCOL_LOAD_ONLY_MODE) == 0)
    if (const int r = DB_rastercolumn_create_user_trigger(connection, column); r != 0) return r;
  return db_commit_ddlsql(connection);
}

// Installs the guard: one function and three row triggers that tie the user table's column to the
// raster table. A row may store only an existing raster id, and a stored id can be cleared but not
// replaced by another. Earlier guard objects are dropped first, so the call can be repeated.
int DB_rastercolumn_create_user_trigger(db_connection* connection, const RASTERCOLUMN* column) {
  if (connection == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  const int32_t id = column->rastercolumn_id;
  std::string table;
  if (const int r = dbcatalog::raster::user_table(column, &table); r != 0) return r;
  const std::string col = column->raster_column;
  // The name becomes part of the function and of the update trigger, where it cannot be a bound
  // parameter.
  if (!db_is_sql_identifier(col)) return vak::VK_INVALID_IDENTIFIER;
  const std::string rasters = table_name(connection, id, Table::raster);
  const std::string function = function_name(column, id);

  // What an earlier guard may have left.
  for (const char* kind : {"ins", "del", "upd"})
    run(connection, "DROP TRIGGER IF EXISTS " + object_name(kind, id) + " ON " + table, 0, DB_COMMIT);
  // The function goes after the triggers, because PostgreSQL refuses to drop a function that
  // triggers still use. The results of these drops are not checked; an object that stays behind
  // makes its CREATE below fail.
  run(connection, "DROP FUNCTION IF EXISTS " + function + "()", 0, DB_COMMIT);

  // The SQLSTATE of its own lets a client tell this refusal from other errors.
  const std::string refuse = std::string("RAISE EXCEPTION 'Invalid raster ID' USING ERRCODE = '") +
                             DB_INVALID_RASTER_ID_STATE + "'; ";
  // SECURITY DEFINER lets users edit the table without rights on the raster table. As search_path
  // holds only pg_catalog, the raster table's name must carry its schema, which table_name gives
  // only if the catalogue has the raster column. Inserting 12 needs raster 12; updating 12 to
  // NULL, or deleting the row, sets its raster_flags to 12; updating 12 to 13 is refused; 12 to 12
  // passes. Storing an id does not clear raster_flags, which is left to DB_raster_set_named. NEW
  // and OLD are read only for operations that have them.
  const std::string texts[] = {
      "CREATE FUNCTION " + function +
          "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $guard$\n"
          "DECLARE new_id integer; old_id integer; id integer;\n"
          "BEGIN\n"
          "  IF TG_OP <> 'DELETE' THEN new_id := NEW." +
          col +
          "; END IF;\n"
          "  IF TG_OP <> 'INSERT' THEN old_id := OLD." +
          col +
          "; END IF;\n"
          "  IF TG_OP = 'INSERT' AND new_id IS NOT NULL OR\n"
          "     TG_OP = 'UPDATE' AND new_id IS NOT NULL AND old_id IS NULL THEN\n"
          "    SELECT raster_id INTO id FROM " +
          rasters +
          " WHERE raster_id = new_id;\n"
          "    IF id IS NULL THEN " +
          refuse +
          "END IF;\n"
          "  ELSIF TG_OP = 'DELETE' OR TG_OP = 'UPDATE' AND new_id IS NULL AND old_id IS NOT NULL THEN\n"
          "    UPDATE " +
          rasters +
          " SET raster_flags = raster_id WHERE raster_id = old_id;\n"
          "  ELSIF TG_OP = 'UPDATE' AND new_id IS NOT NULL AND old_id IS NOT NULL AND new_id <> old_id THEN\n"
          "    " +
          refuse +
          "\n"
          "  END IF;\n"
          "  RETURN NULL;\n"
          "END $guard$",
      "CREATE TRIGGER " + object_name("upd", id) + " AFTER UPDATE OF " + col + " ON " + table +
          " FOR EACH ROW EXECUTE FUNCTION " + function + "()",
      "CREATE TRIGGER " + object_name("ins", id) + " AFTER INSERT ON " + table +
          " FOR EACH ROW EXECUTE FUNCTION " + function + "()",
      "CREATE TRIGGER " + object_name("del", id) + " AFTER DELETE ON " + table +
          " FOR EACH ROW EXECUTE FUNCTION " + function + "()",
  };
  // The function comes first, because the triggers name it. Each statement is committed, so a
  // failure leaves the earlier objects in place until the next call drops them.
  for (const std::string& sql : texts)
    if (const int r = run(connection, sql, DB_RECORD_ERROR, DB_COMMIT); r != 0) return r;
  return 0;
}

// Takes the table and owner from the catalogue row, which must still exist. Guard objects that are
// already gone are no failure.
int DB_rastercolumn_drop_user_trigger(db_connection* connection, int32_t id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  RASTERCOLUMN column{};
  if (const int r = DB_rastercolumn_get_info_by_id(connection, nullptr, id, &column); r != 0) return r;
  std::string table;
  if (const int r = dbcatalog::raster::user_table(&column, &table); r != 0) return r;
  int r = 0;
  // The first failure stops the remaining drops. A missing user table also ends the loop, but its
  // triggers went with it, so the function can still be dropped.
  for (const char* kind : {"ins", "del", "upd"})
    if (r == 0)
      r = dbcatalog::raster::execute_drop_if_exists(
          connection, "DROP TRIGGER IF EXISTS " + object_name(kind, id) + " ON " + table);
  // A trigger that cannot be dropped keeps the function it calls.
  if (r == 0 || r == vak::VK_TABLE_NOEXIST)
    r = dbcatalog::raster::execute_drop_if_exists(
        connection, "DROP FUNCTION IF EXISTS " + function_name(&column, id) + "()");
  // A missing table means that there is no guard left on it, which is what the caller asked for.
  if (r == vak::VK_TABLE_NOEXIST) r = 0;
  if (r != 0) VKS_print_debug(stderr, "DB_rastercolumn_drop_user_trigger Execute Error (%d).\n", r);
  return r;
}
