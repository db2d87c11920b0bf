// The stream column tests. No database: the connection record only supplies the
// connected database and the registration callback.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "dbcore/stream.h"
#include "dbcore/stream_columns.h"
#include "svrsys/status.h"

namespace {

// Registrations by "owner.table".
std::map<std::string, std::string> g_rowid_columns;

int registration_by_name(void*, const char* owner, const char* point, const char* table, REGISTRATION* out) {
  const auto hit = g_rowid_columns.find(std::string(owner) + point + table);
  if (hit == g_rowid_columns.end()) return vak::VK_TABLE_NOTREGISTERED;
  *out = REGISTRATION{};
  std::strcpy(out->rowid_column, hit->second.c_str());
  out->object_flags = hit->second.empty() ? 0 : VK_REG_ROWID_COLUMN;
  return 0;
}

class StreamColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(connection.user, "gis");
    std::strcpy(connection.current_database, "gisdb");
    connection.settings.registration_by_name = &registration_by_name;
    g_rowid_columns = {{"gis.parcels", "objectid"}, {"gis.roads", ""}};
    stream.connection = &connection;
    stream.user = "gis";
    std::strcpy(stream.table, "parcels");
    std::strcpy(stream.owner, "gis");
    std::strcpy(stream.database, "gisdb");
    std::strcpy(stream.spatial_column, "shape");
    std::strcpy(stream.raster_column, "image");
  }
  db_connection connection;
  db_stream stream;
};

TEST_F(StreamColumns, ShapeColumnWhateverTheQualification) {
  struct Case {
    const char* user;
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"gis", "shape", 1},
      {"gis", "SHAPE", 1},
      {"gis", "parcels.shape", 1},
      {"gis", "gis.parcels.shape", 1},
      {"gis", "GIS.Parcels.Shape", 1},
      {"gis", "gisdb:gis.parcels.shape", 1},
      {"gis", "otherdb:gis.parcels.shape", 0},
      {"gis", "other.shape", 0},
      {"gis", "bob.parcels.shape", 0},
      {"gis", "shape2", 0},
      {"gis", "", 0},
      {"bob", "parcels.shape", 0},  // the owner part defaults to bob
      {"bob", "gis.parcels.shape", 1},
  };
  for (const auto& c : cases) {
    stream.user = c.user;
    EXPECT_EQ(db_stream_is_shape_column(&stream, c.name), c.expected) << c.user << " " << c.name;
  }
  EXPECT_EQ(db_stream_is_shape_column(&stream, nullptr), 0);
  EXPECT_EQ(db_stream_is_shape_column(nullptr, "shape"), 0);
}

TEST_F(StreamColumns, WithoutASpatialColumnNothingIsTheShape) {
  stream.spatial_column[0] = '\0';
  EXPECT_EQ(db_stream_is_shape_column(&stream, "shape"), 0);
  EXPECT_EQ(db_stream_is_shape_column(&stream, ""), 0);
}

TEST_F(StreamColumns, ALayerWithoutDatabaseMatchesAnyDatabasePart) {
  stream.database[0] = '\0';
  EXPECT_EQ(db_stream_is_shape_column(&stream, "otherdb:gis.parcels.shape"), 1);
}

TEST_F(StreamColumns, RasterColumn) {
  EXPECT_EQ(db_stream_is_raster_column(&stream, "image"), 1);
  EXPECT_EQ(db_stream_is_raster_column(&stream, "parcels.IMAGE"), 1);
  EXPECT_EQ(db_stream_is_raster_column(&stream, "roads.image"), 0);
  EXPECT_EQ(db_stream_is_raster_column(&stream, "shape"), 0);
  stream.raster_column[0] = '\0';
  EXPECT_EQ(db_stream_is_raster_column(&stream, ""), 0);
}

TEST_F(StreamColumns, RowIdColumnIsComparedExactly) {
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"objectid", 1},
      {"OBJECTID", 0},  // only the letter case differs
      {"parcels.objectid", 1},
      {"gis.parcels.objectid", 1},
      {"bob.parcels.objectid", 0},  // not registered
      {"roads.objectid", 0},        // registered without a row-id column
      {"id", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(db_stream_is_rowid_column(&stream, c.name), c.expected) << c.name;
  // A qualified name must also name the stream's table.
  g_rowid_columns["gis.roads"] = "objectid";
  EXPECT_EQ(db_stream_is_rowid_column(&stream, "roads.objectid"), 0);
  // Without a registration callback nothing is a row-id column.
  connection.settings.registration_by_name = nullptr;
  EXPECT_EQ(db_stream_is_rowid_column(&stream, "objectid"), 0);
}

// A stand-in for the catalogue's layer cache: one layer, gis.parcels.shape.
}  // namespace
