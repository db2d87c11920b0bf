// Routines made per multiversion registration: the setter of the
// connection's lineage values for the table and its two lineage-name
// getters; and the names of every versioning routine.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/routines.h"
#include "dbcore/sqlstates.h"
#include "routine_family.h"
#include "routine_files.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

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

// The per-registration texts of db/core/sql/registration.sql with the id n
// put in for @N@: the four state getters, then the setter and the two
// lineage-name getters (in the order of the bits of
// db_create_registration_routines).
constexpr std::size_t kStateGetters = 4;

std::vector<db_routine_text> registration_texts(const std::string& n) {
  std::vector<db_routine_text> texts;
  for (const dbcore::routines::routine_def& d : dbcore::routines::routines_of("registration.sql")) {
    db_routine_text t{d.name, d.sql};
    for (std::string* s : {&t.name, &t.sql})
      for (std::size_t at = s->find("@N@"); at != std::string::npos; at = s->find("@N@", at + n.size()))
        s->replace(at, 3, n);
    texts.push_back(std::move(t));
  }
  return texts;
}

// The text as CREATE OR REPLACE FUNCTION.
std::string or_replace(const std::string& sql) {
  constexpr std::string_view kCreate = "CREATE FUNCTION ";
  if (sql.compare(0, kCreate.size(), kCreate) != 0) return sql;
  return "CREATE OR REPLACE FUNCTION " + sql.substr(kCreate.size());
}

}  // namespace

std::vector<db_routine_text> db_registration_routine_texts(const std::string& n) {
  return registration_texts(n);
}

int db_create_registration_routines(db_connection* connection, int32_t registration_id, int which,
                                    std::string* failed) {
  const auto texts = registration_texts(std::to_string(registration_id));
  if (texts.size() <= kStateGetters) return vak::VK_FAILURE;
  for (std::size_t i = kStateGetters; i < texts.size(); ++i) {
    if ((which & (1 << (i - kStateGetters))) == 0) continue;
    const auto& [name, sql] = texts[i];
    // Replaced in place: the versioned views that call the routine, and
    // their grants, stay as they are. Only a routine of another form (an
    // older release's parameters or result) is dropped and made again;
    // its drop fails while a view still depends on it, and the failure is
    // the run's.
    int r = db_execute_ddlsql(connection, or_replace(sql).c_str(), DB_RECORD_ERROR, DB_COMMIT);
    if (r != 0 &&
        std::strncmp(DB_instance_get_xerr(connection).text, sqlstate::kInvalidFunctionDefinition, 5) == 0) {
      const std::string drop = "DROP FUNCTION vak." + name;
      r = db_execute_ddlsql(connection, drop.c_str(), DB_RECORD_ERROR, DB_COMMIT);
      if (r == 0) r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
    }
    if (r != 0) {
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
