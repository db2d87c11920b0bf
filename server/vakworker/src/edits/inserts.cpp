// Insert streams: the set-up, single rows, buffered rows, the write mode and
// the flush of a buffered stream.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dbcatalog/raster_rows.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "dbdata/stream.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/debug.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/edits.h"
#include "vakworker/operation.h"
#include "vakworker/raster_load.h"
#include "vakworker/session.h"
#include "vakworker/ssa.h"
#include "vakworker/streams.h"

namespace {

int no_memory_as_server(int rc) { return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc; }

// Commits the rows that wait for the commit interval (rows already in the
// database; see insert_load_settle). A failed commit (the rows are gone)
// becomes the pending code of the stream that put them in. 0 or -51.
int load_commit(server_handle* h) {
  int rc = 0;
  if (h->db_open != 0 && h->db != nullptr && DB_trans_load_pending(h->db) > 0) {
    rc = operation_failed(h, DB_trans_load_settle(h->db));
    if (rc != 0) {
      h->xerr.code = rc;
      if (server_stream* s = stream_find(h, h->load_stream); s != nullptr && s->xerr.code == 0)
        s->xerr = h->xerr;
    }
  }
  return rc;
}

// After a failure that ends a buffer: the rows before it that wait are
// committed; the stream's pending code stays the failure's.
void settle_kept(server_stream* s) {
  const db_xerr kept = s->xerr;
  load_commit(s->owner);
  s->xerr = kept;
}

// A failed row of a stream: the database record into the stream's (and,
// with its text, into the connection's), the code kept as the stream's
// (pending) code, the update transaction rolled back. Rows waiting for the
// commit interval are whole rows before the failing one (the roads that
// leave a row half written settle them first): they are committed, not
// rolled back.
int row_failed(server_stream* s, int rc) {
  stream_failed(s, rc, stream_detail::kStreamOrDatabase, stream_code::kFailure);
  settle_kept(s);
  operation_update_rollback(s->owner);
  if (s->xerr.message[0] != '\0') s->owner->xerr = s->xerr;
  return rc;
}

// A row refused before it reached the database (a date the road cannot
// carry, for one), after the rows gathered before it went in: failed as
// row_failed fails it, with the refusal's text (the column, the value, the
// SQLSTATE) as the stream's and the connection's extended error; sending the
// rows before it cleared the stream's record.
int row_refused(server_stream* s, int rc, const db_xerr& refusal) {
  row_failed(s, rc);
  if (refusal.code != 0) {
    s->xerr = refusal;
    s->xerr.code = rc;
    s->owner->xerr = s->xerr;
  }
  return rc;
}

// Whether the rows of the stream's next buffer may wait for the commit
// interval: rows gathered many to a statement, outside a user transaction,
// whose insert leaves nothing else to write that could fail after them (an
// auto-log's ids, the first mark of a versioned table in its state).
bool load_defers(server_stream* s, bool gather) {
  return gather && s->owner->user_trans_open == 0 && s->auto_log_id <= 0 && !edit_mark_pending(s);
}

// The Auto Area lock of the row about to be inserted (plain layers only).
int insert_autolock(server_stream* s) {
  if (!edit_takes_autolock(s->registration)) return 0;
  stream_edit* e = s->edit;
  ENVELOPE area{};
  int32_t layer_id = 0;
  int rc = DB_envelope_get_insert(s->stream, e->row.indicators, e->row.values, &area, &layer_id);
  if (rc != 0) return row_failed(s, rc);
  rc = edit_autolock_add(s, layer_id, area);
  if (rc != 0) s->xerr.code = rc;
  return rc;
}

// The stream's INSERT, prepared again after a failed row let it go, and its
// row buffer. 0 or a code.
int insert_statement_ready(server_stream* s, int32_t flag) {
  stream_edit* e = s->edit;
  if (!e->insert_prepared) {
    std::vector<const char*> names;
    for (const std::string& n : e->insert_columns) names.push_back(n.c_str());
    const REGISTRATION* reg = s->registration.registration_id != 0 ? &s->registration : nullptr;
    const bool versioned = reg != nullptr && (reg->object_flags & VK_REG_MULTIVERSION) != 0;
    const int rc = DB_stream_init_insert_table(s->stream, e->insert_table.c_str(), reg,
                                               versioned && s->state_set == 1 ? s->state.state_id : 0,
                                               static_cast<int16_t>(names.size()), names.data());
    if (rc != 0) return rc;
    e->insert_prepared = true;
  }
  return DB_stream_init_array_insert(s->stream, e->column_count, e->columns, flag);
}

// Inserts the decoded row (single-row inserts): Auto Area lock, the row's
// raster read and stored (with a channel), insert, state mark, counter,
// commit, lock dropped. A row with a raster is one transaction from the
// raster's first statement to the row's commit (raster_write_begin), so a
// failure, or the worker's end, leaves neither the row nor its raster; inside
// a user transaction a row that fails after its raster was stored takes the
// raster away again. A row stored clears its raster's unnamed mark in its
// own transaction.
int S_execute_insert_row(CHANL_IO* ch, server_stream* s, int32_t free_blobs) {
  stream_edit* e = s->edit;
  int rc = insert_statement_ready(s, 0);
  if (rc != 0) {
    if (free_blobs != 0) row_blobs_free(s);
    if (rc == vak::VK_NO_MEMORY) return vak::VK_OUT_OF_SVMEM;
    s->xerr.code = rc;
    return rc;
  }
  rc = insert_autolock(s);
  if (rc != 0) {
    if (free_blobs != 0) row_blobs_free(s);
    return rc;
  }
  raster_load_outputs raster;
  raster_write_unit unit;
  const bool with_raster = ch != nullptr && VKS_raster_present(&e->row) != 0;
  if (with_raster) {
    rc = raster_write_begin(s->owner, &unit);
    if (rc != 0) stream_failed(s, rc, stream_detail::kConnection, stream_code::kFailure);
    // The raster still comes: refused, the channel kept in step.
    if (rc != 0 && vak::worker::streaming::raster_load_refuse(ch, rc) != 0) rc = vak::VK_NET_FAILURE;
    if (rc == 0) rc = vak::worker::streaming::S_read_and_insert_raster(ch, s, &raster, nullptr, 0);
  }
  if (rc == 0) {
    rc = DB_stream_execute_insert_table(s->stream, e->row.indicators, e->row.values, 0, s->auto_log_id);
    if (rc != 0) e->insert_prepared = false;
  }
  if (free_blobs != 0) row_blobs_free(s);
  if (rc == 0) rc = edit_mark_modified(s);
  if (rc == 0) rc = raster_load_named(s, &raster);
  if (rc != 0) {
    // The row's own transaction goes whole, its raster with it.
    const bool undone = unit.open;
    raster_write_end(s->owner, &unit, rc);
    row_failed(s, rc);
    edit_autolock_drop(s);
    if (undone) return no_memory_as_server(rc);
    if (raster.rastercolumn_id > 0 && raster.raster_id > 0) {
      if (const int undo = DB_raster_def_delete(s->owner->db, raster.rastercolumn_id, raster.raster_id);
          undo != 0)
        VKS_print_debug(stderr, "S_execute_insert_row transaction rollback (%d)\n", undo);
    } else if (raster.raster_created != 0) {
      raster_load_undo(s, &raster, rc);
    }
    return no_memory_as_server(rc);
  }
  rc = DB_trans_auto_commit_control(s->owner->db);
  rc = raster_write_end(s->owner, &unit, rc);
  if (rc == 0) edit_count_written(s, 1);
  stream_failed(s, rc, stream_detail::kStreamOrDatabase, stream_code::kFailure);
  edit_autolock_drop(s);
  return rc;
}

// One row of a buffer: inserted (when ok), blobs freed, state mark; a
// failure becomes the pending code. With flush the connection's commit
// interval runs after it.
int insert_buffered_row_execute(server_stream* s, int32_t free_blobs, int32_t* ok, int32_t commit,
                                int32_t flush) {
  stream_edit* e = s->edit;
  int rc = 0;
  if (*ok != 0) {
    rc = DB_stream_execute_insert_table(s->stream, e->row.indicators, e->row.values, commit, s->auto_log_id);
    if (rc != 0) e->insert_prepared = false;
  }
  if (free_blobs != 0) row_blobs_free(s);
  if (rc == 0 && *ok != 0) rc = edit_mark_modified(s);
  if (rc == 0 && flush != 0) rc = DB_stream_flush_buffered_inserts(s->stream);
  if (rc != 0) {
    *ok = 0;
    return row_failed(s, no_memory_as_server(rc));
  }
  if (*ok != 0) edit_count_written(s, 1);
  return 0;
}

// Sends the rows gathered from a buffer: they go in many to a statement,
// the table is marked modified in the stream's state, and the rows that went
// in are counted and committed by the connection's commit rules, as each
// would be alone. A failing row (the rows before it in, the rows after it
// not) becomes the pending code and rolls back as a failed row does.
int insert_batch_send(server_stream* s) {
  if (DB_stream_insert_batch_rows(s->stream) == 0) return 0;
  int32_t inserted = 0;
  int32_t failed = -1;
  int rc = DB_stream_insert_batch_execute(s->stream, &inserted, &failed);
  if (rc != 0) s->edit->insert_prepared = false;
  int settled = 0;
  if (inserted > 0) {
    settled = edit_mark_modified(s);
    if (settled == 0) {
      edit_count_written(s, inserted);
      if (s->edit->load_defers) {
        settled = DB_trans_load_rows(s->owner->db, inserted);
      } else {
        settled = DB_trans_auto_commit_rows(s->owner->db, inserted);
      }
    }
  }
  if (rc != 0)
    VKS_print_debug(stderr, "insert_batch_send: row %d of %d gathered rows failed (%d)\n", failed,
                    inserted + 1, rc);
  if (rc == 0) rc = settled;
  return rc != 0 ? row_failed(s, no_memory_as_server(rc)) : 0;
}

// One buffered row into the gathered rows; they are sent when the
// statement is full or the commit interval is due. A row that cannot be
// added fails as it would inserted alone, after the rows before it went in.
int insert_batch_row(server_stream* s) {
  stream_edit* e = s->edit;
  if (e->load_defers) s->owner->load_stream = s->id;
  if (const int rc = DB_stream_insert_batch_add(s->stream, e->row.indicators, e->row.values, s->auto_log_id);
      rc != 0) {
    const db_xerr refusal = DB_stream_get_xerr(s->stream);
    if (const int sent = insert_batch_send(s); sent != 0) return sent;
    return row_refused(s, no_memory_as_server(rc), refusal);
  }
  // A statement never takes rows past the next commit of the interval.
  const bool due =
      e->load_defers && DB_stream_insert_batch_rows(s->stream) >= DB_trans_load_room(s->owner->db);
  return DB_stream_insert_batch_room(s->stream) > 0 && !due ? 0 : insert_batch_send(s);
}

// A row through the bound adapter: the adapter takes it, and every row it
// gives back goes in (a raster following the row goes with the first).
// No row back inserts nothing and is 0.
int adapter_row_insert(CHANL_IO* ch, server_stream* s, int32_t free_blobs) {
  int rc = ssa_write_row_in(s);
  for (bool first = true; rc == 0; first = false) {
    rc = ssa_write_row_next(s);
    if (rc == 0) rc = S_execute_insert_row(first ? ch : nullptr, s, 0);
  }
  if (free_blobs != 0) row_blobs_free(s);
  return rc == vak::VK_FINISHED ? 0 : rc;
}

// A buffered row through the bound adapter: each row it gives back is
// inserted as a buffered row. A failure is the stream's pending code.
int adapter_buffered_row_insert(server_stream* s, int32_t free_blobs, int32_t commit, int32_t flush) {
  int rc = ssa_write_row_in(s);
  while (rc == 0) {
    rc = ssa_write_row_next(s);
    int32_t ok = 1;
    if (rc == 0) rc = insert_buffered_row_execute(s, 0, &ok, commit, flush);
  }
  if (free_blobs != 0) row_blobs_free(s);
  if (rc == vak::VK_FINISHED) return 0;
  if (s->xerr.code == 0) s->xerr.code = rc;
  return rc;
}

}  // namespace

int insert_stream_init(server_stream* s, const char* table, int16_t count, const char* const* names) {
  server_handle* h = s->owner;
  s->registration = REGISTRATION{};
  REGISTRATION reg{};
  if (registration_get_by_name(h, table, &reg) == 0) s->registration = reg;
  server_error_clear(h);
  const REGISTRATION& r = s->registration;
  const bool registered = r.registration_id != 0;
  const bool versioned = registered && (r.object_flags & VK_REG_MULTIVERSION) != 0;

  // The row-id column kept by the system goes last when it is not named
  // (the database is not case sensitive).
  std::vector<const char*> columns(names, names + count);
  if (registered && (r.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0 && r.rowid_column[0] != '\0') {
    bool named = false;
    for (const char* n : columns) named = named || strcasecmp(n, r.rowid_column) == 0;
    if (!named) columns.push_back(r.rowid_column);
  }
  const auto n = static_cast<int16_t>(columns.size());

  if (registered) {
    if ((r.object_flags & VK_REG_VIEW) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
    if ((r.privileges & VK_PRIV_INSERT) == 0)
      return stream_refused(s, "the INSERT right", "table " + registration_name(r));
    if ((r.object_flags & VK_REG_APP_IDS_FOR_EDITS) != 0 && app_id_required(h, &r, VK_REG_APP_IDS_FOR_EDITS))
      return vak::VK_APPLICATION_ID_REQUIRED;
    if (versioned) {
      if (const int rc = edit_state_check(s); rc != 0) return rc;
    }
  }
  if (const int rc = DB_trans_defwr_start(h->db); rc != 0) {
    return stream_failed(s, rc, stream_detail::kConnection);
  }
  const int32_t state = versioned && s->state_set == 1 ? s->state.state_id : 0;
  int rc = DB_stream_init_insert_table(s->stream, table, registered ? &r : nullptr, state, n, columns.data());
  if (rc != 0) {
    if (rc == vak::VK_NO_MEMORY) return vak::VK_OUT_OF_SVMEM;
    return stream_failed(s, rc, stream_detail::kStreamOrDatabase);
  }
  rc = stream_columns_prepare(s, table, n, columns.data(), 0);
  if (rc != 0) return rc;
  try {
    s->edit->insert_table = table;
    s->edit->insert_columns.assign(columns.begin(), columns.end());
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  s->edit->insert_prepared = true;
  s->mode = 1;
  DB_stream_set_operation_mode(s->stream, 1);
  return 0;
}

int insert_load_settle(server_handle* h) {
  if (h->db_open == 0 || h->db == nullptr) return 0;
  int rc = 0;
  // Rows gathered from earlier buffers go in first (a failing one is the
  // stream's pending code, the rows before it stay).
  if (server_stream* s = h->load_stream != 0 ? stream_find(h, h->load_stream) : nullptr;
      s != nullptr && s->edit != nullptr && DB_stream_insert_batch_rows(s->stream) > 0)
    rc = insert_batch_send(s);
  const int committed = load_commit(h);
  h->load_stream = 0;
  return rc != 0 ? rc : committed;
}

int insert_row_execute(CHANL_IO* ch, server_stream* s) {
  if (s->edit == nullptr || s->mode != 1) return vak::VK_INVALID_PARAM_VALUE;
  // A row alone is undone by a rollback when it fails.
  insert_load_settle(s->owner);
  int32_t has_blobs = 0;
  const int rc = out_of_band_row_read(ch, s, &has_blobs);
  if (rc != 0) return rc;
  if (ssa_passes_writes(s)) return adapter_row_insert(ch, s, has_blobs);
  return S_execute_insert_row(ch, s, has_blobs);
}

namespace vak::worker::streaming {

int insert_buffer_execute(CHANL_IO* ch, server_stream* s, int32_t flush) {
  // Rows another stream gathered go in before this one's.
  if (s->owner->load_stream != 0 && s->owner->load_stream != s->id) insert_load_settle(s->owner);
  // The pending code goes first; a client that reads one other than 0 sends
  // no buffer.
  if (return_code_write(ch, s->xerr.code) != 0 || CH_flush(ch) != 0) {
    s->xerr.code = vak::VK_NET_FAILURE;
    return vak::VK_NET_FAILURE;
  }
  if (s->xerr.code != 0) return 0;
  stream_edit* e = s->edit;
  // Without a set-up there is no row to decode into: the buffer is read and
  // dropped all the same.
  int rc = 0;
  if (e != nullptr) {
    rc = insert_statement_ready(s, 1);
    if (rc == vak::VK_NO_MEMORY) rc = vak::VK_OUT_OF_SVMEM;
  } else {
    rc = vak::VK_INVALID_PARAM_VALUE;
  }
  SB_reset(s->stream_buffer);
  if (SB_receive_buffer(ch, s->stream_buffer) != 0) {
    s->xerr.code = vak::VK_NET_FAILURE;
    return vak::VK_NET_FAILURE;
  }
  stream_buffer_stats(s);
  if (rc != 0) {
    if (e != nullptr) {
      stream_failed(s, rc, stream_detail::kStreamOrDatabase);
      buffer_rows_drain(ch, s);
    }
    s->xerr.code = rc;
    return rc;
  }

  if (SB_is_out_of_band(s->stream_buffer) == 1) {
    // One row follows outside the buffer; what earlier buffers inserted is
    // settled first.
    int settle = insert_load_settle(s->owner);
    if (settle == 0) settle = DB_stream_flush_buffered_inserts(s->stream);
    stream_failed(s, settle, stream_detail::kStreamOrDatabase, stream_code::kFailure);
    int32_t has_blobs = 0;
    rc = out_of_band_row_read(ch, s, &has_blobs);
    if (rc != 0) {
      if (has_blobs == -1) return_code_write(ch, rc);
      s->xerr.code = rc;
      return rc;
    }
    if (VKS_raster_present(&e->row) != 0) {
      // Its raster follows as after an unbuffered row, then the row's code.
      int code = settle;
      if (code != 0) {
        if (has_blobs != 0) row_blobs_free(s);
        if (raster_load_refuse(ch, code) != 0) code = vak::VK_NET_FAILURE;
      } else {
        code = S_execute_insert_row(ch, s, has_blobs);
        if (code != 0 && s->xerr.code == 0) s->xerr.code = code;
      }
      if (code == vak::VK_NET_FAILURE || buffer_raster_row_answer(ch, code) != 0) {
        s->xerr.code = vak::VK_NET_FAILURE;
        return vak::VK_NET_FAILURE;
      }
      return code;
    }
    if (settle != 0) {
      if (has_blobs != 0) row_blobs_free(s);
      return settle;
    }
    if (ssa_passes_writes(s)) return adapter_buffered_row_insert(s, has_blobs, 1, 1);
    int32_t ok = 1;
    return insert_buffered_row_execute(s, has_blobs, &ok, 1, 1);
  }

  int32_t blobs_seen = 0;
  int failure = 0;
  // A bound adapter takes the client's shapes as they come; the rows it
  // gives back are checked.
  const bool adapter = ssa_passes_writes(s);
  // Rows are gathered (their blobs copied) and go in many to a statement; a
  // row that fails or a raster row sends the rows before it first.
  const bool gather = !adapter && DB_stream_insert_batch_possible(s->stream) != 0;
  // Rows that go in alone, or whose insert leaves more to write, are undone
  // by a rollback when they fail: the rows that wait are committed first.
  e->load_defers = load_defers(s, gather);
  if (!e->load_defers && insert_load_settle(s->owner) != 0 && s->xerr.code != 0) {
    buffer_rows_drain(ch, s);
    return s->xerr.code;
  }
  while (failure == 0 && (rc = SB_get_row(s->stream_buffer, &e->row)) == 0) {
    for (int16_t i = 0; i < e->column_count && failure == 0 && !adapter; ++i) {
      if (e->columns[i].type != VK_SHAPE || e->row.indicators[i] != VK_IND_VALUE) continue;
      failure = received_shape_check(static_cast<COMPRESSED_FEATURE*>(e->row.values[i]));
    }
    int32_t had_blobs = 0;
    if (failure == 0)
      failure = no_memory_as_server(buffer_row_blobs_take(ch, s, &had_blobs));
    else
      buffer_row_blobs_take(ch, s, &had_blobs);  // keeps the channel in step
    if (had_blobs != 0) blobs_seen = 1;
    const bool raster_row = VKS_raster_present(&e->row) != 0;
    if (gather && (failure != 0 || raster_row)) {
      if (const int sent = insert_batch_send(s); sent != 0) failure = sent;
    }
    // A raster row goes in alone: what waits is committed first.
    if (failure == 0 && raster_row) failure = insert_load_settle(s->owner);
    if (failure != 0) {
      row_blobs_free(s);
      s->xerr.code = failure;
      // Its raster still comes: refused, the channel kept in step.
      if (raster_row &&
          (raster_load_refuse(ch, failure) != 0 || buffer_raster_row_answer(ch, failure) != 0)) {
        s->xerr.code = vak::VK_NET_FAILURE;
        return vak::VK_NET_FAILURE;
      }
      break;
    }
    if (raster_row) {
      // The row goes in as an unbuffered one, its raster read from the
      // channel, and its code answers it.
      failure = S_execute_insert_row(ch, s, had_blobs);
      if (buffer_raster_row_answer(ch, failure) != 0) {
        s->xerr.code = vak::VK_NET_FAILURE;
        return vak::VK_NET_FAILURE;
      }
      if (failure != 0 && s->xerr.code == 0) s->xerr.code = failure;
      continue;
    }
    if (gather) {
      failure = insert_batch_row(s);
      if (had_blobs != 0) row_blobs_free(s);
      continue;
    }
    int32_t ok = 1;
    // Rows with blobs are committed after the row, not by the insert.
    if (adapter)
      failure = adapter_buffered_row_insert(s, had_blobs, blobs_seen == 0 ? 1 : 0, 0);
    else
      failure = insert_buffered_row_execute(s, had_blobs, &ok, blobs_seen == 0 ? 1 : 0, 0);
    if (failure == 0 && blobs_seen != 0) {
      if (const int c = DB_trans_auto_commit_control(s->owner->db); c != 0)
        failure = stream_failed(s, c, stream_detail::kStreamOrDatabase, stream_code::kFailure);
    }
  }
  // Rows that wait for the commit interval wait gathered too, across
  // buffers, until a statement is full (insert_batch_row), the flush, or
  // anything else the connection does (insert_load_settle).
  if (failure == 0 && gather && (flush != 0 || !e->load_defers)) failure = insert_batch_send(s);
  if (failure != 0) {
    // The rows before the failure stay, committed now as they would have
    // been one by one.
    settle_kept(s);
    buffer_rows_drain(ch, s);
    return failure;
  }
  if (rc != vak::VK_BUFFER_DRAINED && rc != vak::VK_FINISHED) {
    s->xerr.code = rc;
    settle_kept(s);
    return rc;
  }
  if (flush != 0) {
    rc = DB_stream_flush_buffered_inserts(s->stream);
    if (rc != 0) return row_failed(s, rc);
  }
  return 0;
}

}  // namespace vak::worker::streaming

int stream_write_mode_set(server_stream* s, int32_t mode) {
  s->buffered_writes = mode == 1 ? 1 : 0;
  return 0;
}

namespace vak::worker::streaming {

int stream_flush_buffered_writes(CHANL_IO* ch, server_stream* s) {
  int rc = 0;
  // What waits from inserts is committed before other writes can roll
  // back, and by the end of any flush.
  if (s->mode != 1) insert_load_settle(s->owner);
  // A write stream sends its last buffer only in buffered mode: otherwise
  // the flush carries nothing more to read.
  const bool buffers = s->buffered_writes == 1;
  if (s->mode == 2 && buffers) {
    rc = update_buffer_execute(ch, s);
  } else if (s->mode == 1 && buffers) {
    rc = insert_buffer_execute(ch, s, 1);
  } else if (ssa_is_row_sink(s)) {
    rc = ssa_buffer_execute(ch, s);
  } else {
    return s->xerr.code;
  }
  if (rc == vak::VK_NET_FAILURE) return rc;
  insert_load_settle(s->owner);
  return s->xerr.code;
}

}  // namespace vak::worker::streaming
