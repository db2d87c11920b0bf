// Layer, table and object locks of a connection.
#include "vakworker/locks.h"

#include <cstring>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/permissions.h"
#include "geometry/units.h"
#include "svrsys/locks.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/versions.h"

namespace {

// The layer lock types as clients pass them. layer_lock_list_append reports locks back with the
// same two numbers.
constexpr int32_t kClientWrite = 1;
constexpr int32_t kClientRead = 2;

// The layer of table/column after the registration checks.
int layer_for_lock(server_handle* h, const char* table, const char* column, LAYER** layer) {
  *layer = nullptr;
  REGISTRATION reg;
  // The registration is looked at first, so views and tables with row locking are turned away
  // before the layer is read from the database.
  int rc = registration_get_by_name(h, table, &reg);
  if (rc != 0) return rc;
  if ((reg.object_flags & VK_REG_VIEW) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
  if ((reg.object_flags & VK_REG_ROW_LOCKING) != 0) return vak::VK_ROWLOCKING_ENABLED;
  rc = operation_read_start(h);
  if (rc != 0) return rc;
  rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, column, h->user, layer);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

// The lock kind for a client type, or -25 when the rights are missing. Other
// types reach the lock table unchanged (which refuses them).
int lock_kind(server_handle* h, const LAYER* layer, int32_t type, int32_t write_kind, int32_t read_kind,
              int32_t* kind) {
  *kind = type;
  // Builds the refusal with the layer's owner, table and column, so the message says which layer
  // lacks the right.
  const auto refused = [&](const char* what) {
    return operation_refused(h, what,
                             std::string("the layer of ") + layer->table_owner + "." + layer->table_name +
                                 "." + layer->spatial_column);
  };
  // The caller supplies the kinds, so one check serves both scopes: type 2 becomes SM_SHARED_LAYER
  // for layer_lock_add and SM_SHARED_AREA for layer_area_lock_add.
  if (type == kClientRead) {
    if ((layer->privileges & VK_PRIV_SELECT) == 0) return refused("the SELECT right a read lock needs");
    *kind = read_kind;
  } else if (type == kClientWrite) {
    if ((layer->privileges & VK_PRIV_WRITE) == 0)
      return refused("the INSERT, UPDATE and DELETE rights a write lock needs");
    *kind = write_kind;
  }
  return 0;
}

// Converts the client's coordinates to the layer's system units, in which the lock table keeps
// areas. A shape error is mapped to a server status, so callers can return the result directly.
int to_system(const LAYER* layer, const VK_ENVELOPE& area, ENVELOPE* out) {
  const int rc = FgsEnvelopeToSystem(layer->coordref, &area, out);
  return rc != 0 ? VKS_map_shape_error_to_vak(rc) : 0;
}

// The count stops at 0 and is published to the shared segment after each change. A connection
// without a process record has no count to keep.
void lock_counter_down(server_handle* h) {
  if (h->pinfo != nullptr && h->pinfo->locks > 0) {
    --h->pinfo->locks;
    SM_pinfo_update(h->shm, h->pinfo);
  }
}

// The owner's user name, or -1 when the owner has no process record.
int owner_name(server_handle* h, int32_t owner, char* out, size_t room) {
  const SM_PINFO* p = SM_pinfo_find(h->shm, owner);
  if (p == nullptr) return vak::VK_FAILURE;
  // Cut to the list record's width; the process record's name is terminated.
  const size_t n = strnlen(p->user_name, sizeof p->user_name);
  // A 40-character name in a 32-byte field keeps 31 characters, and one of 31 fits whole. The room
  // must be at least 1, since the terminator is written in any case.
  const size_t kept = n < room ? n : room - 1;
  std::memcpy(out, p->user_name, kept);
  out[kept] = '\0';
  return 0;
}

// What the callback needs besides the entry: the layer for turning coordinates back, and the list
// to fill. It lives on layer_get_locks's stack for the length of the search.
struct LayerList {
  server_handle* handle;
  const LAYER* layer;
  std::vector<VK_LAYER_LOCKS>* out;
};

// Turns one shared entry into the client's form. The item is added only at the end, so an entry
// that fails halfway leaves nothing in the list.
int layer_lock_list_append(void* user_data, const SM_LOCK* entry) {
  auto* list = static_cast<LayerList*>(user_data);
  // Automatic area locks are left out of the list without an error.
  if (entry->type == SM_AUTO_AREA) return 0;
  VK_LAYER_LOCKS item{};
  // Both update kinds, layer and area, are reported as 1 and the remaining kinds as 2; whether the
  // lock covers an area shows only in the envelope.
  item.lock_type = (entry->type == SM_UPDATE_LAYER || entry->type == SM_UPDATE_AREA) ? 1 : 2;
  const ENVELOPE e{entry->minx, entry->miny, entry->maxx, entry->maxy};
  // layer_lock_add stores a whole-layer lock with an all-zero envelope, which fails this test. An
  // envelope with a single edge at 0 fails it too and is reported without its area.
  const bool valid =
      e.maxx >= e.minx && e.maxy >= e.miny && e.minx != 0 && e.miny != 0 && e.maxx != 0 && e.maxy != 0;
  if (valid) {
    const int rc = FgsEnvelopeToPlane(list->layer->coordref, &e, &item.area);
    if (rc != 0) return VKS_map_shape_error_to_vak(rc);
  } else {
    // An inverted envelope tells the client that the lock has no area of its own to show.
    item.area = VK_ENVELOPE{9.9e99, 9.9e99, -9.9e99, -9.9e99};
  }
  // An owner without a process record makes the callback fail, and layer_get_locks then returns an
  // empty list with the status.
  const int rc = owner_name(list->handle, entry->owner, item.user, sizeof item.user);
  if (rc != 0) return rc;
  list->out->push_back(item);
  return 0;
}

// No layer is carried here, because a table lock has no area to convert.
struct TableList {
  server_handle* handle;
  std::vector<VK_TABLE_LOCK>* out;
};

// The mode is handed on as the shared segment keeps it, not translated to 1 and 2 as for layer
// locks.
int table_lock_list_append(void* user_data, const SM_TABLE_LOCK* entry) {
  auto* list = static_cast<TableList*>(user_data);
  VK_TABLE_LOCK item{};
  item.lock_mode = entry->type;
  const int rc = owner_name(list->handle, entry->owner, item.user, sizeof item.user);
  if (rc != 0) return rc;
  list->out->push_back(item);
  return 0;
}

struct ObjectList {
  server_handle* handle;
  std::vector<VK_OBJECT_LOCK>* out;
};

int object_lock_list_append(void* user_data, const SM_OBJECT_LOCK* entry) {
  auto* list = static_cast<ObjectList*>(user_data);
  VK_OBJECT_LOCK item{};
  // Four bytes are the three letters and the terminator, which fill the leading word completely.
  std::memcpy(&item.leading_word, "ObL", 4);
  item.pid = entry->server_id;
  item.object_id = entry->object_id;
  item.object_type = entry->object_type;
  item.application = entry->application;
  item.lock_type = entry->type;
  const int rc = owner_name(list->handle, entry->server_id, item.owner, sizeof item.owner);
  if (rc != 0) return rc;
  list->out->push_back(item);
  return 0;
}

// The process id always comes from the connection, whatever pid the caller's record holds. Adding
// and deleting therefore work under this connection's own key and not under another's.
SM_OBJECT_LOCK_KEY object_key(const server_handle* h, const VK_OBJECT_LOCK& lock) {
  return SM_OBJECT_LOCK_KEY{h->server_id, lock.object_id, lock.object_type, lock.application};
}

}  // namespace

int layer_lock_add(server_handle* h, const char* table, const char* column, int32_t type) {
  // A read-only connection is refused a write lock, while other types report success without a
  // lock being taken.
  if (h->read_only != 0) return type == kClientWrite ? h->read_only_code : 0;
  LAYER* layer = nullptr;
  int rc = layer_for_lock(h, table, column, &layer);
  if (rc != 0) return rc;
  int32_t kind = 0;
  rc = lock_kind(h, layer, type, SM_UPDATE_LAYER, SM_SHARED_LAYER, &kind);
  if (rc != 0) return rc;
  // An all-zero envelope stands for the whole layer; the listing relies on this form.
  const ENVELOPE whole{0, 0, 0, 0};
  return SM_lock_add(h->shm, layer->layer_id, kind, &whole);
}

// Rights are checked before the area is converted, so a client without them gets the refusal and
// not a coordinate error.
int layer_area_lock_add(server_handle* h, const char* table, const char* column, int32_t type,
                        const VK_ENVELOPE& area) {
  if (h->read_only != 0) return type == kClientWrite ? h->read_only_code : 0;
  LAYER* layer = nullptr;
  int rc = layer_for_lock(h, table, column, &layer);
  if (rc != 0) return rc;
  int32_t kind = 0;
  rc = lock_kind(h, layer, type, SM_UPDATE_AREA, SM_SHARED_AREA, &kind);
  if (rc != 0) return rc;
  ENVELOPE e{};
  rc = to_system(layer, area, &e);
  if (rc != 0) return rc;
  return SM_lock_add(h->shm, layer->layer_id, kind, &e);
}

// Here the area is converted before the lock kind is chosen, because the converted envelope
// decides between a layer and an area lock.
int layer_lock_modify(server_handle* h, const char* table, const char* column, int32_t type,
                      const VK_ENVELOPE& area) {
  if (h->read_only != 0) return type == kClientWrite ? h->read_only_code : 0;
  LAYER* layer = nullptr;
  int rc = layer_for_lock(h, table, column, &layer);
  if (rc != 0) return rc;
  ENVELOPE e{};
  rc = to_system(layer, area, &e);
  if (rc != 0) return rc;
  // An inverted envelope asks for the whole layer: minx 10 with maxx 5 and type 1 gives
  // SM_UPDATE_LAYER. Equal edges, as for a single point, still count as an area.
  const bool inside_out = e.maxx < e.minx || e.maxy < e.miny;
  int32_t kind = 0;
  rc = lock_kind(h, layer, type, inside_out ? SM_UPDATE_LAYER : SM_UPDATE_AREA,
                 inside_out ? SM_SHARED_LAYER : SM_SHARED_AREA, &kind);
  if (rc != 0) return rc;
  // The inverted values are replaced by zeros, so the lock is stored in the same form that
  // layer_lock_add uses.
  if (inside_out) e = ENVELOPE{0, 0, 0, 0};
  return SM_lock_modify(h->shm, layer->layer_id, kind, &e);
}

// Does not go through layer_for_lock, so its view and row-locking checks do not apply: a lock can
// still be given up when the table's registration has changed since it was taken.
int layer_lock_delete(server_handle* h, const char* table, const char* column) {
  if (h->read_only != 0) return h->read_only_code;
  int rc = operation_read_start(h);
  if (rc != 0) return rc;
  LAYER* layer = nullptr;
  rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, column, h->user, &layer);
  if (rc != 0) return operation_failed(h, rc);
  rc = SM_lock_delete(h->shm, layer->layer_id);
  // The count falls only when the lock table reports a lock removed; a failed delete leaves it as
  // it was.
  if (rc == 0) lock_counter_down(h);
  return rc;
}

// Clears layer, table, state and object locks by the connection's process id, without looking at
// single locks or rights. The count is set to 0 outright, as nothing is left to count down.
int user_locks_delete_all(server_handle* h) {
  if (h->read_only != 0) return h->read_only_code;
  SM_locks_delete_user(h->shm, h->server_id);
  SM_table_locks_delete_user(h->shm, h->server_id);
  SM_state_locks_delete_user(h->shm, h->server_id);
  SM_object_locks_delete_user(h->shm, h->server_id);
  if (h->pinfo != nullptr) {
    h->pinfo->locks = 0;
    SM_pinfo_update(h->shm, h->pinfo);
  }
  return 0;
}

int layer_get_locks(server_handle* h, const char* table, const char* column,
                    std::vector<VK_LAYER_LOCKS>* out) {
  out->clear();
  int rc = operation_read_start(h);
  if (rc != 0) return rc;
  LAYER* layer = nullptr;
  rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, column, h->user, &layer);
  if (rc != 0) return operation_failed(h, rc);
  // This counts the locks in the whole segment, not those of the layer, so it serves as an upper
  // estimate for the reservation. With none in use the search is skipped and the empty list is a
  // success.
  const int in_use = SM_shared_info(h->shm, SM_INFO_LOCKS_IN_USE);
  if (in_use <= 0) return 0;
  out->reserve(static_cast<size_t>(in_use));
  LayerList list{h, layer, out};
  rc = SM_locks_find_on_layer(h->shm, layer->layer_id, 1, &layer_lock_list_append, &list);
  // A list cut short by a failure is not handed out.
  if (rc != 0) out->clear();
  return rc;
}

int table_lock_add(server_handle* h, const char* table, int32_t type) {
  // Only the exclusive type is refused on a read-only connection; other types report success and
  // take nothing.
  if (h->read_only != 0) return type == SM_EXCLUSIVE_TABLE ? h->read_only_code : 0;
  REGISTRATION reg;
  int rc = registration_get_by_name(h, table, &reg);
  if (rc != 0) return rc;
  rc = operation_read_start(h);
  if (rc != 0) return rc;
  int32_t mask = 0;
  // Rights come from the database for the connection's user, not from the registration, which only
  // supplies the id the lock is kept under.
  rc = DB_table_get_permissions(h->db, h->user, table, &mask);
  if (rc != 0) return operation_failed(h, rc);
  // Each type has its own right to show. A type that is neither shared nor exclusive passes both
  // tests and is left to the lock table.
  if (type == SM_SHARED_TABLE && (mask & VK_PRIV_SELECT) == 0)
    return operation_refused(h, "the SELECT right a shared lock needs", "table " + registration_name(reg));
  if (type == SM_EXCLUSIVE_TABLE && (mask & VK_PRIV_WRITE) == 0)
    return operation_refused(h, "the INSERT, UPDATE and DELETE rights an exclusive lock needs",
                             "table " + registration_name(reg));
  return SM_table_lock_add(h->shm, reg.registration_id, type);
}

int table_lock_delete(server_handle* h, const char* table) {
  // A read-only connection gets 0 here, unlike in layer_lock_delete, since table_lock_add took no
  // lock for it.
  if (h->read_only != 0) return 0;
  REGISTRATION reg;
  int rc = registration_get_by_name(h, table, &reg);
  if (rc != 0) return rc;
  rc = operation_read_start(h);
  if (rc != 0) return rc;
  rc = SM_table_lock_delete(h->shm, reg.registration_id);
  if (rc == 0) lock_counter_down(h);
  return rc;
}

// The entries are found by registration id, so the table must be registered; the size estimate
// again covers the whole segment.
int table_get_locks(server_handle* h, const char* table, std::vector<VK_TABLE_LOCK>* out) {
  out->clear();
  REGISTRATION reg;
  const int rc = registration_get_by_name(h, table, &reg);
  if (rc != 0) return rc;
  const int in_use = SM_shared_info(h->shm, SM_INFO_TABLE_LOCKS_IN_USE);
  if (in_use <= 0) return 0;
  out->reserve(static_cast<size_t>(in_use));
  TableList list{h, out};
  return SM_locks_find_on_table(h->shm, reg.registration_id, 1, &table_lock_list_append, &list);
}

int object_lock_add(server_handle* h, const VK_OBJECT_LOCK& lock, int16_t type) {
  // A key of a version's lock is a version lock: the version must be one the
  // user may see, as for the version lock call (-126 otherwise), and the
  // automatic kinds stay the server's own (-66), since no unlock of the
  // holder's removes them.
  if (lock.object_type == kVersionObjectType && lock.application == kVersionLockApplication) {
    if (type == SM_AUTO_SHARED_OBJECT || type == SM_AUTO_EXCLUSIVE_OBJECT) return vak::VK_INVALID_PARAM_VALUE;
    // The record is not used afterwards. The read is made for its status, which refuses a version
    // the user may not see.
    VERSION seen{};
    if (const int rc = version_get_by_id(h, lock.object_id, &seen); rc != 0) return rc;
  }
  const SM_OBJECT_LOCK_KEY key = object_key(h, lock);
  return SM_object_lock_add(h->shm, &key, type);
}

// Has no version check as in object_lock_add, so a holder can release the lock even when the
// version can no longer be read.
int object_lock_delete(server_handle* h, const VK_OBJECT_LOCK& lock) {
  const SM_OBJECT_LOCK_KEY key = object_key(h, lock);
  return SM_object_lock_delete(h->shm, &key, 0);
}

int object_lock_get_list(server_handle* h, const VK_OBJECT_LOCK& example, std::vector<VK_OBJECT_LOCK>* out) {
  out->clear();
  const int in_use = SM_shared_info(h->shm, SM_INFO_OBJECT_LOCKS_IN_USE);
  if (in_use <= 0) return 0;
  out->reserve(static_cast<size_t>(in_use));
  // The search key carries this connection's process id; the pid in the example record is not
  // consulted.
  const SM_OBJECT_LOCK_KEY key = object_key(h, example);
  ObjectList list{h, out};
  const int rc = SM_object_locks_find_by_example(h->shm, &key, 1, &object_lock_list_append, &list);
  if (rc != 0) out->clear();
  return rc;
}
