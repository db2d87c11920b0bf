// The XDR fields every field-by-field codec of the system is built from:
// 4-byte ints, shorts that travel as 4-byte ints, 4- and 8-byte floats, raw
// bytes, the zero padding to a multiple of 4, a counted byte run's bytes and
// an encoded text. Each answers true when the field passed, in the stream's
// direction (XDR_ENCODE writes, XDR_DECODE reads).
//
// Only the fields are here; what a codec does with a value that does not fit
// (a wide short, a text longer than its field) is its own rule, chosen on
// top of these: the channel's items keep a wide short's low bits, the export
// file's refuse it.
//
// Every field is big-endian in 4-byte units (libtirpc's filters); a "long"
// is an int32 whatever the host's long. No struct is ever copied whole.
#pragma once

#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vak::xdr::wire {

inline bool i32(XDR* x, int32_t* v) { return xdr_int32_t(x, v) != 0; }

// An int32 that travels unsigned (the same 4 bytes).
inline bool u32(XDR* x, int32_t* v) {
  uint32_t u = static_cast<uint32_t>(*v);
  if (!xdr_uint32_t(x, &u)) return false;
  if (x->x_op == XDR_DECODE) *v = static_cast<int32_t>(u);
  return true;
}

// What decoding a short does with a 4-byte word outside the short's range.
enum class WideShort {
  kKeepLowBits,  // keeps the word's low 16 bits
  kRefuse,       // fails the field
};

// A short travels as a 4-byte signed int.
inline bool i16(XDR* x, int16_t* v, WideShort wide) {
  int32_t w = *v;
  if (!xdr_int32_t(x, &w)) return false;
  if (x->x_op != XDR_DECODE) return true;
  if (wide == WideShort::kRefuse && (w < INT16_MIN || w > INT16_MAX)) return false;
  *v = static_cast<int16_t>(w);
  return true;
}

inline bool f32(XDR* x, float* v) { return xdr_float(x, v) != 0; }
inline bool f64(XDR* x, double* v) { return xdr_double(x, v) != 0; }

// n raw bytes, no padding. More than 2^31 - 1 bytes fail.
inline bool raw(XDR* x, void* p, size_t n) {
  if (n == 0) return true;
  if (n > 0x7fffffffu) return false;
  auto* c = static_cast<char*>(p);
  return x->x_op == XDR_ENCODE ? XDR_PUTBYTES(x, c, static_cast<u_int>(n)) != 0
                               : XDR_GETBYTES(x, c, static_cast<u_int>(n)) != 0;
}

// The zero padding of n bytes up to a multiple of 4 (written, or read and
// passed over).
inline bool pad(XDR* x, size_t n) {
  char zeros[4] = {};
  const size_t k = (4 - n % 4) % 4;
  return k == 0 || raw(x, zeros, k);
}

// The n bytes of a counted run and their padding (its length word is the
// caller's, checked against the room before this is called).
inline bool run(XDR* x, void* p, size_t n) { return raw(x, p, n) && pad(x, n); }

// Encodes the text of a field of `width` bytes as a counted string: its
// length up to the terminator (at most `width`), its bytes, its padding.
// A text longer than `bound` fails and writes nothing.
inline bool put_text(XDR* x, const char* field, size_t width, uint32_t bound) {
  uint32_t len = static_cast<uint32_t>(strnlen(field, width));
  if (len > bound) return false;
  return xdr_uint32_t(x, &len) && run(x, const_cast<char*>(field), len);
}

}  // namespace vak::xdr::wire
