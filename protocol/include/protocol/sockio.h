// The socket transport: native value images over one connected TCP socket,
// buffered in both directions.
//
// One SOCK_IO per channel end holds a receive part and a send part in one
// block. Small values gather in the send part and leave in one send when the
// part fills, at a flush, before the next read and at destruction; a read
// takes as much from the socket as fits in the receive part, so one recv
// serves many small reads. A transfer larger than a part that finds the part
// empty goes straight between the socket and the caller's memory.
//
// Only the channel calls these operations; each returns 0 on success and -1
// when fewer bytes than required could be moved (allocating readers: -999
// when memory runs out). After a failure the position in the byte stream is
// lost.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/records.h"

struct SOCK_IO {
  int sock;          // the connected socket; the caller's, never closed here
  uint8_t* block;    // receive part then send part; null when unbuffered
  size_t recv_size;  // bytes in the receive part (0 when unbuffered)
  size_t read_pos;   // offset of the next unread byte in the receive part
  size_t read_end;   // offset of the end of the received bytes
  size_t send_size;  // bytes in the send part (0 when unbuffered)
  size_t write_end;  // bytes buffered in the send part, never send_size
                     // after an operation (a full part is sent at once)
};

// A new transport over *sock, with the two part sizes rounded up to a
// multiple of 8; when either size is 0 it has no buffers at all. Null when
// memory runs out.
SOCK_IO* SO_create(const int* sock, int32_t send_size, int32_t recv_size);

// Sends what is still buffered (ignoring the result), then frees the object.
// The socket stays open.
void SO_destroy(SOCK_IO* io);

// Sends the buffered output in full: 0 when nothing was buffered or all went
// out, -1 otherwise (the buffer then keeps its contents).
int so_flush(SOCK_IO* io);

// 1 when unread bytes are buffered or the socket is readable now, 0 when
// not, -1 on a socket error. Never waits.
int so_data_waiting(SOCK_IO* io);

// The buffered primitives under every operation: n on success, -1 otherwise
// (a read may also give fewer than n when the peer closed).
ssize_t so_write_bytes(SOCK_IO* io, const void* data, size_t n);
ssize_t so_read_bytes(SOCK_IO* io, void* dest, size_t n);

// The receive loop: recv at most min(room left, 65535) bytes per call until at
// least `wanted` have arrived. Returns the bytes received (up to `room`, fewer
// than `wanted` only when the peer closed), or -1 on a socket error.
ssize_t so_receive(int sock, void* dest, size_t wanted, size_t room);

// Bytes waiting in the send part, and read-ahead bytes not yet consumed.
size_t so_pending_output(const SOCK_IO* io);
size_t so_unread_input(const SOCK_IO* io);

// --- values (native forms; see native_codec.h) ---------------------------
int SO_write_long(SOCK_IO* io, int32_t v);
int SO_read_long(SOCK_IO* io, int32_t* v);
int SO_write_ulong(SOCK_IO* io, uint32_t v);
int SO_read_ulong(SOCK_IO* io, uint32_t* v);
int SO_write_float(SOCK_IO* io, float v);
int SO_read_float(SOCK_IO* io, float* v);
int SO_write_short(SOCK_IO* io, int16_t v);
int SO_read_short(SOCK_IO* io, int16_t* v);
int SO_write_lfloat(SOCK_IO* io, double v);
int SO_read_lfloat(SOCK_IO* io, double* v);
int so_read_lfloat_array(SOCK_IO* io, double* a, int32_t count);
int SO_write_fid_array(SOCK_IO* io, const int32_t* a, int32_t count);
int SO_read_fid_array(SOCK_IO* io, int32_t* a, int32_t count);
int SO_write_short_array(SOCK_IO* io, int16_t count, const int16_t* a);
int SO_read_short_array(SOCK_IO* io, int16_t* count, int16_t* a, size_t room);
int SO_write_string(SOCK_IO* io, const char* s);
int SO_read_string(SOCK_IO* io, char* buf, size_t room);
int SO_write_dynamic_string(SOCK_IO* io, const char* s);
int SO_read_dynamic_string(SOCK_IO* io, char** out);
int SO_write_block(SOCK_IO* io, const void* data, size_t n);
int SO_read_block(SOCK_IO* io, void* dest, size_t n);
int SO_write_blob_seg(SOCK_IO* io, const void* data, int32_t len, int32_t last);
int SO_read_blob_seg(SOCK_IO* io, void* buf, size_t room, int32_t* len, int32_t* last);
int SO_write_blob_end(SOCK_IO* io, int32_t total, int32_t flag);
int SO_read_blob_end(SOCK_IO* io, int32_t total, int32_t flag);
int SO_write_date(SOCK_IO* io, const VK_DATE* d);
int SO_read_date(SOCK_IO* io, VK_DATE* d);

namespace vak {
// Adapts a SOCK_IO to the byte mover of the native codec.
struct SockBytes {
  SOCK_IO* io;
  int put(const void* data, size_t n) {
    return so_write_bytes(io, data, n) == static_cast<ssize_t>(n) ? 0 : -1;
  }
  int get(void* dest, size_t n) { return so_read_bytes(io, dest, n) == static_cast<ssize_t>(n) ? 0 : -1; }
};
}  // namespace vak
