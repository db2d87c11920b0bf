// The version routines: versions as named, owned pointers into the state
// tree, the walk of the tree, and the connection's current version.
//
// Rights: a version is changed by its owner or the administrator; a public
// version's state may also be moved by any user (that is how edits reach
// it). The administrator is the routines' owner (current_user inside
// them); the connection's user is session_user.
//
// The texts are in db/core/sql/versions.sql.
#include <string>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/routines.h"
#include "routine_family.h"
#include "routine_files.h"

using dbcore::routines::routine_def;

int db_create_version_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def>& defs = dbcore::routines::routines_of("versions.sql");
  for (const routine_def& d : defs) {
    const std::string drop = std::string("DROP FUNCTION IF EXISTS vak.") + d.name;
    db_execute_ddlsql(connection, drop.c_str(), 0, DB_NO_COMMIT);
  }
  db_execute_ddlsql(connection, "DROP TYPE IF EXISTS vak.version_info RESTRICT", 0, DB_NO_COMMIT);
  db_execute_ddlsql(connection,
                    "CREATE TYPE vak.version_info AS (name varchar(64), owner varchar(128), status integer, "
                    "state_id integer, description varchar(65), parent_name varchar(128), parent_owner "
                    "varchar(32), creation_time timestamp(0), version_id integer, parent_version_id integer)",
                    0, DB_COMMIT);
  db_execute_ddlsql(connection, "GRANT USAGE ON TYPE vak.version_info TO PUBLIC", 0, DB_COMMIT);
  return dbcore::routines::make_family(connection, created, defs);
}

int db_lineage_test_function_create(db_connection* connection) {
  // The lineage the connection's current version set (the state's
  // ancestors and itself); none set: the base state. CREATE OR REPLACE keeps
  // the editable views that call it.
  const int r = db_execute_ddlsql(
      connection,
      "CREATE OR REPLACE FUNCTION vak.state_in_current_lineage (state_id integer) RETURNS integer LANGUAGE "
      "sql STABLE AS $vak$ SELECT CASE WHEN state_id = ANY (CASE WHEN coalesce(cardinality(l), 0) = 0 THEN "
      "ARRAY[0] ELSE l END) THEN 1 ELSE 0 END FROM (SELECT "
      "vakext.vak_session_get_text('G_lineage_table', NULL)::integer[] AS l) x $vak$",
      DB_RECORD_ERROR, DB_COMMIT);
  if (r != 0) return r;
  return db_execute_ddlsql(connection,
                           "GRANT EXECUTE ON FUNCTION vak.state_in_current_lineage (integer) TO PUBLIC",
                           DB_RECORD_ERROR, DB_COMMIT);
}
