// The database stream's query road: a stream is made, a client's layer query
// becomes one prepared SELECT, spatial filters narrow it (an envelope test in
// SQL bound to a search shape, then the exact test of every candidate row
// with the geometry library), and rows come back one at a time into the
// caller's value records.
//
// Calling order of a query: DB_stream_init, DB_stream_init_query_layer,
// DB_stream_describe_sql, DB_stream_set_spatial_constraints,
// DB_stream_execute_query, DB_stream_fetch_row until -4, DB_stream_close;
// DB_stream_free empties the stream for good and DB_stream_release deletes
// the record.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "dbdata/mv_query.h"

struct db_connection;
struct db_stream;
struct db_registration_lookup;  // a caller's lookup of a registration (dbcore/connection.h)
struct COMPRESSED_FEATURE;

// The ten stream settings of a connection, in this order.
enum db_stream_setting : int {
  DB_MINBUFSIZE = 0,
  DB_MAXBUFSIZE = 1,
  DB_MINBUFOBJECTS = 2,
  DB_MAXARRAYSIZE = 3,
  DB_ATTRBUFSIZE = 4,
  DB_SHAPEPTSBUFSIZE = 5,
  DB_BLOBBUFSIZE = 6,
  DB_SPARE_SETTING = 7,
  DB_STREAMPOOLSIZE = 8,
  DB_RASTERBUFSIZE = 9,
};
inline constexpr int kDbStreamSettings = 10;
// The largest MAXARRAYSIZE a stream keeps.
inline constexpr int32_t kDbMaxArraySize = 250;

// What DB_stream_init takes: the stream's name ("%d_%d" from the worker id
// and the stream id) and the connection's stream settings.
struct db_stream_settings {
  char name[16] = {};
  int32_t spec[kDbStreamSettings] = {};
};

// ---- The record --------------------------------------------------------------

// A new empty stream on the connection. 0; -65 without an output or a
// connection; -12. MAXARRAYSIZE is kept at most 250.
int DB_stream_init(db_stream** out, db_connection* connection, const char* user, db_stream_settings settings);
// Empties the stream for reuse: the query, its statements and buffers, the
// search envelope; commits the connection's pending work unless a user
// transaction is open. release_filters also lets the filters go; release_all
// also the remembered coordinate reference. Returns the stream.
db_stream* DB_stream_close(db_stream* stream, int release_filters, int release_all);
// DB_stream_close with both flags set.
db_stream* DB_stream_free(db_stream* stream);
// Frees and deletes a record made by DB_stream_init.
void DB_stream_release(db_stream* stream);
// 0; -66 unless 0 <= mode <= 3.
int DB_stream_set_operation_mode(db_stream* stream, int32_t mode);
int32_t DB_stream_get_operation_mode(const db_stream* stream);

// ---- The query -----------------------------------------------------------------

// Builds and prepares the stream's SELECT from the client's query
// description; log_file (may be null) restricts the rows to its ids,
// log_layer is that log file's layer (may be null). Clears the search
// envelope. 0; -259; -24; -133; -17; -25; -77; -144; -169; -186; -42 (a
// where clause, column or by-clause that is not one statement); -322 (a
// table name that is not a plain name); -88 for a versioned read (not
// offered by this server yet); the lookups' and the prepare's codes.
// registrations, when given, holds the caller's lookup of each queried table
// (by its name without an alias, in the order of the query's tables): the
// build looks no registration of a queried table up again. Without it each
// table is looked up once here.
int DB_stream_init_query_layer(db_stream* stream, const VK_QUERYINFO* info, MV_QUERY* mv,
                               const LOGFILE* log_file, LAYER* log_layer,
                               const db_registration_lookup* registrations = nullptr);

// Stores the filters (not copied: the caller keeps them until the stream is
// closed with release_filters or new filters are set), the search envelope
// in system units and the exact-test flag. The envelope becomes the SQL
// pre-filter unless it is inside-out or covers the reference extent (95%).
// 0; -1008 (a filter of method 1, stored all the same); -186; -24; -17; the
// lookups' codes.
int DB_stream_set_spatial_constraints(db_stream* stream, int16_t filter_count, VK_FILTER* filters,
                                      int32_t minx, int32_t miny, int32_t maxx, int32_t maxy, int32_t exact);
// Gives the stream a raster constraint (the stream owns it from now on and
// frees the one it held) and the tile column and row offsets. 0.
int DB_stream_set_raster_constraint(db_stream* stream, RASCONSTRAINT* constraint, int32_t column_offset,
                                    int32_t row_offset);
// Whether the server keeps only the rows the filters that must hold can
// pass (on, as every DB_stream_set_spatial_constraints leaves it): each such
// filter's own test goes into the statement beside the search envelope,
// with or without one (db/data/README.md). Off, every row the envelope
// test keeps reaches the exact test. 0; -65.
int DB_stream_set_filter_preselection(db_stream* stream, int32_t on);
// Makes the search envelope inactive (its values stay). Returns the stream.
db_stream* DB_reset_search_query(db_stream* stream);

// Prepares a statement text on the stream's query statement. 0; -37, -25,
// -38, -42 (the stream's error record untouched); -51 (recorded).
int DB_stream_prepare_sql(db_stream* stream, const char* sql, int ignored);
// Describes the prepared query's result columns (the hidden columns the
// stream adds are not counted). columns point into the stream (valid until
// close); layers, when asked for, is an array of count pointers (the
// stream's layer at its shape column, else null), also the stream's.
// 0; -12; the describe's codes.
int DB_stream_describe_sql(db_stream* stream, const REGISTRATION* registration, int16_t* count,
                           COLUMN_DEF** columns, LAYER*** layers);
// Sets up the execution. values holds one record per described column (the
// shape column's is a COMPRESSED_FEATURE; see VKS_allocate_row_pointers).
// With an active search envelope the statement is made and runs at the first
// fetch. A log handle > 0 turns auto-log on with that log file. 0 or a code
// (-57, -146, -186, -51, the log file's codes, ...).
int DB_stream_execute_query(db_stream* stream, int32_t log_handle, int32_t no_shape, void** values);

// The next row into the caller's records. Indicators: 1 NULL, 2 a value, 3
// for the shape column when the row repeats the feature the caller holds.
// filter_results (one word per filter) may be null. 0; -4 at the end.
int DB_stream_fetch_row(db_stream* stream, int32_t log_flag, void** values, int16_t* indicators,
                        int32_t* filter_results, int32_t* row_id);
// Whether the driver may read a query's next block of rows on a thread of
// its own while the fetch hands out the rows of the block before it (off
// for a new stream). The caller that allows it must let nothing else use
// the connection meanwhile without db_connection_settle_reads first; a
// stream that logs its rows, or whose block in hand still needs the
// driver, reads no block ahead. 0; -65.
int DB_stream_set_read_ahead(db_stream* stream, int32_t on);
// The next piece of at most max bytes of a blob column of the current row.
// 0; -65; -66 for a column that is not a blob of the row.
int DB_stream_get_blob_segment(db_stream* stream, int16_t column, int32_t max, int32_t* length, char* out);
// Adds the row id of every row the stream returns with the log flag set to
// the log file open under the handle (a write handle of the connection).
// 0; -24 when the log file's table is not the stream's; the log file's and
// the layer lookup's codes.
int DB_stream_set_auto_log(db_stream* stream, int32_t handle);

// -1, 0 or 1 as *a is below, equal to or above *b (sorting id lists).
int Comp(const void* a, const void* b);
