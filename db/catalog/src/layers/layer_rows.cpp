// Layer rows through the stored routines, the srid of a reference, the
// geometry type code and the view test.
#include "dbcatalog/layer_rows.h"

#include <ctime>
#include <string>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "geometry/coordref.h"
#include "support/catalog_routine_call.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/helpers.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

// Adds, changes and deletes layer rows through stored routines, and ties each layer to a spatial
// reference id. Insert and update share db_srid_find_or_insert, which reuses an equal reference or
// adds one under a lock. Each routine call takes its parameters in order, runs, and then has the
// routine's own answer turned into a status, so a call can fail at either of two stages. Where a
// rollback follows an error, the connection's xerr is saved first and put back afterwards, so the
// caller sees the first error.
const char* srtext_of(const FgCoordRef* reference) {
  return reference != nullptr && reference->description != nullptr && reference->description[0] != '\0'
             ? reference->description
             : "UNKNOWN";
}

}  // namespace

// Flag 2 alone gives 1, flags 4 or 8 or both give 3, and an area gives 5; multipart adds 6, making
// 7, 9 or 11. A layer that allows no kind, or more than one, gets 0, and multipart does not change
// that.
void db_layer_geometry_type(int32_t eflags, int32_t* code) {
  const bool point = (eflags & 2) != 0;
  const bool line = (eflags & (4 | 8)) != 0;
  const bool area = (eflags & VK_LAYER_AREA) != 0;
  const bool multi = (eflags & VK_LAYER_MULTIPART) != 0;
  int32_t c = 0;
  if (point + line + area == 1) c = point ? 1 : line ? 3 : 5;
  if (c != 0 && multi) c += 6;
  *code = c;
}

int db_srid_find_or_insert(db_connection* connection, const FgCoordRef* reference, int32_t* srid) {
  if (connection == nullptr || reference == nullptr || srid == nullptr) return vak::VK_INVALID_POINTER;
  int r = find_srid(connection, reference, srid);
  // 100 means that no equal reference was found. Anything else is final, be it 0 with *srid filled
  // in or an error.
  if (r != 100) return r;
  // Under the lock, look again: another creator may have committed an equal
  // reference while this one waited for the lock.
  if ((r = lock_spatial_references(connection)) != 0) return r;
  r = find_srid(connection, reference, srid);
  if (r != 100) return r;
  // Drawn while the lock is held, after the second look, so that a number is taken only when a row
  // really has to be added.
  int32_t fresh = 0;
  if ((r = next_srid(connection, &fresh)) != 0) return r;
  RoutineCall call(connection, "insert_spatial_ref");
  call.integer(&fresh);
  call.real(&reference->falsex);
  call.real(&reference->falsey);
  call.real(&reference->xyunits);
  call.real(&reference->falsez);
  call.real(&reference->zunits);
  call.real(&reference->falsem);
  call.real(&reference->munits);
  call.text(srtext_of(reference));
  int32_t answer = 0;
  // run tells whether the call itself worked, answer what the routine reported. The new id reaches
  // *srid only after both are good.
  if ((r = call.run(&answer)) != 0) return r;
  if ((r = call.status(answer)) != 0) return r;
  *srid = fresh;
  return 0;
}

// Changes the caller's layer: database, table and spatial column names are lowercased in place,
// the owner is not. The layer_id is sent as it stands, so it must be set beforehand.
int DB_sp_layers_def_insert(db_connection* connection, LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  // The blank test works on a copy, one byte larger than the field to leave room for a terminator,
  // so removing spaces does not alter the layer's own name.
  char table[sizeof layer->table_name + 1] = {};
  cut_copy(table, sizeof table, vak::field_text(layer->table_name).c_str());
  VKS_RemoveSpaces(table);
  if (table[0] == '\0') return vak::VK_INVALID_LAYERNAME;
  const int32_t cdate = static_cast<int32_t>(std::time(nullptr));
  int32_t geometry_type = 0;
  db_layer_geometry_type(layer->layer_flags, &geometry_type);
  int32_t srid = 0;
  if (layer->coordref == nullptr) return vak::VK_INVALID_POINTER;
  if (const int r = db_srid_find_or_insert(connection, layer->coordref, &srid); r != 0) return r;
  // strnlen keeps the length within the field even if a full-width name has no terminator. The
  // lowercasing must come before the strings below are taken, or the routine would get the old
  // spelling.
  db_identifier_to_lower(connection, layer->database_name,
                         static_cast<int>(strnlen(layer->database_name, 32)), 0);
  db_identifier_to_lower(connection, layer->table_name, static_cast<int>(strnlen(layer->table_name, 160)), 0);
  db_identifier_to_lower(connection, layer->spatial_column,
                         static_cast<int>(strnlen(layer->spatial_column, 32)), 0);
  const std::string description = vak::field_text(layer->description),
                    database = vak::field_text(layer->database_name),
                    owner = vak::field_text(layer->table_owner), name = vak::field_text(layer->table_name),
                    column = vak::field_text(layer->spatial_column),
                    keyword = vak::field_text(layer->config_keyword);
  const int32_t no_date = 0;
  RoutineCall call(connection, "insert_layer");
  call.integer(&layer->layer_id);
  call.text(description.c_str(), true);
  call.text(database.c_str());
  call.text(owner.c_str());
  call.text(name.c_str());
  call.text(column.c_str());
  call.integer(&layer->layer_flags);
  call.integer(&layer->layer_mask);
  call.envelope(layer->extent);
  call.integer(&cdate);
  call.text(keyword.c_str(), true);
  call.integer(&layer->optimal_array_size, layer->optimal_array_size == 0);
  call.integer(&no_date, true);
  call.integer(&layer->minimum_id);
  call.integer(&srid);
  call.integer(&layer->base_layer_id);
  call.integer(&geometry_type);
  int32_t answer = 0;
  if (const int r = call.run(&answer); r != 0) return r;
  // This answer gets a code of its own. The result of call.status is ignored here, and xerr.code
  // is set after that call so that the specific code is the one that remains.
  if (answer == -20019) {
    VKS_message(vak::MsgLevel::kError, "Max layer number exceeded or Layer already exist.");
    VKS_message(vak::MsgLevel::kError, "If layer not exist, increase layer parameter in portierd.defs");
    call.status(answer);
    connection->xerr.code = vak::VK_MAX_LAYERS_EXCEEDED;
    return vak::VK_MAX_LAYERS_EXCEEDED;
  }
  return call.status(answer);
}

// The cache entry goes first, so a failed delete still leaves the layer out of the cache. Success
// is reported only after the commit.
int DB_sp_layers_def_delete(db_connection* connection, int32_t layer_id) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  db_layer_cache_remove(connection, layer_id);
  RoutineCall call(connection, "delete_layer");
  call.integer(&layer_id);
  int32_t answer = 0;
  if (const int r = call.run(&answer); r != 0) return r;
  if (answer != 0) return call.status(answer);
  return db_commit_ddlsql(connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
}

// Writes the layer's own attributes first, then deals with its reference according to how many
// layers share it. A sole user has the reference changed in place; if three layers share it, this
// one moves to an equal or new reference and the other two keep theirs.
int DB_sp_layers_def_update(db_connection* connection, const LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  const std::string description = vak::field_text(layer->description),
                    keyword = vak::field_text(layer->config_keyword);
  const int32_t no_date = 0;
  {
    // The inner scope destroys this call object before the count query starts.
    RoutineCall call(connection, "update_layer");
    call.integer(&layer->layer_id);
    call.text(description.c_str(), true);
    call.integer(&layer->layer_flags);
    call.integer(&layer->layer_mask);
    call.envelope(layer->extent);
    call.text(keyword.c_str(), true);
    call.integer(&layer->optimal_array_size, layer->optimal_array_size == 0);
    call.integer(&no_date, true);
    call.integer(&layer->minimum_id);
    int32_t answer = 0;
    if (const int r = call.run(&answer); r != 0) return r;
    if (answer != 0) return call.status(answer);
  }
  char layers[300] = {};
  db_layers_name(connection, layers);
  // The layer counts itself, so 1 means that nobody shares its reference and 0 that the layer has
  // no row.
  const std::string sql = std::string("SELECT COUNT(DISTINCT a.layer_id) FROM ") + layers +
                          " a WHERE a.srid = (SELECT srid FROM " + layers + " WHERE layer_id = ?)";
  int32_t users = 0;
  bool null = true;
  if (query_int(connection, sql, &layer->layer_id, &users, &null) != 0) {
    VKS_print_debug(stderr, "DB_sp_layers_def_update ODBC oparse error.\n");
    // The rollback may overwrite xerr, so the query's error is kept across it.
    const db_xerr kept = connection->xerr;
    db_rollback_work(connection);
    connection->xerr = kept;
    return vak::VK_DBMS_ERROR;
  }
  if (users == 0) {
    VKS_print_debug(stderr, "DB_sp_layers_def_update error.\n");
    db_rollback_work(connection);
    connection->xerr.code = vak::VK_DBMS_ERROR;
    return vak::VK_DBMS_ERROR;
  }
  if (users == 1) {
    RoutineCall call(connection, "update_spatial_references");
    call.integer(&layer->layer_id);
    call.text(srtext_of(layer->coordref));
    return call.run_status();
  }
  int32_t srid = 0;
  // Any failure here comes back as VK_DBMS_ERROR, even the VK_INVALID_POINTER that a null coordref
  // causes.
  if (db_srid_find_or_insert(connection, layer->coordref, &srid) != 0) {
    db_xerr_default_dbms_error(connection);
    return vak::VK_DBMS_ERROR;
  }
  RoutineCall call(connection, "update_layer_srid");
  call.integer(&layer->layer_id);
  call.integer(&srid);
  return call.run_status();
}

int DB_sp_layers_def_update_extent(db_connection* connection, int32_t layer_id, const VK_ENVELOPE* envelope) {
  if (connection == nullptr || envelope == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  RoutineCall call(connection, "update_layer_extent");
  call.integer(&layer_id);
  call.envelope(*envelope);
  int32_t answer = 0;
  // A call that fails to run is rolled back here and keeps its error; a nonzero answer goes
  // through call.status instead.
  if (const int r = call.run(&answer); r != 0) {
    const db_xerr kept = connection->xerr;
    db_rollback_work(connection);
    connection->xerr = kept;
    return r;
  }
  return call.status(answer);
}

// The name is sent as given, neither trimmed nor lowercased, so the caller must pass it in its
// stored form.
int DB_sp_layers_def_change_table_name(db_connection* connection, int32_t layer_id, const char* new_name) {
  if (connection == nullptr || new_name == nullptr) return vak::VK_INVALID_POINTER;
  RoutineCall call(connection, "change_layer_table_name");
  call.text(new_name);
  call.integer(&layer_id);
  return call.run_status();
}

// *is_view is written only on success. A table without a SYSTABLES row gives VK_TABLE_NOEXIST,
// other failures VK_DBMS_ERROR.
int db_is_layer_a_view(db_connection* connection, const LAYER* layer, int32_t* is_view) {
  if (connection == nullptr || layer == nullptr || is_view == nullptr) return vak::VK_INVALID_POINTER;
  // Each buffer holds a full-width name plus its terminator, and lowercasing these copies leaves
  // the const layer untouched.
  char owner[33] = {}, table[161] = {};
  cut_copy(owner, sizeof owner, vak::field_text(layer->table_owner).c_str());
  cut_copy(table, sizeof table, vak::field_text(layer->table_name).c_str());
  db_identifier_to_lower(connection, owner, static_cast<int>(std::strlen(owner)), 0);
  db_identifier_to_lower(connection, table, static_cast<int>(std::strlen(table)), 0);
  Statement statement(connection);
  char tabtype[8] = {};
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&statement, "SELECT TABTYPE FROM SYSTABLES WHERE OWNER = ? AND TABNAME = ?");
  if (r == 0)
    r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, 32, owner, sizeof owner,
                           &statement.cli.string_indicator);
  if (r == 0)
    r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, 160, table, sizeof table,
                           &statement.cli.string_indicator);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, tabtype, sizeof tabtype, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r == 0) {
    *is_view = tabtype[0] == 'V' ? 1 : 0;
    return 0;
  }
  // Finding no row is an ordinary outcome, so it returns before the error recording and rollback
  // below.
  if (r == vak::VK_FINISHED) return vak::VK_TABLE_NOEXIST;
  db_cli_error_to_instance(connection, &statement);
  const db_xerr kept = connection->xerr;
  if (db_rollback_work(connection) != 0)
    VKS_message(vak::MsgLevel::kError, "S_rollback_trans Rollback Error.");
  connection->xerr = kept;
  VKS_message(vak::MsgLevel::kError, "db_is_layer_a_view() error (%d).", r);
  return vak::VK_DBMS_ERROR;
}
