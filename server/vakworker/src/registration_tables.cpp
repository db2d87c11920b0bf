// Reads and changes of registered tables for the registration operations.
#include "registration_tables.h"

#include <sqlext.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "svrsys/status.h"

namespace {

// A plain identifier of at most 63 bytes, quoted: the one form in which a
// name of a record reaches SQL text.
bool quoted(const char* name, std::string* out) {
  // *out is written after the last check, so it keeps its old value on false. The name roads$1
  // comes back in double quotes, while 1roads and road-1 are refused. No quote character passes
  // the test, so nothing needs escaping. Quoting makes case count: the name must be spelled as the
  // catalog stores it.
  const std::size_t n = strnlen(name, 160);
  // PostgreSQL cuts a longer identifier to 63 bytes, which could then name another object, so it
  // is refused here.
  if (n == 0 || n > 63) return false;
  const auto c0 = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(c0) || c0 == '_')) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!(std::isalnum(c) || c == '_' || c == '$')) return false;
  }
  *out = "\"" + std::string(name, n) + "\"";
  return true;
}

int qualified(const REGISTRATION& r, const char* table, std::string* out) {
  std::string owner, name;
  if (!quoted(r.table_owner, &owner) || !quoted(table, &name)) return vak::VK_INVALID_IDENTIFIER;
  *out = owner + "." + name;
  return 0;
}

void record_failure(db_connection* c, SQLHSTMT* stmt) {
  db_record_dbms_error(c, db_get_diag_rec(c, stmt, vak::VK_DBMS_ERROR));
}

// Runs a query of one row and one integer column (NULL reads as 0), with
// text parameters bound in order.
int select_int(db_connection* c, const std::string& sql, const std::vector<std::string>& params,
               int32_t* value) {
  *value = 0;
  SQLHSTMT stmt = nullptr;
  if (const int r = db_prepare_cursor(c, nullptr, &stmt, sql.c_str()); r != 0) {
    db_close_cursor(&stmt);
    return r;
  }
  // ODBC reads a bound text and its length at execution, not at binding, so lengths and params
  // must keep their addresses until the fetch below.
  std::vector<SQLLEN> lengths(params.size(), SQL_NTS);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const SQLRETURN b =
        SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                         params[i].size() + 1, 0, const_cast<char*>(params[i].c_str()), 0, &lengths[i]);
    if (!SQL_SUCCEEDED(b)) {
      record_failure(c, &stmt);
      db_close_cursor(&stmt);
      return vak::VK_DBMS_ERROR;
    }
  }
  int32_t v = 0;
  SQLLEN indicator = 0;
  if (!SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_SLONG, &v, sizeof v, &indicator))) {
    record_failure(c, &stmt);
    db_close_cursor(&stmt);
    return vak::VK_DBMS_ERROR;
  }
  int32_t rows = 0;
  const int r = db_odbc_execute_fetch(c, &stmt, 1, 1, &rows);
  if (r != 0 && r != DB_NO_MORE_ROWS) {
    // An error already on the connection is kept; the statement's diagnostics are read when none
    // is there.
    if (DB_instance_get_xerr(c).code == 0) record_failure(c, &stmt);
    db_close_cursor(&stmt);
    return r;
  }
  // No row and NULL both leave the 0 set at the start; MAX over an empty table gives one row with
  // NULL.
  if (r == 0 && rows > 0 && indicator != SQL_NULL_DATA) *value = v;
  db_close_cursor(&stmt);
  return 0;
}

std::string field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

int worker_table_max_rowid(db_connection* c, const REGISTRATION* r, int32_t* highest) {
  *highest = 0;
  if (r->rowid_column[0] == '\0') return 0;
  std::string table, column;
  if (const int rc = qualified(*r, r->table_name, &table); rc != 0) return rc;
  if (!quoted(r->rowid_column, &column)) return vak::VK_INVALID_IDENTIFIER;
  std::string sql = "SELECT MAX(" + column + ") FROM " + table;
  // Registration 12 has its adds in a table named a12, read here as well. PostgreSQL's GREATEST
  // passes over NULL: with 40 in the base table and nothing in a12 the answer is 40, and two empty
  // tables give NULL, read as 0.
  if ((r->object_flags & VK_REG_MULTIVERSION) != 0) {
    const std::string adds = "a" + std::to_string(r->registration_id);
    std::string adds_table;
    if (const int rc = qualified(*r, adds.c_str(), &adds_table); rc != 0) return rc;
    sql = "SELECT GREATEST((SELECT MAX(" + column + ") FROM " + table + "), (SELECT MAX(" + column +
          ") FROM " + adds_table + "))";
  }
  return select_int(c, sql, {}, highest);
}

int worker_table_add_rowid_column(db_connection* c, const REGISTRATION* r, int32_t* highest) {
  *highest = -1;
  std::string table, column;
  if (const int rc = qualified(*r, r->table_name, &table); rc != 0) return rc;
  if (!quoted(r->rowid_column, &column)) return vak::VK_INVALID_IDENTIFIER;
  // The catalog holds names without quotes, so the raw fields are bound here, not the quoted
  // forms. A dropped column keeps its pg_attribute row, hence the last test.
  int32_t exists = 0;
  int rc =
      select_int(c,
                 "SELECT count(*)::integer FROM pg_attribute a JOIN pg_class t ON t.oid = a.attrelid "
                 "JOIN pg_namespace n ON n.oid = t.relnamespace WHERE n.nspname = ? AND t.relname = ? "
                 "AND a.attname = ? AND a.attnum > 0 AND NOT a.attisdropped",
                 {field(r->table_owner, sizeof r->table_owner), field(r->table_name, sizeof r->table_name),
                  field(r->rowid_column, sizeof r->rowid_column)},
                 &exists);
  if (rc != 0 || exists != 0) return rc;
  // With a minimum of 100 the offset is 99, so row numbers 1, 2, 3 become ids 100, 101, 102. A
  // minimum of 0 or less starts at 1.
  const int32_t start = r->minimum_id > 0 ? r->minimum_id : 1;
  const std::string offset = std::to_string(static_cast<int64_t>(start) - 1);
  // Forty bytes of table name, an id of up to ten digits and the fixed parts make at most 60
  // bytes, within PostgreSQL's 63. The id keeps apart tables whose first 40 bytes agree.
  // qualified() has already checked the raw name that goes between the quotes here.
  const std::string index = "\"" + field(r->table_name, sizeof r->table_name).substr(0, 40) + "_" +
                            std::to_string(r->registration_id) + "_rowid_ix\"";
  // The order matters: NOT NULL would fail on existing rows before the UPDATE fills them. The
  // ctid, a row's physical place, pairs a row with its number without needing a key.
  const std::vector<std::string> steps{
      "ALTER TABLE " + table + " ADD COLUMN " + column + " integer",
      "UPDATE " + table + " SET " + column +
          " = s.n FROM (SELECT ctid AS row_ctid, (row_number() OVER () + " + offset +
          ")::integer AS n FROM " + table + ") s WHERE " + table + ".ctid = s.row_ctid",
      "ALTER TABLE " + table + " ALTER COLUMN " + column + " SET NOT NULL",
      "CREATE UNIQUE INDEX " + index + " ON " + table + " (" + column + ")",
  };
  for (const std::string& sql : steps) {
    rc = db_execute_ddlsql(c, sql.c_str(), DB_RECORD_ERROR, DB_NO_COMMIT);
    // An UPDATE that touches no row may answer DB_NO_DATA, which is no failure. The steps run
    // uncommitted, so a real failure rolls them back together.
    if (rc != 0 && rc != DB_NO_DATA) {
      db_rollback_work(c);
      return rc;
    }
  }
  if ((rc = db_commit_work(c)) != 0) return rc;
  int32_t most = 0;
  rc = select_int(c, "SELECT MAX(" + column + ") FROM " + table, {}, &most);
  // An empty table answers one below the start, 99 for a minimum of 100, so that the next id is
  // still 100.
  if (rc == 0) *highest = most > 0 ? most : start - 1;
  return rc;
}

int worker_table_dependents(db_connection* c, const REGISTRATION* r, char*** names, int32_t* count) {
  *names = nullptr;
  *count = 0;
  std::string table;
  if (const int rc = qualified(*r, r->table_name, &table); rc != 0) return rc;
  // A view depends on a table through its rewrite rule, so the path goes from pg_depend over
  // pg_rewrite to the view. DISTINCT folds the several dependency rows a view can have, and the
  // last test leaves out the table's own rules. to_regclass gives NULL for a missing table, hence
  // an empty list and no error.
  const std::string sql =
      "SELECT DISTINCT v.relname::text, n.nspname::text FROM pg_depend d JOIN pg_rewrite w ON w.oid = "
      "d.objid "
      "JOIN pg_class v ON v.oid = w.ev_class JOIN pg_namespace n ON n.oid = v.relnamespace "
      "WHERE d.classid = 'pg_rewrite'::regclass AND d.refclassid = 'pg_class'::regclass "
      "AND d.refobjid = to_regclass(?) AND v.oid <> d.refobjid ORDER BY 2, 1";
  SQLHSTMT stmt = nullptr;
  if (const int rc = db_prepare_cursor(c, nullptr, &stmt, sql.c_str()); rc != 0) {
    db_close_cursor(&stmt);
    return rc;
  }
  SQLLEN length = SQL_NTS;
  char view[64] = {}, schema[64] = {};
  SQLLEN view_ind = 0, schema_ind = 0;
  if (!SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, table.size() + 1, 0,
                                      table.data(), 0, &length)) ||
      !SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_CHAR, view, sizeof view, &view_ind)) ||
      !SQL_SUCCEEDED(SQLBindCol(stmt, 2, SQL_C_CHAR, schema, sizeof schema, &schema_ind))) {
    record_failure(c, &stmt);
    db_close_cursor(&stmt);
    return vak::VK_DBMS_ERROR;
  }
  std::vector<std::string> found;
  int32_t rows = 0;
  int rc = db_odbc_execute_fetch(c, &stmt, 1, 1, &rows);
  while (rc == 0 && rows > 0) {
    found.push_back(std::string(schema) + "." + view);
    rc = db_odbc_fetch_rows(&stmt, 1, &rows);
  }
  if (rc != 0 && rc != DB_NO_MORE_ROWS) {
    if (DB_instance_get_xerr(c).code == 0) record_failure(c, &stmt);
    db_close_cursor(&stmt);
    return rc;
  }
  db_close_cursor(&stmt);
  if (found.empty()) return 0;
  auto** list = static_cast<char**>(std::calloc(found.size(), sizeof(char*)));
  if (list == nullptr) return vak::VK_OUT_OF_SVMEM;
  // The outputs are set after the last copy, so a caller never gets a half-filled list; on a
  // failed copy the earlier ones are freed here.
  for (std::size_t i = 0; i < found.size(); ++i) {
    list[i] = strdup(found[i].c_str());
    if (list[i] == nullptr) {
      for (std::size_t j = 0; j < i; ++j) std::free(list[j]);
      std::free(list);
      return vak::VK_OUT_OF_SVMEM;
    }
  }
  *names = list;
  *count = static_cast<int32_t>(found.size());
  return 0;
}
