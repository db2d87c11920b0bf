// The four tables of a raster column (VAK_RAS_, VAK_BND_, VAK_AUX_ and
// VAK_BLK_<id> in the raster column owner's schema) and the guard of its
// user table: a trigger function raster_layer_sp_<id> in the owner's schema
// and three row triggers raster_layer_ins_/upd_/del_<id> on the user table.
//
// The guard refuses a new raster id that the raster table does not hold,
// and a change of one raster id into another, with SQLSTATE
// DB_INVALID_RASTER_ID_STATE and the message "Invalid raster ID"; a raster
// id that leaves its row (delete, or update to NULL) marks the raster row
// (raster_flags = raster_id). It runs with its owner's rights, so a user
// who may delete rows of the user table marks the raster as well.
#pragma once

#include <cstdint>

struct db_connection;
struct RASTERCOLUMN;
struct REGISTRATION;
struct vorede_raster_params;

// The SQLSTATE the guard raises for an unknown or changed raster id.
inline constexpr const char* DB_INVALID_RASTER_ID_STATE = "VK746";

// Reads the raster column (its error is returned: -226 unknown), resolves
// its configuration keyword's raster storage (-313) and creates the four
// tables, the block index (not for a load-only column, mask 0x100000) and
// the grants of grant_source on them. A failure drops what the call made.
int DB_rastercolumn_create_tables(db_connection* connection, int32_t rastercolumn_id,
                                  const char* grant_source);
// Drops the four tables, going on after failures: 0 or the last failure
// other than -37; -226 for an unknown raster column.
int DB_rastercolumn_drop_tables(db_connection* connection, int32_t rastercolumn_id);
// Empties the four tables and sets the column NULL in every row of the
// user table (and its adds table when multiversion) without marking
// rasters; committed.
int DB_rastercolumn_truncate_tables(db_connection* connection, const RASTERCOLUMN* column,
                                    const REGISTRATION* registration);
// UPDATE ... SET column = NULL on the user table (and the adds table of a
// multiversion registration), committed. 0, -51 or the adds table's code.
int DB_rastercolumn_set_null(db_connection* connection, const RASTERCOLUMN* column,
                             const REGISTRATION* registration);
// (Re)creates the guard function and its three triggers; the first
// failure is returned (-322 for a name that is not a plain identifier).
int DB_rastercolumn_create_user_trigger(db_connection* connection, const RASTERCOLUMN* column);
// Drops the three triggers and then the function; a missing guard is no
// failure. -226 for an unknown raster column.
int DB_rastercolumn_drop_user_trigger(db_connection* connection, int32_t rastercolumn_id);

// The steps of the creation, exposed for the catalogue's own callers.
int S_create_raster_tables(db_connection* connection, int32_t rastercolumn_id, const char* grant_source,
                           int32_t rastercolumn_mask, const vorede_raster_params* storage);
int S_create_block_table_index(db_connection* connection, int32_t rastercolumn_id,
                               const vorede_raster_params* storage);
