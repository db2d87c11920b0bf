// The db_cli statement record: positional binding, block execution and
// fetch. Its operations keep the last diagnostic in the record itself; a
// success with information counts as a failure here.
#include <cstdio>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "internal.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

namespace {

// db_cli_error must come first, because the debug line prints the native code, state and message
// from the record.
int fail(db_cli* cli, const char* operation) {
  db_cli_error(cli);
  VKS_print_debug(stderr, "%s: %d, %s\n%s: %s\n", operation, cli->native, cli->sqlstate, operation,
                  cli->message);
  return vak::VK_DBMS_ERROR;
}

// A null name goes to the driver with length 0 and leaves that part of the search unrestricted;
// other names are read up to their terminating zero.
SQLSMALLINT name_length(const char* name) { return name != nullptr ? SQL_NTS : 0; }

// ODBC declares its input texts without const; the cast is for calls that just read them.
SQLCHAR* as_sql(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

}  // namespace

// Overwrites the whole record without releasing a statement, so one still held must go through
// db_cli_free first.
void db_cli_init(db_connection* connection, db_cli* cli) {
  *cli = db_cli{};
  cli->connection = connection;
  cli->hdbc = connection != nullptr ? connection->hdbc : nullptr;
  // ODBC leaves the diagnostic of a failed statement allocation on the connection handle, so the
  // kind stays SQL_HANDLE_DBC until a statement exists.
  cli->handle_kind = SQL_HANDLE_DBC;
  cli->string_indicator = SQL_NTS;
}

// Clears the record's own counters and flags; the statement handle and what the driver has bound
// on it stay.
void db_cli_reset(db_cli* cli) {
  cli->parameter_number = 0;
  cli->column_number = 0;
  cli->rows_fetched = 0;
  cli->default_column_indicator = 0;
  cli->default_parameter_indicator = 0;
  cli->string_indicator = SQL_NTS;
  cli->prepared = 0;
}

int db_cli_allocate(db_cli* cli) {
  if (cli->hstmt != nullptr) return 0;
  db_connection_settle_reads(cli->connection);
  const SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, cli->hdbc, &cli->hstmt);
  if (r == SQL_SUCCESS) {
    cli->handle_kind = SQL_HANDLE_STMT;
    return 0;
  }
  cli->hstmt = nullptr;
  db_cli_error(cli);
  VKS_print_debug(stderr, "db_cli_allocate: %d, %s\ndb_cli_allocate: %s\n", cli->native, cli->sqlstate,
                  cli->message);
  // The driver's raw result is returned, such as -1 for SQL_ERROR, not a VK_ code.
  return r;
}

// Allocates the statement when there is none, so db_cli_init is enough preparation.
int db_cli_prepare(db_cli* cli, const char* sql) {
  if (const int r = db_cli_allocate(cli); r != 0) return r;
  cli->handle_kind = SQL_HANDLE_STMT;
  SQLRETURN r = SQLPrepare(cli->hstmt, as_sql(sql), SQL_NTS);
  // The driver defers preparing to the first execution. Asking for the
  // result's shape makes the server parse the text now, so that a missing
  // table or column is reported by the prepare as callers expect.
  if (r == SQL_SUCCESS) {
    SQLSMALLINT columns = 0;
    r = SQLNumResultCols(cli->hstmt, &columns);
  }
  if (r != SQL_SUCCESS) {
    db_cli_error(cli);
    // A missing column also ends as VK_DBMS_ERROR; its state can be read from the record.
    return std::strcmp(db_tested_state(cli->sqlstate), sqlstate::kOdbcTableNotFound) == 0
               ? vak::VK_TABLE_NOEXIST
               : vak::VK_DBMS_ERROR;
  }
  cli->prepared = 1;
  return 0;
}

int db_cli_is_prepared(const db_cli* cli) { return cli->prepared; }

// Returns 1 when the position is taken and 0 when it is refused, the reverse of the 0 for success
// elsewhere. It stores n - 1 because the bind increments first: 3 stores 2, and the next binds go
// to 3 and 4.
int db_cli_set_bind_pos(db_cli* cli, int n) {
  if (n <= 0) return 0;
  cli->parameter_number = n - 1;
  return 1;
}

int db_cli_set_define_pos(db_cli* cli, int n) {
  if (n <= 0) return 0;
  cli->column_number = n - 1;
  return 1;
}

// The driver keeps the addresses of value and indicator and reads them at execution, so both must
// still be valid then.
int db_cli_bind_by_pos(db_cli* cli, int16_t c_type, int16_t sql_type, SQLULEN column_size, void* value,
                       SQLLEN buffer_length, SQLLEN* indicator) {
  // SQL_NTS makes the driver read a text up to its terminating zero. A caller passing NULL values
  // must bring its own indicator.
  if (indicator == nullptr)
    indicator = sql_type == SQL_CHAR || sql_type == SQL_VARCHAR ? &cli->string_indicator
                                                                : &cli->default_parameter_indicator;
  const auto number = static_cast<SQLUSMALLINT>(++cli->parameter_number);
  const SQLRETURN r = SQLBindParameter(cli->hstmt, number, SQL_PARAM_INPUT, c_type, sql_type, column_size, 0,
                                       value, buffer_length, indicator);
  return r == SQL_SUCCESS ? 0 : fail(cli, "db_cli_bind_by_pos");
}

// Columns without an indicator share one, which cannot tell which of them was NULL. For a block of
// n rows the driver fills n values and n indicators, so the caller must pass arrays of that size.
int db_cli_define_by_pos(db_cli* cli, int16_t c_type, void* value, SQLLEN buffer_length, SQLLEN* indicator) {
  if (indicator == nullptr) indicator = &cli->default_column_indicator;
  const auto number = static_cast<SQLUSMALLINT>(++cli->column_number);
  const SQLRETURN r = SQLBindCol(cli->hstmt, number, c_type, value, buffer_length, indicator);
  return r == SQL_SUCCESS ? 0 : fail(cli, "db_cli_define_by_pos");
}

int db_cli_describe_columns(db_cli* cli, const char* catalog, const char* schema, const char* table,
                            const char* column) {
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  const SQLRETURN r =
      SQLColumns(cli->hstmt, as_sql(catalog), name_length(catalog), as_sql(schema), name_length(schema),
                 as_sql(table), name_length(table), as_sql(column), name_length(column));
  return r == SQL_SUCCESS ? 0 : fail(cli, "db_cli_describe_columns");
}

// With n of 1 or less the row array size is left as it is, which is one row on a new statement.
int db_cli_execute_stmt(db_cli* cli, int n) {
  if (n > 1) {
    SQLRETURN r = SQLSetStmtAttr(cli->hstmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(n)), 0);
    // The driver writes the row count into the record at each fetch, so the record must not move
    // while the statement is in use.
    if (r == SQL_SUCCESS) r = SQLSetStmtAttr(cli->hstmt, SQL_ATTR_ROWS_FETCHED_PTR, &cli->rows_fetched, 0);
    if (r != SQL_SUCCESS) return fail(cli, "db_cli_execute_stmt:SQLSetStmtAttr");
  }
  const SQLRETURN r = SQLExecute(cli->hstmt);
  return r == SQL_SUCCESS ? 0 : fail(cli, "db_cli_execute_stmt");
}

// A short last block is still a success: with blocks of 100 and 3 rows left, it returns 0 and
// rows_fetched is 3. A value cut to its buffer comes as success with information and so fails the
// fetch.
int db_cli_fetch(db_cli* cli) {
  cli->column_number = 0;
  const SQLRETURN r = SQLFetchScroll(cli->hstmt, SQL_FETCH_NEXT, 0);
  if (r == SQL_NO_DATA) return vak::VK_FINISHED;
  if (r == SQL_SUCCESS) return 0;
  return fail(cli, "db_cli_fetch");
}

int db_cli_close(db_cli* cli) {
  const SQLRETURN r = SQLFreeStmt(cli->hstmt, SQL_CLOSE);
  if (r == SQL_SUCCESS) {
    db_cli_reset(cli);
    return 0;
  }
  db_cli_error(cli);
  return vak::VK_DBMS_ERROR;
}

// If the release fails the handle is kept, so a later call can try again; without a handle nothing
// happens.
void db_cli_free(db_cli* cli) {
  if (cli->hstmt == nullptr) return;
  const SQLRETURN r = dbcore::free_statement(cli->hstmt);
  if (r != SQL_SUCCESS) {
    VKS_print_debug(stderr, "db_cli_free: %d\n", static_cast<int>(r));
    return;
  }
  cli->hstmt = nullptr;
  db_cli_reset(cli);
}

// A column that is not found returns VK_FINISHED from the fetch. *nullable is written only on
// success.
int db_column_is_nullable(db_connection* connection, const char* catalog, const char* schema,
                          const char* table, const char* column, int* nullable) {
  if (table == nullptr || column == nullptr || nullable == nullptr) return vak::VK_INVALID_POINTER;
  db_cli cli;
  db_cli_init(connection, &cli);
  // 2 is SQL_NULLABLE_UNKNOWN, so a value the driver leaves unset ends as VK_FAILURE.
  SQLSMALLINT value = 2;
  int result = db_cli_allocate(&cli);
  if (result == 0) result = db_cli_describe_columns(&cli, catalog, schema, table, column);
  // Column 11 of the SQLColumns result is NULLABLE: the position is stored as 10 and the define
  // raises it to 11.
  if (result == 0 && db_cli_set_define_pos(&cli, 11) == 1)
    result = db_cli_define_by_pos(&cli, SQL_C_SSHORT, &value, 0, nullptr);
  if (result == 0) result = db_cli_fetch(&cli);
  // Comes before the result is tested, so the failing paths release the statement too.
  db_cli_free(&cli);
  if (result != 0) return result;
  if (value == SQL_NULLABLE_UNKNOWN) return vak::VK_FAILURE;
  *nullable = value;
  return 0;
}
