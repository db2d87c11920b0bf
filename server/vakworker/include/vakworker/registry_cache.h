// The connection's registration cache: per registration id, the user's
// privilege bits on the registered table and the registration's modification
// stamp in shared memory at the time they were read. A lookup whose stamp
// still matches answers from the cache; a changed stamp (any change of the
// registration anywhere in the instance) makes it read the bits again.
#pragma once

#include <cstdint>
#include <vector>

struct server_handle;

struct registry_cache_entry {
  int32_t id = 0;           // 0 while the slot is free
  int32_t stamp = 0;        // stamp of the registration when the bits were read; 0 none
  int32_t permissions = 0;  // the user's privilege bits; -1 while a list refresh runs
  int32_t rowids_seeded = 0;
};

struct registry_cache {
  int32_t id_limit = 0;  // REGISTRATIONS of the segment
  int32_t mode = 1;      // the segment keeps the registrations in an array
  server_handle* owner = nullptr;
  std::vector<registry_cache_entry> entries;  // id n at index n - 1
  // Registrations whose registry rows this connection wrote since its
  // transaction last ended, each once.
  std::vector<int32_t> unsettled;
};

// A cache with one free slot per registration id of the handle's segment.
// 0; -12 without memory; -65 for a null pointer or a handle without segment.
int registry_cache_create(server_handle* handle, registry_cache** out);
void registry_cache_free(registry_cache* cache);

// The entry of a used slot, or null (also for an id outside 1..limit).
registry_cache_entry* registry_cache_find(registry_cache* cache, int32_t id);
// Clears the slot and gives it the id: 0, or -219 for an id outside 1..limit.
int registry_cache_add(registry_cache* cache, int32_t id);
// Clears the slot of the id (nothing for an id outside 1..limit).
void registry_cache_remove(registry_cache* cache, int32_t id);
// Notes a registry row written by the connection (nothing for a null cache).
void registry_cache_note_write(registry_cache* cache, int32_t id);
