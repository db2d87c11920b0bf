// The layer of a query: from its tables and select-list columns, the one
// layer whose spatial column (or "*") the query takes, first among the
// cached layers, then with one LAYERS query for every layer table.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbcatalog/layers.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/table_text.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Settles which single layer a query's select list takes. db_stream_resolve_layer first strips
// aliases from the table and column texts, then lets cached_pass try the cached layers, and stops
// there on an error or when that pass accounts for every table. Otherwise the cache result is
// dropped and one LAYERS query runs, with row_taken testing its rows against the columns and
// cache_insert storing those taken. Both passes answer through the caller's db_layer_resolution
// and report VK_MULTIPLE_SPATIAL_COLUMNS when the columns take two layers.
struct TableParts {
  char database[32] = {};
  char owner[32] = {};
  char table[160] = {};
};

TableParts split_table(db_connection* connection, const char* name, const char* user) {
  TableParts p;
  db_split_table_name(connection, name, user, p.database, p.owner, p.table);
  return p;
}

// Compares all three parts exactly and case-sensitively, so a table split with an empty owner or
// database matches only a layer where that part is empty too.
bool names_layer(const LAYER& layer, const TableParts& p) {
  return std::strcmp(layer.table_owner, p.owner) == 0 && std::strcmp(layer.table_name, p.table) == 0 &&
         std::strcmp(layer.database_name, p.database) == 0;
}

// How a select-list column meets a cached layer's spatial column: no match,
// a match that counts as taking the shape, or a match that does not count
// (a part of the shape "shape.x", the row-id column).
enum class Meet { kNone, kCounts, kQuiet };

// Tries the spatial column as a plain prefix first. With spatial column "shape", "SHAPE" counts,
// "shape.x" is quiet and "shape_len" is no match, all without calling the name matcher; a text
// with another beginning, such as "t.shape", goes on to it.
Meet meet(db_connection* connection, const char* user, const LAYER& layer, const char* column) {
  const std::string n = lower(column);
  const std::string s = layer.spatial_column;
  // An empty spatial column would be a prefix of every text, hence the guard.
  if (!s.empty() && n.compare(0, s.size(), s) == 0) {
    if (n.size() == s.size()) return Meet::kCounts;
    // The index is in range: the prefix matched and the lengths differ, so n is longer than s.
    return n[s.size()] == '.' ? Meet::kQuiet : Meet::kNone;
  }
  const auto matches = [&](const char* wanted) {
    return db_column_name_matches(connection, column, user, layer.database_name, layer.table_owner,
                                  layer.table_name, wanted) == 1;
  };
  if (matches(layer.spatial_column) || matches("*")) return Meet::kCounts;
  if (matches("VK_ROW_ID")) return Meet::kQuiet;
  return Meet::kNone;
}

// The cache pass; *complete when every table was a cached layer.
int cached_pass(db_connection* connection, db_stream* stream, const char* user, int column_count,
                const char* const* columns, int table_count, const char* const* tables,
                db_layer_resolution* out, bool* complete) {
  std::vector<LAYER*> list;
  if (const int r = cache_entries(connection, &list); r != 0) return r;
  // Goes down once for each pair of layer and table that match. With no tables it starts at 0, so
  // the pass is complete at once and the LAYERS query is skipped.
  int remaining = table_count;
  for (LAYER* layer : list) {
    if (layer->layer_id == -1) continue;
    for (int t = 0; t < table_count; ++t) {
      if (!names_layer(*layer, split_table(connection, tables[t], user))) continue;
      // Runs before meet reads the layer's spatial column, and just for layers that one of the
      // tables names.
      if (const int r = cache_check_by_name(connection, stream, layer); r != 0) return r;
      // Counted afresh for each layer and table: "shape" with "shape.x" gives 1 and passes,
      // "shape" written twice gives 2 and is refused.
      int counted = 0;
      for (int c = 0; c < column_count; ++c) {
        const Meet m = meet(connection, user, *layer, columns[c]);
        if (m == Meet::kCounts) ++counted;
        if (counted > 1) return vak::VK_MULTIPLE_SPATIAL_COLUMNS;
        if (m == Meet::kNone) continue;
        // Quiet matches get here too, so a row-id column of a second layer conflicts as much as
        // its shape would.
        if (out->layer != nullptr && out->layer != layer) {
          *out = db_layer_resolution{};
          return vak::VK_MULTIPLE_SPATIAL_COLUMNS;
        }
        out->layer = layer;
        out->layer_table = t;
      }
      // Lowered even if no column met the layer. Completeness concerns tables, so the pass can be
      // complete with out->layer still null.
      --remaining;
    }
  }
  *complete = remaining == 0;
  return 0;
}

// Whether a LAYERS row is the one a select-list column takes.
bool row_taken(db_connection* connection, const char* user, const LAYER& row, const char* written) {
  std::string column = written;
  // Trims blanks at both ends; a text of nothing but blanks becomes empty rather than passing npos
  // to substr.
  const auto first = column.find_first_not_of(' ');
  const auto last = column.find_last_not_of(' ');
  column = first == std::string::npos ? std::string() : column.substr(first, last - first + 1);
  char database[32] = {}, owner[32] = {}, table[160] = {}, part[32] = {};
  db_split_column_name(connection, column.c_str(), user, database, owner, table, part);
  const std::string c = lower(part);
  const bool spatial = c == row.spatial_column || c == "*";
  // The more a column is qualified, the more has to agree: "shape" needs just the spatial column,
  // "roads.shape" the table as well, and a column with an owner also the owner and database.
  if (table[0] == '\0') return spatial;
  if (owner[0] == '\0') return spatial && lower(table) == row.table_name;
  return spatial && std::strcmp(row.table_owner, owner) == 0 && lower(table) == row.table_name &&
         std::strcmp(row.database_name, database) == 0;
}

}  // namespace

// Returns 0 with out->layer null when nothing takes a layer, so callers must test the pointer as
// well as the status. When registrations is given, it must hold one entry per table, in the order
// of tables.
int db_stream_resolve_layer(db_connection* connection, db_stream* stream, const char* user, int column_count,
                            const char* const* columns, int table_count, const char* const* tables,
                            db_layer_resolution* out, const db_registration_lookup* registrations) {
  if (connection == nullptr || out == nullptr || (column_count > 0 && columns == nullptr) ||
      (table_count > 0 && tables == nullptr))
    return vak::VK_INVALID_POINTER;
  *out = db_layer_resolution{};
  if (user == nullptr) user = "";
  // The tables by their names without the aliases their texts may carry,
  // and the columns written with an alias as their table's: an aliased
  // table is the table it names here as in every other step of the query.
  std::vector<std::string> table_texts, column_texts;
  std::vector<const char*> table_names, column_names;
  for (int t = 0; t < table_count; ++t) {
    db_table_text text;
    db_parse_table_text(tables[t] != nullptr ? tables[t] : "", &text);
    table_texts.push_back(text.name);
  }
  for (int c = 0; c < column_count; ++c)
    column_texts.push_back(
        db_column_without_alias(columns[c] != nullptr ? columns[c] : "", table_count, tables));
  // Pointers are collected only once both text vectors are full, since a growing vector may move
  // its strings and leave earlier pointers dangling.
  for (const std::string& t : table_texts) table_names.push_back(t.c_str());
  for (const std::string& c : column_texts) column_names.push_back(c.c_str());
  // Has to follow the alias removal, which needs the original table texts.
  tables = table_names.data();
  columns = column_names.data();
  bool complete = false;
  if (const int r =
          cached_pass(connection, stream, user, column_count, columns, table_count, tables, out, &complete);
      r != 0 || complete)
    return r;

  // One query for the rows of every table registered with a layer.
  LayerQuery query;
  // Keeps an entry for every table, registered or not, so that index t still means the same table
  // in the search at the end.
  std::vector<TableParts> parts;
  for (int t = 0; t < table_count; ++t) {
    const TableParts p = split_table(connection, tables[t], user);
    parts.push_back(p);
    const db_registration_lookup found =
        registrations != nullptr ? registrations[t] : db_lookup_registration(connection, p.owner, p.table);
    if (found.status != 0 || (found.record.object_flags & VK_REG_HAS_LAYER) == 0) continue;
    // An owned table followed by one without an owner gives " AND ((database, table, owner) OR
    // (database, table))" with five markers. The texts are added in marker order, because they are
    // bound by position.
    query.tail += query.texts.empty() ? " AND (" : " OR ";
    query.tail += "(ly.database_name = ? AND ly.table_name = ?";
    query.texts.emplace_back(p.database);
    query.texts.emplace_back(p.table);
    if (p.owner[0] != '\0') {
      query.tail += " AND ly.owner = ?";
      query.texts.emplace_back(p.owner);
    }
    query.tail += ")";
  }
  *out = db_layer_resolution{};
  if (query.texts.empty()) return 0;
  query.tail += ")";

  Statement statement(connection);
  // The result columns are bound to this one buffer, so it must outlive the fetch loop, and each
  // fetch overwrites the row before.
  auto row = std::make_unique<LayerRow>();
  const std::string sql = layer_query_head(connection) + query.tail;
  int r = db_cli_prepare(&statement, sql.c_str());
  for (std::size_t i = 0; r == 0 && i < query.texts.size(); ++i)
    r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, query.texts[i].size(),
                           const_cast<char*>(query.texts[i].c_str()),
                           static_cast<SQLLEN>(query.texts[i].size() + 1), nullptr);
  if (r == 0) r = bind_layer_row(&statement, row.get());
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r != 0) {
    record_failure(connection, nullptr, &statement);
    return r == vak::VK_TABLE_NOEXIST ? r : vak::VK_DBMS_ERROR;
  }
  OwnedLayer working;
  if (!working.ok()) return vak::VK_OUT_OF_SVMEM;
  int rows = 0, new_entries = 0;
  std::vector<LAYER*> taken;
  while ((r = db_cli_fetch(&statement)) == 0) {
    ++rows;
    if (const int t = row_to_layer(connection, stream, *row, &working.layer, false); t != 0) return t;
    for (int c = 0; c < column_count; ++c) {
      if (!row_taken(connection, user, working.layer, columns[c])) continue;
      LAYER* stored = nullptr;
      if (const int s = cache_insert(connection, stream, &working.layer, &stored, &new_entries); s != 0)
        return s;
      out->layer = stored;
      // Entries are compared by pointer, so a layer stored twice is listed once and does not look
      // like a conflict.
      if (std::find(taken.begin(), taken.end(), stored) == taken.end()) taken.push_back(stored);
      break;
    }
  }
  // The loop also ends on a failed fetch; only VK_FINISHED means that all rows were read.
  if (r != vak::VK_FINISHED) {
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  if (rows == 0) return vak::VK_TABLE_NOEXIST;
  // Two layers taken, whether either was cached before or not.
  if (taken.size() > 1) {
    *out = db_layer_resolution{};
    return vak::VK_MULTIPLE_SPATIAL_COLUMNS;
  }
  // If the same table is listed twice, the later index stays.
  if (out->layer != nullptr)
    for (int t = 0; t < table_count; ++t)
      if (names_layer(*out->layer, parts[static_cast<std::size_t>(t)])) out->layer_table = t;
  return 0;
}
