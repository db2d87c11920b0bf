// The socket transport's buffered byte primitives as a byte mover of the
// native record codec. Shared by the channel's record operations and the
// socket's own record operations, so both move the same bytes the same way.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "protocol/native_records.h"
#include "protocol/sockio.h"

namespace vak::native {

struct SockMover final : Mover {
  explicit SockMover(SOCK_IO* s) : io(s) {}
  SOCK_IO* io;
  int put(const void* data, size_t n) override {
    return so_write_bytes(io, data, n) == static_cast<ssize_t>(n) ? 0 : -1;
  }
  int get(void* dest, size_t n) override {
    return so_read_bytes(io, dest, n) == static_cast<ssize_t>(n) ? 0 : -1;
  }
};

}  // namespace vak::native
