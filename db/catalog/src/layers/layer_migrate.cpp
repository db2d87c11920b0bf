// Layers of the older layers layout copied into LAYERS.
#include "dbcatalog/layer_migrate.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/records.h"
#include "dbcatalog/envelopes.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "dbcore/sqlstates.h"
#include "geometry/coordref.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// The description buffer of the reference an OwnedLayer carries.
constexpr std::size_t kDescriptionBuffer = 1024;

// The columns of the older table's select, in its order: the layer select
// list without the layer mask and the base layer id, the owner before the
// table. The row's buffers never cut a value (the driver reports a cut
// value as a failed fetch); the record's limits are applied when the row
// is copied.
constexpr LayerField kOldColumns[] = {
    LayerField::kLayerId, LayerField::kDescription, LayerField::kMinx,      LayerField::kMiny,
    LayerField::kMaxx,    LayerField::kMaxy,        LayerField::kEflags,    LayerField::kDatabase,
    LayerField::kOwner,   LayerField::kTable,       LayerField::kColumn,    LayerField::kCdate,
    LayerField::kConfig,  LayerField::kArraySize,   LayerField::kStatsDate, LayerField::kMinimumId,
    LayerField::kFalsex,  LayerField::kFalsey,      LayerField::kXyunits,   LayerField::kFalsez,
    LayerField::kZunits,  LayerField::kFalsem,      LayerField::kMunits,    LayerField::kSrtext,
    LayerField::kSrid,
};

// Fills one reused record from one fetched row. The record must already own a reference, because
// the pointer is followed without a check; DB_layers_table_migrate makes sure of that through
// record.ok(). Texts longer than their field are cut silently, unlike row_to_layer, which reports
// them.
void row_to_record(const LayerRow& row, LAYER* layer) {
  using F = LayerField;
  // Both pointers are saved before the record is reset, since the reset would clear coordref and
  // OwnedLayer's destructor could no longer free the reference.
  FgCoordRef* reference = layer->coordref;
  char* description = reference->description;
  *layer = LAYER{};
  layer->coordref = reference;
  layer->layer_id = row.layer_id;
  cut_copy(layer->description, sizeof layer->description,
           row.text_or_empty(F::kDescription, row.description));
  // The order is minx, miny, maxx, maxy, the same in which the columns are bound into the row's
  // envelope.
  layer->extent = {row.envelope[0], row.envelope[1], row.envelope[2], row.envelope[3]};
  layer->layer_flags = row.eflags;
  cut_copy(layer->database_name, sizeof layer->database_name, row.text_or_empty(F::kDatabase, row.database));
  cut_copy(layer->table_owner, sizeof layer->table_owner, row.text_or_empty(F::kOwner, row.owner));
  cut_copy(layer->table_name, sizeof layer->table_name, row.text_or_empty(F::kTable, row.table));
  cut_copy(layer->spatial_column, sizeof layer->spatial_column, row.text_or_empty(F::kColumn, row.column));
  layer->creation_date = row.cdate;
  cut_copy(layer->config_keyword, sizeof layer->config_keyword, row.text_or_empty(F::kConfig, row.config));
  layer->optimal_array_size = row.is_null(F::kArraySize) ? 0 : row.array_size;
  layer->stats_date = row.is_null(F::kStatsDate) ? 0 : row.stats_date;
  // The condition covers both cases: a null and a stored 0 each become 1, while 500 stays 500.
  layer->minimum_id = row.is_null(F::kMinimumId) || row.minimum_id == 0 ? 1 : row.minimum_id;
  layer->layer_mask = 0;
  layer->base_layer_id = 0;
  set_origin(reference, row.origin);
  reference->srid = row.srid;
  if (description != nullptr) {
    // The reference keeps at most its buffer's text, stripped of blanks,
    // tabs and newlines at both ends.
    std::string_view text = row.text_or_empty(F::kSrtext, row.srtext);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
      text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
      text.remove_suffix(1);
    // The view is not terminated where its blanks were cut off, so it is copied into a string
    // before cut_copy measures it with strlen.
    cut_copy(description, kDescriptionBuffer, std::string(text).c_str());
  }
}

// Shapes kept in the spatial type; the migrated layer drops 0x2000000.
void migrate_flags(LAYER* layer) {
  // Sets one storage bit and clears the other; the remaining flag bits pass through unchanged.
  layer->layer_flags |= VK_LAYER_STORAGE_SPATIAL_TYPE;
  layer->layer_flags &= ~VK_LAYER_STORAGE_WKB;
}

// One inverted axis is enough to make the envelope empty. A single point, with minx equal to maxx
// and miny equal to maxy, is not empty.
bool empty_envelope(const VK_ENVELOPE& e) { return e.minx > e.maxx || e.miny > e.maxy; }

// The record's envelope grown by the extent of the layer's shapes. The
// extent is read from the layer's own table (the layer is not in LAYERS
// yet); a failure of that read leaves the envelope as it is.
void migrate_envelope(db_connection* connection, LAYER* layer) {
  VK_ENVELOPE extent{};
  // The call wants somewhere to put the z range, but the record's envelope has x and y only, so
  // these two values are dropped.
  double lowest_z = 0.0, highest_z = 0.0;
  if (DB_layer_calculate_envelope(connection, layer, nullptr, 0, 0, &extent, &lowest_z, &highest_z) != 0)
    return;
  // A layer without shapes has nothing to add, and the stored envelope stays.
  if (empty_envelope(extent)) return;
  VK_ENVELOPE& e = layer->extent;
  // An empty envelope has to be replaced, not merged. Merging x from 1 to 0 with an extent of 5 to
  // 9 would give 1 to 9 and keep the meaningless 1.
  if (empty_envelope(e)) {
    e = extent;
    return;
  }
  // Each side moves outwards only: x from 0 to 10 with shapes from 5 to 20 becomes 0 to 20.
  if (extent.minx < e.minx) e.minx = extent.minx;
  if (extent.miny < e.miny) e.miny = extent.miny;
  if (extent.maxx > e.maxx) e.maxx = extent.maxx;
  if (extent.maxy > e.maxy) e.maxy = extent.maxy;
}

// A text parameter of at most size characters; NULL when empty and
// null_when_empty.
struct TextParam {
  // The statement is given the addresses of both members, so the object has to stay alive and
  // unmoved until the execution is over.
  std::string value;
  SQLLEN indicator = SQL_NTS;
};

}  // namespace

// Inserts one row into LAYERS and into no other table; the srid must therefore refer to a
// reference that is stored elsewhere. An existing layer gives VK_LAYER_EXISTS, other database
// failures VK_DBMS_ERROR. Nothing here commits, but a failed bind or execution rolls back.
int S_insert_layers_def_only(db_connection* connection, const LAYER* layer) {
  if (connection == nullptr || layer == nullptr || layer->coordref == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  std::string_view table(layer->table_name, strnlen(layer->table_name, sizeof layer->table_name));
  while (!table.empty() && table.front() == ' ') table.remove_prefix(1);
  while (!table.empty() && table.back() == ' ') table.remove_suffix(1);
  // The trimmed view serves this test alone, which refuses a name made of blanks; the row gets the
  // name as it stands in the record.
  if (table.empty()) return vak::VK_INVALID_LAYERNAME;

  char layers[228] = {};
  db_layers_name(connection, layers);
  // The marks are filled by position, so the bind calls below must keep the order of this column
  // list. A column added here needs its bind at the same place.
  const std::string sql =
      std::string("INSERT INTO ") + layers +
      " (layer_id,description,       database_name,owner,table_name,spatial_column,       "
      "eflags,layer_mask,minx,miny,maxx,maxy,       "
      "cdate,layer_config,optimal_array_size,stats_date,minimum_id,       "
      "srid,base_layer_id)        VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  // Only the description and the keyword become NULL when empty; the names are written as empty
  // strings.
  auto text = [](const char* field, std::size_t size, bool null_when_empty) {
    TextParam p;
    p.value.assign(field, strnlen(field, size));
    if (null_when_empty && p.value.empty()) p.indicator = SQL_NULL_DATA;
    return p;
  };
  TextParam description = text(layer->description, sizeof layer->description, true);
  TextParam database = text(layer->database_name, sizeof layer->database_name, false);
  TextParam owner = text(layer->table_owner, sizeof layer->table_owner, false);
  TextParam name = text(layer->table_name, sizeof layer->table_name, false);
  TextParam column = text(layer->spatial_column, sizeof layer->spatial_column, false);
  TextParam config = text(layer->config_keyword, sizeof layer->config_keyword, true);
  // The layer is const while binding takes writable addresses, hence the local copies. stats_date
  // starts at 0 whatever the record holds, so a new row counts as having no statistics date.
  int32_t id = layer->layer_id, eflags = layer->layer_flags, mask = layer->layer_mask,
          cdate = layer->creation_date, array_size = layer->optimal_array_size, stats_date = 0,
          minimum_id = layer->minimum_id, srid = layer->coordref->srid, base = layer->base_layer_id;
  double envelope[4] = {layer->extent.minx, layer->extent.miny, layer->extent.maxx, layer->extent.maxy};

  Statement statement(connection);
  auto bind_int = [&](int32_t* v) {
    return db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, v, 0, nullptr);
  };
  // The parameter is taken by reference because its address is bound; a copy would be gone before
  // the execution reads it. The length counts the terminator too.
  auto bind_text = [&](TextParam& p, SQLULEN size) {
    return db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, size, p.value.data(),
                              static_cast<SQLLEN>(p.value.size() + 1), &p.indicator);
  };
  auto bind_double = [&](double* v) {
    return db_cli_bind_by_pos(&statement, SQL_C_DOUBLE, SQL_DOUBLE, 0, v, 0, nullptr);
  };
  // r carries the first failure through the chain: every later bind and the execution are then
  // skipped, and the common error path below handles it.
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r == 0) r = bind_int(&id);
  if (r == 0) r = bind_text(description, 64);
  if (r == 0) r = bind_text(database, 32);
  if (r == 0) r = bind_text(owner, 32);
  if (r == 0) r = bind_text(name, 160);
  if (r == 0) r = bind_text(column, 32);
  if (r == 0) r = bind_int(&eflags);
  if (r == 0) r = bind_int(&mask);
  for (double& v : envelope)
    if (r == 0) r = bind_double(&v);
  if (r == 0) r = bind_int(&cdate);
  if (r == 0) r = bind_text(config, 32);
  if (r == 0) r = bind_int(&array_size);
  if (r == 0) r = bind_int(&stats_date);
  if (r == 0) r = bind_int(&minimum_id);
  if (r == 0) r = bind_int(&srid);
  if (r == 0) r = bind_int(&base);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) return 0;

  // Every row inserted so far in this transaction goes with the failure.
  db_diag diag = db_get_diag_rec(connection, &statement.cli.hstmt, r);
  // When the handle has no diagnostic record, the state, message and native code kept by the
  // statement itself are used instead, so that the duplicate test below still has a state to look
  // at.
  if (diag.sqlstate[0] == '\0') {
    std::memcpy(diag.sqlstate, statement.cli.sqlstate, sizeof diag.sqlstate);
    std::strncpy(diag.message, statement.cli.message, sizeof diag.message - 1);
    diag.native = statement.cli.native;
  }
  // Must follow the reading of the diagnostics, since running another statement on the connection
  // may replace them.
  db_rollback_ddlsql(connection);
  // Both states mean that a key is already taken. This is reported by the return code alone,
  // without a message or a recorded database error.
  if (std::strcmp(diag.sqlstate, sqlstate::kIntegrityConstraintViolation) == 0 ||
      std::strcmp(diag.sqlstate, sqlstate::kUniqueViolation) == 0)
    return vak::VK_LAYER_EXISTS;
  VKS_message(vak::MsgLevel::kError, "S_insert_layers_def_only() Execute error (%d).", r);
  db_record_dbms_error(connection, diag);
  return vak::VK_DBMS_ERROR;
}

// Copies the current database's layers one at a time: fetch, convert, adjust the flags, grow the
// envelope, insert. A missing older table is no error and gives 0. The first failed insert ends
// the run, and the function makes no commit of its own, so that remains with the caller.
int DB_layers_table_migrate(db_connection* connection, const char* old_table) {
  if (connection == nullptr || old_table == nullptr) return vak::VK_INVALID_POINTER;
  char old_name[300] = {};
  if (const int r = db_table_sql_name(connection, old_table, old_name, sizeof old_name); r != 0) return r;
  {
    // The older table is there when its layer ids can be selected.
    Statement probe(connection);
    const std::string sql = std::string("select layer_id from ") + old_name;
    // Only an absent table means that there is nothing to migrate. Other prepare errors become
    // VK_FAILURE, so that a broken connection is not taken for a finished migration. The block's
    // end releases the probe before the real select starts.
    if (const int r = db_cli_prepare(&probe, sql.c_str()); r != 0)
      return r == vak::VK_TABLE_NOEXIST ? 0 : vak::VK_FAILURE;
  }
  char geometry_columns[228] = {}, spatial_references[228] = {}, database[kDbNameTextSize] = {};
  db_geometry_columns_name(connection, geometry_columns);
  db_spatial_references_name(connection, spatial_references);
  DB_database_get_current(connection, database);
  // The columns must stand in the order of kOldColumns, which binds them by position. The joins
  // are inner ones: a layer without a matching geometry_columns row, or whose srid is not in the
  // references, is not copied.
  const std::string sql =
      std::string(
          " SELECT layer_id,l.description, minx,miny,maxx,maxy,eflags, l.f_table_catalog,"
          "l.f_table_schema,l.f_table_name,l.f_geometry_column, cdate,layer_config,optimal_array_size,"
          "stats_date,minimum_id, falsex,falsey,xyunits,falsez,zunits,falsem,munits,srtext,s.srid FROM ") +
      old_name + " l, " + geometry_columns + " g, " + spatial_references +
      " s WHERE l.f_table_catalog = g.f_table_catalog and       l.f_table_schema = g.f_table_schema  and "
      "      l.f_table_name = g.f_table_name and       l.f_geometry_column = g.f_geometry_column and "
      "      l.f_table_catalog = ? and g.srid = s.srid";

  Statement statement(connection);
  if (const int r = db_cli_prepare(&statement, sql.c_str()); r != 0) {
    db_cli_error_to_instance(connection, &statement.cli);
    return r;
  }
  SQLLEN database_length = SQL_NTS;
  auto row = std::make_unique<LayerRow>();
  // The row is bound once and refilled by each fetch, so it must outlive the statement's use. The
  // one parameter limits the select to the current database.
  if (db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, 32, database, 0, &database_length) != 0 ||
      bind_layer_fields(&statement, row.get(), kOldColumns) != 0) {
    db_cli_error_to_instance(connection, &statement.cli);
    return vak::VK_DBMS_ERROR;
  }
  // One record serves all rows; row_to_record resets it each time, so no value carries over from
  // the previous layer.
  OwnedLayer record;
  if (!record.ok()) return vak::VK_OUT_OF_SVMEM;
  int r = db_cli_execute_stmt(&statement, 1);
  while (r == 0) {
    r = db_cli_fetch(&statement);
    if (r != 0) break;
    row_to_record(*row, &record.layer);
    // Runs before the envelope is calculated, so that the calculation sees the layer with its new
    // storage flags, the same ones the insert then writes.
    migrate_flags(&record.layer);
    migrate_envelope(connection, &record.layer);
    if (const int inserted = S_insert_layers_def_only(connection, &record.layer); inserted != 0)
      return inserted;
  }
  // Running out of rows is the normal end of the loop, also when there was no row at all; any
  // other code comes from the execution or a fetch.
  if (r == vak::VK_FINISHED) return 0;
  VKS_print_debug(stderr, "DB_layers_table_migrate ODBC Execute/Fetch error (%s).\n", statement.cli.sqlstate);
  return vak::VK_DBMS_ERROR;
}
