// Row work of the state operations on the adds and deletes tables.
#include "state_rows_local.h"

#include <string>

#include "base/records.h"
#include "dbcatalog/row_state.h"
#include "dbcore/cli.h"
#include "dbcore/names.h"

namespace {

int table_names(db_connection* c, const REGISTRATION* r, std::string* adds, std::string* deletes) {
  char a[256] = "", d[256] = "";
  int rc = db_adds_table_name(c, r->registration_id, r->database_name, r->table_owner, a);
  if (rc == 0) rc = db_deletes_table_name(c, r->registration_id, r->database_name, r->table_owner, d);
  *adds = a;
  *deletes = d;
  return rc;
}

int run(db_connection* c, const std::string& sql) { return db_execute_ddlsql(c, sql.c_str(), 1, DB_NO_COMMIT); }

}  // namespace

int state_rows_remove_local(db_connection* c, const REGISTRATION* r, int32_t state_id) {
  std::string adds, deletes;
  if (const int rc = table_names(c, r, &adds, &deletes); rc != 0) return rc;
  const std::string id = std::to_string(state_id);
  if (const int rc = run(c, "DELETE FROM " + adds + " WHERE vak_state_id IN (" + id + ")"); rc != 0) return rc;
  return run(c, "DELETE FROM " + deletes + " WHERE deleted_at IN (" + id + ") OR vak_state_id IN (" + id + ")");
}

int state_merge_copy_changes_local(db_connection* c, const REGISTRATION* r, int32_t target, const char* branch,
                                   const char*) {
  std::string adds, deletes;
  if (const int rc = table_names(c, r, &adds, &deletes); rc != 0) return rc;
  char rowid[32] = "";
  if (const int rc = DB_registered_table_get_row_query_column(c, r, rowid); rc != 0) return rc;
  const std::string t = std::to_string(target);
  const std::string b = branch;
  // The adds rows go through a temporary copy so that every column of the
  // table travels without naming it; only the state id changes.
  const std::string temp = "vak_merge_rows";
  const std::string statements[] = {
      "DROP TABLE IF EXISTS pg_temp." + temp,
      "CREATE TEMPORARY TABLE " + temp + " AS SELECT a.* FROM " + adds + " a WHERE a.vak_state_id IN (" + b +
          ") AND NOT EXISTS (SELECT 1 FROM " + deletes + " d WHERE d.vak_deletes_row_id = a." + rowid +
          " AND d.vak_state_id = a.vak_state_id AND d.deleted_at IN (" + b + "))",
      "UPDATE pg_temp." + temp + " SET vak_state_id = " + t,
      "INSERT INTO " + adds + " SELECT * FROM pg_temp." + temp,
      "DROP TABLE pg_temp." + temp,
      "INSERT INTO " + deletes + " (vak_state_id, vak_deletes_row_id, deleted_at) SELECT DISTINCT d.vak_state_id, "
          "d.vak_deletes_row_id, " + t + " FROM " + deletes + " d WHERE d.deleted_at IN (" + b +
          ") AND d.vak_state_id NOT IN (" + b + ")",
  };
  for (const std::string& sql : statements) {
    if (const int rc = run(c, sql); rc != 0) return rc;
  }
  return 0;
}
