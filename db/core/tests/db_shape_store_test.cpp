// Shapes through the real server: stored form -> geometry and companion
// value -> the VK_ constructor into a spatial column -> VK_AsVak and the
// companion value -> stored form, byte for byte, under three unit scales;
// and the grid form read as its well-known binary reads.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbcore/shape_store.h"
#include "svrsys/text.h"
#include "testing/shape_store_fixtures.h"

namespace {

using namespace dbcore_test;
using namespace shape_store_test;

const char* constructor_of(int16_t entity) {
  switch (entity) {
    case FG_SHAPE_POINT:
      return "VK_PointFromVak";
    case FG_SHAPE_MULTIPOINT:
      return "VK_MPointFromVak";
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
      return "VK_LineFromVak";
    case FG_SHAPE_MULTILINE:
    case FG_SHAPE_MULTISIMPLE_LINE:
      return "VK_MLineFromVak";
    case FG_SHAPE_AREA:
      return "VK_PolyFromVak";
    case FG_SHAPE_MULTIAREA:
      return "VK_MPolyFromVak";
    default:
      return "VK_GeomFromVak";
  }
}

class DbShapeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    conn = std::make_unique<Connection>();
    ASSERT_EQ(conn->status, 0);
    table = "vak." + unique("t_shapes");
    ASSERT_EQ(run("CREATE TABLE " + table + " (id integer, shape st_geometry, shape_vkx bytea)"), 0);
  }
  void TearDown() override {
    if (conn) run("DROP TABLE IF EXISTS " + table);
  }
  int run(const std::string& sql) {
    return db_execute_ddlsql(*conn, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
  }

  // Stores one row the way the insert stream binds it: the geometry's bytes
  // and the annotation text into the constructor, the companion value beside.
  void store(int32_t id, const char* constructor, db_shape_columns& cols, const char* text, int32_t srid) {
    db_cli cli;
    db_cli_init(*conn, &cli);
    const std::string sql = "INSERT INTO " + table + " (id, shape, shape_vkx) VALUES (?, " + constructor +
                            "(?, ?, " + std::to_string(srid) + "), ?)";
    ASSERT_EQ(db_cli_prepare(&cli, sql.c_str()), 0) << cli.message;
    SQLLEN wkb_len = static_cast<SQLLEN>(cols.wkb.size());
    SQLLEN extra_len = static_cast<SQLLEN>(cols.extra.size());
    char anno[256] = {};
    SQLLEN anno_len = SQL_NULL_DATA;
    if (text != nullptr) {
      std::snprintf(anno, sizeof anno, "%s", text);
      anno_len = SQL_NTS;
    }
    ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr), 0);
    ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_BINARY, SQL_LONGVARBINARY, cols.wkb.size(), cols.wkb.data(),
                                 wkb_len, &wkb_len),
              0);
    ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 255, anno, sizeof anno, &anno_len), 0);
    ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_BINARY, SQL_LONGVARBINARY, cols.extra.size(), cols.extra.data(),
                                 extra_len, &extra_len),
              0);
    ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0) << cli.message;
    db_cli_free(&cli);
  }

  // Fetches one row the way a query reads it.
  struct Row {
    Bytes wkb, extra;
    std::string text;  // VK_Anno_Text of the companion value
  };
  void fetch(int32_t id, Row& row) {
    db_cli cli;
    db_cli_init(*conn, &cli);
    const std::string sql = "SELECT VK_AsVak(shape) shape, shape_vkx, VK_Anno_Text(shape_vkx) FROM " + table +
                            " WHERE id = " + std::to_string(id);
    ASSERT_EQ(db_cli_prepare(&cli, sql.c_str()), 0) << cli.message;
    Bytes wkb(65536), extra(65536);
    char text[256] = {};
    SQLLEN wkb_len = 0, extra_len = 0, text_len = 0;
    ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_BINARY, wkb.data(), static_cast<SQLLEN>(wkb.size()), &wkb_len),
              0);
    ASSERT_EQ(
        db_cli_define_by_pos(&cli, SQL_C_BINARY, extra.data(), static_cast<SQLLEN>(extra.size()), &extra_len),
        0);
    ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, text, sizeof text, &text_len), 0);
    ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0) << cli.message;
    ASSERT_EQ(db_cli_fetch(&cli), 0) << cli.message;
    ASSERT_GT(wkb_len, 0);
    row.wkb.assign(wkb.begin(), wkb.begin() + wkb_len);
    row.extra.assign(extra.begin(), extra.begin() + std::max<SQLLEN>(extra_len, 0));
    row.text = text_len == SQL_NULL_DATA ? "" : text;
    db_cli_free(&cli);
  }

  std::unique_ptr<Connection> conn;
  std::string table;
};

TEST_F(DbShapeStore, StoreAndFetchGiveTheStoredFormBack) {
  const auto cases = round_trip_cases();
  int32_t id = 0;
  for (double units : {1.0, 1000.0, 1e6}) {
    auto ref = reference(units);
    for (const ShapeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " units " + std::to_string(units));
      const Bytes stored = stored_form(c);
      db_shape_columns cols;
      ASSERT_EQ(db_shape_to_columns(stored.data(), stored.size(), c.anno, ref.get(), &cols), 0);
      ++id;
      store(id, constructor_of(c.entity), cols, c.anno, 0);
      Row row;
      fetch(id, row);
      EXPECT_EQ(row.text, c.anno == nullptr ? "" : c.anno);
      Bytes back;
      std::string text;
      ASSERT_EQ(db_shape_from_columns(row.wkb.data(), row.wkb.size(), row.extra.data(), row.extra.size(),
                                      ref.get(), &back, &text),
                0);
      EXPECT_EQ(back, stored);
      EXPECT_EQ(text, c.anno == nullptr ? "" : c.anno);
    }
  }
}

// Well-known binary as outside writers make it, little-endian.
struct WkbWriter {
  Bytes out;
  int dims = 2;  // 2, 3 (z or m) or 4
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void f64(double d) {
    uint64_t v = 0;
    std::memcpy(&v, &d, sizeof v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void header(uint32_t type) {
    out.push_back(1);
    u32(type);
  }
};

// Geometries of every kind the grid form takes or leaves, with coordinates
// at a half system unit and an ulp either side of it, at the grid's ends
// and beyond them, NaN, z and measures, rings either way round, rings
// without area and slivers whose area sign only the plane values tell.
class OutsideShapes {
 public:
  OutsideShapes(double origin_x, double origin_y, double units, uint32_t seed)
      : ox_(origin_x), oy_(origin_y), u_(units), rng_(seed) {}

  Bytes next() {
    WkbWriter w;
    const int pick = static_cast<int>(rng_() % 100);
    w.dims = pick < 90 ? 2 : pick < 97 ? 3 : 4;
    dims_code_ = w.dims == 2 ? 0 : w.dims == 4 ? 3000 : (rng_() % 2 == 0 ? 1000 : 2000);
    const uint32_t base = 1 + static_cast<uint32_t>(rng_() % 6);
    w.header(base + dims_code_);
    body(w, base);
    return w.out;
  }

 private:
  // A plane value whose system value lies near `s` in one of the ways that
  // tell roundings apart.
  double plane(double origin, double s) {
    double v = origin + s / u_;
    switch (rng_() % 8) {
      case 0:
        v = origin + (std::floor(s) + 0.5) / u_;
        break;
      case 1:
        v = std::nextafter(origin + (std::floor(s) + 0.5) / u_, -INFINITY);
        break;
      case 2:
        v = std::nextafter(origin + (std::floor(s) + 0.5) / u_, INFINITY);
        break;
      default:
        break;
    }
    return v;
  }
  double coordinate(double origin) {
    const int pick = static_cast<int>(rng_() % 1000);
    if (pick == 0) return std::numeric_limits<double>::quiet_NaN();
    if (pick == 1) return origin + 2147483647.5 / u_;   // just beyond the top
    if (pick == 2) return origin + 2147483646.49 / u_;  // just within it
    if (pick == 3) return origin - 0.5 / u_;            // the origin's half unit
    if (pick == 4) return std::nextafter(origin - 0.5 / u_, -INFINITY);
    if (pick == 5) return origin - 3000000000.0 / u_;  // below the int32 range
    return plane(origin, near_ + std::uniform_real_distribution<double>(-2000.0, 2000.0)(rng_));
  }
  void point(WkbWriter& w) {
    w.f64(coordinate(ox_));
    w.f64(coordinate(oy_));
    for (int i = 2; i < w.dims; ++i) w.f64(plane(-50.0, 1000.0 + static_cast<double>(rng_() % 1000)));
  }
  void empty_point(WkbWriter& w) {
    for (int i = 0; i < w.dims; ++i) w.f64(std::numeric_limits<double>::quiet_NaN());
  }
  void line(WkbWriter& w) {
    const uint32_t n = rng_() % 20 == 0 ? 0 : 2 + static_cast<uint32_t>(rng_() % 12);
    w.u32(n);
    for (uint32_t i = 0; i < n; ++i) point(w);
  }
  // A closed ring either way round, a ring without area or a sliver.
  void ring(WkbWriter& w, double cx, double cy, double r) {
    const int kind = static_cast<int>(rng_() % 6);
    const uint32_t n = 3 + static_cast<uint32_t>(rng_() % 8);
    std::vector<std::pair<double, double>> p;
    for (uint32_t i = 0; i < n; ++i) {
      const double a = 2 * M_PI * i / n * (kind == 0 ? -1 : 1);
      if (kind == 1) {  // all on one line: no area
        p.emplace_back(cx + r * i, cy + r * i);
      } else if (kind == 2) {  // a sliver a fraction of a unit wide
        p.emplace_back(cx + r * i, cy + (i % 2 == 0 ? 0.0 : 1e-9 * r));
      } else {
        p.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
      }
    }
    for (auto& [x, y] : p) {
      x = plane(ox_, (x - ox_) * u_);
      y = plane(oy_, (y - oy_) * u_);
    }
    p.push_back(p.front());
    w.u32(static_cast<uint32_t>(p.size()));
    for (const auto& [x, y] : p) {
      w.f64(x);
      w.f64(y);
      for (int i = 2; i < w.dims; ++i) w.f64(plane(-7.0, static_cast<double>(rng_() % 1000)));
    }
  }
  void polygon(WkbWriter& w) {
    const uint32_t rings = rng_() % 25 == 0 ? 0 : 1 + static_cast<uint32_t>(rng_() % 3);
    w.u32(rings);
    const double cx = ox_ + (near_ + 5000) / u_, cy = oy_ + (near_ + 5000) / u_;
    for (uint32_t i = 0; i < rings; ++i) ring(w, cx, cy, (i == 0 ? 3000.0 : 500.0) / u_);
  }
  void body(WkbWriter& w, uint32_t base) {
    near_ = rng_() % 4 == 0 ? 2147480000.0 : rng_() % 3 == 0 ? 0.0 : 1.0e6;
    switch (base) {
      case 1:
        if (rng_() % 30 == 0) {
          empty_point(w);
        } else {
          point(w);
        }
        return;
      case 2:
        line(w);
        return;
      case 3:
        polygon(w);
        return;
      default: {
        const uint32_t k = rng_() % 15 == 0 ? 0 : 1 + static_cast<uint32_t>(rng_() % 4);
        w.u32(k);
        for (uint32_t i = 0; i < k; ++i) {
          w.header(base - 3 + dims_code_);
          body(w, base - 3);
        }
      }
    }
  }

  double ox_, oy_, u_;
  std::mt19937 rng_;
  double near_ = 0;
  uint32_t dims_code_ = 0;
};

// Decodes one value; its status, stored form, text and envelope.
struct Decoded {
  int status = 0;
  Bytes stored;
  std::string text;
  ENVELOPE box{};
  bool operator==(const Decoded& o) const {
    return status == o.status &&
           (status != 0 || (stored == o.stored && text == o.text && box.minx == o.box.minx &&
                            box.miny == o.box.miny && box.maxx == o.box.maxx && box.maxy == o.box.maxy));
  }
};
Decoded decoded(const Bytes& value, const Bytes& extra, const FgCoordRef* ref) {
  Decoded d;
  d.status = db_shape_from_columns(value.data(), value.size(), extra.data(), extra.size(), ref, &d.stored,
                                   &d.text, &d.box);
  return d;
}

// Every value read through vk_grid_form decodes as its well-known binary
// does: the server's own rows with their companion values, and thousands
// of outside geometries under three unit scales. What has no grid form comes
// back byte for byte.
TEST_F(DbShapeStore, TheGridFormReadsAsTheWellKnownBinaryReads) {
  ASSERT_EQ(run("ALTER TABLE " + table + " ALTER COLUMN shape TYPE geometry"), 0);
  int32_t id = 0;
  size_t gridded = 0, kept = 0;
  for (double units : {1.0, 1000.0, 1e6}) {
    SCOPED_TRACE("units " + std::to_string(units));
    auto ref = reference(units);
    ASSERT_EQ(run("TRUNCATE " + table), 0);
    // The server's own rows, with their companion values.
    for (const ShapeCase& c : round_trip_cases()) {
      const Bytes stored = stored_form(c);
      db_shape_columns cols;
      ASSERT_EQ(db_shape_to_columns(stored.data(), stored.size(), c.anno, ref.get(), &cols), 0);
      store(++id, constructor_of(c.entity), cols, c.anno, 0);
    }
    // Outside geometries, without.
    OutsideShapes shapes(ref->falsex, ref->falsey, units, static_cast<uint32_t>(units) + 7);
    std::string values;
    for (int i = 0; i < 3000; ++i) {
      const Bytes wkb = shapes.next();
      std::string hex;
      for (unsigned char b : wkb) hex += vak::format("%02x", b);
      values += (values.empty() ? "" : ", ") +
                vak::format("(%d, ST_GeomFromWKB('\\x%s'::bytea))", ++id, hex.c_str());
    }
    ASSERT_EQ(run("INSERT INTO " + table + " (id, shape) VALUES " + values), 0);

    db_cli cli;
    db_cli_init(*conn, &cli);
    std::string sql = "SELECT id, VK_AsVak(shape), vk_grid_form(VK_AsVak(shape)";
    for (double v : {ref->falsex, ref->falsey, units}) sql += ", '" + vak::number_text(v) + "'::float8";
    sql += "), shape_vkx FROM " + table + " ORDER BY id";
    ASSERT_EQ(db_cli_prepare(&cli, sql.c_str()), 0) << cli.message;
    int32_t row_id = 0;
    Bytes wkb(65536), grid(65536), extra(65536);
    SQLLEN id_len = 0, wkb_len = 0, grid_len = 0, extra_len = 0;
    ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_SLONG, &row_id, sizeof row_id, &id_len), 0);
    for (auto [b, len] : {std::pair{&wkb, &wkb_len}, {&grid, &grid_len}, {&extra, &extra_len}})
      ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_BINARY, b->data(), static_cast<SQLLEN>(b->size()), len), 0);
    ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0) << cli.message;
    int rows = 0;
    while (db_cli_fetch(&cli) == 0) {
      ++rows;
      SCOPED_TRACE("row " + std::to_string(row_id));
      ASSERT_GT(wkb_len, 0);
      ASSERT_GT(grid_len, 0);
      const Bytes w(wkb.begin(), wkb.begin() + wkb_len), g(grid.begin(), grid.begin() + grid_len);
      const Bytes x(extra.begin(), extra.begin() + std::max<SQLLEN>(extra_len, 0));
      if (g[0] == 2) {
        ++gridded;
        EXPECT_LT(g.size(), w.size());
      } else {
        ++kept;
        EXPECT_EQ(g, w);
      }
      const Decoded from_wkb = decoded(w, x, ref.get()), from_grid = decoded(g, x, ref.get());
      EXPECT_TRUE(from_wkb == from_grid) << "status " << from_wkb.status << " / " << from_grid.status;
    }
    db_cli_free(&cli);
    EXPECT_EQ(rows, static_cast<int>(round_trip_cases().size()) + 3000);
  }
  // Both roads were taken often.
  EXPECT_GT(gridded, 4000u);
  EXPECT_GT(kept, 1000u);
}

}  // namespace
