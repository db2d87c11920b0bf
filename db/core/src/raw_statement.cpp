// Raw statement handles: cursors held by the catalogue and data-access code,
// the execute routine with its four modes and the row-block fetch. A success
// with information counts as success here.
#include <cstdio>
#include <string>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "dbcore/transaction.h"
#include "internal.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The pattern must hold one int conversion, since value is the only argument passed. The result is
// cut to 159 characters, and snprintf terminates it.
std::string format(const char* pattern, int value) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Records the statement's diagnostic with an explanation in place of its message.
void record_with_message(db_connection* connection, SQLHSTMT* handle, int r, const std::string& message) {
  // The driver's diagnostic is read first, so the rest of it, such as the SQLSTATE, is recorded
  // along with the new message.
  db_diag diag = db_get_diag_rec(connection, handle, r);
  dbcore::copy_text(diag.message, message);
  db_record_dbms_error(connection, diag);
}

// The row-status array of a block fetch is sized by the block, never fixed:
// a block larger than the usual 100 rows must not overrun it.
SQLRETURN fetch_block(SQLHSTMT handle, int n, SQLULEN* fetched) {
  // The driver writes one status per row of the block, so the statement's SQL_ATTR_ROW_ARRAY_SIZE
  // must already equal n. Both callers set it just before the call, and come here only for n above
  // 1.
  std::vector<SQLUSMALLINT> status(static_cast<std::size_t>(n));
  SQLSetStmtAttr(handle, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
  SQLSetStmtAttr(handle, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0);
  const SQLRETURN r = SQLFetchScroll(handle, SQL_FETCH_NEXT, 0);
  // The driver keeps these addresses in the statement, but the vector ends with this call and the
  // counter is a local of the caller. Left set, a later fetch on the same handle would write into
  // dead memory.
  SQLSetStmtAttr(handle, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(handle, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  return r;
}

}  // namespace

// Returns 0 with a keyset-driven statement that the caller must give back through db_close_cursor,
// or VK_DBMS_ERROR with *handle null again.
int db_open_cursor(db_connection* connection, db_stream* stream, SQLHSTMT* handle) {
  *handle = nullptr;
  db_connection_settle_reads(connection);
  SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, connection->hdbc, handle);
  if (ok(r))
    r = SQLSetStmtAttr(*handle, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN),
                       0);
  if (ok(r)) return 0;
  VKS_message(vak::MsgLevel::kError, "db_open_cursor Open Error (%d).\n", static_cast<int>(r));
  // The diagnostic belongs to the statement, so it is read before db_close_cursor frees it. When
  // the allocation itself failed there is no statement, and a null pointer is passed instead.
  const db_diag diag = db_get_diag_rec(connection, *handle != nullptr ? handle : nullptr, r);
  db_close_cursor(handle);
  if (stream != nullptr && db_stream_xerr(stream) != nullptr)
    db_record_stream_dbms_error(stream, diag);
  else
    db_record_dbms_error(connection, diag);
  return vak::VK_DBMS_ERROR;
}

// SQL_CLOSE ends a cursor that may still be open and has no effect when none is. The returned code
// is that of freeing the handle.
SQLRETURN dbcore::free_statement(SQLHSTMT handle) {
  SQLFreeStmt(handle, SQL_CLOSE);
  return SQLFreeHandle(SQL_HANDLE_STMT, handle);
}

// Closing twice does nothing the second time, because *handle is set to null after the free. That
// also lets error paths call it without knowing how far the open came.
void db_close_cursor(SQLHSTMT* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  dbcore::free_statement(*handle);
  *handle = nullptr;
}

// A failure comes back as the raw ODBC code, -1 for SQL_ERROR for example, not as a VK status, and
// nothing is recorded here. SQL_NTS means that sql must be terminated.
int db_odbc_prepare(db_stream*, SQLHSTMT* handle, const char* sql) {
  const SQLRETURN r = SQLPrepare(*handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  return ok(r) ? 0 : r;
}

// When the prepare fails the statement stays allocated in *handle and the caller must still close
// it. When the open fails *handle is already null.
int db_prepare_cursor(db_connection* connection, db_stream* stream, SQLHSTMT* handle, const char* sql) {
  if (const int r = db_open_cursor(connection, stream, handle); r != 0) return r;
  return db_odbc_prepare(stream, handle, sql);
}

// A nonzero execute runs the statement first; DB_EXEC_FETCH then reads rows, so execute 0 with
// that mode reads on from a cursor that already ran. In DB_EXEC_ARRAY n is the number of parameter
// rows, in DB_EXEC_FETCH the size of the row block.
int db_odbc_execute_stmt(db_connection* connection, SQLHSTMT* handle, int execute, int n, int32_t* row_count,
                         int mode) {
  int result = 0;
  if (execute) {
    SQLULEN processed = 0;
    if (mode == DB_EXEC_ARRAY) {
      // An empty array is a success that runs nothing: it returns ahead of the commit at the end
      // and leaves *row_count as the caller set it.
      if (n <= 0) return 0;
      if (n > 1) {
        struct Step {
          SQLINTEGER attribute;
          SQLPOINTER value;
          const char* message;
        };
        // With n = 500 each bound parameter is read as a column of 500 values. All three
        // attributes must be accepted before SQLExecute; the first refusal returns with nothing
        // run.
        const Step steps[] = {
            {SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN),
             "db_odbc_execute_stmt:: SQLSetStmtOption failed for (%d)\n"},
            {SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(n)),
             "db_odbc_execute_stmt:: SQLSetStmtAttr failed for (%d)\n"},
            {SQL_ATTR_PARAMS_PROCESSED_PTR, &processed,
             "db_odbc_execute_stmt:: SQLSetStmtAttr failed for (%d)\n"},
        };
        for (const Step& step : steps) {
          const SQLRETURN r = SQLSetStmtAttr(*handle, step.attribute, step.value, 0);
          if (!ok(r)) {
            record_with_message(connection, handle, r, format(step.message, r));
            return vak::VK_DBMS_ERROR;
          }
        }
      }
    }
    const SQLRETURN r = SQLExecute(*handle);
    // The processed counter lives in this call: the driver must not keep its
    // address. Unset only after the diagnostic was read (any call on the
    // handle clears it).
    struct ForgetCounter {
      SQLHSTMT h;
      // Set only when the steps above gave the driver the address, that is for an array of two
      // rows or more. The destructor covers each way out of this block, the early returns
      // included.
      bool armed;
      ~ForgetCounter() {
        if (armed) SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
      }
    } forget{*handle, mode == DB_EXEC_ARRAY && n > 1};
    if (!ok(r)) {
      // An array runs as one statement: when it fails no row of it stays,
      // whatever the driver's processed counter says, so nothing is reported
      // as done.
      if (row_count != nullptr && mode == DB_EXEC_ARRAY) *row_count = 0;
      db_diag diag = db_get_diag_rec(connection, handle, r);
      const char* tested = db_tested_state(diag.sqlstate);
      struct Mapping {
        const char* state;
        int status;
      };
      // These states return a status of their own before db_record_dbms_error is reached, so a
      // caller can tell an existing table, say, from a general failure. The first match wins.
      static constexpr Mapping kImmediate[] = {
          {sqlstate::kOdbcColumnNotFound, vak::VK_ATTR_NOEXIST},
          {sqlstate::kOdbcSyntaxError, vak::VK_INVALID_SQL},
          {sqlstate::kSyntaxErrorOrAccessRule, vak::VK_NO_PERMISSIONS},
          {sqlstate::kOdbcTableNotFound, vak::VK_TABLE_NOEXIST},
          {sqlstate::kOdbcTableExists, vak::VK_TABLE_EXISTS},
          {sqlstate::kOdbcIndexExists, vak::VK_INDEX_EXISTS},
      };
      for (const Mapping& m : kImmediate)
        if (std::strcmp(tested, m.state) == 0) return m.status;
      if (r == SQL_INVALID_HANDLE) {
        diag.native = 112;
        dbcore::copy_text(diag.message, format("db_odbc_execute_stmt::Invalid ODBC handle (%d)\n", r));
      } else if (r == SQL_NO_DATA) {
        // SQL_NO_DATA from SQLExecute counts as a failure here. ODBC 3 drivers give it for a
        // searched update or delete that touches no row.
        diag.native = 110;
        dbcore::copy_text(diag.message, format("db_odbc_execute_stmt::No data found (%d)\n", r));
      }
      db_record_dbms_error(connection, diag);
      return vak::VK_DBMS_ERROR;
    }
    if (mode == DB_EXEC_ARRAY && row_count != nullptr) *row_count = n;
  }
  if (mode == DB_EXEC_FETCH) {
    if (n > 1) {
      if (!ok(SQLSetStmtAttr(*handle, SQL_ATTR_ROW_ARRAY_SIZE,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(n)), 0)))
        return vak::VK_DBMS_ERROR;
      SQLULEN fetched = 0;
      // The last block may be short: with n = 100 and 30 rows left, this call reports 30 and
      // returns 0, and the next one reports 0 with DB_NO_MORE_ROWS.
      const SQLRETURN r = fetch_block(*handle, n, &fetched);
      if (ok(r)) {
        if (row_count != nullptr) *row_count = static_cast<int32_t>(fetched);
      } else if (r == SQL_NO_DATA) {
        if (row_count != nullptr) *row_count = 0;
        result = DB_NO_MORE_ROWS;
      } else {
        record_with_message(connection, handle, r,
                            format("db_odbc_execute_stmt::SQLExtendedFetch failed for (%d) \n", r));
        result = vak::VK_DBMS_ERROR;
      }
    } else {
      const SQLRETURN r = SQLFetch(*handle);
      if (ok(r)) {
        if (row_count != nullptr) *row_count = 1;
      } else if (r == SQL_NO_DATA) {
        result = DB_NO_MORE_ROWS;
      } else {
        record_with_message(connection, handle, r,
                            format("db_odbc_execute_stmt:: SQLFetch failed for (%d) \n", r));
        result = vak::VK_DBMS_ERROR;
      }
    }
  }
  // The committing modes commit outside a user transaction (or a unit)
  // only: a read or a step inside one never commits the client's work.
  if (mode != DB_EXEC_NO_COMMIT && DB_trans_def_start(connection) != 0) result = vak::VK_DBMS_ERROR;
  // A failed commit has by now replaced what the fetch left in result, DB_NO_MORE_ROWS included.
  return result;
}

int db_odbc_execute_fetch(db_connection* connection, SQLHSTMT* handle, int execute, int n,
                          int32_t* row_count) {
  return db_odbc_execute_stmt(connection, handle, execute, n, row_count, DB_EXEC_FETCH);
}

int db_odbc_execute(db_connection* connection, SQLHSTMT* handle, int n, int mode) {
  // The count is needed only as a place to write to; callers of this form get the status alone.
  int32_t row_count = 0;
  return db_odbc_execute_stmt(connection, handle, 1, n, &row_count, mode);
}

// Reads on from a statement that already ran, without a commit and without recording a diagnostic.
// *row_count is set on success and, to 0, at the end of the rows; a failure leaves it alone.
int db_odbc_fetch_rows(SQLHSTMT* handle, int n, int32_t* row_count) {
  SQLRETURN r;
  if (n > 1) {
    if (!ok(SQLSetStmtAttr(*handle, SQL_ATTR_ROW_ARRAY_SIZE,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(n)), 0)))
      return vak::VK_DBMS_ERROR;
    SQLULEN fetched = 0;
    r = fetch_block(*handle, n, &fetched);
    if (ok(r) && row_count != nullptr) *row_count = static_cast<int32_t>(fetched);
  } else {
    r = SQLFetch(*handle);
    if (ok(r) && row_count != nullptr) *row_count = 1;
  }
  if (ok(r)) return 0;
  if (r == SQL_NO_DATA) {
    if (row_count != nullptr) *row_count = 0;
    return DB_NO_MORE_ROWS;
  }
  return vak::VK_DBMS_ERROR;
}
