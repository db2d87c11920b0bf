// The XDR transport: libtirpc's record stream over a socket, and the value
// operations with their record discipline (see xdr_transport.h).
#include "protocol/xdr_transport.h"
#include "svrsys/status.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "protocol/xdr_memory.h"
#include "protocol/xdr_records.h"
#include "xdr_items.h"

namespace x = vak::xdr;

namespace {

// The limit is 1048576. XDR_read_dynamic_string and XDR_write_dynamic_string apply it to a length
// that includes the terminator, XDR_read_text to one that does not.
constexpr int32_t kMaxDynamicString = 1 << 20;

// Follows the record marks of bytes handed to the record stream: every
// fragment header (4 bytes, big-endian, the top bit marking the record's
// last fragment) and body; the end of each record is remembered.
void account(XDR_IO* io, const unsigned char* p, size_t n) {
  while (n > 0) {
    if (io->header_have < 4) {
      // A header may be split between two reads, so its bytes gather in io->header and the
      // position is kept in io between calls. Bytes 80 00 00 05 give a last fragment with a body
      // of 5.
      io->header = (io->header << 8) | *p++;
      --n;
      ++io->delivered;
      if (++io->header_have < 4) continue;
      io->fragment_left = io->header & 0x7fffffffu;
      io->fragment_last = (io->header & 0x80000000u) != 0;
    } else {
      const size_t k = std::min<size_t>(n, io->fragment_left);
      p += k;
      n -= k;
      io->delivered += k;
      io->fragment_left -= static_cast<uint32_t>(k);
    }
    // This test comes after both branches so that a fragment with an empty body closes as soon as
    // its header is complete, even when that header ends the buffer. A single fragment of 5 bytes
    // at the start of the stream records an end at 9, its 4 header bytes included.
    if (io->header_have == 4 && io->fragment_left == 0) {
      if (io->fragment_last) io->record_ends.push_back(io->delivered);
      io->header_have = 0;
      io->header = 0;
    }
  }
}

// The record stream's reader: at most `len` bytes, -1 when the peer closed or
// the call failed.
int read_socket(void* handle, void* buf, int len) {
  auto* io = static_cast<XDR_IO*>(handle);
  if (len <= 0) return -1;
  // An image is served in pieces of at most len bytes and passes through account just as socket
  // bytes do, so the record ends are known in both cases. Once it is used up, every further read
  // fails.
  if (io->from_image) {
    if (io->image_left == 0) return -1;
    const size_t k = std::min(io->image_left, static_cast<size_t>(len));
    std::memcpy(buf, io->image, k);
    io->image += k;
    io->image_left -= k;
    account(io, static_cast<const unsigned char*>(buf), k);
    return static_cast<int>(k);
  }
  for (;;) {
    ssize_t r = ::recv(io->socket, buf, static_cast<size_t>(len), 0);
    if (r > 0) {
      account(io, static_cast<const unsigned char*>(buf), static_cast<size_t>(r));
      return static_cast<int>(r);
    }
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 from recv, meaning the peer closed, also ends here: the record stream takes
    // only -1 as failure and would treat 0 as a successful read.
    return -1;
  }
}

// The record stream's writer: every byte, or -1.
int write_socket(void* handle, void* buf, int len) {
  auto* io = static_cast<XDR_IO*>(handle);
  // Over an image there is no peer, so the bytes are dropped and reported as written.
  if (io->from_image) return len;
  const char* p = static_cast<const char*>(buf);
  size_t left = static_cast<size_t>(len);
  while (left > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that could end the process.
    ssize_t w = ::send(io->socket, p, left, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    left -= static_cast<size_t>(w);
  }
  return len;
}

// Builds the stream with io itself as the handle the two callbacks get back, so the XDR_IO must
// stay at one address for as long as the stream lives. Returns null when memory runs out or the
// stream could not be set up.
XDR_IO* make(int sock, int send_size, int recv_size) {
  auto* io = new (std::nothrow) XDR_IO{};
  if (io == nullptr) return nullptr;
  io->socket = sock;
  xdrrec_create(&io->stream, static_cast<u_int>(send_size), static_cast<u_int>(recv_size), io, read_socket,
                write_socket);
  // xdrrec_create returns nothing, so a failure can only be seen in pointers that are still null
  // from the value initialisation above.
  if (io->stream.x_ops == nullptr || io->stream.x_private == nullptr) {
    delete io;
    return nullptr;
  }
  // At the start of a record: with nothing read yet this reads no input, it
  // only lets the next decode begin with a fragment header.
  io->stream.x_op = XDR_DECODE;
  xdrrec_skiprecord(&io->stream);
  return io;
}

// A write of one record: begin, encode, 0 or -1.
template <class F>
int write_record(XDR_IO* io, F&& encode) {
  if (io == nullptr) return -1;
  // This call also closes the record written before. The new record stays open after the encode,
  // so a 0 result means the value was accepted by the stream, not that it has reached the peer.
  x::begin_write(io);
  return encode(&io->stream) ? 0 : -1;
}

// A read of one record: flush, decode, skip to the next record.
template <class F>
int read_record(XDR_IO* io, F&& decode) {
  if (io == nullptr || x::begin_read(io) != 0) return -1;
  // The skip happens only after a successful decode; when decode fails, end_read passes the -1 on
  // and the stream stays inside the record.
  return x::end_read(io, decode(&io->stream) ? 0 : -1);
}

// Serves both directions, since the XDR calls follow the stream's mode. When encoding, n goes out
// as count, with a negative count sent as 0. When decoding, n is replaced by the peer's number:
// with count 10, a 7 fills a[0] to a[6] and leaves the rest alone, while 11 is refused before any
// element is stored.
bool counted_longs(XDR* s, int32_t* a, int32_t count, const char* op) {
  u_int n = static_cast<u_int>(std::max<int32_t>(count, 0));
  if (!xdr_u_int(s, &n)) return false;
  if (n > static_cast<u_int>(std::max<int32_t>(count, 0)))
    return x::refused(op, n, static_cast<size_t>(count));
  for (u_int i = 0; i < n; ++i)
    if (!xdr_int(s, &a[i])) return false;
  return true;
}

}  // namespace

namespace vak::xdr {

// The bytes are borrowed, not copied: the caller must keep the image alive and unchanged until the
// XDR_IO is destroyed.
XDR_IO* create_over_image(std::span<const unsigned char> image) {
  // The socket is -1 and the image is attached only afterwards, which works because make reads no
  // input.
  XDR_IO* io = make(-1, 4096, 8192);
  if (io == nullptr) return nullptr;
  io->from_image = true;
  io->image = image.data();
  io->image_left = image.size();
  return io;
}

// A stream already in encode mode still has the previous record open, so that one is ended first,
// without forcing it out. Coming from decode mode there is none to end, and only the mode changes.
void begin_write(XDR_IO* io) {
  if (io->stream.x_op == XDR_ENCODE) {
    xdrrec_endofrecord(&io->stream, FALSE);
  } else {
    io->stream.x_op = XDR_ENCODE;
  }
  io->blob = 0;
}

// Switches to reading. Written records are pushed out first, because the peer may be waiting for
// them before it answers. In decode mode already, this changes nothing, so several reads can
// continue within one record.
int begin_read(XDR_IO* io) {
  if (io->stream.x_op == XDR_ENCODE) {
    io->blob = 0;
    const bool sent = xdrrec_endofrecord(&io->stream, TRUE) != 0;
    // The mode changes even if the flush failed, so the next begin_write does not try to end the
    // same record again.
    io->stream.x_op = XDR_DECODE;
    if (!sent) return -1;
  }
  io->stream.x_op = XDR_DECODE;
  return 0;
}

int end_read(XDR_IO* io, int rc) {
  if (rc != 0) return rc;
  return skip_record(io) ? 0 : -1;
}

// Drops whatever is left of the current record and moves consumed to its end. If two records of 8
// bytes each, headers included, arrive in one recv, delivered is 16 and the ends are 8 and 16;
// after the first skip consumed is 8, which tells XDR_data_waiting that more is buffered.
bool skip_record(XDR_IO* io) {
  if (xdrrec_skiprecord(&io->stream) == 0) return false;
  // The record just left ended at the first end not yet consumed.
  if (!io->record_ends.empty()) {
    io->consumed = io->record_ends.front();
    io->record_ends.pop_front();
  }
  return true;
}

int end_record(XDR_IO* io) {
  io->stream.x_op = XDR_ENCODE;
  return xdrrec_endofrecord(&io->stream, FALSE) ? 0 : -1;
}

}  // namespace vak::xdr

// The socket's value is read once, here. The XDR_IO does not take ownership: XDR_destroy leaves
// the socket open.
XDR_IO* XDR_create(const int* sock, int send_size, int recv_size) {
  if (sock == nullptr || send_size <= 0 || recv_size <= 0) return nullptr;
  return make(*sock, send_size, recv_size);
}

// With flush zero, output still in the stream's buffer is lost. The result of a flush is not
// reported, so a caller who needs it calls XDR_flush first.
void XDR_destroy(XDR_IO* io, int flush) {
  if (io == nullptr) return;
  if (flush) XDR_flush(io);
  // The stream's own buffers must go before io, which contains the stream.
  xdr_destroy(&io->stream);
  delete io;
}

// Ends the open record and sends everything buffered. In decode mode there is nothing to send and
// the result is 0. Leaving the stream in decode mode makes the next begin_write start afresh
// instead of ending an empty record.
int XDR_flush(XDR_IO* io) {
  if (io == nullptr) return -1;
  if (io->stream.x_op != XDR_ENCODE) return 0;
  io->blob = 0;
  const bool sent = xdrrec_endofrecord(&io->stream, TRUE) != 0;
  io->stream.x_op = XDR_DECODE;
  return sent ? 0 : -1;
}

// Returns 1, 0 or -1 without blocking. The stream's buffer is checked before the socket, since
// poll cannot see bytes that recv has already taken. The unread rest of a current record counts as
// waiting too.
int XDR_data_waiting(XDR_IO* io) {
  if (io == nullptr) return -1;
  // Bytes past the records consumed are in the stream's buffer already.
  if (io->delivered > io->consumed) return 1;
  if (io->from_image) return io->image_left > 0 ? 1 : 0;
  pollfd p{io->socket, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  // poll also reports a hang-up or an error here, so 1 promises that a read has something to act
  // on, not that it will succeed.
  return r > 0 ? 1 : 0;
}

// Changes only the direction: unlike begin_read, it neither ends nor sends an open record.
void XDR_set_read_mode(XDR* s) {
  if (s != nullptr) s->x_op = XDR_DECODE;
}
void XDR_set_write_mode(XDR* s) {
  if (s != nullptr) s->x_op = XDR_ENCODE;
}

// --- single values ------------------------------------------------------------------

int XDR_read_long(XDR_IO* io, int32_t* v) {
  // The check comes before read_record, so a null argument neither flushes pending output nor
  // consumes input.
  if (v == nullptr) return -1;
  return read_record(io, [&](XDR* s) { return XDRMEM_read_long(s, v) == 0; });
}
int XDR_write_long(XDR_IO* io, int32_t v) {
  return write_record(io, [&](XDR* s) { return XDRMEM_write_long(s, v) == 0; });
}
int XDR_read_ulong(XDR_IO* io, uint32_t* v) {
  if (v == nullptr) return -1;
  return read_record(io, [&](XDR* s) { return XDRMEM_read_ulong(s, v) == 0; });
}
int XDR_write_ulong(XDR_IO* io, uint32_t v) {
  return write_record(io, [&](XDR* s) { return XDRMEM_write_ulong(s, v) == 0; });
}
int XDR_read_short(XDR_IO* io, int16_t* v) {
  if (v == nullptr) return -1;
  return read_record(io, [&](XDR* s) { return XDRMEM_read_short(s, v) == 0; });
}
int XDR_write_short(XDR_IO* io, int16_t v) {
  return write_record(io, [&](XDR* s) { return XDRMEM_write_short(s, v) == 0; });
}
int XDR_read_float(XDR_IO* io, float* v) {
  if (v == nullptr) return -1;
  return read_record(io, [&](XDR* s) { return XDRMEM_read_float(s, v) == 0; });
}
int XDR_write_float(XDR_IO* io, float v) {
  return write_record(io, [&](XDR* s) { return XDRMEM_write_float(s, v) == 0; });
}
int XDR_read_lfloat(XDR_IO* io, double* v) {
  if (v == nullptr) return -1;
  return read_record(io, [&](XDR* s) { return XDRMEM_read_lfloat(s, v) == 0; });
}
int XDR_write_lfloat(XDR_IO* io, double v) {
  return write_record(io, [&](XDR* s) { return XDRMEM_write_lfloat(s, v) == 0; });
}

int XDR_read_string(XDR_IO* io, char* buf, size_t room) {
  if (buf == nullptr || room == 0) return -1;
  return read_record(io, [&](XDR* s) { return XDRMEM_read_string(s, buf, room) == 0; });
}
// Reads a string into memory the caller supplies once the length is known. room counts the
// terminator: with room 10, a length of 9 is accepted and place is asked for 10 bytes. The memory
// stays the caller's concern, also when a later step fails.
int XDR_read_string_sized(XDR_IO* io, size_t room, char* (*place)(void*, size_t), void* context) {
  if (room == 0 || place == nullptr || io == nullptr || x::begin_read(io) != 0) return -1;
  XDR* s = &io->stream;
  u_int len = 0;
  if (!xdr_u_int(s, &len)) return -1;
  // The bounds XDR_read_string reads a text within.
  if (len > std::min(room - 1, kXdrMaxString)) {
    x::refused("xdr string", len, room - 1);
    return -1;
  }
  char* buf = place(context, static_cast<size_t>(len) + 1);
  if (buf == nullptr) return vak::VK_NO_MEMORY;
  // XDR fills opaque bytes up to a multiple of four, so a text of 5 bytes is followed by 3 more
  // that must be taken off the stream as well.
  if (!x::raw(s, buf, len) || !x::pad(s, len)) return -1;
  buf[len] = '\0';
  return x::end_read(io, 0);
}
int XDR_write_string(XDR_IO* io, const char* str) {
  return write_record(io, [&](XDR* s) { return XDRMEM_write_string(s, str) == 0; });
}

int XDR_read_dynamic_string(XDR_IO* io, char** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (io == nullptr || x::begin_read(io) != 0) return -1;
  XDR* s = &io->stream;
  int32_t len = 0;
  if (!x::i32(s, &len)) return -1;
  if (len < 0 || len > kMaxDynamicString) {
    x::refused("XDR_read_dynamic_string", static_cast<unsigned>(len), kMaxDynamicString);
    return -1;
  }
  // A length of 0 stands for both a null and an empty string when written, and is read back as
  // null with result 0.
  if (len == 0) return x::end_read(io, 0);
  // The length on the wire includes the terminator, so len bytes are enough. The holder frees them
  // on each failing path, and the caller gets the text, to be released with free, only after the
  // record was skipped.
  std::unique_ptr<char, decltype(&std::free)> text(
      static_cast<char*>(std::calloc(1, static_cast<size_t>(len))), &std::free);
  if (!text) return vak::VK_NO_MEMORY;
  if (!x::text(s, text.get(), static_cast<size_t>(len), static_cast<u_int>(len))) return -1;
  if (x::end_read(io, 0) != 0) return -1;
  *out = text.release();
  return 0;
}
int XDR_read_text(XDR_IO* io, char** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (io == nullptr || x::begin_read(io) != 0) return -1;
  XDR* s = &io->stream;
  u_int len = 0;
  if (!xdr_u_int(s, &len)) return -1;
  if (len > static_cast<u_int>(kMaxDynamicString)) {
    x::refused("XDR_read_text", len, kMaxDynamicString);
    return -1;
  }
  if (len == 0) return x::end_read(io, 0);
  // Here the length leaves out the terminator; the extra zeroed byte supplies it.
  std::unique_ptr<char, decltype(&std::free)> text(static_cast<char*>(std::calloc(1, len + 1)), &std::free);
  if (!text) return vak::VK_NO_MEMORY;
  if (!x::raw(s, text.get(), len) || !x::pad(s, len)) return -1;
  if (x::end_read(io, 0) != 0) return -1;
  *out = text.release();
  return 0;
}
int XDR_write_dynamic_string(XDR_IO* io, const char* str) {
  return write_record(io, [&](XDR* s) {
    const size_t n = str != nullptr ? std::strlen(str) : 0;
    if (n >= static_cast<size_t>(kMaxDynamicString)) return false;
    // The terminator is counted, so "abc" is sent with length 4. The check above keeps n + 1
    // within the limit the reader enforces.
    int32_t len = n > 0 ? static_cast<int32_t>(n + 1) : 0;
    if (!x::i32(s, &len)) return false;
    return len == 0 || x::text(s, const_cast<char*>(str), n + 1, static_cast<u_int>(len));
  });
}

int XDR_read_date(XDR_IO* io, VK_DATE* d) {
  if (d == nullptr) return -1;
  return read_record(io, [&](XDR* s) { return XDRMEM_read_date(s, d) == 0; });
}
int XDR_write_date(XDR_IO* io, const VK_DATE* d) {
  if (d == nullptr) return -1;
  return write_record(io, [&](XDR* s) { return XDRMEM_write_date(s, d) == 0; });
}

// room is in elements, not bytes. count is set to 0 before decoding and gets the real number only
// when every element has been read, so a failed decode leaves 0 there. A negative number from the
// peer reads no elements and is handed back unchanged.
int XDR_read_short_array(XDR_IO* io, int16_t* count, int16_t* a, size_t room) {
  if (count == nullptr) return -1;
  return read_record(io, [&](XDR* s) {
    int16_t n = 0;
    *count = 0;
    if (!x::i16(s, &n)) return false;
    if (n > 0 && (a == nullptr || static_cast<size_t>(n) > room))
      return x::refused("XDR_read_short_array", static_cast<unsigned>(n), room);
    for (int16_t i = 0; i < n; ++i)
      if (!x::i16(s, &a[i])) return false;
    *count = n;
    return true;
  });
}
int XDR_write_short_array(XDR_IO* io, int16_t count, const int16_t* a) {
  if (count > 0 && a == nullptr) return -1;
  return write_record(io, [&](XDR* s) {
    if (!x::i16(s, &count)) return false;
    for (int16_t i = 0; i < count; ++i) {
      // The item call takes a pointer it could also write through, so it works on a copy and the
      // caller's array stays const.
      int16_t v = a[i];
      if (!x::i16(s, &v)) return false;
    }
    return true;
  });
}

int XDR_read_block(XDR_IO* io, void* buf, size_t n) {
  return read_record(io, [&](XDR* s) { return XDRMEM_read_block(s, buf, n) == 0; });
}
int XDR_write_block(XDR_IO* io, const void* buf, size_t n) {
  return write_record(io, [&](XDR* s) { return XDRMEM_write_block(s, buf, n) == 0; });
}

int XDR_read_fid_array(XDR_IO* io, int32_t* a, int32_t count) {
  if (count > 0 && a == nullptr) return -1;
  return read_record(io, [&](XDR* s) { return counted_longs(s, a, count, "XDR_read_fid_array"); });
}
int XDR_write_fid_array(XDR_IO* io, const int32_t* a, int32_t count) {
  if (count > 0 && a == nullptr) return -1;
  return write_record(
      io, [&](XDR* s) { return counted_longs(s, const_cast<int32_t*>(a), count, "XDR_write_fid_array"); });
}
// An int32 count never reaches the chunk limit of 2147483647 elements but
// for that exact count, which is one full chunk followed by an empty one.
int XDR_read_fid_array_chunked(XDR_IO* io, int32_t* a, int32_t count) {
  if (count == INT32_MAX) {
    if (a == nullptr) return -1;
    return read_record(io, [&](XDR* s) {
      // The second chunk must be empty: with a limit of 0, any larger number is refused before the
      // null array is touched.
      int32_t none = 0;
      return counted_longs(s, a, count, "XDR_read_fid_array") &&
             counted_longs(s, nullptr, none, "XDR_read_fid_array");
    });
  }
  return XDR_read_fid_array(io, a, count);
}
int XDR_write_fid_array_chunked(XDR_IO* io, const int32_t* a, int32_t count) {
  if (count == INT32_MAX) {
    if (a == nullptr) return -1;
    return write_record(io, [&](XDR* s) {
      return counted_longs(s, const_cast<int32_t*>(a), count, "XDR_write_fid_array") &&
             counted_longs(s, nullptr, 0, "XDR_write_fid_array");
    });
  }
  return XDR_write_fid_array(io, a, count);
}

// count is the most that a can hold. A shorter array is accepted, and the elements past it keep
// their old values.
int XDR_read_lfloat_array(XDR_IO* io, double* a, int32_t count) {
  if (count > 0 && a == nullptr) return -1;
  return read_record(io, [&](XDR* s) {
    u_int n = 0;
    if (!xdr_u_int(s, &n)) return false;
    if (n > static_cast<u_int>(std::max<int32_t>(count, 0)))
      return x::refused("XDR_read_lfloat_array", n, static_cast<size_t>(std::max<int32_t>(count, 0)));
    for (u_int i = 0; i < n; ++i)
      if (!x::f64(s, &a[i])) return false;
    return true;
  });
}
int XDR_write_lfloat_array(XDR_IO* io, const double* a, int32_t count) {
  if (count > 0 && a == nullptr) return -1;
  return write_record(io, [&](XDR* s) {
    u_int n = static_cast<u_int>(std::max<int32_t>(count, 0));
    if (!xdr_u_int(s, &n)) return false;
    for (u_int i = 0; i < n; ++i) {
      double v = a[i];
      if (!x::f64(s, &v)) return false;
    }
    return true;
  });
}

// --- blobs ----------------------------------------------------------------------------

namespace {

// Continues the blob's record, or begins one for its first segment.
void blob_record(XDR_IO* io) {
  // blob stays set from the first segment until begin_write, begin_read or XDR_flush clears it;
  // while it is set, segments are added to the same record.
  if (io->blob) {
    io->stream.x_op = XDR_ENCODE;
  } else {
    x::begin_write(io);
  }
}

}  // namespace

// Each segment is its length, the last flag and the raw bytes. No padding follows a segment;
// XDR_write_blob_end adds it once for the whole blob. The flag is only passed on and does not end
// the record.
int XDR_write_blob_seg(XDR_IO* io, const void* buf, int32_t len, int32_t last) {
  if (io == nullptr || len < 0 || (len > 0 && buf == nullptr)) return -1;
  blob_record(io);
  XDR* s = &io->stream;
  if (!x::i32(s, &len) || !x::i32(s, &last) || !x::raw(s, const_cast<void*>(buf), static_cast<size_t>(len)))
    return -1;
  // Set only after the segment is encoded, because begin_write clears it for the first one.
  io->blob = 1;
  return 0;
}

// Leaves the stream inside the record so that the next call finds the following segment. len and
// last are set only on success; a segment larger than room is refused before its bytes are read.
int XDR_read_blob_seg(XDR_IO* io, void* buf, size_t room, int32_t* len, int32_t* last) {
  if (io == nullptr || len == nullptr || last == nullptr || x::begin_read(io) != 0) return -1;
  XDR* s = &io->stream;
  int32_t n = 0, l = 0;
  if (!x::i32(s, &n) || !x::i32(s, &l)) return -1;
  if (n < 0 || static_cast<size_t>(n) > room || (n > 0 && buf == nullptr)) {
    x::refused("XDR_read_blob_seg", static_cast<unsigned>(n), room);
    return -1;
  }
  if (!x::raw(s, buf, static_cast<size_t>(n))) return -1;
  *len = n;
  *last = l;
  return 0;
}

// total must be the sum of all segment lengths, since the padding is worked out from it: segments
// of 5 and 6 bytes make 11, so one byte is added. Without flush the record stays open and is ended
// by the next begin_write, begin_read or XDR_flush.
int XDR_write_blob_end(XDR_IO* io, int32_t total, int flush) {
  if (io == nullptr || total < 0) return -1;
  blob_record(io);
  io->blob = 1;
  if (!x::pad(&io->stream, static_cast<size_t>(total))) return -1;
  if (flush) return XDR_flush(io);
  return 0;
}

// total must match the writer's, or the wrong number of padding bytes is taken. With skip zero the
// stream stays in the record, for a caller who reads more from it.
int XDR_read_blob_end(XDR_IO* io, int32_t total, int skip) {
  if (io == nullptr || total < 0 || x::begin_read(io) != 0) return -1;
  if (!x::pad(&io->stream, static_cast<size_t>(total))) return -1;
  return skip ? x::end_read(io, 0) : 0;
}
