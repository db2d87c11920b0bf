// The per-connection record of a worker and the operations on its life:
// closing it, ending the worker, the process-wide list of records.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbdata/stream.h"
#include "dbdata/tiles.h"
#include "protocol/channel.h"
#include "svrsys/codepage.h"
#include "svrsys/etc.h"
#include "svrsys/shm.h"

struct registry_cache;  // the connection's registration cache
struct VKS_BITMAP;

struct db_stream;
struct STREAM_BUFFER;
struct RASTER_BUFFER;
struct server_handle;
struct stream_edit;  // the write part of a stream (vakworker/edits.h)
struct ssa_binding;  // an adapter library bound to a stream (vakworker/ssa.h)

// One open stream of the connection (see vakworker/streams.h). The data-path
// commands add their fields as they are built.
struct server_stream {
  int32_t id = 0;
  db_stream* stream = nullptr;  // the database layer's stream
  STREAM_BUFFER* stream_buffer = nullptr;
  RASTER_BUFFER* raster_buffer = nullptr;
  // The tile query (vakworker/raster_tiles.h): the raster read, the last
  // tile fetched and whether it still waits for room in a buffer.
  int32_t stream_raster_id = 0;
  db_tile raster_tile{};
  int32_t tile_pending = 0;
  int32_t query_log_handle = -1;  // the log file a query reads; -1 none
  int32_t auto_log_id = -1;       // the automatic log file; -1 none
  int32_t partial_blob_pending = 0;
  int32_t row_lock_switch = 0;
  int32_t buffered_writes = 0;
  int32_t own_column_defs = 0;
  int32_t rowid_block = 0;
  int32_t rowid_block_large = 0;
  int32_t rowid_block_small = 0;
  int32_t mode = 0;  // 0 none, 1 insert, 2 update, 3 query
  // The layer id of each shape column (0 for the others).
  int32_t* column_layers = nullptr;
  int32_t column_count = 0;
  // The query's result columns (vakworker/query.h): the row they are fetched
  // into (the column definitions are the database stream's), the layer
  // records the describe gave (the database stream's, valid until close)
  // and the layers' eflags per column (0 for the others).
  ROW_POINTERS row{};
  LAYER** column_layer_records = nullptr;
  int32_t* column_layer_flags = nullptr;
  // Spatial filters and what their analysis found (vakworker/query.h).
  ENVELOPE search_envelope{2147483647, 2147483647, 0, 0};
  int32_t no_match = 0;
  int16_t filter_count = 0;
  VK_FILTER* filters = nullptr;  // owned: CH_free_filter_array
  int32_t filter_results_wanted = 0;
  int32_t auto_log_only = 0;  // with auto_log_id: rows are logged, not sent
  int32_t row_held = 0;       // the row did not fit the last buffer: it goes first into the next
  // A failure met after rows were put into the buffer that went out (or
  // goes out next): the rows reach the client first, then the buffer after
  // them carries this status. 0 none.
  int32_t failure_held = 0;
  REGISTRATION registration{};  // id 0 when the stream works on none
  // The state context and the versioned-query description
  // (vakworker/stream_state.h). Each STATE copy owns its lineage.
  int32_t state_set = 0;
  STATE state{};
  int32_t state_mode = 0;
  int32_t state_lineage_stamp = 0;
  VKS_BITMAP* state_regs = nullptr;
  int32_t state_autolocked = 0;
  int32_t diff_state_set = 0;
  STATE diff_state{};
  int32_t diff_state_mode = 0;
  int32_t diff_lineage_stamp = 0;
  VKS_BITMAP* diff_regs = nullptr;
  int32_t diff_autolocked = 0;
  int32_t difference_type = 0;
  MV_QUERY mv_query{};
  stream_edit* edit = nullptr;     // made by a write set-up, freed with the stream's close
  ssa_binding* adapter = nullptr;  // made by the first adapter invocation, freed with the stream
  server_handle* owner = nullptr;
  db_xerr xerr;
  server_stream* next = nullptr;
};

// Number of stream-size slots (MINBUFSIZE ... RASTERBUFSIZE).
inline constexpr int kStreamSpecSlots = 10;

struct server_handle {
  int32_t server_id = 0;      // the worker's id in shared memory (its pid)
  int32_t listener_pid = 0;   // start-up value 25
  int32_t client_socket = 0;  // 0 until connected
  char client_host[64] = {};
  char user[64] = {};
  char instance[64] = {};
  int32_t connection_type = 0;  // vak::worker::ConnectionType
  int32_t channel_kind = 0;     // 0 native, 1 XDR
  int32_t max_layers = 0;
  int32_t timeout = 0;  // seconds a listening worker waits for its client
  int32_t max_blob_size = 0;
  int32_t blob_mem = 0;
  int32_t autocommit = 0;
  int32_t max_distinct = 0;
  char home[1024] = {};
  char log_path[1024] = {};
  char temp_dir[1024] = {};
  RELEASE release{};
  int32_t stream_spec[kStreamSpecSlots] = {};
  int32_t stream_spec_max[kStreamSpecSlots] = {};
  int32_t stream_count = 0;
  int32_t next_stream_id = 0;
  int32_t max_streams = 0;
  int32_t max_array_bytes = 0;
  server_stream* streams = nullptr;
  CODEPAGE_INFO codepage{};
  char native_user[64] = {};
  SM_MASTER* shm = nullptr;
  SM_PINFO* pinfo = nullptr;
  registry_cache* registry = nullptr;
  int32_t state_caching = 0;
  int32_t threaded = 0;
  int32_t not_hosted = 0;
  MESSAGE_FILE messages{};  // empty (null text) when no table was loaded
  int32_t* app_ids = nullptr;
  int32_t app_id_count = 0;
  int32_t user_trans_open = 0;
  // The stream whose buffered inserts wait for the commit interval (see
  // insert_load_settle); 0 none.
  int32_t load_stream = 0;
  db_xerr xerr;
  int32_t db_open = 0;
  int32_t command = 0;
  CHANL_IO* channel = nullptr;
  db_connection* db = nullptr;
  server_handle* next = nullptr;
  int32_t read_only = 0;
  int32_t read_only_code = 0;
  // The settings handed to the database layer when it is opened.
  db_instance_settings instance_open_settings;
  char admin_database[512] = {};
};

// Ends the log-file session, closes the client's socket, frees the streams,
// leaves shared memory, closes the database connection (which commits what
// is pending), destroys the channel and frees the registration cache. The
// process record stays; the listener removes it when the worker has ended.
void server_handle_close(server_handle* handle);

// Ends the worker with `code`: the calling thread when the newest record runs
// hosted, else the process (after freeing the record).
[[noreturn]] void server_exit(int code);

// Puts a connection record at the head of the process-wide list (newest first).
void server_handles_push(server_handle* handle);

// The stop callback: waits for the command being served, then closes every
// record's client socket so that the process can end with status 0.
void server_handles_free();

// Copies of the connection's and a stream's extended-error record.
db_xerr* server_xerr_get(db_xerr* out, const server_handle* handle);
db_xerr* stream_xerr_get(db_xerr* out, const server_stream* stream);
// Clears the connection's extended-error record.
void server_error_clear(server_handle* handle);

// The open stream with this id, or null.
server_stream* stream_find(server_handle* handle, int32_t id);
// Frees every stream of the connection.
void stream_free_all(server_handle* handle);
