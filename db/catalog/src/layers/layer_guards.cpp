// The guards of a layer's table: the grid check and the companion triggers,
// made through the extension's vk_guard_layer (which builds both from the
// layer's numbers, so the check's text has one author), at a layer's
// creation and by the upgrade.
#include "dbcatalog/layer_guards.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/registry.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "geometry/coordref.h"
#include "support/bound_statement.h"
#include "support/catalog_state.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

using namespace dbcatalog;

namespace {

// Guards one table of the layer; the rows beyond its grid appended.
int guard_table(db_connection* connection, const std::string& table, const LAYER& layer,
                const std::string& rowid, std::vector<db_grid_offender>* offenders) {
  // coordref is followed unchecked: db_layer_guards_make_on and db_layer_guards_make return before
  // this for a layer without one.
  const FgCoordRef& ref = *layer.coordref;
  BoundStatement statement(connection);
  char row_id[80] = {}, why[2048] = {};
  SQLLEN row_indicator = 0, why_indicator = 0;
  int r = statement.prepare(
      "SELECT row_id, why FROM vakext.vk_guard_layer(?::regclass, ?, ?, ?::float8, ?::float8, ?::float8, "
      "?::float8, ?::float8, ?::float8, ?::float8)");
  if (r == 0) r = statement.bind_text(table);
  if (r == 0) r = statement.bind_text(lower(vak::field_text(layer.spatial_column)));
  // An unknown row id column is bound as NULL rather than skipped, because the statement has ten
  // parameters in any case.
  if (r == 0) r = rowid.empty() ? statement.bind_null_text() : statement.bind_text(lower(rowid));
  // The order has to be that of the seven ::float8 marks in the statement. The values travel as
  // text and the server's casts turn them into numbers.
  for (const double value :
       {ref.falsex, ref.falsey, ref.xyunits, ref.falsez, ref.zunits, ref.falsem, ref.munits})
    if (r == 0) r = statement.bind_text(vak::number_text(value));
  if (r == 0) r = statement.define_text(row_id, sizeof row_id, &row_indicator);
  if (r == 0) r = statement.define_text(why, sizeof why, &why_indicator);
  if (r == 0) r = statement.execute();
  // Rows are fetched to the end even when there is no list to collect them. r ends as VK_FINISHED
  // when that went well, and a NULL becomes an empty text.
  while (r == 0 && (r = statement.fetch()) == 0)
    if (offenders != nullptr)
      offenders->push_back(db_grid_offender{table, row_indicator == SQL_NULL_DATA ? "" : row_id,
                                            why_indicator == SQL_NULL_DATA ? "" : why});
  if (r == vak::VK_FINISHED) return 0;
  statement.record();
  // 42883 is PostgreSQL's code for a function that does not exist with these arguments.
  if (statement.diag().sqlstate == std::string("42883"))
    VKS_message(vak::MsgLevel::kError,
                "The extension vak of this database is older than 1.7: ALTER EXTENSION vak UPDATE");
  return r;
}

// Takes the guards off one table of the layer.
int unguard_table(db_connection* connection, const std::string& table, const LAYER& layer) {
  BoundStatement statement(connection);
  // A table dropped already has nothing to take off, nor has one of a
  // database whose extension never made the guards (42883).
  int r = statement.prepare("SELECT vakext.vk_unguard_layer(to_regclass(?), ?)");
  // to_regclass gives NULL for a table that is not there, where the ::regclass cast of guard_table
  // would raise an error.
  if (r == 0) r = statement.bind_text(table);
  if (r == 0) r = statement.bind_text(lower(vak::field_text(layer.spatial_column)));
  if (r == 0) r = statement.execute();
  if (r == 0 || statement.diag().sqlstate == std::string("42883")) return 0;
  statement.record();
  return r;
}

}  // namespace

// Guards a table the caller names, which need not be the layer's own, with the layer's numbers.
// Rows beyond the grid are not reported, as no list is passed on.
int db_layer_guards_make_on(db_connection* connection, const LAYER* layer, const char* table,
                            const char* rowid) {
  if (connection == nullptr || layer == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  // A view has no rows of its own to guard, and without a coordinate reference there are no
  // numbers to build the check from; both count as done, with 0.
  if (layer->coordref == nullptr || (layer->layer_flags & VK_LAYER_ON_VIEW) != 0) return 0;
  return guard_table(connection, table, *layer, rowid != nullptr ? rowid : "", nullptr);
}

int db_layer_guards_drop(db_connection* connection, const LAYER* layer) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  if ((layer->layer_flags & VK_LAYER_ON_VIEW) != 0) return 0;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  if (const int r = unguard_table(connection, table, *layer); r != 0) return r;
  REGISTRATION registration{};
  const std::string qualified =
      vak::field_text(layer->table_owner) + "." + vak::field_text(layer->table_name);
  // Only a multiversion registration has an adds table to go on with. For others, or when the
  // registration cannot be read, the work ends with the layer's own table.
  if (DB_registration_read_by_name(connection, qualified.c_str(), &registration) != 0 ||
      (registration.object_flags & VK_REG_MULTIVERSION) == 0)
    return 0;
  char adds[300] = {};
  if (const int r = db_adds_table_name(connection, registration.registration_id, registration.database_name,
                                       registration.table_owner, adds);
      r != 0)
    return r;
  return unguard_table(connection, adds, *layer);
}

// PostgreSQL keeps 63 bytes of a name: 58 of the column plus the 5 of _grid just fit. The column
// Shape gives shape_grid.
std::string db_grid_check_name(const std::string& spatial_column) {
  return lower(spatial_column).substr(0, 58) + "_grid";
}

// Guards the layer's own table first and then, for a multiversion registration, its adds table
// with the same row id column. It does not commit or roll back itself; db_layers_guards_upgrade
// does so after each call.
int db_layer_guards_make(db_connection* connection, const LAYER* layer, const REGISTRATION* registration,
                         std::vector<db_grid_offender>* offenders) {
  if (connection == nullptr || layer == nullptr) return vak::VK_INVALID_POINTER;
  if (layer->coordref == nullptr || (layer->layer_flags & VK_LAYER_ON_VIEW) != 0) return 0;
  char table[300] = {};
  if (const int r = db_layer_table_name(layer, table); r != 0) return r;
  const std::string rowid =
      registration != nullptr ? vak::field_text(registration->rowid_column) : std::string();
  // Offenders of both tables go into one list, told apart by their table member.
  if (const int r = guard_table(connection, table, *layer, rowid, offenders); r != 0) return r;
  if (registration == nullptr || (registration->object_flags & VK_REG_MULTIVERSION) == 0) return 0;
  char adds[300] = {};
  if (const int r = db_adds_table_name(connection, registration->registration_id, registration->database_name,
                                       registration->table_owner, adds);
      r != 0)
    return r;
  return guard_table(connection, adds, *layer, rowid, offenders);
}

// Works in two passes: it reads the list of layers, then guards them one at a time. A layer that
// fails is counted and logged and does not stop the rest, so a return value of 0 does not mean
// that all were guarded; *failed tells.
int db_layers_guards_upgrade(db_connection* connection, int32_t* guarded, int32_t* failed,
                             int32_t* offending) {
  if (connection == nullptr || guarded == nullptr || failed == nullptr || offending == nullptr)
    return vak::VK_INVALID_POINTER;
  *guarded = *failed = *offending = 0;
  // The listing's cursor stays open over the guarding: read the layers
  // first, then guard each in a transaction of its own.
  std::vector<std::unique_ptr<OwnedLayer>> layers;
  for (bool first = true;; first = false) {
    auto layer = std::make_unique<OwnedLayer>();
    if (!layer->ok()) return vak::VK_NO_MEMORY;
    const int r =
        first ? DB_layer_first(connection, &layer->layer) : DB_layer_next(connection, &layer->layer);
    if (r == vak::VK_FINISHED) break;
    // A layer reported with VK_NO_PERMISSIONS is kept in the list as well. Any other error ends
    // the upgrade before a single table is touched.
    if (r != 0 && r != vak::VK_NO_PERMISSIONS) return r;
    layers.push_back(std::move(layer));
  }
  for (const auto& owned : layers) {
    const LAYER& layer = owned->layer;
    const std::string qualified =
        vak::field_text(layer.table_owner) + "." + vak::field_text(layer.table_name);
    REGISTRATION registration{};
    // A layer whose registration cannot be read is still guarded, with its own table alone and no
    // row id column.
    const bool registered = DB_registration_read_by_name(connection, qualified.c_str(), &registration) == 0;
    std::vector<db_grid_offender> rows;
    if (const int r = db_layer_guards_make(connection, &layer, registered ? &registration : nullptr, &rows);
        r != 0) {
      // Takes back what was done for this layer, such as a guarded base table whose adds table
      // then failed. Layers before it have had their commit already.
      db_rollback_ddlsql(connection);
      ++*failed;
      VKS_message(vak::MsgLevel::kError,
                  "Layer %d (%s) was not given its grid check and companion triggers (%d).", layer.layer_id,
                  qualified.c_str(), r);
      continue;
    }
    db_commit_ddlsql(connection);
    // A layer with offending rows counts as guarded too: *offending counts rows, not layers.
    ++*guarded;
    if (rows.empty()) continue;
    *offending += static_cast<int32_t>(rows.size());
    const std::string check = db_grid_check_name(vak::field_text(layer.spatial_column));
    for (const db_grid_offender& row : rows)
      VKS_message(vak::MsgLevel::kWarning, "Layer %d: row %s of %s lies beyond the layer's grid: %s.",
                  layer.layer_id, row.row_id.c_str(), row.table.c_str(), row.why.c_str());
    VKS_message(vak::MsgLevel::kWarning,
                "Layer %d (%s): the check %s refuses such rows from now on, but stays NOT VALID while these "
                "rows are there (the server cannot read them): move them into the grid or delete them, then "
                "ALTER TABLE %s VALIDATE CONSTRAINT %s.",
                layer.layer_id, qualified.c_str(), check.c_str(), qualified.c_str(), check.c_str());
  }
  return 0;
}
