// Robust, process-shared pthread mutexes, alone or in a named control block.
//
// A process that dies while it holds a robust mutex leaves it "owner dead":
// the next locker gets EOWNERDEAD, marks the mutex consistent and holds it.
// That counts as an acquisition (`LockResult::recovered`), so a killed process
// never wedges the others. Unlocking a mutex this thread does not hold fails.
#pragma once

#include <pthread.h>

#include <string_view>

#include "platform/shm.h"

namespace vak::platform {

enum class LockResult { acquired, recovered, failed };

inline bool lock_succeeded(LockResult r) { return r != LockResult::failed; }

// Initialises a process-shared robust mutex in shared memory; recursive or
// error-checking (the latter is needed under a condition variable). 0 or an
// errno value.
int robust_mutex_init(pthread_mutex_t* m, bool recursive);
LockResult robust_mutex_lock(pthread_mutex_t* m);
// 0, or -1 when the calling thread does not hold the mutex.
int robust_mutex_unlock(pthread_mutex_t* m);
// A process-shared condition variable.
int shared_cond_init(pthread_cond_t* c);

// A robust recursive mutex living in its own small shared-memory object, so
// that it can be created and opened by name.
class NamedMutex {
 public:
  // 0 or an errno value (EEXIST when the name is taken).
  static int create(std::string_view name, NamedMutex& out);
  // 0 or an errno value (ENOENT when there is none, EPROTO when the object
  // is not an initialised mutex).
  static int open(std::string_view name, NamedMutex& out);
  static int remove(std::string_view name) { return Mapping::remove(name); }

  bool valid() const { return map_.valid(); }
  LockResult lock();
  int unlock();
  void reset() { map_.reset(); }

 private:
  pthread_mutex_t* mutex() const;
  Mapping map_;
};

}  // namespace vak::platform
