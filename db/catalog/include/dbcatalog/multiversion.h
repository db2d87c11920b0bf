// Multiversion storage of a registered table: its adds table A<id> (the
// base table's columns, the row-id column NOT NULL, then VAK_STATE_ID) and
// deletes table D<id> (VAK_STATE_ID, VAK_DELETES_ROW_ID, DELETED_AT), their
// indexes and grants, and the table's state routines: getters and a setter
// over the extension's session variables, which keep their values for the
// life of the database session (a rollback does not undo them).
#pragma once

#include <cstdint>

struct db_connection;
struct REGISTRATION;

// Switches the table into (on set) or out of multiversion storage; the
// caller updates the registration's object flags. On: all or nothing for
// the two tables (a failure after a table's creation drops what was made);
// -299 for a layer in load-only mode (nothing made). Off: drops the
// versioned-read views, the editable view with its trigger functions, the
// state routines, then A<id> and D<id>, clears the table's modification
// marks and re-creates the layer's user trigger; the result is that of the
// routines' removal (or of the marks' clearing, which stops at once). The
// state routines of an owner other than the administrator are made and
// dropped through the administrator's routine
// vak.registration_state_routines.
int DB_registered_table_multiversion(db_connection* connection, const REGISTRATION* registration, int on);

// A<id> with its indexes <A<id>>_rowid_ix1, _state_ix2, unique _pk_ix3
// (row id, state), grants, the base table's btree indexes as <name>_a, the
// layer's spatial index, defaults and checks. -87 for a keyword without
// rows of its own; the table is dropped again after a later failure.
int S_create_adds_table(db_connection* connection, const REGISTRATION* registration);
// D<id> with its indexes <D<id>>_idx1 .. _idx4 and grants.
int S_create_deletes_table(db_connection* connection, const REGISTRATION* registration);
// SELECT, DELETE, UPDATE, INSERT on the table to the administrator vak,
// committed. 0, -37 when the table does not exist, -51.
int S_grant_all_privileges_to_vak(db_connection* connection, const char* table);

// Creates (create set) the getters VAK_stateid_get<n>, VAK_lineageid_get<n>,
// VAK_diffid_get<n>, VAK_logid_get<n>, VAK_lineagename_get<n>,
// VAK_diff_lineagename_get<n> (each answers -1 until set) and the setter
// VAK_lineageid_set<n>, each granted to PUBLIC; a failure drops what this
// call made. Clear: drops every per-registration routine of n that
// exists, 0.
int db_registration_state_routines(db_connection* connection, int32_t registration_id, int create);
