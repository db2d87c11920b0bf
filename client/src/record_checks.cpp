// Record helpers the tools share: layer and raster column records cleared
// and checked, column definitions copied, the DBMS id of a connection.
#include "client/record_checks.h"

#include <cstdlib>
#include <cstring>

#include "geometry/coordref.h"
#include "svrsys/status.h"

namespace {

constexpr int kLayerNotInitialized = vak::VK_INVALID_LAYERINFO_OBJECT;
constexpr int kRasterColumnNotInitialized = vak::VK_INVALID_RASCOLINFO_OBJECT;

// The array reference lets the compiler deduce N, so the search stops at the field's own end. In a
// field of 32 bytes, 31 characters and a zero pass, while 32 nonzero bytes fail.
template <size_t N>
bool ends_inside(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}

// A record without a coordinate reference is acceptable; one that is present must still be active.
bool live_or_none(const FgCoordRef* ref) { return ref == nullptr || FgsCoordRefIsActive(ref) != 0; }

}  // namespace

int VKS_initialize_layerinfo(LAYER* layer) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  // The reference pointer is read before the wipe and put back after it, so it must already hold
  // null or a real reference when this is called. A record fresh from the stack would keep a
  // garbage pointer.
  FgCoordRef* kept = layer->coordref;
  *layer = LAYER{};
  layer->coordref = kept;
  layer->minimum_id = 1;
  return 0;
}

// Checks only that the six texts end inside their fields and that the reference is absent or
// active. Ids, flags and the contents of the names are not judged.
int VKS_layer_info_ok(const LAYER* layer) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  const bool texts = ends_inside(layer->description) && ends_inside(layer->database_name) &&
                     ends_inside(layer->table_owner) && ends_inside(layer->table_name) &&
                     ends_inside(layer->spatial_column) && ends_inside(layer->config_keyword);
  return texts && live_or_none(layer->coordref) ? 0 : kLayerNotInitialized;
}

int VKS_initialize_rascolinfo(RASTERCOLUMN* column) {
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  // As with a layer, the reference outlives the wipe and must be set, at least to null,
  // beforehand.
  FgCoordRef* kept = column->coordref;
  *column = RASTERCOLUMN{};
  column->coordref = kept;
  column->minimum_raster_id = 1;
  return 0;
}

int VKS_rastercolumn_info_ok(const RASTERCOLUMN* column) {
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  const bool texts = ends_inside(column->description) && ends_inside(column->database_name) &&
                     ends_inside(column->table_owner) && ends_inside(column->table_name) &&
                     ends_inside(column->raster_column) && ends_inside(column->config_keyword);
  return texts && live_or_none(column->coordref) ? 0 : kRasterColumnNotInitialized;
}

// On success the caller owns the block. A count below 1 or a failed allocation leaves *copy null,
// but a null argument returns before *copy is touched.
int VKS_column_def_duplicate(int16_t count, const COLUMN_DEF* columns, COLUMN_DEF** copy) {
  if (columns == nullptr || copy == nullptr) return vak::VK_INVALID_POINTER;
  *copy = nullptr;
  if (count < 1) return vak::VK_INVALID_PARAM_VALUE;
  // One malloc'd block, as VK_table_describe hands out, so that
  // VK_table_free_descriptions releases either.
  auto* block = static_cast<COLUMN_DEF*>(std::malloc(sizeof(COLUMN_DEF) * static_cast<size_t>(count)));
  if (block == nullptr) return vak::VK_OUT_OF_CLMEM;
  for (int16_t i = 0; i < count; ++i) block[i] = columns[i];
  *copy = block;
  return 0;
}

int VKS_get_dbms_id(VK_CONNECTION* connection, int32_t* dbms_id) {
  if (connection == nullptr || dbms_id == nullptr) return vak::VK_INVALID_POINTER;
  // Read into locals first, so the caller's value changes only on success; the properties are
  // dropped.
  int32_t id = 0;
  int32_t properties = 0;
  if (const int rc = VK_connection_get_dbms_info(connection, &id, &properties); rc != 0) return rc;
  *dbms_id = id;
  return 0;
}
