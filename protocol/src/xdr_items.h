// Small XDR items shared by the XDR filters, the memory operations and the
// transport: int32 fields, texts bounded by their field, character vectors
// and raw bytes. Each answers true when the item passed.
//
// The fields themselves are protocol/xdr_fields.h; the channel's rules on top
// of them: a short whose word is outside its range keeps the low bits (the
// peer is the system's own), and a decoded text is stored whole, refused
// (with a message) when it does not fit its field.
#pragma once

#include <rpc/xdr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "protocol/xdr_fields.h"
#include "svrsys/message.h"

namespace vak::xdr {

using wire::f64;
using wire::i32;
using wire::pad;
using wire::raw;
using wire::u32;

inline bool i16(XDR* x, int16_t* v) { return wire::i16(x, v, wire::WideShort::kKeepLowBits); }

inline bool refused(const char* what, unsigned long long announced, size_t room) {
  VKS_message(vak::MsgLevel::kError, "%s: refused length %llu (room %zu)\n", what, announced, room);
  return false;
}

// A text as an XDR string of at most `bound` bytes, from or into a field of
// `width` bytes. Encoding sends the text up to its NUL (at most `width`
// bytes) and fails above the bound. Decoding stores the text and its NUL and
// refuses one that exceeds the bound or does not fit the field with its NUL;
// `full_ok` lets a text fill the whole field without its NUL.
inline bool text(XDR* x, char* field, size_t width, u_int bound, bool full_ok = false) {
  if (x->x_op == XDR_ENCODE) return wire::put_text(x, field, width, bound);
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
  if (!wire::run(x, into, len)) return false;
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
