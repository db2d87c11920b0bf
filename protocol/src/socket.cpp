// Whole transfers on a connected stream socket.
#include "protocol/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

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
  return CH_writen_pair(sock, buffer, n, nullptr, 0);
}

ssize_t CH_writen_pair(int sock, const void* first, size_t n1, const void* second, size_t n2) {
  auto* a = const_cast<uint8_t*>(static_cast<const uint8_t*>(first));
  auto* b = const_cast<uint8_t*>(static_cast<const uint8_t*>(second));
  const size_t total = n1 + n2;
  size_t sent = 0;
  while (sent < total) {
    // What is left of the two pieces.
    iovec parts[2];
    size_t count = 0;
    if (sent < n1) parts[count++] = {a + sent, n1 - sent};
    const size_t of_second = sent > n1 ? sent - n1 : 0;
    if (of_second < n2) parts[count++] = {b + of_second, n2 - of_second};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = count;
    // MSG_NOSIGNAL: a closed peer gives EPIPE here instead of SIGPIPE.
    ssize_t r = ::sendmsg(sock, &m, MSG_NOSIGNAL);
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
