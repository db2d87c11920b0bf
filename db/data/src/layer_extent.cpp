// The layer envelope a closing write stream leaves behind: the layer's
// stored extent grown by the running extent of the rows the stream wrote.
#include "dbcatalog/layers.h"
#include "dbcore/stream.h"
#include "dbdata/edit.h"

namespace {

bool empty(const VK_ENVELOPE& e) { return e.minx > e.maxx || e.miny > e.maxy; }

}  // namespace

int DB_layer_update_extent(db_stream* stream, LAYER* out) {
  if (out == nullptr || stream == nullptr || stream->layer == nullptr || stream->layer->layer_id == 0) return -1;
  // The cache entry is refreshed when another connection moved the layer,
  // so the merge starts from the stored extent.
  LAYER* cached = nullptr;
  if (DB_layer_get_info(stream->connection, stream, stream->layer->layer_id, &cached) != 0 || cached == nullptr)
    return -1;
  *out = *cached;
  const VK_ENVELOPE layer = out->extent;
  const VK_ENVELOPE rows = db_stream_running_extent(stream);
  // A layer without extent takes the rows' extent as it is.
  if (empty(layer)) {
    out->extent = rows;
    return 0;
  }
  // Nothing to write when the rows lie strictly inside, or none was written.
  if (layer.minx < rows.minx && layer.miny < rows.miny && layer.maxx > rows.maxx && layer.maxy > rows.maxy)
    return -1;
  if (empty(rows)) return -1;
  out->extent.minx = layer.minx < rows.minx ? layer.minx : rows.minx;
  out->extent.miny = layer.miny < rows.miny ? layer.miny : rows.miny;
  out->extent.maxx = layer.maxx > rows.maxx ? layer.maxx : rows.maxx;
  out->extent.maxy = layer.maxy > rows.maxy ? layer.maxy : rows.maxy;
  return 0;
}
