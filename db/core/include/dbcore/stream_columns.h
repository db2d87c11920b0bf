// Which columns of a stream are its layer's spatial column, its raster
// column and its table's registered row-id column, whatever qualification the
// client wrote; whether a column has one of the spatial types.
//
// Column names may be qualified as [database:][owner.]table.column. They are
// split with db_split_column_name, the stream's user being the default owner:
// a name with a table part always has an owner part and a database part (the
// connected one when none is written); a bare column name has neither.
#pragma once

#include <cstdint>

struct db_connection;
struct db_stream;
struct LAYER;
struct REGISTRATION;

// 1 when the name is the spatial column of the stream's layer (its column
// part equal, ignoring case, to the stream's non-empty spatial column) and,
// when it has a table part, its table and owner equal the stream's layer
// table and owner (ignoring case) and, when the stream also carries a
// database, the databases are equal. Otherwise 0.
int db_stream_is_shape_column(db_stream* stream, const char* name);
// The same test against the stream's raster column.
int db_stream_is_raster_column(db_stream* stream, const char* name);
// 1 when the column part, exactly as written, is the registered row-id
// column of the stream's layer table, and a qualified name names that table
// as in the shape test. `registration` is that table's registration as the
// query's set-up looked it up (nullptr when the table is not registered).
// 0 for an empty name, no registration or one without a row-id column.
int db_stream_is_rowid_column(db_stream* stream, const char* name, const REGISTRATION* registration);

// 1 when the catalog gives the column one of the twelve spatial types, 0
// when another type or none, -51 when the catalog query fails (nothing is
// recorded). A qualified name is looked up in its owner's table (the
// connected user's by default); a bare name matches any column of that name.
int db_column_is_spatial_type(db_connection* connection, const char* name);
