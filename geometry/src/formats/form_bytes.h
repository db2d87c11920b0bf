// Bounded byte cursors under the binary and well-known-binary forms (not
// exported). The reader never moves past the end of its buffer: every read
// first checks that its bytes are there, and counts read from outside are
// checked against the bytes left before anything is sized by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/shape.h"
#include "geometry/shape_binary.h"

namespace vak::geometry::detail {

class ByteReader {
 public:
  static constexpr size_t kMaxCount = 2147483647;

  ByteReader(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}

  size_t remaining() const { return size_ - pos_; }
  // True when `count` values of `bytes` bytes each are left (no overflow).
  bool holds(uint64_t count, uint64_t bytes) const { return bytes == 0 || count <= remaining() / bytes; }
  bool skip(size_t bytes) {
    if (bytes > remaining()) return false;
    pos_ += bytes;
    return true;
  }
  bool byte(uint8_t& out) {
    if (remaining() < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool int32(int flag, int32_t& out) { return ints(flag, 1, &out); }
  bool uint32(int flag, uint32_t& out) {
    int32_t v = 0;
    if (!ints(flag, 1, &v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }
  bool ints(int flag, size_t count, int32_t* out) {
    if (count > kMaxCount || !holds(count, 4)) return false;
    const unsigned char* p = data_ + pos_;
    FgGetInteger(&p, flag, static_cast<int32_t>(count), out);
    pos_ += 4 * count;
    return true;
  }
  bool doubles(int flag, size_t count, double* out) {
    if (count > kMaxCount || !holds(count, 8)) return false;
    const unsigned char* p = data_ + pos_;
    FgGetDouble(&p, flag, static_cast<int32_t>(count), out);
    pos_ += 8 * count;
    return true;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Writes into a buffer whose size the caller has checked against the
// record's size beforehand.
class ByteWriter {
 public:
  explicit ByteWriter(void* data) : p_(static_cast<unsigned char*>(data)) {}
  void byte(uint8_t v) { *p_++ = v; }
  void int32(int32_t v) { FgPutInteger(&p_, 1, 1, &v); }
  void ints(const int32_t* v, size_t count) { FgPutInteger(&p_, 1, static_cast<int32_t>(count), v); }
  void doubles(const double* v, size_t count) { FgPutDouble(&p_, 1, static_cast<int32_t>(count), v); }
  void dbl(double v) { FgPutDouble(&p_, 1, 1, &v); }

 private:
  unsigned char* p_;
};

// A shape in plane units, as the exchange forms write it. Linear shapes
// (lines and areas) come as rings: ring j holds the points
// ringBegin(j) .. ringEnd(j) - 1, part i the rings partBegin(i) ..
// partEnd(i) - 1; a part of a line is one ring. Point shapes have one part
// and ring per point.
struct PlaneShape {
  int32_t entity = 0;
  int32_t parts = 0;
  int32_t rings = 0;
  int32_t points = 0;
  std::vector<int32_t> partOffsets;  // first ring of each part
  std::vector<int32_t> ringOffsets;  // first point of each ring
  std::vector<double> xy, z, m;

  size_t ringBegin(int32_t j) const { return static_cast<size_t>(ringOffsets[static_cast<size_t>(j)]); }
  size_t ringEnd(int32_t j) const {
    return j + 1 < rings ? static_cast<size_t>(ringOffsets[static_cast<size_t>(j) + 1])
                         : static_cast<size_t>(points);
  }
  int32_t partBegin(int32_t i) const { return partOffsets[static_cast<size_t>(i)]; }
  int32_t partEnd(int32_t i) const { return i + 1 < parts ? partOffsets[static_cast<size_t>(i) + 1] : rings; }
};

// Fills `out` from a shape (order 1 stored, 2 area rings reversed); z and m
// only when asked and present. The accessors' failures are returned, -2018
// when memory runs out.
int planeShapeOf(const FgShape* s, int32_t order, bool wantZ, bool wantM, PlaneShape& out);

// Plane pairs (x, y) into system points under the shape's reference; -2021.
int planePairsToSystem(const FgShape* s, const double* xy, size_t count, POINT* out);
// Plane z values into system units: a NaN is out of range (-2021).
int planeZToSystem(const FgShape* s, const double* z, size_t count, int32_t* out);
// Plane measures into system units: a NaN is a missing measure (-1).
int planeMToSystem(const FgShape* s, const double* m, size_t count, int32_t* out);

}  // namespace vak::geometry::detail
