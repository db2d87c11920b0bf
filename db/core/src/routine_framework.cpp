// The creation run and presence check of the stored routines, their grants,
// the undo of a failed run, and the mapping of a routine's status.
#include <cstdio>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "dbcore/system_tables.h"
#include "dbcore/transaction.h"
#include "internal.h"
#include "routine_family.h"
#include "routine_files.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

namespace dbcore::routines {

// Drops, creates and grants the stored routines family by family, and checks whether an instance
// already has them. DB_instance_stored_procedures_create passes one list of created names through
// the families; make_family adds to it after each grant and, on most failures, uses it to drop
// what the run has made so far. The presence check compares the catalogue with db_routine_names
// and then asks the installed routines for their revision. db_routine_status serves later calls,
// turning a routine's status into an error code and a filled error record.
int make_family(db_connection* connection, db_routine_list* created, const std::vector<routine_def>& defs,
                family_mode mode) {
  if (defs.empty()) return vak::VK_FAILURE;
  const int commit = mode == family_mode::committed ? DB_COMMIT : DB_NO_COMMIT;
  // A routine that is not there is no error: the drops only clear the way.
  for (const routine_def& d : defs) {
    // No argument list is given, which PostgreSQL accepts only while the schema holds a single
    // function of that name.
    const std::string drop = std::string("DROP FUNCTION IF EXISTS vak.") + d.name;
    db_execute_ddlsql(connection, drop.c_str(), 0, commit);
  }
  // Drops everything in the caller's list, which may include routines of earlier families, not
  // just this one's. The pointers borrow from the strings in that list, so it is cleared only
  // after the drops.
  const auto undo = [&] {
    std::vector<const char*> names;
    for (const std::string& n : *created) names.push_back(n.c_str());
    db_drop_procedures(connection, static_cast<int>(names.size()), names.data());
    created->clear();
  };
  for (const routine_def& d : defs) {
    if (db_execute_ddlsql(connection, d.sql.c_str(), DB_RECORD_ERROR, commit) != 0) {
      // The error is taken over before the rollback and the drops send further statements on the
      // same connection.
      db_xerr_default_dbms_error(connection);
      // In committed mode the routines made so far stay in place and their names stay in the list.
      if (mode == family_mode::committed) return vak::VK_DBMS_ERROR;
      db_rollback_ddlsql(connection);
      undo();
      return vak::VK_FAILURE;
    }
    const std::string qualified = std::string("vak.") + d.name;
    // The grant asks for a commit in either mode, so a later rollback does not reach routines
    // already granted; undo has to drop them by name.
    if (db_grant_execute_to_public(connection, qualified.c_str()) != 0) {
      undo();
      return vak::VK_DBMS_ERROR;
    }
    created->push_back(d.name);
  }
  return 0;
}

}  // namespace dbcore::routines

using dbcore::routines::make_family;
using dbcore::routines::routine_def;

// The presence check expects each of these names in the catalogue, so a routine added to or
// removed from the families must be changed here and in DB_ROUTINE_COUNT as well.
const std::vector<std::string>& db_routine_names() {
  static const std::vector<std::string> names = {
      "release_procedure",
      // registry
      "delete_registration", "insert_registration", "update_registration", "change_registration_table_name",
      "clear_registration_modified", "registration_state_routines",
      // states
      "create_global_and_types", "L_state_user_can_modify", "delete_state", "insert_state",
      "trim_state_lineage", "open_state", "close_state", "current_state", "L_set_base_state",
      "G_state_owner_cursor", "VAK_global_lineagename_set", "VAK_startid_get", "VAK_endid_get",
      "VAK_global_lineagename_get",
      // versions
      "state_tree_cursor", "init_version_info", "G_version_state_cursor", "L_version_parse_name",
      "L_version_user_can_modify", "delete_version", "insert_version", "update_version", "rename_version",
      "change_version_state", "current_version_writable", "in_current_lineage", "set_current_version",
      "flag_mvtable_modified", "range_delete_ok",
      // spatial references and layers
      "delete_spatial_references", "insert_spatial_references", "alter_spatial_references",
      "lock_spatial_references", "check_spid", "insert_layer", "delete_layer", "update_layer",
      "update_layer_extent", "change_layer_table_name", "update_spatial_references", "update_layer_srid",
      "insert_spatial_ref",
      // raster columns, metadata, locators, VOREDE
      "insert_rastercolumn", "delete_rastercolumn", "update_rastercolumn", "rename_rastercolumn",
      "insert_metadata", "update_metadata", "delete_metadata", "insert_locator", "update_locator",
      "delete_locator", "truncate_vorede", "insert_vorede"};
  return names;
}

// The arguments go into the statement as they are, unquoted, so they must already be valid SQL.
// The grant option is ignored for a revoke.
int db_grant_or_revoke(db_connection* connection, const char* privilege, const char* object,
                       const char* grantee, int grant, int grant_option) {
  std::string sql = grant ? "GRANT " : "REVOKE ";
  sql.append(privilege).append(" ON ").append(object).append(grant ? " TO " : " FROM ").append(grantee);
  if (grant && grant_option) sql += " WITH GRANT OPTION";
  if (db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT) != 0) {
    db_xerr_default_dbms_error(connection);
    return vak::VK_DBMS_ERROR;
  }
  return 0;
}

int db_grant_execute_to_public(db_connection* connection, const char* qualified_routine) {
  const std::string object = std::string("FUNCTION ") + qualified_routine;
  return db_grant_or_revoke(connection, "EXECUTE", object.c_str(), "PUBLIC", 1, 0);
}

// Results are not looked at, so one failed drop does not keep the remaining routines from being
// dropped.
void db_drop_procedures(db_connection* connection, int count, const char* const* names) {
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    // Qualified: a bare name would find whatever the search path finds first.
    const std::string sql = std::string("DROP FUNCTION vak.") + names[i];
    db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  }
}

// Statuses from -20998 to -20001 carry an error code shifted by 20000: -20025 gives -25, with the
// native code set to 0. Any other nonzero status becomes VK_DBMS_ERROR and is kept as the native
// code.
int db_routine_status(db_connection* connection, const char* routine, int32_t status) {
  if (status == 0) return 0;
  db_xerr& x = connection->xerr;
  int code = vak::VK_DBMS_ERROR;
  x.native = status;
  if (status > -20999 && status < -20000) {
    code = status + 20000;
    x.native = 0;
  }
  x.code = code;
  std::snprintf(x.message, sizeof x.message, "Error executing stored procedure %s", routine);
  // Clears the text of an earlier error, which would otherwise seem to belong to this one.
  x.text[0] = '\0';
  return code;
}

int db_create_release_routine(db_connection* connection, db_routine_list* created) {
  // release.sql: release_procedure answers DB_ROUTINE_REVISION; the
  // instance lock (a share lock on the release table, taken with the
  // owner's rights so that every user's connection can hold it).
  return make_family(connection, created, dbcore::routines::routines_of("release.sql"));
}

int DB_instance_stored_procedures_exists(db_connection* connection) {
  std::string sql =
      "SELECT count(*) FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
      "WHERE n.nspname = 'vak' AND p.proname IN (";
  // PostgreSQL folds unquoted names to lower case, so L_set_base_state is found in the catalogue
  // as l_set_base_state.
  for (const std::string& name : db_routine_names()) sql += " lower(" + db_sql_literal(name) + "),";
  // The comma after the last name becomes the parenthesis that closes the IN list.
  sql.back() = ')';
  int32_t count = 0;
  bool none = false;
  int r = dbcore::systab::query_int(connection, sql, &count, &none, true);
  if (r != 0) return vak::VK_DBMS_ERROR;
  // The count is of catalogue rows, so a second overload of a listed name fails the check just as
  // a missing routine does.
  if (none || count != DB_ROUTINE_COUNT) return vak::VK_FAILURE;
  int32_t revision = 0;
  r = dbcore::systab::query_int(connection, "{ call vak.release_procedure( ) }", &revision, &none, true);
  db_commit_work(connection);
  if (r != 0) return vak::VK_DBMS_ERROR;
  // A newer revision than this program's passes; only an older one, or no answer, counts as
  // absent.
  return none || revision < DB_ROUTINE_REVISION ? vak::VK_FAILURE : 0;
}

int DB_instance_stored_procedures_create(db_connection* connection) {
  DB_trans_def_start(connection);
  // The routines are called through the schema: every user may use it.
  if (const int r = db_grant_or_revoke(connection, "USAGE", "SCHEMA vak", "PUBLIC", 1, 0); r != 0) return r;
  // Shared by all families, so that a failure in a later one can also undo the earlier ones.
  db_routine_list created;
  created.reserve(80);
  using creator = int (*)(db_connection*, db_routine_list*);
  static const creator kFamilies[] = {
      db_create_release_routine,       db_create_registry_routines,          db_create_state_routines,
      db_create_version_routines,      db_create_spatial_reference_routines, db_create_layer_routines,
      db_create_rastercolumn_routines, db_create_metadata_routines,          db_create_locator_routines,
      db_create_vorede_routines,
  };
  // The first failure ends the run, and the families after it are not tried.
  for (creator make : kFamilies)
    if (const int r = make(connection, &created); r != 0) return r;
  // Made outside the shared list, so undo never drops this function.
  if (const int r = db_lineage_test_function_create(connection); r != 0) return r;
  db_commit_work(connection);
  // The upgrade steps bring objects of releases before 8.3.0 up to date;
  // on an instance of this release none of them changes anything.
  return db_release_upgrade_steps(connection);
}
