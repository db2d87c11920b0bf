// Raster columns in the catalogue: the user table checked and given its
// INTEGER raster column (with the guard), grants passed on to the four
// raster tables, raster columns on views (views over the base column's
// tables), and the RASTER_COLUMNS rows written through their stored
// routines.
#pragma once

#include <cstdint>

struct db_connection;
struct RASTERCOLUMN;
struct REGISTRATION;

// Checks the user table before a raster column is added: an empty owner
// becomes the current user. 0 (also when the column does not exist yet);
// -96 another owner; -193 the column has the table's name; -114 not
// INTEGER; -26 NOT NULL; -37; -322; -51.
int DB_rastercolumn_verify_table(db_connection* connection, RASTERCOLUMN* column);
// Adds the column (INTEGER DEFAULT NULL) to the user table, and to its adds
// table when the registration is multiversion; otherwise creates the guard.
// A column that exists is kept. -193 when rows hold values in it; -25 for a
// missing table; -51.
int DB_rastercolumn_alter_user_table(db_connection* connection, const RASTERCOLUMN* column,
                                     const REGISTRATION* registration);
// SELECT on the user table granted to (grant 1) or revoked from the
// administrative user vak. 0 (also for -25) or the failure.
int DB_rastercolumn_grant_vak_privileges(db_connection* connection, const RASTERCOLUMN* column, int grant);
// The mask (with select added for update or insert) on the user table, and
// on the four raster tables with insert and delete added for update. The
// first failure.
int DB_rastercolumn_grant_access(db_connection* connection, const RASTERCOLUMN* column, int32_t mask,
                                 int grant_option, const char* grantee);
int DB_rastercolumn_revoke_access(db_connection* connection, const RASTERCOLUMN* column, int32_t mask,
                                  const char* grantee);
// Views VAK_RAS_/BND_/BLK_<new id> over the base column's tables, with the
// grants of grant_source; no auxiliary view. A failure drops the views made.
int DB_rastercolumn_create_views(db_connection* connection, int32_t new_id, const char* grant_source,
                                 int32_t base_id);
// Drops the three views: the last failure other than -239, else 0.
int DB_rastercolumn_drop_views(db_connection* connection, int32_t id);

// RASTER_COLUMNS rows through insert_rastercolumn, delete_rastercolumn,
// update_rastercolumn and rename_rastercolumn. Insert: 0, -194 for a
// duplicate, -51; the srid of a record's coordinate reference is found or
// made. Delete commits; update and rename do not.
int DB_sp_rastercolumn_def_insert(db_connection* connection, const RASTERCOLUMN* column);
int DB_sp_rastercolumn_def_delete(db_connection* connection, int32_t id);
int DB_sp_rastercolumn_def_update(db_connection* connection, const RASTERCOLUMN* column);
int DB_sp_rastercolumn_def_rename(db_connection* connection, int32_t id, const char* new_table);
