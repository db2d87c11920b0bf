// Walking a block-fetched scan: the first block comes with the execution,
// later ones when the rows in hand are used up; a block of no rows ends the
// scan like the driver's "no more rows".
#include "dbcore/block_scan.h"

#include "dbcore/errors.h"
#include "svrsys/status.h"

void db_block_scan::close() {
  db_close_cursor(&stmt);
  open = false;
  at_end = false;
  left = 0;
  at = 0;
}

int db_block_scan_execute(db_connection* connection, db_block_scan* scan, int32_t block) {
  int32_t rows = 0;
  const int r = db_odbc_execute_fetch(connection, &scan->stmt, 1, block, &rows);
  if (r != 0 && r != DB_NO_MORE_ROWS) {
    db_xerr_default_dbms_error(connection);
    return vak::VK_DBMS_ERROR;
  }
  scan->open = true;
  scan->at_end = r == DB_NO_MORE_ROWS;
  scan->left = r == 0 ? rows : 0;
  scan->at = 0;
  return 0;
}

int db_block_scan_next(db_connection* connection, db_block_scan* scan, int32_t block) {
  if (scan->left == 0 && !scan->at_end) {
    int32_t rows = 0;
    const int r = db_odbc_fetch_rows(&scan->stmt, block, &rows);
    if (r == DB_NO_MORE_ROWS || (r == 0 && rows == 0)) {
      scan->at_end = true;
    } else if (r != 0) {
      db_record_dbms_error(connection, db_get_diag_rec(connection, &scan->stmt, r));
      return vak::VK_DBMS_ERROR;
    } else {
      scan->left = rows;
      scan->at = 0;
    }
  }
  if (scan->left == 0) return vak::VK_FINISHED;
  --scan->left;
  return scan->at++;
}
