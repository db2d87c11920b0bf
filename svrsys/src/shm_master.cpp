// Creating, attaching and releasing the shared segment; its mutexes and the
// reader/writer guard.
//
// The listener creates the segment under an flock'ed lock file named after
// it. The lock lives exactly as long as the creating process, so a segment
// whose lock can be taken was left by a crashed listener; while the lock is
// held elsewhere a second create answers -999 and touches nothing. Every
// other process that opens the segment holds a shared flock on it for its
// life: a segment left by a crashed listener is replaced only once no such
// process is left (its workers end when they see their listener gone), so
// two sets of workers never use two segments of one instance. Only the
// creator removes names, and only the ones it created.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "shm_objects.h"
#include "svrsys/dbms_facts.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"

namespace {

// Set by SM_local_server_open and not reset in this code. It belongs to the process, not to one
// handle: once it is true, the mutex and guard functions return 0 for every handle without
// locking.
std::atomic<bool> g_in_process{false};

// Mutex name parts in handle order, and the handle index of each number.
constexpr const char* kMutexParts[SM_MUTEX_COUNT] = {"lock",
                                                     "state_lock",
                                                     "fid",
                                                     "shared",
                                                     "rowid",
                                                     "state",
                                                     "rasterid",
                                                     "bandid",
                                                     "table_lock",
                                                     "next_state_id",
                                                     "next_metadata_id",
                                                     "next_locator_id",
                                                     "next_version_id",
                                                     "object_lock",
                                                     "default_state_id"};
// Callers use numbers from 1, while handles and names use positions from 0, and the two orders
// differ: number 6 is position 1 (state_lock), and numbers 2 to 5 keep their own value as
// position. Entry 0 is a filler for the number that does not exist. A change in kMutexParts has to
// be matched here.
constexpr int kHandleIndexOfNumber[SM_MUTEX_COUNT + 1] = {-1, 0, 2, 3,  4,  5,  1,  6,
                                                          7,  8, 9, 10, 11, 12, 13, 14};

// Extra reader-holder slots beyond CONNECTIONS: the listener and tools.
constexpr int32_t kExtraGuardHolders = 64;

// All processes of an instance must build the same text to find the same objects; the release text
// in it keeps releases with different texts apart.
std::string object_prefix(const std::string& instance) {
  return std::string("VAK_") + SM_RELEASE_TEXT + "_" + instance + "_portier_";
}

// The name becomes part of the names of system objects, hence no slash, no empty name and a limit
// of 199 characters.
bool instance_name_ok(const char* instance) {
  if (instance == nullptr) return false;
  const std::size_t len = std::strlen(instance);
  return len > 0 && len < 200 && std::strchr(instance, '/') == nullptr;
}

SM_MASTER* new_master() { return new (std::nothrow) SM_MASTER(); }

// Sets the part of a handle that belongs to this process, for all three ways of opening. The base
// must already point at a valid header, as attach_tables reads it. A null instance, as in local
// mode, leaves the name empty.
void fill_handle(SM_MASTER* m, const char* instance, CODEPAGE_INFO* codepage, db_connection* connection) {
  if (instance != nullptr) std::snprintf(m->instance, sizeof m->instance, "%s", instance);
  vak::shm_detail::attach_tables(m);
  for (int32_t& h : m->held) h = 0;
  m->rwguard_state = SM_RWGUARD_FREE;
  m->scan_cursor = -1;
  // The pid identifies this process to the guard when it enters and leaves as a reader. It is
  // taken once, so a child made by fork would go on with its parent's pid in the copied handle.
  m->owner_pid = static_cast<int32_t>(::getpid());
  m->codepage = codepage;
  m->connection = connection;
}

// Removes the names of everything this creator made.
void remove_created(const std::string& instance, int mutexes_made, bool guard_made) {
  using namespace vak;
  if (guard_made) platform::ReaderWriterGuard::remove(shm_detail::guard_name(instance));
  for (int i = 0; i < mutexes_made; ++i) platform::NamedMutex::remove(shm_detail::mutex_name(instance, i));
  platform::Mapping::remove(shm_detail::segment_name(instance));
}

// Waits up to `seconds` until no process uses the named segment; true when
// none does (or it cannot be examined: it is then replaced as before).
bool wait_until_unused(const std::string& segment, int32_t seconds) {
  // A negative wait counts as 0. The use is tested before the time, so even then the segment is
  // examined once. The steady clock keeps the wait unaffected by changes of the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
  for (;;) {
    if (vak::platform::Mapping::in_use(segment) != EBUSY) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

namespace vak::shm_detail {

// Gives -1 for a number outside 1 to SM_MUTEX_COUNT, which the lock functions turn into VK_FAILURE
// before they index an array.
int mutex_handle_index(int number) {
  return number >= 1 && number <= SM_MUTEX_COUNT ? kHandleIndexOfNumber[number] : -1;
}
std::string segment_name(const std::string& instance) { return object_prefix(instance) + "shared_memory"; }
// Expects a handle index from 0, not a mutex number, and does not check it.
std::string mutex_name(const std::string& instance, int handle_index) {
  return object_prefix(instance) + kMutexParts[handle_index] + "_mutex";
}
std::string guard_name(const std::string& instance) { return object_prefix(instance) + "rwguard_mutex"; }

}  // namespace vak::shm_detail

SM_MASTER::SM_MASTER()
    : size(0),
      base(nullptr),
      pinfo(nullptr),
      locks(nullptr),
      layer_slots(nullptr),
      state_locks(nullptr),
      table_locks(nullptr),
      layer_times(nullptr),
      layer_next_fids(nullptr),
      registrations(nullptr),
      raster_inuse(nullptr),
      raster_next_ids(nullptr),
      band_next_ids(nullptr),
      object_locks(nullptr),
      held{},
      instance{},
      rwguard_state(0),
      scan_cursor(-1),
      owner_pid(0),
      codepage(nullptr),
      connection(nullptr),
      creator(false) {}

SM_MASTER::~SM_MASTER() = default;

bool SM_in_process_mode() { return g_in_process.load(); }

// Builds everything in a fixed order: checks, lock file, segment with header, mutexes, guard,
// tables. The lock comes before any shared object is touched, because only its holder may judge an
// existing segment to be a leftover. Each failure after the segment exists removes the names made
// so far and then gives up the lock. On success the caller owns the handle and ends it with
// SM_master_destroy; on failure the output stays null.
int SM_master_create(db_connection* connection, const char* instance, const char* /*path*/,
                     int32_t connections, int32_t locks, int32_t state_locks, int32_t max_table_locks,
                     int32_t layers, int32_t registrations, int32_t raster_columns, int32_t object_locks,
                     CODEPAGE_INFO* codepage, SM_MASTER** out, int32_t users_wait_seconds) {
  using namespace vak;
  if (out == nullptr) return VK_INVALID_POINTER;
  *out = nullptr;
  const int tables = DB_instance_has_dbs_tables(connection);
  // Only VK_TABLE_NOEXIST lets the start go on. A result of 0 is refused as incompatible, and
  // other codes are passed to the caller as they are.
  if (tables == 0) return VK_INCOMPATIBLE_INSTANCE;
  if (tables != VK_TABLE_NOEXIST) return tables;
  if (!instance_name_ok(instance)) return VK_INVALID_PARAM_VALUE;

  SM_HEADER header;
  const SM_COUNTS counts{connections,  locks,  state_locks,   max_table_locks,
                         object_locks, layers, registrations, raster_columns};
  // The layout is worked out in a local header first, so bad counts are reported before a lock
  // file or segment exists.
  if (const int rc = SM_layout_compute(counts, &header); rc != 0) return rc;

  std::unique_ptr<SM_MASTER> m(new_master());
  if (!m) return VK_OUT_OF_SVMEM;
  m->objects.reset(new (std::nothrow) shm_detail::Objects());
  if (!m->objects) return VK_OUT_OF_SVMEM;
  shm_detail::Objects& o = *m->objects;
  const std::string name = instance;
  const std::string seg = shm_detail::segment_name(name);

  int rc = platform::LockFile::acquire(seg + ".lock", o.lock);
  // The lock is held elsewhere, so that instance is alive and its objects are left alone.
  if (rc == EWOULDBLOCK) return VK_INSTANCE_RUNNING;
  if (rc == EPERM)
    VKS_message(MsgLevel::kError, "Shared memory: the lock file %s.lock is another user's or open to others.",
                seg.c_str());
  if (rc != 0) return VK_OUT_OF_SVMEM;

  // EEXIST is an expected answer here and not yet a failure: it leads to the takeover of an old
  // segment below.
  rc = platform::Mapping::create(seg, static_cast<std::size_t>(header.size), o.segment);
  if (rc == EEXIST) {
    // No live process holds the lock: the segment is a crashed creator's.
    // Its workers and tools may still be at work in it.
    if (!wait_until_unused(seg, users_wait_seconds)) {
      VKS_message(vak::MsgLevel::kError,
                  "Shared memory: processes of an instance that ended still use the segment %s after %d "
                  "seconds; not starting. End them (or wait for them) and start again.\n",
                  seg.c_str(), users_wait_seconds);
      return VK_INSTANCE_RUNNING;
    }
    VKS_message(vak::MsgLevel::kWarning,
                "Shared memory: replacing the segment %s left by an instance that ended.\n", seg.c_str());
    // The old segment is removed and a new one made, not reused, since its size and contents
    // belong to the counts of the earlier start. The second create is the last try; a further
    // EEXIST ends as VK_OUT_OF_SVMEM.
    platform::Mapping::remove(seg);
    rc = platform::Mapping::create(seg, static_cast<std::size_t>(header.size), o.segment);
  }
  if (rc != 0) {
    o.lock.remove_and_release();
    return VK_OUT_OF_SVMEM;
  }
  m->base = static_cast<unsigned char*>(o.segment.data());
  // From here on m->header() shows the real header, which fill_handle and the guard's reader count
  // depend on.
  std::memcpy(m->base, &header, sizeof header);

  for (int i = 0; i < SM_MUTEX_COUNT; ++i) {
    const std::string mname = shm_detail::mutex_name(name, i);
    rc = platform::NamedMutex::create(mname, o.mutexes[static_cast<std::size_t>(i)]);
    if (rc == EEXIST) {
      // Holding the lock file is what permits this removal: no other creator can own the name now.
      // A new mutex is made so that no state of the old one is carried over.
      platform::NamedMutex::remove(mname);  // left by the crashed creator
      rc = platform::NamedMutex::create(mname, o.mutexes[static_cast<std::size_t>(i)]);
    }
    if (rc != 0) {
      // Index i failed, so i is also the number of mutexes that were made and have to go.
      remove_created(name, i, false);
      o.lock.remove_and_release();
      return VK_NO_MUTEX;
    }
  }
  std::snprintf(m->instance, sizeof m->instance, "%s", instance);
  m->header()->reader_count = 0;
  m->rwguard_state = SM_RWGUARD_FREE;
  const std::string gname = shm_detail::guard_name(name);
  // The guard needs a holder slot for each possible reader: 100 connections give 164 slots. The
  // reader count itself lies in the shared header, not in the guard object.
  rc = platform::ReaderWriterGuard::create(gname, connections + kExtraGuardHolders, o.guard);
  if (rc == EEXIST) {
    platform::ReaderWriterGuard::remove(gname);
    rc = platform::ReaderWriterGuard::create(gname, connections + kExtraGuardHolders, o.guard);
  }
  if (rc != 0) {
    remove_created(name, SM_MUTEX_COUNT, false);
    o.lock.remove_and_release();
    return VK_NO_MUTEX;
  }
  // Set only when all objects exist. Until then the error paths clean up by themselves, and from
  // now on SM_master_destroy removes the names because of this mark.
  m->creator = true;
  // The order matters: fill_handle sets the table pointers through which init_tables writes.
  fill_handle(m.get(), instance, codepage, connection);
  vak::shm_detail::init_tables(m.get());
  *out = m.release();
  return 0;
}

// Ends the handle in every case and accepts null. For a creator the names go first and the lock
// file last: whoever gets the lock next must not have its new objects removed by this process. The
// name is copied out of the handle for the removal.
void SM_master_destroy(SM_MASTER* master) {
  if (master == nullptr) return;
  std::unique_ptr<SM_MASTER> m(master);
  if (!m->objects) return;
  if (m->creator) {
    const std::string name = m->instance;
    remove_created(name, SM_MUTEX_COUNT, true);
    m->objects->lock.remove_and_release();
  }
  // The views and handles go with the objects.
}

// Joins an existing segment and creates nothing. The table contents stay as they are, so
// init_tables must not be called here. Any failure drops the partly built handle, and the output
// stays null.
int SM_server_open(db_connection* connection, const char* instance, const char* /*path*/, int flag,
                   CODEPAGE_INFO* codepage, SM_MASTER** out) {
  using namespace vak;
  if (out == nullptr) return VK_INVALID_POINTER;
  *out = nullptr;
  // Only flag 0 is supported.
  if (flag != 0) return VK_NOT_SUPPORTED;
  if (!instance_name_ok(instance)) return VK_OUT_OF_SVMEM;
  std::unique_ptr<SM_MASTER> m(new_master());
  if (!m) return VK_OUT_OF_SVMEM;
  m->objects.reset(new (std::nothrow) shm_detail::Objects());
  if (!m->objects) return VK_OUT_OF_SVMEM;
  shm_detail::Objects& o = *m->objects;
  const std::string name = instance;
  if (const int rc = platform::Mapping::open(shm_detail::segment_name(name), o.segment); rc != 0) {
    if (rc == EPERM)
      VKS_message(MsgLevel::kError, "Shared memory: the segment %s is another user's or open to others.",
                  shm_detail::segment_name(name).c_str());
    return VK_OUT_OF_SVMEM;
  }
  // This process uses the segment until it ends: a new listener must not
  // replace it meanwhile.
  if (o.segment.hold_as_user() != 0) return VK_OUT_OF_SVMEM;
  m->base = static_cast<unsigned char*>(o.segment.data());

  // The header's size and offsets are checked against the mapping itself.
  if (o.segment.size() < sizeof(SM_HEADER)) return VK_OUT_OF_SVMEM;
  SM_HEADER stored;
  std::memcpy(&stored, m->base, sizeof stored);
  SM_HEADER expected;
  const SM_COUNTS counts{stored.connections,  stored.locks,  stored.state_locks,   stored.max_table_locks,
                         stored.object_locks, stored.layers, stored.registrations, stored.raster_columns};
  // The layout is recomputed from the stored counts. The object-lock table comes last, so its
  // offset depends on the sizes of all tables before it, and together with the total size it shows
  // a segment laid out with different entry sizes. The last condition keeps the stated size within
  // what is really mapped.
  if (SM_layout_compute(counts, &expected) != 0 || expected.size != stored.size ||
      expected.object_lock_offset != stored.object_lock_offset ||
      static_cast<std::size_t>(stored.size) > o.segment.size()) {
    return VK_OUT_OF_SVMEM;
  }

  for (int i = 0; i < SM_MUTEX_COUNT; ++i) {
    // Names are opened by handle index, in the same order as the creator made them. A missing one
    // means that the instance is not fully set up or is already being taken down.
    if (platform::NamedMutex::open(shm_detail::mutex_name(name, i), o.mutexes[static_cast<std::size_t>(i)]) !=
        0) {
      return VK_NO_MUTEX;
    }
  }
  if (platform::ReaderWriterGuard::open(shm_detail::guard_name(name), o.guard) != 0) return VK_FAILURE;
  fill_handle(m.get(), instance, codepage, connection);
  *out = m.release();
  return 0;
}

// Gives the caller a private copy of the segment in ordinary memory, for a worker that runs inside
// this process. It has no names, lock file, mutexes or guard; the flag set at the end makes the
// lock functions succeed without them. The handle is no creator, so destroying it only frees
// memory.
int SM_local_server_open(void* /*unused*/, int32_t connections, int32_t locks, int32_t state_locks,
                         int32_t max_table_locks, int32_t layers, int32_t registrations,
                         int32_t raster_columns, int32_t object_locks, CODEPAGE_INFO* codepage,
                         SM_MASTER** out) {
  using namespace vak;
  if (out == nullptr) return VK_INVALID_POINTER;
  *out = nullptr;
  SM_HEADER header;
  const SM_COUNTS counts{connections,  locks,  state_locks,   max_table_locks,
                         object_locks, layers, registrations, raster_columns};
  if (SM_layout_compute(counts, &header) != 0) return VK_OUT_OF_SVMEM;
  std::unique_ptr<SM_MASTER> m(new_master());
  if (!m) return VK_OUT_OF_SVMEM;
  m->objects.reset(new (std::nothrow) shm_detail::Objects());
  if (!m->objects) return VK_OUT_OF_SVMEM;
  try {
    // Unlike the allocations above, the vector reports a lack of memory by an exception, which is
    // turned into a return code here. The block is filled with zeros, so all tables start as 0.
    m->objects->private_block.assign(static_cast<std::size_t>(header.size), 0);
  } catch (const std::bad_alloc&) {
    return VK_OUT_OF_SVMEM;
  }
  m->base = m->objects->private_block.data();
  std::memcpy(m->base, &header, sizeof header);
  fill_handle(m.get(), nullptr, codepage, nullptr);
  // The layer ids start free, as in the instance's segment: the hosted
  // worker's seeding marks those the database holds.
  vak::shm_detail::init_tables(m.get());
  // Set only after everything has worked, so a failed call leaves the locking of other handles in
  // force.
  g_in_process.store(true);
  *out = m.release();
  return 0;
}

// Gives back whatever this handle still holds before it is freed, so that other processes do not
// wait for a lock nobody will release. It removes no names; that is left to SM_master_destroy. A
// private or never attached handle has nothing to release and is just freed.
void SM_server_close(SM_MASTER* master) {
  if (master == nullptr) return;
  std::unique_ptr<SM_MASTER> m(master);
  if (!m->objects || !m->objects->private_block.empty() || m->base == nullptr) return;
  for (int i = 0; i < SM_MUTEX_COUNT; ++i) {
    // The held marks are kept by SM_mutex_lock and SM_mutex_unlock, so only mutexes taken through
    // them are released.
    if (m->held[i] != 0) {
      m->objects->mutexes[static_cast<std::size_t>(i)].unlock();
      m->held[i] = 0;
    }
  }
  if (m->rwguard_state == SM_RWGUARD_READER || m->rwguard_state == SM_RWGUARD_WRITER)
    SM_rwguard_leave(m.get());
}

// Takes one mutex by its number, waiting as the platform lock does. In local mode the check comes
// first, so even an invalid number or a null handle gives 0 there.
int SM_mutex_lock(SM_MASTER* master, int mutex) {
  if (g_in_process.load()) return 0;
  const int i = vak::shm_detail::mutex_handle_index(mutex);
  if (master == nullptr || !master->objects || i < 0) return vak::VK_FAILURE;
  if (!vak::platform::lock_succeeded(master->objects->mutexes[static_cast<std::size_t>(i)].lock())) {
    return vak::VK_FAILURE;
  }
  // Marked only after success; otherwise SM_server_close would unlock a mutex this handle never
  // got.
  master->held[i] = 1;
  return 0;
}

int SM_mutex_unlock(SM_MASTER* master, int mutex) {
  if (g_in_process.load()) return 0;
  const int i = vak::shm_detail::mutex_handle_index(mutex);
  if (master == nullptr || !master->objects || i < 0) return vak::VK_FAILURE;
  const int rc = master->objects->mutexes[static_cast<std::size_t>(i)].unlock();
  // The mark is cleared even if the unlock failed, so closing does not try it a second time.
  master->held[i] = 0;
  return rc == 0 ? 0 : vak::VK_FAILURE;
}

// Enters the guard as reader or writer and keeps stop handling off from then until
// SM_rwguard_leave. Every failure path switches it on again, so a caller that gets an error must
// not call leave for it. The handle records one mode and no depth, so enter and leave belong in
// pairs without nesting.
int SM_rwguard_enter(SM_MASTER* master, int mode) {
  using namespace vak;
  if (g_in_process.load()) return 0;
  if (master == nullptr || !master->objects) return VK_FAILURE;
  SubPrograms_StopHandling(0);  // no stop while this process works in the cache
  int32_t* count = &master->header()->reader_count;
  if (mode == SM_RWGUARD_READER) {
    // For a reader, stop handling stays off during the wait too, unlike for a writer.
    if (master->objects->guard.enter_read(master->owner_pid, count) != 0) {
      SubPrograms_StopHandling(1);
      return VK_FAILURE;
    }
  } else if (mode == SM_RWGUARD_WRITER) {
    SubPrograms_StopHandling(1);  // a stop may go ahead while the writer waits
    const int rc = master->objects->guard.enter_write(count);
    // Switched off again before the result is looked at, so a writer that got in does not work in
    // the tables with stops allowed.
    SubPrograms_StopHandling(0);
    if (rc != 0) {
      SubPrograms_StopHandling(1);
      return VK_FAILURE;
    }
  } else {
    SubPrograms_StopHandling(1);
    return VK_INVALID_PARAM_VALUE;
  }
  // SM_rwguard_leave has no mode argument and relies on this value to release the right side.
  master->rwguard_state = mode;
  return 0;
}

// Releases the side recorded by enter. Leaving a free guard gives 0 and does not touch stop
// handling, so an extra call does no harm.
int SM_rwguard_leave(SM_MASTER* master) {
  using namespace vak;
  if (g_in_process.load()) return 0;
  if (master == nullptr || !master->objects) return VK_FAILURE;
  switch (master->rwguard_state) {
    case SM_RWGUARD_FREE:
      return 0;
    case SM_RWGUARD_READER:
      if (master->objects->guard.leave_read(master->owner_pid, &master->header()->reader_count) != 0) {
        return VK_FAILURE;
      }
      break;
    case SM_RWGUARD_WRITER:
      master->objects->guard.leave_write();
      break;
    default:
      return VK_FAILURE;
  }
  // Stops are allowed again only after the guard is released; otherwise a stop could end the
  // process while it still holds it.
  SubPrograms_StopHandling(1);
  master->rwguard_state = SM_RWGUARD_FREE;
  return 0;
}

// Passes the given pid, not this handle's own, with the shared reader count to the guard. The
// guard's result is returned unchanged, while a missing handle gives VK_FAILURE.
int SM_rwguard_repair(SM_MASTER* master, int32_t pid) {
  if (g_in_process.load()) return 0;
  if (master == nullptr || !master->objects) return vak::VK_FAILURE;
  return master->objects->guard.repair(pid, &master->header()->reader_count);
}
