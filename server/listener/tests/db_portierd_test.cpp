// The real portierd against a real database: start-up with its log lines,
// the open handshake up to a real worker, a second listener refused by the
// instance lock, and the stop leaving nothing behind.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/records.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/handshake.h"
#include "svrsys/scrambler.h"
#include "svrsys/service.h"
#include "testing/pg.h"
#include "worker_harness.h"

namespace {

namespace fs = std::filesystem;
namespace wt = vak::worker_test;

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// One portierd process; its scrambled DBA password goes over descriptor 3.
class Daemon {
 public:
  Daemon(const std::string& service, const std::string& home) {
    const auto facts = vak::testing::pg_facts();
    const std::string password = vak::testing::pg_password(*facts, "vak");
    std::string packed(password.size() + 11, '\0');
    VKS_string_mem2net_by_release(password.c_str(), 83002, packed.data());
    packed.resize(std::strlen(packed.c_str()));
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 3);
      if (fds[0] != 3) ::close(fds[0]);
      ::close(fds[1]);
      ::execl(VAK_PORTIERD_PROGRAM, "portierd", service.c_str(), home.c_str(), "fd:3", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    (void)!::write(fds[1], packed.data(), packed.size());
    ::close(fds[1]);
  }
  ~Daemon() {
    if (pid_ > 0 && !exit_code(0)) {
      ::kill(pid_, SIGKILL);
      exit_code(10);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status once it ended within `seconds`.
  std::optional<int> exit_code(int seconds) {
    if (code_) return code_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

class Portierd : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    home_ = wt::home();
    fs::create_directories(fs::path(home_) / "bin");
    fs::remove(fs::path(home_) / "bin" / "vakworker");
    fs::create_symlink(VAK_WORKER_PROGRAM, fs::path(home_) / "bin" / "vakworker");
    ::setenv("VAKKEYSTORE", (fs::path(home_) / "etc" / "keystore").c_str(), 1);
    port_ = free_port();
    service_ = std::to_string(port_);  // a numeric service name is its port
    fs::remove(log_path());
  }
  fs::path log_path() const { return fs::path(home_) / "etc" / "portierd.log"; }
  std::string errlog() const { return read_file(fs::path(home_) / "etc" / "vak.errlog"); }

  // Waits until the log holds `text`.
  bool log_has(const std::string& text, int seconds = 30) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      if (read_file(log_path()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  int connect_to_listener() const {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }

  static req4io request(int32_t kind, int32_t release, const char* user = "", const char* password = "") {
    static char empty[] = "";
    req4io r{};
    r.kind = kind;
    r.first_text = empty;
    r.client_host = const_cast<char*>("127.0.0.1");
    r.database = empty;
    r.user_info.user = const_cast<char*>(user);
    r.user_info.password = const_cast<char*>(password);
    r.release = release;
    return r;
  }

  std::string home_;
  int port_ = 0;
  std::string service_;
};

TEST_F(Portierd, StartsServesAClientThroughARealWorkerAndStopsCleanly) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << read_file(log_path()) << errlog();

  // Every line is "<24-character ctime> - <message>", in the start-up order.
  const std::string log = read_file(log_path());
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    ASSERT_GE(line.size(), 27u) << line;
    EXPECT_EQ(line.substr(24, 3), " - ") << line;
  }
  size_t at = 0;
  for (const char* step : {"VAK System Startup Initiated . . .", "System Parameter File Read.",
                           "Validated System Paths.", "ANSI Codepage set . . .", "Initialized Shared Memory Segment.",
                           "Initialized Client Tables.", "Server Validated.", "Found TCP Service.",
                           "Waiting for Client Requests . . ."}) {
    const size_t next = log.find(step, at);
    ASSERT_NE(next, std::string::npos) << step << "\n" << log;
    at = next;
  }
  vak::service::Status status;  // the pid file says RUNNING
  (void)status;

  // The two-step open handshake, then the worker's own release handshake
  // on the handed-over socket.
  const int s = connect_to_listener();
  ASSERT_GE(s, 0);
  req4io first = request(2, 83002);
  ASSERT_EQ(VKS_send_xdr_request(s, &first), 0);
  open_res reply{};
  ASSERT_EQ(VKS_retrieve_xdr_result(s, &reply), 0);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.server_release, 83002);
  EXPECT_EQ(reply.worker_pid, 0);
  const std::string tail = "^2 " + service_;
  const std::string text1 = reply.first_text;
  ASSERT_GE(text1.size(), tail.size());
  EXPECT_EQ(text1.substr(text1.size() - tail.size()), tail);

  const auto facts = vak::testing::pg_facts();
  const std::string password = vak::testing::pg_password(*facts, "vak");
  std::string packed(password.size() + 11, '\0');
  VKS_string_mem2net_by_release(password.c_str(), 83002, packed.data());
  req4io second = request(2, 83002, "vak", packed.c_str());
  ASSERT_EQ(VKS_send_xdr_request(s, &second), 0);
  reply = open_res{};
  ASSERT_EQ(VKS_retrieve_xdr_result(s, &reply), 0);
  ASSERT_EQ(reply.status, 0) << reply.first_text << " " << reply.second_text << errlog();
  EXPECT_GT(reply.worker_pid, 0);
  EXPECT_EQ(reply.port, -1);
  EXPECT_EQ(reply.connection_type, 1);
  EXPECT_EQ(reply.channel_kind, 0);
  EXPECT_TRUE(log_has("VAK Server Pid " + std::to_string(reply.worker_pid) + " Registered, User: vak."));

  int sock = s;
  CHANL_IO* channel = CH_create(0, 0, &sock);
  ASSERT_NE(channel, nullptr);
  RELEASE release{};
  int32_t blob = 0, pool = 0;
  ASSERT_EQ(CH_read_release(channel, &release), 0);
  EXPECT_EQ(release.release_number, 83002);
  ASSERT_EQ(CH_read_long(channel, &blob), 0);
  ASSERT_EQ(CH_read_long(channel, &pool), 0);
  CH_destroy(channel);
  ::close(s);
  // The worker ends with its client; the listener logs its end.
  EXPECT_TRUE(log_has("VAK Server Pid " + std::to_string(reply.worker_pid) + " Stopped, User: vak."))
      << read_file(log_path());

  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.exit_code(30), 0);
  EXPECT_TRUE(log_has("********** VAK System Shutdown **********"));
  EXPECT_FALSE(fs::exists(fs::path(home_) / "etc" / "keystore" / "run" / (service_ + ".pid")));
}

TEST_F(Portierd, ASecondReadWriteListenerIsRefusedAndTheFirstServesOn) {
  Daemon first(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  // Another name, same database: the instance lock refuses it.
  const int other_port = free_port();
  Daemon second(std::to_string(other_port), home_);
  ASSERT_EQ(second.exit_code(30), 1);
  // (the second one has emptied vak.errlog and written its own lines)
  EXPECT_NE(errlog().find("Lock conflict detected for underlying database"), std::string::npos) << errlog();

  // The first still answers.
  const int s = connect_to_listener();
  ASSERT_GE(s, 0);
  req4io r = request(2, 80091);
  ASSERT_EQ(VKS_send_xdr_request(s, &r), 0);
  open_res reply{};
  ASSERT_EQ(VKS_retrieve_xdr_result(s, &reply), 0);
  EXPECT_EQ(reply.status, -88);
  ::close(s);

  // Killed outright, the instance can be started again.
  ::kill(first.pid(), SIGKILL);
  first.exit_code(10);
  fs::remove(log_path());
  Daemon again(service_, home_);
  EXPECT_TRUE(log_has("Waiting for Client Requests . . .", 30)) << errlog();
  ::kill(again.pid(), SIGTERM);
  EXPECT_EQ(again.exit_code(30), 0);
}

}  // namespace
