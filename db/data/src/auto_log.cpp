// Auto-log: the row ids a stream returns are added to a log file of the
// connection, one id per returned row.
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/stream.h"
#include "dbdata/stream.h"
#include "query_parts.h"
#include "stream_data.h"
#include "svrsys/status.h"

// Attaches whatever log file the handle names, without comparing its table to the stream's as
// DB_stream_set_auto_log does. Auto-log is switched off and the record blanked before the lookup,
// so a handle that isn't found leaves the stream not logging.
int db_stream_open_auto_log(db_stream* stream, int32_t handle) {
  db_stream_data* d = db_data(stream);
  d->auto_log = 0;
  d->auto_log_handle = 0;
  d->auto_log_record = LOGFILE{};
  if (const int r = DB_log_get_by_fdes(stream->connection, handle, &d->auto_log_record); r != 0) return r;
  d->auto_log = 1;
  d->auto_log_handle = handle;
  return 0;
}

int DB_stream_set_auto_log(db_stream* stream, int32_t handle) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_stream_data* d = db_data(stream);
  LOGFILE record{};
  // Switched off up front: every early return below leaves auto-log off, even if another log file
  // was attached before.
  d->auto_log = 0;
  d->auto_log_handle = 0;
  if (const int r = DB_log_get_by_fdes(stream->connection, handle, &record); r != 0) return r;
  char database[32] = {}, owner[32] = {}, table[160] = {};
  db_split_table_name(stream->connection, record.target_table, stream->user, database, owner, table);
  // A layer target becomes the stream's layer when its table is queried.
  if ((record.flags & VK_LOG_LAYER_TARGET) != 0 && stream->layer == nullptr) {
    LAYER* layer = nullptr;
    if (const int r = DB_layer_get_info(stream->connection, stream, record.layer_id, &layer); r != 0)
      return r;
    // The layer is checked before it is attached, so a refused layer never becomes the stream's.
    if (const int r = db_stream_check_layer_table(stream, layer); r != 0) return r;
    db_stream_set_layer_info(stream, layer);
  }
  // A log file is accepted if its table is one the query reads (it has a qualifier there) or is
  // the stream's own table, compared without regard to case.
  const bool queried = !db_stream_qualifier_of(stream, owner, table).empty();
  const bool stream_table = strcasecmp(owner, stream->owner) == 0 && strcasecmp(table, stream->table) == 0;
  if (!queried && !stream_table) return vak::VK_LAYER_MISMATCH;
  d->auto_log_record = record;
  d->auto_log = 1;
  d->auto_log_handle = handle;
  return 0;
}
