// The registration cache in the shared segment.
//
// A slot holds a registration while its last-modified time is non-zero; the
// cached slots form one list in ascending id order whose head and length
// stand in the segment header. One lock order everywhere: the reader/writer
// guard, then mutex 4. Slot writers hold both; the next row id and the
// row-id ranges are under mutex 4 alone, and a row-id seed (which may read
// the cache) runs under neither, so no operation waits for the guard while it
// holds mutex 4.
#include "svrsys/regcache.h"

#include <cstring>
#include <ctime>

#include "svrsys/bitmap.h"
#include "svrsys/buffer.h"
#include "svrsys/codepage.h"
#include "svrsys/dbms_facts.h"
#include "svrsys/status.h"

namespace {

using namespace vak;

// The DBMS family (DB_dbms_get_id) whose unquoted names fold to lower case.
constexpr int kLowerCaseFoldingDbms = 2;

// Holds the reader/writer guard for one operation.
class Guard {
 public:
  Guard(SM_MASTER* m, int mode) : m_(m), held_(SM_rwguard_enter(m, mode) == 0) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (held_) SM_rwguard_leave(m_);
  }
  bool held() const { return held_; }

 private:
  SM_MASTER* m_;
  bool held_;
};

// Holds mutex 4 (rowid) for one operation.
class RowidMutex {
 public:
  explicit RowidMutex(SM_MASTER* m) : m_(m), held_(SM_mutex_lock(m, SM_ROWID_MUTEX) == 0) {}
  RowidMutex(const RowidMutex&) = delete;
  RowidMutex& operator=(const RowidMutex&) = delete;
  ~RowidMutex() {
    if (held_) SM_mutex_unlock(m_, SM_ROWID_MUTEX);
  }
  bool held() const { return held_; }

 private:
  SM_MASTER* m_;
  bool held_;
};

bool usable(const SM_MASTER* m) { return m != nullptr && m->base != nullptr; }

bool id_ok(const SM_MASTER* m, int32_t id) { return id >= 1 && id <= m->header()->registrations; }

SM_REGISTRATION& slot_of(SM_MASTER* m, int32_t id) { return m->registrations[id - 1]; }

bool cached(const SM_REGISTRATION& s) { return s.last_modified != 0; }

bool converts(const SM_MASTER* m) { return m->codepage != nullptr && m->codepage->convert != 0; }

bool folds(const SM_MASTER* m) {
  return DB_dbms_get_id() == kLowerCaseFoldingDbms && DB_check_special_privileges(m->connection) == 0;
}

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

// A stamp that differs from the previous one even within the same second, so
// that a reader's copy taken in that second is seen to be stale.
int32_t next_stamp(int32_t previous) {
  const int32_t t = now();
  return previous != 0 && t <= previous ? previous + 1 : t;
}

// Copies a text into a field of N bytes: at most N - 1 bytes, zero-filled.
template <std::size_t N>
void copy_text(char (&dst)[N], const char* src) {
  const std::size_t n = src != nullptr ? strnlen(src, N - 1) : 0;
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, N - n);
}

template <std::size_t N>
void to_peer(SM_MASTER* m, char (&text)[N]) {
  CODEPAGE_tocpg(text, static_cast<int>(N), m->codepage);
}

template <std::size_t N>
void to_native(SM_MASTER* m, char (&text)[N]) {
  CODEPAGE_tonative(text, static_cast<int>(N), m->codepage);
}

// Fills a record from a slot: names converted to the peer's code page, the
// slot's last-modified time in the privileges field.
void fill_record(SM_MASTER* m, int32_t id, REGISTRATION* r) {
  const SM_REGISTRATION& s = slot_of(m, id);
  std::memset(r, 0, sizeof *r);
  std::memcpy(r->tag, "ReG", 4);
  r->registration_id = id;
  copy_text(r->database_name, s.database_name);
  copy_text(r->table_owner, s.owner);
  copy_text(r->table_name, s.table_name);
  copy_text(r->rowid_column, s.rowid_column);
  copy_text(r->description, s.description);
  r->object_flags = s.object_flags;
  r->registration_date = s.registration_date;
  r->privileges = s.last_modified;
  copy_text(r->config_keyword, s.config_keyword);
  r->minimum_id = s.minimum_id;
  copy_text(r->mv_view_name, s.view_name);
  if (converts(m)) {
    to_peer(m, r->database_name);
    to_peer(m, r->table_owner);
    to_peer(m, r->table_name);
    to_peer(m, r->rowid_column);
    to_peer(m, r->description);
    to_peer(m, r->config_keyword);
    to_peer(m, r->mv_view_name);
  }
}

// Stores a record's fields in a slot: names in the native code page, the
// database, table, row-id column and view names folded.
void store_fields(SM_MASTER* m, SM_REGISTRATION& s, const REGISTRATION& r) {
  copy_text(s.database_name, r.database_name);
  copy_text(s.owner, r.table_owner);
  copy_text(s.table_name, r.table_name);
  copy_text(s.rowid_column, r.rowid_column);
  copy_text(s.description, r.description);
  copy_text(s.config_keyword, r.config_keyword);
  copy_text(s.view_name, r.mv_view_name);
  s.object_flags = r.object_flags;
  s.minimum_id = r.minimum_id;
  s.registration_date = r.registration_date != 0 ? r.registration_date : now();
  if (converts(m)) {
    to_native(m, s.database_name);
    to_native(m, s.owner);
    to_native(m, s.table_name);
    to_native(m, s.rowid_column);
    to_native(m, s.description);
    to_native(m, s.config_keyword);
    to_native(m, s.view_name);
  }
  if (folds(m)) {
    VKS_ToLower(s.database_name, m->codepage);
    VKS_ToLower(s.table_name, m->codepage);
    VKS_ToLower(s.rowid_column, m->codepage);
    VKS_ToLower(s.view_name, m->codepage);
  }
}

// The id-ordered list of cached slots. Links read from the segment are
// checked: an index outside the table ends a walk.
struct List {
  SM_MASTER* m;
  SM_HEADER* h;

  bool valid(int32_t i) const { return i >= 0 && i < h->registrations; }
  int32_t first() const { return valid(h->registration_first) ? h->registration_first : SM_LIST_END; }
  int32_t next_of(int32_t i) const {
    const int32_t n = m->registrations[i].next_slot;
    return valid(n) ? n : SM_LIST_END;
  }
  template <class Visit>
  void walk(Visit visit) const {
    int32_t i = first();
    for (int32_t steps = 0; i != SM_LIST_END && steps < h->registrations; ++steps) {
      visit(i);
      i = next_of(i);
    }
  }
  // Links slot i behind the nearest cached slot of a lower index, or in front.
  void link(int32_t i) {
    int32_t before = SM_LIST_END;
    walk([&](int32_t k) {
      if (k < i) before = k;
    });
    if (before == SM_LIST_END) {
      m->registrations[i].next_slot = first();
      h->registration_first = i;
    } else {
      m->registrations[i].next_slot = next_of(before);
      m->registrations[before].next_slot = i;
    }
    ++h->registration_count;
  }
  void unlink(int32_t i) {
    int32_t before = SM_LIST_END;
    bool found = false;
    walk([&](int32_t k) {
      if (k == i) found = true;
      if (!found) before = k;
    });
    if (found) {
      if (before == SM_LIST_END) {
        h->registration_first = next_of(i);
      } else {
        m->registrations[before].next_slot = next_of(i);
      }
    }
    m->registrations[i].next_slot = SM_LIST_END;
    if (h->registration_count > 0) --h->registration_count;
  }
};

// The matching cached registrations, in id order, into a new block.
template <class Match>
int copy_list(SM_MASTER* m, Match match, REGISTRATION** list, int32_t* count) {
  if (!usable(m) || list == nullptr || count == nullptr) return VK_INVALID_POINTER;
  *list = nullptr;
  *count = 0;
  Guard g(m, SM_RWGUARD_READER);
  if (!g.held()) return VK_FAILURE;
  const List l{m, m->header()};
  int32_t n = 0;
  l.walk([&](int32_t i) { n += match(i) ? 1 : 0; });
  *count = n;
  if (n == 0) return 0;
  const std::size_t bytes = (static_cast<std::size_t>(n) + 1) * sizeof(REGISTRATION);
  auto* out = static_cast<REGISTRATION*>(VKS_buffer_alloc(bytes));
  if (out == nullptr) return VK_OUT_OF_SVMEM;
  int32_t k = 0;
  l.walk([&](int32_t i) {
    if (k < n && match(i)) fill_record(m, i + 1, &out[k++]);
  });
  *list = out;
  return 0;
}

}  // namespace

int SM_shared_registration_get(SM_MASTER* m, int32_t id, REGISTRATION* out) {
  if (!usable(m) || out == nullptr) return VK_INVALID_POINTER;
  if (!id_ok(m, id)) return VK_INVALID_REGID;
  Guard g(m, SM_RWGUARD_READER);
  if (!g.held()) return VK_FAILURE;
  fill_record(m, id, out);
  return 0;
}

int SM_shared_registration_set(SM_MASTER* m, int32_t id, const REGISTRATION* r) {
  if (!usable(m) || r == nullptr) return VK_INVALID_POINTER;
  if (!id_ok(m, id)) return VK_INVALID_REGID;
  Guard g(m, SM_RWGUARD_WRITER);
  if (!g.held()) return VK_FAILURE;
  RowidMutex mx(m);
  if (!mx.held()) return VK_FAILURE;
  SM_REGISTRATION& s = slot_of(m, id);
  const bool was_cached = cached(s);
  store_fields(m, s, *r);
  s.last_modified = next_stamp(s.last_modified);
  s.next_rowid = 0;  // seeded anew
  if (!was_cached) List{m, m->header()}.link(id - 1);
  return 0;
}

int SM_shared_registration_clear(SM_MASTER* m, int32_t id) {
  if (!usable(m)) return VK_INVALID_POINTER;
  if (!id_ok(m, id)) return VK_INVALID_REGID;
  Guard g(m, SM_RWGUARD_WRITER);
  if (!g.held()) return VK_FAILURE;
  RowidMutex mx(m);
  if (!mx.held()) return VK_FAILURE;
  SM_REGISTRATION& s = slot_of(m, id);
  if (cached(s)) {
    List{m, m->header()}.unlink(id - 1);
    s.last_modified = 0;  // the reserved id stays until it is returned
  }
  return 0;
}

int SM_shared_registration_touch(SM_MASTER* m, int32_t id) {
  if (!usable(m)) return VK_INVALID_POINTER;
  if (!id_ok(m, id)) return VK_INVALID_REGID;
  Guard g(m, SM_RWGUARD_WRITER);
  if (!g.held()) return VK_FAILURE;
  RowidMutex mx(m);
  if (!mx.held()) return VK_FAILURE;
  SM_REGISTRATION& s = slot_of(m, id);
  // A stamp on an empty slot would make it look cached outside the list.
  if (cached(s)) s.last_modified = next_stamp(s.last_modified);
  return 0;
}

int32_t SM_registration_time_last_modified(SM_MASTER* m, int32_t id) {
  if (!usable(m)) return 0;
  if (!id_ok(m, id)) return VK_INVALID_REGID;
  Guard g(m, SM_RWGUARD_READER);
  if (!g.held()) return 0;
  return slot_of(m, id).last_modified;
}

int SM_shared_registration_operate(SM_MASTER* m, int32_t id, SM_REGISTRATION_OPERATE_CALLBACK callback,
                                   void* user_data) {
  if (!usable(m) || callback == nullptr) return VK_INVALID_POINTER;
  if (!id_ok(m, id)) return VK_INVALID_REGID;
  Guard g(m, SM_RWGUARD_WRITER);
  if (!g.held()) return VK_FAILURE;
  RowidMutex mx(m);
  if (!mx.held()) return VK_FAILURE;
  SM_REGISTRATION& s = slot_of(m, id);
  if (!cached(s)) return VK_INVALID_REGID;
  REGISTRATION copy;
  fill_record(m, id, &copy);
  const REGISTRATION kept = copy;
  int32_t next = s.next_rowid;
  const int rc = callback(user_data, &copy, &next);
  if (rc != 0) return rc;
  if (std::memcmp(&copy, &kept, sizeof copy) != 0) {
    store_fields(m, s, copy);
    s.last_modified = next_stamp(s.last_modified);
  }
  s.next_rowid = next;
  return 0;
}

namespace {

// Hands out `count` ids from a seeded slot, under mutex 4.
int hand_out(SM_REGISTRATION& s, int32_t count, int32_t* first_id, int32_t* out_count) {
  // Row ids are int32: a range that would run past the largest one is refused
  // rather than wrapped into ids already handed out.
  if (static_cast<int64_t>(s.next_rowid) + count > INT32_MAX) return VK_FAILURE;
  *first_id = s.next_rowid;
  *out_count = count;
  s.next_rowid += count;
  return 0;
}

}  // namespace

int SM_registration_get_rowid_range(SM_MASTER* m, int32_t id, int32_t count, SM_ROWID_SEED_CALLBACK callback,
                                    void* user_data, int32_t* first_id, int32_t* out_count) {
  if (!usable(m) || first_id == nullptr || out_count == nullptr) return VK_INVALID_POINTER;
  if (!id_ok(m, id)) return VK_INVALID_REGID;
  if (count < 0) return VK_INVALID_PARAM_VALUE;
  for (;;) {
    REGISTRATION r;
    int32_t stamp = 0;
    {
      RowidMutex mx(m);
      if (!mx.held()) return VK_FAILURE;
      SM_REGISTRATION& s = slot_of(m, id);
      if (!cached(s)) return VK_INVALID_REGID;
      if ((s.object_flags & VK_REG_ROWID_BY_SYSTEM) == 0) return VK_WRONG_COLUMN_TYPE;
      if (s.next_rowid != 0) return hand_out(s, count, first_id, out_count);
      if (callback == nullptr) return VK_INVALID_POINTER;
      // Every writer of the slot holds mutex 4: the slot can be read here
      // without the guard.
      fill_record(m, id, &r);
      stamp = s.last_modified;
    }
    // The seed reads the table and may read the cache, taking the guard: it
    // runs without mutex 4, which a slot writer holding the guard waits for.
    const int32_t seed = callback(user_data, &r);
    if (seed < 0) return seed;
    RowidMutex mx(m);
    if (!mx.held()) return VK_FAILURE;
    SM_REGISTRATION& s = slot_of(m, id);
    if (!cached(s)) return VK_INVALID_REGID;
    if ((s.object_flags & VK_REG_ROWID_BY_SYSTEM) == 0) return VK_WRONG_COLUMN_TYPE;
    // Another seeder may have come first (its ranges stand), or the slot was
    // written meanwhile (its seed is asked for again).
    if (s.next_rowid == 0 && s.last_modified == stamp) s.next_rowid = seed;
    if (s.next_rowid != 0) return hand_out(s, count, first_id, out_count);
  }
}

int SM_registration_return_rowid_range(SM_MASTER* m, int32_t id, int32_t first_id, int32_t count) {
  if (!usable(m)) return VK_INVALID_POINTER;
  if (!id_ok(m, id)) return VK_INVALID_REGID;
  RowidMutex mx(m);
  if (!mx.held()) return VK_FAILURE;
  SM_REGISTRATION& s = slot_of(m, id);
  if (!cached(s)) return VK_INVALID_REGID;
  if ((s.object_flags & VK_REG_ROWID_BY_SYSTEM) == 0) return VK_WRONG_COLUMN_TYPE;
  if (count >= 0 && static_cast<int64_t>(first_id) + count == s.next_rowid) s.next_rowid = first_id;
  return 0;
}

int SM_registration_get_list(SM_MASTER* m, const VKS_BITMAP* ids, REGISTRATION** list, int32_t* count) {
  return copy_list(
      m, [&](int32_t i) { return ids == nullptr || (i < ids->bit_count && VKS_Bitmap_Test(ids, i) != 0); },
      list, count);
}

int SM_registration_get_masked_list(SM_MASTER* m, int32_t mask, int all, REGISTRATION** list,
                                    int32_t* count) {
  return copy_list(
      m,
      [&](int32_t i) {
        const int32_t held = m->registrations[i].object_flags & mask;
        return all != 0 ? held == mask : held == 0;
      },
      list, count);
}

int SM_registration_find(SM_MASTER* m, const char* database, const char* owner, const char* table,
                         REGISTRATION* out) {
  if (!usable(m) || database == nullptr || owner == nullptr || table == nullptr || out == nullptr) {
    return VK_INVALID_POINTER;
  }
  char db[32], own[32], tab[160];
  copy_text(db, database);
  copy_text(own, owner);
  copy_text(tab, table);
  if (converts(m)) {
    to_native(m, db);
    to_native(m, own);
    to_native(m, tab);
  }
  if (folds(m)) {
    VKS_ToLower(db, m->codepage);
    VKS_ToLower(tab, m->codepage);
  }
  Guard g(m, SM_RWGUARD_READER);
  if (!g.held()) return VK_FAILURE;
  int32_t hit = SM_LIST_END;
  List{m, m->header()}.walk([&](int32_t i) {
    if (hit != SM_LIST_END) return;
    const SM_REGISTRATION& s = m->registrations[i];
    if (std::strcmp(s.table_name, tab) == 0 && std::strcmp(s.database_name, db) == 0 &&
        (own[0] == '\0' || std::strcmp(s.owner, own) == 0)) {
      hit = i;
    }
  });
  if (hit == SM_LIST_END) return VK_TABLE_NOTREGISTERED;
  fill_record(m, hit + 1, out);
  return 0;
}
