// Small XDR items shared by the XDR filters, the memory operations and the
// transport: int32 fields, texts bounded by their field, character vectors
// and raw bytes. Each answers true when the item passed.
#pragma once

#include <rpc/xdr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "svrsys/message.h"

namespace vak::xdr {

inline bool i32(XDR* x, int32_t* v) { return xdr_int(x, v) != 0; }
inline bool u32(XDR* x, int32_t* v) {
  u_int u = static_cast<u_int>(*v);
  if (!xdr_u_int(x, &u)) return false;
  if (x->x_op == XDR_DECODE) *v = static_cast<int32_t>(u);
  return true;
}
inline bool i16(XDR* x, int16_t* v) { return xdr_short(x, v) != 0; }
inline bool f64(XDR* x, double* v) { return xdr_double(x, v) != 0; }

inline bool refused(const char* what, unsigned long long announced, size_t room) {
  VKS_message(vak::MsgLevel::kError, "%s: refused length %llu (room %zu)\n", what, announced, room);
  return false;
}

// Raw bytes with no padding.
inline bool raw(XDR* x, void* p, size_t n) {
  if (n == 0) return true;
  if (n > 0x7fffffffu) return false;
  auto* c = static_cast<char*>(p);
  return x->x_op == XDR_ENCODE ? XDR_PUTBYTES(x, c, static_cast<u_int>(n)) != 0
                               : XDR_GETBYTES(x, c, static_cast<u_int>(n)) != 0;
}

// Zero padding of n bytes up to a multiple of 4 (written, or read and passed over).
inline bool pad(XDR* x, size_t n) {
  char zeros[4] = {};
  const size_t k = (4 - n % 4) % 4;
  return k == 0 || raw(x, zeros, k);
}

// A text as an XDR string of at most `bound` bytes, from or into a field of
// `width` bytes. Encoding sends the text up to its NUL (at most `width`
// bytes) and fails above the bound. Decoding stores the text and its NUL and
// refuses one that exceeds the bound or does not fit the field with its NUL;
// `full_ok` lets a text fill the whole field without its NUL.
inline bool text(XDR* x, char* field, size_t width, u_int bound, bool full_ok = false) {
  if (x->x_op == XDR_ENCODE) {
    u_int len = static_cast<u_int>(strnlen(field, width));
    if (len > bound) return false;
    return xdr_u_int(x, &len) && raw(x, field, len) && pad(x, len);
  }
  if (x->x_op != XDR_DECODE) return true;
  u_int len = 0;
  if (!xdr_u_int(x, &len)) return false;
  if (len > bound || len > width || (len == width && !full_ok)) return refused("xdr string", len, width - 1);
  char tmp[4096];
  std::vector<char> big;
  char* into = tmp;
  if (len > sizeof tmp) {
    big.resize(len);
    into = big.data();
  }
  if (!raw(x, into, len) || !pad(x, len)) return false;
  std::memcpy(field, into, len);
  if (len < width) field[len] = '\0';
  return true;
}

// n characters, each a 4-byte int holding the sign-extended character; the
// decoder keeps the low byte.
inline bool charvec(XDR* x, char* field, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int32_t c = static_cast<signed char>(field[i]);
    if (!xdr_int(x, &c)) return false;
    if (x->x_op == XDR_DECODE) field[i] = static_cast<char>(c & 0xff);
  }
  return true;
}

inline void set_op(XDR* x, xdr_op op) {
  if (x->x_op != op) x->x_op = op;
}

}  // namespace vak::xdr
