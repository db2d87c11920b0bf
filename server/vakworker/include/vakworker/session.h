// The session commands' operations: error texts, user transactions, the
// commit interval, the database list, application ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct server_handle;
struct REGISTRATION;

// Longest text GetConnectionErrorString answers.
inline constexpr std::size_t kMessageTextMax = 511;

// The text of a status code from the connection's message table: a code below
// -999 selects warning entry -code - 1000, any other code error entry -code.
// Continuation lines ("+" at a line start) are joined to the first line; the
// text ends at the first line end left and is cut to 511 bytes. 0; -1011 when
// no table was loaded; -66 for a code that selects no entry of the table (a
// positive code, or one beyond the last entry).
int message_text_get(const server_handle* handle, int32_t code, std::string* text);

// Replaces the application ids (the record takes the array; null and 0
// clear them). 0.
int app_ids_set(server_handle* handle, int32_t* ids, int32_t count);
// Whether the registration's object flags hold `flag` while the client has
// set no application ids.
bool app_id_required(const server_handle* handle, const REGISTRATION* registration, int32_t flag);

int user_trans_start(server_handle* handle);
int user_trans_commit(server_handle* handle);
int user_trans_rollback(server_handle* handle);
int trans_set_autocommit(server_handle* handle, int32_t interval);
// The databases of the connection (one: the current). The caller frees the
// list with db_free_string_array(nullptr, list, count).
int database_get_list(server_handle* handle, int32_t* count, char*** list);
int database_use(server_handle* handle, const char* name);
int dbms_info_get(server_handle* handle, int32_t* dbms_id, int32_t* properties);
