// Row bookkeeping of multiversion tables: the row query column, the state
// of a row in a lineage, single deletes and adds rows, modification marks.
#include "dbcatalog/row_state.h"

#include <cstdio>
#include <string>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/state_fold.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "dbcore/types.h"
#include "support/catalog_routine_call.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "versions/version_tables.h"

using dbcatalog::registration_table_text;
using dbcatalog::version_table_names;

namespace {

// The SQL names of the base, adds and deletes tables and the row-id column.
struct Names {
  char table[200] = {};
  char adds[200] = {};
  char deletes[200] = {};
  std::string rowid;
};

int names_of(db_connection* connection, const REGISTRATION* reg, Names* out) {
  // The row-id name is spliced unquoted into every statement built from these names, so anything
  // that is not a plain SQL identifier is refused here, before a text exists.
  if (!db_is_sql_identifier(reg->rowid_column)) return vak::VK_INVALID_IDENTIFIER;
  out->rowid = reg->rowid_column;
  const std::string base = registration_table_text(reg);
  if (const int r = db_table_sql_name(connection, base.c_str(), out->table, sizeof out->table); r != 0)
    return r;
  return version_table_names(connection, reg, out->adds, out->deletes);
}

// Runs a query of one or two integer columns: 0 with the row, 100 when it
// has none, -51 (recorded) on a failure.
int fetch_one(db_connection* connection, const std::string& sql, bool two, int32_t* first, int32_t* second,
              SQLLEN* second_indicator) {
  // Each step runs only while r is still 0, so the first failure skips the rest and falls through
  // to the one exit that frees the statement.
  db_cli cli;
  db_cli_init(connection, &cli);
  SQLLEN first_indicator = 0;
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r != 0)
    VKS_message(vak::MsgLevel::kDebug, "DB_registered_table_get_row_state ODBC oparse error (%d).", r);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, first, sizeof *first, &first_indicator);
  // With two false the second column is left undefined, and the caller's value and indicator keep
  // what they held.
  if (r == 0 && two) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, second, sizeof *second, second_indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  int result = 0;
  // Both end codes become DB_NO_DATA, so callers have one value to test for an absent row.
  if (r == vak::VK_FINISHED || r == DB_NO_DATA) {
    result = DB_NO_DATA;
  } else if (r != 0) {
    // The diagnostics live in cli, so they are copied into the connection's error record before
    // the statement is freed.
    db_cli_error(&cli);
    db_diag diag;
    diag.code = vak::VK_DBMS_ERROR;
    std::snprintf(diag.sqlstate, sizeof diag.sqlstate, "%s", cli.sqlstate);
    std::snprintf(diag.message, sizeof diag.message, "%s", cli.message);
    diag.native = cli.native;
    db_record_dbms_error(connection, diag);
    result = vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  return result;
}

}  // namespace

// Tries the registration's flags in a fixed order and takes the first that yields a column: system
// row id, integer row-id column, layer, raster. A row-id column of another type is no error but
// falls through to the layer and raster cases. On failure column stays empty, and a name longer
// than 31 characters would be cut to fit.
int DB_registered_table_get_row_query_column(db_connection* connection, const REGISTRATION* reg,
                                             char column[32]) {
  column[0] = '\0';
  const std::string table = registration_table_text(reg);
  if ((reg->object_flags & VK_REG_ROWID_BY_SYSTEM) != 0) {
    std::snprintf(column, 32, "%s", reg->rowid_column);
    return 0;
  }
  if ((reg->object_flags & VK_REG_ROWID_COLUMN) != 0) {
    const char* names[] = {reg->rowid_column};
    COLUMN_DEF* defs = nullptr;
    if (const int r =
            DB_table_get_column_defs(connection, nullptr, table.c_str(), reg, 1, names, &defs, nullptr);
        r != 0)
      return r;
    // Type 4 counts as an integer only with size 32. The result is worked out before defs is
    // freed, because it reads the first definition.
    const bool integer = defs != nullptr && (defs[0].type == VK_SMALLINT || defs[0].type == VK_INTEGER ||
                                             (defs[0].type == 4 && defs[0].size == 32));
    std::free(defs);
    if (integer) {
      std::snprintf(column, 32, "%s", reg->rowid_column);
      return 0;
    }
  }
  if ((reg->object_flags & VK_REG_HAS_LAYER) != 0) {
    LAYER* layer = nullptr;
    char user[33] = {};
    DB_instance_get_current_user(connection, user);
    // Only the success of this lookup matters: the name written below comes from the registration,
    // not from the layer.
    if (const int r =
            DB_layer_get_info_by_table_name(connection, nullptr, table.c_str(), nullptr, user, &layer);
        r != 0)
      return r;
    if (reg->rowid_column[0] == '\0') return vak::VK_NO_SYSTEM_ROWID;
    std::snprintf(column, 32, "%s", reg->rowid_column);
    return 0;
  }
  if ((reg->object_flags & VK_REG_HAS_RASTER) != 0) {
    RASTERCOLUMN raster{};
    char user[33] = {};
    DB_instance_get_current_user(connection, user);
    if (const int r =
            DB_rastercolumn_get_info_by_name(connection, nullptr, table.c_str(), nullptr, user, &raster);
        r != 0)
      return r;
    // Unlike the other cases, the name comes from the raster lookup and not from the registration.
    std::snprintf(column, 32, "%s", raster.raster_column);
    return 0;
  }
  return vak::VK_NO_ROWID_COLUMN;
}

// Looks for the row first in the base table, then among the added versions, and reports where it
// was found: 0 for the base table, otherwise the state id of the version. The lineage is a
// comma-separated id list placed as it stands inside IN (...). The outputs are written only on
// success. Example with lineage "3,5": row 7 of the base table was replaced in state 5, leaving
// deletes row (0,7,5) and an added version of state 5. The first query finds nothing, the second
// returns 5.
int DB_registered_table_get_row_state(db_connection* connection, const REGISTRATION* reg,
                                      int32_t /*state_id*/, const char* lineage, int32_t row_id,
                                      int32_t* row_state, int32_t* rowid_value) {
  if (lineage == nullptr || row_state == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  Names n;
  if (const int r = names_of(connection, reg, &n); r != 0) return r;
  const bool layer = (reg->object_flags & VK_REG_HAS_LAYER) != 0;
  const std::string id = std::to_string(row_id);
  const std::string in = std::string(lineage);
  // The base row counts when no deletes row of its id was written in the lineage.
  const std::string base =
      std::string("SELECT 0") + (layer ? ",b." + n.rowid : "") + " FROM " + n.table + " b WHERE b." +
      n.rowid + " = " + id + " AND NOT EXISTS (SELECT vak_deletes_row_id, vak_state_id FROM " + n.deletes +
      " d WHERE deleted_at IN (" + in + ") AND b." + n.rowid + " = d.vak_deletes_row_id)";
  int32_t state = 0, value = 0;
  SQLLEN value_indicator = 0;
  // Without a layer the query selects one column, so value and its indicator are never filled; the
  // test of layer at the end keeps them from being read.
  int r = fetch_one(connection, base, layer, &state, &value, &value_indicator);
  if (r == DB_NO_DATA) {
    // Else the version added in a state of the lineage and not deleted in it.
    const std::string adds = "SELECT b.vak_state_id" + (layer ? ",b." + n.rowid : std::string()) + " FROM " +
                             n.adds + " b WHERE b." + n.rowid + " = " + id + " AND b.vak_state_id IN (" + in +
                             ") AND NOT EXISTS (SELECT vak_deletes_row_id, vak_state_id FROM " + n.deletes +
                             " d WHERE deleted_at IN (" + in +
                             ") AND b.vak_state_id = d.vak_state_id AND b." + n.rowid +
                             " = d.vak_deletes_row_id)";
    // A deletion hides a version only if it names both its row id and its state and is dated in
    // the lineage. Deletes row (5,7,9) leaves version 5 of row 7 visible to lineage "3,5", since 9
    // is not in it.
    r = fetch_one(connection, adds, layer, &state, &value, &value_indicator);
  }
  if (r == DB_NO_DATA) return vak::VK_NO_SUCH_ROW;
  if (r != 0) return r;
  *row_state = state;
  // A NULL row id is reported as -1, because the fetched integer has no meaning when the indicator
  // says NULL.
  if (layer && rowid_value != nullptr) *rowid_value = value_indicator == SQL_NULL_DATA ? -1 : value;
  return 0;
}

// Records that deleting_state removed one version of the row; version_state names the state that
// version belongs to, 0 for the base row. Deleting base row 7 in state 5 writes (0,7,5). Nothing
// is committed here, so the entry stands or falls with the caller's transaction.
int DB_registered_table_insert_delete_row(db_connection* connection, const REGISTRATION* reg, int32_t row_id,
                                          int32_t version_state, int32_t deleting_state) {
  Names n;
  if (const int r = names_of(connection, reg, &n); r != 0) return r;
  const std::string sql = std::string("INSERT INTO ") + n.deletes +
                          " (vak_state_id,vak_deletes_row_id,deleted_at) VALUES (" +
                          std::to_string(version_state) + "," + std::to_string(row_id) + "," +
                          std::to_string(deleting_state) + ")";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_NO_COMMIT);
}

int DB_registered_table_delete_adds_row(db_connection* connection, const REGISTRATION* reg,
                                        int32_t /*layer_id*/, int32_t row_id, int32_t state) {
  Names n;
  if (const int r = names_of(connection, reg, &n); r != 0) return r;
  // The condition must use the alias a, which both statements of db_own_versions_delete_sql give
  // to the adds table.
  const std::string which =
      "a." + n.rowid + " = " + std::to_string(row_id) + " AND a.vak_state_id = " + std::to_string(state);
  // The two statements go out as one DO block, so a failure in the second also undoes the first.
  // No commit follows.
  return db_execute_dml_unit(connection,
                             db_own_versions_delete_sql(n.table, n.adds, n.deletes, n.rowid, which),
                             "Error when deleting a row in its own state.");
}

// Builds the two statements that delete versions in the very state that added them; they must run
// in the order returned. A version is kept and marked as deleted when its row id also exists in
// the base table or in another state's version, and otherwise removed outright.
std::vector<std::string> db_own_versions_delete_sql(const std::string& table, const std::string& adds,
                                                    const std::string& deletes, const std::string& rowid,
                                                    const std::string& which) {
  // This tail closes the parenthesis opened by the NOT EXISTS it is appended to. It matches a
  // version deleted in its own state, such as (5,7,5).
  const std::string kept_by_delete =
      " d WHERE d.vak_deletes_row_id = a." + rowid +
      " AND d.vak_state_id = a.vak_state_id AND d.deleted_at = a.vak_state_id)";
  // The insert reads the adds table and the delete spares what the insert marked, so swapping them
  // would lose both mark and version. For version 5 of row 7 with a version in state 3, (5,7,5) is
  // written and the version stays; with no other holder it is deleted. If a deletion of row 7
  // dated 5 already exists, say (0,7,5), no mark is added, so the version goes and the older entry
  // still hides the base row.
  return {
      "INSERT INTO " + deletes + " (vak_state_id,vak_deletes_row_id,deleted_at) SELECT a.vak_state_id, a." +
          rowid + ", a.vak_state_id FROM " + adds + " a WHERE (" + which +
          ") AND a.vak_state_id <> 0 AND (EXISTS (SELECT 1 FROM " + table + " b WHERE b." + rowid + " = a." +
          rowid + ") OR EXISTS (SELECT 1 FROM " + adds + " o WHERE o." + rowid + " = a." + rowid +
          " AND o.vak_state_id <> a.vak_state_id)) AND NOT EXISTS (SELECT 1 FROM " + deletes +
          " d WHERE d.vak_deletes_row_id = a." + rowid + " AND d.deleted_at = a.vak_state_id)",
      "DELETE FROM " + adds + " a WHERE (" + which + ") AND NOT EXISTS (SELECT 1 FROM " + deletes +
          kept_by_delete,
  };
}

int DB_registered_table_mark_modified(db_connection* connection, const REGISTRATION* reg,
                                      const STATE* state) {
  // Without a state there is nothing to mark, which counts as success and leaves the transaction
  // untouched.
  if (state == nullptr) return 0;
  const int32_t id = reg->registration_id;
  const int32_t state_id = state->state_id;
  dbcatalog::RoutineCall call(connection, "flag_mvtable_modified");
  call.integer(&id);
  call.integer(&state_id);
  int32_t answer = 0;
  int r = call.run(&answer);
  // The routine's own answer is judged only if the call itself ran; either failure returns before
  // the transaction step.
  if (r == 0) r = call.status(answer);
  if (r != 0) return r;
  // Inside a user transaction the mark goes with the client's rows: its
  // commit or rollback decides for both. Outside one the mark is committed
  // at once, with the edit that made it. A failed mark commits nothing: the
  // caller rolls its edit back.
  return DB_trans_def_start(connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
}
