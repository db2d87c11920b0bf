// A text column of the current row read whole from the driver, whatever its
// length: for texts the system reads for its own work (SQL of defaults and
// checks, names, messages), which no fixed buffer may cut.
#pragma once

#include <string>

#include <sql.h>

// Reads column `column` (1-based, not bound) of the statement's current row
// into *out; *is_null tells a NULL (out empty). SQL_SUCCESS, or the
// driver's failing result (its diagnostic left on the statement).
SQLRETURN db_read_whole_text(SQLHSTMT statement, SQLUSMALLINT column, std::string* out, bool* is_null);
