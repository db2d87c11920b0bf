// SM_shared_info: sizes, counters and new ids of the segment by selector.
#include "svrsys/shm.h"
#include "svrsys/status.h"

namespace {

// Counter selectors 15 to 18: counter + 1 under the counter's mutex.
int next_counter(SM_MASTER* m, int mutex, int32_t* counter) {
  // Step and copy happen under one hold of the mutex, so two processes cannot draw the same id: a
  // counter at 41 gives 42 to the first caller and 43 to the next.
  if (SM_mutex_lock(m, mutex) != 0) return vak::VK_FAILURE;
  const int32_t v = ++*counter;
  // The counter has already moved when the unlock fails, so the caller gets an error and that id
  // is skipped.
  if (SM_mutex_unlock(m, mutex) != 0) return vak::VK_FAILURE;
  return v;
}

}  // namespace

// One int carries either a value or a VK_ error code. Selectors that return a plain header field
// take no lock, so their answer is a snapshot that may be outdated on return. The selectors for
// new ids change the segment: a successful call uses an id up. An unknown selector gives 0, not an
// error.
int SM_shared_info(SM_MASTER* m, int selector) {
  using namespace vak;
  if (m == nullptr || m->base == nullptr) return VK_FAILURE;
  SM_HEADER* h = m->header();
  switch (selector) {
    case SM_INFO_PINFO_IN_USE:
      return h->pinfo_in_use;
    case SM_INFO_CONNECTIONS:
      return h->connections;
    case SM_INFO_LOCKS_IN_USE: {
      // When the mutex cannot be taken the entries are counted anyway.
      const bool locked = SM_mutex_lock(m, SM_LOCK_MUTEX) == 0;
      int n = 0;
      // An entry with a nonzero owner is in use. If the mutex was not taken, entries may change
      // during the loop and the count is only approximate.
      for (int32_t i = 0; i < h->locks; ++i) n += m->locks[i].owner != 0 ? 1 : 0;
      if (locked && SM_mutex_unlock(m, SM_LOCK_MUTEX) != 0) return VK_FAILURE;
      return n;
    }
    case SM_INFO_LOCKS:
      return h->locks;
    case SM_INFO_LAYERS_MODIFIED: {
      int n = 0;
      // The table may start on any byte boundary, so it is read through SM_i32_load and not as an
      // int32 array.
      for (int32_t i = 0; i < h->layers; ++i) n += SM_i32_load(m->layer_times, i) != 0 ? 1 : 0;
      return n;
    }
    case SM_INFO_LAYERS:
      return h->layers;
    case SM_INFO_REGISTRATIONS_IN_USE:
      return h->registration_count;
    case SM_INFO_REGISTRATIONS:
      return h->registrations;
    case SM_INFO_STATE_LOCKS_IN_USE:
      return h->state_lock_count;
    case SM_INFO_STATE_LOCKS:
      return h->state_locks;
    case SM_INFO_RESERVED:
      return 0;
    case SM_INFO_RASTER_COLUMNS:
      return h->raster_columns;
    case SM_INFO_TABLE_LOCKS_IN_USE:
      return h->table_lock_count;
    case SM_INFO_TABLE_LOCKS:
      return h->max_table_locks;
    case SM_INFO_NEW_STATE_ID:
      return next_counter(m, SM_NEXT_STATE_ID_MUTEX, &h->next_state_id);
    case SM_INFO_NEW_METADATA_ID:
      return next_counter(m, SM_NEXT_METADATA_ID_MUTEX, &h->next_metadata_id);
    case SM_INFO_NEW_LOCATOR_ID:
      return next_counter(m, SM_NEXT_LOCATOR_ID_MUTEX, &h->next_locator_id);
    case SM_INFO_NEW_VERSION_ID:
      return next_counter(m, SM_NEXT_VERSION_ID_MUTEX, &h->next_version_id);
    case SM_INFO_OBJECT_LOCKS_IN_USE:
      return h->object_lock_count;
    case SM_INFO_OBJECT_LOCKS:
      return h->object_locks;
    case SM_INFO_DEFAULT_STATE_ID: {
      if (SM_mutex_lock(m, SM_DEFAULT_STATE_ID_MUTEX) != 0) return VK_FAILURE;
      const int32_t v = h->default_state_id;
      if (SM_mutex_unlock(m, SM_DEFAULT_STATE_ID_MUTEX) != 0) return VK_FAILURE;
      return v;
    }
    case SM_INFO_NEW_LAYER_ID: {
      if (SM_mutex_lock(m, SM_LOCK_MUTEX) != 0) return VK_FAILURE;
      int result = VK_MAX_LAYERS_EXCEEDED;
      for (int32_t i = 0; i < h->layers; ++i) {
        // Ids are the slot index plus one, because 0 marks a free slot: with slots 0 and 1 taken,
        // slot 2 is claimed and the caller gets 3. Storing the id before the unlock is the
        // reservation.
        if (m->layer_slots[i].layer_id == 0) {
          m->layer_slots[i].layer_id = static_cast<int16_t>(i + 1);
          result = i + 1;
          break;
        }
      }
      if (SM_mutex_unlock(m, SM_LOCK_MUTEX) != 0) return VK_FAILURE;
      return result;
    }
    case SM_INFO_NEW_REGISTRATION_ID: {
      if (SM_rwguard_enter(m, SM_RWGUARD_WRITER) != 0) return VK_FAILURE;
      int result = VK_MAX_REGISTRATIONS_EXCEEDED;
      for (int32_t i = 0; i < h->registrations; ++i) {
        SM_REGISTRATION& r = m->registrations[i];
        // Both fields must be 0. The reserved_id set here keeps the slot from being handed out
        // again while its last_modified is still 0.
        if (r.last_modified == 0 && r.reserved_id == 0) {
          r.reserved_id = i + 1;
          result = i + 1;
          break;
        }
      }
      SM_rwguard_leave(m);
      return result;
    }
    case SM_INFO_NEW_RASTER_COLUMN_ID: {
      if (SM_mutex_lock(m, SM_RASTERID_MUTEX) != 0) return VK_FAILURE;
      int result = VK_MAX_RASTERCOLUMNS_EXCEEDED;
      for (int32_t i = 0; i < h->raster_columns; ++i) {
        // The one-byte mark reserves the column; with no free mark the preset error code is
        // returned.
        if (m->raster_inuse[i] == 0) {
          m->raster_inuse[i] = 1;
          result = i + 1;
          break;
        }
      }
      if (SM_mutex_unlock(m, SM_RASTERID_MUTEX) != 0) return VK_FAILURE;
      return result;
    }
    case 25:
    case 26:
    case 27:
    case 29:
      return 1;
    case SM_INFO_SERVER_ID:
      return m->owner_pid;
    default:
      return 0;
  }
}
