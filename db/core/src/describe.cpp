// Describing tables and prepared queries into COLUMN_DEFs.
//
// The driver describes a geometry column as text of a meaningless size, so
// no spatial column is ever sized from its SQL description: the catalog's
// extended type names (informix.sysxtdtypes) decide which columns are
// shapes, and those are bound as binary buffers of the blob size.
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/record_text.h"
#include "dbcore/rules.h"
#include "dbcore/shape_store.h"
#include "dbcore/sqlstates.h"
#include "dbcore/stream.h"
#include "dbcore/stream_columns.h"
#include "dbcore/types.h"
#include "internal.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The three growing arrays of a describe, in malloc'ed memory (the callers
// free them with free).
struct Arrays {
  COLUMN_DEF* columns = nullptr;
  int32_t* lengths = nullptr;
  int16_t* types = nullptr;
  int16_t count = 0;

  bool grow() {
    const std::size_t n = static_cast<std::size_t>(count) + 1;
    auto* c = static_cast<COLUMN_DEF*>(std::realloc(columns, n * sizeof(COLUMN_DEF)));
    if (c == nullptr) return false;
    columns = c;
    auto* l = static_cast<int32_t*>(std::realloc(lengths, n * sizeof(int32_t)));
    if (l == nullptr) return false;
    lengths = l;
    auto* t = static_cast<int16_t*>(std::realloc(types, n * sizeof(int16_t)));
    if (t == nullptr) return false;
    types = t;
    columns[count] = COLUMN_DEF{};
    lengths[count] = 0;
    types[count] = 0;
    ++count;
    return true;
  }
  void release() {
    std::free(columns);
    std::free(lengths);
    std::free(types);
    *this = Arrays{};
  }
  void hand_out(int16_t* n, COLUMN_DEF** c, int32_t** l, int16_t** t) {
    *n = count;
    *c = columns;
    if (l != nullptr)
      *l = lengths;
    else
      std::free(lengths);
    if (t != nullptr)
      *t = types;
    else
      std::free(types);
    *this = Arrays{};
  }
};

void record(db_connection* connection, db_stream* stream, const db_diag& diag) {
  if (stream != nullptr && db_stream_xerr(stream) != nullptr)
    db_record_stream_dbms_error(stream, diag);
  else
    db_record_dbms_error(connection, diag);
}

// A column description holds a name of at most 31 bytes. A longer name (the
// database allows 63) is never cut: the describe is refused with a message
// naming the column and the limit. 0 or -51 (recorded, SQLSTATE 22001).
int refuse_long_name(db_connection* connection, db_stream* stream, const char* name) {
  constexpr std::size_t kRoom = sizeof(COLUMN_DEF{}.name) - 1;
  const std::size_t length = std::strlen(name);
  if (length <= kRoom) return 0;
  char message[256];
  std::snprintf(
      message, sizeof message,
      "Column \"%s\" has a name of %zu bytes; a column description holds names of at most %zu bytes", name,
      length, kRoom);
  record(connection, stream, db_text_too_long(message));
  return vak::VK_DBMS_ERROR;
}

// A column whose database type has no type of the system is refused by
// name and type, in the error record the caller reads. -55.
int refuse_type(db_connection* connection, db_stream* stream, const char* name, const char* type_name,
                int sql_type) {
  db_diag diag;
  diag.code = vak::VK_TYPE_CONVERSION;
  if (type_name != nullptr && type_name[0] != '\0')
    std::snprintf(diag.message, sizeof diag.message,
                  "Column \"%s\" of type %s has no type of the system, so it cannot be read (%d)", name,
                  type_name, vak::VK_TYPE_CONVERSION);
  else
    std::snprintf(diag.message, sizeof diag.message,
                  "Column \"%s\" of driver type %d has no type of the system, so it cannot be read (%d)",
                  name, sql_type, vak::VK_TYPE_CONVERSION);
  record(connection, stream, diag);
  // The record answers the status the describe gives.
  db_xerr* kept = stream != nullptr ? db_stream_xerr(stream) : nullptr;
  if (kept == nullptr && connection != nullptr) kept = &connection->xerr;
  if (kept != nullptr) kept->code = vak::VK_TYPE_CONVERSION;
  return vak::VK_TYPE_CONVERSION;
}

int code_of(const db_diag& diag) {
  if (std::strcmp(diag.sqlstate, sqlstate::kOdbcTableNotFound) == 0 ||
      std::strcmp(diag.sqlstate, sqlstate::kUndefinedTable) == 0)
    return vak::VK_TABLE_NOEXIST;
  if (std::strcmp(diag.sqlstate, sqlstate::kOdbcColumnNotFound) == 0 ||
      std::strcmp(diag.sqlstate, sqlstate::kUndefinedColumn) == 0)
    return vak::VK_ATTR_NOEXIST;
  return vak::VK_DBMS_ERROR;
}

// A catalog-function argument is a pattern: "_" and "%" stand for any
// character unless escaped.
std::string pattern_escaped(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '_' || ch == '%' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

// The spatial column types of a table's columns, by column name, from the
// catalog. Owner and table are bound, never written into the text.
// The question goes to pg_catalog by schema and table name
// (kSpatialColumnTypeFrom): the catalog's helper functions see this one
// table's columns only.
int spatial_columns(db_connection* connection, const std::string& owner, const std::string& table,
                    std::map<std::string, int32_t>* out) {
  db_cli cli;
  db_cli_init(connection, &cli);
  char owner_buffer[64] = {}, table_buffer[160] = {}, column[129] = {}, type_name[129] = {};
  dbcore::copy_text(owner_buffer, owner);
  dbcore::copy_text(table_buffer, table);
  const std::string sql = "SELECT a.attname, " + std::string(dbcore::kSpatialColumnTypeFrom) +
                          " AND n.nspname = ? AND c.relname = ?";
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 63, owner_buffer, sizeof owner_buffer, nullptr);
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 159, table_buffer, sizeof table_buffer, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, column, sizeof column, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, type_name, sizeof type_name, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  while (r == 0) {
    r = db_cli_fetch(&cli);
    if (r != 0) break;
    if (const int32_t t = db_spatial_type_of_name(type_name); t != 0) (*out)[column] = t;
  }
  db_cli_free(&cli);
  return r == vak::VK_FINISHED || r == 0 ? 0 : r;
}

// Whether a column is the companion column of one of the spatial columns.
bool is_shape_companion(const char* name, const std::map<std::string, int32_t>& spatial) {
  const size_t n = std::strlen(name);
  const size_t suffix = std::strlen(kDbShapeCompanionSuffix);
  if (n <= suffix || std::strcmp(name + n - suffix, kDbShapeCompanionSuffix) != 0) return false;
  return spatial.count(std::string(name, n - suffix)) > 0;
}

void set_rowid_types(const REGISTRATION* registration, COLUMN_DEF* columns, int n, bool ignore_case) {
  const bool has_rowid = registration != nullptr && (registration->object_flags & VK_REG_ROWID_COLUMN) != 0;
  for (int i = 0; i < n; ++i) {
    columns[i].rowid_type = 3;
    if (!has_rowid) continue;
    const bool same = ignore_case ? strcasecmp(columns[i].name, registration->rowid_column) == 0
                                  : std::strcmp(columns[i].name, registration->rowid_column) == 0;
    if (same) columns[i].rowid_type = (registration->object_flags & VK_REG_ROWID_BY_SYSTEM) != 0 ? 1 : 2;
  }
}

// The driver's precision of REAL and DOUBLE follows its output digits (9,
// 17) or bits (24, 53); the mapping counts the types' significant decimal
// digits (7, 15). A size the driver cannot tell (SQL_NO_TOTAL for bytea)
// is 0.
int32_t decimal_precision(int16_t sql_type, int32_t size) {
  if (sql_type == SQL_REAL) return 7;
  if (sql_type == SQL_DOUBLE || sql_type == SQL_FLOAT) return 15;
  return size < 0 ? 0 : size;
}

// A character column's width in the system's terms: bytes, not the
// database's characters (dbcore/types.h); a bigint's, the longest text of
// its values with their sign (the driver tells its 19 digits). The size
// the mapping decides the binding by stays the driver's.
int32_t described_width(int16_t sql_type, int32_t size) {
  if (sql_type == SQL_BIGINT) return DB_BIGINT_TEXT_WIDTH;
  return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR ? db_text_width(size) : size;
}

// The driver describes a character column wider than its MaxVarcharSize
// (the longest text: varchar(n), char(n), also through a domain, whose
// values the server sends with the base type) as long text. It may hold as
// long a text as text does, and is described as text is: a character
// column of the longest width (read, written and refused as text is).
// Known by its type's name or, where the name is a domain's, by the oid of
// the type its values come with (`value_type`, 0 when not known). Other
// long types stay what the mapping makes of them.
bool wide_character_column(int16_t sql_type, const char* type_name, int32_t value_type) {
  constexpr int32_t kText = 25, kBpchar = 1042, kVarchar = 1043;  // the server's type oids
  if (sql_type != SQL_LONGVARCHAR && sql_type != SQL_WLONGVARCHAR) return false;
  if (value_type == kText || value_type == kBpchar || value_type == kVarchar) return true;
  for (const char* name : {"varchar", "bpchar", "char", "text", "character varying", "character"})
    if (strcasecmp(type_name, name) == 0) return true;
  return false;
}

// The name an expression column is reported under: from the scan position, the
// nearer of "VK_Area" and "VK_Length" up to and including the next ")".
std::string expression_name(const std::string& query, std::size_t* at) {
  const std::size_t area = query.find("VK_Area", *at);
  const std::size_t length = query.find("VK_Length", *at);
  const std::size_t start = area < length ? area : length;
  if (start == std::string::npos) return {};
  const std::size_t close = query.find(')', start);
  if (close == std::string::npos) return {};
  *at = close + 1;
  return query.substr(start, close + 1 - start);
}

// A name the DBMS made up for an expression (an unnamed column).
bool generated_name(const char* name) {
  return *name == '\0' || std::strcmp(name, "?column?") == 0 || strcasecmp(name, "vk_area") == 0 ||
         strcasecmp(name, "vk_length") == 0;
}

// A table with a layer: its column that is the stream's spatial column is
// the shape column. Callers expect a query's spatial column to come out of
// the describe as a blob; here a query's geometry column carries its
// spatial type (20..31), which counts as well.
bool shape_candidate(int32_t type) { return type == VK_BLOB || (type >= 20 && type <= 31); }

void mark_stream_columns(db_stream* stream, const REGISTRATION* registration, COLUMN_DEF* columns, int count,
                         LAYER** layers) {
  for (int i = 0; i < count; ++i) {
    COLUMN_DEF& c = columns[i];
    if ((registration->object_flags & VK_REG_HAS_LAYER) != 0 && layers != nullptr &&
        shape_candidate(c.type) && db_stream_is_shape_column(stream, c.name) == 1) {
      c.type = VK_SHAPE;
      c.size = 0;
      c.decimal_digits = 0;
      layers[i] = db_stream_get_layer_info(stream);
    }
    if ((registration->object_flags & VK_REG_HAS_RASTER) != 0 &&
        db_stream_is_raster_column(stream, c.name) == 1) {
      c.type = VK_RASTER;
      c.size = 0;
      c.decimal_digits = 0;
    }
  }
}

}  // namespace

int db_column_extended_type(db_connection* connection, db_stream*, int, const char* default_owner,
                            const char* table, const char* column, int16_t sql_type, int32_t* type) {
  if (table == nullptr || column == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // -101 is a user-defined type; the driver describes geometry as text.
  if (sql_type != -101 && sql_type != SQL_VARCHAR && sql_type != SQL_LONGVARCHAR) return 0;
  char database[32] = {}, owner[32] = {}, tab[160] = {}, col[32] = {};
  db_split_column_name(connection, column, connection->user, database, owner, tab, col);
  if (tab[0] == '\0') dbcore::copy_text(tab, table);
  if (owner[0] == '\0' && default_owner != nullptr) dbcore::copy_text(owner, default_owner);
  if (owner[0] == '\0') dbcore::copy_text(owner, connection->user);
  std::map<std::string, int32_t> found;
  if (spatial_columns(connection, owner, tab, &found) != 0) return vak::VK_DBMS_ERROR;
  if (const auto hit = found.find(col); hit != found.end()) {
    *type = hit->second;
  } else if (sql_type == -101) {
    *type = -101;
  }
  return 0;
}

int db_describe_table_columns(db_connection* connection, db_stream* stream, const REGISTRATION* registration,
                              const char* table, int16_t* count, COLUMN_DEF** columns,
                              int32_t** buffer_lengths, int16_t** c_types) {
  *count = 0;
  *columns = nullptr;
  if (buffer_lengths != nullptr) *buffer_lengths = nullptr;
  if (c_types != nullptr) *c_types = nullptr;
  char database[32] = {}, owner[32] = {}, bare[160] = {};
  db_split_table_name(connection, table, connection->user, database, owner, bare);
  // The owner is passed on: tables of the same name owned by others are
  // not this table's columns.
  char qualified[256] = {};
  if (const int r = db_table_sql_name(connection, table, qualified, sizeof qualified); r != 0) return r;
  std::string schema = owner;
  for (auto& ch : schema) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

  std::map<std::string, int32_t> spatial;
  if (const int r = spatial_columns(connection, schema, bare, &spatial); r != 0) return r;

  SQLHSTMT handle = nullptr;
  if (const int r = db_open_cursor(connection, stream, &handle); r != 0) return r;
  const std::string schema_pattern = pattern_escaped(schema), table_pattern = pattern_escaped(bare);
  char name[129] = {}, type_name[129] = {};
  SQLSMALLINT sql_type = 0, digits = 0, nullable = 0;
  SQLINTEGER size = 0, value_type = 0;
  SQLLEN name_ind = 0, type_ind = 0, type_name_ind = 0, size_ind = 0, digits_ind = 0, null_ind = 0,
         value_type_ind = 0;
  SQLRETURN r = SQLColumns(
      handle, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>(schema_pattern.c_str())), SQL_NTS,
      reinterpret_cast<SQLCHAR*>(const_cast<char*>(table_pattern.c_str())), SQL_NTS, nullptr, 0);
  if (ok(r)) r = SQLBindCol(handle, 4, SQL_C_CHAR, name, sizeof name, &name_ind);
  if (ok(r)) r = SQLBindCol(handle, 5, SQL_C_SSHORT, &sql_type, 0, &type_ind);
  if (ok(r)) r = SQLBindCol(handle, 6, SQL_C_CHAR, type_name, sizeof type_name, &type_name_ind);
  // The driver's own column 20 is the type the server sends the values
  // with: a domain's base type.
  if (ok(r)) r = SQLBindCol(handle, 20, SQL_C_SLONG, &value_type, 0, &value_type_ind);
  if (ok(r)) r = SQLBindCol(handle, 7, SQL_C_SLONG, &size, 0, &size_ind);
  if (ok(r)) r = SQLBindCol(handle, 9, SQL_C_SSHORT, &digits, 0, &digits_ind);
  if (ok(r)) r = SQLBindCol(handle, 11, SQL_C_SSHORT, &nullable, 0, &null_ind);
  if (!ok(r)) {
    db_record_dbms_error(connection, db_get_diag_rec(connection, &handle, r));
    db_close_cursor(&handle);
    return vak::VK_DBMS_ERROR;
  }
  Arrays arrays;
  int result = 0;
  for (int column = 1;; ++column) {
    digits = 0;
    size = 0;
    type_name[0] = '\0';
    value_type = 0;
    r = SQLFetch(handle);
    if (r == SQL_NO_DATA) break;
    if (!ok(r)) {
      VKS_message(vak::MsgLevel::kError, "db_describe_table describe error (%d), column %d.\n",
                  static_cast<int>(r), column);
      const db_diag diag = db_get_diag_rec(connection, &handle, r);
      record(connection, stream, diag);
      result = code_of(diag);
      break;
    }
    if (name_ind >= 0 && name_ind < static_cast<SQLLEN>(sizeof name)) name[name_ind] = '\0';
    // The companion column of a spatial column belongs to the shape
    // (shape_store.h): callers never see it.
    if (is_shape_companion(name, spatial)) {
      --column;
      continue;
    }
    if (const int refused = refuse_long_name(connection, stream, name); refused != 0) {
      result = refused;
      break;
    }
    if (!arrays.grow()) {
      arrays.release();
      db_close_cursor(&handle);
      return vak::VK_OUT_OF_SVMEM;
    }
    const int i = arrays.count - 1;
    int32_t extended = DB_NO_EXTENDED_TYPE;
    if (const auto hit = spatial.find(name); hit != spatial.end()) extended = hit->second;
    if (digits_ind == SQL_NULL_DATA) digits = 0;
    size = decimal_precision(sql_type, size);
    if (sql_type == SQL_REAL || sql_type == SQL_DOUBLE || sql_type == SQL_FLOAT) digits = 0;  // no scale
    if (type_name_ind == SQL_NULL_DATA) type_name[0] = '\0';
    if (wide_character_column(sql_type, type_name, value_type_ind == SQL_NULL_DATA ? 0 : value_type)) {
      sql_type = SQL_VARCHAR;
      size = DB_LONGEST_TEXT;
    }
    result = db_map_dbms_to_vak_type(name, sql_type, described_width(sql_type, size), size, digits, nullable,
                                     &arrays.columns[i], &arrays.lengths[i], &arrays.types[i], extended);
    if (result != 0) {
      VKS_message(vak::MsgLevel::kError, "db_describe_table::Error converting column %d\n", column);
      if (result == vak::VK_TYPE_CONVERSION)
        result = refuse_type(connection, stream, name, type_name, sql_type);
      break;
    }
  }
  db_close_cursor(&handle);
  if (result == 0) {
    set_rowid_types(registration, arrays.columns, arrays.count, false);
  }
  arrays.hand_out(count, columns, buffer_lengths, c_types);
  return result;
}

int db_describe_select(db_connection* connection, db_stream* stream, SQLHSTMT* statement, int16_t* count,
                       COLUMN_DEF** columns, int32_t** buffer_lengths, int16_t** c_types) {
  // The stream's query text names expression columns.
  const char* query =
      stream != nullptr && !stream->statement_text.empty() ? stream->statement_text.c_str() : nullptr;
  return db_describe_select_query(connection, stream, statement, query, count, columns, buffer_lengths,
                                  c_types);
}

int db_describe_select_query(db_connection* connection, db_stream* stream, SQLHSTMT* statement,
                             const char* query_text, int16_t* count, COLUMN_DEF** columns,
                             int32_t** buffer_lengths, int16_t** c_types) {
  *count = 0;
  *columns = nullptr;
  SQLSMALLINT n = 0;
  SQLRETURN r = SQLNumResultCols(*statement, &n);
  if (!ok(r)) {
    VKS_message(vak::MsgLevel::kError, "db_describe_select describe error (%d), column %d.\n",
                static_cast<int>(r), 1);
    const db_diag diag = db_get_diag_rec(connection, statement, r);
    record(connection, stream, diag);
    return code_of(diag);
  }
  if (n <= 0) return vak::VK_NOT_SELECT;
  const std::string query = query_text != nullptr ? query_text : "";
  std::size_t scan = 0;
  Arrays arrays;
  int result = 0;
  for (SQLUSMALLINT column = 1; column <= n; ++column) {
    if (!arrays.grow()) {
      arrays.release();
      db_close_cursor(statement);
      return vak::VK_OUT_OF_SVMEM;
    }
    const int i = arrays.count - 1;
    char name[129] = {};
    SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    r = SQLDescribeCol(*statement, column, reinterpret_cast<SQLCHAR*>(name), sizeof name, &name_length,
                       &sql_type, &size, &digits, &nullable);
    if (!ok(r)) {
      VKS_message(vak::MsgLevel::kError, "db_describe_select describe error (%d), column %d.\n",
                  static_cast<int>(r), column);
      const db_diag diag = db_get_diag_rec(connection, statement, r);
      record(connection, stream, diag);
      result = code_of(diag);
      --arrays.count;
      break;
    }
    if (name_length >= 0 && name_length < static_cast<SQLSMALLINT>(sizeof name)) name[name_length] = '\0';
    if (const int refused = refuse_long_name(connection, stream, name); refused != 0) {
      result = refused;
      --arrays.count;
      break;
    }
    if (!query.empty() && generated_name(name)) {
      const std::string reported = expression_name(query, &scan);
      if (!reported.empty()) dbcore::copy_text(*reinterpret_cast<char(*)[32]>(name), reported);
    }
    // A spatial column of a query is described by its type's name: the
    // driver's size for it means nothing.
    char type_name[129] = {};
    int32_t extended = DB_NO_EXTENDED_TYPE;
    if (ok(SQLColAttribute(*statement, column, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, nullptr,
                           nullptr)))
      if (const int32_t t = db_spatial_type_of_name(type_name); t != 0) extended = t;
    // The driver knows PostGIS's type by no name ("unknown"): every column
    // type the system creates outside the built-in ones is a geometry.
    if (extended == DB_NO_EXTENDED_TYPE && strcasecmp(type_name, "unknown") == 0) extended = 31;
    int32_t sz = size > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(size);
    sz = decimal_precision(sql_type, sz);
    if (sql_type == SQL_REAL || sql_type == SQL_DOUBLE || sql_type == SQL_FLOAT) digits = 0;  // no scale
    if (wide_character_column(sql_type, type_name, 0)) {
      sql_type = SQL_VARCHAR;
      sz = DB_LONGEST_TEXT;
    }
    result = db_map_dbms_to_vak_type(name, sql_type, described_width(sql_type, sz), sz, digits, nullable,
                                     &arrays.columns[i], &arrays.lengths[i], &arrays.types[i], extended);
    if (result != 0) {
      VKS_message(vak::MsgLevel::kError, "db_describe_select::Error converting column %d\n", column);
      if (result == vak::VK_TYPE_CONVERSION)
        result = refuse_type(connection, stream, name, type_name, sql_type);
      break;
    }
  }
  arrays.hand_out(count, columns, buffer_lengths, c_types);
  return result;
}

int db_column_defs_select(const char* table, int n, const char* const* column_names, char** text) {
  std::string sql = "SELECT ";
  for (int i = 0; i < n; ++i) {
    if (i > 0) sql += ", ";
    // "cardinality" is a function name: the column is qualified.
    if (strcasecmp(column_names[i], "cardinality") == 0)
      sql += std::string(" ") + table + "." + column_names[i];
    else
      sql += column_names[i];
  }
  sql += " FROM ";
  sql += table;
  *text = static_cast<char*>(std::malloc(sql.size() + 1));
  if (*text == nullptr) return vak::VK_NO_MEMORY;
  std::memcpy(*text, sql.c_str(), sql.size() + 1);
  return 0;
}

int DB_table_get_column_defs(db_connection* connection, db_stream* stream, const char* table,
                             const REGISTRATION* registration, int n, const char* const* column_names,
                             COLUMN_DEF** columns, LAYER*** layers) {
  char qualified[256] = {};
  if (const int r = db_table_sql_name(connection, table, qualified, sizeof qualified); r != 0) return r;
  for (int i = 0; i < n; ++i)
    if (column_names[i] == nullptr || DB_check_identifier(connection, column_names[i]) != 0)
      return vak::VK_INVALID_IDENTIFIER;
  char* text = nullptr;
  if (const int r = db_column_defs_select(qualified, n, column_names, &text); r != 0) return r;
  SQLHSTMT handle = nullptr;
  int result = db_prepare_cursor(connection, stream, &handle, text);
  std::free(text);
  // The driver sends a statement only when it runs: ask for the result's
  // shape, which makes the server parse it.
  SQLSMALLINT probe = 0;
  if (result == 0) {
    const SQLRETURN r = SQLNumResultCols(handle, &probe);
    if (!ok(r)) result = r;
  }
  if (result != 0) {
    db_diag diag = db_get_diag_rec(connection, &handle, result);
    db_close_cursor(&handle);
    const int code = code_of(diag);
    if (code != vak::VK_DBMS_ERROR) return code;
    if (std::strcmp(diag.sqlstate, sqlstate::kSyntaxErrorOrAccessRule) == 0 ||
        std::strcmp(diag.sqlstate, sqlstate::kInsufficientPrivilege) == 0)
      return db_refuse_by_database(connection, stream, diag);
    db_record_dbms_error(connection, diag);
    return vak::VK_DBMS_ERROR;
  }
  int16_t count = 0;
  int32_t* lengths = nullptr;
  int16_t* types = nullptr;
  result = db_describe_select(connection, stream, &handle, &count, columns, &lengths, &types);
  // The stream keeps the buffer lengths and C types it will bind with.
  if (stream != nullptr && result == 0) {
    try {
      stream->buffer_sizes.assign(lengths, lengths + count);
      stream->c_types.assign(types, types + count);
    } catch (const std::bad_alloc&) {
      result = vak::VK_OUT_OF_SVMEM;
    }
  }
  std::free(lengths);
  std::free(types);
  if (result == 0 && layers != nullptr) {
    *layers =
        static_cast<LAYER**>(std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, sizeof(LAYER*)));
    if (*layers == nullptr) result = vak::VK_OUT_OF_SVMEM;
  }
  if (result == 0) set_rowid_types(registration, *columns, n < count ? n : count, true);
  if (result == 0 && stream != nullptr && registration != nullptr)
    mark_stream_columns(stream, registration, *columns, count, layers != nullptr ? *layers : nullptr);
  db_close_cursor(&handle);
  return result;
}
