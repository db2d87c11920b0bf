// A private database with the system tables and stored routines for one
// test process (a copy of the run's template), connected as vak. Each test runs in a process of its own
// (ctest does): the driver manager reads the data sources' folder once per
// process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"
#include "testing/pg.h"
#include "testing/private_database.h"

namespace dbdata_test {

inline const vak::testing::PgFacts& facts() {
  static const vak::testing::PgFacts f = *vak::testing::pg_facts();
  return f;
}

class VersioningDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    const std::string tag = std::to_string(getpid());
    database_ = "vakver_" + tag;
    source_ = std::make_unique<vak::testing::PrivateDataSource>(database_);
    database_copy_ = std::make_unique<vak::testing::PrivateDatabase>(
        database_, vak::testing::DatabaseContents::system_tables);
    ASSERT_TRUE(database_copy_->made()) << database_copy_->error();
    su_ = superuser(database_);
    db_instance_settings settings;
    ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &c_), 0);
    char current[33] = {};
    DB_database_get_current(c_, current);
    // The driver manager reads the data sources once per process: a second
    // test in the same process would reach the first one's database.
    ASSERT_EQ(database_, current) << "run each test in its own process (ctest does)";
  }

  void TearDown() override {
    DB_instance_close(c_);
    c_ = nullptr;
    su_.reset();
    database_copy_.reset();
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

  // Runs SQL as the superuser (autocommit: seen by every connection at once).
  void sql(const std::string& text) { ASSERT_TRUE(su_->exec(text)) << text << ": " << su_->error(); }
  std::string value(const std::string& query) { return su_->scalar(query).value_or("<none>"); }

  std::string database_;
  std::unique_ptr<vak::testing::PrivateDataSource> source_;
  std::unique_ptr<vak::testing::PrivateDatabase> database_copy_;
  std::unique_ptr<vak::testing::OdbcSession> su_;
  db_connection* c_ = nullptr;
};

}  // namespace dbdata_test
