// Copying a table's grants, indexes, defaults and checks onto another table.
// The source's owner is always part of the lookup.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/table_copy.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/whole_text.h"
#include "support/catalog_state.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Names the table to read from, folded to lower case by source_of because the catalogue queries
// compare exactly.
struct Source {
  std::string schema, table;
};

Source source_of(db_connection* connection, const char* name) {
  char database[32] = {}, owner[32] = {}, table[160] = {};
  // A source without an owner is looked up under the connected user.
  db_split_table_name(connection, name, connection->user, database, owner, table);
  return {lower(owner), lower(table)};
}

// The target becomes part of the DDL text and so needs the checked SQL name, whereas the source
// reaches the queries as bound values.
int target_name(db_connection* connection, const char* target, std::string* out) {
  char name[228] = {};
  if (const int r = db_table_sql_name(connection, target, name, sizeof name); r != 0) return r;
  *out = name;
  return 0;
}

// Runs a query over the source (schema and table bound) and hands each row's
// text columns to the visitor; the visitor's non-zero answer ends the scan.
template <typename Visit>
int scan(db_connection* connection, const char* sql, Source source, int columns, Visit visit) {
  // The source is taken by value because binding needs writable buffers that live until the last
  // fetch, and this copy lasts as long as the call.
  Statement statement(connection);
  std::vector<std::string> values(static_cast<std::size_t>(columns));
  int r = db_cli_prepare(&statement, sql);
  for (std::string* value : {&source.schema, &source.table})
    if (r == 0)
      r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, value->size() + 1, value->data(),
                             static_cast<SQLLEN>(value->size() + 1), nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  // The texts (a default's or a check's SQL may be long) are read whole.
  while (r == 0 && (r = db_cli_fetch(&statement)) == 0) {
    // The same strings are filled again for each row, so a visitor has to copy whatever it wants
    // to keep.
    for (std::size_t i = 0; r == 0 && i < values.size(); ++i) {
      bool is_null = false;
      if (!SQL_SUCCEEDED(db_read_whole_text(statement.cli.hstmt, static_cast<SQLUSMALLINT>(i + 1), &values[i],
                                            &is_null))) {
        db_cli_error(&statement.cli);
        r = vak::VK_DBMS_ERROR;
      }
    }
    if (r != 0) break;
    // A visitor's code is returned as it is, without record_failure, because it does not stem from
    // the database.
    if (const int v = visit(values); v != 0) return v;
  }
  if (r == vak::VK_FINISHED) return 0;
  record_failure(connection, nullptr, &statement);
  return vak::VK_DBMS_ERROR;
}

// Compares without regard to case. A null list or a null entry matches nothing, so a caller
// without names may pass null.
bool listed(const std::string& name, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (names != nullptr && names[i] != nullptr && strcasecmp(name.c_str(), names[i]) == 0) return true;
  return false;
}

}  // namespace

// Gathers the rights completely before the first GRANT, so the scan's statement is closed by then.
// The first GRANT that fails ends the work with its code, and nothing here takes back those issued
// before it.
int db_table_copy_grants(db_connection* connection, const char* source, const char* target, int) {
  if (connection == nullptr || source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  std::string to;
  if (const int r = target_name(connection, target, &to); r != 0) return r;
  const Source from = source_of(connection, source);
  const std::string owner = from.schema;
  // Rights per grantee (the union over grantors): plain and grantable.
  std::vector<std::string> grantees;
  std::vector<std::pair<std::string, std::string>> rights;
  const int r =
      scan(connection,
           "SELECT auth.grantee, auth.tabauth FROM informix.systabauth auth, informix.systables tab WHERE "
           "tab.owner = ? "
           "AND tab.tabname = ? AND auth.tabid = tab.tabid ORDER BY grantee",
           from, 2, [&](const std::vector<std::string>& row) {
             const std::string& grantee = row[0];
             if (grantee == owner) return 0;  // the owner's rights are no grant
             // The rows are sorted by grantee, so a comparison with the last entry is enough to
             // merge the rows of several grantors. Both vectors grow together and share their
             // index.
             if (grantees.empty() || grantees.back() != grantee) {
               grantees.push_back(grantee);
               rights.emplace_back();
             }
             static const struct {
               char letter;
               const char* word;
             } kRights[] = {
                 {'s', "SELECT"}, {'u', "UPDATE"}, {'i', "INSERT"}, {'d', "DELETE"}, {'r', "REFERENCES"}};
             for (const char ch : row[1])
               for (const auto& k : kRights) {
                 // A small letter is a plain right and a capital the same right with the grant
                 // option. The text "su-I" adds SELECT and UPDATE to the plain list and INSERT to
                 // the grantable one; characters without an entry in kRights are passed over.
                 if (std::tolower(static_cast<unsigned char>(ch)) != k.letter) continue;
                 std::string& list = ch == k.letter ? rights.back().first : rights.back().second;
                 // None of the five words contains another, so a substring search is enough to
                 // keep a right from being listed twice.
                 if (list.find(k.word) == std::string::npos)
                   list += std::string(list.empty() ? "" : ", ") + k.word;
               }
             return 0;
           });
  if (r != 0) return r;
  for (std::size_t i = 0; i < grantees.size(); ++i) {
    const std::string grantee = grantees[i] == "public" ? "PUBLIC" : grantees[i];
    // The name is written without quotes, so a grantee that is not a plain identifier is passed
    // over and gets no rights on the target.
    if (!db_is_sql_identifier(grantee)) continue;
    const auto& [plain, grantable] = rights[i];
    if (!grantable.empty())
      if (const int g = db_execute_ddlsql(
              connection,
              ("GRANT " + grantable + " ON " + to + " TO " + grantee + " WITH GRANT OPTION").c_str(), 0,
              DB_COMMIT);
          g != 0)
        return g;
    if (!plain.empty())
      if (const int g = db_execute_ddlsql(
              connection, ("GRANT " + plain + " ON " + to + " TO " + grantee).c_str(), 0, DB_COMMIT);
          g != 0)
        return g;
  }
  return 0;
}

// Recreates the source's btree indexes on the target under names made by db_adds_index_name. The
// copies are never unique: unique_allowed and allowed_unique only decide whether a unique source
// index is accepted or ends the copy with an error.
int db_table_copy_indexes(db_connection* connection, const char* source, const char* target,
                          const char* const* leave_out, int leave_out_count, int unique_allowed,
                          const char* const* allowed_unique, int allowed_count, const char* keyword,
                          int kind) {
  if (connection == nullptr || source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  int16_t count = 0;
  INDEX_DEF* indexes = nullptr;
  if (const int r = DB_table_describe_indexes(connection, source, &count, &indexes); r != 0) return r;
  int result = 0;
  for (int i = 0; i < count && result == 0; ++i) {
    // This copy shares the column arrays with indexes[i]. Only its name and unique flag change,
    // and the release below goes through indexes alone, so each array is freed once.
    INDEX_DEF copy = indexes[i];
    // Tested ahead of the unique rule, so a unique index named in leave_out does not stop the
    // copy.
    if (listed(copy.name, leave_out, leave_out_count) || copy.num_columns < 1) continue;
    if (copy.unique == 1 && unique_allowed == 0 && !listed(copy.name, allowed_unique, allowed_count)) {
      result = vak::VK_UNIQUE_INDEX_ON_MULTIVERSION;
      break;
    }
    char name[228] = {};
    db_adds_index_name(indexes[i].name, name);
    // The name has to fit the record's field with its terminator. The loop is left by break, not
    // return, so that the release below still runs.
    if (std::strlen(name) >= sizeof copy.name) {
      result = vak::VK_INVALID_IDENTIFIER;
      break;
    }
    cut_copy(copy.name, sizeof copy.name, name);
    copy.unique = 0;
    const int r = DB_table_create_indexes(connection, target, 1, &copy, keyword, kind);
    // A name that is already taken only causes a warning and result stays 0, so the next index is
    // still tried. Any other failure ends the loop.
    if (r == vak::VK_INDEX_EXISTS)
      VKS_message(vak::MsgLevel::kWarning,
                  "Unable to duplicate index %s for table %s onto table %s because index %s already exists.",
                  indexes[i].name, source, target, name);
    else
      result = r;
  }
  for (int i = 0; i < count; ++i) {
    std::free(indexes[i].column_names);
    std::free(indexes[i].ascending);
  }
  std::free(indexes);
  return result;
}

// Copies the default expressions as the server prints them. "0" or "now()" is carried over, while
// "nextval('roads_id_seq'::regclass)" is left out, so the target does not draw numbers from the
// source's sequence.
int db_table_copy_defaults(db_connection* connection, const char* source, const char* target) {
  if (connection == nullptr || source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  std::string to;
  if (const int r = target_name(connection, target, &to); r != 0) return r;
  std::vector<std::pair<std::string, std::string>> defaults;
  const int r =
      scan(connection,
           "SELECT a.attname, pg_catalog.pg_get_expr(d.adbin, d.adrelid) FROM pg_catalog.pg_attrdef d "
           "JOIN pg_catalog.pg_attribute a ON a.attrelid = d.adrelid AND a.attnum = d.adnum "
           "JOIN pg_catalog.pg_class t ON t.oid = d.adrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
           "t.relnamespace WHERE n.nspname = ? AND t.relname = ? AND NOT a.attisdropped ORDER BY a.attnum",
           source_of(connection, source), 2, [&](const std::vector<std::string>& row) {
             // A serial column's default draws from its own sequence.
             if (row[1].rfind("nextval(", 0) != 0) defaults.emplace_back(row[0], row[1]);
             return 0;
           });
  if (r != 0) return r;
  for (const auto& [column, expression] : defaults) {
    if (!db_is_sql_identifier(column)) continue;
    // The default alone: the target column keeps its type and NOT NULL.
    const std::string sql = "ALTER TABLE " + to + " ALTER COLUMN " + column + " SET DEFAULT " + expression;
    // The first failure ends the copy with a general code; defaults set before it stay on the
    // target.
    if (db_execute_ddlsql(connection, sql.c_str(), 0, DB_COMMIT) != 0) return vak::VK_DBMS_ERROR;
  }
  return 0;
}

// pg_get_constraintdef returns the clause without the constraint's name, such as CHECK ((lanes >
// 0)), so it can follow ADD directly and the server chooses a name. A second copy therefore adds
// the same checks again. Rows already in the target are tested as well, and one that breaks a
// check makes the statement fail.
int db_table_copy_checks(db_connection* connection, const char* source, const char* target) {
  if (connection == nullptr || source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  std::string to;
  if (const int r = target_name(connection, target, &to); r != 0) return r;
  std::vector<std::string> checks;
  const int r =
      scan(connection,
           "SELECT pg_catalog.pg_get_constraintdef(c.oid) FROM pg_catalog.pg_constraint c JOIN "
           "pg_catalog.pg_class t ON t.oid = c.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
           "t.relnamespace WHERE c.contype = 'c' AND n.nspname = ? AND t.relname = ? ORDER BY c.oid",
           source_of(connection, source), 1, [&](const std::vector<std::string>& row) {
             checks.push_back(row[0]);
             return 0;
           });
  if (r != 0) return r;
  for (const std::string& check : checks)
    if (db_execute_ddlsql(connection, ("ALTER TABLE " + to + " ADD " + check).c_str(), 0, DB_COMMIT) != 0)
      return vak::VK_DBMS_ERROR;
  return 0;
}
