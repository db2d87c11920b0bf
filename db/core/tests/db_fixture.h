// Helpers of the database tests: connections as vak, as the superuser
// (through a plain ODBC session), private data-source folders and private
// databases (testing/private_database.h).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/transaction.h"
#include "testing/pg.h"
#include "testing/private_database.h"

namespace dbcore_test {

inline std::string unique(const std::string& base) { return vak::testing::unique_name(base); }

inline const vak::testing::PgFacts& facts() {
  static const vak::testing::PgFacts f = *vak::testing::pg_facts();
  return f;
}

inline std::string vak_password() { return vak::testing::pg_password(facts(), facts().user); }

// A connection of the database layer, closed at the end of the scope.
struct Connection {
  db_connection* c = nullptr;
  int status = 0;
  explicit Connection(int interval = 0, const char* user = "vak")
      : Connection(interval, user, vak_password()) {}
  Connection(int interval, const char* user, const std::string& password) {
    db_instance_settings settings;
    settings.commit_interval = interval;
    status = DB_instance_open("", user, password.c_str(), &settings, 0, &c);
  }
  ~Connection() { DB_instance_close(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  db_connection* operator->() const { return c; }
  operator db_connection*() const { return c; }
};

// The superuser in autocommit mode, for set-up and for looking from outside.
inline std::unique_ptr<vak::testing::OdbcSession> superuser(const std::string& database = {}) {
  auto s = std::make_unique<vak::testing::OdbcSession>();
  const auto& f = facts();
  if (!s->connect(vak::testing::odbc_connection_string(f, f.superuser,
                                                       vak::testing::pg_password(f, f.superuser), database)))
    ADD_FAILURE() << "superuser connect: " << s->error();
  return s;
}

inline std::unique_ptr<vak::testing::OdbcSession> observer() {
  auto s = std::make_unique<vak::testing::OdbcSession>();
  const auto& f = facts();
  if (!s->connect(vak::testing::odbc_connection_string(f, f.user, vak_password())))
    ADD_FAILURE() << "observer connect: " << s->error();
  return s;
}

inline long count_rows(vak::testing::OdbcSession& s, const std::string& table) {
  const auto v = s.scalar("SELECT count(*) FROM " + table);
  return v ? std::stol(*v) : -1;
}

// Points ODBCSYSINI at a private folder whose data source "vak" names the
// given database, for the life of the object.
using vak::testing::PrivateDataSource;

}  // namespace dbcore_test
