// Layers of a synthetic older layers table copied into LAYERS on a real
// server.
#include <string>

#include <gtest/gtest.h>

#include "dbcatalog/layer_migrate.h"
#include "dbcore/cli.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

class LayerMigration : public CatalogDatabase {
 protected:
  void SetUp() override {
    CatalogDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sql("CREATE TABLE vak.layers_30 (layer_id integer, description varchar(65), minx float, miny float, "
        "maxx float, maxy float, eflags integer, f_table_catalog varchar(32), f_table_schema varchar(32), "
        "f_table_name varchar(128), f_geometry_column varchar(128), cdate integer, layer_config varchar(32), "
        "optimal_array_size integer, stats_date integer, minimum_id integer)");
    sql("ALTER TABLE vak.layers_30 OWNER TO vak");
    owner_table("roads", "shape vakext.st_linestring, shape_vkx bytea",
                "SELECT ON " + owner_ + ".roads TO PUBLIC");
    owner_table("empty", "shape vakext.st_linestring, shape_vkx bytea",
                "SELECT ON " + owner_ + ".empty TO PUBLIC");
    sql("INSERT INTO " + owner_ +
        ".roads VALUES (ST_GeomFromText('LINESTRING(0 0, 10 2)', 1)), (ST_GeomFromText('LINESTRING(-4 1, 3 "
        "30)', "
        "1)), (NULL)");
  }

  // A layer of the older layout with its GEOMETRY_COLUMNS row (srid 1); the
  // rest of the row as SQL values from description on.
  void old_layer(const std::string& catalog, const std::string& table, const std::string& values) {
    sql("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
        "geometry_type, srid) VALUES ('" +
        catalog + "', '" + owner_ + "', '" + table + "', 'shape', 8, 1)");
    sql("INSERT INTO vak.layers_30 (layer_id, description, minx, miny, maxx, maxy, eflags, cdate, "
        "layer_config, "
        "optimal_array_size, stats_date, minimum_id, f_table_catalog, f_table_schema, f_table_name, "
        "f_geometry_column) VALUES (" +
        values + ", '" + catalog + "', '" + owner_ + "', '" + table + "', 'shape')");
  }

  db_connection* open_admin() {
    db_connection* c = nullptr;
    db_instance_settings settings;
    EXPECT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &c), 0);
    connections_.push_back(c);
    return c;
  }

  // One LAYERS row as text, or "none".
  std::string row(int id) {
    const auto text = su_->scalar(
        "SELECT concat_ws('|', coalesce(description, '-'), database_name, owner, table_name, spatial_column, "
        "eflags, layer_mask, minx, miny, maxx, maxy, cdate, coalesce(layer_config, '-'), "
        "coalesce(optimal_array_size::text, '-'), stats_date, minimum_id, srid, base_layer_id) FROM "
        "vak.layers "
        "WHERE layer_id = " +
        std::to_string(id));
    return text.value_or("none");
  }
};

TEST_F(LayerMigration, FlagsEnvelopesAndNullRules) {
  // The envelope grows by the shapes' extent; an empty envelope takes it.
  old_layer(database_, "roads", "11, NULL, 0, 0, 5, 5, 33554436, 1000, NULL, NULL, 77, NULL");
  old_layer(database_, "empty", "12, 'no shapes', 1, 2, 3, 4, 134217736, 1001, 'DEFAULTS', 40, 0, 0");
  owner_table("lakes", "shape vakext.st_polygon, shape_vkx bytea",
              "SELECT ON " + owner_ + ".lakes TO PUBLIC");
  sql("INSERT INTO " + owner_ + ".lakes VALUES (ST_GeomFromText('POLYGON((1 1, 2 1, 2 2, 1 1))', 1))");
  old_layer(database_, "lakes", "13, 'lakes', 10, 10, 0, 0, 16, 1002, NULL, 5, NULL, 9");
  // A layer whose table is gone keeps its envelope; another database's
  // layer is not copied.
  old_layer(database_, "gone", "14, NULL, 1, 1, 2, 2, 4, 1003, NULL, NULL, NULL, NULL");
  old_layer("otherdb", "roads", "15, NULL, 1, 1, 2, 2, 4, 1004, NULL, NULL, NULL, NULL");

  db_connection* c = open_admin();
  ::testing::internal::CaptureStderr();
  const int r = DB_layers_table_migrate(c, (database_ + ":vak.layers_30").c_str());
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r, 0) << printed;
  ASSERT_EQ(db_commit_ddlsql(c), 0);

  const std::string where = "|" + database_ + "|" + owner_ + "|";
  EXPECT_EQ(row(11), "-" + where + "roads|shape|134217732|0|-4|0|10|30|1000|-|0|0|1|1|0");
  EXPECT_EQ(row(12), "no shapes" + where + "empty|shape|134217736|0|1|2|3|4|1001|DEFAULTS|40|0|1|1|0");
  EXPECT_EQ(row(13), "lakes" + where + "lakes|shape|134217744|0|1|1|2|2|1002|-|5|0|9|1|0");
  EXPECT_EQ(row(14), "-" + where + "gone|shape|134217732|0|1|1|2|2|1003|-|0|0|1|1|0");
  EXPECT_EQ(row(15), "none");
}

TEST_F(LayerMigration, AnExistingLayerRollsTheCopyBack) {
  // Two older rows under one id: whichever comes second finds the first
  // copied.
  old_layer(database_, "roads", "21, NULL, 0, 0, 5, 5, 4, 1000, NULL, NULL, NULL, NULL");
  old_layer(database_, "empty", "21, NULL, 0, 0, 5, 5, 4, 1000, NULL, NULL, NULL, NULL");
  layer(22, "other", "shape", "NULL, 4, NULL, NULL, NULL, NULL");  // there before: stays
  db_connection* c = open_admin();
  ::testing::internal::CaptureStderr();
  const int r = DB_layers_table_migrate(c, "vak.layers_30");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, vak::VK_LAYER_EXISTS);
  db_commit_ddlsql(c);
  EXPECT_EQ(row(21), "none");  // the first copy goes with the failure
  EXPECT_NE(row(22), "none");
}

TEST_F(LayerMigration, MissingOrUnreadableOlderTables) {
  db_connection* c = open_admin();
  // No older table: nothing to copy.
  EXPECT_EQ(DB_layers_table_migrate(c, "vak.layers_29"), 0);
  // A table without the older columns cannot be read as one.
  sql("CREATE TABLE vak.not_layers (layer_id integer)");
  ::testing::internal::CaptureStderr();
  EXPECT_NE(DB_layers_table_migrate(c, "vak.not_layers"), 0);
  ::testing::internal::GetCapturedStderr();
  sql("CREATE TABLE vak.no_ids (f_table_catalog varchar(32))");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_layers_table_migrate(c, "vak.no_ids"), vak::VK_FAILURE);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_layers_table_migrate(c, "vak.layers_30; DROP TABLE vak.layers"), vak::VK_INVALID_IDENTIFIER);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(su_->scalar("SELECT count(*) FROM vak.layers").value_or("?"), "0");
}

}  // namespace
}  // namespace dbcatalog_test
