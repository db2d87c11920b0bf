// Registration lookups with the user's bits, lists, the diff list between two
// states and row-id ranges.
#include "vakworker/registrations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbcatalog/registered_tables.h"
#include "dbcatalog/registry.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/table_text.h"
#include "dbcore/transaction.h"
#include "dbdata/states.h"
#include "protocol/varlong.h"
#include "registry/registration_tables.h"
#include "svrsys/bitmap.h"
#include "svrsys/buffer.h"
#include "svrsys/locks.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registry_cache.h"
#include "vakworker/server_handle.h"

namespace {

registry_cache_entry* entry_of(server_handle* h, int32_t id, int* rc) {
  *rc = 0;
  registry_cache_entry* e = registry_cache_find(h->registry, id);
  if (e != nullptr) return e;
  *rc = registry_cache_add(h->registry, id);
  return *rc == 0 ? registry_cache_find(h->registry, id) : nullptr;
}

// Steps 2 to 4 of a lookup: the bits from the cache while the stamp holds,
// else from the database; then the -25 rule. The bits are read by the same
// query as a list's (the registration's owner holds 30 even while the table
// itself is missing).
// Before the connection's cache exists (start-up) the bits are read each
// time.
int apply_permissions(server_handle* h, REGISTRATION* r, int32_t stamp) {
  int rc = 0;
  registry_cache_entry none{};
  registry_cache_entry* e = h->registry != nullptr ? entry_of(h, r->registration_id, &rc) : &none;
  if (e == nullptr) return rc;
  if (e->stamp != 0 && e->stamp == stamp) {
    r->privileges = e->permissions;
  } else {
    r->privileges = DB_REG_PRIVILEGES_UNKNOWN;
    rc = DB_registration_list_get_permissions(h->db, r, 1);
    if (rc == 0 && r->privileges == DB_REG_PRIVILEGES_UNKNOWN) rc = vak::VK_DBMS_ERROR;
    if (rc != 0) return operation_failed(h, rc);
    e->stamp = stamp;
    e->permissions = r->privileges;
  }
  if (r->privileges == 0 && operation_user_is_admin(h) == 0)
    return operation_refused(h, "every right (SELECT, INSERT, UPDATE, DELETE)",
                             "table " + registration_name(*r));
  return 0;
}

// The block-size trailer after the n records of a list.
void write_trailer(REGISTRATION* list, int32_t n, int32_t block_bytes) {
  std::memset(&list[n], 0, sizeof list[n]);
  list[n].minimum_id = block_bytes;
  list[n].privileges = 2;
}

// Steps 3 to 7 of the lists over a list from the shared segment.
int finish_list(server_handle* h, REGISTRATION* l, int32_t n, int32_t permitted_only, REGISTRATION** list,
                int32_t* count) {
  if (n <= 0 || l == nullptr) return 0;
  const int32_t block = static_cast<int32_t>((static_cast<size_t>(n) + 1) * sizeof(REGISTRATION));
  std::vector<int32_t> stamps(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) stamps[static_cast<size_t>(i)] = l[i].privileges;
  write_trailer(l, n, block);
  if (permitted_only == 0) {
    *list = l;
    *count = n;
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    int rc = 0;
    registry_cache_entry* e = entry_of(h, l[i].registration_id, &rc);
    if (e == nullptr) {
      VKS_buffer_free(l, static_cast<size_t>(block));
      return rc;
    }
    if (e->stamp != 0 && e->stamp == l[i].privileges) {
      l[i].privileges = e->permissions;
    } else {
      l[i].privileges = DB_REG_PRIVILEGES_UNKNOWN;
      e->permissions = DB_REG_PRIVILEGES_UNKNOWN;
    }
  }
  // One database pass for every stale record.
  if (const int rc = DB_registration_list_get_permissions(h->db, l, n); rc != 0) {
    return operation_failed(h, rc, [&] { VKS_buffer_free(l, static_cast<size_t>(block)); });
  }
  for (int32_t i = 0; i < n; ++i) {
    registry_cache_entry* e = registry_cache_find(h->registry, l[i].registration_id);
    if (e == nullptr || e->permissions != DB_REG_PRIVILEGES_UNKNOWN) continue;
    if (l[i].privileges == DB_REG_PRIVILEGES_UNKNOWN) {
      e->permissions = 0;
    } else {
      e->stamp = stamps[static_cast<size_t>(i)];
      e->permissions = l[i].privileges;
    }
  }
  const bool admin = operation_user_is_admin(h) != 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (l[i].privileges != 0 || admin) l[kept++] = l[i];
  }
  if (kept == 0) {
    VKS_buffer_free(l, static_cast<size_t>(block));
    return 0;
  }
  write_trailer(l, kept, block);
  *list = l;
  *count = kept;
  return 0;
}

}  // namespace

// --- lookups -------------------------------------------------------------------

namespace {

// A registration the segment does not hold is read from the registry and
// stored in the segment, so that a row written while the instance ran (or
// a slot freed by a failed write) is found from then on. 0 when the segment
// holds it now; -220 (-219 by id) when the registry has no such row; the
// read's or the store's failure.
int fill_from_registry(server_handle* h, int32_t id, const char* name) {
  REGISTRATION row{};
  const int rc = name != nullptr ? DB_registration_read_by_name(h->db, name, &row)
                                 : DB_registration_read_by_id(h->db, id, &row);
  if (rc == vak::VK_TABLE_NOTREGISTERED) return name != nullptr ? rc : vak::VK_INVALID_REGID;
  if (rc != 0) return operation_failed(h, rc);
  return SM_shared_registration_set(h->shm, row.registration_id, &row);
}

// Operate callback: the registry's row over the shared copy. Only a copy
// that differs is written back, and the next row id stays.
int take_registry_row(void* user_data, REGISTRATION* shared, int32_t* /*next_rowid*/) {
  const auto* row = static_cast<const REGISTRATION*>(user_data);
  std::memcpy(shared->database_name, row->database_name, sizeof shared->database_name);
  std::memcpy(shared->table_owner, row->table_owner, sizeof shared->table_owner);
  std::memcpy(shared->table_name, row->table_name, sizeof shared->table_name);
  std::memcpy(shared->rowid_column, row->rowid_column, sizeof shared->rowid_column);
  std::memcpy(shared->description, row->description, sizeof shared->description);
  shared->object_flags = row->object_flags;
  shared->registration_date = row->registration_date;
  std::memcpy(shared->config_keyword, row->config_keyword, sizeof shared->config_keyword);
  shared->minimum_id = row->minimum_id;
  std::memcpy(shared->mv_view_name, row->mv_view_name, sizeof shared->mv_view_name);
  return 0;
}

// The shared entry of one registration made what the registry holds: the
// row stored (or the entry left as it is when it already matches), or the
// entry dropped when there is no row or it cannot be read (a later lookup
// fills it again).
void refresh_from_registry(server_handle* h, int32_t id) {
  REGISTRATION row{};
  if (DB_registration_read_by_id(h->db, id, &row) != 0) {
    SM_shared_registration_clear(h->shm, id);
    return;
  }
  if (SM_registration_time_last_modified(h->shm, id) > 0 &&
      SM_shared_registration_operate(h->shm, id, take_registry_row, &row) == 0) {
    return;
  }
  SM_shared_registration_set(h->shm, id, &row);
}

}  // namespace

void registration_writes_settle(server_handle* h) {
  if (h == nullptr || h->registry == nullptr || h->registry->unsettled.empty()) return;
  std::vector<int32_t> ids;
  ids.swap(h->registry->unsettled);
  if (h->db == nullptr || h->shm == nullptr) return;
  const db_xerr kept = h->xerr;
  for (const int32_t id : ids) refresh_from_registry(h, id);
  // The transaction has just ended: the reads' own one ends too.
  DB_trans_def_start(h->db);
  h->xerr = kept;
}

int registration_get_by_id(server_handle* h, int32_t id, REGISTRATION* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  if (id <= 0) return vak::VK_INVALID_REGID;
  if (const int rc = SM_shared_registration_get(h->shm, id, out); rc != 0) return rc;
  int32_t stamp = SM_registration_time_last_modified(h->shm, id);
  // A slot without a registration reads as an empty record.
  if (stamp <= 0) {
    if (const int rc = fill_from_registry(h, id, nullptr); rc != 0) return rc;
    if (const int rc = SM_shared_registration_get(h->shm, id, out); rc != 0) return rc;
    stamp = SM_registration_time_last_modified(h->shm, id);
    if (stamp <= 0) return vak::VK_INVALID_REGID;
  }
  return apply_permissions(h, out, stamp);
}

int registration_get_by_name(server_handle* h, const char* table, REGISTRATION* out) {
  if (table == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  DB_table_parse_name(h->db, table, database, owner, name);
  int rc = SM_registration_find(h->shm, database, owner, name, out);
  if (rc == vak::VK_TABLE_NOTREGISTERED) {
    if (rc = fill_from_registry(h, 0, table); rc != 0) return rc;
    rc = SM_registration_find(h->shm, database, owner, name, out);
  }
  if (rc != 0) return rc;
  return apply_permissions(h, out, out->privileges);
}

int registration_find_by_name(void* user_data, const char* owner, const char* point, const char* table,
                              REGISTRATION* out) {
  auto* h = static_cast<server_handle*>(user_data);
  if (h == nullptr || table == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  out->registration_id = 0;
  // Before the segment is attached there is nothing to look in.
  if (h->shm == nullptr) return vak::VK_FAILURE;
  // A name that carries its owner (or database) stands as it is; otherwise
  // the owner leads it. Callers pass "." as the point, or "" or the stream's
  // database where they mean the same: the separator is always ".".
  (void)point;
  std::string name;
  if (std::strpbrk(table, ".:") == nullptr && owner != nullptr && owner[0] != '\0')
    name = std::string(owner) + ".";
  name += table;
  return registration_get_by_name(h, name.c_str(), out);
}

int registration_find_by_id(void* user_data, int32_t id, REGISTRATION* out) {
  auto* h = static_cast<server_handle*>(user_data);
  if (h == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  if (h->shm == nullptr) return vak::VK_FAILURE;
  return registration_get_by_id(h, id, out);
}

std::vector<db_registration_lookup> registrations_of_tables(server_handle* h,
                                                            const VK_SQL_CONSTRUCT* construct) {
  const int32_t n = construct != nullptr && construct->num_tables > 0 ? construct->num_tables : 0;
  std::vector<db_registration_lookup> found(static_cast<size_t>(n));
  if (n > 0 && construct->tables == nullptr) {
    for (db_registration_lookup& e : found) e.status = vak::VK_INVALID_POINTER;
    return found;
  }
  for (int32_t i = 0; i < n; ++i) {
    // The table's name without its alias; a text whose alias is refused is
    // refused by the statement's build, which names the fault.
    db_table_text text;
    db_parse_table_text(construct->tables[i] != nullptr ? construct->tables[i] : "", &text);
    db_registration_lookup& e = found[static_cast<size_t>(i)];
    e.status = registration_get_by_name(h, text.name.c_str(), &e.record);
    if (e.status != 0) e.record = REGISTRATION{};
  }
  return found;
}

// --- lists -----------------------------------------------------------------------

int registration_get_list(server_handle* h, int32_t mask, int32_t all, int32_t permitted_only,
                          REGISTRATION** list, int32_t* count) {
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  REGISTRATION* l = nullptr;
  int32_t n = 0;
  if (const int rc = SM_registration_get_masked_list(h->shm, mask, all, &l, &n); rc != 0) return rc;
  return finish_list(h, l, n, permitted_only, list, count);
}

int registration_list_by_ids(server_handle* h, const VKS_BITMAP* ids, int32_t permitted_only,
                             REGISTRATION** list, int32_t* count) {
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  REGISTRATION* l = nullptr;
  int32_t n = 0;
  if (const int rc = SM_registration_get_list(h->shm, ids, &l, &n); rc != 0) return rc;
  return finish_list(h, l, n, permitted_only, list, count);
}

void registration_list_free(int32_t count, REGISTRATION* list) {
  if (list == nullptr || count < 0) return;
  VKS_buffer_free(list, static_cast<size_t>(list[count].minimum_id));
}

// --- diff list ---------------------------------------------------------------------

namespace {

// The ancestor ids of a state's lineage bytes: a varLONG byte count, then
// the ids.
std::vector<int32_t> lineage_ids(const STATE& s) {
  std::vector<int32_t> ids;
  if (s.lineage == nullptr || s.lineage_length <= 0) return ids;
  // The byte count leads; the ids follow within what it announces.
  const unsigned char* p = s.lineage;
  int32_t bytes = 0;
  const size_t head = vak::varlong::decode({p, 5}, bytes);
  if (head == 0 || bytes <= 0) return ids;
  vak::varlong::decodeArray({p + head, static_cast<size_t>(bytes)}, static_cast<size_t>(s.lineage_length),
                            ids);
  return ids;
}

struct StateWithLineage {
  STATE state{};
  ~StateWithLineage() { std::free(state.lineage); }
};

struct DiffLocks {
  server_handle* h;
  int32_t a, b;
  bool a_held = false, b_held = false;
  void release_a() {
    if (a_held) SM_state_lock_delete(h->shm, a, 1);
    a_held = false;
  }
  void release_b() {
    if (b_held) SM_state_lock_delete(h->shm, b, 1);
    b_held = false;
  }
  ~DiffLocks() {
    release_a();
    release_b();
  }
};

int lock_state(server_handle* h, int32_t id) {
  const int rc = SM_state_lock_add(h->shm, id, 4);
  return rc == vak::VK_LOCK_CONFLICT ? vak::VK_STATE_IN_USE : rc;
}

int add_modified(server_handle* h, int32_t state_id, VKS_BITMAP* tables) {
  STATE s{};
  s.state_id = state_id;
  const int rc = DB_state_get_modified_mvtables(h->db, &s, tables);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

}  // namespace

int registration_get_diff_list(server_handle* h, int32_t state_a, int32_t state_b, REGISTRATION** list,
                               int32_t* count) {
  if (list == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  DiffLocks locks{h, state_a, state_b};
  if (const int rc = lock_state(h, state_a); rc != 0) return rc;
  locks.a_held = true;
  if (const int rc = lock_state(h, state_b); rc != 0) return rc;
  locks.b_held = true;
  StateWithLineage a, b;
  for (auto [id, s] : {std::pair{state_a, &a}, std::pair{state_b, &b}}) {
    if (const int rc = DB_state_get_by_id(h->db, id, 1, &s->state); rc != 0) return operation_failed(h, rc);
  }
  const int32_t limit = SM_shared_info(h->shm, SM_INFO_REGISTRATIONS);
  std::unique_ptr<VKS_BITMAP, void (*)(VKS_BITMAP*)> tables(VKS_Bitmap_Create(limit > 0 ? limit : 1, 0),
                                                            VKS_Bitmap_Destroy);
  if (!tables) return vak::VK_OUT_OF_SVMEM;
  const std::vector<int32_t> la = lineage_ids(a.state), lb = lineage_ids(b.state);
  // A state differs from itself in nothing.
  bool b_ancestor_of_a = state_a == state_b, a_ancestor_of_b = state_a == state_b;
  const size_t longer = std::max(la.size(), lb.size());
  for (size_t i = 0; i < longer; ++i) {
    const int32_t ida = i < la.size() ? la[i] : state_a;
    const int32_t idb = i < lb.size() ? lb[i] : state_b;
    if (i < la.size() && ida == state_b) b_ancestor_of_a = true;
    if (i < lb.size() && idb == state_a) a_ancestor_of_b = true;
    if (ida == idb) continue;
    if (i < la.size()) {
      if (const int rc = add_modified(h, ida, tables.get()); rc != 0) return rc;
    }
    if (i < lb.size()) {
      if (const int rc = add_modified(h, idb, tables.get()); rc != 0) return rc;
    }
  }
  if (!a_ancestor_of_b) {
    if (const int rc = add_modified(h, state_a, tables.get()); rc != 0) return rc;
  }
  locks.release_a();
  if (!b_ancestor_of_a) {
    if (const int rc = add_modified(h, state_b, tables.get()); rc != 0) return rc;
  }
  locks.release_b();
  return registration_list_by_ids(h, tables.get(), 0, list, count);
}

// --- row ids -----------------------------------------------------------------------

int32_t registration_rowid_range_seed(void* connection, const REGISTRATION* registration) {
  int32_t highest = 0;
  const int rc = worker_table_max_rowid(static_cast<db_connection*>(connection), registration, &highest);
  if (rc != 0) return rc;
  const uint32_t next = static_cast<uint32_t>(highest) + 1;
  const uint32_t minimum = static_cast<uint32_t>(registration->minimum_id);
  return static_cast<int32_t>(next > minimum ? next : minimum);
}

int registration_get_rowid_range(server_handle* h, int32_t id, int32_t count, int32_t* first,
                                 int32_t* out_count) {
  if (first == nullptr || out_count == nullptr) return vak::VK_INVALID_POINTER;
  if (id <= 0) return vak::VK_INVALID_REGID;
  const int rc = SM_registration_get_rowid_range(h->shm, id, count, registration_rowid_range_seed, h->db,
                                                 first, out_count);
  if (rc != 0) return rc == vak::VK_DBMS_ERROR ? operation_failed(h, rc) : rc;
  // The ids from DB_EDITABLE_VIEW_ROWID_FLOOR up are those of rows written
  // without an id (the row-id column's default, the editable view): a
  // range reaching them is taken back and refused as one past the largest
  // id is, the reason in the error record.
  if (REGISTRATION r{}; *out_count > 0 &&
                        static_cast<int64_t>(*first) + *out_count > DB_EDITABLE_VIEW_ROWID_FLOOR &&
                        SM_shared_registration_get(h->shm, id, &r) == 0) {
    const int64_t last = static_cast<int64_t>(*first) + *out_count - 1;
    SM_registration_return_rowid_range(h->shm, id, *first, *out_count);
    h->xerr = db_xerr{};
    h->xerr.code = vak::VK_FAILURE;
    std::snprintf(h->xerr.message, sizeof h->xerr.message, "Row id range refused");
    std::snprintf(h->xerr.text, sizeof h->xerr.text,
                  "The row ids %d to %lld of %.*s.%.*s reach %d, the lowest id of the editable view's range: "
                  "the ids the client library is given end below it.",
                  *first, static_cast<long long>(last), static_cast<int>(sizeof r.table_owner), r.table_owner,
                  static_cast<int>(sizeof r.table_name), r.table_name, DB_EDITABLE_VIEW_ROWID_FLOOR);
    *first = 0;
    *out_count = 0;
    return vak::VK_FAILURE;
  }
  int added = 0;
  if (registry_cache_entry* e = entry_of(h, id, &added); e != nullptr) e->rowids_seeded = 1;
  return 0;
}

int registration_return_rowid_range(server_handle* h, int32_t id, int32_t count, int32_t first) {
  if (id <= 0) return vak::VK_INVALID_REGID;
  return SM_registration_return_rowid_range(h->shm, id, first, count);
}

int registration_rowid_range_ensure(server_handle* h, int32_t id) {
  if (const registry_cache_entry* e = registry_cache_find(h->registry, id);
      e != nullptr && e->rowids_seeded != 0) {
    return 0;
  }
  int32_t first = 0, got = 0;
  return registration_get_rowid_range(h, id, 0, &first, &got);
}

namespace {

int32_t env_block(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n > 0 && n <= INT32_MAX) ? static_cast<int32_t>(n) : 0;
}

// Slots of the connection's stream spec.
constexpr int kMinBufSize = 0;
constexpr int kMaxBufSize = 1;
constexpr int kMinBufObjects = 2;

}  // namespace

int32_t stream_rowid_block_next(server_handle* h, server_stream* s) {
  if (s->rowid_block_small <= 0) {
    const int32_t small = env_block("VAKSMALLIDBLOCK");
    s->rowid_block_small = small > 0 ? small : 16;
  }
  if (s->buffered_writes == 0) {
    s->rowid_block = s->rowid_block == 0 ? 1 : s->rowid_block_small;
    return s->rowid_block;
  }
  if (s->rowid_block_large <= 0) {
    int32_t large = env_block("VAKLARGEIDBLOCK");
    if (large <= 0) {
      const int32_t min_size = h->stream_spec[kMinBufSize];
      // A MINBUFSIZE of 0 (or less) gives no ratio: the largest MINBUFOBJECTS
      // the instance allows is the block then.
      if (min_size > 0) {
        const int64_t blocks =
            static_cast<int64_t>(h->stream_spec[kMaxBufSize] / min_size) * h->stream_spec[kMinBufObjects];
        large = static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX));
      }
      if (large <= 0) large = h->stream_spec_max[kMinBufObjects];
      if (large <= 0) large = s->rowid_block_small;
    }
    s->rowid_block_large = large;
  }
  if (s->rowid_block == 0) {
    s->rowid_block = s->rowid_block_small;
  } else if (s->rowid_block < s->rowid_block_large) {
    s->rowid_block =
        static_cast<int32_t>(std::min<int64_t>(int64_t{s->rowid_block} * 2, s->rowid_block_large));
  }
  return s->rowid_block;
}

// --- dependent tables ----------------------------------------------------------------

int registration_get_dependent_tables(server_handle* h, const char* table, char*** names, int32_t* count) {
  if (table == nullptr || names == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *names = nullptr;
  *count = 0;
  char database[32] = {}, owner[32] = {}, name[160] = {};
  DB_table_parse_name(h->db, table, database, owner, name);
  REGISTRATION r{};
  if (const int rc = SM_registration_find(h->shm, database, owner, name, &r); rc != 0) return rc;
  const int rc = worker_table_dependents(h->db, &r, names, count);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

void string_list_free(char** names, int32_t count) {
  if (names == nullptr || count <= 0) return;
  for (int32_t i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}
