// The buffered socket transport and its value operations.
#include "protocol/sockio.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "protocol/native_codec.h"
#include "protocol/socket.h"
#include "svrsys/buffer.h"

namespace {

size_t round8(int32_t n) { return (static_cast<size_t>(n) + 7) & ~static_cast<size_t>(7); }

uint8_t* send_part(SOCK_IO* io) { return io->block + io->recv_size; }

// Consumes k buffered bytes into dest; rewinds the receive part once it is
// empty, so read-ahead always starts at the front.
void take_buffered(SOCK_IO* io, uint8_t* dest, size_t k) {
  std::memcpy(dest, io->block + io->read_pos, k);
  io->read_pos += k;
  if (io->read_pos == io->read_end) io->read_pos = io->read_end = 0;
}

}  // namespace

SOCK_IO* SO_create(const int* sock, int32_t send_size, int32_t recv_size) {
  if (sock == nullptr || send_size < 0 || recv_size < 0) return nullptr;
  std::unique_ptr<SOCK_IO> io(new (std::nothrow) SOCK_IO{});
  if (!io) return nullptr;
  io->sock = *sock;
  if (send_size != 0 && recv_size != 0) {
    io->recv_size = round8(recv_size);
    io->send_size = round8(send_size);
    io->block = static_cast<uint8_t*>(VKS_buffer_alloc(io->recv_size + io->send_size));
    if (io->block == nullptr) return nullptr;
  }
  return io.release();
}

void SO_destroy(SOCK_IO* io) {
  if (io == nullptr) return;
  std::unique_ptr<SOCK_IO> owned(io);
  (void)so_flush(io);
  if (io->block != nullptr) VKS_buffer_free(io->block, io->recv_size + io->send_size);
}

int so_flush(SOCK_IO* io) {
  if (io->write_end == 0) return 0;
  ssize_t sent = CH_writen(io->sock, send_part(io), io->write_end);
  if (sent != static_cast<ssize_t>(io->write_end)) return -1;
  io->write_end = 0;
  return 0;
}

int so_data_waiting(SOCK_IO* io) {
  if (io->read_end > io->read_pos) return 1;
  pollfd p{io->sock, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    // Readable, closed and error states all mean a read will not block.
    return (p.revents & POLLNVAL) ? -1 : 1;
  }
}

ssize_t so_write_bytes(SOCK_IO* io, const void* data, size_t n) {
  const auto* src = static_cast<const uint8_t*>(data);
  size_t left = n;
  while (left > 0) {
    size_t room = io->send_size - io->write_end;
    size_t k;
    if (left <= room) {
      k = left;  // fits behind what is waiting
    } else if (io->write_end > 0) {
      // More than fits behind what is waiting: both leave in one gathered
      // send (a stream buffer's header and its rows reach the peer in one
      // piece, not as a full part and a short tail).
      if (CH_writen_pair(io->sock, send_part(io), io->write_end, src, left) !=
          static_cast<ssize_t>(io->write_end + left))
        return -1;
      io->write_end = 0;
      return static_cast<ssize_t>(n);
    } else {
      // Empty part and more than it holds: straight from the caller.
      if (CH_writen(io->sock, src, left) != static_cast<ssize_t>(left)) return -1;
      return static_cast<ssize_t>(n);
    }
    std::memcpy(send_part(io) + io->write_end, src, k);
    io->write_end += k;
    src += k;
    left -= k;
    if (io->send_size != 0 && io->write_end == io->send_size && so_flush(io) != 0) return -1;
  }
  return static_cast<ssize_t>(n);
}

ssize_t so_read_bytes(SOCK_IO* io, void* dest, size_t n) {
  // A request is always on its way before its reply is awaited; a failed
  // flush shows at the next write or flush.
  if (io->write_end > 0) (void)so_flush(io);
  auto* out = static_cast<uint8_t*>(dest);
  size_t avail = io->read_end - io->read_pos;
  if (n <= avail) {
    if (n > 0) take_buffered(io, out, n);
    return static_cast<ssize_t>(n);
  }
  size_t room = io->recv_size - io->read_end;
  size_t need = n - avail;  // still to receive beyond the buffered bytes
  size_t left = n;          // still to hand to the caller
  while (need > 0) {
    if (need <= room) {
      // Read ahead: at least what is needed, as much as the part holds.
      ssize_t r = so_receive(io->sock, io->block + io->read_end, need, room);
      if (r < 0 || static_cast<size_t>(r) < need) return -1;
      io->read_end += static_cast<size_t>(r);
      avail += static_cast<size_t>(r);
      room -= static_cast<size_t>(r);
      need = 0;  // any surplus stays buffered
    } else if (avail == 0) {
      // Nothing buffered and more than the part holds: straight to the caller.
      ssize_t r = so_receive(io->sock, out + (n - left), need, need);
      if (r < 0 || static_cast<size_t>(r) < need) return -1;
      left -= need;
      need = 0;
    } else {
      // Hand over what is buffered, then the whole part is free again.
      take_buffered(io, out + (n - left), avail);
      left -= avail;
      avail = 0;
      room = io->recv_size;
    }
  }
  if (left > 0 && left <= avail) {
    take_buffered(io, out + (n - left), left);
    left = 0;
  }
  return static_cast<ssize_t>(n - left);
}

ssize_t so_receive(int sock, void* dest, size_t wanted, size_t room) {
  auto* p = static_cast<uint8_t*>(dest);
  size_t got = 0;
  while (got < wanted) {
    size_t free = room - got;
    size_t ask = free < vak::kMaxRecvPerCall ? free : vak::kMaxRecvPerCall;
    ssize_t r = ::recv(sock, p + got, ask, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;  // the peer closed
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

size_t so_pending_output(const SOCK_IO* io) { return io->write_end; }
size_t so_unread_input(const SOCK_IO* io) { return io->read_end - io->read_pos; }

// --- values -----------------------------------------------------------------

using vak::SockBytes;
namespace nat = vak::native;

int SO_write_long(SOCK_IO* io, int32_t v) {
  SockBytes b{io};
  return nat::write_long(b, v);
}
int SO_read_long(SOCK_IO* io, int32_t* v) {
  SockBytes b{io};
  return nat::read_long(b, v);
}
int SO_write_ulong(SOCK_IO* io, uint32_t v) {
  SockBytes b{io};
  return nat::write_u32(b, v);
}
int SO_read_ulong(SOCK_IO* io, uint32_t* v) {
  SockBytes b{io};
  return nat::read_u32(b, v);
}
int SO_write_float(SOCK_IO* io, float v) {
  SockBytes b{io};
  return nat::write_float(b, v);
}
int SO_read_float(SOCK_IO* io, float* v) {
  SockBytes b{io};
  return nat::read_float(b, v);
}
int SO_write_short(SOCK_IO* io, int16_t v) {
  SockBytes b{io};
  return nat::write_short(b, v);
}
int SO_read_short(SOCK_IO* io, int16_t* v) {
  SockBytes b{io};
  return nat::read_short(b, v);
}
int SO_write_lfloat(SOCK_IO* io, double v) {
  SockBytes b{io};
  return nat::write_lfloat(b, v);
}
int SO_read_lfloat(SOCK_IO* io, double* v) {
  SockBytes b{io};
  return nat::read_lfloat(b, v);
}

int so_read_lfloat_array(SOCK_IO* io, double* a, int32_t count) {
  if (count <= 0) return 0;
  SockBytes b{io};
  return nat::read_lfloat_array(b, a, static_cast<size_t>(count));
}
int SO_write_fid_array(SOCK_IO* io, const int32_t* a, int32_t count) {
  if (count <= 0) return 0;
  SockBytes b{io};
  return nat::write_long_array(b, a, static_cast<size_t>(count));
}
int SO_read_fid_array(SOCK_IO* io, int32_t* a, int32_t count) {
  if (count <= 0) return 0;
  SockBytes b{io};
  return nat::read_long_array(b, a, static_cast<size_t>(count));
}
int SO_write_short_array(SOCK_IO* io, int16_t count, const int16_t* a) {
  SockBytes b{io};
  return nat::write_short_array(b, count, a);
}
int SO_read_short_array(SOCK_IO* io, int16_t* count, int16_t* a, size_t room) {
  SockBytes b{io};
  return nat::read_short_array(b, count, a, room);
}
int SO_write_string(SOCK_IO* io, const char* s) {
  SockBytes b{io};
  return nat::write_string(b, s);
}
int SO_read_string(SOCK_IO* io, char* buf, size_t room) {
  SockBytes b{io};
  return nat::read_string(b, buf, room);
}
int SO_write_dynamic_string(SOCK_IO* io, const char* s) {
  SockBytes b{io};
  return nat::write_dynamic_string(b, s);
}
int SO_read_dynamic_string(SOCK_IO* io, char** out) {
  SockBytes b{io};
  return nat::read_dynamic_string(b, out);
}
int SO_write_block(SOCK_IO* io, const void* data, size_t n) {
  SockBytes b{io};
  return nat::write_block(b, data, n);
}
int SO_read_block(SOCK_IO* io, void* dest, size_t n) {
  SockBytes b{io};
  return nat::read_block(b, dest, n);
}
int SO_write_blob_seg(SOCK_IO* io, const void* data, int32_t len, int32_t last) {
  SockBytes b{io};
  return nat::write_blob_seg(b, data, len, last);
}
int SO_read_blob_seg(SOCK_IO* io, void* buf, size_t room, int32_t* len, int32_t* last) {
  SockBytes b{io};
  return nat::read_blob_seg(b, buf, room, len, last);
}
// The blob's end carries nothing on the native transports.
int SO_write_blob_end(SOCK_IO*, int32_t, int32_t) { return 0; }
int SO_read_blob_end(SOCK_IO*, int32_t, int32_t) { return 0; }
int SO_write_date(SOCK_IO* io, const VK_DATE* d) {
  SockBytes b{io};
  return nat::write_date(b, *d);
}
int SO_read_date(SOCK_IO* io, VK_DATE* d) {
  SockBytes b{io};
  return nat::read_date(b, d);
}
