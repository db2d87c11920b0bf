// The calls of the state and version routines: states created, deleted,
// opened, closed and trimmed, versions created, moved, changed, renamed and
// deleted.
//
// A routine answers a status and a message. A status from -20998 to -20001
// becomes the status plus 20000 with native code 0; any other non-zero
// status becomes -51 with the status as native code. On a non-zero status
// the connection's extended-error record holds the code, the operation's
// text naming the routine and, when the routine gave one, its message as
// the second text. Each call commits the connection's transaction.
#pragma once

#include <cstdint>

struct db_connection;
struct STATE;
struct VERSION;

// A new state under the record's parent (the last id of its lineage, 0
// without one) in the record's lineage, closed when its closing time is not
// 0. 0 with the new id and lineage name; an error code.
int DB_sp_states_def_insert(db_connection* connection, const STATE* state, int32_t* new_state_id,
                            int32_t* new_lineage_name);
// The same insert, neither committed nor rolled back: one step of a unit
// that its caller commits or rolls back whole.
int db_sp_states_def_insert_uncommitted(db_connection* connection, const STATE* state, int32_t* new_state_id,
                                        int32_t* new_lineage_name);
// Deletes the states in batches of 200 ids in one transaction: a failing
// batch undoes the earlier ones. Ids must not be negative (-66). 0 (nothing
// called for a count of 0 or less); an error code.
int DB_sp_states_def_delete(db_connection* connection, const int32_t* state_ids, int32_t count);
// The same deletes, neither committed nor rolled back (the caller's unit).
int db_sp_states_def_delete_uncommitted(db_connection* connection, const int32_t* state_ids, int32_t count);
// Opens the state (closing time 0) or closes it (*closing_time then set).
int DB_sp_states_def_update(db_connection* connection, const STATE* state, int32_t* closing_time);
// Only the high state itself is trimmed; for any other state 0 at once.
int DB_sp_states_def_trim_lineage(db_connection* connection, int32_t state_id, int32_t low_state_id,
                                  int32_t high_state_id);
int DB_state_range_delete_ok(db_connection* connection, int32_t start_state_id, int32_t end_state_id);

int DB_sp_versions_def_change_state(db_connection* connection, const VERSION* version, int32_t new_state_id);
// unique_name set: a taken name is made unique by the routine. The stored
// name goes into name_out (64 bytes, trailing blanks removed).
int DB_sp_versions_def_insert(db_connection* connection, const VERSION* version, int32_t unique_name,
                              char* name_out);
int DB_sp_versions_def_delete(db_connection* connection, const char* owner, const char* name);
int DB_sp_versions_def_update(db_connection* connection, const VERSION* version);
int DB_sp_versions_def_rename(db_connection* connection, const char* owner, const char* old_name,
                              const char* new_name);
