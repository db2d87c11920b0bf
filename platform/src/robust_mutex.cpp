/*
 * Sets up mutexes and condition variables that work across processes, and places such a mutex in
 * shared memory under a name. Creation maps a block, initialises the mutex and then publishes the
 * magic; opening accepts the block only after seeing that magic. Locking folds the pthread results
 * into three outcomes, so callers can tell a normal acquisition from one that follows a holder's
 * death.
 */
#include "platform/robust_mutex.h"

#include <cerrno>
#include <cstdint>
#include <new>

namespace vak::platform {

namespace {

constexpr uint32_t kMutexMagic = 0x564b4d58;  // "VKMX"

// The control block of a named mutex. The magic is written last, so an opener
// never uses a mutex that its creator has not finished initialising.
struct MutexBlock {
  pthread_mutex_t mutex;
  uint32_t magic;
};

}  // namespace

int robust_mutex_init(pthread_mutex_t* m, bool recursive) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0) {
    // Both types report an unlock by a thread that is not the owner. They differ on a second lock
    // by the owner: the recursive type counts it, the error-checking type returns EDEADLK.
    rc = pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
  }
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

LockResult robust_mutex_lock(pthread_mutex_t* m) {
  const int rc = pthread_mutex_lock(m);
  if (rc == 0) return LockResult::acquired;
  if (rc == EOWNERDEAD) {
    // The holder died: the data it guarded is used as it is.
    if (pthread_mutex_consistent(m) == 0) return LockResult::recovered;
    // Unlocking without marking the mutex consistent makes it permanently unusable: later lockers
    // get ENOTRECOVERABLE, which becomes `failed`.
    pthread_mutex_unlock(m);
  }
  return LockResult::failed;
}

int robust_mutex_unlock(pthread_mutex_t* m) { return pthread_mutex_unlock(m) == 0 ? 0 : -1; }

int shared_cond_init(pthread_cond_t* c) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

int NamedMutex::create(std::string_view name, NamedMutex& out) {
  Mapping map;
  int rc = Mapping::create(name, sizeof(MutexBlock), map);
  if (rc != 0) return rc;
  auto* block = new (map.data()) MutexBlock{};
  rc = robust_mutex_init(&block->mutex, true);
  if (rc != 0) {
    // This call created the name, so it also removes it; otherwise a later create would meet
    // EEXIST.
    map.reset();
    Mapping::remove(name);
    return rc;
  }
  // The release store pairs with the acquire load in open: whoever sees the magic also sees the
  // initialised mutex.
  __atomic_store_n(&block->magic, kMutexMagic, __ATOMIC_RELEASE);
  map.close_descriptor();
  out.map_ = std::move(map);
  return 0;
}

int NamedMutex::open(std::string_view name, NamedMutex& out) {
  Mapping map;
  const int rc = Mapping::open(name, map);
  if (rc != 0) return rc;
  auto* block = static_cast<MutexBlock*>(map.data());
  // The size is tested first, so the magic is never read beyond the end of a smaller object.
  if (map.size() < sizeof(MutexBlock) || __atomic_load_n(&block->magic, __ATOMIC_ACQUIRE) != kMutexMagic) {
    return EPROTO;
  }
  map.close_descriptor();
  out.map_ = std::move(map);
  return 0;
}

pthread_mutex_t* NamedMutex::mutex() const { return &static_cast<MutexBlock*>(map_.data())->mutex; }

LockResult NamedMutex::lock() { return valid() ? robust_mutex_lock(mutex()) : LockResult::failed; }

int NamedMutex::unlock() { return valid() ? robust_mutex_unlock(mutex()) : -1; }

}  // namespace vak::platform
