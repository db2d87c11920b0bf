// Areas stored through the shape store are valid to PostGIS and the same
// point set as the shapes they came from, also where a ring of the shape
// touches itself at a point: the results of the set operations on the random
// polygon pairs of the geometry library's comparison with an independent
// library (its seeds and pair generator) and on the pairs that comparison
// keeps as fixed cases, and hand cases of rings touching themselves. Each
// row is read back: with its companion value as the stored form byte for
// byte, without it as the same area once verified.

#include <geos_c.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbcore/shape_store.h"
#include "geometry/set_operations.h"
#include "protocol/compressed_feature.h"
#include "svrsys/status.h"
#include "testing/shape_store_fixtures.h"

namespace {

using namespace dbcore_test;
using namespace shape_store_test;
using Ring = std::vector<POINT>;

// --- The pairs --------------------------------------------------------------------

struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  Geos() {
    GEOSContext_setNoticeHandler_r(h, nullptr);
    GEOSContext_setErrorHandler_r(h, nullptr);
  }
  ~Geos() {
    GEOSWKTReader_destroy_r(h, reader);
    GEOS_finish_r(h);
  }
  Geos(const Geos&) = delete;
  Geos& operator=(const Geos&) = delete;
  // A polygon valid there with an area.
  bool valid(const std::string& wkt) {
    GEOSGeometry* g = GEOSWKTReader_read_r(h, reader, wkt.c_str());
    if (g == nullptr) return false;
    double area = 0;
    const bool ok = GEOSisValid_r(h, g) == 1 && GEOSArea_r(h, g, &area) == 1 && area > 0;
    GEOSGeom_destroy_r(h, g);
    return ok;
  }
};

std::string wktPolygon(const std::vector<Ring>& rings) {
  std::string s = "POLYGON(";
  for (size_t i = 0; i < rings.size(); ++i) {
    s += i ? ",(" : "(";
    for (size_t k = 0; k < rings[i].size(); ++k) {
      if (k > 0) s += ",";
      s += std::to_string(rings[i][k].x);
      s += " ";
      s += std::to_string(rings[i][k].y);
    }
    s += ")";
  }
  return s + ")";
}

vak::geometry::ShapePtr areaOf(const std::vector<Ring>& rings) {
  auto s = vak::geometry::makeShape();
  Ring points;
  for (const Ring& r : rings) points.insert(points.end(), r.begin(), r.end());
  EXPECT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(points.size()), 0, 0), FG_SUCCESS);
  std::copy(points.begin(), points.end(), s->points);
  s->num_points = static_cast<int32_t>(points.size());
  s->entity = FG_SHAPE_AREA;
  return s;
}

// The comparison's generator: star-shaped rings on a small grid, with or
// without an island, valid to both libraries.
Ring starRing(std::mt19937& rng, double cx, double cy, double rmin, double rmax, bool ccw) {
  std::uniform_real_distribution<double> angle(0.0, 2 * M_PI), radius(rmin, rmax);
  std::uniform_int_distribution<int> count(3, 12);
  std::vector<double> a(static_cast<size_t>(count(rng)));
  for (double& v : a) v = angle(rng);
  std::sort(a.begin(), a.end());
  Ring r;
  for (double t : a) {
    const double rad = radius(rng);
    const POINT p{static_cast<int32_t>(std::lround(cx + rad * std::cos(t))),
                  static_cast<int32_t>(std::lround(cy + rad * std::sin(t)))};
    if (r.empty() || r.back().x != p.x || r.back().y != p.y) r.push_back(p);
  }
  if (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
  r.push_back(r.front());
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

bool randomPolygon(std::mt19937& rng, Geos& g, bool island, std::vector<Ring>& rings) {
  std::uniform_real_distribution<double> c(20, 40);
  const double cx = c(rng), cy = c(rng);
  rings = {starRing(rng, cx, cy, 8, 20, true)};
  if (island) rings.push_back(starRing(rng, cx, cy, 2, 6, false));
  for (const Ring& r : rings)
    if (r.size() < 4) return false;
  if (!g.valid(wktPolygon(rings))) return false;
  auto s = areaOf(rings);
  return FgsShapeVerify(s.get()) == FG_SUCCESS;
}

// "POLYGON((x y,...),(x y,...))" with whole numbers.
std::vector<Ring> parsePolygon(const char* wkt) {
  std::vector<Ring> rings;
  for (const char* p = std::strstr(wkt, "((") + 1; *p == '('; p += *p == ',' ? 1 : 0) {
    Ring r;
    for (++p;;) {
      char* end = nullptr;
      const long x = std::strtol(p, &end, 10);
      const long y = std::strtol(end, &end, 10);
      r.push_back(POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)});
      p = end + 1;
      if (*end == ')') break;
    }
    rings.push_back(r);
  }
  return rings;
}

// The comparison's fixed pairs: once faulty there, rich in touching rings.
constexpr std::array<const char*, 2> kFixedPairs[] = {
    {{"POLYGON((13 11,22 14,46 19,13 11))",
      "POLYGON((53 31,40 40,37 41,29 28,26 17,28 15,48 13,49 19,53 31),(38 24,40 21,38 19,35 19,35 20,34 "
      "19,34 "
      "20,31 24,33 24,34 24,35 28,38 24))"}},
    {{"POLYGON((14 32,27 26,41 21,14 32))", "POLYGON((53 36,38 44,33 45,26 44,26 27,33 16,53 36))"}},
    {{"POLYGON((20 37,27 35,22 32,18 32,24 28,20 24,50 29,20 37))",
      "POLYGON((47 40,40 41,43 48,25 46,24 50,10 32,25 28,33 26,47 40),(33 36,33 34,30 35,28 32,28 30,25 "
      "35,33 "
      "36))"}},
    {{"POLYGON((23 36,27 32,25 33,29 25,17 21,25 15,27 11,32 8,34 9,35 4,45 15,23 36))",
      "POLYGON((40 40,42 44,42 47,20 35,36 21,35 24,47 25,46 26,51 31,40 40))"}},
    {{"POLYGON((24 44,23 43,7 21,24 44))",
      "POLYGON((42 39,33 42,30 43,30 50,17 42,15 43,18 38,20 15,32 23,40 32,42 39))"}},
    {{"POLYGON((30 38,20 32,19 29,18 17,11 13,40 12,30 38),(33 24,32 22,28 21,24 19,25 21,25 24,24 25,25 "
      "27,28 "
      "26,30 24,33 24))",
      "POLYGON((41 47,39 45,40 47,32 55,25 41,25 37,28 24,30 28,41 47))"}},
    {{"POLYGON((30 39,25 52,8 41,10 38,1 33,13 25,15 17,18 24,20 28,28 23,30 39))",
      "POLYGON((12 20,9 17,13 18,24 11,12 20))"}},
    {{"POLYGON((34 25,32 27,31 38,30 38,28 35,6 31,11 24,9 21,12 21,8 19,20 15,34 25))",
      "POLYGON((26 46,19 48,19 35,7 20,30 23,26 46),(25 30,25 23,24 24,22 24,22 23,20 27,23 32,23 31,25 "
      "33,28 "
      "32,25 30))"}},
    {{"POLYGON((34 30,25 37,21 35,19 23,15 9,31 16,34 30),(30 24,32 21,30 19,29 20,28 21,27 18,26 21,27 "
      "28,28 "
      "27,30 25,33 26,30 24))",
      "POLYGON((47 30,43 31,41 33,42 36,40 36,28 37,20 34,23 29,25 17,42 16,50 23,47 30))"}},
    {{"POLYGON((34 45,29 57,17 55,18 49,5 50,4 48,11 44,0 40,35 31,35 40,34 45),(26 41,25 40,23 40,18 36,18 "
      "38,15 37,18 41,19 43,20 44,22 43,26 41))",
      "POLYGON((35 46,20 48,4 33,11 29,19 27,27 27,30 24,35 46))"}},
    {{"POLYGON((34 46,32 50,17 34,37 24,34 29,37 31,38 31,34 46),(29 41,30 36,23 39,25 39,24 41,29 41))",
      "POLYGON((38 36,38 40,26 51,24 43,13 33,13 30,17 20,19 16,21 23,38 36))"}},
    {{"POLYGON((35 49,21 39,21 24,26 24,38 30,44 31,35 49),(28 29,33 31,33 28,32 29,30 27,28 29))",
      "POLYGON((44 42,40 52,13 45,17 41,14 29,23 27,29 24,31 23,35 23,40 28,44 36,44 42))"}},
    {{"POLYGON((37 25,39 28,30 31,27 32,19 31,10 22,13 13,19 10,32 7,32 16,35 21,37 25))",
      "POLYGON((44 32,49 34,35 50,27 43,25 42,25 38,27 36,24 38,46 22,51 26,44 32))"}},
    {{"POLYGON((37 26,39 33,19 33,21 8,38 9,39 11,36 16,37 26),(32 27,28 23,26 19,23 23,24 25,25 28,25 27,27 "
      "28,30 28,32 27))",
      "POLYGON((14 49,14 31,28 32,33 27,14 49),(21 32,23 33,22 33,21 32))"}},
    {{"POLYGON((37 34,40 43,35 41,28 46,21 40,21 22,33 19,37 21,40 28,37 34))",
      "POLYGON((27 43,11 23,38 25,46 22,27 43),(34 32,30 27,30 28,29 25,28 26,28 27,26 25,25 29,24 33,26 "
      "33,30 "
      "35,34 32))"}},
    {{"POLYGON((37 38,35 38,22 53,22 24,38 35,37 38),(26 38,26 36,28 35,26 34,23 41,25 38,26 38))",
      "POLYGON((33 40,33 42,25 47,16 48,9 46,14 39,6 35,4 33,21 30,21 21,26 22,31 32,33 40),(24 40,21 36,21 "
      "37,18 36,22 42,24 43,24 40))"}},
    {{"POLYGON((38 32,22 31,27 16,38 32))", "POLYGON((33 46,21 30,21 29,33 46))"}},
    {{"POLYGON((41 46,23 48,15 49,41 46))", "POLYGON((40 38,37 51,43 31,40 38))"}},
    {{"POLYGON((39 44,37 48,36 54,30 47,29 59,17 25,24 27,26 26,42 30,40 33,39 44),(31 40,31 37,30 36,25 "
      "34,26 "
      "38,22 38,24 41,24 43,28 41,32 41,31 40))",
      "POLYGON((29 57,25 49,23 48,12 46,17 33,21 34,26 26,47 33,42 34,29 57))"}},
    {{"POLYGON((41 30,36 34,38 40,31 40,23 35,20 20,17 18,25 10,37 20,39 22,41 30))",
      "POLYGON((37 32,17 40,11 34,16 18,12 12,17 14,22 6,34 14,32 20,33 19,33 20,36 21,37 32),(28 25,31 "
      "24,25 "
      "22,24 21,23 22,22 22,23 24,25 28,27 26,28 25))"}},
    {{"POLYGON((41 33,40 34,39 40,29 17,37 10,46 16,41 33))", "POLYGON((54 34,42 33,40 33,54 34))"}},
    {{"POLYGON((44 51,41 52,34 54,33 54,31 50,26 49,19 42,23 26,28 31,23 25,25 24,47 31,44 51))",
      "POLYGON((35 44,9 33,15 31,14 19,29 19,35 44),(30 33,26 27,25 28,25 35,30 33))"}},
    {{"POLYGON((44 56,43 57,28 48,22 46,21 35,22 27,26 29,31 24,38 23,45 24,42 35,44 56),(38 41,37 39,38 "
      "38,37 "
      "36,32 36,31 44,35 45,36 44,37 40,38 41))",
      "POLYGON((42 27,39 25,40 26,42 28,21 27,13 15,22 6,42 27),(34 23,31 18,29 16,28 23,34 23))"}},
    {{"POLYGON((46 49,41 45,38 53,20 32,41 25,46 49))",
      "POLYGON((51 44,40 44,24 24,35 21,37 25,54 24,50 29,56 26,49 30,49 31,51 44),(41 37,41 31,33 34,36 "
      "35,37 "
      "40,40 40,41 37))"}},
    {{"POLYGON((48 34,43 33,39 46,14 34,19 30,22 20,48 34),(31 30,35 28,32 27,34 27,31 26,30 25,28 25,25 "
      "26,26 "
      "30,27 33,32 32,31 30))",
      "POLYGON((18 45,12 28,12 23,18 23,24 21,30 26,18 45))"}},
    {{"POLYGON((49 34,50 44,21 37,18 36,26 34,23 31,28 29,25 24,28 26,32 25,45 18,49 34),(39 34,35 27,33 "
      "29,33 "
      "30,34 33,34 34,35 34,34 36,35 38,37 36,39 35,40 35,39 34))",
      "POLYGON((24 44,43 25,43 26,24 44))"}},
    {{"POLYGON((50 43,40 49,34 54,30 43,32 29,34 24,32 20,38 29,50 43))",
      "POLYGON((11 26,8 19,34 16,31 20,37 19,11 26))"}},
    {{"POLYGON((14 47,9 46,14 28,31 27,14 47),(25 34,27 31,27 30,24 28,20 33,25 34))",
      "POLYGON((45 22,34 29,24 10,45 22))"}},
    {{"POLYGON((18 43,9 49,16 19,27 16,37 27,18 43),(24 34,23 32,23 29,19 28,15 32,18 33,17 33,16 33,22 "
      "39,22 "
      "35,26 35,24 34))",
      "POLYGON((40 34,27 47,18 33,40 34))"}},
    {{"POLYGON((43 26,41 30,41 32,32 33,32 34,18 33,16 24,11 17,25 12,28 15,31 7,45 15,43 26),(32 25,32 "
      "22,33 "
      "21,26 24,26 25,24 27,25 27,27 27,27 30,29 30,32 25))",
      "POLYGON((52 43,51 50,42 53,38 57,27 44,20 41,23 35,31 33,26 25,34 27,57 33,54 34,52 43))"}},
    {{"POLYGON((24 38,25 18,42 10,51 22,50 25,24 38),(38 26,35 25,32 21,31 24,30 25,28 27,34 29,35 31,38 "
      "28,38 "
      "26))",
      "POLYGON((25 55,19 40,26 18,25 55))"}},
    {{"POLYGON((45 37,42 42,9 38,13 28,11 27,18 30,35 19,36 29,45 37))",
      "POLYGON((28 53,21 46,13 32,10 23,18 21,37 22,28 53))"}},
    {{"POLYGON((53 36,39 50,33 46,28 44,22 39,18 24,24 26,24 24,28 17,50 27,53 36),(40 32,39 31,33 27,31 "
      "28,32 "
      "32,38 36,36 33,40 34,37 33,40 32))",
      "POLYGON((44 23,42 31,42 35,38 32,30 38,10 24,27 11,30 14,44 23))"}},
    {{"POLYGON((40 51,36 26,37 30,40 51))", "POLYGON((22 39,16 41,40 31,22 39))"}},
    {{"POLYGON((43 39,38 31,27 4,43 39))",
      "POLYGON((53 41,33 46,22 39,30 24,34 20,44 23,53 41),(38 33,41 29,41 28,35 34,39 36,38 33))"}},
    {{"POLYGON((32 23,19 38,20 35,14 7,32 23))", "POLYGON((20 31,21 30,19 31,46 14,51 26,53 26,20 31))"}},
};

// The results of the public set operations on a pair (those that succeed;
// the comparison itself judges the calls), nil results left out.
void collect(FgShape* a, FgShape* b, std::vector<vak::geometry::ShapePtr>& out) {
  int32_t count = 0;
  FgShape** common = nullptr;
  if (FgShapeIntersect(a, b, &count, &common) == FG_SUCCESS) {
    for (int32_t i = 0; i < count; ++i) {
      auto s = vak::geometry::makeShape();
      if (common[i]->entity != FG_SHAPE_NIL && FgsShapeCopy(common[i], s.get()) == FG_SUCCESS)
        out.push_back(std::move(s));
    }
    FgShapeFreeArray(count, common);
  }
  for (auto op : {FgShapeDifference, FgShapeSymmetricalDifference, FgShapeUnion}) {
    auto s = vak::geometry::makeShape();
    if (op(a, b, s.get()) == FG_SUCCESS && s->entity != FG_SHAPE_NIL) out.push_back(std::move(s));
  }
}

// --- Rows ---------------------------------------------------------------------------

ShapeCase caseOf(const FgShape& s) {
  ShapeCase c{"", s.entity, {s.points, s.points + s.num_points}};
  if (s.zvals != nullptr) c.z.assign(s.zvals, s.zvals + s.num_points);
  if (s.mvals != nullptr) c.m.assign(s.mvals, s.mvals + s.num_points);
  return c;
}

vak::geometry::ShapePtr shapeOf(const ShapeCase& c) {
  auto s = vak::geometry::makeShape();
  const auto n = static_cast<int32_t>(c.points.size());
  EXPECT_EQ(FgsShapeAllocate(s.get(), n, 0, 0), FG_SUCCESS);
  std::copy(c.points.begin(), c.points.end(), s->points);
  s->num_points = n;
  s->entity = c.entity;
  return s;
}

// The area as written before (each part one polygon of its rings as they
// stand), in plane units: what ST_Equals compares the stored geometry with.
std::string wktAsItStands(const ShapeCase& c, const FgCoordRef& ref) {
  char number[64];
  auto plane = [&](const POINT& p) {
    std::snprintf(number, sizeof number, "%.17g %.17g", p.x / ref.xyunits + ref.falsex,
                  p.y / ref.xyunits + ref.falsey);
    return std::string(number);
  };
  std::string wkt = "MULTIPOLYGON(";
  const auto n = c.points.size();
  auto same = [&](size_t i, size_t j) {
    return c.points[i].x == c.points[j].x && c.points[i].y == c.points[j].y;
  };
  for (size_t b = 0; b < n;) {
    size_t e = b;
    while (e < n && !(c.points[e].x == kSep.x && c.points[e].y == kSep.y)) ++e;
    wkt += b > 0 ? ",(" : "(";
    for (size_t r = b; r < e;) {
      size_t j = e - 1;
      while (j > r && !same(j, r)) --j;
      wkt += r > b ? ",(" : "(";
      for (size_t i = r; i <= j; ++i) {
        if (i > r) wkt += ",";
        wkt += plane(c.points[i]);
      }
      wkt += ")";
      r = j + 1;
    }
    wkt += ")";
    b = e + 1;
  }
  return wkt + ")";
}

class DbShapeValidForm : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    conn = std::make_unique<Connection>();
    ASSERT_EQ(conn->status, 0);
    table = "vak." + unique("t_valid_form");
    ASSERT_EQ(run("CREATE TABLE " + table +
                  " (id integer, kind text, shape geometry, shape_vkx bytea, original geometry)"),
              0);
  }
  void TearDown() override {
    if (conn) run("DROP TABLE IF EXISTS " + table);
  }
  int run(const std::string& sql) {
    return db_execute_ddlsql(*conn, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto s = observer();
    const auto rows = s->query(sql);
    EXPECT_TRUE(rows.has_value()) << sql << ": " << s->error();
    if (rows)
      for (const auto& r : *rows) out.push_back(r.value_or("NULL"));
    return out;
  }

  struct Row {
    ShapeCase shape;
    Bytes stored;
    bool verifies = true;  // a verified form: its read-back without companion value is compared
  };

  // Stores every shape as the insert stream does (the geometry through the
  // constructor of its kind, the companion value beside), with the area as
  // it stands beside it and the kind its geometry must have.
  void store(const std::vector<ShapeCase>& shapes, const std::vector<const char*>& kinds) {
    db_cli cli;
    db_cli_init(*conn, &cli);
    const std::string sql =
        "INSERT INTO " + table +
        " (id, kind, shape, shape_vkx, original) VALUES (?, ?, VK_GeomFromVak(?, NULL, 0), ?, "
        "ST_GeomFromText(?, 0))";
    ASSERT_EQ(db_cli_prepare(&cli, sql.c_str()), 0) << cli.message;
    for (size_t i = 0; i < shapes.size(); ++i) {
      Row row{shapes[i], stored_form(shapes[i])};
      db_shape_columns cols;
      ASSERT_EQ(db_shape_to_columns(row.stored.data(), row.stored.size(), nullptr, ref.get(), &cols), 0)
          << wktAsItStands(row.shape, *ref);
      auto id = static_cast<int32_t>(rows.size());
      std::string kind = kinds[i];
      std::string original = wktAsItStands(row.shape, *ref);
      SQLLEN wkb_len = static_cast<SQLLEN>(cols.wkb.size());
      SQLLEN extra_len = static_cast<SQLLEN>(cols.extra.size());
      SQLLEN kind_len = static_cast<SQLLEN>(kind.size());
      SQLLEN original_len = static_cast<SQLLEN>(original.size());
      db_cli_set_bind_pos(&cli, 1);
      ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr), 0);
      ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, kind.data(), kind_len, &kind_len), 0);
      ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_BINARY, SQL_LONGVARBINARY, cols.wkb.size(), cols.wkb.data(),
                                   wkb_len, &wkb_len),
                0);
      ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_BINARY, SQL_LONGVARBINARY, cols.extra.size(),
                                   cols.extra.data(), extra_len, &extra_len),
                0);
      ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_LONGVARCHAR, original.size(), original.data(),
                                   original_len, &original_len),
                0);
      ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0) << cli.message;
      rows.push_back(std::move(row));
    }
    db_cli_free(&cli);
    ASSERT_EQ(db_commit_work(*conn), 0);
  }

  // Every row valid, the same point set as the area as it stands, of its
  // kind; read back with and without its companion value.
  void check() {
    EXPECT_EQ(column("SELECT count(*) FROM " + table + " WHERE shape IS NOT NULL AND original IS NOT NULL"),
              std::vector<std::string>{std::to_string(rows.size())});
    EXPECT_EQ(
        column("SELECT id || ': ' || ST_IsValidReason(shape) FROM " + table + " WHERE NOT ST_IsValid(shape)"),
        std::vector<std::string>{});
    EXPECT_EQ(column("SELECT id FROM " + table + " WHERE NOT ST_Equals(shape, original)"),
              std::vector<std::string>{});
    EXPECT_EQ(column("SELECT id || ': ' || GeometryType(shape) FROM " + table +
                     " WHERE GeometryType(shape) <> kind"),
              std::vector<std::string>{});

    db_cli cli;
    db_cli_init(*conn, &cli);
    const std::string sql = "SELECT id, VK_AsVak(shape), shape_vkx FROM " + table + " ORDER BY id";
    ASSERT_EQ(db_cli_prepare(&cli, sql.c_str()), 0) << cli.message;
    int32_t id = 0;
    Bytes wkb(65536), extra(65536);
    SQLLEN id_len = 0, wkb_len = 0, extra_len = 0;
    ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_SLONG, &id, 0, &id_len), 0);
    ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_BINARY, wkb.data(), static_cast<SQLLEN>(wkb.size()), &wkb_len),
              0);
    ASSERT_EQ(
        db_cli_define_by_pos(&cli, SQL_C_BINARY, extra.data(), static_cast<SQLLEN>(extra.size()), &extra_len),
        0);
    ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0) << cli.message;
    size_t fetched = 0;
    for (int rc; (rc = db_cli_fetch(&cli)) != vak::VK_FINISHED; ++fetched) {
      ASSERT_EQ(rc, 0) << cli.message;
      ASSERT_TRUE(id >= 0 && static_cast<size_t>(id) < rows.size());
      ASSERT_GT(wkb_len, 0);
      ASSERT_GT(extra_len, 0);
      const Row& row = rows[static_cast<size_t>(id)];
      SCOPED_TRACE(wktAsItStands(row.shape, *ref));
      Bytes back;
      std::string text;
      ASSERT_EQ(db_shape_from_columns(wkb.data(), static_cast<size_t>(wkb_len), extra.data(),
                                      static_cast<size_t>(extra_len), ref.get(), &back, &text),
                0);
      EXPECT_EQ(back, row.stored);
      ASSERT_EQ(db_shape_from_columns(wkb.data(), static_cast<size_t>(wkb_len), nullptr, 0, ref.get(), &back,
                                      &text),
                0);
      if (!row.verifies) continue;
      auto alone = readStored(back);
      auto original = shapeOf(row.shape);
      ASSERT_EQ(FgsShapeVerify(alone.get()), FG_SUCCESS);
      ASSERT_EQ(FgsShapeVerify(original.get()), FG_SUCCESS);
      EXPECT_EQ(area_cycles(*alone), area_cycles(*original));
    }
    EXPECT_EQ(fetched, rows.size());
    db_cli_free(&cli);
  }

  // The shape of a stored form.
  static vak::geometry::ShapePtr readStored(const Bytes& stored) {
    COMPRESSED_FEATURE f{};
    int32_t n = 0, entity = 0;
    VKS_decode_varLONG(VKS_decode_varLONG(stored.data(), &n), &entity);
    EXPECT_EQ(VKS_comp_feature_alloc_by_size(&f, 0, static_cast<int32_t>(stored.size() - 8)), 0);
    std::memcpy(f.buffer, stored.data() + 8, stored.size() - 8);
    f.shape.num_points = n;
    f.shape.entity = static_cast<int16_t>(entity);
    EXPECT_EQ(VKS_feature_uncompress(1, &f), 0);
    auto s = vak::geometry::makeShape();
    EXPECT_EQ(FgsShapeCopy(&f.shape, s.get()), FG_SUCCESS);
    VKS_comp_feature_free(&f);
    return s;
  }

  std::unique_ptr<Connection> conn;
  std::string table;
  vak::geometry::CoordRefPtr ref = reference(1);
  std::vector<Row> rows;
};

const char* kindOf(int16_t entity) {
  return entity == FG_SHAPE_AREA ? "POLYGON" : entity == FG_SHAPE_MULTIAREA ? "MULTIPOLYGON" : "";
}

TEST_F(DbShapeValidForm, RingsTouchingThemselves) {
  std::vector<ShapeCase> shapes;
  std::vector<const char*> kinds;
  for (const TouchingCase& c : touching_ring_cases()) {
    if (!c.shape.z.empty()) continue;  // the same area as the case before it
    shapes.push_back(c.shape);
    kinds.push_back(kindOf(c.written.entity));
  }
  store(shapes, kinds);
  // Before, none of these was valid to PostGIS.
  EXPECT_EQ(column("SELECT count(*) FROM " + table + " WHERE NOT ST_IsValid(original)"),
            std::vector<std::string>{std::to_string(shapes.size())});
  // The two lobes are no verified form: their read-back is checked in the
  // shape store's own test.
  rows.back().verifies = false;
  check();
}

TEST_F(DbShapeValidForm, SetOperationResults) {
  Geos g;
  std::vector<vak::geometry::ShapePtr> results;
  for (const auto& pair : kFixedPairs) {
    auto a = areaOf(parsePolygon(pair[0]));
    auto b = areaOf(parsePolygon(pair[1]));
    ASSERT_EQ(FgsShapeVerify(a.get()), FG_SUCCESS) << pair[0];
    ASSERT_EQ(FgsShapeVerify(b.get()), FG_SUCCESS) << pair[1];
    collect(a.get(), b.get(), results);
  }
  // The comparison's seeds and pairs per seed (VAK_SET_PAIRS, as there; the
  // sanitizer build takes fewer).
  const char* given = std::getenv("VAK_SET_PAIRS");
  const int pairs = given != nullptr && *given != '\0' ? std::atoi(given) : 500;
  for (const unsigned seed : {3u, 11u, 2027u}) {
    std::mt19937 rng(seed);
    int compared = 0;
    for (int attempt = 0; compared < pairs && attempt < 8 * pairs; ++attempt) {
      std::vector<Ring> ra, rb;
      if (!randomPolygon(rng, g, attempt % 3 == 1, ra) || !randomPolygon(rng, g, attempt % 4 == 2, rb))
        continue;
      ++compared;
      auto a = areaOf(ra);
      auto b = areaOf(rb);
      ASSERT_EQ(FgsShapeVerify(a.get()), FG_SUCCESS);
      ASSERT_EQ(FgsShapeVerify(b.get()), FG_SUCCESS);
      collect(a.get(), b.get(), results);
    }
  }
  std::vector<ShapeCase> shapes;
  std::vector<const char*> kinds;
  for (const auto& s : results) {
    ASSERT_TRUE(s->entity == FG_SHAPE_AREA || s->entity == FG_SHAPE_MULTIAREA) << s->entity;
    shapes.push_back(caseOf(*s));
    kinds.push_back(kindOf(s->entity));
  }
  store(shapes, kinds);
  // Some were invalid as they stood (rings touching themselves).
  const auto invalid = column("SELECT count(*) FROM " + table + " WHERE NOT ST_IsValid(original)");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_GT(std::stol(invalid[0]), pairs / 10) << "of " << shapes.size();
  check();
}

}  // namespace
