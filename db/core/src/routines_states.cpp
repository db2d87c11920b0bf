// The state routines: creating, deleting, opening, closing and trimming
// states, and the connection's globals (current state, its lineage set,
// the state-range values of versioned reads).
//
// Connection globals live in the extension's session variables: they keep
// their values across ROLLBACK and failed statements, as long as the
// connection lives. A connection can set them directly, so no right is
// derived from them: who the user is and whether it is the administrator
// (the routines' owner) is read from the session each time. The lineage
// set is an integer[] kept as its text.
//
// The texts are in db/core/sql/states.sql: create_global_and_types first,
// which makes the row types the others return.
#include <string>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/routines.h"
#include "routine_family.h"
#include "routine_files.h"
#include "svrsys/status.h"

using dbcore::routines::routine_def;

int db_create_state_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def>& all = dbcore::routines::routines_of("states.sql");
  if (all.empty()) return vak::VK_FAILURE;
  const std::vector<routine_def> first(all.begin(), all.begin() + 1);
  const std::vector<routine_def> rest(all.begin() + 1, all.end());
  // The routines go first, then the row types they return.
  for (const routine_def& d : rest) {
    const std::string drop = std::string("DROP FUNCTION IF EXISTS vak.") + d.name;
    db_execute_ddlsql(connection, drop.c_str(), 0, DB_NO_COMMIT);
  }
  db_execute_ddlsql(connection, "DROP TYPE IF EXISTS vak.state_lineage_info RESTRICT", 0, DB_NO_COMMIT);
  db_execute_ddlsql(connection, "DROP TYPE IF EXISTS vak.state_info RESTRICT", 0, DB_NO_COMMIT);
  // Moving a state's children in one statement may pass through pairs
  // (parent, lineage) that repeat for a moment: the key of an older
  // instance is checked at the end of each statement.
  db_execute_ddlsql(
      connection,
      "DO $k$ BEGIN IF EXISTS (SELECT 1 FROM pg_catalog.pg_constraint WHERE conname = 'states_uk' "
      "AND conrelid = 'vak.states'::regclass AND NOT condeferrable) THEN ALTER TABLE vak.states "
      "DROP CONSTRAINT states_uk, ADD CONSTRAINT states_uk UNIQUE (parent_state_id, lineage_name) "
      "DEFERRABLE INITIALLY IMMEDIATE; END IF; END $k$",
      0, DB_COMMIT);
  if (const int r = dbcore::routines::make_family(connection, created, first); r != 0) return r;
  db_execute_ddlsql(connection, "SELECT vak.create_global_and_types()", 0, DB_COMMIT);
  db_execute_ddlsql(connection, "GRANT USAGE ON TYPE vak.state_info TO PUBLIC", 0, DB_COMMIT);
  db_execute_ddlsql(connection, "GRANT USAGE ON TYPE vak.state_lineage_info TO PUBLIC", 0, DB_COMMIT);
  return dbcore::routines::make_family(connection, created, rest);
}
