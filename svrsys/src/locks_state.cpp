// State locks: on the state tree (types 0, 1) or on one state (2 to 5), under
// mutex 6.
#include <cstdio>

#include "locks_common.h"

namespace vak::locks_detail {

// Grants, releases and lists locks on the state tree and on single states. The entry points share
// one course: validate, take the mutex through TableMutex, build the view with state_table, work
// on it and return through mx.finish. Adding and deleting act for the process in m->owner_pid,
// while SM_state_locks_delete_user is told whose locks to drop. The view points into the shared
// header, so it must not be used without the mutex.
ListTable<SM_STATE_LOCK> state_table(SM_MASTER* m) {
  SM_HEADER* h = m->header();
  return {m->state_locks, h->state_locks, &h->state_lock_used, &h->state_lock_free, &h->state_lock_count};
}

}  // namespace vak::locks_detail

namespace {

using namespace vak::locks_detail;

// Requested (rows) against held (columns), in type order: Shared Tree,
// Exclusive Tree, Shared State, Exclusive State, Auto Shared State, Auto
// Exclusive State. A plain conflict applies to the caller's own entries too.
constexpr Cell kStateCells[6][6] = {
    {Cell::DO, Cell::CO_C, Cell::N, Cell::C, Cell::N, Cell::C},
    {Cell::CO_C, Cell::DO_C, Cell::C, Cell::C, Cell::C, Cell::C},
    {Cell::N, Cell::C, Cell::DOS, Cell::COS_CS, Cell::N, Cell::CS},
    {Cell::C, Cell::C, Cell::COS_CS, Cell::DOS_CS, Cell::CS, Cell::CS},
    {Cell::N, Cell::C, Cell::N, Cell::CS, Cell::DOS, Cell::COS_CS},
    {Cell::C, Cell::C, Cell::CSNO, Cell::CS, Cell::COS_CS, Cell::DOS_CS},
};

// Guards both indexes of kStateCells, the requested type and the type found in a held entry.
bool known(int32_t type) { return type >= SM_SHARED_TREE && type <= SM_AUTO_EXCLUSIVE_STATE; }

}  // namespace

int SM_state_lock_add(SM_MASTER* m, int32_t state_id, int32_t type) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  if (!known(type)) return vak::VK_INVALID_PARAM_VALUE;
  TableMutex mx(m, SM_STATE_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = state_table(m);
  const int32_t me = m->owner_pid;
  const bool shared = type == SM_SHARED_TREE || type == SM_SHARED_STATE || type == SM_AUTO_SHARED_STATE;
  const int rc = list_add(
      t, static_cast<int16_t>(type), shared,
      [&](const SM_STATE_LOCK& e) {
        // An entry of an unknown type (never written) conflicts.
        if (!known(e.type)) return Outcome::conflict;
        // Requesting a shared state lock (2) against a held exclusive one (3) reads
        // kStateCells[2][3], COS_CS; ownership and state equality are passed along for decide to
        // weigh.
        return decide(kStateCells[type][e.type], e.owner == me, e.state_id == state_id);
      },
      [&](SM_STATE_LOCK& e) {
        e.owner = me;
        e.state_id = state_id;
      });
  return mx.finish(rc);
}

int SM_state_lock_delete(SM_MASTER* m, int32_t state_id, int32_t auto_flag) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_STATE_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = state_table(m);
  const int32_t me = m->owner_pid;
  bool found = false;
  t.remove_if([&](const SM_STATE_LOCK& e) {
    // The exact type is not compared, so a tree lock is released with the same state_id it was
    // added with. After the first hit all other entries stay.
    if (found || e.owner != me || e.state_id != state_id) return false;
    const bool is_auto = e.type == SM_AUTO_SHARED_STATE || e.type == SM_AUTO_EXCLUSIVE_STATE;
    // If the caller holds types 2 and 4 on one state, auto_flag 1 releases the 4 and any other
    // value releases the 2.
    found = auto_flag == 1 ? is_auto : !is_auto;
    return found;
  });
  return mx.finish(found ? 0 : vak::VK_NO_LOCKS);
}

int SM_state_locks_delete_user(SM_MASTER* m, int32_t owner) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_STATE_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  auto t = state_table(m);
  // Every lock of the owner goes, whatever its type or state; finding none is not an error.
  t.remove_if([&](const SM_STATE_LOCK& e) { return e.owner == owner; });
  return mx.finish(0);
}

int SM_state_locks_display_used(SM_MASTER* m, SM_STATE_LOCK_CALLBACK callback, void* user_data) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_STATE_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  if (callback == nullptr) VKS_message(vak::MsgLevel::kInfo, "STATE LOCKS IN USE:");
  const int n = list_walk(state_table(m), [&](const SM_STATE_LOCK& e) {
    if (callback != nullptr) {
      // The callback runs while the mutex is held, so it should be short.
      callback(user_data, &e);
    } else {
      vak::locks_detail::report_display(vak::MsgLevel::kInfo,
                                        [&](FILE* out) { SM_state_lock_display(&e, out, 0, 1); });
    }
  });
  return mx.finish(n);
}
