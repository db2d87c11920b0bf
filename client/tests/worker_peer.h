// A peer that plays the worker over a socket pair with the protocol module's
// own readers and writers, in either channel kind: it sends the worker's
// release handshake, then runs a script in a thread of its own.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/channel.h"
#include "protocol/channel_records.h"

namespace vak::client_test {

// The worker's end of the pair.
class Peer {
 public:
  explicit Peer(int kind) : kind_(kind) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client_fd_ = fds[0];
    fd_ = fds[1];
    ch_ = CH_create(kind == 0 ? CH_SOCKET : CH_XDR, 0, &fd_);
    // The release handshake goes first; the socket pair holds it.
    RELEASE r{8, 3, 0, "test worker", 83002};
    EXPECT_EQ(CH_write_release(ch_, &r), 0);
    EXPECT_EQ(CH_write_long(ch_, 1000000), 0);
    EXPECT_EQ(CH_write_long(ch_, 10), 0);
    EXPECT_EQ(CH_flush(ch_), 0);
  }
  ~Peer() {
    if (thread_.joinable()) thread_.join();
    CH_destroy(ch_);
    ::close(fd_);
  }
  int client_fd() const { return client_fd_; }
  int fd() const { return fd_; }
  CHANL_IO* ch() { return ch_; }
  int kind() const { return kind_; }
  // Runs the worker's part in a thread.
  void run(std::function<void(Peer&)> script) {
    thread_ = std::thread([this, script] { script(*this); });
  }
  void join() { thread_.join(); }

  int32_t command() {
    int32_t code = -1;
    EXPECT_EQ(CH_read_command(ch_, &code), 0);
    return code;
  }
  int32_t long_value() {
    int32_t v = 0;
    EXPECT_EQ(CH_read_long(ch_, &v), 0);
    return v;
  }
  std::string text() {
    char buf[4096] = "";
    EXPECT_EQ(CH_read_string(ch_, buf, sizeof buf), 0);
    return buf;
  }
  void answer(int32_t code) {
    EXPECT_EQ(CH_write_long(ch_, code), 0);
    EXPECT_EQ(CH_flush(ch_), 0);
  }

 private:
  int kind_;
  int fd_ = -1;
  int client_fd_ = -1;
  CHANL_IO* ch_ = nullptr;
  std::thread thread_;
};

}  // namespace vak::client_test
