// The client against a real portierd and real workers: connections in both
// channel kinds with the session calls, refused logins and settings, and the
// instance's status and configuration.
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/instance.h"
#include "client/stream.h"
#include "portierd_instance.h"
#include "svrsys/scrambler.h"
#include "svrsys/status.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace {

namespace fs = std::filesystem;
namespace wt = vak::worker_test;
using vak::client_test::free_port;
using vak::client_test::Instance;

TEST_F(Instance, ConnectsInBothChannelKindsAndServesTheSession) {
  for (const char* kind : {"native", "xdr"}) {
    SCOPED_TRACE(kind);
    ::setenv("VAKCHANNEL", kind, 1);
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &c), 0)
        << error.status << " " << error.message << " " << error.message2;
    int32_t channel = -1, type = -1, server_id = 0;
    ASSERT_EQ(VK_connection_get_channel_kind(c, &channel), 0);
    EXPECT_EQ(channel, std::strcmp(kind, "xdr") == 0 ? 1 : 0);
    ASSERT_EQ(VK_connection_get_connection_type(c, &type), 0);
    EXPECT_EQ(type, 1);
    ASSERT_EQ(VK_connection_get_server_id(c, &server_id), 0);
    EXPECT_GT(server_id, 0);

    RELEASE start{}, asked{};
    ASSERT_EQ(VK_connection_get_release(c, &start), 0);
    EXPECT_EQ(start.release_number, 83002);
    ASSERT_EQ(VK_connection_query_release(c, &asked), 0);
    EXPECT_EQ(asked.release_number, 83002);
    EXPECT_STREQ(asked.description, start.description);

    int32_t now = 0, dbms = 0, properties = 0;
    ASSERT_EQ(VK_connection_get_server_time(c, &now), 0);
    EXPECT_LE(std::abs(now - static_cast<int32_t>(std::time(nullptr))), 5);
    ASSERT_EQ(VK_connection_get_dbms_info(c, &dbms, &properties), 0);
    EXPECT_EQ(dbms, 2);

    char name[64] = "";
    ASSERT_EQ(VK_connection_get_vakdba_name(c, name, sizeof name), 0);
    EXPECT_STREQ(name, "vak");
    ASSERT_EQ(VK_connection_get_user_name(c, name, sizeof name), 0);
    EXPECT_STREQ(name, "vak");
    char tiny[2] = "x";  // never cut: too small is -66 and empty
    EXPECT_EQ(VK_connection_get_user_name(c, tiny, sizeof tiny), vak::VK_INVALID_PARAM_VALUE);
    EXPECT_STREQ(tiny, "");

    // Transactions: a second start is refused and the first stays open.
    EXPECT_EQ(VK_connection_start_transaction(c), 0);
    EXPECT_EQ(VK_connection_start_transaction(c), -68);
    EXPECT_EQ(VK_connection_set_transaction_autocommit(c, 1000), 0);
    EXPECT_EQ(VK_connection_commit_transaction(c), 0);
    EXPECT_EQ(VK_connection_start_transaction(c), 0);
    EXPECT_EQ(VK_connection_rollback_transaction(c), 0);
    EXPECT_EQ(VK_connection_set_transaction_autocommit(c, -1), vak::VK_INVALID_PARAM_VALUE);

    VK_ERROR ext{};
    ext.status = 1;
    ASSERT_EQ(VK_connection_get_ext_error(c, &ext), 0);
    EXPECT_EQ(ext.status, 0);
    EXPECT_EQ(VK_connection_free(c), 0);
  }
}

TEST_F(Instance, RefusedConnectionsSayWhy) {
  VK_ERROR error{};
  VK_CONNECTION* c = reinterpret_cast<VK_CONNECTION*>(&error);  // must be cleared
  EXPECT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", "wrong", &error, &c), -9);
  EXPECT_EQ(error.status, -9);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(VK_connection_create("127.0.0.1", service(), "", "no body", password(), &error, &c), -9);

  // An in-process worker without a worker library to load is not offered;
  // an unknown channel setting and a listener that is not there are refused
  // before any worker starts.
  ::unsetenv("VAKWORKERLIB");
  EXPECT_EQ(VK_connection_create("local", service(), "", "vak", password(), &error, &c), -88);
  EXPECT_EQ(error.status, -88);
  ::setenv("VAKCHANNEL", "pigeon", 1);
  EXPECT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &c), -66);
  ::unsetenv("VAKCHANNEL");
  const std::string nobody = std::to_string(free_port());
  EXPECT_EQ(VK_connection_create("127.0.0.1", nobody.c_str(), "", "vak", password(), &error, &c), -101);
  EXPECT_EQ(error.status, -101);
  // The database must be the instance's own ("null=database" names it).
  EXPECT_EQ(VK_connection_create("127.0.0.1", service(), "nosuch_db", "vak", password(), &error, &c), -162);
  EXPECT_EQ(error.status, -162);
  ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "null=database", "vak", password(), &error, &c), 0)
      << error.status;
  EXPECT_EQ(VK_connection_free(c), 0);
  c = nullptr;
  const std::string long_password(300, 'p');
  EXPECT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", long_password.c_str(), &error, &c), -66);
  EXPECT_EQ(c, nullptr);
}

TEST_F(Instance, StatusAndConfigurationOfTheInstance) {
  VK_INSTANCE_STATUS status{};
  ASSERT_EQ(VK_instance_status("127.0.0.1", service(), &status), 0);
  EXPECT_EQ(status.release.release_number, 83002);
  EXPECT_EQ(status.release.major, 8);
  EXPECT_EQ(status.listener_state, 1);
  EXPECT_NE(std::strlen(status.release.description), 0u);

  {  // a connected client is counted
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &c), 0);
    VK_INSTANCE_STATUS busy{};
    ASSERT_EQ(VK_instance_status("127.0.0.1", service(), &busy), 0);
    EXPECT_GE(busy.workers_running, 1);
    VK_connection_free(c);
  }

  instance_config_report config{};
  ASSERT_EQ(VK_instance_configuration("127.0.0.1", service(), &config), 0);
  EXPECT_EQ(config.dbms_id, 2);
  EXPECT_STREQ(config.log_path, "UNUSED");
  EXPECT_EQ(config.parameters[0], 64);  // CONNECTIONS
  EXPECT_EQ(config.parameters[9], 0);   // always 0 after MINBUFOBJECTS

  EXPECT_EQ(VK_instance_status("local", service(), &status), -88);
  const std::string nobody = std::to_string(free_port());
  EXPECT_EQ(VK_instance_configuration("127.0.0.1", nobody.c_str(), &config), -101);
  EXPECT_EQ(VK_instance_status("127.0.0.1", service(), nullptr), -65);
}

// With VAKDEBUG the worker listens on a port of its own and the client
// connects there. The worker takes only a connection from the client's host,
// so this runs where the host's name is a loopback address.
TEST_F(Instance, AWorkerOnItsOwnPort) {
  char host[256] = "";
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  bool loopback = ::getaddrinfo(host, nullptr, &hints, &found) == 0;
  for (addrinfo* a = found; loopback && a != nullptr; a = a->ai_next) {
    loopback = (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127;
  }
  if (found != nullptr) ::freeaddrinfo(found);
  if (!loopback) GTEST_SKIP() << "the host name is not a loopback address";

  stop_daemon();
  start_daemon(true);
  for (const char* kind : {"native", "xdr"}) {
    SCOPED_TRACE(kind);
    ::setenv("VAKCHANNEL", kind, 1);
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    EXPECT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &c), 0)
        << error.status << " " << error.message;
    if (c == nullptr) continue;
    int32_t type = 0, now = 0;
    EXPECT_EQ(VK_connection_get_connection_type(c, &type), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(VK_connection_get_server_time(c, &now), 0);
    EXPECT_EQ(VK_connection_free(c), 0);
  }
  stop_daemon();
  start_daemon();
}

}  // namespace

namespace {

// A listener that accepts and never answers: a connection and an
// administrative request end after VAKCONNECTTIMEOUT with a clear error.
TEST_F(Instance, ASilentListenerEndsTheClientsWaitWithATimeOut) {
  const int mute = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mute, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(mute, 16), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  ::setenv("VAKCONNECTTIMEOUT", "2", 1);
  auto waits = std::async(std::launch::async, [&] {
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    const int connected = VK_connection_create("127.0.0.1", port.c_str(), "", "vak", password(), &error, &c);
    VK_INSTANCE_STATUS status{};
    const int asked = VK_instance_status("127.0.0.1", port.c_str(), &status);
    return std::make_tuple(connected, std::string(error.message), asked);
  });
  // Never a wait without an end; the listening socket's close frees a
  // client that would wait on.
  const bool ended = waits.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ::close(mute);
  const auto [connected, message, asked] = waits.get();
  ::unsetenv("VAKCONNECTTIMEOUT");
  EXPECT_TRUE(ended) << "the client waited on";
  EXPECT_EQ(connected, vak::VK_NET_TIMEOUT);
  EXPECT_NE(message.find("did not answer within 2 seconds"), std::string::npos) << message;
  EXPECT_EQ(asked, vak::VK_NET_TIMEOUT);
}

// A worker whose listener died does not run its long statement to the end:
// the worker ends and the database ends the statement and rolls it back.
TEST_F(Instance, AWorkerWhoseListenerDiedGivesUpItsLongStatement) {
  const auto facts = vak::testing::pg_facts();
  vak::testing::OdbcSession su;
  ASSERT_TRUE(su.connect(vak::testing::odbc_connection_string(
      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      << su.error();
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &c), 0)
      << error.status;
  int32_t worker = 0;
  ASSERT_EQ(VK_connection_get_server_id(c, &worker), 0);
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c, &st), 0);
  auto running = std::async(std::launch::async, [&] {
    int rc = VK_stream_prepare_sql(st, "SELECT pg_sleep(600)");
    if (rc == 0) rc = VK_stream_execute(st);
    return rc;
  });
  const auto sleeping = [&] {
    return su
        .scalar(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(600)%' AND state = "
            "'active' AND pid <> pg_backend_pid()")
        .value_or("?");
  };
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    started = sleeping() == "1";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(started);
  ASSERT_EQ(::kill(pid_, SIGKILL), 0);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  const auto gone = [](int32_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
    return true;
  };
  bool ended = false, cancelled = false;
  for (int i = 0; i < 1200 && !(ended && cancelled); ++i) {
    ended = ended || gone(worker);
    cancelled = cancelled || (ended && sleeping() == "0");
    if (!(ended && cancelled)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended) << "the worker ran on without its listener";
  EXPECT_TRUE(cancelled) << "the statement ran on after its worker ended";
  EXPECT_NE(running.get(), 0);
  VK_stream_free(st);
  VK_connection_free(c);
  start_daemon();  // for the tests after this one
}

}  // namespace
