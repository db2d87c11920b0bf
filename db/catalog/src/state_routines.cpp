// The per-registration state routines: getters of the session variables
// that tell the versioned reads of a table their state, lineage, difference
// state and log file, and the setter of them all.
#include <string>
#include <vector>

#include "dbcatalog/multiversion.h"
#include "dbcore/cli.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "svrsys/status.h"

namespace {

// Getter kinds of db_mv_function_name with the variable each one reads;
// the last two and the setter are made by the core.
struct Getter {
  int kind;
  const char* variable;
};
constexpr Getter kOwnGetters[] = {{4, "VAK_global_stateid_"},
                                  {5, "VAK_global_lineageid_"},
                                  {8, "VAK_global_diffid_"},
                                  {9, "VAK_global_logid_"}};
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
  if (create == 0) {
    std::vector<std::string> names;
    for (int kind : {0, 1, 2, 3, 4, 5, 8, 9, kLineageNameGetter, kDiffLineageNameGetter})
      names.push_back(routine_name(id, kind, 1));
    names.push_back(routine_name(id, 0, 0));
    names.push_back(routine_name(id, kSetterKind, 0));
    drop_all(connection, names);
    return 0;
  }
  const std::string n = std::to_string(id);
  std::vector<std::string> made;
  for (const Getter& g : kOwnGetters) {
    const std::string name = routine_name(id, g.kind, 1);
    // CREATE OR REPLACE: a getter that exists already is kept working.
    const std::string sql =
        "CREATE OR REPLACE FUNCTION vak." + name +
        " () RETURNS integer LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = vak, "
        "pg_temp AS $vak$ BEGIN RETURN vakext.vak_session_get_int('" +
        g.variable + n + "', -1); END $vak$";
    if (const int r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0) {
      drop_all(connection, made);
      return r;
    }
    made.push_back(name);
    if (const int r = grant(connection, name, ""); r != 0) {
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
