// METADATA rows: free-form properties of catalogue objects (registered
// tables, object type 1; locators, object type 2), read into METADATA
// records by id or with the connection's cursor, and written through the
// routines insert_metadata, update_metadata and delete_metadata.
//
// Record ids are the caller's (drawn from the instance's metadata id pool).
// Empty texts are written as NULL and NULLs read back as empty texts; the
// date comes back as local-time seconds.
#pragma once

#include <cstdint>

struct db_connection;
struct METADATA;
struct REGISTRATION;

// The row of the record id. 0; -267 when no row has the id; -51.
int DB_metadata_get_info_by_id(db_connection* connection, int32_t record_id, METADATA* out);

// Opens the connection's metadata cursor in record-id order and reads its
// first row: the rows of the condition (a where clause, "where " optional;
// -42 when it is more than one statement), else of the object name
// [database:][owner.]name (owner defaulting to the connected user; the
// database is matched only when the name carries one), else every row.
// 0; -51 also when there is no row (count first).
int DB_metadata_first(db_connection* connection, METADATA* out, const char* condition,
                      const char* object_name);
// The next row of the cursor. 0; -4 at the end (the cursor is closed); -51.
int DB_metadata_next(db_connection* connection, METADATA* out, const char* condition = nullptr,
                     const char* object_name = nullptr);

// Inserts the records in order through insert_metadata; the first refusal
// stops (-25 for a privilege violation). Does not commit.
int DB_sp_metadata_def_insert(db_connection* connection, const METADATA* records, int32_t count);
// Changes class name, property, value and description of the record's row
// and stamps it with the current local time. -220 no such row; -25. Does
// not commit.
int DB_sp_metadata_def_update(db_connection* connection, const METADATA* record);
// Deletes the rows of the ids (ten per routine call) and commits. 0, or the
// first refusal (nothing committed).
int DB_sp_metadata_def_delete(db_connection* connection, int32_t count, const int32_t* record_ids);
// Deletes the registered table's rows (object type 1) that also meet the
// condition (optional, as for DB_metadata_first), and commits.
int DB_sp_metadata_def_delete_by_where(db_connection* connection, const REGISTRATION* registration,
                                       const char* condition);
