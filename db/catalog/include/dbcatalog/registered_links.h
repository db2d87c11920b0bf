// What hangs on a registered table besides its own rows: the locators
// linked to it through METADATA rows, and the tables that exist only for it
// (feature table, adds and deletes tables, raster tables).
#pragma once

#include <cstdint>

struct REGISTRATION;
struct db_connection;

// Deletes the table's link to the locator, commits, and sets *no_other_link
// to 1 when no other locator stays linked to it. 0; the deletion's failure;
// -51.
int DB_registered_table_delete_locator(db_connection* connection, const REGISTRATION* reg, int32_t locator_id,
                                       int32_t* no_other_link);
// The ids of the locators linked to the table, as a malloc'd array (null
// when none; the caller frees it). 0; -12; -51 (the ids read so far stay).
int DB_registered_table_get_locator(db_connection* connection, const REGISTRATION* reg, int32_t** ids,
                                    int32_t* count);
// The tables that exist for the registration, by their table part, in the
// order feature table, adds, deletes, raster, band, block and auxiliary
// tables: a malloc'd array of malloc'd names the caller frees. A table that
// does not exist is left out. 0; -12; the raster column lookup's failure.
int DB_registration_get_dependent_tables(db_connection* connection, const REGISTRATION* reg,
                                         const char* table, char*** names, int32_t* count);
