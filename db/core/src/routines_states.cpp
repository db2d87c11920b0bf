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
#include <string>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/routines.h"
#include "routine_family.h"

using dbcore::routines::function_text;
using dbcore::routines::kIsAdministrator;
using dbcore::routines::routine_def;

namespace {

const char* const kStatus = ", OUT o_status integer, OUT o_message varchar(255)";

std::string state_routine(const char* name, const std::string& params, const std::string& body) {
  std::string p = params.empty() ? std::string(kStatus + 2) : params + kStatus;
  return function_text(name, p, "record", "#variable_conflict use_variable\n" + body);
}

// The check of L_state_user_can_modify into o_status/o_message; returns
// from the routine when it refuses.
std::string check_state(const char* id) {
  return std::string(
             "SELECT c.o_status, c.o_message INTO o_status, o_message FROM vak.L_state_user_can_modify(") +
         id + ") c; IF o_status <> 0 THEN RETURN; END IF; ";
}

}  // namespace

int db_create_state_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def> first = {
      {"create_global_and_types",
       function_text(
           "create_global_and_types", "", "void",
           "BEGIN IF to_regtype('vak.state_info') IS NULL THEN CREATE TYPE vak.state_info AS "
           "(state_id integer, owner varchar(128), creation_time timestamp(0), closing_time "
           "timestamp(0), parent_state_id integer, lineage_length integer); END IF; "
           "IF to_regtype('vak.state_lineage_info') IS NULL THEN CREATE TYPE vak.state_lineage_info "
           "AS (lineage integer[]); END IF; "
           "PERFORM vakext.vak_session_set_int('G_current_state_id', 0); END")},
  };
  const std::string admin = kIsAdministrator;
  const std::vector<routine_def> rest = {
      {"L_state_user_can_modify",
       state_routine("L_state_user_can_modify", "state_wanted_id integer",
                     "DECLARE o varchar(32); BEGIN o_status := 0; o_message := NULL; "
                     "SELECT s.owner INTO o FROM vak.states s WHERE s.state_id = state_wanted_id; "
                     "IF o IS NULL THEN o_status := -20172; o_message := 'State not Found'; RETURN; END IF; "
                     "IF lower(o) <> lower(session_user::text) AND NOT " +
                         admin +
                         " THEN o_status := -20025; o_message := 'No permission on State'; END IF; END")},
      // Every listed state is checked before any is deleted.
      {"delete_state",
       state_routine(
           "delete_state", "state_list integer[]",
           "DECLARE id integer; lname integer; names integer[] := '{}'; BEGIN o_status := 0; o_message := "
           "NULL; "
           "FOREACH id IN ARRAY state_list LOOP "
           "SELECT c.o_status, c.o_message INTO o_status, o_message FROM vak.L_state_user_can_modify(id) c; "
           "IF o_status <> 0 AND o_status <> -27005 THEN RETURN; END IF; END LOOP; "
           "o_status := 0; o_message := NULL; "
           "FOREACH id IN ARRAY state_list LOOP lname := NULL; "
           "IF id <> 0 THEN SELECT s.lineage_name INTO lname FROM vak.states s WHERE s.state_id = id AND NOT "
           "EXISTS (SELECT 1 FROM vak.states o WHERE o.lineage_name = s.lineage_name AND o.state_id <> "
           "s.state_id); END IF; "
           "DELETE FROM vak.states s WHERE s.state_id = id AND s.state_id <> 0; "
           "DELETE FROM vak.state_lineages l WHERE l.lineage_id = id AND l.lineage_id <> 0; "
           "DELETE FROM vak.mvtables_modified m WHERE m.state_id = id; "
           "IF lname IS NOT NULL THEN names := names || lname; END IF; END LOOP; "
           "IF cardinality(names) > 0 THEN DELETE FROM vak.state_lineages l WHERE l.lineage_name = ANY "
           "(names); "
           "END IF; END")},
      // A parent whose lineage already has a child gets the new state in a
      // new lineage, named by the state's id, that starts as a copy of the
      // parent's lineage up to the parent.
      {"insert_state",
       function_text(
           "insert_state",
           "parent_state_id integer, parent_lineage_name integer, open_or_closed integer, OUT o_status "
           "integer, "
           "OUT o_message varchar(255), OUT o_state_id integer, OUT o_lineage_name integer",
           "record",
           "#variable_conflict use_variable\n"
           "DECLARE ct timestamp(0) := LOCALTIMESTAMP(0); cl timestamp(0); new_id integer; lname integer; "
           "BEGIN o_status := 0; o_message := NULL; IF open_or_closed = 2 THEN cl := ct; END IF; "
           "new_id := vak.state_id_generator(); lname := parent_lineage_name; "
           "BEGIN INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, "
           "lineage_name) VALUES (new_id, session_user, ct, cl, parent_state_id, lname); "
           "EXCEPTION WHEN not_null_violation THEN o_status := -391; o_message := 'Cannot insert a null into "
           "column'; o_state_id := new_id; o_lineage_name := lname; RETURN; "
           "WHEN insufficient_privilege THEN o_status := -20025; o_message := 'No INSERT permission'; "
           "o_state_id := new_id; o_lineage_name := lname; RETURN; "
           "WHEN unique_violation THEN new_id := vak.state_id_generator(); lname := new_id; "
           "INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, "
           "lineage_name) "
           "VALUES (new_id, session_user, ct, cl, parent_state_id, lname); END; "
           "IF lname IS DISTINCT FROM parent_lineage_name THEN INSERT INTO vak.state_lineages (lineage_name, "
           "lineage_id) SELECT lname, l.lineage_id FROM vak.state_lineages l WHERE l.lineage_name = "
           "parent_lineage_name AND l.lineage_id <= parent_state_id; END IF; "
           "BEGIN INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (lname, new_id); "
           "EXCEPTION WHEN unique_violation THEN NULL; END; "
           "o_state_id := new_id; o_lineage_name := lname; END")},
      {"trim_state_lineage",
       state_routine(
           "trim_state_lineage", "high_state_id integer, low_state_id integer",
           "BEGIN " + check_state("high_state_id") +
               "o_message := NULL; IF low_state_id = 0 THEN "
               "DELETE FROM vak.mvtables_modified m WHERE m.state_id = high_state_id; "
               "DELETE FROM vak.state_lineages l WHERE l.lineage_id = high_state_id; "
               "BEGIN INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (0, 0); "
               "EXCEPTION WHEN unique_violation THEN NULL; END; "
               "DELETE FROM vak.states s WHERE s.state_id = 0; "
               "UPDATE vak.states s SET state_id = 0, parent_state_id = 0, owner = current_user, "
               "closing_time = LOCALTIMESTAMP(0), lineage_name = 0 WHERE s.state_id = high_state_id; "
               "UPDATE vak.states s SET parent_state_id = 0 WHERE s.parent_state_id = high_state_id; "
               "UPDATE vak.versions v SET state_id = 0 WHERE v.state_id = high_state_id; "
               "ELSE UPDATE vak.states s SET parent_state_id = (SELECT max(l.lineage_id) FROM "
               "vak.state_lineages l WHERE l.lineage_name = s.lineage_name AND l.lineage_id < "
               "high_state_id) WHERE s.state_id = high_state_id AND EXISTS (SELECT 1 FROM "
               "vak.state_lineages l WHERE l.lineage_name = s.lineage_name AND l.lineage_id < "
               "high_state_id); END IF; END")},
      {"open_state",
       state_routine(
           "open_state", "open_state_id integer",
           "BEGIN " + check_state("open_state_id") +
               "UPDATE vak.states s SET closing_time = NULL WHERE s.state_id = open_state_id; END")},
      {"close_state",
       function_text(
           "close_state",
           "close_state_id integer, OUT o_status integer, OUT o_message varchar(255), OUT o_time "
           "timestamp(0)",
           "record",
           "BEGIN o_time := LOCALTIMESTAMP(0); " + check_state("close_state_id") +
               "UPDATE vak.states s SET closing_time = o_time WHERE s.state_id = close_state_id; END")},
      {"current_state",
       function_text("current_state", "", "integer STABLE",
                     "BEGIN RETURN vakext.vak_session_get_int('G_current_state_id', 0); END")},
      {"L_set_base_state",
       function_text("L_set_base_state", "", "void",
                     "BEGIN PERFORM vakext.vak_session_set_text('G_lineage_table', '{0}'); "
                     "PERFORM vakext.vak_session_set_int('G_current_state_id', 0); END")},
      // Writable (1) for the state's owner and on states of the
      // administrator; -20025 for another user's state; -20172 when missing.
      {"G_state_owner_cursor",
       function_text("G_state_owner_cursor",
                     "state_wanted_id integer, OUT o_state vak.state_info, OUT o_writable integer", "record",
                     "DECLARE o varchar(32); c timestamp(0); BEGIN "
                     "SELECT s.owner, s.closing_time INTO o, c FROM vak.states s WHERE s.state_id = "
                     "state_wanted_id; IF NOT FOUND THEN o_writable := -20172; RETURN; END IF; "
                     "o_state := ROW(NULL, o, NULL, c, NULL, NULL)::vak.state_info; "
                     "IF lower(o) = lower(current_user::text) OR lower(o) = lower(session_user::text) THEN "
                     "o_writable := 1; ELSE o_writable := -20025; END IF; END")},
      {"VAK_global_lineagename_set",
       function_text(
           "VAK_global_lineagename_set",
           "vak_global_lineagename integer, vak_startid integer, vak_endid integer", "void",
           "BEGIN IF vak_global_lineagename IS NOT NULL THEN PERFORM "
           "vakext.vak_session_set_int('VAK_global_lineage_name', vak_global_lineagename); END IF; "
           "IF vak_startid IS NOT NULL THEN PERFORM vakext.vak_session_set_int('VAK_global_startid', "
           "vak_startid); END IF; IF vak_endid IS NOT NULL THEN PERFORM "
           "vakext.vak_session_set_int('VAK_global_endid', vak_endid); END IF; END")},
      {"VAK_startid_get",
       function_text("VAK_startid_get", "", "integer STABLE",
                     "BEGIN RETURN vakext.vak_session_get_int('VAK_global_startid', -1); END")},
      {"VAK_endid_get",
       function_text("VAK_endid_get", "", "integer STABLE",
                     "BEGIN RETURN vakext.vak_session_get_int('VAK_global_endid', -1); END")},
      {"VAK_global_lineagename_get",
       function_text("VAK_global_lineagename_get", "", "integer STABLE",
                     "BEGIN RETURN vakext.vak_session_get_int('VAK_global_lineage_name', -1); END")},
  };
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
