// Statistics of a query: the envelope of its shapes, the statistics of its
// layer or of one column. Spatial filters apply through a temporary log
// file of the ids of the rows that pass them.
#include <cstring>
#include <string>

#include "dbcatalog/column_stats.h"
#include "dbcatalog/envelopes.h"
#include "dbcatalog/layer_stats.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "dbcore/table_text.h"
#include "dbcore/transaction.h"
#include "dbdata/mv_query.h"
#include "dbdata/stream.h"
#include "protocol/stream_buffer.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/fetch.h"
#include "vakworker/operation.h"
#include "vakworker/query.h"
#include "vakworker/registrations.h"
#include "vakworker/stream_state.h"

namespace {

// The one layer among the construct's tables. -133 for a second; -20 for none.
int query_layer(server_stream* s, const VK_SQL_CONSTRUCT& construct, LAYER** out) {
  server_handle* h = s->owner;
  *out = nullptr;
  for (int32_t i = 0; i < construct.num_tables; ++i) {
    // The table's name without the alias its text may carry.
    db_table_text text;
    db_parse_table_text(construct.tables[i] != nullptr ? construct.tables[i] : "", &text);
    LAYER* layer = nullptr;
    const int rc =
        DB_layer_get_info_by_table_name(h->db, s->stream, text.name.c_str(), nullptr, h->user, &layer);
    if (rc == vak::VK_LAYER_NOEXIST) continue;
    if (rc != 0) return stream_failed(s, rc);
    if (*out != nullptr && (*out)->layer_id != layer->layer_id) {
      return stream_failed(s, vak::VK_MULTIPLE_SPATIAL_COLUMNS, stream_detail::kCode);
    }
    *out = layer;
  }
  if (*out == nullptr) {
    return stream_failed(s, vak::VK_LAYER_NOEXIST, stream_detail::kCode);
  }
  return 0;
}

// Runs the query with its filters and puts the ids of the rows that pass
// into the log file open under `handle`; no row is sent.
int filter_into_log(server_stream* s, VK_QUERYINFO* info, const LOGFILE* client_log, LAYER* layer,
                    int32_t handle) {
  std::string one = "1";
  char* columns[1] = {one.data()};
  VK_QUERYINFO q;
  VKS_initialize_queryinfo(&q);
  q.num_columns = 1;
  q.columns = columns;
  q.construct = info->construct;
  if (const int rc = stream_query_setup(s, &q, client_log, layer); rc != 0) return rc;
  if (s->no_match != 0) return 0;
  if (const int rc = DB_stream_execute_query(s->stream, handle, 1, s->row.values); rc != 0)
    return stream_failed(s, rc);
  for (;;) {
    int32_t row_id = -1;
    const int rc = DB_stream_fetch_row(s->stream, 1, s->row.values, s->row.indicators, nullptr, &row_id);
    if (rc == vak::VK_FINISHED) return 0;
    if (rc != 0) {
      stream_failed(s, rc);
      VKS_message(vak::MsgLevel::kError, "load_buffer error %d \n", rc);
      return rc;
    }
  }
}

// A temporary log file of the rows that pass the stream's filters; its name
// in `name` (kept on success, deleted on failure).
int filter_logfile_make(server_stream* s, VK_QUERYINFO* info, const LOGFILE* client_log, LAYER* layer,
                        char name[DB_LOG_NAME_SIZE]) {
  server_handle* h = s->owner;
  if (const int rc = DB_log_make_name(h->db, name); rc != 0) return operation_failed(h, rc);
  LOGFILE log{};
  std::snprintf(log.name, sizeof log.name, "%s", name);
  db_table_text target;
  db_parse_table_text(info->construct.tables[0] != nullptr ? info->construct.tables[0] : "", &target);
  std::snprintf(log.target_table, sizeof log.target_table, "%s", target.name.c_str());
  log.flags = DB_LOG_ROWID_VALUES;
  int32_t handle = -1;
  int rc = DB_log_open(h->db, &log, DB_LOG_WRITE_EMPTY, &handle);
  if (rc == vak::VK_NO_ROWID_COLUMN && layer != nullptr) {
    log = LOGFILE{};
    std::snprintf(log.name, sizeof log.name, "%s", name);
    std::snprintf(log.target_table, sizeof log.target_table, "%s.%s", layer->table_owner, layer->table_name);
    std::snprintf(log.spatial_column, sizeof log.spatial_column, "%s", layer->spatial_column);
    log.layer_id = layer->layer_id;
    log.flags = DB_LOG_LAYER;
    rc = DB_log_open(h->db, &log, DB_LOG_WRITE_EMPTY, &handle);
  }
  if (rc != 0) {
    return operation_failed(h, rc, [&] { DB_log_delete(h->db, name); });
  }
  rc = filter_into_log(s, info, client_log, layer, handle);
  const int closed = DB_log_close(h->db, handle);
  if (rc == 0) rc = closed;
  if (rc != 0) DB_log_delete(h->db, name);
  return rc;
}

}  // namespace

namespace {

// Runs `compute` over the rows the query selects, given as the log file
// that restricts them: a temporary log of the rows that pass the stream's
// filters when its filter-results switch is set (deleted afterwards), else
// the client's log file when the description names one, else none. One
// transaction around it all.
template <class Compute>
int over_query_rows(server_stream* s, VK_QUERYINFO* info, LAYER* layer, Compute compute) {
  server_handle* h = s->owner;
  LOGFILE client_log{};
  const bool with_log = info->logfile_name != nullptr && info->logfile_name[0] != '\0';
  if (with_log) {
    if (const int rc = DB_log_get_by_name(h->db, info->logfile_name, &client_log); rc != 0) {
      return stream_failed(s, rc, stream_detail::kErrno);
    }
  }
  int rc = 0;
  if (s->filter_count > 0 && s->filter_results_wanted != 0) {
    char name[DB_LOG_NAME_SIZE] = {};
    rc = filter_logfile_make(s, info, with_log ? &client_log : nullptr, layer, name);
    if (rc != 0) return rc;
    LOGFILE temp{};
    rc = DB_log_get_by_name(h->db, name, &temp);
    if (rc == 0) rc = compute(&temp);
    if (rc != vak::VK_STATS_TRUNCATED) operation_failed(h, rc);
    const int deleted = DB_log_delete(h->db, name);
    if ((rc == 0 || rc == vak::VK_STATS_TRUNCATED) && deleted != 0) rc = operation_failed(h, deleted);
  } else {
    rc = compute(with_log ? &client_log : nullptr);
    if (rc != vak::VK_STATS_TRUNCATED) operation_failed(h, rc);
  }
  if (rc != 0 && rc != vak::VK_STATS_TRUNCATED) return rc;
  if (const int committed = DB_trans_def_commit(h->db); committed != 0) return operation_failed(h, committed);
  return rc;
}

// The FROM items that read the query's multiversion tables in the
// stream's state (none for a read of the base tables). The versioned-read
// description they come from, with its automatic state locks, lives for
// the one computation.
class VersionedRead {
 public:
  explicit VersionedRead(server_stream* s) : s_(s) {}
  VersionedRead(const VersionedRead&) = delete;
  VersionedRead& operator=(const VersionedRead&) = delete;
  ~VersionedRead() {
    if (built_) mv_query_free(s_);
  }
  int build(VK_QUERYINFO* info) {
    if (const int rc =
            mv_query_build(s_, &info->construct, info->columns, static_cast<int16_t>(info->num_columns), 0,
                           registrations_of_tables(s_->owner, &info->construct));
        rc != 0)
      return rc;
    built_ = true;
    const int rc = db_mv_versioned_from(s_->owner->db, &s_->mv_query, &info->construct, &from_);
    if (rc != 0) operation_failed(s_->owner, rc);
    return rc;
  }
  const DB_VERSIONED_FROM* from() const { return &from_; }

 private:
  server_stream* s_;
  bool built_ = false;
  DB_VERSIONED_FROM from_;
};

int start(server_stream* s) {
  if (const int rc = DB_trans_def_start(s->owner->db); rc != 0) return operation_failed(s->owner, rc);
  return 0;
}

}  // namespace

int stream_calc_layer_envelope(server_stream* s, VK_QUERYINFO* info, VK_ENVELOPE* envelope,
                               double ranges[2]) {
  server_handle* h = s->owner;
  *envelope = VK_ENVELOPE{};
  ranges[0] = ranges[1] = 0;
  if (const int rc = start(s); rc != 0) return rc;
  LAYER* layer = nullptr;
  if (const int rc = query_layer(s, info->construct, &layer); rc != 0) return rc;
  // The layer record is the connection's cache entry: a copy stays valid
  // across the filtered query.
  LAYER mine = *layer;
  return over_query_rows(s, info, layer, [&](const LOGFILE* log) {
    VersionedRead versioned(s);
    if (const int rc = versioned.build(info); rc != 0) return rc;
    if (log == nullptr)
      return DB_layer_calculate_envelope_versioned(h->db, &mine, &info->construct, versioned.from(), 0,
                                                   envelope, &ranges[0], &ranges[1]);
    return DB_envelope_get_by_logfile_versioned(h->db, &mine, log, &info->construct, versioned.from(),
                                                envelope, &ranges[0], &ranges[1]);
  });
}

int stream_calc_layer_stats(server_stream* s, VK_QUERYINFO* info, LAYER_STATS* stats) {
  server_handle* h = s->owner;
  *stats = LAYER_STATS{};
  if (const int rc = start(s); rc != 0) return rc;
  LAYER* layer = nullptr;
  if (const int rc = query_layer(s, info->construct, &layer); rc != 0) return rc;
  const int32_t layer_id = layer->layer_id;
  return over_query_rows(s, info, layer, [&](const LOGFILE* log) {
    VersionedRead versioned(s);
    if (const int rc = versioned.build(info); rc != 0) return rc;
    return DB_layer_get_stats_versioned(h->db, layer_id, &info->construct, versioned.from(), log, stats);
  });
}

int stream_calc_attribute_stats(server_stream* s, VK_QUERYINFO* info, const char* column, int32_t flags,
                                int32_t max_distinct, int32_t* column_size, COLUMN_STATS* stats) {
  server_handle* h = s->owner;
  *column_size = 0;
  if (const int rc = start(s); rc != 0) return rc;
  // Only the stream's spatial filters need the query's layer: the column
  // may belong to a plain table or to a join of several layers.
  LAYER* layer = nullptr;
  if (s->filter_count > 0 && s->filter_results_wanted != 0) {
    if (const int rc = query_layer(s, info->construct, &layer); rc != 0) return rc;
  }
  if (h->max_distinct > 0 && (max_distinct <= 0 || max_distinct > h->max_distinct))
    max_distinct = h->max_distinct;
  return over_query_rows(s, info, layer, [&](const LOGFILE* log) {
    VersionedRead versioned(s);
    if (const int rc = versioned.build(info); rc != 0) return rc;
    return DB_table_calculate_stats_versioned(h->db, column, flags, &info->construct, versioned.from(), log,
                                              max_distinct, column_size, stats);
  });
}
