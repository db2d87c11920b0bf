/*
 * Gives tests an ODBC session on a PostgreSQL database named by environment variables. pg_facts
 * gathers the settings, pg_password looks up the login in the password file, and
 * odbc_connection_string joins them into the text that connect takes. A session must connect
 * before it runs statements; exec and query return a failure value and leave the reason in error_,
 * taken from the driver's diagnostics by record_error.
 */
#include "testing/pg.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>

namespace vak::testing {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<PgFacts> pg_facts() {
  auto host = env("VAK_PGHOST"), port = env("VAK_PGPORT"), db = env("VAK_PGDATABASE"),
       user = env("VAK_PGUSER"), super = env("VAK_PGSUPERUSER"), pass = env("VAK_PGPASSFILE");
  // All or nothing: one missing value gives no facts. ODBCSYSINI is required but not returned,
  // since the ODBC driver manager reads it from the environment itself.
  if (!host || !port || !db || !user || !super || !pass || !env("ODBCSYSINI")) return std::nullopt;
  return PgFacts{*host, *port, *db, *user, *super, *pass};
}

// The first line whose user field equals `user` wins; host, port and database are not compared.
// Gives an empty text when no line matches or the file cannot be opened.
std::string pg_password(const PgFacts& facts, std::string_view user) {
  std::ifstream in(facts.passfile);
  std::string line;
  while (std::getline(in, line)) {
    // host:port:database:user:password
    std::size_t pos = 0;
    // Puts pos just after the third colon; a failed find gives npos + 1, which is 0. For
    // "h:5432:d:vak:pw" pos goes 2, 7, 9 and end is 12, so the user is "vak" and the password is
    // the rest from 13, colons included.
    for (int field = 0; field < 3 && pos != std::string::npos; ++field) pos = line.find(':', pos) + 1;
    if (pos == 0 || pos == std::string::npos) continue;
    std::size_t end = line.find(':', pos);
    if (end == std::string::npos) continue;
    if (std::string_view(line).substr(pos, end - pos) == user) return line.substr(end + 1);
  }
  return {};
}

std::string odbc_connection_string(const PgFacts& facts, std::string_view user, std::string_view password,
                                   std::string_view database) {
  // An empty `database` falls back to the one in the facts. With UseDeclareFetch the driver reads
  // through a cursor, 1000 rows at a time.
  std::string s = "Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so;Servername=" + facts.host +
                  ";Port=" + facts.port +
                  ";Database=" + std::string(database.empty() ? std::string_view(facts.database) : database) +
                  ";Username=" + std::string(user) + ";Password={" + std::string(password) +
                  "};Protocol=7.4-2;UseServerSidePrepare=1;ByteaAsLongVarBinary=1;BoolsAsChar=0;"
                  "MaxVarcharSize=8190;UseDeclareFetch=1;Fetch=1000;CommLog=0;Debug=0";
  return s;
}

bool OdbcSession::connect_as_admin() {
  const auto facts = pg_facts();
  if (!facts) {
    error_ = "no test database: its environment is not set";
    return false;
  }
  return connect(odbc_connection_string(*facts, facts->user, pg_password(*facts, facts->user)));
}

OdbcSession::~OdbcSession() {
  if (dbc_ != nullptr) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// Must run before the failing handle is freed, as the diagnostics live on it. Reads the first
// record alone; state has room for five characters and the terminator.
void OdbcSession::record_error(short handle_type, void* handle) {
  SQLCHAR state[6] = {};
  SQLCHAR text[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  error_.clear();
  sqlstate_.clear();
  if (SQL_SUCCEEDED(SQLGetDiagRec(handle_type, handle, 1, state, &native, text, sizeof text, &len))) {
    sqlstate_ = reinterpret_cast<char*>(state);
    error_ = reinterpret_cast<char*>(text);
  } else {
    error_ = "unknown ODBC failure";
  }
}

bool OdbcSession::connect(const std::string& connection_string) {
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_) != SQL_SUCCESS) return false;
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_) != SQL_SUCCESS) return false;
  SQLRETURN rc = SQLDriverConnect(dbc_, nullptr,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                                  SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    record_error(SQL_HANDLE_DBC, dbc_);
    // With dbc_ back at null, exec and query answer "not connected" and the destructor skips the
    // disconnect; env_ stays for the destructor to free.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
    return false;
  }
  return true;
}

bool OdbcSession::set_autocommit(bool on) {
  SQLRETURN rc =
      SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  if (!SQL_SUCCEEDED(rc)) record_error(SQL_HANDLE_DBC, dbc_);
  return SQL_SUCCEEDED(rc);
}

bool OdbcSession::end_transaction(bool commit) {
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  if (!SQL_SUCCEEDED(rc)) record_error(SQL_HANDLE_DBC, dbc_);
  return SQL_SUCCEEDED(rc);
}

bool OdbcSession::exec(const std::string& sql) {
  SQLHSTMT stmt = nullptr;
  if (dbc_ == nullptr || SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt) != SQL_SUCCESS) {
    error_ = "not connected";
    return false;
  }
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  // SQL_NO_DATA is success here: an UPDATE or DELETE that touches no rows returns it.
  bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  if (!ok) record_error(SQL_HANDLE_STMT, stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

// Collects the first column of each row. The outer optional is empty on failure, an inner one for
// an SQL NULL, and a result without rows gives an empty vector.
std::optional<std::vector<std::optional<std::string>>> OdbcSession::query(const std::string& sql) {
  SQLHSTMT stmt = nullptr;
  if (dbc_ == nullptr || SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt) != SQL_SUCCESS) {
    error_ = "not connected";
    return std::nullopt;
  }
  std::vector<std::optional<std::string>> rows;
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    record_error(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return std::nullopt;
  }
  while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
    // A long value comes in pieces: each call answers "with info" while
    // more of it is left.
    std::string value;
    SQLLEN ind = 0;
    SQLRETURN got = SQL_SUCCESS_WITH_INFO;
    while (got == SQL_SUCCESS_WITH_INFO) {
      char buf[4096];
      // Each piece holds at most 4095 bytes plus the terminator: a 5000-byte value arrives as
      // 4095, then 905.
      got = SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
      if (!SQL_SUCCEEDED(got) && got != SQL_NO_DATA) {
        record_error(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return std::nullopt;
      }
      if (got == SQL_NO_DATA || ind == SQL_NULL_DATA) break;
      value.append(buf);
    }
    if (ind == SQL_NULL_DATA)
      rows.emplace_back(std::nullopt);
    else
      rows.emplace_back(std::move(value));
  }
  // The fetch loop also ends on an error, so the rows read so far are dropped unless it ended with
  // SQL_NO_DATA.
  if (rc != SQL_NO_DATA) {
    record_error(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return std::nullopt;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rows;
}

// A failed query, an empty result and a NULL in the first row all come back as nullopt.
std::optional<std::string> OdbcSession::scalar(const std::string& sql) {
  auto rows = query(sql);
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

}  // namespace vak::testing
