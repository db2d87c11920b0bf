// The loader's part of the export-file handle: the target layer and the
// connection it is given, and the release of what it attached through the
// client library.
#include "client/connection.h"
#include "client/layer_calls.h"
#include "client/raster_calls.h"
#include "client/raster_import.h"
#include "export/target.h"
#include "svrsys/status.h"

int VK_vakxfile_set_layer(vakxfile* h, const LAYER* layer) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  // The layer's copy takes the handle's coordinate reference as its own.
  h->layer.coordref = h->coordref;
  if (const int rc = VK_layerinfo_duplicate(layer, &h->layer); rc != 0) return rc;
  h->coordref = h->layer.coordref;
  h->has_layer = 1;
  return 0;
}

int VK_vakxfile_set_connection(vakxfile* h, VK_CONNECTION* conn) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (conn == nullptr) return 0;
  h->connection = conn;
  int32_t id = -1, properties = 0;
  h->dbms_id = VK_connection_get_dbms_info(conn, &id, &properties) == 0 ? id : -1;
  return 0;
}

void VKX_release_attached(vakxfile* h) {
  if (h == nullptr) return;
  if (h->rasterattr != nullptr) VK_rasterattr_clear_import(h->rasterattr);
  if (h->bands != nullptr)
    for (int32_t i = 0; i < h->band_capacity; ++i) VK_rasbandinfo_clear_bin_function(h->bands[i]);
}
