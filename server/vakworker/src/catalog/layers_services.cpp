// Layer services other operations call: the extent stored when a write
// stream closes, the feature-id counters and their seeds, the column
// description of a query stream, and the database layer's callbacks.
#include <algorithm>

#include "dbcatalog/layer_rows.h"
#include "dbcatalog/layer_stats.h"
#include "dbcatalog/layers.h"
#include "dbcore/stream.h"
#include "svrsys/status.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"

namespace {

int32_t seed_from_minimum(void* user_data, int32_t) {
  const auto* layer = static_cast<const LAYER*>(user_data);
  return (layer->minimum_id > 0 ? layer->minimum_id : 1) - 1;
}

struct StreamSeed {
  server_handle* handle;
  server_stream* stream;
};

// The last feature id in use for a stream's layer: the highest in the table
// or the layer's minimum id less one, whichever is larger. A failure leaves
// the counter unseeded (the next writer tries again).
int32_t stream_fid_start_seed(void* user_data, int32_t layer_id) {
  auto* seed = static_cast<StreamSeed*>(user_data);
  server_handle* h = seed->handle;
  int32_t highest = 0;
  const int rc = layer_get_max_fid(h, layer_id, &highest);
  if (rc != 0) {
    if (seed->stream != nullptr) seed->stream->xerr = h->xerr;
    return rc;
  }
  LAYER* layer = nullptr;
  const int32_t minimum = DB_layer_get_info(h->db, nullptr, layer_id, &layer) == 0 ? layer->minimum_id : 1;
  return std::max(highest, (minimum > 0 ? minimum : 1) - 1);
}

}  // namespace

int layer_extent_update(server_handle* h, const LAYER* layer) {
  const VK_ENVELOPE& e = layer->extent;
  if (e.minx > e.maxx || e.miny > e.maxy) return 0;
  int rc = operation_update_start(h);
  if (rc != 0) return rc;
  rc = DB_sp_layers_def_update_extent(h->db, layer->layer_id, &e);
  if (rc == vak::VK_DBMS_CONNECTION_LOST) return rc;
  if (rc == 0) {
    SM_layer_touch(h->shm, layer->layer_id);
    operation_update_commit(h);
    return 0;
  }
  operation_failed(h, rc, [&] { operation_update_rollback(h); });
  return rc == vak::VK_NO_PERMISSIONS ? rc : vak::VK_DBMS_ERROR;
}

int layer_get_max_fid(server_handle* h, int32_t layer_id, int32_t* highest) {
  *highest = 0;
  const int rc = DB_layer_get_max_fid(h->db, layer_id, highest);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

int stream_set_fid_starts(server_handle* h, server_stream* stream) {
  if (stream->column_layers == nullptr) return 0;
  StreamSeed seed{h, stream};
  for (int32_t i = 0; i < stream->column_count; ++i) {
    const int32_t id = stream->column_layers[i];
    if (id <= 0) continue;
    const int rc = SM_layer_set_fid_start(h->shm, id, &stream_fid_start_seed, &seed);
    if (rc < 0) return rc;
  }
  return 0;
}

int32_t layer_fid_counter_reset(server_handle* h, int32_t layer_id) {
  const int32_t had = SM_layer_get_fid_range(h->shm, layer_id, 0);
  SM_layer_clear_fids(h->shm, layer_id);
  return had;
}

int layer_fid_start_seed_minimum(server_handle* h, const LAYER* layer) {
  return SM_layer_set_fid_start(h->shm, layer->layer_id, &seed_from_minimum, const_cast<LAYER*>(layer));
}

int32_t layer_time_last_modified_callback(void* user_data, int32_t layer_id) {
  const auto* h = static_cast<server_handle*>(user_data);
  return SM_layer_get_time_last_modified(h->shm, layer_id);
}

int32_t layer_fid_range_callback(void* user_data, int32_t layer_id, int32_t count) {
  const auto* h = static_cast<server_handle*>(user_data);
  return SM_layer_get_fid_range(h->shm, layer_id, count);
}
