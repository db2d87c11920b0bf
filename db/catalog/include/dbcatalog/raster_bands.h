// Raster band rows in VAK_BND_<raster column id>: RASTERBAND records
// inserted, updated, read by id or with the connection's band cursor,
// counted and deleted with their tiles and auxiliary objects.
#pragma once

#include <cstdint>

struct db_connection;
struct db_stream;
struct RASTERBAND;

// Creation and modification dates are the current time. 0; -194 a band
// id, or a raster's sequence number, exists; -51 (rolled back).
int DB_rasterband_def_insert(db_connection* connection, const RASTERBAND* band);
// 0; -258 the sequence number is taken; -51 (rolled back).
int DB_rasterband_def_update(db_connection* connection, const RASTERBAND* band);
// 0; -233 no such band; a code (kept in the stream's error when given).
int DB_rasterband_get_info_by_id(db_connection* connection, db_stream* stream, int32_t rastercolumn_id,
                                 int32_t rasterband_id, RASTERBAND* out);
// The bands of a raster (raster id 0: of the whole column) in band-id
// order, one per call. 0; -4 at the end (the cursor is then closed).
int DB_rasterband_first(db_connection* connection, int32_t rastercolumn_id, int32_t raster_id,
                        RASTERBAND* out);
int DB_rasterband_next(db_connection* connection, int32_t rastercolumn_id, RASTERBAND* out);
// The largest band id, 0 for an empty table.
int DB_rasterband_get_max_id(db_connection* connection, int32_t rastercolumn_id, uint32_t* id);
// The bands of a raster (raster id 0 or less: of the column). 0, -37, -51.
int DB_rasterband_get_count(db_connection* connection, int32_t rastercolumn_id, int32_t raster_id,
                            int32_t* count);
// Deletes the band's tiles (every level, batch by batch), its auxiliary
// objects and its row. 0 or a code.
int DB_rasterband_def_delete(db_connection* connection, const RASTERBAND* band);
