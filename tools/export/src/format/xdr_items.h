// Small XDR items of the export-file codecs: int32 fields, texts bounded by
// their field, raw bytes and counted byte areas taken in pieces.
//
// The fields themselves are protocol/xdr_fields.h, shared with the channel's
// items; the rules on top of them are the export file's own: an export file
// is outside input read without a peer to answer, so a short outside its
// range is refused (the channel keeps the low bits), a text is kept up to
// its first zero byte and refused only when that does not fit its field, and
// counted areas are taken in pieces so that an announced length costs no
// more memory than the bytes really read.
#pragma once

#include <rpc/xdr.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/xdr_fields.h"

namespace vak::xfile::items {

namespace wire = vak::xdr::wire;

using wire::f32;
using wire::f64;
using wire::i32;
using wire::pad;
using wire::raw;
using wire::u32;

// A short travels as a 4-byte signed int; decoding refuses values a short
// cannot hold.
inline bool i16(XDR* x, int16_t* v) { return wire::i16(x, v, wire::WideShort::kRefuse); }

// A string of at most `bound` bytes from or into a field of `width` bytes.
// Encoding sends the text up to its terminator. Decoding reads the bytes,
// keeps the text up to the first zero byte, and refuses a string above the
// bound or a text that does not fit the field with its terminator.
inline bool text(XDR* x, char* field, size_t width, uint32_t bound) {
  if (x->x_op == XDR_ENCODE) return wire::put_text(x, field, width, bound);
  if (x->x_op != XDR_DECODE) return true;
  uint32_t len = 0;
  if (!xdr_uint32_t(x, &len) || len > bound) return false;
  std::vector<char> bytes(len);
  if (!wire::run(x, bytes.data(), len)) return false;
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
