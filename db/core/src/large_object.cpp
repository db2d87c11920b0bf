// Blob values: written from a bound buffer, read in pieces from the row.
#include "dbcore/lo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sqlext.h>

#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "svrsys/status.h"

namespace {

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The first piece asked for when the caller gave no buffer.
constexpr std::size_t kFirstPiece = 65536;

void failure(db_lo* lo, SQLRETURN r) {
  lo->cli.hstmt = lo->hstmt;
  lo->cli.handle_kind = SQL_HANDLE_STMT;
  db_cli_error(&lo->cli);
  lo->cli.hstmt = nullptr;
  (void)r;
}

// Grows the data buffer to at least want bytes; false when memory runs out
// (the old buffer stays the record's).
bool grow(db_lo* lo, std::size_t* capacity, std::size_t want) {
  if (want <= *capacity) return true;
  auto* bigger = static_cast<char*>(std::realloc(lo->data, want));
  if (bigger == nullptr) return false;
  lo->data = bigger;
  *capacity = want;
  return true;
}

int read_value(db_lo* lo) {
  std::size_t capacity = lo->data != nullptr && lo->length > 0 ? static_cast<std::size_t>(lo->length) : 0;
  std::size_t offset = 0;
  if (!grow(lo, &capacity, capacity > 0 ? capacity : kFirstPiece)) return vak::VK_OUT_OF_SVMEM;
  for (;;) {
    // One byte stays free for the terminator.
    if (capacity - offset < 2 && !grow(lo, &capacity, capacity * 2)) return vak::VK_OUT_OF_SVMEM;
    SQLLEN indicator = 0;
    const SQLLEN room = static_cast<SQLLEN>(capacity - offset - 1);
    const SQLRETURN r = SQLGetData(lo->hstmt, lo->column, SQL_C_BINARY, lo->data + offset, room, &indicator);
    if (r == SQL_NO_DATA) break;
    if (!ok(r)) {
      failure(lo, r);
      return r;
    }
    if (indicator == SQL_NULL_DATA) {
      lo->indicator = SQL_NULL_DATA;
      lo->data[0] = '\0';
      lo->size = lo->length = 0;
      return 0;
    }
    if (r == SQL_SUCCESS) {
      offset += static_cast<std::size_t>(indicator);
      break;
    }
    // A piece filled the room: the indicator tells what was left before it.
    offset += static_cast<std::size_t>(room);
    const std::size_t want =
        indicator != SQL_NO_TOTAL ? offset + static_cast<std::size_t>(indicator - room) + 1 : capacity * 2;
    if (!grow(lo, &capacity, want > capacity ? want : capacity * 2)) return vak::VK_OUT_OF_SVMEM;
  }
  if (offset > 0x7fffffff) return vak::VK_OUT_OF_SVMEM;
  lo->data[offset] = '\0';
  lo->indicator = static_cast<SQLLEN>(offset);
  lo->size = lo->length = static_cast<int32_t>(offset);
  return 0;
}

}  // namespace

db_lo* db_lo_alloc() {
  void* memory = std::calloc(1, sizeof(db_lo));
  return memory != nullptr ? new (memory) db_lo() : nullptr;
}

int db_lo_init(db_connection* connection, db_lo* lo, int mode) {
  db_cli_init(connection, &lo->cli);
  lo->hdbc = connection->hdbc;
  lo->open_mode = mode;
  lo->open = 0;
  return 0;
}

void db_lo_set_statement(db_lo* lo, SQLHSTMT statement, int column) {
  lo->hstmt = statement;
  lo->column = static_cast<SQLUSMALLINT>(column);
}

int db_lo_transfer(db_lo* lo, int mode) {
  lo->open = 1;
  if (mode == DB_LO_WRITE || mode == DB_LO_UPDATE) {
    if (lo->data == nullptr || lo->length == -1) {
      lo->indicator = SQL_NULL_DATA;
      lo->size = 0;
    } else {
      lo->indicator = lo->length;
      lo->size = lo->length;
    }
    return 0;
  }
  return read_value(lo);
}

int db_lo_bind_parameter(db_lo* lo) {
  const SQLULEN size = lo->indicator > 0 ? static_cast<SQLULEN>(lo->indicator) : 1;
  // An empty value still needs a buffer to point at.
  static char empty = 0;
  void* value = lo->data != nullptr ? lo->data : &empty;
  const SQLRETURN r =
      SQLBindParameter(lo->hstmt, lo->column, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, size, 0,
                       value, lo->indicator > 0 ? lo->indicator : 0, &lo->indicator);
  if (ok(r)) return 0;
  failure(lo, r);
  return r;
}

int db_lo_close(db_lo* lo) {
  lo->open = 0;
  return 0;
}

int db_lo_free(db_lo* lo, int free_data) {
  if (lo == nullptr) return 0;
  if (free_data) std::free(lo->data);
  lo->data = nullptr;
  db_cli_free(&lo->cli);
  lo->~db_lo();
  std::free(lo);
  return 0;
}
