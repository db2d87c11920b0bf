// The editable view of a multiversion table: its base and adds rows as the
// connection's current state sees them (the state of the version set with
// vak.set_current_version), with INSTEAD OF triggers that turn inserts,
// updates and deletes through the view into the table's versioned rows in
// that state.
//
// The view and its triggers read the current lineage through one stored
// function, vak.state_in_current_lineage(state id): 1 when the state lies
// in the lineage of the connection's current state, else 0 (a connection
// that set no version reads the base state).
//
// The edits in the current state s, with v the state of the row's version:
// - insert: an adds row of state s. Its row id, when none is given, is the
//   next id of the registration's sequence <owner>.r<id> that no row of the
//   table or of any version holds and the view never gave; the sequence
//   counts down from 2147483647 to DB_EDITABLE_VIEW_ROWID_FLOOR, ids the
//   client library is never given. Every id the view gives is claimed in
//   the table <owner>.r<id>_ids (its primary key), which the database
//   checks against every transaction whatever the inserting one's snapshot:
//   two transactions never take one id, under every isolation level (an id
//   another transaction claimed and committed after this one's snapshot is
//   a serialization failure, SQLSTATE 40001, under REPEATABLE READ and
//   SERIALIZABLE; the retry sees it). A given id below the floor (SQLSTATE
//   23514), held by a row or given before (23505), and an insert after the
//   sequence's last id (2200H), are refused with a message naming the view;
// - update: v = s rewrites that adds row; else a deletes row (v, id, s) and
//   a new adds row of state s; the row id never changes. In the base state 0
//   (a session that set no version) a base row has no adds row, and a new
//   version of it in state 0 could not be told from it: the update is
//   refused naming the view (SQLSTATE 55000);
// - delete: v = s removes that adds row; else a deletes row (v, id, s); a
//   base row deleted in the base state 0 gets the deletes row (0, id, 0).
// Each marks the table modified in s and refuses a state the user may not
// write (SQLSTATE 42501, the routine's status in the message).
#pragma once

#include <cstdint>

struct db_connection;
struct REGISTRATION;
struct LAYER;

// The creation text of the view (registration's editable-view name, owner-
// qualified when it has no owner). columns are the adds table's columns,
// VAK_STATE_ID among them. size <= 0: a new malloc'ed text in *text; else
// the caller's buffer of that size (2147483647: unbounded). 0; -66; -322;
// -12; -250.
int db_imv_view_sql(db_connection* connection, const REGISTRATION* registration, char** columns,
                    int16_t column_count, int32_t size, char** text);
// The creation text of the trigger of a kind (0 insert, 1 delete, 2
// update): one statement that makes the trigger function and the trigger
// "V<id>_INSERT", "V<id>_DELETE" or "V<id>_UPDATE" on the view. Any other
// kind: 0 and no text (null, or an empty caller's buffer). The layer is
// not needed here (may be null). 0; -66; -322; -12; -250.
int db_imv_trigger_sql(db_connection* connection, const REGISTRATION* registration, const LAYER* layer,
                       char** columns, int16_t column_count, int32_t kind, int32_t size, char** text);

// Makes vak.state_in_current_lineage when it is missing (the administrator
// makes it; others find it made). 0 or the DBMS's code.
int db_imv_lineage_function_create(db_connection* connection);
// The view's row-id sequence <owner>.r<id> and its table of given ids
// <owner>.r<id>_ids, committed. The sequence is made when missing, counting
// down from 2147483647 to DB_EDITABLE_VIEW_ROWID_FLOOR, never cycling; one
// counting up (an earlier release's) is turned round to start at
// 2147483647. Ids rows hold already are skipped by the inserts, so the
// whole range's free ids are given, top down. The table takes inserts from
// whoever may use the sequence (a row-level policy), so its rights follow
// the view's insert right. No stored row id changes. 0; -66; -322; the
// DBMS's code.
int db_editable_view_sequence_make(db_connection* connection, const REGISTRATION* registration);
// Claims in <owner>.r<id>_ids every id in the view's range that a row of
// the table or of any state (its adds table, while it stands) already
// holds, committed: rows an earlier release's view inserted keep their ids
// to themselves, also after they are deleted. Run whenever the view or the
// row-id default is made (install, upgrade, register).
// 0; -66; -322; the DBMS's code.
int db_editable_view_claim_held_ids(db_connection* connection, const REGISTRATION* registration);
// Drops the view's row-id sequence and its table of given ids (none is no
// failure), committed. 0; -66; -322; the DBMS's code.
int db_editable_view_sequence_drop(db_connection* connection, const REGISTRATION* registration);

// The default of the row-id column of a table whose row ids the server
// gives, so that a row written without an id (psql, GDAL, a desktop GIS)
// gets one of its own: the sequence and the table of given ids made
// (db_editable_view_sequence_make) and the held ids claimed, with or
// without multiversion; the function <owner>.r<id>_next () made, which
// takes the sequence's next id that no row of the table or of any version
// holds and that was never given, and claims it, as the editable view's
// inserts do (one pool); the column's default set to it. The function runs
// with its owner's rights and refuses (SQLSTATE 42501) a caller who may
// insert into no column of the table, so a user granted INSERT on the
// table, by the library or in SQL, needs no other right. Made again it
// changes nothing; stored ids never change. Only the table's owner may run
// it. Each step committed. 0; -66; -322; the DBMS's code.
int DB_registered_table_rowid_default_make(db_connection* connection, const REGISTRATION* registration);
// The same default and what it needs made through the extension's
// vk_give_rowid_default, for the owner of the table or of the database
// (the administrator), whoever owns the table: everything is owned by the
// table's owner, the function runs with that owner's rights. The
// registry must name the table, its row-id column and the registration.
// Committed, or nothing made. 0; -66; -322; the DBMS's code.
int db_registered_table_rowid_default_give(db_connection* connection, const REGISTRATION* registration);
// The column's default dropped (while the table and column stand), the
// function, the sequence and the table of given ids dropped; none is no
// failure. Committed. 0; -66; -322; the DBMS's code.
int DB_registered_table_rowid_default_drop(db_connection* connection, const REGISTRATION* registration);

// The whole editable view: the lineage function, the row-id sequence
// (db_editable_view_sequence_make) and the held ids claimed, the view (replaced)
// and its three triggers, each committed; then the table's select, insert,
// update and delete grants of other users given on the view too (insert
// with the usage of the row-id sequence). columns as db_imv_view_sql takes
// them. 0 or the first failing step's code.
int DB_imv_view_create(db_connection* connection, const REGISTRATION* registration, char** columns,
                       int16_t column_count);

// The registration's editable view made, or made again, over the columns
// its adds table has now (CREATE OR REPLACE: grants on the view are kept,
// and columns added since it was made come last), with its three
// triggers; the trigger functions are replaced with bodies that carry
// every column. The registration must be multiversion with an editable
// view name. 0; -178 not multiversion; -239 no view name; the first
// failing step's code.
int DB_registered_table_create_imv_view(db_connection* connection, const REGISTRATION* registration);
// Drops the registration's editable view and the functions of its three
// triggers (all committed); a view or function already gone is no
// failure. The row-id sequence stays, for a view made again and for the
// row-id column's default; it goes with that default
// (DB_registered_table_rowid_default_drop). 0
// (also without a view name); -322; the DBMS's code.
int DB_registered_table_delete_imv_view(db_connection* connection, const REGISTRATION* registration);
