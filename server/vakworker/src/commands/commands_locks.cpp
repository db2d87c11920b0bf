// The lock commands: layer locks (9-13, 73), table locks (93-95) and object
// locks (196-198).
#include <vector>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/locks.h"
#include "vakworker/server_handle.h"

namespace vak::worker {
namespace {

// Room for a qualified table name or a column name from the client; a longer
// text fails the read.
constexpr size_t kNameRoom = 512;

// Sends VK_NET_FAILURE and returns the same code, so a handler can leave with one statement when
// its request could not be read.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// Passes rc through, so callers can send the code and test it in one expression.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// Reads the corners in the order minx, miny, maxx, maxy and stops at the first failure. The fields
// after that keep the caller's values, so the envelope must not be used when this returns false.
bool read_envelope(CHANL_IO* ch, VK_ENVELOPE* e) {
  return CH_read_lfloat(ch, &e->minx) == 0 && CH_read_lfloat(ch, &e->miny) == 0 &&
         CH_read_lfloat(ch, &e->maxx) == 0 && CH_read_lfloat(ch, &e->maxy) == 0;
}

// Locks a layer, named by table and column, with the lock type from the client. The type is passed
// on unchecked here; layer_lock_add decides on it and its code is the answer.
int SV_lock_feature_type(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  int32_t type = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0 || CH_read_long(h->channel, &type) != 0) {
    return request_failed(h);
  }
  return answer(h, layer_lock_add(h, table, column, type));
}

// Codes 10 and 11 share their request.
template <int (*Operation)(server_handle*, const char*, const char*, int32_t, const VK_ENVELOPE&)>
int SV_area_lock(server_handle* h) {
  // The request is that of SV_lock_feature_type with four envelope values behind it. Operation is
  // a template argument, so each instance is a plain function that fits the command table.
  char table[kNameRoom] = "", column[kNameRoom] = "";
  int32_t type = 0;
  VK_ENVELOPE area{};
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0 || CH_read_long(h->channel, &type) != 0 ||
      !read_envelope(h->channel, &area)) {
    return request_failed(h);
  }
  return answer(h, Operation(h, table, column, type, area));
}

// No type is read: the table and column are what layer_lock_delete gets to find the lock.
int SV_free_lock(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0) {
    return request_failed(h);
  }
  return answer(h, layer_lock_delete(h, table, column));
}

// The request has no arguments, so there is no read that could fail; the handle alone tells whose
// locks go.
int SV_free_all_locks(server_handle* h) { return answer(h, user_locks_delete_all(h)); }

int SV_get_layer_locks(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0) {
    return request_failed(h);
  }
  // Filled by layer_get_locks and owned here, so it is released on every return.
  std::vector<VK_LAYER_LOCKS> list;
  const int rc = layer_get_locks(h, table, column, &list);
  // A failure is answered with the code alone, without a count. SV_object_lock_get_list differs in
  // this.
  if (answer(h, rc) != 0) return rc;
  // An empty list is not skipped: the count goes out through the list writer, so the writer must
  // be called for 0 locks too.
  const auto count = static_cast<int32_t>(list.size());
  // The list writer sends the count first.
  if (CH_write_vk_layer_locks_list(h->channel, list.data(), count) != 0) {
    return request_failed(h);
  }
  return 0;
}

// Table locks take no column, so the type follows the table name directly.
int SV_table_lock(server_handle* h) {
  char table[kNameRoom] = "";
  int32_t type = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &type) != 0) {
    return request_failed(h);
  }
  return answer(h, table_lock_add(h, table, type));
}

int SV_table_free_lock(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  return answer(h, table_lock_delete(h, table));
}

int SV_table_get_locks(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  std::vector<VK_TABLE_LOCK> list;
  const int rc = table_get_locks(h, table, &list);
  // As with layer locks, nothing follows a code other than 0.
  if (answer(h, rc) != 0) return rc;
  const auto count = static_cast<int32_t>(list.size());
  // The list writer sends the count first.
  if (CH_write_vk_table_lock_list(h->channel, list.data(), count) != 0) {
    return request_failed(h);
  }
  return 0;
}

// Reads the lock record and then the type. The type is an int16 here, while the layer and table
// locks send an int32; a read of the wrong width would put the channel out of step.
int SV_object_lock_lock(server_handle* h) {
  VK_OBJECT_LOCK lock{};
  int16_t type = 0;
  if (CH_read_object_lock(h->channel, &lock) != 0 || CH_read_short(h->channel, &type) != 0) {
    return request_failed(h);
  }
  return answer(h, object_lock_add(h, lock, type));
}

// Unlike the lock request, this one ends after the record; no type follows it.
int SV_object_lock_unlock(server_handle* h) {
  VK_OBJECT_LOCK lock{};
  if (CH_read_object_lock(h->channel, &lock) != 0) return request_failed(h);
  return answer(h, object_lock_delete(h, lock));
}

// The count follows every return code, 0 after a failure.
int SV_object_lock_get_list(server_handle* h) {
  // This record is the search input for object_lock_get_list; it is not added or removed.
  VK_OBJECT_LOCK example{};
  if (CH_read_object_lock(h->channel, &example) != 0) return request_failed(h);
  std::vector<VK_OBJECT_LOCK> list;
  const int rc = object_lock_get_list(h, example, &list);
  // Forced to 0 after a failure even if the list was partly filled, so the client then reads the
  // code followed by 0 and no locks.
  const auto count = rc == 0 ? static_cast<int32_t>(list.size()) : 0;
  // The code is written without a test because the list writer below must run for failures as
  // well.
  return_code_write(h->channel, rc);
  // The list writer sends the count first.
  if (CH_write_object_lock_list(h->channel, list.data(), count) != 0) {
    return request_failed(h);
  }
  // The list went out without trouble, but the caller still learns of a failed search through rc.
  return rc;
}

}  // namespace

// Connects the command codes with the handlers above, which have internal linkage and are
// reachable only through this table.
void register_lock_commands(CommandTable& table) {
  table[command::LockFeatureType] = &SV_lock_feature_type;
  // The two area commands differ only in the function they call, which is fixed here at compile
  // time.
  table[command::LockFeatureTypeArea] = &SV_area_lock<&layer_area_lock_add>;
  table[command::ModifyAreaLock] = &SV_area_lock<&layer_lock_modify>;
  table[command::FreeLock] = &SV_free_lock;
  table[command::FreeAllLocks] = &SV_free_all_locks;
  table[command::GetLayerLocks] = &SV_get_layer_locks;
  table[command::TableLock] = &SV_table_lock;
  table[command::TableFreeLock] = &SV_table_free_lock;
  table[command::TableGetLocks] = &SV_table_get_locks;
  table[command::ObjectLockLock] = &SV_object_lock_lock;
  table[command::ObjectLockUnlock] = &SV_object_lock_unlock;
  table[command::ObjectLockGetList] = &SV_object_lock_get_list;
}

}  // namespace vak::worker
