// Row locks of registered tables. The database back end offers none: every
// request that passes its checks answers -1008; the checks (read-only mode,
// registration, view, rights, row-id column) come first, in that order.
#pragma once

#include <cstdint>

#include "vakworker/server_handle.h"

// Add: read-only code; -220/-25 from the registration; -251 on a view; -25
// without update or insert right; -186 without a row-id column; else -1008.
int row_lock_add(server_handle* handle, const char* table, int32_t count, const int32_t* ids,
                 int32_t state_id, int32_t* count_out);
// Remove by ids: as add, with update or delete right and no row-id test.
int row_lock_remove_by_ids(server_handle* handle, const char* table, int32_t count, const int32_t* ids,
                           int32_t state_id, int32_t* count_out);
// Remove the locks of a user (called by a privilege revoke; no read-only test).
int row_lock_remove_by_query(server_handle* handle, const char* table, int32_t state_id, const char* user);
// The table's row locks, or one user's (`user` empty: all): view -251, no
// select right -25, else -1008.
int row_lock_list(server_handle* handle, const char* table, const char* user, int32_t* count, int32_t** ids,
                  char*** owners);
// Switches a stream to row locking; the switch stays 0 with this back end.
int row_lock_set_stream(server_stream* stream, int32_t on);
