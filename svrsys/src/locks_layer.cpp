// Layer locks: on a whole layer or on an area of it, under mutex 1.
//
// Entry 0 of the table is never a lock: its link heads the free list, so a
// table of LOCKS entries holds LOCKS - 1 locks. The locks of one layer form a
// chain that starts at the layer slot's lock index; 0 ends a chain and the
// free list. New locks go to the end of their layer's chain; freed entries go
// to the front of the free list.
#include <cstdio>

#include "locks_common.h"
#include "svrsys/message.h"

const int SM_LOCK_MATRIX[5][5] = {
    // held: Shared Layer, Update Layer, Shared Area, Update Area, Auto Area
    {1, 0, 1, 0, 0},      // Shared Layer
    {0, 0, 0, 0, 20},     // Update Layer
    {1, 0, 1, 10, 20},    // Shared Area
    {0, 0, 10, 10, 20},   // Update Area
    {0, 20, 20, 20, 20},  // Auto Area
};

namespace {

using namespace vak::locks_detail;

// Two areas overlap unless one lies wholly to one side of the other; a shared
// edge or corner is an overlap.
bool overlap(const SM_LOCK& e, const ENVELOPE& a) {
  return !(a.maxx < e.minx || a.minx > e.maxx || a.maxy < e.miny || a.miny > e.maxy);
}

// The held area contains the requested one when each of its bounds lies on or
// outside the requested one's.
bool contains(const SM_LOCK& e, const ENVELOPE& a) {
  return e.minx <= a.minx && e.miny <= a.miny && e.maxx >= a.maxx && e.maxy >= a.maxy;
}

bool whole_layer(int32_t type) { return type == SM_SHARED_LAYER || type == SM_UPDATE_LAYER; }

// The chain of one layer.
struct Chain {
  SM_MASTER* m;
  SM_LAYER_SLOT* slot;
  int32_t size;  // LOCKS

  bool valid(int32_t i) const { return i > 0 && i < size; }
  int32_t first() const { return valid(slot->first_lock) ? slot->first_lock : 0; }
  int32_t next_of(int32_t i) const { return valid(m->locks[i].next) ? m->locks[i].next : 0; }
  // Unlinks entry i (predecessor prev, 0 for the slot) and frees it.
  void remove(int32_t prev, int32_t i) const {
    const int32_t n = next_of(i);
    if (prev == 0) {
      slot->first_lock = static_cast<int16_t>(n);
    } else {
      m->locks[prev].next = static_cast<int16_t>(n);
    }
    m->locks[i] = SM_LOCK{};
    m->locks[i].next = m->locks[0].next;
    m->locks[0].next = static_cast<int16_t>(i);
  }
};

// 0 and the layer's chain, or -66 for a layer id outside 1..LAYERS.
int chain_of(SM_MASTER* m, int32_t layer_id, Chain* c) {
  const SM_HEADER* h = m->header();
  if (layer_id < 1 || layer_id > h->layers) return vak::VK_INVALID_PARAM_VALUE;
  *c = Chain{m, &m->layer_slots[layer_id - 1], h->locks};
  return 0;
}

void print_internal_conflict(const SM_LOCK& held, int32_t owner, int32_t layer_id, int32_t type,
                             const ENVELOPE& a) {
  VKS_message(vak::MsgLevel::kError, "INTERNAL LOCK CONFLICT ERROR\nINVALID LOCK REQUEST\n");
  VKS_message(vak::MsgLevel::kError, "PID %d, LAYER %d, LOCK_TYPE %d, ENVP (%d,%d,%d,%d)\n", owner, layer_id,
              type, a.minx, a.miny, a.maxx, a.maxy);
  vak::locks_detail::report_display(vak::MsgLevel::kError,
                                    [&](FILE* out) { SM_lock_display(&held, out, 0, 1); });
}

// Add (modify false) or modify, under mutex 1.
int add_or_modify(SM_MASTER* m, int32_t layer_id, int32_t type, const ENVELOPE* area, bool modify) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  if (type < SM_SHARED_LAYER || type > SM_AUTO_AREA) return vak::VK_INVALID_PARAM_VALUE;
  const ENVELOPE a = area != nullptr ? *area : ENVELOPE{0, 0, 0, 0};
  Chain c{};
  if (const int rc = chain_of(m, layer_id, &c); rc != 0) return rc;
  TableMutex mx(m, SM_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  const int32_t me = m->owner_pid;

  int32_t own = 0, own_prev = 0, last = 0;
  bool conflict = false;
  int32_t prev = 0;
  int32_t i = c.first();
  for (int32_t steps = 0; i != 0 && steps < c.size; ++steps) {
    SM_LOCK& e = m->locks[i];
    const int32_t n = c.next_of(i);
    if (!owner_alive(e.owner)) {
      c.remove(prev, i);
      i = n;
      continue;
    }
    if (e.owner == me && type != SM_AUTO_AREA && e.type != SM_AUTO_AREA) {
      if (own == 0) {
        own = i;
        own_prev = prev;
      }
    } else if (!conflict && e.type >= SM_SHARED_LAYER && e.type <= SM_AUTO_AREA) {
      switch (SM_LOCK_MATRIX[type][e.type]) {
        case 1:
          break;
        case 0:
          conflict = true;
          break;
        case 10:
          conflict = overlap(e, a);
          break;
        default:  // 20: the owner rules
          if (e.owner != me) {
            conflict = whole_layer(type) || whole_layer(e.type) || overlap(e, a);
          } else if (type == SM_AUTO_AREA) {
            if (e.type == SM_AUTO_AREA) {
              conflict = true;
            } else if (e.type == SM_UPDATE_LAYER) {
              return mx.finish(0);  // covered by the caller's own update lock
            } else if (e.type == SM_SHARED_AREA) {
              conflict = overlap(e, a);
            } else if (e.type == SM_UPDATE_AREA && contains(e, a)) {
              return mx.finish(0);  // covered by the caller's own update area
            }
          } else {
            // The caller asks for another lock while it holds an Auto Area
            // lock: not a conflict, but a request the worker never makes.
            print_internal_conflict(e, me, layer_id, type, a);
          }
          break;
      }
    } else if (!conflict) {
      conflict = true;  // an entry of an unknown type: never written here
    }
    prev = i;
    last = i;
    i = n;
  }

  if (conflict) {
    // An add gives up the caller's previous lock on the layer.
    if (!modify && own != 0) c.remove(own_prev, own);
    return mx.finish(vak::VK_LOCK_CONFLICT);
  }
  if (own != 0) {
    SM_LOCK& e = m->locks[own];
    e.type = type;
    e.minx = a.minx;
    e.miny = a.miny;
    e.maxx = a.maxx;
    e.maxy = a.maxy;
    return mx.finish(0);
  }
  if (modify) return mx.finish(vak::VK_NO_LOCKS);
  if (c.size < 1) return mx.finish(vak::VK_LOCKS_EXCEEDED);
  const int32_t k = m->locks[0].next;
  if (!c.valid(k)) return mx.finish(vak::VK_LOCKS_EXCEEDED);
  m->locks[0].next = static_cast<int16_t>(c.next_of(k));
  SM_LOCK& e = m->locks[k];
  e = SM_LOCK{};
  e.owner = me;
  e.layer_id = layer_id;
  e.type = type;
  e.minx = a.minx;
  e.miny = a.miny;
  e.maxx = a.maxx;
  e.maxy = a.maxy;
  e.next = 0;
  if (last == 0) {
    c.slot->first_lock = static_cast<int16_t>(k);
  } else {
    m->locks[last].next = static_cast<int16_t>(k);
  }
  return mx.finish(0);
}

// Removes the first lock of `owner` on the layer (any type, or Auto Area
// only), freeing entries of dead owners on the way. 0 or -48.
int delete_one(SM_MASTER* m, const Chain& c, int32_t owner, bool auto_only) {
  int32_t prev = 0;
  int32_t i = c.first();
  for (int32_t steps = 0; i != 0 && steps < c.size; ++steps) {
    const SM_LOCK& e = m->locks[i];
    const int32_t n = c.next_of(i);
    if (!owner_alive(e.owner)) {
      c.remove(prev, i);
    } else if (e.owner == owner && (!auto_only || e.type == SM_AUTO_AREA)) {
      c.remove(prev, i);
      return 0;
    } else {
      prev = i;
    }
    i = n;
  }
  return vak::VK_NO_LOCKS;
}

int delete_lock(SM_MASTER* m, int32_t layer_id, bool auto_only) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  Chain c{};
  if (const int rc = chain_of(m, layer_id, &c); rc != 0) return rc;
  TableMutex mx(m, SM_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  return mx.finish(delete_one(m, c, m->owner_pid, auto_only));
}

}  // namespace

int SM_lock_add(SM_MASTER* m, int32_t layer_id, int32_t type, const ENVELOPE* area) {
  return add_or_modify(m, layer_id, type, area, false);
}

int SM_autolock_add(SM_MASTER* m, int32_t layer_id, const ENVELOPE* area) {
  return add_or_modify(m, layer_id, SM_AUTO_AREA, area, false);
}

int SM_lock_modify(SM_MASTER* m, int32_t layer_id, int32_t type, const ENVELOPE* area) {
  return add_or_modify(m, layer_id, type, area, true);
}

int SM_lock_delete(SM_MASTER* m, int32_t layer_id) { return delete_lock(m, layer_id, false); }

int SM_autolock_delete(SM_MASTER* m, int32_t layer_id) { return delete_lock(m, layer_id, true); }

int SM_locks_delete_user(SM_MASTER* m, int32_t owner) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  TableMutex mx(m, SM_LOCK_MUTEX);
  if (mx.failed()) return vak::VK_FAILURE;
  // Every lock of the owner goes (a worker holds at most two per layer: one
  // lock and one Auto Area lock); dead owners met on the way go too.
  const int32_t layers = m->header()->layers;
  for (int32_t id = 1; id <= layers; ++id) {
    Chain c{};
    chain_of(m, id, &c);
    while (c.first() != 0 && delete_one(m, c, owner, false) == 0) {
    }
  }
  return mx.finish(0);
}

int SM_locks_find_on_layer(SM_MASTER* m, int32_t layer_id, int take_mutex, SM_LOCK_CALLBACK callback,
                           void* user_data) {
  if (!usable(m) || callback == nullptr) return vak::VK_INVALID_POINTER;
  Chain c{};
  if (const int rc = chain_of(m, layer_id, &c); rc != 0) return rc;
  TableMutex mx(m, SM_LOCK_MUTEX, take_mutex != 0);
  if (mx.failed()) return vak::VK_FAILURE;
  int answer = 0;
  int32_t i = c.first();
  for (int32_t steps = 0; i != 0 && steps < c.size && answer == 0; ++steps) {
    answer = callback(user_data, &m->locks[i]);
    i = c.next_of(i);
  }
  return mx.finish(answer);
}

int SM_locks_display_used(SM_MASTER* m, SM_LOCK_CALLBACK callback, void* user_data) {
  if (!usable(m)) return vak::VK_INVALID_POINTER;
  // Array order, without the mutex: a snapshot for reports.
  if (callback == nullptr) VKS_message(vak::MsgLevel::kInfo, "LOCKS IN USE:");
  int n = 0;
  const int32_t size = m->header()->locks;
  for (int32_t i = 0; i < size; ++i) {
    const SM_LOCK& e = m->locks[i];
    if (e.owner == 0) continue;
    ++n;
    if (callback != nullptr) {
      callback(user_data, &e);
    } else {
      vak::locks_detail::report_display(vak::MsgLevel::kInfo,
                                        [&](FILE* out) { SM_lock_display(&e, out, 0, 1); });
    }
  }
  return n;
}
