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
#include "testing/polygon_pairs.h"
#include "testing/shape_store_fixtures.h"

namespace {

using namespace dbcore_test;
using namespace shape_store_test;
using polygon_pairs::parsePolygon;
using polygon_pairs::Ring;
using polygon_pairs::wktPolygon;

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

// The comparison's random polygons, valid to both libraries.
bool randomPolygon(std::mt19937& rng, Geos& g, bool island, std::vector<Ring>& rings) {
  if (!polygon_pairs::randomRings(rng, island, rings)) return false;
  if (!g.valid(wktPolygon(rings))) return false;
  auto s = areaOf(rings);
  return FgsShapeVerify(s.get()) == FG_SUCCESS;
}

// Besides the comparison's fixed pairs, one more rich in touching rings.
constexpr polygon_pairs::Pair kMorePairs[] = {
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
  std::vector<polygon_pairs::Pair> fixed(std::begin(polygon_pairs::kFormerlyFaultyPairs),
                                         std::end(polygon_pairs::kFormerlyFaultyPairs));
  fixed.insert(fixed.end(), std::begin(polygon_pairs::kTouchingPartsPairs),
               std::end(polygon_pairs::kTouchingPartsPairs));
  fixed.insert(fixed.end(), std::begin(kMorePairs), std::end(kMorePairs));
  for (const auto& pair : fixed) {
    auto a = areaOf(parsePolygon(pair[0]));
    auto b = areaOf(parsePolygon(pair[1]));
    ASSERT_EQ(FgsShapeVerify(a.get()), FG_SUCCESS) << pair[0];
    ASSERT_EQ(FgsShapeVerify(b.get()), FG_SUCCESS) << pair[1];
    collect(a.get(), b.get(), results);
  }
  // The comparison's seeds and pairs per seed (VAK_SET_PAIRS, as there; the
  // sanitizer build takes fewer).
  const int pairs = polygon_pairs::setPairCount();
  for (const unsigned seed : polygon_pairs::kSetSeeds) {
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
