// Raster columns: RASTER_COLUMNS rows (with their spatial reference, when
// they have one) read into RASTERCOLUMN records by id, by table and column,
// or with the connection's cursor, and the current user's rights on them.
//
// A record whose coordref has a description buffer receives the spatial
// reference (numbers, srid, srtext without trailing blanks; rounding and
// half units computed; its coordinate system and buffer stay). A raster
// column without a spatial reference comes back with coordref null: the
// caller keeps its own pointer to free it.
#pragma once

#include <cstdint>

struct db_connection;
struct db_stream;
struct RASTERCOLUMN;

// 0; -226 no such raster column; -25 the user may not select it; -51; -65.
int DB_rastercolumn_get_info_by_id(db_connection* connection, db_stream* stream, int32_t id,
                                   RASTERCOLUMN* out);
// By [database:][owner.]table (owner defaulting to user) and column (null or
// empty: the table's only raster column). 0; -65 for a missing or empty
// table or user, or no record; -226; -247 when no column is named and the
// table has two raster columns; -25; -51.
int DB_rastercolumn_get_info_by_name(db_connection* connection, db_stream* stream, const char* table,
                                     const char* column, const char* user, RASTERCOLUMN* out);
// The raster columns by id, one per call, with the connection's cursor.
// 0; -4 at the end; -25 for a row the user may not select (the listing goes
// on); -51.
int DB_rastercolumn_first(db_connection* connection, RASTERCOLUMN* out);
int DB_rastercolumn_next(db_connection* connection, RASTERCOLUMN* out);
// The user's rights on the raster column: 30 for its owner, else the
// rights held on both the user table and the block table. 0; -25 without
// select; an error of the permission reads.
int db_rastercolumn_check_access(db_connection* connection, const char* user, RASTERCOLUMN* column);
