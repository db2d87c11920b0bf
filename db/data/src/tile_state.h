// The tile part of a stream: what the tile queries and tile writes keep
// between calls. It is made at the first tile call of a stream and goes
// with the stream's data part; not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/cli.h"

struct db_stream;

struct db_tile_state {
  db_tile_state();
  ~db_tile_state();
  db_tile_state(const db_tile_state&) = delete;
  db_tile_state& operator=(const db_tile_state&) = delete;

  // The raster constraint (owned) and the offsets level-0 tiles lose.
  RASCONSTRAINT* constraint = nullptr;
  int32_t column_offset = 0;
  int32_t row_offset = 0;

  // The tile query.
  db_cli query{};
  std::string query_text;
  int32_t max_tile = 0;  // the largest stored tile value, its length included
  int32_t rows_per_block = 0;
  int32_t rows_in_block = 0;
  int32_t next_row = 0;
  bool end_pending = false;
  bool cursor_open = false;
  int32_t raster_id = 0;            // parameter 1
  int32_t level = 0;                // parameter 2
  std::vector<int32_t> columns[6];  // band id, level, row, column, band types, pixel count
  std::vector<SQLLEN> indicators[7];
  std::vector<unsigned char> slots;  // rows_per_block slots of max_tile bytes

  // The single tile read.
  db_cli pixel{};
  bool pixel_prepared = false;
  int32_t pixel_keys[4] = {};  // band id, level, row, column
  std::vector<unsigned char> pixel_buffer;
  SQLLEN pixel_indicator = 0;

  // Tile writes.
  db_cli insert{};
  bool insert_prepared = false;
  db_cli conflict{};
  bool conflict_prepared = false;
  int32_t keys[4] = {};  // rasterband_id, rrd_factor, row_nbr, col_nbr
  SQLLEN data_indicator = 0;
  int32_t bytes_since_commit = 0;
  int32_t row_raster_id = 0;
};

// The stream's tile part, made when missing; null for a stream without a
// data part or when memory runs out.
db_tile_state* db_tiles(db_stream* stream);
