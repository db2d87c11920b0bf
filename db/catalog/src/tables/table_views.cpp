// Views over table lists: which layer or raster column a view shows, the
// row-id column added for a registered layer table, CREATE VIEW and DROP
// VIEW.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/table_views.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/types.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// [database:]name.name... with plain identifiers; "*" allowed as the last
// part when star is set.
bool plain_dotted(std::string_view text, bool star) {
  // The database prefix is checked on its own and then removed, so the loop below sees nothing but
  // dotted parts.
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    if (!db_is_sql_identifier(text.substr(0, colon))) return false;
    text.remove_prefix(colon + 1);
  }
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // The last part is the one place where "*" may stand: "own.roads.*" passes with star set,
    // while "own.*.shape" fails in the test below.
    if (dot == std::string_view::npos) return db_is_sql_identifier(part) || (star && part == "*");
    if (!db_is_sql_identifier(part)) return false;
    text.remove_prefix(dot + 1);
  }
}

// A construct table: [database:][owner.]table, optionally a blank and an
// alias.
bool plain_table_entry(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The outer blanks are gone by now, so the first blank left must separate the table from its
  // alias: "own.roads r" splits into "own.roads" and "r".
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return plain_dotted(text, false);
  std::string_view alias = text.substr(blank + 1);
  while (!alias.empty() && alias.front() == ' ') alias.remove_prefix(1);
  // The whole rest after the table has to be one identifier.
  return plain_dotted(text.substr(0, blank), false) && db_is_sql_identifier(alias);
}

// One Found is shared by the classification of the whole select list. An id of 0 means none met
// yet, which is how classify notices a second spatial or raster column.
struct Found {
  int32_t layer_id = 0;
  std::string spatial_name;
  int32_t rastercolumn_id = 0;
  std::string raster_name;
};

// One column of one table: a layer's spatial column, a raster column or a
// plain one. 0, -226 (plain, try another table), -133, -247 or a lookup's code.
int classify(db_connection* connection, const std::string& owner, const std::string& table,
             const std::string& column, const char* alias, Found* found) {
  const std::string qualified = owner + "." + table;
  LAYER* layer = nullptr;
  // The name reported to the caller is the view's own name for the column where one was given,
  // else the table's.
  const std::string name = alias != nullptr && alias[0] != '\0' ? alias : column;
  const int r = DB_layer_get_info_by_table_name(connection, nullptr, qualified.c_str(), column.c_str(),
                                                owner.c_str(), &layer);
  if (r == 0) {
    if (found->layer_id != 0) return vak::VK_MULTIPLE_SPATIAL_COLUMNS;
    found->layer_id = layer->layer_id;
    found->spatial_name = name;
    return 0;
  }
  // The raster lookup is tried once the layer lookup has said that there is no such layer.
  if (r != vak::VK_LAYER_NOEXIST) return 0;
  RASTERCOLUMN raster{};
  // For a plain column this lookup's VK_RASCOL_NOEXIST is passed on unchanged. Callers read it as
  // "nothing special here", not as a failure.
  if (const int rr = DB_rastercolumn_get_info_by_name(connection, nullptr, qualified.c_str(), column.c_str(),
                                                      connection->user, &raster);
      rr != 0)
    return rr;
  if (found->rastercolumn_id != 0) return vak::VK_MULTIPLE_RASTER_COLUMNS;
  found->rastercolumn_id = raster.rastercolumn_id;
  found->raster_name = name;
  return 0;
}

// The view column name at a position, or none.
const char* view_name_at(int16_t count, char** names, int position) {
  return names != nullptr && position >= 0 && position < count ? names[position] : nullptr;
}

// "*" of owner.table: each described column classified with the view
// column name at position + its index. The last classification's result.
int expand_star(db_connection* connection, const std::string& owner, const std::string& table,
                int16_t view_count, char** view_columns, int position, Found* found, int16_t* described) {
  SQLHSTMT handle = nullptr;
  const std::string sql = "SELECT * FROM " + owner + "." + table;
  int r = db_prepare_cursor(connection, nullptr, &handle, sql.c_str());
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  int32_t* lengths = nullptr;
  int16_t* types = nullptr;
  if (r == 0) r = db_describe_select(connection, nullptr, &handle, &count, &columns, &lengths, &types);
  // Closed whether or not the describe worked, and before the result is tested, so neither way out
  // leaves the cursor open.
  db_close_cursor(&handle);
  // On this return *described is not written; the caller's initial 0 stands and its position does
  // not move.
  if (r != 0) return r;
  *described = count;
  for (int i = 0; i < count; ++i) {
    // With a star at position 1, the table's first column takes view_columns[1], its second
    // view_columns[2], and so on.
    r = classify(connection, owner, table, dbcatalog::lower(columns[i].name),
                 view_name_at(view_count, view_columns, position + i), found);
    // A plain column must not end the scan, since a spatial or raster column may follow it.
    if (r == vak::VK_RASCOL_NOEXIST) continue;
    if (r != 0) break;
  }
  // The three arrays are released after the loop because the loop still reads the column names
  // from them.
  std::free(columns);
  std::free(lengths);
  std::free(types);
  // When the last column is plain, r still holds VK_RASCOL_NOEXIST; for the star as a whole that
  // counts as success.
  return r == vak::VK_RASCOL_NOEXIST ? 0 : r;
}

// The lists below are built by adding "item," per entry and cutting the final comma here. Text
// that ends otherwise, as after an empty list, is left alone.
void cut_last_comma(std::string* text) {
  if (!text->empty() && text->back() == ',') text->pop_back();
}

}  // namespace

// Works in four stages: check the names, classify the selected columns, write the CREATE VIEW
// text, run it. The four outputs are written after the DDL has succeeded, so a caller must not
// read them on an error. Both name buffers must hold 32 bytes, the size given to cut_copy.
int DB_table_create_view(db_connection* connection, const char* view, int16_t view_count,
                         int16_t select_count, char** view_columns, char** select_columns,
                         const VK_SQL_CONSTRUCT* construct, int32_t* layer_id, char* spatial_column,
                         int32_t* rastercolumn_id, char* raster_column) {
  if (connection == nullptr || view == nullptr || select_columns == nullptr || construct == nullptr ||
      layer_id == nullptr || spatial_column == nullptr || rastercolumn_id == nullptr ||
      raster_column == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  char view_name[228] = {};
  if (const int r = db_table_sql_name(connection, view, view_name, sizeof view_name); r != 0) return r;
  // These checks come before anything is built because the names go into the SQL text unquoted.
  for (int i = 0; i < select_count; ++i)
    if (select_columns[i] == nullptr || !plain_dotted(select_columns[i], true))
      return vak::VK_INVALID_IDENTIFIER;
  // A null view_columns is accepted as long as view_count is 0 or less.
  for (int i = 0; i < view_count; ++i)
    if (view_columns == nullptr || view_columns[i] == nullptr || !db_is_sql_identifier(view_columns[i]))
      return vak::VK_INVALID_IDENTIFIER;
  for (int i = 0; i < construct->num_tables; ++i)
    if (construct->tables == nullptr || construct->tables[i] == nullptr ||
        !plain_table_entry(construct->tables[i]))
      return vak::VK_INVALID_IDENTIFIER;
  // The where clause is the client's own text: one statement only.
  if (!db_is_single_statement(db_where_body(construct->where_clause))) return vak::VK_INVALID_SQL;

  const char* user = connection->user;
  Found found;
  bool any_star = false;
  // Index into the view's column names, which runs ahead of i once a star has been expanded. For
  // "t.*, c" with three columns in t, the star starts at 0 and c lands on 3.
  int position = 0;
  for (int i = 0; i < select_count; ++i, ++position) {
    const std::string text = select_columns[i];
    char database[32] = {}, owner[32] = {}, table[160] = {}, column[32] = {};
    db_split_column_name(connection, text.c_str(), user, database, owner, table, column);
    const bool star = std::strcmp(column, "*") == 0;
    any_star = any_star || star;
    const auto dots = std::count(text.begin(), text.end(), '.');
    int r = 0;
    // Two dots mean owner.table.column, which names its table outright. "roads.shape" has one dot
    // and is looked up among the construct's tables instead.
    if (dots >= 2) {
      if (star) {
        int16_t described = 0;
        r = expand_star(connection, owner, table, view_count, view_columns, position, &found, &described);
        // Adds one less than the number of columns, since the loop's own ++position counts the
        // last one.
        if (view_columns != nullptr && view_count > 0 && described > 0) position += described - 1;
      } else {
        r = classify(connection, owner, table, column, view_name_at(view_count, view_columns, position),
                     &found);
      }
      // A plain column is a normal part of a view; other codes end the call before any DDL is run.
      if (r != 0 && r != vak::VK_RASCOL_NOEXIST) return r;
      continue;
    }
    // Without an owner: the construct's tables in order, those the column
    // names (or all when it names none).
    for (int t = 0; t < construct->num_tables; ++t) {
      char tdb[32] = {}, towner[32] = {}, ttable[160] = {};
      std::string entry = construct->tables[t];
      // Cuts the alias off. The search starts at the first non-blank character, so that leading
      // blanks are not taken for the separator.
      if (const auto blank = entry.find(' ', entry.find_first_not_of(' ')); blank != std::string::npos)
        entry.erase(blank);
      db_split_table_name(connection, entry.c_str(), user, tdb, towner, ttable);
      // An empty table means that the column came without a prefix, so the tables are tried in
      // turn.
      if (table[0] != '\0' && std::strcmp(table, ttable) != 0) continue;
      if (star) {
        int16_t described = 0;
        r = expand_star(connection, towner, ttable, view_count, view_columns, position, &found, &described);
        if (r == 0 && view_columns != nullptr && view_count > 0 && described > 0) position += described - 1;
      } else {
        r = classify(connection, towner, ttable, column, view_name_at(view_count, view_columns, position),
                     &found);
      }
      // Stops at the first table that answers. Going on could meet a column of the same name in a
      // later table and report a second spatial column that the view does not have.
      if (r == 0) break;
      if (r != vak::VK_RASCOL_NOEXIST) return r;
    }
  }

  // A layer of a registered table with a row-id column brings that column.
  std::string rowid_column, layer_owner, layer_table;
  // The row-id column is looked up through the layer found above, so a view without a spatial
  // column gets none added.
  if (found.layer_id != 0) {
    LAYER* layer = nullptr;
    if (const int r = DB_layer_get_info(connection, nullptr, found.layer_id, &layer); r != 0) return r;
    layer_owner = layer->table_owner;
    layer_table = layer->table_name;
    REGISTRATION registration{};
    if (const int r = db_get_registration_by_name(connection, layer_owner.c_str(), ".", layer_table.c_str(),
                                                  &registration);
        r != 0)
      return r;
    rowid_column = registration.rowid_column;
    // The name comes from the registration, not from the checked arguments, and is also written
    // into the SQL unquoted.
    if (!rowid_column.empty() && !db_is_sql_identifier(rowid_column)) return vak::VK_INVALID_IDENTIFIER;
    // A row-id column that was selected by name is not added again: a view cannot have two columns
    // of one name.
    for (int i = 0; i < select_count && !rowid_column.empty(); ++i)
      if (std::strcmp(select_columns[i], rowid_column.c_str()) == 0) rowid_column.clear();
    // The star is left to bring the column, so nothing is added beside it.
    if (any_star) rowid_column.clear();
  }

  std::string sql = std::string("CREATE VIEW ") + view_name;
  // Here the name list is written out in full, so that it stays in step with the select list when
  // the row-id column is appended to both. Selecting roads.shape and roads.name with the single
  // view name geom and the row id objectid gives "( geom, name, objectid)".
  if (found.layer_id != 0 && !any_star) {
    sql += " (";
    for (int i = 0; i < select_count; ++i) {
      const char* given = view_name_at(view_count, view_columns, i);
      std::string name = given != nullptr ? given : select_columns[i];
      // Without a given name the last part of the selected text serves: "own.roads.shape" becomes
      // "shape".
      if (given == nullptr)
        if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
      sql += " " + name + ",";
    }
    // Last in this list, as it is last in the select list below; the two places must agree.
    if (!rowid_column.empty()) sql += " " + rowid_column + ",";
    cut_last_comma(&sql);
    sql += ")";
  } else if (view_count > 0 && view_columns != nullptr) {
    sql += " ( ";
    for (int i = 0; i < view_count; ++i) sql += std::string(" ") + view_columns[i] + ",";
    cut_last_comma(&sql);
    sql += ")";
  }
  sql += " AS SELECT ";
  for (int i = 0; i < select_count; ++i) sql += std::string(" ") + select_columns[i] + ",";
  // With "own.roads r" in the construct the column is written r.objectid, because SQL no longer
  // accepts the table's own name once it has an alias. Without an alias it is own.roads.objectid.
  if (!rowid_column.empty()) {
    // An alias of the layer's table qualifies the column alone; the table
    // itself is qualified with its owner.
    std::string qualifier = layer_owner + "." + layer_table;
    for (int t = 0; t < construct->num_tables; ++t) {
      std::string entry = construct->tables[t];
      const auto start = entry.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      entry.erase(0, start);
      std::string part = entry.substr(0, entry.find(' '));
      // Compares the bare table name, so an entry matches with or without its owner prefix.
      if (const auto dot = part.rfind('.'); dot != std::string::npos) part.erase(0, dot + 1);
      // The whole name: "roads2" is another table than "roads".
      if (strcasecmp(part.c_str(), layer_table.c_str()) != 0) continue;
      if (const auto blank = entry.find_last_of(' '); blank != std::string::npos) {
        qualifier = entry.substr(blank + 1);
        break;
      }
    }
    sql += " " + qualifier + "." + rowid_column + ",";
  }
  cut_last_comma(&sql);
  sql += " FROM ";
  for (int t = 0; t < construct->num_tables; ++t) {
    std::string entry = construct->tables[t];
    const auto start = entry.find_first_not_of(' ');
    entry.erase(0, start == std::string::npos ? entry.size() : start);
    const auto blank = entry.find(' ');
    // Keeps the blank in front of the alias, which then separates it from the rewritten table
    // name.
    const std::string alias = blank == std::string::npos ? "" : entry.substr(blank);
    char tdb[32] = {}, towner[32] = {}, ttable[160] = {};
    // Entries are written with the owner the split returns, not as the client typed them; the
    // database part is dropped.
    db_split_table_name(connection, entry.substr(0, blank).c_str(), user, tdb, towner, ttable);
    sql += std::string(" ") + towner + "." + ttable + alias + ",";
  }
  cut_last_comma(&sql);
  if (const std::string body = db_where_body(construct->where_clause); !body.empty()) sql += " WHERE " + body;

  int r = db_execute_ddlsql(connection, sql.c_str(), 0, DB_COMMIT);
  // The DDL call reports a name collision as an existing table; since a view was asked for, the
  // code is changed to the view's own.
  if (r == vak::VK_TABLE_EXISTS) r = vak::VK_VIEW_EXISTS;
  // These codes tell the caller something specific and pass through as they are. The rest become
  // VK_DBMS_ERROR, with the view's name added to the error text.
  if (r != 0 && r != vak::VK_TABLE_NOEXIST && r != vak::VK_ATTR_NOEXIST && r != vak::VK_VIEW_EXISTS) {
    VKS_print_debug(stderr, "DB_table_create_view() Execute Error (%d)\n", r);
    db_xerr_default_dbms_error(connection);
    db_xerr_append_text(connection, view_name);
    return vak::VK_DBMS_ERROR;
  }
  if (r != 0) return r;
  *layer_id = found.layer_id;
  dbcatalog::cut_copy(spatial_column, 32, found.spatial_name.c_str());
  *rastercolumn_id = found.rastercolumn_id;
  dbcatalog::cut_copy(raster_column, 32, found.raster_name.c_str());
  return 0;
}

int DB_view_drop(db_connection* connection, const char* view) {
  if (connection == nullptr || view == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  char name[228] = {};
  if (const int r = db_table_sql_name(connection, view, name, sizeof name); r != 0) return r;
  const int r = db_execute_ddlsql(connection, (std::string("DROP VIEW ") + name).c_str(), 0, DB_COMMIT);
  // Narrows the DDL result to a few codes. DB_registered_table_delete_imv_view relies on
  // VK_VIEW_NOEXIST to treat a view already gone as dropped, so that code must stay distinct from
  // VK_DBMS_ERROR.
  switch (r) {
    case 0:
    case vak::VK_NO_SUCH_ROW:
    case vak::VK_NO_PERMISSIONS:
      return r;
    case vak::VK_TABLE_NOEXIST:
      // The DBMS reports a missing view as a missing relation.
      return vak::VK_VIEW_NOEXIST;
    // End of data and a missing row are reported to the caller as the same thing.
    case DB_NO_DATA:
      return vak::VK_NO_SUCH_ROW;
    default:
      return vak::VK_DBMS_ERROR;
  }
}
