// The stream record: creation, emptying for reuse, release.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/stream.h"
#include "edit_state.h"
#include "geometry/coordref.h"
#include "protocol/compressed_feature.h"
#include "protocol/filter_tests.h"
#include "read_ahead.h"
#include "stream_data.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "tile_state.h"

namespace {

// Creates, empties and releases stream records, each paired with a separately allocated data part.
// DB_stream_init joins the two and stores release_data in the record as the way to free the data
// part. DB_stream_close empties a stream for reuse, leaving the fetch state to
// db_stream_release_fetch; DB_stream_free does the same with both release flags set. Pointers
// freed on close are set to null, because release_data later goes through the same fields.
void release_data(db_stream_data* data) {
  if (data == nullptr) return;
  // The tile and edit parts close their statements first.
  data->tiles.reset();
  data->edits.reset();
  if (data->query != nullptr) db_close_cursor(&data->query);
  std::free(data->columns);
  if (data->own_feature != nullptr) {
    VKS_comp_feature_free(data->own_feature);
    delete data->own_feature;
  }
  VKS_free_feature_specs(data->filter_count, data->filters, data->specs);
  if (data->coordref != nullptr) FgCoordRefFree(data->coordref);
  delete data;
}

// The fields are reset because the data part lives on: release_data passes the same three to
// VKS_free_feature_specs again and must not hand it freed arrays.
void release_filters(db_stream_data* d) {
  VKS_free_feature_specs(d->filter_count, d->filters, d->specs);
  d->specs = nullptr;
  d->filters = nullptr;
  d->filter_count = 0;
  d->filter_words.clear();
}

}  // namespace

// Defined here, where tile_state.h is included, because deleting the tile part through its owning
// pointer needs the complete type.
db_stream_data::db_stream_data() = default;
db_stream_data::~db_stream_data() = default;

db_stream_data* db_data(db_stream* stream) { return stream->data; }

db_registration_lookup db_stream_table_registration(db_stream* stream) {
  const db_stream_data* d = db_data(stream);
  // Once registrations are known, the queried tables answer first, compared without regard to
  // case. A table that is not among them still falls through to db_lookup_registration.
  if (d->table_registration_known)
    for (const db_queried_table& t : d->queried)
      if (strcasecmp(t.owner.c_str(), stream->owner) == 0 && strcasecmp(t.table.c_str(), stream->table) == 0)
        return t.registration;
  return db_lookup_registration(stream->connection, stream->owner, stream->table);
}

int DB_stream_init(db_stream** out, db_connection* connection, const char* user,
                   db_stream_settings settings) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  // The output is already null here, so each later error return leaves the caller with null rather
  // than a stale pointer.
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  auto* stream = new (std::nothrow) db_stream;
  if (stream == nullptr) return vak::VK_OUT_OF_SVMEM;
  auto* data = new (std::nothrow) db_stream_data;
  if (data == nullptr) {
    delete stream;
    return vak::VK_OUT_OF_SVMEM;
  }
  stream->data = data;
  stream->release_data = &release_data;
  stream->connection = connection;
  stream->user = user;
  // The settings came by value, so ending the name and capping the array size change this copy,
  // not the caller's.
  settings.name[sizeof settings.name - 1] = '\0';
  if (settings.spec[DB_MAXARRAYSIZE] > kDbMaxArraySize) settings.spec[DB_MAXARRAYSIZE] = kDbMaxArraySize;
  data->settings = settings;
  *out = stream;
  return 0;
}

// Drops just what fetching produced. The statement text, column descriptions and filters stay;
// DB_stream_close is what empties those.
void db_stream_release_fetch(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  db_read_ahead_drop(stream);
  if (d->query != nullptr) db_close_cursor(&d->query);
  d->executed = false;
  d->fetch.clear();
  d->attributes.clear();
  d->block_fetched = 0;
  d->block_at = -1;
  d->stored.clear();
  d->first_fetch_done = 0;
  d->rows_passed = 0;
}

// The filters survive unless the first flag is set, and the coordinate reference with its srid
// unless the second is. The connection, user and settings are kept in either case, so the returned
// stream can take a new query.
db_stream* DB_stream_close(db_stream* stream, int release_filters_flag, int release_all) {
  if (stream == nullptr || stream->data == nullptr) return stream;
  db_stream_data* d = db_data(stream);
  stream->layer = nullptr;
  d->operation_mode = 0;
  db_stream_release_fetch(stream);
  if (release_all != 0 && d->coordref != nullptr) {
    FgCoordRefFree(d->coordref);
    d->coordref = nullptr;
    d->srid = 0;
  }
  if (d->own_feature != nullptr) {
    VKS_comp_feature_free(d->own_feature);
    delete d->own_feature;
    d->own_feature = nullptr;
  }
  d->current = nullptr;
  d->shape_in_select = d->shape_appended = d->rowid_appended = d->companion_appended = d->decided_appended =
      0;
  d->has_companion = false;
  d->rowid_column = d->shape_column = -1;
  d->select_text.clear();
  d->from_text.clear();
  d->where_text.clear();
  d->by_text.clear();
  // The array is released with std::free, so it must come from malloc or its relatives, not from
  // new.
  std::free(d->columns);
  d->columns = nullptr;
  d->column_count = 0;
  d->column_layers.clear();
  stream->statement_text.clear();
  stream->query_info.reset();
  stream->table_count = 0;
  stream->table_names = nullptr;
  stream->where_clause = nullptr;
  stream->table[0] = stream->owner[0] = stream->database[0] = stream->spatial_column[0] = '\0';
  stream->buffer_sizes.clear();
  stream->c_types.clear();
  d->layer_query = 0;
  d->query_built = 0;
  d->table_registration_known = false;
  d->mv = nullptr;
  d->versioned.reset();
  DB_trans_def_commit(stream->connection);
  d->search_active = 0;
  d->search = ENVELOPE{2147483647, 2147483647, 0, 0};
  d->search_shape.clear();
  d->search_wkb.clear();
  if (release_filters_flag != 0) release_filters(d);
  stream->raster_column[0] = '\0';
  stream->rastercolumn_id = 0;
  d->raster_owner.clear();
  d->raster_table.clear();
  d->raster_position = -1;
  d->extent[0] = d->extent[1] = 2147483647.0;
  d->extent[2] = d->extent[3] = 0.0;
  return stream;
}

db_stream* DB_stream_free(db_stream* stream) { return DB_stream_close(stream, 1, 1); }

void DB_stream_release(db_stream* stream) {
  if (stream == nullptr) return;
  DB_stream_free(stream);
  delete stream;
}

int DB_stream_set_operation_mode(db_stream* stream, int32_t mode) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  if (mode < 0 || mode > 3) return vak::VK_INVALID_PARAM_VALUE;
  db_data(stream)->operation_mode = mode;
  return 0;
}

int32_t DB_stream_get_operation_mode(const db_stream* stream) {
  // A missing stream reads as 0, which is also the mode DB_stream_close leaves behind.
  return stream != nullptr && stream->data != nullptr ? stream->data->operation_mode : 0;
}

int Comp(const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a);
  const int32_t y = *static_cast<const int32_t*>(b);
  // Comparing instead of subtracting keeps the order right at the extremes: -2147483648 minus 1
  // would overflow an int32.
  return x < y ? -1 : (x > y ? 1 : 0);
}
