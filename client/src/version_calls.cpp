// The version record's helpers, the version calls and the state calls.
#include "client/version_calls.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

namespace cmd = vak::command;
using vak::client::begin;
using vak::client::call_result;
using vak::client::copy_text;
using vak::client::fits;
using vak::client::lost;
using vak::client::read_counted_list;
using vak::client::send_and_read_code;

// The most records a list may bring.
constexpr int32_t kMaxList = 1000000;
// Caps the lock count taken from the wire before memory is allocated for it: 10000 passes, while
// 10001 makes VK_version_get_locks give the connection up.
constexpr int32_t kMaxLocks = 10000;

// A version name as it travels: "owner.name" or "name".
int check_name(const char* name) {
  // Runs before begin in the calls that take a name, so a null, empty or overlong name is refused
  // with nothing sent. Only the length is judged here; where the dot stands is left to the worker.
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  return *name != '\0' && fits(name, VK_VERSION_FULL_NAME_SIZE) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

// Splits "owner.name" at the last dot into the two fields.
int split_name(const char* full, char* owner, size_t owner_room, char* name, size_t name_room) {
  if (full == nullptr) return vak::VK_INVALID_POINTER;
  // The last dot decides, so an owner may hold dots itself: "a.b.c" gives owner "a.b" and name
  // "c", and "edits" gives an empty owner.
  const char* dot = std::strrchr(full, '.');
  const std::string o = dot != nullptr ? std::string(full, static_cast<size_t>(dot - full)) : std::string();
  const char* n = dot != nullptr ? dot + 1 : full;
  // Every refusal comes before the first write, so a bad name leaves both fields as they were.
  // "vak." fails for its empty name and ".edits" for its empty owner. The >= keeps one byte of
  // each field for the terminator.
  if (*n == '\0' || (dot != nullptr && o.empty()) || o.size() >= owner_room || std::strlen(n) >= name_room)
    return vak::VK_INVALID_PARAM_VALUE;
  // Both fields are cleared whole, because the copies below bring no terminator and a shorter name
  // would otherwise keep the tail of a longer one. A name without an owner also wipes the earlier
  // owner this way.
  std::memset(owner, 0, owner_room);
  std::memset(name, 0, name_room);
  std::memcpy(owner, o.data(), o.size());
  std::memcpy(name, n, std::strlen(n));
  return 0;
}

// Stops at the field's end when no terminator is found, so a record filled to its last byte is
// still read within bounds.
std::string field(const char* text, size_t room) { return std::string(text, ::strnlen(text, room)); }

// Stamps the tag on a copy, so a caller's record goes out with the right tag however it was made,
// and a const record stays untouched. The four bytes copied are the three letters and their
// terminator.
int write_version(VK_CONNECTION* c, const VERSION* v) {
  VERSION sent = *v;
  std::memcpy(sent.tag, "VeR", 4);
  return CH_write_version(c->ch, &sent) == 0 ? 0 : lost(c);
}

// The whole exchange for a command that takes one version name and brings back only a code. The
// check stands before begin because a message once begun has to be completed.
int name_call(VK_CONNECTION* c, int32_t command, const char* name) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_name(name); rc != 0) return rc;
  if (const int rc = begin(c, command); rc != 0) return rc;
  if (CH_write_string(c->ch, name) != 0) return lost(c);
  return call_result(c);
}

// The counterpart of name_call for one 32-bit id. The id is not judged here; the worker's code
// tells whether it exists.
int id_call(VK_CONNECTION* c, int32_t command, int32_t id) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = begin(c, command); rc != 0) return rc;
  if (CH_write_long(c->ch, id) != 0) return lost(c);
  return call_result(c);
}

// The record is read only after a zero code, so a refusal by the worker leaves v as it was. A
// failed read leaves the channel at an unknown place, hence lost.
int read_version_reply(VK_CONNECTION* c, VERSION* v) {
  if (const int code = call_result(c); code != 0) return code;
  return CH_read_version(c->ch, v) == 0 ? 0 : lost(c);
}

// Reads into a local record first, since a STATE owns its lineage: a read that breaks off can be
// released here and the caller's record stays whole. On success the lineage passes to the caller,
// who releases it with VK_state_free_info.
int read_state_reply(VK_CONNECTION* c, STATE* s) {
  if (const int code = call_result(c); code != 0) return code;
  STATE read{};
  if (CH_read_state(c->ch, &read) != 0) {
    CH_free_state_lineage(&read);
    return lost(c);
  }
  *s = read;
  // The assignment above replaces what s held without releasing it, so a caller reusing a filled
  // record frees its lineage first.
  return 0;
}

}  // namespace

// Gives a zeroed record with its tag set. It comes from new, so it goes back through
// VK_versioninfo_free and not through the list's release, which uses free.
int VK_versioninfo_create(VERSION** version) {
  if (version == nullptr) return vak::VK_INVALID_POINTER;
  *version = new (std::nothrow) VERSION{};
  if (*version == nullptr) return vak::VK_OUT_OF_CLMEM;
  std::memcpy((*version)->tag, "VeR", 4);
  return 0;
}

void VK_versioninfo_free(VERSION* version) { delete version; }

// A plain member-by-member copy, tag and ids included; target must already be a record of the
// caller's.
int VK_versioninfo_duplicate(const VERSION* source, VERSION* target) {
  if (source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  *target = *source;
  return 0;
}

int VK_versioninfo_set_name(VERSION* v, const char* name) {
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  // Replaces owner and name together; a null name is refused inside split_name.
  return split_name(name, v->owner, sizeof v->owner, v->name, sizeof v->name);
}

// Joins the two fields again: "vak" and "edits1" give "vak.edits1", and an empty owner gives the
// name with no dot. The caller's buffer must hold VK_VERSION_FULL_NAME_SIZE bytes.
int VK_versioninfo_get_name(const VERSION* v, char* name) {
  if (v == nullptr || name == nullptr) return vak::VK_INVALID_POINTER;
  const std::string owner = field(v->owner, sizeof v->owner), own = field(v->name, sizeof v->name);
  const std::string full = owner.empty() ? own : owner + "." + own;
  return copy_text(name, VK_VERSION_FULL_NAME_SIZE, full.c_str()) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

int VK_versioninfo_set_parent_name(VERSION* v, const char* name) {
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  return split_name(name, v->parent_owner, sizeof v->parent_owner, v->parent_name, sizeof v->parent_name);
}

int VK_versioninfo_set_description(VERSION* v, const char* description) {
  if (v == nullptr || description == nullptr) return vak::VK_INVALID_POINTER;
  return copy_text(v->description, sizeof v->description, description) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

int VK_versioninfo_get_description(const VERSION* v, char* description) {
  if (v == nullptr || description == nullptr) return vak::VK_INVALID_POINTER;
  // Reading one byte less than the field keeps text and terminator within the field's size, so a
  // caller's buffer as large as the description field is enough.
  const std::string text = field(v->description, sizeof v->description - 1);
  std::memcpy(description, text.c_str(), text.size() + 1);
  return 0;
}

int VK_versioninfo_set_access(VERSION* v, int32_t access) {
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  // Only the three named values pass, so a combination such as 3 is refused. The value replaces
  // the whole access word, including other bits a stored record may have carried.
  if (access != VK_VERSION_ACCESS_PRIVATE && access != VK_VERSION_ACCESS_PUBLIC &&
      access != VK_VERSION_ACCESS_PROTECTED)
    return vak::VK_INVALID_PARAM_VALUE;
  v->access = access;
  return 0;
}

int VK_versioninfo_get_access(const VERSION* v, int32_t* access) {
  // Tests single bits instead of comparing the word, so further bits do not disturb the answer.
  // Public is tested first and wins when both bits are set; neither bit means private.
  if (v == nullptr || access == nullptr) return vak::VK_INVALID_POINTER;
  *access = (v->access & VK_VERSION_PUBLIC) != 0      ? VK_VERSION_ACCESS_PUBLIC
            : (v->access & VK_VERSION_PROTECTED) != 0 ? VK_VERSION_ACCESS_PROTECTED
                                                      : VK_VERSION_ACCESS_PRIVATE;
  return 0;
}

int VK_versioninfo_set_state_id(VERSION* v, int32_t state_id) {
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  // Changes the local record only. To move the stored version, use VK_version_change_state, which
  // sends the record's present state along with the new one.
  v->state_id = state_id;
  return 0;
}

int VK_versioninfo_get_state_id(const VERSION* v, int32_t* state_id) {
  if (v == nullptr || state_id == nullptr) return vak::VK_INVALID_POINTER;
  *state_id = v->state_id;
  return 0;
}

int VK_versioninfo_get_id(const VERSION* v, int32_t* id) {
  if (v == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  *id = v->version_id;
  return 0;
}

// The record goes first, then the name rule as a short. The stored record comes back over v, so
// the name can differ from the one asked for: "edits" may return as "edits1".
int VK_version_create(VK_CONNECTION* c, VERSION* v, int16_t name_rule) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  // Only the name is required here; the owner may be empty.
  if (v->name[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::VersionCreate); rc != 0) return rc;
  if (const int rc = write_version(c, v); rc != 0) return rc;
  if (CH_write_short(c->ch, name_rule) != 0) return lost(c);
  return read_version_reply(c, v);
}

// Only a code comes back, so v is not refreshed with what the worker stored.
int VK_version_alter(VK_CONNECTION* c, const VERSION* v) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::VersionAlter); rc != 0) return rc;
  if (const int rc = write_version(c, v); rc != 0) return rc;
  return call_result(c);
}

int VK_version_change_state(VK_CONNECTION* c, VERSION* v, int32_t state_id) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::VersionChangeState); rc != 0) return rc;
  // The record still carries the state the caller last saw, and the new id follows on its own. The
  // worker thus gets both and can refuse with VK_VERSION_STATE_CHANGED.
  if (const int rc = write_version(c, v); rc != 0) return rc;
  if (CH_write_long(c->ch, state_id) != 0) return lost(c);
  const int code = call_result(c);
  // Updated only on success. After a refusal the record keeps its old state, so a repeated call
  // sends the same pair again.
  if (code == 0) v->state_id = state_id;
  return code;
}

int VK_version_delete(VK_CONNECTION* c, const char* name) { return name_call(c, cmd::VersionDelete, name); }

int VK_version_rename(VK_CONNECTION* c, const char* old_name, const char* new_name) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  // Both names are checked before begin, so a bad second name cannot leave a message half written.
  if (const int rc = check_name(old_name); rc != 0) return rc;
  if (const int rc = check_name(new_name); rc != 0) return rc;
  if (const int rc = begin(c, cmd::VersionRename); rc != 0) return rc;
  if (CH_write_string(c->ch, old_name) != 0 || CH_write_string(c->ch, new_name) != 0) return lost(c);
  return call_result(c);
}

int VK_version_get_info(VK_CONNECTION* c, const char* name, VERSION* v) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = check_name(name); rc != 0) return rc;
  if (const int rc = begin(c, cmd::VersionGet); rc != 0) return rc;
  if (CH_write_string(c->ch, name) != 0) return lost(c);
  return read_version_reply(c, v);
}

int VK_version_get_info_by_id(VK_CONNECTION* c, int32_t id, VERSION* v) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (v == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::VersionGetById); rc != 0) return rc;
  if (CH_write_long(c->ch, id) != 0) return lost(c);
  return read_version_reply(c, v);
}

// A null filter is accepted and travels as an empty string. The list belongs to the caller, who
// releases it with VK_version_free_info_list.
int VK_version_get_info_list(VK_CONNECTION* c, const char* where, VERSION** list, int32_t* count) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (!vak::client::fits(where, vak::client::kSentTextRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  if (const int rc = begin(c, cmd::VersionGetList); rc != 0) return rc;
  if (CH_write_dynamic_string(c->ch, where != nullptr ? where : "") != 0) return lost(c);
  if (const int code = call_result(c); code != 0) return code;
  // Reached only after a zero code, as a refused list brings no count. The release function goes
  // along with the reader so that both handle the same kind of list.
  return read_counted_list(c, kMaxList, CH_read_version_list, VK_version_free_info_list, list, count);
}

// One free is enough because version records own no further memory; the count is there to match
// the signature read_counted_list is given.
void VK_version_free_info_list(VERSION* list, int32_t) { std::free(list); }

int VK_version_lock(VK_CONNECTION* c, const char* name, int16_t kind) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_name(name); rc != 0) return rc;
  // Checked before begin, so an unknown kind costs no exchange with the worker.
  if (kind != VK_VERSION_LOCK_SHARED && kind != VK_VERSION_LOCK_EXCLUSIVE) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::VersionLock); rc != 0) return rc;
  if (CH_write_string(c->ch, name) != 0 || CH_write_short(c->ch, kind) != 0) return lost(c);
  return call_result(c);
}

int VK_version_unlock(VK_CONNECTION* c, const char* name) { return name_call(c, cmd::VersionUnlock, name); }

// The count follows the return code whatever it is (0 after a failure).
int VK_version_get_locks(VK_CONNECTION* c, const char* name, VK_VERSION_LOCK** locks, int32_t* count) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (locks == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *locks = nullptr;
  *count = 0;
  if (const int rc = check_name(name); rc != 0) return rc;
  if (const int rc = begin(c, cmd::VersionGetLocks); rc != 0) return rc;
  if (CH_write_string(c->ch, name) != 0) return lost(c);
  const int code = call_result(c);
  // With the connection gone there is no count left to read. After any other code, zero or not,
  // the count still has to be taken off the channel, or the next call would read it as its own
  // reply.
  if (code == vak::VK_NET_FAILURE) return code;
  int32_t n = 0;
  if (CH_read_long(c->ch, &n) != 0 || n > kMaxLocks) return lost(c);
  // No locks is not an error in itself: the result is the worker's code, with the null list and
  // zero count set above.
  if (n <= 0) return code;
  auto* list = static_cast<VK_VERSION_LOCK*>(std::calloc(static_cast<size_t>(n), sizeof(VK_VERSION_LOCK)));
  // The announced records are still unread on the channel, so running out of memory here costs the
  // connection and not just this call.
  if (list == nullptr) return lost(c);
  int32_t read = 0;
  // The list carries a count of its own, which has to agree with the one read before it.
  if (CH_read_vk_version_lock_list(c->ch, list, &read, static_cast<size_t>(n)) != 0 || read != n) {
    std::free(list);
    return lost(c);
  }
  // The records were read only to clear the channel; a failed call hands none of them out.
  if (code != 0) {
    std::free(list);
    return code;
  }
  *locks = list;
  *count = n;
  return 0;
}

void VK_version_free_locks(VK_VERSION_LOCK* locks) { std::free(locks); }

int VK_state_get_info(VK_CONNECTION* c, int32_t state_id, STATE* state) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (state == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::StateGet); rc != 0) return rc;
  if (CH_write_long(c->ch, state_id) != 0) return lost(c);
  return read_state_reply(c, state);
}

int VK_state_create(VK_CONNECTION* c, int32_t parent, STATE* state) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (state == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::StateCreate); rc != 0) return rc;
  // The worker expects a record after the parent id, so an otherwise empty one with just its tag
  // goes out. The new state's values all come from the reply.
  STATE sent{};
  std::memcpy(sent.tag, "StA", 4);
  if (CH_write_long(c->ch, parent) != 0 || CH_write_state(c->ch, &sent) != 0) return lost(c);
  return read_state_reply(c, state);
}

int VK_state_open(VK_CONNECTION* c, int32_t state_id) { return id_call(c, cmd::StateOpen, state_id); }
int VK_state_close(VK_CONNECTION* c, int32_t state_id) { return id_call(c, cmd::StateClose, state_id); }
int VK_state_delete(VK_CONNECTION* c, int32_t state_id) { return id_call(c, cmd::StateDelete, state_id); }
int VK_state_unlock(VK_CONNECTION* c, int32_t state_id) { return id_call(c, cmd::StateUnlock, state_id); }

// The kind travels as a long, unlike the short of VK_version_lock, and is passed on unchecked for
// the worker to judge.
int VK_state_lock(VK_CONNECTION* c, int32_t state_id, int32_t kind) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = begin(c, cmd::StateLock); rc != 0) return rc;
  if (CH_write_long(c->ch, state_id) != 0 || CH_write_long(c->ch, kind) != 0) return lost(c);
  return call_result(c);
}

int VK_state_get_info_list(VK_CONNECTION* c, const char* where, STATE** list, int32_t* count) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (!vak::client::fits(where, vak::client::kSentTextRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  if (const int rc = begin(c, cmd::StateGetList); rc != 0) return rc;
  if (CH_write_dynamic_string(c->ch, where != nullptr ? where : "") != 0) return lost(c);
  if (const int code = call_result(c); code != 0) return code;
  return read_counted_list(c, kMaxList, CH_read_state_list, VK_state_free_info_list, list, count);
}

// Releases the lineage and not the record, so it also suits a STATE on the stack.
void VK_state_free_info(STATE* state) { CH_free_state_lineage(state); }

// Unlike the version list, each state owns a lineage, so the count must be the one returned with
// the list; the array itself goes last.
void VK_state_free_info_list(STATE* list, int32_t count) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < count; ++i) CH_free_state_lineage(&list[i]);
  std::free(list);
}
