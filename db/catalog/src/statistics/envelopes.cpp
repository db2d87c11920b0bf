// Extents of layers, queries, rows and log files by aggregate SQL.
#include "dbcatalog/envelopes.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/sqlstates.h"
#include "dbcore/stream.h"
#include "statistics/construct_sql.h"
#include "support/catalog_state.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

// Computes x, y and z extents by having the database run min and max over a layer's shapes.
// db_layer_envelope_query builds the SELECT from the layer, construct, log file and versioned
// items, and run_aggregates executes it and copies the non-NULL results out. The entry points
// check pointers, clear old errors, build the text, set starting values and then execute, in that
// order. A whole-layer request can skip the builder and go to db_layer_envelope_aggregate, which
// reads x and y only.
constexpr double kEmpty = 2147483647.0;

// An aggregate over no rows yields one row of NULLs, and run_aggregates leaves a value alone on
// NULL. What is set here is therefore the caller's result when nothing matches: the first two
// members at kEmpty, the rest and both z values at 0. It has to run before the statement does.
void start_values(VK_ENVELOPE* envelope, double* lowest_z, double* highest_z) {
  *envelope = {kEmpty, kEmpty, 0.0, 0.0};
  *lowest_z = 0.0;
  *highest_z = 0.0;
}

// Runs an aggregate SELECT into up to six doubles; a NULL leaves its value.
// 0 (also without a row); -20; -42; -51.
int run_aggregates(db_connection* connection, const char* sql, double* const* values, int count,
                   const int32_t* row_id, const char* who) {
  Statement statement(connection);
  // id, read and indicators are handed over by address, so they must stay in place until the fetch
  // is done.
  int32_t id = row_id != nullptr ? *row_id : 0;
  // Six slots bound the count argument; the callers here pass 6 or 4.
  double read[6] = {};
  SQLLEN indicators[6] = {};
  // From here each step runs only while r is 0, so the first failure skips the rest and its code
  // is the one examined below.
  int r = db_cli_prepare(&statement, sql);
  if (r == 0 && row_id != nullptr)
    r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr);
  for (int i = 0; r == 0 && i < count; ++i)
    r = db_cli_define_by_pos(&statement, SQL_C_DOUBLE, &read[i], 0, &indicators[i]);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  // No row counts as success, and the caller's values stay as they were.
  if (r == vak::VK_FINISHED) return 0;
  if (r == 0) {
    // Results are copied only after a good fetch, so a failed statement never leaves a half-filled
    // envelope. A NULL z, for example, keeps the 0 that start_values put there.
    for (int i = 0; i < count; ++i)
      if (indicators[i] != SQL_NULL_DATA) *values[i] = read[i];
    return 0;
  }
  const std::string state = statement.cli.sqlstate;
  // A missing table is reported as a missing layer, without a message and before the general error
  // path.
  if (state == sqlstate::kUndefinedTable) return vak::VK_LAYER_NOEXIST;
  // These states mean the statement text itself does not fit the database, which a client's clause
  // can cause, so they give VK_INVALID_SQL and log the SQL.
  if (state == sqlstate::kUndefinedColumn || state == sqlstate::kSyntaxError ||
      state == sqlstate::kInvalidColumnReference || state == sqlstate::kGroupingError) {
    VKS_message(vak::MsgLevel::kError, "%s SQL Error(%s).", who, sql);
    return vak::VK_INVALID_SQL;
  }
  // Reached only for failures not sorted out above; these all end as VK_DBMS_ERROR.
  db_cli_error_to_instance(connection, &statement);
  VKS_message(vak::MsgLevel::kError, "%s Error(%d).", who, r);
  return vak::VK_DBMS_ERROR;
}

}  // namespace

// Writes the FROM list as the log file's entry, then the construct's other tables in their order,
// then the layer's table. For a layer gis.roads and the entries "gis.roads" and "gis.zones z" that
// gives "FROM gis.zones z, gis.roads". sql is assigned only on success, whereas has_where is reset
// as soon as the pointers are checked.
int db_layer_envelope_query(db_connection* connection, const LAYER* layer, const VK_SQL_CONSTRUCT* construct,
                            const LOGFILE* logfile, int* has_where, std::string* sql,
                            const DB_VERSIONED_FROM* versioned) {
  if (connection == nullptr || layer == nullptr || has_where == nullptr || sql == nullptr)
    return vak::VK_INVALID_POINTER;
  *has_where = 0;
  const std::string column = vak::field_text(layer->spatial_column),
                    bare = vak::field_text(layer->table_name);
  // Both names are pasted into the SELECT list unquoted, so anything but an identifier is refused.
  if (!db_is_sql_identifier(column) || !db_is_sql_identifier(bare)) return vak::VK_INVALID_IDENTIFIER;
  char layer_table[300] = {};
  if (const int r = db_layer_table_name(layer, layer_table); r != 0) return r;
  std::string where;
  // The clause goes into the statement as it came: one statement only.
  if (const int r = construct_where(construct, &where); r != 0) return r;

  std::string from;
  std::string log_rowid;
  if (logfile != nullptr) {
    std::string entry;
    if (const int r = logfile_from_entry(connection, *logfile, &entry, &log_rowid); r != 0) return r;
    from = entry + ", ";
  }
  // A missing construct or table array counts as zero tables, which leaves the layer's table on
  // its own.
  const int32_t tables = construct != nullptr && construct->tables != nullptr ? construct->num_tables : 0;
  if (db_versioned_items_missing(versioned, tables)) return vak::VK_NOT_SUPPORTED;
  // A versioned read puts each multiversion table's item in its place, the
  // layer's own too; the shapes are then qualified by the item's alias.
  const std::string* layer_item = nullptr;
  for (int32_t i = 0; i < tables; ++i) {
    std::string name, entry;
    if (const int r = construct_table_entry(connection, construct->tables[i], &name, &entry); r != 0)
      return r;
    const std::string* item = db_versioned_item(versioned, i);
    // log_rowid already holds the registration's plain reference; it changes only if this entry is
    // that table and has an item.
    if (logfile != nullptr) versioned_log_rowid(connection, *logfile, name, item, &log_rowid);
    // The layer's table is held back so that it appears once in FROM even if the construct lists
    // it; a second copy would multiply the rows.
    if (db_table_name_matches(connection, name.c_str(), layer->database_name, layer->table_owner,
                              layer->table_name) != 0) {
      if (item != nullptr) layer_item = item;
      continue;  // the layer's table comes last
    }
    // The trailing comma is fine because the layer's table or its item always follows.
    from += (item != nullptr ? *item : entry) + ", ";
  }
  // Shapes are qualified by the bare table name, or by the alias when an item stands in for the
  // table: "(SELECT ...) v" gives "v".
  std::string reference = bare;
  if (layer_item != nullptr) {
    from += *layer_item;
    reference = layer_item->substr(layer_item->find_last_of(' ') + 1);
  } else {
    from += layer_table;
  }

  std::string text = "SELECT ";
  // The order must match the values arrays of the DB_exec functions, since results are taken by
  // position. Each string opens two parentheses that the loop closes, as in
  // "min(VK_Xmin(roads.shape))".
  const char* const aggregates[] = {"min(VK_Xmin(", "min(VK_Ymin(", "max(VK_Xmax(",
                                    "max(VK_Ymax(", "min(VK_Zmin(", "max(VK_Zmax("};
  for (int i = 0; i < 6; ++i)
    text += std::string(i == 0 ? "" : ",") + aggregates[i] + reference + "." + column + "))";
  text += " FROM " + from + " ";
  if (!where.empty() || logfile != nullptr) {
    text += " where ";
    *has_where = 1;
  }
  // The parentheses keep an OR in the client's clause together; without them "a = 1 OR b = 2"
  // would let rows with a = 1 past the log file's condition.
  if (!where.empty()) text += " (" + where + ")";
  // This condition joins LF_ to the registration's table. Without it every row would pair with
  // every logged id and nothing would be restricted.
  if (logfile != nullptr) text += (where.empty() ? "" : " and ") + ("( LF_.vak_row_id = " + log_rowid + " )");
  *sql = std::move(text);
  return 0;
}

int DB_exec_get_envelope(db_connection* connection, const char* sql, VK_ENVELOPE* envelope, double* lowest_z,
                         double* highest_z) {
  // Pointers into the caller's own variables, so whatever they hold beforehand survives a NULL or
  // an empty result.
  double* const values[] = {&envelope->minx, &envelope->miny, &envelope->maxx,
                            &envelope->maxy, lowest_z,        highest_z};
  return run_aggregates(connection, sql, values, 6, nullptr, "DB_exec_get_envelope()");
}

int DB_exec_get_row_envelope(db_connection* connection, db_stream*, const char* sql, VK_ENVELOPE* envelope,
                             double* lowest_z, double* highest_z, const int32_t* row_id) {
  double* const values[] = {&envelope->minx, &envelope->miny, &envelope->maxx,
                            &envelope->maxy, lowest_z,        highest_z};
  // row_id is bound as the statement's first and only parameter.
  return run_aggregates(connection, sql, values, 6, row_id, "DB_exec_get_row_envelope()");
}

int DB_spix_get_envelope(db_connection* connection, const char* sql, VK_ENVELOPE* out) {
  // Reading into a zeroed local means out changes only on success, and NULL extents come back as 0
  // rather than kEmpty.
  VK_ENVELOPE read{0.0, 0.0, 0.0, 0.0};
  double* const values[] = {&read.minx, &read.miny, &read.maxx, &read.maxy};
  const int r = run_aggregates(connection, sql, values, 4, nullptr, "DB_spix_get_envelope()");
  if (r == 0) *out = read;
  return r;
}

int db_layer_envelope_aggregate(db_connection* connection, int32_t layer_id, VK_ENVELOPE* out,
                                double* lowest_z, double* highest_z) {
  *lowest_z = 0.0;
  *highest_z = 0.0;
  // The layer is looked up again by id, so the caller's own layer record does not shape this
  // query.
  LAYER* layer = nullptr;
  if (const int r = DB_layer_get_info(connection, nullptr, layer_id, &layer); r != 0) return r;
  const std::string column = vak::field_text(layer->spatial_column);
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  // With a single table in FROM the column needs no qualifier. No z is selected, so both z outputs
  // remain 0.
  const std::string sql = "SELECT min(VK_Xmin(" + column + ")),min(VK_Ymin(" + column + ")),max(VK_Xmax(" +
                          column + ")),max(VK_Ymax(" + column + ")) FROM " + table + " ";
  *out = {0.0, 0.0, 0.0, 0.0};
  return DB_spix_get_envelope(connection, sql.c_str(), out);
}

int DB_layer_calculate_envelope(db_connection* connection, const LAYER* layer,
                                const VK_SQL_CONSTRUCT* construct, int32_t versioned_kind, int whole_layer,
                                VK_ENVELOPE* out, double* lowest_z, double* highest_z) {
  // Wraps the bare kind so that both entry points share one path; the local only has to live
  // through the call.
  DB_VERSIONED_FROM versioned;
  versioned.kind = versioned_kind;
  return DB_layer_calculate_envelope_versioned(connection, layer, construct, &versioned, whole_layer, out,
                                               lowest_z, highest_z);
}

int DB_layer_calculate_envelope_versioned(db_connection* connection, const LAYER* layer,
                                          const VK_SQL_CONSTRUCT* construct,
                                          const DB_VERSIONED_FROM* versioned, int whole_layer,
                                          VK_ENVELOPE* out, double* lowest_z, double* highest_z) {
  if (connection == nullptr || layer == nullptr || out == nullptr || lowest_z == nullptr ||
      highest_z == nullptr)
    return vak::VK_INVALID_POINTER;
  connection->xerr.code = 0;
  // A null description and kind 0 both mean an ordinary, unversioned read.
  const bool plain = versioned == nullptr || versioned->kind == 0;
  // The shortcut ignores the construct altogether, where clause included. A versioned read cannot
  // take it, because that statement names the layer's table directly and would bypass the items.
  if (whole_layer != 0 && plain)
    return db_layer_envelope_aggregate(connection, layer->layer_id, out, lowest_z, highest_z);
  std::string sql;
  int has_where = 0;
  if (const int r =
          db_layer_envelope_query(connection, layer, construct, nullptr, &has_where, &sql, versioned);
      r != 0)
    return r;
  // Set only once the query is built, so a failure while building leaves the caller's outputs
  // untouched.
  start_values(out, lowest_z, highest_z);
  return DB_exec_get_envelope(connection, sql.c_str(), out, lowest_z, highest_z);
}

int DB_layer_calculate_row_envelope(db_stream* stream, const LAYER* layer, const VK_SQL_CONSTRUCT* construct,
                                    int whole_layer, VK_ENVELOPE* out, double* lowest_z, double* highest_z,
                                    const int32_t* row_id) {
  // The stream is tested before its connection is read. row_id must be given even for a whole
  // layer, where it is not used.
  if (stream == nullptr || stream->connection == nullptr || layer == nullptr || out == nullptr ||
      lowest_z == nullptr || highest_z == nullptr || row_id == nullptr)
    return vak::VK_INVALID_POINTER;
  db_connection* connection = stream->connection;
  DB_instance_clear_xerr(connection);
  DB_stream_clear_xerr(stream);
  if (whole_layer != 0)
    return db_layer_envelope_aggregate(connection, layer->layer_id, out, lowest_z, highest_z);
  std::string sql;
  int has_where = 0;
  // The builder adds no parameter marker of its own, so the one that row_id fills has to arrive
  // with the construct's text.
  if (const int r = db_layer_envelope_query(connection, layer, construct, nullptr, &has_where, &sql); r != 0)
    return r;
  start_values(out, lowest_z, highest_z);
  return DB_exec_get_row_envelope(connection, stream, sql.c_str(), out, lowest_z, highest_z, row_id);
}

int DB_envelope_get_by_logfile(db_connection* connection, const LAYER* layer, const LOGFILE* logfile,
                               const VK_SQL_CONSTRUCT* construct, int32_t versioned_kind, VK_ENVELOPE* out,
                               double* lowest_z, double* highest_z) {
  DB_VERSIONED_FROM versioned;
  versioned.kind = versioned_kind;
  return DB_envelope_get_by_logfile_versioned(connection, layer, logfile, construct, &versioned, out,
                                              lowest_z, highest_z);
}

int DB_envelope_get_by_logfile_versioned(db_connection* connection, const LAYER* layer,
                                         const LOGFILE* logfile, const VK_SQL_CONSTRUCT* construct,
                                         const DB_VERSIONED_FROM* versioned, VK_ENVELOPE* out,
                                         double* lowest_z, double* highest_z) {
  // A null log file must be stopped here, since the builder takes it to mean no restriction and
  // would return the extent of all matching rows. A null construct is allowed.
  if (connection == nullptr || layer == nullptr || logfile == nullptr || out == nullptr ||
      lowest_z == nullptr || highest_z == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  std::string sql;
  int has_where = 0;
  // There is no whole-layer shortcut here, as the log file always narrows the rows; the generated
  // text always has a where part.
  if (const int r =
          db_layer_envelope_query(connection, layer, construct, logfile, &has_where, &sql, versioned);
      r != 0)
    return r;
  start_values(out, lowest_z, highest_z);
  return DB_exec_get_envelope(connection, sql.c_str(), out, lowest_z, highest_z);
}
