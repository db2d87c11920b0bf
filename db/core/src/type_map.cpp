// Mapping of the DBMS's SQL types to the system's column types, and the
// DBMS's own type names.
#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/types.h"
#include "internal.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

struct SpatialType {
  const char* name;
  int32_t type;
};

constexpr SpatialType kSpatialTypes[] = {{"st_point", 20},
                                         {"st_curve", 21},
                                         {"st_linestring", 22},
                                         {"st_surface", 23},
                                         {"st_polygon", 24},
                                         {"st_geometrycollection", 25},
                                         {"st_multisurface", 26},
                                         {"st_multicurve", 27},
                                         {"st_multipoint", 28},
                                         {"st_multilinestring", 29},
                                         {"st_multipolygon", 30},
                                         {"st_geometry", 31},
                                         // A column of PostGIS's own type holds any geometry.
                                         {"geometry", 31}};

// The kinds (PostGIS geometrytype names without their M suffix) each
// column type 20..30 keeps, the first one the kind geometry_columns shows.
// The same lists identify the check in the catalog's syscolumns
// (db/pgext): a change here is a change there.
constexpr const char* kKindsOfType[11][7] = {
    {"POINT"},                                                            // 20 st_point
    {"LINESTRING", "CIRCULARSTRING", "COMPOUNDCURVE"},                    // 21 st_curve
    {"LINESTRING"},                                                       // 22 st_linestring
    {"POLYGON", "CURVEPOLYGON", "TRIANGLE", "POLYHEDRALSURFACE", "TIN"},  // 23 st_surface
    {"POLYGON"},                                                          // 24 st_polygon
    {"GEOMETRYCOLLECTION", "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "MULTICURVE",
     "MULTISURFACE"},                   // 25 st_geometrycollection
    {"MULTIPOLYGON", "MULTISURFACE"},   // 26 st_multisurface
    {"MULTILINESTRING", "MULTICURVE"},  // 27 st_multicurve
    {"MULTIPOINT"},                     // 28 st_multipoint
    {"MULTILINESTRING"},                // 29 st_multilinestring
    {"MULTIPOLYGON"}};                  // 30 st_multipolygon

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

int lookups = 0;

}  // namespace

int32_t db_spatial_type_of_name(const char* name) {
  if (name == nullptr) return 0;
  for (const SpatialType& t : kSpatialTypes)
    if (strcasecmp(t.name, name) == 0) return t.type;
  return 0;
}

std::string db_spatial_srid_check_sql(const std::string& column, int32_t srid) {
  std::string sql = "CONSTRAINT ";
  sql.append(column).append("_srid CHECK (st_srid(").append(column).append(") = ");
  sql.append(std::to_string(srid)).append(")");
  return sql;
}

std::string db_spatial_column_sql(const char* column, int32_t type, int32_t srid, bool any_dims) {
  if (type != VK_SHAPE && (type < 20 || type > 31)) return {};
  std::string geometry = "geometry";
  if (srid > 0 && !any_dims) {
    geometry.append("(Geometry,").append(std::to_string(srid)).append(")");
  } else if (srid > 0) {
    if (column == nullptr) return {};
    geometry.append(" ").append(db_spatial_srid_check_sql(column, srid));
  }
  if (type == VK_SHAPE || type == 31) return geometry;
  if (column == nullptr) return {};
  // geometrytype names a kind with measures but no z with an M suffix
  // (POINTM); with z, or without either, it is the bare name.
  std::string kinds;
  for (const char* kind : kKindsOfType[type - 20]) {
    if (kind == nullptr) break;
    for (const char* suffix : {"", "M"})
      kinds += std::string(kinds.empty() ? "" : ", ") + "'" + kind + suffix + "'";
  }
  return geometry + " CHECK (geometrytype(" + column + ") IN (" + kinds + "))";
}

int32_t db_text_width(int32_t characters) {
  if (characters <= 0) return characters;
  const int64_t bytes = static_cast<int64_t>(characters) * DB_TEXT_BYTES_PER_CHARACTER;
  return bytes < DB_LONGEST_TEXT ? static_cast<int32_t>(bytes) : DB_LONGEST_TEXT;
}

int db_map_sql_to_c_type(int16_t t, int16_t* c) {
  switch (t) {
    case 1:
    case 12:
    case -5:
      *c = 1;
      break;
    case 2:
    case 3:
    case 7:
      *c = 7;
      break;
    case 4:
      *c = 4;
      break;
    case 5:
      *c = 5;
      break;
    case 6:
    case 8:
      *c = 8;
      break;
    case 9:
    case 91:
      *c = 9;
      break;
    case 10:
    case 92:
      *c = 10;
      break;
    case 11:
    case 93:
      *c = 11;
      break;
    case -7:
      *c = -7;
      break;
    case -6:
      *c = -6;
      break;
    default:
      *c = ((t >= -104 && t <= -100) || (t >= -4 && t <= -1)) ? -2 : 0;
      break;
  }
  return 0;
}

int db_map_dbms_to_vak_type(const char* name, int16_t t, int32_t a, int32_t b, int16_t c, int16_t nullable,
                            COLUMN_DEF* col, int32_t* buffer_length, int16_t* c_type, int32_t x) {
  dbcore::copy_text(col->name, name != nullptr ? name : "");
  col->nulls_allowed = nullable != 0 ? 1 : 0;
  int16_t mapped = 0;
  db_map_sql_to_c_type(t, &mapped);
  switch (mapped) {
    case 1:
      col->type = VK_STRING;
      col->size = a;
      col->decimal_digits = 0;
      *buffer_length = a + 1;
      *c_type = (b == 2048 && t != 1) ? -2 : 1;
      break;
    case 4:
      col->type = VK_INTEGER, col->size = b, col->decimal_digits = 0, *buffer_length = 4, *c_type = 4;
      break;
    case 5:
      col->type = VK_SMALLINT, col->size = b, col->decimal_digits = 0, *buffer_length = 2, *c_type = 5;
      break;
    case 7: {
      // PostgreSQL keeps a numeric's scale (-1000 to 1000) in 11 bits; the
      // driver reads a negative one as 2048 more.
      const int32_t scale = t != 7 && c > 1000 ? c - 2048 : c;
      col->size = b;
      col->decimal_digits = static_cast<int16_t>(std::max(scale, 0));
      if (t != 7 && (scale < 0 || scale > b)) {
        // Values that reach 10^(precision - scale), or that begin only
        // at 10^-scale: a range no FLOAT of 7 digits keeps, and none the
        // precision alone tells. Decimals beyond the precision are as
        // wide as they are (numeric(3,60) holds what numeric(60,60)
        // does). A value beyond a double is refused when it is read.
        col->type = VK_DOUBLE, *buffer_length = 8, *c_type = 8;
        col->size = std::max(b, scale);
      } else if (c == 0 && b <= 4) {
        col->type = VK_SMALLINT, *buffer_length = 2, *c_type = 5;
      } else if (c == 0 && b <= 9 && t != 7) {
        col->type = VK_INTEGER, *buffer_length = 4, *c_type = 4;
      } else if ((c == 0 && b == 7 && t == 7) || (c >= 0 && b < 7)) {
        col->type = VK_FLOAT, *buffer_length = 4, *c_type = 7;
      } else if (c >= 0) {
        col->type = VK_DOUBLE, *buffer_length = 8, *c_type = 8;
      }
      break;
    }
    case 8:
      col->type = VK_DOUBLE, col->size = b, col->decimal_digits = c, *buffer_length = 8, *c_type = 8;
      break;
    case 9:
    case 10:
    case 11:
      col->type = VK_DATE_TYPE;
      col->size = 0;
      *buffer_length = mapped == 11 ? 16 : 6;
      *c_type = mapped;
      break;
    case -2:
      col->type = VK_BLOB, col->size = b, col->decimal_digits = 0, *buffer_length = DB_BLOB_BUFFER,
      *c_type = -2;
      break;
    default:
      VKS_message(vak::MsgLevel::kError, "db_map_dbms_to_vak_type::Error in converting database type = %d\n",
                  t);
      return vak::VK_TYPE_CONVERSION;
  }
  if (x >= 20 && x <= 31) {
    col->type = x;
    col->size = b;
    col->decimal_digits = 0;
    *buffer_length = DB_BLOB_BUFFER;
    *c_type = -2;
  }
  return 0;
}

int get_a_data_type(db_connection* connection, int16_t sql_type, char** name) {
  ++lookups;
  SQLHSTMT handle = nullptr;
  if (const int r = db_open_cursor(connection, nullptr, &handle); r != 0) return r;
  char text[128] = {};
  SQLLEN indicator = 0;
  SQLRETURN r = SQLGetTypeInfo(handle, sql_type);
  if (ok(r)) r = SQLBindCol(handle, 1, SQL_C_CHAR, text, sizeof text, &indicator);
  if (ok(r)) r = SQLFetch(handle);
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO || r == SQL_NO_DATA) {
    char* copy = static_cast<char*>(std::calloc(129, 1));
    db_close_cursor(&handle);
    if (copy == nullptr) return vak::VK_OUT_OF_SVMEM;
    if (r != SQL_NO_DATA) dbcore::copy_text(*reinterpret_cast<char(*)[129]>(copy), text);
    *name = copy;
    return r;
  }
  const db_diag diag = db_get_diag_rec(connection, &handle, r);
  db_close_cursor(&handle);
  VKS_message(vak::MsgLevel::kError, "get_a_data_type error %ld (type = %ld)\n", static_cast<long>(r),
              static_cast<long>(sql_type));
  db_record_dbms_error(connection, diag);
  return vak::VK_DBMS_ERROR;
}

int DB_get_data_type(db_connection* connection, int16_t sql_type, const char** name) {
  // One entry per SQL type asked: the fall-backs differ between types, so
  // an entry shared by several types would answer one type's name for
  // another. The DBMS gives every connection the same names, so a second
  // filling by another thread only repeats the lookup.
  // The cache is shared by every connection of the process; a lock keeps
  // two threads from filling the map at once (a map is no flat table).
  static std::mutex lock;
  static std::map<int16_t, std::string> cache_map;
  auto* cache = &cache_map;
  static constexpr struct {
    int16_t type;
    int16_t order[3];
  } kLookups[] = {{1, {1}},       {2, {2}},       {3, {3}},      {7, {7}},   {4, {4}},
                  {5, {5, 4}},    {8, {8, 6, 7}}, {12, {12, 1}}, {-4, {-4}}, {-102, {-102}},
                  {-103, {-103}}, {-3, {-3}},     {-1, {-1}}};
  const auto* entry = std::find_if(std::begin(kLookups), std::end(kLookups),
                                   [sql_type](const auto& e) { return e.type == sql_type; });
  if (entry == std::end(kLookups)) {
    VKS_message(vak::MsgLevel::kError, "Unexpected data type (%d) in DB_get_data_type\n", sql_type);
    return vak::VK_DBMS_ERROR;
  }
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (const auto hit = cache->find(sql_type); hit != cache->end()) {
      *name = hit->second.c_str();
      return 0;
    }
  }
  for (const int16_t t : entry->order) {
    if (t == 0) break;
    char* found = nullptr;
    const int r = get_a_data_type(connection, t, &found);
    if (r != 0 && r != 1 && r != SQL_NO_DATA) break;
    const std::string text = found != nullptr ? found : "";
    std::free(found);
    if (r != SQL_NO_DATA && !text.empty()) {
      const std::lock_guard<std::mutex> hold(lock);
      const auto it = cache->emplace(sql_type, text).first;
      *name = it->second.c_str();
      return 0;
    }
  }
  VKS_message(vak::MsgLevel::kError, "RDBMS driver unable to support data type (%d) in DB_get_data_type\n",
              sql_type);
  return vak::VK_DBMS_ERROR;
}

int db_data_type_lookups() { return lookups; }
