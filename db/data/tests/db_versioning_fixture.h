// A private database with the system tables and stored routines for one
// test process, connected as vak. Each test runs in a process of its own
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
    old_ini_ = std::getenv("ODBCSYSINI");
    ini_ = std::filesystem::temp_directory_path() / ("vakver_odbc_" + tag);
    std::filesystem::create_directories(ini_);
    std::filesystem::copy_file(std::filesystem::path(old_ini_) / "odbcinst.ini", ini_ / "odbcinst.ini",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(ini_ / "odbc.ini")
        << "[vak]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nServername=" << facts().host
        << "\nPort=" << facts().port << "\nDatabase=" << database_ << "\nCommLog=0\nDebug=0\n";
    setenv("ODBCSYSINI", ini_.c_str(), 1);
    auto admin = superuser("");
    ASSERT_TRUE(admin->exec("CREATE DATABASE " + database_ + " OWNER vak")) << admin->error();
    created_ = true;
    su_ = superuser(database_);
    for (const char* sql :
         {"CREATE EXTENSION postgis", "CREATE EXTENSION vak CASCADE", "CREATE SCHEMA vak AUTHORIZATION vak"})
      ASSERT_TRUE(su_->exec(sql)) << sql << ": " << su_->error();
    db_instance_settings settings;
    ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &c_), 0);
    char current[33] = {};
    DB_database_get_current(c_, current);
    if (database_ != current) GTEST_SKIP() << "run each test in its own process (ctest does)";
    vorede_system_params storage{};
    ::testing::internal::CaptureStderr();
    const int r = DB_instance_system_tables_create(c_, &storage);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 0) << printed;
  }

  void TearDown() override {
    DB_instance_close(c_);
    c_ = nullptr;
    su_.reset();
    if (created_) superuser("")->exec("DROP DATABASE " + database_ + " WITH (FORCE)");
    if (!ini_.empty()) {
      setenv("ODBCSYSINI", old_ini_.c_str(), 1);
      std::filesystem::remove_all(ini_);
    }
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

  std::string database_, old_ini_;
  std::filesystem::path ini_;
  bool created_ = false;
  std::unique_ptr<vak::testing::OdbcSession> su_;
  db_connection* c_ = nullptr;
};

}  // namespace dbdata_test
