// A layer defined on an existing spatial column: its extent, reference and
// column type read from what the table holds.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/reader_srid.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/sqlstates.h"
#include "geometry/coordref.h"
#include "support/catalog_state.h"
#include "svrsys/helpers.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

template <std::size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

struct TypeRule {
  const char* name;
  int32_t entity;  // bits of which at least one must be set
  bool multipart;
};

constexpr TypeRule kRules[] = {
    {"st_point", 2, false},
    {"st_linestring", 4 | 8, false},
    {"st_curve", 4 | 8, false},
    {"st_polygon", 0x10, false},
    {"st_surface", 0x10, false},
    {"st_multipoint", 2, true},
    {"st_multilinestring", 4 | 8, true},
    {"st_multicurve", 4 | 8, true},
    {"st_multipolygon", 0x10, true},
    {"st_multisurface", 0x10, true},
};

}  // namespace

int db_layer_check_column_type(db_connection* connection, const LAYER* layer) {
  const std::string owner = lower(field(layer->table_owner)), table = lower(field(layer->table_name)),
                    column = lower(field(layer->spatial_column));
  Statement statement(connection);
  char name[132] = {};
  const int r =
      first_text(&statement,
                 "select typ.name from informix.systables tab, informix.syscolumns col, "
                 "informix.sysxtdtypes typ where tab.owner = ? and tab.tabname = ? and col.colname = ? "
                 "and tab.tabid=col.tabid and col.extended_id=typ.extended_id",
                 {&owner, &table, &column}, name, sizeof name);
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    db_cli_error_to_instance(connection, &statement);
    return r;
  }
  const int32_t flags = layer->layer_flags;
  for (const TypeRule& rule : kRules) {
    if (std::strcmp(name, rule.name) != 0) continue;
    const bool multipart = (flags & VK_LAYER_MULTIPART) != 0;
    if ((flags & rule.entity) == 0 || multipart != rule.multipart) return vak::VK_INVALID_ENTITY_TYPE;
    return 0;
  }
  return 0;
}

int db_layer_read_spatial_extent(db_connection* connection, LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  const std::string column = field(layer->spatial_column);
  if (column.empty() || field(layer->table_owner).empty() || field(layer->table_name).empty()) return 0;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  const std::string sql = "select max(st_srid(" + column + ")), min(vk_xmin(" + column + ")), min(vk_ymin(" +
                          column + ")), max(vk_xmax(" + column + ")), max(vk_ymax(" + column + ")) from " +
                          table + " where " + column + " is not null";
  int32_t srid = 0;
  double extent[4] = {};
  SQLLEN indicators[5] = {};
  {
    Statement statement(connection);
    int r = db_cli_prepare(&statement, sql.c_str());
    if (r != 0) {
      if (r == vak::VK_TABLE_NOEXIST) return r;
      if (std::strcmp(statement.cli.sqlstate, sqlstate::kUndefinedColumn) == 0) return 0;  // no such column
      db_cli_error_to_instance(connection, &statement);
      return r;
    }
    const DefinedColumn columns[] = {{SQL_C_SLONG, &srid, 0},
                                     {SQL_C_DOUBLE, &extent[0], 0},
                                     {SQL_C_DOUBLE, &extent[1], 0},
                                     {SQL_C_DOUBLE, &extent[2], 0},
                                     {SQL_C_DOUBLE, &extent[3], 0}};
    r = define_columns(&statement, columns, 5, indicators);
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    if (r == 0) r = db_cli_fetch(&statement);
    if (r == vak::VK_FINISHED) return 0;
    if (r != 0) {
      db_cli_error_to_instance(connection, &statement);
      return vak::VK_DBMS_ERROR;
    }
  }
  if (indicators[0] == SQL_NULL_DATA || srid < 1) return 0;
  // Shapes of a column typed with a reader srid carry that srid, which names
  // a coordinate system, not one of the server's references (several may
  // share it): the layer keeps the reference it was given.
  int32_t typed = 0;
  if (const int r = db_get_shape_srid(connection, nullptr, layer, &typed); r != 0) return r;
  if (typed > 0) return 0;
  if (const int r = db_layer_check_column_type(connection, layer); r != 0) return r;

  char references[300] = {};
  db_spatial_references_name(connection, references);
  Statement statement(connection);
  double values[7] = {};
  char srtext[8200] = {};
  SQLLEN ind[8] = {};
  const DefinedColumn columns[] = {{SQL_C_DOUBLE, &values[0], 0}, {SQL_C_DOUBLE, &values[1], 0},
                                   {SQL_C_DOUBLE, &values[2], 0}, {SQL_C_DOUBLE, &values[3], 0},
                                   {SQL_C_DOUBLE, &values[4], 0}, {SQL_C_DOUBLE, &values[5], 0},
                                   {SQL_C_DOUBLE, &values[6], 0}, {SQL_C_CHAR, srtext, sizeof srtext}};
  int r =
      db_cli_prepare(&statement, (std::string("select falsex, falsey, xyunits,falsez,zunits,falsem,munits,"
                                              "srtext from ") +
                                  references + " where srid = ?")
                                     .c_str());
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &srid, 0, nullptr);
  if (r == 0) r = define_columns(&statement, columns, 8, ind);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r != 0) {
    db_cli_error_to_instance(connection, &statement);
    if (r == vak::VK_FINISHED)
      std::snprintf(connection->xerr.message, sizeof connection->xerr.message,
                    "db_layer_read_spatial_extent: no spatial reference has srid %d", srid);
    return vak::VK_DBMS_ERROR;
  }
  if (ind[7] == SQL_NULL_DATA) srtext[0] = '\0';
  srtext[1024] = '\0';
  VKS_RemoveSpaces(srtext);
  FgCoordRef* ref = layer->coordref;
  if (ref == nullptr) return vak::VK_INVALID_POINTER;
  if (srtext[0] != '\0') {
    auto* text = static_cast<char*>(std::calloc(1025, 1));
    if (text == nullptr) return vak::VK_OUT_OF_SVMEM;
    cut_copy(text, 1025, srtext);
    std::free(ref->description);
    ref->description = text;
  } else if (ref->description != nullptr) {
    ref->description[0] = '\0';
  }
  layer->extent = {extent[0], extent[1], extent[2], extent[3]};
  set_origin(ref, values);
  return 0;
}

int DB_layer_verify(db_connection* connection, LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  layer->layer_flags |= VK_LAYER_STORAGE_SPATIAL_TYPE;
  int32_t kind = 0;
  double sizes[3] = {};
  if (const int r = VKS_verify_layer_grid(layer, &kind, &sizes[0], &sizes[1], &sizes[2], 0); r != 0) return r;
  return db_layer_read_spatial_extent(connection, layer);
}
