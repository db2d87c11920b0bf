// The native byte forms of the primitive values, written once for every
// transport that moves raw bytes (the socket transport and the two memory
// transports).
//
// A value travels as its little-endian image: 2 bytes for a short, 4 for a
// long, an unsigned long or a float, 8 for a double; no tags, no padding and
// no alignment between values. Every value is encoded byte by byte here, so
// the bytes on the wire do not depend on the host.
//
// The codec runs over a byte mover: any object with
//     int put(const void* data, size_t n);  // 0 when all n bytes went, else -1
//     int get(void* dest, size_t n);        // 0 when all n bytes came, else -1
//
// Readers never write past the room the caller names: a length or count read
// from the peer that does not fit is refused with -1 (and a line on the
// standard error stream), and the caller must then treat the connection as
// lost, since the rest of the value is still in the byte stream.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/records.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace vak::native {

// Largest dynamic string a reader accepts (length including the NUL). The
// texts that travel as dynamic strings are descriptions and clauses far below
// this; a larger announced length is a broken or hostile peer.
inline constexpr int32_t kMaxDynamicString = 1 << 20;

template <class Io>
concept ByteMover = requires(Io& io, const void* src, void* dst, size_t n) {
  { io.put(src, n) } -> std::convertible_to<int>;
  { io.get(dst, n) } -> std::convertible_to<int>;
};

// --- little-endian images -------------------------------------------------

inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A refused length or count: tell the operator which value broke the stream.
inline int refuse(const char* op, long long announced, size_t room) {
  VKS_message(vak::MsgLevel::kError, "%s: refused length %lld (room %zu)", op, announced, room);
  return -1;
}

// --- single values --------------------------------------------------------

template <ByteMover Io>
int write_u16(Io& io, uint16_t v) {
  uint8_t b[2];
  store_le16(b, v);
  return io.put(b, 2) == 0 ? 0 : -1;
}
template <ByteMover Io>
int read_u16(Io& io, uint16_t* v) {
  uint8_t b[2];
  if (io.get(b, 2) != 0) return -1;
  *v = load_le16(b);
  return 0;
}
template <ByteMover Io>
int write_u32(Io& io, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  return io.put(b, 4) == 0 ? 0 : -1;
}
template <ByteMover Io>
int read_u32(Io& io, uint32_t* v) {
  uint8_t b[4];
  if (io.get(b, 4) != 0) return -1;
  *v = load_le32(b);
  return 0;
}
template <ByteMover Io>
int write_u64(Io& io, uint64_t v) {
  uint8_t b[8];
  store_le64(b, v);
  return io.put(b, 8) == 0 ? 0 : -1;
}
template <ByteMover Io>
int read_u64(Io& io, uint64_t* v) {
  uint8_t b[8];
  if (io.get(b, 8) != 0) return -1;
  *v = load_le64(b);
  return 0;
}

template <ByteMover Io>
int write_long(Io& io, int32_t v) {
  return write_u32(io, static_cast<uint32_t>(v));
}
template <ByteMover Io>
int read_long(Io& io, int32_t* v) {
  uint32_t u;
  if (read_u32(io, &u) != 0) return -1;
  *v = static_cast<int32_t>(u);
  return 0;
}
template <ByteMover Io>
int write_short(Io& io, int16_t v) {
  return write_u16(io, static_cast<uint16_t>(v));
}
template <ByteMover Io>
int read_short(Io& io, int16_t* v) {
  uint16_t u;
  if (read_u16(io, &u) != 0) return -1;
  *v = static_cast<int16_t>(u);
  return 0;
}
template <ByteMover Io>
int write_float(Io& io, float v) {
  return write_u32(io, std::bit_cast<uint32_t>(v));
}
template <ByteMover Io>
int read_float(Io& io, float* v) {
  uint32_t u;
  if (read_u32(io, &u) != 0) return -1;
  *v = std::bit_cast<float>(u);
  return 0;
}
template <ByteMover Io>
int write_lfloat(Io& io, double v) {
  return write_u64(io, std::bit_cast<uint64_t>(v));
}
template <ByteMover Io>
int read_lfloat(Io& io, double* v) {
  uint64_t u;
  if (read_u64(io, &u) != 0) return -1;
  *v = std::bit_cast<double>(u);
  return 0;
}

// --- arrays whose count both sides know (no count travels) ---------------
//
// Elements are encoded through a small stack buffer, a chunk at a time, so a
// long array costs a few large moves rather than one per element.

namespace detail {
inline constexpr size_t kChunkBytes = 512;

template <class T, ByteMover Io, class Enc>
int write_array(Io& io, const T* a, size_t n, Enc enc) {
  constexpr size_t per = kChunkBytes / sizeof(T);
  uint8_t buf[kChunkBytes];
  for (size_t i = 0; i < n;) {
    size_t k = n - i < per ? n - i : per;
    for (size_t j = 0; j < k; ++j) enc(buf + j * sizeof(T), a[i + j]);
    if (io.put(buf, k * sizeof(T)) != 0) return -1;
    i += k;
  }
  return 0;
}

template <class T, ByteMover Io, class Dec>
int read_array(Io& io, T* a, size_t n, Dec dec) {
  constexpr size_t per = kChunkBytes / sizeof(T);
  uint8_t buf[kChunkBytes];
  for (size_t i = 0; i < n;) {
    size_t k = n - i < per ? n - i : per;
    if (io.get(buf, k * sizeof(T)) != 0) return -1;
    for (size_t j = 0; j < k; ++j) a[i + j] = dec(buf + j * sizeof(T));
    i += k;
  }
  return 0;
}
}  // namespace detail

template <ByteMover Io>
int write_long_array(Io& io, const int32_t* a, size_t n) {
  return detail::write_array(io, a, n,
                             [](uint8_t* p, int32_t v) { store_le32(p, static_cast<uint32_t>(v)); });
}
template <ByteMover Io>
int read_long_array(Io& io, int32_t* a, size_t n) {
  return detail::read_array(io, a, n, [](const uint8_t* p) { return static_cast<int32_t>(load_le32(p)); });
}
template <ByteMover Io>
int write_short_values(Io& io, const int16_t* a, size_t n) {
  return detail::write_array(io, a, n,
                             [](uint8_t* p, int16_t v) { store_le16(p, static_cast<uint16_t>(v)); });
}
template <ByteMover Io>
int read_short_values(Io& io, int16_t* a, size_t n) {
  return detail::read_array(io, a, n, [](const uint8_t* p) { return static_cast<int16_t>(load_le16(p)); });
}
template <ByteMover Io>
int write_lfloat_array(Io& io, const double* a, size_t n) {
  return detail::write_array(io, a, n,
                             [](uint8_t* p, double v) { store_le64(p, std::bit_cast<uint64_t>(v)); });
}
template <ByteMover Io>
int read_lfloat_array(Io& io, double* a, size_t n) {
  return detail::read_array(io, a, n, [](const uint8_t* p) { return std::bit_cast<double>(load_le64(p)); });
}

// --- counted short array: int16 count, then count shorts ----------------
//
// Nothing follows a count of 0 or less. The reader stores the count it read
// and refuses a count above the room of the caller's array.

template <ByteMover Io>
int write_short_array(Io& io, int16_t count, const int16_t* a) {
  if (write_short(io, count) != 0) return -1;
  if (count <= 0) return 0;
  return write_short_values(io, a, static_cast<size_t>(count));
}
template <ByteMover Io>
int read_short_array(Io& io, int16_t* count, int16_t* a, size_t room) {
  int16_t n;
  if (read_short(io, &n) != 0) return -1;
  *count = n;
  if (n <= 0) return 0;
  if (static_cast<size_t>(n) > room || a == nullptr) return refuse("CH_read_short_array", n, room);
  return read_short_values(io, a, static_cast<size_t>(n));
}

// --- strings: int32 L (text length + 1, 0 for the empty text), L bytes ---

// The announced length of a text, or -1 when it cannot be announced.
inline int32_t string_wire_length(const char* s) {
  if (s == nullptr || *s == '\0') return 0;
  size_t len = std::strlen(s);
  if (len >= static_cast<size_t>(INT32_MAX)) return -1;
  return static_cast<int32_t>(len + 1);
}

template <ByteMover Io>
int write_string(Io& io, const char* s) {
  int32_t n = string_wire_length(s);
  if (n < 0) return -1;
  if (write_long(io, n) != 0) return -1;
  if (n == 0) return 0;
  return io.put(s, static_cast<size_t>(n)) == 0 ? 0 : -1;
}

// Reads a text into the place `place(context, bytes)` gives once its length
// is known (bytes: the text and its NUL, at least 1), at most `room` bytes;
// the text always ends with a NUL there. An empty text leaves a single NUL.
template <ByteMover Io>
int read_string_sized(Io& io, size_t room, char* (*place)(void*, size_t), void* context) {
  int32_t n;
  if (read_long(io, &n) != 0) return -1;
  if (n < 0 || static_cast<size_t>(n) > room || room == 0 || place == nullptr)
    return refuse("CH_read_string", n, room);
  char* buf = place(context, n > 0 ? static_cast<size_t>(n) : 1);
  if (buf == nullptr) return vak::VK_NO_MEMORY;
  if (n == 0) {
    buf[0] = '\0';
    return 0;
  }
  if (io.get(buf, static_cast<size_t>(n)) != 0) return -1;
  buf[n - 1] = '\0';
  return 0;
}

// Reads into the caller's buffer of `room` bytes, as read_string_sized.
template <ByteMover Io>
int read_string(Io& io, char* buf, size_t room) {
  return read_string_sized(
      io, buf == nullptr ? 0 : room, [](void* b, size_t) { return static_cast<char*>(b); }, buf);
}

// A null text travels like the empty text.
template <ByteMover Io>
int write_dynamic_string(Io& io, const char* s) {
  return write_string(io, s);
}

// Hands out a new zeroed buffer of the announced length (to be released with
// free()), or null for length 0.
template <ByteMover Io>
int read_dynamic_string(Io& io, char** out) {
  *out = nullptr;
  int32_t n;
  if (read_long(io, &n) != 0) return -1;
  if (n == 0) return 0;
  if (n < 0 || n > kMaxDynamicString)
    return refuse("CH_read_dynamic_string", n, static_cast<size_t>(kMaxDynamicString));
  char* p = static_cast<char*>(std::calloc(static_cast<size_t>(n), 1));
  if (p == nullptr) return vak::VK_NO_MEMORY;
  if (io.get(p, static_cast<size_t>(n)) != 0) {
    std::free(p);
    return -1;
  }
  p[n - 1] = '\0';
  *out = p;
  return 0;
}

// --- raw blocks and blob segments -----------------------------------------

template <ByteMover Io>
int write_block(Io& io, const void* data, size_t n) {
  if (n == 0) return 0;
  return io.put(data, n) == 0 ? 0 : -1;
}
template <ByteMover Io>
int read_block(Io& io, void* dest, size_t n) {
  if (n == 0) return 0;
  return io.get(dest, n) == 0 ? 0 : -1;
}

// int32 length L, int32 last-segment flag, then L bytes when L > 0.
template <ByteMover Io>
int write_blob_seg(Io& io, const void* data, int32_t len, int32_t last) {
  uint8_t head[8];
  store_le32(head, static_cast<uint32_t>(len));
  store_le32(head + 4, static_cast<uint32_t>(last));
  if (io.put(head, 8) != 0) return -1;
  if (len <= 0) return 0;
  return io.put(data, static_cast<size_t>(len)) == 0 ? 0 : -1;
}

// Stores the length and flag, then reads the bytes into the caller's buffer
// of `room` bytes. A negative length or one above the room is refused.
template <ByteMover Io>
int read_blob_seg(Io& io, void* buf, size_t room, int32_t* len, int32_t* last) {
  uint8_t head[8];
  if (io.get(head, 8) != 0) return -1;
  int32_t n = static_cast<int32_t>(load_le32(head));
  *len = n;
  *last = static_cast<int32_t>(load_le32(head + 4));
  if (n == 0) return 0;
  if (n < 0 || static_cast<size_t>(n) > room || buf == nullptr) return refuse("CH_read_blob_seg", n, room);
  return io.get(buf, static_cast<size_t>(n)) == 0 ? 0 : -1;
}

// --- date: the nine int32 calendar fields, in their order --------------

template <ByteMover Io>
int write_date(Io& io, const VK_DATE& d) {
  const int32_t f[9] = {d.tm_sec,  d.tm_min,  d.tm_hour, d.tm_mday, d.tm_mon,
                        d.tm_year, d.tm_wday, d.tm_yday, d.tm_isdst};
  return write_long_array(io, f, 9);
}
template <ByteMover Io>
int read_date(Io& io, VK_DATE* d) {
  int32_t f[9];
  if (read_long_array(io, f, 9) != 0) return -1;
  *d = VK_DATE{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
  return 0;
}

}  // namespace vak::native
