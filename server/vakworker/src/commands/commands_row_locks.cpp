// The row-lock commands 160-164.
#include <cstdint>
#include <cstdlib>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/row_locks.h"
#include "vakworker/server_handle.h"
#include "vakworker/streams.h"

namespace vak::worker {
namespace {

constexpr size_t kNameRoom = 512;

int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// The return code, and after a failure the operation's count.
int answer_with_count(server_handle* h, int rc, int32_t count) {
  return_code_write(h->channel, rc);
  if (rc != 0 && CH_write_long(h->channel, count) != 0) return VK_NET_FAILURE;
  return rc;
}

using RowLockChange = int (*)(server_handle*, const char*, int32_t, const int32_t*, int32_t, int32_t*);

// Table, id count, ids, state id. The ids are held only when count x 4 bytes
// is within MAXARRAYBYTES and memory allows; else they
// are read and dropped so that the channel stays in step, and the answer is
// -12 alone. A negative count carries no ids: -66 with the count 0.
template <RowLockChange Operation>
int SV_row_lock_change(server_handle* h) {
  char table[kNameRoom] = "";
  int32_t count = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &count) != 0) {
    return request_failed(h);
  }
  int32_t state_id = 0;
  if (count < 0) {
    if (CH_read_long(h->channel, &state_id) != 0) return request_failed(h);
    return answer_with_count(h, VK_INVALID_PARAM_VALUE, 0);
  }
  const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(int32_t));
  int32_t* ids = nullptr;
  if (count > 0 && bytes <= h->max_array_bytes) {
    ids = static_cast<int32_t*>(std::malloc(static_cast<size_t>(bytes)));
  }
  if (count > 0 && ids == nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t dropped = 0;
      if (CH_read_long(h->channel, &dropped) != 0) return request_failed(h);
    }
    if (CH_read_long(h->channel, &state_id) != 0) return request_failed(h);
    return_code_write(h->channel, VK_OUT_OF_SVMEM);
    return VK_OUT_OF_SVMEM;
  }
  if ((count > 0 && CH_read_fid_array(h->channel, ids, count) != 0) ||
      CH_read_long(h->channel, &state_id) != 0) {
    std::free(ids);
    return request_failed(h);
  }
  int32_t done = 0;
  const int rc = Operation(h, table, count, ids, state_id, &done);
  std::free(ids);
  return answer_with_count(h, rc, done);
}

// 162 and 163: the table (and for 163 the user); on 0 a count, the ids and
// (162 only) the owners.
template <bool kByUser>
int SV_row_lock_list(server_handle* h) {
  char table[kNameRoom] = "", user[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      (kByUser && CH_read_string(h->channel, user, sizeof user) != 0)) {
    return request_failed(h);
  }
  int32_t count = 0;
  int32_t* ids = nullptr;
  char** owners = nullptr;
  const int rc = row_lock_list(h, table, user, &count, &ids, &owners);
  return_code_write(h->channel, rc);
  int result = rc;
  if (rc == 0) {
    bool ok = CH_write_long(h->channel, count) == 0;
    if (ok && count > 0) ok = CH_write_fid_array(h->channel, ids, count) == 0;
    for (int32_t i = 0; ok && !kByUser && i < count; ++i) ok = CH_write_string(h->channel, owners[i]) == 0;
    if (!ok) result = request_failed(h);
  }
  std::free(ids);
  for (int32_t i = 0; owners != nullptr && i < count; ++i) std::free(owners[i]);
  std::free(owners);
  return result;
}

int SV_row_lock_set_stream(server_handle* h) {
  int32_t id = 0, on = 0;
  if (CH_read_long(h->channel, &id) != 0 || CH_read_long(h->channel, &on) != 0) return request_failed(h);
  if (h->read_only != 0) {
    return_code_write(h->channel, h->read_only_code);
    return h->read_only_code;
  }
  server_stream* s = stream_find(h, id);
  stream_error_clear(h, s);
  const int rc = s == nullptr ? VK_STREAM_NOEXIST : row_lock_set_stream(s, on);
  return_code_write(h->channel, rc);
  return rc;
}

}  // namespace

void register_row_lock_commands(CommandTable& table) {
  table[command::RowLockAdd] = &SV_row_lock_change<&row_lock_add>;
  table[command::RowLockRemove] = &SV_row_lock_change<&row_lock_remove_by_ids>;
  table[command::RowLockGet] = &SV_row_lock_list<false>;
  table[command::RowLockGetByUser] = &SV_row_lock_list<true>;
  table[command::RowLockSetStream] = &SV_row_lock_set_stream;
}

}  // namespace vak::worker
