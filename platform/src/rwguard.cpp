/*
 * Lets many processes read shared data while a writer waits for them to leave. Each reader section
 * is entered in a table under the mutex, and the caller's count is then recomputed from that
 * table, so the table is the authority. Writers sleep on the condition variable until the count
 * reaches 0 and return still holding the mutex, which keeps new readers out until leave_write.
 * Every process must pass the count that belongs to the same guard.
 */
#include "platform/rwguard.h"

#include <pthread.h>

#include <cerrno>
#include <cstddef>

#include "platform/robust_mutex.h"

namespace vak::platform {

namespace {
constexpr uint32_t kGuardMagic = 0x564b5257;  // "VKRW"
// 1048576 slots; at 8 bytes each the table takes at most 8 MiB.
constexpr int32_t kMaxSlots = 1 << 20;

struct Holder {
  int32_t pid;    // 0: free slot
  int32_t count;  // open read sections of that process
};
}  // namespace

struct ReaderWriterGuard::Block {
  pthread_mutex_t mutex;
  pthread_cond_t no_readers;
  uint32_t magic;
  int32_t slots;
  // `slots` Holder entries follow the block.

  static std::size_t size_for(int32_t slots) {
    // Four slots need sizeof(Block) + 32 bytes.
    return sizeof(Block) + sizeof(Holder) * static_cast<std::size_t>(slots);
  }
  Holder* holders() {
    return reinterpret_cast<Holder*>(reinterpret_cast<unsigned char*>(this) + sizeof(Block));
  }
  // Call with the mutex held. Counts below zero add nothing, so a damaged slot cannot cancel out
  // real readers.
  int32_t recount() {
    int64_t sum = 0;
    Holder* h = holders();
    for (int32_t i = 0; i < slots; ++i) sum += h[i].count > 0 ? h[i].count : 0;
    return static_cast<int32_t>(sum);
  }
  // Call with the mutex held. Searching for pid 0 finds the first free slot.
  Holder* find(int32_t pid) {
    Holder* h = holders();
    for (int32_t i = 0; i < slots; ++i) {
      if (h[i].pid == pid) return &h[i];
    }
    return nullptr;
  }
};

int ReaderWriterGuard::create(std::string_view name, int32_t holder_slots, ReaderWriterGuard& out) {
  if (holder_slots < 1 || holder_slots > kMaxSlots) return EINVAL;
  Mapping map;
  int rc = Mapping::create(name, Block::size_for(holder_slots), map);
  if (rc != 0) return rc;
  // The mapping is zero filled: every holder slot starts free.
  auto* block = static_cast<Block*>(map.data());
  // Not recursive: a condition wait must release the mutex completely, or readers could not leave
  // while the writer sleeps.
  rc = robust_mutex_init(&block->mutex, false);
  if (rc == 0) rc = shared_cond_init(&block->no_readers);
  if (rc != 0) {
    map.reset();
    Mapping::remove(name);
    return rc;
  }
  // Stored before the magic, so an opener that sees the magic also sees the slot count.
  block->slots = holder_slots;
  __atomic_store_n(&block->magic, kGuardMagic, __ATOMIC_RELEASE);
  map.close_descriptor();
  out.map_ = std::move(map);
  return 0;
}

int ReaderWriterGuard::open(std::string_view name, ReaderWriterGuard& out) {
  Mapping map;
  const int rc = Mapping::open(name, map);
  if (rc != 0) return rc;
  auto* block = static_cast<Block*>(map.data());
  // The order matters: the fixed part must fit before the magic and `slots` are read, and `slots`
  // must be in range before it is used to size the table.
  if (map.size() < Block::size_for(1) || __atomic_load_n(&block->magic, __ATOMIC_ACQUIRE) != kGuardMagic ||
      block->slots < 1 || map.size() < Block::size_for(block->slots)) {
    return EPROTO;
  }
  map.close_descriptor();
  out.map_ = std::move(map);
  return 0;
}

ReaderWriterGuard::Block* ReaderWriterGuard::block() const { return static_cast<Block*>(map_.data()); }

// Takes the mutex. After a holder died inside, the reader count is rebuilt
// from the holder table: a reader may have died between its two updates.
bool ReaderWriterGuard::lock_and_recover(int32_t* reader_count) {
  if (!valid()) return false;
  const LockResult r = robust_mutex_lock(&block()->mutex);
  if (r == LockResult::failed) return false;
  if (r == LockResult::recovered) *reader_count = block()->recount();
  return true;
}

int ReaderWriterGuard::enter_read(int32_t pid, int32_t* reader_count) {
  if (pid <= 0 || !lock_and_recover(reader_count)) return -1;
  Block* b = block();
  Holder* h = b->find(pid);
  // A process keeps one slot however many sections it opens: a second enter_read by pid 42 raises
  // its count from 1 to 2. A free slot is taken only for a pid not yet in the table.
  if (h == nullptr) h = b->find(0);
  if (h == nullptr) {
    // No slot to record the section in: refuse rather than enter unrecorded.
    robust_mutex_unlock(&b->mutex);
    return -1;
  }
  h->pid = pid;
  h->count += 1;
  *reader_count = b->recount();
  robust_mutex_unlock(&b->mutex);
  return 0;
}

int ReaderWriterGuard::leave_read(int32_t pid, int32_t* reader_count) {
  if (pid <= 0 || !lock_and_recover(reader_count)) return -1;
  Block* b = block();
  Holder* h = b->find(pid);
  if (h == nullptr || h->count <= 0) {
    robust_mutex_unlock(&b->mutex);
    return -1;
  }
  // The last section frees the slot for another process; going from 2 to 1 keeps it.
  if (--h->count == 0) h->pid = 0;
  *reader_count = b->recount();
  if (*reader_count == 0) pthread_cond_broadcast(&b->no_readers);
  robust_mutex_unlock(&b->mutex);
  return 0;
}

int ReaderWriterGuard::enter_write(int32_t* reader_count) {
  if (!lock_and_recover(reader_count)) return -1;
  Block* b = block();
  // Tested again after each wake-up, since waits can end spuriously and a new reader may have
  // entered before this thread regained the mutex.
  while (*reader_count > 0) {
    const int rc = pthread_cond_wait(&b->no_readers, &b->mutex);
    // The wait takes the mutex again before it returns, so it can meet a dead holder just as a
    // plain lock can.
    if (rc == EOWNERDEAD) {
      if (pthread_mutex_consistent(&b->mutex) != 0) {
        robust_mutex_unlock(&b->mutex);
        return -1;
      }
      *reader_count = b->recount();
    } else if (rc != 0) {
      robust_mutex_unlock(&b->mutex);
      return -1;
    }
  }
  // The mutex is still held here; the same thread has to call leave_write, because a mutex belongs
  // to the thread that locked it.
  return 0;
}

int ReaderWriterGuard::leave_write() { return valid() ? robust_mutex_unlock(&block()->mutex) : -1; }

// Nothing here checks that the process has ended; the caller must know it. If pid 42 holds 3
// sections and pid 50 holds 1, repairing 42 returns 3, leaves the count at 1 and wakes nobody.
int ReaderWriterGuard::repair(int32_t pid, int32_t* reader_count) {
  if (pid <= 0 || !lock_and_recover(reader_count)) return -1;
  Block* b = block();
  int removed = 0;
  Holder* h = b->holders();
  for (int32_t i = 0; i < b->slots; ++i) {
    if (h[i].pid == pid) {
      removed += h[i].count;
      h[i] = Holder{0, 0};
    }
  }
  *reader_count = b->recount();
  if (*reader_count == 0) pthread_cond_broadcast(&b->no_readers);
  robust_mutex_unlock(&b->mutex);
  return removed;
}

int ReaderWriterGuard::sections_of(int32_t pid) {
  if (!valid() || pid <= 0) return -1;
  Block* b = block();
  if (robust_mutex_lock(&b->mutex) == LockResult::failed) return -1;
  const Holder* h = b->find(pid);
  const int n = h != nullptr ? h->count : 0;
  robust_mutex_unlock(&b->mutex);
  return n;
}

}  // namespace vak::platform
