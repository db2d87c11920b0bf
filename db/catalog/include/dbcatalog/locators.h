// Locators: named, owned geocoding definitions in LOCATORS, one row each,
// with their named properties kept as METADATA rows of object type 2
// (class "VAK internal"); a registered table that uses a locator carries a
// METADATA row of object type 1 whose property "Locator ID" names it.
//
// The writers run inside the caller's transaction: a refusal of a routine
// rolls back what the call did; a success of insert and update commits, a
// success of delete is left for the caller to commit.
#pragma once

#include <cstdint>

struct db_connection;
struct LOCATOR;

// Inserts the locator and one property row per property (record ids,
// names and values: the record's property count of each). 0; -276 a
// locator of that name and owner exists; -25; -12; -51.
int DB_sp_vaklocators_def_insert(db_connection* connection, const LOCATOR* locator, const int32_t* record_ids,
                                 char* const* names, char* const* values);
// Changes name, category, type and description and replaces every property
// row with the given ones. -220 no such locator; -276; -25; -12; -51.
int DB_sp_vaklocators_def_update(db_connection* connection, const LOCATOR* locator, const int32_t* record_ids,
                                 char* const* names, char* const* values);
// Deletes the locator, its property rows and every table link to it, and
// appends to *registration_ids (grown with realloc; the caller frees it)
// the registrations whose only locator it was. -220 no such locator; -25;
// -12; -51.
int DB_sp_vaklocators_def_delete(db_connection* connection, int32_t locator_id, int32_t** registration_ids,
                                 int32_t* count);

// One locator with its properties in record-id order, by [owner.]name (the
// owner defaulting to the connected user; no case folding) or by id. The
// record owns its two property arrays (one allocation each; free() them,
// e.g. with CH_free_locator_properties); none without properties.
// 0; -275; -12; -51.
int DB_locator_get_info(db_connection* connection, const char* name, LOCATOR* out);
int DB_locator_get_info_by_id(db_connection* connection, int32_t locator_id, LOCATOR* out);
// Every locator meeting the condition (on the LOCATORS columns; "where "
// optional; null for all), in id order: a malloc'd array of *count records
// (null when none) freed with DB_locator_free_list. 0; -42; -12; -51.
int DB_locator_get_info_list(db_connection* connection, const char* condition, LOCATOR** list,
                             int32_t* count);
void DB_locator_free_list(LOCATOR* list, int32_t count);

// Whether the registered table is linked to a locator other than this one:
// *no_other 1 when it is not. 0 or -51.
int db_table_has_no_other_locator(db_connection* connection, const char* table, const char* database,
                                  const char* owner, int32_t locator_id, int* no_other);
// Whether a table other than the named one is linked to the locator:
// *linked 1 when one is. 0 or -51.
int db_locator_linked_elsewhere(db_connection* connection, int32_t locator_id, const char* table,
                                const char* database, const char* owner, int* linked);
