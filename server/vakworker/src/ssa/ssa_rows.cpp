// The client's rows to an adapter (SsaExecute in direction 2): one
// out-of-band row per request, or a stream buffer of rows.
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/edits.h"
#include "vakworker/ssa.h"
#include "vakworker/streams.h"

namespace {

void count_passed(server_stream* s) {
  server_handle* h = s->owner;
  if (h == nullptr || h->pinfo == nullptr) return;
  h->pinfo->features_written += 1;
  if (h->shm != nullptr) SM_pinfo_update(h->shm, h->pinfo);
}

// The adapter takes the row; it gives no rows back in this direction.
int pass(server_stream* s) {
  const int rc = ssa_exec(s, &s->edit->row, 0);
  return rc == vak::VK_FINISHED ? 0 : rc;
}

}  // namespace

bool ssa_passes_writes(const server_stream* s) {
  return ssa_bound(s) && s->own_column_defs != 0 && s->edit != nullptr;
}

ROW_POINTERS* ssa_stream_row(server_stream* s) {
  return s->edit != nullptr && s->own_column_defs != 0 ? &s->edit->row : &s->row;
}

int ssa_write_row_in(server_stream* s) {
  const int rc = ssa_exec(s, &s->edit->row, 0);
  return rc == vak::VK_FINISHED ? 0 : rc;
}

int ssa_write_row_next(server_stream* s) {
  stream_edit* e = s->edit;
  int rc = ssa_fetch(s, &e->row);
  if (rc == vak::VK_FINISHED) return rc;
  // The adapter's shapes are judged as the client's would be: it gave
  // points, compressed since; the write takes them checked and whole.
  for (int16_t i = 0; rc == 0 && i < e->column_count; ++i) {
    if (e->columns[i].type != VK_SHAPE || e->row.indicators[i] != VK_IND_VALUE) continue;
    rc = received_shape_check(static_cast<COMPRESSED_FEATURE*>(e->row.values[i]));
  }
  if (rc != 0) s->xerr.code = rc;
  return rc;
}

bool ssa_is_row_sink(const server_stream* s) {
  return ssa_bound(s) && s->own_column_defs == 0 && s->adapter->direction == 2 && s->edit != nullptr;
}

int ssa_row_execute(CHANL_IO* ch, server_stream* s) {
  if (!ssa_is_row_sink(s)) return vak::VK_QUERYINFO_NOT_PREPARED;
  int32_t has_blobs = 0;
  int rc = out_of_band_row_read(ch, s, &has_blobs);
  if (rc == 0) rc = pass(s);
  if (has_blobs > 0) row_blobs_free(s);
  if (rc == 0) count_passed(s);
  return rc;
}

namespace vak::worker::streaming {

int ssa_buffer_execute(CHANL_IO* ch, server_stream* s) {
  // The pending code goes first; a client that reads one other than 0 sends
  // no buffer.
  if (return_code_write(ch, s->xerr.code) != 0 || CH_flush(ch) != 0) {
    s->xerr.code = vak::VK_NET_FAILURE;
    return vak::VK_NET_FAILURE;
  }
  if (s->xerr.code != 0) return 0;
  SB_reset(s->stream_buffer);
  if (SB_receive_buffer(ch, s->stream_buffer) != 0) {
    s->xerr.code = vak::VK_NET_FAILURE;
    return vak::VK_NET_FAILURE;
  }
  stream_buffer_stats(s);
  if (SB_is_out_of_band(s->stream_buffer) == 1) {
    int32_t has_blobs = 0;
    int rc = out_of_band_row_read(ch, s, &has_blobs);
    if (rc != 0) {
      // A row that could not be read at all is answered; the client waits.
      if (has_blobs == -1) return_code_write(ch, rc);
      s->xerr.code = rc;
      return rc;
    }
    rc = pass(s);
    if (has_blobs != 0) row_blobs_free(s);
    if (rc != 0) {
      s->xerr.code = rc;
      return rc;
    }
    count_passed(s);
    return 0;
  }
  stream_edit* e = s->edit;
  int rc = 0;
  int failure = 0;
  while (failure == 0 && (rc = SB_get_row(s->stream_buffer, &e->row)) == 0) {
    int32_t had_blobs = 0;
    failure = buffer_row_blobs_take(ch, s, &had_blobs);
    if (failure == 0) failure = pass(s);
    row_blobs_free(s);
    if (failure == 0) count_passed(s);
  }
  if (failure != 0) {
    s->xerr.code = failure == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : failure;
    buffer_rows_drain(ch, s);
    return s->xerr.code;
  }
  if (rc != vak::VK_BUFFER_DRAINED && rc != vak::VK_FINISHED) {
    s->xerr.code = rc;
    return rc;
  }
  return 0;
}

}  // namespace vak::worker::streaming
