// The buffered XDR stream: libtirpc's stream operations over a buffer that
// the callbacks fill and drain.
#include "export/xdrbuf.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "svrsys/status.h"

namespace {

// Bridges libtirpc's XDR filters to a caller's read or write callback through one fixed-size
// buffer. A stream runs in the direction chosen at creation: decoding filters pull through
// get_bytes, which refills with fill, and encoding filters push through put_bytes, which empties a
// full buffer with drain. The operations table ties these helpers to the XDR handle, whose
// x_private leads back to the owning XDRBUF. A callback failure sets the failed flag, and later
// refills and writes are refused. Encoded bytes can wait in the buffer until XDRBUF_flush or
// XDRBUF_destroy sends them.
XDRBUF* self(XDR* x) { return static_cast<XDRBUF*>(x->x_private); }

// Decoding: makes n bytes available from `pos`. False at the end of the data
// or on a failure (the stream is failed then).
bool fill(XDRBUF* s, size_t n) {
  if (s->failed) return false;
  if (s->end - s->pos >= n) return true;
  // Moves the unread tail to the front so that the rest of the buffer can be refilled. With size
  // 8, pos 6 and end 8, a request for 4 bytes moves 2 down and leaves room for 6.
  if (s->pos > 0) {
    std::memmove(s->buf, s->buf + s->pos, s->end - s->pos);
    s->end -= s->pos;
    s->pos = 0;
  }
  // n must not exceed size, which get_bytes ensures by cutting its requests. The callback may
  // deliver less than the room offered, so it is called until n bytes are there.
  while (s->end < n) {
    const int r = s->read(s->user, s->buf + s->end, static_cast<int>(s->size - s->end));
    // Zero means the end of the data and fails the stream, as does a count above the room offered,
    // which would put end past the buffer.
    if (r <= 0 || static_cast<size_t>(r) > s->size - s->end) {
      s->failed = 1;
      return false;
    }
    s->end += static_cast<size_t>(r);
  }
  return true;
}

bool drain(XDRBUF* s) {
  size_t done = 0;
  // The callback may take part of the bytes; done marks where the next call goes on.
  while (done < s->end) {
    const int r = s->write(s->user, s->buf + done, static_cast<int>(s->end - done));
    if (r <= 0 || static_cast<size_t>(r) > s->end - done) {
      s->failed = 1;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  s->end = 0;
  return true;
}

bool get_bytes(XDRBUF* s, char* out, u_int n) {
  if (!s->decode) return false;
  while (n > 0) {
    const size_t c = n < s->size ? n : s->size;
    if (!fill(s, c)) return false;
    std::memcpy(out, s->buf + s->pos, c);
    s->pos += c;
    s->position += c;
    out += c;
    n -= static_cast<u_int>(c);
  }
  return true;
}

bool put_bytes(XDRBUF* s, const char* in, u_int n) {
  if (s->decode || s->failed) return false;
  while (n > 0) {
    // A full buffer is drained when another byte has to go in, not when it fills up, so the last
    // bytes wait for a flush.
    if (s->end == s->size && !drain(s)) return false;
    const size_t room = s->size - s->end;
    const size_t c = n < room ? n : room;
    std::memcpy(s->buf + s->end, in, c);
    s->end += c;
    s->position += c;
    in += c;
    n -= static_cast<u_int>(c);
  }
  return true;
}

bool_t x_getlong(XDR* x, long* v) {
  unsigned char b[4];
  if (!get_bytes(self(x), reinterpret_cast<char*>(b), 4)) return FALSE;
  // XDR integers are big-endian. The cast through int32_t extends the sign where long has 64 bits,
  // so FF FF FF FE gives -2.
  const uint32_t u = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  *v = static_cast<long>(static_cast<int32_t>(u));
  return TRUE;
}

bool_t x_putlong(XDR* x, const long* v) {
  const auto u = static_cast<uint32_t>(static_cast<int32_t>(*v));
  const unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  return put_bytes(self(x), reinterpret_cast<const char*>(b), 4) ? TRUE : FALSE;
}

bool_t x_getbytes(XDR* x, char* out, u_int n) { return get_bytes(self(x), out, n) ? TRUE : FALSE; }
bool_t x_putbytes(XDR* x, const char* in, u_int n) { return put_bytes(self(x), in, n) ? TRUE : FALSE; }
u_int x_getpostn(XDR* x) { return static_cast<u_int>(self(x)->position); }
// The stream cannot be repositioned through XDR; the owner repositions its
// source and calls XDRBUF_trash.
bool_t x_setpostn(XDR*, u_int) { return FALSE; }
// No direct pointer into the buffer: filters take the byte path.
int32_t* x_inline(XDR*, u_int) { return nullptr; }
void x_destroy(XDR*) {}
bool_t x_control(XDR*, int, void*) { return FALSE; }

// libtirpc declares its operations table inside XDR.
using Ops = std::remove_const_t<std::remove_pointer_t<decltype(XDR::x_ops)>>;
const Ops kOps = {x_getlong,  x_putlong, x_getbytes, x_putbytes, x_getpostn,
                  x_setpostn, x_inline,  x_destroy,  x_control};

}  // namespace

int XDRBUF_create(XDRBUF** out, int buffer_size, int decode, void* user, XDRBUF_read_fn read,
                  XDRBUF_write_fn write, int size) {
  (void)buffer_size;
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  if ((decode && read == nullptr) || (!decode && write == nullptr)) return vak::VK_INVALID_POINTER;
  if (size <= 0) return vak::VK_INVALID_PARAM_VALUE;
  auto* s = new (std::nothrow) XDRBUF{};
  if (s == nullptr) return vak::VK_OUT_OF_CLMEM;
  // Rounds up to whole 4-byte XDR units: 5 becomes 8.
  s->size = (static_cast<size_t>(size) + 3) / 4 * 4;
  s->buf = static_cast<uint8_t*>(std::malloc(s->size));
  if (s->buf == nullptr) {
    delete s;
    return vak::VK_OUT_OF_CLMEM;
  }
  s->user = user;
  s->read = read;
  s->write = write;
  s->decode = decode ? 1 : 0;
  s->xdr.x_op = decode ? XDR_DECODE : XDR_ENCODE;
  s->xdr.x_ops = &kOps;
  s->xdr.x_private = s;
  *out = s;
  return 0;
}

XDR* XDRBUF_xdr(XDRBUF* s) { return s != nullptr ? &s->xdr : nullptr; }

int XDRBUF_long(XDRBUF* s, int32_t* value) {
  if (s == nullptr || value == nullptr) return -1;
  return xdr_int32_t(&s->xdr, value) ? 0 : -1;
}

int XDRBUF_string(XDRBUF* s, char** text, unsigned max) {
  if (s == nullptr || text == nullptr) return -1;
  return xdr_string(&s->xdr, text, max) ? 0 : -1;
}

int XDRBUF_opaque(XDRBUF* s, void* data, unsigned n) {
  if (s == nullptr || (data == nullptr && n > 0)) return -1;
  return xdr_opaque(&s->xdr, static_cast<char*>(data), n) ? 0 : -1;
}

int XDRBUF_flush(XDRBUF* s) {
  if (s == nullptr) return -1;
  if (s->decode) return 0;
  if (s->failed) return -1;
  return drain(s) ? 0 : -1;
}

void XDRBUF_trash(XDRBUF* s) {
  if (s == nullptr || !s->decode) return;
  s->pos = s->end = 0;
}

// Frees the stream whatever the flush returns, so the result is the caller's one chance to learn
// that the last output was lost.
int XDRBUF_destroy(XDRBUF* s) {
  if (s == nullptr) return 0;
  const int rc = XDRBUF_flush(s);
  std::free(s->buf);
  delete s;
  return rc;
}

// libtirpc's decoders release what they allocate with free(): the same heap.
void* XDRBUF_mem_alloc(size_t n) { return std::malloc(n); }
void* XDRBUF_mem_realloc(void* p, size_t n) { return std::realloc(p, n); }
void XDRBUF_mem_free(void* p) { std::free(p); }
