// Row work of the state operations on the adds and deletes tables.
#include "state_rows_local.h"

#include <string>

#include "base/records.h"
#include "dbcatalog/row_state.h"
#include "dbcore/cli.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"

namespace {

// Builds and runs the SQL that removes, merges, copies and restores the rows of one registered
// table in its adds and deletes tables. Each entry point first resolves the table's names, then
// runs its statements in order and returns the first error code. Because nothing commits here, the
// statements that ran before a failure stay until the caller rolls back. A deletes row names the
// hidden version's state, its row id and, in deleted_at, the state that hid it; state 0 stands for
// the base table's version. The two copying operations gather rows in a temporary table before
// they write to the adds table.
int table_names(db_connection* c, const REGISTRATION* r, std::string* adds, std::string* deletes) {
  char a[256] = "", d[256] = "";
  int rc = db_adds_table_name(c, r->registration_id, r->database_name, r->table_owner, a);
  // The second name is asked for only when the first was found. Both outputs are assigned even on
  // failure, possibly as empty text, so a caller must test the code before it puts them into SQL.
  if (rc == 0) rc = db_deletes_table_name(c, r->registration_id, r->database_name, r->table_owner, d);
  *adds = a;
  *deletes = d;
  return rc;
}

// A statement that touches no row has done its work.
int run(db_connection* c, const std::string& sql) {
  const int rc = db_execute_ddlsql(c, sql.c_str(), 1, DB_NO_COMMIT);
  return rc == DB_NO_DATA ? 0 : rc;
}

}  // namespace

int state_rows_remove_local(db_connection* c, const REGISTRATION* r, int32_t state_id) {
  std::string adds, deletes;
  if (const int rc = table_names(c, r, &adds, &deletes); rc != 0) return rc;
  const std::string id = std::to_string(state_id);
  if (const int rc = run(c, "DELETE FROM " + adds + " WHERE vak_state_id IN (" + id + ")"); rc != 0)
    return rc;
  // Both conditions are needed. For state 7 the row (version 3, deleted at 7) goes because 7 wrote
  // it, and (version 7, deleted at 9) goes because it would hide a version that no longer exists;
  // (version 3, deleted at 9) stays.
  return run(c,
             "DELETE FROM " + deletes + " WHERE deleted_at IN (" + id + ") OR vak_state_id IN (" + id + ")");
}

int state_merge_copy_changes_local(db_connection* c, const REGISTRATION* r, int32_t target,
                                   const char* branch, const char*) {
  std::string adds, deletes;
  // The branch text goes into IN (...) as it is, so it must hold at least one id.
  if (const int rc = table_names(c, r, &adds, &deletes); rc != 0) return rc;
  char rowid[32] = "";
  if (const int rc = DB_registered_table_get_row_query_column(c, r, rowid); rc != 0) return rc;
  const std::string t = std::to_string(target);
  const std::string b = branch;
  // The adds rows go through a temporary copy so that every column of the
  // table travels without naming it; only the state id changes.
  const std::string temp = "vak_merge_rows";
  // With branch "5,6" and target 9, a row added in 5 and deleted in 6 is left out of the temporary
  // table, and its deletion is not copied either, since version 5 belongs to the branch. A
  // deletion of version 2 made in 6 becomes one made in 9. DISTINCT keeps one row when both 5 and
  // 6 hid the same version. The first DROP clears a table of that name still present in the
  // session.
  const std::string statements[] = {
      "DROP TABLE IF EXISTS pg_temp." + temp,
      "CREATE TEMPORARY TABLE " + temp + " AS SELECT a.* FROM " + adds + " a WHERE a.vak_state_id IN (" + b +
          ") AND NOT EXISTS (SELECT 1 FROM " + deletes + " d WHERE d.vak_deletes_row_id = a." + rowid +
          " AND d.vak_state_id = a.vak_state_id AND d.deleted_at IN (" + b + "))",
      "UPDATE pg_temp." + temp + " SET vak_state_id = " + t,
      "INSERT INTO " + adds + " SELECT * FROM pg_temp." + temp,
      "DROP TABLE pg_temp." + temp,
      "INSERT INTO " + deletes +
          " (vak_state_id, vak_deletes_row_id, deleted_at) SELECT DISTINCT d.vak_state_id, "
          "d.vak_deletes_row_id, " +
          t + " FROM " + deletes + " d WHERE d.deleted_at IN (" + b + ") AND d.vak_state_id NOT IN (" + b +
          ")",
  };
  for (const std::string& sql : statements) {
    if (const int rc = run(c, sql); rc != 0) return rc;
  }
  return 0;
}

namespace {

// Ids 4 and 7 give "4,7". A count of 0 gives empty text, which is no valid IN list, so the callers
// return before they get here.
std::string id_list(const int32_t* ids, int32_t count) {
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  return text;
}

// The names every row statement needs. They may be used only after row_tables has returned 0,
// since a failure leaves some of them empty.
struct RowTables {
  std::string base, adds, deletes;
  char rowid[32] = "";
};

int row_tables(db_connection* c, const REGISTRATION* r, RowTables* t) {
  char base[512] = "";
  DB_table_make_name(r->database_name, r->table_owner, r->table_name, base);
  t->base = base;
  if (const int rc = table_names(c, r, &t->adds, &t->deletes); rc != 0) return rc;
  return DB_registered_table_get_row_query_column(c, r, t->rowid);
}

// The versions (state, row id) of the listed rows that a lineage sees.
std::string visible_versions(const RowTables& t, const std::string& ids, const std::string& lineage) {
  const std::string row = t.rowid;
  // A base row counts as version 0 and is seen unless a state of the lineage hid it. An adds row
  // is seen when its own state is in the lineage and no state of the lineage hid it. If row 10 is
  // in the base, hidden by state 5 and added again in 5, a lineage with 5 yields (5, 10) and one
  // without it yields (0, 10).
  return "SELECT 0 AS vak_version, b." + row + " AS vak_row FROM " + t.base + " b WHERE b." + row + " IN (" +
         ids + ") AND NOT EXISTS (SELECT 1 FROM " + t.deletes +
         " d WHERE d.vak_state_id = 0 AND d.vak_deletes_row_id = b." + row + " AND d.deleted_at IN (" +
         lineage + ")) UNION ALL SELECT a.vak_state_id, a." + row + " FROM " + t.adds + " a WHERE a." + row +
         " IN (" + ids + ") AND a.vak_state_id IN (" + lineage + ") AND NOT EXISTS (SELECT 1 FROM " +
         t.deletes + " d WHERE d.vak_state_id = a.vak_state_id AND d.vak_deletes_row_id = a." + row +
         " AND d.deleted_at IN (" + lineage + "))";
}

}  // namespace

int state_rows_copy_local(db_connection* c, const REGISTRATION* r, int32_t source_id,
                          const char* source_lineage, int32_t source_name, int32_t target_id,
                          const char* target_lineage, int32_t target_name, const int32_t* ids,
                          int32_t count) {
  if (count <= 0) return 0;
  RowTables t;
  if (const int rc = row_tables(c, r, &t); rc != 0) return rc;
  // Both states' values for the table's getters: the target as the state,
  // the source as the difference state.
  char setter[96] = "";
  db_mv_function_name(r->registration_id, setter, sizeof setter, 4, 0);
  // Run for its effect on the session: the lineage sub-selects in the statements below read these
  // values, so it must succeed before any of them runs.
  const std::string set = "SELECT vak." + std::string(setter) + "(" + std::to_string(target_id) + ", NULL, " +
                          std::to_string(source_id) + ", NULL, NULL, " + std::to_string(target_name) +
                          ", NULL, " + std::to_string(source_name) + ")";
  if (const int rc = run(c, set); rc != 0) return rc;
  const std::string list = id_list(ids, count);
  const std::string target = std::to_string(target_id);
  const std::string row = t.rowid;
  const std::string temp = "pg_temp.vak_copy_rows";
  // The source's versions are taken first: the target's own rows may be
  // among them and go in the next steps.
  const std::string source = visible_versions(t, list, source_lineage);
  // Say source 8 sees row 10 in version 5 and target 12 sees it in the base. The temporary table
  // takes version 5 and is restamped to 12, the deletes table gets (0, 10, 12), and the adds table
  // gets the row under 12. A version that is already the target's own gets no deletes row, because
  // the DELETE removes it. The 0 selected after b.* fills the adds table's extra last column until
  // the UPDATE sets the state id.
  const std::string statements[] = {
      "DROP TABLE IF EXISTS " + temp,
      "CREATE TEMPORARY TABLE vak_copy_rows AS SELECT a.* FROM " + t.adds + " a WHERE (a.vak_state_id, a." +
          row + ") IN (SELECT vak_version, vak_row FROM (" + source + ") s WHERE vak_version <> 0)",
      "INSERT INTO " + temp + " SELECT b.*, 0 FROM " + t.base + " b WHERE b." + row +
          " IN (SELECT vak_row FROM (" + source + ") s WHERE vak_version = 0)",
      "UPDATE " + temp + " SET vak_state_id = " + target,
      "INSERT INTO " + t.deletes +
          " (vak_state_id, vak_deletes_row_id, deleted_at) SELECT vak_version, vak_row, " + target +
          " FROM (" + visible_versions(t, list, target_lineage) + ") v WHERE vak_version <> " + target,
      "DELETE FROM " + t.adds + " WHERE " + row + " IN (" + list + ") AND vak_state_id = " + target,
      "INSERT INTO " + t.adds + " SELECT * FROM " + temp,
      "DROP TABLE " + temp,
  };
  for (const std::string& sql : statements) {
    if (const int rc = run(c, sql); rc != 0) return rc;
  }
  return 0;
}

int state_rows_restore_local(db_connection* c, const REGISTRATION* r, int32_t state_id, const int32_t* ids,
                             int32_t count) {
  if (count <= 0) return 0;
  RowTables t;
  if (const int rc = row_tables(c, r, &t); rc != 0) return rc;
  const std::string list = id_list(ids, count);
  const std::string state = std::to_string(state_id);
  // Only what this state wrote is touched. If state 9 changed base row 10, its adds row (9, 10)
  // goes here and the deletes row (0, 10, 9) goes below, and the base version is seen again.
  if (const int rc = run(c, "DELETE FROM " + t.adds + " WHERE " + std::string(t.rowid) + " IN (" + list +
                                ") AND vak_state_id = " + state);
      rc != 0) {
    return rc;
  }
  return run(c, "DELETE FROM " + t.deletes + " WHERE vak_deletes_row_id IN (" + list +
                    ") AND deleted_at = " + state);
}
