// Table locks: shared (1) or exclusive (2) locks on registered tables, by
// registration id, under mutex 9.
#include <cstdio>

#include "locks_common.h"

namespace vak::locks_detail {

// Grants, releases, lists and searches shared and exclusive locks on registered tables. A request
// is checked, the mutex is taken through TableMutex, and the lists are reached through the view
// that table_table builds over the shared header. New locks belong to m->owner_pid, and
// SM_table_lock_delete only releases locks of that same owner. SM_locks_find_on_table can run
// without taking the mutex, in which case the caller must already hold it.
ListTable<SM_TABLE_LOCK> table_table(SM_MASTER* m) {
  SM_HEADER* h = m->header();
  return {m->table_locks, h->max_table_locks, &h->table_lock_used, &h->table_lock_free, &h->table_lock_count};
}

}  // namespace vak::locks_detail

namespace {

using namespace vak::locks_detail;

// Requested (rows) against held (columns): Shared Table, Exclusive Table.
constexpr Cell kTableCells[2][2] = {
    {Cell::DOS, Cell::COS_CS},
    {Cell::COS_CS, Cell::DOS_CS},
};

// Keeps type - 1 within 0 to 1, the valid indexes of kTableCells.
bool known(int32_t type) { return type == SM_SHARED_TABLE || type == SM_EXCLUSIVE_TABLE; }

}  // namespace

int SM_table_lock_add(SM_MASTER* m, int32_t table_id, int32_t type) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  if (!known(type)) return vak::VK_INVALID_PARAM_VALUE;
  TableMutex mx(m, SM_TABLE_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = table_table(m);
  const int32_t me = m->owner_pid;
  const int rc = list_add(
      t, static_cast<int16_t>(type), type == SM_SHARED_TABLE,
      [&](const SM_TABLE_LOCK& e) {
        const bool same = e.table_id == table_id;
        // An entry with an unknown type has no matrix column. It blocks requests for its own
        // table, whoever owns it, and is ignored for other tables.
        if (!known(e.type)) return same ? Outcome::conflict : Outcome::nothing;
        // Types start at 1 and indexes at 0: requesting exclusive (2) against held shared (1)
        // reads kTableCells[1][0], COS_CS.
        return decide(kTableCells[type - 1][e.type - 1], e.owner == me, same);
      },
      [&](SM_TABLE_LOCK& e) {
        e.owner = me;
        e.table_id = table_id;
      });
  return mx.finish(rc);
}

int SM_table_lock_delete(SM_MASTER* m, int32_t table_id) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_TABLE_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = table_table(m);
  const int32_t me = m->owner_pid;
  bool found = false;
  t.remove_if([&](const SM_TABLE_LOCK& e) {
    // The lock type is not part of the match, so the first lock found for this owner and table
    // goes, and any further one needs another call.
    if (found || e.owner != me || e.table_id != table_id) return false;
    found = true;
    return true;
  });
  return mx.finish(found ? 0 : vak::VK_NO_LOCKS);
}

int SM_table_locks_delete_user(SM_MASTER* m, int32_t owner) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_TABLE_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = table_table(m);
  t.remove_if([&](const SM_TABLE_LOCK& e) { return e.owner == owner; });
  return mx.finish(0);
}

int SM_table_locks_display_used(SM_MASTER* m, SM_TABLE_LOCK_CALLBACK callback, void* user_data) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_TABLE_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  if (callback == nullptr) VKS_message(vak::MsgLevel::kInfo, "TABLE LOCKS IN USE:");
  const int n = list_walk(table_table(m), [&](const SM_TABLE_LOCK& e) {
    if (callback != nullptr) {
      callback(user_data, &e);
    } else {
      vak::locks_detail::report_display(vak::MsgLevel::kInfo,
                                        [&](FILE* out) { SM_table_lock_display(&e, out, 0, 1); });
    }
  });
  return mx.finish(n);
}

int SM_locks_find_on_table(SM_MASTER* m, int32_t table_id, int take_mutex, SM_TABLE_LOCK_CALLBACK callback,
                           void* user_data) {
  if (!usable(m) || callback == nullptr) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_TABLE_LOCK_MUTEX, take_mutex != 0);
  if (mx.failed()) return vak::VK_FAILURE;
  int answer = 0;
  list_walk(table_table(m), [&](const SM_TABLE_LOCK& e) {
    // A callback cannot end the walk by its result; each match overwrites answer, and 0 remains if
    // the table has no locks.
    if (e.table_id == table_id) answer = callback(user_data, &e);
  });
  return mx.finish(answer);
}
