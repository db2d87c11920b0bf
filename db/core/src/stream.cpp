// The stream record and its field accessors.
//
// The database core keeps a stream's DBMS failures in the stream's own
// extended-error record, which it finds through a locator: every stream
// registers it when it is made, so a stream handed to the core always has
// its record found (a core operation given a stream never falls back to the
// connection's record).
#include "dbcore/stream.h"

#include <cstdio>
#include <cstdlib>

#include "dbcore/connection.h"

#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

db_xerr* stream_xerr(db_stream* stream) { return &stream->xerr; }

void free_texts(char** array) { std::free(array); }  // one block: pointers and slots

}  // namespace

db_query_info::db_query_info() { VKS_initialize_queryinfo(&info); }

db_query_info::~db_query_info() {
  free_texts(info.columns);
  std::free(info.by_clause);
  free_texts(info.hints);
  std::free(info.logfile_name);
  free_texts(info.construct.tables);
  std::free(info.construct.where_clause);
}

db_stream::db_stream() {
  static const bool registered = (db_set_stream_xerr_locator(&stream_xerr), true);
  (void)registered;
}

db_stream::~db_stream() {
  if (data != nullptr && release_data != nullptr) release_data(data);
}

void db_stream_set_layer_info(db_stream* stream, LAYER* layer) {
  if (stream != nullptr) stream->layer = layer;
}

LAYER* db_stream_get_layer_info(const db_stream* stream) {
  return stream != nullptr ? stream->layer : nullptr;
}

int32_t db_allocate_row_ids(db_stream* stream, int32_t n) {
  if (stream == nullptr || stream->connection == nullptr || stream->layer == nullptr) return -1;
  const db_instance_settings& settings = stream->connection->settings;
  if (settings.row_id_range == nullptr) return -1;
  return settings.row_id_range(settings.user_data, stream->layer->layer_id, n);
}

int DB_stream_get_rastercolumn_id(const db_stream* stream, int32_t* id) {
  if (stream == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  *id = stream->rastercolumn_id;
  return 0;
}

int DB_stream_set_rastercolumn_id(db_stream* stream, int32_t id) {
  if (stream == nullptr) return vak::VK_INVALID_POINTER;
  stream->rastercolumn_id = id;
  return 0;
}

int DB_stream_get_rowlocking(const db_stream* stream, int32_t* out) {
  if (stream == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  *out = stream->row_locking;
  return 0;
}
