// The version operations: access checks, reads and lists, the writes through
// the version routines, the version object locks and the default state.
#include "vakworker/versions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/state_rows.h"
#include "dbdata/versions.h"
#include "svrsys/locks.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/states.h"
#include "vakworker/writers.h"

namespace {

constexpr const char* kAdminUser = "vak";
constexpr const char* kDefaultVersion = "DEFAULT";
constexpr int32_t kPublic = 1;
constexpr int32_t kProtected = 2;
// Longest name and owner a VERSIONS row holds.
constexpr size_t kNameMax = 63;
constexpr size_t kOwnerMax = 32;

template <size_t N>
bool field_equals(const char (&field)[N], const char* text) {
  return std::strlen(text) < N && std::strncmp(field, text, N) == 0;
}

template <size_t N>
void set_field(char (&field)[N], const char* text) {
  const size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

bool is_owner(const server_handle* h, const VERSION* v) { return field_equals(v->owner, h->user); }

// A name on the wire: owner and name (owner the connection's user without
// a "."). -171 when a part does not fit.
int parse(server_handle* h, const char* text, char (&owner)[32], char (&name)[64]) {
  owner[0] = name[0] = '\0';
  if (text == nullptr) return vak::VK_INVALID_VERSION_NAME;
  if (DB_version_parse_name(h->db, text, owner, name) != 0) return vak::VK_INVALID_VERSION_NAME;
  return 0;
}

// -126 with the name that was not found (`what` says which version it
// was) in the connection's error record.
int version_missing(server_handle* h, const char* what, const char* owner, const char* name) {
  h->xerr = db_xerr{};
  h->xerr.code = vak::VK_VERSION_NOEXIST;
  std::snprintf(h->xerr.message, sizeof h->xerr.message, "Version not found");
  std::snprintf(h->xerr.text, sizeof h->xerr.text, "%s %s.%s not found.", what, owner, name);
  return vak::VK_VERSION_NOEXIST;
}

// Lookup by owner and name; a database failure is copied.
int lookup(server_handle* h, const char* owner, const char* name, VERSION* out,
           const char* what = "Version") {
  const int rc = DB_version_get_by_name(h->db, owner, name, out);
  return rc == vak::VK_VERSION_NOEXIST ? version_missing(h, what, owner, name) : operation_failed(h, rc);
}

int parse_and_lookup(server_handle* h, const char* text, VERSION* out) {
  char owner[32], name[64];
  if (const int rc = parse(h, text, owner, name); rc != 0) return rc;
  return lookup(h, owner, name, out);
}

// The automatic object lock of one operation, released on every return.
class AutoVersionLock {
 public:
  AutoVersionLock(server_handle* h, int32_t id) : h_(h), id_(id) {}
  ~AutoVersionLock() {
    if (held_) version_object_lock_release(h_, id_, 1);
  }
  AutoVersionLock(const AutoVersionLock&) = delete;
  AutoVersionLock& operator=(const AutoVersionLock&) = delete;
  int take() {
    const int rc = version_object_lock_take(h_, id_, kVersionAutoLock);
    held_ = rc == 0;
    return rc;
  }

 private:
  server_handle* h_;
  int32_t id_;
  bool held_ = false;
};

// An Auto Shared State lock on the state a version is to show, held for the
// operation; the state must exist.
class SharedStateLock {
 public:
  explicit SharedStateLock(server_handle* h) : h_(h) {}
  ~SharedStateLock() { release(); }
  SharedStateLock(const SharedStateLock&) = delete;
  SharedStateLock& operator=(const SharedStateLock&) = delete;
  int take(int32_t state_id) {
    const int rc = SM_state_lock_add(h_->shm, state_id, SM_AUTO_SHARED_STATE);
    if (rc == vak::VK_LOCK_CONFLICT) return vak::VK_STATE_IN_USE;
    if (rc != 0) return rc;
    id_ = state_id;
    held_ = true;
    STATE s{};
    const int read = state_get_info(h_, state_id, 0, &s);
    state_free_lineage(&s);
    return read;
  }
  void release() {
    if (held_) SM_state_lock_delete(h_->shm, id_, 1);
    held_ = false;
  }

 private:
  server_handle* h_;
  int32_t id_ = 0;
  bool held_ = false;
};

}  // namespace

// ---- Rules ------------------------------------------------------------------------

namespace {

// A version the user may not change: who lacks what on which version. -25.
int version_refused(server_handle* h, const VERSION& v, const char* what) {
  return operation_refused(h, what, std::string("version ") + v.owner + "." + v.name);
}

}  // namespace

int version_access_check(const server_handle* h, const VERSION* v, int32_t mode) {
  const bool mine = is_owner(h, v) || operation_user_is_admin(h) != 0;
  switch (mode) {
    case 0:
      return mine ? 1 : 0;
    case 1:
      return (v->access & kPublic) != 0 || mine ? 1 : 0;
    case 2:
      return (v->access & (kPublic | kProtected)) != 0 || mine ? 1 : 0;
    default:
      return 0;
  }
}

int version_default_state_sync(server_handle* h, const VERSION* v) {
  if (!field_equals(v->owner, kAdminUser) || !field_equals(v->name, kDefaultVersion)) return 0;
  if (h->shm == nullptr) return vak::VK_FAILURE;
  return SM_default_state_id_set(h->shm, v->state_id) == 0 ? 0 : vak::VK_FAILURE;
}

int version_object_lock_take(server_handle* h, int32_t version_id, int16_t lock_type) {
  const SM_OBJECT_LOCK_KEY key{h->server_id, version_id, kVersionObjectType, kVersionLockApplication};
  return SM_object_lock_add(h->shm, &key, lock_type);
}

int version_object_lock_release(server_handle* h, int32_t version_id, int32_t automatic) {
  const SM_OBJECT_LOCK_KEY key{h->server_id, version_id, kVersionObjectType, kVersionLockApplication};
  return SM_object_lock_delete(h->shm, &key, automatic);
}

// ---- Writes -----------------------------------------------------------------------

int version_alter(server_handle* h, const VERSION* version) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  VERSION stored{};
  if (const int rc = lookup(h, version->owner, version->name, &stored); rc != 0) return rc;
  // The lock goes on the version named, whatever id the client's record
  // carries (none, when it was never read back).
  AutoVersionLock lock(h, stored.version_id);
  if (const int rc = lock.take(); rc != 0) return rc;
  if (version_access_check(h, &stored, 0) == 0) return version_refused(h, stored, "ownership");
  // Only the access status and the description change.
  stored.access = version->access;
  std::memcpy(stored.description, version->description, sizeof stored.description);
  stored.description[sizeof stored.description - 1] = '\0';
  return systable_version_update(h, &stored);
}

int version_change_state(server_handle* h, const VERSION* version, int32_t new_state_id) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  SharedStateLock state(h);
  if (const int rc = state.take(new_state_id); rc != 0) return rc;
  VERSION stored{};
  if (const int rc = lookup(h, version->owner, version->name, &stored); rc != 0) return rc;
  if (version_access_check(h, &stored, 1) == 0)
    return version_refused(h, stored, "ownership (the version is not public)");
  // The routine moves the version only while it still shows the state the
  // client saw (the received record's state), else -174.
  const int rc = systable_version_change_state(h, version, new_state_id);
  state.release();
  if (rc != 0) return rc;
  stored.state_id = new_state_id;
  return version_default_state_sync(h, &stored);
}

int version_create(server_handle* h, VERSION* version, int32_t name_rule) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  version->name[sizeof version->name - 1] = '\0';
  version->parent_name[sizeof version->parent_name - 1] = '\0';
  version->parent_owner[sizeof version->parent_owner - 1] = '\0';
  if (version->parent_name[0] != '\0') {
    if (version->parent_owner[0] == '\0') set_field(version->parent_owner, h->user);
    VERSION parent{};
    if (const int rc = lookup(h, version->parent_owner, version->parent_name, &parent, "Parent version");
        rc != 0)
      return rc;
    if (version_access_check(h, &parent, 2) == 0)
      return version_missing(h, "Parent version", version->parent_owner, version->parent_name);
    version->parent_id = parent.version_id;
  }
  SharedStateLock state(h);
  if (const int rc = state.take(version->state_id); rc != 0) return rc;
  set_field(version->owner, h->user);
  const int32_t id = h->shm != nullptr ? SM_shared_info(h->shm, SM_INFO_NEW_VERSION_ID) : 0;
  if (id < 1) return vak::VK_FAILURE;
  version->version_id = id;
  char stored_name[64] = {};
  const int rc = systable_version_insert(h, version, name_rule, stored_name);
  state.release();
  if (rc != 0) return rc;
  VERSION stored{};
  if (const int read = lookup(h, version->owner, stored_name, &stored); read != 0) return read;
  *version = stored;
  return version_default_state_sync(h, version);
}

int version_delete(server_handle* h, const char* name) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  VERSION stored{};
  if (const int rc = parse_and_lookup(h, name, &stored); rc != 0) return rc;
  if (version_access_check(h, &stored, 0) == 0) return version_refused(h, stored, "ownership");
  int rc = 0;
  {
    AutoVersionLock lock(h, stored.version_id);
    if (rc = lock.take(); rc != 0) return rc;
    rc = systable_version_delete(h, stored.owner, stored.name);
  }
  // The connection's own client lock goes with the version.
  version_object_lock_release(h, stored.version_id, 0);
  if (rc != 0) return rc;
  stored.state_id = 0;
  return version_default_state_sync(h, &stored);
}

int version_rename(server_handle* h, const char* old_name, const char* new_name) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  if (old_name == nullptr || new_name == nullptr) return vak::VK_INVALID_VERSION_NAME;
  char owner[32], name[64];
  if (const int rc = parse(h, old_name, owner, name); rc != 0) return rc;
  if (std::strlen(name) > kNameMax || std::strlen(owner) > kOwnerMax) return vak::VK_INVALID_VERSION_NAME;
  VERSION stored{};
  if (const int rc = lookup(h, owner, name, &stored); rc != 0) return rc;
  if (version_access_check(h, &stored, 0) == 0) return version_refused(h, stored, "ownership");
  // A version cannot change owner: an owner part must be the stored one.
  char new_part[64] = {};
  if (std::strchr(new_name, '.') != nullptr) {
    char new_owner[32];
    if (parse(h, new_name, new_owner, new_part) != 0) return vak::VK_INVALID_VERSION_NAME;
    if (!field_equals(stored.owner, new_owner)) return vak::VK_INVALID_VERSION_NAME;
  } else {
    if (std::strlen(new_name) > kNameMax) return vak::VK_INVALID_VERSION_NAME;
    set_field(new_part, new_name);
  }
  {
    AutoVersionLock lock(h, stored.version_id);
    if (const int rc = lock.take(); rc != 0) return rc;
    if (const int rc = systable_version_rename(h, stored.owner, stored.name, new_part); rc != 0) return rc;
  }
  // Renamed to "DEFAULT": its state becomes the default; renamed away from
  // "DEFAULT": the default state id goes back to 0.
  set_field(stored.name, new_part);
  if (const int rc = version_default_state_sync(h, &stored); rc != 0) return rc;
  set_field(stored.name, name);
  stored.state_id = 0;
  if (!field_equals(stored.name, kDefaultVersion) || field_equals(stored.name, new_part)) return 0;
  return version_default_state_sync(h, &stored);
}

// ---- Reads ------------------------------------------------------------------------

int version_get_by_name(server_handle* h, const char* name, VERSION* out) {
  VERSION stored{};
  if (const int rc = parse_and_lookup(h, name, &stored); rc != 0) return rc;
  if (version_access_check(h, &stored, 2) == 0) return vak::VK_VERSION_NOEXIST;
  *out = stored;
  return 0;
}

int version_get_by_id(server_handle* h, int32_t version_id, VERSION* out) {
  VERSION stored{};
  const int rc = DB_version_get_by_id(h->db, version_id, &stored);
  if (rc != 0) return rc == vak::VK_VERSION_NOEXIST ? rc : operation_failed(h, rc);
  if (version_access_check(h, &stored, 2) == 0) return vak::VK_VERSION_NOEXIST;
  *out = stored;
  return 0;
}

void version_list_free(VERSION* list) { std::free(list); }

int version_get_list(server_handle* h, const char* where, VERSION** out, int32_t* count) {
  *out = nullptr;
  *count = 0;
  // The clause is the client's filter over VERSIONS: one statement only.
  if (!db_is_single_statement(db_where_body(where))) return vak::VK_INVALID_SQL;
  const char* condition = where != nullptr && where[0] != '\0' ? where : nullptr;
  std::vector<VERSION> gathered;
  VERSION row{};
  int rc = DB_version_scan(h->db, DB_STEP_FIRST, condition, &row);
  while (rc == 0) {
    if (version_access_check(h, &row, 2) != 0) gathered.push_back(row);
    rc = DB_version_scan(h->db, DB_STEP_NEXT, condition, &row);
  }
  if (rc != vak::VK_FINISHED) return operation_failed(h, rc);
  if (gathered.empty()) return 0;
  auto* list = static_cast<VERSION*>(std::malloc(gathered.size() * sizeof(VERSION)));
  if (list == nullptr) return vak::VK_OUT_OF_SVMEM;
  std::memcpy(list, gathered.data(), gathered.size() * sizeof(VERSION));
  *out = list;
  *count = static_cast<int32_t>(gathered.size());
  return 0;
}

// ---- Client locks -----------------------------------------------------------------

// The lock calls see the versions the reads see: another user's private
// version is missing to them (-126), so no one but its owner and the
// administrator can keep it from being altered, renamed or deleted.
int version_lock(server_handle* h, const char* name, int16_t lock_type) {
  if (h->read_only != 0) return lock_type == 1 || lock_type == 2 ? h->read_only_code : 0;
  // Type 2 is the operations' automatic lock: the unlock call never removes
  // it, so a client's would refuse the owner's changes for the connection's
  // whole life.
  if (lock_type != SM_SHARED_OBJECT && lock_type != SM_EXCLUSIVE_OBJECT) return vak::VK_INVALID_PARAM_VALUE;
  VERSION stored{};
  if (const int rc = version_get_by_name(h, name, &stored); rc != 0) return rc;
  return version_object_lock_take(h, stored.version_id, lock_type);
}

int version_unlock(server_handle* h, const char* name) {
  if (h->read_only != 0) return 0;
  VERSION stored{};
  if (const int rc = version_get_by_name(h, name, &stored); rc != 0) return rc;
  return version_object_lock_release(h, stored.version_id, 0);
}

namespace {

struct LockList {
  server_handle* handle;
  std::vector<VK_VERSION_LOCK> items;
};

// One match of the lock search: the holder's user and the lock's type; a
// lock whose holder has no process record is passed over.
int version_lock_list_append(void* data, const SM_OBJECT_LOCK* entry) {
  auto* list = static_cast<LockList*>(data);
  const SM_PINFO* p = SM_pinfo_find(list->handle->shm, entry->server_id);
  if (p == nullptr) return 0;
  VK_VERSION_LOCK item{};
  const size_t n = strnlen(p->user_name, sizeof p->user_name);
  const size_t kept = n < sizeof item.user ? n : sizeof item.user - 1;
  std::memcpy(item.user, p->user_name, kept);
  item.lock_mode = entry->type;
  list->items.push_back(item);
  return 0;
}

}  // namespace

int version_get_locks(server_handle* h, const char* name, VK_VERSION_LOCK** out, int32_t* count) {
  *out = nullptr;
  *count = 0;
  VERSION stored{};
  if (const int rc = version_get_by_name(h, name, &stored); rc != 0) return rc;
  if (h->shm == nullptr || SM_shared_info(h->shm, SM_INFO_OBJECT_LOCKS_IN_USE) <= 0) return 0;
  // Every connection's locks: the holder is not part of the example.
  const SM_OBJECT_LOCK_KEY example{0, stored.version_id, kVersionObjectType, kVersionLockApplication};
  LockList list{h, {}};
  const int rc = SM_object_locks_find_by_example(h->shm, &example, 1, &version_lock_list_append, &list);
  if (rc != 0) return rc;
  if (list.items.empty()) return 0;
  auto* array = static_cast<VK_VERSION_LOCK*>(std::malloc(list.items.size() * sizeof(VK_VERSION_LOCK)));
  if (array == nullptr) return vak::VK_OUT_OF_SVMEM;
  std::memcpy(array, list.items.data(), list.items.size() * sizeof(VK_VERSION_LOCK));
  *out = array;
  *count = static_cast<int32_t>(list.items.size());
  return 0;
}
