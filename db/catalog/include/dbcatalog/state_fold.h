// Moving the versions of a multiversion table when its states are folded:
// a lineage folded into the base table (compress), a stretch of a lineage
// folded into its high state (trim), one state's changes merged into
// another, and states removed.
//
// A deletes row (s, r, d) hides the version of row r added in state s (0:
// the base row) from every state whose lineage holds d. The state sets
// arrive as SQL placed after IN: a lineage text L (the high state's lineage
// from the low state up) and a list W of the states being removed, both
// made by the lineage builders (dbdata/lineage_texts.h).
//
// Transactions: each operation is one unit. Its statements run as one
// statement (a block), which the connection's statement-level rollback
// undoes whole on a failure: the table is either wholly folded or
// unchanged, and the caller's earlier work in the same transaction is kept.
// Compress, trim and merge then commit through the transaction layer
// (DB_trans_def_start: not inside a user transaction); removal leaves the
// commit to the caller.
//
// Failures: -37 (table not found) and -25 (no right) come back as they
// are; any other DBMS failure is -51 with the failure's code as native code
// in the connection's extended-error record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct db_connection;
struct REGISTRATION;

// Folds lineage L of high state H into the base table: base rows replaced
// or deleted in L go, the versions of L not deleted within L are written
// into the base table, the adds and deletes rows of W and H go, and
// deletes rows naming versions of L then name the base row. In compress
// mode the base, deletes and adds tables are locked first. start_id is
// handed to the table's setter. 0, -12, -25, -37, -51, -66.
int DB_registered_table_make_state_base(db_connection* connection, const REGISTRATION* registration,
                                        int32_t high_state, int32_t start_id, const char* lineage,
                                        const char* removed_states);

// Folds the states of L (the high state's lineage from low_state up) into
// H: versions of L not deleted within L move to H, deletions made in L of
// older versions are dated H, deletions of L's versions made elsewhere
// name H, a row deleted within L that a version outside L holds (a merge's
// copy) keeps one deleted version in H when H has none of it, and what W
// held goes. 0, -25, -37, -51, -66, or the setter's
// failure.
int DB_registered_table_trim_states(db_connection* connection, const REGISTRATION* registration,
                                    int32_t high_state, int32_t low_state, const char* lineage,
                                    const char* removed_states);

// Merges the changes of the states of S (source_states) into target state
// T, whose lineage is P (target_lineage). For every row id that S changed
// (a version added or a version deleted in S): the version T sees from its
// ancestors is marked deleted as of T, T's own version is removed, and the
// version S left (added in S, not deleted within S) is copied as T's. The
// source wins where both changed a row. 0, -12, -25, -37, -51, -66.
int DB_registered_table_copy_changes(db_connection* connection, const REGISTRATION* registration,
                                     int32_t target_state, const char* source_states,
                                     const char* target_lineage);

// Removes the adds rows of the states and the deletes rows that name or
// are dated in them (states: SQL after IN). No commit. 0, -25, -37, -51,
// -66.
int DB_registered_table_remove_state_list(db_connection* connection, const REGISTRATION* registration,
                                          const char* states);
int DB_registered_table_remove_state(db_connection* connection, const REGISTRATION* registration,
                                     int32_t state_id);

// Runs one statement without recording and with the commit kind of
// db_execute_ddlsql (dbcore/cli.h); success and no data are 0. A failure
// prints the statement, its code and message at debug level and gives -37,
// -25 or -51.
int S_execute_and_commit_dml(db_connection* connection, const char* statement, int commit_kind,
                             const char* message);

// Runs the statements as one unit (one block: all of them or none) without
// a commit. 0; -66 for a statement holding the block's quote; else as
// S_execute_and_commit_dml, with the first statement's text in the debug
// line.
int db_execute_dml_unit(db_connection* connection, const std::vector<std::string>& statements,
                        const char* message);
