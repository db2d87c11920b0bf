// The versioned rows of a state as a sub-select over the base, adds and
// deletes tables.
#include "versioned_source.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/sqlstates.h"
#include "mv_query_parts.h"
#include "svrsys/status.h"
#include "versioned_rows_text.h"

// Builds and reads the rows that a state of a multiversion table sees. The table, adds and deletes
// names and the column list are gathered first, then turned into a sub-select for a given lineage,
// and the reader wraps that in a query returning (row id, state) pairs. Literal row ids in the
// where clause, and a separate id list, are bound as parameters instead of being left in the text.
// Their markers must be numbered in the order in which they appear in the SQL.
std::string db_int_array_text(const int32_t* ids, int32_t count) {
  // The result is a PostgreSQL array literal: 7, 9 and 12 give "{7,9,12}", and a count of 0 gives
  // "{}", which matches no row.
  std::string out = "{";
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

// Fills out with the SQL names of the table and its adds and deletes tables, and with the quoted
// columns they share. The registration's names go into SQL text, so they must pass as plain
// identifiers first.
int db_versioned_names_of(db_connection* connection, const REGISTRATION* reg, db_versioned_names* out) {
  if (connection == nullptr || reg == nullptr || !db_is_sql_identifier(reg->rowid_column) ||
      !db_is_sql_identifier(reg->table_name))
    return vak::VK_INVALID_PARAM_VALUE;
  char table[200] = {}, adds[200] = {}, deletes[200] = {};
  std::string base;
  // The owner is optional: with it the name is owner.table, without it just the table.
  if (reg->table_owner[0] != '\0') base = std::string(reg->table_owner) + ".";
  base += reg->table_name;
  if (const int r = db_table_sql_name(connection, base.c_str(), table, sizeof table); r != 0) return r;
  if (const int r =
          db_adds_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner, adds);
      r != 0)
    return r;
  if (const int r = db_deletes_table_name(connection, reg->registration_id, reg->database_name,
                                          reg->table_owner, deletes);
      r != 0)
    return r;
  out->table = table;
  out->adds = adds;
  out->deletes = deletes;
  out->rowid = reg->rowid_column;
  // The bare table name becomes the alias of the sub-select, so a condition that qualifies its
  // columns with the table name still resolves.
  out->alias = reg->table_name;
  out->columns.clear();

  const std::string a = adds;
  const size_t dot = a.find('.');
  // Without a schema in the adds name, the catalog query falls back to current_schema(). Names are
  // compared in lower case because PostgreSQL folds unquoted identifiers that way.
  const std::string schema = dot == std::string::npos ? std::string() : a.substr(0, dot);
  const std::string name = dot == std::string::npos ? a : a.substr(dot + 1);
  // Both parts are plain identifiers (the names above are checked).
  std::string sql = "SELECT column_name FROM information_schema.columns WHERE table_name = lower('" + name +
                    "') AND column_name <> 'vak_state_id' AND table_schema = " +
                    (schema.empty() ? std::string("current_schema()") : "lower('" + schema + "')") +
                    " ORDER BY ordinal_position";
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(connection, nullptr, &h); r != 0) return r;
  char column[130] = {};
  SQLLEN indicator = 0;
  SQLRETURN x = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
  if (SQL_SUCCEEDED(x)) x = SQLBindCol(h, 1, SQL_C_CHAR, column, sizeof column, &indicator);
  while (SQL_SUCCEEDED(x)) {
    x = SQLFetch(h);
    if (SQL_SUCCEEDED(x)) out->columns.push_back(db_quote_identifier(column));
  }
  // The loop stops at the first result that is not a success, and only SQL_NO_DATA means that the
  // whole list was read. The diagnostics are taken before the cursor is closed, as they belong to
  // its handle.
  if (x != SQL_NO_DATA) {
    db_record_dbms_error(connection, db_get_diag_rec(connection, &h, vak::VK_DBMS_ERROR));
    db_close_cursor(&h);
    return vak::VK_DBMS_ERROR;
  }
  db_close_cursor(&h);
  // The catalog view raises no error for an unknown table, it just returns no rows, so an empty
  // list is what shows that the table is missing.
  return out->columns.empty() ? vak::VK_TABLE_NOEXIST : 0;
}

// Returns the sub-select in parentheses, ready for a FROM clause; the caller adds the alias. The
// lineage is placed inside IN (...) as it stands, so it may be an id list or a SELECT.
std::string db_versioned_rows_sql(const db_versioned_names& n, const std::string& lineage) {
  dbdata::mv::VersionedRowsParts parts;
  parts.table = n.table;
  parts.adds = n.adds;
  parts.deletes = n.deletes;
  parts.rowid = n.rowid;
  parts.lineage = lineage;
  // UNION ALL pairs columns by position, so both lists are built in one loop. For id and name they
  // are "b.id,b.name,0 AS vak_state_id" and "a.id,a.name,a.vak_state_id".
  for (const std::string& c : n.columns) {
    parts.base_columns += "b." + c + ",";
    parts.adds_columns += "a." + c + ",";
  }
  // The first SELECT of a union names its result columns, so the constant needs this alias for the
  // outer query to find vak_state_id.
  parts.base_columns += "0 AS vak_state_id";
  parts.adds_columns += "a.vak_state_id";
  dbdata::mv::Text text;
  text.pretty = false;
  text.join("(");
  dbdata::mv::versioned_rows_select(parts, &text);
  return text.join(")").s;
}

// Splits a condition into text and the row ids to bind. If no id list is found, the body stays as
// given and ids stays empty, so callers can treat both cases alike.
int db_where_ids_of(const std::string& body, const std::string& rowid, db_where_ids* out) {
  out->body = body;
  out->ids.clear();
  if (body.empty()) return 0;
  int32_t count = 0;
  int32_t* ids = nullptr;
  char** marks = nullptr;
  char* text = nullptr;
  const int r = db_parse_id_in_list(body.c_str(), rowid.c_str(), &count, &ids, &marks, &text);
  if (r != 0) return r == vak::VK_INVALID_POINTER ? vak::VK_INVALID_PARAM_VALUE : r;
  if (text != nullptr) {
    out->body = text;
    // The ids are copied into the vector before the parser's arrays are freed below.
    out->ids.assign(ids, ids + count);
  }
  std::free(ids);
  std::free(static_cast<void*>(marks));
  std::free(text);
  return 0;
}

// Binds the ids to consecutive markers from first: three ids from 1 take markers 1, 2 and 3. ODBC
// reads bound memory at execution, so where and lengths must stay alive and keep their size until
// then.
SQLRETURN db_bind_where_ids(SQLHSTMT h, SQLUSMALLINT first, db_where_ids* where,
                            std::vector<SQLLEN>* lengths) {
  // Sized in full before the loop, because growing the vector later would move the elements whose
  // addresses are already bound.
  lengths->assign(where->ids.size(), 4);
  SQLRETURN x = SQL_SUCCESS;
  for (std::size_t i = 0; i < where->ids.size() && SQL_SUCCEEDED(x); ++i)
    x = SQLBindParameter(h, static_cast<SQLUSMALLINT>(first + i), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                         0, 0, &where->ids[i], 4, &(*lengths)[i]);
  return x;
}

// Reads the pairs in row-id order. On failure rows may hold the pairs fetched so far, so callers
// must check the result before using them.
int db_versioned_read_pairs(db_connection* connection, const db_versioned_names& n,
                            const std::string& lineage, const std::string& where_body, const std::string& ids,
                            std::vector<std::pair<int32_t, int32_t>>* rows, std::string* statement) {
  rows->clear();
  db_where_ids bound;
  if (const int r = db_where_ids_of(where_body, n.rowid, &bound); r != 0) return r;
  std::string where;
  // The parentheses keep an OR in the condition from escaping the AND that may follow with the id
  // list.
  if (!bound.body.empty()) where = "(" + bound.body + ")";
  if (!ids.empty())
    where += (where.empty() ? "" : " AND ") + n.alias + "." + n.rowid + " = ANY (CAST(? AS int4[]))";
  const std::string sql = "SELECT " + n.alias + "." + n.rowid + ", " + n.alias + ".vak_state_id FROM " +
                          db_versioned_rows_sql(n, lineage) + " " + n.alias +
                          (where.empty() ? std::string() : " WHERE " + where) + " ORDER BY 1";
  // Stored before the query runs, so the text is also available after a failure.
  if (statement != nullptr) *statement = sql;
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(connection, nullptr, &h); r != 0) return r;
  SQLRETURN x = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  int32_t id = 0, state = 0;
  SQLLEN id_ind = 0, state_ind = 0;
  std::vector<SQLLEN> lengths;
  if (SQL_SUCCEEDED(x)) x = db_bind_where_ids(h, 1, &bound, &lengths);
  // Bound by address, so it is declared at function level to outlive the bind and still be valid
  // at SQLExecute.
  SQLLEN ids_length = static_cast<SQLLEN>(ids.size());
  // The array's marker comes last in the text, so its number follows the condition's ids: after
  // three of them it is 4, after none it is 1.
  if (SQL_SUCCEEDED(x) && !ids.empty())
    x = SQLBindParameter(h, static_cast<SQLUSMALLINT>(bound.ids.size() + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                         SQL_LONGVARCHAR, ids.size(), 0, const_cast<char*>(ids.c_str()), ids_length,
                         &ids_length);
  if (SQL_SUCCEEDED(x)) x = SQLExecute(h);
  if (SQL_SUCCEEDED(x)) x = SQLBindCol(h, 1, SQL_C_SLONG, &id, 4, &id_ind);
  if (SQL_SUCCEEDED(x)) x = SQLBindCol(h, 2, SQL_C_SLONG, &state, 4, &state_ind);
  while (SQL_SUCCEEDED(x)) {
    x = SQLFetch(h);
    if (SQL_SUCCEEDED(x) && id_ind != SQL_NULL_DATA) rows->emplace_back(id, state);
  }
  int code = 0;
  // A failure in any step from prepare to fetch arrives here, since each one leaves its result in
  // x. A missing table and a missing column get codes of their own, a refused privilege goes
  // through its own helper, and the rest are recorded as database errors.
  if (x != SQL_NO_DATA) {
    const db_diag diag = db_get_diag_rec(connection, &h, vak::VK_DBMS_ERROR);
    if (std::strcmp(diag.sqlstate, sqlstate::kUndefinedTable) == 0) {
      code = vak::VK_TABLE_NOEXIST;
    } else if (std::strcmp(diag.sqlstate, sqlstate::kUndefinedColumn) == 0) {
      code = vak::VK_ATTR_NOEXIST;
    } else if (std::strcmp(diag.sqlstate, sqlstate::kInsufficientPrivilege) == 0) {
      code = db_refuse_by_database(connection, nullptr, diag);
    } else {
      db_record_dbms_error(connection, diag);
      code = vak::VK_DBMS_ERROR;
    }
  }
  db_close_cursor(&h);
  return code;
}
