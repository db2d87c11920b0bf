// One-shot statements with their status maps, and the ends of the
// connection's transaction.
#include <strings.h>
#include <cstdio>
#include <cstring>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "internal.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }
bool commits(int commit_mode) { return commit_mode == 1 || commit_mode == 3; }

int end_transaction(db_connection* connection, SQLSMALLINT how, const char* name) {
  // A failed end leaves no transaction to hold a load's rows either.
  connection->load_rows = 0;
  db_connection_settle_reads(connection);
  const SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, connection->hdbc, how);
  if (ok(r)) return 0;
  // The failure's detail (a deferred constraint the commit checked, a lost
  // connection) is the connection's error record: it is what the caller
  // answers for.
  const db_diag diag = db_get_diag_rec(connection, nullptr, vak::VK_DBMS_ERROR);
  VKS_print_debug(stderr, "%s: %d, %s\n%s: %s\n", name, static_cast<int>(diag.native), diag.sqlstate, name,
                  diag.message);
  db_record_dbms_error(connection, diag);
  return vak::VK_DBMS_ERROR;
}

}  // namespace

int db_commit_ddlsql(db_connection* connection) {
  return end_transaction(connection, SQL_COMMIT, "db_commit_ddlsql");
}
int db_rollback_ddlsql(db_connection* connection) {
  return end_transaction(connection, SQL_ROLLBACK, "db_rollback_ddlsql");
}
int db_commit_work(db_connection* connection) { return db_commit_ddlsql(connection); }
int db_rollback_work(db_connection* connection) { return db_rollback_ddlsql(connection); }

namespace {

// db_execute_ddlsql; with `grant`, a statement the server answers with its
// warning that privileges were not granted or not revoked is refused (see
// db_execute_grant).
int execute_ddl(db_connection* connection, const char* sql, int record, int commit_mode, bool grant) {
  SQLHSTMT handle = nullptr;
  int r = db_prepare_cursor(connection, nullptr, &handle, sql);
  if (r == vak::VK_DBMS_ERROR && handle == nullptr) return r;  // no handle: recorded by the open
  if (r == 0) {
    // The driver prepares on the first execution: failures of the text
    // (missing table, no right) are reported here rather than by the prepare.
    r = SQLExecute(handle);
    if (grant && r == SQL_SUCCESS_WITH_INFO) {
      const db_diag diag = db_get_diag_rec(connection, &handle, vak::VK_INVALID_GRANT_REVOKE);
      if (std::strcmp(diag.sqlstate, sqlstate::kPrivilegeNotGranted) == 0 ||
          std::strcmp(diag.sqlstate, sqlstate::kPrivilegeNotRevoked) == 0) {
        db_close_cursor(&handle);
        db_record_dbms_error(connection, diag);
        return vak::VK_INVALID_GRANT_REVOKE;
      }
    }
    if (ok(static_cast<SQLRETURN>(r))) {
      if (commits(commit_mode) && db_commit_ddlsql(connection) != 0) {
        db_close_cursor(&handle);
        return vak::VK_DBMS_ERROR;
      }
      db_close_cursor(&handle);
      return 0;
    }
  }
  const db_diag diag = db_get_diag_rec(connection, &handle, r);
  db_close_cursor(&handle);
  if (record) db_record_dbms_error(connection, diag);
  if (r == SQL_NO_DATA) return DB_NO_DATA;

  struct Mapping {
    const char* state;
    int status;
  };
  static constexpr Mapping kStates[] = {
      {sqlstate::kOdbcColumnNotFound, vak::VK_ATTR_NOEXIST},
      {sqlstate::kOdbcTableNotFound, vak::VK_TABLE_NOEXIST},
      {sqlstate::kSyntaxErrorOrAccessRule, vak::VK_NO_PERMISSIONS},
      {sqlstate::kOdbcColumnExists, vak::VK_LAYER_EXISTS},
      {sqlstate::kOdbcIndexNotFound, vak::VK_INDEX_NOEXIST},
      {sqlstate::kOdbcSyntaxError, vak::VK_INDEX_NOEXIST},
      {sqlstate::kOdbcTableExists, vak::VK_TABLE_EXISTS},
      {sqlstate::kInvalidAuthorization, vak::VK_INVALID_USER},
      {sqlstate::kOdbcIndexExists, vak::VK_INDEX_EXISTS},
  };
  const char* tested = db_tested_state(diag.sqlstate, db_statement_object_kind(sql));
  for (const Mapping& m : kStates)
    if (strcasecmp(tested, m.state) == 0) return m.status;

  // The native number of the failure in the statement's context.
  const db_state_rule* rule = db_state_lookup(diag.sqlstate, db_statement_object_kind(sql));
  const int native = rule != nullptr && rule->native != 0 ? rule->native : diag.native;
  if (native == -634) {
    VKS_message(vak::MsgLevel::kWarning, "Warning: The trigger does not exist \n");
    return 0;
  }
  if (native == -741) return 0;
  if (std::strcmp(diag.sqlstate, sqlstate::kOdbcNoWhereClause) == 0) {
    VKS_message(vak::MsgLevel::kError, "db_execute_ddlsql SQL Stmt: <%s>\n", sql);
    return 0;
  }
  switch (native) {
    case -289:
      return vak::VK_LOCK_CONFLICT;
    case -523:
      return vak::VK_TABLE_NOEXIST;
    case -674:
    case -673:
    case -625:
    case -370:
    case -315:
      return native;
    default:
      break;
  }
  // A failure no status names keeps the database's own text and SQLSTATE
  // in the connection, asked for or not: a -51 always carries its reason.
  if (!record) db_record_dbms_error(connection, diag);
  if (native == -9992) return vak::VK_DBMS_ERROR;
  VKS_message(vak::MsgLevel::kError, "db_execute_ddlsql SQL Stmt: <%s>\n", sql);
  return vak::VK_DBMS_ERROR;
}

}  // namespace

int db_execute_ddlsql(db_connection* connection, const char* sql, int record, int commit_mode) {
  return execute_ddl(connection, sql, record, commit_mode, false);
}

int db_execute_grant(db_connection* connection, const char* sql, int commit_mode) {
  const int r = execute_ddl(connection, sql, DB_RECORD_ERROR, commit_mode, true);
  return r == vak::VK_NO_PERMISSIONS ? vak::VK_INVALID_GRANT_REVOKE : r;
}

int db_odbc_execute_ddlsql(db_connection* connection, const char* sql, int record, int commit_mode) {
  db_cli cli;
  db_cli_init(connection, &cli);
  if (const int r = db_cli_allocate(&cli); r != 0) return r;
  SQLRETURN r = SQLExecDirect(cli.hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  if (r == SQL_SUCCESS && commits(commit_mode)) {
    cli.handle_kind = SQL_HANDLE_DBC;
    r = SQLEndTran(SQL_HANDLE_DBC, connection->hdbc, SQL_COMMIT);
  }
  int result = r;
  if (r == SQL_ERROR || r == SQL_SUCCESS_WITH_INFO) {
    db_cli_error(&cli);
    VKS_print_debug(stderr, "db_odbc_execute_ddlsql: %d, %s\ndb_odbc_execute_ddlsql: %s\n", cli.native,
                    cli.sqlstate, cli.message);
    const db_state_rule* rule = db_state_lookup(cli.sqlstate, db_statement_object_kind(sql));
    const char* tested = rule != nullptr ? rule->tested : "";
    const int native = rule != nullptr && rule->native != 0 ? rule->native : cli.native;
    if (std::strcmp(tested, sqlstate::kSyntaxErrorOrAccessRule) == 0)
      result = vak::VK_NO_PERMISSIONS;
    else if (std::strcmp(tested, sqlstate::kOdbcTableNotFound) == 0 || native == -634)
      result = vak::VK_TABLE_NOEXIST;
    else
      result = vak::VK_DBMS_ERROR;
    if (record) db_cli_error_to_instance(connection, &cli);
  } else if (r == SQL_NO_DATA) {
    result = 0;
  }
  db_cli_free(&cli);
  return result;
}
