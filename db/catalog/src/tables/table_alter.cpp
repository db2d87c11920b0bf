// Table alteration and indexes in PostgreSQL forms (ADD COLUMN, DROP COLUMN,
// RENAME TO, USING GIST, index keys from pg_index).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/tables.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/sqlstates.h"
#include "dbcore/stream_columns.h"
#include "dbcore/transaction.h"
#include "support/catalog_state.h"
#include "support/storage_keyword.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// The one check of names written into DDL: a table through
// db_table_sql_name ([database:][owner.]table), any other name a plain
// identifier (written bare, folded by the DBMS like every name here).
int table_name(db_connection* connection, const char* table, std::string* out) {
  // The null test comes first so that a caller may hand its argument straight through.
  // DB_table_rename, for one, builds strings from the raw pointers only after this has returned 0.
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  char name[228] = {};
  // The text in out changes only on success, so a caller never sees half a name after an error.
  if (const int r = db_table_sql_name(connection, table, name, sizeof name); r != 0) return r;
  *out = name;
  return 0;
}

// The callers paste the result into SQL without quotes, so an index, column or user name has to
// pass here or through the same identifier test, as the column names do in index_text.
int plain_name(const char* name, std::string* out) {
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  if (!db_is_sql_identifier(name)) {
    VKS_message(vak::MsgLevel::kError, "\"%s\" is not a plain name", name);
    return vak::VK_INVALID_IDENTIFIER;
  }
  *out = name;
  return 0;
}

// DB_table_truncate alone passes DB_NO_COMMIT and DB_table_rename alone passes DB_RECORD_ERROR;
// the other calls use 0 and DB_COMMIT.
int run(db_connection* connection, const std::string& sql, int record, int commit) {
  return db_execute_ddlsql(connection, sql.c_str(), record, commit);
}

// Builds the privilege list of a GRANT or REVOKE in the sequence given by order. A bit halved is
// its index in kWords: 2 gives SELECT, 4 UPDATE, 8 INSERT and 16 DELETE, and the empty entries
// fill the gaps. Mask 10 with order {4, 8, 16, 2} yields "INSERT, SELECT". Bits missing from order
// are ignored, so the text can come back empty and the callers must test for that. A larger value
// in order would index past the table.
std::string rights(int32_t mask, const int32_t (&order)[4]) {
  static const char* const kWords[] = {"", "SELECT", "UPDATE", "", "INSERT", "", "", "", "DELETE"};
  std::string text;
  for (const int32_t bit : order)
    if (mask & bit) text += std::string(text.empty() ? "" : ", ") + kWords[bit / 2];
  return text;
}

// The server's text of a refused grant or revoke stays in the connection's
// extended error. Inside a unit (a registered table's objects) nothing is
// committed before the unit ends.
int grant_or_revoke(db_connection* connection, const std::string& sql) {
  return db_execute_grant(connection, sql.c_str(), db_ddl_commit_mode(connection));
}

}  // namespace

// Empties the table through an ordinary DELETE, and DB_NO_COMMIT leaves the end of the transaction
// to the caller. A table without rows answers DB_NO_DATA, which counts as success here.
int DB_table_truncate(db_connection* connection, const char* table) {
  DB_instance_clear_xerr(connection);
  std::string name;
  if (const int r = table_name(connection, table, &name); r != 0) return r;
  const int r = run(connection, "DELETE FROM " + name + " \n", 0, DB_NO_COMMIT);
  return r == DB_NO_DATA ? 0 : r;
}

// There is no CASCADE, so PostgreSQL refuses the drop while another object, such as a view,
// depends on the table. The code of that refusal is returned unchanged.
int DB_table_drop(db_connection* connection, const char* table) {
  connection->xerr.code = 0;
  std::string name;
  if (const int r = table_name(connection, table, &name); r != 0) return r;
  return run(connection, "DROP TABLE " + name, 0, DB_COMMIT);
}

// The table serves only to find the schema: a table resolved to gis.roads and the index roads_ix
// give DROP INDEX gis.roads_ix. With a null table, or one whose name fails the check, the index
// name goes out unqualified and the server's search path decides where it is looked up.
int DB_table_drop_index(db_connection* connection, const char* table, const char* index) {
  DB_instance_clear_xerr(connection);
  std::string name, owner_table;
  if (const int r = plain_name(index, &name); r != 0) return r;
  // Indexes live in their table's schema.
  if (table != nullptr && table_name(connection, table, &owner_table) == 0)
    name = owner_table.substr(0, owner_table.find('.') + 1) + name;
  const int r = run(connection, "DROP INDEX " + name, 0, DB_COMMIT);
  if (r == DB_NO_DATA) return vak::VK_NO_SUCH_ROW;
  // An index cannot exist without its table, so both codes become VK_INDEX_NOEXIST and the caller
  // has one code to test for. Other results pass through.
  return r == vak::VK_INDEX_NOEXIST || r == vak::VK_TABLE_NOEXIST ? vak::VK_INDEX_NOEXIST : r;
}

// Names and mask are checked before the unit starts, so a bad argument never opens one. Mask 6 for
// the user anna with the grant option gives GRANT UPDATE, SELECT ON the table TO anna WITH GRANT
// OPTION.
int DB_table_grant_access(db_connection* connection, const char* table, int32_t mask, int grant_option,
                          const char* user) {
  std::string name, grantee;
  if (const int r = table_name(connection, table, &name); r != 0) return r;
  if (const int r = plain_name(user, &grantee); r != 0) return r;
  const std::string list = rights(mask, {4, 8, 16, 2});
  // An empty list would leave GRANT ON without any privilege, which the server rejects as a syntax
  // error.
  if (list.empty()) return vak::VK_INVALID_PARAM_VALUE;
  // A grant the server makes only in part is refused and taken back whole.
  return db_in_ddl_unit(connection, [&] {
    return grant_or_revoke(connection, "GRANT " + list + " ON " + name + " TO " + grantee +
                                           (grant_option != 0 ? " WITH GRANT OPTION" : ""));
  });
}

// Follows the steps of DB_table_grant_access with the rights in another order: mask 18 becomes
// REVOKE SELECT, DELETE. Rights that are not in the mask stay with the grantee.
int DB_table_revoke_access(db_connection* connection, const char* table, int32_t mask, const char* user) {
  std::string name, grantee;
  if (const int r = table_name(connection, table, &name); r != 0) return r;
  if (const int r = plain_name(user, &grantee); r != 0) return r;
  const std::string list = rights(mask, {2, 4, 8, 16});
  if (list.empty()) return vak::VK_INVALID_PARAM_VALUE;
  // What the grantee passed on from these rights goes with them. A revoke
  // the server makes only in part is refused and taken back whole.
  return db_in_ddl_unit(connection, [&] {
    return grant_or_revoke(connection, "REVOKE " + list + " ON " + name + " FROM " + grantee + " CASCADE");
  });
}

// RENAME TO accepts a bare table name and cannot move a table between schemas. The owner in the
// new name is therefore only compared, and the part after the dot goes into the statement:
// gis.roads to gis.streets sends ALTER TABLE gis.roads RENAME TO streets.
int DB_table_rename(db_connection* connection, const char* old_name, const char* new_name) {
  std::string from;
  if (const int r = table_name(connection, old_name, &from); r != 0) return r;
  // The table stays in its owner's schema: a new name without an owner
  // takes the table's, one that names another owner is refused, never cut
  // to its table part (a bare owner is folded by the DBMS as any name).
  std::string to_qualified, to;
  if (const int r = table_name(connection, new_name, &to_qualified); r != 0) return r;
  const std::string owner = from.substr(0, from.find('.'));
  char database[32] = {}, new_owner[32] = {}, table[160] = {};
  // The empty default owner matters: new_owner stays empty when the caller named none, and the
  // test below lets that pass. With connection->user as the default, a bare new name would look
  // like a request for the connected user's schema.
  db_split_table_name(connection, new_name, "", database, new_owner, table);
  if (new_owner[0] != '\0' && strcasecmp(new_owner, owner.c_str()) != 0) {
    const std::string why = std::string(old_name) + " cannot become " + new_name +
                            ": a table keeps its owner " + owner + ". (" +
                            std::to_string(vak::VK_NOT_TABLE_OWNER) + ")";
    VKS_message(vak::MsgLevel::kError, "%s", why.c_str());
    // No statement has reached the server, so the error record is filled by hand. Resetting it
    // first keeps details of an earlier error from mixing with this code and message.
    connection->xerr = db_xerr{};
    connection->xerr.code = vak::VK_NOT_TABLE_OWNER;
    copy_text(connection->xerr.message, why);
    return vak::VK_NOT_TABLE_OWNER;
  }
  // Without a dot, find returns npos, adding one wraps to 0, and the whole name is kept.
  to = to_qualified.substr(to_qualified.find('.') + 1);
  const int r = run(connection, "ALTER TABLE " + from + " RENAME TO " + to, DB_RECORD_ERROR, DB_COMMIT);
  // These results go to the caller as they are. Any other failure is logged with the server's
  // native code and folded into VK_DBMS_ERROR.
  if (r == 0 || r == vak::VK_TABLE_NOEXIST || r == vak::VK_TABLE_EXISTS || r == vak::VK_NO_PERMISSIONS)
    return r;
  VKS_print_debug(stderr, "DB_table_rename(%s,%s) Execute DDL Error (%d\n", old_name, new_name,
                  connection->xerr.native);
  return vak::VK_DBMS_ERROR;
}

int DB_table_add_column(db_connection* connection, const char* table, const COLUMN_DEF* column) {
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  std::string name, column_name, type;
  if (const int r = table_name(connection, table, &name); r != 0) return r;
  if (const int r = plain_name(column->name, &column_name); r != 0) return r;
  // A word of valid form can still be reserved by the server, and since the name is written
  // without quotes it would break the statement.
  if (db_is_reserved_word(column_name)) {
    VKS_message(vak::MsgLevel::kError, "\"%s\" is a reserved word", column->name);
    return vak::VK_INVALID_IDENTIFIER;
  }
  if (const int r = db_column_type_text(connection, *column, &type); r != 0) return r;
  // The type text follows the column name directly, so it has to bring its own leading blank.
  std::string sql = "ALTER TABLE " + name + " ADD COLUMN " + column_name + type;
  // PostgreSQL rejects a new NOT NULL column if existing rows would have no value for it, so the
  // default supplies one and stays on the column afterwards. Type code 3 gives DEFAULT 0 NOT NULL.
  // A code without a default gets a bare NOT NULL, which the server accepts only while the table
  // has no rows.
  if (column->nulls_allowed != 1) {
    const int32_t t = column->type;
    const char* fill = t >= 1 && t <= 4 ? " DEFAULT 0"
                       : t == 5         ? " DEFAULT ''"
                       : t == 7         ? " DEFAULT CURRENT_TIMESTAMP"
                                        : "";
    sql += std::string(fill) + " NOT NULL";
  }
  const int r = run(connection, sql, 0, DB_COMMIT);
  // In an ADD COLUMN the object that already exists is the column, so the code is translated
  // before the caller sees it.
  if (r == vak::VK_LAYER_EXISTS) return vak::VK_COLUMN_EXISTS;
  if (r != 0) VKS_print_debug(stderr, "DB_table_add_column(%s) Execute DDL Error (%d)\n ", table, r);
  return r;
}

int DB_table_drop_column(db_connection* connection, const char* table, const char* column) {
  std::string name, column_name;
  if (const int r = table_name(connection, table, &name); r != 0) return r;
  if (const int r = plain_name(column, &column_name); r != 0) return r;
  int r = run(connection, "ALTER TABLE " + name + " DROP COLUMN " + column_name, 0, DB_COMMIT);
  // A missing column, a missing table and a lack of rights keep their own codes. The log line
  // below prints the code after this folding, not the one the server's answer first produced.
  if (r != 0 && r != vak::VK_ATTR_NOEXIST && r != vak::VK_TABLE_NOEXIST && r != vak::VK_NO_PERMISSIONS)
    r = vak::VK_DBMS_ERROR;
  if (r != 0) VKS_print_debug(stderr, "DB_table_drop_column(%s) Execute DDL Error (%d)\n", table, r);
  return r;
}

namespace {

// CREATE INDEX for one definition; the table name is checked.
int index_text(db_connection* connection, const std::string& table, const char* index, int unique,
               const std::vector<std::pair<std::string, bool>>& columns, std::string* out) {
  std::string name;
  if (const int r = plain_name(index, &name); r != 0) return r;
  for (const auto& c : columns)
    if (!db_is_sql_identifier(c.first)) return vak::VK_INVALID_IDENTIFIER;
  // The list must not be empty here: DB_table_create_index passes one column, and
  // DB_table_create_indexes refuses a definition with fewer than one. The first column alone
  // decides between the GiST and the btree form.
  const std::string qualified_column = table + "." + columns.front().first;
  if (db_column_is_spatial_type(connection, qualified_column.c_str()) != 0) {
    // The GiST form drops the unique flag and the sort directions, because PostgreSQL supports
    // neither for that index type.
    if (columns.size() != 1) return vak::VK_INVALID_COLUMN_TYPE_CODE;
    *out = "CREATE INDEX " + name + " on " + table + " USING GIST (" + columns.front().first + ")";
    return 0;
  }
  *out = std::string("CREATE ") + (unique == 1 ? "UNIQUE" : "") + " INDEX " + name + " on " + table + " (";
  // The columns {a, true} and {b, false} give (a ASC,b DESC).
  for (std::size_t i = 0; i < columns.size(); ++i)
    *out += (i == 0 ? "" : ",") + columns[i].first + (columns[i].second ? " ASC" : " DESC");
  *out += ")";
  return 0;
}

// Runs a finished CREATE INDEX and turns the SQLSTATE of a failure into a catalogue code. It uses
// its own Statement rather than run, which keeps that state at hand for the comparisons.
int create_index(db_connection* connection, const std::string& table, const std::string& sql) {
  Statement statement(connection);
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  // Reached after a failure too, since PostgreSQL accepts no further work in a failed transaction
  // until it ends.
  db_commit_ddlsql(connection);
  if (r == 0) return 0;
  const std::string state = statement.cli.sqlstate;
  db_cli_error_to_instance(connection, &statement);
  if (state == sqlstate::kUndefinedTable) return vak::VK_TABLE_NOEXIST;
  if (state == sqlstate::kUndefinedColumn) return vak::VK_ATTR_NOEXIST;
  // PostgreSQL keeps indexes among its relations, so an index name that is already taken is
  // reported as a duplicate table.
  if (state == sqlstate::kDuplicateTable) return vak::VK_INDEX_EXISTS;
  VKS_message(vak::MsgLevel::kError, "DB_table_create_index() Execute Error (%d)", r);
  db_xerr_append_text(connection, table.c_str());
  return vak::VK_DBMS_ERROR;
}

}  // namespace

// Only the value 1 counts for unique and for ascending; any other number means not unique or
// descending.
int DB_table_create_index(db_connection* connection, const char* table, const char* column, int unique,
                          int ascending, const char* index, const char* keyword, int kind) {
  DB_instance_clear_xerr(connection);
  std::string name, sql, storage;
  if (const int r = table_name(connection, table, &name); r != 0) return r;
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  if (const int r = index_text(connection, name, index, unique, {{column, ascending == 1}}, &sql); r != 0)
    return r;
  // A GiST index takes the same storage text as a btree one.
  if (const int r = keyword_storage(connection, keyword, StorageUse::kIndex, kind, &storage); r != 0)
    return r;
  return create_index(connection, name, sql + storage);
}

// Creates the indexes one after another and drops those already made when one fails. If the third
// of three definitions fails, the first two are dropped and the code of the third is returned. A
// count of 0 returns 0 without reading the definitions.
int DB_table_create_indexes(db_connection* connection, const char* table, int16_t count,
                            const INDEX_DEF* indexes, const char* keyword, int kind) {
  DB_instance_clear_xerr(connection);
  std::string name, storage;
  if (const int r = table_name(connection, table, &name); r != 0) return r;
  // The keyword is resolved before any index is made: -87 leaves the table
  // as it was.
  if (const int r = keyword_storage(connection, keyword, StorageUse::kIndex, kind, &storage); r != 0)
    return r;
  // Holds the schema with its dot, such as "gis.", for the DROP INDEX in the clean-up. CREATE
  // INDEX needs no schema, since an index always goes into that of its table.
  const std::string schema = name.substr(0, name.find('.') + 1);
  std::vector<std::string> made;
  int r = 0;
  for (int i = 0; r == 0 && i < count; ++i) {
    const INDEX_DEF& d = indexes[i];
    if (d.num_columns < 1 || d.column_names == nullptr) {
      r = vak::VK_INVALID_PARAM_VALUE;
      break;
    }
    std::vector<std::pair<std::string, bool>> columns;
    // A null direction array makes each column ascending; otherwise any non-zero entry does.
    for (int c = 0; c < d.num_columns; ++c)
      columns.emplace_back(d.column_names[c], d.ascending == nullptr || d.ascending[c] != 0);
    std::string sql;
    if (r = index_text(connection, name, d.name, d.unique, columns, &sql); r != 0) break;
    if (r = create_index(connection, name, sql + storage); r == 0) made.push_back(d.name);
  }
  // The results of the drops are ignored so that r still names the failure that led to them.
  if (r != 0)
    for (const std::string& index : made) run(connection, "DROP INDEX " + schema + index, 0, DB_COMMIT);
  return r;
}

// On success the caller owns the array and, within each entry, column_names and ascending, as the
// release in db_table_copy_indexes shows. A failure after the argument check, or a table without a
// match, leaves a count of 0 and a null array. The query reports btree indexes only, so GiST ones
// do not appear.
int DB_table_describe_indexes(db_connection* connection, const char* table, int16_t* count,
                              INDEX_DEF** indexes) {
  if (connection == nullptr || table == nullptr || count == nullptr || indexes == nullptr)
    return vak::VK_INVALID_POINTER;
  *count = 0;
  *indexes = nullptr;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  db_split_table_name(connection, table, connection->user, database, owner, name);
  // The query compares names exactly, and PostgreSQL stores unquoted names in lower case.
  std::string schema = lower(owner), tabname = lower(name);
  Statement statement(connection);
  char index[161] = {}, unique[2] = {}, column[132] = {};
  int r = db_cli_prepare(&statement,
                         "SELECT i.relname, CASE WHEN x.indisunique THEN 'U' ELSE 'D' END, a.attname "
                         "FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class t ON t.oid = x.indrelid "
                         "JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace "
                         "JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid "
                         "JOIN pg_catalog.pg_am am ON am.oid = i.relam "
                         "CROSS JOIN LATERAL unnest(x.indkey) WITH ORDINALITY k(attnum, part) "
                         "JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum "
                         "WHERE am.amname = 'btree' AND n.nspname = ? AND t.relname = ? "
                         "ORDER BY i.relname, k.part");
  for (std::string* value : {&schema, &tabname})
    if (r == 0)
      r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, value->size() + 1, value->data(),
                             static_cast<SQLLEN>(value->size() + 1), nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, index, sizeof index, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, unique, sizeof unique, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, column, sizeof column, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  std::vector<INDEX_DEF> out;
  const auto release = [&out] {
    for (INDEX_DEF& d : out) {
      std::free(d.column_names);
      std::free(d.ascending);
    }
  };
  // Each row is one column of one index, sorted by index name and position. A new name therefore
  // starts a record and the same name extends the last: an index on (a, b) arrives as two rows and
  // ends as one entry with num_columns 2.
  while (r == 0 && (r = db_cli_fetch(&statement)) == 0) {
    if (out.empty() || std::strcmp(out.back().name, index) != 0) {
      // Zeroed so that num_columns starts at 0. If the name is refused below, nothing joins out,
      // so the later rows of that index differ from the last entry again and are skipped as well.
      INDEX_DEF d{};
      // Names longer than the record's field are refused rather than cut:
      // a cut name would name no index.
      if (std::strlen(index) >= sizeof d.name) continue;
      if (VKS_allocate_string_array(&d.column_names, 16, 33) != 0 ||
          (d.ascending = static_cast<int32_t*>(std::calloc(16, sizeof(int32_t)))) == nullptr) {
        // This record is not in out yet, so release would not reach its names.
        std::free(d.column_names);
        release();
        return vak::VK_OUT_OF_SVMEM;
      }
      cut_copy(d.name, sizeof d.name, index);
      d.unique = unique[0] == 'U' ? 1 : 0;
      out.push_back(d);
    }
    INDEX_DEF& d = out.back();
    // Both arrays hold sixteen entries; without this test a wider index would write past them.
    if (d.num_columns >= 16) continue;
    std::snprintf(d.column_names[d.num_columns], 33, "%.32s", column);
    d.ascending[d.num_columns++] = 1;
  }
  // VK_FINISHED is the only good way out of the loop. A failure in prepare, bind, define or
  // execute skips the loop and arrives here with its own code.
  if (r != vak::VK_FINISHED) {
    VKS_print_debug(stderr, "DB_table_describe_indexes Execute/Fetch error (%d).\n", r);
    record_failure(connection, nullptr, &statement);
    release();
    return vak::VK_DBMS_ERROR;
  }
  if (out.empty()) return 0;
  *indexes = static_cast<INDEX_DEF*>(std::calloc(out.size(), sizeof(INDEX_DEF)));
  if (*indexes == nullptr) {
    release();
    return vak::VK_OUT_OF_SVMEM;
  }
  // The bytewise copy hands the inner pointers to the caller, so release must not run from here
  // on.
  std::memcpy(*indexes, out.data(), out.size() * sizeof(INDEX_DEF));
  *count = static_cast<int16_t>(out.size());
  return 0;
}

int DB_table_get_name_from_index_name(db_connection* connection, const char* index, char* table) {
  if (connection == nullptr || index == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  // Index names are kept folded to lower case: compared without regard to
  // case, or a name written in capitals never matches.
  std::string name = lower(index);
  Statement statement(connection);
  char found[516] = {};
  int r = db_cli_prepare(&statement,
                         "SELECT t.relname FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class i ON i.oid = "
                         "x.indexrelid JOIN pg_catalog.pg_class t ON t.oid = x.indrelid WHERE i.relname = ?");
  if (r == 0)
    r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, name.size() + 1, name.data(),
                           static_cast<SQLLEN>(name.size() + 1), nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, found, sizeof found, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  // Comes before the result is judged, so the lookup is closed on each outcome; r still holds what
  // the fetch returned.
  db_commit_ddlsql(connection);
  if (r == vak::VK_FINISHED) return vak::VK_INDEX_NOEXIST;
  if (r != 0) {
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  // The caller's buffer must have room for 160 bytes, the terminator included.
  std::snprintf(table, 160, "%.159s", found);
  return 0;
}
