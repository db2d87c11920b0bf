// Shapes and byte helpers for the tests of the exchange forms (binary,
// well-known binary, text).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/shape_binary.h"
#include "geometry/wkb.h"
#include "geometry/wkt.h"

namespace vak::geometry::formtest {

// A reference with false origins 0 and 1000 units for x/y, z and m, so that
// plane values with three decimals convert exactly.
inline CoordRefPtr testRef() {
  // EXPECT is used here and in the other helpers that return a value, because the ASSERT macros
  // return from a void function only. The raw handle goes to the CoordRefPtr at the return, so
  // callers never free it by hand.
  FgCoordRef* raw = nullptr;
  EXPECT_EQ(FgCoordRefCreate(&raw), FG_SUCCESS);
  // With origin 0 and 1000 units, a plane x of 1.5 is held as 1500 and 2.25 as 2250, so no
  // rounding can blur a comparison.
  EXPECT_EQ(FgCoordRefSetXY(raw, 0, 0, 1000), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefSetZ(raw, 0, 1000), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefSetM(raw, 0, 1000), FG_SUCCESS);
  return CoordRefPtr(raw);
}

// Each call builds a fresh reference with the same values. A shape read back into one of these
// therefore has the same grid as the sample it came from, which lets expectSameShape compare
// stored coordinates directly.
inline ShapePtr emptyShape() {
  CoordRefPtr ref = testRef();
  return makeShape(ref.get());
}

// The enumerator's value is the index into kindName's table, so both must keep one order. A new
// kind also needs an entry in kAllKinds and a case in sample, whose second switch treats unlisted
// kinds as areas.
enum class Kind { Point, MultiPoint, SimpleLine, Line, MultiLine, Area, AreaWithHole, MultiArea };

inline const char* kindName(Kind k) {
  static const char* names[] = {"Point",     "MultiPoint", "SimpleLine",   "Line",
                                "MultiLine", "Area",       "AreaWithHole", "MultiArea"};
  return names[static_cast<int>(k)];
}

// The loops over every entity run on this list, so a kind left out of it is silently not tested.
inline constexpr Kind kAllKinds[] = {Kind::Point,     Kind::MultiPoint, Kind::SimpleLine,   Kind::Line,
                                     Kind::MultiLine, Kind::Area,       Kind::AreaWithHole, Kind::MultiArea};

// A shape of each kind in plane units (the first part of a multipart area
// is the largest, as ring ordering writes it), z = x + y and m = 10 * index when asked.
inline ShapePtr sample(Kind kind, bool z, bool m) {
  ShapePtr s = emptyShape();
  std::vector<double> xy;
  std::vector<int32_t> offsets{0};
  switch (kind) {
    case Kind::Point:
      xy = {1.5, 2.25};
      break;
    case Kind::MultiPoint:
      xy = {1, 1, 4, 2, 3, 7};
      break;
    case Kind::SimpleLine:
      xy = {0, 0, 5, 5, 9, 4, 12, 8};
      break;
    case Kind::Line:
      // The first side, (0, 0) to (10, 10), and the last, (10, 0) to (0, 10), meet at (5, 5). That
      // is why this kind goes through the line generator and not the simple line one.
      xy = {0, 0, 10, 10, 10, 0, 0, 10};
      break;  // crosses itself
    case Kind::MultiLine:
      xy = {0, 0, 5, 0, 20, 20, 25, 25, 30, 20};
      // The second part starts at point 2, which is (20, 20), so the parts have 2 and 3 points.
      offsets = {0, 2};
      break;
    case Kind::Area:
      xy = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
      break;
    case Kind::AreaWithHole:
      // The hole follows its outer ring within the same part and has no offset of its own. The
      // outer ring runs counterclockwise and the hole clockwise, and each repeats its first point
      // to close.
      xy = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 2, 2, 2, 4, 4, 4, 4, 2, 2, 2};
      break;
    case Kind::MultiArea:
      xy = {0,  0,  12, 0,  12, 12, 0,  12, 0,  0,  20, 20, 30, 20,
            30, 30, 20, 30, 20, 20, 22, 22, 22, 24, 24, 24, 22, 22};
      offsets = {0, 10};
      break;
  }
  const int32_t n = static_cast<int32_t>(xy.size() / 2);
  std::vector<double> zs;
  std::vector<double> ms;
  for (int32_t i = 0; i < n; ++i) {
    zs.push_back(xy[2 * static_cast<size_t>(i)] + xy[2 * static_cast<size_t>(i) + 1]);
    ms.push_back(10.0 * i);
  }
  // Rings close at the same z and measure.
  if (kind == Kind::Area || kind == Kind::AreaWithHole || kind == Kind::MultiArea) {
    // With 10 * index the two ends of a five-point ring would get 0 and 40. Taking x instead gives
    // both ends one value, as x + y already does for z.
    for (int32_t i = 0; i < n; ++i) ms[static_cast<size_t>(i)] = xy[2 * static_cast<size_t>(i)];
  }
  // A null array tells the generator that the shape has no z or no m, so the values computed above
  // are simply left unused.
  const double* zp = z ? zs.data() : nullptr;
  const double* mp = m ? ms.data() : nullptr;
  const auto parts = static_cast<int32_t>(offsets.size());
  int rc = FG_SUCCESS;
  switch (kind) {
    case Kind::Point:
    case Kind::MultiPoint:
      rc = FgShapeGeneratePoint(n, xy.data(), zp, mp, s.get());
      break;
    case Kind::SimpleLine:
    case Kind::MultiLine:
      rc = FgShapeGenerateSimpleLine(n, parts, offsets.data(), xy.data(), zp, mp, s.get());
      break;
    case Kind::Line:
      rc = FgShapeGenerateLine(n, parts, offsets.data(), xy.data(), zp, mp, s.get());
      break;
    default:
      rc = FgShapeGeneratePolygon(n, parts, offsets.data(), xy.data(), zp, mp, s.get());
      break;
  }
  // A failed build is reported here but the shape is still returned, so further failures in the
  // caller may only be its consequences.
  EXPECT_EQ(rc, FG_SUCCESS) << kindName(kind);
  return s;
}

// Same entity, points, z and measures.
inline void expectSameShape(const FgShape& a, const FgShape& b, bool compareZM = true) {
  EXPECT_EQ(a.entity, b.entity);
  // The loops index both shapes up to this count, so a mismatch must stop the helper. ASSERT
  // leaves only this function, and the calling test carries on.
  ASSERT_EQ(a.num_points, b.num_points);
  for (int32_t i = 0; i < a.num_points; ++i) {
    EXPECT_EQ(a.points[i].x, b.points[i].x) << i;
    EXPECT_EQ(a.points[i].y, b.points[i].y) << i;
  }
  if (!compareZM) return;
  // Both shapes must have z or both lack it, and likewise m. Otherwise the loop below could read
  // through a null array of b.
  ASSERT_EQ(a.zvals != nullptr, b.zvals != nullptr);
  ASSERT_EQ(a.mvals != nullptr, b.mvals != nullptr);
  for (int32_t i = 0; i < a.num_points; ++i) {
    if (a.points[i].x == -1) continue;  // separators carry nothing
    if (a.zvals) {
      EXPECT_EQ(a.zvals[i], b.zvals[i]) << i;
    }
    if (a.mvals) {
      EXPECT_EQ(a.mvals[i], b.mvals[i]) << i;
    }
  }
}

// Little-endian (or big-endian) byte builder.
struct Bytes {
  // Calls chain because each returns the builder itself. Taking .b at the end of a chain with auto
  // copies the vector before the temporary builder dies, whereas a reference to it would dangle.
  std::vector<unsigned char> b;
  // Affects only the values appended after it is set, so one record can mix both orders.
  bool big = false;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // The wide parameter accepts signed and unsigned 32-bit values alike and keeps the low 32 bits,
  // so -1 becomes FF FF FF FF. The value 258 gives 02 01 00 00, or 00 00 01 02 when big is set.
  Bytes& i32(int64_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(u >> (8 * (big ? 3 - k : k))));
    return *this;
  }
  Bytes& f64(double v) {
    uint64_t u;
    // Copying the bits keeps NaN and every other value exact, and the shifts below make the byte
    // order independent of the host.
    std::memcpy(&u, &v, sizeof u);
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<unsigned char>(u >> (8 * (big ? 7 - k : k))));
    return *this;
  }
  Bytes& pts(std::initializer_list<double> v) {
    for (double d : v) f64(d);
    return *this;
  }
  // Switches the order without appending anything, so an order marker has to be added with u8.
  Bytes& order(bool bigEndian) {
    big = bigEndian;
    return *this;
  }
};

}  // namespace vak::geometry::formtest
