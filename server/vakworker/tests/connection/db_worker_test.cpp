// The worker as a real process: started by the harness as the listener starts
// it, served over a real socket, ended and reaped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/channel_records.h"
#include "svrsys/shm.h"
#include "svrsys/subprograms.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "vakworker/dispatch.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::read_long;
using wt::ready_worker;

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
  }
};

int32_t call(wt::Worker& w, int32_t code) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  EXPECT_EQ(CH_flush(w.channel()), 0);
  int32_t rc = -12345;
  EXPECT_EQ(CH_read_long(w.channel(), &rc), 0) << "command " << code;
  return rc;
}

int32_t call_with(wt::Worker& w, int32_t code, const std::vector<int32_t>& request) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  for (int32_t v : request) EXPECT_EQ(CH_write_long(w.channel(), v), 0);
  EXPECT_EQ(CH_flush(w.channel()), 0);
  int32_t rc = -12345;
  EXPECT_EQ(CH_read_long(w.channel(), &rc), 0) << "command " << code;
  return rc;
}

std::string read_string(wt::Worker& w) {
  char buffer[4096] = "";
  EXPECT_EQ(CH_read_string(w.channel(), buffer, sizeof buffer), 0);
  return buffer;
}

// A stop signal takes effect when the process next runs: wait until the
// process is seen stopped, so that nothing it does can race the test.
bool stopped(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
    ::usleep(10000);
  }
  return false;
}

// True when the peer closed the connection without sending another byte.
bool closed_without_bytes(int socket) {
  char byte = 0;
  return ::recv(socket, &byte, 1, 0) == 0;
}

TEST_F(WorkerTest, HandshakeThenShutdownOverBothEncodings) {
  for (int32_t kind : {0, 1}) {
    SCOPED_TRACE(kind == 0 ? "native" : "XDR");
    wt::StartOptions o;
    o.channel_kind = kind;
    o.max_blob_size = 777777;
    o.stream_pool_size = 7;
    auto w = wt::start(o);
    ASSERT_TRUE(w && w->answered());
    EXPECT_EQ(w->reply().status, 0);
    EXPECT_EQ(w->reply().port, -1);
    EXPECT_EQ(w->reply().pid, w->pid());
    EXPECT_EQ(w->reply().user, "vak");

    RELEASE release{};
    int32_t blob = 0, pool = 0;
    ASSERT_TRUE(w->read_handshake(&release, &blob, &pool));
    EXPECT_EQ(release.release_number, 83002);
    EXPECT_EQ(release.major, 8);
    EXPECT_EQ(release.minor, 3);
    EXPECT_EQ(release.fix_level, 0);
    EXPECT_EQ(blob, 777777);
    EXPECT_EQ(pool, 7);

    // The process record carries the user and counts the requests.
    const SM_PINFO* record = SM_pinfo_find(wt::segment(), w->pid());
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->user_name, "vak");
    EXPECT_EQ(CH_write_long(w->channel(), 43), 0);
    EXPECT_EQ(CH_flush(w->channel()), 0);
    const int32_t now = read_long(*w);
    EXPECT_LE(std::abs(now - static_cast<int32_t>(std::time(nullptr))), 5);
    EXPECT_EQ(record->requests, 1);

    ASSERT_EQ(CH_write_long(w->channel(), 23), 0);
    ASSERT_EQ(CH_flush(w->channel()), 0);
    EXPECT_TRUE(closed_without_bytes(w->socket()));
    EXPECT_EQ(w->wait_exit(), 0);
    EXPECT_EQ(SM_pinfo_find(wt::segment(), w->pid()), nullptr);  // the listener's part
  }
  struct stat log {};
  ASSERT_EQ(::stat((wt::home() + "/etc/vak.errlog").c_str(), &log), 0);
  EXPECT_EQ(log.st_mode & 0777, 0600u);
}

TEST_F(WorkerTest, FailedStartsAnswerTheListenerAndEndWithTheirCode) {
  {
    SCOPED_TRACE("eight arguments");
    wt::StartOptions o;
    o.argument_count = 8;
    auto w = wt::start(o);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->answered());
    EXPECT_EQ(w->wait_exit(), 1);
  }
  {
    SCOPED_TRACE("a database other than the instance's");
    wt::StartOptions o;
    o.connect = "someotherdb";
    auto w = wt::start(o);
    ASSERT_TRUE(w && w->answered());
    EXPECT_EQ(w->reply().status, -162);
    EXPECT_EQ(w->wait_exit(), 3);
  }
  {
    SCOPED_TRACE("a wrong password");
    wt::StartOptions o;
    o.password = "not the password";
    auto w = wt::start(o);
    ASSERT_TRUE(w && w->answered());
    EXPECT_EQ(w->reply().status, -9);
    EXPECT_EQ(w->wait_exit(), 3);
    // The password never reaches the worker's log.
    std::ifstream log(wt::home() + "/etc/vak.errlog");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find("not the password"), std::string::npos);
  }
  {
    SCOPED_TRACE("shared-memory channel");
    wt::StartOptions o;
    o.connection_type = 4;
    o.channel_name = "123_4";
    auto w = wt::start(o);
    ASSERT_TRUE(w && w->answered());
    EXPECT_EQ(w->reply().status, -88);
    EXPECT_EQ(w->wait_exit(), 6);
  }
  {
    SCOPED_TRACE("own port, no client within the time-out");
    wt::StartOptions o;
    o.connection_type = 3;
    o.timeout = 1;
    auto w = wt::start(o);
    ASSERT_TRUE(w && w->answered());
    EXPECT_EQ(w->reply().status, 0);
    EXPECT_GT(w->reply().port, 0);
    EXPECT_EQ(w->wait_exit(), 6);
  }
}

// A DBMS failure before the answer reaches the listener with -51, the DBMS
// code and both texts. A new user's log-file tables are made at its first
// start from the storage settings; while another session holds the settings
// table, a user whose statements may run 2 s at most cannot read them.
TEST_F(WorkerTest, ADbmsFailureBeforeTheAnswerCarriesItsCodeAndTexts) {
  const std::string user = "wkdbms" + std::to_string(::getpid());
  const std::string password = "dbms-failure-pw";
  ASSERT_EQ(wt::make_login_roles({user}, password, true), "");
  ASSERT_TRUE(wt::su()->exec("ALTER ROLE " + user + " SET statement_timeout = '2s'")) << wt::su()->error();
  wt::StartOptions o;
  o.user = user;
  o.password = password;
  {
    auto holder = wt::superuser_session(wt::database());
    ASSERT_TRUE(holder && holder->set_autocommit(false));
    ASSERT_TRUE(holder->exec("LOCK TABLE vak.vorede IN ACCESS EXCLUSIVE MODE")) << holder->error();
    auto w = wt::start(o);
    holder->end_transaction(false);
    ASSERT_TRUE(w && w->answered());
    EXPECT_EQ(w->reply().status, -51);
    EXPECT_NE(w->reply().native, 0);
    EXPECT_NE(w->reply().message.find("statement timeout"), std::string::npos) << w->reply().message;
    EXPECT_EQ(w->reply().text, "57014");
    EXPECT_EQ(w->wait_exit(), 7);
  }
  // Without the other session's lock the same user starts.
  auto w = wt::ready_worker(o);
  EXPECT_TRUE(w);
}

TEST_F(WorkerTest, HandedSocketWaitsForTheListenersSharedMutex) {
  ASSERT_EQ(SM_shared_mutex_lock(wt::segment()), 0);
  auto w = wt::start(wt::StartOptions{});
  ASSERT_TRUE(w && w->answered());
  ASSERT_EQ(w->reply().status, 0);
  pollfd p{w->socket(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0);  // nothing while the listener holds it
  ASSERT_EQ(SM_shared_mutex_unlock(wt::segment()), 0);
  EXPECT_TRUE(w->ready());
}

TEST_F(WorkerTest, OwnPortServesOnlyTheClientsHost) {
  wt::StartOptions o;
  o.connection_type = 3;
  o.client_host = "127.0.0.1";
  auto w = wt::start(o);
  ASSERT_TRUE(w && w->answered());
  ASSERT_EQ(w->reply().status, 0);

  // A connection from another address is closed without a byte.
  auto stranger = wt::start(wt::StartOptions{});  // a second worker beside it
  ASSERT_TRUE(stranger && stranger->answered());
  {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(w->reply().port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_TRUE(closed_without_bytes(s));
    ::close(s);
  }
  ASSERT_TRUE(w->ready());
  EXPECT_EQ(call(*w, 20), 0);
  EXPECT_FALSE(w->wait_exit(0));
}

TEST_F(WorkerTest, ConnectionEndsGiveTheirExitCodes) {
  {
    SCOPED_TRACE("command code 219");
    auto w = ready_worker();
    ASSERT_TRUE(w);
    ASSERT_EQ(CH_write_long(w->channel(), 219), 0);
    ASSERT_EQ(CH_flush(w->channel()), 0);
    EXPECT_TRUE(closed_without_bytes(w->socket()));
    EXPECT_EQ(w->wait_exit(), 9);
  }
  {
    SCOPED_TRACE("client closed inside a user transaction");
    auto w = ready_worker();
    ASSERT_TRUE(w);
    EXPECT_EQ(call(*w, 20), 0);
    w->close_client();
    EXPECT_EQ(w->wait_exit(), 8);
  }
  {
    SCOPED_TRACE("client reset before its answer");
    auto w = ready_worker();
    ASSERT_TRUE(w);
    // Held still while the request and the reset arrive, the worker finds the
    // request, serves it and sees the reset when it answers.
    ASSERT_EQ(::kill(w->pid(), SIGSTOP), 0);
    ASSERT_TRUE(stopped(w->pid()));
    ASSERT_EQ(CH_write_long(w->channel(), 43), 0);
    ASSERT_EQ(CH_flush(w->channel()), 0);
    w->close_client(true);
    ASSERT_EQ(::kill(w->pid(), SIGCONT), 0);
    EXPECT_EQ(w->wait_exit(), 2);
  }
  {
    SCOPED_TRACE("stop semaphore");
    auto w = ready_worker();
    ASSERT_TRUE(w);
    EXPECT_EQ(wt::stop(w->pid()), 0);
    EXPECT_EQ(w->wait_exit(), 0);
  }
}

TEST_F(WorkerTest, TwoWorkersOneKilledTheOtherServes) {
  auto first = ready_worker();
  auto second = ready_worker();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->pid(), second->pid());
  EXPECT_EQ(wt::kill(first->pid()), 0);
  EXPECT_EQ(first->wait_exit(), SUBPROGRAMS_KILLED_EXIT_CODE);
  EXPECT_EQ(call_with(*second, 1, {-25}), -1011);
  EXPECT_EQ(call(*second, 20), 0);
}

TEST_F(WorkerTest, SessionCommands) {
  wt::StartOptions o;
  o.max_array_bytes = 16;
  auto w = ready_worker(o);
  ASSERT_TRUE(w);

  EXPECT_EQ(call(*w, 0), 0);                  // GetConnectionError: one int32 0
  EXPECT_EQ(call_with(*w, 1, {-25}), -1011);  // no message table
  EXPECT_EQ(call_with(*w, 2, {5}), -107);     // no such stream

  EXPECT_EQ(call(*w, 20), 0);
  EXPECT_EQ(call(*w, 20), -68);
  EXPECT_EQ(call(*w, 21), 0);
  EXPECT_EQ(call(*w, 21), 0);  // commit without a transaction
  EXPECT_EQ(call(*w, 22), 0);

  EXPECT_EQ(call(*w, 28), 0);
  EXPECT_EQ(read_long(*w), 1);
  {
    char* name = nullptr;
    ASSERT_EQ(CH_read_dynamic_string(w->channel(), &name), 0);
    EXPECT_STREQ(name, wt::database().c_str());
    std::free(name);
  }
  ASSERT_EQ(CH_write_long(w->channel(), 29), 0);
  ASSERT_EQ(CH_write_string(w->channel(), "anything"), 0);
  ASSERT_EQ(CH_flush(w->channel()), 0);
  EXPECT_EQ(read_long(*w), 0);
  EXPECT_EQ(call_with(*w, 37, {10}), 0);

  ASSERT_EQ(CH_write_long(w->channel(), 42), 0);
  ASSERT_EQ(CH_flush(w->channel()), 0);
  RELEASE release{};
  ASSERT_EQ(CH_read_release(w->channel(), &release), 0);
  EXPECT_EQ(release.release_number, 83002);

  EXPECT_EQ(call(*w, 125), 0);
  EXPECT_EQ(read_long(*w), 2);
  EXPECT_EQ(read_long(*w), 0x6B);

  struct ListCase {
    int32_t code;
    int32_t count;
  };
  for (const ListCase c : {ListCase{167, 57}, ListCase{203, 114}}) {
    EXPECT_EQ(call(*w, c.code), 0);
    const int32_t n = read_long(*w);
    EXPECT_EQ(n, c.count);
    for (int32_t i = 0; i < n; ++i) read_string(*w);
  }
  EXPECT_EQ(call(*w, 180), 0);
  EXPECT_EQ(read_long(*w), 63);
  EXPECT_EQ(read_string(*w), ":..");

  for (int32_t code : {212, 213}) {
    ASSERT_EQ(CH_write_long(w->channel(), code), 0);
    ASSERT_EQ(CH_flush(w->channel()), 0);
    EXPECT_EQ(read_string(*w), "vak");
  }

  // Application ids: within MAXARRAYBYTES (16) they are kept; beyond, they
  // are read and dropped, so the next request is read in step.
  EXPECT_EQ(call_with(*w, 194, {3, 7, 8, 9}), 0);
  EXPECT_EQ(call_with(*w, 194, {5, 1, 2, 3, 4, 5}), -12);
  EXPECT_EQ(call_with(*w, 194, {0}), 0);

  // TellServerClientRelease has no reply: the next answer is the time's.
  ASSERT_EQ(CH_write_long(w->channel(), 218), 0);
  ASSERT_EQ(CH_write_long(w->channel(), 83002), 0);
  const int32_t now = call(*w, 43);
  EXPECT_LE(std::abs(now - static_cast<int32_t>(std::time(nullptr))), 5);

  // A command whose handler is not built answers -88, while one is left.
  int32_t requests = 23;
  const vak::worker::CommandTable& handlers = vak::worker::command_handlers();
  for (int32_t code = 0; code < vak::worker::kCommandCount; ++code) {
    if (handlers[static_cast<size_t>(code)] != &vak::worker::SV_not_supported) continue;
    EXPECT_EQ(call(*w, code), -88) << code;
    ++requests;
    break;
  }

  const SM_PINFO* record = SM_pinfo_find(wt::segment(), w->pid());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->requests, requests);
}

TEST_F(WorkerTest, ReadOnlyRefusesTransactionCommands) {
  wt::StartOptions o;
  o.read_only = 1;
  o.read_only_code = -302;
  auto w = ready_worker(o);
  ASSERT_TRUE(w);
  EXPECT_EQ(call(*w, 20), -302);
  EXPECT_EQ(call(*w, 21), -302);
  EXPECT_EQ(call(*w, 22), -302);
  EXPECT_EQ(call_with(*w, 37, {5}), -302);
}

TEST_F(WorkerTest, MessageTextsFromTheLanguagePart) {
  wt::StartOptions o;
  o.connect = "null=database;;english.utf8";
  auto w = ready_worker(o);
  ASSERT_TRUE(w);
  struct Case {
    int32_t code;
    int32_t status;
    const char* text;
  };
  const Case cases[] = {
      {-1004, 0, "Warning text 4"},
      {-25, 0, "Insufficient permissions for this operation"},
      {-26, 0, "Error text 26"},
      {0, 0, "Error text 0"},
      {-27, -66, nullptr},    // past the last error text
      {-1006, -66, nullptr},  // past the last warning text
      {5, -66, nullptr},      // no entry for a positive code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(call_with(*w, 1, {c.code}), c.status);
    if (c.text != nullptr) {
      EXPECT_EQ(read_string(*w), c.text);
    }
  }

  // A language whose file is missing: no table, and the worker serves on.
  o.connect = "null=database;;french.utf8";
  auto without = ready_worker(o);
  ASSERT_TRUE(without);
  EXPECT_EQ(call_with(*without, 1, {-1004}), -1011);
}

TEST_F(WorkerTest, SeedingOfAnEmptyInstance) {
  const int* results = wt::seeding_results();
  // layer, metadata, raster column, registry, version, locator
  const int expected[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], expected[i]) << "routine " << i;
  EXPECT_EQ(SM_shared_info(wt::segment(), SM_INFO_NEW_LAYER_ID), 1);
}

// The log-file tables are made at the first start; a starting worker removes
// the temporary log files (and their ids) of a worker that has gone and keeps
// a live worker's and persistent ones; a worker's end removes orphaned ids.
TEST_F(WorkerTest, LogFileSessionsSweepWhatEndedWorkersLeft) {
  const auto facts = vak::testing::pg_facts();
  vak::testing::OdbcSession look;
  ASSERT_TRUE(look.connect(vak::testing::odbc_connection_string(
      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      << look.error();
  const auto count = [&look](const std::string& sql) { return look.scalar(sql).value_or("NULL"); };

  auto first = ready_worker();
  ASSERT_TRUE(first);
  EXPECT_EQ(count("SELECT count(*) FROM pg_tables WHERE schemaname = 'vak' AND tablename IN "
                  "('vak_vak_logfiles', 'vak_vak_logfile_data')"),
            "2");
  EXPECT_EQ(count("SELECT (vak.vak_vak_logfiles_nextval() > 0)::int"), "1");

  const SM_PINFO* live = SM_pinfo_find(wt::segment(), first->pid());
  ASSERT_NE(live, nullptr);
  constexpr int32_t kGone = 9999;  // no process record has this id
  ASSERT_EQ(SM_pinfo_find(wt::segment(), kGone), nullptr);
  const int32_t live_tag = (live->server_id % 10000) * 10000 + (live->start_time % 10000);
  const int32_t gone_tag = kGone * 10000 + 17;
  struct Row {
    const char* name;
    int32_t id;
    int32_t flags;  // 1 persistent, 8 ids removed with the log file
    int32_t tag;
  };
  const Row rows[] = {
      {"gone_temp", 101, 8, gone_tag}, {"gone_kept", 102, 1 | 8, gone_tag}, {"live_temp", 103, 8, live_tag}};
  for (const Row& r : rows) {
    const std::string id = std::to_string(r.id);
    ASSERT_TRUE(look.exec("INSERT INTO vak.vak_vak_logfiles VALUES ('" + std::string(r.name) + "', " + id +
                          ", " + id + ", 1, " + std::to_string(r.flags) + ", " + std::to_string(r.tag) +
                          "); INSERT INTO vak.vak_vak_logfile_data VALUES (" + id + ", 1), (" + id + ", 2)"))
        << look.error();
  }
  ASSERT_TRUE(look.exec("INSERT INTO vak.vak_vak_logfile_data VALUES (777, 5)")) << look.error();

  auto second = ready_worker();
  ASSERT_TRUE(second);
  EXPECT_EQ(count("SELECT string_agg(logfile_name, ',' ORDER BY logfile_id) FROM vak.vak_vak_logfiles"),
            "gone_kept,live_temp");
  EXPECT_EQ(count("SELECT count(*) FROM vak.vak_vak_logfile_data WHERE logfile_data_id = 101"), "0");
  EXPECT_EQ(count("SELECT count(*) FROM vak.vak_vak_logfile_data WHERE logfile_data_id = 777"), "1");

  ASSERT_EQ(CH_write_long(second->channel(), 23), 0);
  ASSERT_EQ(CH_flush(second->channel()), 0);
  EXPECT_TRUE(closed_without_bytes(second->socket()));
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_EQ(count("SELECT string_agg(logfile_data_id::text, ',' ORDER BY logfile_data_id) FROM "
                  "(SELECT DISTINCT logfile_data_id FROM vak.vak_vak_logfile_data) d"),
            "102,103");

  ASSERT_EQ(CH_write_long(first->channel(), 23), 0);
  ASSERT_EQ(CH_flush(first->channel()), 0);
  EXPECT_EQ(first->wait_exit(), 0);

  // A worker stopped through its semaphore ends its log-file session too.
  auto stopped = ready_worker();
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(look.exec("INSERT INTO vak.vak_vak_logfile_data VALUES (778, 1)")) << look.error();
  EXPECT_EQ(wt::stop(stopped->pid()), 0);
  EXPECT_EQ(stopped->wait_exit(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.vak_vak_logfile_data WHERE logfile_data_id = 778"), "0");
}

}  // namespace
