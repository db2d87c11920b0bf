// The state commands (106, 108, 109, 111-113, 115-117) and the state
// commands of streams (118-120, 123, 124).
#include <cstdint>
#include <cstdlib>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/operation.h"
#include "vakworker/server_handle.h"
#include "vakworker/states.h"
#include "vakworker/stream_state.h"
#include "vakworker/stream_state_rows.h"
#include "vakworker/streams.h"

namespace vak::worker {
namespace {

// A qualified table name: at most 227 characters.
constexpr size_t kTableRoom = 228;

// Answers a request whose fields could not be read. The client and the caller get the same code,
// and the result of the write is ignored because the command has failed already.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// The code sent to the client is also the handler's result, so refusals and successes leave by the
// same path.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// The return code and, on 0, the state; the state's lineage is freed.
int answer_state(server_handle* h, int rc, STATE* state) {
  // The code goes out first in every case, so a reader of the reply must look at it before
  // expecting a state.
  return_code_write(h->channel, rc);
  // The client has been sent 0 by now, so a record that fails to go out can only change what the
  // handler returns.
  if (rc == 0 && CH_write_state(h->channel, state) != 0) rc = VK_NET_FAILURE;
  // This runs after failures too, so callers must pass a STATE that started zeroed.
  state_free_lineage(state);
  return rc;
}

using StateOperation = int (*)(server_handle*, int32_t);

// 106, 113, 115: one state id.
template <StateOperation Operation>
int SV_state_id_command(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  // The operation is a template argument, so each instance is a function of the handle alone, the
  // shape the command table stores.
  return answer(h, Operation(h, id));
}

// Fits the three-argument state_delete to StateOperation by fixing the last argument at 1.
int delete_with_checks(server_handle* h, int32_t id) { return state_delete(h, id, 1); }

int SV_state_create(server_handle* h) {
  int32_t parent = 0;
  STATE state{};
  // The parent id travels before the record. If reading it fails, the record is not read and the
  // state freed below is still the zeroed one.
  if (CH_read_long(h->channel, &parent) != 0 || CH_read_state(h->channel, &state) != 0) {
    // This path does not pass through answer_state, so the lineage has to be freed here.
    state_free_lineage(&state);
    return request_failed(h);
  }
  const int rc = state_create(h, &state, parent);
  // The record is both input and output: the client gets back the one it sent, as state_create
  // left it.
  return answer_state(h, rc, &state);
}

int SV_state_lock(server_handle* h) {
  int32_t id = 0, kind = 0;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_long(h->channel, &kind) != 0) return request_failed(h);
  return answer(h, state_lock(h, id, kind));
}

int SV_state_merge(server_handle* h) {
  int32_t target = 0, source = 0;
  if (CH_read_long(h->channel, &target) != 0 || CH_read_long(h->channel, &source) != 0)
    return request_failed(h);
  // Declared after the reads, so the early return above has nothing to free.
  STATE merged{};
  const int rc = state_merge(h, target, source, &merged);
  return answer_state(h, rc, &merged);
}

int SV_state_get(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  STATE state{};
  const int rc = state_get_info(h, id, 1, &state);
  return answer_state(h, rc, &state);
}

int SV_state_get_list(server_handle* h) {
  char* where = nullptr;
  const int read = CH_read_dynamic_string(h->channel, &where);
  // The reader's -999 is answered as a memory shortage; its other failures count as a failed read.
  if (read == -999) return answer(h, VK_OUT_OF_SVMEM);
  if (read != 0) return request_failed(h);
  STATE* list = nullptr;
  int32_t count = 0;
  int rc = state_get_list(h, where, &list, &count);
  // Freed before the reply starts, so no failed write can leak it.
  std::free(where);
  return_code_write(h->channel, rc);
  // The count is sent even when it is 0, the list only when it has entries: an empty result is
  // code 0 followed by a count of 0.
  if (rc == 0 && (CH_write_long(h->channel, count) != 0 ||
                  (count > 0 && CH_write_state_list(h->channel, list, count) != 0))) {
    rc = VK_NET_FAILURE;
  }
  state_list_free(list, count);
  return rc;
}

using RowsOperation = int (*)(server_stream*, const char*, const int32_t*, int32_t);

// 118, 120: stream id, table, id count, ids. Every record is read before
// anything is refused. Ids that cannot be held are read and dropped: -12.
template <RowsOperation Operation>
int SV_stream_rows(server_handle* h) {
  int32_t stream_id = 0, count = 0;
  char table[kTableRoom] = "";
  if (CH_read_long(h->channel, &stream_id) != 0 || CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_long(h->channel, &count) != 0) {
    return request_failed(h);
  }
  // Refusing a negative count here also keeps the size computed below from being negative.
  if (count < 0) return answer(h, VK_INVALID_PARAM_VALUE);
  // Computed in 64 bits: 2,000,000,000 ids need 8,000,000,000 bytes, more than 32 bits can hold.
  const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(int32_t));
  int32_t* ids = nullptr;
  // The limit is on bytes, not ids. With a limit of 4000, 1000 ids are allocated, while 1001 ids
  // (4004 bytes) leave the pointer null.
  if (count > 0 && bytes <= h->max_array_bytes) {
    ids = static_cast<int32_t*>(std::malloc(static_cast<size_t>(bytes)));
  }
  // Reached when the limit refused the size and when malloc failed. A count of 0 passes by, and
  // the operation then gets null and 0.
  if (count > 0 && ids == nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t dropped = 0;
      if (CH_read_long(h->channel, &dropped) != 0) return request_failed(h);
    }
    return answer(h, VK_OUT_OF_SVMEM);
  }
  if (count > 0 && CH_read_fid_array(h->channel, ids, count) != 0) {
    std::free(ids);
    return request_failed(h);
  }
  // From here a refusal is kept in rc instead of returned, so the ids are freed in one place.
  int rc = operation_read_only(h);
  if (rc == 0) {
    server_stream* s = stream_find(h, stream_id);
    if (s == nullptr) {
      rc = VK_STREAM_NOEXIST;
    } else {
      // Cleared before the operation, so an error found on the stream afterwards belongs to this
      // call.
      stream_error_clear(h, s);
      rc = Operation(s, table, ids, count);
    }
  }
  std::free(ids);
  return answer(h, rc);
}

int SV_stream_set_state(server_handle* h) {
  int32_t stream_id = 0, state = 0, diff = 0, type = 0;
  if (CH_read_long(h->channel, &stream_id) != 0 || CH_read_long(h->channel, &state) != 0 ||
      CH_read_long(h->channel, &diff) != 0 || CH_read_long(h->channel, &type) != 0) {
    return request_failed(h);
  }
  // The lookup follows all four reads, so an unknown stream is answered with the request fully
  // consumed.
  server_stream* s = stream_find(h, stream_id);
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  stream_error_clear(h, s);
  return answer(h, stream_state_set(s, state, diff, type));
}

// 123, 124: nothing travels either way.
int SV_stream_equivalence_rows(server_handle*) { return 0; }

}  // namespace

void register_state_commands(CommandTable& t) {
  // Close, delete, open and unlock are instances of one template and differ only in the operation
  // called.
  t[command::StateClose] = &SV_state_id_command<state_close>;
  t[command::StateCreate] = &SV_state_create;
  t[command::StateDelete] = &SV_state_id_command<delete_with_checks>;
  t[command::StateLock] = &SV_state_lock;
  t[command::StateMerge] = &SV_state_merge;
  t[command::StateOpen] = &SV_state_id_command<state_open>;
  t[command::StateUnlock] = &SV_state_id_command<state_unlock>;
  t[command::StateGet] = &SV_state_get;
  t[command::StateGetList] = &SV_state_get_list;
  t[command::StreamCopyStateRows] = &SV_stream_rows<stream_copy_state_rows>;
  t[command::StreamSetState] = &SV_stream_set_state;
  t[command::StreamRestoreRows] = &SV_stream_rows<stream_restore_rows>;
  t[command::StreamEquivalenceRows] = &SV_stream_equivalence_rows;
  t[command::StreamUnequivalenceRows] = &SV_stream_equivalence_rows;
}

}  // namespace vak::worker
