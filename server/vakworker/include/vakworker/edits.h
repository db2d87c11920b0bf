// Writes through a stream: inserts (one row a request, or one stream buffer
// of rows a request in buffered mode), updates (by where clause, by row id,
// in an announced order) and deletes (by row id, by id list, by where
// clause), with the blobs that arrive beside the rows, the check of every
// received shape, the Auto Area lock of a plain layer, the commit rules and
// the process record's write counter.
//
// Invariants:
// - A buffered write answers the stream's pending code first; the client
//   sends its buffer only after a 0. A failure inside a buffer becomes the
//   pending code, the rows before it stay written, the rest of the buffer
//   and the blobs that follow it are read and dropped. Only commands that
//   clear the stream's error (set-ups, SetWriteMode) clear the pending code.
// - Every blob is read whole from the channel, whatever happens to the row:
//   an announced length outside 0..MAXBLOBSIZE, or more bytes than
//   announced, are drained and answered -66, so the channel stays in step.
// - The Auto Area lock of a row on a plain layer (registered, with a layer,
//   not multiversion, no row locking) is taken before the row is written and
//   dropped after its commit or failure; a conflict is -49, a full lock
//   table -50, and nothing of the row is written.
// - Outside a user transaction every inserted or updated row is committed
//   at once; inside one every AUTOCOMMIT writes. Deletes are committed by
//   the next transaction start. Buffered inserts that go in many rows to a
//   statement are the exception outside a user transaction: their rows are
//   committed every AUTOCOMMIT rows (at once with an interval of 0), at the
//   flush, and before the connection does anything else (any other command,
//   a row that goes in alone, a failure, the session's end). A failure
//   commits the rows before it and keeps out only the failing row and those
//   after it, as when every row was committed; a worker that dies loses at
//   most the rows since the last commit, none of them confirmed by a flush.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/connection.h"
#include "vakworker/server_handle.h"

struct VKS_BITMAP;

// The write part of a stream: its columns, the row they are decoded into,
// the blobs taken out of a buffer, and the tables already marked modified
// in the stream's state. Made by a set-up, freed with the stream's close.
struct stream_edit {
  stream_edit() = default;
  ~stream_edit();
  stream_edit(const stream_edit&) = delete;
  stream_edit& operator=(const stream_edit&) = delete;

  COLUMN_DEF* columns = nullptr;  // malloc'd by the column description
  LAYER** layers = nullptr;       // one per column, null for non-shape columns
  int16_t column_count = 0;
  std::vector<int32_t> layer_flags;  // the layer's eflags for a shape column, else 0
  ROW_POINTERS row{};
  std::vector<BLOB_DATA> blob_items;  // per column: blobs taken out of a buffer
  int32_t autolock_layer = 0;         // the layer of the Auto Area lock held now, 0 none
  // An insert stream's table and columns: the database layer lets a prepared
  // INSERT go when a row fails, and the next row prepares it again.
  std::string insert_table;
  std::vector<std::string> insert_columns;
  bool insert_prepared = false;
  // Whether the rows of the buffer being inserted wait for the commit
  // interval (outside a user transaction; see insert_load_settle).
  bool load_defers = false;
  // SetRow: the one row an update names (its row column and id; empty and
  // 0 for the other update set-ups).
  std::string set_row_column;
  int32_t set_row_id = 0;
};

// Frees the stream's write part (set-ups and closes call it).
void stream_edit_free(server_stream* stream);

// ---- Shared row transfer ---------------------------------------------------------

// Describes the table's columns into the stream's write part and makes the
// row. With rowid_last the last column becomes an integer column. 0, -12,
// the description's codes (the database record copied into the stream).
int stream_columns_prepare(server_stream* stream, const char* table, int16_t count, const char* const* names,
                           int32_t rowid_last);
// Reads one out-of-band row, reads its blobs and checks its shapes. 0 or a
// code; *has_blobs is 1 when the row had a blob, -1 when the row itself
// could not be read.
int out_of_band_row_read(CHANL_IO* channel, server_stream* stream, int32_t* has_blobs);
// Reads the row's blobs from column `first` on: for each present blob
// column an int32 length and the blob's segments. Blobs above BLOBMEM go
// through a temporary file. 0 or a code; the channel stays in step for
// every code but -10.
int row_blobs_read(CHANL_IO* channel, server_stream* stream, int16_t first);
// Frees the data of the row's blob values.
void row_blobs_free(server_stream* stream);
// Decompresses a received shape; an unverified one (entity bit 0x800) is
// verified, recompressed and decompressed again; an area that says it is
// verified is verified too, refused with -82 when it fails and recompressed
// only when its normal form differs; the fields that do not travel are
// computed. 0 or a code.
int received_shape_check(COMPRESSED_FEATURE* feature);
// Gives back the memory of a large received shape (its buffer and points)
// once its row is done with, so that one large row does not keep the
// worker large for the rest of its session.
void row_shapes_shrink(server_stream* stream);
// Takes the present blobs of the buffer's current row (from the buffer, or
// from the channel after it when they did not fit). *had_blobs is set when
// the row has one. 0 or a code.
int buffer_row_blobs_take(CHANL_IO* channel, server_stream* stream, int32_t* had_blobs);

// Records the stream's registration as modified in the stream's state, at
// most once per stream and state. 0 without a state or for a plain table.
int edit_mark_modified(server_stream* stream);
// Whether edit_mark_modified may still write to the database.
bool edit_mark_pending(const server_stream* stream);

// The Auto Area lock of the connection on the layer; a conflict rolls the
// update transaction back. 0, -49, -50, -66, -1.
int edit_autolock_add(server_stream* stream, int32_t layer_id, const ENVELOPE& area);
// Drops the lock taken by edit_autolock_add, when one is held.
void edit_autolock_drop(server_stream* stream);
// Whether rows of the registration take the Auto Area lock.
bool edit_takes_autolock(const REGISTRATION& registration);
// The registration the edit's checks looked up (the stream's record), as
// the one lookup a versioned edit's description (mv_query_build) takes:
// the table is not looked up again.
std::vector<db_registration_lookup> edit_registration_lookups(const server_stream* stream);

// Adds n to the features-written count of the process record.
void edit_count_written(server_stream* stream, int32_t n);
// The versioned-write checks of a multiversion table: the stream's state
// resolved and locked Auto Shared, and writable by the user (-187 without a
// state, -25, -191). The lock is released again on a refusal.
int edit_state_check(server_stream* stream);

// ---- Inserts -------------------------------------------------------------------------

// InsertTable: the registration (id 0 for a table without one), the row-id
// column appended when the registration keeps row ids and it is not named.
int insert_stream_init(server_stream* stream, const char* table, int16_t count, const char* const* names);
// Unbuffered ExecuteInsertTable: one out-of-band row and its blobs.
int insert_row_execute(CHANL_IO* channel, server_stream* stream);
// SetWriteMode: 1 buffered, any other value unbuffered. 0.
int stream_write_mode_set(server_stream* stream, int32_t mode);
// Commits the buffered-insert rows that wait for the commit interval
// outside a user transaction, when there are any. A failed commit (the rows
// are gone) becomes the pending code of the stream that put them in and the
// connection's error. 0 or -51.
int insert_load_settle(server_handle* handle);

// ---- Updates ---------------------------------------------------------------------------

// UpdateTable: count columns of the rows the where clause selects.
int update_stream_init(server_stream* stream, const char* table, int16_t count, const char* const* names,
                       const char* where);
// SetRow: the one row with this id.
int set_row_stream_init(server_stream* stream, const char* table, int32_t row_id, int16_t count,
                        const char* const* names);
// UpdateRow and UpdateOrdered: names holds count + 1 places, the last one
// empty; the table's row column takes it. ids (k of them) is the announced
// order of an ordered update (only a multiversion table holds rows to it).
int update_row_stream_init(server_stream* stream, const char* table, int16_t count, char** names);
int update_ordered_stream_init(server_stream* stream, const char* table, const int32_t* ids, int32_t k,
                               int16_t count, char** names);
// ExecuteUpdateTable and unbuffered ExecuteUpdateRow.
int execute_update_table(CHANL_IO* channel, server_stream* stream);
int execute_update_row(CHANL_IO* channel, server_stream* stream);

// ---- Deletes ---------------------------------------------------------------------------

int delete_row(server_stream* stream, const char* table, int32_t row_id);
int stream_delete_by_ids(server_stream* stream, const char* table, const int32_t* ids, int32_t count);
int stream_delete_where(server_stream* stream, const char* table, const char* where);

// The streaming paths (README, "Failure and reply"): they write to the
// client's channel themselves while they work.
namespace vak::worker::streaming {

// A buffered row whose raster column has a value is followed on the channel
// by its raster, after the blobs that follow the buffer, exactly as an
// unbuffered row's: the load's exchange, then the row's int32 code. The
// buffer carries no raster id of its own: the load makes the row's raster.
// Answers a raster row with its code; 0 or -10.
int buffer_raster_row_answer(CHANL_IO* channel, int code);
// Buffered ExecuteInsertTable (flush 0) and FlushBufferedWrites (flush 1).
int insert_buffer_execute(CHANL_IO* channel, server_stream* stream, int32_t flush);
// FlushBufferedWrites after the pending code: the final code.
int stream_flush_buffered_writes(CHANL_IO* channel, server_stream* stream);
// Buffered ExecuteUpdateRow and FlushBufferedWrites on an update stream.
int update_buffer_execute(CHANL_IO* channel, server_stream* stream);
// Takes the rest of the rows out of the stream buffer and reads and drops
// the blobs that follow it on the channel; the raster of a row that has one
// is refused with the stream's pending code (its load status and its row
// code). The last code of SB_get_row, or -10.
int buffer_rows_drain(CHANL_IO* channel, server_stream* stream);

}  // namespace vak::worker::streaming
