// Routines made per multiversion registration: the setter of the
// connection's lineage values for the table and its two lineage-name
// getters; and the names of every versioning routine.
#include <cstdio>
#include <string>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/routines.h"
#include "routine_family.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

using dbcore::routines::function_text;

int db_mv_function_name(int32_t id, char* out, std::size_t out_size, int kind, int getter) {
  if (out == nullptr || out_size == 0) return vak::VK_INVALID_PARAM_VALUE;
  static const char* const kGetters[] = {
      "VAK_lineage_get%d",         "VAK_sublineage_get%d",  "VAK_difflineage_get%d",
      "VAK_diffsublineage_get%d",  "VAK_stateid_get%d",     "VAK_lineageid_get%d",
      "VAK_startid_get",           "VAK_endid_get",         "VAK_diffid_get%d",
      "VAK_logid_get%d",           "VAK_lineagename_get%d", "VAK_global_lineagename_get",
      "VAK_diff_lineagename_get%d"};
  const char* format = nullptr;
  if (getter) {
    if (kind < 0 || kind > 12) return vak::VK_INVALID_PARAM_VALUE;
    format = kind == 10 && id <= 0 ? "VAK_global_lineagename_get" : kGetters[kind];
  } else {
    format = kind >= 0 && kind <= 3 ? "VAK_lineage_set%d"
             : kind == 11           ? "VAK_global_lineagename_set"
                                    : "VAK_lineageid_set%d";
  }
  const std::string f = format;
  if (f.find("%d") == std::string::npos)
    std::snprintf(out, out_size, "%s", format);
  else
    std::snprintf(out, out_size, "%s%d", f.substr(0, f.size() - 2).c_str(), static_cast<int>(id));
  return 0;
}

int db_create_registration_routines(db_connection* connection, int32_t registration_id) {
  return db_create_registration_routines(connection, registration_id, DB_REGISTRATION_ALL_ROUTINES, nullptr);
}

namespace {

// The setter and the two lineage-name getters, in the order of the bits of
// db_create_registration_routines.
std::vector<std::pair<std::string, std::string>> registration_core_texts(const std::string& n) {
  const auto set = [](const char* argument, const std::string& global) {
    return std::string("IF ") + argument + " IS NOT NULL THEN PERFORM vakext.vak_session_set_int('" + global +
           "', " + argument + "); END IF; ";
  };
  const auto get = [](const std::string& global) {
    return "BEGIN RETURN vakext.vak_session_get_int('" + global + "', -1); END";
  };
  return {
      {"VAK_lineageid_set" + n,
       function_text(
           "VAK_lineageid_set" + n,
           "vak_state_id integer, vak_lineage_id integer, vak_diff_id integer, vak_start_id integer, "
           "vak_logid integer, vak_lineagename integer, vak_global_lineagename integer, "
           "vak_diff_lineagename integer",
           "void",
           "BEGIN " + set("vak_state_id", "VAK_global_stateid_" + n) +
               set("vak_state_id", "VAK_global_endid") + set("vak_lineage_id", "VAK_global_lineageid_" + n) +
               set("vak_start_id", "VAK_global_startid") + set("vak_diff_id", "VAK_global_diffid_" + n) +
               set("vak_logid", "VAK_global_logid_" + n) +
               set("vak_lineagename", "VAK_global_lineagename_" + n) +
               set("vak_global_lineagename", "VAK_global_lineage_name") +
               set("vak_diff_lineagename", "VAK_diff_lineagename_" + n) + "END")},
      {"VAK_lineagename_get" + n,
       function_text("VAK_lineagename_get" + n, "", "integer STABLE", get("VAK_global_lineagename_" + n))},
      {"VAK_diff_lineagename_get" + n,
       function_text("VAK_diff_lineagename_get" + n, "", "integer STABLE", get("VAK_diff_lineagename_" + n))},
  };
}

}  // namespace

std::vector<db_routine_text> db_registration_routine_texts(const std::string& n) {
  std::vector<db_routine_text> texts;
  // The state getters: each reads one of the table's session values and
  // answers -1 until it is set.
  static const char* const kGetters[][2] = {{"VAK_stateid_get", "VAK_global_stateid_"},
                                            {"VAK_lineageid_get", "VAK_global_lineageid_"},
                                            {"VAK_diffid_get", "VAK_global_diffid_"},
                                            {"VAK_logid_get", "VAK_global_logid_"}};
  for (const auto& g : kGetters) {
    const std::string name = g[0] + n;
    texts.push_back({name, "CREATE OR REPLACE FUNCTION vak." + name +
                               " () RETURNS integer LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path "
                               "= vak, pg_temp AS $vak$ BEGIN RETURN vakext.vak_session_get_int('" +
                               g[1] + n + "', -1); END $vak$"});
  }
  for (auto& t : registration_core_texts(n)) texts.push_back({t.first, t.second});
  return texts;
}

int db_create_registration_routines(db_connection* connection, int32_t registration_id, int which,
                                    std::string* failed) {
  const auto defs = registration_core_texts(std::to_string(registration_id));
  for (std::size_t i = 0; i < defs.size(); ++i) {
    if ((which & (1 << i)) == 0) continue;
    const auto& [name, sql] = defs[i];
    const std::string drop = "DROP FUNCTION IF EXISTS vak." + name;
    db_execute_ddlsql(connection, drop.c_str(), 0, DB_COMMIT);
    if (const int r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0) {
      if (failed != nullptr) *failed = name;
      return r;
    }
  }
  return 0;
}

int db_remake_registration_routines(db_connection* connection) {
  std::vector<int32_t> ids;
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t id = 0;
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&cli,
                         "SELECT registration_id FROM vak.table_registry WHERE (object_flags & 8) <> 0 AND "
                         "table_name NOT LIKE 'fst_%' ORDER BY registration_id");
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &id, sizeof id, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  while (r == 0 && (r = db_cli_fetch(&cli)) == 0) ids.push_back(id);
  if (r == vak::VK_FINISHED) r = 0;
  if (r != 0) db_cli_error_to_instance(connection, &cli);
  db_cli_free(&cli);
  db_commit_work(connection);
  if (r != 0) return vak::VK_DBMS_ERROR;
  for (const int32_t n : ids)
    if (const int made = db_create_registration_routines(connection, n); made != 0) return made;
  return 0;
}
