// Per-layer shape statistics and the highest row id of a layer's table.
#include "dbcatalog/layer_stats.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>

#include "catalog_state.h"
#include "construct_sql.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/registry.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Copies a fixed-size text field up to its terminator. strnlen stops at N, so a field filled to
// its last byte, with no terminator in it, is still read within its bounds.
template <std::size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

// The registration of the layer's table: from the settings' callback, or
// from the registry itself on a connection without one.
int layer_registration(db_connection* connection, const LAYER& layer, REGISTRATION* out) {
  *out = REGISTRATION{};
  if (connection->settings.registration_by_name != nullptr)
    return db_get_registration_by_name(connection, layer.table_owner, ".", layer.table_name, out);
  // The name has the form database:owner.table, such as gis:owner1.roads.
  const std::string name = field(layer.database_name) + ":" + field(layer.table_owner) + "." + field(layer.table_name);
  return DB_registration_get_by_name(connection, name.c_str(), out);
}

// The running sums of the rows read. Extremes are only taken from values
// that are there: a NULL shape has no extent, points, area or length.
struct Totals {
  // The flags are needed because 0 is a possible value and cannot stand for a missing one.
  // DB_get_layer_stats sets them as rows come in and zeroes the extremes whose flag stayed false.
  bool any_id = false, any_extent = false, any_points = false, any_area = false, any_length = false;
  int64_t points = 0;  // 64 bits: a large layer holds more than 2^31 points
  double area = 0.0;
  double length = 0.0;
};

// The count of the entity type in the record, or null for a type the
// record does not count.
int32_t* entity_counter(LAYER_STATS* s, int32_t type) {
  // The multipart codes are the single ones plus 256: 1 and 257, 2 and 258, 4 and 260, 8 and 264.
  // A new code needs a case here and, if it has a length or an area, a place in is_line or is_area
  // in DB_get_layer_stats.
  switch (type) {
    case 0: return &s->nil_count;
    case 1: return &s->point_count;
    case 257: return &s->multipoint_count;
    case 2: return &s->line_count;
    case 258: return &s->multiline_count;
    case 4: return &s->simple_line_count;
    case 260: return &s->multi_simple_line_count;
    case 8: return &s->area_count;
    case 264: return &s->multiarea_count;
    default: return nullptr;
  }
}

}  // namespace

// Builds the SELECT that DB_get_layer_stats runs, without running it. Names and the where clause
// go into the text itself, so they are checked first; *sql is written at the end and stays as it
// was when an error is returned.
int db_layer_stats_query(db_connection* connection, const LAYER* layer, const VK_SQL_CONSTRUCT* construct,
                         int32_t versioned_kind, const LOGFILE* logfile, std::string* sql) {
  if (sql == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  const std::string column = field(layer->spatial_column);
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  char layer_table[300] = {};
  if (const int r = db_layer_table_name(layer, layer_table); r != 0) return r;
  const std::string where = construct != nullptr ? construct_where_body(construct->where_clause) : std::string();
  if (!where.empty() && !db_is_single_statement(where)) return vak::VK_INVALID_SQL;

  std::string from;
  std::string log_restriction_rowid;
  if (logfile != nullptr) {
    std::string entry;
    if (const int r = logfile_from_entry(connection, *logfile, &entry, &log_restriction_rowid); r != 0) return r;
    from = entry + ", ";
  }
  // The layer's table as the construct names it (with its alias) and the
  // reference its columns are qualified by.
  std::string layer_entry = layer_table, layer_reference = layer_table;
  bool other_tables = false;
  const int32_t tables = construct != nullptr && construct->tables != nullptr ? construct->num_tables : 0;
  for (int32_t i = 0; i < tables; ++i) {
    std::string name, entry;
    if (const int r = construct_table_entry(connection, construct->tables[i], &name, &entry); r != 0) return r;
    if (db_table_name_matches(connection, name.c_str(), layer->database_name, layer->table_owner,
                              layer->table_name) != 0) {
      layer_entry = entry;
      // An entry with an alias has it after the blank: "o.roads r" gives the reference r, and the
      // columns are then written r.shape. Once a table has an alias, SQL no longer takes its full
      // name as a qualifier.
      const std::size_t blank = entry.find(' ');
      layer_reference = blank == std::string::npos ? entry : entry.substr(blank + 1);
      continue;  // the layer's table comes last
    }
    other_tables = true;
    from += entry + ", ";
  }
  // A versioned read over the layer's table alone (and no log of
  // registration ids) reads the base table; anything else needs the
  // multiversion form of a table.
  if (versioned_kind > 1 && (other_tables || (logfile != nullptr && (logfile->flags & 2) != 0)))
    return vak::VK_NOT_SUPPORTED;
  from += layer_entry;

  std::string rowid;
  if (logfile != nullptr) {
    // With a log the row id column comes from the log's own registration, which saves the lookup
    // of the layer's.
    rowid = field(logfile->registration.rowid_column);
  } else {
    REGISTRATION registration{};
    if (const int r = layer_registration(connection, *layer, &registration); r != 0) return r;
    rowid = field(registration.rowid_column);
  }
  if (rowid.empty()) return vak::VK_NO_SYSTEM_ROWID;
  if (!db_is_sql_identifier(rowid)) return vak::VK_INVALID_IDENTIFIER;

  const std::string shape = layer_reference + "." + column;
  // The nine columns are read by position: their order here must match the columns and ind arrays
  // of DB_get_layer_stats, with the row id at 0, the extent at 3 to 6, the area at 7 and the
  // length at 8.
  std::string text = "SELECT " + layer_reference + "." + rowid + ", VK_VakEntity(" + shape + "), ST_NumPoints(" +
                     shape + "),   VK_Xmin(" + shape + "), VK_Ymin(" + shape + "), VK_Xmax(" + shape +
                     "), VK_Ymax(" + shape + "),   VK_Area(" + shape + "), VK_Length(" + shape + ") FROM " + from;
  if (!where.empty() || logfile != nullptr) text += " where ";
  // The brackets keep an OR in the clause together: a = 1 OR b = 2 followed by the log's condition
  // would otherwise let rows with a = 1 through whatever the log holds.
  if (!where.empty()) text += " (" + where + ")";
  if (logfile != nullptr) {
    if (!where.empty()) text += " and ";
    // Flag 4 compares the log's ids with the row id column of the layer's table; without it they
    // are compared with the expression logfile_from_entry gave.
    if ((logfile->flags & 4) != 0)
      text += " LF_.vak_row_id = " + layer_reference + "." + rowid + " ";
    else
      text += " ( LF_.vak_row_id = " + log_restriction_rowid + ")";
  }
  *sql = std::move(text);
  return 0;
}

// Fetches the rows one by one and works out the figures here rather than in SQL. Errors found
// before the statement is prepared leave *out untouched; after that its contents hold only when 0
// is returned.
int DB_get_layer_stats(db_connection* connection, int32_t layer_id, const VK_SQL_CONSTRUCT* construct,
                       int32_t versioned_kind, const LOGFILE* logfile, LAYER_STATS* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  LAYER* layer = nullptr;
  if (const int r = DB_layer_get_info(connection, nullptr, layer_id, &layer); r != 0) return r;
  std::string sql;
  if (const int r = db_layer_stats_query(connection, layer, construct, versioned_kind, logfile, &sql); r != 0)
    return r;

  Statement statement(connection);
  int32_t row_id = 0, entity = 0, points = 0;
  double extreme[4] = {}, area = 0.0, length = 0.0;
  SQLLEN ind[9] = {};
  const DefinedColumn columns[] = {
      {SQL_C_SLONG, &row_id, 0},      {SQL_C_SLONG, &entity, 0},      {SQL_C_SLONG, &points, 0},
      {SQL_C_DOUBLE, &extreme[0], 0}, {SQL_C_DOUBLE, &extreme[1], 0}, {SQL_C_DOUBLE, &extreme[2], 0},
      {SQL_C_DOUBLE, &extreme[3], 0}, {SQL_C_DOUBLE, &area, 0},       {SQL_C_DOUBLE, &length, 0},
  };
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = define_columns(&statement, columns, 9, ind);

  *out = LAYER_STATS{};
  out->layer_id = layer_id;
  LAYER_STATS& s = *out;
  // Minimums start at the top of their range and the extent inside out, so that the first value
  // read replaces them.
  s.min_fid = INT32_MAX;
  s.min_points = INT32_MAX;
  s.extent = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  s.min_area = DBL_MAX;
  s.min_length = DBL_MAX;
  Totals t;

  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  // The loop ends with a code other than 0 in any case: VK_FINISHED after the last row is the good
  // end, and another code, also one from the prepare or execute, becomes VK_DBMS_ERROR below.
  while (r == 0) {
    r = db_cli_fetch(&statement);
    if (r != 0) {
      if (r != vak::VK_FINISHED)
        VKS_message(vak::MsgLevel::kError, "DB_get_layer_stats() Fetch Error(%d)", r);
      break;
    }
    // A row without an id is left out of the whole record, its shape included.
    if (ind[0] == SQL_NULL_DATA) continue;
    t.any_id = true;
    if (row_id < s.min_fid) s.min_fid = row_id;
    if (row_id > s.max_fid) s.max_fid = row_id;
    ++s.total_count;
    // A NULL type counts as nil (0). Otherwise the low 16 bits decide: 65544, which is 65536 + 8,
    // gives 8, an area.
    const int32_t type = ind[1] == SQL_NULL_DATA ? 0 : (entity & 0xffff);
    int32_t* counter = entity_counter(&s, type);
    // A type without a counter has already gone into the ids and total_count, but adds nothing to
    // the extent, points, area or length.
    if (counter == nullptr) continue;
    ++*counter;
    // The box is taken whole or not at all, so that a partly NULL one cannot widen the extent on
    // one side.
    if (ind[3] != SQL_NULL_DATA && ind[4] != SQL_NULL_DATA && ind[5] != SQL_NULL_DATA && ind[6] != SQL_NULL_DATA) {
      t.any_extent = true;
      if (extreme[0] < s.extent.minx) s.extent.minx = extreme[0];
      if (extreme[1] < s.extent.miny) s.extent.miny = extreme[1];
      if (extreme[2] > s.extent.maxx) s.extent.maxx = extreme[2];
      if (extreme[3] > s.extent.maxy) s.extent.maxy = extreme[3];
    }
    if (ind[2] != SQL_NULL_DATA) {
      t.any_points = true;
      if (points < s.min_points) s.min_points = points;
      if (points > s.max_points) s.max_points = points;
      t.points += points;
    }
    const bool is_area = type == 8 || type == 264;
    const bool is_line = type == 2 || type == 258 || type == 4 || type == 260;
    if (is_area && ind[7] != SQL_NULL_DATA) {
      t.any_area = true;
      if (area < s.min_area) s.min_area = area;
      if (area > s.max_area) s.max_area = area;
      t.area += area;
    }
    // Areas add to the length figures as well as lines. Points and nil shapes do not, since a
    // length of 0 for them would pull min_length down to 0.
    if ((is_area || is_line) && ind[8] != SQL_NULL_DATA) {
      t.any_length = true;
      if (length < s.min_length) s.min_length = length;
      if (length > s.max_length) s.max_length = length;
      t.length += length;
    }
  }
  if (r != vak::VK_FINISHED) {
    db_cli_error_to_instance(connection, &statement.cli);
    return vak::VK_DBMS_ERROR;
  }
  // Extremes that no row gave a value for are 0, as for an empty layer.
  if (!t.any_id) s.min_fid = s.max_fid = 0;
  if (!t.any_extent) s.extent = {0.0, 0.0, 0.0, 0.0};
  if (!t.any_points) s.min_points = s.max_points = 0;
  if (!t.any_area) s.min_area = s.max_area = 0.0;
  if (!t.any_length) s.min_length = s.max_length = 0.0;
  if (s.total_count > 0) {
    // The cast comes first to avoid whole-number division: 7 points in 2 rows give 3.5. The
    // divisor is total_count for the three means, so areas of 4 and 6 and one point shape give a
    // mean area of 10 / 3.
    s.mean_points = static_cast<double>(t.points) / s.total_count;
    s.mean_area = t.area / s.total_count;
    s.mean_length = t.length / s.total_count;
  }
  return 0;
}

int DB_layer_get_stats(db_connection* connection, int32_t layer_id, LAYER_STATS* out) {
  return DB_get_layer_stats(connection, layer_id, nullptr, 0, nullptr, out);
}

int DB_layer_get_stats_by_logfile(db_connection* connection, int32_t layer_id, const VK_SQL_CONSTRUCT* construct,
                                  int32_t versioned_kind, const LOGFILE* logfile, LAYER_STATS* out) {
  return DB_get_layer_stats(connection, layer_id, construct, versioned_kind, logfile, out);
}

// Asks the server for MAX of the row id column over the layer's table as it stands, without
// versions or logs. *highest is also 0 after an error past the pointer check, so the return code
// has to be looked at first.
int DB_layer_get_max_fid(db_connection* connection, int32_t layer_id, int32_t* highest) {
  if (connection == nullptr || highest == nullptr) return vak::VK_INVALID_POINTER;
  *highest = 0;
  DB_instance_clear_xerr(connection);
  LAYER* layer = nullptr;
  if (const int r = DB_layer_get_info(connection, nullptr, layer_id, &layer); r != 0) return r;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  REGISTRATION registration{};
  if (const int r = layer_registration(connection, *layer, &registration); r != 0) return r;
  const std::string rowid = field(registration.rowid_column);
  if (rowid.empty()) return vak::VK_NO_ROWID_COLUMN;
  if (!db_is_sql_identifier(rowid)) return vak::VK_INVALID_IDENTIFIER;

  const std::string sql = "SELECT MAX(" + rowid + ") FROM " + table;
  Statement statement(connection);
  int32_t value = 0;
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &value, 0, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r == 0) {
    // MAX over an empty table gives one row holding NULL, not no row; *highest then stays 0.
    if (indicator != SQL_NULL_DATA) *highest = value;
    return 0;
  }
  if (r == vak::VK_FINISHED) return 0;
  db_cli_error_to_instance(connection, &statement.cli);
  VKS_message(vak::MsgLevel::kError, "DB_get_layer_max_fid(%d) Exec/Fet Error(%d)", layer_id, r);
  return vak::VK_DBMS_ERROR;
}
