// The instance's stored routines: PL/pgSQL functions in schema vak, owned
// by the administrative user, through which the catalogue and versioning
// code write most system-table rows. Their creation run, presence check,
// grants, undo of a failed run and the result convention shared by every
// routine and its callers.
//
// Result convention: a routine answers 0 for success; -20998 .. -20001 is a
// system status offset by -20000 (the caller adds 20000); any other value
// is a DBMS failure (-51, the value kept as native code). Errors a routine
// does not catch reach the caller as a failed statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct db_connection;

// The revision made by the creation run and answered by release_procedure;
// the presence check accepts this one or a later one.
inline constexpr int32_t DB_ROUTINE_REVISION = 31;
// How many routines the presence check looks for in schema vak.
inline constexpr int DB_ROUTINE_COUNT = 61;

// The names of the routines, in creation order.
const std::vector<std::string>& db_routine_names();

// 0 when all routines exist in schema vak and release_procedure answers at
// least the revision; -1 when one is missing or the revision is older;
// -51 on a DBMS failure (kept in the connection's extended-error record).
int DB_instance_stored_procedures_exists(db_connection* connection);

// Drops and re-creates every routine family, each routine granted EXECUTE
// to PUBLIC. 0, or the first failing step's code: -1 for a failed CREATE
// (error kept; the routines made by the run are dropped again), -51 for a
// failed grant. Runs on a connection of the administrative user.
int DB_instance_stored_procedures_create(db_connection* connection);

// Makes (or replaces) vak.state_in_current_lineage(state id), the lineage
// test of the editable views: 1 when the state lies in the lineage of the
// connection's current version, else 0; executable by every user. The
// creation run makes it, so that users without a CREATE right on schema vak
// find it there. 0 or the DBMS's code (kept).
int db_lineage_test_function_create(db_connection* connection);

// "GRANT <privilege> ON <object> TO <grantee>" (grant non-zero) or
// "REVOKE ... FROM ...", " WITH GRANT OPTION" when both flags are set;
// commits. 0, or -51 with the error kept.
int db_grant_or_revoke(db_connection* connection, const char* privilege, const char* object,
                       const char* grantee, int grant, int grant_option);
// EXECUTE on the function named (vak.<name>) to PUBLIC.
int db_grant_execute_to_public(db_connection* connection, const char* qualified_routine);
// Drops vak.<name> for each name (null entries skipped); each drop is
// committed; failures are printed and kept, never returned.
void db_drop_procedures(db_connection* connection, int count, const char* const* names);

// A routine's status as a system code: 0 stays 0; -20998 .. -20001 gives the
// status plus 20000; anything else gives -51 with the status as native
// code. A failure keeps "Error executing stored procedure <routine>" in
// the connection's extended-error record.
int db_routine_status(db_connection* connection, const char* routine, int32_t status);

// The name of a versioning routine of registration id (or -1 for the
// connection-wide ones): getter kinds 0 to 12, setter kinds 0 to 3 (the
// lineage setter), 11 (the global setter), others (the lineage-id setter).
// 0, or -66 for a missing buffer or a getter kind outside 0 to 12.
int db_mv_function_name(int32_t id, char* out, std::size_t out_size, int kind, int getter);
// Makes vak.VAK_lineageid_set<id>, vak.VAK_lineagename_get<id> and
// vak.VAK_diff_lineagename_get<id>: the connection's lineage values for a
// multiversion table. Each is replaced in place (CREATE OR REPLACE), so the
// views that call it keep standing with their grants; one of another form
// (parameters or result of an older release) is dropped and made again,
// which fails while a view depends on it. Each statement commits. 0, or
// the code of the failed statement (error kept).
int db_create_registration_routines(db_connection* connection, int32_t registration_id);
// The same for some of them: bit 1 the setter, 2 the lineage-name getter,
// 4 the difference lineage-name getter; the name of a routine whose CREATE
// failed goes into *failed (may be null).
inline constexpr int DB_REGISTRATION_SETTER = 1;
inline constexpr int DB_REGISTRATION_ALL_ROUTINES = 7;
int db_create_registration_routines(db_connection* connection, int32_t registration_id, int which,
                                    std::string* failed);
// The seven per-registration routines of the registration numbered n (a
// decimal id): the state getters VAK_stateid_get<n>, VAK_lineageid_get<n>,
// VAK_diffid_get<n>, VAK_logid_get<n> (CREATE OR REPLACE), then the setter
// and the two lineage-name getters above (CREATE, after a drop). Each with
// its bare name. The administrator runs them directly; any other owner
// through vak.registration_state_routines (reg_id, make_them), which runs
// them with the administrator's rights for the registration's owner only.
struct db_routine_text {
  std::string name;
  std::string sql;
};
std::vector<db_routine_text> db_registration_routine_texts(const std::string& n);

// The release upgrade steps that end the creation run, in order; each
// looks at the stored release and does nothing outside its range:
// below 81300 the old versioned views of every multiversion table are
// dropped and its per-registration routines made again; below 81200 the
// system's row-id column of every layer table becomes NOT NULL and is
// registered; at 82000 the lineage setters are made again; below 83000
// the old views are dropped and each deletes table gets its
// (row id, deleted at) index. 0, or the first failing step's code.
int db_upgrade_registrations_pre81300(db_connection* connection);
int db_upgrade_row_id_columns_pre81200(db_connection* connection);
int db_upgrade_lineageid_setters_82000(db_connection* connection);
int db_upgrade_deletes_indexes_pre83000(db_connection* connection);
int db_release_upgrade_steps(db_connection* connection);
// The base names of the versioned views releases before 8.3.0 made per
// table (each followed by "_<registration id>").
std::span<const char* const> db_old_versioned_view_bases();

// Re-makes those routines for every multiversion registration. 0, -51 or
// the first failed CREATE's code.
int db_remake_registration_routines(db_connection* connection);

// The families of the creation run. Each drops its routines, creates and
// grants them one by one and appends each bare name to created; a failure
// drops every routine in created again (see the creation run).
using db_routine_list = std::vector<std::string>;
int db_create_release_routine(db_connection* connection, db_routine_list* created);
int db_create_registry_routines(db_connection* connection, db_routine_list* created);
int db_create_state_routines(db_connection* connection, db_routine_list* created);
int db_create_version_routines(db_connection* connection, db_routine_list* created);
int db_create_spatial_reference_routines(db_connection* connection, db_routine_list* created);
int db_create_layer_routines(db_connection* connection, db_routine_list* created);
int db_create_rastercolumn_routines(db_connection* connection, db_routine_list* created);
int db_create_metadata_routines(db_connection* connection, db_routine_list* created);
int db_create_locator_routines(db_connection* connection, db_routine_list* created);
int db_create_vorede_routines(db_connection* connection, db_routine_list* created);
