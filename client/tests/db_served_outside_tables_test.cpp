// Tables that other programs made, registered as layers through the client
// library and read back: psql makes them and writes their rows (also rows
// the server cannot read), the library registers and queries them against
// the instance scripts/test serves. An untyped geometry column registers
// with the srid its rows carry; a grid the rows do not fit is refused
// before anything is registered; a row the server cannot read is refused
// by its row id and kind after every row before it reached the client.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "geometry/coordref.h"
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
  // Registers the column geom as a layer of these entity flags on WGS 84,
  // with the grid's origin and units: the create's code.
  int register_layer(const std::string& table, int32_t flags, double origin, double units) {
    LAYER* layer = nullptr;
    FgCoordRef* ref = nullptr;
    int r = VK_layerinfo_create(&layer);
    if (r == 0) r = FgCoordRefCreate(&ref);
    if (r == 0) r = FgCoordRefSetByDescription(ref, vak::testing::kWgs84Text.c_str());
    if (r == 0) r = FgCoordRefSetXY(ref, origin, origin, units);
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
  // and the stream's extended error in *why.
  std::vector<int32_t> fetch_ids(const std::string& table, int* rc, std::string* why) {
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
    while (*rc == 0 && (*rc = VK_stream_fetch(st)) == 0) ids.push_back(id);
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

}  // namespace
