// What the worker tests share around the harness: the superuser's sessions
// on the test cluster, login roles with schemas of their own, a worker that
// has answered and is ready, and the plain reads and writes of a command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/multiversion.h"
#include "dbcore/connection.h"
#include "geometry/coordref.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "svrsys/regcache.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace vak::worker_test {

// A superuser session on database `db` ("" for the cluster's default), or
// null when there is no test cluster or the login fails.
inline std::unique_ptr<vak::testing::OdbcSession> superuser_session(const std::string& db) {
  const auto facts = vak::testing::pg_facts();
  if (!facts) return nullptr;
  auto s = std::make_unique<vak::testing::OdbcSession>();
  if (!s->connect(vak::testing::odbc_connection_string(
          *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), db)))
    return nullptr;
  return s;
}

// The superuser's session on the instance database, opened once.
inline vak::testing::OdbcSession* su() {
  static const std::unique_ptr<vak::testing::OdbcSession> session = superuser_session(database());
  return session.get();
}

// One value read by the superuser; "<none>" when the query gives none.
inline std::string text(const std::string& query) {
  const auto value = su()->scalar(query);
  return value ? *value : "<none>";
}
inline int number(const std::string& query) { return std::atoi(text(query).c_str()); }
// The same, "NULL" for a NULL value or no row; a failed query fails the test.
inline std::string one(const std::string& query) {
  auto r = su()->query(query);
  EXPECT_TRUE(r.has_value()) << query << ": " << su()->error();
  if (!r || r->empty() || !(*r)[0]) return "NULL";
  return *(*r)[0];
}

// A registration record of this instance's database: owner, table, row-id
// column and object flags.
inline REGISTRATION registration_record(int32_t id, const std::string& owner, const std::string& table,
                                        const std::string& rowid_column, int32_t flags) {
  REGISTRATION reg{};
  std::memcpy(reg.tag, "ReG", 4);
  reg.registration_id = id;
  std::snprintf(reg.database_name, sizeof reg.database_name, "%s", database().c_str());
  std::snprintf(reg.table_owner, sizeof reg.table_owner, "%s", owner.c_str());
  std::snprintf(reg.table_name, sizeof reg.table_name, "%s", table.c_str());
  std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "%s", rowid_column.c_str());
  reg.object_flags = flags;
  return reg;
}

// A registration row written behind the instance's back also goes into its
// shared segment, where the workers look registrations up (the segment is
// seeded from the registry only at start-up). False when it cannot.
inline bool share_registration(int32_t id, const std::string& owner, const std::string& table,
                               const std::string& rowid_column, int32_t flags) {
  REGISTRATION reg = registration_record(id, owner, table, rowid_column, flags);
  reg.minimum_id = 1;
  return SM_shared_registration_set(segment(), id, &reg) == 0;
}

// Login roles with `password`, made anew (a role left by an earlier run is
// dropped first), each with a schema of its own when `own_schema`. "" or
// what failed.
inline std::string make_login_roles(std::initializer_list<std::string> users, const std::string& password,
                                    bool own_schema) {
  auto admin = superuser_session("");
  if (!admin || su() == nullptr) return "superuser connection";
  for (const std::string& u : users) {
    admin->exec("DROP ROLE IF EXISTS " + u);
    if (!admin->exec("CREATE ROLE " + u + " LOGIN PASSWORD '" + password + "'")) return admin->error();
    if (own_schema && !su()->exec("CREATE SCHEMA " + u + " AUTHORIZATION " + u)) return su()->error();
  }
  return "";
}

// Switches the owner's registered table to multiversion storage through the
// owner's own connection, which makes the adds and deletes tables; the
// registry row is left to the caller. "" or what failed.
inline std::string make_multiversion(int32_t id, const std::string& owner, const std::string& password,
                                     const std::string& table) {
  REGISTRATION reg = registration_record(id, owner, table, "objectid", VK_REG_ROWID_COLUMN);
  db_instance_settings settings;
  db_connection* connection = nullptr;
  if (const int rc = DB_instance_open("", owner.c_str(), password.c_str(), &settings, 0, &connection);
      rc != 0)
    return "owner connection: " + std::to_string(rc);
  const int made = DB_registered_table_multiversion(connection, &reg, 1);
  DB_instance_close(connection);
  return made == 0 ? "" : "multiversion: " + std::to_string(made);
}

// A worker started with `options` that answered 0 and is ready for
// commands, or null. A non-zero `release` is announced to it (command 218)
// and set on the channel, so both ends use that release's record forms.
inline std::unique_ptr<Worker> ready_worker(const StartOptions& options = {}, int32_t release = 0) {
  auto w = start(options);
  if (!w || !w->answered() || w->reply().status != 0 || !w->ready()) return nullptr;
  if (release != 0) {
    if (CH_write_long(w->channel(), 218) != 0 || CH_write_long(w->channel(), release) != 0) return nullptr;
    CH_set_release(w->channel(), release);
  }
  return w;
}

inline int32_t read_long(Worker& w) {
  int32_t v = -12345;
  EXPECT_EQ(CH_read_long(w.channel(), &v), 0);
  return v;
}

// A command code followed by its plain strings.
inline void send(Worker& w, int32_t code, std::initializer_list<const char*> texts = {}) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  for (const char* t : texts) EXPECT_EQ(CH_write_string(w.channel(), t), 0);
}

// Sends what is buffered and reads the command's status.
inline int32_t finish(Worker& w) {
  EXPECT_EQ(CH_flush(w.channel()), 0);
  return read_long(w);
}

// LayerCreate (3) of a point layer on the table's column "shape" (plane
// coordinates from 0, 0 with 1,000 units a plane unit): its answer, -1010
// when only the spatial index was not made.
inline int32_t create_layer(Worker& w, const std::string& table) {
  LAYER layer{};
  FgCoordRefCreate(&layer.coordref);
  FgCoordRefSetXY(layer.coordref, 0, 0, 1000);
  std::snprintf(layer.table_name, sizeof layer.table_name, "%s", table.c_str());
  std::strcpy(layer.spatial_column, "shape");
  layer.layer_flags = 0x4 | 0x40000;
  layer.minimum_id = 1;
  layer.extent = VK_ENVELOPE{10, 10, 0, 0};
  send(w, 3);
  EXPECT_EQ(CH_write_layer(w.channel(), &layer), 0);
  EXPECT_EQ(CH_write_long(w.channel(), 0), 0);
  EXPECT_EQ(CH_write_long(w.channel(), 0), 0);
  const int32_t rc = finish(w);
  FgCoordRefFree(layer.coordref);
  return rc;
}

}  // namespace vak::worker_test
