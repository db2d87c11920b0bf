// The superuser's session on the instance's database, through which the
// end-to-end tests make their database users and look behind the calls.
#pragma once

#include <memory>
#include <string>

#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace vak::client_test {

// The superuser's session (one per test binary); null when it cannot log in.
inline vak::testing::OdbcSession* su() {
  static std::unique_ptr<vak::testing::OdbcSession> session = [] {
    auto s = std::make_unique<vak::testing::OdbcSession>();
    const auto facts = vak::testing::pg_facts();
    if (!facts || !s->connect(vak::testing::odbc_connection_string(
                      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser),
                      vak::worker_test::database())))
      return std::unique_ptr<vak::testing::OdbcSession>();
    return s;
  }();
  return session.get();
}

// A database user for the server: a login role with the password, granted
// to the administrator, with a schema of its own. "" or what failed.
inline std::string make_user(const std::string& user, const std::string& password) {
  for (const std::string& sql :
       {"DROP SCHEMA IF EXISTS " + user + " CASCADE", "DROP ROLE IF EXISTS " + user,
        "CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "'", "GRANT " + user + " TO vak",
        "CREATE SCHEMA " + user + " AUTHORIZATION " + user})
    if (!su()->exec(sql)) return sql + ": " + su()->error();
  return "";
}

}  // namespace vak::client_test
