// Layout of the shared segment.
//
// The header is followed by twelve tables in a fixed order. A table marked
// aligned starts at the next multiple of its entry size; the others follow
// directly, so the int32 tables behind the one-byte raster-column marks may
// lie on any byte boundary. Sums are worked out in 64 bits and the segment
// must stay below 2 GB, since the header keeps offsets and size as int32.
#include <cstdio>
#include <cstring>

#include "shm_objects.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"

namespace {

// Rounds up to a multiple of the entry size, which need not be a power of two: at 100 with entries
// of 48 bytes gives 147 / 48 = 3, so 144. A position that is already a multiple stays where it is.
uint64_t align_up(uint64_t at, uint64_t entry) { return entry == 0 ? at : (at + entry - 1) / entry * entry; }

}  // namespace

// Checks the counts, then fills a complete header with counts, offsets, size and list heads; it
// touches no segment. Creating and opening both rely on it: the creator copies the result into the
// segment, and SM_server_open recomputes it from the stored counts and compares. A change of table
// order or entry size therefore has to reach every process that shares a segment.
int SM_layout_compute(const SM_COUNTS& c, SM_HEADER* h) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  const struct {
    const char* name;
    int32_t value;
    bool linked;
  } checks[] = {
      {"CONNECTIONS", c.connections, false},     {"LOCKS", c.locks, true},
      {"STATELOCKS", c.state_locks, true},       {"MAXTABLELOCKS", c.max_table_locks, true},
      {"OBJECTLOCKS", c.object_locks, true},     {"LAYERS", c.layers, true},
      {"REGISTRATIONS", c.registrations, false}, {"RASTERCOLUMNS", c.raster_columns, false},
  };
  for (const auto& k : checks) {
    if (k.value < 0) {
      VKS_message(vak::MsgLevel::kError, "Shared memory: %s is %d; it must not be negative.\n", k.name,
                  k.value);
      return vak::VK_INVALID_PARAM_VALUE;
    }
    // Lock lists and layer slots link their entries with 16-bit indexes.
    if (k.linked && k.value > SM_MAX_LINKED_ENTRIES) {
      VKS_message(vak::MsgLevel::kError, "Shared memory: %s is %d; at most %d entries are supported.\n",
                  k.name, k.value, SM_MAX_LINKED_ENTRIES);
      return vak::VK_INVALID_PARAM_VALUE;
    }
  }

  // Everything not set below must start as 0, among it the in-use counters and the id counters
  // that SM_shared_info reads.
  std::memset(h, 0, sizeof *h);
  h->connections = c.connections;
  h->locks = c.locks;
  h->state_locks = c.state_locks;
  h->max_table_locks = c.max_table_locks;
  h->object_locks = c.object_locks;
  h->layers = c.layers;
  h->registrations = c.registrations;
  h->raster_columns = c.raster_columns;

  // Offsets count from the start of the segment, so the first table begins right behind the
  // header.
  uint64_t at = sizeof(SM_HEADER);
  // Places one table at the running position and moves the position past it. A position beyond
  // INT32_MAX is stored as 0 only to keep the cast in range; the check after the last table then
  // rejects the whole layout. A table with a count of 0 still gets an offset but takes up no room.
  const auto place = [&at](int32_t* offset, uint64_t count, uint64_t entry, bool aligned) {
    if (aligned) at = align_up(at, entry);
    *offset = static_cast<int32_t>(at > INT32_MAX ? 0 : at);
    at += count * entry;
  };
  const auto n = [](int32_t v) { return static_cast<uint64_t>(v); };
  place(&h->pinfo_offset, n(c.connections), sizeof(SM_PINFO), false);
  place(&h->lock_offset, n(c.locks), sizeof(SM_LOCK), true);
  place(&h->layer_slot_offset, n(c.layers), sizeof(SM_LAYER_SLOT), true);
  place(&h->state_lock_offset, n(c.state_locks), sizeof(SM_STATE_LOCK), true);
  place(&h->layer_time_offset, n(c.layers), 4, false);
  place(&h->layer_fid_offset, n(c.layers), 4, false);
  place(&h->registration_offset, n(c.registrations), sizeof(SM_REGISTRATION), true);
  place(&h->raster_inuse_offset, n(c.raster_columns), 1, false);
  place(&h->raster_id_offset, n(c.raster_columns), 4, false);
  place(&h->band_id_offset, n(c.raster_columns), 4, false);
  place(&h->table_lock_offset, n(c.max_table_locks), sizeof(SM_TABLE_LOCK), true);
  // One entry more than the count is reserved, so this table is never empty; init_tables leaves
  // the extra one unlinked.
  place(&h->object_lock_offset, n(c.object_locks) + 1, sizeof(SM_OBJECT_LOCK), true);
  if (at > INT32_MAX) {
    VKS_message(vak::MsgLevel::kError,
                "Shared memory: the parameter file's counts need %llu bytes; at most %d are supported.\n",
                static_cast<unsigned long long>(at), INT32_MAX);
    return vak::VK_OUT_OF_SVMEM;
  }
  h->size = static_cast<int32_t>(at);

  // The used lists start empty. A free list starts at entry 0, which is a real entry here, so an
  // empty list needs SM_LIST_END and cannot be shown by 0. The chains behind these heads are built
  // by init_tables.
  h->state_lock_used = SM_LIST_END;
  h->state_lock_free = c.state_locks > 0 ? 0 : SM_LIST_END;
  h->registration_first = SM_LIST_END;
  h->table_lock_used = SM_LIST_END;
  h->table_lock_free = c.max_table_locks > 0 ? 0 : SM_LIST_END;
  h->object_lock_used = SM_LIST_END;
  h->object_lock_free = c.object_locks > 0 ? 0 : SM_LIST_END;
  return 0;
}

// The copy through memcpy works at any address, where a direct int32 read would need an aligned
// one. The index is not checked; the caller keeps it within the table.
int32_t SM_i32_load(const unsigned char* table, int32_t index) {
  int32_t v;
  std::memcpy(&v, table + static_cast<std::size_t>(index) * 4, 4);
  return v;
}

void SM_i32_store(unsigned char* table, int32_t index, int32_t value) {
  std::memcpy(table + static_cast<std::size_t>(index) * 4, &value, 4);
}

namespace vak::shm_detail {

// Turns the header's offsets into pointers for this process. Each process may map the segment at
// another address, so only offsets are shared and the pointers stay in the handle. The base must
// be set and the header copied in before this runs.
void attach_tables(SM_MASTER* m) {
  const SM_HEADER* h = m->header();
  unsigned char* b = m->base;
  m->size = h->size;
  m->pinfo = reinterpret_cast<SM_PINFO*>(b + h->pinfo_offset);
  m->locks = reinterpret_cast<SM_LOCK*>(b + h->lock_offset);
  m->layer_slots = reinterpret_cast<SM_LAYER_SLOT*>(b + h->layer_slot_offset);
  m->state_locks = reinterpret_cast<SM_STATE_LOCK*>(b + h->state_lock_offset);
  m->table_locks = reinterpret_cast<SM_TABLE_LOCK*>(b + h->table_lock_offset);
  m->layer_times = b + h->layer_time_offset;
  m->layer_next_fids = b + h->layer_fid_offset;
  m->registrations = reinterpret_cast<SM_REGISTRATION*>(b + h->registration_offset);
  m->raster_inuse = b + h->raster_inuse_offset;
  m->raster_next_ids = b + h->raster_id_offset;
  m->band_next_ids = b + h->band_id_offset;
  m->object_locks = reinterpret_cast<SM_OBJECT_LOCK*>(b + h->object_lock_offset);
}

// Builds the free chains of a new segment and must follow attach_tables, whose pointers it uses.
// It is not for a segment already in use, since it would cut the live lists and free every layer
// id.
void init_tables(SM_MASTER* m) {
  const SM_HEADER* h = m->header();
  // Layer locks: entry 0 only heads the free list; the list ends with 0.
  for (int32_t i = 0; i < h->locks; ++i) {
    // With 4 locks the links are 1, 2, 3, 0: entry 0 leads to the first free lock and a link of 0
    // ends the list.
    m->locks[i].next = static_cast<int16_t>(i + 1 < h->locks ? i + 1 : 0);
  }
  for (int32_t i = 0; i < h->layers; ++i) {
    m->layer_slots[i].layer_id = 0;
    m->layer_slots[i].first_lock = 0;
  }
  for (int32_t i = 0; i < h->state_locks; ++i) {
    // Here entry 0 is usable, so the end needs its own mark: 3 entries are linked 1, 2,
    // SM_LIST_END.
    m->state_locks[i].next = static_cast<int16_t>(i + 1 < h->state_locks ? i + 1 : SM_LIST_END);
  }
  for (int32_t i = 0; i < h->max_table_locks; ++i) {
    m->table_locks[i].next = static_cast<int16_t>(i + 1 < h->max_table_locks ? i + 1 : SM_LIST_END);
  }
  // The extra object-lock entry (index OBJECTLOCKS) stays outside the lists.
  for (int32_t i = 0; i < h->object_locks; ++i) {
    m->object_locks[i].next = static_cast<int16_t>(i + 1 < h->object_locks ? i + 1 : SM_LIST_END);
  }
}

}  // namespace vak::shm_detail
