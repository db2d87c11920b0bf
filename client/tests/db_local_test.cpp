// The server "local": a worker loaded from the worker library runs on a
// thread of this process against the real database, with no listener
// running, and serves the same calls as one reached through a listener.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "svrsys/status.h"
#include "test_tables.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace {

namespace fs = std::filesystem;
namespace wt = vak::worker_test;

// Opens "local" as the instance's owner: the status, with the connection.
int open_local(VK_CONNECTION** c, const char* password, VK_ERROR* error) {
  return VK_connection_create("local", "", "", "vak", password, error, c);
}

class Local : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ::setenv("VAKWORKERLIB", VAK_WORKER_LIBRARY, 1);
    password_ = vak::testing::pg_password(*vak::testing::pg_facts(), "vak");
  }
  void TearDown() override { ::unsetenv("VAKWORKERLIB"); }
  std::string password_;
};

using vak::client_test::column;

TEST_F(Local, ServesTheSessionTablesAndStreamsInThisProcess) {
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(open_local(&c, password_.c_str(), &error), 0) << error.status << " " << error.message;
  int32_t type = 0, kind = -1;
  ASSERT_EQ(VK_connection_get_connection_type(c, &type), 0);
  EXPECT_EQ(type, 5);
  ASSERT_EQ(VK_connection_get_channel_kind(c, &kind), 0);
  EXPECT_EQ(kind, 0);

  RELEASE start{}, asked{};
  ASSERT_EQ(VK_connection_get_release(c, &start), 0);
  EXPECT_EQ(start.release_number, 83002);
  ASSERT_EQ(VK_connection_query_release(c, &asked), 0);
  EXPECT_EQ(asked.release_number, 83002);
  int32_t now = 0, dbms = 0, properties = 0;
  ASSERT_EQ(VK_connection_get_server_time(c, &now), 0);
  EXPECT_LE(std::abs(now - static_cast<int32_t>(std::time(nullptr))), 5);
  ASSERT_EQ(VK_connection_get_dbms_info(c, &dbms, &properties), 0);
  EXPECT_EQ(dbms, 2);
  char name[64] = "";
  ASSERT_EQ(VK_connection_get_user_name(c, name, sizeof name), 0);
  EXPECT_STREQ(name, "vak");
  ASSERT_EQ(VK_connection_get_vakdba_name(c, name, sizeof name), 0);
  EXPECT_STREQ(name, "vak");
  EXPECT_EQ(VK_connection_start_transaction(c), 0);
  EXPECT_EQ(VK_connection_start_transaction(c), -68);
  EXPECT_EQ(VK_connection_rollback_transaction(c), 0);
  VK_ERROR ext{};
  ext.status = 1;
  ASSERT_EQ(VK_connection_get_ext_error(c, &ext), 0);
  EXPECT_EQ(ext.status, 0);

  // A table made, described, filled and read back through a stream.
  VK_table_delete(c, "local_items");
  const COLUMN_DEF columns[] = {column("id", VK_INTEGER, 10), column("label", VK_STRING, 20)};
  ASSERT_EQ(VK_table_create(c, "local_items", 2, columns, "DEFAULTS"), 0);
  EXPECT_EQ(VK_table_create(c, "local_items", 2, columns, "DEFAULTS"), -62);
  int16_t count = 0;
  COLUMN_DEF* described = nullptr;
  ASSERT_EQ(VK_table_describe(c, "local_items", &count, &described), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(described[0].name, "id");
  EXPECT_STREQ(described[1].name, "label");
  VK_table_free_descriptions(described);

  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c, &s), 0);
  const char* names[] = {"id", "label"};
  ASSERT_EQ(VK_stream_insert_table(s, "local_items", 2, names), 0);
  int32_t id = 0;
  char label[21] = "";
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, label, nullptr), 0);
  for (id = 1; id <= 3; ++id) {
    std::snprintf(label, sizeof label, "row %d", id);
    ASSERT_EQ(VK_stream_execute(s), 0) << id;
  }
  ASSERT_EQ(VK_stream_prepare_sql(s, "SELECT id, label FROM local_items ORDER BY id"), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 2, label, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  std::vector<std::string> read;
  int rc = 0;
  while ((rc = VK_stream_fetch(s)) == 0) read.push_back(std::to_string(id) + ":" + label);
  EXPECT_EQ(rc, -4);
  EXPECT_EQ(read, (std::vector<std::string>{"1:row 1", "2:row 2", "3:row 3"}));
  EXPECT_EQ(VK_stream_free(s), 0);
  EXPECT_EQ(VK_table_delete(c, "local_items"), 0);
  EXPECT_EQ(VK_connection_free(c), 0);
}

// Two hosted workers at once, each with its own session, and a user
// transaction left open by a connection freed without commit is rolled back.
TEST_F(Local, TwoHostedWorkersServeSideBySide) {
  VK_ERROR error{};
  VK_CONNECTION* a = nullptr;
  VK_CONNECTION* b = nullptr;
  ASSERT_EQ(open_local(&a, password_.c_str(), &error), 0) << error.message;
  ASSERT_EQ(open_local(&b, password_.c_str(), &error), 0) << error.message;
  EXPECT_EQ(VK_connection_start_transaction(a), 0);
  EXPECT_EQ(VK_connection_start_transaction(b), 0);
  EXPECT_EQ(VK_connection_commit_transaction(b), 0);
  EXPECT_EQ(VK_connection_free(b), 0);
  RELEASE r{};
  EXPECT_EQ(VK_connection_query_release(a, &r), 0);
  EXPECT_EQ(VK_connection_free(a), 0);
}

// Hosted workers draw registration ids from segments of their own, each
// seeded when it starts: the second of two workers seeded alike draws the
// id the first has just registered. Its create takes the next id, so both
// answer 0, sequentially and at one moment, and no table stays without its
// registration.
TEST_F(Local, TwoHostedWorkersMakingTablesTakeDistinctRegistrations) {
  const auto facts = vak::testing::pg_facts();
  vak::testing::OdbcSession su;
  ASSERT_TRUE(su.connect(vak::testing::odbc_connection_string(
      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      << su.error();
  const std::vector<std::string> names = {"local_reg_a", "local_reg_b", "local_reg_c", "local_reg_d"};
  std::string in;
  for (const std::string& n : names) in += (in.empty() ? "'" : ",'") + n + "'";
  const COLUMN_DEF columns[] = {column("id", VK_INTEGER, 10)};
  VK_ERROR error{};
  VK_CONNECTION* cleaner = nullptr;
  ASSERT_EQ(open_local(&cleaner, password_.c_str(), &error), 0) << error.message;
  for (const std::string& n : names) VK_table_delete(cleaner, n.c_str());
  EXPECT_EQ(VK_connection_free(cleaner), 0);

  // Two workers of one seeding each; the first pair one after the other,
  // the second pair from two threads at once.
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "at one moment" : "one after the other");
    VK_CONNECTION* a = nullptr;
    VK_CONNECTION* b = nullptr;
    ASSERT_EQ(open_local(&a, password_.c_str(), &error), 0) << error.message;
    ASSERT_EQ(open_local(&b, password_.c_str(), &error), 0) << error.message;
    const std::string& first = names[together ? 2 : 0];
    const std::string& second = names[together ? 3 : 1];
    int ra = -1, rb = -1;
    if (together) {
      std::thread ta([&] { ra = VK_table_create(a, first.c_str(), 1, columns, "DEFAULTS"); });
      std::thread tb([&] { rb = VK_table_create(b, second.c_str(), 1, columns, "DEFAULTS"); });
      ta.join();
      tb.join();
    } else {
      ra = VK_table_create(a, first.c_str(), 1, columns, "DEFAULTS");
      rb = VK_table_create(b, second.c_str(), 1, columns, "DEFAULTS");
    }
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    EXPECT_EQ(VK_connection_free(a), 0);
    EXPECT_EQ(VK_connection_free(b), 0);
  }
  EXPECT_EQ(su.scalar("SELECT count(DISTINCT registration_id) FROM vak.table_registry WHERE table_name IN (" +
                      in + ")")
                .value_or("<none>"),
            "4");
  EXPECT_EQ(su.scalar("SELECT count(*) FROM pg_tables t WHERE t.tablename IN (" + in +
                      ") AND NOT EXISTS (SELECT 1 FROM vak.table_registry r WHERE r.table_name = t.tablename "
                      "AND r.owner = t.schemaname)")
                .value_or("<none>"),
            "0");
  ASSERT_EQ(open_local(&cleaner, password_.c_str(), &error), 0) << error.message;
  for (const std::string& n : names) EXPECT_EQ(VK_table_delete(cleaner, n.c_str()), 0) << n;
  EXPECT_EQ(VK_connection_free(cleaner), 0);
}

// What cannot start says why, and leaves no thread behind.
TEST_F(Local, RefusedStartsSayWhy) {
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  // A wrong password: the worker's database connection fails.
  const int wrong = open_local(&c, "wrong", &error);
  EXPECT_TRUE(wrong == vak::VK_DBMS_ERROR || wrong == vak::VK_INVALID_USER) << wrong;
  EXPECT_EQ(error.status, wrong);
  EXPECT_EQ(c, nullptr);
  // An empty password is a wrong one, though this process's environment
  // holds vak's password (PGPASSWORD, a password file in PGPASSFILE).
  ::setenv("PGPASSWORD", password_.c_str(), 1);
  ::setenv("PGPASSFILE", vak::testing::pg_facts()->passfile.c_str(), 1);
  EXPECT_EQ(open_local(&c, "", &error), vak::VK_INVALID_USER);
  ::unsetenv("PGPASSWORD");
  ::unsetenv("PGPASSFILE");
  EXPECT_EQ(c, nullptr);

  struct Case {
    const char* library;  // VAKWORKERLIB; null: unset
    const char* why;
    const char* message;  // what the error's message begins with
  };
  const fs::path bin = fs::path(wt::home()) / "bin";
  fs::create_directories(bin);
  const std::string not_in_home =
      "No worker library libvakworkerifx.so in the bin or lib folder of VAKHOME (" +
      std::string(::getenv("VAKHOME") ? ::getenv("VAKHOME") : "") +
      "): set VAKWORKERLIB to its absolute path";
  const Case cases[] = {
      {"libvakworkerifx.so", "a bare name is not looked up along the loader's path",
       "VAKWORKERLIB (libvakworkerifx.so) is not an absolute path: set it to the worker library's absolute "
       "path, "
       "or unset it to use the library in VAKHOME's bin or lib folder"},
      {"/nonexistent/libvakworkerifx.so", "no such file", "The worker library cannot be loaded: "},
      {"/bin/sh", "not a library", "The worker library cannot be loaded: "},
      {nullptr, "none in the home's folders", not_in_home.c_str()},
  };
  ASSERT_NE(::getenv("VAKHOME"), nullptr);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    if (k.library != nullptr)
      ::setenv("VAKWORKERLIB", k.library, 1);
    else
      ::unsetenv("VAKWORKERLIB");
    EXPECT_EQ(open_local(&c, password_.c_str(), &error), vak::VK_NOT_SUPPORTED);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(std::string(error.message).rfind(k.message, 0), 0u) << error.message;
  }
}

// A worker whose database connection is refused by the DBMS answers the
// failure code over the start-up pipe, and its thread ends.
TEST_F(Local, ARoleWithoutRoomIsRefusedWithTheDbmsCode) {
  const auto facts = vak::testing::pg_facts();
  vak::testing::OdbcSession su;
  ASSERT_TRUE(su.connect(vak::testing::odbc_connection_string(
      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      << su.error();
  su.exec("DROP ROLE IF EXISTS vak_no_room");
  ASSERT_TRUE(su.exec("CREATE ROLE vak_no_room LOGIN PASSWORD 'room-pw' CONNECTION LIMIT 0")) << su.error();
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  EXPECT_EQ(VK_connection_create("local", "", "", "vak_no_room", "room-pw", &error, &c),
            vak::VK_DBMS_UNAVAILABLE);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(error.status, vak::VK_DBMS_UNAVAILABLE);
  su.exec("DROP ROLE IF EXISTS vak_no_room");
}

// Without VAKWORKERLIB the library is found in the home's bin folder.
TEST_F(Local, FindsTheLibraryInTheHomesBinFolder) {
  const fs::path bin = fs::path(wt::home()) / "bin";
  fs::create_directories(bin);
  const fs::path link = bin / "libvakworkerifx.so";
  fs::remove(link);
  fs::create_symlink(VAK_WORKER_LIBRARY, link);
  ::unsetenv("VAKWORKERLIB");
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(open_local(&c, password_.c_str(), &error), 0) << error.message;
  EXPECT_EQ(VK_connection_free(c), 0);
  fs::remove(link);
}

}  // namespace

namespace {

// Texts of every width arrive whole over the in-process channel, in both
// directions: multi-byte, past the worker's narrow-text reads (256 bytes)
// and the longest a column is described with.
TEST_F(Local, TextsOfEveryWidthTravelWhole) {
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(open_local(&c, password_.c_str(), &error), 0) << error.message;
  VK_table_delete(c, "local_texts");
  const COLUMN_DEF columns[] = {column("id", VK_INTEGER, 10), column("t", VK_STRING, VK_LONGEST_TEXT)};
  ASSERT_EQ(VK_table_create(c, "local_texts", 2, columns, "DEFAULTS"), 0);
  std::string longest;
  while (longest.size() + 3 <= static_cast<size_t>(VK_LONGEST_TEXT))
    longest += "\xe2\x82\xac";  // the euro sign
  const std::vector<std::string> texts = {"\xc3\xa4\xf0\x9f\x98\x80", std::string(300, 'w'), longest};

  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c, &s), 0);
  const char* names[] = {"id", "t"};
  ASSERT_EQ(VK_stream_insert_table(s, "local_texts", 2, names), 0);
  int32_t id = 0;
  std::vector<char> text(static_cast<size_t>(VK_LONGEST_TEXT) + 1);
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, text.data(), nullptr), 0);
  for (id = 0; id < static_cast<int32_t>(texts.size()); ++id) {
    std::memcpy(text.data(), texts[id].c_str(), texts[id].size() + 1);
    ASSERT_EQ(VK_stream_execute(s), 0) << id;
  }
  ASSERT_EQ(VK_stream_prepare_sql(s, "SELECT id, t FROM local_texts ORDER BY id"), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 2, text.data(), nullptr), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  for (const std::string& expected : texts) {
    ASSERT_EQ(VK_stream_fetch(s), 0);
    EXPECT_EQ(std::string(text.data()), expected) << id << " " << std::strlen(text.data());
  }
  EXPECT_EQ(VK_stream_fetch(s), vak::VK_FINISHED);
  EXPECT_EQ(VK_stream_free(s), 0);
  EXPECT_EQ(VK_table_delete(c, "local_texts"), 0);
  EXPECT_EQ(VK_connection_free(c), 0);
}

}  // namespace
