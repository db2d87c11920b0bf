// Metadata of registered tables: free-form rows (class name, property,
// value, description) kept in METADATA, added, changed and deleted by the
// table's owner or the administrative user, read by anyone the rows are
// visible to.
//
// The rows a change touches are the table's own: added rows get a new id
// from the instance's metadata id pool, object type 1 and the table's own
// name, owner and database whatever the client put there; a change or a
// deletion by id refuses (-25, nothing changed) an id whose stored row
// belongs to another object; a deletion by condition deletes only the
// table's rows that meet it. Each change is committed when it answers 0
// (inside a user transaction, by the user's commit).
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "vakworker/server_handle.h"

// The shared checks of a change: the read-only refusal, the registration
// by name (-220 unregistered) and the owner rule (-25).
int metadata_table_check(server_handle* handle, const char* table, REGISTRATION* out);

// Adds the records (ids, object fields and date set here) to the table of
// the registration; the caller has checked the owner. Not committed. -1 no
// id left in the pool; -266 the METADATA table is missing.
int metadata_insert_rows(server_handle* handle, const REGISTRATION& registration, METADATA* records,
                         int32_t count);

// TableMetadataAdd (174), TableMetadataAlter (173), TableMetadataDelete
// (175) and TableMetadataDeleteWhere (176).
int metadata_insert(server_handle* handle, const char* table, METADATA* records, int32_t count);
// Records naming another table are skipped; the others (the table's name
// or none) name their row by id: class name, property, value and
// description are stored, or the call is refused whole (-267 an id without
// a row, -25 another object's row).
int metadata_update(server_handle* handle, const char* table, const METADATA* records, int32_t count);
// Ids without a row are left alone. Committed.
int metadata_delete(server_handle* handle, const char* table, const int32_t* ids, int32_t count);
// The condition is the client's SQL, ANDed in parentheses with the table's
// own rows. Committed.
int metadata_delete_where(server_handle* handle, const char* table, const char* condition);

// MetadataGetList (179): the rows meeting the condition (every row for an
// empty one) that the user may see; TableMetadataGetList (177): the rows of
// the table; MetadataGetById (178): -267 for an id without a row.
int metadata_get_list(server_handle* handle, const char* condition, std::vector<METADATA>* out);
int metadata_get_list_by_table(server_handle* handle, const char* table, std::vector<METADATA>* out);
int metadata_get_info_by_id(server_handle* handle, int32_t id, METADATA* out);
