// The query and fetch commands: PrepareSql, ExecuteSql and
// ExecuteSpatialQuery, SendBlob, NextBuffer, QueryLayer,
// SetSpatialConstraints, QueryLogfile, FetchRow, SetLogFile, QueryWithInfo.
//
// Every handler reads all its records before it looks the stream up, so an
// unknown stream (-107) or a memory failure (-12) leaves the channel in step.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "commands/answer_execute.h"
#include "commands/column_stats_reply.h"
#include "commands/table_list.h"
#include "dbcore/stream.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/native_records.h"
#include "protocol/query_info.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/fetch.h"
#include "vakworker/query.h"
#include "vakworker/server_handle.h"
#include "vakworker/streams.h"
#include "vakworker/tables.h"

namespace vak::worker {
namespace {

// The longest column name a command takes, terminator included.
constexpr size_t kColumnRoom = 260;
// The longest table name, terminator included.
constexpr size_t kTableRoom = 228;

// Answers and returns VK_NET_FAILURE. The handlers use it when the channel itself failed, not for
// memory failures, which are answered under their own code after the request has been read.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// Sends rc and returns it unchanged, so a handler can answer and leave in one statement.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// A name list: int16 count, then the strings. `status` is -12 when memory
// ran out (the names were still read) or -66 for a negative count.
struct Names {
  std::vector<std::string> texts;
  // Points into texts and is valid only while texts is neither changed nor destroyed. A Names
  // object must therefore outlive the query call that uses data().
  std::vector<char*> pointers;
  int status = 0;
  // Writable pointers, as VK_QUERYINFO takes them; null for an empty list.
  char** data() { return pointers.empty() ? nullptr : pointers.data(); }
  int16_t count() const { return static_cast<int16_t>(pointers.size()); }
};

// 0, or -10 when the channel failed.
int read_names(CHANL_IO* ch, Names* out) {
  int16_t n = 0;
  if (CH_read_short(ch, &n) != 0) return VK_NET_FAILURE;
  if (n < 0) {
    // The channel is intact, so this is a success for the reader and the bad count is left in
    // status. The caller goes on reading the request and answers -66 at its end.
    out->status = VK_INVALID_PARAM_VALUE;
    return 0;
  }
  char buf[kColumnRoom];
  for (int16_t i = 0; i < n; ++i) {
    if (CH_read_string(ch, buf, sizeof buf) != 0) return VK_NET_FAILURE;
    // Once memory has run out, the remaining names are read and dropped, so the next field of the
    // request is found where it belongs.
    if (out->status != 0) continue;
    try {
      out->texts.emplace_back(buf);
    } catch (const std::bad_alloc&) {
      out->status = VK_OUT_OF_SVMEM;
    }
  }
  // A second pass on purpose: texts may move its strings while it grows, which would leave
  // pointers taken earlier dangling.
  if (out->status == 0) {
    try {
      for (std::string& t : out->texts) out->pointers.push_back(t.data());
    } catch (const std::bad_alloc&) {
      out->status = VK_OUT_OF_SVMEM;
    }
  }
  return 0;
}

// A shape column's layer: its eflags and coordinate reference.
int write_shape_layer(CHANL_IO* ch, const server_stream* s, int16_t i) {
  // Both the array and its entry may be null. The column then gets flags of 0 and an empty
  // coordinate reference, so the reply has the same shape either way.
  const LAYER* layer = s->column_layer_records != nullptr ? s->column_layer_records[i] : nullptr;
  if (CH_write_long(ch, layer != nullptr ? layer->layer_flags : 0) != 0) return VK_NET_FAILURE;
  if (layer != nullptr && layer->coordref != nullptr) return CH_write_coordref(ch, layer->coordref);
  FgCoordRef* empty = nullptr;
  // A coordinate reference must be on the channel for every shape column, so an empty one is
  // created just for the write and freed right after it.
  if (FgCoordRefCreate(&empty) != 0) return VK_NET_FAILURE;
  const int rc = CH_write_coordref(ch, empty);
  FgCoordRefFree(empty);
  return rc;
}

// The column reply: the definitions, then per shape column its layer and,
// with `raster_ids`, per raster column the stream's raster column id.
int write_column_defs(server_handle* h, server_stream* s, bool raster_ids) {
  // The client learns the column types from the definitions, and so knows which extra values
  // follow. For the types shape, integer, raster the extras are one layer and, with raster_ids,
  // one id.
  if (CH_write_column_def(h->channel, s->row.column_count, s->row.columns) != 0) return VK_NET_FAILURE;
  for (int16_t i = 0; i < s->row.column_count; ++i) {
    const int32_t type = s->row.columns[i].type;
    if (type == VK_SHAPE) {
      if (write_shape_layer(h->channel, s, i) != 0) return VK_NET_FAILURE;
    } else if (type == VK_RASTER && raster_ids) {
      int32_t id = 0;
      // The id is asked of the stream and not of the column. It stays 0 if the call does not set
      // it.
      DB_stream_get_rastercolumn_id(s->stream, &id);
      if (CH_write_long(h->channel, id) != 0) return VK_NET_FAILURE;
    }
  }
  return 0;
}

// Looks the stream up and clears the error records.
server_stream* stream_of(server_handle* h, int32_t id) {
  // s may be null for an unknown id. It is still passed on, so callers must test the result
  // themselves.
  server_stream* s = stream_find(h, id);
  stream_error_clear(h, s);
  return s;
}

int SV_prepare_sql(server_handle* h) {
  int32_t id = 0;
  char* sql = nullptr;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  const int read = CH_read_text(h->channel, &sql);
  // A text too large for memory is no channel failure: the handler goes on, so that the stream is
  // looked up and the right code is sent.
  if (read != 0 && read != VK_NO_MEMORY) return request_failed(h);
  server_stream* s = stream_of(h, id);
  // An unknown stream outranks the memory failure, so when both apply the client gets -107 and not
  // -12.
  int rc = s == nullptr ? VK_STREAM_NOEXIST : read != 0 ? VK_OUT_OF_SVMEM : 0;
  // A missing text is prepared as an empty statement, so the stream function does not get a null
  // pointer.
  if (rc == 0) rc = stream_prepare_sql(s, sql != nullptr ? sql : "");
  std::free(sql);
  answer(h, rc);
  // The definitions follow only a code of 0. This test also protects s, which is null when rc is
  // VK_STREAM_NOEXIST.
  if (rc == 0 && CH_write_column_def(h->channel, s->row.column_count, s->row.columns) != 0)
    return VK_NET_FAILURE;
  return rc;
}

int SV_execute_sql(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  // Looking the stream up through stream_of clears errors of an earlier command before the
  // statement runs.
  server_stream* s = stream_of(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  return answer_execute(h, s);
}

// No return code: the blob, or nothing at all.
int SV_send_blob(server_handle* h) {
  int32_t id = 0;
  int16_t column = 0;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_short(h->channel, &column) != 0) return VK_NET_FAILURE;
  // Uses stream_find, not stream_of, so fetching a blob leaves the stream's error records as they
  // are.
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return VK_STREAM_NOEXIST;
  return streaming::stream_send_blob(s, h->channel, column);
}

// No separate return code: the buffer carries its status.
int SV_next_buffer(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  // The error records are not cleared here either. An unknown stream is the one case after the
  // read that is answered with a plain return code.
  server_stream* s = stream_find(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  return streaming::stream_next_buffer(h->channel, s);
}

// Runs a query on a layer from a column list and a table list. The reply is the code, the column
// definitions and their extras, raster ids included.
int SV_query_layer(server_handle* h) {
  int32_t id = 0;
  Names names;
  VK_SQL_CONSTRUCT construct{};
  if (CH_read_long(h->channel, &id) != 0 || read_names(h->channel, &names) != 0) return request_failed(h);
  const int c = read_table_list(h, &construct);
  // A memory failure while reading the tables is kept in c and answered later; anything else means
  // the channel cannot be used further.
  if (c != 0 && c != VK_OUT_OF_SVMEM) return request_failed(h);
  server_stream* s = stream_of(h, id);
  // The first problem in this order decides the code: unknown stream, then the names, then the
  // tables.
  int rc = s == nullptr ? VK_STREAM_NOEXIST : names.status != 0 ? names.status : c;
  if (rc == 0) {
    VK_QUERYINFO info;
    // Sets the defaults first; only the fields assigned below differ from them.
    VKS_initialize_queryinfo(&info);
    info.num_columns = names.count();
    info.columns = names.data();
    // A plain copy that shares its arrays with construct. Only construct is freed below; freeing
    // info as well would release them twice.
    info.construct = construct;
    rc = stream_query_layer(s, &info);
  } else if (s != nullptr) {
    // Set when the request is refused before the query function could run on the stream.
    s->own_column_defs = 1;
  }
  // Must come after the query, because info still points at these arrays during the call.
  CH_free_construct(&construct);
  answer(h, rc);
  if (rc == 0) return write_column_defs(h, s, true);
  return rc;
}

int SV_set_spatial_constraints(server_handle* h) {
  int32_t id = 0, wanted = 0;
  int16_t order = 0, count = 0;
  VK_FILTER* filters = nullptr;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_short(h->channel, &order) != 0 ||
      CH_read_long(h->channel, &wanted) != 0)
    return request_failed(h);
  // Looked up before the filters are read, unlike in the other handlers, because the value just
  // read is stored in the stream even if the filters turn out bad.
  server_stream* s = stream_of(h, id);
  // The switch counts from the moment it is read.
  if (s != nullptr) s->filter_results_wanted = wanted;
  const int read = CH_read_filter_array(h->channel, &count, &filters);
  if (read != 0 && read != VK_OUT_OF_SVMEM) return request_failed(h);
  // The filters were consumed even for an unknown stream, so -107 can be answered with the channel
  // in step.
  int rc = s == nullptr ? VK_STREAM_NOEXIST : read;
  if (rc == 0) rc = stream_set_spatial_constraints(s, order, count, filters);
  // The array is freed here only if the stream did not take it. After 0, and also after
  // VK_ROWLOCKING_NOT_SUPPORTED, it must be left alone.
  if (rc != 0 && rc != VK_ROWLOCKING_NOT_SUPPORTED) CH_free_filter_array(filters, count);
  return answer(h, rc);
}

// Like SV_query_layer, but limited by a log file whose name comes before the column names.
int SV_query_logfile(server_handle* h) {
  int32_t id = 0;
  char logfile[kTableRoom] = {};
  Names names;
  VK_SQL_CONSTRUCT construct{};
  if (CH_read_long(h->channel, &id) != 0 || CH_read_string(h->channel, logfile, sizeof logfile) != 0 ||
      read_names(h->channel, &names) != 0)
    return request_failed(h);
  const int c = read_table_list(h, &construct);
  if (c != 0 && c != VK_OUT_OF_SVMEM) return request_failed(h);
  server_stream* s = stream_of(h, id);
  int rc = s == nullptr ? VK_STREAM_NOEXIST : names.status != 0 ? names.status : c;
  if (rc == 0) {
    VK_QUERYINFO info;
    VKS_initialize_queryinfo(&info);
    info.num_columns = names.count();
    info.columns = names.data();
    info.construct = construct;
    // Points at the local buffer, so it is valid only until this handler returns.
    info.logfile_name = logfile;
    rc = stream_query_logfile(s, &info);
  } else if (s != nullptr) {
    s->own_column_defs = 1;
  }
  CH_free_construct(&construct);
  answer(h, rc);
  // No raster ids are sent here, so a raster column has its definition and nothing more.
  // QueryLayer and QueryWithInfo do send them.
  if (rc == 0) return write_column_defs(h, s, false);
  return rc;
}

// Fetches one row by id. The reply is the code, the column definitions without raster ids, and
// then the row itself.
int SV_fetch_row(server_handle* h) {
  int32_t id = 0, row_id = 0;
  char table[kTableRoom] = {};
  Names names;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_long(h->channel, &row_id) != 0 || read_names(h->channel, &names) != 0)
    return request_failed(h);
  server_stream* s = stream_of(h, id);
  int rc = s == nullptr ? VK_STREAM_NOEXIST : names.status;
  // The fetch comes before the answer, so a missing row or bad column can still be reported as the
  // return code. The row is sent only at the end.
  if (rc == 0) rc = stream_fetch_by_id(h->channel, s, table, row_id, names.count(), names.data());
  answer(h, rc);
  if (rc != 0) return rc;
  if (write_column_defs(h, s, false) != 0) return VK_NET_FAILURE;
  return streaming::fetch_row_send(h->channel, s);
}

// All three values are read before the lookup, so an unknown stream leaves nothing of the request
// on the channel.
int SV_set_log_file(server_handle* h) {
  int32_t id = 0, handle = 0, log_only = 0;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_long(h->channel, &handle) != 0 ||
      CH_read_long(h->channel, &log_only) != 0)
    return request_failed(h);
  server_stream* s = stream_of(h, id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  return answer(h, stream_set_auto_log(s, handle, log_only));
}

int SV_query_with_info(server_handle* h) {
  int32_t id = 0;
  VK_QUERYINFO info;
  // Done before any read, so the description has defined contents whichever fields the client
  // sends.
  VKS_initialize_queryinfo(&info);
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  const int read = read_query_info(h, &info);
  if (read != 0 && read != VK_OUT_OF_SVMEM) return request_failed(h);
  server_stream* s = stream_of(h, id);
  int rc = s == nullptr ? VK_STREAM_NOEXIST : read;
  if (rc == 0) {
    // A non-empty log-file name selects the log query. A null or empty name means a plain layer
    // query.
    rc = info.logfile_name != nullptr && info.logfile_name[0] != '\0' ? stream_query_logfile(s, &info)
                                                                      : stream_query_layer(s, &info);
  } else if (s != nullptr) {
    s->own_column_defs = 1;
  }
  // Here info owns what read_query_info allocated, so it is freed as a whole. In SV_query_layer it
  // only borrows.
  CH_free_query_info(&info);
  answer(h, rc);
  // Raster ids are sent for both kinds of query, also when a log file was used.
  if (rc == 0) return write_column_defs(h, s, true);
  return rc;
}

// The statistics commands answer and then close the stream (without
// reset), whatever the return code; the stream's error record survives the
// close for GetStreamError.
void close_keeping_error(server_stream* s) {
  // Handlers call this without a test of their own, so an unknown stream must be accepted.
  if (s == nullptr) return;
  // A copy by value, taken before the close and put back after it. The order matters, and it
  // relies on the stream object staying in place when stream_close returns.
  const db_xerr kept = s->xerr;
  stream_close(s, 0);
  s->xerr = kept;
}

// Reads the stream id and the query description; a description that could
// not be held in memory is answered as -12 once the request is read.
bool read_stats_query(server_handle* h, int32_t* id, VK_QUERYINFO* info, int* rc) {
  // Sends nothing itself. False means the channel failed and the caller answers; true leaves 0 or
  // -12 in rc for the caller to go on with.
  VKS_initialize_queryinfo(info);
  if (CH_read_long(h->channel, id) != 0) return false;
  const int read = read_query_info(h, info);
  if (read != 0 && read != VK_OUT_OF_SVMEM) return false;
  *rc = read;
  return true;
}

int SV_stream_calc_layer_envelope(server_handle* h) {
  int32_t id = 0;
  VK_QUERYINFO info;
  int rc = 0;
  if (!read_stats_query(h, &id, &info, &rc)) return request_failed(h);
  server_stream* s = stream_of(h, id);
  // Replaces a memory failure from the read, so the unknown stream is what the client hears about.
  if (s == nullptr) rc = VK_STREAM_NOEXIST;
  // At least one table is needed. This is checked only when nothing failed before, so it does not
  // hide an earlier code.
  if (rc == 0 && info.construct.num_tables <= 0) rc = VK_INVALID_PARAM_VALUE;
  VK_ENVELOPE envelope{};
  double ranges[2] = {};
  if (rc == 0) rc = stream_calc_layer_envelope(s, &info, &envelope, ranges);
  // The results are in local variables by now, so the description can go before the reply is
  // written.
  CH_free_query_info(&info);
  answer(h, rc);
  if (rc == 0) {
    // Six values in this fixed order: the envelope, then the two entries of ranges.
    for (double v : {envelope.minx, envelope.miny, envelope.maxx, envelope.maxy, ranges[0], ranges[1]}) {
      if (CH_write_lfloat(h->channel, v) != 0) {
        rc = VK_NET_FAILURE;
        // Leaves the loop instead of the function, so the stream is still closed below.
        break;
      }
    }
  }
  close_keeping_error(s);
  return rc;
}

// Same course as the envelope command, but with one statistics record as the reply.
int SV_stream_calc_layer_stats(server_handle* h) {
  int32_t id = 0;
  VK_QUERYINFO info;
  int rc = 0;
  if (!read_stats_query(h, &id, &info, &rc)) return request_failed(h);
  server_stream* s = stream_of(h, id);
  if (s == nullptr) rc = VK_STREAM_NOEXIST;
  if (rc == 0 && info.construct.num_tables <= 0) rc = VK_INVALID_PARAM_VALUE;
  LAYER_STATS stats{};
  if (rc == 0) rc = stream_calc_layer_stats(s, &info, &stats);
  CH_free_query_info(&info);
  answer(h, rc);
  // A failed write changes only rc, so the close below runs in that case too.
  if (rc == 0 && CH_write_vk_layer_stats(h->channel, &stats) != 0) rc = VK_NET_FAILURE;
  close_keeping_error(s);
  return rc;
}

// The statistics follow a return code of 0 and also of -1003 (a
// distribution cut at the most distinct values allowed).
int SV_stream_calc_attribute_stats(server_handle* h) {
  int32_t id = 0, flags = 0, max_distinct = 0;
  char* column = nullptr;
  VK_QUERYINFO info;
  VKS_initialize_queryinfo(&info);
  int rc = 0;
  // The request is id, column, flags, the query description and last the distinct limit. The chain
  // stops at the first failed read, and nothing after it is attempted.
  bool read = CH_read_long(h->channel, &id) == 0 && CH_read_text(h->channel, &column) == 0 &&
              CH_read_long(h->channel, &flags) == 0;
  if (read) {
    const int r = read_query_info(h, &info);
    // Out of memory still counts as read; the code stays in rc and is answered after the rest of
    // the request.
    read = r == 0 || r == VK_OUT_OF_SVMEM;
    rc = r;
  }
  // A refused table list whose rest is unread leaves nothing more to read.
  if (read && !CH_broken(h->channel)) read = CH_read_long(h->channel, &max_distinct) == 0;
  // Copied into a string so that the channel's buffer can be freed at once, ahead of the branches
  // below.
  const std::string name = column != nullptr ? column : "";
  std::free(column);
  if (!read) {
    // Valid even if the description was never read, because info was initialised before the first
    // read.
    CH_free_query_info(&info);
    return request_failed(h);
  }
  server_stream* s = stream_of(h, id);
  if (s == nullptr) rc = VK_STREAM_NOEXIST;
  if (rc == 0 && info.construct.num_tables <= 0) rc = VK_INVALID_PARAM_VALUE;
  COLUMN_STATS stats;
  int32_t column_size = 0;
  if (rc == 0)
    rc = stream_calc_attribute_stats(s, &info, name.c_str(), flags, max_distinct, &column_size, &stats);
  CH_free_query_info(&info);
  answer(h, rc);
  // flags goes to the writer as well as to the calculation, so both work from the same selection.
  // After any other code no statistics are sent.
  if ((rc == 0 || rc == VK_STATS_TRUNCATED) && column_stats_write(h->channel, flags, stats, column_size) != 0)
    rc = VK_NET_FAILURE;
  // Comes after the reply, so the stream stays open until the statistics are written.
  close_keeping_error(s);
  return rc;
}

}  // namespace

// Connects the command codes with the handlers above, which are not visible outside.
void register_query_commands(CommandTable& table) {
  table[command::PrepareSql] = &SV_prepare_sql;
  table[command::ExecuteSql] = &SV_execute_sql;
  table[command::SendBlob] = &SV_send_blob;
  table[command::NextBuffer] = &SV_next_buffer;
  table[command::QueryLayer] = &SV_query_layer;
  // Shares the handler of ExecuteSql: both requests start with a stream id and then continue in
  // answer_execute.
  table[command::ExecuteSpatialQuery] = &SV_execute_sql;
  table[command::SetSpatialConstraints] = &SV_set_spatial_constraints;
  table[command::QueryLogfile] = &SV_query_logfile;
  table[command::FetchRow] = &SV_fetch_row;
  table[command::SetLogFile] = &SV_set_log_file;
  table[command::StreamCalcAttributeStats] = &SV_stream_calc_attribute_stats;
  table[command::StreamCalcLayerEnvelope] = &SV_stream_calc_layer_envelope;
  table[command::StreamCalcLayerStats] = &SV_stream_calc_layer_stats;
  table[command::QueryWithInfo] = &SV_query_with_info;
}

}  // namespace vak::worker
