// One portierd with real workers over the instance the worker harness
// prepares, shared by the end-to-end tests of a test binary.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "svrsys/scrambler.h"
#include "testing/pg.h"
#include "testing/ports.h"
#include "testing/worker_harness.h"

namespace vak::client_test {

namespace fs = std::filesystem;
namespace wt = vak::worker_test;

inline int free_port() { return vak::testing::free_listen_port(); }

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One portierd for the whole test binary; its scrambled DBA password goes
// over descriptor 3, never the command line.
class Instance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (prepare_home()) start_daemon();
  }
  static void TearDownTestSuite() { stop_daemon(); }

  // The worker program in the home, the key store, the service and the
  // password; false when the harness has no instance.
  static bool prepare_home() {
    if (!vak::testing::pg_facts() || !wt::instance_status().empty()) return false;
    const std::string home = wt::home();
    fs::create_directories(fs::path(home) / "bin");
    fs::remove(fs::path(home) / "bin" / "vakworker");
    fs::create_symlink(VAK_WORKER_PROGRAM, fs::path(home) / "bin" / "vakworker");
    ::setenv("VAKKEYSTORE", (fs::path(home) / "etc" / "keystore").c_str(), 1);
    service_ = new std::string(std::to_string(free_port()));  // a numeric service is its port
    password_ = new std::string(vak::testing::pg_password(*vak::testing::pg_facts(), "vak"));
    return true;
  }

  // Starts portierd and waits until it serves, or until it has ended (then
  // pid_ is -1 and its log says why); `debug` makes its workers listen on
  // ports of their own. Whether it serves.
  static bool start_daemon(bool debug = false) {
    const std::string home = wt::home();
    std::string packed(password_->size() + 11, '\0');
    VKS_string_mem2net_by_release(password_->c_str(), 83002, packed.data());
    packed.resize(std::strlen(packed.c_str()));
    const fs::path log = fs::path(home) / "etc" / "portierd.log";
    fs::remove(log);
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 3);
      if (fds[0] != 3) ::close(fds[0]);
      ::close(fds[1]);
      if (debug) ::setenv("VAKDEBUG", "1", 1);
      ::execl(VAK_PORTIERD_PROGRAM, "portierd", service_->c_str(), home.c_str(), "fd:3",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    (void)!::write(fds[1], packed.data(), packed.size());
    ::close(fds[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(log).find("Waiting for Client Requests") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_file(log).find("Waiting for Client Requests") != std::string::npos;
  }
  static void stop_daemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_GT(pid_, 0);
    ::unsetenv("VAKCHANNEL");
  }
  static const char* service() { return service_->c_str(); }
  static const char* password() { return password_->c_str(); }

  static inline pid_t pid_ = -1;
  static inline std::string* service_ = nullptr;
  static inline std::string* password_ = nullptr;
};

}  // namespace vak::client_test
