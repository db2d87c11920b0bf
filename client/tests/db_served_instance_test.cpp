// The client library against the instance that scripts/test serves the way
// scripts/run does: a connection through the served listener, a point layer
// made and filled through the library and read back through a stream, and
// the same rows read by other programs over the database itself: ogrinfo
// through its PostgreSQL driver (geometry type, feature count and extent of
// the layer's table as geometry_columns lists it) and psql
// (ST_AsText). The cluster's password reaches both through the pgpass file,
// never their arguments.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "crs/coordsys.h"
#include "crs/transform.h"
#include "geometry/coordref.h"
#include "geometry/geometry.h"
#include "protocol/compressed_feature.h"
#include "protocol/coordref_transmission.h"
#include "served_instance.h"
#include "svrsys/status.h"
#include "test_tables.h"

namespace {

using vak::client_test::quoted;
using vak::client_test::run;
using vak::client_test::Served;
using vak::client_test::served;

bool on_path(const char* program) {
  int status = 0;
  run(std::string("command -v ") + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

// Coordinates of the layer: origin (-1000, -2000), 1000 units per metre.
int32_t sx(double x) { return static_cast<int32_t>((x + 1000) * 1000); }
int32_t sy(double y) { return static_cast<int32_t>((y + 2000) * 1000); }

TEST(ServedInstanceClient, ALayerMadeThroughTheLibraryIsReadByPsqlAndOgrinfo) {
  const Served s = served();
  if (s.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
  ASSERT_FALSE(s.password.empty());
  ASSERT_FALSE(s.port.empty());

  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c),
            0)
      << error.status << " " << error.message;
  RELEASE release{};
  ASSERT_EQ(VK_connection_get_release(c, &release), 0);
  EXPECT_EQ(release.release_number, 83002);

  const char* table = "served_points";
  VK_layer_delete(c, table, "shape");
  VK_table_delete(c, table);
  COLUMN_DEF columns[2]{};
  std::snprintf(columns[0].name, sizeof columns[0].name, "id");
  columns[0].type = VK_INTEGER;
  columns[0].size = 10;
  std::snprintf(columns[1].name, sizeof columns[1].name, "name");
  columns[1].type = VK_STRING;
  columns[1].size = 16;
  columns[1].nulls_allowed = 1;
  ASSERT_EQ(VK_table_create(c, table, 2, columns, "DEFAULTS"), 0);
  const int made = vak::client_test::make_test_layer(c, table, VK_LAYER_POINT);
  ASSERT_TRUE(made == 0 || made == vak::VK_SPATIAL_INDEX_NOT_CREATED) << made;

  // 25 points through an insert stream, one row per request. The layer's
  // registration keeps a row-id column; the rows bring its values (the
  // library does not draw row-id ranges itself).
  constexpr int kPoints = 25;
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c, &st), 0);
  const char* names[] = {"id", "name", "shape", "objectid"};
  ASSERT_EQ(VK_stream_insert_table(st, table, 4, names), 0);
  int32_t id = 0;
  char name[17] = "";
  COMPRESSED_FEATURE f{};
  ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 2, name, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 3, &f, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 4, &id, nullptr), 0);
  std::string expected_text;
  for (int i = 0; i < kPoints; ++i) {
    const int x = 10 + 3 * i, y = 20 + 2 * (i % 7);
    VKS_comp_feature_free(&f);
    f = COMPRESSED_FEATURE{};
    ASSERT_EQ(FgsShapeAllocate(&f.shape, 1, 0, 0), FG_SUCCESS);
    f.shape.points[0] = POINT{sx(x), sy(y)};
    f.shape.num_points = 1;
    f.shape.entity = FG_SHAPE_POINT;
    ASSERT_EQ(FgsNvelop(&f.shape), 0);
    ASSERT_EQ(VKS_feature_compress(&f, 0), 0);
    id = i + 1;
    std::snprintf(name, sizeof name, "p%d", id);
    const int rc = VK_stream_execute(st);
    if (rc != 0) {
      VK_ERROR why{};
      VK_stream_get_ext_error(st, &why);
      FAIL() << "row " << i << ": " << rc << " " << why.status << " " << why.message << " " << why.message2;
    }
    if (i != 0) expected_text += ',';
    expected_text.append("POINT(")
        .append(std::to_string(x))
        .append(" ")
        .append(std::to_string(y))
        .append(")");
  }
  VKS_comp_feature_free(&f);
  ASSERT_EQ(VK_stream_close(st, 1), 0);

  // Back through the library: the ids in order.
  const std::string sql = std::string("SELECT id FROM ") + table + " ORDER BY id";
  ASSERT_EQ(VK_stream_prepare_sql(st, sql.c_str()), 0);
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(st), 0);
  int fetched = 0;
  while (VK_stream_fetch(st) == 0) EXPECT_EQ(id, ++fetched);
  EXPECT_EQ(fetched, kPoints);
  EXPECT_EQ(VK_stream_free(st), 0);

  const std::string env = "PGPASSFILE=" + quoted(s.passfile) + " ";
  int status = 0;
  const std::string text =
      run(env + "psql -X -A -t -h " + quoted(s.host) + " -p " + quoted(s.port) + " -U vak -d " +
              quoted(s.database) + " -c " +
              quoted(std::string("SELECT string_agg(ST_AsText(shape), ',' ORDER BY id) FROM vak.") + table),
          &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, expected_text + "\n");

  if (!on_path("ogrinfo")) {
    ADD_FAILURE() << "ogrinfo is not installed (scripts/deps installs gdal-bin)";
  } else {
    const std::string info =
        run(env + "ogrinfo -ro -so -oo " + quoted(std::string("TABLES=vak.") + table) + " " +
                quoted("PG:host=" + s.host + " port=" + s.port + " dbname=" + s.database + " user=vak") +
                " " + quoted(std::string("vak.") + table) + " 2>&1",
            &status);
    EXPECT_EQ(status, 0) << info;
    // The layer's own table, as PostGIS's geometry_columns lists it: its
    // kind, every row and the extent of what was inserted.
    EXPECT_NE(info.find("Geometry: Point\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Feature Count: " + std::to_string(kPoints) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Extent: (10.000000, 20.000000) - (82.000000, 32.000000)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Geometry Column = shape"), std::string::npos) << info;
    // And the database's list of layers names it with its schema and kind
    // (PostGIS's catalog comes first in the administrator's search path,
    // before the schema of the same name as the user).
    // Other tests make and drop tables in the same database meanwhile: one
    // dropped between ogrinfo's look at the catalog and its open of the
    // table fails the listing, which is then taken again.
    std::string list;
    for (int attempt = 0; attempt < 5; ++attempt) {
      list = run(env + "ogrinfo -ro " +
                     quoted("PG:host=" + s.host + " port=" + s.port + " dbname=" + s.database + " user=vak") +
                     " 2>&1",
                 &status);
      if (list.find("could not open relation") == std::string::npos) break;
    }
    EXPECT_EQ(status, 0) << list;
    EXPECT_NE(list.find(std::string(" vak.") + table + " (Point)\n"), std::string::npos) << list;
  }

  EXPECT_EQ(VK_table_delete(c, table), 0);
  EXPECT_EQ(VK_connection_free(c), 0);
}

// Outside readers see each layer's coordinate system: a layer made with a
// system PROJ identifies as an EPSG one has its geometry column typed with
// that srid, one without a system stays at 0; ogrinfo reports them without
// an error, and PostGIS transforms the stored shapes as PROJ does.
TEST(ServedInstanceClient, OutsideReadersSeeEachLayersCoordinateSystem) {
  const Served s = served();
  if (s.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
  ASSERT_TRUE(on_path("ogrinfo")) << "ogrinfo is not installed (scripts/deps installs gdal-bin)";
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c),
            0)
      << error.status << " " << error.message;

  const std::string wgs84 =
      "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
      "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
  const std::string utm33 = "PROJCS[\"WGS_1984_UTM_Zone_33N\"," + wgs84 +
                            ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
                            "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",15.0],"
                            "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
                            "UNIT[\"Meter\",1.0]]";
  struct Case {
    const char* table;
    std::string system;                  // "" for a reference without a coordinate system
    int32_t srid;                        // the column's srid outside readers see
    double falsex, falsey, units, x, y;  // the origin, units and the one point stored
  };
  const Case cases[] = {
      {"reader_wgs84", wgs84, 4326, -400, -400, 1e6, 13.4, 52.5},
      {"reader_utm33", utm33, 32633, 0, 0, 100, 390000.25, 5820000.5},
      {"reader_unknown", "", 0, 0, 0, 1000, 5, 7},
  };
  const std::string env = "PGPASSFILE=" + quoted(s.passfile) + " ";
  const std::string dsn =
      quoted("PG:host=" + s.host + " port=" + s.port + " dbname=" + s.database + " user=vak");
  auto psql = [&](const std::string& sql, int* status) {
    return run(env + "psql -X -A -t -h " + quoted(s.host) + " -p " + quoted(s.port) + " -U vak -d " +
                   quoted(s.database) + " -c " + quoted(sql),
               status);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    VK_layer_delete(c, k.table, "shape");
    VK_table_delete(c, k.table);
    COLUMN_DEF columns[1]{};
    std::snprintf(columns[0].name, sizeof columns[0].name, "id");
    columns[0].type = VK_INTEGER;
    columns[0].size = 10;
    ASSERT_EQ(VK_table_create(c, k.table, 1, columns, "DEFAULTS"), 0);
    LAYER* layer = nullptr;
    ASSERT_EQ(VK_layerinfo_create(&layer), 0);
    ASSERT_EQ(VK_layerinfo_set_spatial_column(layer, k.table, "shape"), 0);
    ASSERT_EQ(VK_layerinfo_set_flags(layer, VK_LAYER_POINT), 0);
    ASSERT_EQ(FgCoordRefSetXY(layer->coordref, k.falsex, k.falsey, k.units), 0);
    if (!k.system.empty()) {
      const vak::crs::CoordSysPtr cs = vak::crs::fromText(k.system.c_str());
      ASSERT_TRUE(cs);
      ASSERT_EQ(FgCoordRefSetCoordSys(layer->coordref, cs.get()), 0);
    }
    ASSERT_EQ(VKS_prepare_coordsys_for_transmission(layer->coordref), 0);
    ASSERT_EQ(VK_layerinfo_set_grid_sizes(layer, 1000, 0, 0), 0);
    ASSERT_EQ(VK_layerinfo_set_config_keyword(layer, "DEFAULTS"), 0);
    const int made = VK_layer_create(c, layer);
    ASSERT_TRUE(made == 0 || made == vak::VK_SPATIAL_INDEX_NOT_CREATED) << made;
    VK_layerinfo_free(layer);

    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c, &st), 0);
    const char* names[] = {"id", "shape", "objectid"};
    ASSERT_EQ(VK_stream_insert_table(st, k.table, 3, names), 0);
    int32_t id = 1;
    COMPRESSED_FEATURE f{};
    ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 2, &f, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 3, &id, nullptr), 0);
    ASSERT_EQ(FgsShapeAllocate(&f.shape, 1, 0, 0), FG_SUCCESS);
    f.shape.points[0] = POINT{static_cast<int32_t>((k.x - k.falsex) * k.units + 0.5),
                              static_cast<int32_t>((k.y - k.falsey) * k.units + 0.5)};
    f.shape.num_points = 1;
    f.shape.entity = FG_SHAPE_POINT;
    ASSERT_EQ(FgsNvelop(&f.shape), 0);
    ASSERT_EQ(VKS_feature_compress(&f, 0), 0);
    ASSERT_EQ(VK_stream_execute(st), 0);
    VKS_comp_feature_free(&f);
    ASSERT_EQ(VK_stream_close(st, 1), 0);
    EXPECT_EQ(VK_stream_free(st), 0);

    int status = 0;
    const std::string srid =
        psql(std::string("SELECT srid FROM public.geometry_columns WHERE f_table_schema = 'vak' AND "
                         "f_table_name = '") +
                 k.table + "'",
             &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(srid, std::to_string(k.srid) + "\n");

    // Only this table is opened: other tests drop theirs meanwhile, and a
    // reader that scans every table can meet one half dropped. The reader's
    // own catalogue queries may still meet one (the server's "could not open
    // relation with OID"): such a run is made again.
    std::string info;
    for (int attempt = 0; attempt < 3; ++attempt) {
      info = run(env + "ogrinfo -ro -so -oo " + quoted(std::string("TABLES=vak.") + k.table) + " " + dsn +
                     " " + quoted(std::string("vak.") + k.table) + " 2>&1",
                 &status);
      if (info.find("could not open relation with OID") == std::string::npos) break;
    }
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    EXPECT_NE(info.find("Feature Count: 1\n"), std::string::npos) << info;
    if (k.srid != 0) {
      EXPECT_NE(info.find("ID[\"EPSG\"," + std::to_string(k.srid) + "]]"), std::string::npos) << info;
      // PostGIS's transformation of the stored point to web mercator and
      // PROJ's own of the same point agree.
      double xy[2] = {k.x, k.y};
      if (k.srid != 4326) {
        const vak::crs::CoordSysPtr utm = vak::crs::fromCode(k.srid);
        ASSERT_EQ(xfm_proj_to_geog(utm.get(), 1, xy), 1);
      }
      const vak::crs::CoordSysPtr mercator = vak::crs::fromCode(3857);
      ASSERT_EQ(xfm_geog_to_proj(mercator.get(), 1, xy), 1);
      const std::string moved =
          psql(std::string(
                   "SELECT ST_X(p) || ' ' || ST_Y(p) FROM (SELECT ST_Transform(shape, 3857) AS p FROM vak.") +
                   k.table + ") t",
               &status);
      EXPECT_EQ(status, 0);
      double px = 0, py = 0;
      ASSERT_EQ(std::sscanf(moved.c_str(), "%lf %lf", &px, &py), 2) << moved;
      EXPECT_NEAR(px, xy[0], 1e-3);
      EXPECT_NEAR(py, xy[1], 1e-3);
    } else {
      EXPECT_NE(info.find("Layer SRS WKT:\n(unknown)"), std::string::npos) << info;
    }
    EXPECT_EQ(VK_table_delete(c, k.table), 0);
  }
  EXPECT_EQ(VK_connection_free(c), 0);
}

}  // namespace
