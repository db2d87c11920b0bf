// Shapes through the real server: stored form -> geometry and companion
// value -> the VK_ constructor into a spatial column -> VK_AsVak and the
// companion value -> stored form, byte for byte, under three unit scales.
#include <cstring>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbcore/shape_store.h"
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

}  // namespace
