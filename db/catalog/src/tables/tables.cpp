// User tables: CREATE TABLE from column definitions, the describe, and the
// list of the tables a user may see.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/table_describe.h"
#include "dbcatalog/tables.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "dbcore/sqlstates.h"
#include "dbcore/transaction.h"
#include "dbcore/types.h"
#include "support/bound_statement.h"
#include "support/catalog_state.h"
#include "support/storage_keyword.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

// The DBMS's names of the types a definition can become.
struct TypeNames {
  std::string integer, smallint, character, varchar, dbl, decimal, blob;
};

// Asks for one name per SQL type and stops at the first failure, so on an error the struct may be
// partly filled. A null name is stored as an empty string.
int type_names(db_connection* connection, TypeNames* out) {
  const struct {
    int16_t sql_type;
    std::string* name;
  } wanted[] = {{SQL_INTEGER, &out->integer},   {SQL_SMALLINT, &out->smallint}, {SQL_CHAR, &out->character},
                {SQL_VARCHAR, &out->varchar},   {SQL_DOUBLE, &out->dbl},        {SQL_NUMERIC, &out->decimal},
                {SQL_LONGVARBINARY, &out->blob}};
  for (const auto& w : wanted) {
    const char* name = nullptr;
    if (const int r = DB_get_data_type(connection, w.sql_type, &name); r != 0) return r;
    *w.name = name != nullptr ? name : "";
  }
  return 0;
}

// The single test of what is spatial: VK_SHAPE or a code from 20 to 31, both included. type_text
// and DB_table_create both use it, so the rules on spatial columns cover exactly the types written
// as geometry.
bool spatial(int32_t type) { return type == VK_SHAPE || (type >= 20 && type <= 31); }

// The pattern takes the name first, then up to two numbers; printf ignores the arguments a shorter
// pattern does not use. The result is cut at 159 characters.
std::string format(const char* pattern, const std::string& name, int a = 0, int b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, name.c_str(), a, b);
  return text;
}

// Produces the type with a leading blank, because DB_table_create appends it straight to the
// column name. On an error *out is not written. In most cases a size and digits of 0 ask for the
// type's default form.
int type_text(const TypeNames& n, const COLUMN_DEF& c, std::string* out) {
  const int32_t size = c.size;
  const int16_t digits = c.decimal_digits;
  switch (c.type) {
    case VK_SMALLINT:
      // Five digits are the most a smallint can need, since its largest value is 32767.
      if (size > 5 || digits != 0) return vak::VK_INVALID_COLUMN_DEF;
      *out = " " + n.smallint;
      return 0;
    case VK_INTEGER:
      // Size 0 or 10 is a full integer. Sizes 5 to 9 become a decimal without fraction, so 7 gives
      // decimal(7,0) where the DBMS calls the type decimal. Sizes 1 to 4, sizes above 10 and
      // nonzero digits are refused.
      if (digits == 0 && (size == 0 || size == 10))
        *out = " " + n.integer;
      else if (digits == 0 && size >= 5 && size <= 9)
        *out = format(" %s(%d,0)", n.decimal, size);
      else
        return vak::VK_INVALID_COLUMN_DEF;
      return 0;
    case 3:  // float
      // Written as a decimal, not as a binary float: (6,2) by default, else the size and digits
      // given, so 8 and 3 give (8,3). More than 9 digits are refused here and belong to the double
      // case.
      if (size == 0 && digits == 0)
        *out = " " + n.decimal + "(6,2)";
      else if (size <= 9 && digits >= 0)
        *out = format(" %s(%d,%d)", n.decimal, size, digits);
      else
        return vak::VK_INVALID_COLUMN_DEF;
      return 0;
    case 4:  // double
      // The order of the tests matters. A size above the widest numeric is caught before the
      // general case and becomes a decimal without precision, its digits ignored. From 7 up to
      // that limit 12 and 4 give (12,4); sizes 1 to 6 are refused.
      if (size == 0 && digits == 0)
        *out = " " + n.dbl;
      else if (size > VK_WIDEST_NUMERIC)
        *out = " " + n.decimal;
      else if (size >= 7 && digits >= 0)
        *out = format(" %s(%d,%d)", n.decimal, size, digits);
      else
        return vak::VK_INVALID_COLUMN_DEF;
      return 0;
    case 5:  // string: a column of `size` characters, which holds any text of `size` bytes
      // For strings the digits are a marker for blank padding, not a scale. The length limit is
      // tested before the marker, so a padded column of that length becomes text as well.
      if (size == 0 && digits == 0)
        *out = " " + n.varchar + "(255)";
      else if (size >= VK_LONGEST_TEXT)
        *out = " text";
      else if (size >= 1 && digits == VK_STRING_BLANK_PADDED)
        *out = format(" %s(%d)", n.character, size);
      else if (size >= 1)
        *out = format(" %s(%d)", n.varchar, size);
      else
        return vak::VK_INVALID_COLUMN_DEF;
      return 0;
    case VK_BLOB:
      *out = " " + n.blob;
      return 0;
    // Digits outside 1 to 6 fall back to whole seconds: 3 gives timestamp(3), while 0 and 9 both
    // give timestamp(0).
    case 7:  // date: to the second, or with 1 to 6 digits of its fractional seconds
      *out = " timestamp(" + std::to_string(digits >= 1 && digits <= 6 ? digits : 0) + ")";
      return 0;
    default:
      // Spatial columns are plain geometry, the kind kept by a check, so
      // that PostGIS's geometry_columns and other readers see them.
      if (spatial(c.type)) {
        // The check names the column: only a plain identifier is written.
        if (!db_is_sql_identifier(c.name)) return vak::VK_INVALID_IDENTIFIER;
        // This text holds the column's name as well as its type's rules, which is why the name had
        // to be checked first.
        const std::string column = db_spatial_column_sql(c.name, c.type);
        out->assign(1, ' ').append(column);
        return 0;
      }
      VKS_message(vak::MsgLevel::kError, "DB_table_create()::Invalid column type (%d)", c.type);
      return vak::VK_INVALID_COLUMN_TYPE_CODE;
  }
}

}  // namespace

// Looks the type names up on every call. DB_table_create fetches them once and calls type_text per
// column instead.
int db_column_type_text(db_connection* connection, const COLUMN_DEF& column, std::string* out) {
  TypeNames names;
  if (const int r = type_names(connection, &names); r != 0) return r;
  return type_text(names, column, out);
}

// Builds the statement in memory first, so a bad column definition returns before a table exists.
// After the create, the commit and the revoke follow the connection's commit mode.
int DB_table_create(db_connection* connection, const char* table, int count, const COLUMN_DEF* columns,
                    const char* keyword, int kind) {
  if (connection == nullptr || table == nullptr || (count > 0 && columns == nullptr))
    return vak::VK_INVALID_POINTER;
  connection->xerr.code = 0;
  TypeNames names;
  if (const int r = type_names(connection, &names); r != 0) return r;
  char name[228] = {};
  if (const int r = db_table_sql_name(connection, table, name, sizeof name); r != 0) return r;
  std::string sql = std::string("CREATE TABLE ") + name + " (";
  int spatial_columns = 0;
  for (int i = 0; i < count; ++i) {
    const COLUMN_DEF& c = columns[i];
    // Column names are written unquoted, so a reserved word would break the statement just as a
    // malformed name would.
    if (!db_is_sql_identifier(c.name) || db_is_reserved_word(c.name)) {
      VKS_message(vak::MsgLevel::kError, "DB_table_create(): \"%s\" is not a plain column name", c.name);
      return vak::VK_INVALID_IDENTIFIER;
    }
    std::string type;
    if (const int r = type_text(names, c, &type); r != 0) return r;
    if (spatial(c.type)) {
      // A table may have one spatial column, and it must accept nulls; both rules are checked
      // here, before the DBMS sees the statement.
      if (++spatial_columns > 1) return vak::VK_MULTIPLE_SPATIAL_COLUMNS;
      if (c.nulls_allowed != 1) return vak::VK_COLUMN_NOT_NULLABLE;
    }
    // nulls_allowed means nullable when it is exactly 1; other values add NOT NULL. A second
    // column "name" of 64 characters adds ", name varchar(64) NOT NULL".
    sql += (i == 0 ? "" : ", ") + std::string(c.name) + type + (c.nulls_allowed != 1 ? " NOT NULL" : "");
  }
  sql += ") ";
  // The keyword's table storage (WITH (...) and/or TABLESPACE) follows the
  // column list. Its spatial-column storage (S_STORAGE) is not used: a
  // column's values have no storage place of their own here.
  std::string storage;
  if (const int r = keyword_storage(connection, keyword, StorageUse::kTable, kind, &storage); r != 0)
    return r;
  sql += storage;
  Statement statement(connection);
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r != 0) {
    // The same condition can arrive as the DBMS's own state or as the ODBC one, so both are
    // tested. This return comes before the error is recorded, as an existing table is an answer
    // the caller may expect.
    if (std::strcmp(statement.cli.sqlstate, sqlstate::kDuplicateTable) == 0 ||
        std::strcmp(statement.cli.sqlstate, sqlstate::kOdbcTableExists) == 0)
      return vak::VK_TABLE_EXISTS;
    VKS_message(vak::MsgLevel::kError, "DB_table_create() Execute Error (%d)", r);
    db_cli_error_to_instance(connection, &statement);
    db_xerr_append_text(connection, name);
    return vak::VK_DBMS_ERROR;
  }
  // Inside a unit the table and what the caller adds to it are committed
  // together, or rolled back together.
  const int commit = db_ddl_commit_mode(connection);
  // Committed here when no unit is open, so the table stands whatever becomes of the REVOKE.
  if (commit == DB_COMMIT) db_commit_ddlsql(connection);
  // The result is not looked at: the table has been made by now, and the call reports that.
  db_execute_ddlsql(connection, (std::string("REVOKE ALL ON ") + name + " FROM PUBLIC").c_str(),
                    DB_RECORD_ERROR, commit);
  return 0;
}

// The answer starts as taken and changes after a complete query, so a caller who overlooks an
// error does not go on to create over an existing name. A null table or output returns before
// that.
int db_table_name_taken(db_connection* connection, const char* table, int* taken) {
  if (connection == nullptr || table == nullptr || taken == nullptr) return vak::VK_INVALID_POINTER;
  *taken = 1;
  char name[228] = {};
  if (const int r = db_table_sql_name(connection, table, name, sizeof name); r != 0) return r;
  dbcatalog::BoundStatement st(connection);
  int32_t value = 1;
  SQLLEN indicator = 0;
  // to_regclass gives null for an unknown name instead of raising an error, so a free name does
  // not fail the statement. It also finds views, sequences and indexes, which share one set of
  // names with tables.
  int r = st.prepare("SELECT CASE WHEN to_regclass(CAST(? AS text)) IS NULL THEN 0 ELSE 1 END");
  if (r == 0) r = st.bind_text(name);
  if (r == 0) r = st.define_int(&value, &indicator);
  if (r == 0) r = st.execute();
  if (r == 0) r = st.fetch();
  if (r != 0) {
    st.record();
    return vak::VK_DBMS_ERROR;
  }
  *taken = value;
  return 0;
}

// On success the caller owns *columns and releases it with free, as
// DB_registered_table_create_imv_view does.
int DB_table_describe(db_connection* connection, const char* table, const REGISTRATION* registration,
                      int16_t* count, COLUMN_DEF** columns) {
  if (connection == nullptr || table == nullptr || count == nullptr || columns == nullptr)
    return vak::VK_INVALID_POINTER;
  int32_t* lengths = nullptr;
  int16_t* c_types = nullptr;
  const int r =
      db_describe_table(connection, nullptr, registration, table, count, columns, &lengths, &c_types);
  // Both arrays are by-products of the describe that this function does not pass on. They start as
  // null, so freeing them is also right when the call failed early.
  std::free(lengths);
  std::free(c_types);
  // The column scan finds nothing for a table that is not there (or that
  // the user cannot see): that is no table, not a table without columns.
  if (r == 0 && *count == 0) {
    // Released and set to null, so that a caller which frees *columns after an error does not free
    // it twice.
    std::free(*columns);
    *columns = nullptr;
    return vak::VK_TABLE_NOEXIST;
  }
  return r;
}

namespace {

// A per-object table of the versioning and log-file code: A, B, D or L and
// nothing but digits.
bool per_object_table(const char* name) {
  // "a12" and "L5" match; "a", "a12x" and "area" do not. The cast to unsigned char is needed
  // because toupper and isdigit are undefined for negative values.
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  if (first != 'A' && first != 'B' && first != 'D' && first != 'L') return false;
  // Without this test a table named by the letter alone would pass the loop, which finds no
  // character to object to.
  if (name[1] == '\0') return false;
  for (const char* p = name + 1; *p != '\0'; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

// Strips the blanks that a fixed-width column would leave after the name; they would otherwise end
// up inside "database:owner.table".
void trim(char* text) { vak::trim_end_in_place(text, " "); }

}  // namespace

// Joins two queries by UNION: the tables the user owns and those granted to the user or to
// 'public'. A table found by both appears once. On success the caller owns the array and its
// strings, all from malloc or calloc.
int DB_table_list(db_connection* connection, int32_t mask, const char* user, int32_t* count, char*** names) {
  if (connection == nullptr || user == nullptr || count == nullptr || names == nullptr)
    return vak::VK_INVALID_POINTER;
  *count = 0;
  *names = nullptr;
  DB_instance_clear_xerr(connection);
  std::string filter;
  // The bits are those of mask_of, and several of them must be met by one grant row: mask 10 asks
  // for select and insert together. A mask of 0 adds no condition, so a grant of whatever kind is
  // enough. The filter goes into the second query alone; the user's own tables are listed whatever
  // the mask.
  if (mask & 2) filter += " AND (auth.tabauth like 'S%' or auth.tabauth like 's%') ";
  if (mask & 4) filter += " AND (auth.tabauth like '%U%' or auth.tabauth like '%u%') ";
  if (mask & 8) filter += " AND (auth.tabauth like '%I%' or auth.tabauth like '%i%') ";
  if (mask & 16) filter += " AND (auth.tabauth like '%D%' or auth.tabauth like '%d%') ";
  // Sequences (tabtype Q) are no tables.
  std::string exclusions = " and tab.tabtype <> 'Q'";
  for (const char* prefix :
       {"VAK_std_log_view", "VAK_std_log_sublineage_view", "VAK_std_view", "VAK_nch_update_view",
        "VAK_nch_sublineage_update_view", "VAK_nch_log_update_view", "VAK_nch_log_sublineage_update_view",
        "VAK_nch_delete_view", "VAK_nch_sublineage_delete_view", "VAK_nch_log_delete_view",
        "VAK_nch_log_sublineage_delete_view", "VAK_update_nch_view", "VAK_update_sublineage_nch_view",
        "VAK_update_log_nch_view", "VAK_update_log_sublineage_nch_view"})
    exclusions += std::string(" and tab.tabname not like LOWER('") + prefix + "%')";
  // These are excluded by exact name and for the owner vak alone, so another user's table called
  // "states" is still listed.
  for (const char* system :
       {"GEOMETRY_COLUMNS", "LAYERS", "LOCATORS", "METADATA", "MVTABLES_MODIFIED", "RASTER_COLUMNS",
        "RECONCILED_STATES", "SPATIAL_REFERENCES", "SPATIAL_REF_SYS", "STATE_LINEAGES", "STATES",
        "STATE_ID_GENERATOR", "TABLE_REGISTRY", "VERSION", "VERSIONS", "VOREDE"})
    exclusions += std::string(" and NOT (tab.owner = 'vak' AND tab.tabname=lower('") + system + "'))";
  const std::string sql =
      "SELECT distinct(OWNER), tabname FROM informix.systables tab where tab.tabname not like 'sys%' and "
      "tab.tabname <> 'bld_registered' and tab.tabname <> 'bldi_provided' and tab.tabname <> 'bldi_required' "
      "and "
      "tab.tabname <> 'vk_views' and tab.owner = ?" +
      exclusions +
      " UNION SELECT distinct(OWNER), tabname FROM informix.systables tab, informix.systabauth auth where "
      "tab.tabname not like 'sys%' and tab.tabname <> 'bld_registered' and tab.tabname <>'bldi_provided' and "
      "tab.tabname <> 'bldi_required' and tab.tabname <> 'vk_views' and (auth.grantee = ? or auth.grantee = "
      "'public') " +
      filter + " and tab.tabid = auth.tabid" + exclusions + " ";
  // The two marks stand in this order: owner in the first query, grantee in the second. The owner
  // is folded to lower case, the grantee is bound as given. The inserted filter and exclusions
  // hold no marks, so they do not shift the binding.
  std::string schema = lower(user), grantee = user;
  Statement statement(connection);
  char owner[132] = {}, table[516] = {};
  int r = db_cli_prepare(&statement, sql.c_str());
  for (std::string* value : {&schema, &grantee})
    if (r == 0)
      r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, value->size() + 1, value->data(),
                             static_cast<SQLLEN>(value->size() + 1), nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, owner, sizeof owner, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, table, sizeof table, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  std::vector<std::string> found;
  // One pair of buffers serves every row, so the name is copied into found before the next fetch
  // overwrites it.
  while (r == 0 && (r = db_cli_fetch(&statement)) == 0) {
    trim(owner);
    trim(table);
    if (!per_object_table(table))
      found.push_back(std::string(connection->current_database) + ":" + owner + "." + table);
  }
  // A failed prepare, bind, define or execute skips the loop and lands here too; reaching the end
  // of the rows is the single good outcome.
  if (r != vak::VK_FINISHED) {
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  // No tables is a success, with a count of 0 and a null array.
  if (found.empty()) return 0;
  *names = static_cast<char**>(std::calloc(found.size(), sizeof(char*)));
  if (*names == nullptr) return vak::VK_OUT_OF_SVMEM;
  for (const std::string& f : found) {
    char* copy = static_cast<char*>(std::malloc(f.size() + 1));
    // The count goes up after a string is stored, so on this return it still equals the number of
    // strings in the array, and the caller can release them.
    if (copy == nullptr) return vak::VK_OUT_OF_SVMEM;
    std::memcpy(copy, f.c_str(), f.size() + 1);
    (*names)[(*count)++] = copy;
  }
  return 0;
}
