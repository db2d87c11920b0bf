// Switching a registered table into and out of multiversion storage: the
// adds and deletes tables, their indexes and grants.
#include "dbcatalog/multiversion.h"
#include "dbcatalog/editable_views.h"
#include "dbcatalog/mv_views_drop.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layer_guards.h"
#include "dbcatalog/layer_indexes.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/registry.h"
#include "dbcatalog/statistics.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/table_copy.h"
#include "dbcatalog/tables.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/vorede.h"
#include "support/storage_keyword.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"
#include "versions/version_tables.h"

using dbcatalog::registration_table_text;
using dbcatalog::version_table_names;

namespace {

// Drops a table made by the switch, keeping the failure that stopped it in
// the connection's extended-error record.
void drop_keeping_error(db_connection* connection, const char* table) {
  const db_xerr kept = connection->xerr;
  DB_table_drop(connection, table);
  connection->xerr = kept;
}

// The layer of the registered table, or null (the lookup's status in *status).
LAYER* layer_of(db_connection* connection, const REGISTRATION* reg, int* status) {
  LAYER* layer = nullptr;
  const std::string table = registration_table_text(reg);
  *status =
      DB_layer_get_info_by_table_name(connection, nullptr, table.c_str(), nullptr, reg->table_owner, &layer);
  if (*status == 0 && layer == nullptr) *status = vak::VK_LAYER_NOEXIST;
  return *status == 0 ? layer : nullptr;
}

// The keyword's storage: 0 with *use set when its clauses apply, -87 for a
// keyword without rows of its own, a reading failure.
int storage_of(db_connection* connection, const REGISTRATION* reg, vorede_params* params, bool* use) {
  *use = false;
  if (reg->config_keyword[0] == '\0') return 0;
  if (const int r = db_read_storage_config(connection, params, reg->config_keyword); r != 0) return r;
  if (params->hit_count < 100) return vak::VK_INVALID_LAYER_KEYWORD;
  *use = true;
  return 0;
}

struct IndexSpec {
  const char* suffix;
  const char* statement;
  std::string columns;
  int slot;
};

// Creates the indexes; index names stay unqualified (an index lives in its
// table's schema), the table is qualified.
int make_indexes(db_connection* connection, const char* who, const std::string& index_base,
                 const std::string& table, const std::vector<IndexSpec>& specs, const vorede_params& params,
                 bool use_storage) {
  for (const IndexSpec& spec : specs) {
    const std::string index = index_base + spec.suffix;
    std::string sql = std::string(spec.statement) + index + " on " + table + " (" + spec.columns + ") ";
    if (use_storage && params.config[spec.slot][0] != '\0') sql += params.config[spec.slot];
    if (const int r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0) {
      VKS_message(vak::MsgLevel::kDebug, "%s Execute Error (%d) creating index %s", who,
                  static_cast<int>(connection->xerr.code), index.c_str());
      VKS_message(vak::MsgLevel::kDebug, "SQL stmt <%s>", sql.c_str());
      return r;
    }
  }
  return 0;
}

// Versions name a row by its id: switching on needs every row of the table
// to hold an id of its own. A NULL or an id two rows hold is refused with
// the column, the table and the id in the extended error (SQLSTATE 23502
// or 23505); the column itself (its default among the rest) stays as the
// table's definition gives it.
int rowids_unique(db_connection* connection, const REGISTRATION* reg) {
  const std::string table = vak::ascii_lower(reg->table_owner) + "." + vak::ascii_lower(reg->table_name);
  const std::string column = vak::ascii_lower(reg->rowid_column);
  const std::string sql =
      "DO $vakdo$ DECLARE v integer; n bigint; BEGIN SELECT t." + column + ", count(*) INTO v, n FROM " +
      table + " t GROUP BY t." + column + " HAVING count(*) > 1 OR t." + column + " IS NULL ORDER BY t." +
      column +
      " NULLS FIRST LIMIT 1; IF NOT FOUND THEN RETURN; END IF; IF v IS NULL THEN RAISE EXCEPTION 'the row-id "
      "column " +
      column + " of " + table +
      " is NULL in % rows: multiversion needs an id of its own in every row', n USING ERRCODE = '23502'; "
      "END IF; RAISE EXCEPTION 'the row-id column " +
      column + " of " + table +
      " holds id % in % rows: multiversion needs an id of its own in every row', v, n USING ERRCODE = "
      "'23505'; END $vakdo$";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_NO_COMMIT);
}

}  // namespace

int S_grant_all_privileges_to_vak(db_connection* connection, const char* table) {
  char sql_name[200] = {};
  if (const int r = db_table_sql_name(connection, table, sql_name, sizeof sql_name); r != 0) return r;
  const std::string sql = std::string("GRANT SELECT,DELETE,UPDATE,INSERT ON ") + sql_name + " TO vak";
  const int r = db_execute_ddlsql(connection, sql.c_str(), 0, DB_COMMIT);
  if (r == 0) return 0;
  VKS_message(vak::MsgLevel::kDebug, "S_grant_all_privileges_to_vak Execute Immediate error (%d).", r);
  return r == vak::VK_TABLE_NOEXIST ? r : vak::VK_DBMS_ERROR;
}

int S_create_adds_table(db_connection* connection, const REGISTRATION* reg) {
  const std::string base = registration_table_text(reg);
  char base_sql[200] = {};
  if (const int r = db_table_sql_name(connection, base.c_str(), base_sql, sizeof base_sql); r != 0) return r;
  char adds[200] = {};
  if (const int r =
          db_adds_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner, adds);
      r != 0)
    return r;
  // The base table's columns exactly as stored (types, NOT NULL, hidden
  // companions such as a shape's <col>_vkx), then the row-id column made
  // NOT NULL and VAK_STATE_ID. A table rebuilt from the described column
  // definitions would lose the companions and widen some types.
  std::string storage;
  if (const int r = dbcatalog::keyword_storage(connection, reg->config_keyword, dbcatalog::StorageUse::kTable,
                                               DB_TABLE_ADDS, &storage);
      r != 0)
    return r;
  const std::string create = std::string("CREATE TABLE ") + adds + " (LIKE " + base_sql + ")" + storage;
  if (const int r = db_execute_ddlsql(connection, create.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0)
    return r;
  const std::string alter = std::string("ALTER TABLE ") + adds + " ALTER COLUMN " + reg->rowid_column +
                            " SET NOT NULL, ADD COLUMN vak_state_id integer NOT NULL";
  const std::string revoke = std::string("REVOKE ALL ON ") + adds + " FROM PUBLIC";
  int made = db_execute_ddlsql(connection, alter.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  if (made == 0) made = db_execute_ddlsql(connection, revoke.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  if (made != 0) {
    drop_keeping_error(connection, adds);
    return made;
  }
  vorede_params params;
  bool use = false;
  if (const int r = storage_of(connection, reg, &params, &use); r != 0) return r;

  const std::string index_base = std::string(1, 'a').append(std::to_string(reg->registration_id));
  const std::string rowid = reg->rowid_column;
  int r = make_indexes(connection, "S_create_adds_table", index_base, adds,
                       {{"_rowid_ix1", "CREATE INDEX ", rowid, VOREDE_P_A_INDEX_ROWID},
                        {"_state_ix2", "CREATE INDEX ", "vak_state_id", VOREDE_P_A_INDEX_STATEID},
                        {"_pk_ix3", "CREATE UNIQUE INDEX ", rowid + ",vak_state_id", VOREDE_P_A_INDEX_USER}},
                       params, use);
  if (r == 0) r = S_grant_all_privileges_to_vak(connection, adds);
  if (r == 0) r = db_table_copy_grants(connection, base.c_str(), adds, 0);
  LAYER* layer = nullptr;
  if (r == 0 && (reg->object_flags & VK_REG_HAS_LAYER) != 0) layer = layer_of(connection, reg, &r);
  if (r == 0) {
    char rowid_index[96] = {};
    std::snprintf(rowid_index, sizeof rowid_index, "R%d_vak_rowid_uk",
                  static_cast<int>(reg->registration_id));
    char layer_index[96] = {};
    if (layer != nullptr)
      std::snprintf(layer_index, sizeof layer_index, "A%u_IX1", static_cast<unsigned>(layer->layer_id));
    const char* leave_out[] = {rowid_index};
    const char* allowed[] = {layer_index};
    r = db_table_copy_indexes(connection, base.c_str(), adds, leave_out, 1, 0, allowed,
                              layer != nullptr ? 1 : 0, reg->config_keyword, DB_TABLE_ADDS);
  }
  if (r == 0 && layer != nullptr) r = DB_layer_enable_adds_indices(connection, layer, reg->registration_id);
  if (r == 0) r = db_table_copy_defaults(connection, base.c_str(), adds);
  if (r == 0) r = db_table_copy_checks(connection, base.c_str(), adds);
  // The adds table refuses shapes beyond the grid by name and clears a
  // companion value an update of the geometry alone left, as its table does.
  if (r == 0 && layer != nullptr) r = db_layer_guards_make_on(connection, layer, adds, reg->rowid_column);
  if (r == 0) {
    const std::string name = std::string(1, 'a').append(std::to_string(reg->registration_id));
    r = db_update_statistics(connection, 1, reg->table_owner, name.c_str(), -1, 0);
  }
  if (r != 0) drop_keeping_error(connection, adds);
  return r;
}

int S_create_deletes_table(db_connection* connection, const REGISTRATION* reg) {
  char deletes[200] = {};
  if (const int r = db_deletes_table_name(connection, reg->registration_id, reg->database_name,
                                          reg->table_owner, deletes);
      r != 0)
    return r;
  COLUMN_DEF columns[3] = {};
  const char* names[] = {"vak_state_id", "vak_deletes_row_id", "deleted_at"};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(columns[i].name, sizeof columns[i].name, "%s", names[i]);
    columns[i].type = VK_INTEGER;
  }
  if (const int r = DB_table_create(connection, deletes, 3, columns, reg->config_keyword, DB_TABLE_DELETES);
      r != 0)
    return r;
  vorede_params params;
  bool use = false;
  if (const int r = storage_of(connection, reg, &params, &use); r != 0) return r;
  const std::string index_base = std::string(1, 'd').append(std::to_string(reg->registration_id));
  int r = make_indexes(
      connection, "S_create_deletes_table", index_base, deletes,
      {{"_idx1", "CREATE INDEX ", "vak_state_id,vak_deletes_row_id", VOREDE_P_D_INDEX_STATE_ROWID},
       {"_idx2", "CREATE INDEX ", "deleted_at", VOREDE_P_D_INDEX_DELETED_AT},
       {"_idx3", "CREATE UNIQUE INDEX ", "vak_state_id,vak_deletes_row_id,deleted_at",
        VOREDE_P_D_INDEX_STATE_ROWID},
       {"_idx4", "CREATE INDEX ", "deleted_at,vak_state_id", VOREDE_P_D_INDEX_STATE_ROWID}},
      params, use);
  const std::string base = registration_table_text(reg);
  if (r == 0) r = S_grant_all_privileges_to_vak(connection, deletes);
  if (r == 0) r = db_table_copy_grants(connection, base.c_str(), deletes, 0);
  if (r == 0) {
    const std::string name = std::string(1, 'd').append(std::to_string(reg->registration_id));
    r = db_update_statistics(connection, 1, reg->table_owner, name.c_str(), -1, 0);
  }
  if (r != 0) drop_keeping_error(connection, deletes);
  return r;
}

int DB_registered_table_multiversion(db_connection* connection, const REGISTRATION* reg, int on) {
  if (connection == nullptr || reg == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // Every name below reaches SQL: the registration's parts must be plain.
  if (!db_is_sql_identifier(reg->table_owner) || !db_is_sql_identifier(reg->table_name) ||
      !db_is_sql_identifier(reg->rowid_column))
    return reg->rowid_column[0] == '\0' ? vak::VK_NO_ROWID_COLUMN : vak::VK_INVALID_IDENTIFIER;
  char adds[200] = {}, deletes[200] = {};
  if (const int r = version_table_names(connection, reg, adds, deletes); r != 0) return r;
  const bool has_layer = (reg->object_flags & VK_REG_HAS_LAYER) != 0;

  if (on == 0) {
    // The versioned-read views and the editable view depend on A<id> and
    // D<id>: while either stands, the tables cannot be dropped.
    db_registration_drop_mv_views(connection, reg->registration_id);
    if (const int r = DB_registered_table_delete_imv_view(connection, reg); r != 0)
      VKS_message(vak::MsgLevel::kWarning, "Unable to drop the editable view of VAK table %s (%d).",
                  reg->table_name, r);
    // The row-id sequence and its table of given ids stay: the row-id
    // column's default draws from them with or without multiversion.
    // The routines go while A<id> stands: for an owner other than the
    // administrator, once the registration is gone, the adds table is what
    // shows the routines to be theirs.
    const int routines = db_registration_state_routines(connection, reg->registration_id, 0);
    if (routines != 0)
      VKS_message(vak::MsgLevel::kError, "Failed to drop SPLS for VAK table  %s.", reg->table_name);
    DB_table_drop(connection, adds);
    DB_table_drop(connection, deletes);
    if (const int r = db_sp_clear_registration_modified(connection, reg->registration_id); r != 0) return r;
    if (has_layer) {
      int r = 0;
      LAYER* layer = layer_of(connection, reg, &r);
      if (r != 0) return r;
      DB_layer_create_user_trigger(connection, layer);
    }
    return routines;
  }

  if (has_layer) {
    int looked = 0;
    const LAYER* layer = layer_of(connection, reg, &looked);
    if (layer != nullptr && (layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0) {
      VKS_message(vak::MsgLevel::kDebug,
                  "DB_registered_table_multiversion: \n\tMulti-version NOT SUPPORTED for LOAD-ONLY layers.");
      return vak::VK_MULTIVERSION_LOAD_ONLY;
    }
  }
  if (const int r = rowids_unique(connection, reg); r != 0) return r;
  if (const int r = S_create_adds_table(connection, reg); r != 0) return r;
  const auto undo = [&](int status) {
    drop_keeping_error(connection, adds);
    drop_keeping_error(connection, deletes);
    return status;
  };
  if (const int r = S_create_deletes_table(connection, reg); r != 0) {
    drop_keeping_error(connection, adds);
    return r;
  }
  const std::string base = std::string(reg->table_owner) + "." + reg->table_name;
  if (const int r = S_grant_all_privileges_to_vak(connection, base.c_str()); r != 0) return undo(r);
  if (has_layer) {
    int r = 0;
    const LAYER* layer = layer_of(connection, reg, &r);
    if (r == 0) r = DB_layer_drop_user_trigger(connection, layer->layer_id);
    if (r != 0) return undo(r);
    if (db_update_statistics(connection, 1, layer->table_owner, layer->table_name, -1, 0) != 0)
      VKS_message(vak::MsgLevel::kWarning, "Unable to ANALYZE VAK layer %s.", layer->table_name);
  } else if (db_update_statistics(connection, 1, reg->table_owner, reg->table_name, -1, 0) != 0) {
    VKS_message(vak::MsgLevel::kWarning, "Unable to ANALYZE VAK table %s.", reg->table_name);
  }
  if (const int r = db_registration_state_routines(connection, reg->registration_id, 1); r != 0) {
    VKS_message(vak::MsgLevel::kError, "Failed to create SPLS for VAK table  %s.", reg->table_name);
    return undo(r);
  }
  return 0;
}
