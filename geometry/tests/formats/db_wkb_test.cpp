// Agreement with PostGIS: our well-known binary of every entity type goes
// through ST_GeomFromWKB; its text must be the expected geometry, its
// ST_AsBinary our own bytes, and those bytes must read back into the shape.

#include <string>

#include "form_fixtures.h"
#include "testing/pg.h"

using namespace vak::geometry;
using namespace vak::geometry::formtest;

namespace {

// Two lowercase digits for each byte, high half first. The case matters, since the result is
// compared as a string with what PostgreSQL's encode returns.
std::string hex(const std::vector<unsigned char>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reverses hex and takes either case. A trailing single digit is ignored, and std::stoi throws if
// a pair does not start with a hex digit.
std::vector<unsigned char> unhex(const std::string& s) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

class DbWkb : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to stand first, because the lines below dereference the facts about the database.
    VAK_REQUIRE_DATABASE();
    const auto facts = vak::testing::pg_facts();
    // A fatal failure in SetUp keeps the test body from running, so the tests can count on an open
    // session.
    ASSERT_TRUE(session_.connect(vak::testing::odbc_connection_string(
        *facts, facts->user, vak::testing::pg_password(*facts, facts->user))))
        << session_.error();
  }
  // GoogleTest makes a new fixture for each test, so each has its own connection. The tests check
  // every result of scalar before dereferencing it and print error() when it is empty.
  vak::testing::OdbcSession session_;
};

TEST_F(DbWkb, PostgisAgreesForEveryEntity) {
  struct Case {
    Kind kind;
    const char* text;
  };
  // The expected outer rings run clockwise and the holes counterclockwise, the reverse of how
  // sample lists them, because the writer turns each ring round. Area is given as 0 0, 10 0, 10 10
  // and comes out as 0 0, 0 10, 10 10.
  const Case cases[] = {
      {Kind::Point, "POINT(1.5 2.25)"},
      {Kind::MultiPoint, "MULTIPOINT((1 1),(4 2),(3 7))"},
      {Kind::SimpleLine, "LINESTRING(0 0,5 5,9 4,12 8)"},
      {Kind::Line, "LINESTRING(0 0,10 10,10 0,0 10)"},
      {Kind::MultiLine, "MULTILINESTRING((0 0,5 0),(20 20,25 25,30 20))"},
      {Kind::Area, "POLYGON((0 0,0 10,10 10,10 0,0 0))"},
      {Kind::AreaWithHole, "POLYGON((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))"},
      {Kind::MultiArea,
       "MULTIPOLYGON(((0 0,0 12,12 12,12 0,0 0)),((20 20,20 30,30 30,30 20,20 20),(22 22,24 24,22 24,22 "
       "22)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kindName(c.kind));
    ShapePtr s = sample(c.kind, false, false);
    int size = 0;
    // The size is asked for first so that the buffer fits exactly, and the whole vector can then
    // be sent as the geometry.
    ASSERT_EQ(FgShapeGetWkbSize(s.get(), &size), FG_SUCCESS);
    std::vector<unsigned char> wkb(static_cast<size_t>(size));
    int written = 0;
    ASSERT_EQ(FgShapeToWkb(s.get(), size, &written, wkb.data()), FG_SUCCESS);
    // The bytes travel as a hex literal of our own making.
    const std::string geom = "ST_GeomFromWKB(decode('" + hex(wkb) + "', 'hex'))";
    const auto text = session_.scalar("SELECT ST_AsText(" + geom + ")");
    ASSERT_TRUE(text) << session_.error();
    EXPECT_EQ(*text, c.text);
    // The cast turns the boolean into 1 or 0, which reads the same as text whatever the driver
    // does with booleans. The line that crosses itself passes too, since PostGIS counts such a
    // line as valid though not simple.
    const auto valid = session_.scalar("SELECT ST_IsValid(" + geom + ")::int");
    ASSERT_TRUE(valid) << session_.error();
    EXPECT_EQ(*valid, "1");
    // NDR asks for little-endian output whatever the server's own order is, so the strings can
    // match only if our writer is little-endian too.
    const auto binary = session_.scalar("SELECT encode(ST_AsBinary(" + geom + ", 'NDR'), 'hex')");
    ASSERT_TRUE(binary) << session_.error();
    EXPECT_EQ(*binary, hex(wkb));
    ShapePtr back = emptyShape();
    int type = 0;
    const auto bytes = unhex(*binary);
    ASSERT_EQ(FgShapeFromWkb(bytes.data(), bytes.size(), &type, back.get()), FG_SUCCESS);
    expectSameShape(*s, *back);
    // PostGIS's big-endian form reads back to the same shape.
    const auto xdr = session_.scalar("SELECT encode(ST_AsBinary(" + geom + ", 'XDR'), 'hex')");
    ASSERT_TRUE(xdr) << session_.error();
    const auto big = unhex(*xdr);
    ASSERT_EQ(FgShapeFromWkb(big.data(), big.size(), &type, back.get()), FG_SUCCESS);
    expectSameShape(*s, *back);
  }
}

TEST_F(DbWkb, PostgisGeometriesRead) {
  // Geometries made by PostGIS from text, in its own ring order, read as
  // valid shapes with the area and length PostGIS measures.
  const char* texts[] = {
      "POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))",
      "MULTIPOLYGON(((0 0,5 0,5 5,0 5,0 0)),((10 10,15 10,15 15,10 15,10 10)))",
      "MULTILINESTRING((1 1,2 2),(3 3,4 5))",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    // The text is put between single quotes as it stands, so the entries above must not contain a
    // quote.
    const std::string geom = std::string("ST_GeomFromText('") + t + "')";
    const auto binary = session_.scalar("SELECT encode(ST_AsBinary(" + geom + "), 'hex')");
    ASSERT_TRUE(binary) << session_.error();
    // PostGIS gives lines an area of 0 and polygons a length of 0, so the sum is whichever measure
    // applies. The first polygon gives 100 - 4 = 96, and the lines give the roots of 2 and 5,
    // together 3.650282.
    const auto measures =
        session_.scalar("SELECT round((ST_Area(" + geom + ") + ST_Length(" + geom + "))::numeric, 6)");
    ASSERT_TRUE(measures) << session_.error();
    ShapePtr s = emptyShape();
    int type = 0;
    const auto bytes = unhex(*binary);
    ASSERT_EQ(FgShapeFromWkb(bytes.data(), bytes.size(), &type, s.get()), FG_SUCCESS);
    double area = 0;
    double length = 0;
    ASSERT_EQ(FgShapeGetArea(s.get(), 0, &area), FG_SUCCESS);
    // For an area the length stays 0, to match the zero that ST_Length gives for polygons.
    if ((s->entity & FG_SHAPE_AREA) == 0) {
      ASSERT_EQ(FgShapeGetLength(s.get(), 0, &length), FG_SUCCESS);
    }
    // The tolerance covers the rounding to six decimals done in the query.
    EXPECT_NEAR(area + length, std::stod(*measures), 1e-6);
  }
}

}  // namespace
