// The client's side of a connection and the frame every call shares:
// write the command and its records, send, read the reply. Private to the
// client library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/records.h"
#include "client/connection.h"
#include "client/table.h"
#include "protocol/channel.h"
#include "protocol/native_codec.h"
#include "svrsys/status.h"

namespace vak::client {

struct HostedWorker;

// What a connection shares with the streams made from it: the guard that
// lets one thread's call at a time reach the channel, and whether the
// connection is still there. A stream keeps it alive after its connection
// is freed, so that the stream's calls answer a status instead of reading
// freed memory.
class Link {
 public:
  // Takes the guard for the calling thread: true when it was free or is
  // this thread's already (a call made inside another call of the same
  // thread passes); false while another thread holds it. Never waits.
  bool enter();
  // Gives back what enter took; the outermost leave frees the guard.
  void leave();
  // Whether the calling thread holds the guard.
  bool held_here() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // Set by VK_connection_free, under the guard; read only under it.
  bool gone = false;
  // Set by the holder while it runs the caller's code in the middle of a
  // request (a tile callback): a call made there on the connection would
  // break into the request, and is refused with -111 as well.
  bool sealed = false;

 private:
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // the holder's nesting, touched by the holder alone
};

}  // namespace vak::client

struct VK_CONNECTION {
  int sock = -1;
  CHANL_IO* ch = nullptr;
  int32_t channel_kind = 0;     // 0 native records, 1 XDR
  int32_t connection_type = 1;  // as the listener chose it
  int32_t server_id = 0;        // the worker's pid
  RELEASE release{};
  int32_t max_blob_size = 0;
  int32_t stream_pool_size = 0;
  bool lost = false;                            // a request or reply failed halfway
  vak::client::HostedWorker* hosted = nullptr;  // the server "local": the worker's thread
  std::shared_ptr<vak::client::Link> link = std::make_shared<vak::client::Link>();
};

namespace vak::client {

// The worker's release handshake on a new connection's channel: reads its
// release, largest blob and stream pool size, then tells it this release.
// 0, or -10 with the connection marked lost.
int connection_handshake(VK_CONNECTION* c);

// One call's hold on a connection's guard, from its first check to its last
// reply: every exported call that reaches the channel or a stream's state
// makes one first and answers its status when that is not 0. -65 for a null
// connection; -111 while another thread's call on the connection (or on a
// stream made from it) is in flight, or from inside a callback of this
// thread's own call in flight: nothing is sent then, and the other call
// goes on undisturbed.
class Call {
 public:
  explicit Call(VK_CONNECTION* c) : Call(c != nullptr ? c->link : nullptr) {}
  // A stream's call: -92 as well once its connection is freed.
  explicit Call(std::shared_ptr<Link> link);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();
  int status() const { return status_; }

 private:
  std::shared_ptr<Link> link_;  // held only while the guard is
  int status_ = 0;
};

// Marks the connection lost and gives -10.
int lost(VK_CONNECTION* c);
// 0 when the connection can take a request; -65 for null, -10 when lost.
int usable(const VK_CONNECTION* c);
// Writes the command code: 0 or -10 (lost). The road of every request to
// the channel: it refuses (-111) a thread that does not hold the
// connection's guard, so a call that forgot its Call cannot slip a request
// between another thread's request and reply.
int begin(VK_CONNECTION* c, int32_t command);
// Sends what is buffered: 0 or -10 (lost).
int send(VK_CONNECTION* c);
// Sends, then reads one int32 return code into *rc: 0 or -10 (lost).
int send_and_read_code(VK_CONNECTION* c, int32_t* rc);
// A call that sends nothing but the command and answers with a return code.
int simple_call(VK_CONNECTION* c, int32_t command);
// Sends what was written and reads the return code: the code, or -10.
int call_result(VK_CONNECTION* c);

// Reads the error record of GetConnectionError / GetstreamError: 0 or -10.
int read_ext_error(VK_CONNECTION* c, VK_ERROR* error);

// Whether `text` (null counts as empty) holds fewer than `room` bytes.
bool fits(const char* text, int room);
// The room of one text of a request, its terminator included: the worker
// reads no longer string (and would end the session on one), so a statement,
// where clause or other text that does not fit is refused with -66 before
// anything is sent.
inline constexpr int kSentTextRoom = vak::native::kMaxDynamicString;
// Sized copy that always terminates; false when it does not fit, `out`
// then left as it was.
bool copy_text(char* out, int room, const char* text);

// A table name and a column name as the worker reads them: both given,
// neither empty, within 227 and 35 bytes. 0; -65 for null; -66.
int check_table_and_column(const char* table, const char* column);

// Takes away the leading blank the worker puts before a record's database
// name (registrations, layers, raster columns).
void unmark_database_name(char* name, size_t room);
template <class Record>
void unmark_database(Record* record) {
  unmark_database_name(record->database_name, sizeof record->database_name);
}

// Puts a qualified table name (database, owner, table) and a column into
// the record's name fields; `column_field` is the record's column field of
// `column_room` bytes. 0; -65 for null; -66 for a bad table name or a column
// that is empty or does not fit. The record is untouched on failure.
template <class Record>
int put_table_and_column(Record* r, const char* table, const char* column, char* column_field,
                         int column_room) {
  char database[VK_DATABASE_NAME_SIZE], owner[VK_OWNER_NAME_SIZE], name[VK_TABLE_NAME_SIZE],
      extra[VK_COLUMN_NAME_SIZE];
  if (VK_table_parse_qualified_name(table, database, owner, name, extra) != 0 || extra[0] != '\0' ||
      *column == '\0' || !fits(column, column_room))
    return vak::VK_INVALID_PARAM_VALUE;
  copy_text(r->database_name, sizeof r->database_name, database);
  copy_text(r->table_owner, sizeof r->table_owner, owner);
  copy_text(r->table_name, sizeof r->table_name, name);
  copy_text(column_field, column_room, column);
  return 0;
}

// The records of a counted list that follows a 0 return code: the count (at
// most `most`; 0 or less is an empty list), then the records read whole by
// `read_list` into an array the caller's list frees with `free_list`. A
// count beyond `most`, a short list or a failed read marks the connection
// lost.
template <class Record, class ReadList, class FreeList>
int read_counted_list(VK_CONNECTION* c, int32_t most, ReadList read_list, FreeList free_list, Record** list,
                      int32_t* count) {
  int32_t n = 0;
  if (CH_read_long(c->ch, &n) != 0 || n > most) return lost(c);
  if (n <= 0) return 0;
  auto* records = static_cast<Record*>(std::calloc(static_cast<size_t>(n), sizeof(Record)));
  if (records == nullptr) return lost(c);
  int32_t read = 0;
  if (read_list(c->ch, records, &read, static_cast<size_t>(n)) != 0 || read != n) {
    free_list(records, n);
    return lost(c);
  }
  *list = records;
  *count = n;
  return 0;
}

// Rasters sent with a row (raster_import.cpp).
struct RasterSent {
  int code = 0;               // a status, or 0
  bool code_follows = false;  // the row's code is still to be read
  int32_t raster_id = 0;
  // Why this library ended the row's tiles (a tile larger than the raster
  // buffer), for the stream's extended error; empty otherwise.
  std::string why;
};
// Whether the description is ready to go out with a row: 0; -65; -66 not in
// import mode or without a callback; -88 a colour map.
int raster_import_ready(const RASTERATTR* attribute);
// Sends the raster of the row just written (the row's request is open).
RasterSent raster_send(VK_CONNECTION* c, int32_t rastercolumn_id, const RASTERATTR* attribute,
                       int32_t buffer_size);

}  // namespace vak::client
