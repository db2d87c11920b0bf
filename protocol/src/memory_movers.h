// The memory transports' byte primitives as byte movers of the native codec,
// shared by the channel's value and record operations and the transports'
// own record operations.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "protocol/channel.h"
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

// Runs a native codec step over the byte mover of the channel's kind (the
// socket kind through SocketMover), or `xdr_step` on the XDR kind's
// transport. -1 when the kind's transport is absent (a shared-memory channel
// before its set-up).
template <class SocketMover, class F, class X>
int on_channel_kind(CHANL_IO* ch, F&& step, X&& xdr_step) {
  switch (ch->kind) {
    case CH_SOCKET: {
      if (ch->sock == nullptr) return -1;
      SocketMover m{ch->sock};
      return step(m);
    }
    case CH_XDR:
      return ch->xdr != nullptr ? xdr_step(ch->xdr) : -1;
    case CH_COORDINATED_MEMORY: {
      if (ch->cmem == nullptr) return -1;
      CmemMover m{ch->cmem};
      return step(m);
    }
    case CH_SHARED_MEMORY: {
      if (ch->shm == nullptr) return -1;
      ShmMover m{ch->shm};
      return step(m);
    }
    default:
      return -1;
  }
}

}  // namespace vak::native
