// Raster tiles through a database stream: the stream's raster constraint,
// tile queries by level, band and window, single tile reads, tile inserts
// committed by volume, conflicting tiles hidden, and the raster id a row
// refers to.
//
// A stored tile (block_data) is a 4-byte little-endian length followed by
// that many bytes; a length that does not fit the fetched value is refused
// (-295) rather than handed on.
#pragma once

#include <cstdint>

#include "base/records.h"

struct db_stream;

// One tile handed out by DB_stream_fetch_tile: data points into the
// stream's buffer and stays valid until the next fetch.
struct db_tile {
  int32_t rasterband_id;
  int32_t band_types;
  int32_t row;
  int32_t column;
  int32_t level;
  const unsigned char* data;
  int32_t length;
  int32_t pixel_count;  // block width x block height
};

// Takes ownership of the constraint (freed with VKS_rasconstraint_free when
// replaced or when the stream goes) and the tile offsets that level-0 rows
// and columns lose. 0; -65.
int DB_stream_set_raster_constraint(db_stream* stream, RASCONSTRAINT* constraint, int32_t column_offset,
                                    int32_t row_offset);

// Builds and prepares the tile query of the stream's raster column. 0; -226
// without a raster column; -294 when RASTERBUFSIZE cannot hold the largest
// tile and 28 bytes; -66 for a band table without a band of positive block
// size; -12; a statement's code (kept in the stream's error).
int DB_stream_init_raster_query(db_stream* stream);
// The next tile of the raster. 0 with a tile (or with nothing filled when
// the query has no row); -4 at the end of the raster's tiles; -42; a code.
int DB_stream_fetch_tile(db_stream* stream, int32_t raster_id, db_tile* tile);
// The tile at (band, level, row, column): 0 with data and length, or with
// null and 0 when there is none; a code.
int DB_stream_fetch_pixel_data(db_stream* stream, int32_t rasterband_id, int32_t level, int32_t row,
                               int32_t column, const unsigned char** data, int32_t* length);

// Prepares the stream's tile INSERT on its raster column's block table and
// binds its four keys (once per stream). 0 or a code.
int db_stream_prepare_tile_insert(db_stream* stream);
// Inserts one tile: buffer holds 4 free bytes and then length bytes of tile
// data; the 4 bytes receive the length. Outside a user transaction and a
// unit one commit per 1,048,576 bytes of tiles; inside either, none (the
// tile's row ends the write). 0 or a code.
int DB_execute_insert_tile(db_stream* stream, int32_t rasterband_id, int32_t row, int32_t column,
                           int32_t level, unsigned char* buffer, int32_t length);
// Hides the stored tile at that place (band id negated). 0, or -51 also
// when no tile is there.
int DB_stream_save_conflict_tile(db_stream* stream, int32_t rasterband_id, int32_t level, int32_t row,
                                 int32_t column);
// The raster id kept for the row being set (the row update keeps it).
void db_stream_set_row_raster_id(db_stream* stream, int32_t raster_id);
// The raster id the current row refers to (0 when no row matches). column
// is the raster column's name; row is the caller's row, whose last value is
// the row id when by_row_id is set. 0 or a code.
int DB_stream_query_raster_id(db_stream* stream, const char* column, const ROW_POINTERS* row, int by_row_id,
                              int32_t* raster_id);

// The raster id held by the row whose row_column is row_id, in the table of
// the stream's edit (0 when no row matches or its value is NULL). 0, -322
// for a name that is not a plain identifier, or a code.
int DB_stream_row_raster_id(db_stream* stream, const char* raster_column, const char* row_column,
                            int32_t row_id, int32_t* raster_id);

// Bytes of tiles inserted since the last commit (for tests and the worker's
// statistics).
int32_t db_stream_tile_bytes_pending(db_stream* stream);
