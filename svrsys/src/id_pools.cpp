// Identifier pools, counters and stamps of the shared segment.
//
// Every operation takes the mutex of its table for its read-modify-write only;
// seeding callbacks run outside the mutex. Ids outside the table sizes are
// refused with -1 (nothing is written outside a table).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>

#include "svrsys/bitmap.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"

namespace {

using vak::VK_FAILURE;

// Has to run before header() or a table pointer is used, so functions that check an id against a
// table size call it first in the same condition.
bool usable(const SM_MASTER* m) { return m != nullptr && m->base != nullptr; }

// Ids start at 1 while the tables start at 0, hence the id - 1 at the table accesses. With count
// 8, ids 1 to 8 pass and 0 and 9 are refused.
bool in_range(int32_t id, int32_t count) { return id >= 1 && id <= count; }

// Whether process pid has ended: gone from the process table, or a zombie
// that nobody has reaped yet.
bool process_ended(int32_t pid) {
  // kill() gives 0 and negative numbers a meaning of their own (process groups), so they must not
  // reach the probe below.
  if (pid <= 0) return true;
  // Signal 0 delivers nothing and just tests for existence. A failure with EPERM still means that
  // the process exists, so ESRCH alone counts as gone.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // Without a readable stat line there is no proof of a zombie, so the process counts as still
  // running.
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself hold blanks or ')', so the search goes
  // for the last ')'. The state letter follows after one blank: in "12 (a) b) Z 1" it is the Z two
  // places behind the second ')'.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The longest wait for another process's seeding, in seconds: the seeder
// may be alive but stuck (or its pid reused); then the caller fails.
constexpr int kSeedWaitSeconds = 300;

// Runs `body` under mutex n; -1 when the mutex cannot be taken or released.
template <typename F>
int under_mutex(SM_MASTER* m, int n, F body) {
  // A null or detached segment gives the same -1 as a failed lock, so callers that need no range
  // check can pass m straight in.
  if (!usable(m) || SM_mutex_lock(m, n) != 0) return VK_FAILURE;
  const int rc = body();
  // A failed unlock hides the result of body, although its changes to the segment have been made
  // by then.
  if (SM_mutex_unlock(m, n) != 0) return VK_FAILURE;
  return rc;
}

// The member pointer picks the header field, so the setters below differ just in the pair of mutex
// and field they pass. A new counter needs its own matching pair.
int set_counter(SM_MASTER* m, int mutex, int32_t SM_HEADER::*field, int32_t value) {
  return under_mutex(m, mutex, [&] {
    m->header()->*field = value;
    return 0;
  });
}

}  // namespace

int SM_next_state_id_set(SM_MASTER* m, int32_t v) {
  return set_counter(m, SM_NEXT_STATE_ID_MUTEX, &SM_HEADER::next_state_id, v);
}
int SM_next_metadata_id_set(SM_MASTER* m, int32_t v) {
  return set_counter(m, SM_NEXT_METADATA_ID_MUTEX, &SM_HEADER::next_metadata_id, v);
}
int SM_next_locator_id_set(SM_MASTER* m, int32_t v) {
  return set_counter(m, SM_NEXT_LOCATOR_ID_MUTEX, &SM_HEADER::next_locator_id, v);
}
int SM_next_version_id_set(SM_MASTER* m, int32_t v) {
  return set_counter(m, SM_NEXT_VERSION_ID_MUTEX, &SM_HEADER::next_version_id, v);
}
int SM_default_state_id_set(SM_MASTER* m, int32_t v) {
  return set_counter(m, SM_DEFAULT_STATE_ID_MUTEX, &SM_HEADER::default_state_id, v);
}

// Bit i stands for layer id i + 1: with bits 0 and 4 set, slots 0 and 4 receive the ids 1 and 5.
// Slots whose bit is clear keep their content, so the call adds ids and takes none away.
int SM_available_layer_ids_set(SM_MASTER* m, const VKS_BITMAP* ids) {
  if (ids == nullptr) return VK_FAILURE;
  return under_mutex(m, SM_LOCK_MUTEX, [&] {
    // The shorter of bitmap and table sets the bound, so neither is accessed past its end.
    const int32_t n = std::min(ids->bit_count, m->header()->layers);
    for (int32_t i = 0; i < n; ++i) {
      if (VKS_Bitmap_Test(ids, i) != 0) m->layer_slots[i].layer_id = static_cast<int16_t>(i + 1);
    }
    return 0;
  });
}

// Puts 0 back into the slot of the id, the reverse of what SM_available_layer_ids_set writes;
// layer id 5 empties slot 4. Returning an id twice does no harm, as the slot just becomes 0 again.
int SM_return_layer_id(SM_MASTER* m, int32_t layer_id) {
  if (!usable(m) || !in_range(layer_id, m->header()->layers)) return VK_FAILURE;
  return under_mutex(m, SM_LOCK_MUTEX, [&] {
    m->layer_slots[layer_id - 1].layer_id = 0;
    return 0;
  });
}

// Works like the layer variant, but the table holds a mere flag, because the position already
// gives the id: bit 2 marks raster_inuse[2], which is id 3.
int SM_available_rastercolumn_ids_set(SM_MASTER* m, const VKS_BITMAP* ids) {
  if (ids == nullptr) return VK_FAILURE;
  return under_mutex(m, SM_RASTERID_MUTEX, [&] {
    const int32_t n = std::min(ids->bit_count, m->header()->raster_columns);
    for (int32_t i = 0; i < n; ++i) {
      if (VKS_Bitmap_Test(ids, i) != 0) m->raster_inuse[i] = 1;
    }
    return 0;
  });
}

int SM_return_rastercolumn_id(SM_MASTER* m, int32_t id) {
  if (!usable(m) || !in_range(id, m->header()->raster_columns)) return VK_FAILURE;
  return under_mutex(m, SM_RASTERID_MUTEX, [&] {
    m->raster_inuse[id - 1] = 0;
    return 0;
  });
}

int SM_return_registration_id(SM_MASTER* m, int32_t id) {
  if (!usable(m) || !in_range(id, m->header()->registrations)) return VK_FAILURE;
  // Registrations are guarded by the reader/writer guard and not by a table mutex, so the change
  // needs the writer side.
  if (SM_rwguard_enter(m, SM_RWGUARD_WRITER) != 0) return VK_FAILURE;
  m->registrations[id - 1].reserved_id = 0;
  SM_rwguard_leave(m);
  return 0;
}

// Feature ids. The next id is 0 when unseeded and -pid while process pid
// seeds it; a waiter polls every second until the seeder is done. A claim
// whose process has ended (killed inside the callback) is taken over; a
// live seeder is waited for at most kSeedWaitSeconds, then -1.
int SM_layer_set_fid_start(SM_MASTER* m, int32_t layer_id, SM_FID_CALLBACK callback, void* user_data) {
  if (!usable(m) || !in_range(layer_id, m->header()->layers)) return VK_FAILURE;
  const int32_t i = layer_id - 1;
  const int32_t me = static_cast<int32_t>(::getpid());
  for (;;) {
    int32_t v = 0;
    bool claimed = false;
    if (SM_mutex_lock(m, SM_FID_MUTEX) != 0) return VK_FAILURE;
    v = SM_i32_load(m->layer_next_fids, i);
    if (callback == nullptr) {
      SM_i32_store(m->layer_next_fids, i, 1);
      return SM_mutex_unlock(m, SM_FID_MUTEX) == 0 ? 0 : VK_FAILURE;
    }
    // A claim of the own process is never taken over here: another thread may be inside its
    // callback, so this caller waits like one from a different process.
    if (v == 0 || (v < 0 && -v != me && process_ended(-v))) {
      // The claim is stored before the mutex is released, so other callers see it and wait while
      // the callback runs unlocked. Process 4711 stores -4711.
      SM_i32_store(m->layer_next_fids, i, -me);
      claimed = true;
    }
    if (SM_mutex_unlock(m, SM_FID_MUTEX) != 0) return VK_FAILURE;

    if (claimed) {
      const int32_t largest = callback(user_data, layer_id);
      if (SM_mutex_lock(m, SM_FID_MUTEX) != 0) return VK_FAILURE;
      // A largest id of 41 makes 42 the next one, and an empty layer that reports 0 starts at 1. A
      // failed callback puts 0 back, so that a waiter can try the seeding itself; this caller gets
      // the callback's negative code.
      SM_i32_store(m->layer_next_fids, i, largest >= 0 ? largest + 1 : 0);
      if (SM_mutex_unlock(m, SM_FID_MUTEX) != 0) return VK_FAILURE;
      return largest >= 0 ? 0 : largest;
    }
    if (v > 0) return 0;
    // Another process seeds: wait until it has finished or has died.
    for (int waited = 0; v < 0 && !process_ended(-v); ++waited) {
      if (waited == kSeedWaitSeconds) return VK_FAILURE;
      ::sleep(1);
      if (SM_mutex_lock(m, SM_FID_MUTEX) != 0) return VK_FAILURE;
      v = SM_i32_load(m->layer_next_fids, i);
      if (SM_mutex_unlock(m, SM_FID_MUTEX) != 0) return VK_FAILURE;
    }
    if (v > 0) return 0;
    // The other seeding failed or its process died: start over (and seed here).
  }
}

// Reserves count consecutive ids and returns the first: with 42 stored and a count of 10 the
// caller owns 42 to 51, and 52 is stored. The stored value is not tested for 0 or a claim, so
// SM_layer_set_fid_start must have succeeded for the layer beforehand.
int32_t SM_layer_get_fid_range(SM_MASTER* m, int32_t layer_id, int32_t count) {
  if (!usable(m) || !in_range(layer_id, m->header()->layers)) return VK_FAILURE;
  int32_t first = 0;
  const int rc = under_mutex(m, SM_FID_MUTEX, [&] {
    first = SM_i32_load(m->layer_next_fids, layer_id - 1);
    // The sum is formed unsigned because signed overflow would be undefined behaviour.
    SM_i32_store(m->layer_next_fids, layer_id - 1,
                 static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(count)));
    return 0;
  });
  return rc == 0 ? first : VK_FAILURE;
}

// Storing 0 marks the layer as unseeded, so the next SM_layer_set_fid_start with a callback asks
// for the largest id again.
int SM_layer_clear_fids(SM_MASTER* m, int32_t layer_id) {
  if (!usable(m) || !in_range(layer_id, m->header()->layers)) return VK_FAILURE;
  return under_mutex(m, SM_FID_MUTEX, [&] {
    SM_i32_store(m->layer_next_fids, layer_id - 1, 0);
    return 0;
  });
}

int32_t SM_layer_get_time_last_modified(SM_MASTER* m, int32_t layer_id) {
  // A bad layer id yields 0 here and not -1, since the result is a time stamp.
  if (!usable(m) || !in_range(layer_id, m->header()->layers)) return 0;
  return SM_i32_load(m->layer_times, layer_id - 1);
}

int SM_layer_touch(SM_MASTER* m, int32_t layer_id) {
  if (!usable(m) || !in_range(layer_id, m->header()->layers)) return VK_FAILURE;
  // The stamp changes on every touch, even twice in one second.
  const auto now = static_cast<int32_t>(std::time(nullptr));
  const int32_t stored = SM_i32_load(m->layer_times, layer_id - 1);
  // If 1000 is stored and the clock still says 1000, the stamp becomes 1001; a third touch in that
  // second turns it back to 1000. Readers can therefore test for a difference, but not for a later
  // time.
  SM_i32_store(m->layer_times, layer_id - 1, (stored == now || stored == 0) ? now + 1 : now);
  return 0;
}

namespace {

// Serves raster and band ids alike; mutex and table must belong together. The callback runs with
// the mutex held, unlike the feature id seeding, so no claim value is needed, but callers for
// other columns wait meanwhile.
int get_column_id(SM_MASTER* m, int mutex, unsigned char* table, int32_t column_id, uint32_t minimum_id,
                  const void* column, SM_RASTER_ID_CALLBACK callback, void* user_data, int32_t* out) {
  if (!usable(m) || out == nullptr || !in_range(column_id, m->header()->raster_columns)) return VK_FAILURE;
  if (SM_mutex_lock(m, mutex) != 0) return VK_FAILURE;
  int rc = 0;
  int32_t id = SM_i32_load(table, column_id - 1);
  // A stored 0 means unseeded. Without a callback the call then fails, whereas a seeded column
  // needs no callback.
  if (id == 0) {
    if (callback == nullptr) {
      rc = VK_FAILURE;
    } else {
      const int32_t largest = callback(user_data, column);
      if (largest < 0) {
        rc = largest;
      } else {
        // Unsigned arithmetic keeps the increment defined even for the largest int32_t. The higher
        // value wins: a largest id of 7 with a minimum of 100 gives 100, a largest of 200 gives
        // 201.
        const uint32_t next = static_cast<uint32_t>(largest) + 1;
        id = static_cast<int32_t>(next > minimum_id ? next : minimum_id);
      }
    }
  }
  // After a failure neither *out nor the table is written, so the column stays unseeded and the
  // next call tries again.
  if (rc == 0) {
    *out = id;
    SM_i32_store(table, column_id - 1, id + 1);
  }
  if (SM_mutex_unlock(m, mutex) != 0) return VK_FAILURE;
  return rc;
}

int return_column_id(SM_MASTER* m, int mutex, unsigned char* table, int32_t column_id, int32_t id) {
  if (!usable(m) || !in_range(column_id, m->header()->raster_columns)) return VK_FAILURE;
  return under_mutex(m, mutex, [&] {
    // Just the id handed out last can be taken back. With 43 stored, returning 42 makes 42 the
    // next id again; returning 40 changes nothing and still yields 0, as 41 and 42 may be in use.
    if (SM_i32_load(table, column_id - 1) == id + 1) SM_i32_store(table, column_id - 1, id);
    return 0;
  });
}

int clear_column_ids(SM_MASTER* m, int mutex, unsigned char* table, int32_t column_id) {
  if (!usable(m) || !in_range(column_id, m->header()->raster_columns)) return VK_FAILURE;
  return under_mutex(m, mutex, [&] {
    SM_i32_store(table, column_id - 1, 0);
    return 0;
  });
}

}  // namespace

int SM_raster_get_id_for(SM_MASTER* m, int32_t column_id, int32_t minimum_id, const void* column,
                         SM_RASTER_ID_CALLBACK callback, void* user_data, int32_t* raster_id) {
  // The null test on m is needed here because the table pointer is read from m before
  // get_column_id can check it.
  return get_column_id(m, SM_RASTERID_MUTEX, m != nullptr ? m->raster_next_ids : nullptr, column_id,
                       static_cast<uint32_t>(minimum_id), column, callback, user_data, raster_id);
}
int SM_raster_return_id_for(SM_MASTER* m, int32_t column_id, int32_t raster_id) {
  return return_column_id(m, SM_RASTERID_MUTEX, m != nullptr ? m->raster_next_ids : nullptr, column_id,
                          raster_id);
}
int SM_raster_clear_ids_for(SM_MASTER* m, int32_t column_id) {
  return clear_column_ids(m, SM_RASTERID_MUTEX, m != nullptr ? m->raster_next_ids : nullptr, column_id);
}
int SM_rasterband_get_id_for(SM_MASTER* m, int32_t column_id, const void* column,
                             SM_RASTER_ID_CALLBACK callback, void* user_data, int32_t* band_id) {
  // A minimum of 0 never wins against largest + 1, so band ids simply continue after the
  // callback's answer.
  return get_column_id(m, SM_BANDID_MUTEX, m != nullptr ? m->band_next_ids : nullptr, column_id, 0, column,
                       callback, user_data, band_id);
}
int SM_rasterband_return_id_for(SM_MASTER* m, int32_t column_id, int32_t band_id) {
  return return_column_id(m, SM_BANDID_MUTEX, m != nullptr ? m->band_next_ids : nullptr, column_id, band_id);
}
int SM_rasterband_clear_ids_for(SM_MASTER* m, int32_t column_id) {
  return clear_column_ids(m, SM_BANDID_MUTEX, m != nullptr ? m->band_next_ids : nullptr, column_id);
}

int SM_states_set_last_modified(SM_MASTER* m, int32_t time) {
  return under_mutex(m, SM_STATE_MUTEX, [&] {
    int32_t& c = m->header()->states_last_modified;
    // Keeps the stamp strictly rising until it wraps: with 1000 stored, a time of 1005 is taken
    // over, while 1000 or 990 gives 1001. Two changes in one second thus stay distinguishable.
    c = static_cast<uint32_t>(time) > static_cast<uint32_t>(c)
            ? time
            : static_cast<int32_t>(static_cast<uint32_t>(c) + 1);
    return 0;
  });
}

int SM_states_get_last_modified(SM_MASTER* m, int32_t* time) {
  if (time == nullptr) return VK_FAILURE;
  return under_mutex(m, SM_STATE_MUTEX, [&] {
    *time = m->header()->states_last_modified;
    return 0;
  });
}

// Lineages share the stamp of the states, so the id is ignored and a change to one lineage shows
// up for all of them.
int SM_lineage_set_last_modified(SM_MASTER* m, int32_t, int32_t time) {
  return SM_states_set_last_modified(m, time);
}
int SM_lineage_get_last_modified(SM_MASTER* m, int32_t, int32_t* time) {
  return SM_states_get_last_modified(m, time);
}

// Here the mutex stays held after the call returns, so the caller must pair it with
// SM_shared_mutex_unlock on every path.
int SM_shared_mutex_lock(SM_MASTER* m) { return SM_mutex_lock(m, SM_SHARED_MUTEX); }
int SM_shared_mutex_unlock(SM_MASTER* m) { return SM_mutex_unlock(m, SM_SHARED_MUTEX); }
