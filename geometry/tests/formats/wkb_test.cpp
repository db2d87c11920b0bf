// Well-known binary: the documented geometries byte for byte, the reader's
// byte orders and refusals, round trips of every entity, and damaged input
// (every truncation refused, never read past the end).

#include <cmath>

#include "form_fixtures.h"

using namespace vak::geometry;
using namespace vak::geometry::formtest;

namespace {

// Checks writing shapes to well-known binary and reading them back. The writer is used in two
// steps, first asking for the size and then filling a buffer of exactly that size, so each call of
// the helper also checks that the two steps agree. Expected output and hand-made input come from
// the same byte builder, one field per call, which keeps the layout readable. The tests go from
// exact bytes through sizes, round trips and byte orders to input that must be refused.
std::vector<unsigned char> toWkb(FgShape* s) {
  int size = 0;
  EXPECT_EQ(FgShapeGetWkbSize(s, &size), FG_SUCCESS);
  std::vector<unsigned char> out(static_cast<size_t>(size));
  int written = -1;
  EXPECT_EQ(FgShapeToWkb(s, size, &written, out.data()), FG_SUCCESS);
  EXPECT_EQ(written, size);
  return out;
}

// Passes the type through a local that starts at -1, so the caller's variable is overwritten even
// when the reader leaves its argument alone. A test that must see the argument untouched has to
// call FgShapeFromWkb itself.
int fromWkb(const std::vector<unsigned char>& b, FgShape* s, int* type = nullptr) {
  int t = -1;
  const int rc = FgShapeFromWkb(b.data(), b.size(), &t, s);
  if (type) *type = t;
  return rc;
}

Bytes le() { return Bytes{}; }

TEST(Wkb, DocumentedGeometries) {
  ShapePtr p = sample(Kind::Point, true, true);
  // The sample carries z and m, yet only x and y come out: 1 + 4 + 16 = 21 bytes.
  EXPECT_EQ(toWkb(p.get()), (le().u8(1).i32(1).pts({1.5, 2.25}).b));

  ShapePtr mp = sample(Kind::MultiPoint, false, false);
  const auto mpb = toWkb(mp.get());
  // The outer header takes 9 bytes (order, type, count) and each point is a full geometry of 21
  // bytes with its own header: 9 + 3 * 21 = 72.
  EXPECT_EQ(mpb.size(), 72u);
  EXPECT_EQ(mpb, (le().u8(1)
                      .i32(4)
                      .i32(3)
                      .u8(1)
                      .i32(1)
                      .pts({1, 1})
                      .u8(1)
                      .i32(1)
                      .pts({4, 2})
                      .u8(1)
                      .i32(1)
                      .pts({3, 7})
                      .b));

  ShapePtr line = sample(Kind::MultiLine, false, false);
  // Each member repeats byte order and type before its own point count. The separator that a shape
  // keeps between its parts does not reach the output.
  EXPECT_EQ(toWkb(line.get()), (le().u8(1)
                                    .i32(5)
                                    .i32(2)
                                    .u8(1)
                                    .i32(2)
                                    .i32(2)
                                    .pts({0, 0, 5, 0})
                                    .u8(1)
                                    .i32(2)
                                    .i32(3)
                                    .pts({20, 20, 25, 25, 30, 20})
                                    .b));

  // Rings come out reversed: the outer ring clockwise.
  ShapePtr area = sample(Kind::AreaWithHole, false, false);
  // The hole turns the other way, from (2, 2) to (4, 2) and up. The closing point is written too,
  // so a square counts 5 points.
  EXPECT_EQ(toWkb(area.get()), (le().u8(1)
                                    .i32(3)
                                    .i32(2)
                                    .i32(5)
                                    .pts({0, 0, 0, 10, 10, 10, 10, 0, 0, 0})
                                    .i32(5)
                                    .pts({2, 2, 4, 2, 4, 4, 2, 4, 2, 2})
                                    .b));

  ShapePtr multi = sample(Kind::MultiArea, false, false);
  // The order and type header is repeated for each polygon but not for each ring, which has a
  // point count alone. The triangular hole has to stay with the second polygon.
  EXPECT_EQ(toWkb(multi.get()), (le().u8(1)
                                     .i32(6)
                                     .i32(2)
                                     .u8(1)
                                     .i32(3)
                                     .i32(1)
                                     .i32(5)
                                     .pts({0, 0, 0, 12, 12, 12, 12, 0, 0, 0})
                                     .u8(1)
                                     .i32(3)
                                     .i32(2)
                                     .i32(5)
                                     .pts({20, 20, 20, 30, 30, 30, 30, 20, 20, 20})
                                     .i32(4)
                                     .pts({22, 22, 24, 24, 22, 24, 22, 22})
                                     .b));
}

TEST(Wkb, Sizes) {
  ShapePtr nil = emptyShape();
  int size = 0;
  EXPECT_EQ(FgShapeGetWkbSize(nil.get(), &size), FG_NIL_HAS_NO_WKB);
  std::vector<unsigned char> buf(64);
  // Room for 64 bytes makes no difference: a nil shape is refused for what it is, not for the size
  // of the buffer.
  EXPECT_EQ(FgShapeToWkb(nil.get(), 64, &size, buf.data()), FG_NIL_HAS_NO_WKB);
  ShapePtr line = sample(Kind::SimpleLine, false, false);
  EXPECT_EQ(FgShapeGetWkbSize(line.get(), &size), FG_SUCCESS);
  // A 9-byte header and four points of 16 bytes give 73. The limit of 72 below is one byte short,
  // and that refusal must leave the written count at -3.
  EXPECT_EQ(size, 73);
  int out = -3;
  EXPECT_EQ(FgShapeToWkb(line.get(), 72, &out, buf.data()), FG_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, -3);
  ShapePtr multi = sample(Kind::MultiArea, false, false);
  EXPECT_EQ(FgShapeGetWkbSize(multi.get(), &size), FG_SUCCESS);
  // The outer header, two polygon headers of 9, three ring counts of 4 and 5 + 5 + 4 = 14 points
  // of 16 bytes: 263 in all.
  EXPECT_EQ(size, 9 + 9 * 2 + 4 * 3 + 16 * 14);
}

TEST(Wkb, RoundTripsEveryEntity) {
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(kindName(kind));
    ShapePtr plain = sample(kind, false, false);
    ShapePtr back = emptyShape();
    int type = 0;
    ASSERT_EQ(fromWkb(toWkb(plain.get()), back.get(), &type), FG_SUCCESS);
    expectSameShape(*plain, *back);
    // z and m are never carried.
    ShapePtr full = sample(kind, true, true);
    // The target still holds the result of the first read, so this also checks that reading into a
    // filled shape replaces its contents.
    ASSERT_EQ(fromWkb(toWkb(full.get()), back.get()), FG_SUCCESS);
    EXPECT_EQ(back->zvals, nullptr);
    EXPECT_EQ(back->mvals, nullptr);
    expectSameShape(*plain, *back);
  }
}

TEST(Wkb, ByteOrders) {
  ShapePtr s = emptyShape();
  // "1" (49) reads like 1, "0" like 0.
  EXPECT_EQ(fromWkb(le().u8('1').i32(1).pts({3, 4}).b, s.get()), FG_SUCCESS);
  // Shapes store whole system units, here 1000 to one coordinate unit, so 3 is kept as 3000.
  EXPECT_EQ(s->points[0].x, 3000);
  Bytes big;
  big.order(true).u8('0').i32(1).pts({3, 4});
  EXPECT_EQ(fromWkb(big.b, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->points[0].y, 4000);
  int type = -9;
  const auto bad = le().u8(2).i32(1).pts({3, 4}).b;
  // Called directly because the -9 has to survive: a bad leading byte order is refused before a
  // type is reported.
  EXPECT_EQ(FgShapeFromWkb(bad.data(), bad.size(), &type, s.get()), FG_INVALID_BYTE_ORDER);
  EXPECT_EQ(type, -9);

  // A big-endian MultiLineString with little-endian members.
  Bytes mixed;
  // Every member states its own byte order, so the reader must switch per geometry and cannot
  // carry the outer order into the members.
  mixed.order(true).u8(0).i32(5).i32(2);
  mixed.order(false).u8(1).i32(2).i32(2).pts({0, 0, 1, 1});
  mixed.order(false).u8(1).i32(2).i32(2).pts({5, 5, 6, 7});
  ASSERT_EQ(fromWkb(mixed.b, s.get(), &type), FG_SUCCESS);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTISIMPLE_LINE);
  // Two points, one separator slot and two more points make 5, so index 4 is the last point, (6,
  // 7).
  EXPECT_EQ(s->num_points, 5);
  EXPECT_EQ(s->points[4].y, 7000);
}

TEST(Wkb, ReaderCases) {
  // The type column is what the out argument must hold afterwards. All these inputs start with a
  // valid byte order, so the type is reported even when the rest is refused.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int rc;
    int type;
  };
  // The huge counts would wrap a size held in 32 bits: 0x10000000 points of 16 bytes come to 2^32,
  // which wraps to 0. A count of -1 must also end as a buffer that is too small, not as a bad part
  // count.
  const Case cases[] = {
      {"ring of 3 points", le().u8(1).i32(3).i32(1).i32(3).pts({0, 0, 1, 1, 0, 0}).b, FG_TOO_FEW_POINTS, 3},
      {"MultiPolygon of none", le().u8(1).i32(6).i32(0).b, FG_INVALID_PART_COUNT, 6},
      {"Polygon of no rings", le().u8(1).i32(3).i32(0).b, FG_INVALID_PART_COUNT, 3},
      {"second member a line string",
       le().u8(1)
           .i32(6)
           .i32(2)
           .u8(1)
           .i32(3)
           .i32(1)
           .i32(4)
           .pts({0, 0, 1, 0, 1, 1, 0, 0})
           .u8(1)
           .i32(2)
           .i32(2)
           .pts({5, 5, 6, 6})
           .b,
       FG_INVALID_ENTITY, 6},
      {"line string of 1 point", le().u8(1).i32(2).i32(1).pts({0, 0}).b, FG_TOO_FEW_POINTS, 2},
      {"MultiLineString of none", le().u8(1).i32(5).i32(0).b, FG_INVALID_PART_COUNT, 5},
      {"multipoint of none", le().u8(1).i32(4).i32(0).b, FG_TOO_FEW_POINTS, 4},
      {"member not a point", le().u8(1).i32(4).i32(1).u8(1).i32(2).pts({0, 0}).b, FG_INVALID_ENTITY, 4},
      {"member byte order", le().u8(1).i32(4).i32(1).u8(7).i32(1).pts({0, 0}).b, FG_INVALID_BYTE_ORDER, 4},
      {"z type", le().u8(1).i32(1001).pts({0, 0, 0}).b, FG_INVALID_ENTITY, 1001},
      {"GeometryCollection", le().u8(1).i32(7).i32(0).b, FG_INVALID_ENTITY, 7},
      {"empty point (NaN)", le().u8(1).i32(1).pts({std::nan(""), std::nan("")}).b, FG_COORD_OUT_OF_BOUNDS, 1},
      {"open ring", le().u8(1).i32(3).i32(1).i32(4).pts({0, 0, 1, 0, 1, 1, 0, 1}).b, FG_RING_NOT_CLOSED, 3},
      {"huge point count", le().u8(1).i32(2).i32(0x7fffffff).pts({0, 0, 1, 1}).b, FG_BUFFER_TOO_SMALL, 2},
      {"huge member count", le().u8(1).i32(6).i32(-1).u8(1).i32(3).b, FG_BUFFER_TOO_SMALL, 6},
      {"huge ring count", le().u8(1).i32(3).i32(-1).i32(4).b, FG_BUFFER_TOO_SMALL, 3},
      {"huge multipoint", le().u8(1).i32(4).i32(0x10000000).b, FG_BUFFER_TOO_SMALL, 4},
  };
  for (const Case& c : cases) {
    ShapePtr s = emptyShape();
    int type = -1;
    EXPECT_EQ(fromWkb(c.bytes, s.get(), &type), c.rc) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
  }
  // A MultiPoint of one member is a point; of three a multipoint.
  ShapePtr s = emptyShape();
  ASSERT_EQ(fromWkb(le().u8(1).i32(4).i32(1).u8(1).i32(1).pts({1, 2}).b, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_POINT);
  // A crossing line string reads as a line; a counterclockwise polygon with
  // its hole written first still reads as the valid area.
  ASSERT_EQ(fromWkb(le().u8(1).i32(2).i32(4).pts({0, 0, 10, 10, 10, 0, 0, 10}).b, s.get()), FG_SUCCESS);
  // The first and the last segment cross at (5, 5), which rules out a simple line.
  EXPECT_EQ(s->entity, FG_SHAPE_LINE);
  ASSERT_EQ(fromWkb(le().u8(1)
                        .i32(3)
                        .i32(2)
                        .i32(5)
                        .pts({2, 2, 4, 2, 4, 4, 2, 4, 2, 2})
                        .i32(5)
                        .pts({0, 0, 10, 0, 10, 10, 0, 10, 0, 0})
                        .b,
                    s.get()),
            FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_AREA);
  double area = 0;
  EXPECT_EQ(FgShapeGetArea(s.get(), 0, &area), FG_SUCCESS);
  // The outer 10 * 10 less the 2 * 2 hole, in squared coordinate units.
  EXPECT_DOUBLE_EQ(area, 96.0);
  int type = 0;
  EXPECT_EQ(FgShapeFromWkb(nullptr, 0, &type, s.get()), FG_NULL_POINTER);
}

TEST(Wkb, EveryTruncationIsRefused) {
  for (Kind kind : kAllKinds) {
    ShapePtr s = sample(kind, false, false);
    const auto bytes = toWkb(s.get());
    // Length 0 is left out because an empty vector may hand over a null pointer, which gets a
    // different return code.
    for (size_t len = 1; len < bytes.size(); ++len) {
      // The copy ends exactly at the cut, so the bytes that were removed do not lie behind it for
      // the reader to find.
      const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(len));
      ShapePtr back = emptyShape();
      int type = 0;
      EXPECT_EQ(FgShapeFromWkb(cut.data(), cut.size(), &type, back.get()), FG_BUFFER_TOO_SMALL)
          << kindName(kind) << " " << len;
    }
  }
}

}  // namespace
