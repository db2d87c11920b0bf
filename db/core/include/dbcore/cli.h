// Statements over the call-level interface: the db_cli record, raw statement
// handles and one-shot statements, and the ends of a transaction.
#pragma once

#include <cstdint>

#include <sql.h>
#include <sqlext.h>

struct db_connection;
struct db_stream;

// Record flag of the one-shot statements: keep a DBMS failure in the
// connection's extended-error record (and print it).
inline constexpr int DB_RECORD_ERROR = 1;
// Commit modes: 1 or 3 commit after a successful statement; 0 and 2 do not.
inline constexpr int DB_NO_COMMIT = 0;
inline constexpr int DB_COMMIT = 1;

// Execution modes of db_odbc_execute_stmt. The committing ones commit
// only outside a user transaction or a unit (dbcore/transaction.h).
inline constexpr int DB_EXEC_ARRAY = 7;      // parameter arrays, then commit
inline constexpr int DB_EXEC_FETCH = 5;      // execute, fetch a block, commit
inline constexpr int DB_EXEC_NO_COMMIT = 2;  // execute only
inline constexpr int DB_EXEC_COMMIT = 6;     // execute and commit

// Answers beside the status codes.
inline constexpr int DB_NO_DATA = 100;       // the statement affected no rows
inline constexpr int DB_NO_MORE_ROWS = 110;  // a block fetch found no row

struct db_cli {
  SQLHDBC hdbc = nullptr;
  SQLHSTMT hstmt = nullptr;
  int16_t handle_kind = 0;  // SQL_HANDLE_DBC (2) or SQL_HANDLE_STMT (3)
  int32_t parameter_number = 0;
  int32_t column_number = 0;
  SQLULEN rows_fetched = 0;  // written by the driver after a block execution
  SQLLEN default_column_indicator = 0;
  SQLLEN default_parameter_indicator = 0;
  SQLLEN string_indicator = SQL_NTS;
  int32_t native = 0;
  char message[512] = {};
  char sqlstate[6] = {};
  int32_t prepared = 0;
  db_connection* connection = nullptr;  // for the rollback after a lock failure
};

void db_cli_init(db_connection* connection, db_cli* cli);
void db_cli_reset(db_cli* cli);
int db_cli_allocate(db_cli* cli);
int db_cli_prepare(db_cli* cli, const char* sql);
int db_cli_is_prepared(const db_cli* cli);
int db_cli_set_bind_pos(db_cli* cli, int n);
int db_cli_set_define_pos(db_cli* cli, int n);
int db_cli_bind_by_pos(db_cli* cli, int16_t c_type, int16_t sql_type, SQLULEN column_size, void* value,
                       SQLLEN buffer_length, SQLLEN* indicator);
int db_cli_define_by_pos(db_cli* cli, int16_t c_type, void* value, SQLLEN buffer_length, SQLLEN* indicator);
int db_cli_describe_columns(db_cli* cli, const char* catalog, const char* schema, const char* table,
                            const char* column);
int db_cli_execute_stmt(db_cli* cli, int n);
int db_cli_fetch(db_cli* cli);
int db_cli_close(db_cli* cli);
void db_cli_free(db_cli* cli);
int db_column_is_nullable(db_connection* connection, const char* catalog, const char* schema,
                          const char* table, const char* column, int* nullable);

// Raw statement handles.
int db_open_cursor(db_connection* connection, db_stream* stream, SQLHSTMT* handle);
void db_close_cursor(SQLHSTMT* handle);
int db_odbc_prepare(db_stream* stream, SQLHSTMT* handle, const char* sql);
int db_prepare_cursor(db_connection* connection, db_stream* stream, SQLHSTMT* handle, const char* sql);
int db_odbc_execute_stmt(db_connection* connection, SQLHSTMT* handle, int execute, int n, int32_t* row_count,
                         int mode);
int db_odbc_execute_fetch(db_connection* connection, SQLHSTMT* handle, int execute, int n,
                          int32_t* row_count);
int db_odbc_execute(db_connection* connection, SQLHSTMT* handle, int n, int mode);
int db_odbc_fetch_rows(SQLHSTMT* handle, int n, int32_t* row_count);

// One-shot statements and the ends of the connection's transaction.
int db_execute_ddlsql(db_connection* connection, const char* sql, int record, int commit_mode);
// A GRANT or REVOKE as db_execute_ddlsql, its failure kept in the
// connection's extended-error record; one the server refuses for want of a
// right is -105. The server makes a grant its grantor may not pass on with
// a warning only (privilege not granted, 01007), and so a revoke of rights
// its revoker holds without the grant option (privilege not revoked, 01006):
// such a grant or revoke is refused, -105 with the server's text, so none
// that gave or took nothing (or less than asked) counts as done; the caller
// runs it in a unit (db_in_ddl_unit) to take back a part that was made.
int db_execute_grant(db_connection* connection, const char* sql, int commit_mode);
int db_odbc_execute_ddlsql(db_connection* connection, const char* sql, int record, int commit_mode);
int db_commit_ddlsql(db_connection* connection);
int db_rollback_ddlsql(db_connection* connection);
int db_commit_work(db_connection* connection);
int db_rollback_work(db_connection* connection);
