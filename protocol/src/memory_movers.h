// The memory transports' byte primitives as byte movers of the native codec,
// shared by the channel's value and record operations and the transports'
// own record operations.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "protocol/cmem_io.h"
#include "protocol/native_records.h"
#include "protocol/shm_io.h"

namespace vak::native {

struct CmemMover final : Mover {
  explicit CmemMover(CMEM_IO* c) : io(c) {}
  CMEM_IO* io;
  int put(const void* data, size_t n) override {
    return cmem_write(io, data, n) == static_cast<ssize_t>(n) ? 0 : -1;
  }
  int get(void* dest, size_t n) override {
    return cmem_read(io, dest, n) == static_cast<ssize_t>(n) ? 0 : -1;
  }
};

struct ShmMover final : Mover {
  explicit ShmMover(SHM_IO* s) : io(s) {}
  SHM_IO* io;
  int put(const void* data, size_t n) override {
    return shm_write(io, data, n) == static_cast<ssize_t>(n) ? 0 : -1;
  }
  int get(void* dest, size_t n) override { return shm_read(io, dest, n) == static_cast<ssize_t>(n) ? 0 : -1; }
};

}  // namespace vak::native
