// The server "local" and a read-write listener of the same database: a
// worker hosted in this process draws layer and registration ids from pools
// of its own, so the two never work on one database at once. A hosted worker
// beside a listener is refused with -209 and says why; a listener does not
// start while a hosted worker works; and what each made alone, the other's
// creates never collide with.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/layer_calls.h"
#include "client/table.h"
#include "portierd_instance.h"
#include "served_instance.h"
#include "svrsys/status.h"
#include "test_tables.h"
#include "testing/pg.h"

namespace {

namespace ct = vak::client_test;
namespace fs = std::filesystem;
namespace wt = vak::worker_test;
using ct::column;

constexpr const char* kRefusal = "A listener serves this database: connect through it";

// Makes <table> with a column and its area layer: 0 when both are made
// (the layer perhaps without its spatial index), else the failing code.
int make_table_and_layer(VK_CONNECTION* c, const std::string& table) {
  VK_layer_delete(c, table.c_str(), "shape");
  VK_table_delete(c, table.c_str());
  const COLUMN_DEF columns[] = {column("id", VK_INTEGER, 10)};
  if (const int rc = VK_table_create(c, table.c_str(), 1, columns, "DEFAULTS"); rc != 0) return rc;
  const int rc = ct::make_test_layer(c, table.c_str(), VK_LAYER_AREA);
  return rc == vak::VK_SPATIAL_INDEX_NOT_CREATED ? 0 : rc;
}

// A hosted worker opened as vak: the status, the connection in *c and the
// refusal's message in *message.
int open_local(const char* password, VK_CONNECTION** c, std::string* message) {
  VK_ERROR error{};
  const int rc = VK_connection_create("local", "", "", "vak", password, &error, c);
  *message = error.message;
  return rc;
}

// The listener over the harness's database and home, started by the test
// itself: first a hosted worker works alone, then the listener starts.
class LocalThenListener : public ct::Instance {
 protected:
  static void SetUpTestSuite() { prepare_home(); }
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ::setenv("VAKWORKERLIB", VAK_WORKER_LIBRARY, 1);
  }
  void TearDown() override { ::unsetenv("VAKWORKERLIB"); }

  // The layer and registration ids the database holds for the tables.
  static std::vector<std::string> ids(const std::string& sql_table, const std::string& column_name,
                                      const std::vector<std::string>& tables) {
    const auto facts = vak::testing::pg_facts();
    vak::testing::OdbcSession db;
    if (!db.connect(vak::testing::odbc_connection_string(
            *facts, "vak", vak::testing::pg_password(*facts, "vak"), wt::database()))) {
      ADD_FAILURE() << db.error();
      return {};
    }
    std::string names;
    for (const std::string& t : tables) names += (names.empty() ? "'" : ", '") + t + "'";
    const auto rows =
        db.query("SELECT " + column_name + " FROM vak." + sql_table + " WHERE table_name IN (" + names + ")");
    std::vector<std::string> out;
    for (const auto& row : rows.value_or(std::vector<std::optional<std::string>>{}))
      out.push_back(row.value_or("NULL"));
    return out;
  }
};

TEST_F(LocalThenListener, EachDrawsIdsTheOtherNeverHandsOutAgain) {
  std::string message;
  // Alone, the hosted worker makes layers: every free layer id is its to take.
  VK_CONNECTION* local = nullptr;
  ASSERT_EQ(open_local(password(), &local, &message), 0) << message;
  EXPECT_EQ(make_table_and_layer(local, "alone_a"), 0);
  EXPECT_EQ(make_table_and_layer(local, "alone_b"), 0);

  // While it works, a listener of its database does not start, and says why.
  const fs::path log = fs::path(wt::home()) / "etc" / "portierd.log";
  EXPECT_FALSE(start_daemon());
  EXPECT_NE(ct::read_file(log).find("workers hosted in clients (server \"local\") work on this database"),
            std::string::npos)
      << ct::read_file(log);
  EXPECT_EQ(VK_connection_free(local), 0);

  // Once it has ended, the listener starts and seeds its pools from what the
  // hosted worker wrote: its creates draw other ids.
  ASSERT_TRUE(start_daemon()) << ct::read_file(log);
  VK_ERROR error{};
  VK_CONNECTION* served = nullptr;
  ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &served), 0)
      << error.message;
  EXPECT_EQ(make_table_and_layer(served, "served_a"), 0);
  EXPECT_EQ(make_table_and_layer(served, "served_b"), 0);

  // Beside the serving listener, the hosted worker is refused, and the
  // listener's creates go on.
  local = nullptr;
  EXPECT_EQ(open_local(password(), &local, &message), vak::VK_INSTANCE_RUNNING_ALREADY);
  EXPECT_EQ(local, nullptr);
  EXPECT_EQ(message.rfind(kRefusal, 0), 0u) << message;
  EXPECT_EQ(make_table_and_layer(served, "served_c"), 0);

  const std::vector<std::string> tables = {"alone_a", "alone_b", "served_a", "served_b", "served_c"};
  for (const char* what : {"layers:layer_id", "table_registry:registration_id"}) {
    const std::string spec = what;
    const auto found = ids(spec.substr(0, spec.find(':')), spec.substr(spec.find(':') + 1), tables);
    EXPECT_EQ(found.size(), tables.size()) << what;
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()).size(), tables.size()) << what;
  }
  for (const std::string& t : tables) {
    EXPECT_EQ(VK_layer_delete(served, t.c_str(), "shape"), 0) << t;
    EXPECT_EQ(VK_table_delete(served, t.c_str()), 0) << t;
  }
  EXPECT_EQ(VK_connection_free(served), 0);
  stop_daemon();
}

// The README's example program on the served instance: with the server
// "local" it is refused, through the listener it runs; tables and layers
// made through the listener afterwards are made.
TEST(LocalBesideServedListener, TheReadmeExampleLocalIsRefusedAndTheListenersCreatesGoOn) {
  const ct::Served s = ct::served();
  if (s.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
  // The worker finds the instance by its home and the database by the data
  // sources of the instance's cluster (beside its password file).
  ::setenv("VAKHOME", s.home.c_str(), 1);
  ::setenv("VAKWORKERLIB", VAK_WORKER_LIBRARY, 1);
  ::setenv("ODBCSYSINI", (fs::path(s.passfile).parent_path() / "odbc").c_str(), 1);
  ::setenv("VAKPASSWORD", s.password.c_str(), 1);
  const std::string example = VAK_CLIENT_EXAMPLE_PROGRAM;
  const std::string local = example + " local '' '' vak lbs_example 2>&1";
  const std::string served = example + " 127.0.0.1 " + ct::quoted(s.service) + " '' vak lbs_example 2>&1";
  const std::string squares =
      "1 square1 points 0,0 10,0 10,10 0,10 0,0\n"
      "2 square2 points 10,0 20,0 20,10 10,10 10,0\n";
  int status = 0;
  for (const bool through_listener : {false, true, false}) {
    const std::string out = ct::run(through_listener ? served : local, &status);
    if (through_listener) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(out, squares);
    } else {
      EXPECT_EQ(status, 1) << out;
      EXPECT_NE(out.find("VK_connection_create: -209"), std::string::npos) << out;
      EXPECT_NE(out.find(kRefusal), std::string::npos) << out;
    }
  }

  VK_CONNECTION* c = ct::connect_over(s, "native");
  ASSERT_NE(c, nullptr);
  for (const char* table : {"lbs_after_a", "lbs_after_b"})
    EXPECT_EQ(make_table_and_layer(c, table), 0) << table;
  for (const char* table : {"lbs_after_a", "lbs_after_b"}) {
    VK_layer_delete(c, table, "shape");
    EXPECT_EQ(VK_table_delete(c, table), 0) << table;
  }
  EXPECT_EQ(VK_connection_free(c), 0);
}

}  // namespace
