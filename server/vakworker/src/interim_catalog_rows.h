// The least of the system-table writers and registration services that the
// layer and table operations need: LAYERS and TABLE_REGISTRY rows written
// through the catalogue's stored-routine wrappers with the shared segment
// kept in step (layer stamps and feature-id counters, the shared
// registrations), and the adding and removing of a table's registration.
//
// These stand in until the worker's general writers and registration
// services join them; their names live in their own namespace so that both
// can be linked together meanwhile.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "vakworker/server_handle.h"

namespace vak::worker::interim {

// Ids from the shared segment: the next free id (0: none left) or a
// negative status; giving one back.
int layer_id_take(server_handle* handle);
void layer_id_return(server_handle* handle, int32_t layer_id);
int registration_id_take(server_handle* handle);
void registration_id_return(server_handle* handle, int32_t registration_id);

// LAYERS rows. Each works on a copy with the database, table and column
// names folded to lower case; a failure copies the connection's error
// record. The insert's -37 becomes -78; a successful insert touches the
// layer, clears its feature-id counter and seeds it so that the first id is
// the layer's minimum id. Update, delete and rename touch the layer; the
// delete clears its counter.
int layer_insert(server_handle* handle, const LAYER& layer);
int layer_update(server_handle* handle, const LAYER& layer);
int layer_delete(server_handle* handle, int32_t layer_id);
int layer_rename(server_handle* handle, int32_t layer_id, const char* new_table);

// TABLE_REGISTRY rows; insert and update also store the folded copy in the
// shared registrations, rename renames the shared copy.
int registration_insert(server_handle* handle, const REGISTRATION& registration);
int registration_update(server_handle* handle, const REGISTRATION& registration);
int registration_delete(server_handle* handle, int32_t registration_id);
int registration_rename(server_handle* handle, int32_t registration_id, const char* new_table);

// The shared registration of the layer's (or the named) table: 0, -220, or
// a segment failure.
int registration_of_layer(server_handle* handle, const LAYER& layer, REGISTRATION* out);

// Before a layer is made: -289 when the registration asks for application
// ids the connection has not set; -129 when its row-id column bears the
// spatial column's name; *multiversion the registration's 0x8 bit.
int layer_registration_check(server_handle* handle, const LAYER& layer, int* multiversion);
// A new registration with the layer flag, or the flag added (-19 when it is
// there already).
int layer_registration_add(server_handle* handle, const LAYER& layer);
// The layer flag taken off; 0 for an unregistered table.
int layer_registration_remove(server_handle* handle, const LAYER& layer);
// A new registration of [owner.]table with the keyword.
int table_registration_add(server_handle* handle, const char* table, const char* keyword);
// The registration, its row and shared copy, its id, its multiversion
// tables and its metadata removed; 0 for an unregistered table.
int table_registration_remove(server_handle* handle, const char* table);
// The multiversion side tables emptied; 0 for an unregistered table.
int registration_truncate(server_handle* handle, const char* table);
// A new stamp for the shared registration: -219 for an id below 1.
int registration_touch(server_handle* handle, int32_t registration_id);

}  // namespace vak::worker::interim
