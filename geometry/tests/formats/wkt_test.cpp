// The text form: the documented texts written and read, the length limit,
// and round trips of every entity with and without z and m.

#include <cmath>
#include <cstring>

#include "form_fixtures.h"

using namespace vak::geometry;
using namespace vak::geometry::formtest;

namespace {

// Checks the text form of shapes in both directions. Writing goes through this one helper, which
// asks for a type code (0 lets the shape decide) and expects success unless the caller takes the
// return code. Reading is checked with a table of texts against return code, entity and reported
// type code, and the round trips join both sides by reading back what was written. Texts use
// coordinate units while shapes store thousandths of them, so stored numbers are larger by 1000.
std::string toText(const FgShape* s, int code = 0, int* rc = nullptr) {
  std::vector<char> buf(4096, '\x7f');
  const int r = FgShapeToText(s, code, static_cast<unsigned>(buf.size()), buf.data());
  if (rc) {
    *rc = r;
  } else {
    EXPECT_EQ(r, FG_SUCCESS);
  }
  return buf.data();
}

TEST(Wkt, WrittenTexts) {
  ShapePtr nil = emptyShape();
  int rc = 0;
  toText(nil.get(), 0, &rc);
  // A nil shape has no type of its own, so code 0 fails, while an explicit code names one, as 16
  // does for POLYGON. Codes come in blocks of four per geometry type, from 4 for POINT to 24 for
  // MULTIPOLYGON, so 3 and 28 lie just outside.
  EXPECT_EQ(rc, FG_NO_SQL_TYPE);
  EXPECT_EQ(toText(nil.get(), 16), "POLYGON EMPTY");
  toText(nil.get(), 3, &rc);
  EXPECT_EQ(rc, FG_INVALID_GEOMETRY_TYPE);
  toText(nil.get(), 28, &rc);
  EXPECT_EQ(rc, FG_INVALID_GEOMETRY_TYPE);

  ShapePtr p = emptyShape();
  const double xy[] = {1, 2};
  ASSERT_EQ(FgShapeGeneratePoint(1, xy, nullptr, nullptr, p.get()), FG_SUCCESS);
  EXPECT_EQ(toText(p.get()), "POINT ( 1.00000000 2.00000000)");
  // The items follow the shape's arrays, not the code.
  EXPECT_EQ(toText(p.get(), 6), "POINT Z ( 1.00000000 2.00000000)");

  ShapePtr line = emptyShape();
  const double lxy[] = {0, 0, 5, 5};
  const int32_t zero = 0;
  ASSERT_EQ(FgShapeGenerateSimpleLine(2, 1, &zero, lxy, nullptr, nullptr, line.get()), FG_SUCCESS);
  EXPECT_EQ(toText(line.get()), "LINESTRING ( 0.00000000 0.00000000, 5.00000000 5.00000000)");

  ShapePtr area = sample(Kind::AreaWithHole, false, false);
  // Rings are written in their stored direction, the outer one counterclockwise, unlike in the
  // binary form, which reverses them.
  EXPECT_EQ(toText(area.get()),
            "POLYGON (( 0.00000000 0.00000000, 10.00000000 0.00000000, 10.00000000 10.00000000, 0.00000000 "
            "10.00000000, 0.00000000 0.00000000),( 2.00000000 2.00000000, 2.00000000 4.00000000, 4.00000000 "
            "4.00000000, 4.00000000 2.00000000, 2.00000000 2.00000000))");
  ShapePtr multi = sample(Kind::MultiArea, false, false);
  const std::string mt = toText(multi.get());
  EXPECT_EQ(mt.substr(0, 16), "MULTIPOLYGON (((");
  // Two closing brackets before the comma mark the end of a polygon; between the rings of one
  // polygon there is just one.
  EXPECT_NE(mt.find(")),(("), std::string::npos);
  EXPECT_EQ(mt.substr(mt.size() - 3), ")))");

  ShapePtr zm = sample(Kind::Point, true, true);
  // The values stand in the order x, y, z, m.
  EXPECT_EQ(toText(zm.get()), "POINT ZM ( 1.50000000 2.25000000 3.75000000 0.00000000)");
  ShapePtr ml = sample(Kind::MultiLine, false, true);
  // With m alone the third number is the measure, so only the M tag tells it from a z.
  EXPECT_EQ(
      toText(ml.get()),
      "MULTILINESTRING M (( 0.00000000 0.00000000 0.00000000, 5.00000000 0.00000000 10.00000000),( "
      "20.00000000 20.00000000 20.00000000, 25.00000000 25.00000000 30.00000000, 30.00000000 20.00000000 "
      "40.00000000))");

  // Area codes need an area.
  toText(line.get(), 16, &rc);
  EXPECT_EQ(rc, FG_INVALID_ENTITY);
}

TEST(Wkt, LengthLimit) {
  ShapePtr area = sample(Kind::MultiArea, true, true);
  const std::string full = toText(area.get());
  int estimate = 0;
  ASSERT_EQ(FgShapeGetTextSize(area.get(), &estimate), FG_SUCCESS);
  // The estimate must cover the terminating zero as well, so a buffer of that size is always
  // enough for this shape.
  EXPECT_GE(static_cast<size_t>(estimate), full.size() + 1);
  // Every limit below the text's length refuses it and writes inside it.
  for (unsigned maxlen = 0; maxlen <= full.size(); ++maxlen) {
    // The marker bytes make any write at or beyond the limit visible, and the spare 8 bytes also
    // catch one beyond the text's own length. A limit equal to the length still fails, as the
    // terminating zero has no room.
    std::vector<char> buf(full.size() + 8, '\x7f');
    EXPECT_EQ(FgShapeToText(area.get(), 0, maxlen, buf.data()), FG_TEXT_TOO_LONG) << maxlen;
    for (size_t i = maxlen; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x7f') << maxlen;
    // With a limit of 0 nothing may be written, so there is no string to look at. Otherwise a cut
    // text must be terminated and be a prefix of the full one.
    if (maxlen > 0) {
      EXPECT_EQ(std::string(buf.data()), full.substr(0, std::strlen(buf.data())));
    }
  }
  std::vector<char> buf(full.size() + 1);
  EXPECT_EQ(FgShapeToText(area.get(), 0, static_cast<unsigned>(buf.size()), buf.data()), FG_SUCCESS);
  EXPECT_EQ(std::string(buf.data()), full);

  ShapePtr nil = emptyShape();
  char small[8];
  // POLYGON EMPTY needs 13 characters and the terminating zero, more than the 8 given.
  EXPECT_EQ(FgShapeToText(nil.get(), 16, sizeof small, small), FG_TEXT_TOO_LONG);

  ShapePtr line = emptyShape();
  std::vector<double> xy;
  std::vector<int32_t> offsets{0};
  // The points lie on a parabola, so the line never crosses itself and passes as a simple line.
  for (int i = 0; i < 10; ++i) {
    xy.push_back(i);
    xy.push_back(i * i);
  }
  ASSERT_EQ(FgShapeGenerateSimpleLine(10, 1, offsets.data(), xy.data(), nullptr, nullptr, line.get()),
            FG_SUCCESS);
  ASSERT_EQ(FgShapeGetTextSize(line.get(), &estimate), FG_SUCCESS);
  // An estimate, not the length: in the format above these ten points take 248 characters.
  EXPECT_EQ(estimate, 540);
}

TEST(Wkt, ReadTexts) {
  // expected is the type code asked for, with 0 accepting any type. entity counts on success only,
  // and code is what the out argument must hold afterwards.
  struct Case {
    const char* text;
    int expected;
    int rc;
    int16_t entity;
    int code;
  };
  // A requested code matches by its block of four: 4 and 5 both accept a POINT ZM, whose code is
  // 7, while 12 belongs to LINESTRING. Signs and nan are read as numbers and then refused as
  // coordinates, whereas an exponent is a syntax error.
  const Case cases[] = {
      {"point ( 1 2 )", 0, FG_SUCCESS, FG_SHAPE_POINT, 4},
      {"POINT(1 2)", 0, FG_SUCCESS, FG_SHAPE_POINT, 4},
      {"POINT EMPTY", 0, FG_SUCCESS, FG_SHAPE_NIL, 4},
      {"point empty", 0, FG_SUCCESS, FG_SHAPE_NIL, 4},
      {"POINT EMPTY ", 0, FG_TEXT_SYNTAX, 0, -1},
      {"POINT (1 2, 3 4)", 0, FG_TOO_MANY_PARTS, 0, -1},
      {"POINT ((1 2))", 0, FG_TOO_MANY_PARTS, 0, -1},
      {"MULTIPOINT ((1 2), (3 4))", 0, FG_TEXT_SYNTAX, 0, -1},
      {"MULTIPOINT (1 2, 3 4)", 0, FG_SUCCESS, FG_SHAPE_MULTIPOINT, 8},
      {"POLYGON ((0 0, 10 0, 10 10, 0 0)", 0, FG_UNBALANCED_PARENTHESES, 0, -1},
      {"POINT Z (1 2)", 0, FG_TEXT_SYNTAX, 0, 6},
      {"POINT (1 2 3)", 0, FG_TEXT_SYNTAX, 0, 4},
      {"LINESTRING (1 2, 3 4) x", 0, FG_TEXT_SYNTAX, 0, 12},
      {"POINT (1e5 2)", 0, FG_TEXT_SYNTAX, 0, 4},
      {"POINT ZM (1 2 3 4)", 4, FG_SUCCESS, FG_SHAPE_POINT, 7},
      {"POINT ZM (1 2 3 4)", 12, FG_WRONG_SQL_TYPE, 0, 7},
      {"POINT ZM (1 2 3 4)", 5, FG_SUCCESS, FG_SHAPE_POINT, 7},
      {"LINESTRING (0 0, 10 10, 10 0, 0 10)", 0, FG_SUCCESS, FG_SHAPE_LINE, 12},
      {"LINESTRING (1 2, 3 4)", 0, FG_SUCCESS, FG_SHAPE_SIMPLE_LINE, 12},
      {"MULTILINESTRING ((0 0, 1 1), (5 5, 6 7))", 0, FG_SUCCESS, FG_SHAPE_MULTISIMPLE_LINE, 20},
      {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 2))", 0, FG_SUCCESS, FG_SHAPE_AREA, 16},
      {"MULTIPOLYGON (((0 0, 10 0, 10 10, 0 0)), ((20 20, 30 20, 30 30, 20 20)))", 0, FG_SUCCESS,
       FG_SHAPE_MULTIAREA, 24},
      {"MULTIPOLYGON ((0 0, 10 0, 10 10, 0 0))", 0, FG_TEXT_SYNTAX, 0, -1},
      {"CIRCLE (1 2)", 0, FG_INVALID_GEOMETRY_TYPE, 0, -1},
      {"", 0, FG_INVALID_GEOMETRY_TYPE, 0, -1},
      {"POINT", 0, FG_TEXT_SYNTAX, 0, -1},
      {"POINT (1-2 3)", 0, FG_TEXT_SYNTAX, 0, 4},
      {"POINT (1.2.3 4)", 0, FG_TEXT_SYNTAX, 0, 4},
      {"POINT (+1 -2)", 0, FG_COORD_OUT_OF_BOUNDS, 0, 4},
      {"POINT (-1 2)", 0, FG_COORD_OUT_OF_BOUNDS, 0, 4},
      {"POINT (nan 2)", 0, FG_COORD_OUT_OF_BOUNDS, 0, 4},
      {"LINESTRING (1 2,)", 0, FG_TEXT_SYNTAX, 0, 12},
      {"LINESTRING (1 2 3 4)", 0, FG_TEXT_SYNTAX, 0, 12},
      {"POLYGON ((0 0, 10 0, 10 10, 0 0) (1 1, 2 1, 2 2, 1 1))", 0, FG_TEXT_SYNTAX, 0, 16},
      {"MULTILINESTRING ((1 2, 3 4)) ((5 6, 7 8))", 0, FG_TEXT_SYNTAX, 0, 20},
  };
  // The out code is set once the header scan has succeeded (-1: untouched).
  for (const Case& c : cases) {
    ShapePtr s = emptyShape();
    // Not a type code, so the -1 cases show that a text refused early leaves the argument alone.
    int code = -1;
    EXPECT_EQ(FgShapeFromText(c.expected, c.text, &code, s.get()), c.rc) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    if (c.rc == FG_SUCCESS) {
      EXPECT_EQ(s->entity, c.entity) << c.text;
    }
  }
  ShapePtr s = emptyShape();
  int code = 0;
  EXPECT_EQ(FgShapeFromText(0, "POINT (1 2)", &code, s.get()), FG_SUCCESS);
  EXPECT_EQ(s->points[0].x, 1000);
  EXPECT_EQ(s->points[0].y, 2000);
  EXPECT_EQ(FgShapeFromText(0, nullptr, &code, s.get()), FG_NULL_POINTER);
  EXPECT_EQ(FgShapeFromText(0, "POINT (1 2)", nullptr, s.get()), FG_NULL_POINTER);
}

// Rings that start where another ring passes are read as the text writes
// them: one area of the area its coordinates give.
TEST(Wkt, PolygonsWithRingsStartingAtSharedPoints) {
  // In the first case the three holes take 0.5 + 0.5 + 1 from 36, which leaves 34. In the second
  // they take 6 + 9 + 9 + 18 from 1080, which leaves 1038.
  const struct {
    const char* text;
    double area;
  } cases[] = {
      {"POLYGON((2 0,6 0,6 6,0 6,0 0,2 0),(3 2,3 3,2 2,3 2),(4 2,3 3,4 3,4 2),(2 0,2 1,2 2,1 2,2 0))", 34},
      {"POLYGON((0 6,0 30,36 30,36 0,0 0,0 6),(24 18,20 22,20 19,24 18),(24 9,24 12,30 6,24 9),"
       "(18 15,24 12,18 12,18 15),(24 18,30 18,24 12,24 18))",
       1038},
  };
  for (const auto& c : cases) {
    ShapePtr s = emptyShape();
    int code = 0;
    ASSERT_EQ(FgShapeFromText(0, c.text, &code, s.get()), FG_SUCCESS) << c.text;
    EXPECT_EQ(s->entity, FG_SHAPE_AREA) << c.text;
    // The field holds squared system units, so the factor is 1000 * 1000 and an area of 34 is
    // stored as 34000000.
    EXPECT_DOUBLE_EQ(s->area, c.area * 1e6) << c.text;  // system units of a thousandth
  }
}

TEST(Wkt, RoundTripsEveryEntityWithAndWithoutZM) {
  for (Kind kind : kAllKinds) {
    // Bit 0 selects z and bit 1 selects m, so the four values cover each combination.
    for (int zm = 0; zm < 4; ++zm) {
      const bool z = (zm & 1) != 0;
      const bool m = (zm & 2) != 0;
      SCOPED_TRACE(std::string(kindName(kind)) + (z ? " z" : "") + (m ? " m" : ""));
      ShapePtr s = sample(kind, z, m);
      const std::string text = toText(s.get());
      ShapePtr back = emptyShape();
      int code = 0;
      ASSERT_EQ(FgShapeFromText(0, text.c_str(), &code, back.get()), FG_SUCCESS) << text;
      expectSameShape(*s, *back);
    }
  }
}

TEST(Wkt, MissingMeasuresRoundTrip) {
  ShapePtr s = emptyShape();
  const double xy[] = {1, 1, 2, 2};
  // NaN stands for a missing measure. It is stored as -1, written as nan and has to come back as
  // -1, although nan is refused as a coordinate.
  const double m[] = {std::nan(""), 5};
  const int32_t zero = 0;
  ASSERT_EQ(FgShapeGenerateSimpleLine(2, 1, &zero, xy, nullptr, m, s.get()), FG_SUCCESS);
  const std::string text = toText(s.get());
  EXPECT_EQ(text, "LINESTRING M ( 1.00000000 1.00000000 nan, 2.00000000 2.00000000 5.00000000)");
  ShapePtr back = emptyShape();
  int code = 0;
  ASSERT_EQ(FgShapeFromText(0, text.c_str(), &code, back.get()), FG_SUCCESS);
  expectSameShape(*s, *back);
  EXPECT_EQ(back->mvals[0], -1);
}

}  // namespace
