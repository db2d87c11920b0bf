// Writes through a database stream on plain (not versioned) tables: insert
// streams (one prepared INSERT, the row buffer bound once, one execute a
// row), table updates under a where clause, and deletes by row id, by id
// list and by where clause.
//
// Shapes: a shape column is written through the layer's constructor
// ("VK_LineFromVak(?,?,<srid>)" and its kin) from well-known binary, and the
// shape's companion value goes into "<column>_vkx" when the table has that
// column (see dbcore/shape_store.h). The stream's running extent (plane
// units) grows by every shape written; the worker reads it before it closes
// the stream.
//
// Values: per column an indicator (1 NULL, otherwise a value) and a pointer
// to the value in the column type's form (COMPRESSED_FEATURE for a shape,
// VK_DATE for a date, BLOB_DATA for a blob, RASTERATTR for a raster).
//
// Inserts into a table registered as multiversion (object flag 8) go into
// its adds table, stamped with the stream's state (state id > 0; without a
// state -88). Its other edits go through the versioned paths (-88 here).
#pragma once

#include <cstdint>

#include "base/records.h"
#include "geometry/types.h"

struct db_stream;

// ---- Insert streams ------------------------------------------------------------

// Builds and prepares "INSERT INTO <table>  (<columns>) VALUES (?, ...)".
// registration may be null (a table that is not registered). With a state
// id > 0 and a multiversion registration the rows go into the adds table
// with VAK_STATE_ID = state id (the caller gives each row its row id, as
// for the base table). 0; -25 the layer does not grant insert; -37; -38;
// -1 no srid for the layer; -42 a name that is not a plain name; -88 a
// multiversion table without a state, or a state id for another table;
// -66 a registration without a plain row-id column; -51.
int DB_stream_init_insert_table(db_stream* stream, const char* table, const REGISTRATION* registration,
                                int32_t state_id, int16_t column_count, const char* const* column_names);
// Lays the row buffer out for the columns (types 1 to 9) and binds it, once
// per stream: a later call returns 0 and changes nothing. 0; -114; -12.
int DB_stream_init_array_insert(db_stream* stream, int16_t column_count, const COLUMN_DEF* column_defs,
                                int32_t flag);
// Inserts one row. commit asks for the connection's commit interval after
// the row; log_handle > 0 logs the inserted rows' ids into that log file:
// a row-id log (flag 2) or a layer log (flag 4) gets the row's value of the
// registered row-id column (the statement must list it, else -186; a NULL
// or non-positive id adds nothing), any other log 0.
// 0; -114; -51 (the statement is dropped); the log file's codes.
int DB_stream_execute_insert_table(db_stream* stream, const int16_t* null_flags, void* const* values,
                                   int32_t commit, int32_t log_handle);
// Inserts `count` rows all-or-nothing: when one fails none of them stays,
// *failed_row (may be null) names it and its code is returned.
int DB_stream_execute_insert_array(db_stream* stream, int32_t count, const int16_t* const* null_flags,
                                   void* const* const* values, int32_t log_handle, int32_t* failed_row);
// Buffered rows many to a statement. The rows of a buffer are gathered
// (each copied when it is added) and sent as one multi-row INSERT. Every
// row keeps the meaning it has inserted alone: when the statement fails the
// database undoes it whole, the rows then go in one at a time, and the first
// that fails is named by its index with its code; the rows before it are in
// (with their auto-log ids and envelopes), the rows after it are not.
// Nothing is committed here: the caller commits the rows that went in with
// DB_trans_auto_commit_rows.
//
// Whether the stream's rows can be gathered: its INSERT is prepared and
// bound (blob columns included). 1 or 0.
int DB_stream_insert_batch_possible(db_stream* stream);
// Rows that can still be added before the gathered ones must be sent: the
// statement's limits, and the rows left before the connection's commit
// interval commits, so that commits fall where the rows one by one make
// them. 0 when the stream cannot gather rows.
int32_t DB_stream_insert_batch_room(db_stream* stream);
// Rows gathered and not yet sent.
int32_t DB_stream_insert_batch_rows(db_stream* stream);
// Copies one row into the batch (log_handle as for
// DB_stream_execute_insert_table). A row that cannot be inserted (its shape
// cannot be converted, its extent not measured, -186 for the auto-log) is
// not added and its code is returned; -66 without room.
int DB_stream_insert_batch_add(db_stream* stream, const int16_t* null_flags, void* const* values,
                               int32_t log_handle);
// Sends the gathered rows and empties the batch. *inserted: the rows that
// went in; on a failure *failed_row is the failing row's index among the
// gathered ones, its code is returned and the statement is dropped (as a
// failed DB_stream_execute_insert_table drops it). 0; -51; the log's codes.
int DB_stream_insert_batch_execute(db_stream* stream, int32_t* inserted, int32_t* failed_row);
// The connection's commit interval after a buffer of rows.
int DB_stream_flush_buffered_inserts(db_stream* stream);
// Gives back the row buffers a large shape grew (its well-known binary and
// companion bytes) once the row is done; smaller ones stay for the next row.
// Every row binds its shape again before it runs, so nothing bound is left
// pointing at them.
void DB_stream_release_large_row_buffers(db_stream* stream);
// The new shape's envelope (system units) and the layer id, when the stream
// writes a shape and the row's shape is not NULL; otherwise nothing. 0.
int DB_envelope_get_insert(db_stream* stream, const int16_t* null_flags, void* const* values,
                           ENVELOPE* envelope_out, int32_t* layer_id_out);
// Grows the running extent by a plane envelope; an inside-out one (minx >
// maxx and miny > maxy) is ignored. 0.
int db_stream_merge_envelope(db_stream* stream, VK_ENVELOPE envelope);
// The running extent (plane units; empty is 2147483647, 2147483647, 0, 0).
VK_ENVELOPE db_stream_running_extent(db_stream* stream);
// The stream's layer record (as stored now, its reference the cache's) with
// its extent grown by the running extent, for the caller to store. 0; -1
// when nothing is to be written: no layer, the lookup failed, no row was
// written, or the rows lie strictly inside the layer's extent.
int DB_layer_update_extent(db_stream* stream, LAYER* out);

// ---- Table updates -----------------------------------------------------------

// Sets up "UPDATE <table> SET ... WHERE (<where>)". The where clause (may be
// null or empty: every row) is copied; it must be one statement (-42). The
// layer must grant update (4), else -25. 0; -37; -42; -88; -12.
int DB_stream_init_update_table(db_stream* stream, const char* table, int16_t column_count,
                                const char* const* column_names, const char* where_clause);
// Lays the row buffer out for the columns. 0; -114; -12.
int DB_stream_init_update_buffer(db_stream* stream, int16_t column_count, const COLUMN_DEF* column_defs);
// The rows of a table update's target that its where clause selects
// (every row without one), with or without a raster: for the first `room`
// of them, in row_column's order, their row_column values into ids and
// whether their raster column holds a raster (1) or not (0) into rasters,
// and how many were found (at most room) into *count. 0, -322 for a name
// that is not a plain identifier, or a code.
int DB_stream_update_raster_rows(db_stream* stream, const char* raster_column, const char* row_column,
                                 int32_t* ids, int32_t* rasters, int32_t room, int32_t* count);
// Runs the update with the row's values. A new shape is written to the rows
// that hold a shape and to those whose shape is NULL alike, in two
// statements; the running extent grows by the new shape once. 0; -1005 when
// no row was updated; -51; -114.
int DB_stream_execute_update_table(db_stream* stream, const int16_t* null_flags, void* const* values,
                                   int32_t log_handle);
// The system-unit envelope a table update touches: the rows under its where
// clause and the new shape (nothing without a shape column, or with no row
// and a NULL shape), and the layer id. 0 or a code.
int DB_envelope_get_update(db_stream* stream, const int16_t* null_flags, void* const* values,
                           ENVELOPE* envelope_out, int32_t* layer_id_out);
// The registered row id of the row whose `column` holds `value`: 0 with the
// id (0 when no row matches); -51 for a failure of the query (recorded);
// -37 when the table is not registered with a row-id column.
int db_get_fid_by_rowid(db_stream* stream, const char* column, int32_t value, int32_t* row_id);

// ---- Row updates ----------------------------------------------------------------

// Sets up keyed updates of single rows of a registered table: the last
// value of every row is the row id (row_id -1 names that column the row
// column). The layer must grant update (4). 0; -169 without a registered
// row-id column; -88 multiversion; -322; the lookups' codes.
int DB_stream_init_set_row(db_stream* stream, const REGISTRATION* registration, int32_t row_id,
                           int16_t column_count, const char* const* column_names);
// Updates the row whose row column (row_column, or the registered row-id
// column when null or empty) equals the row's last value. A NULL shape
// leaves the shape column out. 0; -1005 when no row matched; -114; -51.
int DB_stream_execute_update_row(db_stream* stream, const int16_t* null_flags, void* const* values,
                                 int32_t has_rowid_column, const char* row_column, int32_t log_handle);

// The plane envelope of the row a row update replaces (the row whose
// row_column, or the registered row-id column, equals row_id_value) and the
// layer id; nothing without a shape column. null_flags and count are not
// used. 0 or a code.
int DB_envelope_get_rows_update(db_stream* stream, const int16_t* null_flags, VK_ENVELOPE* envelope_out,
                                int32_t count, int32_t row_id_value, const char* row_column,
                                int32_t* layer_id_out);
// The system-unit envelope of a row update: the old row's plane envelope
// converted and widened by the new shape's (an empty old envelope gives the
// new shape's alone; nothing with a NULL shape too). 0 or a code.
int DB_envelope_readjust(db_stream* stream, const int16_t* null_flags, void* const* values,
                         VK_ENVELOPE old_envelope, ENVELOPE* envelope_out);

// ---- Deletes --------------------------------------------------------------------

// Deletes the row whose row column (the registered row-id column) equals
// row_id, then the raster it refers to. 0; -22 when no row matched; -88; -51.
int DB_stream_delete_row(db_stream* stream, const REGISTRATION* registration, int32_t row_id);
// Deletes the rows that where_clause selects: every row when it is blank or
// only "where". The clause runs as given, but must be one statement (-42).
// Commits on success. 0; -1002 when no row was deleted; -51.
int DB_stream_delete_where(db_stream* stream, const char* table, const char* where_clause);
// Deletes the rows whose row column is in ids, 150 ids a statement. 0;
// -1002 when no statement deleted a row; -88; -51.
int DB_stream_delete_by_ids(db_stream* stream, const REGISTRATION* registration, const int32_t* ids,
                            int32_t count);
// The system-unit envelope of the row a delete removes and its layer id.
// 0; -22 when the row has no envelope; the lookups' codes.
int DB_envelope_get_delete(db_stream* stream, const REGISTRATION* registration, int32_t row_id,
                           ENVELOPE* envelope_out, int32_t* layer_id_out);
// The system-unit envelope of the rows of an id list (150 ids a query);
// empty (2147483647, 2147483647, 0, 0) when no row has a shape or the rows
// are identified by the spatial column. 0 or a code.
int DB_envelope_get_id_list(db_stream* stream, const REGISTRATION* registration, const LAYER* layer,
                            const int32_t* ids, int32_t count, ENVELOPE* envelope_out);
// The number of DELETE statements the last DB_stream_delete_by_ids ran.
int32_t db_stream_delete_statements(db_stream* stream);
