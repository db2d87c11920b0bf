// Object locks: locks on objects named by a numeric key (object id, object
// type, application code), under mutex 14. The owner is the server id the
// caller puts in the key; version locks live here among others.
#include <cstdio>

#include "locks_common.h"

namespace vak::locks_detail {

// Grants, releases and lists locks on objects held in the shared tables of an SM_MASTER. Each
// entry point checks its pointers, constructs a TableMutex, builds a view through object_table and
// returns through mx.finish. Adding gives list_add one lambda that judges a held entry against the
// request and one that fills the new entry; removal and listing run over the same view. The view
// carries pointers to the header's list heads and count, and object_table takes no mutex itself,
// so use the view only while the mutex is held.
ListTable<SM_OBJECT_LOCK> object_table(SM_MASTER* m) {
  SM_HEADER* h = m->header();
  // The extra entry behind the last one stays outside the lists.
  return {m->object_locks, h->object_locks, &h->object_lock_used, &h->object_lock_free,
          &h->object_lock_count};
}

}  // namespace vak::locks_detail

namespace {

using namespace vak::locks_detail;

// Requested (rows) against held (columns): Shared Object, Exclusive Object,
// Auto Shared Object.
constexpr Cell kObjectCells[3][3] = {
    {Cell::DOS, Cell::COS_CS, Cell::CS},
    {Cell::COS_CS, Cell::DOS_CS, Cell::CS},
    {Cell::CSNO, Cell::DOS_CSNO, Cell::DOS_CS},
};

// The server id is left out on purpose of the comparison: callers test ownership separately, so
// another server's lock on the object still counts as the same key.
bool same_key(const SM_OBJECT_LOCK& e, const SM_OBJECT_LOCK_KEY& k) {
  return e.object_id == k.object_id && e.object_type == k.object_type && e.application == k.application;
}

}  // namespace

int SM_object_lock_add(SM_MASTER* m, const SM_OBJECT_LOCK_KEY* key, int16_t type) {
  if (!usable(m) || key == nullptr) return vak::VK_INVALID_POINTER;
  // type later selects a row of kObjectCells, so a value outside the three types must stop here.
  if (type < SM_SHARED_OBJECT || type > SM_AUTO_SHARED_OBJECT) return vak::VK_INVALID_PARAM_VALUE;
  TableMutex mx(m, SM_OBJECT_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = object_table(m);
  const SM_OBJECT_LOCK_KEY k = *key;
  const int rc = list_add(
      t, type, type == SM_SHARED_OBJECT,
      [&](const SM_OBJECT_LOCK& e) {
        const bool same = same_key(e, k);
        // A held type 3 entry is never written here; treat it as exclusive.
        if (e.type < SM_SHARED_OBJECT || e.type > SM_AUTO_SHARED_OBJECT) {
          // Such a type has no column in kObjectCells, so the matrix cannot be consulted.
          return same && e.server_id != k.server_id ? Outcome::conflict : Outcome::nothing;
        }
        // Requesting exclusive (1) against a held shared lock (0) reads kObjectCells[1][0], which
        // is COS_CS.
        return decide(kObjectCells[type][e.type], e.server_id == k.server_id, same);
      },
      [&](SM_OBJECT_LOCK& e) {
        e.server_id = k.server_id;
        e.object_id = k.object_id;
        e.object_type = k.object_type;
        e.application = k.application;
      });
  return mx.finish(rc);
}

int SM_object_lock_delete(SM_MASTER* m, const SM_OBJECT_LOCK_KEY* key, int32_t auto_flag) {
  if (!usable(m) || key == nullptr) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_OBJECT_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = object_table(m);
  const SM_OBJECT_LOCK_KEY k = *key;
  bool found = false;
  t.remove_if([&](const SM_OBJECT_LOCK& e) {
    // Once found is set, every later entry is kept, so one call releases at most one lock.
    if (found || e.server_id != k.server_id || e.object_id != k.object_id || e.object_type != k.object_type) {
      return false;
    }
    const bool is_auto = e.type == SM_AUTO_SHARED_OBJECT;
    // With auto_flag 1 only an auto lock qualifies; with any other value only a non-auto one. A
    // server holding both kinds on an object needs two calls.
    found = auto_flag == 1 ? is_auto : !is_auto;
    return found;
  });
  return mx.finish(found ? 0 : vak::VK_NO_LOCKS);
}

int SM_object_locks_delete_user(SM_MASTER* m, int32_t server_id) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_OBJECT_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = object_table(m);
  t.remove_if([&](const SM_OBJECT_LOCK& e) { return e.server_id == server_id; });
  return mx.finish(0);
}

int SM_object_locks_display_used(SM_MASTER* m, SM_OBJECT_LOCK_CALLBACK callback, void* user_data) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_OBJECT_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  if (callback == nullptr) VKS_message(vak::MsgLevel::kInfo, "OBJECT LOCKS IN USE:");
  const int n = list_walk(object_table(m), [&](const SM_OBJECT_LOCK& e) {
    if (callback != nullptr) {
      callback(user_data, &e);
    } else {
      vak::locks_detail::report_display(vak::MsgLevel::kInfo,
                                        [&](FILE* out) { SM_object_lock_display(&e, out, 0, 1); });
    }
  });
  return mx.finish(n);
}

int SM_object_locks_find_by_example(SM_MASTER* m, const SM_OBJECT_LOCK_KEY* example, int take_mutex,
                                    SM_OBJECT_LOCK_CALLBACK callback, void* user_data) {
  if (!usable(m) || example == nullptr || callback == nullptr) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_OBJECT_LOCK_MUTEX, take_mutex != 0);
  if (mx.failed()) return vak::VK_FAILURE;
  const SM_OBJECT_LOCK_KEY x = *example;
  // Zero in the example is a wildcard: object_id 0, object_type 4, application 0 selects every
  // lock on objects of type 4.
  const auto matches = [](int32_t wanted, int32_t held) { return wanted == 0 || wanted == held; };
  int answer = 0;
  list_walk(object_table(m), [&](const SM_OBJECT_LOCK& e) {
    if (matches(x.object_id, e.object_id) && matches(x.object_type, e.object_type) &&
        matches(x.application, e.application)) {
      // The walk goes on after each match, so the result is that of the last matching callback, or
      // 0 without a match.
      answer = callback(user_data, &e);
    }
  });
  return mx.finish(answer);
}
