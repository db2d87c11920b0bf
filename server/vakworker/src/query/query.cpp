// Query set-up and execution on a stream.
#include "vakworker/query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/registry.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/free_sql.h"
#include "dbdata/stream.h"
#include "protocol/compressed_feature.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/fetch.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/ssa.h"
#include "vakworker/stream_state.h"

namespace {

// The row, the per-column layers and the buffer for the described columns.
int adopt_columns(server_stream* s, int16_t count, COLUMN_DEF* defs, LAYER** layers) {
  SB_reset(s->stream_buffer);
  SB_set_type(s->stream_buffer, SB_WRITE_BUFFER);
  s->row.column_count = count;
  s->row.columns = defs;
  s->column_count = count;
  s->column_layer_records = layers;
  if (count <= 0) return 0;
  s->column_layers = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
  s->column_layer_flags = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
  if (s->column_layers == nullptr || s->column_layer_flags == nullptr) return vak::VK_OUT_OF_SVMEM;
  for (int16_t i = 0; layers != nullptr && i < count; ++i) {
    if (layers[i] == nullptr) continue;
    s->column_layers[i] = layers[i]->layer_id;
    s->column_layer_flags[i] = layers[i]->layer_flags;
  }
  const int rc = VKS_allocate_row_pointers(&s->row, VK_BLOB_SEGMENT_SIZE);
  return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : rc;
}

// A client's new query replaces the stream's previous one whole: its spatial
// filters (a new query is never narrowed by the shapes of the one before)
// and the database stream's cursor and layer (a layer kept from the
// previous query or its filters would not fit another layer's tables). A
// stream set up for writing keeps its database stream: its rows are still
// to be flushed by its close.
void query_restart(server_stream* s) {
  stream_query_data_free(s);  // the row's columns are the database stream's
  if (s->stream != nullptr && s->mode != 1 && s->mode != 2) DB_stream_close(s->stream, 1, 0);
  stream_filters_drop(s);
}

}  // namespace

void stream_query_data_free(server_stream* s) {
  VKS_free_row_pointers(&s->row);
  std::free(s->row.extras);
  s->row = ROW_POINTERS{};
  std::free(s->column_layers);
  std::free(s->column_layer_flags);
  s->column_layers = nullptr;
  s->column_layer_flags = nullptr;
  s->column_layer_records = nullptr;
  s->column_count = 0;
}

int stream_query_setup(server_stream* s, VK_QUERYINFO* info, const LOGFILE* logfile, LAYER* layer) {
  server_handle* h = s->owner;
  s->no_match = 0;
  stream_query_data_free(s);
  if (const int rc = DB_trans_defwr_start(h->db); rc != 0) {
    return stream_failed(s, rc);
  }
  // Each queried table's registration, looked up once here and handed down.
  const std::vector<db_registration_lookup> registrations = registrations_of_tables(h, &info->construct);
  // The versioned-read description, with the automatic state locks of a
  // versioned read.
  if (const int rc = mv_query_build(s, &info->construct, info->columns,
                                    static_cast<int16_t>(info->num_columns), 0, registrations);
      rc != 0)
    return rc;
  // The stream's record is this query's own: the one table's registration,
  // or none (several tables, or a table not registered), never what an
  // earlier query or edit on the stream left there.
  s->registration = REGISTRATION{};
  if (info->construct.num_tables == 1) {
    const int rc = registrations[0].status;
    if (rc != 0 && rc != vak::VK_TABLE_NOTREGISTERED) {
      mv_query_free(s);
      return rc;
    }
    if (rc == 0) s->registration = registrations[0].record;
  }
  if (logfile != nullptr) {
    s->mv_query.logfile = static_cast<LOGFILE*>(std::malloc(sizeof(LOGFILE)));
    if (s->mv_query.logfile == nullptr) {
      mv_query_free(s);
      return vak::VK_OUT_OF_SVMEM;
    }
    *s->mv_query.logfile = *logfile;
  }
  if (const int rc =
          DB_stream_init_query_layer(s->stream, info, &s->mv_query, logfile, layer, registrations.data());
      rc != 0) {
    stream_failed(s, rc);
    DB_stream_close(s->stream, 0, 0);
    mv_query_free(s);
    return rc;
  }
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  LAYER** layers = nullptr;
  const REGISTRATION* reg =
      info->construct.num_tables == 1 && s->registration.registration_id != 0 ? &s->registration : nullptr;
  if (const int rc = DB_stream_describe_sql(s->stream, reg, &count, &defs, &layers); rc != 0) {
    stream_failed(s, rc);
    mv_query_free(s);
    return rc;
  }
  if (const int rc = adopt_columns(s, count, defs, layers); rc != 0) {
    mv_query_free(s);
    return rc;
  }
  // Annotation layers: each shape value carries an annotation record.
  for (int16_t i = 0; i < count; ++i) {
    if ((s->column_layer_flags[i] & VK_LAYER_ANNOTATION) == 0 || defs[i].type != VK_SHAPE) continue;
    auto* f = static_cast<COMPRESSED_FEATURE*>(s->row.value_buffers[i]);
    if (f->anno == nullptr && (f->anno = static_cast<ANNO*>(std::calloc(1, sizeof(ANNO)))) == nullptr) {
      mv_query_free(s);
      return vak::VK_OUT_OF_SVMEM;
    }
  }
  s->mode = 3;
  DB_stream_set_operation_mode(s->stream, 3);
  return 0;
}

int stream_query_layer(server_stream* s, VK_QUERYINFO* info) {
  query_restart(s);
  const int rc = stream_query_setup(s, info, nullptr, nullptr);
  s->own_column_defs = 1;
  return rc;
}

int stream_query_logfile(server_stream* s, VK_QUERYINFO* info) {
  server_handle* h = s->owner;
  s->own_column_defs = 1;
  query_restart(s);
  LOGFILE log{};
  if (const int rc = DB_log_get_by_name(h->db, info->logfile_name, &log); rc != 0) {
    return stream_failed(s, rc, stream_detail::kErrno);
  }
  LAYER* layer = nullptr;
  if ((log.flags & VK_LOG_LAYER_TARGET) != 0) {
    if (const int rc = DB_layer_get_info(h->db, s->stream, log.layer_id, &layer); rc != 0) return rc;
  } else if (DB_layer_get_info_by_table_name(h->db, s->stream, log.target_table, nullptr, h->user, &layer) ==
                 0 &&
             layer != nullptr) {
    std::snprintf(log.spatial_column, sizeof log.spatial_column, "%s", layer->spatial_column);
    log.layer_id = layer->layer_id;
  } else {
    layer = nullptr;
  }
  if (s->query_log_handle != -1) DB_log_close(h->db, s->query_log_handle);
  s->query_log_handle = -1;
  if (const int rc = DB_log_open(h->db, &log, 0, &s->query_log_handle); rc != 0) {
    stream_failed(s, rc, stream_detail::kErrno);
    s->query_log_handle = -1;
    return rc;
  }
  const int rc = stream_query_setup(s, info, &log, layer);
  if (rc != 0) {
    DB_log_close(h->db, s->query_log_handle);
    s->query_log_handle = -1;
  }
  return rc;
}

int stream_prepare_sql(server_stream* s, const char* sql) {
  server_handle* h = s->owner;
  query_restart(s);
  int rc = DB_trans_defwr_start(h->db);
  if (rc == 0) rc = DB_stream_free_sql_prepare(s->stream, sql);
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  LAYER** layers = nullptr;
  if (rc == 0) {
    rc = DB_stream_describe_sql(s->stream, nullptr, &count, &defs, &layers);
    // A statement that returns no rows has no columns.
    if (rc == vak::VK_NOT_SELECT) {
      rc = 0;
      count = 0;
    }
  }
  if (rc != 0) {
    return stream_failed(s, rc);
  }
  // Shapes reach a client only through a layer query.
  for (int16_t i = 0; i < count; ++i)
    if (defs[i].type == VK_SHAPE || (defs[i].type >= 20 && defs[i].type <= 31)) {
      stream_failed(s, vak::VK_DBMS_OBJECT_FETCH, stream_detail::kCode);
      std::snprintf(s->xerr.message, sizeof s->xerr.message,
                    "Column \"%s\" is of a type free SQL does not fetch: a shape, which a layer query "
                    "reads, or a type the driver does not name (%d)",
                    defs[i].name, vak::VK_DBMS_OBJECT_FETCH);
      return vak::VK_DBMS_OBJECT_FETCH;
    }
  rc = adopt_columns(s, count, defs, layers);
  s->own_column_defs = 1;
  return rc;
}

int stream_execute(server_stream* s, bool* load_rows) {
  *load_rows = false;
  const bool adapter_rows = ssa_is_row_source(s);
  // Neither a query nor an adapter: nothing to run.
  if (s->own_column_defs == 0 && !adapter_rows) return vak::VK_QUERYINFO_NOT_PREPARED;
  std::free(s->row.extras);
  s->row.extras = nullptr;
  s->row.extra_count = 0;
  if (s->filter_count > 0 && s->filter_results_wanted != 0) {
    s->row.extras = static_cast<int32_t*>(std::calloc(static_cast<size_t>(s->filter_count), sizeof(int32_t)));
    if (s->row.extras == nullptr) return vak::VK_OUT_OF_SVMEM;
    s->row.extra_count = s->filter_count;
  }
  s->partial_blob_pending = 0;
  s->failure_held = 0;
  if (s->adapter != nullptr) {
    s->adapter->input_done = 0;
    s->adapter->output_pending = 0;
  }
  if (adapter_rows) {
    // The adapter is the row source: nothing runs in the database.
    SB_reset(s->stream_buffer);
    *load_rows = true;
    return 0;
  }
  if (s->no_match != 0) {
    SB_reset(s->stream_buffer);
    SB_set_last_buffer(s->stream_buffer);
    DB_reset_search_query(s->stream);
  } else {
    // The rows go to the client buffer by buffer: the next block may be
    // read while the worker tests the one before, unless an adapter takes
    // the rows (it may use the connection in between).
    DB_stream_set_read_ahead(s->stream, s->adapter == nullptr ? 1 : 0);
    const int rc = s->row.column_count > 0
                       ? DB_stream_execute_query(s->stream, s->auto_log_id, s->auto_log_only, s->row.values)
                       : DB_stream_free_sql_run(s->stream);
    if (rc != 0) {
      return stream_failed(s, rc);
    }
  }
  // A statement without result columns is committed before it is answered:
  // a client told 0 finds its change in place, and a failed commit is its
  // answer.
  if (s->no_match == 0 && s->row.column_count == 0) {
    const int rc = DB_trans_def_commit(s->owner->db);
    if (rc != 0) {
      return stream_failed(s, rc, stream_detail::kDatabase);
    }
  }
  *load_rows = s->no_match == 0 && s->row.column_count > 0;
  return 0;
}

int stream_set_auto_log(server_stream* s, int32_t handle, int32_t log_only) {
  const int rc = DB_stream_set_auto_log(s->stream, handle);
  if (rc != 0) {
    return stream_failed(s, rc);
  }
  s->auto_log_id = handle;
  s->auto_log_only = log_only;
  return 0;
}
