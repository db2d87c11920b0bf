// A TCP port for a listener a test starts, and a connection to one.
//
// A port the kernel hands out for "any port" (bind to 0) comes from the
// ephemeral range, which every outgoing connection draws from too: between
// the test choosing it and the listener binding it, the listener's own
// database connection may take it as its local port, and the bind fails
// with EADDRINUSE. Ports are therefore chosen below that range, and one is
// only taken when a bind to it succeeds right now.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace vak::testing {

inline int free_listen_port() {
  int low = 32768;  // the kernel's default start of the ephemeral range
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  const int first = 10000;
  const int last = low > first + 1000 ? low - 1 : first + 20000;
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> port(first, last);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int candidate = port(pick);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(candidate));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) return candidate;
  }
  return -1;
}

// A TCP connection to the port on 127.0.0.1 (close-on-exec): its socket,
// or -1 when the connect fails.
inline int connect_loopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace vak::testing
