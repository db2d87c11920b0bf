// Folding the versions of a multiversion table: compress into the base
// table, trim into the high state, merge into another state, removal.
// Every text is built in a growable string: column lists and inline state
// lists may be of any length.
#include "dbcatalog/state_fold.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"
#include "versions/version_tables.h"

using dbcatalog::version_table_names;

namespace {

constexpr const char* kBlockQuote = "$vak_unit$";

struct FoldNames {
  std::string table;  // owner.table
  std::string adds;
  std::string deletes;
  std::string rowid;
  std::string owner;
};

int names_of(db_connection* connection, const REGISTRATION* reg, FoldNames* out) {
  if (reg == nullptr || !db_is_sql_identifier(reg->rowid_column)) return vak::VK_INVALID_PARAM_VALUE;
  char table[200] = {}, adds[200] = {}, deletes[200] = {};
  std::string base;
  if (reg->table_owner[0] != '\0') base = std::string(reg->table_owner) + ".";
  base += reg->table_name;
  if (const int r = db_table_sql_name(connection, base.c_str(), table, sizeof table); r != 0) return r;
  if (const int r = version_table_names(connection, reg, adds, deletes); r != 0) return r;
  out->table = table;
  out->adds = adds;
  out->deletes = deletes;
  out->rowid = reg->rowid_column;
  out->owner = reg->table_owner;
  return 0;
}

bool blank(const char* text) {
  if (text == nullptr) return true;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  return true;
}

// The common rule: -37 and -25 as they are, anything else -51 with the
// failure's code as native code (the DBMS message, when recorded, kept).
int map_failure(db_connection* connection, int code) {
  if (code == vak::VK_TABLE_NOEXIST || code == vak::VK_NO_PERMISSIONS) return code;
  if (connection->xerr.code == 0 || connection->xerr.code == vak::VK_DBMS_ERROR) {
    connection->xerr.code = vak::VK_DBMS_ERROR;
    if (connection->xerr.native == 0) connection->xerr.native = code;
  }
  return vak::VK_DBMS_ERROR;
}

// The columns of the adds table but VAK_STATE_ID, in table order: the base
// table's columns, every type included.
int table_columns(db_connection* connection, const std::string& adds, std::string* list) {
  const size_t dot = adds.find('.');
  const std::string schema = dot == std::string::npos ? std::string() : adds.substr(0, dot);
  const std::string table = dot == std::string::npos ? adds : adds.substr(dot + 1);
  db_cli cli;
  db_cli_init(connection, &cli);
  std::string sql =
      "SELECT column_name FROM information_schema.columns WHERE table_name = lower(?) AND column_name <> "
      "'vak_state_id'";
  sql += schema.empty() ? " AND table_schema = current_schema()" : " AND table_schema = lower(?)";
  sql += " ORDER BY ordinal_position";
  char name[130] = {};
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 128, const_cast<char*>(table.c_str()), 0, nullptr);
  if (r == 0 && !schema.empty())
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 128, const_cast<char*>(schema.c_str()), 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, name, sizeof name, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  list->clear();
  while (r == 0) {
    r = db_cli_fetch(&cli);
    if (r != 0) break;
    if (!list->empty()) *list += ",";
    *list += db_quote_identifier(name);
  }
  const bool end = r == vak::VK_FINISHED || r == DB_NO_DATA;
  if (!end) db_cli_error_to_instance(connection, &cli);
  db_cli_free(&cli);
  if (!end) return vak::VK_DBMS_ERROR;
  return list->empty() ? vak::VK_TABLE_NOEXIST : 0;
}

// "a.c1,a.c2,..." from a quoted column list.
std::string prefixed(const std::string& list, const char* alias) {
  std::string out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (!out.empty()) out += ",";
    out += std::string(alias) + "." + list.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

// Ends a fold: the unit's result, and on success the commit (not inside a
// user transaction).
int finish(db_connection* connection, int result) {
  if (result != 0) return result;
  return DB_trans_def_start(connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
}

}  // namespace

int db_execute_dml_unit(db_connection* connection, const std::vector<std::string>& statements,
                        const char* message) {
  if (statements.empty()) return 0;
  if (statements.size() == 1)
    return S_execute_and_commit_dml(connection, statements[0].c_str(), DB_NO_COMMIT, message);
  std::string block = std::string("DO ") + kBlockQuote + " BEGIN ";
  for (const std::string& statement : statements) {
    if (statement.find(kBlockQuote) != std::string::npos) return vak::VK_INVALID_PARAM_VALUE;
    block += statement + "; ";
  }
  block += std::string("END ") + kBlockQuote;
  return S_execute_and_commit_dml(connection, block.c_str(), DB_NO_COMMIT, message);
}

int S_execute_and_commit_dml(db_connection* connection, const char* statement, int commit_kind,
                             const char* message) {
  const int r = db_execute_ddlsql(connection, statement, DB_RECORD_ERROR, commit_kind);
  if (r == 0 || r == DB_NO_DATA) return 0;
  VKS_print_debug(stderr, "S_execute_and_commit_dml (\"%s\") Execute Immediate error (%d).\n", statement, r);
  VKS_print_debug(stderr, "%s\n", message != nullptr ? message : "");
  return map_failure(connection, r);
}

int DB_registered_table_make_state_base(db_connection* connection, const REGISTRATION* reg, int32_t high,
                                        int32_t start_id, const char* lineage, const char* removed) {
  if (connection == nullptr || blank(lineage)) return vak::VK_INVALID_PARAM_VALUE;
  FoldNames n;
  if (const int r = names_of(connection, reg, &n); r != 0) return r;
  const std::string L = lineage;
  const std::string W = blank(removed) ? std::string("NULL") : std::string(removed);
  const std::string H = std::to_string(high);
  std::string columns;
  if (const int r = table_columns(connection, n.adds, &columns); r != 0) return r;

  // Other writers wait until the fold ends; a lock that fails does not stop it.
  if (connection->compress_mode != 0) {
    for (const std::string* t : {&n.table, &n.deletes, &n.adds}) {
      const std::string lock = "LOCK TABLE " + *t + " IN EXCLUSIVE MODE";
      db_execute_ddlsql(connection, lock.c_str(), 0, DB_NO_COMMIT);
    }
  }
  // The table's session values; their answer does not matter.
  char set[200] = {};
  std::snprintf(set, sizeof set,
                "SELECT vak.vak_lineageid_set%d (%d, NULL, NULL, %d, NULL, NULL, NULL, NULL)",
                reg->registration_id, high, start_id);
  db_execute_ddlsql(connection, set, 0, DB_NO_COMMIT);
  const std::vector<std::string> unit = {
      // Base rows replaced or deleted in the lineage.
      "DELETE FROM " + n.table + " WHERE " + n.rowid + " IN (SELECT DISTINCT vak_deletes_row_id FROM " +
          n.deletes + " WHERE deleted_at IN (" + L + "))",
      // The lineage's versions not deleted within it become base rows.
      "INSERT INTO " + n.table + " (" + columns + ") SELECT " + prefixed(columns, "a") + " FROM " + n.adds +
          " a WHERE a.vak_state_id IN (" + L + ") AND NOT EXISTS (SELECT * FROM " + n.deletes +
          " d WHERE a." + n.rowid +
          " = d.vak_deletes_row_id AND a.vak_state_id = d.vak_state_id AND d.deleted_at IN (" + L + "))",
      "DELETE FROM " + n.adds + " WHERE vak_state_id IN (" + W + ") OR vak_state_id = " + H,
      "DELETE FROM " + n.deletes + " WHERE deleted_at IN (" + W + ") OR deleted_at = " + H,
      // Deletions of the lineage's versions now name the base rows.
      "UPDATE " + n.deletes + " SET vak_state_id = 0 WHERE vak_state_id IN (" + L + ")",
  };
  const int r = db_execute_dml_unit(connection, unit, "Error when copying rows between states.");
  if (r != 0)
    VKS_print_debug(stderr, "DB_registered_table_make_state_base (%s,%d) Execute Immediate error (%d).\n",
                    n.table.c_str(), high, r);
  return finish(connection, r);
}

int DB_registered_table_trim_states(db_connection* connection, const REGISTRATION* reg, int32_t high,
                                    int32_t low, const char* lineage, const char* removed) {
  if (connection == nullptr || blank(lineage)) return vak::VK_INVALID_PARAM_VALUE;
  FoldNames n;
  if (const int r = names_of(connection, reg, &n); r != 0) return r;
  const std::string L = lineage;
  const std::string W = blank(removed) ? std::string("NULL") : std::string(removed);
  const std::string H = std::to_string(high);
  char set[160] = {};
  std::snprintf(set, sizeof set, "SELECT vak.vak_global_lineagename_set (NULL, %d, %d)", low, high);
  if (const int r = db_execute_ddlsql(connection, set, DB_RECORD_ERROR, DB_NO_COMMIT);
      r != 0 && r != DB_NO_DATA)
    return r;
  // A version of L deleted within L whose row id a version outside L holds
  // (a row a merge copied in, deleted there) is a change L made to that
  // row: unless H keeps a version of it anyway, one such version moves to
  // H with its deletion dated H, so later merges of H still carry the
  // delete. The others go with their states, as below.
  const std::string deleted_within = "SELECT 1 FROM " + n.deletes + " d WHERE d.vak_deletes_row_id = a." +
                                     n.rowid + " AND d.vak_state_id = a.vak_state_id AND d.deleted_at IN (" +
                                     L + ")";
  const std::string kept =
      "WITH k AS (SELECT a." + n.rowid + " AS row_id, max(a.vak_state_id) AS state_id FROM " + n.adds +
      " a WHERE a.vak_state_id IN (" + L + ") AND EXISTS (" + deleted_within +
      ") AND (EXISTS (SELECT 1 FROM " + n.table + " b WHERE b." + n.rowid + " = a." + n.rowid +
      ") OR EXISTS (SELECT 1 FROM " + n.adds + " o WHERE o." + n.rowid + " = a." + n.rowid +
      " AND o.vak_state_id NOT IN (" + L + "))) AND NOT EXISTS (SELECT 1 FROM " + n.adds + " h WHERE h." +
      n.rowid + " = a." + n.rowid + " AND h.vak_state_id IN (" + L + ") AND NOT EXISTS (SELECT 1 FROM " +
      n.deletes + " e WHERE e.vak_deletes_row_id = h." + n.rowid +
      " AND e.vak_state_id = h.vak_state_id AND e.deleted_at IN (" + L + "))) GROUP BY a." + n.rowid +
      "), m AS (UPDATE " + n.adds + " a SET vak_state_id = " + H + " FROM k WHERE a." + n.rowid +
      " = k.row_id AND a.vak_state_id = k.state_id AND k.state_id <> " + H + ") UPDATE " + n.deletes +
      " d SET vak_state_id = " + H + ", deleted_at = " + H +
      " FROM k WHERE d.vak_deletes_row_id = k.row_id AND d.vak_state_id = k.state_id AND d.deleted_at IN (" +
      L + ")";
  const std::vector<std::string> unit = {
      kept,
      // Versions of L not deleted within L move to H.
      "UPDATE " + n.adds + " SET vak_state_id = " + H + " WHERE " + n.adds + ".vak_state_id IN (" + L +
          ") AND NOT EXISTS (SELECT * FROM " + n.deletes + " d WHERE d.deleted_at IN (" + L + ") AND " +
          n.adds + "." + n.rowid + " = d.vak_deletes_row_id AND " + n.adds +
          ".vak_state_id = d.vak_state_id)",
      "DELETE FROM " + n.adds + " WHERE vak_state_id IN (" + W + ")",
      // Deletions made in L of versions from outside L are dated H.
      "UPDATE " + n.deletes + " SET deleted_at = " + H + " WHERE deleted_at IN (" + L +
          ") AND vak_state_id NOT IN (" + L + ")",
      // Deletions made outside L of L's versions name H.
      "UPDATE " + n.deletes + " SET vak_state_id = " + H + " WHERE deleted_at NOT IN (" + L +
          ") AND vak_state_id IN (" + L + ")",
      "DELETE FROM " + n.deletes + " WHERE deleted_at IN (" + W + ") OR vak_state_id IN (" + W + ")",
  };
  const int r = db_execute_dml_unit(connection, unit, "Error when trimming the states of the table.");
  if (r != 0)
    VKS_print_debug(stderr, "DB_registered_table_trim_state (%s,%d) Execute Immediate error (%d).\n",
                    n.table.c_str(), high, r);
  return finish(connection, r);
}

int DB_registered_table_copy_changes(db_connection* connection, const REGISTRATION* reg, int32_t target,
                                     const char* source_states, const char* target_lineage) {
  if (connection == nullptr || blank(source_states) || blank(target_lineage))
    return vak::VK_INVALID_PARAM_VALUE;
  FoldNames n;
  if (const int r = names_of(connection, reg, &n); r != 0) return r;
  const std::string S = source_states;
  const std::string P = target_lineage;
  const std::string T = std::to_string(target);
  std::string columns;
  if (const int r = table_columns(connection, n.adds, &columns); r != 0) return r;

  // The rows S changed: versions added in S, versions deleted in S.
  const std::string changed = "SELECT vak_deletes_row_id FROM " + n.deletes + " WHERE deleted_at IN (" + S +
                              ") UNION SELECT " + n.rowid + " FROM " + n.adds + " WHERE vak_state_id IN (" +
                              S + ")";
  // The versions T sees from its ancestors (not its own).
  const std::string hidden_in_p = " AND d.deleted_at IN (" + P + "))";
  const std::string seen =
      "SELECT 0 AS vak_state_id, b." + n.rowid + " AS row_id FROM " + n.table +
      " b WHERE NOT EXISTS (SELECT * FROM " + n.deletes + " d WHERE d.vak_deletes_row_id = b." + n.rowid +
      " AND d.vak_state_id = 0" + hidden_in_p + " UNION ALL SELECT a.vak_state_id, a." + n.rowid + " FROM " +
      n.adds + " a WHERE a.vak_state_id IN (" + P + ") AND a.vak_state_id <> " + T +
      " AND NOT EXISTS (SELECT * FROM " + n.deletes + " d WHERE d.vak_deletes_row_id = a." + n.rowid +
      " AND d.vak_state_id = a.vak_state_id" + hidden_in_p;
  const std::vector<std::string> unit = {
      "INSERT INTO " + n.deletes +
          " (vak_state_id,vak_deletes_row_id,deleted_at) SELECT v.vak_state_id, v.row_id, " + T + " FROM (" +
          seen + ") v WHERE v.row_id IN (" + changed + ")",
      // T's own versions of those rows give way to S's.
      "DELETE FROM " + n.adds + " WHERE vak_state_id = " + T + " AND " + n.rowid + " IN (" + changed + ")",
      "INSERT INTO " + n.adds + " (" + columns + ",vak_state_id) SELECT " + prefixed(columns, "a") + "," + T +
          " FROM " + n.adds + " a WHERE a.vak_state_id IN (" + S + ") AND NOT EXISTS (SELECT * FROM " +
          n.deletes + " d WHERE d.deleted_at IN (" + S + ") AND a.vak_state_id = d.vak_state_id AND a." +
          n.rowid + " = d.vak_deletes_row_id)",
  };
  const int r = db_execute_dml_unit(connection, unit, "Error when copying rows between states.");
  if (r != 0)
    VKS_print_debug(stderr, "DB_registered_table_copy_changes (%s,%d) Execute Immediate error (%d).\n",
                    n.deletes.c_str(), target, r);
  return finish(connection, r);
}

int DB_registered_table_remove_state_list(db_connection* connection, const REGISTRATION* reg,
                                          const char* states) {
  if (connection == nullptr || blank(states)) return vak::VK_INVALID_PARAM_VALUE;
  FoldNames n;
  if (const int r = names_of(connection, reg, &n); r != 0) return r;
  const std::string X = states;
  const std::vector<std::string> unit = {
      "DELETE FROM " + n.adds + " WHERE vak_state_id IN (" + X + ")",
      "DELETE FROM " + n.deletes + " WHERE vak_state_id IN (" + X + ") OR deleted_at IN (" + X + ")",
  };
  const int r = db_execute_dml_unit(connection, unit, "Error when removing the rows of states.");
  if (r != 0)
    VKS_print_debug(stderr, "DB_registered_table_remove_state (%s,(%s)) Execute Immediate error (%d).\n",
                    n.table.c_str(), X.c_str(), r);
  return r;
}

int DB_registered_table_remove_state(db_connection* connection, const REGISTRATION* reg, int32_t state_id) {
  return DB_registered_table_remove_state_list(connection, reg, std::to_string(state_id).c_str());
}
