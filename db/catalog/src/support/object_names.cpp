// Per-object table names qualified by the object's catalogue row.
#include <cstdio>
#include <string>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/object_names.h"
#include "dbcatalog/raster_columns.h"
#include "dbcore/names.h"

namespace {

// Builds the names of per-layer and per-raster tables: a prefix plus the id, qualified with the
// database and owner from the object's catalogue row. When that row cannot be read or the
// qualifying fails, the bare name is written instead, so the caller gets a name and no error code.
// Output buffers must hold at least kNameSize bytes.
constexpr std::size_t kNameSize = 228;

void raster_name(db_connection* connection, db_stream* stream, int32_t id, const char* prefix, char* out) {
  const std::string bare = prefix + std::to_string(id);
  RASTERCOLUMN column{};
  // A raster column the user may not select still names its tables.
  const int r = connection != nullptr ? DB_rastercolumn_get_info_by_id(connection, stream, id, &column) : -1;
  // The -1 set for a null connection fails this test and leads to the bare name, such as VAK_BND_7
  // for id 7 and the prefix VAK_BND_.
  if ((r == 0 || r == -25) &&
      db_qualify_name(column.database_name, column.table_owner, bare.c_str(), out) == 0)
    return;
  std::snprintf(out, kNameSize, "%s", bare.c_str());
}

}  // namespace

void db_s_table_name(db_connection* connection, db_stream* stream, int32_t layer_id, char* out) {
  std::string bare = "S";
  bare += std::to_string(layer_id);
  LAYER* layer = nullptr;
  // Unlike raster_name, this accepts only a result of 0; after any other the layer pointer is not
  // read and layer 7 is named plain S7.
  if (connection != nullptr && DB_layer_get_info(connection, stream, layer_id, &layer) == 0 &&
      db_qualify_name(layer->database_name, layer->table_owner, bare.c_str(), out) == 0)
    return;
  std::snprintf(out, kNameSize, "%s", bare.c_str());
}

void db_raster_table_name(db_connection* connection, db_stream* stream, int32_t id, char* out) {
  raster_name(connection, stream, id, "VAK_RAS_", out);
}

void db_band_table_name(db_connection* connection, db_stream* stream, int32_t id, char* out) {
  raster_name(connection, stream, id, "VAK_BND_", out);
}

void db_aux_table_name(db_connection* connection, db_stream* stream, int32_t id, char* out) {
  raster_name(connection, stream, id, "VAK_AUX_", out);
}

void db_block_table_name(db_connection* connection, db_stream* stream, int32_t id, char* out) {
  raster_name(connection, stream, id, "VAK_BLK_", out);
}
