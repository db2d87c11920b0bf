// The stream column tests. No database: the connection record only supplies the
// connected database.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "dbcore/stream.h"
#include "dbcore/stream_columns.h"
#include "svrsys/status.h"

namespace {

// Describes one layer, gisdb:gis.parcels, with a shape and an image column. The stream only points
// at the connection, so both live in the fixture; gtest builds a new fixture for each test, which
// lets tests alter the fields freely.
class StreamColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(connection.user, "gis");
    std::strcpy(connection.current_database, "gisdb");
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

// A name may carry fewer parts than database:owner.table.column; the parts that are present must
// agree with the stream's, ignoring letter case.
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
    // The user supplies a missing owner: "parcels.shape" is read as gis.parcels.shape for gis but
    // as bob.parcels.shape for bob, which is not the stream's table.
    stream.user = c.user;
    EXPECT_EQ(db_stream_is_shape_column(&stream, c.name), c.expected) << c.user << " " << c.name;
  }
  EXPECT_EQ(db_stream_is_shape_column(&stream, nullptr), 0);
  EXPECT_EQ(db_stream_is_shape_column(nullptr, "shape"), 0);
}

TEST_F(StreamColumns, WithoutASpatialColumnNothingIsTheShape) {
  // An empty column field means the layer has no shape, so even the name that matched before now
  // gives 0.
  stream.spatial_column[0] = '\0';
  EXPECT_EQ(db_stream_is_shape_column(&stream, "shape"), 0);
  EXPECT_EQ(db_stream_is_shape_column(&stream, ""), 0);
}

// An empty database in the stream leaves the database part unchecked: "otherdb:" was rejected with
// gisdb set and is accepted here, while owner and table still agree.
TEST_F(StreamColumns, ALayerWithoutDatabaseMatchesAnyDatabasePart) {
  stream.database[0] = '\0';
  EXPECT_EQ(db_stream_is_shape_column(&stream, "otherdb:gis.parcels.shape"), 1);
}

// Raster names follow the same rules as shape names: case is ignored and a different table part
// rejects the match.
TEST_F(StreamColumns, RasterColumn) {
  EXPECT_EQ(db_stream_is_raster_column(&stream, "image"), 1);
  EXPECT_EQ(db_stream_is_raster_column(&stream, "parcels.IMAGE"), 1);
  EXPECT_EQ(db_stream_is_raster_column(&stream, "roads.image"), 0);
  EXPECT_EQ(db_stream_is_raster_column(&stream, "shape"), 0);
  stream.raster_column[0] = '\0';
  EXPECT_EQ(db_stream_is_raster_column(&stream, ""), 0);
}

// Unlike the shape and raster checks, the column part must match in letter case too. The column
// comes from the registration, while owner and table are still checked against the stream.
TEST_F(StreamColumns, RowIdColumnIsComparedExactly) {
  REGISTRATION parcels{};
  std::strcpy(parcels.rowid_column, "objectid");
  // The registration carries both the column's name and the flag saying it has one; the zeroed
  // registration at the end of the test has neither.
  parcels.object_flags = VK_REG_ROWID_COLUMN;
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"objectid", 1},
      {"OBJECTID", 0},  // only the letter case differs
      {"parcels.objectid", 1},
      {"gis.parcels.objectid", 1},
      {"bob.parcels.objectid", 0},  // another owner's table
      {"roads.objectid", 0},        // another table
      {"id", 0},
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db_stream_is_rowid_column(&stream, c.name, &parcels), c.expected) << c.name;
  // Not registered, or registered without a row-id column.
  EXPECT_EQ(db_stream_is_rowid_column(&stream, "objectid", nullptr), 0);
  REGISTRATION without{};
  EXPECT_EQ(db_stream_is_rowid_column(&stream, "objectid", &without), 0);
}

// A stand-in for the catalogue's layer cache: one layer, gis.parcels.shape.
}  // namespace
