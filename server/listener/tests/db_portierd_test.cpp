// The real portierd against a real database: start-up with its log lines,
// the open handshake up to a real worker, a second listener refused by the
// instance lock, and the stop leaving nothing behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "client/connection.h"
#include "client/stream.h"
#include "dbcore/rules.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/handshake.h"
#include "protocol/native_records.h"
#include "protocol/xdr_instance_records.h"
#include "protocol/xdr_transport.h"
#include "svrsys/codepage.h"
#include "svrsys/config.h"
#include "svrsys/regcache.h"
#include "svrsys/scrambler.h"
#include "svrsys/service.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "testing/pg.h"
#include "testing/ports.h"
#include "testing/worker_harness.h"

namespace {

namespace fs = std::filesystem;
namespace wt = vak::worker_test;

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int free_port() { return vak::testing::free_listen_port(); }

// One portierd process; its scrambled DBA password goes over descriptor 3.
class Daemon {
 public:
  Daemon(const std::string& service, const std::string& home, bool with_password = true) {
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
      ::execl(VAK_PORTIERD_PROGRAM, "portierd", service.c_str(), home.c_str(), with_password ? "fd:3" : "#",
              static_cast<char*>(nullptr));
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
    // vak.errlog keeps what earlier listeners wrote: each test reads its own.
    fs::remove(fs::path(home_) / "etc" / "vak.errlog");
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

  int connect_to_listener() const { return vak::testing::connect_loopback(port_); }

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
  for (const char* step :
       {"VAK System Startup Initiated . . .", "System Parameter File Read.", "Validated System Paths.",
        "ANSI Codepage set . . .", "Initialized Shared Memory Segment.", "Initialized Client Tables.",
        "Server Validated.", "Found TCP Service.", "Waiting for Client Requests . . ."}) {
    const size_t next = log.find(step, at);
    ASSERT_NE(next, std::string::npos) << step << "\n" << log;
    at = next;
  }
  vak::service::Status status;  // the pid file says RUNNING
  ASSERT_EQ(vak::service::query(service_, status), 0);
  EXPECT_EQ(status.state, VKS_SERVICE_RUNNING);
  EXPECT_EQ(status.pid, d.pid());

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
  // The session serves: 218 (the client's release, no reply), then 43 (the
  // server's time).
  ASSERT_EQ(CH_write_long(channel, 218), 0);
  ASSERT_EQ(CH_write_long(channel, 83002), 0);
  ASSERT_EQ(CH_write_long(channel, 43), 0);
  ASSERT_EQ(CH_flush(channel), 0);
  int32_t now = 0;
  ASSERT_EQ(CH_read_long(channel, &now), 0);
  EXPECT_LE(std::abs(now - static_cast<int32_t>(::time(nullptr))), 5);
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
  EXPECT_NE(
      errlog().find("Lock conflict detected for underlying database: another listener (portierd) serves "
                    "it read/write,\nor the setup tool (vakprepinfx) is changing it"),
      std::string::npos)
      << errlog();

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

// The DBA session that holds the instance lock ends under a running
// listener (a cluster restart ends every session; here the session alone is
// ended): the listener stops serving and says why, so that at no moment two
// listeners serve the database, and another listener then takes it.
TEST_F(Portierd, AListenerWhoseLockSessionEndsStopsServingAndSaysWhy) {
  Daemon first(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  vak::testing::OdbcSession admin;
  ASSERT_TRUE(admin.connect_as_admin()) << admin.error();
  // The claim's key "vakportr" shows as its two halves.
  const std::optional<std::string> holder = admin.scalar(
      "SELECT l.pid FROM pg_locks l JOIN pg_database d ON d.oid = l.database WHERE l.locktype = 'advisory' "
      "AND l.granted AND l.classid = 1986095984 AND l.objid = 1869771890 AND l.objsubid = 1 AND d.datname = "
      "'" +
      wt::database() + "'");
  ASSERT_TRUE(holder) << admin.error();
  ASSERT_TRUE(admin.exec("SELECT pg_terminate_backend(" + *holder + ")")) << admin.error();

  EXPECT_EQ(first.exit_code(30), 0);
  EXPECT_TRUE(
      log_has("The listener stops serving: the database session that held the instance lock has ended"))
      << read_file(log_path());
  // Its port is closed: nothing is served any more.
  EXPECT_LT(connect_to_listener(), 0);

  fs::remove(log_path());
  Daemon again(std::to_string(free_port()), home_);
  EXPECT_TRUE(log_has("Waiting for Client Requests . . .", 30)) << errlog();
  ::kill(again.pid(), SIGTERM);
  EXPECT_EQ(again.exit_code(30), 0);
}

// An administrative connection: the request, the command, then its stream.
struct Admin {
  int sock = -1;
  XDR_IO* io = nullptr;
  Admin(int s, int32_t command) : sock(s) {
    if (sock >= 0 && VKS_portier_command(sock, command) == 0) io = XDR_create(&sock, 1024, 2048);
  }
  ~Admin() {
    if (io != nullptr) XDR_destroy(io, 0);
    if (sock >= 0) ::close(sock);
  }
  // The code-page exchange: the DBMS setting in, "none" out.
  bool exchange() {
    char nls[256] = "";
    return XDR_read_string(io, nls, sizeof nls) == 0 && XDR_write_dynamic_string(io, "none") == 0 &&
           XDR_flush(io) == 0;
  }
  // A control request with the DBA password (scrambled now).
  bool control(const std::string& password, std::optional<int32_t> server_id = std::nullopt) {
    std::string packed(password.size() + 11, '\0');
    VKS_string_mem2net_by_release(password.c_str(), 83002, packed.data());
    if (XDR_write_dynamic_string(io, packed.c_str()) != 0) return false;
    if (server_id && XDR_write_long(io, *server_id) != 0) return false;
    return XDR_flush(io) == 0;
  }
  std::optional<int32_t> long_value() {
    int32_t v = 0;
    if (XDR_read_long(io, &v) != 0) return std::nullopt;
    return v;
  }
};

TEST_F(Portierd, HandshakeChecksAndAdministrativeRequests) {
  ::setenv("VAK_TEST_SECRET_PASSWORD", "hidden", 1);  // inherited by the daemon
  Daemon d(service_, home_);
  ::unsetenv("VAK_TEST_SECRET_PASSWORD");
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  const auto facts = vak::testing::pg_facts();
  const std::string dba = vak::testing::pg_password(*facts, "vak");

  // Releases: reply 1 carries 0 or -88.
  for (const auto& [release, status] : std::vector<std::pair<int32_t, int32_t>>{
           {80100, -88}, {80101, 0}, {89999, 0}, {80091, -88}, {90000, -88}}) {
    const int s = connect_to_listener();
    ASSERT_GE(s, 0);
    req4io r = request(2, release);
    ASSERT_EQ(VKS_send_xdr_request(s, &r), 0);
    open_res reply{};
    ASSERT_EQ(VKS_retrieve_xdr_result(s, &reply), 0) << release;
    EXPECT_EQ(reply.status, status) << release;
    ::close(s);
  }
  EXPECT_NE(errlog().find("Client Application Release 9.0.0 is not compatible"), std::string::npos);
  EXPECT_NE(errlog().find("client is at 80100, server requires at least 80101"), std::string::npos);

  // Request 2 refused before any worker: the form of user and password.
  auto open_with = [&](const char* user, const std::string& password) {
    const int s = connect_to_listener();
    req4io r = request(2, 83002);
    VKS_send_xdr_request(s, &r);
    open_res reply{};
    VKS_retrieve_xdr_result(s, &reply);
    std::string packed(password.size() + 11, '\0');
    VKS_string_mem2net_by_release(password.c_str(), 83002, packed.data());
    req4io second = request(2, 83002, user, packed.c_str());
    VKS_send_xdr_request(s, &second);
    reply = open_res{};
    const int rc = VKS_retrieve_xdr_result(s, &reply);
    ::close(s);
    return rc == 0 ? reply.status : rc;
  };
  EXPECT_EQ(open_with("a b", "x"), -9);
  EXPECT_EQ(open_with("vak", "p@w"), -9);
  // A wrong password is the worker's to refuse: its answer passes through.
  EXPECT_EQ(open_with("vak", "wrong"), -9);
  EXPECT_NE(read_file(log_path()).find("Couldn't Start Server Task."), std::string::npos);

  {  // 500: release 83002, no workers, accepting
    Admin a(connect_to_listener(), 500);
    ASSERT_TRUE(a.exchange());
    VK_INSTANCE_STATUS st{};
    ASSERT_EQ(XDR_read_vk_instance_status(a.io, &st), 0) << errlog();
    EXPECT_EQ(st.release.release_number, 83002);
    EXPECT_EQ(st.workers_running, 0);
    EXPECT_EQ(st.listener_state, 1);
  }
  {  // 501: "UNUSED" and 0 after MINBUFOBJECTS
    Admin a(connect_to_listener(), 501);
    ASSERT_TRUE(a.exchange());
    instance_config_report r{};
    ASSERT_EQ(XDR_read_vk_instance_config(a.io, &r), 0);
    EXPECT_STREQ(r.log_path, "UNUSED");
    EXPECT_EQ(r.parameters[9], 0);
    EXPECT_EQ(r.parameters[0], 64);                          // CONNECTIONS by default
    EXPECT_EQ(r.dbms_properties, DB_dbms_get_properties());  // what the workers report
  }
  for (const int32_t command : {502, 503}) {  // no workers: a single 0
    Admin a(connect_to_listener(), command);
    if (command == 502) {
      ASSERT_TRUE(a.exchange());
    }
    EXPECT_EQ(a.long_value(), 0) << command;
  }
  {  // 506: the environment without its secrets
    Admin a(connect_to_listener(), 506);
    ASSERT_TRUE(a.exchange());
    const auto n = a.long_value();
    ASSERT_TRUE(n && *n > 0);
    bool home_seen = false;
    for (int32_t i = 0; i < *n; ++i) {
      char* e = nullptr;
      ASSERT_EQ(XDR_read_dynamic_string(a.io, &e), 0);
      const std::string entry = e != nullptr ? e : "";
      std::free(e);
      EXPECT_EQ(entry.find("PASSWORD"), std::string::npos) << entry;
      EXPECT_EQ(entry.find("hidden"), std::string::npos) << entry;
      home_seen = home_seen || entry.rfind("VAKHOME=", 0) == 0;
    }
    EXPECT_TRUE(home_seen);
  }
  {  // 603 with server id 0: -97 even with a wrong password
    Admin a(connect_to_listener(), 603);
    ASSERT_TRUE(a.control("wrong", 0));
    EXPECT_EQ(a.long_value(), -97);
  }
  {  // a wrong DBA password
    Admin a(connect_to_listener(), 600);
    ASSERT_TRUE(a.control("wrong"));
    EXPECT_EQ(a.long_value(), -93);
  }
  {  // 606
    Admin a(connect_to_listener(), 606);
    ASSERT_EQ(XDR_write_dynamic_string(a.io, "anything"), 0);
    ASSERT_EQ(XDR_flush(a.io), 0);
    EXPECT_EQ(a.long_value(), -209);
  }
  {  // 605: no answer, the connection is closed
    Admin a(connect_to_listener(), 605);
    EXPECT_FALSE(a.long_value());
  }
  {  // pause: a new client gets -8; resume restores
    Admin a(connect_to_listener(), 600);
    ASSERT_TRUE(a.control(dba));
    EXPECT_EQ(a.long_value(), 0);
  }
  EXPECT_EQ(open_with("vak", dba), -8);
  {
    Admin a(connect_to_listener(), 601);
    ASSERT_TRUE(a.control(dba));
    EXPECT_EQ(a.long_value(), 0);
  }
  {  // the service signals: pause and continue change the pid file's state
    vak::service::Status st;
    ASSERT_EQ(::kill(d.pid(), SIGUSR1), 0);
    for (int i = 0; i < 100 && (vak::service::query(service_, st), st.state != VKS_SERVICE_PAUSED); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(st.state, VKS_SERVICE_PAUSED);
    EXPECT_EQ(open_with("vak", dba), -8);
    ASSERT_EQ(::kill(d.pid(), SIGUSR2), 0);
    for (int i = 0; i < 100 && (vak::service::query(service_, st), st.state != VKS_SERVICE_RUNNING); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(st.state, VKS_SERVICE_RUNNING);
  }
  {  // 602 stops the listener through the service control
    Admin a(connect_to_listener(), 602);
    ASSERT_TRUE(a.control(dba));
    EXPECT_EQ(a.long_value(), 0);
  }
  EXPECT_EQ(d.exit_code(30), 0);
  EXPECT_TRUE(log_has("********** VAK System Shutdown **********"));
}

TEST_F(Portierd, FailedStartsStopWithTheirMessages) {
  const auto facts = vak::testing::pg_facts();
  vak::testing::OdbcSession admin;
  ASSERT_TRUE(admin.connect(vak::testing::odbc_connection_string(
      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      << admin.error();
  const fs::path worker = fs::path(home_) / "bin" / "vakworker";
  struct Case {
    const char* what;
    std::string setup;  // SQL run first
    std::string undo;   // SQL run after
    std::string service;
    std::string home;
    bool password;
    bool hide_worker;
    std::string expected;  // in vak.errlog
  };
  const std::vector<Case> cases = {
      {"release 82000", "UPDATE vak.version SET release = 82000, minor = 2",
       "UPDATE vak.version SET release = 83002, minor = 3", service_, home_, true, false,
       "Previous VAK Server Release 8.2.0 is not compatible"},
      {"release 84000", "UPDATE vak.version SET release = 84000", "UPDATE vak.version SET release = 83002",
       service_, home_, true, false, "is not compatible with the current Release 8.3.0"},
      {"no VERSION row",
       "CREATE TABLE vak.version_saved AS SELECT * FROM vak.version; DELETE FROM vak.version",
       "INSERT INTO vak.version SELECT * FROM vak.version_saved; DROP TABLE vak.version_saved", service_,
       home_, true, false, "system tables and stored procedures (Version)"},
      {"no worker program", "", "", service_, home_, true, true, "not found, portier not started."},
      {"registration id beyond REGISTRATIONS",
       "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, object_flags, "
       "registration_date) VALUES (2000000000, '', 'joe', 'beyond', 1, 0)",
       "DELETE FROM vak.table_registry", service_, home_, true, false,
       "ERROR: A registration id is either 0 or > the value of the REGISTRATIONS keyword."},
      {"unknown service", "", "", "nosuch_vak_service", home_, true, false,
       "Cannot locate tcp service: nosuch_vak_service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.setup.empty()) {
      ASSERT_TRUE(admin.exec(c.setup)) << admin.error();
    }
    if (c.hide_worker) fs::rename(worker, worker.string() + ".hidden");
    Daemon d(c.service, c.home, c.password);
    EXPECT_EQ(d.exit_code(30), 1);
    EXPECT_NE(errlog().find(c.expected), std::string::npos) << errlog();
    if (c.hide_worker) fs::rename(worker.string() + ".hidden", worker);
    if (!c.undo.empty()) {
      ASSERT_TRUE(admin.exec(c.undo)) << admin.error();
    }
  }
  // Without a usable home or a password nothing is started (stderr only).
  for (const auto& [home, password] :
       std::vector<std::pair<std::string, bool>>{{"/nonexistent/home", true}, {home_, false}}) {
    Daemon d(service_, home, password);
    EXPECT_EQ(d.exit_code(30), 1) << home;
  }
  // An untouched instance still starts.
  fs::remove(log_path());
  Daemon d(service_, home_);
  EXPECT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

// A worker of the listener on a native channel, ready for commands.
struct ListenerWorker {
  int sock = -1;
  CHANL_IO* ch = nullptr;
  int32_t pid = 0;
  ~ListenerWorker() {
    if (ch != nullptr) CH_destroy(ch);
    if (sock >= 0) ::close(sock);
  }
  // The command's code and texts.
  void begin(int32_t code, std::initializer_list<const char*> texts) {
    EXPECT_EQ(CH_write_long(ch, code), 0);
    for (const char* t : texts) EXPECT_EQ(CH_write_string(ch, t), 0);
  }
  int32_t finish() {
    EXPECT_EQ(CH_flush(ch), 0);
    int32_t rc = -999;
    EXPECT_EQ(CH_read_long(ch, &rc), 0);
    return rc;
  }
  int32_t layer_lock(const std::string& table) {  // the whole layer, exclusive
    begin(9, {table.c_str(), "shape"});
    EXPECT_EQ(CH_write_long(ch, 2), 0);
    return finish();
  }
  int32_t table_lock(const std::string& table) {  // exclusive
    begin(93, {table.c_str()});
    EXPECT_EQ(CH_write_long(ch, 2), 0);
    return finish();
  }
  int32_t object_lock() {  // exclusive
    VK_OBJECT_LOCK key{};
    std::memcpy(&key.leading_word, "ObL", 4);
    key.object_id = 5;
    key.object_type = 9;
    key.application = 1;
    EXPECT_EQ(CH_write_long(ch, 196), 0);
    EXPECT_EQ(CH_write_object_lock(ch, &key), 0);
    EXPECT_EQ(CH_write_short(ch, 1), 0);
    return finish();
  }
};

// The lock lists of the listener's reports 504, 507 and 508: their counts.
std::vector<int32_t> lock_counts(const std::function<int()>& connect) {
  std::vector<int32_t> counts;
  for (const int32_t command : {504, 507, 508}) {
    Admin a(connect(), command);
    counts.push_back(a.long_value().value_or(-1));
  }
  return counts;
}

TEST_F(Portierd, AKilledWorkerIsCleanedUp) {
  // A layer table of the administrator's with a registered layer, seeded by
  // the listener at its start.
  const auto facts = vak::testing::pg_facts();
  vak::testing::OdbcSession admin;
  ASSERT_TRUE(admin.connect(vak::testing::odbc_connection_string(
      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      << admin.error();
  const std::string db = wt::database();
  for (const std::string& sql : std::vector<std::string>{
           "CREATE TABLE vak.kwparcels (objectid integer, shape geometry)",
           "ALTER TABLE vak.kwparcels OWNER TO vak", "INSERT INTO vak.kwparcels VALUES (1, NULL), (2, NULL)",
           "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
           "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
           "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
           "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
           "f_geometry_column, geometry_type, srid) VALUES ('" +
               db + "', 'vak', 'kwparcels', 'shape', 8, 1)",
           "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
           "minx, miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
           "optimal_array_size, stats_date, minimum_id) VALUES (71, '" +
               db +
               "', 'vak', 'kwparcels', 'shape', 0, 1, 2, 3, 4, 1000, 1, 0, NULL, 16, NULL, NULL, NULL, 1)",
           "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
           "object_flags, registration_date) VALUES (71, '" +
               db + "', 'vak', 'kwparcels', 'objectid', 7, 0)"})
    ASSERT_TRUE(admin.exec(sql)) << sql << ": " << admin.error();

  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  const std::string password = vak::testing::pg_password(*facts, "vak");
  const auto open_worker = [&](ListenerWorker* w) {
    w->sock = connect_to_listener();
    ASSERT_GE(w->sock, 0);
    req4io first = request(2, 83002);
    ASSERT_EQ(VKS_send_xdr_request(w->sock, &first), 0);
    open_res reply{};
    ASSERT_EQ(VKS_retrieve_xdr_result(w->sock, &reply), 0);
    std::string packed(password.size() + 11, '\0');
    VKS_string_mem2net_by_release(password.c_str(), 83002, packed.data());
    req4io second = request(2, 83002, "vak", packed.c_str());
    ASSERT_EQ(VKS_send_xdr_request(w->sock, &second), 0);
    ASSERT_EQ(VKS_retrieve_xdr_result(w->sock, &reply), 0);
    ASSERT_EQ(reply.status, 0) << errlog();
    ASSERT_EQ(reply.connection_type, 1);
    w->pid = reply.worker_pid;
    w->ch = CH_create(0, 0, &w->sock);
    ASSERT_NE(w->ch, nullptr);
    RELEASE release{};
    int32_t blob = 0, pool = 0;
    ASSERT_EQ(CH_read_release(w->ch, &release), 0);
    ASSERT_EQ(CH_read_long(w->ch, &blob), 0);
    ASSERT_EQ(CH_read_long(w->ch, &pool), 0);
    ASSERT_EQ(CH_write_long(w->ch, 218), 0);
    ASSERT_EQ(CH_write_long(w->ch, 83002), 0);
  };
  const std::string table = "vak.kwparcels";
  const auto connect = [this] { return connect_to_listener(); };

  auto killed = std::make_unique<ListenerWorker>();
  ASSERT_NO_FATAL_FAILURE(open_worker(killed.get()));
  const int32_t worker = killed->pid;
  ASSERT_EQ(killed->layer_lock(table), 0);
  ASSERT_EQ(killed->table_lock(table), 0);
  ASSERT_EQ(killed->object_lock(), 0);
  // An open write in a user transaction: the row it changed stays locked in
  // the database until the transaction ends.
  killed->begin(20, {});
  ASSERT_EQ(killed->finish(), 0);
  killed->begin(44, {});
  ASSERT_EQ(CH_flush(killed->ch), 0);
  int32_t stream = -1, spec = 0;
  ASSERT_EQ(CH_read_long(killed->ch, &stream), 0);
  ASSERT_GT(stream, 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(CH_read_long(killed->ch, &spec), 0);
  ASSERT_EQ(CH_write_long(killed->ch, 49), 0);
  ASSERT_EQ(CH_write_long(killed->ch, stream), 0);
  ASSERT_EQ(CH_write_string(killed->ch, "UPDATE vak.kwparcels SET objectid = 99 WHERE objectid = 1"), 0);
  ASSERT_EQ(killed->finish(), 0);
  int16_t columns = -1;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(CH_read_column_def(killed->ch, &columns, &defs), 0);
  std::free(defs);
  ASSERT_EQ(CH_write_long(killed->ch, 50), 0);
  ASSERT_EQ(CH_write_long(killed->ch, stream), 0);
  ASSERT_EQ(killed->finish(), 0);
  EXPECT_EQ(admin
                .scalar("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                        "c.relname = 'kwparcels' AND l.mode = 'RowExclusiveLock'")
                .value_or("?"),
            "1");
  {  // the worker is listed with its statistics, its locks in the lists
    Admin a(connect_to_listener(), 503);
    EXPECT_EQ(a.long_value(), 1);
  }
  EXPECT_EQ(lock_counts(connect), (std::vector<int32_t>{1, 1, 1}));

  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  const std::string w = std::to_string(worker);
  // Killed by signal 9: the system exception 0xC0000009.
  EXPECT_TRUE(log_has("VAK Server " + w + " went down on system exception 0xC0000009"))
      << read_file(log_path());
  EXPECT_TRUE(log_has("VAK Server Pid " + w + " Stopped, User: vak."));
  // Its statistics line counts the three locks it held.
  EXPECT_NE(read_file(log_path()).find("Process " + w + ", R/T Calls"), std::string::npos);
  EXPECT_NE(read_file(log_path()).find("Locks 3, Buffers"), std::string::npos) << read_file(log_path());
  killed.reset();
  for (const int32_t command : {502, 503, 504, 505, 507, 508, 509}) {
    Admin a(connect_to_listener(), command);
    if (command == 502) {
      ASSERT_TRUE(a.exchange());
    }
    EXPECT_EQ(a.long_value(), 0) << command;
  }
  // The write is rolled back and its row free: a second session takes it at
  // once.
  bool rolled_back = false;
  for (int i = 0; i < 100 && !rolled_back; ++i) {
    rolled_back = admin.scalar("SELECT count(*) FROM vak.kwparcels WHERE objectid = 1").value_or("") == "1";
    if (!rolled_back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(rolled_back);
  EXPECT_EQ(admin.scalar("SELECT count(*) FROM vak.kwparcels WHERE objectid = 99").value_or("?"), "0");
  // A second client takes every lock the killed worker held, at once.
  ListenerWorker next;
  ASSERT_NO_FATAL_FAILURE(open_worker(&next));
  EXPECT_EQ(next.layer_lock(table), 0);
  EXPECT_EQ(next.table_lock(table), 0);
  EXPECT_EQ(next.object_lock(), 0);
  EXPECT_TRUE(admin.exec("BEGIN"));
  EXPECT_TRUE(admin.exec("SELECT objectid FROM vak.kwparcels WHERE objectid = 1 FOR UPDATE NOWAIT"))
      << admin.error();
  EXPECT_TRUE(admin.exec("ROLLBACK"));
  EXPECT_EQ(lock_counts(connect), (std::vector<int32_t>{1, 1, 1}));
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

TEST_F(Portierd, ReadOnlyListenerCapacityAndPause) {
  const fs::path defs = fs::path(home_) / "etc" / "portierd.defs";
  {
    std::ofstream f(defs);
    f << "CONNECTIONS 1\nREADONLY TRUE\n";
  }
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  EXPECT_EQ(errlog().find("DBMS Connection established"), std::string::npos);  // no instance lock

  // A second read-only listener of the same name: the instance still runs.
  {
    Daemon second(service_, home_);
    EXPECT_EQ(second.exit_code(30), 1);
    EXPECT_NE(errlog().find("ERROR: Instance " + service_ + " still running."), std::string::npos)
        << errlog();
  }

  const auto facts = vak::testing::pg_facts();
  const std::string password = vak::testing::pg_password(*facts, "vak");
  std::string packed(password.size() + 11, '\0');
  VKS_string_mem2net_by_release(password.c_str(), 83002, packed.data());
  auto open = [&](int* kept) {
    const int s = connect_to_listener();
    req4io r = request(2, 83002);
    VKS_send_xdr_request(s, &r);
    open_res reply{};
    VKS_retrieve_xdr_result(s, &reply);
    req4io second = request(2, 83002, "vak", packed.c_str());
    VKS_send_xdr_request(s, &second);
    reply = open_res{};
    const int rc = VKS_retrieve_xdr_result(s, &reply);
    if (kept != nullptr) {
      *kept = s;
    } else {
      ::close(s);
    }
    return rc == 0 ? reply.status : rc;
  };
  int first_client = -1;
  ASSERT_EQ(open(&first_client), 0) << errlog();
  EXPECT_EQ(open(nullptr), -7);  // CONNECTIONS workers run
  EXPECT_TRUE(log_has("Client at 127.0.0.1 refused: CONNECTIONS (1) workers are running."));
  ASSERT_EQ(::kill(d.pid(), SIGUSR1), 0);
  vak::service::Status st;
  for (int i = 0; i < 100 && (vak::service::query(service_, st), st.state != VKS_SERVICE_PAUSED); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(open(nullptr), -8);  // paused wins over full
  ::close(first_client);
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
  fs::remove(defs);
}

// A stored routine gone from the instance: a read-only listener cannot make
// it and does not start; a read-write one makes the routines again and
// serves.
TEST_F(Portierd, MissingStoredRoutinesAreMadeAgainUnlessReadOnly) {
  const auto facts = vak::testing::pg_facts();
  vak::testing::OdbcSession admin;
  ASSERT_TRUE(admin.connect(vak::testing::odbc_connection_string(
      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      << admin.error();
  const std::string present =
      "SELECT count(*) FROM pg_proc WHERE proname = 'delete_registration' AND pronamespace = "
      "'vak'::regnamespace";
  ASSERT_TRUE(
      admin.exec("DO $$ DECLARE r record; BEGIN FOR r IN SELECT oid::regprocedure AS f FROM pg_proc "
                 "WHERE proname = 'delete_registration' AND pronamespace = 'vak'::regnamespace LOOP "
                 "EXECUTE 'DROP FUNCTION ' || r.f; END LOOP; END $$"))
      << admin.error();
  ASSERT_EQ(admin.scalar(present).value_or(""), "0");

  const fs::path defs = fs::path(home_) / "etc" / "portierd.defs";
  {
    std::ofstream f(defs);
    f << "READONLY TRUE\n";
  }
  {
    Daemon d(service_, home_);
    EXPECT_EQ(d.exit_code(30), 1);
    EXPECT_NE(errlog().find("Unable to create system stored procedures. The QuzVAK instance is read-only."),
              std::string::npos)
        << errlog();
  }
  EXPECT_EQ(admin.scalar(present).value_or(""), "0");
  fs::remove(defs);

  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  EXPECT_NE(errlog().find("DBMS stored procedures created or updated..."), std::string::npos) << errlog();
  EXPECT_NE(admin.scalar(present).value_or("0"), "0");
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

TEST_F(Portierd, AWorkerGetsItsArgumentsAndTheTwentyNineValues) {
  const fs::path worker = fs::path(home_) / "bin" / "vakworker";
  fs::remove(worker);
  fs::create_symlink(VAK_STUB_WORKER_PROGRAM, worker);
  fs::remove(fs::path(home_) / "stub.out");
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();

  const auto facts = vak::testing::pg_facts();
  const std::string password = vak::testing::pg_password(*facts, "vak");
  const int s = connect_to_listener();
  req4io first = request(2, 80200);
  ASSERT_EQ(VKS_send_xdr_request(s, &first), 0);
  open_res reply{};
  ASSERT_EQ(VKS_retrieve_xdr_result(s, &reply), 0);
  std::string packed(password.size() + 11, '\0');
  VKS_string_mem2net_by_release(password.c_str(), 80200, packed.data());
  req4io second = request(2, 80200, "vak", packed.c_str());
  ASSERT_EQ(VKS_send_xdr_request(s, &second), 0);
  ASSERT_EQ(VKS_retrieve_xdr_result(s, &reply), 0);
  ::close(s);
  ASSERT_EQ(reply.status, 0) << errlog();
  EXPECT_EQ(reply.port, -1);
  EXPECT_EQ(reply.connection_type, 1);
  EXPECT_EQ(reply.channel_kind, 0);
  EXPECT_GT(reply.max_buffer_size, 0);
  EXPECT_TRUE(log_has("Registered, User: stubuser."));

  std::vector<std::string> got;
  {
    std::istringstream lines(read_file(fs::path(home_) / "stub.out"));
    for (std::string line; std::getline(lines, line);) got.push_back(line);
  }
  const std::string tmp = [&] {
    for (const auto& l : got)
      if (l.rfind("v10=s:", 0) == 0) return l.substr(6);
    return std::string();
  }();
  // Arguments 1 to 5 as sent, then the stop semaphore and the two FIFOs.
  ASSERT_EQ(got.size(), 1u + 8u + 29u + 1u) << read_file(fs::path(home_) / "stub.out");
  EXPECT_EQ(got[0], "argc=9");
  EXPECT_EQ(got[1], "arg1=" + service_);
  EXPECT_EQ(got[2], "arg2=127.0.0.1");
  EXPECT_EQ(got[3], "arg3=null=database");
  EXPECT_EQ(got[4], "arg4=vak");
  EXPECT_EQ(got[5], "arg5=NO_shared_memory_chanl_io");
  EXPECT_NE(got[6].find("VAK_stop_semaphore_" + std::to_string(d.pid()) + "_"), std::string::npos) << got[6];
  EXPECT_NE(got[7].find("vak_client_to_server_FIFO_" + service_), std::string::npos) << got[7];
  EXPECT_NE(got[8].find("vak_server_to_client_FIFO_" + service_), std::string::npos) << got[8];
  // The values in order and form (long, short or string).
  const std::vector<std::string> known = {"v1=s:" + password,
                                          "v2=l:1",
                                          "v3=l:0",
                                          "",
                                          "v5=l:" + std::to_string(reply.max_buffer_size),
                                          "",
                                          "",
                                          "v8=s:" + home_,
                                          "v9=s:UNUSED",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "v24=l:" + std::to_string(d.pid()),
                                          "",
                                          "v26=s:vak",
                                          "v27=h:1",
                                          "v28=h:0",
                                          "v29=l:-302"};
  for (size_t i = 0; i < known.size(); ++i) {
    const std::string& line = got[9 + i];
    std::string key = "v";
    key += std::to_string(i + 1);
    key += "=";
    EXPECT_EQ(line.rfind(key, 0), 0u) << line;
    if (!known[i].empty()) {
      EXPECT_EQ(line, known[i]);
    }
  }
  EXPECT_FALSE(tmp.empty());
  EXPECT_EQ(got.back(), "socket_open=1");  // the client's socket is inherited under its number
  // The stub ends without a process record of its own.
  const std::string w = std::to_string(reply.worker_pid);
  EXPECT_TRUE(log_has("Process " + w + ", no shared information block established"));
  EXPECT_TRUE(log_has("VAK Server " + w + " exit'd with status 0"));
  EXPECT_TRUE(log_has("VAK Server Pid " + w + " Stopped, User: stubuser."));

  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
  fs::remove(worker);
  fs::create_symlink(VAK_WORKER_PROGRAM, worker);
}

// The segment a started listener made holds the registry's rows.
TEST_F(Portierd, StartUpCachesTheRegistrations) {
  const auto facts = vak::testing::pg_facts();
  vak::testing::OdbcSession admin;
  ASSERT_TRUE(admin.connect(vak::testing::odbc_connection_string(
      *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      << admin.error();
  ASSERT_TRUE(
      admin.exec("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
                 "rowid_column, object_flags, registration_date) VALUES (5, '', 'joe', 'parcels', "
                 "'objectid', 3, 1000), (9, '', 'ann', 'roads', NULL, 4, 2000)"))
      << admin.error();
  {
    Daemon d(service_, home_);
    ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
    static CODEPAGE_INFO codepage{};
    SM_MASTER* shm = nullptr;
    ASSERT_EQ(SM_server_open(wt::dba(), service_.c_str(), "/tmp", 0, &codepage, &shm), 0);
    REGISTRATION r{};
    EXPECT_EQ(SM_shared_registration_get(shm, 5, &r), 0);
    EXPECT_STREQ(r.table_owner, "joe");
    EXPECT_STREQ(r.table_name, "parcels");
    EXPECT_EQ(r.object_flags, 3);
    EXPECT_EQ(SM_shared_registration_get(shm, 9, &r), 0);
    EXPECT_STREQ(r.table_name, "roads");
    ASSERT_EQ(SM_shared_registration_get(shm, 6, &r), 0);
    EXPECT_EQ(r.table_name[0], '\0');  // an empty slot
    SM_server_close(shm);
    ::kill(d.pid(), SIGTERM);
    EXPECT_EQ(d.exit_code(30), 0);
  }
  admin.exec("DELETE FROM vak.table_registry");
}

// --- clients that are silent, hostile or failing ---------------------------

// A connection from a loopback address of the test's choosing (127.0.0.2
// stands for another machine), or -1.
int connect_from(int port, const char* source) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// The process's resident memory (kB) and open descriptors.
struct Footprint {
  long rss_kb = 0;
  long fds = 0;
};
Footprint footprint(pid_t pid) {
  Footprint f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) f.rss_kb = std::stol(line.substr(6));
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++f.fds;
  return f;
}

bool process_gone(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;  // a zombie has ended
  return true;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The listener with a handshake deadline (10 s: well above a login on a
// loaded machine, so that what is asserted is order, not speed) and room for the
// bursts below. The tests assert what is served, refused and closed, and in
// which order; the times they print are for the record only.
class PortierdClients : public Portierd {
 protected:
  void SetUp() override {
    Portierd::SetUp();
    if (IsSkipped()) return;
    std::ofstream f(defs());
    f << "LOGINTIMEOUT " << kDeadline << "\nLOGINQUEUE 512\nTIMEOUT 2\n";
  }
  void TearDown() override { fs::remove(defs()); }
  fs::path defs() const { return fs::path(home_) / "etc" / "portierd.defs"; }
  static constexpr int kDeadline = 10;

  std::string packed(const std::string& password) const {
    std::string p(password.size() + 11, '\0');
    VKS_string_mem2net_by_release(password.c_str(), 83002, p.data());
    p.resize(std::strlen(p.c_str()));
    return p;
  }
  std::string dba_password() const {
    const auto facts = vak::testing::pg_facts();
    return vak::testing::pg_password(*facts, "vak");
  }
  // The open handshake on `s`: reply 2's status (or the failing call's code).
  int32_t open_on(int s, const std::string& password, open_res* out = nullptr) const {
    req4io first = request(1, 83002);
    open_res reply{};
    if (const int rc = VKS_send_xdr_request(s, &first); rc != 0) return rc;
    if (const int rc = VKS_retrieve_xdr_result(s, &reply); rc != 0) return rc;
    const std::string p = packed(password);
    req4io second = request(1, 83002, "vak", p.c_str());
    if (const int rc = VKS_send_xdr_request(s, &second); rc != 0) return rc;
    reply = open_res{};
    if (const int rc = VKS_retrieve_xdr_result(s, &reply); rc != 0) return rc;
    if (out != nullptr) *out = reply;
    return reply.status;
  }
  // A real login from 127.0.0.1 up to its worker: the status and the time.
  std::pair<int32_t, double> timed_login() const {
    const auto start = std::chrono::steady_clock::now();
    const int s = connect_to_listener();
    const int32_t status = s < 0 ? -1 : open_on(s, dba_password());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s >= 0) ::close(s);
    return {status, seconds};
  }
};

TEST_F(PortierdClients, SilentConnectionsHoldUpNoLogin) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  for (const int silent : {1, 10, 500}) {
    std::vector<int> held;
    for (int i = 0; i < silent; ++i) {
      const int s = connect_to_listener();
      ASSERT_GE(s, 0) << i;
      held.push_back(s);
    }
    const auto [status, seconds] = timed_login();
    EXPECT_EQ(status, 0) << silent << errlog();
    std::printf("login beside %d silent connections: %.3f s\n", silent, seconds);
    // Served while the silent ones were still held, not after their end.
    pollfd first{held.front(), POLLIN, 0};
    EXPECT_EQ(::poll(&first, 1, 0), 0) << silent;
    // The silent ones are closed after the deadline: each sees its end.
    for (const int s : held) {
      pollfd p{s, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, (kDeadline + 5) * 1000), 1);
      char byte;
      EXPECT_LE(::recv(s, &byte, 1, 0), 0);
      ::close(s);
    }
  }
  // One line per peer and minute for the deadline, the rest summarised.
  const std::string log = read_file(log_path());
  const std::string line = "Connection from 127.0.0.1 closed: no complete request within " +
                           std::to_string(kDeadline) + " seconds";
  EXPECT_GE(count_of(log, line), 1u);
  EXPECT_LE(count_of(log, line), 2u) << log;
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

TEST_F(PortierdClients, HalfAFrameIsClosedAfterTheDeadlineWhileOthersAreServed) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Case> cases = {
      {"half a length", {0, 0}},
      {"a length and half the body", {0, 0, 0, 40, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const int half = connect_to_listener();
    ASSERT_EQ(::send(half, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    const auto start = std::chrono::steady_clock::now();
    const auto [status, seconds] = timed_login();
    EXPECT_EQ(status, 0) << c.what;
    std::printf("login beside %s: %.3f s\n", c.what, seconds);
    // Served while the half frame was still held; the half frame is closed
    // once its deadline passed, never before.
    pollfd p{half, POLLIN, 0};
    const bool held_meanwhile = ::poll(&p, 1, 0) == 0;
    const double served_after =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(held_meanwhile || served_after >= kDeadline) << c.what;
    ASSERT_EQ(::poll(&p, 1, 60'000), 1) << c.what;
    char byte;
    EXPECT_LE(::recv(half, &byte, 1, 0), 0) << c.what;
    const double closed_after =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(closed_after, kDeadline - 0.05) << c.what;
    ::close(half);
  }
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

TEST_F(PortierdClients, AThousandSilentConnectionsLeaveNothingBehind) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  ASSERT_EQ(timed_login().first, 0) << errlog();  // the first worker start's own allocations
  const Footprint before = footprint(d.pid());
  std::vector<int> held;
  for (int i = 0; i < 1000; ++i) {
    const int s = connect_to_listener();
    ASSERT_GE(s, 0) << i;
    held.push_back(s);
  }
  // The oldest go first to keep LOGINQUEUE (512), with a line.
  EXPECT_TRUE(log_has("connections were waiting for their handshake (LOGINQUEUE)", 10));
  // Every connection ends: the held ones after the deadline.
  for (const int s : held) {
    pollfd p{s, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, (kDeadline + 5) * 1000), 1);
    ::close(s);
  }
  ASSERT_EQ(timed_login().first, 0);
  const Footprint after = footprint(d.pid());
  EXPECT_LE(after.fds, before.fds + 1);
  EXPECT_LT(after.rss_kb, before.rss_kb + 4096) << before.rss_kb << " kB before";
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

TEST_F(PortierdClients, AStopWithSilentConnectionsEndsTheListenerAtOnce) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  std::vector<int> held;
  for (int i = 0; i < 100; ++i) held.push_back(connect_to_listener());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all accepted
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.exit_code(10), 0);
  // Within the handshake deadline.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), kDeadline);
  for (const int s : held) ::close(s);
}

TEST_F(PortierdClients, AFloodOfWrongPasswordsSlowsOnlyItsAddress) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  ASSERT_EQ(timed_login().first, 0) << errlog();
  // 80 wrong-password logins at once from another address.
  std::atomic<int> refused{0};
  std::vector<std::thread> flood;
  std::vector<int> sockets(80, -1);
  for (int i = 0; i < 80; ++i) {
    sockets[static_cast<size_t>(i)] = connect_from(port_, "127.0.0.2");
    ASSERT_GE(sockets[static_cast<size_t>(i)], 0);
  }
  for (int i = 0; i < 80; ++i) {
    flood.emplace_back([&, i] {
      if (open_on(sockets[static_cast<size_t>(i)], "wrong") == -9) refused += 1;
    });
  }
  ASSERT_TRUE(wait_until([&] { return refused.load() >= 1; }, std::chrono::seconds(10)));
  // Each login is served ahead of the flood's waiting ones: the flood's
  // failures never hold back a login of another address.
  for (int i = 0; i < 3; ++i) {
    const auto [status, seconds] = timed_login();
    EXPECT_EQ(status, 0);
    EXPECT_LT(refused.load(), 80) << "login " << i << " waited for the whole flood";
    std::printf("login %d during 80 wrong-password logins: %.3f s\n", i, seconds);
  }
  for (const int s : sockets) ::shutdown(s, SHUT_RDWR);
  for (std::thread& t : flood) t.join();
  for (const int s : sockets) ::close(s);
  EXPECT_EQ(timed_login().first, 0);
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

TEST_F(PortierdClients, HostileHandshakesAreLoggedInSummary) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  const std::vector<std::vector<unsigned char>> garbage = {
      {0, 0, 2, 1},                          // a length above 512
      {0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff},  // a body that does not decode
  };
  for (int i = 0; i < 60; ++i) {
    const int s = connect_to_listener();
    const auto& g = garbage[static_cast<size_t>(i) % garbage.size()];
    ASSERT_EQ(::send(s, g.data(), g.size(), 0), static_cast<ssize_t>(g.size()));
    pollfd p{s, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    ::close(s);
  }
  EXPECT_EQ(timed_login().first, 0);
  EXPECT_EQ(count_of(errlog(), "Could Not Get XDR Request (from 127.0.0.1)"), 1u) << errlog();
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

// An administrative request whose client sends one byte at a time never
// holds up a login, and ends at its deadline however steadily the bytes
// come.
TEST_F(PortierdClients, AnAdministrativeRequestAtItsOwnPaceHoldsUpNoLogin) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  const double lone = timed_login().second;
  const int slow = connect_to_listener();
  ASSERT_GE(slow, 0);
  // 606 reads a text: a record of 1000 bytes with a text of 899 bytes (its
  // room, then its length) is announced, then a byte of it goes every half
  // second, far within each read's own time-out.
  ASSERT_EQ(VKS_portier_command(slow, 606), 0);
  const unsigned char mark[12] = {0x80, 0, 0x03, 0xE8, 0, 0, 0x03, 0x84, 0, 0, 0x03, 0x83};
  ASSERT_EQ(::send(slow, mark, sizeof mark, MSG_NOSIGNAL), 12);
  constexpr int kBytes = 40;  // 20 s of bytes
  std::atomic<int> sent{0};
  std::thread drip([&] {
    for (int i = 0; i < kBytes; ++i) {
      if (::send(slow, "x", 1, MSG_NOSIGNAL) != 1) return;
      sent += 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto [status, seconds] = timed_login();
  EXPECT_EQ(status, 0) << errlog();
  // Served while the slow request was still being read.
  // Whether the listener has closed the socket within `ms` (what it sends
  // before, an empty record, is read past).
  const auto closed_within = [&](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      char buffer[64];
      const ssize_t r = ::recv(slow, buffer, sizeof buffer, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      if (r > 0) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{slow, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  };
  EXPECT_FALSE(closed_within(0)) << "the login waited for the administrative request";
  std::printf("lone login %.3f s; login during a slow administrative request %.3f s\n", lone, seconds);
  // The listener ends the request at its deadline while bytes still come.
  ASSERT_TRUE(closed_within(60'000));
  std::printf("the slow request ended after %d of its bytes\n", sent.load());
  EXPECT_LT(sent.load(), kBytes) << "the request lived as long as its bytes came";
  drip.join();
  ::close(slow);
  EXPECT_EQ(timed_login().first, 0);
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

// Failed logins slow their own answers only: a good login of the same
// address and user sent after a failing one is answered before it.
TEST_F(PortierdClients, AFailedLoginHoldsBackOnlyItsOwnAnswer) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  const double lone = timed_login().second;
  // Eight clients of this address loop on a wrong password.
  std::atomic<bool> attacking{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 8; ++i) {
    attackers.emplace_back([&] {
      while (attacking.load()) {
        const int s = connect_to_listener();
        if (s < 0) continue;
        if (open_on(s, "wrong") == -9) failures += 1;
        ::close(s);
      }
    });
  }
  ASSERT_TRUE(wait_until([&] { return failures.load() >= 10; }, std::chrono::seconds(120))) << errlog();
  for (int i = 0; i < 3; ++i) {
    const auto [status, seconds] = timed_login();
    EXPECT_EQ(status, 0) << errlog();
    std::printf("lone login %.3f s; login %d beside 8 looping wrong passwords %.3f s\n", lone, i, seconds);
  }
  attacking = false;
  for (std::thread& t : attackers) t.join();

  // The order: a wrong password first, then a good login. The failing one's
  // answer waits its address's delay; the good one does not wait for it.
  const int wrong = connect_to_listener();
  req4io first = request(1, 83002);
  open_res reply{};
  ASSERT_EQ(VKS_send_xdr_request(wrong, &first), 0);
  ASSERT_EQ(VKS_retrieve_xdr_result(wrong, &reply), 0);
  const std::string p = packed("wrong");
  req4io second = request(1, 83002, "vak", p.c_str());
  ASSERT_EQ(VKS_send_xdr_request(wrong, &second), 0);
  const auto [status, seconds] = timed_login();
  EXPECT_EQ(status, 0);
  pollfd w{wrong, POLLIN, 0};
  EXPECT_EQ(::poll(&w, 1, 0), 0) << "the good login was answered after the failing one";
  reply = open_res{};
  ASSERT_EQ(VKS_retrieve_xdr_result(wrong, &reply), 0);
  EXPECT_EQ(reply.status, -9);
  ::close(wrong);
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

// A flood of silent connections from one address past LOGINQUEUE closes
// that address's own connections, never the handshake of another.
TEST_F(PortierdClients, AFloodOfSilentConnectsEvictsOnlyItsOwnAddress) {
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  const double lone = timed_login().second;
  // A real client's handshake begun before the flood, the oldest of all.
  const int early = connect_to_listener();
  ASSERT_GE(early, 0);
  std::atomic<bool> flooding{true};
  std::atomic<int> connects{0};
  std::thread flood([&] {
    std::deque<int> open;
    while (flooding.load() && connects.load() < 20000) {
      const int s = connect_from(port_, "127.0.0.2");
      if (s < 0) continue;
      connects += 1;
      open.push_back(s);
      if (open.size() > 700) {
        ::close(open.front());
        open.pop_front();
      }
    }
    for (const int s : open) ::close(s);
  });
  ASSERT_TRUE(wait_until([&] { return connects.load() >= 1000; }, std::chrono::seconds(60)));
  EXPECT_TRUE(log_has("connections were waiting for their handshake (LOGINQUEUE)", 30));
  EXPECT_EQ(open_on(early, dba_password()), 0) << errlog();
  ::close(early);
  for (int i = 0; i < 3; ++i) {
    const auto [status, seconds] = timed_login();
    EXPECT_EQ(status, 0);
    std::printf("lone login %.3f s; login %d during a connect flood %.3f s\n", lone, i, seconds);
  }
  flooding = false;
  flood.join();
  EXPECT_EQ(read_file(log_path()).find("Connection from 127.0.0.1 closed"), std::string::npos);
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

// vak.errlog keeps the lines of earlier runs, and a large one is moved
// aside at a start.
TEST_F(PortierdClients, TheErrorLogKeepsEarlierRunsAndIsRotatedWhenLarge) {
  const fs::path errlog_path = fs::path(home_) / "etc" / "vak.errlog";
  for (int run = 1; run <= 2; ++run) {
    fs::remove(log_path());
    Daemon d(service_, home_);
    ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
    ::kill(d.pid(), SIGTERM);
    EXPECT_EQ(d.exit_code(30), 0);
    EXPECT_EQ(count_of(errlog(), "QuzVAK 8.3"), static_cast<size_t>(run)) << errlog();
  }
  fs::resize_file(errlog_path, 17u << 20);
  fs::remove(fs::path(home_) / "etc" / "vak.errlog.1");
  fs::remove(log_path());
  {
    Daemon d(service_, home_);
    ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
    ::kill(d.pid(), SIGTERM);
    EXPECT_EQ(d.exit_code(30), 0);
  }
  EXPECT_EQ(fs::file_size(fs::path(home_) / "etc" / "vak.errlog.1"), 17u << 20);
  EXPECT_LT(fs::file_size(errlog_path), 1u << 20);
  EXPECT_EQ(count_of(errlog(), "QuzVAK 8.3"), 1u);
  fs::remove(fs::path(home_) / "etc" / "vak.errlog.1");
}

// A killed listener takes its workers with it, and a new one never splits the
// instance: it waits for processes that still use the old segment, or
// refuses to start while they stay.
TEST_F(PortierdClients, AKilledListenersWorkersEndAndANewListenerNeverSplitsTheInstance) {
  int32_t worker = 0;
  int client = -1;
  {
    Daemon d(service_, home_);
    ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
    client = connect_to_listener();
    open_res reply{};
    ASSERT_EQ(open_on(client, dba_password(), &reply), 0) << errlog();
    worker = reply.worker_pid;
    ASSERT_FALSE(process_gone(worker));
    ASSERT_EQ(::kill(d.pid(), SIGKILL), 0);
    d.exit_code(10);
  }
  // The worker sees its listener gone and ends; its client sees the end.
  EXPECT_TRUE(wait_until([&] { return process_gone(worker); }, std::chrono::seconds(5))) << errlog();
  pollfd p{client, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  ::close(client);
  EXPECT_NE(errlog().find("has ended: this worker ends too"), std::string::npos) << errlog();

  // A process still using the old segment keeps a new listener from starting.
  {
    Daemon d(service_, home_);
    ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
    ASSERT_EQ(::kill(d.pid(), SIGKILL), 0);
    d.exit_code(10);
  }
  CODEPAGE_INFO codepage{};
  SM_MASTER* old = nullptr;
  ASSERT_EQ(SM_server_open(nullptr, service_.c_str(), "", 0, &codepage, &old), 0);
  {
    fs::remove(log_path());
    Daemon d(service_, home_);
    EXPECT_EQ(d.exit_code(30), 1);
    EXPECT_NE(errlog().find("still use the segment"), std::string::npos) << errlog();
  }
  SM_server_close(old);
  {
    fs::remove(log_path());
    Daemon d(service_, home_);
    ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
    EXPECT_EQ(timed_login().first, 0) << errlog();
    ::kill(d.pid(), SIGTERM);
    EXPECT_EQ(d.exit_code(30), 0);
  }
}

// A login to a listener on `port` from 127.0.0.1 with a raw handshake:
// request 1 asks for the channel kind (kind 2 native, 1 XDR). The reply's
// status; on 0 the socket is kept in *kept (else closed).
int32_t raw_login(int port, int32_t kind, const char* user, const std::string& password, int* kept = nullptr,
                  open_res* out = nullptr) {
  static char empty[] = "";
  req4io r{};
  r.kind = kind;
  r.first_text = empty;
  r.client_host = const_cast<char*>("127.0.0.1");
  r.database = empty;
  r.user_info.user = empty;
  r.user_info.password = empty;
  r.release = 83002;
  const int s = vak::testing::connect_loopback(port);
  if (s < 0) return vak::VK_NET_FAILURE;
  open_res reply{};
  int rc = VKS_send_xdr_request(s, &r) == 0 ? VKS_retrieve_xdr_result(s, &reply) : vak::VK_NET_FAILURE;
  if (rc == 0 && reply.status == 0) {
    std::string packed(password.size() + 11, '\0');
    VKS_string_mem2net_by_release(password.c_str(), 83002, packed.data());
    r.user_info.user = const_cast<char*>(user);
    r.user_info.password = packed.data();
    reply = open_res{};
    rc = VKS_send_xdr_request(s, &r) == 0 ? VKS_retrieve_xdr_result(s, &reply) : vak::VK_NET_FAILURE;
  }
  const int32_t status = rc == 0 ? reply.status : rc;
  if (out != nullptr) *out = reply;
  if (status == 0 && kept != nullptr) {
    *kept = s;
  } else {
    ::close(s);
  }
  return status;
}

// The sessions the cluster counted for the instance's database (-1 when it
// cannot be read).
long long database_sessions(vak::testing::OdbcSession& superuser) {
  const auto n =
      superuser.scalar("SELECT sessions FROM pg_stat_database WHERE datname = '" + wt::database() + "'");
  return n ? std::stoll(*n) : -1;
}

// A listener started by an account whose environment and home keep the
// passwords of vak and postgres for the database's own tools (a password
// file named by PGPASSFILE, PGPASSWORD, a service of PGSERVICE in the home's
// service file, the home's .pgpass) and session settings (PGOPTIONS, PGTZ,
// a data source "vak" of the driver manager's user files, ODBCINI and the
// home's .odbc.ini, whose session SQL would also make the sessions read-only):
// a login with an empty password is refused as a wrong one without reaching
// the database, and a login with the right password gets the instance's
// session settings, not the environment's.
TEST_F(Portierd, TheListenersEnvironmentNeverStandsInForAPasswordOrTheSessionsSettings) {
  const auto facts = vak::testing::pg_facts();
  const std::string vak_password = vak::testing::pg_password(*facts, "vak");
  const std::string super_password = vak::testing::pg_password(*facts, facts->superuser);
  ASSERT_FALSE(vak_password.empty());
  ASSERT_FALSE(super_password.empty());
  vak::testing::OdbcSession superuser;
  ASSERT_TRUE(superuser.connect(
      vak::testing::odbc_connection_string(*facts, facts->superuser, super_password, "postgres")))
      << superuser.error();
  {  // the superuser's log-file tables go into a schema of its name
    vak::testing::OdbcSession in_database;
    ASSERT_TRUE(in_database.connect(
        vak::testing::odbc_connection_string(*facts, facts->superuser, super_password, wt::database())));
    ASSERT_TRUE(in_database.exec("CREATE SCHEMA IF NOT EXISTS " + facts->superuser + " AUTHORIZATION " +
                                 facts->superuser))
        << in_database.error();
  }

  const fs::path account = fs::path(home_) / "account";
  fs::create_directories(account);
  auto secret_file = [](const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  };
  const std::string anywhere = facts->host + ":" + facts->port + ":*:";
  secret_file(account / ".pgpass", anywhere + "vak:" + vak_password + "\n" + anywhere + facts->superuser +
                                       ":" + super_password + "\n");
  secret_file(account / "pgpass-vak", anywhere + "vak:" + vak_password + "\n");
  secret_file(account / ".pg_service.conf", "[vakdb]\nhost=" + facts->host + "\nport=" + facts->port +
                                                "\ndbname=" + wt::database() + "\nuser=" + facts->superuser +
                                                "\npassword=" + super_password + "\n");
  // The driver manager's user data sources: a data source "vak" of the
  // instance's server whose session SQL would change every session, and
  // make it read-only.
  {
    const char* system_folder = std::getenv("ODBCSYSINI");
    ASSERT_NE(system_folder, nullptr);
    std::ifstream instance_source(fs::path(system_folder) / "odbc.ini");
    std::stringstream source;
    source << instance_source.rdbuf();
    ASSERT_NE(source.str().find("[vak]"), std::string::npos) << source.str();
    const std::string settings =
        "ConnSettings=SET application_name='from-odbcini';SET TimeZone='Pacific/Chatham';SET "
        "default_transaction_read_only=on\n";
    for (const char* file : {"odbc-user.ini", ".odbc.ini"})
      std::ofstream(account / file) << source.str() << "\n" << settings;
  }
  const char* kept_home = std::getenv("HOME");
  const std::string old_home = kept_home != nullptr ? kept_home : "";
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"HOME", account.string()},
      {"ODBCINI", (account / "odbc-user.ini").string()},
      {"PGPASSFILE", (account / "pgpass-vak").string()},
      {"PGPASSWORD", vak_password},
      {"PGSERVICE", "vakdb"},
      {"PGOPTIONS", "-c statement_timeout=4321"},
      {"PGTZ", "Pacific/Chatham"},
  };
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
  Daemon d(service_, home_);
  for (const auto& [name, value] : environment) ::unsetenv(name.c_str());
  if (!old_home.empty()) ::setenv("HOME", old_home.c_str(), 1);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();

  // The sessions one login with the right password opens, and the settings
  // its session has.
  auto served = [&](const std::string& user, const std::string& password) -> long long {
    const long long before = database_sessions(superuser);
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    const int opened =
        VK_connection_create("127.0.0.1", service_.c_str(), "", user.c_str(), password.c_str(), &error, &c);
    EXPECT_EQ(opened, 0) << user << ": " << error.status << " " << error.message << errlog();
    if (opened != 0) return -1;
    VK_STREAM* st = nullptr;
    EXPECT_EQ(VK_stream_create(c, &st), 0);
    int32_t foreign = -1, own = -1, as_user = -1;
    const std::string sql =
        "SELECT (SELECT count(*) FROM pg_settings WHERE (name = 'statement_timeout' AND setting = '4321') OR "
        "(name = 'TimeZone' AND setting = 'Pacific/Chatham') OR (name = 'application_name' AND setting = "
        "'from-odbcini') OR (name = 'default_transaction_read_only' AND setting = 'on'))::integer, "
        "(current_setting('cursor_tuple_fraction') = '1' AND current_setting('standard_conforming_strings') "
        "= "
        "'on')::integer, (current_user = '" +
        user + "')::integer";
    EXPECT_EQ(VK_stream_prepare_sql(st, sql.c_str()), 0) << user;
    EXPECT_EQ(VK_stream_bind_output_column(st, 1, &foreign, nullptr), 0);
    EXPECT_EQ(VK_stream_bind_output_column(st, 2, &own, nullptr), 0);
    EXPECT_EQ(VK_stream_bind_output_column(st, 3, &as_user, nullptr), 0);
    EXPECT_EQ(VK_stream_execute(st), 0) << user;
    EXPECT_EQ(VK_stream_fetch(st), 0) << user;
    EXPECT_EQ(foreign, 0) << user << ": a setting of the environment reached the session";
    EXPECT_EQ(own, 1) << user << ": the instance's settings are missing";
    EXPECT_EQ(as_user, 1) << user;
    VK_stream_free(st);
    VK_connection_free(c);
    // The session's count reaches the statistics when its process ends.
    long long after = before;
    wait_until(
        [&] {
          after = database_sessions(superuser);
          return after > before;
        },
        std::chrono::seconds(30));
    return after - before;
  };

  const long long per_login = served("vak", vak_password);
  ASSERT_GT(per_login, 0);
  const long long before = database_sessions(superuser);
  // Empty passwords, on both channel kinds: the wrong-password status.
  for (const std::string& user : {std::string("vak"), facts->superuser}) {
    for (const int32_t kind : {2, 1})
      EXPECT_EQ(raw_login(port_, kind, user.c_str(), ""), -9) << user << " " << kind;
  }
  // The next right login's sessions are the only ones the cluster counts.
  EXPECT_EQ(served(facts->superuser, super_password), per_login);
  EXPECT_EQ(database_sessions(superuser), before + per_login) << "an empty password reached the database";

  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
  vak::testing::OdbcSession in_database;
  ASSERT_TRUE(in_database.connect(
      vak::testing::odbc_connection_string(*facts, facts->superuser, super_password, wt::database())));
  EXPECT_TRUE(in_database.exec("DROP SCHEMA " + facts->superuser + " CASCADE")) << in_database.error();
}

// The table list of a request (its SQL construct) carries a count from the
// client: past the room the worker gives it (MAXARRAYBYTES of 194-byte slots)
// it is refused with -12 as soon as the count is read, before a slot is made
// and whether or not the names follow. An XDR channel then goes on (the
// record's end is marked); a native one cannot find the request's end and
// ends after the answer. Other clients are served throughout.
TEST_F(Portierd, ATableListPastItsRoomIsRefusedBeforeItsSlotsAreMade) {
  ::signal(SIGPIPE, SIG_IGN);  // writes to a worker that has ended
  Daemon d(service_, home_);
  ASSERT_TRUE(log_has("Waiting for Client Requests . . .")) << errlog();
  const auto facts = vak::testing::pg_facts();
  const std::string password = vak::testing::pg_password(*facts, "vak");
  const int32_t room =
      std::min<int32_t>(kMaxArrayBytesDefault / static_cast<int32_t>(vak::native::kTableNameSlot),
                        vak::native::kConstructMaxTables);
  ASSERT_GT(room, 1);
  struct Case {
    int32_t count;  // the count the request names
    int32_t sent;   // the empty names that follow it
    bool refused;
  };
  const Case cases[] = {{room, room, false}, {room + 1, room + 1, true}, {0x7fffffff, 1000, true}};
  for (const int32_t kind : {2, 1}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(kind == 2 ? "native " : "xdr ") + std::to_string(k.count));
      int s = -1;
      open_res reply{};
      ASSERT_EQ(raw_login(port_, kind, "vak", password, &s, &reply), 0) << errlog();
      // An answer that never comes fails the case instead of holding it up.
      const timeval patience{60, 0};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      CHANL_IO* channel = CH_create(reply.channel_kind, 0, &s);
      ASSERT_NE(channel, nullptr);
      RELEASE release{};
      int32_t blob = 0, pool = 0;
      ASSERT_EQ(CH_read_release(channel, &release), 0);
      ASSERT_EQ(CH_read_long(channel, &blob), 0);
      ASSERT_EQ(CH_read_long(channel, &pool), 0);
      ASSERT_EQ(CH_write_long(channel, 218), 0);
      ASSERT_EQ(CH_write_long(channel, 83002), 0);
      // LayerGetEnvelope: table, column, whole-layer flag, then the list.
      ASSERT_EQ(CH_write_long(channel, vak::command::LayerGetEnvelope), 0);
      ASSERT_EQ(CH_write_string(channel, "nosuchtable"), 0);
      ASSERT_EQ(CH_write_string(channel, "shape"), 0);
      ASSERT_EQ(CH_write_long(channel, 0), 0);
      const bool whole = k.sent == k.count;
      int32_t count = k.count;
      int32_t no_where = 0;
      if (reply.channel_kind == 0) {
        ASSERT_EQ(CH_write_long(channel, count), 0);
        for (int32_t i = 0; i < k.sent; ++i) ASSERT_EQ(CH_write_string(channel, ""), 0);
        if (whole) {
          ASSERT_EQ(CH_write_long(channel, no_where), 0);
        }
      } else {
        // One record: the count, the names (empty strings), the where
        // clause's length.
        vak::xdr::begin_write(channel->xdr);
        XDR* x = &channel->xdr->stream;
        ASSERT_TRUE(xdr_int(x, &count));
        u_int empty = 0;
        for (int32_t i = 0; i < k.sent; ++i) ASSERT_TRUE(xdr_u_int(x, &empty));
        if (whole) {
          ASSERT_TRUE(xdr_int(x, &no_where));
        }
      }
      ASSERT_EQ(CH_flush(channel), 0);
      int32_t status = 0;
      ASSERT_EQ(CH_read_long(channel, &status), 0) << errlog();
      if (k.refused) {
        EXPECT_EQ(status, -12);
      } else {
        EXPECT_NE(status, -12);
        EXPECT_NE(status, -10);
      }
      // The session goes on, except on a native channel after a refusal.
      const bool goes_on = !k.refused || reply.channel_kind == 1;
      int32_t now = 0;
      const int asked = CH_write_long(channel, 43) == 0 && CH_flush(channel) == 0 ? 0 : -1;
      const int answered = asked == 0 ? CH_read_long(channel, &now) : -1;
      EXPECT_EQ(answered == 0, goes_on);
      if (goes_on) {
        EXPECT_LE(std::abs(now - static_cast<int32_t>(::time(nullptr))), 5);
      }
      CH_destroy(channel);
      ::close(s);
      // Another client is served meanwhile.
      int other = -1;
      EXPECT_EQ(raw_login(port_, 1, "vak", password, &other), 0) << errlog();
      if (other >= 0) ::close(other);
    }
  }
  ::kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.exit_code(30), 0);
}

}  // namespace
