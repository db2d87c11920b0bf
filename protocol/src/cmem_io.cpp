// The coordinated-memory transport: hand-overs between two threads under one
// mutex and condition variable.
#include "protocol/cmem_io.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace vak::cmem {

// One direction: the bytes its writer has published and not yet handed out.
struct Slot {
  const uint8_t* data = nullptr;
  size_t len = 0;
};

struct Link {
  std::mutex mutex;
  std::condition_variable changed;  // any slot changed, or the link closed
  Slot slot[2];                     // slot[s]: written by side s, read by the other side
  bool closed = false;
};

}  // namespace vak::cmem

namespace {
using vak::cmem::Link;
}

CMEM_IO* cmem_create() {
  auto* io = new (std::nothrow) CMEM_IO{};
  if (io == nullptr) return nullptr;
  try {
    io->link = std::make_shared<Link>();
  } catch (const std::bad_alloc&) {
    delete io;
    return nullptr;
  }
  return io;
}

void cmem_free(CMEM_IO* io) {
  if (io == nullptr) return;
  if (io->peer != nullptr) {
    {
      std::lock_guard lock(io->link->mutex);
      io->link->closed = true;
    }
    io->link->changed.notify_all();
  }
  delete io;
}

int cmem_link(CMEM_IO* a, CMEM_IO* b) {
  if (a == nullptr || b == nullptr || a == b || a->peer != nullptr || b->peer != nullptr) return -1;
  // Both ends share a's link; b's own link is dropped unused.
  b->link = a->link;
  a->side = 0;
  b->side = 1;
  a->peer = b;
  b->peer = a;
  return 0;
}

int cmem_data_waiting(CMEM_IO* io) {
  if (io == nullptr || io->peer == nullptr) return 0;
  std::lock_guard lock(io->link->mutex);
  return io->link->slot[1 - io->side].len > 0 ? 1 : 0;
}

ssize_t cmem_write(CMEM_IO* io, const void* data, size_t n) {
  if (n == 0) return 0;
  if (io == nullptr || io->peer == nullptr || data == nullptr) return 0;
  Link& l = *io->link;
  auto& mine = l.slot[io->side];
  std::unique_lock lock(l.mutex);
  // The previous hand-over of this end was wholly taken before its write
  // returned, so the slot is free here.
  mine.data = static_cast<const uint8_t*>(data);
  mine.len = n;
  l.changed.notify_all();
  l.changed.wait(lock, [&] { return mine.len == 0 || l.closed; });
  const bool taken = mine.len == 0;
  // Never leave the reader a pointer into memory the caller takes back.
  mine.data = nullptr;
  mine.len = 0;
  return taken ? static_cast<ssize_t>(n) : 0;
}

ssize_t cmem_read(CMEM_IO* io, void* dest, size_t n) {
  if (n == 0) return 0;
  if (io == nullptr || io->peer == nullptr || dest == nullptr) return 0;
  Link& l = *io->link;
  auto& theirs = l.slot[1 - io->side];
  auto* out = static_cast<uint8_t*>(dest);
  size_t got = 0;
  std::unique_lock lock(l.mutex);
  while (got < n) {
    l.changed.wait(lock, [&] { return theirs.len > 0 || l.closed; });
    if (theirs.len == 0) break;  // closed
    const size_t c = theirs.len < n - got ? theirs.len : n - got;
    std::memcpy(out + got, theirs.data, c);
    theirs.data += c;
    theirs.len -= c;
    got += c;
    // A wholly taken hand-over releases its writer.
    if (theirs.len == 0) l.changed.notify_all();
  }
  return static_cast<ssize_t>(got);
}
