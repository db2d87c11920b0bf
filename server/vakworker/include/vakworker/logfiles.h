// Log files of a connection: opening, filling, reading back in pages,
// counting, sorting, combining, copying and deleting the user's named id
// lists, and granting other users access to them.
//
// Each operation hands one request to the catalogue's log-file services
// (dbcatalog/logfiles.h); a failing service's error record is copied into
// the connection's. Handles are the connection's own: the catalogue gives
// them out per database connection, so another worker's handle names
// nothing here. None of these operations is refused in read-only mode, and
// none opens a transaction of its own except the envelope read.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "vakworker/server_handle.h"

// The most ids one page of LogGetIdList carries.
inline constexpr int32_t kLogPageMax = 1000;

// OpenLog: opens `name` with the catalogue's open mode `type` (0 read, 1
// write emptied or new, 2 append, 3 new). For types 1 and 3 the target is
// the layer on `table` (looked up for the user); persistence 1 makes a new
// log file persistent. For type 2 *table_out receives the log file's table
// name (room 226 bytes). 0 and *handle, or a negative code.
int log_open(server_handle* handle, const char* name, int32_t type, const char* table, int32_t persistence,
             char* table_out, int32_t* log_handle);
int log_close(server_handle* handle, int32_t log_handle);
int log_delete(server_handle* handle, const char* name);
// The frame of one request's id list (adds or removals): what the handle
// buffered before is written, then every id of the request goes in one unit
// with its last ones written at the end, so that a worker ended midway
// leaves the log file as it was and one that answered 0 holds all of them.
// The end rolls the unit back (and drops what the handle buffered) when rc
// is a failure; the answer is rc, or the end's own failure.
int log_ids_start(server_handle* handle, int32_t log_handle);
int log_ids_end(server_handle* handle, int32_t log_handle, int rc);
int log_add_ids(server_handle* handle, int32_t log_handle, const int32_t* ids, int32_t count);
// The count after removing duplicates.
int log_sort(server_handle* handle, const char* name, int32_t* count);
int log_count(server_handle* handle, int32_t log_handle, int32_t* count);
// The extent of the construct's rows that the log file lists, with the
// two 8-byte range values the catalogue gives.
int log_get_envelope(server_handle* handle, const char* name, const VK_SQL_CONSTRUCT* construct,
                     VK_ENVELOPE* envelope, double* low, double* high);
// type 1 makes the log file persistent, type 2 temporary (only its target
// bits 2 and 4 stay); any other type -66.
int log_set_type(server_handle* handle, const char* name, int32_t type);
// The number of ids in the result (0 or more), or a negative code.
int log_combine(server_handle* handle, const char* first, const char* second, const char* result,
                int32_t operation);
int log_copy(server_handle* handle, const char* source, const char* target);
// A new name into out (room DB_LOG_NAME_SIZE bytes).
int log_make_name(server_handle* handle, char* out);
int log_open_by_info(server_handle* handle, LOGFILE* record, int32_t mode, int32_t* log_handle);
int log_get_by_name(server_handle* handle, const char* name, LOGFILE* out);
int log_get_by_owner(server_handle* handle, const char* owner, std::vector<LOGFILE>* out);
int log_get_by_table(server_handle* handle, const char* owner, const char* table, std::vector<LOGFILE>* out);
int log_get_by_id(server_handle* handle, int32_t log_handle, LOGFILE* out);
int log_create(server_handle* handle, LOGFILE* record);
int log_alter(server_handle* handle, const LOGFILE* record);
int log_count_ids(server_handle* handle, const LOGFILE* record, int32_t* count);
// Up to maximum ids (cut to kLogPageMax) into ids (room kLogPageMax): 0
// while more may follow, -4 with the last page.
int log_get_id_list(server_handle* handle, int32_t log_handle, int32_t maximum, int32_t* ids, int32_t* count);
int log_delete_id_list(server_handle* handle, int32_t log_handle, const int32_t* ids, int32_t count);
// Access of `grantee` to the log files of the named log file's owner (the
// catalogue keeps a user's log files in two tables, so a grant covers all
// of them). The grantee must be one plain identifier (-322).
int log_grant_access(server_handle* handle, const char* name, const char* grantee);
int log_revoke_access(server_handle* handle, const char* name, const char* grantee);
