// The registration record's helpers and the registration calls.
#include "client/registration_calls.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/table.h"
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
using vak::client::send_and_read_code;

// The terminator counts, as fits wants fewer bytes than the room: a name of 226 bytes passes and
// one of 227 is refused.
constexpr int kTableRoom = 227;
// The most registrations a list may bring (what a channel carries in one
// list).
constexpr int32_t kMaxRegistrations = 5000;

// The shared road of create and alter, which differ only in the command code. The named Call holds
// the connection's guard until return, which begin requires, and the null check comes before begin
// so that a refused record leaves nothing half written on the channel.
int write_registration(VK_CONNECTION* c, int32_t command, const REGISTRATION* r) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, command); rc != 0) return rc;
  // The caller's record is const, so the tag is stamped on a copy. A record not made by
  // VK_reginfo_create therefore goes out tagged too; the four bytes are three letters and the
  // terminator.
  REGISTRATION sent = *r;
  std::memcpy(sent.tag, "ReG", 4);
  if (CH_write_registration(c->ch, &sent) != 0) return lost(c);
  return call_result(c);
}

}  // namespace

// The record starts zeroed apart from its tag and a minimum id of 1, the lowest value
// VK_reginfo_set_minimum_id accepts. When memory runs out, *registration is null.
int VK_reginfo_create(REGISTRATION** registration) {
  if (registration == nullptr) return vak::VK_INVALID_POINTER;
  *registration = new (std::nothrow) REGISTRATION{};
  if (*registration == nullptr) return vak::VK_OUT_OF_CLMEM;
  std::memcpy((*registration)->tag, "ReG", 4);
  (*registration)->minimum_id = 1;
  return 0;
}

// Pairs with the new in VK_reginfo_create. Records of a list come from calloc and must go to
// VK_registration_free_info_list instead.
void VK_reginfo_free(REGISTRATION* registration) { delete registration; }

int VK_reginfo_get_id(const REGISTRATION* r, int32_t* id) {
  if (r == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  *id = r->registration_id;
  return 0;
}

// Gives owner and table without the database, even when the record has one. The caller's buffer
// must hold VK_QUALIFIED_NAME_SIZE bytes.
int VK_reginfo_get_table_name(const REGISTRATION* r, char* table) {
  if (r == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  char owner[sizeof r->table_owner] = "", name[sizeof r->table_name] = "";
  // Copying one byte less than the zeroed buffer's size keeps a terminator even when the record's
  // field is filled to its end.
  std::memcpy(owner, r->table_owner, sizeof owner - 1);
  std::memcpy(name, r->table_name, sizeof name - 1);
  return VK_table_make_qualified_name(nullptr, owner, name, nullptr, table, VK_QUALIFIED_NAME_SIZE);
}

int VK_reginfo_set_table_name(REGISTRATION* r, const char* table) {
  if (r == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  char database[VK_DATABASE_NAME_SIZE], owner[VK_OWNER_NAME_SIZE], name[VK_TABLE_NAME_SIZE],
      column[VK_COLUMN_NAME_SIZE];
  // A name that parses with a column part is refused, since a registration names a table only.
  if (VK_table_parse_qualified_name(table, database, owner, name, column) != 0 || column[0] != '\0')
    return vak::VK_INVALID_PARAM_VALUE;
  // All three parts or none: a part that does not fit leaves the record as it was.
  if (!fits(database, sizeof r->database_name) || !fits(owner, sizeof r->table_owner) ||
      !fits(name, sizeof r->table_name))
    return vak::VK_INVALID_PARAM_VALUE;
  copy_text(r->database_name, sizeof r->database_name, database);
  copy_text(r->table_owner, sizeof r->table_owner, owner);
  copy_text(r->table_name, sizeof r->table_name, name);
  return 0;
}

// The caller's buffer must have room for the record's whole rowid_column field, as no size is
// passed in.
int VK_reginfo_get_rowid_column(const REGISTRATION* r, char* column, int32_t* type) {
  if (r == nullptr || column == nullptr || type == nullptr) return vak::VK_INVALID_POINTER;
  column[0] = '\0';
  // The flag decides, not the text: with the bit clear, a name left in the field is not reported.
  if ((r->object_flags & VK_REG_ROWID_COLUMN) == 0) {
    *type = VK_REG_ROWID_TYPE_NONE;
    return 0;
  }
  *type = (r->object_flags & VK_REG_ROWID_BY_SYSTEM) != 0 ? VK_REG_ROWID_TYPE_SERVER : VK_REG_ROWID_TYPE_USER;
  char name[sizeof r->rowid_column] = "";
  std::memcpy(name, r->rowid_column, sizeof name - 1);
  std::memcpy(column, name, std::strlen(name) + 1);
  return 0;
}

// Keeps the name and the two flag bits in step. With type NONE the column must be empty, and the
// name and both bits are cleared; with the other types it must be given and fit. All checks come
// before the first write, so a refusal leaves the record unchanged.
int VK_reginfo_set_rowid_column(REGISTRATION* r, const char* column, int32_t type) {
  if (r == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  if (type == VK_REG_ROWID_TYPE_NONE) {
    if (*column != '\0') return vak::VK_INVALID_PARAM_VALUE;
    r->rowid_column[0] = '\0';
    r->object_flags &= ~(VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM);
    return 0;
  }
  if ((type != VK_REG_ROWID_TYPE_SERVER && type != VK_REG_ROWID_TYPE_USER) || *column == '\0' ||
      !fits(column, sizeof r->rowid_column))
    return vak::VK_INVALID_PARAM_VALUE;
  copy_text(r->rowid_column, sizeof r->rowid_column, column);
  r->object_flags |= VK_REG_ROWID_COLUMN;
  if (type == VK_REG_ROWID_TYPE_SERVER) {
    r->object_flags |= VK_REG_ROWID_BY_SYSTEM;
  } else {
    // Clearing matters when a record changes from server ids to user ids: the old bit would
    // otherwise still report the server type.
    r->object_flags &= ~VK_REG_ROWID_BY_SYSTEM;
  }
  return 0;
}

// A null record answers 0, the same as one that is not multiversioned, because the result has no
// place for an error.
int VK_reginfo_is_multiversion(const REGISTRATION* r) {
  return r != nullptr && (r->object_flags & VK_REG_MULTIVERSION) != 0 ? 1 : 0;
}

int VK_reginfo_set_multiversion(REGISTRATION* r, int32_t on) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (on != 0) {
    r->object_flags |= VK_REG_MULTIVERSION;
  } else {
    r->object_flags &= ~VK_REG_MULTIVERSION;
  }
  return 0;
}

int VK_reginfo_get_minimum_id(const REGISTRATION* r, int32_t* minimum_id) {
  if (r == nullptr || minimum_id == nullptr) return vak::VK_INVALID_POINTER;
  *minimum_id = r->minimum_id;
  return 0;
}

// Values below 1 are refused and the earlier minimum stays.
int VK_reginfo_set_minimum_id(REGISTRATION* r, int32_t minimum_id) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (minimum_id < 1) return vak::VK_INVALID_PARAM_VALUE;
  r->minimum_id = minimum_id;
  return 0;
}

namespace {

// Both bits must be set, hence the comparison with the whole mask rather than a test for nonzero,
// and the column must be named. ROWID_BY_SYSTEM alone does not count.
bool ids_by_server(const REGISTRATION* r) {
  return (r->object_flags & (VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM)) ==
             (VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM) &&
         r->rowid_column[0] != '\0';
}

}  // namespace

int VK_reginfo_get_rowid_allocation(const REGISTRATION* r, int32_t* allocation) {
  if (r == nullptr || allocation == nullptr) return vak::VK_INVALID_POINTER;
  *allocation = ids_by_server(r) ? VK_REG_ROWID_ALLOCATION_SINGLE : 0;
  return 0;
}

// Stores nothing: the allocation follows from the row id column's settings, so this only confirms
// that SINGLE fits them. Call VK_reginfo_set_rowid_column with the server type first, or SINGLE is
// refused.
int VK_reginfo_set_rowid_allocation(REGISTRATION* r, int32_t allocation) {
  if (r == nullptr) return vak::VK_INVALID_POINTER;
  if (allocation != VK_REG_ROWID_ALLOCATION_SINGLE) return vak::VK_NOT_SUPPORTED;
  return ids_by_server(r) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

int VK_reginfo_set_config_keyword(REGISTRATION* r, const char* keyword) {
  if (r == nullptr || keyword == nullptr) return vak::VK_INVALID_POINTER;
  // A keyword that does not fit leaves the previous one in place; an empty one is accepted.
  return copy_text(r->config_keyword, sizeof r->config_keyword, keyword) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

int VK_reginfo_get_flags(const REGISTRATION* r, int32_t* flags) {
  if (r == nullptr || flags == nullptr) return vak::VK_INVALID_POINTER;
  *flags = r->object_flags;
  return 0;
}

int VK_registration_create(VK_CONNECTION* c, const REGISTRATION* r) {
  return write_registration(c, cmd::RegistrationCreate, r);
}

int VK_registration_alter(VK_CONNECTION* c, const REGISTRATION* r) {
  return write_registration(c, cmd::RegistrationAlter, r);
}

int VK_registration_delete(VK_CONNECTION* c, const char* table) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  // Checked before begin, so a bad name costs no request and the connection stays usable.
  if (*table == '\0' || !fits(table, kTableRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::RegistrationDelete); rc != 0) return rc;
  if (CH_write_string(c->ch, table) != 0) return lost(c);
  return call_result(c);
}

// On success the caller owns the list and frees it with VK_registration_free_info_list. No
// registrations is also a success, with a null list and a count of 0.
int VK_registration_get_info_list(VK_CONNECTION* c, REGISTRATION** list, int32_t* count) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  if (const int rc = begin(c, cmd::RegistrationGetList); rc != 0) return rc;
  // The return code comes ahead of the list; when it is not 0, no list is read.
  if (const int code = call_result(c); code != 0) return code;
  // A counted list read whole: its records cannot be taken one by one over
  // every channel kind. Room for the most the channel carries, then what
  // arrived is kept.
  auto* records = static_cast<REGISTRATION*>(std::calloc(kMaxRegistrations, sizeof(REGISTRATION)));
  // The server's list is still unread on the channel, and a later call would take it for its own
  // reply, so the connection is given up.
  if (records == nullptr) return lost(c);
  int32_t n = 0;
  if (CH_read_registration_list(c->ch, records, &n, kMaxRegistrations) != 0) {
    std::free(records);
    return lost(c);
  }
  if (n <= 0) {
    std::free(records);
    return 0;
  }
  // Shrinks the block to what arrived: with 3 registrations, from room for 5000 records to room
  // for 3. If realloc fails, the old block is still valid and is handed out at its full size.
  if (auto* fitted =
          static_cast<REGISTRATION*>(std::realloc(records, static_cast<size_t>(n) * sizeof(REGISTRATION))))
    records = fitted;
  // Takes off the blank the worker puts before each database name, so callers see the plain name.
  for (int32_t i = 0; i < n; ++i) vak::client::unmark_database(&records[i]);
  *list = records;
  *count = n;
  return 0;
}

// The count is not needed, as the records are one block; a null list is fine, since free ignores
// null.
void VK_registration_free_info_list(REGISTRATION* list, int32_t) { std::free(list); }
