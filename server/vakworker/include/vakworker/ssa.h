// Adapter libraries bound to streams, and the threads that serve their
// connections back to the server.
//
// A library is named by the client with a bare name ([A-Za-z0-9_-]+, a
// trailing ".so" taken off first) and loaded from the home's ssa folder as
// "<name>.so"; any other name (a path, "..", a dot inside) is refused with
// -183 before anything is loaded. A library missing one of the seven entry
// points (vakworker/ssa_adapter.h) is -183 and is unloaded again.
//
// Per stream: one library, one adapter connection (client/ssa_connection.h)
// whose kind-2 channel is linked to the worker's end, and one thread that
// serves that end with the worker's dispatch table on a connection record of
// its own (a copy of the worker's: the same database connection, shared
// memory, settings and read-only mode; its own streams, ids from 1, and
// error record). The thread works only while the worker's thread waits in
// an entry point, so the two never use the database connection at once.
// Command 23 on the channel ends the thread alone; so does the end of the
// channel. A later invocation on the stream then starts a new connection
// and thread. A second invocation with the same library keeps library,
// connection and thread.
//
// Life: invoke loads and binds; CloseStream unbinds (SSA_close final 0; the
// library, connection and thread stay); DeleteStream, Shutdown and an
// invocation with another library unload (SSA_close final 1 while bound,
// the connection freed, the thread joined, the library closed).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "base/records.h"
#include "protocol/channel.h"
#include "vakworker/server_handle.h"
#include "vakworker/ssa_adapter.h"

struct VK_CONNECTION;

// The adapter thread: its connection record and its channel end. Owned by
// the binding; the thread closes its channel end when it ends, so that the
// connection's writes fail instead of waiting.
struct ssa_thread_state {
  server_handle handle{};            // the thread's own connection record
  CHANL_IO* channel = nullptr;       // the worker's end of the memory channel
  std::atomic<bool> running{false};  // false once the loop has ended
  std::thread thread;
};

// The adapter part of a stream (server_stream::adapter).
struct ssa_binding {
  void* library = nullptr;  // dlopen handle; null when none is loaded
  SSA_init_fn init = nullptr;
  SSA_describe_fn describe = nullptr;
  SSA_exec_fn exec = nullptr;
  SSA_fetch_fn fetch = nullptr;
  SSA_close_fn close = nullptr;
  SSA_free_description_fn free_description = nullptr;
  SSA_get_last_error_fn last_error = nullptr;
  std::string name;  // the library's bare name
  std::string path;  // the file loaded
  int32_t handle = 0;
  int32_t bound = 0;
  int16_t direction = 0;  // 1 the adapter's rows go to the client, 2 the client's rows to the adapter
  VK_CONNECTION* connection = nullptr;
  ssa_thread_state* thread = nullptr;
  server_handle* parent = nullptr;
  FgCoordRef* coordref = nullptr;  // the adapter's output shapes' coordinate reference
  int32_t feature_flags = 0;
  // A filtered query's progress: the database is at its end, and the
  // adapter may hold output rows.
  int32_t input_done = 0;
  int32_t output_pending = 0;
  // Columns the adapter described (freed with SSA_free_description), and
  // the column count they hold.
  COLUMN_DEF* described = nullptr;
  int16_t described_count = 0;
};

// The bare name of a library as the client sent it: `name` without a
// trailing ".so". False (and *bare untouched) when what remains is empty or
// holds anything but letters, digits, '_' and '-'.
bool ssa_library_name_check(const char* name, std::string* bare);

// The file of a bare name: "<home>/ssa/<bare>.so".
std::string ssa_library_path(const char* home, const std::string& bare);

// Binds the library `name` to the stream and starts the adapter: loads the
// library (keeps it when it is already loaded under that name), makes the
// connection and thread when the stream has none running, and calls
// SSA_init with the inputs, then SSA_describe when the stream has no columns
// yet (the described columns are returned through the binding). 0; -183
// (bad name, missing library or entry point); -188 an entry point failed
// (the stream's error record holds the adapter's code and text); -1 the
// thread or channel could not be made; -12. Every failure after the load
// unloads the library again.
int ssa_invoke(server_handle* handle, server_stream* stream, int16_t input_count, const INPUT_DESC* inputs,
               void* const* values, const char* name, FgCoordRef* coordref);

// One SSA_exec on the stream's current row (the worker's query row, or the
// write row of direction 2). 0, -4, or -188 with the adapter's text.
int ssa_exec(server_stream* stream, ROW_POINTERS* row, int32_t end);
// One SSA_fetch into the row; the output shapes are compressed for the
// client. 0, -4, -188, or the compression's code (-12 for memory).
int ssa_fetch(server_stream* stream, ROW_POINTERS* row);

// Before each row of a stream with a bound adapter: per shape column the
// adapter's feature flags and, when its reference changed, the reference
// (protocol/coordref_transmission.h). Into the write buffer ahead of the row
// (*mark for SB_unput_coordref when the row is then refused; -3001 and
// -3003 as SB_put_row answers them), or onto the channel ahead of an
// out-of-band row (0 or -10).
int ssa_coordref_put(server_stream* stream, int32_t* mark);

// The stream's close: SSA_close (final 0) while bound, its description
// freed; the library, connection and thread stay. The adapter's result.
int ssa_stream_close(server_stream* stream);
// The stream's free: SSA_close (final 1) while bound, the description
// freed, the library unloaded, the binding gone. The adapter's result.
int ssa_stream_free(server_stream* stream);

// SsaExecute of a stream bound in direction 2: the client's rows go to the
// adapter's SSA_exec and nowhere else.
// One out-of-band row (unbuffered): 0 or the code the handler answers.
int ssa_row_execute(CHANL_IO* channel, server_stream* stream);
// True when the stream's client rows go to an adapter alone (direction 2,
// columns described by it).
bool ssa_is_row_sink(const server_stream* stream);

// Insert and update streams (InsertTable, UpdateTable, SetRow, UpdateRow,
// UpdateOrdered) with an adapter bound by StreamSetSsaFilter: each row the
// client sends goes to SSA_exec, and the rows SSA_fetch gives back are
// what is written, each shape checked as a received one. A row for which
// the adapter gives nothing writes nothing.
bool ssa_passes_writes(const server_stream* stream);
// The write row to the adapter: 0 (also when it has no output yet), or
// -188 with the adapter's text.
int ssa_write_row_in(server_stream* stream);
// The adapter's next row into the write row, its shapes checked: 0 with a
// row; -4 none (more); -188; a shape check's code (the stream's error code
// set for both failures).
int ssa_write_row_next(server_stream* stream);

// The row an adapter bound to the stream sees: the write row of an insert
// or update stream, else the query row.
ROW_POINTERS* ssa_stream_row(server_stream* stream);

// True while an adapter is bound to the stream.
bool ssa_bound(const server_stream* stream);
// True when the stream's rows come from a bound adapter alone (direction 1,
// columns described by it).
bool ssa_is_row_source(const server_stream* stream);
// True when a bound adapter filters the rows of the stream's query.
bool ssa_is_filter(const server_stream* stream);

// The streaming paths (README, "Failure and reply"): they write to the
// client's channel themselves while they work.
namespace vak::worker::streaming {

// The row's reference onto the channel ahead of an out-of-band row (see
// ssa_coordref_put). 0 or -10.
int ssa_coordref_write(CHANL_IO* channel, server_stream* stream);
// One stream buffer (buffered writes): writes the stream's pending code
// and, when it is 0, takes the buffer (or its out-of-band row) and passes
// every row. A failure becomes the pending code (-188 with the adapter's
// text for a failed SSA_exec) and the rest of the buffer is drained. 0,
// -188 or the row transfer's code; nothing more is written.
int ssa_buffer_execute(CHANL_IO* channel, server_stream* stream);

}  // namespace vak::worker::streaming
