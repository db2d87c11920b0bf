// The worker's writers of system-table rows: LAYERS, TABLE_REGISTRY,
// RASTER_COLUMNS, STATES and VERSIONS. Every insert, update, rename and
// delete of such a row goes through one of these; no handler calls them
// directly, the operations (layers, tables, registrations, raster columns,
// states, versions) do.
//
// Each writer, in this order:
//  1. works on its own copy of the record (the caller's record never
//     changes) and folds the database, table, column and view names to lower
//     case; the owner keeps its case; update writers convert the
//     configuration keyword to the client's code page when the connection
//     converts;
//  2. calls the stored-routine wrapper of the database layer (the routine
//     commits or rolls back its own work);
//  3. returns -1008 at once; the layer writers, the raster-column rename and
//     the registration insert, update and rename return -69 at once as well;
//  4. on success keeps the instance's shared segment in step (layer stamp
//     and feature-id counter, the shared registration, the lineage stamp, the
//     caller's state locks);
//  5. in a threaded worker takes the instance lock again (also after a
//     failed write, not after the early returns of 3);
//  6. copies the database's error record into the connection's on a non-zero
//     result.
// The shared-segment step is not atomic with the database write: another
// worker may read the old shared value in between.
#pragma once

#include <cstdint>

#include "base/records.h"

struct server_handle;

// LAYERS. The insert answers -78 when the LAYERS table is missing, and seeds
// the layer's feature-id counter so that the first id handed out is the
// layer's minimum id.
int systable_layer_insert(server_handle* handle, const LAYER* layer);
int systable_layer_update(server_handle* handle, const LAYER* layer);
int systable_layer_delete(server_handle* handle, int32_t layer_id);
int systable_layer_rename(server_handle* handle, int32_t layer_id, const char* new_table_name);

// TABLE_REGISTRY. Insert and update store the folded copy in the shared
// segment too (its -219 becomes the result); rename reads the shared copy
// first (a failure is returned before anything else) and stores it under the
// new name; delete touches only the row.
int systable_registration_insert(server_handle* handle, const REGISTRATION* registration);
int systable_registration_update(server_handle* handle, const REGISTRATION* registration);
int systable_registration_delete(server_handle* handle, int32_t registration_id);
int systable_registration_rename(server_handle* handle, int32_t registration_id, const char* new_table_name);

// RASTER_COLUMNS.
int systable_rastercolumn_insert(server_handle* handle, const RASTERCOLUMN* column);
int systable_rastercolumn_update(server_handle* handle, const RASTERCOLUMN* column);
int systable_rastercolumn_delete(server_handle* handle, int32_t rastercolumn_id);
int systable_rastercolumn_rename(server_handle* handle, int32_t rastercolumn_id, const char* new_table_name);

// STATES. The insert takes the next state id of the segment (a value below 1
// answers -1 before any database call) and hands back the new id (the
// routine's, else the segment's), lineage name and the time it stamped on
// the lineage. The update opens the state (closing time 0) or closes it and
// hands back the stamp time and the stored closing time. The delete stamps
// lineage a, and b when b is not -1 and differs, then releases this
// connection's client lock on each deleted state (other connections' locks
// stay). The trim acts only when state_id is the high id.
// With `commit` false the row is written inside the caller's unit, which
// commits or rolls it back (a failure then rolls nothing back either).
int systable_state_insert(server_handle* handle, const STATE* state, int32_t* state_id, int32_t* lineage_name,
                          int32_t* time, bool commit = true);
int systable_state_update(server_handle* handle, const STATE* state, int32_t* time, int32_t* closing_time);
int systable_states_delete(server_handle* handle, const int32_t* state_ids, int32_t count, int32_t lineage_a,
                           int32_t lineage_b, bool commit = true);
int systable_state_trim_lineage(server_handle* handle, int32_t state_id, int32_t lineage_name, int32_t low_id,
                                int32_t high_id);

// VERSIONS. The insert writes the stored name into out_name (64 bytes; it
// may be the caller's own name field): with name_rule set a taken name is
// made unique.
int systable_version_insert(server_handle* handle, const VERSION* version, int32_t name_rule, char* out_name);
int systable_version_update(server_handle* handle, const VERSION* version);
int systable_version_delete(server_handle* handle, const char* owner, const char* name);
int systable_version_change_state(server_handle* handle, const VERSION* version, int32_t new_state_id);
int systable_version_rename(server_handle* handle, const char* owner, const char* old_name,
                            const char* new_name);

// Ids the segment hands out for new layers, registrations and raster
// columns: the next free id, or a negative status (no free id: -16 layers,
// -221 registrations). An id belongs to the caller until it is written into
// a row or given back.
int32_t systable_layer_id_take(server_handle* handle);
int32_t systable_registration_id_take(server_handle* handle);
int32_t systable_rastercolumn_id_take(server_handle* handle);
int systable_layer_id_return(server_handle* handle, int32_t layer_id);
int systable_registration_id_return(server_handle* handle, int32_t registration_id);
int systable_rastercolumn_id_return(server_handle* handle, int32_t rastercolumn_id);

// The feature-id seed of a newly inserted layer (user data: its LAYER):
// minimum id - 1, so that the first id handed out is the minimum id.
int32_t layer_fid_start_on_insert(void* layer, int32_t layer_id);
