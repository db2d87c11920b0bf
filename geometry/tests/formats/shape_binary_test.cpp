// The binary shape form: the documented records byte for byte, the readers'
// refusals, round trips of every entity with and without z and m, and
// damaged records (every truncation refused, never read past the end).

#include <cmath>
#include <limits>

#include "form_fixtures.h"

using namespace vak::geometry;
using namespace vak::geometry::formtest;

namespace {

// Asks for the size, then writes into a buffer of exactly that size, so every test that uses it
// also checks that the two functions agree.
std::vector<unsigned char> toBinary(FgShape* s) {
  int size = 0;
  EXPECT_EQ(FgShapeGetBinarySize(s, &size), FG_SUCCESS);
  std::vector<unsigned char> out(static_cast<size_t>(size));
  // Starts at a value that no size can have, so a writer that leaves it alone is caught.
  int written = -1;
  EXPECT_EQ(FgShapeToBinary(s, size, &written, out.data()), FG_SUCCESS);
  EXPECT_EQ(written, size);
  return out;
}

// Always passes a real code variable, since the reader refuses a null one, and hands the code on
// only to callers that ask for it. The return code is not checked here, so refusals can be tested
// as well.
int fromBinary(const std::vector<unsigned char>& b, FgShape* s, int* code = nullptr) {
  int c = -1;
  const int rc = FgShapeFromBinary(b.data(), b.size(), &c, s);
  if (code) *code = c;
  return rc;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ShapeBinary, NilIsTheCodeAlone) {
  ShapePtr s = emptyShape();
  EXPECT_EQ(toBinary(s.get()), (Bytes{}.i32(0).b));
  // The target starts as a filled area, so the test also shows that reading a nil record empties
  // what was there.
  ShapePtr back = sample(Kind::Area, false, false);
  int code = -1;
  EXPECT_EQ(fromBinary(Bytes{}.i32(0).b, back.get(), &code), FG_SUCCESS);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(back->entity, FG_SHAPE_NIL);
}

TEST(ShapeBinary, DocumentedRecords) {
  // A point with z and m: code 11, x, y, z, m.
  ShapePtr p = sample(Kind::Point, true, true);
  // The z is 1.5 + 2.25 = 3.75, and m is 0 because this is the point at index 0.
  EXPECT_EQ(toBinary(p.get()), (Bytes{}.i32(11).pts({1.5, 2.25, 3.75, 0}).b));

  // A two-part line of 2 and 3 points: code 3, box, p 2, n 5, offsets 0 2.
  ShapePtr line = sample(Kind::MultiLine, false, false);
  const auto lb = toBinary(line.get());
  // The code takes 4 bytes, the box 32, the two counts 8, the two offsets 8 and the five points
  // 80, together 132.
  EXPECT_EQ(lb.size(), 132u);
  EXPECT_EQ(lb, (Bytes{}
                     .i32(3)
                     .pts({0, 0, 30, 25})
                     .i32(2)
                     .i32(5)
                     .i32(0)
                     .i32(2)
                     .pts({0, 0, 5, 0, 20, 20, 25, 25, 30, 20})
                     .b));

  // An area with one hole: p 2, n 10, offsets 0 5; the outer ring
  // clockwise, the hole counterclockwise (each ring reversed from its stored
  // order).
  ShapePtr area = sample(Kind::AreaWithHole, false, false);
  const auto ab = toBinary(area.get());
  EXPECT_EQ(ab, (Bytes{}
                     .i32(5)
                     .pts({0, 0, 10, 10})
                     .i32(2)
                     .i32(10)
                     .i32(0)
                     .i32(5)
                     .pts({0, 0, 0, 10, 10, 10, 10, 0, 0, 0, 2, 2, 4, 2, 4, 4, 2, 4, 2, 2})
                     .b));

  // A multipoint with m: code 28, box, n, points, m range, m values.
  ShapePtr mp = sample(Kind::MultiPoint, false, true);
  EXPECT_EQ(
      toBinary(mp.get()),
      (Bytes{}.i32(28).pts({1, 1, 4, 7}).i32(3).pts({1, 1, 4, 2, 3, 7}).pts({0, 20}).pts({0, 10, 20}).b));
}

TEST(ShapeBinary, SizesFollowTheRule) {
  struct Case {
    Kind kind;
    bool z, m;
    int size;
  };
  // A point takes 4 + 16 bytes and 8 more for each of z and m. A multipoint has a fixed 40 (code,
  // box, count), and a line or area 44 plus 4 for each part or ring. Each of z and m then adds a
  // 16-byte range and 8 bytes a point. The last row is 44 + 32 fixed, 8 for two rings and 32 for
  // each of 10 points.
  const Case cases[] = {
      {Kind::Point, false, false, 20},
      {Kind::Point, true, false, 28},
      {Kind::Point, false, true, 28},
      {Kind::Point, true, true, 36},
      {Kind::MultiPoint, false, false, 40 + 48},
      {Kind::MultiPoint, true, true, 72 + 96},
      {Kind::SimpleLine, false, false, 44 + 4 + 64},
      {Kind::SimpleLine, true, false, 60 + 4 + 96},
      {Kind::AreaWithHole, true, true, 76 + 8 + 32 * 10},
  };
  for (const Case& c : cases) {
    ShapePtr s = sample(c.kind, c.z, c.m);
    int size = 0;
    EXPECT_EQ(FgShapeGetBinarySize(s.get(), &size), FG_SUCCESS);
    EXPECT_EQ(size, c.size) << kindName(c.kind) << c.z << c.m;
  }
}

TEST(ShapeBinary, WriterChecksBeforeWriting) {
  ShapePtr s = sample(Kind::SimpleLine, false, false);
  // The filler byte makes any write visible, and 200 bytes are more than the record needs.
  std::vector<unsigned char> buf(200, 0xAB);
  int out = -7;
  // The record needs 44 + 4 + 64 = 112 bytes, so 111 is the largest size that must be refused.
  // Neither the count nor the buffer may change on refusal.
  EXPECT_EQ(FgShapeToBinary(s.get(), 111, &out, buf.data()), FG_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, -7);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(FgShapeToBinary(s.get(), 200, nullptr, buf.data()), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeToBinary(s.get(), 200, &out, nullptr), FG_NULL_POINTER);
  // A missing shape has its own error code, unlike the other null arguments.
  EXPECT_EQ(FgShapeToBinary(nullptr, 200, &out, buf.data()), FG_INVALID_SHAPE);
  // Both writers give the same bytes.
  std::vector<unsigned char> other(200, 0xAB);
  EXPECT_EQ(FgShapeToBinary(s.get(), 200, &out, buf.data()), FG_SUCCESS);
  EXPECT_EQ(FgShapeToBinaryByteOrder(s.get(), 200, &out, other.data()), FG_SUCCESS);
  // Compares all 200 bytes: the 112 of the record and the 88 after it, which must still match in
  // both buffers.
  EXPECT_EQ(buf, other);
}

TEST(ShapeBinary, RoundTripsEveryEntityWithAndWithoutZM) {
  for (Kind kind : kAllKinds) {
    // Bit 0 turns on z and bit 1 turns on m, so 0 to 3 covers neither, z alone, m alone and both.
    for (int zm = 0; zm < 4; ++zm) {
      const bool z = (zm & 1) != 0;
      const bool m = (zm & 2) != 0;
      SCOPED_TRACE(std::string(kindName(kind)) + (z ? " z" : "") + (m ? " m" : ""));
      ShapePtr s = sample(kind, z, m);
      const auto bytes = toBinary(s.get());
      ShapePtr back = emptyShape();
      int code = -1;
      ASSERT_EQ(fromBinary(bytes, back.get(), &code), FG_SUCCESS);
      expectSameShape(*s, *back);
      int32_t first = 0;
      // The code handed back must be the one at the head of the record, and memcpy reads it
      // without relying on alignment.
      std::memcpy(&first, bytes.data(), 4);
      EXPECT_EQ(code, first);
      // The same bytes from the trusted reader, for areas.
      if (s->entity & FG_SHAPE_AREA) {
        // A separate target keeps the result of the first reader from hiding a fault of this one.
        // The writer's own output must give the same shape by either route, but only this route
        // sets the flag.
        ShapePtr trusted = emptyShape();
        ASSERT_EQ(FgShapePolygonFromTrustedBinary(bytes.data(), bytes.size(), trusted.get()), FG_SUCCESS);
        expectSameShape(*s, *trusted);
        EXPECT_NE(trusted->flags & FG_FLAG_TRUSTED, 0);
      }
    }
  }
}

TEST(ShapeBinary, ReaderRefusals) {
  // Builds a line record with one part for each offset and n points that zigzag as (0, 0), (1, 1),
  // (2, 0), (3, 1). The points are all distinct and in range, so the offsets alone cause the
  // refusal. The zero box does no harm, as other tests here read records with the same box.
  const auto line = [](std::initializer_list<int64_t> offsets, int64_t n) {
    Bytes b;
    b.i32(3).pts({0, 0, 0, 0}).i32(static_cast<int64_t>(offsets.size())).i32(n);
    for (int64_t o : offsets) b.i32(o);
    for (int64_t i = 0; i < n; ++i) b.pts({static_cast<double>(i), static_cast<double>(i % 2)});
    return b.b;
  };
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int rc;
  };
  // The counts -1 and -2 are stored as 0xFFFFFFFF and 0xFFFFFFFE and must be refused as too large
  // for the buffer, not as negative. The point count 0x7fffffff times 16 bytes is 34359738352,
  // beyond 32 bits, so a size check that wrapped would let the record through. Offsets 0 and 3
  // with 4 points leave a last part of a single point.
  const Case cases[] = {
      {"a part of one point", line({0, 1}, 5), FG_INVALID_PART_OFFSET},
      {"a last part of one point", line({0, 3}, 4), FG_INVALID_PART_OFFSET},
      {"first offset not 0", line({1}, 4), FG_INVALID_PART_OFFSET},
      {"descending offsets", line({0, 3, 2}, 8), FG_INVALID_PART_OFFSET},
      {"no parts", Bytes{}.i32(3).pts({0, 0, 0, 0}).i32(0).i32(2).pts({0, 0, 1, 1}).b, FG_INVALID_PART_COUNT},
      {"no points", Bytes{}.i32(5).pts({0, 0, 0, 0}).i32(1).i32(0).i32(0).b, FG_TOO_FEW_POINTS},
      {"empty multipoint", Bytes{}.i32(8).pts({0, 0, 0, 0}).i32(0).b, FG_TOO_FEW_POINTS},
      {"unknown code", Bytes{}.i32(2).pts({0, 0}).b, FG_INVALID_ENTITY},
      {"NaN z", Bytes{}.i32(9).pts({1, 2, kNaN}).b, FG_COORD_OUT_OF_BOUNDS},
      {"NaN x", Bytes{}.i32(1).pts({kNaN, 2}).b, FG_COORD_OUT_OF_BOUNDS},
      {"negative x", Bytes{}.i32(1).pts({-1, 2}).b, FG_COORD_OUT_OF_BOUNDS},
      {"area ring of 3 points",
       Bytes{}.i32(5).pts({0, 0, 0, 0}).i32(1).i32(3).i32(0).pts({0, 0, 1, 1, 0, 0}).b, FG_TOO_FEW_POINTS},
      {"huge point count", Bytes{}.i32(3).pts({0, 0, 0, 0}).i32(1).i32(0x7fffffff).i32(0).pts({0, 0, 1, 1}).b,
       FG_BUFFER_TOO_SMALL},
      {"huge part count", Bytes{}.i32(3).pts({0, 0, 0, 0}).i32(-1).i32(2).i32(0).pts({0, 0, 1, 1}).b,
       FG_BUFFER_TOO_SMALL},
      {"huge multipoint", Bytes{}.i32(8).pts({0, 0, 0, 0}).i32(-2).pts({1, 1}).b, FG_BUFFER_TOO_SMALL},
      {"no code", Bytes{}.u8(0).u8(0).b, FG_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    ShapePtr s = emptyShape();
    // A start value that is no record code, so any write to it on a refusal shows.
    int code = -5;
    EXPECT_EQ(FgShapeFromBinary(c.bytes.data(), c.bytes.size(), &code, s.get()), c.rc) << c.what;
    EXPECT_EQ(code, -5) << c.what;  // set on success only
  }
  ShapePtr s = emptyShape();
  int code = 0;
  const auto nil = Bytes{}.i32(0).b;
  EXPECT_EQ(FgShapeFromBinary(nullptr, 4, &code, s.get()), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeFromBinary(nil.data(), 4, nullptr, s.get()), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeFromBinary(nil.data(), 4, &code, nullptr), FG_INVALID_SHAPE);
  // The nil record is valid, so the refusal comes from the read-only state alone.
  FgShapeSetReadOnly(s.get(), 1);
  EXPECT_EQ(FgShapeFromBinary(nil.data(), 4, &code, s.get()), FG_READ_ONLY);
  FgShapeSetReadOnly(s.get(), 0);
}

TEST(ShapeBinary, ReaderCases) {
  // Missing measures (NaN) read as -1.
  const auto measured = Bytes{}
                            .i32(23)
                            .pts({0, 0, 0, 0})
                            .i32(1)
                            .i32(2)
                            .i32(0)
                            .pts({1, 1, 2, 2})
                            .pts({kNaN, kNaN})
                            .pts({kNaN, kNaN})
                            .b;
  // The first NaN pair in the record is the m range and the second the measures of its two points.
  // NaN is accepted for m only; in x or z it is refused, as ReaderRefusals shows.
  ShapePtr s = emptyShape();
  ASSERT_EQ(fromBinary(measured, s.get()), FG_SUCCESS);
  // Must be fatal, since the next lines read through the pointer.
  ASSERT_NE(s->mvals, nullptr);
  EXPECT_EQ(s->mvals[0], -1);
  EXPECT_EQ(s->mvals[1], -1);

  // A line crossing itself reads as a line, a simple one as a simple line.
  ShapePtr crossing = sample(Kind::Line, false, false);
  // The same target is reused for the records that follow, so each read has to replace what the
  // one before left, here a line with measures.
  ASSERT_EQ(fromBinary(toBinary(crossing.get()), s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_LINE);

  // A multipoint of one point stays a multipoint; the alternative codes read.
  ASSERT_EQ(fromBinary(Bytes{}.i32(8).pts({0, 0, 0, 0}).i32(1).pts({3, 4}).b, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTIPOINT);
  // The code comes back as it stands in the record and is not mapped to the usual line code, while
  // the entity is worked out from the points.
  int code = 0;
  ASSERT_EQ(
      fromBinary(Bytes{}.i32(FG_BINARY_LINE_ALT).pts({0, 0, 0, 0}).i32(1).i32(2).i32(0).pts({1, 1, 2, 2}).b,
                 s.get(), &code),
      FG_SUCCESS);
  EXPECT_EQ(code, FG_BINARY_LINE_ALT);
  EXPECT_EQ(s->entity, FG_SHAPE_SIMPLE_LINE);

  // An area ring written counterclockwise and touching itself still reads as
  // the valid area (the rings are rebuilt).
  const auto loose = Bytes{}
                         .i32(FG_BINARY_AREA_ALT)
                         .pts({0, 0, 0, 0})
                         .i32(1)
                         .i32(5)
                         .i32(0)
                         .pts({0, 0, 10, 0, 10, 10, 0, 10, 0, 0})
                         .b;
  ASSERT_EQ(fromBinary(loose, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_AREA);
  double area = 0;
  EXPECT_EQ(FgShapeGetArea(s.get(), 0, &area), FG_SUCCESS);
  // The ring is a 10 by 10 square, and its area is positive although it was written in the
  // opposite direction to the writer's.
  EXPECT_DOUBLE_EQ(area, 100.0);
}

TEST(ShapeBinary, TrustedReaderJoinsHolesBySign) {
  // Rings outer, hole, outer, hole in the writer's form (outer clockwise).
  const auto bytes = Bytes{}
                         .i32(5)
                         .pts({0, 0, 0, 0})
                         .i32(4)
                         .i32(18)
                         .i32(0)
                         .i32(5)
                         .i32(9)
                         .i32(14)
                         .pts({0, 0, 0, 10, 10, 10, 10, 0, 0, 0})
                         .pts({2, 2, 4, 2, 4, 4, 2, 2})
                         .pts({20, 20, 20, 30, 30, 30, 30, 20, 20, 20})
                         .pts({22, 22, 24, 22, 24, 24, 22, 22})
                         .b;
  // The rings have 5, 4, 5 and 4 points, which gives the offsets 0, 5, 9, 14 and the total 18. The
  // first ring has a signed area of -100 and the second of +2, and the opposite sign is what makes
  // the second a hole of the ring before it.
  ShapePtr s = emptyShape();
  ASSERT_EQ(FgShapePolygonFromTrustedBinary(bytes.data(), bytes.size(), s.get()), FG_SUCCESS);
  EXPECT_EQ(s->entity, FG_SHAPE_MULTIAREA);
  // The extra entry is the separator between the two parts. Holes get none.
  EXPECT_EQ(s->num_points, 18 + 1);
  EXPECT_NE(s->flags & FG_FLAG_TRUSTED, 0);
  int32_t parts = 0;
  int32_t rings = 0;
  EXPECT_EQ(FgShapeGetNumParts(s.get(), &parts, &rings), FG_SUCCESS);
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(rings, 4);
  // Other codes are refused; a damaged area is refused, not trusted.
  const auto line = Bytes{}.i32(3).pts({0, 0, 0, 0}).i32(1).i32(2).i32(0).pts({1, 1, 2, 2}).b;
  EXPECT_EQ(FgShapePolygonFromTrustedBinary(line.data(), line.size(), s.get()), FG_INVALID_ENTITY);
  // The ring ends at (10, 0) and not at its start (0, 0). Any error code will do here, so the
  // check is only that the read does not succeed.
  const auto open = Bytes{}.i32(5).pts({0, 0, 0, 0}).i32(1).i32(4).i32(0).pts({0, 0, 0, 10, 10, 10, 10, 0}).b;
  EXPECT_NE(FgShapePolygonFromTrustedBinary(open.data(), open.size(), s.get()), FG_SUCCESS);
}

TEST(ShapeBinary, EveryTruncationIsRefused) {
  for (Kind kind : kAllKinds) {
    // Asking for both z and m gives the longest record of each kind, so the cuts fall in the
    // ranges and values of both as well as in the header and points.
    ShapePtr s = sample(kind, true, true);
    const auto bytes = toBinary(s.get());
    // Starts at 1 because an empty vector may give a null pointer, which is refused with a
    // different code. The result must be the same at every length, so the reader has to find the
    // shortage before it judges the content.
    for (size_t len = 1; len < bytes.size(); ++len) {
      // An exact-size copy, so that a read past its end shows under ASan.
      const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(len));
      ShapePtr back = emptyShape();
      int code = 0;
      EXPECT_EQ(FgShapeFromBinary(cut.data(), cut.size(), &code, back.get()), FG_BUFFER_TOO_SMALL)
          << kindName(kind) << " " << len;
    }
  }
}

TEST(ShapeBinary, CursorRoutines) {
  const unsigned char big[] = {0x00, 0x00, 0x01, 0x02};
  const unsigned char little[] = {0x02, 0x01, 0x00, 0x00};
  int32_t v = 0;
  const unsigned char* c = big;
  // The second argument picks the byte order, 0 for big-endian and 1 for little-endian, and the
  // third is how many values to read. Both arrays hold 258, and the cursor moves on by 4 bytes.
  FgGetInteger(&c, 0, 1, &v);
  EXPECT_EQ(v, 258);
  EXPECT_EQ(c, big + 4);
  c = little;
  FgGetInteger(&c, 1, 1, &v);
  EXPECT_EQ(v, 258);
  EXPECT_EQ(c, little + 4);
  // A count of zero reads nothing and leaves the cursor where it is.
  FgGetInteger(&c, 1, 0, &v);
  EXPECT_EQ(c, little + 4);

  // Doubles: each value reversed on its own.
  const double values[2] = {1.5, -2.25};
  unsigned char buf[16];
  unsigned char* w = buf;
  FgPutDouble(&w, 0, 2, values);
  EXPECT_EQ(w, buf + 16);
  EXPECT_EQ(buf[0], 0x3F);  // 1.5 big-endian: 3F F8 00 ...
  EXPECT_EQ(buf[1], 0xF8);
  double back[2] = {0, 0};
  const unsigned char* r = buf;
  FgGetDouble(&r, 0, 2, back);
  EXPECT_EQ(back[0], 1.5);
  EXPECT_EQ(back[1], -2.25);
  const int32_t ints[1] = {258};
  // The put calls move the cursor as well, so it is set back to the start before the buffer is
  // used again.
  w = buf;
  FgPutInteger(&w, 0, 1, ints);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), std::vector<unsigned char>(big, big + 4));
}

}  // namespace
