// Opening and closing a database connection.
//
// The connection reaches the server through the ODBC data source named like
// the administrative database (VAK_DATABASE, default "vak"), defined in the
// odbc.ini of the private ODBCSYSINI folder with the server's host, port and
// database. The connection string adds the user, the password and the
// driver options the database layer relies on; they override the data
// source's own settings.
#include <strings.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/instance_claim.h"
#include "dbcore/names.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "dbcore/transaction.h"
#include "dbcore/types.h"
#include "internal.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

extern char** environ;

namespace {

// Driver options. Protocol 7.4-2 gives statement-level rollback: a failed
// statement does not abort the transaction. Server cursors fetch 1000 rows
// at a time, so a large result is never held whole. lock_timeout=0 makes
// every lock request wait (SET would be undone by a rollback, so it goes into
// the session's start-up options).
// The session's time zone and search path are start-up options too: the
// server's date values are read in the process's local time zone, and the
// spatial types, VK_ functions and the catalog views are found unqualified,
// ahead of anything of the same name in the user's schema or in public.
// standard_conforming_strings=on is pinned the same way: a quoted literal
// whose quotes are doubled (db_quote_literal) is then safe whatever the
// server, database or role would set, because a backslash in it is an
// ordinary character (client SQL may still turn it off in its session: the
// one-statement check reads client texts both ways). client_connection_check_interval makes the server end
// a running statement (and roll back) once the session's process is gone.
// cursor_tuple_fraction=1 plans a server cursor for reading all its rows, as
// a stream does: planned for its first tenth (the server's default), a window
// holding a few percent of a layer or more was read by a sequential scan where
// the same query outside a cursor takes the spatial index, up to four times
// as slow.
// The driver describes unbounded text (text, varchar without a length) with
// MaxVarcharSize and MaxLongVarcharSize characters, and a varchar longer
// than MaxVarcharSize as long text (a blob here): both are the longest text
// the system carries (DB_LONGEST_TEXT), so that no text is described shorter
// than its values.
constexpr const char* kDriverOptions =
    "Protocol=7.4-2;UseServerSidePrepare=1;ByteaAsLongVarBinary=1;BoolsAsChar=0;"
    "MaxVarcharSize=1048576;MaxLongVarcharSize=1048576;UseDeclareFetch=1;Fetch=1000;";
static_assert(DB_LONGEST_TEXT == 1048576, "the driver options name the longest text");
static_assert(kDbDriverFetchRows == 1000, "the driver options name the rows of a fetch");

std::string admin_database() {
  const char* name = VKS_getenv("VAK_DATABASE");
  return name != nullptr && *name != '\0' ? name : "vak";
}

// The password goes into the connection string in braces, so that ";" or
// "=" inside it cannot add or change an attribute; a password holding "}"
// cannot be quoted. The driver takes the user name only bare: a name must
// not hold any of the string's separators or braces.
bool quotable(std::string_view value) { return value.find('}') == std::string_view::npos; }
bool plain_name(std::string_view value) {
  for (const char ch : value)
    if (ch == ';' || ch == '{' || ch == '}' || ch == '=' || static_cast<unsigned char>(ch) < 0x20)
      return false;
  return true;
}

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

void free_handles(db_connection* connection) {
  if (connection->hdbc != nullptr) SQLFreeHandle(SQL_HANDLE_DBC, connection->hdbc);
  if (connection->henv != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, connection->henv);
  connection->hdbc = nullptr;
  connection->henv = nullptr;
}

// Reads the connection's diagnostic after a failed step, keeps it, releases
// the handles and hands it back with code -51.
db_diag connect_failure(db_connection* connection, SQLRETURN r) {
  db_diag diag = db_get_diag_rec(connection, nullptr, r);
  db_record_dbms_error(connection, diag);
  free_handles(connection);
  diag.code = vak::VK_DBMS_ERROR;
  return diag;
}

db_diag check_driver(db_connection* connection, db_diag result) {
  SQLHDBC hdbc = connection->hdbc;
  SQLUSMALLINT supported = SQL_FALSE;
  SQLUINTEGER mask = 0;
  char text[64] = {};
  SQLSMALLINT length = 0;
  if (!ok(SQLGetInfo(hdbc, SQL_ODBC_INTERFACE_CONFORMANCE, &mask, sizeof mask, nullptr))) {
    VKS_message(vak::MsgLevel::kError, "Driver does not have required level 1 ODBC API support.\n");
  } else if (!ok(SQLGetFunctions(hdbc, SQL_API_SQLEXTENDEDFETCH, &supported)) || supported != SQL_TRUE) {
    VKS_message(vak::MsgLevel::kError, "Driver does not support block fetches (SQLExtendedFetch).\n");
  } else if (!ok(SQLGetInfo(hdbc, SQL_ODBC_SQL_CONFORMANCE, text, sizeof text, &length))) {
    VKS_message(vak::MsgLevel::kError, "Driver does not have required core ODBC grammar support.\n");
  } else if (!ok(SQLGetInfo(hdbc, SQL_POSITIONED_STATEMENTS, &mask, sizeof mask, nullptr)) ||
             (mask & (SQL_PS_POSITIONED_UPDATE | SQL_PS_SELECT_FOR_UPDATE)) !=
                 (SQL_PS_POSITIONED_UPDATE | SQL_PS_SELECT_FOR_UPDATE)) {
    // The layer never issues positioned statements: say so only when asked.
    VKS_print_debug(stderr, "Driver does not have required positioned statement ODBC support.\n");
  }

  SQLHSTMT statement = nullptr;
  SQLLEN prefix_length = 0, suffix_length = 0;
  SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &statement);
  if (ok(r)) r = SQLGetTypeInfo(statement, SQL_VARCHAR);
  if (ok(r))
    r = SQLBindCol(statement, 4, SQL_C_CHAR, connection->literal_prefix, sizeof connection->literal_prefix,
                   &prefix_length);
  if (ok(r))
    r = SQLBindCol(statement, 5, SQL_C_CHAR, connection->literal_suffix, sizeof connection->literal_suffix,
                   &suffix_length);
  if (ok(r)) {
    r = SQLFetch(statement);
    if (r != SQL_SUCCESS)
      VKS_message(vak::MsgLevel::kError, "Error in determining driver's literal prefix and suffix\n");
  }
  if (!ok(r)) {
    result = db_get_diag_rec(connection, statement != nullptr ? &statement : nullptr, r);
    if (statement != nullptr) dbcore::free_statement(statement);
    VKS_message(vak::MsgLevel::kError, "DB_init error %ld\n", static_cast<long>(r));
    db_record_dbms_error(connection, result);
    return result;
  }
  dbcore::free_statement(statement);
  SQLUSMALLINT capable = SQL_TC_NONE;
  SQLGetInfo(hdbc, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr);
  connection->transactions_supported = capable != SQL_TC_NONE ? 1 : 0;
  return result;
}

// Connects to the data source. The result's code is 0 on success, -162 for a
// data source other than the administrative database, -51 otherwise (with
// the DBMS's SQLSTATE, message and native code).
db_diag db_connect(db_connection* connection, const char* user, const char* password, std::string source) {
  db_diag result;
  const std::string admin = connection->admin_database;
  if (source.empty() || source == "null=database") source = admin;
  if (strcasecmp(source.c_str(), admin.c_str()) != 0) {
    result.code = vak::VK_INVALID_DATABASE;
    return result;
  }
  if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &connection->henv))) {
    VKS_message(vak::MsgLevel::kError, "db_connect (%s), Error allocating environment\n", source.c_str());
    connection->henv = nullptr;
    result.code = vak::VK_DBMS_ERROR;
    return result;
  }
  SQLSetEnvAttr(connection->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, connection->henv, &connection->hdbc))) {
    VKS_message(vak::MsgLevel::kError, "db_connect (%s), Error allocating connection\n", source.c_str());
    connection->hdbc = nullptr;
    free_handles(connection);
    result.code = vak::VK_DBMS_ERROR;
    return result;
  }
  // Without autocommit off every statement would commit on its own and no
  // rollback could undo anything: a connection that cannot switch it off is
  // not opened.
  SQLRETURN r = SQLSetConnectAttr(connection->hdbc, SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!ok(r)) {
    VKS_message(vak::MsgLevel::kError, "db_connect (%s), Error setting SQL_AUTOCOMMIT option\n",
                source.c_str());
    return connect_failure(connection, r);
  }
  // The driver's completed connection string would repeat the password: it
  // is not asked for.
  const std::string text =
      db_connection_string(source.c_str(), user, password, false, connection->settings.longest_blob);
  r = SQLDriverConnect(connection->hdbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                       SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!ok(r)) return connect_failure(connection, r);
  // Autocommit is switched off again once connected: a driver may take the
  // setting only from a live connection.
  SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
  r = SQLSetConnectAttr(connection->hdbc, SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (ok(r)) r = SQLGetConnectAttr(connection->hdbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
  if (!ok(r) || autocommit != SQL_AUTOCOMMIT_OFF) {
    VKS_message(vak::MsgLevel::kError, "db_connect (%s), Error setting SQL_AUTOCOMMIT option\n",
                source.c_str());
    db_diag diag = connect_failure(connection, ok(r) ? SQL_ERROR : r);
    return diag;
  }
  result = check_driver(connection, result);
  if (result.code != 0) {
    SQLDisconnect(connection->hdbc);
    free_handles(connection);
  }
  return result;
}

void drop_connection_views(db_connection* connection) {
  db_connection_view* view = connection->views;
  for (int32_t i = 0; i < connection->view_count && view != nullptr; ++i) {
    const std::string sql = std::string("DROP VIEW ") + view->name + " CASCADE ";
    db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
    std::unique_ptr<db_connection_view> done(view);
    view = view->next;
  }
  // Nodes past a short count are still the connection's memory.
  while (view != nullptr) {
    std::unique_ptr<db_connection_view> done(view);
    view = view->next;
  }
  connection->views = nullptr;
  connection->view_count = 0;
}

void close_cached_statements(db_connection* connection) {
  db_close_cursor(&connection->layer_cache_statement);
  for (db_cached_statement& cached : connection->cached) {
    if (cached.prepared) db_close_cursor(&cached.handle);
    cached.prepared = 0;
  }
}

void disconnect(db_connection* connection) {
  if (connection->hdbc == nullptr) return;
  if (db_commit_ddlsql(connection) != 0) return;
  SQLRETURN r = SQLDisconnect(connection->hdbc);
  if (ok(r)) r = SQLFreeHandle(SQL_HANDLE_DBC, connection->hdbc);
  if (r == SQL_SUCCESS) {
    connection->hdbc = nullptr;
    r = SQLFreeHandle(SQL_HANDLE_ENV, connection->henv);
    if (r == SQL_SUCCESS) connection->henv = nullptr;
  }
  if (r != SQL_SUCCESS) db_record_dbms_error(connection, db_get_diag_rec(connection, nullptr, r));
}

// The server's extension library refuses, in the server, a row the session
// reads whose text is longer than the longest text (vak.longest_text, a
// start-up option of the session: db_connection_string), or whose binary
// value is longer than the session's largest blob (vak.longest_blob, set by
// the worker to the instance's MAXBLOBSIZE; shapes and the server's own
// reads marked with DB_SERVER_BINARY_READ are left to their own bounds), so
// that such a row never reaches the driver, whatever the statement and
// across commits. The
// library is loaded into the session by the first call of one of its
// functions: a cheap one is called here, before any read of a stream. A
// database without the extension (or any failure here) leaves the session
// without the guard: the stream's fetch still refuses such a value, only
// later.
void load_text_guard(db_connection* connection) {
  if (db_execute_ddlsql(connection, "SELECT vakext.vak_session_get_int('vak_text_guard', 0)", 0, DB_COMMIT) !=
      0)
    db_rollback_ddlsql(connection);
}

}  // namespace

std::string db_connection_string(const char* data_source, const char* user, const char* password,
                                 bool mask_password, int32_t longest_blob) {
  std::string text = "DSN=";
  text += data_source != nullptr ? data_source : "";
  text += ";UID=";
  text += user != nullptr ? user : "";
  text += ";PWD={";
  text += mask_password ? "********" : (password != nullptr ? password : "");
  text += "};";
  text += kDriverOptions;
  // passfile names a file that never holds a password, so that no password
  // file of the process's environment or home folder can stand in for the
  // one given (the driver's library reads one only when no password is
  // given, which DB_instance_open refuses). options replaces any options of
  // the environment as a whole.
  text +=
      "pqopt={passfile=/dev/null options='-clock_timeout=0 -cstandard_conforming_strings=on "
      "-cclient_connection_check_interval=1000 -ccursor_tuple_fraction=1 -cvak.longest_text=" +
      std::to_string(DB_LONGEST_TEXT) +
      (longest_blob > 0 ? " -cvak.longest_blob=" + std::to_string(longest_blob) : std::string()) +
      " -cTimeZone=" + db_session_time_zone() + " -csearch_path=vakext,informix,$user,public'}";
  return text;
}

int DB_instance_open(const char* database, const char* user, const char* password,
                     const db_instance_settings* settings, int32_t, db_connection** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  auto owned = std::make_unique<db_connection>();
  db_connection* connection = owned.release();  // owned by the caller until DB_instance_close
  *out = connection;
  if (settings != nullptr) connection->settings = *settings;
  for (sql_string& builder : connection->builders) sql_string_init_growable(&builder);

  std::string source = database != nullptr ? database : "";
  source = source.substr(0, source.find(';'));
  const std::string admin = admin_database();
  dbcore::copy_text(connection->admin_database, admin);
  if (!source.empty() && source != "null=database" && strcasecmp(source.c_str(), admin.c_str()) != 0)
    return vak::VK_INVALID_DATABASE;

  // Names and passwords that the connection string cannot carry are refused
  // as a failed login, and so is an empty password: the database is never
  // asked, so nothing the driver could find by itself (a password file, a
  // password in the environment) logs the user in.
  const std::string_view user_text = user != nullptr ? user : "";
  const std::string_view password_text = password != nullptr ? password : "";
  // A user is an owner in the records: at most 31 bytes.
  if (user_text.empty() || user_text.size() >= sizeof connection->user - 1 || !plain_name(user_text) ||
      password_text.empty() || !quotable(password_text))
    return vak::VK_INVALID_USER;

  const db_diag diag = db_connect(connection, user, password, source);
  if (diag.code != 0 && diag.code != 1) {
    if (diag.code == vak::VK_INVALID_DATABASE) return vak::VK_INVALID_DATABASE;
    const std::string_view state = db_connect_failure_state(diag.sqlstate, diag.message);
    if (state == sqlstate::kInvalidAuthorization || diag.native == -951 || diag.native == -952 ||
        diag.native == -387)
      return vak::VK_INVALID_USER;
    if (state == sqlstate::kDataSourceNotFound || state == sqlstate::kUnableToConnect)
      return vak::VK_DBMS_UNAVAILABLE;
    if (state == sqlstate::kInvalidCatalogName) return vak::VK_INVALID_DATABASE;
    VKS_message(vak::MsgLevel::kError, "DB_open_instance() db_connect error: %d\n", diag.code);
    return vak::VK_DBMS_ERROR;
  }

  load_text_guard(connection);
  dbcore::copy_text(connection->user, user_text);
  char name[64] = {};
  SQLSMALLINT length = 0;
  if (!ok(SQLGetInfo(connection->hdbc, SQL_DATABASE_NAME, name, sizeof name, &length)))
    return vak::VK_DBMS_ERROR;
  dbcore::copy_text(connection->current_database, name);

  if (connection->settings.commit_interval != 0) {
    if (const int r = DB_trans_set_autocommit(connection, connection->settings.commit_interval); r != 0)
      return r;
  }
  VKS_print_debug(stderr, "Instance initialized for %s . . .\n", connection->user);
  return 0;
}

int db_check_spatial_extension(db_connection* connection) {
  db_cli cli;
  db_cli_init(connection, &cli);
  // Both the geometry extension and the system's own must be installed.
  int32_t count = 0;
  int result = db_cli_prepare(
      &cli, "SELECT count(*) FROM pg_catalog.pg_extension WHERE extname IN ('postgis', 'vak')");
  if (result == 0) result = db_cli_define_by_pos(&cli, SQL_C_SLONG, &count, sizeof count, nullptr);
  if (result == 0) result = db_cli_execute_stmt(&cli, 1);
  if (result == 0) result = db_cli_fetch(&cli);
  db_cli_free(&cli);
  if (result != 0) return result;
  if (count < 2) {
    VKS_message(vak::MsgLevel::kError, "The Spatial 8.1 Datablade must be registered to the database.\n");
    return vak::VK_NET_FAILURE;
  }
  return 0;
}

bool db_has_grid_form(db_connection* connection) {
  if (connection == nullptr) return false;
  if (connection->grid_form >= 0) return connection->grid_form == 1;
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t found = 0;
  int result = db_cli_prepare(&cli,
                              "SELECT count(*) FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_depend d ON "
                              "d.classid = 'pg_catalog.pg_proc'::pg_catalog.regclass AND d.objid = p.oid "
                              "AND d.deptype = 'e' JOIN pg_catalog.pg_extension e ON e.oid = d.refobjid "
                              "AND e.extname = 'vak' WHERE p.proname = 'vk_grid_form'");
  if (result == 0) result = db_cli_define_by_pos(&cli, SQL_C_SLONG, &found, sizeof found, nullptr);
  if (result == 0) result = db_cli_execute_stmt(&cli, 1);
  if (result == 0) result = db_cli_fetch(&cli);
  db_cli_free(&cli);
  // A failed question is asked again by the next query.
  if (result != 0) return false;
  connection->grid_form = found > 0 ? 1 : 0;
  return found > 0;
}

int DB_instance_open_as_dba(const char* dba_password, const db_instance_settings* settings,
                            db_connection** out) {
  const std::string admin = admin_database();
  int result = DB_instance_open(admin.c_str(), "vak", dba_password, settings, 0, out);
  if (result == vak::VK_INVALID_USER) return vak::VK_INVALID_DBA_PW;
  if (result != 0) return result;
  (*out)->dba_password = dba_password != nullptr ? dba_password : "";
  (*out)->opened_as_dba = 1;
  return db_check_spatial_extension(*out);
}

void db_connection_settle_reads(db_connection* connection) {
  if (connection != nullptr && connection->reading_ahead != nullptr &&
      connection->settle_reading_ahead != nullptr)
    connection->settle_reading_ahead(connection->reading_ahead);
}

int DB_instance_close(db_connection* connection) {
  if (connection == nullptr) return 0;
  db_connection_settle_reads(connection);
  std::unique_ptr<db_connection> owned(connection);
  VKS_print_debug(stderr, "In DB_close_instance...\n");
  // The catalogue's statements belong to this connection: released first.
  connection->catalog.reset();
  connection->versioning.reset();
  connection->state_cursors.reset();
  if (connection->hdbc != nullptr) {
    drop_connection_views(connection);
    close_cached_statements(connection);
  }
  std::free(connection->row_buffer);
  connection->row_buffer = nullptr;
  disconnect(connection);
  // Handles left by a failed disconnect are still released.
  free_handles(connection);
  for (sql_string& builder : connection->builders) sql_string_free(&builder);
  explicit_bzero(connection->dba_password.data(), connection->dba_password.size());
  return 0;
}

int DB_instance_lock(db_connection* connection) {
  if (connection->settings.no_lock) return 0;
  // The share lock is granted only to roles that may write the table: the
  // routine takes it with its owner's rights, in this transaction. An
  // instance whose routines are not made yet falls back to the plain lock
  // (which its administrator may take).
  int r = db_execute_ddlsql(connection, "SELECT vak.instance_lock()", 0, DB_NO_COMMIT);
  if (r == -674) r = db_execute_ddlsql(connection, "LOCK TABLE vak.version IN SHARE MODE", 0, DB_NO_COMMIT);
  if (r == 0 || r == 1) return 0;
  if (r == DB_NO_DATA || r == vak::VK_TABLE_NOEXIST) return vak::VK_FAILURE;
  db_commit_ddlsql(connection);
  return vak::VK_DBMS_ERROR;
}

namespace {

// The claim's key: "vakportr" as eight bytes.
constexpr long long kClaimKey = 0x76616b706f727472;

// Runs `sql`, a query of one integer row of this file's own text: 0 when it
// answers 1, -49 when it answers another number, -51 when it fails.
int query_flag(db_connection* connection, const char* sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (connection == nullptr || connection->hdbc == nullptr ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection->hdbc, &stmt)))
    return vak::VK_DBMS_ERROR;
  int rc = vak::VK_DBMS_ERROR;
  SQLINTEGER got = 0;
  SQLLEN indicator = 0;
  if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)) &&
      SQL_SUCCEEDED(SQLFetch(stmt)) &&
      SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &got, sizeof got, &indicator)))
    rc = got == 1 ? 0 : vak::VK_LOCK_CONFLICT;
  dbcore::free_statement(stmt);
  return rc;
}

// Runs one pg_try_advisory_lock form on `key`: 0 when taken, -49 when
// another session holds the key against it, -51 when the statement fails.
int try_session_lock(db_connection* connection, const char* function, long long key) {
  char sql[128];
  std::snprintf(sql, sizeof sql, "SELECT CASE WHEN %s(%lld) THEN 1 ELSE 0 END", function, key);
  return query_flag(connection, sql);
}

}  // namespace

int DB_instance_claim(db_connection* connection) {
  return try_session_lock(connection, "pg_try_advisory_lock", kClaimKey);
}

int DB_instance_claim_held(db_connection* connection) {
  // A bigint advisory key shows in pg_locks as its high and low halves, with
  // objsubid 1.
  char sql[256];
  std::snprintf(sql, sizeof sql,
                "SELECT count(*)::integer FROM pg_catalog.pg_locks WHERE locktype = 'advisory' AND granted "
                "AND pid = pg_catalog.pg_backend_pid() AND classid = %lld AND objid = %lld AND objsubid = 1",
                kClaimKey >> 32, kClaimKey & 0xffffffffLL);
  return query_flag(connection, sql);
}

int DB_instance_hosting_lock(db_connection* connection, bool exclusive) {
  // The key: "vakhostd" as eight bytes.
  return try_session_lock(connection, exclusive ? "pg_try_advisory_lock" : "pg_try_advisory_lock_shared",
                          0x76616b686f737464);
}

int DB_instance_check_password(const char* password) {
  if (password == nullptr || *password == '\0') return vak::VK_INVALID_USER;
  return std::strchr(password, '@') != nullptr ? vak::VK_INVALID_USER : 0;
}

void DB_driver_environment_clear() {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.rfind("PG", 0) != 0) continue;
    const size_t eq = entry.find('=');
    names.emplace_back(entry.substr(0, eq));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  // The driver manager reads a user's data sources before the instance's:
  // the file ODBCINI names, else .odbc.ini in the account's home folder. A
  // data source "vak" there would take the place of the instance's, with its
  // own server and session SQL (ConnSettings). ODBCINI names an empty file
  // instead, so the data sources are the instance's (ODBCSYSINI) alone;
  // ODBCSEARCH could limit the search to the user's, and ODBCINSTINI name
  // another driver file in the instance's folder.
  ::unsetenv("ODBCSEARCH");
  ::unsetenv("ODBCINSTINI");
  ::setenv("ODBCINI", "/dev/null", 1);
}

int DB_instance_check_dba_password(db_connection* connection, const char* password) {
  if (!connection->opened_as_dba) return vak::VK_FAILURE;
  if (password == nullptr) return vak::VK_INVALID_DBA_PW;
  return connection->dba_password == password ? 0 : vak::VK_INVALID_DBA_PW;
}

int DB_instance_user_is_vak_admin(db_connection*, const char* user) {
  return user != nullptr && *user != '\0' && strcasecmp(user, "vak") == 0 ? 1 : 0;
}

void DB_instance_get_admin_database(db_connection* connection, char* out) {
  dbcore::copy_text(out, kDbNameTextSize, connection->admin_database);
}
void DB_instance_get_current_user(db_connection* connection, char* out) {
  dbcore::copy_text(out, kDbNameTextSize, connection->user);
}
void DB_instance_get_admin_user(db_connection*, char* out) { dbcore::copy_text(out, kDbNameTextSize, "vak"); }

int db_get_registration_by_name(db_connection* connection, const char* owner, const char* point,
                                const char* table, REGISTRATION* out) {
  if (connection->settings.registration_by_name == nullptr) return vak::VK_FAILURE;
  return connection->settings.registration_by_name(connection->settings.user_data, owner, point, table, out);
}

db_registration_lookup db_lookup_registration(db_connection* connection, const char* owner,
                                              const char* table) {
  db_registration_lookup found;
  found.status = db_get_registration_by_name(connection, owner, ".", table, &found.record);
  if (found.status != 0) found.record = REGISTRATION{};
  return found;
}

int db_add_connection_view(db_connection* connection, const char* name) {
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  auto view = std::make_unique<db_connection_view>();
  if (std::strlen(name) >= sizeof view->name) return vak::VK_INVALID_PARAM_VALUE;
  // The name is written into DROP VIEW at close: [owner.]view, plain
  // identifiers only.
  const std::string_view text = name;
  const auto dot = text.find('.');
  if (!db_is_sql_identifier(text.substr(0, dot)) ||
      (dot != std::string_view::npos && !db_is_sql_identifier(text.substr(dot + 1))))
    return vak::VK_INVALID_IDENTIFIER;
  dbcore::copy_text(view->name, name);
  view->next = connection->views;
  connection->views = view.release();
  ++connection->view_count;
  return 0;
}
