// The layer envelope a closing write stream leaves behind: the layer's
// stored extent grown by the running extent of the rows the stream wrote.
#include "dbcatalog/layers.h"
#include "dbcore/stream.h"
#include "dbdata/edit.h"

int DB_layer_update_extent(db_stream* stream, LAYER* out) {
  if (out == nullptr || stream == nullptr || stream->layer == nullptr || stream->layer->layer_id == 0)
    return -1;
  // The cache entry is refreshed when another connection moved the layer,
  // so the merge starts from the stored extent.
  LAYER* cached = nullptr;
  if (DB_layer_get_info(stream->connection, stream, stream->layer->layer_id, &cached) != 0 ||
      cached == nullptr)
    return -1;
  // The growth rules are the catalogue's (tested there): a layer without
  // extent takes the rows' extent; rows strictly inside, or none, leave
  // nothing to write (-1).
  const VK_ENVELOPE rows = db_stream_running_extent(stream);
  return db_layer_grow_extent(cached, &rows, out) == 0 ? 0 : -1;
}
