// The spatial SQL functions of the extension on the real server: the shape
// constructors and reader, the envelope test through a GiST index, the
// envelope, measure and kind readers, and ST_NumPoints on spatial columns.
#include <gtest/gtest.h>

#include <string>

#include "testing/pg.h"

using vak::testing::OdbcSession;

namespace {

// A session of the administrative user with the server's search path.
void connect(OdbcSession& s) {
  ASSERT_TRUE(s.connect_as_admin()) << s.error();
  ASSERT_TRUE(s.exec("SET search_path = \"$user\", public, vakext, informix")) << s.error();
}

std::string str(const std::optional<std::string>& v) { return v ? *v : "<null>"; }

}  // namespace

TEST(SpatialFunctions, ConstructorsTakeWellKnownBinaryOfTheirKind) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  struct Case {
    const char* constructor;
    const char* wkt;       // input shape
    const char* expected;  // text of the stored geometry, or "22023" for a refusal
  };
  const Case cases[] = {
      {"VK_PointFromVak", "POINT(1 2)", "POINT(1 2)"},
      {"VK_PointFromVak", "POINT ZM (1 2 3 4)", "POINT ZM (1 2 3 4)"},
      {"VK_LineFromVak", "LINESTRING M (0 0 1,1 1 NaN)", "LINESTRING M (0 0 1,1 1 NaN)"},
      {"VK_LineFromVak", "LINESTRING Z (0 0 1,1 1 2)", "LINESTRING Z (0 0 1,1 1 2)"},
      {"VK_PolyFromVak", "POLYGON((0 0,9 0,9 9,0 0),(1 1,2 1,2 2,1 1))",
       "POLYGON((0 0,9 0,9 9,0 0),(1 1,2 1,2 2,1 1))"},
      {"VK_MPointFromVak", "POINT(5 6)", "MULTIPOINT((5 6))"},
      {"VK_MLineFromVak", "LINESTRING(0 0,1 1)", "MULTILINESTRING((0 0,1 1))"},
      {"VK_MPolyFromVak", "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))",
       "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))"},
      {"VK_GeomFromVak", "MULTILINESTRING((0 0,1 1),(2 2,3 3))", "MULTILINESTRING((0 0,1 1),(2 2,3 3))"},
      {"VK_PointFromVak", "LINESTRING(0 0,1 1)", "22023"},
      {"VK_PolyFromVak", "MULTIPOLYGON(((0 0,1 0,1 1,0 0)))", "22023"},
      {"VK_MLineFromVak", "POINT(1 1)", "22023"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.constructor) + " " + c.wkt);
    // The value crosses as binary both ways, as it does from the server.
    const std::string sql = std::string("SELECT ST_AsText(ST_GeomFromWKB(VK_AsVak(") + c.constructor +
                            "(ST_AsBinary(ST_GeomFromText('" + c.wkt +
                            "'), 'NDR'), 'text', 7)))) || ' ' || " + "ST_SRID(" + c.constructor +
                            "(ST_AsBinary(ST_GeomFromText('" + c.wkt + "'), 'NDR'), NULL, 7))";
    const auto got = s.scalar(sql);
    if (std::string(c.expected) == "22023") {
      EXPECT_FALSE(got);
      EXPECT_EQ(s.sqlstate(), "22023");
    } else {
      EXPECT_EQ(str(got), std::string(c.expected) + " 7");
    }
  }
  // A NULL shape is a NULL geometry, whatever the annotation text.
  EXPECT_EQ(s.scalar("SELECT VK_LineFromVak(NULL, 'label', 3) IS NULL"), "1");
}

TEST(SpatialFunctions, EnvelopeTestUsesTheGistIndex) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  ASSERT_TRUE(s.exec("DROP TABLE IF EXISTS envtest27")) << s.error();
  ASSERT_TRUE(s.exec("CREATE TABLE envtest27 (id integer, shape st_polygon)")) << s.error();
  ASSERT_TRUE(
      s.exec("INSERT INTO envtest27 SELECT i, VK_PolyFromVak(VK_AsVak(ST_MakeEnvelope(i % 100, i / 100, "
             "i % 100 + 0.5, i / 100 + 0.5)), NULL, 0) FROM generate_series(0, 9999) i"))
      << s.error();
  ASSERT_TRUE(s.exec("CREATE INDEX envtest27_sx ON envtest27 USING GIST (shape)")) << s.error();
  ASSERT_TRUE(s.exec("ANALYZE envtest27")) << s.error();
  // The search shape arrives as binary through the constructor, as the
  // stream's execute binds it.
  const std::string search =
      "VK_GeomFromVak(ST_AsBinary(ST_MakeEnvelope(10.2, 20.2, 12.7, 21.7), 'NDR'), NULL, 0)";
  const auto plan = s.query("EXPLAIN SELECT id FROM envtest27 WHERE VK_EnvelopesIntersect(envtest27.shape, " +
                            search + ")");
  ASSERT_TRUE(plan) << s.error();
  std::string text;
  for (const auto& line : *plan) text += str(line) + "\n";
  EXPECT_NE(text.find("envtest27_sx"), std::string::npos) << text;
  EXPECT_EQ(text.find("Seq Scan"), std::string::npos) << text;
  // With the search shape as a parameter of a generic plan (a prepared
  // statement run many times), the index still serves.
  ASSERT_TRUE(s.exec("SET plan_cache_mode = force_generic_plan")) << s.error();
  ASSERT_TRUE(
      s.exec("PREPARE envq27(bytea) AS SELECT id FROM envtest27 WHERE "
             "VK_EnvelopesIntersect(envtest27.shape, VK_GeomFromVak($1, NULL, 0))"))
      << s.error();
  const auto generic = s.query("EXPLAIN EXECUTE envq27(ST_AsBinary(ST_MakeEnvelope(1, 1, 2, 2), 'NDR'))");
  ASSERT_TRUE(generic) << s.error();
  text.clear();
  for (const auto& line : *generic) text += str(line) + "\n";
  EXPECT_NE(text.find("envtest27_sx"), std::string::npos) << text;
  EXPECT_NE(text.find("$1"), std::string::npos) << text;
  ASSERT_TRUE(s.exec("DEALLOCATE envq27")) << s.error();
  // Squares at x 10, 11, 12 and y 20, 21 meet the box.
  EXPECT_EQ(s.scalar("SELECT count(*) FROM envtest27 WHERE VK_EnvelopesIntersect(shape, " + search + ")"),
            "6");
  EXPECT_TRUE(s.exec("DROP TABLE envtest27")) << s.error();
}

TEST(SpatialFunctions, ReadersOfEnvelopeMeasuresKindAndPoints) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  struct Case {
    const char* expr;
    const char* expected;
  };
  const char* area = "'POLYGON((0 0,4 0,4 3,0 3,0 0),(1 1,2 1,2 2,1 1))'::geometry";
  const char* line = "'LINESTRING ZM (1 2 3 NaN,4 6 -1 7,4 7 5 2)'::geometry";
  const Case cases[] = {
      {"VK_Xmin(%a)||','||VK_Ymin(%a)||','||VK_Xmax(%a)||','||VK_Ymax(%a)", "0,0,4,3"},
      {"VK_Zmin(%l)||','||VK_Zmax(%l)||','||VK_Mmin(%l)||','||VK_Mmax(%l)", "-1,5,2,7"},
      {"VK_Zmin(%a)||','||VK_Zmax(%a)||','||coalesce(VK_Mmin(%a)::text, 'none')", "0,0,none"},
      {"VK_Area(%a)||','||VK_Length(%a)", "11.5,17.414213562373096"},
      {"VK_Area(%l)||','||VK_Length(%l)", "0,6"},  // plane length: z does not count
      {"VK_VakEntity(%a)||','||VK_VakEntity(%l)||','||VK_VakEntity('MULTIPOINT(1 1,2 2)')||','||"
       "VK_VakEntity('LINESTRING(0 0,2 2,2 0,0 2)')||','||VK_VakEntity('MULTIPOLYGON(((0 0,1 0,1 1,0 0)))')",
       "8,4,257,2,264"},
      // The column types count every point; a plain geometry keeps PostGIS's answer.
      {"ST_NumPoints(%a::st_polygon)||','||ST_NumPoints(%a::st_geometry)||','||"
       "ST_NumPoints('MULTIPOINT(1 1,2 2)'::st_multipoint)||','||coalesce(ST_NumPoints(%a)::text, 'null')",
       "9,9,2,null"},
      {"VK_ToNumber(' 42.5 ')||','||VK_Anno_Text('\\x0103616263')||','||coalesce(VK_Anno_Text('\\x0100'), "
       "'none')",
       "42.5,abc,none"},
  };
  for (const Case& c : cases) {
    std::string expr = c.expr;
    for (size_t at; (at = expr.find("%a")) != std::string::npos;) expr.replace(at, 2, area);
    for (size_t at; (at = expr.find("%l")) != std::string::npos;) expr.replace(at, 2, line);
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(str(s.scalar("SELECT " + expr)), c.expected) << s.error();
  }
  EXPECT_FALSE(s.scalar("SELECT VK_ToNumber('12x')"));
  EXPECT_EQ(s.sqlstate(), "22P02");
}

// The catalog reports a plain geometry column with the server's kind check
// as a column of the st_ domain the check stands for; any other check, or
// none, leaves it geometry.
TEST(SpatialFunctions, CatalogNamesTheDomainOfAKindCheckedGeometryColumn) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  ASSERT_TRUE(s.exec("DROP SCHEMA IF EXISTS pgext_kinds CASCADE; CREATE SCHEMA pgext_kinds")) << s.error();
  struct Case {
    const char* column;  // the column's definition
    const char* type;    // the extended type syscolumns gives it
  };
  const Case cases[] = {
      {"geometry CHECK (geometrytype(c) IN ('POINT', 'POINTM'))", "st_point"},
      {"geometry CHECK (public.geometrytype(c) IN ('MULTIPOLYGONM', 'MULTISURFACE', 'MULTIPOLYGON', "
       "'MULTISURFACEM'))",
       "st_multisurface"},
      {"geometry CHECK (geometrytype(c) IN ('LINESTRING', 'LINESTRINGM', 'CIRCULARSTRING', "
       "'CIRCULARSTRINGM', "
       "'COMPOUNDCURVE', 'COMPOUNDCURVEM'))",
       "st_curve"},
      {"geometry CHECK (geometrytype(c) = 'POINT')", "geometry"},  // no M variant
      {"geometry CHECK (geometrytype(c) IN ('POINT', 'POINTM', 'LINESTRING'))", "geometry"},
      {"geometry CHECK (ST_GeometryType(c) IN ('ST_Point'))", "geometry"},
      {"geometry CHECK (geometrytype(c) IN ('POINT', 'POINTM') AND k > 0)", "geometry"},  // two columns
      {"geometry", "geometry"},
      {"st_polygon", "st_polygon"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    std::string table = "t";
    table += std::to_string(++n);
    ASSERT_TRUE(s.exec("CREATE TABLE pgext_kinds." + table + " (k integer, c " + c.column + ")"))
        << s.error();
    EXPECT_EQ(str(s.scalar("SELECT typ.name FROM informix.systables tab, informix.syscolumns col, "
                           "informix.sysxtdtypes typ WHERE tab.owner = 'pgext_kinds' AND tab.tabname = '" +
                           table +
                           "' AND col.tabid = tab.tabid AND col.colname = 'c' AND typ.extended_id = "
                           "col.extended_id")),
              c.type)
        << s.error();
  }
  // In the server's sessions ST_NumPoints counts every point of a plain
  // geometry too; with PostGIS first it keeps PostGIS's answer.
  const std::string area = "'POLYGON((0 0,4 0,4 3,0 3,0 0),(1 1,2 1,2 2,1 1))'::geometry";
  EXPECT_EQ(str(s.scalar("SELECT coalesce(ST_NumPoints(" + area + ")::text, 'null')")), "null");
  ASSERT_TRUE(s.exec("SET search_path = vakext, informix, \"$user\", public")) << s.error();
  EXPECT_EQ(str(s.scalar("SELECT ST_NumPoints(" + area + ")")), "9");
  EXPECT_TRUE(s.exec("DROP SCHEMA pgext_kinds CASCADE")) << s.error();
}

// The grid form byte for byte: the header, counts, zigzag differences from
// point to point, a ring's turned mark, and the values given back unchanged.
TEST(SpatialFunctions, TheGridFormOfAShape) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  struct Case {
    const char* wkt;
    const char* origin;
    const char* units;
    const char* expected;  // hex of the grid form; "same" for the well-known binary back
  };
  const Case cases[] = {
      // (0,0) -> 0,0; (1.5,-1) -> 2,-1: differences 2 (4) and -1 (1).
      {"LINESTRING(0 0,1.5 -1)", "0", "1",
       "0202000000"
       "02"
       "0000"
       "0401"},
      // At origin -10 with 10 units: floor(100.5), floor(101.0...) -> 100 (200), 101 (202).
      {"POINT(0 0.05)", "-10", "10",
       "0201000000"
       "c801"
       "ca01"},
      // Both rings run the other way round than kept (the outer one
      // clockwise, the island counterclockwise): each marked, 4 << 1 | 1.
      {"POLYGON((0 0,0 4,4 0,0 0),(1 1,2 1,1 2,1 1))", "0", "1",
       "0203000000"
       "02"
       "09"
       "0000"
       "0008"
       "0807"
       "0700"
       "09"
       "0202"
       "0200"
       "0102"
       "0001"},
      // Kept as they are: not marked.
      {"POLYGON((0 0,4 0,0 4,0 0))", "0", "1",
       "0203000000"
       "01"
       "08"
       "0000"
       "0800"
       "0708"
       "0007"},
      // A multipoint: a count of members, each a pair.
      {"MULTIPOINT((1 1),(0 3))", "0", "1",
       "0204000000"
       "02"
       "0202"
       "0104"},
      {"MULTILINESTRING((0 0,1 0),(1 1,1 2))", "0", "1",
       "0205000000"
       "02"
       "02"
       "0000"
       "0200"
       "02"
       "0002"
       "0002"},
      // The lowest system value: a difference of -2^31.
      {"POINT(-2147483648.5 0)", "0", "1",
       "0201000000"
       "ffffffff0f"
       "00"},
      {"LINESTRING EMPTY", "0", "1",
       "0202000000"
       "00"},
      {"POINT Z (1 2 3)", "0", "1", "same"},
      {"LINESTRING M (0 0 1,1 1 2)", "0", "1", "same"},
      {"POINT EMPTY", "0", "1", "same"},
      {"GEOMETRYCOLLECTION(POINT(1 1))", "0", "1", "same"},
      {"POINT(2147483647.5 0)", "0", "1", "same"},  // beyond the int32 range
      {"POINT(1 NaN)", "0", "1", "same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wkt);
    const auto got = s.scalar(
        std::string(
            "SELECT CASE WHEN g = w THEN 'same' ELSE encode(g, 'hex') END FROM (SELECT w, vk_grid_form(w, ") +
        c.origin + ", " + c.origin + ", " + c.units + ") g FROM (SELECT ST_AsBinary(ST_GeomFromText('" +
        c.wkt + "'), 'NDR') w) a) b");
    ASSERT_TRUE(got) << s.error();
    EXPECT_EQ(*got, c.expected);
  }
}
