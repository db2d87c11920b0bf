// Streams: the rows of a query, an insert, an update or a delete.
//
// A stream is set up for one use (VK_stream_prepare_sql or VK_stream_query
// for reading, VK_stream_insert_table or VK_stream_update_table for writing),
// its columns are bound to the caller's buffers, and each VK_stream_execute
// runs the query or writes one row from the bound buffers; VK_stream_fetch
// fills them with the next row. VK_stream_close ends the use (the stream may
// be set up again); VK_stream_free ends the stream. Free a connection's
// streams before the connection.
//
// Threads: a stream shares its connection's guard (client/connection.h).
// Every call on it, also those that only read or bind, answers -111 while
// another thread's call on the connection or on any of its streams is in
// flight, and does nothing then. A stream whose connection was freed first
// answers -92 to every call; VK_stream_free then frees it all the same
// (rows still collected in buffered mode go with it, unsent).
//
// A bound value buffer holds, by column type:
//   1 SMALLINT int16; 2 INTEGER int32; 3 FLOAT float; 4 DOUBLE double;
//   5 STRING the text, room for the column's width plus the terminator (the
//     width is bytes: 4 a character of a database column, VK_LONGEST_TEXT
//     for unbounded text, so every value of the column fits);
//   6 BLOB a BLOB_DATA (int32 length, pointer to the bytes; on fetch a null
//     pointer gets a malloc'd area and a short one is grown with realloc:
//     the caller frees it; on input a length above the instance's largest
//     blob, VK_connection_get_max_blob_size, is refused with -66 before
//     any of the row goes out); 7 DATE a VK_DATE;
//   8 SHAPE a COMPRESSED_FEATURE. On input it holds the compressed shape
//     (VK_shape_prepare_for_insert). On fetch the caller's record receives
//     the compressed bytes exactly as stored, the shape uncompressed from
//     them (points, envelope) and, for an annotation layer, the annotation
//     with its text; its arrays and buffer are grown as needed and are the
//     caller's to free (VKS_comp_feature_free). It has z and measure arrays
//     only when the shape has z or measures (a layer with them also holds
//     shapes without). Its coordinate reference is
//     left as it was: it is the layer's (VK_layer_get_info_by_id).
// A bound indicator is 1 for NULL and 2 for a value; a column bound without
// an indicator always carries a value, and a column that is not bound is
// written as NULL.
//
// Writes in buffered mode (VK_stream_set_write_mode 1) collect rows and send
// them a buffer at a time; VK_stream_flush_buffered_writes sends the rest.
// A row the worker refuses inside a buffer (a failed check, a database
// error) leaves the rows before it in that buffer written (committed by the
// commit interval like any others); it and the rows after it in the buffer
// are dropped. The refusal becomes the stream's pending code, answered to
// the next execute that sends a buffer or to the flush; that buffer is not
// taken, so none of its rows are written.
//
// Results are 0 or a negative status; the worker's statuses pass through
// (after -51 the details are in VK_stream_get_ext_error).
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"

struct VK_STREAM;

int VK_stream_create(VK_CONNECTION* connection, VK_STREAM** stream);
// Sends what is still buffered, deletes the worker's stream and frees it
// (also when the worker's answer is a failure, which is returned, and with
// -92 when its connection is gone). -111 frees nothing: the stream stays
// for a later free.
int VK_stream_free(VK_STREAM* stream);
// Sends what is still buffered and ends the stream's use; `reset` also puts
// the write mode back to unbuffered.
int VK_stream_close(VK_STREAM* stream, int reset);

// Any SQL statement; a SELECT describes its result columns.
int VK_stream_prepare_sql(VK_STREAM* stream, const char* sql);
// SELECT `columns` FROM the construct's tables WHERE its clause: -37 when a
// table is missing.
int VK_stream_query(VK_STREAM* stream, int16_t count, const char* const* columns,
                    const VK_SQL_CONSTRUCT* construct);
// An SQL construct for `tables` tables (names of up to 193 bytes each), the
// names empty and no where clause; release with VK_sql_construct_free.
int VK_sql_construct_alloc(int32_t tables, VK_SQL_CONSTRUCT** construct);
// Sets the construct's table `index` (from 0) and its where clause (null:
// none): 0, -66 for an index outside or a name that does not fit.
int VK_sql_construct_set_table(VK_SQL_CONSTRUCT* construct, int32_t index, const char* table);
int VK_sql_construct_set_where(VK_SQL_CONSTRUCT* construct, const char* where);
void VK_sql_construct_free(VK_SQL_CONSTRUCT* construct);

// Inserts into `count` named columns of `table`.
int VK_stream_insert_table(VK_STREAM* stream, const char* table, int16_t count, const char* const* columns);
// Updates `count` named columns of the rows of `table` that `where` selects
// (null or empty: every row). Each execute sends one row of new values:
// -1005 when no row matched.
int VK_stream_update_table(VK_STREAM* stream, const char* table, int16_t count, const char* const* columns,
                           const char* where);
// Deletes the rows of `table` that `where` selects at once: -1002 when none
// matched.
int VK_stream_delete_from_table(VK_STREAM* stream, const char* table, const char* where);

// 1 buffered writes, 0 one row per request.
int VK_stream_set_write_mode(VK_STREAM* stream, int buffered);
int VK_stream_flush_buffered_writes(VK_STREAM* stream);
// Drops the rows collected in buffered mode without sending them (a load
// that is about to roll back must not have them sent by the stream's close
// or free afterwards). *discarded (may be null) gets their number. 0; -65.
int VKS_stream_discard_buffered_writes(VK_STREAM* stream, int32_t* discarded);

// The state the stream reads and writes (-2: the default state), the state
// its differences are taken against and the kind of difference.
int VK_stream_set_state(VK_STREAM* stream, int32_t state, int32_t difference_state, int32_t difference_type);

// Brings the DBMS's dimension table of `table` up to date after a load (a
// no-op answering 0 for this DBMS, kept for the loaders).
int VK_stream_update_sdodim_table(VK_STREAM* stream, const char* table);

// The stream's columns, once set up: their count and each one's definition
// (`column` from 1).
int VK_stream_num_result_columns(VK_STREAM* stream, int16_t* count);
int VK_stream_describe_column(VK_STREAM* stream, int16_t column, COLUMN_DEF* definition);

// Binds column `column` (from 1) to `value` and `indicator` (may be null).
// -66 for a column outside the stream's, -88 for a column type a binding
// cannot carry that way (a raster on output).
int VK_stream_bind_input_column(VK_STREAM* stream, int16_t column, void* value, int16_t* indicator);
int VK_stream_bind_output_column(VK_STREAM* stream, int16_t column, void* value, int16_t* indicator);

// Runs the prepared query, or writes one row from the bound buffers.
int VK_stream_execute(VK_STREAM* stream);

// ---- Spatial queries ----
// After VK_stream_query: the filters every row must satisfy (client/filters.h
// makes them and lists the methods). A new query, or a close with reset,
// drops them: set them again for each query.
//   search_order 1  rows are chosen by the exact test alone (no envelope
//                   pre-selection); 2 the database pre-selects the
//                   candidates by the filters' envelopes and by each
//                   must-hold filter's own test, never leaving out a row
//                   the exact test passes (at least one filter must have
//                   truth 1, else -127); 3 as 2, and filters that all have
//                   truth 0 are accepted (then without pre-selection).
//   filter_results  not 0: every row carries, per filter, the relation bit
//                   word of the filter's shape and the row's shape
//                   (geometry/relation.h), read with
//                   VK_stream_get_filter_results.
// A shape filter's shape is sent uncompressed with a copy of its coordinate
// reference that carries the coordinate system's text; the caller's filters
// are not changed and stay the caller's. 0; -65; -66 (a method outside 0..16,
// a name or relation code that does not fit, a search order outside 1..3, a
// stream without a query); the worker's codes: -138 a shape whose reference
// is not the layer's, -321 a layer without spatial index, -22 an id
// filter's row is missing, -127. A refused set leaves the stream without
// filters. -1008 is a warning: the filters are set, but a filter of method
// SM_ENVP_BY_GRID gives the database no pre-selection.
int VK_stream_set_spatial_constraints(VK_STREAM* stream, int16_t search_order, int32_t filter_results,
                                      int16_t count, const VK_FILTER* filters);
// Runs the query with its filters (VK_stream_execute does the same).
int VK_stream_execute_spatial_query(VK_STREAM* stream);
// The current row's filter results: *count gets the number of words (0 when
// the switch was off), and at most `room` of them are copied into `words`.
// -66 without a current row.
int VK_stream_get_filter_results(VK_STREAM* stream, int16_t room, int32_t* words, int16_t* count);
// The next row into the bound buffers: 0 a row, -4 no more rows.
int VK_stream_fetch(VK_STREAM* stream);
// The current row's value of an integer column (types 1 and 2): 0; -1004
// when it is NULL; -66 for another column type or no current row.
int VK_stream_get_integer(VK_STREAM* stream, int16_t column, int32_t* value);

// The stream's last DBMS failure (status 0 when none); after a row this
// library refused before sending it (-66 for a text longer than its column
// or a blob longer than the instance takes, -82, a shape or blob it cannot
// send), that refusal with a line naming the column, until the next write.
int VK_stream_get_ext_error(VK_STREAM* stream, VK_ERROR* error);
