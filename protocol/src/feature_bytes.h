// Bounded byte cursors of the feature codec. A reader never looks at a byte
// at or beyond its end, a writer never stores one there; both turn sticky
// "failed" on the first refusal, so a sequence of steps needs one check.
// Raw numbers are little-endian whatever the host.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/varlong.h"

namespace vak::feature {

// Moves through a byte range one value at a time, reading with one cursor and writing with the
// other. A step either completes and advances or fails and leaves the position where it was, so
// callers can chain steps and ask ok() at the end. Signed integers and doubles pass through
// unsigned integers of the same width. The wrapping helpers undo each other, which lets
// differences be coded and restored without overflow.
class ByteReader {
 public:
  ByteReader(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}

  bool ok() const { return ok_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* position() const { return p_; }

  bool varlong(int32_t& value) {
    value = 0;
    if (!ok_) return false;
    // The decoder returns the number of bytes used; zero means it found no complete value.
    const size_t used = vak::varlong::decode({p_, remaining()}, value);
    if (used == 0) return ok_ = false;
    p_ += used;
    return true;
  }
  // The encoded lengths vary, so each value has to be decoded to find the next. The loop ends at
  // the first failure, which keeps an oversized count from running on.
  bool skipVarlongs(size_t count) {
    int32_t ignored = 0;
    for (size_t i = 0; i < count && ok_; ++i) varlong(ignored);
    return ok_;
  }
  bool skip(size_t n) {
    // Comparing n with the bytes left avoids forming a pointer beyond the end.
    if (!ok_ || n > remaining()) return ok_ = false;
    p_ += n;
    return true;
  }
  bool bytes(void* out, size_t n) {
    if (!ok_ || n > remaining()) return ok_ = false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }
  bool u16(uint16_t& v) { return little(v); }
  bool u32(uint32_t& v) { return little(v); }
  bool u64(uint64_t& v) { return little(v); }
  bool i16(int16_t& v) {
    uint16_t u = 0;
    const bool r = u16(u);
    v = static_cast<int16_t>(u);
    return r;
  }
  bool i32(int32_t& v) {
    uint32_t u = 0;
    const bool r = u32(u);
    v = static_cast<int32_t>(u);
    return r;
  }
  bool f64(double& v) {
    uint64_t u = 0;
    const bool r = u64(u);
    v = std::bit_cast<double>(u);
    return r;
  }

 private:
  template <typename U>
  bool little(U& v) {
    v = 0;
    if (!ok_ || sizeof(U) > remaining()) return ok_ = false;
    // Byte i supplies bits 8*i and up: 34 12 read as 16 bits gives 0x34, then 0x1234.
    for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(U{p_[i]} << (8 * i));
    p_ += sizeof(U);
    return true;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

// Writes into [begin, end).
class ByteWriter {
 public:
  ByteWriter(uint8_t* begin, uint8_t* end) : begin_(begin), p_(begin), end_(end) {}

  bool ok() const { return ok_; }
  size_t written() const { return static_cast<size_t>(p_ - begin_); }

  void varlong(int32_t v) {
    if (!ok_) return;
    const size_t used = vak::varlong::encode(v, {p_, static_cast<size_t>(end_ - p_)});
    if (used == 0) ok_ = false;
    // After a refusal used is zero, so the position stays.
    p_ += used;
  }
  void bytes(const void* data, size_t n) {
    if (!ok_ || n > static_cast<size_t>(end_ - p_)) {
      ok_ = false;
      return;
    }
    // An empty run may come with a null pointer, which memcpy must not be given.
    if (n > 0) std::memcpy(p_, data, n);
    p_ += n;
  }
  void i16(int16_t v) { little(static_cast<uint16_t>(v)); }
  void i32(int32_t v) { little(static_cast<uint32_t>(v)); }
  void f64(double v) { little(std::bit_cast<uint64_t>(v)); }

 private:
  template <typename U>
  void little(U v) {
    // The whole width must fit, so a number is not left half written.
    if (!ok_ || sizeof(U) > static_cast<size_t>(end_ - p_)) {
      ok_ = false;
      return;
    }
    for (size_t i = 0; i < sizeof(U); ++i) p_[i] = static_cast<uint8_t>(v >> (8 * i));
    p_ += sizeof(U);
  }

  uint8_t* begin_;
  uint8_t* p_;
  uint8_t* end_;
  bool ok_ = true;
};

// Wrapping int32 arithmetic for difference coding.
inline int32_t wrapSub(int32_t a, int32_t b) {
  // Unsigned subtraction wraps by definition where signed overflow would be undefined: INT32_MIN
  // minus 1 gives INT32_MAX, and wrapAdd of 1 brings it back.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace vak::feature
