// Shared steps of the query set-up.
#pragma once

#include <cstdint>

struct db_stream;
struct LAYER;
struct db_registration_lookup;  // a caller's lookup of a registration (dbcore/connection.h)

// 0 when the layer's table is one of the stream's queried tables; -24.
int db_stream_check_layer_table(db_stream* stream, const LAYER* layer);
// Sets or checks the stream's layer from the tables the spatial filters
// name. 0; -24 another layer; -77 load-only; -17 filters without a layer;
// the lookup's codes.
int db_stream_resolve_filter_layers(db_stream* stream);
// Finds the raster column among the requested columns of the queried
// tables and stores it in the stream (name, id, table, position); nothing
// when no requested column names one. 0; -25 without the privilege (a
// PRIVILEGE_MASK bit); -247 for the raster columns of two tables; the
// raster column read's codes. A table text may carry an alias
// (dbcore/table_text.h); a column written with it is its table's.
// registrations, when given, holds the caller's lookup of each table (in
// the order of tables); without it each table is looked up here.
int db_stream_find_raster_column(db_stream* stream, int column_count, char* const* columns, int table_count,
                                 char* const* tables, int32_t privilege,
                                 const db_registration_lookup* registrations = nullptr);
