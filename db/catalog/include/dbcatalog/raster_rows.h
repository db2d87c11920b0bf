// Raster rows in VAK_RAS_<raster column id>: RASTER records inserted and
// read, the largest raster id, and a raster deleted with its bands, their
// tiles and their auxiliary objects.
#pragma once

#include <cstdint>

struct db_connection;
struct db_stream;
struct RASTER;

// 0; -234 the raster exists; -51 (rolled back).
int DB_raster_def_insert(db_connection* connection, const RASTER* raster);
// The same, the row marked as held by no row (raster_flags = raster_id, as
// the user table's guard marks a raster its row let go): a raster made for
// a row that is not stored yet. The mark goes with DB_raster_set_named in
// the row's own transaction, so a session that ends between the two
// leaves the raster marked.
int DB_raster_def_insert_unnamed(db_connection* connection, const RASTER* raster);
// Clears the raster's mark (raster_flags NULL); not committed. 0 or -51.
int DB_raster_set_named(db_connection* connection, int32_t rastercolumn_id, int32_t raster_id);
// Deletes the tiles of every band of the raster (batch by batch), then its
// bands' auxiliary objects, band rows and raster row. 0 or a code.
int DB_raster_def_delete(db_connection* connection, int32_t rastercolumn_id, int32_t raster_id);
// 0; -235 no such raster; a code.
int DB_raster_get_info_by_id(db_connection* connection, db_stream* stream, int32_t rastercolumn_id,
                             int32_t raster_id, RASTER* out);
// The largest raster id, 0 for an empty table.
int DB_raster_get_max_id(db_connection* connection, int32_t rastercolumn_id, uint32_t* id);
