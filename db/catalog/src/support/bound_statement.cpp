// Statements with bound parameters for the registry and log-file code.
#include "support/bound_statement.h"

#include <cstring>

#include "dbcore/connection.h"
#include "dbcore/sqlstate.h"
#include "svrsys/status.h"

namespace dbcatalog {

BoundStatement::BoundStatement(db_connection* connection) : connection_(connection) {
  db_cli_init(connection, &cli_);
}

BoundStatement::~BoundStatement() { close(); }

void BoundStatement::close() { db_cli_free(&cli_); }

// Keeps the diagnostic in diag_ for a later record() and turns its SQLSTATE into a status.
int BoundStatement::fail(int result) {
  diag_ = db_get_diag_rec(connection_, &cli_.hstmt, result);
  return db_sqlstate_status(diag_.sqlstate);
}

int BoundStatement::prepare(const std::string& sql) {
  const int r = db_cli_prepare(&cli_, sql.c_str());
  if (r == 0) return 0;
  // The record holds the prepare's diagnostic.
  diag_ = db_diag{};
  diag_.code = r;
  std::memcpy(diag_.sqlstate, cli_.sqlstate, sizeof diag_.sqlstate);
  // diag_ was cleared above, so copying one byte less than the buffer holds keeps the terminator
  // even when the message is cut.
  std::strncpy(diag_.message, cli_.message, sizeof diag_.message - 1);
  const db_state_rule* rule = db_state_lookup(diag_.sqlstate);
  diag_.native = rule != nullptr && rule->native != 0 ? rule->native : cli_.native;
  return cli_.hstmt == nullptr ? vak::VK_DBMS_ERROR : db_sqlstate_status(diag_.sqlstate);
}

int BoundStatement::bind_int(int32_t value) {
  // The driver keeps these addresses and reads them at execution, so the containers must not move
  // their elements as they grow; with a std::vector, earlier parameters could end up pointing at
  // freed memory.
  ints_.push_back(value);
  indicators_.push_back(0);
  return db_cli_bind_by_pos(&cli_, SQL_C_SLONG, SQL_INTEGER, 0, &ints_.back(), 0, &indicators_.back());
}

int BoundStatement::bind_text(std::string_view value) {
  texts_.emplace_back(value);
  indicators_.push_back(static_cast<SQLLEN>(value.size()));
  std::string& text = texts_.back();
  return db_cli_bind_by_pos(&cli_, SQL_C_CHAR, SQL_VARCHAR, text.size() + 1, text.data(),
                            static_cast<SQLLEN>(text.size() + 1), &indicators_.back());
}

int BoundStatement::bind_null_text() {
  // The empty text merely provides an address; the indicator is what makes the value NULL.
  texts_.emplace_back();
  indicators_.push_back(SQL_NULL_DATA);
  return db_cli_bind_by_pos(&cli_, SQL_C_CHAR, SQL_VARCHAR, 1, texts_.back().data(), 1, &indicators_.back());
}

// The arrays remain the caller's: they must live until execute and hold at least the n entries
// passed to it.
int BoundStatement::bind_int_array(int32_t* values, SQLLEN* indicators) {
  return db_cli_bind_by_pos(&cli_, SQL_C_SLONG, SQL_INTEGER, 0, values, sizeof(int32_t), indicators);
}

int BoundStatement::define_int(int32_t* value, SQLLEN* indicator) {
  return db_cli_define_by_pos(&cli_, SQL_C_SLONG, value, sizeof(int32_t), indicator);
}

int BoundStatement::define_text(char* buffer, SQLLEN size, SQLLEN* indicator) {
  return db_cli_define_by_pos(&cli_, SQL_C_CHAR, buffer, size, indicator);
}

// With rowset, n is how many rows one fetch may bring; otherwise it is how many parameter sets one
// execution runs. Values under 1 become 1. DB_NO_DATA is kept apart from failure and stores no
// diagnostic.
int BoundStatement::execute(int n, bool rowset) {
  if (cli_.hstmt == nullptr) return vak::VK_DBMS_ERROR;
  const auto size = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(n < 1 ? 1 : n));
  SQLRETURN r = SQL_SUCCESS;
  if (rowset) {
    r = SQLSetStmtAttr(cli_.hstmt, SQL_ATTR_ROW_ARRAY_SIZE, size, 0);
    // The driver writes to rows_fetched_ during later fetches, so the object must stay at its
    // address.
    if (SQL_SUCCEEDED(r)) r = SQLSetStmtAttr(cli_.hstmt, SQL_ATTR_ROWS_FETCHED_PTR, &rows_fetched_, 0);
  } else {
    // The set size is written for every execution: an earlier array must
    // not make a later single execution repeat stale values.
    r = SQLSetStmtAttr(cli_.hstmt, SQL_ATTR_PARAM_BIND_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    if (SQL_SUCCEEDED(r)) r = SQLSetStmtAttr(cli_.hstmt, SQL_ATTR_PARAMSET_SIZE, size, 0);
  }
  if (!SQL_SUCCEEDED(r)) return fail(r);
  r = SQLExecute(cli_.hstmt);
  if (r == SQL_NO_DATA) return DB_NO_DATA;
  if (SQL_SUCCEEDED(r)) return 0;
  return fail(r);
}

int BoundStatement::fetch() {
  const SQLRETURN r = SQLFetchScroll(cli_.hstmt, SQL_FETCH_NEXT, 0);
  if (r == SQL_NO_DATA) {
    rows_fetched_ = 0;
    return vak::VK_FINISHED;
  }
  if (SQL_SUCCEEDED(r)) return 0;
  // Called for the diagnostic it stores; its status gives way to VK_DBMS_ERROR.
  fail(r);
  return vak::VK_DBMS_ERROR;
}

SQLLEN BoundStatement::affected() {
  SQLLEN n = 0;
  if (cli_.hstmt == nullptr || !SQL_SUCCEEDED(SQLRowCount(cli_.hstmt, &n))) return 0;
  return n;
}

void BoundStatement::record() { db_record_dbms_error(connection_, diag_); }

// Binds params in the order of the statement's markers and stops at the first failure. The
// statement is gone on return, so no result rows can be read through this call. DB_NO_DATA is
// returned but not recorded as an error.
int run_bound(db_connection* connection, const std::string& sql, std::initializer_list<Param> params,
              bool record) {
  BoundStatement statement(connection);
  int r = statement.prepare(sql);
  for (const Param& p : params) {
    if (r != 0) break;
    r = p.is_text ? statement.bind_text(p.text) : statement.bind_int(p.number);
  }
  if (r == 0) r = statement.execute();
  if (r != 0 && r != DB_NO_DATA && record) statement.record();
  return r;
}

}  // namespace dbcatalog
