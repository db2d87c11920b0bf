// Large column values (blobs) through the db_lo transfer record.
//
// Blobs are bytea values in the row itself (no server-side large objects):
// a value is written by binding the record's buffer as the column's
// parameter, and read from a fetched row in pieces with SQLGetData, growing
// the buffer to the value's size. A NULL value travels as the indicator
// SQL_NULL_DATA in both directions.
#pragma once

#include <cstdint>

#include <sql.h>

#include "dbcore/cli.h"

struct db_connection;

// Modes of db_lo_init and db_lo_transfer: 1 and 2 write, anything else reads.
inline constexpr int DB_LO_WRITE = 1;
inline constexpr int DB_LO_UPDATE = 2;
inline constexpr int DB_LO_READ = 3;

struct db_lo {
  db_cli cli;  // diagnostics of a failed transfer
  SQLHDBC hdbc = nullptr;
  SQLHSTMT hstmt = nullptr;  // the statement the value is bound on or fetched from
  SQLUSMALLINT column = 0;   // the value's parameter (write) or result column (read)
  SQLLEN indicator = 0;      // SQL_NULL_DATA: the value is NULL
  char* data = nullptr;      // malloc'ed; the caller's unless db_lo_free frees it
  int32_t length = 0;        // write: bytes; read: capacity before, bytes read after
  int32_t size = 0;          // write: bytes; read: the value's size
  int32_t size_indicator = 0;
  int32_t open_mode = 0;
  int32_t open = 0;            // set between transfer and close
  char column_name[128] = {};  // the column (table.column or bare), for messages
  int32_t column_name_indicator = 0;
};

// A zeroed record (malloc'ed; db_lo_free releases it). Null when memory runs out.
db_lo* db_lo_alloc();
// Prepares the record for the connection. 0.
int db_lo_init(db_connection* connection, db_lo* lo, int mode);
// Where the value is: the statement and its parameter (write) or result
// column (read) number.
void db_lo_set_statement(db_lo* lo, SQLHSTMT statement, int column);
// Write modes: the value becomes data/length, or NULL without data or with
// length -1; the caller then binds it with db_lo_bind_parameter. Read mode
// (on a fetched row): reads the whole value into data, growing the buffer
// (to size + 1) when it is too small, terminated after the bytes read.
// 0; -12; a CLI failure's result (diagnostic in lo->cli).
int db_lo_transfer(db_lo* lo, int mode);
// Binds the value as a binary parameter of the record's statement.
int db_lo_bind_parameter(db_lo* lo);
// Ends the transfer of one value. 0.
int db_lo_close(db_lo* lo);
// Releases the record, and its data when free_data is set. 0.
int db_lo_free(db_lo* lo, int free_data);
