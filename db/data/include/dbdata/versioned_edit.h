// Versioned updates and deletes: rows of a multiversion table (registration
// object flag 8) changed in the state of a client stream, never touching
// the base table or other states' rows.
//
// The rows edited are those the state sees (its lineage is the
// MV_QUERY's lineage text, the state itself included) and the update or
// delete selects. Per row:
//  - a version added in the stream's own state is changed in place in the
//    adds table (update) or removed from it (delete);
//  - any other version (an older state's, or the base row with state 0) is
//    replaced: an update adds the new version to the adds table, stamped
//    with the state, and both forms write the deletes row (the version's
//    state, the row id, the stream's state) that hides the old version from
//    the state and its descendants.
// A new version starts as a copy of the version it replaces, made inside
// the database, so every column (binary ones of any length included)
// comes over whole; the caller's columns are then written over it.
//
// Transactions: nothing here commits; the caller's transaction (default or
// user) decides when the work is committed, and rolls it back after a
// failure. A delete call writes all its statements as one block: a failed
// delete leaves nothing of itself. An update writes row by row: rows done
// before a failure stay in the transaction.
// Id lists of any length travel as one array value in the statement.
//
// Values: per column an indicator (1 NULL, otherwise a value) and a pointer
// in the column type's form, as for the plain edits (dbdata/edit.h).
#pragma once

#include <sql.h>

#include <cstdint>
#include <vector>

#include "base/records.h"

struct db_stream;
struct MV_QUERY;

// ---- Updates ------------------------------------------------------------------

// Rows chosen by a where clause (may be null or blank: every row the state
// sees). The clause runs against the state's rows under the plain table
// name and must be one statement (-42); it is tried once here (its
// failure returned: -37, -38, -25, -51). The caller's columns are written.
// 0, -12, -66.
int DB_stream_update_state_init(db_stream* stream, const REGISTRATION* registration, int16_t column_count,
                                const COLUMN_DEF* columns, const char* where_clause);
// One row by id; the caller's columns are written. 0, -12, -66.
int DB_stream_set_row_state_init(db_stream* stream, const REGISTRATION* registration, int16_t column_count,
                                 const COLUMN_DEF* columns, int32_t row_id);
// One row per execute, named by the caller's last value (its row id, an
// integer column); the columns before it are written. 0, -12, -66.
int DB_stream_update_row_state_init(db_stream* stream, const REGISTRATION* registration, int16_t column_count,
                                    const COLUMN_DEF* columns);
// The listed rows in row-id order, one per execute; each execute names the
// row it expects as its last value. 0, -12, -66.
int DB_stream_update_ordered_state_init(db_stream* stream, const REGISTRATION* registration,
                                        const int32_t* row_ids, int32_t count, int16_t column_count,
                                        const COLUMN_DEF* columns, MV_QUERY* mv);
// Updates the rows of the init in mv's state. The row ids written go to the
// auto-log file when log_handle > 0; a layer log gets the same ids, the
// layer's feature ids being its table's row ids (a row keeps its id in
// every version, so no new id is drawn for a changed shape). 0; -1005 when the where form selected
// no row (the by-ids forms: 0); -301 when the ordered form's next row is
// not the one the caller names (nothing of it written; the row is passed);
// -4 when the ordered form has no row left; -66 (no init, no lineage text,
// a row id that is not an integer); -12; -25; -37; -38; -51 (the stream's
// error record holds the DBMS's message); the log file's codes.
int DB_stream_execute_update_state(db_stream* stream, const REGISTRATION* registration, const MV_QUERY* mv,
                                   const int16_t* null_flags, void* const* values, int32_t log_handle);
// How many rows the where form's update would edit in mv's state, counted
// up to room: the rows the state sees that its where clause selects (every
// one without a clause; the set-row form's one row). Nothing is written.
// 0; -66 (no where-form init, no lineage text, room below 1); -12; -25;
// -37; -38; -51 (the stream's error record holds the DBMS's message).
int DB_stream_update_state_count(db_stream* stream, const REGISTRATION* registration, const MV_QUERY* mv,
                                 int32_t room, int32_t* count);

// Whether the row id is carried by more than one row of the table and its
// adds table together (the base row and the versions of every state):
// *shared 1 when the two counts add up to more than 1, else 0. With
// prepare set the count statement is made on *statement and its parameters
// bound to *id (read at each run); without, the statement made before is
// run again. The caller keeps the statement and drops it at the end. The
// count commits nothing. 0; -186 without a row-id column; -322 for a name
// that is not plain; -51 (recorded on the stream).
int S_is_shape_multiply_used(db_stream* stream, const char* table, const char* adds_table,
                             const char* rowid_column, const char* shape_column, const int32_t* id,
                             int prepare, SQLHSTMT* statement, int32_t* shared);

// ---- Deletes ------------------------------------------------------------------

// Deletes in mv's state the rows the where clause (may be null: every row
// the state sees) selects. Removals from the adds table go 150 (row id,
// state) pairs a statement, deletes rows 100 a statement. 0; -1002 when no
// row was selected; -42; -66; -25; -37; -38; -51.
int DB_stream_delete_state_where(db_stream* stream, const REGISTRATION* registration,
                                 const char* where_clause, const MV_QUERY* mv);
// The same for a list of row ids (one array value, any length).
int DB_stream_delete_state_by_ids(db_stream* stream, const REGISTRATION* registration, const int32_t* ids,
                                  int32_t count, const MV_QUERY* mv);

// The statements the last versioned delete of the stream wrote: the rows
// of each deletes-table insert, the pairs of each adds-table removal.
void db_stream_state_delete_batches(db_stream* stream, std::vector<int32_t>* deletes_rows,
                                    std::vector<int32_t>* adds_pairs);
