// Creating the load's target from the export file: the layer record (grid
// chosen for the target DBMS), the raster column record, then the table with
// column definitions the DBMS accepts, its registration and row id column,
// the layer and the raster column.
//
// The create operation calls VK_vakxfile_make_layer and/or
// VK_vakxfile_make_rastercolumn, then VK_vakxfile_create_target. A failure
// after the table was made leaves it (and what was made after it) in place;
// the caller decides what to drop.
//
// DBMS ids: 2 is this system's (PostgreSQL); the branches of the other ids
// (1, 4, 5, 7, 8) are kept for the file and the callers that name them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/records.h"
#include "export/vakxfile.h"

// The grid request: grid sizes 0, 1 and 2, then the spatial-index kind
// (VK_SPATIAL_INDEX_NOT_GIVEN, -5, when none was asked for).
inline constexpr int VKX_GRID_REQUEST_SIZE = 4;

// Fills `out` for a layer on `table`.`spatial_column` from the file's
// layer: owner, table and column, minimum id, grid, load-only without a
// version, privileges select and insert, the storage flag of `storage`'s
// first letter (B, N, Q, S, W; null or empty: none), the keyword
// ("DEFAULTS" when empty). 0; -66 empty table or column; -19 the layer
// exists; statuses of the look-up and the coordinate reference.
int VK_vakxfile_make_layer(vakxfile* h, const char* owner, const char* table, const char* spatial_column,
                           const char* keyword, int minimum_id, const double grid[VKX_GRID_REQUEST_SIZE],
                           const char* storage, LAYER* out);
// Fills `out` for a raster column from the file's. 0; -66; -194 the raster
// column exists; statuses.
int VK_vakxfile_make_rastercolumn(vakxfile* h, const char* owner, const char* table,
                                  const char* raster_column, const char* keyword, int minimum_id,
                                  RASTERCOLUMN* out);
// Creates the table (and the registration's row id column, the layer and
// the raster column, when given) and leaves the column map and the value
// buffers in the handle. 0; -292 a column named with a reserved word; -13;
// the statuses of the table, registration, layer and raster column calls
// (-322 from the server for a name PostgreSQL reserves).
int VK_vakxfile_create_target(vakxfile* h, const char* table, const char* keyword, LAYER* layer,
                              RASTERCOLUMN* rc);

// The geometry type (20 to 31) of a layer's entity flags. 0 or -65.
int VKX_entity_to_geometry_type(int flags, int* type);
// 1 when the name is one of the reserved words (case ignored), else 0.
int VKX_is_sql_keyword(const char* name);
// The longest STRING a DBMS takes (0 for any other type).
int VKX_max_string_size(int column_type, int dbms_id);

// --- the pieces, with the DBMS id and the server's release given -----------------
// The grid of a new layer (writes the "Set Spatial Index parameters" line to
// `messages` when it sets one): 0 or a status.
int VKX_choose_grid(const LAYER* file_layer, int dbms_id, int release,
                    const double grid[VKX_GRID_REQUEST_SIZE], const char* keyword, const char* storage,
                    LAYER* out, FILE* messages);
// S_vakxio_set_grid: VKX_choose_grid with the handle's DBMS id and the
// server's release.
int S_vakxio_set_grid(vakxfile* h, const double grid[VKX_GRID_REQUEST_SIZE], const char* keyword,
                      const char* storage, LAYER* out);
// The layer storage flag of a storage letter (0 for none).
int32_t S_vakxio_storage_flags(const char* storage);

// The table a create makes: the target definitions (shape and raster last)
// and how many of them the table itself is created with.
struct VKX_TARGET_TABLE {
  std::vector<COLUMN_DEF> columns;
  int16_t table_count = 0;
};
// Builds the target's definitions from the file's for the DBMS and release
// (sizes cut or reset, row id column chosen, reserved names refused), fills
// the handle's column map, shape and raster positions, row id column and
// truncation record. Lines go to the handle's message stream. 0; -292; -13.
int VKX_target_definitions(vakxfile* h, int dbms_id, int release, const LAYER* layer, const RASTERCOLUMN* rc,
                           VKX_TARGET_TABLE* out);
