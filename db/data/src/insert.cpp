// Insert streams: one prepared INSERT per stream, its row buffer bound once,
// one copy and one execute per row; the running extent grows by every shape
// inserted and the row ids go to the auto-log file.
#include <sqlext.h>

#include <cstring>
#include <string>

#include "dbcatalog/layer_rows.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/reader_srid.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "edit_state.h"
#include "insert_batch.h"
#include "protocol/compressed_feature.h"
#include "stream_data.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "versioned_source.h"

int DB_stream_init_insert_table(db_stream* stream, const char* table, const REGISTRATION* registration,
                                int32_t state_id, int16_t column_count, const char* const* column_names) {
  if (stream == nullptr || stream->data == nullptr || table == nullptr || column_count <= 0 ||
      column_names == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  // A multiversion table takes new rows only in a state, into its adds
  // table; a state id means nothing for any other table.
  const bool multiversion =
      registration != nullptr && (registration->object_flags & VK_REG_MULTIVERSION) != 0;
  if (multiversion != (state_id > 0)) return vak::VK_NOT_SUPPORTED;
  db_versioned_names versioned;
  if (multiversion) {
    if (const int r = db_versioned_names_of(stream->connection, registration, &versioned); r != 0) {
      if (r == vak::VK_DBMS_ERROR) db_xerr_copy_to_stream(stream->connection, stream);
      return r;
    }
  }
  db_edit_state* e = db_edits(stream);
  e->drop_statement();
  e->array_mode = false;
  e->columns.clear();
  e->shape_column = -1;
  e->log_column = -1;
  e->log_handle = 0;
  e->rowid_column = registration != nullptr ? registration->rowid_column : "";
  if (const int r = db_edit_resolve_target(stream, table, 8); r != 0) return r;
  // The adds table has the base table's columns (companions included) and
  // VAK_STATE_ID; the layer and its rights stay those of the base table.
  if (multiversion) e->target = versioned.adds;
  for (int i = 0; i < column_count; ++i) {
    std::string part = db_edit_column_part(column_names[i]);
    if (part.empty()) return vak::VK_INVALID_IDENTIFIER;
    if (stream->spatial_column[0] != '\0' && strcasecmp(part.c_str(), stream->spatial_column) == 0)
      e->shape_column = i;
    e->columns.push_back(std::move(part));
  }
  // A registered raster column among the columns must grant insert.
  if (registration != nullptr && (registration->object_flags & VK_REG_HAS_RASTER) != 0) {
    if (const int r = db_edit_find_raster_column(stream, table, 8); r != 0) return r;
  }
  if (e->shape_column >= 0) {
    int32_t srid = 0;
    const int r = db_get_shape_srid(stream->connection, stream, e->layer, &srid);
    if (r == 100) return vak::VK_FAILURE;
    if (r != 0) return r;
    db_edit_set_constructor(e, e->layer, srid);
    if (const int c =
            db_edit_companion_exists(stream, e->columns[static_cast<size_t>(e->shape_column)], &e->companion);
        c != 0)
      return c;
  }
  db_edit_number_params(e, static_cast<int>(e->columns.size()), true);
  std::string sql = "INSERT INTO " + e->target + "  (";
  std::string list;
  for (size_t i = 0; i < e->columns.size(); ++i) {
    sql += (i > 0 ? ", " : "") + e->columns[i];
    list += (i > 0 ? ", " : "") + db_edit_value_item(e, static_cast<int>(i));
  }
  if (e->companion) {
    sql += ", " + e->columns[static_cast<size_t>(e->shape_column)] + "_vkx";
    list += ", ?";
  }
  if (multiversion) {
    sql += ", vak_state_id";
    list += ", " + std::to_string(state_id);
  }
  e->insert_head = sql + ") ";
  e->insert_state = multiversion ? state_id : 0;
  sql += ") VALUES (" + list + ")";
  stream->statement_text = sql;
  if (const int r = db_open_cursor(stream->connection, stream, &e->statement); r != 0) return r;
  const SQLRETURN p = SQLPrepare(e->statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
  SQLSMALLINT ignored = 0;
  // The driver sends the statement when it is described: a missing table or
  // column shows here.
  if (!SQL_SUCCEEDED(p) || !SQL_SUCCEEDED(SQLNumParams(e->statement, &ignored))) {
    const int code = db_edit_prepare_error(stream, &e->statement);
    e->drop_statement();
    return code;
  }
  return 0;
}

int DB_stream_init_array_insert(db_stream* stream, int16_t column_count, const COLUMN_DEF* column_defs,
                                int32_t) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_edit_state* e = db_edits(stream);
  if (e->array_mode) return 0;
  if (e->statement == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (const int r = db_edit_layout(stream, column_count, column_defs, "DB_stream_init_array_insert"); r != 0)
    return r;
  if (const int r = db_edit_bind_fixed(stream); r != 0) return r;
  e->array_mode = true;
  return 0;
}

namespace {

int32_t value_as_int(const COLUMN_DEF& def, const void* value) {
  switch (def.type) {
    case VK_SMALLINT: {
      int16_t v;
      std::memcpy(&v, value, 2);
      return v;
    }
    case VK_INTEGER: {
      int32_t v;
      std::memcpy(&v, value, 4);
      return v;
    }
    case VK_FLOAT: {
      float v;
      std::memcpy(&v, value, 4);
      return static_cast<int32_t>(v);
    }
    case VK_DOUBLE: {
      double v;
      std::memcpy(&v, value, 8);
      return static_cast<int32_t>(v);
    }
    default:
      return 0;
  }
}

// The inserted row's id into the auto-log file. Row-id logs (flag 2) and
// layer logs (flag 4) both keep values of the table's row-id column, so the
// statement must list it (-186); a row whose id is NULL or not above 0 adds
// nothing, since no row can be found by it. Any other log gets 0 a row.
bool logs_row_ids(const LOGFILE& log) { return (log.flags & (2 | VK_LOG_LAYER_TARGET)) != 0; }

// The row-id column among the statement's columns, for a log of row ids;
// found before the first row goes in, so no row is written that cannot be
// logged. 0 or -186.
int find_log_column(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  db_edit_state* e = db_edits(stream);
  if (d->auto_log == 0 || !logs_row_ids(d->auto_log_record) || e->log_column >= 0) return 0;
  const LOGFILE& log = d->auto_log_record;
  const char* rowid =
      log.registration.rowid_column[0] != '\0' ? log.registration.rowid_column : e->rowid_column.c_str();
  for (size_t i = 0; i < e->columns.size() && rowid[0] != '\0'; ++i)
    if (strcasecmp(e->columns[i].c_str(), rowid) == 0) e->log_column = static_cast<int32_t>(i);
  return e->log_column < 0 ? vak::VK_NO_ROWID_COLUMN : 0;
}

}  // namespace

int db_insert_log_use(db_stream* stream, int32_t log_handle) {
  // A handle other than the one in use switches the log: the rows go where
  // the caller asks, never into a log it has closed.
  db_stream_data* d = db_data(stream);
  if (log_handle > 0 && (d->auto_log == 0 || d->auto_log_handle != log_handle)) {
    if (const int r = DB_stream_set_auto_log(stream, log_handle); r != 0) return r;
    db_edits(stream)->log_column = -1;
  }
  return find_log_column(stream);
}

int db_insert_log_id(db_stream* stream, const int16_t* null_flags, void* const* values, int32_t* id) {
  db_stream_data* d = db_data(stream);
  db_edit_state* e = db_edits(stream);
  *id = -1;
  if (d->auto_log == 0) return 0;
  if (!logs_row_ids(d->auto_log_record)) {
    *id = 0;
    return 0;
  }
  if (const int r = find_log_column(stream); r != 0) return r;
  const auto c = static_cast<size_t>(e->log_column);
  const int32_t v = null_flags[c] != 1 && values[c] != nullptr ? value_as_int(e->defs[c], values[c]) : 0;
  if (v > 0) *id = v;
  return 0;
}

int db_insert_log_add(db_stream* stream, int32_t id) {
  db_stream_data* d = db_data(stream);
  if (d->auto_log == 0 || id < 0) return 0;
  return DB_log_add_id_list(stream->connection, d->auto_log_handle, &id, 1);
}

namespace {

int log_row(db_stream* stream, const int16_t* null_flags, void* const* values) {
  int32_t id = -1;
  if (const int r = db_insert_log_id(stream, null_flags, values, &id); r != 0) return r;
  return db_insert_log_add(stream, id);
}

}  // namespace

int DB_stream_execute_insert_table(db_stream* stream, const int16_t* null_flags, void* const* values,
                                   int32_t commit, int32_t log_handle) {
  if (stream == nullptr || stream->data == nullptr || null_flags == nullptr || values == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  db_edit_state* e = db_edits(stream);
  if (e->statement == nullptr || !e->array_mode) return vak::VK_INVALID_PARAM_VALUE;
  if (const int r = db_insert_log_use(stream, log_handle); r != 0) return r;
  if (const int r = db_edit_copy_row(stream, null_flags, values); r != 0) return r;
  const SQLRETURN x = SQLExecute(e->statement);
  if (!SQL_SUCCEEDED(x)) {
    const int code = db_edit_row_dbms_error(stream, &e->statement, "DB_stream_execute_insert_table",
                                            e->row.data(), e->indicators.data());
    e->drop_statement();
    return code;
  }
  if (commit != 0) {
    if (const int r = DB_trans_auto_commit_control(stream->connection); r != 0) return r;
  }
  if (const int r = log_row(stream, null_flags, values); r != 0) return r;
  return db_edit_grow_extent(stream, null_flags, values);
}

int DB_stream_execute_insert_array(db_stream* stream, int32_t count, const int16_t* const* null_flags,
                                   void* const* const* values, int32_t log_handle, int32_t* failed_row) {
  if (stream == nullptr || stream->data == nullptr ||
      (count > 0 && (null_flags == nullptr || values == nullptr)))
    return vak::VK_INVALID_POINTER;
  if (failed_row != nullptr) *failed_row = -1;
  db_stream_data* d = db_data(stream);
  const double saved[4] = {d->extent[0], d->extent[1], d->extent[2], d->extent[3]};
  // The rows of one array are one unit: pending work is committed first
  // (outside a user transaction), the rows go in without a commit, and a
  // failed row rolls the unit back whole; the worker rolls back a failed
  // edit inside a user transaction all the same.
  if (const int r = DB_trans_auto_commit_control(stream->connection); r != 0) return r;
  for (int32_t i = 0; i < count; ++i) {
    const int r = DB_stream_execute_insert_table(stream, null_flags[i], values[i], 0, log_handle);
    if (r != 0) {
      db_rollback_work(stream->connection);
      for (int k = 0; k < 4; ++k) d->extent[k] = saved[k];
      if (failed_row != nullptr) *failed_row = i;
      return r;
    }
  }
  return DB_stream_flush_buffered_inserts(stream);
}

int DB_stream_flush_buffered_inserts(db_stream* stream) {
  if (stream == nullptr) return vak::VK_INVALID_POINTER;
  return DB_trans_auto_commit_control(stream->connection);
}

void DB_stream_release_large_row_buffers(db_stream* stream) {
  if (stream == nullptr || stream->data == nullptr) return;
  constexpr size_t kKeptBytes = size_t{1} << 20;
  db_edit_state* e = db_edits(stream);
  auto release = [](std::vector<unsigned char>& bytes) {
    if (bytes.capacity() > kKeptBytes) std::vector<unsigned char>().swap(bytes);
  };
  release(e->shape.wkb);
  release(e->shape.extra);
  // A long text held gives its room back (the statement binds the new
  // buffer at the next row).
  for (std::string& text : e->texts)
    if (text.capacity() > kKeptBytes) std::string().swap(text);
  // A sent batch binds its rows again when it next runs.
  if (e->batch != nullptr && e->batch->rows == 0) {
    if (e->batch->bytes.capacity() > 16 * kKeptBytes) std::vector<unsigned char>().swap(e->batch->bytes);
  }
}

int DB_envelope_get_insert(db_stream* stream, const int16_t* null_flags, void* const* values,
                           ENVELOPE* envelope_out, int32_t* layer_id_out) {
  if (stream == nullptr || stream->data == nullptr || null_flags == nullptr || values == nullptr) return 0;
  db_edit_state* e = db_edits(stream);
  const int i = e->shape_column;
  if (i < 0 || e->layer == nullptr || null_flags[i] == 1 || values[i] == nullptr) return 0;
  if (envelope_out != nullptr)
    *envelope_out = static_cast<const COMPRESSED_FEATURE*>(values[i])->shape.envelope;
  if (layer_id_out != nullptr) *layer_id_out = e->layer->layer_id;
  return 0;
}
