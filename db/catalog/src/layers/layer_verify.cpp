// A layer defined on an existing spatial column: its extent, reference and
// column type read from what the table holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "base/records.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/reader_srid.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/shape_store.h"
#include "dbcore/sqlstates.h"
#include "geometry/coordref.h"
#include "support/bound_statement.h"
#include "support/catalog_state.h"
#include "svrsys/helpers.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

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
  const std::string owner = lower(vak::field_text(layer->table_owner)),
                    table = lower(vak::field_text(layer->table_name)),
                    column = lower(vak::field_text(layer->spatial_column));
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

namespace {

// What the rows of a spatial column hold: their srids and the extremes of
// their coordinates (z and measures when the layer keeps them).
struct RowsFacts {
  bool any = false;  // a row with a shape
  int32_t srid = 0, lowest_srid = 0;
  double xy[4] = {};  // min x, min y, max x, max y
  bool z = false, m = false;
  double zr[2] = {}, mr[2] = {};
};

std::string layer_text(const LAYER& layer) {
  return vak::field_text(layer.table_owner) + "." + vak::field_text(layer.table_name) + "(" +
         vak::field_text(layer.spatial_column) + ")";
}

// Records a refusal of the layer in the connection's error record. `code`.
int refuse(db_connection* connection, int code, const std::string& message) {
  connection->xerr = db_xerr{};
  connection->xerr.code = code;
  std::snprintf(connection->xerr.message, sizeof connection->xerr.message, "%s", message.c_str());
  VKS_message(vak::MsgLevel::kError, "%s (%d)", message.c_str(), code);
  return code;
}

// 0 when every coordinate of the rows converts into the system units of
// the layer's grid (its coordinate reference's false origins and units), as
// every read of them must; else -139 with the error record naming the
// layer, the grid and the coordinate that lies outside.
int rows_fit_grid(db_connection* connection, const LAYER& layer, const RowsFacts& rows) {
  const FgCoordRef* ref = layer.coordref;
  if (ref == nullptr || !rows.any) return 0;
  struct Axis {
    const char* name;
    double value, origin, units;
  };
  const Axis axes[] = {
      {"x", rows.xy[0], ref->falsex, ref->xyunits}, {"y", rows.xy[1], ref->falsey, ref->xyunits},
      {"x", rows.xy[2], ref->falsex, ref->xyunits}, {"y", rows.xy[3], ref->falsey, ref->xyunits},
      {"z", rows.zr[0], ref->falsez, ref->zunits},  {"z", rows.zr[1], ref->falsez, ref->zunits},
      {"m", rows.mr[0], ref->falsem, ref->munits},  {"m", rows.mr[1], ref->falsem, ref->munits},
  };
  for (size_t i = 0; i < std::size(axes); ++i) {
    if ((i >= 4 && i < 6 && !rows.z) || (i >= 6 && !rows.m)) continue;
    const Axis& a = axes[i];
    if (db_plane_fits_system(a.origin, a.units, a.value)) continue;
    return refuse(
        connection, vak::VK_COORD_OUT_OF_RANGE,
        vak::format("The rows of layer %s do not fit its grid: the coordinate %s = %.17g lies outside "
                    "the grid of origin %.17g and %.17g units to one of the coordinate system "
                    "(system units run from 0 to 2147483647)",
                    layer_text(layer).c_str(), a.name, a.value, a.origin, a.units));
  }
  return 0;
}

// Whether `srid` names a coordinate system of PostGIS's spatial_ref_sys (an
// srid that outside programs gave the rows). 0 or a status.
int reader_srid_known(db_connection* connection, int32_t srid, bool* known) {
  *known = false;
  char schema[300] = {};
  {
    Statement statement(connection);
    const int r =
        first_text(&statement,
                   "SELECT pg_catalog.quote_ident(n.nspname) FROM pg_catalog.pg_extension e JOIN "
                   "pg_catalog.pg_namespace n ON n.oid = e.extnamespace WHERE e.extname = 'postgis'",
                   {}, schema, sizeof schema);
    if (r == vak::VK_FINISHED) return 0;
    if (r != 0) {
      db_cli_error_to_instance(connection, &statement);
      return r;
    }
  }
  BoundStatement statement(connection);
  int32_t found = 0;
  SQLLEN indicator = 0;
  int r = statement.prepare(std::string("SELECT srid FROM ") + schema + ".spatial_ref_sys WHERE srid = ?");
  if (r == 0) r = statement.bind_int(srid);
  if (r == 0) r = statement.define_int(&found, &indicator);
  if (r == 0) r = statement.execute();
  if (r == 0) r = statement.fetch();
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    statement.record();
    return r;
  }
  *known = indicator != SQL_NULL_DATA && found == srid;
  return 0;
}

// 0 when the column is typed with no srid (`typed` 0), or with the srid of
// a coordinate system of spatial_ref_sys that is the layer's own (or the
// layer has none); else -51 (an srid missing from spatial_ref_sys) or -138
// (another system) with the error record naming the column's srid and the
// layer's system.
int typed_srid_agrees(db_connection* connection, const LAYER& layer, int32_t typed) {
  if (typed <= 0) return 0;
  bool known = false;
  if (const int r = reader_srid_known(connection, typed, &known); r != 0) return r;
  if (!known)
    return refuse(connection, vak::VK_DBMS_ERROR,
                  vak::format("The column %s is typed with srid %d, which names no coordinate system of "
                              "spatial_ref_sys",
                              layer_text(layer).c_str(), static_cast<int>(typed)));
  int32_t own = 0;
  if (layer.coordref != nullptr)
    if (const int r = db_reader_srid(connection, layer.coordref, &own); r != 0) return r;
  if (own == 0 || own == typed) return 0;
  const char* text = layer.coordref->description;
  return refuse(connection, vak::VK_COORDREF_MISMATCH,
                vak::format("The column %s is typed with srid %d, but the layer's coordinate system is "
                            "srid %d (%.120s): a layer takes the coordinate system of its column",
                            layer_text(layer).c_str(), static_cast<int>(typed), static_cast<int>(own),
                            text != nullptr ? text : ""));
}

}  // namespace

int db_layer_read_spatial_extent(db_connection* connection, LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  const std::string column = vak::field_text(layer->spatial_column);
  if (column.empty() || vak::field_text(layer->table_owner).empty() ||
      vak::field_text(layer->table_name).empty())
    return 0;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  int32_t typed = 0;
  if (const int r = db_get_column_srid(connection, layer, &typed); r != 0) return r;
  if (const int r = typed_srid_agrees(connection, *layer, typed); r != 0) return r;
  RowsFacts rows;
  rows.z = (layer->layer_flags & VK_LAYER_Z) != 0;
  rows.m = (layer->layer_flags & VK_LAYER_MEASURES) != 0;
  const auto extreme = [&](const char* which, const char* function) {
    return std::string(", ") + which + "(" + function + "(" + column + "))";
  };
  std::string sql = "select max(st_srid(" + column + ")), min(st_srid(" + column + "))" +
                    extreme("min", "vk_xmin") + extreme("min", "vk_ymin") + extreme("max", "vk_xmax") +
                    extreme("max", "vk_ymax");
  if (rows.z) sql += extreme("min", "vk_zmin") + extreme("max", "vk_zmax");
  if (rows.m) sql += extreme("min", "vk_mmin") + extreme("max", "vk_mmax");
  sql += std::string(" from ") + table + " where " + column + " is not null";
  double extent[8] = {};
  SQLLEN indicators[10] = {};
  {
    Statement statement(connection);
    int r = db_cli_prepare(&statement, sql.c_str());
    if (r != 0) {
      if (r == vak::VK_TABLE_NOEXIST) return r;
      if (std::strcmp(statement.cli.sqlstate, sqlstate::kUndefinedColumn) == 0) return 0;  // no such column
      db_cli_error_to_instance(connection, &statement);
      return r;
    }
    const DefinedColumn columns[] = {{SQL_C_SLONG, &rows.srid, 0},  {SQL_C_SLONG, &rows.lowest_srid, 0},
                                     {SQL_C_DOUBLE, &extent[0], 0}, {SQL_C_DOUBLE, &extent[1], 0},
                                     {SQL_C_DOUBLE, &extent[2], 0}, {SQL_C_DOUBLE, &extent[3], 0},
                                     {SQL_C_DOUBLE, &extent[4], 0}, {SQL_C_DOUBLE, &extent[5], 0},
                                     {SQL_C_DOUBLE, &extent[6], 0}, {SQL_C_DOUBLE, &extent[7], 0}};
    const int count = 6 + (rows.z ? 2 : 0) + (rows.m ? 2 : 0);
    r = define_columns(&statement, columns, count, indicators);
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    if (r == 0) r = db_cli_fetch(&statement);
    if (r == vak::VK_FINISHED) return 0;
    if (r != 0) {
      db_cli_error_to_instance(connection, &statement);
      return vak::VK_DBMS_ERROR;
    }
  }
  if (indicators[0] == SQL_NULL_DATA) return 0;  // no shapes
  rows.any = indicators[2] != SQL_NULL_DATA;
  for (int i = 0; i < 4; ++i) rows.xy[i] = extent[i];
  // The z, then the measure extremes asked for, from extent[4] on (their
  // indicators two places further, behind the srids'); kept when known.
  int at = 4;
  const auto read_range = [&](bool* kept, double* range) {
    *kept = indicators[at + 2] != SQL_NULL_DATA && indicators[at + 3] != SQL_NULL_DATA;
    range[0] = extent[at];
    range[1] = extent[at + 1];
    at += 2;
  };
  if (rows.z) read_range(&rows.z, rows.zr);
  if (rows.m) read_range(&rows.m, rows.mr);
  const int32_t srid = rows.srid;
  // Shapes of a column typed with a reader srid (or whose rows carry none)
  // keep the reference the layer was given: that srid names a coordinate
  // system, not one of the server's references (several may share it).
  if (typed > 0 || srid < 1) return rows_fit_grid(connection, *layer, rows);
  if (rows.lowest_srid != srid)
    return refuse(
        connection, vak::VK_COORDREF_MISMATCH,
        vak::format("The rows of %s carry different srids (%d to %d): a layer's shapes have one "
                    "coordinate system",
                    layer_text(*layer).c_str(), static_cast<int>(rows.lowest_srid), static_cast<int>(srid)));
  if (const int r = db_layer_check_column_type(connection, layer); r != 0) return r;
  // The rows of an untyped column carry the srid outside programs gave
  // them: one of PostGIS's coordinate systems, read as a typed column's.
  bool reader = false;
  if (const int r = reader_srid_known(connection, srid, &reader); r != 0) return r;
  if (reader) return rows_fit_grid(connection, *layer, rows);

  // Else the srid of one of the server's references, as releases before
  // the reader srids gave the rows: the layer takes that reference.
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
  if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &rows.srid, 0, nullptr);
  if (r == 0) r = define_columns(&statement, columns, 8, ind);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r == vak::VK_FINISHED)
    return refuse(connection, vak::VK_DBMS_ERROR,
                  vak::format("db_layer_read_spatial_extent: the rows of %s carry srid %d, which names no "
                              "coordinate system of spatial_ref_sys and no spatial reference of the server",
                              layer_text(*layer).c_str(), static_cast<int>(srid)));
  if (r != 0) {
    db_cli_error_to_instance(connection, &statement);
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
  layer->extent = {rows.xy[0], rows.xy[1], rows.xy[2], rows.xy[3]};
  set_origin(ref, values);
  return rows_fit_grid(connection, *layer, rows);
}

int DB_layer_verify(db_connection* connection, LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  layer->layer_flags |= VK_LAYER_STORAGE_SPATIAL_TYPE;
  int32_t kind = 0;
  double sizes[3] = {};
  if (const int r = VKS_verify_layer_grid(layer, &kind, &sizes[0], &sizes[1], &sizes[2], 0); r != 0) return r;
  return db_layer_read_spatial_extent(connection, layer);
}
