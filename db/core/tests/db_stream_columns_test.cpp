// Stream-dependent describes and the spatial type test against the real
// catalog.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/records.h"
#include "db_fixture.h"
#include "dbcore/names.h"
#include "dbcore/stream.h"
#include "dbcore/stream_columns.h"
#include "dbcore/types.h"
#include "svrsys/status.h"

namespace {

using namespace dbcore_test;

// The table has one column for each case the describe must tell apart: plain types, the stream's
// own spatial and raster columns, and pts, a second geometry the stream does not claim. The stream
// points at the connection and the layer, both of which live in the fixture.
class DbStreamColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    conn = std::make_unique<Connection>();
    ASSERT_EQ(conn->status, 0);
    // The name is kept without its schema here, since the stream stores owner and table
    // separately. The SQL texts add "vak." themselves.
    table = unique("t_stream");
    ASSERT_EQ(run("CREATE TABLE vak." + table +
                  " (id integer, shape st_polygon, image integer, name varchar(20), pts st_multipoint)"),
              0);
    stream.connection = *conn;
    stream.user = "vak";
    std::strcpy(stream.table, table.c_str());
    std::strcpy(stream.owner, "vak");
    std::strcpy(stream.spatial_column, "shape");
    std::strcpy(stream.raster_column, "image");
    // The layer stays zeroed because the tests do not read its contents. Its address is what
    // counts, as the describe must hand back this very pointer.
    db_stream_set_layer_info(&stream, &layer);
  }
  void TearDown() override {
    if (conn) run("DROP TABLE IF EXISTS vak." + table);
  }
  int run(const std::string& sql) { return db_execute_ddlsql(*conn, sql.c_str(), 0, DB_COMMIT); }

  std::unique_ptr<Connection> conn;
  std::string table;
  db_stream stream;
  LAYER layer{};
};

TEST_F(DbStreamColumns, SpatialTypeOfAColumn) {
  struct Case {
    std::string name;
    int expected;
  };
  // A column can be named with or without its owner, and the owner matches in upper case too. A
  // wrong owner gives 0, the same answer as for a built-in type or a missing column, so 0 does not
  // prove that the column exists.
  const Case cases[] = {
      {table + ".pts", 1},
      {"vak." + table + ".pts", 1},
      {"VAK." + table + ".shape", 1},
      {table + ".id", 0},      // a built-in type
      {table + ".nosuch", 0},  // no such column
      {"other." + table + ".pts", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db_column_is_spatial_type(*conn, c.name.c_str()), c.expected) << c.name;
}

TEST_F(DbStreamColumns, SpatialTypeOfABareColumnName) {
  // A bare name gives no table to look in, so the column name itself has to be unique in the
  // database for the answer to depend on this column alone.
  const std::string column = unique("mp");
  ASSERT_EQ(run("ALTER TABLE vak." + table + " ADD COLUMN " + column + " st_multipoint"), 0);
  EXPECT_EQ(db_column_is_spatial_type(*conn, column.c_str()), 1);
}

// Geometry columns with and without a kind check, a view's columns, and a
// table of the same name in a schema the catalog leaves out.
TEST_F(DbStreamColumns, SpatialTypeOfGeometryAndViewColumns) {
  const std::string kinds = unique("t_geo");
  const std::string view = unique("v_geo");
  // The two geometry columns are declared through db_spatial_column_sql with different type
  // arguments, and both must be recognised. label is an ordinary text column for contrast.
  ASSERT_EQ(run("CREATE TABLE vak." + kinds + " (id integer, ring " + db_spatial_column_sql("ring", 24) +
                ", anything " + db_spatial_column_sql("anything", VK_SHAPE) + ", label text)"),
            0);
  ASSERT_EQ(run("CREATE VIEW vak." + view + " AS SELECT id, ring, label FROM vak." + kinds), 0);
  // The answers must not depend on the data: ring is NULL in all 500 rows, yet it still has to
  // count as spatial.
  ASSERT_EQ(run("INSERT INTO vak." + kinds +
                " SELECT g, NULL, ST_MakePoint(g, g), 'x' "
                "FROM generate_series(1, 500) g"),
            0);
  const struct {
    std::string name;
    int expected;
  } cases[] = {
      {kinds + ".ring", 1},  {"vak." + kinds + ".anything", 1}, {kinds + ".label", 0},
      {view + ".ring", 1},   {"vak." + view + ".label", 0},     {"information_schema.tables.table_name", 0},
      {view + ".nosuch", 0}, {unique("nosuch") + ".ring", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db_column_is_spatial_type(*conn, c.name.c_str()), c.expected) << c.name;
  // The view goes first, since PostgreSQL refuses to drop a table that a view still depends on.
  run("DROP VIEW vak." + view);
  run("DROP TABLE vak." + kinds);
}

TEST_F(DbStreamColumns, ColumnDefsMarkTheStreamsShapeRasterAndRowIdColumns) {
  REGISTRATION registration{};
  registration.object_flags = VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER | 0x40;
  std::strcpy(registration.rowid_column, "id");
  const char* names[] = {"id", "shape", "image", "name", "pts"};
  COLUMN_DEF* defs = nullptr;
  LAYER** layers = nullptr;
  // The call allocates both arrays, with entries in the order of names, and the caller releases
  // them with free. layers holds borrowed pointers, so only the array is freed and not the layer
  // it points to.
  ASSERT_EQ(DB_table_get_column_defs(*conn, &stream, table.c_str(), &registration, 5, names, &defs, &layers),
            0);
  EXPECT_EQ(defs[0].type, VK_INTEGER);
  EXPECT_EQ(defs[0].rowid_type, 2);  // row ids kept by the user
  EXPECT_EQ(defs[1].type, VK_SHAPE);
  EXPECT_EQ(defs[1].size, 0);
  EXPECT_EQ(layers[1], &layer);
  EXPECT_EQ(defs[2].type, VK_RASTER);
  EXPECT_EQ(layers[2], nullptr);
  EXPECT_EQ(defs[3].type, VK_STRING);
  // Both shape and pts are geometries, but only the column named in stream.spatial_column becomes
  // VK_SHAPE and gets a layer.
  EXPECT_EQ(defs[4].type, 31);  // a geometry, but not the stream's spatial column
  EXPECT_EQ(layers[4], nullptr);
  // The stream keeps what each column binds with.
  ASSERT_EQ(stream.buffer_sizes.size(), 5u);
  ASSERT_EQ(stream.c_types.size(), 5u);
  EXPECT_EQ(stream.buffer_sizes[0], 4);
  EXPECT_EQ(stream.c_types[0], SQL_C_LONG);
  EXPECT_EQ(stream.buffer_sizes[1], DB_BLOB_BUFFER);
  EXPECT_EQ(stream.c_types[1], SQL_C_BINARY);
  EXPECT_EQ(stream.buffer_sizes[3], 81);  // a varchar(20): 4 bytes a character and the terminator
  std::free(defs);
  std::free(layers);

  // Without the layer and raster flags the columns keep their own types.
  registration.object_flags = 0;
  // Stream, table and names are the same as before, so the different result comes from the
  // registration's flags alone. The spatial_column and raster_column set in the stream are not
  // enough by themselves.
  ASSERT_EQ(DB_table_get_column_defs(*conn, &stream, table.c_str(), &registration, 5, names, &defs, &layers),
            0);
  EXPECT_EQ(defs[1].type, 31);  // a query's geometry has PostGIS's own type
  EXPECT_EQ(defs[2].type, VK_INTEGER);
  EXPECT_EQ(layers[1], nullptr);
  std::free(defs);
  std::free(layers);
}

TEST_F(DbStreamColumns, SelectDescribeNamesExpressionsFromTheStreamsQueryText) {
  // The stream's text and the prepared text differ on purpose. PostgreSQL has no name for 1 + 1,
  // so the describe must take the expression at the same position in the stream's text, while id
  // keeps its own name.
  stream.statement_text = "SELECT VK_Area(shape), id FROM vak." + table;
  const std::string prepared = "SELECT 1 + 1, id FROM vak." + table;
  SQLHSTMT handle = nullptr;
  ASSERT_EQ(db_prepare_cursor(*conn, &stream, &handle, prepared.c_str()), 0);
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  int32_t* lengths = nullptr;
  int16_t* types = nullptr;
  ASSERT_EQ(db_describe_select(*conn, &stream, &handle, &count, &columns, &lengths, &types), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(columns[0].name, "VK_Area(shape)");
  EXPECT_STREQ(columns[1].name, "id");
  // The three arrays belong to the caller after each successful describe, so they are freed before
  // the pointers are reused for the second one.
  std::free(columns);
  std::free(lengths);
  std::free(types);
  // Without a stream the generated name stays.
  ASSERT_EQ(db_describe_select(*conn, nullptr, &handle, &count, &columns, &lengths, &types), 0);
  EXPECT_STREQ(columns[0].name, "?column?");
  std::free(columns);
  std::free(lengths);
  std::free(types);
  db_close_cursor(&handle);
}

}  // namespace
