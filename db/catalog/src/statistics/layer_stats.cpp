// Per-layer shape statistics and the highest row id of a layer's table.
#include "dbcatalog/layer_stats.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/registry.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "statistics/construct_sql.h"
#include "support/catalog_state.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

// The registration of the layer's table: from the settings' callback, or
// from the registry itself on a connection without one.
int layer_registration(db_connection* connection, const LAYER& layer, REGISTRATION* out) {
  *out = REGISTRATION{};
  if (connection->settings.registration_by_name != nullptr)
    return db_get_registration_by_name(connection, layer.table_owner, ".", layer.table_name, out);
  const std::string name = vak::field_text(layer.database_name) + ":" + vak::field_text(layer.table_owner) +
                           "." + vak::field_text(layer.table_name);
  return DB_registration_get_by_name(connection, name.c_str(), out);
}

// The count of the entity type in the record, or null for a type the
// record does not count.
int32_t* entity_counter(LAYER_STATS* s, int32_t type) {
  // A multi type's code is its single type's code plus 256: 257 is 256 + 1 for points, 264 is 256
  // + 8 for areas. The result points into the record, so the caller increments the count in place.
  switch (type) {
    case 0:
      return &s->nil_count;
    case 1:
      return &s->point_count;
    case 257:
      return &s->multipoint_count;
    case 2:
      return &s->line_count;
    case 258:
      return &s->multiline_count;
    case 4:
      return &s->simple_line_count;
    case 260:
      return &s->multi_simple_line_count;
    case 8:
      return &s->area_count;
    case 264:
      return &s->multiarea_count;
    default:
      return nullptr;
  }
}

}  // namespace

// Builds a SELECT with one row per shape, its columns in the order DB_layer_get_stats_versioned
// binds them. The FROM list is the log's entry, the other construct tables, then the layer's
// table; the WHERE clause joins the construct's condition with the log's restriction. *sql is
// assigned only on success, so a failure leaves its old text. A non-null versioned takes
// precedence over versioned_kind.
int db_layer_stats_query(db_connection* connection, const LAYER* layer, const VK_SQL_CONSTRUCT* construct,
                         int32_t versioned_kind, const LOGFILE* logfile, std::string* sql,
                         const DB_VERSIONED_FROM* versioned) {
  if (sql == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  const std::string column = vak::field_text(layer->spatial_column);
  // The column name becomes part of the text, where no parameter can take its place, so anything
  // that is not an SQL identifier is refused.
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  char layer_table[300] = {};
  if (const int r = db_layer_table_name(layer, layer_table); r != 0) return r;
  std::string where;
  if (const int r = construct_where(construct, &where); r != 0) return r;

  std::string from;
  std::string log_restriction_rowid;
  if (logfile != nullptr) {
    std::string entry;
    if (const int r = logfile_from_entry(connection, *logfile, &entry, &log_restriction_rowid); r != 0)
      return r;
    from = entry + ", ";
  }
  // The layer's table as the construct names it (with its alias) and the
  // reference its columns are qualified by.
  std::string layer_entry = layer_table, layer_reference = layer_table;
  const std::string* layer_item = nullptr;  // the layer table's versioned item
  bool other_tables = false;
  const int32_t tables = construct != nullptr && construct->tables != nullptr ? construct->num_tables : 0;
  DB_VERSIONED_FROM none;
  none.kind = versioned_kind;
  if (versioned == nullptr) versioned = &none;
  // Items are needed only when a table is read in its versioned form.
  const bool items_missing = db_versioned_items_missing(versioned, tables);
  for (int32_t i = 0; i < tables; ++i) {
    std::string name, entry;
    if (const int r = construct_table_entry(connection, construct->tables[i], &name, &entry); r != 0)
      return r;
    if (db_table_name_matches(connection, name.c_str(), layer->database_name, layer->table_owner,
                              layer->table_name) != 0) {
      layer_entry = entry;
      // The reference is what follows the first blank: "planner.parcels p" gives p, while
      // "planner.parcels" is its own reference. Once a table has an alias, SQL no longer accepts
      // its original name as a qualifier.
      const std::size_t blank = entry.find(' ');
      layer_reference = blank == std::string::npos ? entry : entry.substr(blank + 1);
      layer_item = db_versioned_item(versioned, i);
      continue;  // the layer's table comes last
    }
    other_tables = true;
    if (versioned->kind > 1) {
      if (items_missing) return vak::VK_NOT_SUPPORTED;  // no item to read it by
      if (const std::string* item = db_versioned_item(versioned, i); item != nullptr) entry = *item;
    }
    from += entry + ", ";
  }
  // A versioned read over the layer's table alone (and no log of
  // registration ids) reads the base table; with other tables or such a
  // log the layer's table is read through its versioned item too.
  if (versioned->kind > 1 && (other_tables || (logfile != nullptr && (logfile->flags & 2) != 0))) {
    if (items_missing) return vak::VK_NOT_SUPPORTED;
    if (layer_item != nullptr) {
      layer_entry = *layer_item;
      // Cutting at the last blank keeps just the alias even if the item itself contains blanks.
      // Without a blank, npos + 1 wraps to 0 and the whole item is kept.
      const std::size_t blank = layer_entry.find_last_of(' ');
      layer_reference = layer_entry.substr(blank + 1);  // the item's alias
    }
    if (logfile != nullptr)
      for (int32_t i = 0; i < tables; ++i) {
        // The second pass hands log_restriction_rowid to versioned_log_rowid, which may rewrite
        // it, so it has to run before the condition below is built from that text.
        std::string name, entry;
        if (construct_table_entry(connection, construct->tables[i], &name, &entry) == 0)
          versioned_log_rowid(connection, *logfile, name, db_versioned_item(versioned, i),
                              &log_restriction_rowid);
      }
  }
  from += layer_entry;

  std::string rowid;
  if (logfile != nullptr) {
    rowid = vak::field_text(logfile->registration.rowid_column);
  } else {
    REGISTRATION registration{};
    if (const int r = layer_registration(connection, *layer, &registration); r != 0) return r;
    rowid = vak::field_text(registration.rowid_column);
  }
  if (rowid.empty()) return vak::VK_NO_SYSTEM_ROWID;
  if (!db_is_sql_identifier(rowid)) return vak::VK_INVALID_IDENTIFIER;

  const std::string shape = layer_reference + "." + column;
  // The nine expressions are read back by position, so adding, dropping or moving one means
  // changing the columns array and the ind indexes in DB_layer_get_stats_versioned as well.
  std::string text = "SELECT " + layer_reference + "." + rowid + ", VK_VakEntity(" + shape +
                     "), ST_NumPoints(" + shape + "),   VK_Xmin(" + shape + "), VK_Ymin(" + shape +
                     "), VK_Xmax(" + shape + "), VK_Ymax(" + shape + "),   VK_Area(" + shape +
                     "), VK_Length(" + shape + ") FROM " + from;
  if (!where.empty() || logfile != nullptr) text += " where ";
  // The parentheses keep an OR in the construct's condition from bypassing the log restriction: "a
  // = 1 or b = 2" becomes "(a = 1 or b = 2) and ...", so both parts must hold.
  if (!where.empty()) text += " (" + where + ")";
  if (logfile != nullptr) {
    if (!where.empty()) text += " and ";
    // With flag 4 the logged ids are matched against the layer's own row id column; otherwise
    // against the expression from logfile_from_entry, as the versioned pass above left it.
    if ((logfile->flags & 4) != 0)
      text += " LF_.vak_row_id = " + layer_reference + "." + rowid + " ";
    else
      text += " ( LF_.vak_row_id = " + log_restriction_rowid + ")";
  }
  *sql = std::move(text);
  return 0;
}

int DB_get_layer_stats(db_connection* connection, int32_t layer_id, const VK_SQL_CONSTRUCT* construct,
                       int32_t versioned_kind, const LOGFILE* logfile, LAYER_STATS* out) {
  DB_VERSIONED_FROM versioned;
  versioned.kind = versioned_kind;
  return DB_layer_get_stats_versioned(connection, layer_id, construct, &versioned, logfile, out);
}

// Each fetch overwrites the bound locals, which are copied into a db_layer_stats_row and passed to
// sum.add; finish then produces the record. Errors found before the statement is prepared leave
// *out untouched, while later ones reset it to an empty record with the layer id and return
// VK_DBMS_ERROR. A query without rows is a success.
int DB_layer_get_stats_versioned(db_connection* connection, int32_t layer_id,
                                 const VK_SQL_CONSTRUCT* construct, const DB_VERSIONED_FROM* versioned,
                                 const LOGFILE* logfile, LAYER_STATS* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  LAYER* layer = nullptr;
  if (const int r = DB_layer_get_info(connection, nullptr, layer_id, &layer); r != 0) return r;
  std::string sql;
  if (const int r = db_layer_stats_query(
          connection, layer, construct, versioned != nullptr ? versioned->kind : 0, logfile, &sql, versioned);
      r != 0)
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

  db_layer_stats_sum sum(layer_id);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  // VK_FINISHED is the one good way out. A failed prepare, define or execute skips the loop with r
  // still set, so the test after it covers those failures too.
  while (r == 0) {
    r = db_cli_fetch(&statement);
    if (r != 0) {
      if (r != vak::VK_FINISHED)
        VKS_message(vak::MsgLevel::kError, "DB_get_layer_stats() Fetch Error(%d)", r);
      break;
    }
    db_layer_stats_row row;
    // A NULL leaves the bound variable as it was, so the previous row's value could still be
    // there; the has_ flags tell add which values to ignore.
    row.has_row_id = ind[0] != SQL_NULL_DATA;
    row.row_id = row_id;
    row.has_entity = ind[1] != SQL_NULL_DATA;
    row.entity = entity;
    row.has_points = ind[2] != SQL_NULL_DATA;
    row.points = points;
    row.has_extent = ind[3] != SQL_NULL_DATA && ind[4] != SQL_NULL_DATA && ind[5] != SQL_NULL_DATA &&
                     ind[6] != SQL_NULL_DATA;
    row.extent = {extreme[0], extreme[1], extreme[2], extreme[3]};
    row.has_area = ind[7] != SQL_NULL_DATA;
    row.area = area;
    row.has_length = ind[8] != SQL_NULL_DATA;
    row.length = length;
    sum.add(row);
  }
  if (r != vak::VK_FINISHED) {
    *out = LAYER_STATS{};
    out->layer_id = layer_id;
    db_cli_error_to_instance(connection, &statement.cli);
    return vak::VK_DBMS_ERROR;
  }
  *out = sum.finish();
  return 0;
}

// Minimums start at the largest value and the extent's maximums at the most negative one, so the
// first real value replaces them: a first area of 12.5 is below DBL_MAX and becomes min_area. The
// extent needs -DBL_MAX because coordinates can be negative, and DBL_MIN is a tiny positive
// number.
db_layer_stats_sum::db_layer_stats_sum(int32_t layer_id) {
  stats_.layer_id = layer_id;
  stats_.min_fid = INT32_MAX;
  stats_.min_points = INT32_MAX;
  stats_.extent = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  stats_.min_area = DBL_MAX;
  stats_.min_length = DBL_MAX;
}

// Folds one row into the running record. The any_ flags note which groups received a value, so
// that finish can tell results from starting seeds. A row without a row id counts nowhere, not
// even in total_count.
void db_layer_stats_sum::add(const db_layer_stats_row& row) {
  if (!row.has_row_id) return;
  LAYER_STATS& s = stats_;
  any_id_ = true;
  if (row.row_id < s.min_fid) s.min_fid = row.row_id;
  if (row.row_id > s.max_fid) s.max_fid = row.row_id;
  ++s.total_count;
  // A NULL type counts as nil. Only the low 16 bits choose the type, so 65544 (0x10008) is counted
  // as 8, an area.
  const int32_t type = row.has_entity ? (row.entity & 0xffff) : 0;
  int32_t* counter = entity_counter(&s, type);
  // A type without a counter has already raised total_count and widened the row id range, so the
  // separate counts may add up to less than total_count.
  if (counter == nullptr) return;
  ++*counter;
  if (row.has_extent) {
    any_extent_ = true;
    if (row.extent.minx < s.extent.minx) s.extent.minx = row.extent.minx;
    if (row.extent.miny < s.extent.miny) s.extent.miny = row.extent.miny;
    if (row.extent.maxx > s.extent.maxx) s.extent.maxx = row.extent.maxx;
    if (row.extent.maxy > s.extent.maxy) s.extent.maxy = row.extent.maxy;
  }
  if (row.has_points) {
    any_points_ = true;
    if (row.points < s.min_points) s.min_points = row.points;
    if (row.points > s.max_points) s.max_points = row.points;
    points_ += row.points;
  }
  // Area is taken from area types only, length from lines and areas. Without this test a point's
  // length of 0 would pull min_length to 0 in a layer whose shortest line measures 40.
  const bool is_area = type == 8 || type == 264;
  const bool is_line = type == 2 || type == 258 || type == 4 || type == 260;
  if (is_area && row.has_area) {
    any_area_ = true;
    if (row.area < s.min_area) s.min_area = row.area;
    if (row.area > s.max_area) s.max_area = row.area;
    area_ += row.area;
  }
  if ((is_area || is_line) && row.has_length) {
    any_length_ = true;
    if (row.length < s.min_length) s.min_length = row.length;
    if (row.length > s.max_length) s.max_length = row.length;
    length_ += row.length;
  }
}

// Works on a copy, so the running sums stay intact. Seeds that no row replaced become 0 here, or
// DBL_MAX and INT32_MAX would reach the caller as results.
LAYER_STATS db_layer_stats_sum::finish() const {
  LAYER_STATS s = stats_;
  if (!any_id_) s.min_fid = s.max_fid = 0;
  if (!any_extent_) s.extent = {0.0, 0.0, 0.0, 0.0};
  if (!any_points_) s.min_points = s.max_points = 0;
  if (!any_area_) s.min_area = s.max_area = 0.0;
  if (!any_length_) s.min_length = s.max_length = 0.0;
  if (s.total_count > 0) {
    // The divisor counts rows that gave no value too: areas of 10 and 20 plus one point give a
    // mean area of 30 / 3 = 10.
    s.mean_points = static_cast<double>(points_) / s.total_count;
    s.mean_area = area_ / s.total_count;
    s.mean_length = length_ / s.total_count;
  }
  return s;
}

int DB_layer_get_stats(db_connection* connection, int32_t layer_id, LAYER_STATS* out) {
  return DB_get_layer_stats(connection, layer_id, nullptr, 0, nullptr, out);
}

int DB_layer_get_stats_by_logfile(db_connection* connection, int32_t layer_id,
                                  const VK_SQL_CONSTRUCT* construct, int32_t versioned_kind,
                                  const LOGFILE* logfile, LAYER_STATS* out) {
  return DB_get_layer_stats(connection, layer_id, construct, versioned_kind, logfile, out);
}

// Reads the highest row id from the layer's table itself, with no versioned read. *highest is 0
// after a failure past the null check and also for an empty table, so the returned status is what
// tells the two apart.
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
  const std::string rowid = vak::field_text(registration.rowid_column);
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
    // MAX over no rows still returns one row, holding NULL, so an empty table is recognised here
    // and not by VK_FINISHED.
    if (indicator != SQL_NULL_DATA) *highest = value;
    return 0;
  }
  if (r == vak::VK_FINISHED) return 0;
  db_cli_error_to_instance(connection, &statement.cli);
  VKS_message(vak::MsgLevel::kError, "DB_get_layer_max_fid(%d) Exec/Fet Error(%d)", layer_id, r);
  return vak::VK_DBMS_ERROR;
}
