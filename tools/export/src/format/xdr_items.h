// Small XDR items of the export-file codecs: int32 fields, texts bounded by
// their field, raw bytes and counted byte areas taken in pieces.
//
// They are not the protocol's channel items (protocol/src/xdr_items.h) on
// purpose: an export file is outside input read without a peer to answer,
// so a short outside its range is refused (the channel's xdr_short keeps
// the low bits), a text is kept up to its first zero byte and refused only
// when that does not fit its field, 4-byte floats travel, and counted
// areas are taken in pieces so that an announced length costs no more
// memory than the bytes really read.
#pragma once

#include <rpc/xdr.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vak::xfile::items {

inline bool i32(XDR* x, int32_t* v) { return xdr_int32_t(x, v) != 0; }
inline bool u32(XDR* x, int32_t* v) {
  uint32_t u = static_cast<uint32_t>(*v);
  if (!xdr_uint32_t(x, &u)) return false;
  if (x->x_op == XDR_DECODE) *v = static_cast<int32_t>(u);
  return true;
}
// A short travels as a 4-byte signed int; decoding refuses values a short
// cannot hold.
inline bool i16(XDR* x, int16_t* v) {
  int32_t w = *v;
  if (!xdr_int32_t(x, &w)) return false;
  if (x->x_op != XDR_DECODE) return true;
  if (w < INT16_MIN || w > INT16_MAX) return false;
  *v = static_cast<int16_t>(w);
  return true;
}
inline bool f32(XDR* x, float* v) { return xdr_float(x, v) != 0; }
inline bool f64(XDR* x, double* v) { return xdr_double(x, v) != 0; }

// Raw bytes, no padding.
inline bool raw(XDR* x, void* p, size_t n) {
  if (n == 0) return true;
  if (n > 0x7fffffffu) return false;
  auto* c = static_cast<char*>(p);
  return x->x_op == XDR_ENCODE ? XDR_PUTBYTES(x, c, static_cast<u_int>(n)) != 0
                               : XDR_GETBYTES(x, c, static_cast<u_int>(n)) != 0;
}

// The zero padding of n bytes up to a multiple of 4.
inline bool pad(XDR* x, size_t n) {
  char zeros[4] = {};
  const size_t k = (4 - n % 4) % 4;
  return k == 0 || raw(x, zeros, k);
}

// A string of at most `bound` bytes from or into a field of `width` bytes.
// Encoding sends the text up to its terminator. Decoding reads the bytes,
// keeps the text up to the first zero byte, and refuses a string above the
// bound or a text that does not fit the field with its terminator.
inline bool text(XDR* x, char* field, size_t width, uint32_t bound) {
  if (x->x_op == XDR_ENCODE) {
    uint32_t len = static_cast<uint32_t>(strnlen(field, width));
    if (len > bound) return false;
    return xdr_uint32_t(x, &len) && raw(x, field, len) && pad(x, len);
  }
  if (x->x_op != XDR_DECODE) return true;
  uint32_t len = 0;
  if (!xdr_uint32_t(x, &len) || len > bound) return false;
  std::vector<char> bytes(len);
  if (!raw(x, bytes.data(), len) || !pad(x, len)) return false;
  const size_t n = len > 0 ? strnlen(bytes.data(), len) : 0;
  if (n >= width) return false;
  if (n > 0) std::memcpy(field, bytes.data(), n);
  field[n] = '\0';
  return true;
}

// `length` counted bytes (then their padding) into an area that `grow`
// enlarges: grow(size) returns the area holding at least `size` bytes, or
// null when memory runs out. Bytes are taken in pieces of at most 1 MiB, so
// an announced length the stream does not hold costs no more memory than
// what was really read. Results: 1 read, 0 a read failure, -1 no memory.
template <class Grow>
int counted(XDR* x, int64_t length, Grow grow) {
  constexpr int64_t kPiece = 1 << 20;
  int64_t done = 0;
  while (done < length) {
    const int64_t piece = length - done < kPiece ? length - done : kPiece;
    unsigned char* area = grow(static_cast<size_t>(done + piece));
    if (area == nullptr) return -1;
    if (!raw(x, area + done, static_cast<size_t>(piece))) return 0;
    done += piece;
  }
  return pad(x, static_cast<size_t>(length)) ? 1 : 0;
}

}  // namespace vak::xfile::items
