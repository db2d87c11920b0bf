// Row work of the state operations on a multiversion table's adds table
// A<id> and deletes table D<id>, kept in the worker until the catalogue
// offers it. Neither commits: the caller's transaction decides.
#pragma once

#include <cstdint>

struct db_connection;
struct REGISTRATION;

// Removes the state's adds rows and every deletes row it wrote or that hides
// one of its versions. 0 or the database's code (recorded).
int state_rows_remove_local(db_connection* connection, const REGISTRATION* registration, int32_t state_id);

// Copies into the target state the changes of the branch's states (`branch`,
// an id list for IN (...)): their adds rows that the branch did not delete
// again, and their deletions of versions from outside the branch. The
// target's lineage text is not needed by this form. 0 or the database's code.
int state_merge_copy_changes_local(db_connection* connection, const REGISTRATION* registration,
                                   int32_t target_state_id, const char* branch, const char* target_lineage);

// Copies the listed rows as the source state sees them into the target
// state: the versions the target sees are hidden (or, when they are the
// target's own, removed), and the source's versions added in the target; a
// row the source does not see ends up hidden in the target. The lineage
// texts are the table's lineage sub-selects of the target (state getters)
// and the source (difference getters); the table's session values are set
// here for both. 0 or the database's code.
int state_rows_copy_local(db_connection* connection, const REGISTRATION* registration, int32_t source_id,
                          const char* source_lineage, int32_t source_lineage_name, int32_t target_id,
                          const char* target_lineage, int32_t target_lineage_name, const int32_t* ids,
                          int32_t count);

// Brings the listed rows back, in the state, to what its ancestors hold: the
// state's own versions and deletions of them go. 0 or the database's code.
int state_rows_restore_local(db_connection* connection, const REGISTRATION* registration, int32_t state_id,
                             const int32_t* ids, int32_t count);
