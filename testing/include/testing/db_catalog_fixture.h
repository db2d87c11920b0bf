// A private database with the system tables for one test process (a copy
// of the run's template): an owner of layer tables, a reader who is the
// connected user, and a role granted to the reader. Each test runs in a process of its own (ctest does): the
// driver manager reads the data sources' folder once per process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"
#include "testing/pg.h"
#include "testing/private_database.h"

namespace dbcatalog_test {

inline const vak::testing::PgFacts& facts() {
  static const vak::testing::PgFacts f = *vak::testing::pg_facts();
  return f;
}

// Stamps the layer cache reads through the connection's callback.
inline std::map<int32_t, int32_t> g_stamps;
inline int32_t stamp_of(void*, int32_t layer_id) { return g_stamps[layer_id]; }

class CatalogDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    const std::string tag = std::to_string(getpid());
    database_ = "vakcat_" + tag;
    owner_ = "co" + tag;
    reader_ = "cr" + tag;
    role_ = "cg" + tag;
    password_ = "pw-" + tag;
    g_stamps.clear();
    // The data source "vak" names the private database.
    source_ = std::make_unique<vak::testing::PrivateDataSource>(database_);
    database_copy_ = std::make_unique<vak::testing::PrivateDatabase>(
        database_, vak::testing::DatabaseContents::system_tables);
    ASSERT_TRUE(database_copy_->made()) << database_copy_->error();

    auto admin = superuser("");
    created_ = true;
    for (const std::string& user : {owner_, reader_})
      ASSERT_TRUE(admin->exec("CREATE ROLE " + user + " LOGIN PASSWORD '" + password_ + "'"))
          << admin->error();
    ASSERT_TRUE(admin->exec("CREATE ROLE " + role_ + " NOLOGIN")) << admin->error();
    ASSERT_TRUE(admin->exec("GRANT " + role_ + " TO " + reader_)) << admin->error();
    su_ = superuser(database_);
    for (const std::string& sql :
         std::vector<std::string>{"CREATE SCHEMA " + owner_ + " AUTHORIZATION " + owner_,
                                  "CREATE SCHEMA " + reader_ + " AUTHORIZATION " + reader_,
                                  "GRANT USAGE ON SCHEMA " + owner_ + " TO PUBLIC"})
      ASSERT_TRUE(su_->exec(sql)) << sql << ": " << su_->error();
    db_connection* vak = nullptr;
    db_instance_settings settings;
    ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &vak), 0);
    char current[33] = {};
    DB_database_get_current(vak, current);
    DB_instance_close(vak);
    if (database_ != current)
      GTEST_SKIP()
          << "this process already reads another data-source folder; run each test in its own process";
    ASSERT_TRUE(
        su_->exec("INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, "
                  "zunits, falsem, munits, srtext) VALUES (1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, "
                  "'UNKNOWN')"))
        << su_->error();
  }

  void TearDown() override {
    for (db_connection* c : connections_) DB_instance_close(c);
    connections_.clear();
    su_.reset();
    database_copy_.reset();
    if (created_) {
      auto admin = superuser("");
      for (const std::string& user : {owner_, reader_, role_}) admin->exec("DROP ROLE IF EXISTS " + user);
    }
    source_.reset();
  }

  static std::string vak_password() { return vak::testing::pg_password(facts(), facts().user); }

  static std::unique_ptr<vak::testing::OdbcSession> superuser(const std::string& database) {
    auto s = std::make_unique<vak::testing::OdbcSession>();
    const auto& f = facts();
    if (!s->connect(vak::testing::odbc_connection_string(
            f, f.superuser, vak::testing::pg_password(f, f.superuser), database)))
      ADD_FAILURE() << "superuser connect: " << s->error();
    return s;
  }

  // A connection of the reader (closed at the end of the test).
  db_connection* open_reader(int32_t cache_size = 0, bool stamps = false) {
    db_instance_settings settings;
    settings.layer_cache_size = cache_size;
    if (stamps) settings.layer_time_stamp = &stamp_of;
    db_connection* c = nullptr;
    const int r = DB_instance_open("", reader_.c_str(), password_.c_str(), &settings, 0, &c);
    connections_.push_back(c);
    EXPECT_EQ(r, 0);
    return c;
  }

  void sql(const std::string& text) { ASSERT_TRUE(su_->exec(text)) << text << ": " << su_->error(); }

  // A table of the owner with the grants given ("" for none).
  void owner_table(const std::string& table, const std::string& columns, const std::string& grant) {
    sql("CREATE TABLE " + owner_ + "." + table + " (" + columns + ")");
    sql("ALTER TABLE " + owner_ + "." + table + " OWNER TO " + owner_);
    if (!grant.empty()) sql("GRANT " + grant);
  }

  // A layer on the owner's table (srid 1), with the rest of the row as SQL
  // values: description, eflags, layer_config, optimal_array_size,
  // stats_date, minimum_id.
  void layer(int id, const std::string& table, const std::string& column, const std::string& rest) {
    sql("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
        "geometry_type, srid) VALUES ('" +
        database_ + "', '" + owner_ + "', '" + table + "', '" + column + "', 8, 1)");
    sql("INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
        "minx, "
        "miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
        "optimal_array_size, "
        "stats_date, minimum_id) VALUES (" +
        std::to_string(id) + ", '" + database_ + "', '" + owner_ + "', '" + table + "', '" + column +
        "', 0, 1, 2, 3, 4, 1000, 1, 0, " + rest + ")");
  }

  std::string database_, owner_, reader_, role_, password_;
  std::unique_ptr<vak::testing::OdbcSession> su_;
  std::vector<db_connection*> connections_;

 private:
  bool created_ = false;
  std::unique_ptr<vak::testing::PrivateDataSource> source_;
  std::unique_ptr<vak::testing::PrivateDatabase> database_copy_;
};

}  // namespace dbcatalog_test
