// A text column of the current row read whole, in pieces.
#include "dbcore/whole_text.h"

#include <sqlext.h>

SQLRETURN db_read_whole_text(SQLHSTMT statement, SQLUSMALLINT column, std::string* out, bool* is_null) {
  out->clear();
  *is_null = false;
  // Each piece leaves one byte to the driver's terminator.
  std::string piece(4096, '\0');
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN r = SQLGetData(statement, column, SQL_C_CHAR, piece.data(),
                                   static_cast<SQLLEN>(piece.size()), &indicator);
    if (r == SQL_NO_DATA) return SQL_SUCCESS;
    if (!SQL_SUCCEEDED(r)) return r;
    if (indicator == SQL_NULL_DATA) {
      *is_null = true;
      return SQL_SUCCESS;
    }
    if (r == SQL_SUCCESS) {
      out->append(piece.data(), static_cast<std::size_t>(indicator));
      return SQL_SUCCESS;
    }
    // Cut: this piece is full; the rest comes with the next call.
    out->append(piece.data(), piece.size() - 1);
  }
}
