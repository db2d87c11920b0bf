// Describing a table with its layer's spatial column and its raster column
// marked: the database core's column description, then the catalogue's
// marks.
#pragma once

#include <cstdint>

struct db_connection;
struct db_stream;
struct REGISTRATION;
struct COLUMN_DEF;

// The columns of [database:][owner.]table (owner: the connected user) as
// db_describe_table_columns gives them, then: with a registration holding a
// layer (object flag 4) the layer's spatial column marked; without one, a
// blob column named as the spatial column of a layer on the table becomes
// VK_SHAPE; with a registration holding a raster column (0x40) that column
// becomes VK_RASTER. The arrays are handed out whatever the result (the
// caller frees them). 0, the describe's codes, or the first failure of the
// marks.
int db_describe_table(db_connection* connection, db_stream* stream, const REGISTRATION* registration,
                      const char* table, int16_t* count, COLUMN_DEF** columns, int32_t** buffer_lengths,
                      int16_t** c_types);
// Marks the table's spatial column: the first blob (6), shape (8) or
// geometry-typed (20..31) column that a cached layer of the table has as
// its spatial column, else the one LAYERS names; a blob or shape column
// becomes VK_SHAPE, and the column's size and digits become 0. 0, -51.
int db_table_describe_spatial_column(db_connection* connection, int16_t count, COLUMN_DEF* columns,
                                     const char* table);
// Marks the table's raster column (an integer column) as VK_RASTER with
// size and digits 0. 0, or the failure of reading the raster column.
int db_table_describe_raster_column(db_connection* connection, int16_t count, COLUMN_DEF* columns,
                                    const char* table);
