// The per-registration state routines: getters of the session variables
// that tell the versioned reads of a table their state, lineage, difference
// state and log file, and the setter of them all. The administrator makes
// them directly; any other owner through the administrator's routine.
#include <string>
#include <vector>

#include "dbcatalog/multiversion.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "support/routine_call.h"
#include "svrsys/status.h"

namespace {

// Getter kinds of db_mv_function_name made by the core's texts: the four
// state getters, then the two lineage-name getters and the setter.
constexpr int kOwnGetterKinds[] = {4, 5, 8, 9};
constexpr int kOwnGetterCount = 4;
constexpr int kLineageNameGetter = 10;
constexpr int kDiffLineageNameGetter = 12;
constexpr int kSetterKind = 4;  // any kind above 3 other than 11: the lineage-id setter

std::string routine_name(int32_t id, int kind, int getter) {
  char name[96] = {};
  db_mv_function_name(id, name, sizeof name, kind, getter);
  return name;
}

int grant(db_connection* connection, const std::string& name, const char* arguments) {
  const std::string sql = "GRANT EXECUTE ON FUNCTION vak." + name + " (" + arguments + ") TO PUBLIC";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}

// Drops the routines that exist among the names; a name that is missing
// is no failure here (a table switched off twice, a routine never made).
void drop_all(db_connection* connection, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (!db_is_sql_identifier(n)) continue;
    const std::string sql = "DROP FUNCTION IF EXISTS vak." + n;
    db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  }
}

}  // namespace

int db_registration_state_routines(db_connection* connection, int32_t id, int create) {
  // Another owner has no rights on the system's schema: the routines are
  // made for it by the administrator's routine, which checks ownership.
  if (DB_instance_user_is_vak_admin(connection, connection->user) == 0) {
    const int r = dbcatalog::call_routine(
        connection, "registration_state_routines",
        {dbcatalog::RoutineArg::integer(id), dbcatalog::RoutineArg::integer(create != 0 ? 1 : 0)});
    if (r != 0) {
      const db_xerr kept = connection->xerr;
      db_rollback_work(connection);
      connection->xerr = kept;
      return r;
    }
    return db_commit_work(connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
  }
  if (create == 0) {
    std::vector<std::string> names;
    for (int kind : {0, 1, 2, 3, 4, 5, 8, 9, kLineageNameGetter, kDiffLineageNameGetter})
      names.push_back(routine_name(id, kind, 1));
    names.push_back(routine_name(id, 0, 0));
    names.push_back(routine_name(id, kSetterKind, 0));
    drop_all(connection, names);
    return 0;
  }
  const std::vector<db_routine_text> texts = db_registration_routine_texts(std::to_string(id));
  std::vector<std::string> made;
  for (int i = 0; i < kOwnGetterCount; ++i) {
    // CREATE OR REPLACE: a getter that exists already is kept working.
    const db_routine_text& t = texts[static_cast<std::size_t>(i)];
    if (const int r = db_execute_ddlsql(connection, t.sql.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0) {
      drop_all(connection, made);
      return r;
    }
    made.push_back(routine_name(id, kOwnGetterKinds[i], 1));
    if (const int r = grant(connection, made.back(), ""); r != 0) {
      drop_all(connection, made);
      return r;
    }
  }
  // The lineage-name getters and the setter.
  std::string failed;
  const int r = db_create_registration_routines(connection, id, DB_REGISTRATION_ALL_ROUTINES, &failed);
  const std::string lineage_name = routine_name(id, kLineageNameGetter, 1);
  const std::string diff_name = routine_name(id, kDiffLineageNameGetter, 1);
  const std::string setter = routine_name(id, kSetterKind, 0);
  if (r != 0) {
    made.insert(made.end(), {lineage_name, diff_name, setter});
    drop_all(connection, made);
    return r;
  }
  made.insert(made.end(), {lineage_name, diff_name, setter});
  int g = grant(connection, lineage_name, "");
  if (g == 0) g = grant(connection, diff_name, "");
  if (g == 0)
    g = grant(connection, setter, "integer, integer, integer, integer, integer, integer, integer, integer");
  if (g != 0) drop_all(connection, made);
  return g;
}
