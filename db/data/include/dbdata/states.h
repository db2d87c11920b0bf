// States and their lineages in the database: the scan of STATES into STATE
// records, the lookups behind the worker's state operations and the
// versioned tables each state modified.
//
// The base-state insert, the state cursor and the lineage rebuild readers
// live in the database core (dbcore/state_rows.h), whose instance
// administration needs them too; the scan here is that cursor in the
// current layout.
#pragma once

#include <cstdint>

#include "dbcore/state_rows.h"

struct db_connection;
struct STATE;
struct VKS_BITMAP;

// Steps 1 (open or restart, first row), 3 (close) or any other (next row).
// condition (may be null) follows WHERE as the caller's SQL, an ORDER BY
// may end it. With the lineage the record's lineage points into the scan
// until its next step (the caller neither frees nor keeps it). 0, -4 (no
// more states; closed), -14 (next step on a closed scan), -12, -51, the
// preparation's code. A state without lineage rows ends the scan with -51.
int DB_state_scan(db_connection* connection, int step, const char* condition, int with_lineage, STATE* out);

// The state; with the lineage the bytes are malloc'ed for the caller (free).
// 0, -172 (no such state, or no lineage rows), -37, -12, -51.
int DB_state_get_by_id(db_connection* connection, int32_t state_id, int with_lineage, STATE* out);
// *answer 1 when some state has this one as its parent (a missing state:
// 0 and 0). 0, -37, -51.
int DB_state_has_children(db_connection* connection, int32_t state_id, int32_t* answer);
// *answer 1 when some version points at the state. 0, -37, -51.
int DB_state_has_versions(db_connection* connection, int32_t state_id, int32_t* answer);

// Sets bit r - 1 for every registration r > 0 that the state (or the states
// of the comma-separated id list) modified; other bits are left as they
// were. The list is SQL the caller builds from ids. 0 (also when the table
// is missing), -12, -51, the preparation's code.
int DB_state_get_modified_mvtables(db_connection* connection, const STATE* state, VKS_BITMAP* tables);
int DB_state_list_get_modified_mvtables(db_connection* connection, void* unused, const char* state_ids,
                                        VKS_BITMAP* tables);
// Nothing to do in this DBMS: 0.
int DB_state_unflag_modified_mvtables(db_connection* connection, const STATE* state);
int DB_state_list_unflag_modified_mvtables(db_connection* connection, const STATE* states, int32_t count);

// Older direct writes of STATES rows, replaced by the state routines: a
// message and -1.
int DB_states_def_delete(db_connection* connection, const STATE* state);
int DB_states_def_trim_lineage(db_connection* connection, const STATE* state);
int DB_states_def_update(db_connection* connection, const STATE* state);
