// Reading ahead: while the fetch hands out the rows of one block, a thread
// of the stream's own has the driver read the blocks after it into a ring
// of spare blocks, so that the server makes the next rows while this
// process tests the ones in hand. The driver asks the server for 1,000 rows
// at a time (kDbDriverFetchRows) and hands them out a block at a time: the
// ring holds as many blocks as cover that (within kMostAheadBytes), so the
// server's next 1,000 rows are asked for while the blocks before them are
// still being handed out.
//
// Invariants:
//   - Nothing but the thread uses the connection's driver handles while it
//     runs. Every other use waits for it first: the stream's own fetch of a
//     block, a fetch of another stream, statements made on the connection
//     (db_connection_settle_reads, which the connection's transaction ends,
//     statement allocations and close call, and the worker calls before
//     every command but the next buffer of rows).
//   - The thread reads on only while each block it read needs nothing more
//     from the driver: every value lies whole in the block (none is read
//     piece by piece from the driver's row, which the driver leaves for the
//     next block), and no numeric column holds a value whose text must be
//     read again. It stops after a block that does, so that the driver is
//     still on that block when the fetch reaches it, and after the last
//     block or a failed read.
//   - A stream reads ahead only when its caller allows it
//     (DB_stream_set_read_ahead) and it keeps no log of its rows (auto-log
//     writes beside the fetch).
//   - Blocks read ahead are handed out in the order they were read, and
//     stay the stream's until its fetch takes them or its fetch state is
//     released; a failure of a read is reported when the fetch reaches its
//     block, as a failure of that fetch, and dropped with it otherwise.
#pragma once

#include <sql.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "dbcore/errors.h"

struct db_stream;

// A block of rows read ahead: the block in hand's layout, and what its
// fetch returned.
struct db_spare_block {
  std::vector<unsigned char> attributes;
  std::vector<std::vector<SQLLEN>> indicators;  // per column
  std::vector<SQLUSMALLINT> row_status;
  SQLULEN fetched = 0;
  SQLRETURN result = SQL_SUCCESS;
  db_diag failure;      // of a failed fetch
  db_diag row_failure;  // why the driver could not give a row of the block
};

// A stream's reading ahead. `ring` holds `filled` blocks read from `head`
// on; the thread fills the slots after them. Guarded by `lock`, but for the
// slot the thread is filling and the statement, which are the thread's
// while it runs.
struct db_read_ahead {
  std::vector<db_spare_block> ring;
  size_t head = 0;
  size_t filled = 0;
  bool running = false;  // the thread reads on
  bool stop = false;     // asked to stop after the read in hand
  bool ended = false;    // a block it read was the last one (or failed)
  bool pinned = false;   // the last block read needs the driver still on it
  std::mutex lock;
  std::condition_variable changed;
  std::thread thread;
  ~db_read_ahead();
};

// Starts the thread when the stream may read ahead and the block in hand
// allows it (above), unless it runs.
void db_read_ahead_start(db_stream* stream);

// Puts the next block read ahead in hand: waits for its read, swaps it in,
// and gives the fetch's return and, when it failed, its diagnostic. false
// when no block was read ahead and none is being read (the caller fetches
// the next one itself).
bool db_read_ahead_take(db_stream* stream, SQLRETURN* result, db_diag* failure);

// Stops the thread after the read in hand; the blocks read stay for
// db_read_ahead_take.
void db_read_ahead_settle(db_stream* stream);

// Stops the thread and drops the blocks read.
void db_read_ahead_drop(db_stream* stream);

// Binds the block in hand again before the stream's own fetch, when reading
// ahead left the statement bound elsewhere. false when the driver refused.
bool db_read_ahead_rebind(db_stream* stream);
