// Names of the tables made per layer and per raster column, qualified with
// the owner the catalogue records for the object ("owner.S5",
// "owner.VAK_RAS_3"); the bare name ("S5", "VAK_RAS_3") when the object
// cannot be read. Output buffers of at least 228 bytes.
#pragma once

#include <cstdint>

struct db_connection;
struct db_stream;

void db_s_table_name(db_connection* connection, db_stream* stream, int32_t layer_id, char* out);
void db_raster_table_name(db_connection* connection, db_stream* stream, int32_t rastercolumn_id, char* out);
void db_band_table_name(db_connection* connection, db_stream* stream, int32_t rastercolumn_id, char* out);
void db_aux_table_name(db_connection* connection, db_stream* stream, int32_t rastercolumn_id, char* out);
void db_block_table_name(db_connection* connection, db_stream* stream, int32_t rastercolumn_id, char* out);
