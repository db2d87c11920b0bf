// A query's rows on their way to the client: stream buffers, out-of-band
// rows, blobs in segments, single rows by id.
//
// A blob whose first segment is the whole blob (shorter than 60000 bytes)
// travels inside the buffer when it fits; a longer one never does: the
// client asks for it with SendBlob, which sends it whole from its first
// segment. So a blob is read from the database once, in order.
#include "vakworker/fetch.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/row_state.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "dbdata/stream.h"
#include "protocol/coordref_transmission.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/query.h"
#include "vakworker/registrations.h"
#include "vakworker/ssa.h"
#include "vakworker/streams.h"

namespace {

bool logs_only(const server_stream* s) { return s->auto_log_only != 0 && s->auto_log_id != -1; }

void count_features(server_stream* s, int32_t n) {
  server_handle* h = s->owner;
  if (h == nullptr || h->pinfo == nullptr || n == 0) return;
  h->pinfo->features_read += n;
  if (h->shm != nullptr) SM_pinfo_update(h->shm, h->pinfo);
}

// Whether rows come to the stream at all: from its query, or from an
// adapter bound as the row source.
bool rows_flow(const server_stream* s) { return s->own_column_defs != 0 || ssa_is_row_source(s); }

// The next row of a query whose rows pass through a bound adapter: each
// database row goes to SSA_exec, and the buffer takes what SSA_fetch gives.
// The adapter is asked for its output before the next database row is
// fetched; at the database's end it is told the end once and emptied. A
// database row whose SSA_exec fails is dropped (the adapter's text stays in
// the stream's error record); a failure at the end ends the fill.
int filtered_row_next(server_stream* s, int32_t* fetched) {
  ssa_binding* b = s->adapter;
  for (;;) {
    if (b->output_pending != 0) {
      const int rc = ssa_fetch(s, &s->row);
      if (rc != vak::VK_FINISHED) return rc;
      b->output_pending = 0;
    }
    if (b->input_done != 0) return vak::VK_FINISHED;
    int32_t row_id = -1;
    int rc = DB_stream_fetch_row(s->stream, 1, s->row.values, s->row.indicators, s->row.extras, &row_id);
    if (rc == vak::VK_FINISHED) {
      b->input_done = 1;
      rc = ssa_exec(s, &s->row, 1);
      if (rc != 0 && rc != vak::VK_FINISHED) return rc;
      b->output_pending = 1;
      continue;
    }
    if (rc != 0) return stream_failed(s, rc);
    ++*fetched;
    rc = ssa_exec(s, &s->row, 0);
    if (rc == vak::VK_SSA_EXEC_FAILED) continue;
    if (rc != 0 && rc != vak::VK_FINISHED) return rc;
    b->output_pending = 1;
  }
}

// How often a filling buffer asks the channel whether the client waits.
constexpr int32_t kAskEvery = 16;

}  // namespace

int row_blobs_put(server_stream* s) {
  ROW_POINTERS& row = s->row;
  for (int16_t i = 0; i < row.column_count; ++i) {
    if (row.columns[i].type != VK_BLOB || row.indicators[i] != VK_IND_VALUE) continue;
    const auto* blob = static_cast<const BLOB_DATA*>(row.values[i]);
    // A blob of more than one segment waits for SendBlob.
    if (blob->size < 0 || blob->size >= VK_BLOB_SEGMENT_SIZE) return vak::VK_BUFFER_FULL;
    const int rc = SB_put_blob(blob->size, blob->data, i, SB_LAST_PIECE, s->stream_buffer);
    if (rc != 0) return rc;
  }
  return 0;
}

namespace vak::worker::streaming {

int load_buffer(CHANL_IO* channel, server_stream* s, int32_t first) {
  STREAM_BUFFER* sb = s->stream_buffer;
  // The row that did not fit into the previous buffer goes first.
  bool held = first == 0 && s->partial_blob_pending == 0 && SB_is_out_of_band(sb) != 1 && s->row_held != 0;
  SB_reset(sb);
  s->partial_blob_pending = 0;
  s->row_held = 0;
  if (first != 0) s->failure_held = 0;
  if (s->failure_held != 0) {
    // The rows before the failure went out in the last buffer; this one
    // carries the failure (its record kept in the stream's).
    const int held = s->failure_held;
    s->failure_held = 0;
    SB_set_last_buffer(sb);
    SB_set_error(sb, held);
    return held;
  }
  int status = 0;
  int32_t fetched = 0;
  // Rows put since the channel was last asked.
  int32_t unasked = kAskEvery;
  while (status == 0) {
    // Whether the client's next request is already waiting counts only once
    // the buffer holds what the fill thresholds ask for (SB_put_row): the
    // socket is asked then, and from there on once every kAskEvery rows,
    // not for every row (a poll per row cost a fifth of a large fetch).
    const bool filled = SB_get_object_count(sb) > 0 &&
                        (SB_get_bytes_used(sb) > sb->min_size || SB_get_object_count(sb) >= sb->min_objects);
    int waiting = first != 0 ? 1 : 0;
    if (first == 0 && filled && ++unasked >= kAskEvery) {
      unasked = 0;
      waiting = CH_data_waiting(channel);
    }
    if (!held && ssa_is_row_source(s)) {
      status = ssa_fetch(s, &s->row);
      if (status != 0) {
        SB_set_last_buffer(sb);
        break;
      }
      ++fetched;
    } else if (!held && ssa_is_filter(s)) {
      status = filtered_row_next(s, &fetched);
      if (status != 0) {
        SB_set_last_buffer(sb);
        break;
      }
    } else if (!held) {
      int32_t row_id = -1;
      status = DB_stream_fetch_row(s->stream, 1, s->row.values, s->row.indicators, s->row.extras, &row_id);
      if (status != 0) {
        SB_set_last_buffer(sb);
        break;
      }
      ++fetched;
      // Logged rows stay out of the buffer.
      if (row_id > 0 && logs_only(s)) continue;
      if (s->row_lock_switch != 0 && s->mode == 3) continue;
    }
    held = false;
    // An adapter's rows carry their coordinate reference ahead of them; the
    // two are refused together.
    int32_t mark = -1;
    if (ssa_bound(s)) status = ssa_coordref_put(s, &mark);
    if (status == 0) status = SB_put_row(&s->row, waiting, sb);
    if (mark >= 0 && status != 0 && status != vak::VK_ROW_BLOBS_FOLLOW) SB_unput_coordref(sb, mark);
    if (status == vak::VK_BUFFER_FULL) s->row_held = 1;
    if (status == vak::VK_ROW_BLOBS_FOLLOW) {
      status = row_blobs_put(s);
      if (status == vak::VK_BUFFER_FULL) s->partial_blob_pending = 1;
    }
  }
  count_features(s, fetched);
  if (status == vak::VK_BUFFER_FULL || status == vak::VK_ROW_OUT_OF_BAND) return 0;
  if (status != 0 && status != vak::VK_FINISHED) {
    // An adapter's failure has its own record already.
    if (!ssa_bound(s)) stream_failed(s, status);
    if (SB_get_object_count(sb) > 0 && s->partial_blob_pending == 0) {
      // The rows before the failing one go out as a buffer of their own
      // (not the last); the next buffer carries the failure.
      sb->last = 0;
      s->failure_held = status;
      VKS_message(vak::MsgLevel::kError, "load_buffer error %d after %d rows\n", status,
                  SB_get_object_count(sb));
      return 0;
    }
    SB_set_error(sb, status);
    VKS_message(vak::MsgLevel::kError, "load_buffer error %d \n", status);
  }
  return status;
}

int stream_next_buffer(CHANL_IO* channel, server_stream* s) {
  STREAM_BUFFER* sb = s->stream_buffer;
  if (!rows_flow(s) || s->row.column_count == 0) {
    // No rows to give: a last buffer with the failure as its status.
    SB_reset(sb);
    SB_set_error(sb, vak::VK_QUERYINFO_NOT_PREPARED);
  } else if (SB_is_empty(sb) == 1 && SB_is_last(sb) != 1 && SB_is_out_of_band(sb) != 1) {
    load_buffer(channel, s, 0);
  }
  stream_buffer_stats(s);
  int rc = SB_send_buffer(channel, sb);
  if (rc == 0 && SB_is_out_of_band(sb) == 1) {
    if (ssa_bound(s)) rc = ssa_coordref_write(channel, s);
    const int w = rc == 0 ? VKS_write_out_of_band_row(channel, &s->row) : 0;
    if (w == vak::VK_ROW_BLOBS_FOLLOW) {
      s->partial_blob_pending = 1;
    } else if (w != 0) {
      rc = vak::VK_NET_FAILURE;
    }
  }
  if (rc == 0) CH_flush(channel);
  if (rc != 0 || SB_is_last(sb) == 1 || sb->status != 0 || s->partial_blob_pending != 0 || !rows_flow(s)) {
    SB_reset(sb);
    // A buffer that carried a failure or the end stays the last one.
    if (rc == 0 && s->partial_blob_pending == 0 && rows_flow(s)) SB_set_last_buffer(sb);
    return rc;
  }
  return load_buffer(channel, s, 0);
}

int stream_send_blob(server_stream* s, CHANL_IO* channel, int16_t column) {
  ROW_POINTERS& row = s->row;
  if (column < 0 || column >= row.column_count || row.columns[column].type != VK_BLOB ||
      row.indicators[column] != VK_IND_VALUE)
    return 0;
  auto* blob = static_cast<BLOB_DATA*>(row.values[column]);
  int64_t total = 0;
  for (;;) {
    const int32_t length = blob->size > 0 ? blob->size : 0;
    const int32_t last = length < VK_BLOB_SEGMENT_SIZE ? 1 : 0;
    if (CH_write_blob_seg(channel, blob->data, length, last) != 0) return vak::VK_NET_FAILURE;
    total += length;
    if (last != 0) break;
    int32_t next = 0;
    const int rc = DB_stream_get_blob_segment(s->stream, column, VK_BLOB_SEGMENT_SIZE, &next, blob->data);
    if (rc != 0) {
      // The client waits for a last segment: an empty one ends the blob, and
      // the end record's flag 0 tells that it is not whole.
      stream_failed(s, rc);
      blob->size = 0;
      if (CH_write_blob_seg(channel, blob->data, 0, 1) != 0 ||
          CH_write_blob_end(channel, static_cast<int32_t>(total), 0) != 0)
        return vak::VK_NET_FAILURE;
      CH_flush(channel);
      return rc;
    }
    blob->size = next;
  }
  if (CH_write_blob_end(channel, static_cast<int32_t>(total), 1) != 0) return vak::VK_NET_FAILURE;
  return CH_flush(channel) == 0 ? 0 : vak::VK_NET_FAILURE;
}

}  // namespace vak::worker::streaming

int stream_fetch_by_id(CHANL_IO*, server_stream* s, const char* table, int32_t row_id, int16_t count,
                       char** columns) {
  server_handle* h = s->owner;
  REGISTRATION reg{};
  if (const int rc = registration_get_by_name(h, table, &reg); rc != 0) return rc;
  if ((reg.object_flags & VK_REG_HAS_LAYER) != 0) {
    LAYER* layer = nullptr;
    if (const int rc = DB_layer_get_info_by_table_name(h->db, s->stream, table, nullptr, h->user, &layer);
        rc != 0)
      return stream_failed(s, rc);
    if ((layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0) return vak::VK_LAYER_LOAD_ONLY;
  }
  char id_column[32] = {};
  if (const int rc = DB_registered_table_get_row_query_column(h->db, &reg, id_column); rc != 0)
    return operation_failed(h, rc);
  std::string where = "where " + std::string(id_column) + " = " + std::to_string(row_id);
  std::string table_text = table;
  char* tables[1] = {table_text.data()};
  VK_QUERYINFO info;
  VKS_initialize_queryinfo(&info);
  info.num_columns = count;
  info.columns = columns;
  info.construct.num_tables = 1;
  info.construct.tables = tables;
  info.construct.where_clause = where.data();
  const int setup = stream_query_setup(s, &info, nullptr, nullptr);
  s->own_column_defs = 1;
  if (setup != 0) return setup;
  // One result long per filter with the row, whatever the switch says.
  if (s->filter_count > 0) {
    s->row.extras = static_cast<int32_t*>(std::calloc(static_cast<size_t>(s->filter_count), sizeof(int32_t)));
    if (s->row.extras == nullptr) return vak::VK_OUT_OF_SVMEM;
    s->row.extra_count = s->filter_count;
  }
  int rc = DB_stream_execute_query(s->stream, s->auto_log_id, s->auto_log_only, s->row.values);
  int32_t fetched_id = -1;
  if (rc == 0) {
    rc = DB_stream_fetch_row(s->stream, 1, s->row.values, s->row.indicators, s->row.extras, &fetched_id);
    if (rc == vak::VK_FINISHED) rc = vak::VK_NO_SUCH_ROW;
  }
  if (rc != 0) {
    if (rc != vak::VK_NO_SUCH_ROW) stream_failed(s, rc);
    const db_xerr kept = s->xerr;
    stream_close(s, 0);
    s->xerr = kept;
    return rc;
  }
  count_features(s, 1);
  return 0;
}

namespace vak::worker::streaming {

int fetch_row_send(CHANL_IO* channel, server_stream* s) {
  if (logs_only(s) || (s->row_lock_switch != 0 && s->mode == 3)) return 0;
  const int rc = VKS_write_out_of_band_row(channel, &s->row);
  if (rc == vak::VK_ROW_BLOBS_FOLLOW) {
    s->partial_blob_pending = 1;
    return rc;
  }
  return rc == 0 ? 0 : vak::VK_NET_FAILURE;
}

}  // namespace vak::worker::streaming
