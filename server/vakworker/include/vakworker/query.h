// Query set-up and execution on a stream: a layer query (tables, columns, a
// where clause), a log-file query, a free SQL statement; the spatial filters
// with their analysis into one search envelope; the execute that starts the
// rows and loads the first buffer (vakworker/fetch.h sends them).
//
// After a successful set-up the stream is in mode 3, its rows come from the
// database (own_column_defs 1), `row` holds the described columns and
// `column_layers` / `column_layer_flags` the layer id and eflags of each shape
// column. A failed set-up keeps the database stream for the next query.
//
// Filters live from SetSpatialConstraints to the next successful one (which
// frees the previous array), to the stream's next query (QueryLayer,
// QueryLogfile, QueryWithInfo, PrepareSql: a new query starts unfiltered and
// its filters follow it) or to a close with reset. `no_match` is 1 when
// the analysis proves that no row can pass: the execute then runs nothing and
// the first buffer is an empty last one.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "protocol/channel.h"
#include "vakworker/server_handle.h"

// The plain query of a description: `stream_query_setup` without log file or
// layer; `own_column_defs` becomes 1 whatever the result.
int stream_query_layer(server_stream* stream, VK_QUERYINFO* info);
// The query restricted to the ids of the log file the description names.
int stream_query_logfile(server_stream* stream, VK_QUERYINFO* info);
// The common set-up: registration, SELECT, describe, row and buffer.
// -88 for a multiversion table read in a state (versioned reads are not
// served yet); the database layer's codes with the stream's xerr filled.
int stream_query_setup(server_stream* stream, VK_QUERYINFO* info, const LOGFILE* logfile, LAYER* layer);
// A free SQL statement, run as the connection's user and only described
// here: a statement that is not a SELECT answers 0 with no columns and runs
// at the execute. -307 for a shape result column.
int stream_prepare_sql(server_stream* stream, const char* sql);

// Checks and analyses the filters; on 0 the stream owns `filters`, on a
// failure the caller still does. Search order 1 (or a log-file query) leaves
// the search envelope empty; order 3 accepts filters of which none must pass
// (-127 with order 2). -138 a filter's coordinate reference is not its
// layer's; -321 a filtered layer without spatial index; -22 an id filter's
// row or shape is missing; -25 no select right on an id filter's table.
int stream_set_spatial_constraints(server_stream* stream, int16_t search_order, int16_t count,
                                   VK_FILTER* filters);
// Turns every id filter (type 2) into a shape filter holding the row's shape.
int stream_id_filters_resolve(server_stream* stream, int16_t count, VK_FILTER* filters);
// Frees the stream's filters; filter_count 0.
void stream_filters_free(server_stream* stream);
// A new query: the filters, the search envelope, no_match and the
// filter-results switch go, also in the database stream.
void stream_filters_drop(server_stream* stream);

// ExecuteSql: runs the stream's query (a statement without result columns
// is committed here). Writes nothing: the handler answers the code and, on
// 0 with *load_rows set, flushes the answer and loads the first buffer
// (`load_buffer` with first 1; a loading failure travels inside that
// buffer). -260 for a stream with no query set up; the execute's and the
// commit's codes, their detail in the stream's error record.
int stream_execute(server_stream* stream, bool* load_rows);
// SetLogFile: the log file (a handle this connection has open) that every
// row the stream returns goes into; with `log_only` the rows are logged, not
// sent. Both keep their values on a failure.
int stream_set_auto_log(server_stream* stream, int32_t handle, int32_t log_only);

// The query data a close lets go: the row, the filter results, the column
// layers. Used by stream_close and stream_free.
void stream_query_data_free(server_stream* stream);
