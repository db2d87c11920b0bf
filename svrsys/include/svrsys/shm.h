// The instance's shared segment: layout, handle, guards and the operations on
// the process table and identifier pools.
//
// All processes of an instance share one segment. The records below are the
// segment's own layout (one build reads and writes it), so they are plain
// structs whose sizes and offsets are pinned by static_asserts; records that
// leave the process travel through the protocol's own writers.
//
// Results: 0 or a negative status (svrsys/status.h): -1 a mutex or guard that
// cannot be taken, -12 no memory / no segment, -66 a bad argument, -88 an
// unsupported way of attaching, -109 a mutex cannot be made, -314 the
// instance's tables do not fit, -999 a live instance owns the segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct db_connection;
struct CODEPAGE_INFO;
struct RASTERCOLUMN;
struct VKS_BITMAP;

// The release text that opens every kernel object name of an instance.
inline constexpr const char* SM_RELEASE_TEXT = "8.3";

// Entry counts of the 16-bit-linked tables are limited to what a link holds.
inline constexpr int32_t SM_MAX_LINKED_ENTRIES = 32767;

// End of the state-lock, table-lock, object-lock and registration lists.
inline constexpr int32_t SM_LIST_END = -2;

struct SM_HEADER {
  int32_t reader_count;  // readers inside the reader/writer guard
  int32_t pinfo_in_use;
  int32_t connections;
  int32_t locks;
  int32_t state_locks;
  int32_t max_table_locks;
  int32_t object_locks;
  int32_t layers;
  int32_t registrations;
  int32_t raster_columns;
  int32_t states_last_modified;
  // Byte offsets of the twelve tables, in layout order.
  int32_t pinfo_offset;
  int32_t lock_offset;
  int32_t layer_slot_offset;
  int32_t state_lock_offset;
  int32_t layer_time_offset;
  int32_t layer_fid_offset;
  int32_t registration_offset;
  int32_t raster_inuse_offset;
  int32_t raster_id_offset;
  int32_t band_id_offset;
  int32_t table_lock_offset;
  int32_t object_lock_offset;
  int32_t size;
  int32_t state_lock_used;
  int32_t state_lock_free;
  int32_t state_lock_count;
  int32_t registration_first;
  int32_t registration_count;
  int32_t table_lock_used;
  int32_t table_lock_free;
  int32_t table_lock_count;
  int32_t next_state_id;
  int32_t next_metadata_id;
  int32_t next_locator_id;
  int32_t next_version_id;
  int32_t object_lock_used;
  int32_t object_lock_free;
  int32_t object_lock_count;
  int32_t default_state_id;
};
static_assert(sizeof(SM_HEADER) == 160);
static_assert(offsetof(SM_HEADER, states_last_modified) == 40);
static_assert(offsetof(SM_HEADER, size) == 92);
static_assert(offsetof(SM_HEADER, default_state_id) == 156);

// One worker.
struct SM_PINFO {
  int32_t server_id;  // 0: free record
  int32_t pid;
  int32_t start_time;
  int32_t features_read;
  int32_t features_written;
  int32_t requests;
  int32_t locks;
  int32_t partial_buffers;
  int32_t buffers;
  int32_t buffered_features;
  int32_t buffered_kb;
  char user_name[36];
};
static_assert(sizeof(SM_PINFO) == 80);

struct SM_LAYER_SLOT {
  int16_t layer_id;    // 0: id not in use
  int16_t first_lock;  // first layer lock on the layer, 0 for none
};
static_assert(sizeof(SM_LAYER_SLOT) == 4);

struct SM_LOCK {
  int32_t owner;  // 0: free entry
  int32_t layer_id;
  int32_t type;
  int32_t minx, miny, maxx, maxy;
  int16_t next;  // 0 ends
};
static_assert(sizeof(SM_LOCK) == 32);

struct SM_STATE_LOCK {
  int32_t owner;
  int32_t state_id;
  int16_t next;  // -2 ends
  int16_t type;
};
static_assert(sizeof(SM_STATE_LOCK) == 12);

struct SM_TABLE_LOCK {
  int32_t owner;
  int32_t table_id;
  int16_t next;  // -2 ends
  int16_t type;
};
static_assert(sizeof(SM_TABLE_LOCK) == 12);

struct SM_OBJECT_LOCK {
  int32_t server_id;
  int32_t object_id;
  int32_t object_type;
  int32_t application;
  int16_t next;  // -2 ends
  int16_t type;
};
static_assert(sizeof(SM_OBJECT_LOCK) == 20);

struct SM_REGISTRATION {
  int32_t reserved_id;  // handed out but not cached yet
  char database_name[32];
  char owner[32];
  char table_name[160];
  char rowid_column[32];
  char description[64];
  int32_t object_flags;
  int32_t registration_date;
  char config_keyword[32];
  int32_t minimum_id;
  char view_name[160];
  int32_t last_modified;  // 0: slot holds no registration
  int32_t next_rowid;
  int32_t next_slot;  // -2 ends the id-ordered list
};
static_assert(sizeof(SM_REGISTRATION) == 540);
static_assert(offsetof(SM_REGISTRATION, last_modified) == 528);

// The fifteen mutexes by number.
enum SM_MUTEX : int {
  SM_LOCK_MUTEX = 1,
  SM_FID_MUTEX = 2,
  SM_SHARED_MUTEX = 3,
  SM_ROWID_MUTEX = 4,
  SM_STATE_MUTEX = 5,
  SM_STATE_LOCK_MUTEX = 6,
  SM_RASTERID_MUTEX = 7,
  SM_BANDID_MUTEX = 8,
  SM_TABLE_LOCK_MUTEX = 9,
  SM_NEXT_STATE_ID_MUTEX = 10,
  SM_NEXT_METADATA_ID_MUTEX = 11,
  SM_NEXT_LOCATOR_ID_MUTEX = 12,
  SM_NEXT_VERSION_ID_MUTEX = 13,
  SM_OBJECT_LOCK_MUTEX = 14,
  SM_DEFAULT_STATE_ID_MUTEX = 15,
};
inline constexpr int SM_MUTEX_COUNT = 15;

// Reader/writer guard states (and the modes of SM_rwguard_enter).
inline constexpr int32_t SM_RWGUARD_FREE = 1;
inline constexpr int32_t SM_RWGUARD_READER = 2;
inline constexpr int32_t SM_RWGUARD_WRITER = 3;

// SM_shared_info selectors.
enum SM_INFO : int {
  SM_INFO_PINFO_IN_USE = 1,
  SM_INFO_CONNECTIONS = 2,
  SM_INFO_LOCKS_IN_USE = 3,
  SM_INFO_LOCKS = 4,
  SM_INFO_LAYERS_MODIFIED = 5,
  SM_INFO_LAYERS = 6,
  SM_INFO_REGISTRATIONS_IN_USE = 7,
  SM_INFO_REGISTRATIONS = 8,
  SM_INFO_STATE_LOCKS_IN_USE = 9,
  SM_INFO_STATE_LOCKS = 10,
  SM_INFO_RESERVED = 11,
  SM_INFO_RASTER_COLUMNS = 12,
  SM_INFO_TABLE_LOCKS_IN_USE = 13,
  SM_INFO_TABLE_LOCKS = 14,
  SM_INFO_NEW_STATE_ID = 15,
  SM_INFO_NEW_METADATA_ID = 16,
  SM_INFO_NEW_LOCATOR_ID = 17,
  SM_INFO_NEW_VERSION_ID = 18,
  SM_INFO_OBJECT_LOCKS_IN_USE = 19,
  SM_INFO_OBJECT_LOCKS = 20,
  SM_INFO_DEFAULT_STATE_ID = 21,
  SM_INFO_NEW_LAYER_ID = 22,
  SM_INFO_NEW_REGISTRATION_ID = 23,
  SM_INFO_NEW_RASTER_COLUMN_ID = 24,
  SM_INFO_SERVER_ID = 28,
};

// The counts a segment is built with, in header order.
struct SM_COUNTS {
  int32_t connections, locks, state_locks, max_table_locks, object_locks, layers, registrations,
      raster_columns;
};

// Works out the header (sizes and table offsets, list heads of a new
// segment) for the counts. 0; -66 for a negative count or a linked table
// larger than its 16-bit links allow (a message through the sink names it); -12 when
// the segment would exceed 2 GB.
int SM_layout_compute(const SM_COUNTS& counts, SM_HEADER* header);

namespace vak::shm_detail {
struct Objects;  // the process's kernel objects of the segment
}

// A process's handle on an attached segment.
struct SM_MASTER {
  int32_t size;
  unsigned char* base;
  SM_PINFO* pinfo;
  SM_LOCK* locks;
  SM_LAYER_SLOT* layer_slots;
  SM_STATE_LOCK* state_locks;
  SM_TABLE_LOCK* table_locks;
  // The int32 tables may lie on any byte boundary (they follow the one-byte
  // raster-column marks directly): read and write them with SM_i32_load/store.
  unsigned char* layer_times;
  unsigned char* layer_next_fids;
  SM_REGISTRATION* registrations;
  unsigned char* raster_inuse;
  unsigned char* raster_next_ids;
  unsigned char* band_next_ids;
  SM_OBJECT_LOCK* object_locks;
  int32_t held[SM_MUTEX_COUNT];  // by handle order
  char instance[256];
  int32_t rwguard_state;
  int32_t scan_cursor;  // -1: no scan
  int32_t owner_pid;
  CODEPAGE_INFO* codepage;
  db_connection* connection;
  std::unique_ptr<vak::shm_detail::Objects> objects;
  bool creator;

  SM_HEADER* header() const { return reinterpret_cast<SM_HEADER*>(base); }
  SM_MASTER();
  ~SM_MASTER();
};

int32_t SM_i32_load(const unsigned char* table, int32_t index);
void SM_i32_store(unsigned char* table, int32_t index, int32_t value);

// --- segment ---------------------------------------------------------------

// Creates the instance's segment. -999 when another listener holds the
// instance, or when processes still use a segment left by an ended listener
// after `users_wait_seconds` (they are waited for; a line on standard error
// tells which); 0 or another code otherwise.
int SM_master_create(db_connection* connection, const char* instance, const char* path, int32_t connections,
                     int32_t locks, int32_t state_locks, int32_t max_table_locks, int32_t layers,
                     int32_t registrations, int32_t raster_columns, int32_t object_locks,
                     CODEPAGE_INFO* codepage, SM_MASTER** out, int32_t users_wait_seconds = 10);
void SM_master_destroy(SM_MASTER* master);
int SM_server_open(db_connection* connection, const char* instance, const char* path, int flag,
                   CODEPAGE_INFO* codepage, SM_MASTER** out);
int SM_local_server_open(void* unused, int32_t connections, int32_t locks, int32_t state_locks,
                         int32_t max_table_locks, int32_t layers, int32_t registrations,
                         int32_t raster_columns, int32_t object_locks, CODEPAGE_INFO* codepage,
                         SM_MASTER** out);
void SM_server_close(SM_MASTER* master);
int SM_shared_info(SM_MASTER* master, int selector);

int SM_mutex_lock(SM_MASTER* master, int mutex);
int SM_mutex_unlock(SM_MASTER* master, int mutex);
int SM_rwguard_enter(SM_MASTER* master, int mode);
int SM_rwguard_leave(SM_MASTER* master);
// Death handling (listener): removes the read sections that an ended process
// left open in the reader/writer guard, so that writers are not blocked by
// it. The number of sections removed, 0 in-process, or -1.
int SM_rwguard_repair(SM_MASTER* master, int32_t pid);

// True once this process works on a private segment (all locking off).
bool SM_in_process_mode();

// --- process table ----------------------------------------------------------

int SM_pinfo_add(SM_MASTER* master, int32_t server_id);
SM_PINFO* SM_pinfo_find(SM_MASTER* master, int32_t server_id);
SM_PINFO* SM_pinfo_find_by_server(SM_MASTER* master, int32_t server_id);
int SM_pinfo_update(SM_MASTER* master, const SM_PINFO* record);
int SM_pinfo_delete(SM_MASTER* master, int32_t server_id);
int SM_pinfo_scan(SM_MASTER* master, int operation, SM_PINFO* buffer);

// --- counters -----------------------------------------------------------------

int SM_next_state_id_set(SM_MASTER* master, int32_t value);
int SM_next_metadata_id_set(SM_MASTER* master, int32_t value);
int SM_next_locator_id_set(SM_MASTER* master, int32_t value);
int SM_next_version_id_set(SM_MASTER* master, int32_t value);
int SM_default_state_id_set(SM_MASTER* master, int32_t value);

// --- id pools -------------------------------------------------------------------

int SM_available_layer_ids_set(SM_MASTER* master, const VKS_BITMAP* ids);
int SM_return_layer_id(SM_MASTER* master, int32_t layer_id);
int SM_available_rastercolumn_ids_set(SM_MASTER* master, const VKS_BITMAP* ids);
int SM_return_rastercolumn_id(SM_MASTER* master, int32_t rastercolumn_id);
int SM_return_registration_id(SM_MASTER* master, int32_t registration_id);

// --- feature ids ------------------------------------------------------------------

// callback(user data, layer id): the largest feature id in use, or a negative status.
using SM_FID_CALLBACK = int32_t (*)(void* user_data, int32_t layer_id);
// Seeds an unseeded counter once. A claim left by a seeder that has ended
// is taken over; a live seeder is waited for at most 300 seconds (then -1).
int SM_layer_set_fid_start(SM_MASTER* master, int32_t layer_id, SM_FID_CALLBACK callback, void* user_data);
int32_t SM_layer_get_fid_range(SM_MASTER* master, int32_t layer_id, int32_t count);
int SM_layer_clear_fids(SM_MASTER* master, int32_t layer_id);

// --- layer stamps -------------------------------------------------------------------

int32_t SM_layer_get_time_last_modified(SM_MASTER* master, int32_t layer_id);
int SM_layer_touch(SM_MASTER* master, int32_t layer_id);

// --- raster and band ids (by raster-column id and minimum raster id) ------------------

// callback(user data, column): the largest id in use, or a negative status.
using SM_RASTER_ID_CALLBACK = int32_t (*)(void* user_data, const void* column);
int SM_raster_get_id_for(SM_MASTER* master, int32_t column_id, int32_t minimum_id, const void* column,
                         SM_RASTER_ID_CALLBACK callback, void* user_data, int32_t* raster_id);
int SM_raster_return_id_for(SM_MASTER* master, int32_t column_id, int32_t raster_id);
int SM_raster_clear_ids_for(SM_MASTER* master, int32_t column_id);
int SM_rasterband_get_id_for(SM_MASTER* master, int32_t column_id, const void* column,
                             SM_RASTER_ID_CALLBACK callback, void* user_data, int32_t* band_id);
int SM_rasterband_return_id_for(SM_MASTER* master, int32_t column_id, int32_t band_id);
int SM_rasterband_clear_ids_for(SM_MASTER* master, int32_t column_id);

// The same, taking the raster column's record (base/records.h), of which
// only the id and, for raster ids, the minimum id are read; the callback
// receives the record as its column. A null record is -1.
int SM_raster_get_id(SM_MASTER* master, const RASTERCOLUMN* column, SM_RASTER_ID_CALLBACK callback,
                     void* user_data, int32_t* raster_id);
int SM_raster_return_id(SM_MASTER* master, const RASTERCOLUMN* column, int32_t raster_id);
int SM_raster_clear_ids(SM_MASTER* master, const RASTERCOLUMN* column);
int SM_rasterband_get_id(SM_MASTER* master, const RASTERCOLUMN* column, SM_RASTER_ID_CALLBACK callback,
                         void* user_data, int32_t* band_id);
int SM_rasterband_return_id(SM_MASTER* master, const RASTERCOLUMN* column, int32_t band_id);
int SM_rasterband_clear_ids(SM_MASTER* master, const RASTERCOLUMN* column);

// --- state tree stamp, general mutex --------------------------------------------------

int SM_states_set_last_modified(SM_MASTER* master, int32_t time);
int SM_states_get_last_modified(SM_MASTER* master, int32_t* time);
int SM_lineage_set_last_modified(SM_MASTER* master, int32_t lineage, int32_t time);
int SM_lineage_get_last_modified(SM_MASTER* master, int32_t lineage, int32_t* time);
int SM_shared_mutex_lock(SM_MASTER* master);
int SM_shared_mutex_unlock(SM_MASTER* master);
