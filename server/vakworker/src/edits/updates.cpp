// Updates through a stream: rows under a where clause (UpdateTable), rows by
// id with the id as the last value (UpdateRow), and rows by id in an
// announced order (UpdateOrdered), one row a request or buffered.
#include <cstdio>
#include <cstring>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/row_state.h"
#include "dbcore/names.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "dbdata/stream.h"
#include "dbdata/versioned_edit.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/debug.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/edits.h"
#include "vakworker/operation.h"
#include "vakworker/raster_load.h"
#include "vakworker/registrations.h"
#include "vakworker/session.h"
#include "vakworker/ssa.h"
#include "vakworker/stream_state.h"
#include "vakworker/streams.h"

namespace {

enum class SetUp { kTable, kRow, kOrdered };

// The checks every update set-up makes, in their order. *plain is set for a
// table without a registration (UpdateTable only). A multiversion table
// leaves the stream's state locked (released again on a refusal).
int update_checks(server_stream* s, const char* table, SetUp kind, bool* plain) {
  server_handle* h = s->owner;
  *plain = false;
  s->registration = REGISTRATION{};
  if (const int rc = DB_trans_defwr_start(h->db); rc != 0)
    return stream_failed(s, rc, stream_detail::kStreamOrDatabase);
  REGISTRATION reg{};
  const int found = registration_get_by_name(h, table, &reg);
  if (found == vak::VK_TABLE_NOTREGISTERED && kind == SetUp::kTable) {
    server_error_clear(h);
    *plain = true;
    return 0;
  }
  if (found != 0) return found;
  s->registration = reg;
  if (kind == SetUp::kTable && (reg.object_flags & VK_REG_VIEW) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
  const int32_t needed = kind == SetUp::kTable ? VK_PRIV_UPDATE : VK_PRIV_UPDATE | VK_PRIV_SELECT;
  if ((reg.privileges & needed) != needed)
    return stream_refused(s, kind == SetUp::kTable ? "the UPDATE right" : "the SELECT and UPDATE rights",
                          "table " + registration_name(reg));
  if ((reg.object_flags & VK_REG_APP_IDS_FOR_EDITS) != 0 &&
      app_id_required(h, &reg, VK_REG_APP_IDS_FOR_EDITS))
    return vak::VK_APPLICATION_ID_REQUIRED;
  if ((reg.object_flags & VK_REG_MULTIVERSION) != 0) {
    if (const int rc = edit_state_check(s); rc != 0) return rc;
    const int32_t more = kind == SetUp::kTable ? VK_PRIV_INSERT : VK_PRIV_INSERT | VK_PRIV_DELETE;
    if ((reg.privileges & more) != more) {
      stream_state_release(s);
      return stream_refused(s,
                            kind == SetUp::kTable ? "the INSERT right a versioned update needs"
                                                  : "the INSERT and DELETE rights a versioned update needs",
                            "table " + registration_name(reg));
    }
  }
  return 0;
}

// The layer of a versioned table's spatial column onto the stream (the
// table has one layer). A missing layer names the table in the stream's
// and the connection's error records.
int versioned_layer_set(server_stream* s, const char* table) {
  const int rc = DB_stream_set_layer(s->stream, table, nullptr);
  if (rc == 0) return 0;
  stream_failed(s, rc, stream_detail::kStreamOrDatabase, stream_code::kFailure);
  if (rc == vak::VK_LAYER_NOEXIST) {
    s->xerr.native = 0;
    std::snprintf(s->xerr.message, sizeof s->xerr.message, "Layer not found");
    std::snprintf(s->xerr.text, sizeof s->xerr.text, "No layer for table %s.", table);
    s->owner->xerr = s->xerr;
  }
  return rc;
}

bool versioned(const server_stream* s) {
  return s->registration.registration_id != 0 && (s->registration.object_flags & VK_REG_MULTIVERSION) != 0;
}

// The set-up of a versioned update: the columns, the stream's versioned-query
// description of the one table, and the database layer's versioned init.
// names holds count places; the by-id forms' last place takes the row-id
// column. Every failure releases the state lock.
int versioned_setup(server_stream* s, const char* table, SetUp kind, int16_t count, char** names,
                    const char* where, const int32_t* ids, int32_t k) {
  int rc = 0;
  if ((s->registration.object_flags & VK_REG_HAS_LAYER) != 0) rc = versioned_layer_set(s, table);
  if (rc == 0 && kind != SetUp::kTable)
    std::snprintf(names[count - 1], 32, "%s", s->registration.rowid_column);
  if (rc == 0) rc = stream_columns_prepare(s, table, count, names, 0);
  if (rc == 0) {
    char* tables[1] = {const_cast<char*>(table)};
    VK_SQL_CONSTRUCT construct{1, tables, kind == SetUp::kTable ? const_cast<char*>(where) : nullptr};
    rc = mv_query_build(s, &construct, nullptr, 0, 1, edit_registration_lookups(s));
    stream_failed(s, rc, stream_detail::kStreamOrDatabase);
  }
  if (rc == 0) {
    const REGISTRATION* r = &s->registration;
    switch (kind) {
      case SetUp::kTable:
        rc = DB_stream_update_state_init(s->stream, r, count, s->edit->columns, where);
        break;
      case SetUp::kRow:
        rc = DB_stream_update_row_state_init(s->stream, r, count, s->edit->columns);
        break;
      case SetUp::kOrdered:
        rc = DB_stream_update_ordered_state_init(s->stream, r, ids, k, count, s->edit->columns, &s->mv_query);
        break;
    }
    if (kind != SetUp::kTable) {
      s->mode = 2;
      DB_stream_set_operation_mode(s->stream, 2);
    }
    stream_failed(s, rc, stream_detail::kStreamOrDatabase);
  }
  if (rc != 0) {
    stream_state_release(s);
    return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  return 0;
}

int db_failure(server_stream* s, int rc) {
  if (rc == vak::VK_NO_MEMORY) return vak::VK_OUT_OF_SVMEM;
  return stream_failed(s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
}

// The by-id set-ups: the row column takes the last, empty place.
int row_update_init(server_stream* s, const char* table, int16_t count, char** names) {
  // The row column takes the last, empty place.
  std::snprintf(names[count - 1], 32, "%s", s->registration.rowid_column);
  int rc = DB_stream_init_set_row(s->stream, &s->registration, -1, count, names);
  if (rc != 0) {
    db_failure(s, rc);
    operation_update_rollback(s->owner);
    return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  rc = stream_columns_prepare(s, table, count, names, 1);
  if (rc != 0) {
    operation_update_rollback(s->owner);
    return rc;
  }
  rc = DB_stream_init_update_buffer(s->stream, s->edit->column_count, s->edit->columns);
  if (rc != 0) {
    s->xerr.code = rc;
    return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  s->mode = 2;
  DB_stream_set_operation_mode(s->stream, 2);
  return 0;
}

// One row of new values, by where clause (by_id false) or by the id in its
// last column: Auto Area lock, update, state mark. The lock is held on
// return (the caller drops it). 0 or a code (the record in the stream's).
int update_one_row(server_stream* s, bool by_id) {
  stream_edit* e = s->edit;
  server_handle* h = s->owner;
  char row_column[32] = {};
  if (by_id && s->registration.registration_id != 0 && !versioned(s)) {
    if (const int rc = DB_registered_table_get_row_query_column(h->db, &s->registration, row_column); rc != 0)
      return rc;
  }
  if (versioned(s)) {
    // The description's lineage texts are those of the stream's one table.
    int rc = DB_stream_execute_update_state(s->stream, &s->registration, &s->mv_query, e->row.indicators,
                                            e->row.values, s->auto_log_id);
    if (rc == 0) rc = edit_mark_modified(s);
    if (rc != 0) {
      db_failure(s, rc);
      operation_update_rollback(h);
      return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
    }
    return 0;
  }
  if (edit_takes_autolock(s->registration)) {
    ENVELOPE area{};
    int32_t layer_id = 0;
    int rc = 0;
    if (!by_id) {
      rc = DB_envelope_get_update(s->stream, e->row.indicators, e->row.values, &area, &layer_id);
    } else {
      int32_t id = 0;
      std::memcpy(&id, e->row.values[e->column_count - 1], sizeof id);
      VK_ENVELOPE old{};
      rc = DB_envelope_get_rows_update(s->stream, e->row.indicators, &old, 1, id, row_column, &layer_id);
      if (rc == 0) rc = DB_envelope_readjust(s->stream, e->row.indicators, e->row.values, old, &area);
    }
    if (rc != 0) {
      db_failure(s, rc);
      operation_update_rollback(h);
      return rc;
    }
    rc = edit_autolock_add(s, layer_id, area);
    if (rc != 0) return rc;
  }
  int rc = 0;
  if (!by_id) {
    rc = DB_stream_execute_update_table(s->stream, e->row.indicators, e->row.values, s->auto_log_id);
  } else {
    const int32_t has_rowid = s->registration.rowid_column[0] != '\0' ? 1 : 0;
    rc = DB_stream_execute_update_row(s->stream, e->row.indicators, e->row.values, has_rowid, row_column,
                                      s->auto_log_id);
  }
  if (rc == 0) rc = edit_mark_modified(s);
  if (rc != 0) {
    db_failure(s, rc);
    edit_autolock_drop(s);
    operation_update_rollback(h);
    return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  return 0;
}

// A table update's raster: the where clause of a plain registered table
// selects the one row whose raster it replaces in place (its bands, keeping
// its id; a mosaic or a pyramid rebuild works on it) or, when that row
// holds none, gives a new one. A where clause that selects several rows is
// refused before any tile comes: one raster is never held by two rows. A
// multiversion table's row gets a new raster in its new version; there the
// rows are those the stream's state sees, counted the same way.
int update_table_raster_read(CHANL_IO* ch, server_stream* s, raster_load_outputs* raster) {
  if (versioned(s)) {
    int32_t found = 0;
    int rc = DB_stream_update_state_count(s->stream, &s->registration, &s->mv_query, 2, &found);
    if (rc == 0 && found > 1) rc = vak::VK_UNEXPECTED_ROW;
    if (rc == 0) return vak::worker::streaming::S_read_and_insert_raster(ch, s, raster, nullptr, 0);
    if (vak::worker::streaming::raster_load_refuse(ch, rc) != 0) return vak::VK_NET_FAILURE;
    return rc;
  }
  char row_column[32] = {};
  if (s->registration.registration_id == 0 || s->stream->raster_column[0] == '\0' ||
      DB_registered_table_get_row_query_column(s->owner->db, &s->registration, row_column) != 0 ||
      !db_is_sql_identifier(row_column))
    return vak::worker::streaming::S_read_and_insert_raster(ch, s, raster, nullptr, 0);
  int32_t ids[2] = {};
  int32_t holds[2] = {};
  int32_t found = 0;
  int rc =
      DB_stream_update_raster_rows(s->stream, s->stream->raster_column, row_column, ids, holds, 2, &found);
  if (rc == 0 && found > 1) rc = vak::VK_UNEXPECTED_ROW;
  if (rc != 0) {
    // The client sends no tile for a refused raster.
    if (vak::worker::streaming::raster_load_refuse(ch, rc) != 0) return vak::VK_NET_FAILURE;
    return rc;
  }
  if (found == 0 || holds[0] == 0)
    return vak::worker::streaming::S_read_and_insert_raster(ch, s, raster, nullptr, 0);
  // The row's raster is looked up and kept as an update of it by id does.
  const int32_t mode = s->mode;
  s->mode = 2;
  rc = vak::worker::streaming::S_read_and_insert_raster(ch, s, raster, row_column, ids[0]);
  s->mode = mode;
  return rc;
}

// The raster that follows the row when its raster column has a value. By
// id the row is found by its id column, so a mosaic or a rebuild works on
// the raster the row holds; by where clause, see update_table_raster_read.
int update_raster_read(CHANL_IO* ch, server_stream* s, bool by_id, raster_load_outputs* raster) {
  stream_edit* e = s->edit;
  if (VKS_raster_present(&e->row) == 0) return 0;
  // SetRow names its row once, at the set-up.
  if (!by_id && !e->set_row_column.empty())
    return vak::worker::streaming::S_read_and_insert_raster(ch, s, raster, e->set_row_column.c_str(),
                                                            e->set_row_id);
  if (!by_id) return update_table_raster_read(ch, s, raster);
  if (e->column_count < 1) return vak::worker::streaming::S_read_and_insert_raster(ch, s, raster, nullptr, 0);
  int32_t row_id = 0;
  std::memcpy(&row_id, e->row.values[e->column_count - 1], sizeof row_id);
  return vak::worker::streaming::S_read_and_insert_raster(ch, s, raster, e->columns[e->column_count - 1].name,
                                                          row_id);
}

// A single row of new values from the channel, committed by the
// connection's commit rules. A failed row undoes its raster; a row done
// drops what its raster load hid.
int update_read_row(CHANL_IO* ch, server_stream* s, bool by_id, int32_t has_blobs);

int execute_update(CHANL_IO* ch, server_stream* s, bool by_id) {
  if (s->edit == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  int32_t has_blobs = 0;
  int rc = out_of_band_row_read(ch, s, &has_blobs);
  if (rc != 0) return rc;
  if (ssa_passes_writes(s)) {
    // The adapter's one row back is the update; none updates nothing.
    rc = ssa_write_row_in(s);
    if (rc == 0) rc = ssa_write_row_next(s);
    if (rc != 0) {
      if (has_blobs != 0) row_blobs_free(s);
      return rc == vak::VK_FINISHED ? 0 : rc;
    }
  }
  return update_read_row(ch, s, by_id, has_blobs);
}

// The decoded row of new values with its raster (read from the channel).
// A row with a raster is one transaction from the raster's first statement
// to the row's commit (raster_write_begin): a replacement, a mosaic or a
// rebuild that fails, or whose worker ends halfway, leaves the row's raster
// as it was. Inside a user transaction the row is part of it, and a failed
// row undoes what its load did.
int update_read_row(CHANL_IO* ch, server_stream* s, bool by_id, int32_t has_blobs) {
  raster_load_outputs raster;
  raster_write_unit unit;
  int rc = 0;
  if (VKS_raster_present(&s->edit->row) != 0 && (rc = raster_write_begin(s->owner, &unit)) != 0) {
    stream_failed(s, rc, stream_detail::kConnection, stream_code::kFailure);
    // The raster still comes: refused, the channel kept in step.
    if (vak::worker::streaming::raster_load_refuse(ch, rc) != 0) rc = vak::VK_NET_FAILURE;
    if (has_blobs != 0) row_blobs_free(s);
    return rc;
  }
  // Whether a failure's rollback takes all the load did.
  const bool own = unit.open;
  rc = update_raster_read(ch, s, by_id, &raster);
  if (rc != 0) {
    db_failure(s, rc);
    raster_write_end(s->owner, &unit, rc);
    operation_update_rollback(s->owner);
  } else {
    rc = update_one_row(s, by_id);
    // A raster the load made is named by the row from the row's commit on.
    if (rc == 0 && (rc = raster_load_named(s, &raster)) != 0) {
      db_failure(s, rc);
      edit_autolock_drop(s);
      raster_write_end(s->owner, &unit, rc);
      operation_update_rollback(s->owner);
    }
  }
  if (has_blobs != 0) row_blobs_free(s);
  if (rc != 0) {
    raster_write_end(s->owner, &unit, rc);
    if (own) return rc;
    if (const int undo = raster_load_undo(s, &raster, rc); undo != 0)
      VKS_print_debug(stderr, "%s transaction rollback (%d)\n",
                      by_id ? "execute_update_row" : "execute_update_table", undo);
    return rc;
  }
  if (const int done = raster_load_finish(s, &raster); done != 0) {
    VKS_print_debug(stderr, "%s transaction commit (%d)\n",
                    by_id ? "execute_update_row" : "execute_update_table", done);
    // In the row's own transaction what the load hid never stays beside
    // the new raster: the row fails whole instead.
    if (own) {
      db_failure(s, done);
      edit_autolock_drop(s);
      return raster_write_end(s->owner, &unit, done);
    }
  }
  rc = DB_trans_auto_commit_control(s->owner->db);
  rc = raster_write_end(s->owner, &unit, rc);
  if (rc == 0) edit_count_written(s, 1);
  if (rc != 0) db_failure(s, rc);
  edit_autolock_drop(s);
  return rc;
}

}  // namespace

int update_stream_init(server_stream* s, const char* table, int16_t count, const char* const* names,
                       const char* where) {
  bool plain = false;
  int rc = update_checks(s, table, SetUp::kTable, &plain);
  if (rc != 0) return rc;
  if (versioned(s))
    return versioned_setup(s, table, SetUp::kTable, count, const_cast<char**>(names), where, nullptr, 0);
  rc = DB_stream_init_update_table(s->stream, table, count, names, where);
  if (rc != 0) return db_failure(s, rc);
  rc = stream_columns_prepare(s, table, count, names, 0);
  if (rc != 0) return rc;
  rc = DB_stream_init_update_buffer(s->stream, count, s->edit->columns);
  if (rc != 0) {
    s->xerr.code = rc;
    return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  return 0;
}

int set_row_stream_init(server_stream* s, const char* table, int32_t row_id, int16_t count,
                        const char* const* names) {
  bool plain = false;
  if (const int rc = update_checks(s, table, SetUp::kRow, &plain); rc != 0) return rc;
  server_handle* h = s->owner;
  if (versioned(s)) {
    int rc = 0;
    if ((s->registration.object_flags & VK_REG_HAS_LAYER) != 0) rc = versioned_layer_set(s, table);
    if (rc == 0) rc = stream_columns_prepare(s, table, count, names, 0);
    if (rc == 0) {
      char* tables[1] = {const_cast<char*>(table)};
      VK_SQL_CONSTRUCT construct{1, tables, nullptr};
      rc = mv_query_build(s, &construct, nullptr, 0, 1, edit_registration_lookups(s));
      stream_failed(s, rc, stream_detail::kStreamOrDatabase);
    }
    if (rc == 0) {
      rc = DB_stream_set_row_state_init(s->stream, &s->registration, count, s->edit->columns, row_id);
      stream_failed(s, rc, stream_detail::kStreamOrDatabase);
    }
    if (rc != 0) {
      stream_state_release(s);
      return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
    }
    s->edit->set_row_column = s->registration.rowid_column;
    s->edit->set_row_id = row_id;
    return 0;
  }
  // A plain table: a keyed update of the row whose row column holds the id.
  char row_column[32] = {};
  int rc = DB_registered_table_get_row_query_column(h->db, &s->registration, row_column);
  if (rc == 0 && !db_is_sql_identifier(row_column)) rc = vak::VK_INVALID_IDENTIFIER;
  if (rc == 0) {
    const std::string where = std::string(row_column) + " = " + std::to_string(row_id);
    rc = DB_stream_init_update_table(s->stream, table, count, names, where.c_str());
  }
  if (rc == 0) rc = stream_columns_prepare(s, table, count, names, 0);
  if (rc == 0) {
    rc = DB_stream_init_update_buffer(s->stream, count, s->edit->columns);
    if (rc != 0) s->xerr.code = rc;
  }
  if (rc != 0) {
    db_failure(s, rc);
    operation_update_rollback(h);
    return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
  }
  s->edit->set_row_column = row_column;
  s->edit->set_row_id = row_id;
  s->mode = 2;
  DB_stream_set_operation_mode(s->stream, 2);
  return 0;
}

int update_row_stream_init(server_stream* s, const char* table, int16_t count, char** names) {
  bool plain = false;
  if (const int rc = update_checks(s, table, SetUp::kRow, &plain); rc != 0) return rc;
  if (versioned(s)) return versioned_setup(s, table, SetUp::kRow, count, names, nullptr, nullptr, 0);
  return row_update_init(s, table, count, names);
}

int update_ordered_stream_init(server_stream* s, const char* table, const int32_t* ids, int32_t k,
                               int16_t count, char** names) {
  bool plain = false;
  if (const int rc = update_checks(s, table, SetUp::kOrdered, &plain); rc != 0) return rc;
  if (versioned(s)) return versioned_setup(s, table, SetUp::kOrdered, count, names, nullptr, ids, k);
  // A plain table takes the rows in any order.
  return row_update_init(s, table, count, names);
}

int execute_update_table(CHANL_IO* ch, server_stream* s) { return execute_update(ch, s, false); }

int execute_update_row(CHANL_IO* ch, server_stream* s) { return execute_update(ch, s, true); }

namespace vak::worker::streaming {

int update_buffer_execute(CHANL_IO* ch, server_stream* s) {
  if (return_code_write(ch, s->xerr.code) != 0 || CH_flush(ch) != 0) {
    s->xerr.code = vak::VK_NET_FAILURE;
    return vak::VK_NET_FAILURE;
  }
  if (s->xerr.code != 0) return 0;
  stream_edit* e = s->edit;
  SB_reset(s->stream_buffer);
  if (SB_receive_buffer(ch, s->stream_buffer) != 0) {
    s->xerr.code = vak::VK_NET_FAILURE;
    return vak::VK_NET_FAILURE;
  }
  stream_buffer_stats(s);
  if (e == nullptr) {
    s->xerr.code = vak::VK_INVALID_PARAM_VALUE;
    return s->xerr.code;
  }
  if (SB_is_out_of_band(s->stream_buffer) == 1) {
    int32_t has_blobs = 0;
    int rc = out_of_band_row_read(ch, s, &has_blobs);
    if (rc != 0) {
      if (has_blobs == -1) return_code_write(ch, rc);
      s->xerr.code = rc;
      return rc;
    }
    if (ssa_passes_writes(s)) {
      rc = ssa_write_row_in(s);
      if (rc == 0) rc = ssa_write_row_next(s);
      if (rc != 0) {
        if (has_blobs != 0) row_blobs_free(s);
        if (rc == vak::VK_FINISHED) return 0;
        s->xerr.code = rc;
        return rc;
      }
    }
    if (VKS_raster_present(&e->row) != 0) {
      // Its raster follows as after an unbuffered row, then the row's code.
      rc = update_read_row(ch, s, true, has_blobs);
      if (rc == vak::VK_NET_FAILURE || buffer_raster_row_answer(ch, rc) != 0) {
        s->xerr.code = vak::VK_NET_FAILURE;
        return vak::VK_NET_FAILURE;
      }
      if (rc != 0 && s->xerr.code == 0) s->xerr.code = rc;
      return rc;
    }
    rc = update_one_row(s, true);
    if (has_blobs != 0) row_blobs_free(s);
    if (rc != 0) {
      if (s->xerr.code == 0) s->xerr.code = rc;
      return rc;
    }
    // Committed by the connection's next transaction start.
    edit_count_written(s, 1);
    edit_autolock_drop(s);
    return 0;
  }
  int rc = 0;
  // A bound adapter takes the client's shapes as they come and gives back
  // the row to write (checked), or none: the row is then passed over.
  const bool adapter = ssa_passes_writes(s);
  while ((rc = SB_get_row(s->stream_buffer, &e->row)) == 0) {
    int failure = 0;
    for (int16_t i = 0; i < e->column_count && failure == 0 && !adapter; ++i) {
      if (e->columns[i].type != VK_SHAPE || e->row.indicators[i] != VK_IND_VALUE) continue;
      failure = received_shape_check(static_cast<COMPRESSED_FEATURE*>(e->row.values[i]));
    }
    int32_t had_blobs = 0;
    const int taken = buffer_row_blobs_take(ch, s, &had_blobs);
    if (failure == 0) failure = taken == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : taken;
    if (failure == 0 && adapter) {
      failure = ssa_write_row_in(s);
      if (failure == 0) failure = ssa_write_row_next(s);
      if (failure == vak::VK_FINISHED) {
        row_blobs_free(s);
        continue;
      }
    }
    if (VKS_raster_present(&e->row) != 0) {
      // Its raster follows as after an unbuffered row, then the row's code.
      if (failure != 0) {
        row_blobs_free(s);
        if (raster_load_refuse(ch, failure) != 0) failure = vak::VK_NET_FAILURE;
      } else {
        failure = update_read_row(ch, s, true, had_blobs);
      }
      if (failure == vak::VK_NET_FAILURE || buffer_raster_row_answer(ch, failure) != 0) {
        s->xerr.code = vak::VK_NET_FAILURE;
        return vak::VK_NET_FAILURE;
      }
      if (failure != 0) {
        s->xerr.code = failure;
        buffer_rows_drain(ch, s);
        return failure;
      }
      continue;
    }
    if (failure == 0) failure = update_one_row(s, true);
    row_blobs_free(s);
    if (failure != 0) {
      if (s->xerr.code == 0) s->xerr.code = failure;
      s->xerr.code = failure;
      edit_autolock_drop(s);
      buffer_rows_drain(ch, s);
      return failure;
    }
    edit_autolock_drop(s);
    edit_count_written(s, 1);
    if (const int c = DB_trans_auto_commit_control(s->owner->db); c != 0) {
      db_failure(s, c);
      s->xerr.code = c;
      buffer_rows_drain(ch, s);
      return c;
    }
  }
  if (rc != vak::VK_BUFFER_DRAINED && rc != vak::VK_FINISHED) {
    s->xerr.code = rc;
    return rc;
  }
  return 0;
}

}  // namespace vak::worker::streaming
