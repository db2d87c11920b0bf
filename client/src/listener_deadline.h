// The bound on every wait for a listener: a connection's handshake and an
// administrative request end after VAKCONNECTTIMEOUT seconds (default 60)
// with VK_NET_TIMEOUT, whatever the listener does meanwhile.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>

namespace vak::client {

inline int listener_wait_seconds() {
  const char* v = std::getenv("VAKCONNECTTIMEOUT");
  const long seconds = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
  return seconds > 0 && seconds <= 86400 ? static_cast<int>(seconds) : 60;
}

// The deadline of one wait for a listener. Each read or write on its socket
// may take what is left of it.
class ListenerDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  ListenerDeadline()
      : seconds_(listener_wait_seconds()), end_(Clock::now() + std::chrono::seconds(seconds_)) {}
  int seconds() const { return seconds_; }
  bool passed() const { return Clock::now() >= end_; }
  // Bounds the socket's reads and writes by what is left (at least 1 ms).
  void bound(int fd) const {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - Clock::now()).count();
    if (left < 1000) left = 1000;
    timeval t{};
    t.tv_sec = static_cast<time_t>(left / 1000000);
    t.tv_usec = static_cast<suseconds_t>(left % 1000000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }
  // The socket without bounds again (a worker's channel waits as long as a
  // command takes).
  static void unbound(int fd) {
    timeval t{};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }

 private:
  int seconds_;
  Clock::time_point end_;
};

}  // namespace vak::client
