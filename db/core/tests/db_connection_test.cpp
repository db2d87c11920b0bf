#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "db_fixture.h"
#include "dbcore/errors.h"

namespace {

using namespace dbcore_test;

// Checks that need a fresh process run in a re-started test binary, which
// repeats the test body up to the check; the parent marks its environment so
// that the repeat skips the set-up.
constexpr const char* kCheckMark = "DBCORE_TEST_CHECK_PROCESS";
bool in_check_process() { return std::getenv(kCheckMark) != nullptr; }
struct CheckProcess {
  CheckProcess() { setenv(kCheckMark, "1", 1); }
  ~CheckProcess() { unsetenv(kCheckMark); }
};

TEST(DbConnection, OpensAsUserWithAutocommitOffAndWaitingLocks) {
  VAK_REQUIRE_DATABASE();
  unsetenv("VAK_DATABASE");
  for (const char* name : {"", "null=database", "VAK", "vak;codepage=1252"}) {
    SCOPED_TRACE(name);
    db_connection* c = nullptr;
    ASSERT_EQ(DB_instance_open(name, "vak", vak_password().c_str(), nullptr, 0, &c), 0);
    EXPECT_STREQ(c->user, "vak");
    EXPECT_STREQ(c->current_database, facts().database.c_str());
    EXPECT_EQ(c->transactions_supported, 1);
    SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
    SQLGetConnectAttr(c->hdbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
    EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
    char admin[33], user[33], admin_user[8];
    DB_instance_get_admin_database(c, admin);
    DB_instance_get_current_user(c, user);
    DB_instance_get_admin_user(c, admin_user);
    EXPECT_STREQ(admin, "vak");
    EXPECT_STREQ(user, "vak");
    EXPECT_STREQ(admin_user, "vak");
    EXPECT_EQ(DB_instance_check_dba_password(c, "x"), -1);
    EXPECT_EQ(DB_instance_close(c), 0);
  }
}

TEST(DbConnection, LockTimeoutIsZeroAfterRollback) {
  VAK_REQUIRE_DATABASE();
  Connection c;
  ASSERT_EQ(c.status, 0);
  db_cli cli;
  db_cli_init(c, &cli);
  char value[32] = {};
  ASSERT_EQ(db_cli_prepare(&cli, "SELECT current_setting('lock_timeout')"), 0);
  ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, value, sizeof value, nullptr), 0);
  ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0);
  ASSERT_EQ(db_cli_fetch(&cli), 0);
  EXPECT_STREQ(value, "0");
  db_cli_free(&cli);
}

// The session's start-up options win over the defaults (source "client"):
// a database or role that sets standard_conforming_strings off cannot turn
// backslashes in quoted literals back into escapes.
TEST(DbConnection, StandardConformingStringsIsPinnedByTheSession) {
  VAK_REQUIRE_DATABASE();
  Connection c;
  ASSERT_EQ(c.status, 0);
  db_cli cli;
  db_cli_init(c, &cli);
  char value[32] = {};
  char source[32] = {};
  ASSERT_EQ(db_cli_prepare(
                &cli, "SELECT setting, source FROM pg_settings WHERE name = 'standard_conforming_strings'"),
            0);
  ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, value, sizeof value, nullptr), 0);
  ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, source, sizeof source, nullptr), 0);
  ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0);
  ASSERT_EQ(db_cli_fetch(&cli), 0);
  EXPECT_STREQ(value, "on");
  EXPECT_STREQ(source, "client");
  db_cli_free(&cli);
}

// A server cursor is planned for reading all its rows, as a stream reads
// them: a window over a tenth of a point table takes the spatial index inside
// a cursor as it does outside one, not the sequential scan a plan for the
// cursor's first rows prefers.
TEST(DbConnection, ACursorIsPlannedForAllItsRows) {
  VAK_REQUIRE_DATABASE();
  auto su = superuser();
  const std::string table = "public." + unique("cursor_plan");
  ASSERT_TRUE(su->exec("CREATE TABLE " + table +
                       " AS SELECT g AS id, ST_MakePoint(random() * 1000, random() * 1000) AS shape"
                       " FROM generate_series(1, 100000) g"))
      << su->error();
  ASSERT_TRUE(su->exec("CREATE INDEX ON " + table + " USING GIST (shape)")) << su->error();
  ASSERT_TRUE(su->exec("ANALYZE " + table)) << su->error();
  ASSERT_TRUE(su->exec("GRANT SELECT ON " + table + " TO vak")) << su->error();
  std::string plan;
  {
    Connection c;
    ASSERT_EQ(c.status, 0);
    db_cli cli;
    db_cli_init(c, &cli);
    char line[512] = {};
    ASSERT_EQ(db_cli_prepare(&cli, ("EXPLAIN DECLARE window_rows CURSOR FOR SELECT id FROM " + table +
                                    " WHERE shape && ST_MakeEnvelope(0, 0, 1000, 100)")
                                       .c_str()),
              0);
    ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, line, sizeof line, nullptr), 0);
    ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0);
    while (db_cli_fetch(&cli) == 0) plan += std::string(line) + "\n";
    db_cli_free(&cli);
  }  // the session ends with its transaction, which holds the table
  EXPECT_NE(plan.find("Index Scan"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
  EXPECT_TRUE(su->exec("DROP TABLE " + table)) << su->error();
}

TEST(DbConnection, LoginFailures) {
  VAK_REQUIRE_DATABASE();
  unsetenv("VAK_DATABASE");
  db_connection* c = nullptr;
  EXPECT_EQ(DB_instance_open("", "vak", "wrong-password", nullptr, 0, &c), -9);
  ASSERT_NE(c, nullptr);
  const db_xerr xerr = DB_instance_get_xerr(c);
  EXPECT_EQ(xerr.code, -51);
  EXPECT_STREQ(xerr.text, "08001");
  EXPECT_NE(std::strstr(xerr.message, "password authentication failed"), nullptr);
  EXPECT_EQ(std::strstr(xerr.message, "wrong-password"), nullptr);
  DB_instance_close(c);

  EXPECT_EQ(DB_instance_open_as_dba("wrong-password", nullptr, &c), -93);
  DB_instance_close(c);
}

// What the process's environment keeps for the database's own tools never
// logs a user in or changes the session: an empty password is refused before
// the driver is asked (no DBMS error is recorded), whatever password the
// environment holds, and the session options are the connection's own.
TEST(DbConnection, TheEnvironmentNeverStandsInForAPasswordOrTheSessionOptions) {
  VAK_REQUIRE_DATABASE();
  unsetenv("VAK_DATABASE");
  const std::vector<std::pair<const char*, std::string>> environment = {
      {"PGPASSWORD", vak_password()},
      {"PGPASSFILE", facts().passfile},
      {"PGUSER", facts().superuser},
      {"PGOPTIONS", "-c statement_timeout=4321 -c search_path=public"},
  };
  for (const auto& [name, value] : environment) setenv(name, value.c_str(), 1);
  for (const char* user : {"vak", facts().superuser.c_str()}) {
    SCOPED_TRACE(user);
    db_connection* c = nullptr;
    EXPECT_EQ(DB_instance_open("", user, "", nullptr, 0, &c), -9);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hdbc, nullptr);
    EXPECT_EQ(DB_instance_get_xerr(c).code, 0);
    DB_instance_close(c);
  }
  db_connection* c = nullptr;
  EXPECT_EQ(DB_instance_open_as_dba("", nullptr, &c), -93);
  DB_instance_close(c);

  Connection session;
  ASSERT_EQ(session.status, 0);
  db_cli cli;
  db_cli_init(session, &cli);
  char timeout[32] = {}, path[128] = {}, user[64] = {};
  ASSERT_EQ(db_cli_prepare(&cli,
                           "SELECT current_setting('statement_timeout'), current_setting('search_path'), "
                           "current_user::text"),
            0);
  ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, timeout, sizeof timeout, nullptr), 0);
  ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, path, sizeof path, nullptr), 0);
  ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, user, sizeof user, nullptr), 0);
  ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0);
  ASSERT_EQ(db_cli_fetch(&cli), 0);
  EXPECT_STREQ(timeout, "0");
  EXPECT_EQ(std::string(path).rfind("vakext", 0), 0u) << path;
  EXPECT_STREQ(user, "vak");
  db_cli_free(&cli);
  for (const auto& [name, value] : environment) unsetenv(name);
}

TEST(DbConnection, MissingDataSourceOrDatabase) {
  VAK_REQUIRE_DATABASE();
  db_connection* c = nullptr;
  setenv("VAK_DATABASE", "nosuchdsn", 1);
  EXPECT_EQ(DB_instance_open("", "vak", vak_password().c_str(), nullptr, 0, &c), -158);
  DB_instance_close(c);
  unsetenv("VAK_DATABASE");

  // The driver manager reads the location of the data sources once per
  // process: a fresh process, started with the private folder in its
  // environment, makes the check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool child = in_check_process();
  std::optional<PrivateDataSource> source;
  if (!child) source.emplace("vak_nosuchdb_" + std::to_string(getpid()));
  CheckProcess mark;
  EXPECT_EXIT(
      {
        db_connection* d = nullptr;
        const int status = DB_instance_open("", "vak", vak_password().c_str(), nullptr, 0, &d);
        DB_instance_close(d);
        std::exit(-status);
      },
      ::testing::ExitedWithCode(162), "");
}

TEST(DbConnection, DbaOpenChecksSpatialExtensions) {
  VAK_REQUIRE_DATABASE();
  unsetenv("VAK_DATABASE");
  db_connection* c = nullptr;
  ASSERT_EQ(DB_instance_open_as_dba(vak_password().c_str(), nullptr, &c), 0);
  EXPECT_EQ(DB_instance_check_dba_password(c, vak_password().c_str()), 0);
  EXPECT_EQ(DB_instance_check_dba_password(c, "other"), -93);
  // The whole password is kept: a prefix of it is not the password (the
  // test cluster's passwords are longer than 40 characters).
  const std::string password = vak_password();
  ASSERT_GT(password.size(), 40u);
  EXPECT_EQ(DB_instance_check_dba_password(c, password.substr(0, 35).c_str()), -93);
  EXPECT_EQ(DB_instance_check_dba_password(c, password.substr(0, password.size() - 1).c_str()), -93);
  DB_instance_close(c);
}

TEST(DbConnection, DbaOpenFailsWithoutTheSystemExtension) {
  VAK_REQUIRE_DATABASE();
  // A database with PostGIS but without the system's extension. The check
  // runs in a fresh process (see above), which repeats this body up to the
  // check: the database is made by the parent only.
  const bool child = in_check_process();
  const std::string db = "vak_noext_" + std::to_string(child ? getppid() : getpid());
  std::unique_ptr<vak::testing::OdbcSession> su;
  if (!child) {
    su = superuser();
    ASSERT_TRUE(su->exec("CREATE DATABASE " + db)) << su->error();
    auto sudb = superuser(db);
    ASSERT_TRUE(sudb->exec("CREATE EXTENSION postgis")) << sudb->error();
  }
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<PrivateDataSource> source;
    if (!child) source.emplace(db);
    CheckProcess mark;
    EXPECT_EXIT(
        {
          db_connection* d = nullptr;
          const int status = DB_instance_open_as_dba(vak_password().c_str(), nullptr, &d);
          DB_instance_close(d);
          std::exit(-status);
        },
        ::testing::ExitedWithCode(10), "must be registered to the database");
  }
  if (!child) {
    auto drop = superuser();
    EXPECT_TRUE(drop->exec("DROP DATABASE " + db + " WITH (FORCE)")) << drop->error();
    EXPECT_EQ(drop->scalar("SELECT count(*) FROM pg_database WHERE datname = '" + db + "'"),
              std::optional<std::string>("0"));
  }
}

TEST(DbConnection, InstanceLock) {
  VAK_REQUIRE_DATABASE();
  Connection c;
  ASSERT_EQ(c.status, 0);
  auto su = superuser();
  const bool has_version =
      su->scalar("SELECT CASE WHEN to_regclass('vak.version') IS NULL THEN 'n' ELSE 'y' END") ==
      std::optional<std::string>("y");
  EXPECT_EQ(DB_instance_lock(c), has_version ? 0 : -1);
  c->settings.no_lock = 1;
  EXPECT_EQ(DB_instance_lock(c), 0);
}

TEST(DbConnection, ConnectionViewsDroppedAtClose) {
  VAK_REQUIRE_DATABASE();
  const std::string view = "vak." + unique("v_conn");
  {
    Connection c;
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(db_execute_ddlsql(c, ("CREATE VIEW " + view + " AS SELECT 1 AS a").c_str(), 1, DB_COMMIT), 0);
    ASSERT_EQ(db_add_connection_view(c, view.c_str()), 0);
    // Only [owner.]view names are kept for the DROP at close.
    const std::string stacked =
        "IF EXISTS v1; CREATE TABLE vak." + unique("stacked") + " (a int); DROP VIEW v2";
    EXPECT_EQ(db_add_connection_view(c, stacked.c_str()), -322);
    EXPECT_EQ(db_add_connection_view(c, "a.b.c"), -322);
  }
  auto o = observer();
  EXPECT_EQ(o->scalar("SELECT CASE WHEN to_regclass('" + view + "') IS NULL THEN 'gone' END"),
            std::optional<std::string>("gone"));
}

}  // namespace
