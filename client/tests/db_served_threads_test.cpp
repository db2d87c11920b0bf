// A connection and its streams across threads, against the served instance:
// two threads calling on one connection each get their answers or -111,
// never each other's replies, a lost connection or a hang; a call kept in
// flight by a database lock refuses every other thread's call (also a
// free) until it ends; a stream whose connection was freed first answers
// -92 to every call and is freed by VK_stream_free without touching what
// went.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "served_instance.h"
#include "svrsys/status.h"
#include "test_tables.h"

namespace {

namespace ct = vak::client_test;

// The ways a client reaches its worker: the handed socket with either
// record kind, and the shared-memory channel a loopback client is offered.
struct Channel {
  const char* name;
  const char* kind;
  bool shared_memory;
};
const Channel kChannels[] = {{"native", "native", false}, {"xdr", "xdr", false}, {"shared", "native", true}};

class ServedConnectionThreads : public ct::ServedTableTest, public ::testing::WithParamInterface<Channel> {
 protected:
  ServedConnectionThreads() : ServedTableTest("threads_" + std::to_string(::getpid())) {}
  VK_CONNECTION* connect_kind() {
    if (GetParam().shared_memory) ::setenv("VAKSHAREDMEMORY", "1", 1);
    VK_CONNECTION* c = connect(GetParam().kind);
    ::unsetenv("VAKSHAREDMEMORY");
    return c;
  }
};

// Repeats a call while another thread's call holds the connection: its
// first other answer.
int until_free(const std::function<int()>& call) {
  int rc = 0;
  while ((rc = call()) == vak::VK_CONNECTION_IN_USE) std::this_thread::yield();
  return rc;
}

// One integer through a new stream: `sql` selects one row of one integer
// column. Every call either answers or is refused with -111 and repeated;
// the value read, or the first other failure as a negative code.
int64_t select_one(VK_CONNECTION* c, const std::string& sql) {
  VK_STREAM* s = nullptr;
  if (const int rc = until_free([&] { return VK_stream_create(c, &s); }); rc != 0) return rc;
  int32_t value = -1;
  int rc = until_free([&] { return VK_stream_prepare_sql(s, sql.c_str()); });
  if (rc == 0) rc = until_free([&] { return VK_stream_bind_output_column(s, 1, &value, nullptr); });
  if (rc == 0) rc = until_free([&] { return VK_stream_execute(s); });
  if (rc == 0) rc = until_free([&] { return VK_stream_fetch(s); });
  if (rc == 0 && until_free([&] { return VK_stream_fetch(s); }) != vak::VK_FINISHED) rc = vak::VK_FAILURE;
  const int freed = until_free([&] { return VK_stream_free(s); });
  if (rc == 0) rc = freed;
  return rc != 0 ? rc : value;
}

TEST_P(ServedConnectionThreads, TwoThreadsOnOneConnectionEachGetTheirOwnAnswers) {
  VK_CONNECTION* c = connect_kind();
  ASSERT_NE(c, nullptr);
  constexpr int kRounds = 150;
  std::atomic<int> refused{0};
  // Each thread asks for values of its own: a reply that went to the other
  // thread shows as a wrong value.
  auto work = [&](int thread) {
    for (int round = 0; round < kRounds; ++round) {
      int32_t now = 0;
      int rc = 0;
      while ((rc = VK_connection_get_server_time(c, &now)) == vak::VK_CONNECTION_IN_USE) ++refused;
      EXPECT_EQ(rc, 0) << "thread " << thread << " round " << round;
      const int32_t wanted = thread * 100000 + round;
      EXPECT_EQ(select_one(c, "SELECT CAST(" + std::to_string(wanted) + " AS INTEGER)"), wanted)
          << "thread " << thread << " round " << round;
      if (::testing::Test::HasFailure()) return;
    }
  };
  std::thread first(work, 1), second(work, 2);
  first.join();
  second.join();
  std::printf("%s: %d calls refused with -111 in %d rounds of two threads\n", GetParam().name, refused.load(),
              kRounds);
  // The connection is in step afterwards.
  EXPECT_EQ(select_one(c, "SELECT CAST(42 AS INTEGER)"), 42);
  EXPECT_EQ(VK_connection_free(c), 0);
}

TEST_P(ServedConnectionThreads, ACallInFlightRefusesEveryOtherThreadUntilItEnds) {
  // A holds the connection in a call the database keeps waiting on an
  // advisory lock that `holder` (a connection of its own) has taken.
  VK_CONNECTION* a = connect_kind();
  VK_CONNECTION* holder = connect_kind();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(holder, nullptr);
  // A key of this process and channel, as the lock's two 32-bit halves.
  const long channel = GetParam().shared_memory ? 2 : std::string(GetParam().kind) == "xdr" ? 1 : 0;
  const std::string key = std::to_string(0x5a000000L + ::getpid() % 0x100000 * 4 + channel);
  ASSERT_EQ(select_one(holder, "SELECT CAST(length(pg_advisory_lock(" + key + ")::text) AS INTEGER)"), 0);
  VK_STREAM* waiting = nullptr;
  VK_STREAM* other = nullptr;
  ASSERT_EQ(VK_stream_create(a, &waiting), 0);
  ASSERT_EQ(VK_stream_create(a, &other), 0);

  std::atomic<bool> done{false};
  int32_t value = 0;
  int prepared = 0, executed = 0, fetched = 0;
  std::thread in_flight([&] {
    prepared = VK_stream_prepare_sql(
        waiting, ("SELECT CAST(length(pg_advisory_lock(" + key + ")::text) + 7 AS INTEGER)").c_str());
    if (prepared == 0) VK_stream_bind_output_column(waiting, 1, &value, nullptr);
    if (prepared == 0) executed = VK_stream_execute(waiting);
    if (executed == 0) fetched = VK_stream_fetch(waiting);
    done = true;
  });
  // Until the database shows A's session waiting for the lock.
  const std::string waiters =
      "SELECT CAST(count(*) AS INTEGER) FROM pg_locks WHERE locktype = 'advisory' AND "
      "NOT granted AND classid = 0 AND CAST(objid AS bigint) = " +
      key;
  while (!done && select_one(holder, waiters) != 1) std::this_thread::yield();
  ASSERT_FALSE(done) << "the waiting call ended early: " << prepared << " " << executed << " " << fetched;

  int32_t now = 0;
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  VK_STREAM* refused_stream = nullptr;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"server time", [&] { return VK_connection_get_server_time(a, &now); }},
      {"transaction", [&] { return VK_connection_start_transaction(a); }},
      {"describe", [&] { return VK_table_describe(a, "pg_class", &count, &columns); }},
      {"stream create", [&] { return VK_stream_create(a, &refused_stream); }},
      {"other stream's prepare", [&] { return VK_stream_prepare_sql(other, "SELECT 1"); }},
      {"other stream's columns", [&] { return VK_stream_num_result_columns(other, &count); }},
      {"other stream's free", [&] { return VK_stream_free(other); }},
      {"connection free", [&] { return VK_connection_free(a); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), vak::VK_CONNECTION_IN_USE) << name;
  EXPECT_EQ(refused_stream, nullptr);
  EXPECT_FALSE(done);

  // The lock goes: the waiting call ends with its row, and the connection,
  // its streams and the refused frees work.
  EXPECT_EQ(select_one(holder, "SELECT CAST(pg_advisory_unlock(" + key + ") AS INTEGER)"), 1);
  in_flight.join();
  EXPECT_EQ(prepared, 0);
  EXPECT_EQ(executed, 0);
  EXPECT_EQ(fetched, 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(VK_connection_get_server_time(a, &now), 0);
  EXPECT_EQ(VK_stream_prepare_sql(other, "SELECT CAST(8 AS INTEGER)"), 0);
  EXPECT_EQ(VK_stream_free(other), 0);
  EXPECT_EQ(VK_stream_free(waiting), 0);
  EXPECT_EQ(VK_connection_free(a), 0);
  EXPECT_EQ(VK_connection_free(holder), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, ServedConnectionThreads, ::testing::ValuesIn(kChannels),
                         [](const auto& info) { return std::string(info.param.name); });

class ServedStreamAfterConnection : public ct::ServedTableTest {
 protected:
  ServedStreamAfterConnection() : ServedTableTest("after_connection_" + std::to_string(::getpid())) {}
};

TEST_F(ServedStreamAfterConnection, AStreamWhoseConnectionIsFreedAnswersAndIsFreed) {
  VK_CONNECTION* c = connect("native");
  ASSERT_NE(c, nullptr);
  const COLUMN_DEF id = ct::column("id", VK_INTEGER, 10);
  ASSERT_EQ(VK_table_create(c, table_.c_str(), 1, &id, "DEFAULTS"), 0);

  // A query part read, buffered rows not yet sent, and a stream never used.
  VK_STREAM* query = nullptr;
  VK_STREAM* writer = nullptr;
  VK_STREAM* unused = nullptr;
  ASSERT_EQ(VK_stream_create(c, &query), 0);
  ASSERT_EQ(VK_stream_create(c, &writer), 0);
  ASSERT_EQ(VK_stream_create(c, &unused), 0);
  int32_t value = 0;
  ASSERT_EQ(VK_stream_prepare_sql(query, "SELECT n FROM generate_series(1, 5000) AS n"), 0);
  ASSERT_EQ(VK_stream_bind_output_column(query, 1, &value, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(query), 0);
  ASSERT_EQ(VK_stream_fetch(query), 0);
  const char* names[] = {"id"};
  ASSERT_EQ(VK_stream_insert_table(writer, table_.c_str(), 1, names), 0);
  ASSERT_EQ(VK_stream_set_write_mode(writer, 1), 0);
  ASSERT_EQ(VK_stream_bind_input_column(writer, 1, &value, nullptr), 0);
  for (value = 1; value <= 3; ++value) ASSERT_EQ(VK_stream_execute(writer), 0);

  ASSERT_EQ(VK_connection_free(c), 0);

  int16_t count = 0;
  int32_t discarded = 0;
  COLUMN_DEF column{};
  VK_ERROR error{};
  for (VK_STREAM* s : {query, writer, unused}) {
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"fetch", [&] { return VK_stream_fetch(s); }},
        {"execute", [&] { return VK_stream_execute(s); }},
        {"prepare", [&] { return VK_stream_prepare_sql(s, "SELECT 1"); }},
        {"insert", [&] { return VK_stream_insert_table(s, table_.c_str(), 1, names); }},
        {"set state", [&] { return VK_stream_set_state(s, 0, -1, 0); }},
        {"write mode", [&] { return VK_stream_set_write_mode(s, 0); }},
        {"flush", [&] { return VK_stream_flush_buffered_writes(s); }},
        {"discard", [&] { return VKS_stream_discard_buffered_writes(s, &discarded); }},
        {"columns", [&] { return VK_stream_num_result_columns(s, &count); }},
        {"describe", [&] { return VK_stream_describe_column(s, 1, &column); }},
        {"bind", [&] { return VK_stream_bind_output_column(s, 1, &value, nullptr); }},
        {"integer", [&] { return VK_stream_get_integer(s, 1, &value); }},
        {"error", [&] { return VK_stream_get_ext_error(s, &error); }},
        {"close", [&] { return VK_stream_close(s, 1); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), vak::VK_INVALID_CONNECTION) << name;
    EXPECT_EQ(VK_stream_free(s), vak::VK_INVALID_CONNECTION);
  }
  // The rows still buffered went with their stream, as its -92 said.
  EXPECT_EQ(psql("SELECT count(*) FROM " + table_), "0\n");
}

}  // namespace
