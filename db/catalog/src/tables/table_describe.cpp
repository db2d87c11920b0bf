// The catalogue's marks on a table's column description: the layer's
// spatial column and the raster column.
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/table_describe.h"
#include "dbcore/cli.h"
#include "dbcore/names.h"
#include "dbcore/types.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Both ends of the range count, so 20 and 31 are accepted.
bool geometry_type(int32_t type) { return type >= 20 && type <= 31; }

// VK_BLOB becomes VK_SHAPE, while a column with one of the geometry codes keeps its type. Size and
// digits are cleared in each case.
void mark_shape(COLUMN_DEF* column) {
  if (column->type == VK_BLOB || column->type == VK_SHAPE) column->type = VK_SHAPE;
  column->size = 0;
  column->decimal_digits = 0;
}

}  // namespace

// Asks the layer cache about each possible column first and stops at the first hit. Only when the
// cache knows none of them does a single query on the layers table decide. At most one column is
// marked.
int db_table_describe_spatial_column(db_connection* connection, int16_t count, COLUMN_DEF* columns,
                                     const char* table) {
  if (connection == nullptr || columns == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  db_split_table_name(connection, table, connection->user, database, owner, name);
  std::vector<int> candidates;
  for (int i = 0; i < count; ++i) {
    const int32_t t = columns[i].type;
    if (t != VK_BLOB && t != VK_SHAPE && !geometry_type(t)) continue;
    if (db_layer_cache_has_column(connection, database, owner, name, lower(columns[i].name).c_str()) == 1) {
      mark_shape(&columns[i]);
      return 0;
    }
    candidates.push_back(i);
  }
  if (candidates.empty()) return 0;
  // Only this table's layer row can match one of the candidates.
  char layers[228] = {};
  db_layers_name(connection, layers);
  std::string sql = std::string("SELECT spatial_column FROM ") + layers +
                    " WHERE database_name = ? AND table_name = ? AND owner = ? AND (";
  // The order must follow the markers, because the bind calls carry no position: database, table,
  // owner, then one text per candidate. Two candidates make five markers, ending in
  // (spatial_column = ? OR spatial_column = ?).
  std::vector<std::string> texts = {lower(database), lower(name), owner};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    sql += i == 0 ? "spatial_column = ?" : " OR spatial_column = ?";
    texts.emplace_back(columns[candidates[i]].name);
  }
  sql += ")";
  Statement statement(connection);
  char found[516] = {};
  int r = db_cli_prepare(&statement, sql.c_str());
  // The vector is complete before the first bind; growing it afterwards could move the strings and
  // leave the bound pointers dangling.
  for (std::string& text : texts)
    if (r == 0)
      r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, text.size() + 1, text.data(),
                             static_cast<SQLLEN>(text.size() + 1), nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_CHAR, found, sizeof found, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  // No matching layer row is a normal outcome, and the columns keep their description.
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  for (const int i : candidates)
    if (std::strcmp(columns[i].name, found) == 0) {
      mark_shape(&columns[i]);
      break;
    }
  return 0;
}

// Retypes the integer column that the raster record names. A failed lookup returns its code with
// the columns untouched, so db_describe_table calls this only when the registration carries the
// raster flag.
int db_table_describe_raster_column(db_connection* connection, int16_t count, COLUMN_DEF* columns,
                                    const char* table) {
  if (connection == nullptr || columns == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  RASTERCOLUMN raster{};
  if (const int r =
          DB_rastercolumn_get_info_by_name(connection, nullptr, table, nullptr, connection->user, &raster);
      r != 0)
    return r;
  for (int i = 0; i < count; ++i)
    if (columns[i].type == VK_INTEGER && equal_nocase(columns[i].name, raster.raster_column)) {
      columns[i].type = VK_RASTER;
      columns[i].size = 0;
      columns[i].decimal_digits = 0;
      break;
    }
  return 0;
}

// Describes the plain columns first and then puts the layer and raster marks on them. When a mark
// fails, the outputs are already filled although the result is not 0.
int db_describe_table(db_connection* connection, db_stream* stream, const REGISTRATION* registration,
                      const char* table, int16_t* count, COLUMN_DEF** columns, int32_t** buffer_lengths,
                      int16_t** c_types) {
  if (const int r = db_describe_table_columns(connection, stream, registration, table, count, columns,
                                              buffer_lengths, c_types);
      r != 0)
    return r;
  int result = 0;
  // With the layer flag set, a failed lookup counts as an error. Without it the layer is only
  // tried by table name, a failure there is ignored, and only a VK_BLOB column can be marked.
  if (registration != nullptr && (registration->object_flags & VK_REG_HAS_LAYER) != 0) {
    result = db_table_describe_spatial_column(connection, *count, *columns, table);
  } else {
    LAYER* layer = nullptr;
    if (DB_layer_get_info_by_table_name(connection, stream, table, nullptr, connection->user, &layer) == 0)
      for (int i = 0; i < *count; ++i)
        if ((*columns)[i].type == VK_BLOB && equal_nocase((*columns)[i].name, layer->spatial_column)) {
          mark_shape(&(*columns)[i]);
          break;
        }
  }
  if (result == 0 && registration != nullptr && (registration->object_flags & VK_REG_HAS_RASTER) != 0)
    result = db_table_describe_raster_column(connection, *count, *columns, table);
  return result;
}
