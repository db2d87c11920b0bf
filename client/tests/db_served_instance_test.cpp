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
#include "geometry/coordref.h"
#include "geometry/geometry.h"
#include "protocol/compressed_feature.h"
#include "served_instance.h"
#include "svrsys/status.h"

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
  LAYER* layer = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&layer), 0);
  ASSERT_EQ(VK_layerinfo_set_spatial_column(layer, table, "shape"), 0);
  ASSERT_EQ(VK_layerinfo_set_flags(layer, VK_LAYER_POINT), 0);
  ASSERT_EQ(FgCoordRefSetXY(layer->coordref, -1000, -2000, 1000), 0);
  ASSERT_EQ(VK_layerinfo_set_grid_sizes(layer, 100, 0, 0), 0);
  ASSERT_EQ(VK_layerinfo_set_config_keyword(layer, "DEFAULTS"), 0);
  const int made = VK_layer_create(c, layer);
  ASSERT_TRUE(made == 0 || made == vak::VK_SPATIAL_INDEX_NOT_CREATED) << made;
  VK_layerinfo_free(layer);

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
    expected_text +=
        (i == 0 ? "" : ",") + std::string("POINT(") + std::to_string(x) + " " + std::to_string(y) + ")";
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
        run(env + "ogrinfo -ro -so " +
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
    // And the database's list of layers names it with its kind (without
    // its schema, which is the user's own).
    const std::string list = run(
        env + "ogrinfo -ro " +
            quoted("PG:host=" + s.host + " port=" + s.port + " dbname=" + s.database + " user=vak") + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << list;
    EXPECT_NE(list.find(std::string(" ") + table + " (Point)\n"), std::string::npos) << list;
  }

  EXPECT_EQ(VK_table_delete(c, table), 0);
  EXPECT_EQ(VK_connection_free(c), 0);
}

}  // namespace
