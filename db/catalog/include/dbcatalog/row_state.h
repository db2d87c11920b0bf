// Row bookkeeping of a multiversion registered table: the column that
// identifies its rows, the state whose version of a row a lineage sees, a
// single deletes row written and a single adds row removed, and the mark
// that a state modified the table. A deletes row (s, r, d) hides the
// version of row r added in state s (s = 0: the base row) from every state
// whose lineage holds d.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct db_connection;
struct REGISTRATION;
struct STATE;

// The column that identifies a row: the row-id column (system-kept row
// ids, or a registered integer column), the layer's row-id column, the
// raster column. 0; -169 (a layer without a row-id column); -186; a
// lookup's failure.
int DB_registered_table_get_row_query_column(db_connection* connection, const REGISTRATION* registration,
                                             char column[32]);

// The state whose version of row_id the lineage sees: 0 for the base row,
// else the adds row's VAK_STATE_ID; with a layer *rowid_value gets the row's
// row-id value (-1 for NULL). lineage is a state-id list or sub-select made
// by the system's lineage builders (SQL placed inside IN (...)). No commit.
// 0; -22 when no version is visible; -51 (recorded); -322 for a name that
// is not a plain identifier.
int DB_registered_table_get_row_state(db_connection* connection, const REGISTRATION* registration,
                                      int32_t state_id, const char* lineage, int32_t row_id,
                                      int32_t* row_state, int32_t* rowid_value);

// One deletes row (state of the version, row id, deleting state); no commit.
int DB_registered_table_insert_delete_row(db_connection* connection, const REGISTRATION* registration,
                                          int32_t row_id, int32_t version_state, int32_t deleting_state);
// Removes the adds row of (row id, state) as db_own_versions_delete_sql
// does; no commit.
int DB_registered_table_delete_adds_row(db_connection* connection, const REGISTRATION* registration,
                                        int32_t layer_id, int32_t row_id, int32_t state);

// The statements that delete versions a state added itself, chosen by
// `which` (a condition over the adds table under the alias a; each chosen
// version is deleted in its own state). A version whose row id no other
// version holds leaves the adds table. One whose row id the base table or
// another state's version holds (a row a merge copied into the state), and
// whose state recorded no other change of that row (no deletes row dated
// there), stays and gets the deletes row (s, r, s): the delete is then the
// state's own change, which every later merge carries. In the base state 0
// the version always leaves. Every name is SQL as the caller has it.
std::vector<std::string> db_own_versions_delete_sql(const std::string& table, const std::string& adds,
                                                    const std::string& deletes, const std::string& rowid,
                                                    const std::string& which);

// Marks the table modified by the state through vak.flag_mvtable_modified.
// Outside a user transaction (or a unit, dbcore/transaction.h) a mark that
// succeeded is committed with the connection's pending work; inside one,
// and after a failure, nothing is committed: the mark goes with the
// caller's transaction. A null state: 0.
int DB_registered_table_mark_modified(db_connection* connection, const REGISTRATION* registration,
                                      const STATE* state);
