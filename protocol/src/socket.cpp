// Whole transfers on a connected stream socket.
#include "protocol/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

ssize_t CH_readn(int sock, void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < n) {
    size_t ask = n - got < vak::kMaxRecvPerCall ? n - got : vak::kMaxRecvPerCall;
    ssize_t r = ::recv(sock, p + got, ask, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;  // the peer closed: a short count, never -1
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

ssize_t CH_writen(int sock, const void* buffer, size_t n) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL: a closed peer gives EPIPE here instead of SIGPIPE.
    ssize_t r = ::send(sock, p + sent, n - sent, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    sent += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(sent);
}

void CH_set_no_delay(int sock) {
  const int on = 1;
  // Refused on a socket that is not TCP; a failure only costs speed.
  (void)::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
