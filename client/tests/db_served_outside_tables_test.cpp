// Tables that other programs made, registered as layers through the client
// library and read back: psql makes them and writes their rows (also rows
// the server cannot read), the library registers and queries them against
// the instance scripts/test serves. An untyped geometry column registers
// with the srid its rows carry; a grid the rows do not fit is refused
// before anything is registered; a row the server cannot read is refused
// by its row id and kind after every row before it reached the client.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/filters.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "geometry/wkt.h"
#include "protocol/compressed_feature.h"
#include "served_instance.h"
#include "svrsys/status.h"
#include "testing/coordinate_systems.h"

namespace {

namespace ct = vak::client_test;

class ServedOutsideTables : public testing::Test {
 protected:
  void SetUp() override {
    s_ = ct::served();
    if (s_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    VK_ERROR error{};
    ASSERT_EQ(
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c_), 0)
        << error.status << " " << error.message;
  }
  void TearDown() override {
    for (const std::string& t : tables_) forget(t);
    if (c_ != nullptr) VK_connection_free(c_);
  }

  // psql's output; a failure of its SQL fails the test.
  std::string psql(const std::string& sql) {
    int status = -1;
    const std::string out = ct::psql_as_vak(s_, sql, &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out.substr(0, out.find_last_not_of('\n') + 1);
  }
  // The table gone with its layer and registration.
  void forget(const std::string& table) {
    VK_layer_delete(c_, table.c_str(), "geom");
    VK_table_delete(c_, table.c_str());
    psql("DROP TABLE IF EXISTS vak." + table);
  }
  // A table made in psql: the id (its row-id column once registered) and
  // the untyped or typed column geom.
  void outside_table(const std::string& table, const std::string& geom_type, const std::string& rows) {
    tables_.push_back(table);
    forget(table);
    psql("CREATE TABLE vak." + table + " (id integer NOT NULL, geom " + geom_type + "); " + rows);
  }
  // The reference of the layers registered here: WGS 84 (or `system`), the
  // grid's origin and units; z and measures from -100000, 1000 units to one.
  static FgCoordRef* reference(double origin, double units, const std::string& system) {
    FgCoordRef* ref = nullptr;
    int r = FgCoordRefCreate(&ref);
    if (r == 0) r = FgCoordRefSetByDescription(ref, system.c_str());
    if (r == 0) r = FgCoordRefSetXY(ref, origin, origin, units);
    if (r == 0) r = FgCoordRefSetZ(ref, -100000, 1000);
    if (r == 0) r = FgCoordRefSetM(ref, -100000, 1000);
    if (r != 0) {
      FgCoordRefFree(ref);
      return nullptr;
    }
    return ref;
  }
  // Registers the column geom as a layer of these entity flags on WGS 84
  // (or `system`), with the grid's origin and units: the create's code.
  int register_layer(const std::string& table, int32_t flags, double origin, double units,
                     const std::string& system = vak::testing::kWgs84Text) {
    LAYER* layer = nullptr;
    FgCoordRef* ref = reference(origin, units, system);
    int r = ref != nullptr ? VK_layerinfo_create(&layer) : vak::VK_INVALID_COORDREF_OBJECT;
    if (r == 0) r = VK_layerinfo_set_coordref(layer, ref);
    if (r == 0) r = VK_layerinfo_set_spatial_column(layer, table.c_str(), "geom");
    if (r == 0) r = VK_layerinfo_set_flags(layer, flags);
    if (r == 0) r = VK_layerinfo_set_grid_sizes(layer, 10, 0, 0);
    if (r == 0) r = VK_layerinfo_set_config_keyword(layer, "DEFAULTS");
    if (r == 0) r = VK_layer_create(c_, layer);
    FgCoordRefFree(ref);
    VK_layerinfo_free(layer);
    return r == vak::VK_SPATIAL_INDEX_NOT_CREATED ? 0 : r;
  }
  std::string connection_error() {
    VK_ERROR e{};
    VK_connection_get_ext_error(c_, &e);
    return e.message;
  }
  // The ids and shapes of the layer's rows through a stream, until the
  // fetch answers other than 0: the ids fetched, the last answer in *rc
  // and the stream's extended error in *why; each row's shape to `seen`.
  std::vector<int32_t> fetch_ids(
      const std::string& table, int* rc, std::string* why,
      const std::function<void(int32_t, const COMPRESSED_FEATURE&)>& seen = nullptr) {
    std::vector<int32_t> ids;
    VK_STREAM* st = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &st), 0);
    VK_SQL_CONSTRUCT* construct = nullptr;
    EXPECT_EQ(VK_sql_construct_alloc(1, &construct), 0);
    EXPECT_EQ(VK_sql_construct_set_table(construct, 0, table.c_str()), 0);
    const char* columns[] = {"id", "geom"};
    int32_t id = 0;
    COMPRESSED_FEATURE f{};
    *rc = VK_stream_query(st, 2, columns, construct);
    if (*rc == 0) *rc = VK_stream_bind_output_column(st, 1, &id, nullptr);
    if (*rc == 0) *rc = VK_stream_bind_output_column(st, 2, &f, nullptr);
    if (*rc == 0) *rc = VK_stream_execute(st);
    while (*rc == 0 && (*rc = VK_stream_fetch(st)) == 0) {
      ids.push_back(id);
      if (seen) seen(id, f);
    }
    VK_ERROR e{};
    VK_stream_get_ext_error(st, &e);
    *why = e.message;
    VKS_comp_feature_free(&f);
    VK_sql_construct_free(construct);
    VK_stream_free(st);
    return ids;
  }

  ct::Served s_;
  VK_CONNECTION* c_ = nullptr;
  std::vector<std::string> tables_;
};

// An untyped column whose rows carry srid 4326 registers with WGS 84, as a
// column typed with it does, and its rows read back; rows of an srid no
// coordinate system has are refused with the srid and the layer named.
TEST_F(ServedOutsideTables, AnUntypedColumnRegistersWithTheSridItsRowsCarry) {
  outside_table("outside_untyped", "geometry",
                "INSERT INTO vak.outside_untyped SELECT i, ST_SetSRID(ST_MakePoint(10 + i, 50 + i), 4326) "
                "FROM generate_series(1, 3) i;");
  ASSERT_EQ(register_layer("outside_untyped", VK_LAYER_POINT, -400, 1000000), 0) << connection_error();
  int rc = 0;
  std::string why;
  EXPECT_EQ(fetch_ids("outside_untyped", &rc, &why), (std::vector<int32_t>{1, 2, 3})) << why;
  EXPECT_EQ(rc, vak::VK_FINISHED) << why;
  EXPECT_EQ(psql("SELECT count(*) FROM vak.layers WHERE table_name = 'outside_untyped'"), "1");

  outside_table("outside_nosrs", "geometry",
                "INSERT INTO vak.outside_nosrs SELECT i, ST_SetSRID(ST_MakePoint(i, i), 990017) "
                "FROM generate_series(1, 2) i;");
  EXPECT_EQ(register_layer("outside_nosrs", VK_LAYER_POINT, -400, 1000000), vak::VK_DBMS_ERROR);
  const std::string message = connection_error();
  EXPECT_NE(message.find("srid 990017"), std::string::npos) << message;
  EXPECT_NE(message.find("outside_nosrs(geom)"), std::string::npos) << message;
  EXPECT_EQ(psql("SELECT count(*) FROM vak.layers WHERE table_name = 'outside_nosrs'"), "0");
}

// A grid too fine for the rows' coordinates is refused with the layer, the
// grid and a coordinate named, before any catalogue row or column is made;
// a grid they fit then registers, typed or untyped.
TEST_F(ServedOutsideTables, AGridTheRowsDoNotFitIsRefusedBeforeRegistration) {
  for (const char* type : {"geometry(Point,4326)", "geometry"}) {
    SCOPED_TRACE(type);
    outside_table("outside_grid", type,
                  "INSERT INTO vak.outside_grid SELECT i, ST_SetSRID(ST_MakePoint(10 + i, 50 + i), 4326) "
                  "FROM generate_series(1, 5) i;");
    EXPECT_EQ(register_layer("outside_grid", VK_LAYER_POINT, -400, 1e8), vak::VK_COORD_OUT_OF_RANGE);
    const std::string message = connection_error();
    for (const char* part : {"outside_grid(geom)", "x = 11", "origin -400", "100000000 units"})
      EXPECT_NE(message.find(part), std::string::npos) << part << ": " << message;
    EXPECT_EQ(psql("SELECT (SELECT count(*) FROM vak.layers WHERE table_name = 'outside_grid') || ' ' || "
                   "(SELECT count(*) FROM vak.table_registry WHERE table_name = 'outside_grid') || ' ' || "
                   "(SELECT count(*) FROM information_schema.columns WHERE table_schema = 'vak' AND "
                   "table_name = 'outside_grid')"),
              "0 0 2");
    ASSERT_EQ(register_layer("outside_grid", VK_LAYER_POINT, -400, 1000000), 0) << connection_error();
    int rc = 0;
    std::string why;
    EXPECT_EQ(fetch_ids("outside_grid", &rc, &why).size(), 5U) << why;
    EXPECT_EQ(rc, vak::VK_FINISHED) << why;
  }
}

// A psql insert or update that puts a coordinate beyond the layer's grid
// (x and y of every row, z and measures of rows that have them) is refused
// by the named check of the column; rows inside it, up to its edges, and
// rows without z or with a missing measure (NaN) go in, and every row is
// fetched.
TEST_F(ServedOutsideTables, RowsBeyondTheGridAreRefusedByTheGridCheck) {
  outside_table("outside_beyond", "geometry",
                "INSERT INTO vak.outside_beyond VALUES (1, ST_SetSRID(ST_MakePoint(10, 50), 4326));");
  ASSERT_EQ(register_layer("outside_beyond", VK_LAYER_POINT | VK_LAYER_Z | VK_LAYER_MEASURES, -400, 1000000),
            0)
      << connection_error();
  // x and y from -400 to 1747.4836465; z and measures from -100000 to
  // 2047483.6465 (origin -100000, 1000 units to one).
  const struct {
    const char* shape;  // WKT, or an SQL expression
    bool refused;
  } cases[] = {
      {"POINT(-400 -400)", false},
      {"POINT(1747.4836 -400)", false},
      {"POINT ZM(12 51 2047483 -100000)", false},
      {"ST_MakePointM(12, 51, 'NaN')", false},
      {"POINT(-500 50)", true},
      {"POINT(1747.4837 50)", true},
      {"POINT(10 -400.000001)", true},
      {"POINT Z(10 50 2047484)", true},
      {"POINT Z(10 50 -100001)", true},
      {"POINT ZM(10 50 0 -100001)", true},
      {"POINT M(10 50 1e300)", true},
  };
  int32_t id = 1;
  std::vector<int32_t> kept = {1};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.shape);
    const std::string shape = std::string("ST_SetSRID(") + (k.shape[0] == 'P' ? "'" : "") + k.shape +
                              (k.shape[0] == 'P' ? "'::geometry" : "") + ", 4326)";
    for (const std::string& sql :
         {"INSERT INTO vak.outside_beyond VALUES (" + std::to_string(++id) + ", " + shape + ")",
          "UPDATE vak.outside_beyond SET geom = " + shape + " WHERE id = 1"}) {
      int status = -1;
      const std::string out = ct::psql_as_vak(s_, sql, &status);
      EXPECT_EQ(status != 0, k.refused) << sql << "\n" << out;
      if (k.refused)
        EXPECT_NE(out.find("violates check constraint \"geom_grid\""), std::string::npos) << out;
      else if (sql[0] == 'I')
        kept.push_back(id);
    }
  }
  int rc = 0;
  std::string why;
  std::vector<int32_t> fetched = fetch_ids("outside_beyond", &rc, &why);
  std::sort(fetched.begin(), fetched.end());  // row 1, updated, comes last
  EXPECT_EQ(fetched, kept) << why;
  EXPECT_EQ(rc, vak::VK_FINISHED) << why;
}

// One row of a kind the server does not read among 3,000 points: every row
// before it reaches the client, in whatever buffer it stands, then the
// fetch is refused with the row's id and kind.
TEST_F(ServedOutsideTables, AnUnreadableRowIsRefusedByIdAfterTheRowsBeforeIt) {
  const struct {
    int bad;
    const char* shape;
    const char* kind;
  } cases[] = {
      {1501, "GEOMETRYCOLLECTION(POINT(1 1),LINESTRING(0 0,1 1))", "GEOMETRYCOLLECTION"},
      {1501, "CIRCULARSTRING(0 0,1 1,2 0)", "CIRCULARSTRING"},
      {2, "GEOMETRYCOLLECTION(POINT(1 1))", "GEOMETRYCOLLECTION"},
      {1, "CIRCULARSTRING(0 0,1 1,2 0)", "CIRCULARSTRING"},
      {3001, "GEOMETRYCOLLECTION(POINT(1 1))", "GEOMETRYCOLLECTION"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.kind) + " at " + std::to_string(k.bad));
    const std::string bad = std::to_string(k.bad);
    outside_table(
        "outside_mixed", "geometry(Geometry,4326)",
        "INSERT INTO vak.outside_mixed SELECT i, ST_SetSRID(ST_MakePoint(i % 100, i / 100), 4326) "
        "FROM generate_series(1, " +
            std::to_string(k.bad - 1) + ") i; " + "INSERT INTO vak.outside_mixed VALUES (" + bad +
            ", ST_GeomFromText('" + k.shape +
            "', 4326)); INSERT INTO vak.outside_mixed SELECT i, ST_SetSRID(ST_MakePoint(i % 100, i / "
            "100), 4326) FROM generate_series(" +
            std::to_string(k.bad + 1) + ", 3001) i;");
    ASSERT_EQ(register_layer("outside_mixed", VK_LAYER_POINT | VK_LAYER_LINE | VK_LAYER_AREA, -400, 1000000),
              0)
        << connection_error();
    int rc = 0;
    std::string why;
    const std::vector<int32_t> ids = fetch_ids("outside_mixed", &rc, &why);
    EXPECT_EQ(rc, vak::VK_SHAPE_INTEGRITY_ERROR);
    ASSERT_EQ(ids.size(), static_cast<size_t>(k.bad - 1)) << why;
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i + 1));
    EXPECT_NE(why.find("row id " + bad), std::string::npos) << why;
    EXPECT_NE(why.find(k.kind), std::string::npos) << why;
    EXPECT_NE(why.find("a kind the server does not read"), std::string::npos) << why;
    EXPECT_NE(why.find("outside_mixed"), std::string::npos) << why;
  }
}

// Rows the server writes into a column registered over rows that other
// programs wrote carry the srid those rows carry (two-dimensional and z
// columns), so that the column keeps one srid.
TEST_F(ServedOutsideTables, RowsTheServerWritesCarryTheSridOfTheColumnsRows) {
  const struct {
    const char* shape;
    int32_t flags;
    const std::string& system;
    const char* srid;
  } cases[] = {
      {"POINT(10 50)", VK_LAYER_POINT, vak::testing::kWgs84Text, "4326"},
      {"POINT Z(500000 5500000 12)", VK_LAYER_POINT | VK_LAYER_Z, vak::testing::kUtm33Text, "32633"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.srid);
    outside_table("outside_srid", "geometry",
                  std::string("INSERT INTO vak.outside_srid VALUES (1, ST_GeomFromText('") + k.shape + "', " +
                      k.srid + "));");
    const double origin = k.flags & VK_LAYER_Z ? 0 : -400, units = k.flags & VK_LAYER_Z ? 100 : 1000000;
    ASSERT_EQ(register_layer("outside_srid", k.flags, origin, units, k.system), 0) << connection_error();
    FgCoordRef* ref = reference(origin, units, k.system);
    ASSERT_NE(ref, nullptr);
    FgShape* shape = nullptr;
    ASSERT_EQ(FgShapeCreate(ref, &shape), 0);
    int code = 0;
    ASSERT_EQ(FgShapeFromText(0, k.shape, &code, shape), 0);
    COMPRESSED_FEATURE f{};
    ASSERT_EQ(FgsShapeCopy(shape, &f.shape), 0);
    ASSERT_EQ(VK_shape_prepare_for_insert(&f, k.flags), 0);
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    const char* names[] = {"id", "geom"};
    int32_t id = 2;
    EXPECT_EQ(VK_stream_insert_table(st, "outside_srid", 2, names), 0) << connection_error();
    EXPECT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
    EXPECT_EQ(VK_stream_bind_input_column(st, 2, &f, nullptr), 0);
    EXPECT_EQ(VK_stream_execute(st), 0);
    EXPECT_EQ(VK_stream_free(st), 0);
    VKS_comp_feature_free(&f);
    FgShapeFree(shape);
    FgCoordRefFree(ref);
    EXPECT_EQ(psql("SELECT string_agg(id || ':' || ST_SRID(geom), ' ' ORDER BY id) FROM vak.outside_srid"),
              std::string("1:") + k.srid + " 2:" + k.srid);
  }
}

// A column typed with another system than the layer's, or with an srid
// spatial_ref_sys does not hold, is refused naming both, and nothing is
// registered.
TEST_F(ServedOutsideTables, ATypedColumnOfAnotherSystemIsRefused) {
  const struct {
    const char* type;
    int code;
    const char* named[2];
  } cases[] = {
      {"geometry(Point,3857)", vak::VK_COORDREF_MISMATCH, {"srid 3857", "srid 4326"}},
      {"geometry(Point,990017)", vak::VK_DBMS_ERROR, {"srid 990017", "spatial_ref_sys"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    outside_table("outside_typed", k.type, "");
    psql("INSERT INTO vak.outside_typed VALUES (1, ST_SetSRID(ST_MakePoint(1, 1), " +
         std::string(k.type).substr(15, std::strlen(k.type) - 16) + "))");
    EXPECT_EQ(register_layer("outside_typed", VK_LAYER_POINT, -400, 1000), k.code);
    const std::string message = connection_error();
    for (const char* part : k.named)
      EXPECT_NE(message.find(part), std::string::npos) << part << ": " << message;
    EXPECT_NE(message.find("outside_typed(geom)"), std::string::npos) << message;
    EXPECT_EQ(psql("SELECT (SELECT count(*) FROM vak.layers WHERE table_name = 'outside_typed') || ' ' || "
                   "(SELECT count(*) FROM vak.table_registry WHERE table_name = 'outside_typed')"),
              "0 0");
  }
}

// Rows without z in a z layer, and without measures in a measure layer
// (what psql and ogr2ogr write there), read without them, also after a row
// that has them; the rows that have them keep theirs.
TEST_F(ServedOutsideTables, RowsWithoutZOrMeasuresReadWithoutThem) {
  const struct {
    int32_t flags;
    const char* rows;
    const char* want;
  } cases[] = {
      {VK_LAYER_POINT | VK_LAYER_Z, "(1, 'POINT Z(10 50 7)'), (2, 'POINT(11 51)'), (3, 'POINT Z(12 52 -3)')",
       "1:z 2: 3:z"},
      {VK_LAYER_LINE | VK_LAYER_MEASURES,
       "(1, 'LINESTRING M(10 50 1,11 51 2)'), (2, 'LINESTRING(11 51,12 52)'), (3, 'LINESTRING M(1 1 4,2 2 "
       "5)')",
       "1:m 2: 3:m"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.want);
    outside_table(
        "outside_dims", "geometry",
        std::string("INSERT INTO vak.outside_dims SELECT id, ST_GeomFromText(w, 4326) FROM (VALUES ") +
            k.rows + ") v(id, w);");
    ASSERT_EQ(register_layer("outside_dims", k.flags, -400, 1000000), 0) << connection_error();
    std::string got;
    int rc = 0;
    std::string why;
    fetch_ids("outside_dims", &rc, &why, [&](int32_t id, const COMPRESSED_FEATURE& f) {
      got += (got.empty() ? "" : " ") + std::to_string(id) + ":" + (f.shape.zvals != nullptr ? "z" : "") +
             (f.shape.mvals != nullptr ? "m" : "");
      // The z row's heights are its own, never the z origin.
      if (id == 1 && f.shape.zvals != nullptr) {
        EXPECT_EQ(f.shape.zvals[0], 100007000);
      }
    });
    EXPECT_EQ(rc, vak::VK_FINISHED) << why;
    EXPECT_EQ(got, k.want);
  }
}

// Z areas the server wrote, edited in psql (heights raised, a vertex
// added, rings turned clockwise) while their companion column keeps the
// bytes of the shapes before: every row is fetched as PostGIS has it, its
// points, heights and the system's ring direction.
TEST_F(ServedOutsideTables, ZAreasEditedInPsqlReadAsTheirGeometries) {
  outside_table(
      "outside_zareas", "geometry",
      "INSERT INTO vak.outside_zareas VALUES (1, ST_GeomFromText('POLYGON Z((10 50 1,11 50 2,11 51 3,10 "
      "51 4,10 50 1))', 4326)); ALTER TABLE vak.outside_zareas ADD COLUMN geom_vkx bytea;");
  const int32_t flags = VK_LAYER_AREA | VK_LAYER_Z;
  ASSERT_EQ(register_layer("outside_zareas", flags, -400, 1000000), 0) << connection_error();
  FgCoordRef* ref = reference(-400, 1000000, vak::testing::kWgs84Text);
  ASSERT_NE(ref, nullptr);
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  const char* names[] = {"id", "geom"};
  int32_t id = 0;
  COMPRESSED_FEATURE f{};
  ASSERT_EQ(VK_stream_insert_table(st, "outside_zareas", 2, names), 0) << connection_error();
  ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 2, &f, nullptr), 0);
  for (id = 2; id <= 4; ++id) {
    const std::string x = std::to_string(10 + 2 * id);
    const std::string wkt =
        "POLYGON Z((" + x + " 50 1," + x + ".5 50 2," + x + ".5 51 3," + x + " 51 4," + x + " 50 1))";
    FgShape* shape = nullptr;
    ASSERT_EQ(FgShapeCreate(ref, &shape), 0);
    int code = 0;
    ASSERT_EQ(FgShapeFromText(0, wkt.c_str(), &code, shape), 0) << wkt;
    VKS_comp_feature_free(&f);
    f = COMPRESSED_FEATURE{};
    ASSERT_EQ(FgsShapeCopy(shape, &f.shape), 0);
    FgShapeFree(shape);
    ASSERT_EQ(VK_shape_prepare_for_insert(&f, flags), 0);
    ASSERT_EQ(VK_stream_execute(st), 0) << connection_error();
  }
  EXPECT_EQ(VK_stream_free(st), 0);
  VKS_comp_feature_free(&f);
  FgCoordRefFree(ref);
  // Row 2's heights moved (the same points and parts): the update of the
  // geometry alone clears its companion value. Rows 3 and 4 written again
  // with their old companion values, as a program that copies every column
  // of a row writes them: the reads set those aside.
  psql(
      "UPDATE vak.outside_zareas SET geom = ST_Translate(geom, 0, 0, 5) WHERE id = 2; "
      "UPDATE vak.outside_zareas SET geom = ST_MakePolygon(ST_AddPoint(ST_ExteriorRing(geom), "
      "ST_SetSRID(ST_MakePoint(16.25, 50, 9), 4326), 1)), geom_vkx = geom_vkx WHERE id = 3; "
      "UPDATE vak.outside_zareas SET geom = ST_ForcePolygonCW(geom), geom_vkx = geom_vkx WHERE id = 4;");
  EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM vak.outside_zareas WHERE geom_vkx IS NOT "
                 "NULL"),
            "3,4");
  // Per row: its points, the sum of its heights and its outer ring's direction.
  const std::string want = psql(
      "SELECT string_agg(id || ':' || ST_NPoints(geom) || ':' || (SELECT sum(ST_Z(d.geom)) FROM "
      "ST_DumpPoints(geom) d) || ':ccw', ' ' ORDER BY id) FROM vak.outside_zareas");
  std::string got;
  int rc = 0;
  std::string why;
  fetch_ids("outside_zareas", &rc, &why, [&](int32_t row, const COMPRESSED_FEATURE& shape) {
    const FgShape& s = shape.shape;
    double heights = 0, twice = 0;
    for (int32_t i = 0; i < s.num_points; ++i) {
      heights += s.zvals != nullptr ? s.zvals[i] / 1000.0 - 100000 : 0;
      const POINT& a = s.points[i];
      const POINT& b = s.points[(i + 1) % s.num_points];
      twice += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    char sum[32];
    std::snprintf(sum, sizeof sum, "%g", heights);
    got += (got.empty() ? "" : " ") + std::to_string(row) + ":" + std::to_string(s.num_points) + ":" + sum +
           (twice > 0 ? ":ccw" : ":cw");
  });
  EXPECT_EQ(rc, vak::VK_FINISHED) << why;
  EXPECT_EQ(got, want);
}

}  // namespace
