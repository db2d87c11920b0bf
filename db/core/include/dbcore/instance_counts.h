// Row counts of system tables, bitmaps of the layer and raster-column ids in
// use, and the highest version, metadata, state and locator ids: what the
// listener seeds its identifier pools with and list operations size their
// answers by. Every operation clears the connection's extended-error record
// first; counts and highest ids set their output to 0 first.
#pragma once

#include <cstdint>

struct db_connection;
struct VKS_BITMAP;

// Counts: 0 (or 1, success with information); 100 with count 0 when no row;
// -51 with the DBMS error kept.
int DB_instance_get_layer_count(db_connection* connection, int32_t* count);
int DB_instance_get_rascol_count(db_connection* connection, int32_t* count);
int DB_instance_get_state_count(db_connection* connection, int32_t* count);
// condition: a where clause (with or without a leading "where"), or null or
// empty for all rows. It is the caller's SQL, run with the caller's rights;
// -42 when it is more than one statement (db_is_single_statement).
int DB_instance_get_metadata_count(db_connection* connection, const char* condition, int32_t* count);
// The metadata rows of the table part and owner of a qualified table name
// (owner defaults to the connected user).
int DB_instance_get_metadata_count_by_table(db_connection* connection, const char* table, int32_t* count);

// A new bitmap of n bits with bit id - 1 set for every id in use, owned by
// the caller (VKS_Bitmap_Destroy). 0; -12 (also for n < 1); -28 / -227 when
// an id lies outside 1..n; -51. Nothing is handed out on a failure.
int DB_instance_get_layer_number_bitmap(db_connection* connection, int32_t n, VKS_BITMAP** out);
int DB_instance_get_rascol_number_bitmap(db_connection* connection, int32_t n, VKS_BITMAP** out);

// Highest ids, 0 for an empty table: 0; 110 no row; -37; -51.
int DB_instance_get_max_version_id(db_connection* connection, int32_t* id);
int DB_instance_get_max_metadata_id(db_connection* connection, int32_t* id);
int DB_instance_get_max_state_id(db_connection* connection, int32_t* id);
int DB_instance_get_max_locator_id(db_connection* connection, int32_t* id);
