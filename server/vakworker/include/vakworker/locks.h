// Layer, table and object locks of a connection, kept in the instance's
// shared lock tables.
//
// Client lock types: 1 write, 2 read. A whole-layer request becomes "Update
// Layer" (write) or "Shared Layer" (read), an area request "Update Area" or
// "Shared Area"; write needs update, insert or delete rights on the layer,
// read needs select. Table lock types: 1 shared (needs select), 2 exclusive
// (needs a write right). Object locks need no rights: they are the client's
// own advisory keys, always taken under the connection's server id.
//
// Results of the lock tables come back unchanged: 0, -48 (no such lock),
// -49 (conflict with another live process), -50 (table full), -1.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "geometry/types.h"
#include "vakworker/server_handle.h"

// Whole-layer lock (code 9), area lock (10) and change of the connection's
// lock (11: an inside-out envelope makes it a whole-layer lock).
int layer_lock_add(server_handle* handle, const char* table, const char* column, int32_t type);
int layer_area_lock_add(server_handle* handle, const char* table, const char* column, int32_t type,
                        const VK_ENVELOPE& area);
int layer_lock_modify(server_handle* handle, const char* table, const char* column, int32_t type,
                      const VK_ENVELOPE& area);
// Releases the connection's lock on the layer (-48 when it holds none).
int layer_lock_delete(server_handle* handle, const char* table, const char* column);
// Releases every layer, table, state and object lock of the connection.
int user_locks_delete_all(server_handle* handle);
// The layer's locks, Auto Area locks left out: type 1 for update kinds, 2 for
// shared kinds; a whole-layer lock shows the envelope (9.9e99, 9.9e99,
// -9.9e99, -9.9e99).
int layer_get_locks(server_handle* handle, const char* table, const char* column,
                    std::vector<VK_LAYER_LOCKS>* out);

int table_lock_add(server_handle* handle, const char* table, int32_t type);
int table_lock_delete(server_handle* handle, const char* table);
int table_get_locks(server_handle* handle, const char* table, std::vector<VK_TABLE_LOCK>* out);

int object_lock_add(server_handle* handle, const VK_OBJECT_LOCK& lock, int16_t type);
int object_lock_delete(server_handle* handle, const VK_OBJECT_LOCK& lock);
// Every object lock matching the example's non-zero object id, object type and
// application (its pid is not compared).
int object_lock_get_list(server_handle* handle, const VK_OBJECT_LOCK& example,
                         std::vector<VK_OBJECT_LOCK>* out);
