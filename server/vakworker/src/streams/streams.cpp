// The connection's streams and their settings.
#include "vakworker/streams.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dbcatalog/logfiles.h"
#include "dbdata/edit.h"
#include "dbdata/stream.h"
#include "protocol/raster_buffer.h"
#include "protocol/stream_buffer.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "vakworker/edits.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"
#include "vakworker/query.h"
#include "vakworker/ssa.h"
#include "vakworker/stream_state.h"

namespace {

void clear_xerr(db_xerr* e) {
  e->code = 0;
  e->native = 0;
  e->message[0] = '\0';
  e->text[0] = '\0';
}

// An insert or update stream grows its layer's stored extent by the rows it
// wrote, once, when it is closed or freed; an update under a where clause
// (its write set-up leaves the mode alone) too, since it may move a shape
// out of the extent. Failing to read the extent is not reported; failing to
// store it is a warning (-1010): the stream goes all the same.
int store_written_extent(server_stream* s, const char* caller) {
  if ((s->mode != 1 && s->mode != 2 && s->edit == nullptr) || s->stream == nullptr || s->owner == nullptr)
    return 0;
  LAYER layer{};
  if (DB_layer_update_extent(s->stream, &layer) != 0) return 0;
  const int rc = layer_extent_update(s->owner, &layer);
  if (rc == 0) return 0;
  VKS_message(vak::MsgLevel::kWarning,
              "WARNING: %s failed to alter layer extent for %d. The layer extent remains unchanged. \n",
              caller, rc);
  if (rc == vak::VK_DBMS_ERROR) {
    const db_xerr& x = s->owner->xerr;
    VKS_message(vak::MsgLevel::kWarning, "DBMS Error in %s(): %d\n%s\n%s\n", caller, x.native, x.message,
                x.text);
  }
  return vak::VK_LAYER_EXTENT_UPDATE_FAILED;
}

// The flush of a buffered stream's writes when it is closed. A flush (or
// its commit) that fails answers the close: the rows it could not settle
// are not written, and outside a user transaction what is left of them is
// rolled back, so no later commit writes them after all. The connection's
// error record keeps the failure (the stream's is cleared by the close).
int flush_on_close(server_stream* s) {
  if (s->buffered_writes == 0 || s->stream == nullptr) return 0;
  const int rc = DB_stream_flush_buffered_inserts(s->stream);
  if (rc == 0 || s->owner == nullptr) return rc;
  server_handle* h = s->owner;
  return operation_failed(h, rc, [&] {
    if (h->xerr.code == 0) h->xerr.code = rc;
    operation_update_rollback(h);
  });
}

// Everything a stream owns, the record included. The stream is unlinked.
int stream_destroy(server_stream* s) {
  // The adapter first: its description is the row's and the write row's.
  const int rc = ssa_stream_free(s);
  stream_edit_free(s);
  stream_state_destroy(s);
  SB_free(s->stream_buffer);
  RB_free(&s->raster_buffer);
  stream_query_data_free(s);
  DB_stream_release(s->stream);
  stream_filters_free(s);
  if (s->query_log_handle != -1 && s->owner != nullptr && s->owner->db != nullptr)
    DB_log_close(s->owner->db, s->query_log_handle);
  delete s;
  return rc;
}

// The per-query data a close lets go.
void stream_query_data_clear(server_stream* s) {
  stream_query_data_free(s);
  s->row_held = 0;
  s->failure_held = 0;
  stream_edit_free(s);
  s->registration.registration_id = 0;
  clear_xerr(&s->xerr);
}

}  // namespace

server_stream* stream_find(server_handle* handle, int32_t id) {
  for (server_stream* s = handle->streams; s != nullptr; s = s->next) {
    if (s->id == id) return s;
  }
  return nullptr;
}

int stream_create(server_handle* handle, server_stream** out, int32_t xdr) {
  *out = nullptr;
  if (handle->max_streams > 0 && handle->stream_count >= handle->max_streams) return vak::VK_STREAMS_EXCEEDED;
  auto* s = new server_stream;
  s->owner = handle;
  db_stream_settings settings;
  std::snprintf(settings.name, sizeof settings.name, "%d_%d", handle->threaded != 0 ? 0 : handle->server_id,
                handle->next_stream_id);
  for (int i = 0; i < kStreamSpecSlots; ++i) settings.spec[i] = handle->stream_spec[i];
  int rc = DB_stream_init(&s->stream, handle->db, handle->user, settings);
  if (rc == 0) {
    rc = SB_init(2, handle->stream_spec[0], handle->stream_spec[1], handle->stream_spec[2], xdr,
                 &s->stream_buffer);
  }
  if (rc == 0) rc = RB_init(&s->raster_buffer, handle->stream_spec[9]);
  if (rc != 0) {
    // Not listed: the connection's MAXSTREAMS count and ids stay as they were.
    stream_destroy(s);
    return rc;
  }
  s->id = handle->next_stream_id++;
  ++handle->stream_count;
  server_stream** tail = &handle->streams;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = s;
  const int32_t default_state =
      handle->shm != nullptr ? SM_shared_info(handle->shm, SM_INFO_DEFAULT_STATE_ID) : 0;
  stream_state_init(s, default_state > 0 ? default_state : 0);
  *out = s;
  return 0;
}

int stream_free(server_handle* handle, int32_t id) {
  server_stream** link = &handle->streams;
  while (*link != nullptr && (*link)->id != id) link = &(*link)->next;
  if (*link == nullptr) return vak::VK_STREAM_NOEXIST;
  server_stream* s = *link;
  *link = s->next;
  // An adapter's closing result comes first; other streams store the
  // extent of the rows they wrote.
  const int extent_rc = store_written_extent(s, "stream_free");
  const int adapter_rc = stream_destroy(s);
  const int rc = adapter_rc != 0 ? adapter_rc : extent_rc;
  --handle->stream_count;
  return rc;
}

void stream_free_all(server_handle* handle) {
  while (handle->streams != nullptr) {
    server_stream* s = handle->streams;
    handle->streams = s->next;
    store_written_extent(s, "stream_free_all");
    stream_destroy(s);
  }
  handle->stream_count = 0;
}

int stream_close(server_stream* s, int32_t reset) {
  if (s == nullptr) return vak::VK_STREAM_NOEXIST;
  const int adapter_rc = ssa_stream_close(s);
  SB_reset(s->stream_buffer);
  RB_reset(s->raster_buffer);
  const int flush_rc = flush_on_close(s);
  const int rc = store_written_extent(s, "stream_close");
  s->tile_pending = 0;
  s->raster_tile = db_tile{};
  // The row's columns are the database stream's: the row goes first.
  stream_query_data_clear(s);
  if (s->stream != nullptr) DB_stream_close(s->stream, reset, 0);
  if (reset != 0) {
    stream_filters_free(s);
    s->search_envelope = ENVELOPE{2147483647, 2147483647, 0, 0};
    s->no_match = 0;
    s->filter_results_wanted = 0;
    s->auto_log_only = 0;
    s->buffered_writes = 0;
    s->auto_log_id = -1;
    stream_state_reset(s);
    s->row_lock_switch = 0;
  }
  s->partial_blob_pending = 0;
  if (s->query_log_handle != -1 && s->owner != nullptr && s->owner->db != nullptr)
    DB_log_close(s->owner->db, s->query_log_handle);
  s->query_log_handle = -1;
  s->own_column_defs = 0;
  s->rowid_block = 0;
  s->rowid_block_large = 0;
  s->mode = 0;
  if (adapter_rc != 0) return adapter_rc;
  return flush_rc != 0 ? flush_rc : rc;
}

int stream_spec_set(server_handle* handle, const int32_t values[kStreamSpecSlots]) {
  int32_t v[kStreamSpecSlots];
  for (int i = 0; i < kStreamSpecSlots; ++i) {
    v[i] = (values[i] == 0 && i != 8) ? handle->stream_spec[i] : values[i];
  }
  if (v[0] < 0 || v[1] < 0 || v[1] < v[0]) return vak::VK_INVALID_PARAM_VALUE;
  for (int i = 2; i < kStreamSpecSlots; ++i) {
    if (v[i] < 0) return vak::VK_INVALID_PARAM_VALUE;
  }
  for (int i = 3; i <= 7; ++i) {
    const int32_t most = i == 7 ? 0 : handle->stream_spec_max[i];
    if (v[i] > most) return vak::VK_STREAM_SPEC_EXCEEDED;
  }
  for (int i = 0; i < kStreamSpecSlots; ++i) handle->stream_spec[i] = v[i];
  return 0;
}

void stream_error_clear(server_handle* handle, server_stream* stream) {
  server_error_clear(handle);
  if (stream != nullptr) clear_xerr(&stream->xerr);
}

void stream_buffer_stats_add(SM_PINFO* pinfo, int32_t out_of_band, int32_t empty, int32_t rows,
                             int32_t bytes) {
  if (out_of_band == 1) {
    ++pinfo->partial_buffers;
    return;
  }
  if (empty == 1) return;
  ++pinfo->buffers;
  pinfo->buffered_features += rows;
  pinfo->buffered_kb += static_cast<int32_t>(bytes / 1024.0 + 0.5);
}

void stream_buffer_stats(server_stream* stream) {
  server_handle* h = stream->owner;
  if (h == nullptr || h->pinfo == nullptr || stream->stream_buffer == nullptr) return;
  const STREAM_BUFFER* sb = stream->stream_buffer;
  stream_buffer_stats_add(h->pinfo, SB_is_out_of_band(sb), SB_is_empty(sb), SB_get_object_count(sb),
                          SB_get_bytes_used(sb));
  if (h->shm != nullptr) SM_pinfo_update(h->shm, h->pinfo);
}

int stream_check_layer_in_use(const server_handle* handle, int32_t layer_id) {
  for (const server_stream* s = handle->streams; s != nullptr; s = s->next) {
    for (int32_t i = 0; s->column_layers != nullptr && i < s->column_count; ++i) {
      if (s->column_layers[i] != 0 && s->column_layers[i] == layer_id) return vak::VK_LAYER_INUSE;
    }
  }
  return 0;
}

int stream_check_table_in_use(const server_handle* handle, int32_t registration_id) {
  for (const server_stream* s = handle->streams; s != nullptr; s = s->next) {
    if (s->registration.registration_id != 0 && s->registration.registration_id == registration_id) {
      return vak::VK_TABLE_INUSE;
    }
  }
  return 0;
}
