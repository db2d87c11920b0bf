// Reader srids: the server keeps its own spatial reference numbers; the
// geometry columns it makes carry the matching spatial_ref_sys srid, which
// vakext.vk_reader_srid finds or adds with the rights it needs.
#include "dbcatalog/reader_srid.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <strings.h>

#include "crs/coordsys.h"
#include "dbcatalog/layer_rows.h"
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

int db_reader_srid(db_connection* connection, const FgCoordRef* reference, int32_t* srid) {
  if (connection == nullptr || reference == nullptr || srid == nullptr) return vak::VK_INVALID_POINTER;
  *srid = 0;
  const char* text = reference->description;
  if (text == nullptr || text[0] == '\0' || strcasecmp(text, "UNKNOWN") == 0) return 0;
  const vak::crs::CoordSysPtr system = vak::crs::fromText(text);
  std::string wkt, proj;
  if (!system || !vak::crs::describeForReaders(system.get(), &wkt, &proj)) return 0;
  const int32_t epsg = xfm_coordsys_identify_epsg(system.get(), kReaderSridConfidence);
  int32_t server_srid = reference->srid;
  if (server_srid <= 0)
    if (const int r = db_srid_find_or_insert(connection, reference, &server_srid); r != 0) return r;
  BoundStatement statement(connection);
  int32_t found = 0;
  SQLLEN indicator = 0;
  int r = statement.prepare("SELECT vakext.vk_reader_srid(?, ?, ?, ?)");
  if (r == 0) r = statement.bind_int(epsg);
  if (r == 0) r = statement.bind_text(wkt);
  if (r == 0) r = statement.bind_text(proj);
  if (r == 0) r = statement.bind_int(server_srid);
  if (r == 0) r = statement.define_int(&found, &indicator);
  if (r == 0) r = statement.execute();
  if (r == 0) r = statement.fetch();
  if (r != 0) {
    statement.record();
    return r;
  }
  *srid = indicator == SQL_NULL_DATA ? 0 : found;
  return 0;
}

namespace {

struct ColumnNames {
  std::string owner, table, column;
};

// The layer's table owner, table and spatial column, each up to its field's
// terminator.
ColumnNames column_names(const LAYER& layer) {
  return {vak::field_text(layer.table_owner), vak::field_text(layer.table_name),
          vak::field_text(layer.spatial_column)};
}

}  // namespace

int db_get_column_srid(db_connection* connection, const LAYER* layer, int32_t* srid) {
  if (connection == nullptr || layer == nullptr || srid == nullptr) return vak::VK_INVALID_POINTER;
  const auto [owner, table, column] = column_names(*layer);
  // A geometry typmod keeps the srid in bits 8..28; -1 is none. An untyped
  // column (one whose shapes may have z or measures) keeps its srid in its
  // own check, named after it, "<column>_srid CHECK ((st_srid(column) =
  // 32633))"; another check of the column that mentions an srid says
  // nothing of the layer's.
  BoundStatement statement(connection);
  int32_t typed = 0;
  SQLLEN indicator = 0;
  int r = statement.prepare(
      "SELECT COALESCE(NULLIF(CASE WHEN a.atttypmod >= 0 THEN (a.atttypmod & 268435200) >> 8 ELSE 0 END, 0), "
      "(SELECT CAST(substring(pg_catalog.pg_get_constraintdef(co.oid) FROM 'srid\\([^)]*\\) = ([0-9]+)\\)') "
      "AS integer) FROM pg_catalog.pg_constraint co "
      "WHERE co.conrelid = a.attrelid AND co.contype = 'c' AND co.conkey = ARRAY[a.attnum] "
      "AND co.conname = a.attname || '_srid'), 0) FROM "
      "pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN "
      "pg_catalog.pg_namespace n "
      "ON n.oid = c.relnamespace WHERE n.nspname = lower(?) AND c.relname = lower(?) AND a.attname = "
      "lower(?) "
      "AND NOT a.attisdropped");
  if (r == 0) r = statement.bind_text(owner);
  if (r == 0) r = statement.bind_text(table);
  if (r == 0) r = statement.bind_text(column);
  if (r == 0) r = statement.define_int(&typed, &indicator);
  if (r == 0) r = statement.execute();
  if (r == 0) r = statement.fetch();
  if (r != 0 && r != vak::VK_FINISHED) {
    statement.record();
    return r;
  }
  *srid = r == 0 && indicator != SQL_NULL_DATA && typed > 0 ? typed : 0;
  return 0;
}

int db_get_shape_srid(db_connection* connection, db_stream* stream, const LAYER* layer, int32_t* srid) {
  (void)stream;
  if (const int r = db_get_column_srid(connection, layer, srid); r != 0 || *srid > 0) return r;
  const auto [owner, table, column] = column_names(*layer);
  // An untyped column without a check keeps the srid its rows carry (a
  // column registered over rows that other programs wrote), so that the
  // column never holds two; an empty one takes the layer's reader srid.
  if (!db_is_sql_identifier(owner) || !db_is_sql_identifier(table) || !db_is_sql_identifier(column)) return 0;
  BoundStatement rows(connection);
  int32_t carried = 0;
  SQLLEN carried_indicator = 0;
  int q = rows.prepare("SELECT st_srid(" + column + ") FROM " + owner + "." + table + " WHERE " + column +
                       " IS NOT NULL LIMIT 1");
  if (q == 0) q = rows.define_int(&carried, &carried_indicator);
  if (q == 0) q = rows.execute();
  if (q == 0) q = rows.fetch();
  if (q == 0) {
    *srid = carried_indicator == SQL_NULL_DATA ? 0 : carried;
    return 0;
  }
  // No row (or rows this user may not read: a writer without the select
  // right, a search whose query answers the refusal itself): the layer's
  // reader srid.
  if (q != vak::VK_FINISHED) DB_instance_clear_xerr(connection);
  return layer->coordref != nullptr ? db_reader_srid(connection, layer->coordref, srid) : 0;
}

namespace {

// 0, or the status of the typing of one column: a two-dimensional layer's
// column is typed with the srid, the column of a layer whose shapes may have
// z or measures becomes untyped geometry with a check of the srid (and a
// column typed earlier with the srid is made so).
int set_reader_srid(db_connection* connection, const std::string& table, const std::string& column,
                    int32_t srid, bool any_dims) {
  BoundStatement statement(connection);
  int32_t answer = 0;
  SQLLEN indicator = 0;
  int r = statement.prepare(any_dims ? "SELECT vakext.vk_set_layer_srid(?::regclass, ?, ?)"
                                     : "SELECT vakext.vk_set_reader_srid(?::regclass, ?, ?)");
  if (r == 0) r = statement.bind_text(table);
  if (r == 0) r = statement.bind_text(column);
  if (r == 0) r = statement.bind_int(srid);
  if (r == 0) r = statement.define_int(&answer, &indicator);
  if (r == 0) r = statement.execute();
  if (r == 0) r = statement.fetch();
  if (r != 0) {
    statement.record();
    if (statement.diag().sqlstate == std::string("42883"))
      VKS_message(vak::MsgLevel::kError,
                  "The extension vak of this database is older than 1.6: ALTER EXTENSION vak UPDATE");
  }
  return r;
}

int convert_layer(db_connection* connection, const LAYER& layer) {
  int32_t srid = 0;
  if (const int r = db_reader_srid(connection, layer.coordref, &srid); r != 0 || srid == 0) return r;
  const std::string owner(layer.table_owner, strnlen(layer.table_owner, sizeof layer.table_owner));
  const std::string table(layer.table_name, strnlen(layer.table_name, sizeof layer.table_name));
  const std::string column(layer.spatial_column, strnlen(layer.spatial_column, sizeof layer.spatial_column));
  const bool any_dims = (layer.layer_flags & (VK_LAYER_Z | VK_LAYER_MEASURES)) != 0;
  if (const int r = set_reader_srid(connection, owner + "." + table, column, srid, any_dims); r != 0)
    return r;
  REGISTRATION registration{};
  const std::string qualified = owner + "." + table;
  if (DB_registration_read_by_name(connection, qualified.c_str(), &registration) == 0 &&
      (registration.object_flags & VK_REG_MULTIVERSION) != 0) {
    char adds[300] = {};
    if (const int r = db_adds_table_name(connection, registration.registration_id, registration.database_name,
                                         registration.table_owner, adds);
        r != 0)
      return r;
    if (const int r = set_reader_srid(connection, adds, column, srid, any_dims); r != 0) return r;
  }
  return 0;
}

}  // namespace

int db_layers_reader_srid_upgrade(db_connection* connection, int32_t* converted, int32_t* failed) {
  if (connection == nullptr || converted == nullptr || failed == nullptr) return vak::VK_INVALID_POINTER;
  *converted = *failed = 0;
  // The listing's cursor stays open over the conversions: read the layers
  // first, then convert each in a transaction of its own.
  std::vector<std::unique_ptr<OwnedLayer>> layers;
  int r = 0;
  for (bool first = true;; first = false) {
    auto layer = std::make_unique<OwnedLayer>();
    if (!layer->ok()) return vak::VK_NO_MEMORY;
    r = first ? DB_layer_first(connection, &layer->layer) : DB_layer_next(connection, &layer->layer);
    if (r == vak::VK_FINISHED) break;
    if (r != 0 && r != vak::VK_NO_PERMISSIONS) return r;
    layers.push_back(std::move(layer));
  }
  for (const auto& owned : layers) {
    const LAYER& layer = owned->layer;
    const int c = convert_layer(connection, layer);
    if (c == 0) {
      db_commit_ddlsql(connection);
      ++*converted;
      continue;
    }
    db_rollback_ddlsql(connection);
    ++*failed;
    VKS_message(vak::MsgLevel::kError, "Layer %d (%.*s.%.*s) keeps its geometry column without an srid (%d).",
                layer.layer_id, static_cast<int>(strnlen(layer.table_owner, sizeof layer.table_owner)),
                layer.table_owner, static_cast<int>(strnlen(layer.table_name, sizeof layer.table_name)),
                layer.table_name, c);
  }
  return 0;
}

int db_reader_search_path(db_connection* connection) {
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  const char* sql =
      "DO $$ BEGIN EXECUTE pg_catalog.format('ALTER ROLE CURRENT_USER IN DATABASE %I SET search_path = %I, "
      "\"$user\"', pg_catalog.current_database(), (SELECT n.nspname FROM pg_catalog.pg_extension e JOIN "
      "pg_catalog.pg_namespace n ON n.oid = e.extnamespace WHERE e.extname = 'postgis')); END $$";
  return db_execute_ddlsql(connection, sql, DB_RECORD_ERROR, DB_COMMIT);
}
