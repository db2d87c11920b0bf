// Spatial indexes, the update trigger and the I/O modes of a layer.
#include "dbcatalog/layer_indexes.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/records.h"
#include "dbcatalog/layer_guards.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/table_alter.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "dbcore/vorede.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// For layer 12 and number 1 the name is "A12_IX1". The id is printed as unsigned, and the 40-byte
// buffer has room for the longest id and number. Creating and dropping both build their names
// here, so a change of the format would leave existing indexes that no drop can find.
std::string base_index_name(int32_t layer_id, int number) {
  char name[40] = {};
  std::snprintf(name, sizeof name, "A%u_IX%d", static_cast<unsigned>(layer_id), number);
  return name;
}

// Derived from the layer's number 1 name, so that enabling and disabling the adds indexes arrive
// at the same name without storing it anywhere.
std::string adds_index_name(int32_t layer_id) {
  char name[64] = {};
  db_adds_index_name(base_index_name(layer_id, 1).c_str(), name);
  return name;
}

// The keyword's R-tree storage text (slot) with a leading blank, or empty.
// 0; -87 for a keyword without rows of its own; the resolver's failure.
int rtree_storage(db_connection* connection, const LAYER& layer, int slot, std::string* out) {
  out->clear();
  // The length is bounded by the field, so a keyword that fills it without a terminator is still
  // read correctly.
  const std::string keyword(layer.config_keyword, strnlen(layer.config_keyword, sizeof layer.config_keyword));
  if (keyword.empty()) return 0;
  auto params = std::make_unique<vorede_params>();
  if (const int r = db_read_storage_config(connection, params.get(), keyword.c_str()); r != 0) return r;
  if (params->hit_count < 100) return vak::VK_INVALID_LAYER_KEYWORD;
  const char* text = params->config[slot];
  // The blank lets the caller append the text directly after the closing bracket of CREATE INDEX;
  // an empty slot adds nothing to the statement.
  if (text[0] != '\0') *out = std::string(" ") + text;
  return 0;
}

// CREATE INDEX on the table's spatial column, then its statistics.
int create_spatial_index(db_connection* connection, const LAYER& layer, const std::string& table,
                         const std::string& index, int slot, bool record, const char* who) {
  std::string storage;
  if (const int r = rtree_storage(connection, layer, slot, &storage); r != 0) return r;
  const std::string column(layer.spatial_column, strnlen(layer.spatial_column, sizeof layer.spatial_column));
  // The column name is pasted into the SQL text, because DDL takes no parameter marks for names,
  // so anything that is not a plain identifier is refused before the statement is built.
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  const std::string sql = "CREATE INDEX " + index + " ON " + table + " USING GIST (" + column + ")" + storage;
  // The attribute index passes record as false and the adds index passes true, which is the
  // difference between the two callers in how the execution reports an error.
  int r = db_execute_ddlsql(connection, sql.c_str(), record ? DB_RECORD_ERROR : 0, DB_COMMIT);
  if (r != 0) {
    VKS_print_debug(stderr, "%s Execute Error (%d) creating index %s\n", who, r, index.c_str());
    VKS_print_debug(stderr, "SQL stmt <%s>\n", sql.c_str());
    // A failed CREATE INDEX gives the caller its own code, with the index name added to the
    // instance error. A failed ANALYZE below is returned as VK_DBMS_ERROR, and its own code is
    // found only in xerr.
    connection->xerr.code = r;
    db_xerr_append_text(connection, index.c_str());
    return r;
  }
  // The index was created with DB_COMMIT, so a failure from here on returns an error while nothing
  // in this function takes the index away again.
  r = db_execute_ddlsql(connection, ("ANALYZE " + table).c_str(), 0, DB_COMMIT);
  if (r != 0) {
    VKS_message(vak::MsgLevel::kError, "%s Execute error (%d).", who, r);
    connection->xerr.code = r;
    return vak::VK_DBMS_ERROR;
  }
  return 0;
}

// "owner.table" of the layer with the id, or empty when it cannot be looked up.
std::string layer_table(db_connection* connection, int32_t layer_id) {
  LAYER* layer = nullptr;
  char name[300] = {};
  if (DB_layer_get_info(connection, nullptr, layer_id, &layer) != 0 || db_layer_table_name(layer, name) != 0)
    return {};
  return name;
}

// An index that does not exist counts as dropped. The mode switches and the rebuild depend on
// this, since they drop before they know whether an index is there. An empty table name is handed
// on as a null pointer.
int drop_index(db_connection* connection, const std::string& table, const std::string& index) {
  const int r = DB_table_drop_index(connection, table.empty() ? nullptr : table.c_str(), index.c_str());
  return r == vak::VK_INDEX_NOEXIST ? 0 : r;
}

// A null registration counts as not multiversion. The callers rely on that: they dereference the
// registration only after this test has returned true.
bool multiversion(const REGISTRATION* registration) {
  return registration != nullptr && (registration->object_flags & VK_REG_MULTIVERSION) != 0;
}

}  // namespace

// Builds index number 1 on the layer's own table, with the storage text of the VOREDE_P_B_RTREE
// slot. An index of that name must be gone already, which is why callers here run the disable step
// first.
int DB_layer_enable_attr_indices(db_connection* connection, const LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  return create_spatial_index(connection, *layer, table, base_index_name(layer->layer_id, 1),
                              VOREDE_P_B_RTREE, false, "DB_layer_enable_attr_indices");
}

// Number 2 is dropped as well, although the enable step creates number 1 alone.
int DB_layer_disable_attr_indices(db_connection* connection, int32_t layer_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  const std::string table = layer_table(connection, layer_id);
  drop_index(connection, table, base_index_name(layer_id, 1));
  return drop_index(connection, table, base_index_name(layer_id, 2));
}

// The index goes on the adds table found through the registration id, not on the layer's table,
// and takes its storage text from the VOREDE_P_A_RTREE slot.
int DB_layer_enable_adds_indices(db_connection* connection, const LAYER* layer, int32_t registration_id) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  char adds[300] = {};
  if (const int r =
          db_adds_table_name(connection, registration_id, layer->database_name, layer->table_owner, adds);
      r != 0)
    return r;
  return create_spatial_index(connection, *layer, adds, adds_index_name(layer->layer_id), VOREDE_P_A_RTREE,
                              true, "DB_layer_enable_adds_indices");
}

int DB_layer_disable_adds_indices(db_connection* connection, int32_t layer_id, int32_t registration_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  (void)registration_id;
  return drop_index(connection, layer_table(connection, layer_id), adds_index_name(layer_id));
}

int DB_layer_drop_user_trigger(db_connection* connection, int32_t layer_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  const std::string table = layer_table(connection, layer_id);
  // Without a table name there is no statement to build, and the layer counts as having no
  // trigger; this also covers a layer that cannot be looked up.
  if (table.empty()) return 0;
  const std::string sql = "DROP TRIGGER IF EXISTS SC_UPD_CASC_" + std::to_string(layer_id) + " ON " + table;
  const int r = db_execute_ddlsql(connection, sql.c_str(), 0, DB_COMMIT);
  if (r != 0) VKS_print_debug(stderr, "DB_layer_drop_user_trigger Execute Error (%d).\n", r);
  return r;
}

// Creates nothing and reports success, so that the switch to normal mode carries on to the indexes
// for a layer that is not multiversion.
int DB_layer_create_user_trigger(db_connection*, const LAYER*) { return 0; }

// Takes the indexes away ahead of a bulk load; DB_layer_set_normal_io_mode builds them again. The
// results of the drops are not passed on: once the pointers are checked the answer is 0. The
// trigger is dropped for plain layers, the adds index for multiversion ones.
int DB_layer_set_load_only_mode(db_connection* connection, const LAYER* layer,
                                const REGISTRATION* registration) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  if (!multiversion(registration)) DB_layer_drop_user_trigger(connection, layer->layer_id);
  DB_layer_disable_attr_indices(connection, layer->layer_id);
  if (multiversion(registration))
    DB_layer_disable_adds_indices(connection, layer->layer_id, registration->registration_id);
  return 0;
}

int DB_layer_set_normal_io_mode(db_connection* connection, const LAYER* layer,
                                const REGISTRATION* registration) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  if (!multiversion(registration))
    if (const int r = DB_layer_create_user_trigger(connection, layer); r != 0) return r;
  // Dropping first makes the call repeatable: a layer already in normal mode would otherwise fail
  // on CREATE INDEX because the name is taken.
  DB_layer_disable_attr_indices(connection, layer->layer_id);
  if (const int r = DB_layer_enable_attr_indices(connection, layer); r != 0) return r;
  if (multiversion(registration)) {
    DB_layer_disable_adds_indices(connection, layer->layer_id, registration->registration_id);
    return DB_layer_enable_adds_indices(connection, layer, registration->registration_id);
  }
  return 0;
}

// Removes the indexes, the trigger and the guards in that order, each step running only if those
// before it succeeded. The cache entry is removed and the commit is made even after a failure, and
// the first error is what the caller gets.
int DB_layer_drop_tables(db_connection* connection, int32_t layer_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  LAYER* layer = nullptr;
  int r = DB_layer_get_info(connection, nullptr, layer_id, &layer);
  if (r == 0) r = DB_layer_disable_attr_indices(connection, layer_id);
  if (r == 0) r = DB_layer_drop_user_trigger(connection, layer_id);
  if (r == 0) r = db_layer_guards_drop(connection, layer);
  // Comes after the guards are dropped, which is the last use of the layer pointer obtained from
  // the lookup.
  db_layer_cache_remove(connection, layer_id);
  db_commit_ddlsql(connection);
  return r;
}

// Only the cached record is removed, so that the next lookup cannot be answered from it. A null
// connection is accepted and also gives 0.
int DB_layer_drop_views(db_connection* connection, int32_t layer_id) {
  if (connection != nullptr) db_layer_cache_remove(connection, layer_id);
  return 0;
}

// Its one effect is to clear the instance error; the layer id is ignored.
int DB_layer_create_views(db_connection* connection, int32_t) {
  if (connection != nullptr) DB_instance_clear_xerr(connection);
  return 0;
}

int DB_layer_add_anno_column(db_connection*, const LAYER*) { return 0; }

// Refuses every call, while its counterpart for adding accepts every call without changing
// anything.
int DB_layer_delete_anno_column(db_connection*, const LAYER*) { return vak::VK_CANNOT_REMOVE_ANNO; }

int DB_layer_delete_feat_by_entity(db_connection*, const LAYER*, int32_t) {
  VKS_message(vak::MsgLevel::kError, "Dummy function DB_layer_delete_feat_by_entity() called!");
  return vak::VK_ROWLOCKING_NOT_SUPPORTED;
}

int DB_layer_sp_stats(db_connection*, const LAYER*) { return vak::VK_ROWLOCKING_NOT_SUPPORTED; }

// Rebuilds the attribute index by dropping and creating it, which also refreshes the statistics. A
// nonzero quiet suppresses the closing message only; errors are still reported.
int DB_layer_generate_spix(db_connection* connection, const LAYER* layer, int quiet) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  DB_layer_disable_attr_indices(connection, layer->layer_id);
  if (const int r = DB_layer_enable_attr_indices(connection, layer); r != 0) return r;
  if (const int r = DB_trans_def_start(connection); r != 0) {
    VKS_message(vak::MsgLevel::kError, "Error (%d), Performing commit", r);
    return r;
  }
  if (quiet == 0) VKS_message(vak::MsgLevel::kInfo, "Generated Spatial Index");
  return 0;
}
