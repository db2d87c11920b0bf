// Rows of a multiversion table copied from one state into another, or
// restored in a state to what its ancestors show, for a list of row ids.
//
// Both are one unit: their writes run as one statement block, which a
// failure undoes whole (the caller's earlier work in the transaction
// stays), and nothing here commits; the caller's transaction decides. The id lists
// travel as array values of any length; no log file is made.
#pragma once

#include <cstdint>

#include "base/records.h"

struct db_connection;

// Makes each listed row of the target state equal to its version in the
// source state: the version the target sees is hidden as of the target
// (its own version removed instead), and the source's version is copied
// into the adds table as the target's. A row the source does not see, or
// whose version the two states already share, stays as it is. The lineage
// texts are the states' lineages (SQL after IN, each state itself
// included): id lists, or the lineage builders' sub-selects over the
// table's getters, whose session values are set here from the two state
// ids and lineage names. 0, -66, -25, -37, -38, -51.
int DB_registered_table_copy_state_rows(db_connection* connection, const REGISTRATION* registration,
                                        int32_t source_state, const char* source_lineage,
                                        int32_t source_lineage_name, int32_t target_state,
                                        const char* target_lineage, int32_t target_lineage_name,
                                        const int32_t* row_ids, int32_t count);

// Removes the target state's own changes of the listed rows: its adds rows
// and the deletes rows it wrote, so the rows show again what its ancestors
// show. 0, -66, -25, -37, -51.
int DB_registered_table_restore_rows(db_connection* connection, const REGISTRATION* registration,
                                     int32_t target_state, const int32_t* row_ids, int32_t count);
