// The position of a scan whose rows the driver hands over a block at a time:
// the statement, and which rows of the block in hand are still to be given
// out. Each scan keeps its own column buffers, sized for `block` rows; this
// only walks them.
#pragma once

#include <cstdint>

#include "dbcore/cli.h"

struct db_connection;

struct db_block_scan {
  SQLHSTMT stmt = nullptr;
  bool open = false;    // executed, not closed
  bool at_end = false;  // the driver has no row beyond the block in hand
  int32_t left = 0;     // rows of the block in hand not yet given out
  int32_t at = 0;       // index in the block of the next row

  // Closes the statement and forgets the position.
  void close();
};

// Executes the prepared, bound statement and takes its first block of at
// most `block` rows: 0, or -51 with the DBMS error recorded.
int db_block_scan_execute(db_connection* connection, db_block_scan* scan, int32_t block);

// The index in the block of the next row (0 or more), fetching the next block
// when the one in hand is used up; -4 past the last row; -51 with the DBMS
// error recorded when a fetch fails. The caller closes the scan on a
// negative answer.
int db_block_scan_next(db_connection* connection, db_block_scan* scan, int32_t block);
