// View names of the multiversion items, the view probe and the grant copy.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbdata/mv_views.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// Runs a query whose outside values are all bound texts and reads every row
// as texts (NULL as an empty text). 0, or the failing step's code with the
// diagnostic in *diag.
int text_rows(db_connection* connection, const char* sql, const std::vector<std::string>& params, int columns,
              std::vector<std::vector<std::string>>* rows, db_diag* diag) {
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(connection, nullptr, &h); r != 0) return r;
  SQLRETURN r = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  // Parameter numbers in ODBC start at 1, so params[0] binds as 1. Only the pointer is stored here
  // and SQLExecute reads the text later, so params must stay unchanged until then. The null length
  // pointer means each text ends at its terminator.
  for (std::size_t p = 0; p < params.size() && SQL_SUCCEEDED(r); ++p)
    r = SQLBindParameter(h, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255,
                         0, const_cast<char*>(params[p].c_str()), 0, nullptr);
  if (SQL_SUCCEEDED(r)) r = SQLExecute(h);
  while (SQL_SUCCEEDED(r)) {
    r = SQLFetch(h);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) break;
    std::vector<std::string> row;
    for (int c = 1; c <= columns && SQL_SUCCEEDED(r); ++c) {
      char value[256] = {};
      SQLLEN ind = 0;
      r = SQLGetData(h, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, value, sizeof value, &ind);
      // The indicator has to be tested because NULL leaves no text in the buffer. Callers
      // therefore cannot tell NULL from an empty string.
      row.emplace_back(ind == SQL_NULL_DATA ? "" : value);
    }
    rows->push_back(std::move(row));
  }
  int code = 0;
  // SQL_NO_DATA is the normal end of the rows but does not count as success for SQL_SUCCEEDED, so
  // it is excluded by name.
  if (r != SQL_NO_DATA && !SQL_SUCCEEDED(r)) {
    *diag = db_get_diag_rec(connection, &h, vak::VK_DBMS_ERROR);
    code = vak::VK_DBMS_ERROR;
  }
  // The diagnostic is read from the statement handle, so the cursor may only be closed after that.
  db_close_cursor(&h);
  return code;
}

}  // namespace

// Builds the name from a fixed stem, the registration id and, when the table belongs to someone
// else, the current user. An unknown kind returns 0 with out empty, so callers must test the text
// as well as the code. The out buffer must hold DB_MV_VIEW_NAME_SIZE bytes.
int db_mv_view_name(int32_t registration_id, int32_t kind, int has_log, int has_sub, const char* table_owner,
                    const char* current_user, char* out) {
  if (out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  out[0] = '\0';
  // Plain, with a log file, with the sub-lineage, with both.
  static const char* const kStd[4] = {"VAK_std_view", "VAK_std_log_view", "VAK_std_sublineage_view",
                                      "VAK_std_log_sublineage_view"};
  static const char* const kNchUpdate[4] = {"VAK_nch_update_view", "VAK_nch_log_update_view",
                                            "VAK_nch_sublineage_update_view",
                                            "VAK_nch_log_sublineage_update_view"};
  static const char* const kNchDelete[4] = {"VAK_nch_delete_view", "VAK_nch_log_delete_view",
                                            "VAK_nch_sublineage_delete_view",
                                            "VAK_nch_log_sublineage_delete_view"};
  static const char* const kUpdateNch[4] = {"VAK_update_nch_view", "VAK_update_log_nch_view",
                                            "VAK_update_sublineage_nch_view",
                                            "VAK_update_log_sublineage_nch_view"};
  const char* const* names = nullptr;
  switch (kind) {
    case 2:
    case 4:
      names = kStd;
      break;
    case 6:
      names = kNchUpdate;
      break;
    case 7:
      names = kNchDelete;
      break;
    case 8:
      names = kUpdateNch;
      break;
    default:
      return 0;
  }
  // The index follows the order of the name tables: 1 for the log, 2 for the sub-lineage. Kind 6
  // with both set gives 3, and with id 42 the name is VAK_nch_log_sublineage_update_view_42.
  const int variant = (has_log ? 1 : 0) + (has_sub ? 2 : 0);
  std::string name = std::string(names[variant]) + "_" + std::to_string(registration_id);
  const std::string owner = table_owner != nullptr ? table_owner : "";
  const std::string user = current_user != nullptr ? current_user : "";
  // The comparison is case-sensitive, and a null owner or user counts as empty. For another
  // owner's table, user bob gets the ending _bob, which keeps the views of different users apart.
  if (owner != user) {
    if (!db_is_sql_identifier(user)) return vak::VK_INVALID_IDENTIFIER;
    name += "_" + user;
  }
  // The DBMS would cut a longer name, and two users' views could meet.
  if (name.size() > DB_MAX_IDENTIFIER || name.size() >= DB_MV_VIEW_NAME_SIZE)
    return vak::VK_INVALID_IDENTIFIER;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return 0;
}

// Three outcomes: VK_VIEW_EXISTS when found, 0 when absent, any other code for a failed look-up. A
// nonzero result alone is therefore not an error.
int db_view_exists(db_connection* connection, const char* view) {
  if (connection == nullptr || view == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  std::string schema, name = view;
  // The text is split at its first dot. Without a dot the view is looked for in the current user's
  // schema.
  if (const auto dot = name.find('.'); dot != std::string::npos) {
    schema = name.substr(0, dot);
    name = name.substr(dot + 1);
  } else {
    char user[129] = {};
    DB_instance_get_current_user(connection, user);
    schema = user;
  }
  std::vector<std::vector<std::string>> rows;
  db_diag diag{};
  // Unquoted names are stored in lower case, so both texts are folded before the comparison.
  // Relkind 'v' means that a table or materialized view of the same name does not count.
  const int r =
      text_rows(connection,
                "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
                "c.relnamespace WHERE c.relkind = 'v' AND n.nspname = lower(?) AND c.relname = lower(?)",
                {schema, name}, 1, &rows, &diag);
  if (r != 0) return r;
  return !rows.empty() && std::atoi(rows[0][0].c_str()) > 0 ? vak::VK_VIEW_EXISTS : 0;
}

// Reads the table's SELECT grants from the catalog and repeats each one on the view, which is
// taken to be in the same owner's schema. A table without stored grants yields no rows, and the
// result is 0.
int db_view_copy_select_grants(db_connection* connection, const char* owner, const char* table,
                               const char* view) {
  if (connection == nullptr || owner == nullptr || table == nullptr || view == nullptr)
    return vak::VK_INVALID_PARAM_VALUE;
  // Owner and view are spliced into the GRANT text and so must pass the identifier check, while
  // the table name is only ever a bound value.
  const std::string o = vak::ascii_lower(owner), v = vak::ascii_lower(view);
  if (!db_is_sql_identifier(o) || !db_is_sql_identifier(v)) return vak::VK_INVALID_IDENTIFIER;
  // Only this owner's table lends its grants; the owner's own rights are
  // its own anyway. PUBLIC is grantee 0.
  std::vector<std::vector<std::string>> rows;
  db_diag diag{};
  // Several grantors may have given one role the same right. Grouping makes that one row, and
  // bool_or keeps the grant option if any of them gave it: 'S' with it, 's' without.
  const int r = text_rows(
      connection,
      "SELECT CASE WHEN a.grantee = 0 THEN 'public' ELSE r.rolname END, CASE WHEN bool_or(a.is_grantable) "
      "THEN 'S' ELSE 's' END FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
      "c.relnamespace CROSS JOIN LATERAL aclexplode(c.relacl) a LEFT JOIN pg_catalog.pg_roles r ON r.oid = "
      "a.grantee WHERE n.nspname = lower(?) AND c.relname = lower(?) AND a.privilege_type = 'SELECT' AND "
      "a.grantee <> c.relowner GROUP BY 1 ORDER BY 1",
      {o, table}, 2, &rows, &diag);
  if (r != 0) {
    // text_rows only fills the local diag, so it is put on the connection here for the caller to
    // find.
    db_record_dbms_error(connection, diag);
    return vak::VK_DBMS_ERROR;
  }
  for (const auto& row : rows) {
    const std::string& grantee = row[0];
    // The left join gives no role name for a grantee missing from pg_roles, which arrives as an
    // empty text and cannot be granted to.
    if (grantee.empty()) continue;
    std::string sql = "GRANT SELECT ON " + o + "." + v + " TO ";
    if (grantee == "public") {
      // PUBLIC is a keyword here and must stay unquoted, or it would be taken as a role name.
      sql += "PUBLIC";
    } else if (db_is_sql_identifier(grantee) && vak::ascii_lower(grantee) == grantee) {
      // Bare only if already lower case: a role stored as Bob would be folded to bob, so it takes
      // the quoted branch.
      sql += grantee;
    } else {
      // A role whose name SQL cannot take bare.
      sql += db_quote_identifier(grantee);
    }
    if (row[1] == "S") sql += " WITH GRANT OPTION";
    // The first failure ends the loop. Grants already made are not committed here, so their fate
    // rests with the caller's transaction.
    if (const int g = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_NO_COMMIT); g != 0)
      return g;
  }
  return 0;
}
