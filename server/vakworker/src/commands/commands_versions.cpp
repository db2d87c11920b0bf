// The version commands (99-105, 199-202) and the state tree commands
// (107 compress, 110 range deletion, 114 trim).
#include <cstdint>
#include <cstdlib>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/server_handle.h"
#include "vakworker/state_tree.h"
#include "vakworker/versions.h"

namespace vak::worker {
namespace {

// Version names on the wire: a name of at most 64 bytes, optionally with its
// owner and a "." (32 more).
constexpr size_t kNameRoom = 100;

// Answers a request that could not be read; the version and state tree functions are not called in
// that case.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// For commands whose whole reply is the return code.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// For commands that reply with one version. The record stays the caller's, and after a failure it
// is not sent, so it may be incomplete then.
int answer_version(server_handle* h, int rc, const VERSION* version) {
  return_code_write(h->channel, rc);
  // The client has its 0 already; a record that cannot be written only changes the value returned
  // here.
  if (rc == 0 && CH_write_version(h->channel, version) != 0) return VK_NET_FAILURE;
  return rc;
}

int SV_version_alter(server_handle* h) {
  VERSION v{};
  if (CH_read_version(h->channel, &v) != 0) return request_failed(h);
  return answer(h, version_alter(h, &v));
}

int SV_version_change_state(server_handle* h) {
  VERSION v{};
  int32_t state = 0;
  // The new state travels after the complete version record, not as a field of it.
  if (CH_read_version(h->channel, &v) != 0 || CH_read_long(h->channel, &state) != 0) return request_failed(h);
  return answer(h, version_change_state(h, &v, state));
}

int SV_version_create(server_handle* h) {
  VERSION v{};
  int16_t rule = 0;
  if (CH_read_version(h->channel, &v) != 0 || CH_read_short(h->channel, &rule) != 0) return request_failed(h);
  // The record serves both ways: the client's fields go in, and the version as version_create left
  // it is sent back.
  const int rc = version_create(h, &v, rule);
  return answer_version(h, rc, &v);
}

int SV_version_delete(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  return answer(h, version_delete(h, name));
}

int SV_version_rename(server_handle* h) {
  char old_name[kNameRoom] = "", new_name[kNameRoom] = "";
  if (CH_read_string(h->channel, old_name, sizeof old_name) != 0 ||
      CH_read_string(h->channel, new_name, sizeof new_name) != 0)
    return request_failed(h);
  return answer(h, version_rename(h, old_name, new_name));
}

int SV_version_get(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  // Zeroed before the lookup, so the record has defined contents even when no version is found.
  VERSION v{};
  const int rc = version_get_by_name(h, name, &v);
  return answer_version(h, rc, &v);
}

int SV_version_get_by_id(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  VERSION v{};
  const int rc = version_get_by_id(h, id, &v);
  return answer_version(h, rc, &v);
}

int SV_version_get_list(server_handle* h) {
  char* where = nullptr;
  const int read = CH_read_dynamic_string(h->channel, &where);
  // The reader's -999 means the text could not be held, and it gets its own answer; other failures
  // count as a failed read.
  if (read == -999) return answer(h, VK_OUT_OF_SVMEM);
  if (read != 0) return request_failed(h);
  VERSION* list = nullptr;
  int32_t count = 0;
  int rc = version_get_list(h, where, &list, &count);
  // The filter is not needed after the query, and freeing it here covers the success and failure
  // paths alike.
  std::free(where);
  return_code_write(h->channel, rc);
  // An empty result still sends its count: code 0, then 0, and no list.
  if (rc == 0 && (CH_write_long(h->channel, count) != 0 ||
                  (count > 0 && CH_write_version_list(h->channel, list, count) != 0))) {
    rc = VK_NET_FAILURE;
  }
  // Reached after a failed query or write as well; the list is still null if the query did not set
  // it.
  version_list_free(list);
  return rc;
}

int SV_version_lock(server_handle* h) {
  char name[kNameRoom] = "";
  int16_t type = 0;
  if (CH_read_string(h->channel, name, sizeof name) != 0 || CH_read_short(h->channel, &type) != 0)
    return request_failed(h);
  // The lock type goes on as the client sent it; version_lock gets it unexamined.
  return answer(h, version_lock(h, name, type));
}

int SV_version_unlock(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  return answer(h, version_unlock(h, name));
}

// The count follows the return code whatever it is (0 after a failure).
int SV_version_get_locks(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  VK_VERSION_LOCK* locks = nullptr;
  int32_t count = 0;
  int rc = version_get_locks(h, name, &locks, &count);
  // Forces the count to 0, so the failure reply has a fixed form and the list is skipped below
  // even if the query had set a count.
  if (rc != 0) count = 0;
  return_code_write(h->channel, rc);
  // Unlike the version list, this does not depend on the code. Two locks are sent as code 0, count
  // 2 and the list; a failure is its code and a 0.
  if (CH_write_long(h->channel, count) != 0 ||
      (count > 0 && CH_write_vk_version_lock_list(h->channel, locks, count) != 0)) {
    rc = VK_NET_FAILURE;
  }
  // The locks are one malloc block without a release function of their own, and freeing null does
  // nothing.
  std::free(locks);
  return rc;
}

// The request has no fields, so there is no read that could fail before the compression starts.
int SV_state_compress_tree(server_handle* h) { return answer(h, state_compress_tree(h)); }

int SV_state_delete_layer(server_handle* h) {
  int32_t start = 0, end = 0;
  // Both ends must arrive before any state is deleted, the start first on the wire.
  if (CH_read_long(h->channel, &start) != 0 || CH_read_long(h->channel, &end) != 0) return request_failed(h);
  return answer(h, state_delete_range(h, start, end));
}

int SV_state_trim_tree(server_handle* h) {
  int32_t low = 0, high = 0;
  if (CH_read_long(h->channel, &low) != 0 || CH_read_long(h->channel, &high) != 0) return request_failed(h);
  // The last argument is fixed here and does not come from the client, which chooses just the low
  // and high states.
  return answer(h, state_trim_tree(h, low, high, 1));
}

}  // namespace

// The table covers two families: the version commands and the three that work on the state tree as
// a whole or on a range of it.
void register_version_commands(CommandTable& t) {
  t[command::VersionAlter] = &SV_version_alter;
  t[command::VersionChangeState] = &SV_version_change_state;
  t[command::VersionCreate] = &SV_version_create;
  t[command::VersionDelete] = &SV_version_delete;
  t[command::VersionRename] = &SV_version_rename;
  t[command::VersionGet] = &SV_version_get;
  t[command::VersionGetList] = &SV_version_get_list;
  t[command::StateCompressTree] = &SV_state_compress_tree;
  t[command::StateDeleteLayer] = &SV_state_delete_layer;
  t[command::StateTrimTree] = &SV_state_trim_tree;
  t[command::VersionLock] = &SV_version_lock;
  t[command::VersionUnlock] = &SV_version_unlock;
  t[command::VersionGetLocks] = &SV_version_get_locks;
  t[command::VersionGetById] = &SV_version_get_by_id;
}

}  // namespace vak::worker
