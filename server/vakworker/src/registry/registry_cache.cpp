// The connection's registration cache: slots by registration id.
#include "vakworker/registry_cache.h"

#include <memory>
#include <new>

#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/server_handle.h"

namespace {

// Keeps one slot per registration id for a connection, in an array sized once, at creation, from
// the shared segment's registration limit. Ids run from 1 to id_limit and sit at index id - 1; a
// slot whose own id is 0 is empty, and a lookup gives null for it. Apart from the slots, the
// unsettled list collects the ids of registry rows written on the connection.
bool in_range(const registry_cache* cache, int32_t id) {
  return cache != nullptr && id >= 1 && id <= cache->id_limit;
}

}  // namespace

int registry_cache_create(server_handle* handle, registry_cache** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  if (handle == nullptr || handle->shm == nullptr) return vak::VK_INVALID_POINTER;
  const int32_t limit = SM_shared_info(handle->shm, SM_INFO_REGISTRATIONS);
  try {
    auto cache = std::make_unique<registry_cache>();
    // A limit of 0 or less gives an empty array, and in_range then refuses every id.
    cache->id_limit = limit > 0 ? limit : 0;
    cache->owner = handle;
    cache->entries.resize(static_cast<std::size_t>(cache->id_limit));
    *out = cache.release();
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  return 0;
}

void registry_cache_free(registry_cache* cache) { delete cache; }

registry_cache_entry* registry_cache_find(registry_cache* cache, int32_t id) {
  if (!in_range(cache, id)) return nullptr;
  registry_cache_entry& e = cache->entries[static_cast<std::size_t>(id - 1)];
  return e.id != 0 ? &e : nullptr;
}

int registry_cache_add(registry_cache* cache, int32_t id) {
  if (!in_range(cache, id)) return vak::VK_INVALID_REGID;
  // Adding an id again overwrites its slot, so the other fields start from 0 again.
  cache->entries[static_cast<std::size_t>(id - 1)] = registry_cache_entry{id, 0, 0, 0};
  return 0;
}

void registry_cache_remove(registry_cache* cache, int32_t id) {
  if (in_range(cache, id)) cache->entries[static_cast<std::size_t>(id - 1)] = registry_cache_entry{};
}

void registry_cache_note_write(registry_cache* cache, int32_t id) {
  if (cache == nullptr || id <= 0) return;
  // A registration written several times in one transaction is listed once.
  for (const int32_t seen : cache->unsettled)
    if (seen == id) return;
  try {
    cache->unsettled.push_back(id);
  } catch (const std::bad_alloc&) {
    // Without room the entry is not refreshed after a rollback; the rows
    // written are few, so this stays theoretical.
  }
}
