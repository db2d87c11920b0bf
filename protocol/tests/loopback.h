// A connected pair of TCP sockets over loopback, for the transport tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "protocol/socket.h"

namespace vak::test {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Two connected ends: `a` is the side under test, `b` the raw peer. A read on
// `b` gives up after 10 s, so a wrong expectation fails instead of hanging.
struct Loopback {
  Fd a, b;
  Loopback() {
    Fd lst(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(lst.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lst.fd, 1) != 0 ||
        ::getsockname(lst.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    a = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(a.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    b = Fd(::accept4(lst.fd, nullptr, nullptr, SOCK_CLOEXEC));
    timeval tv{10, 0};
    ::setsockopt(b.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(a.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool ok() const { return a.fd >= 0 && b.fd >= 0; }

  // Exactly n bytes from the peer end (fewer when it closed or timed out).
  std::vector<uint8_t> peer_read(size_t n) const {
    std::vector<uint8_t> v(n);
    ssize_t r = CH_readn(b.fd, v.data(), n);
    v.resize(r < 0 ? 0 : static_cast<size_t>(r));
    return v;
  }
  bool peer_write(const std::vector<uint8_t>& v) const {
    return CH_writen(b.fd, v.data(), v.size()) == static_cast<ssize_t>(v.size());
  }
};

}  // namespace vak::test
