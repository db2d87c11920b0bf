// The table list (SQL construct) of a client's request, read within the
// room MAXARRAYBYTES gives it, as the worker's other client-sized arrays are.
#pragma once

#include <algorithm>
#include <cstdint>

#include "protocol/channel_records.h"
#include "protocol/native_records.h"
#include "protocol/query_info.h"
#include "vakworker/server_handle.h"

namespace vak::worker {

// The most tables whose slots fit MAXARRAYBYTES (and the reader's own bound).
inline int32_t table_list_room(const server_handle* h) {
  const int64_t room =
      std::max<int64_t>(h->max_array_bytes, 0) / static_cast<int64_t>(native::kTableNameSlot);
  return static_cast<int32_t>(std::min<int64_t>(room, native::kConstructMaxTables));
}

// 0; -12 for a list past the room (or past memory), refused before any slot
// is made and to be answered as such (on a native channel nothing more of
// the request is read: the connection ends after the answer); another
// failure loses the channel.
inline int read_table_list(server_handle* h, VK_SQL_CONSTRUCT* c) {
  return CH_read_construct(h->channel, c, table_list_room(h));
}
inline int read_query_info(server_handle* h, VK_QUERYINFO* info) {
  return CH_read_query_info(h->channel, info, table_list_room(h));
}

}  // namespace vak::worker
