// Facts of the test database and a minimal ODBC session for tests.
//
// scripts/test starts a private cluster and exports its facts:
//   VAK_PGHOST, VAK_PGPORT, VAK_PGDATABASE  where it listens and the database
//   VAK_PGUSER, VAK_PGSUPERUSER              the administrative user and the superuser
//   VAK_PGPASSFILE                           pgpass-format file with their passwords
//   ODBCSYSINI                               private unixODBC folder (CommLog=0)
// A test that needs the database calls VAK_REQUIRE_DATABASE() first; without
// these variables it is skipped (or fails, see below), so that a plain `ctest` outside scripts/test
// still runs everything else.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vak::testing {

struct PgFacts {
  std::string host;
  std::string port;
  std::string database;
  std::string user;       // the administrative user (vak)
  std::string superuser;  // the cluster's superuser
  std::string passfile;
};

// The facts from the environment, or nothing when a variable is missing.
std::optional<PgFacts> pg_facts();

// The password of a user from the pgpass file ("" when not listed).
std::string pg_password(const PgFacts& facts, std::string_view user);

// A DSN-less psqlODBC connection string with the driver options the system uses.
std::string odbc_connection_string(const PgFacts& facts, std::string_view user, std::string_view password,
                                   std::string_view database = {});

// One ODBC connection in autocommit mode; errors are reported as text.
class OdbcSession {
 public:
  OdbcSession() = default;
  ~OdbcSession();
  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;

  // Connects; false with error() set on failure.
  bool connect(const std::string& connection_string);
  // Connects as the administrative user of the test database; false with
  // error() set when the environment names none or the login fails.
  bool connect_as_admin();
  // Switches autocommit; with it off, statements run in a transaction that
  // end_transaction() commits or rolls back.
  bool set_autocommit(bool on);
  bool end_transaction(bool commit);
  // Runs a statement; false with error() and sqlstate() set on failure.
  bool exec(const std::string& sql);
  // Runs a query and returns the first column of every row (NULL as nullopt).
  std::optional<std::vector<std::optional<std::string>>> query(const std::string& sql);
  // The first column of the first row, or nullopt (NULL, no row or failure).
  std::optional<std::string> scalar(const std::string& sql);

  const std::string& error() const { return error_; }
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  void record_error(short handle_type, void* handle);
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  std::string error_;
  std::string sqlstate_;
};

}  // namespace vak::testing

// Skips the test when there is no test database, unless VAK_TEST_REQUIRE_DATABASE
// is set (scripts/test sets it): then a missing database fails the test.
#define VAK_REQUIRE_DATABASE()                                                 \
  do {                                                                         \
    if (!::vak::testing::pg_facts()) {                                         \
      if (std::getenv("VAK_TEST_REQUIRE_DATABASE") != nullptr)                 \
        FAIL() << "the test database's environment is missing";                \
      GTEST_SKIP() << "no test database (run the tests through scripts/test)"; \
    }                                                                          \
  } while (0)
