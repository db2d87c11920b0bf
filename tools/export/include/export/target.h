// The load's target: checking an export file against an existing table,
// layer or raster column, mapping its columns onto the target's, and taking
// the version and state of a versioned load.
//
// The checks run between VK_vakxfile_read_header and
// VK_vakxfile_alloc_buffers and leave in the handle: the registration and
// its row id column, the shape and raster positions on both sides, the key
// positions and qualified key names, the column map, the update list, the
// conversion flag (h->converted), the version and the state. A refusal that
// concerns the file against the target also fills the handle's error slot
// (VK_vakxfile_get_error): code, detail and text.
//
// Two sets of column definitions: the handle's `columns` always describe
// the file, and records are decoded with them whatever the target holds;
// the target's definitions are kept beside them (h->target_columns), and
// each map entry carries the target column's type. When a mapped column's
// target type differs from the file's (an accepted numeric conversion), the
// value to bind for it is a buffer of the target's type that
// VKX_convert_mapped_values fills from the file's value after each record.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"
#include "export/vakxfile.h"

// The loader's setters of the handle: the target layer (copied, its
// coordinate reference becoming the handle's) and the connection (the
// caller's; its DBMS id is kept). 0; -65.
int VK_vakxfile_set_layer(vakxfile* h, const LAYER* layer);
int VK_vakxfile_set_connection(vakxfile* h, VK_CONNECTION* conn);
// The handle's release_attached for a loader that put the raster record in
// import mode: forgets its import settings and the bands' bin-function
// requests.
void VKX_release_attached(vakxfile* h);

// The load's operations.
inline constexpr int VKX_OP_CREATE = 1;
inline constexpr int VKX_OP_INIT = 2;
inline constexpr int VKX_OP_APPEND = 3;
inline constexpr int VKX_OP_READ = 4;
inline constexpr int VKX_OP_DELETE = 5;
inline constexpr int VKX_OP_UPDATE = 6;
inline constexpr int VKX_OP_UPDATE_ELSE_INSERT = 7;

// How a layer stores its shapes, and whether its table is a view: what a
// comparison of two layers' entity kinds leaves out. A new layer chooses
// these afresh, with VK_LAYER_STORAGE_SPATIAL_TYPE.
inline constexpr int32_t VKX_LAYER_STORAGE_KIND_BITS = VK_LAYER_STORAGE_NORMALIZED | VK_LAYER_STORAGE_BINARY |
                                                       VK_LAYER_STORAGE_WKB | VK_LAYER_STORAGE_SQL |
                                                       VK_LAYER_STORAGE_LOB | VK_LAYER_ON_VIEW;

// Room for the texts the checks write.
inline constexpr int VKX_PRIVILEGE_TEXT_SIZE = 64;  // VKX_missing_privileges
inline constexpr int VKX_COMPARE_NAME_SIZE = 32;    // VK_vakxfile_compare_layers

// Details of a layer comparison (the error slot's detail).
inline constexpr int VKX_DETAIL_FALSE_ORIGIN_XY = -2;
inline constexpr int VKX_DETAIL_SCALE_XY = -3;
inline constexpr int VKX_DETAIL_FALSE_ORIGIN_Z = -4;
inline constexpr int VKX_DETAIL_ENTITY_TYPE = -6;
inline constexpr int VKX_DETAIL_COORDSYS = -7;
// Details of a key-column refusal.
inline constexpr int VKX_DETAIL_TYPE_MISMATCH = -8;
inline constexpr int VKX_DETAIL_KEY_NOT_FOUND = -9;
inline constexpr int VKX_DETAIL_KEY_REFUSED = -10;

// --- checks ------------------------------------------------------------------------
// Checks the handle's file against the target table (and its layer and
// raster column) for `operation` (2 to 7) and leaves the findings in the
// handle. *layer and *rc may be null on entry: a record is then made (and
// handed back; the caller frees it with VK_layerinfo_free /
// VK_rascolinfo_free) when a spatial or raster column name is given.
// *load_only becomes 1 when the target layer is (or was put) in load-only
// mode. 0; the coordinate-system warning -138 (the load may go on); -66;
// -25 (missing privileges, listed in the error slot); -55 (the column lists
// do not fit, or append to a missing table); -24, -29 (layer differences,
// in the error slot); -38, -1, -206 (key columns, in the error slot); the
// client library's statuses.
int VK_vakxfile_open_target(vakxfile* h, const char* table, const char* spatial_column, LAYER** layer,
                            const char* raster_column, RASTERCOLUMN** rc, int operation, int* load_only);
// The layer-only path (3.x files): operations 2, 3 and 4. Ends with the
// handle's buffers allocated. Results as VK_vakxfile_open_target.
int VK_vakxfile_open_layer(vakxfile* h, const char* table, const char* spatial_column, int operation,
                           int* load_only);
// Compares a target layer with the file's layer: 0 (detail 0, name left
// alone); -24 with detail -2, -3 or -4; -29 with detail -6; -138 with
// detail -7. `name` (VKX_COMPARE_NAME_SIZE bytes) receives the
// INCOMPATIBLE_ name of a difference. -65 for a null argument.
int VK_vakxfile_compare_layers(const LAYER* target, const LAYER* file, int* detail, char* name);
// Takes the handle's version (VK_vakxfile_set_version_name) for reading or
// writing: 0; -126 (no version name); -25; client-library statuses.
int VK_vakxfile_use_version(vakxfile* h, int for_write);
// Takes the version's state, or (open_new 1, the state closed) a new open
// child of it: 0; -25 (not the user's state); client-library statuses.
int VK_vakxfile_use_state(vakxfile* h, int open_new, int* state_id, int* is_new);
// The privileges `operation` needs and `privileges` lacks, as
// "Insert,Delete,Update,Select" (in that order; VKX_PRIVILEGE_TEXT_SIZE
// bytes): -25 with the list, or 0 with an empty text.
int VKX_missing_privileges(int operation, int privileges, char* text);

// VK_layer_get_info without the leading blank of owner and database names.
int VKX_layer_get_info(VK_CONNECTION* conn, const char* table, const char* column, LAYER* out);
// VK_table_describe without the server's own row id column "VK_ROW_ID".
int VKX_table_describe(VK_CONNECTION* conn, const char* table, int16_t* count, COLUMN_DEF** defs);
// The names of the table's shape and raster columns (32 bytes each; empty
// when none): 0; -92 no connection; -66 no table; -65 no output; -133 two
// shape columns; -247 two raster columns; describe statuses.
int VKX_table_shape_columns(VK_CONNECTION* conn, const char* table, char* shape_column, char* raster_column);

// --- the column map ----------------------------------------------------------------
// The key columns (VK_vakxfile_set_key_columns) against the file's and the
// target's columns: positions and qualified names into the handle. 0, or
// the first refusal (-38, -1, -206) with the error slot filled.
int S_vakxio_check_key_columns(vakxfile* h, const char* spatial, const char* raster, int16_t count,
                               const COLUMN_DEF* defs);
// Maps the file's columns onto the target's by name (case ignored) with the
// numeric conversions; fills the map and, for 6 and 7, the update list.
// *exact is 0 when a conversion was accepted. 0 or -55.
int S_vakxio_map_columns(vakxfile* h, int operation, const char* spatial, const char* raster, int16_t count,
                         const COLUMN_DEF* defs, int* exact);
// Empties the map (and the update list) with room for `count` entries.
int S_vakxio_alloc_column_map(vakxfile* h, int operation, int count);
// Compares two column lists in order (names case ignored, the numeric
// conversions allowed, one shape column each): 0 or -55. The shape column
// positions and exactness are given back.
int S_vakxio_match_columns(int16_t target_count, const COLUMN_DEF* target, int16_t file_count,
                           const COLUMN_DEF* file, const char* spatial, int16_t* target_shape,
                           int16_t* file_shape, int* exact);
// The numeric conversion of a file type into a target type: 0 the same
// type, 1 accepted (plain line), 2 accepted with a warning, -55 refused.
int VKX_conversion_kind(int32_t target_type, int32_t file_type);

// --- binding the map -------------------------------------------------------------
// The number of map entries (0: no map; the loader then takes the file's
// columns by name).
int VKX_map_count(const vakxfile* h);
// Map entry i (from 0): the target column's name, the value buffer and the
// indicator to bind. Call after VK_vakxfile_alloc_buffers. 0; -65; -66 for
// an entry outside the map.
int VKX_map_binding(vakxfile* h, int entry, const char** name, void** value, int16_t** indicator);
// The same by the file column's position (for the update list and the keys):
// the file's own buffer, or the conversion buffer of a converted column.
int VKX_column_binding(vakxfile* h, int file_position, void** value, int16_t** indicator);
// After each record: the converted entries' buffers take the file's values
// in the target's type. 0 (also when nothing is converted).
int VKX_convert_mapped_values(vakxfile* h);
