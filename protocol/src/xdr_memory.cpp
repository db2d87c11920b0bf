// Single values through an XDR stream, switching its direction on demand.
#include "protocol/xdr_memory.h"

#include <cstring>

#include "protocol/xdr_records.h"
#include "xdr_items.h"

namespace x = vak::xdr;

namespace {

int as_rc(bool ok) { return ok ? 0 : -1; }

// Changes the direction in place and returns the same stream, so that it fits inside a call. The
// stream keeps that direction afterwards, and its position is not moved.
XDR* reading(XDR* s) {
  x::set_op(s, XDR_DECODE);
  return s;
}
XDR* writing(XDR* s) {
  x::set_op(s, XDR_ENCODE);
  return s;
}

}  // namespace

// In these one-line operations a null argument gives -1 before the direction is touched. The
// writers take the value by copy and pass the address of that copy, since an XDR filter wants a
// pointer either way.
int XDRMEM_read_long(XDR* s, int32_t* v) { return s && v ? as_rc(x::i32(reading(s), v)) : -1; }
int XDRMEM_write_long(XDR* s, int32_t v) { return s ? as_rc(x::i32(writing(s), &v)) : -1; }
int XDRMEM_read_ulong(XDR* s, uint32_t* v) { return s && v ? as_rc(xdr_u_int(reading(s), v) != 0) : -1; }
int XDRMEM_write_ulong(XDR* s, uint32_t v) { return s ? as_rc(xdr_u_int(writing(s), &v) != 0) : -1; }
int XDRMEM_read_short(XDR* s, int16_t* v) { return s && v ? as_rc(x::i16(reading(s), v)) : -1; }
int XDRMEM_write_short(XDR* s, int16_t v) { return s ? as_rc(x::i16(writing(s), &v)) : -1; }
int XDRMEM_read_float(XDR* s, float* v) { return s && v ? as_rc(xdr_float(reading(s), v) != 0) : -1; }
int XDRMEM_write_float(XDR* s, float v) { return s ? as_rc(xdr_float(writing(s), &v) != 0) : -1; }
int XDRMEM_read_lfloat(XDR* s, double* v) { return s && v ? as_rc(x::f64(reading(s), v)) : -1; }
int XDRMEM_write_lfloat(XDR* s, double v) { return s ? as_rc(x::f64(writing(s), &v)) : -1; }

int XDRMEM_read_string(XDR* s, char* buf, size_t room) {
  if (s == nullptr || buf == nullptr || room == 0) return -1;
  // One byte is held back for the NUL: with room 10 the longest text accepted is 9 bytes.
  const u_int bound = static_cast<u_int>(std::min(room - 1, kXdrMaxString));
  return as_rc(x::text(reading(s), buf, room, bound));
}
int XDRMEM_write_string(XDR* s, const char* str) {
  if (s == nullptr) return -1;
  // A null string is sent as an empty one, so the reader cannot tell the two apart.
  const char* t = str != nullptr ? str : "";
  const size_t len = std::strlen(t);
  // Checked before writing() is called, so a text that is too long changes neither the stream nor
  // its direction.
  if (len > kXdrMaxString) return -1;
  return as_rc(x::text(writing(s), const_cast<char*>(t), len + 1, static_cast<u_int>(kXdrMaxString)));
}

// Clears the date first, so fields that a failed decode did not reach are zero and not left over.
int XDRMEM_read_date(XDR* s, VK_DATE* d) {
  if (s == nullptr || d == nullptr) return -1;
  *d = VK_DATE{};
  return as_rc(xdr_VK_DATE(reading(s), d) != 0);
}
int XDRMEM_write_date(XDR* s, const VK_DATE* d) {
  if (s == nullptr || d == nullptr) return -1;
  VK_DATE copy = *d;
  return as_rc(xdr_VK_DATE(writing(s), &copy) != 0);
}

// No length travels with the block, so the reader must ask for the same n the writer used. XDR
// works in units of 4 bytes: a block of 5 is followed by 3 bytes of padding. A null buffer is
// accepted only for n = 0.
int XDRMEM_read_block(XDR* s, void* buf, size_t n) {
  if (s == nullptr || (buf == nullptr && n > 0)) return -1;
  reading(s);
  return as_rc(x::raw(s, buf, n) && x::pad(s, n));
}
int XDRMEM_write_block(XDR* s, const void* buf, size_t n) {
  if (s == nullptr || (buf == nullptr && n > 0)) return -1;
  writing(s);
  return as_rc(x::raw(s, const_cast<void*>(buf), n) && x::pad(s, n));
}

namespace vak::xdr {
// The feature's header with its presence words apart (xdr_records.cpp).
struct FeatureWords {
  // Nonzero when the matching array is present in the stream.
  u_int points = 0, z = 0, m = 0, coordref = 0;
};
bool feature_header(XDR* s, FgShape* f, FeatureWords* w);
}  // namespace vak::xdr

// Unlike the operations above, this one leaves the direction alone and follows the one the caller
// has set on the stream.
int XDRMEM_feature(FgShape* f, XDR* s) {
  if (f == nullptr || s == nullptr) return -1;
  const u_int start = XDR_GETPOS(s);
  POINT* points = f->points;
  int32_t* zvals = f->zvals;
  int32_t* mvals = f->mvals;
  // Puts the stream position and the three array pointers back, so the caller keeps its arrays.
  // Other fields the header decoded are not restored.
  auto fail = [&] {
    XDR_SETPOS(s, start);
    f->points = points;
    f->zvals = zvals;
    f->mvals = mvals;
    return -1;
  };
  x::FeatureWords w;
  if (!x::feature_header(s, f, &w)) return fail();
  const int32_t n = f->num_points;
  if (n < 0) return fail();
  if (n > 0) {
    // Decoding fills the caller's arrays and allocates nothing, so the announced count must fit:
    // 150 points against a capacity of 100 are refused before a point is read.
    if (s->x_op == XDR_DECODE && (points == nullptr || f->capacity < n)) {
      x::refused("XDRMEM_feature", static_cast<unsigned long long>(n), points == nullptr ? 0 : f->capacity);
      return fail();
    }
    if (!xdr_FEATURE_XYPTS(s, points, n)) return fail();
    // An array missing from the stream is zeroed when decoding, so values of an earlier feature do
    // not survive. Measures go through the same filter as Z values.
    auto values = [&](u_int announced, int32_t* own) {
      if (announced) return xdr_FEATURE_ZPTS(s, own, n) != 0;
      if (s->x_op == XDR_DECODE && own != nullptr) std::fill(own, own + n, 0);
      return true;
    };
    // Z comes before M in the stream, and this order must hold in both directions.
    if (!values(w.z, zvals) || !values(w.m, mvals)) return fail();
  }
  // The header call had access to f, so the caller's own pointers are set again on success too.
  f->points = points;
  f->zvals = zvals;
  f->mvals = mvals;
  return 0;
}
