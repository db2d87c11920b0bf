// Answering the listener and connecting the client's socket.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "connection/parent_reply.h"
#include "protocol/socket.h"
#include "protocol/startup_pipes.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/server_handle.h"
#include "vakworker/worker.h"

namespace vak::worker {

namespace {

// Start-up answers have no way to recover from a broken pipe, so a failed write logs the caller's
// text and ends the process. That is why none of the callers below check a result.
void write_long_or_exit(int pipe, int32_t value, const char* message) {
  if (LO_write_long(pipe, value) != 0) {
    VKS_message(MsgLevel::kError, "%s", message);
    server_exit(kExitPipes);
  }
}

// The string form of the same rule: it returns only when the whole write succeeded.
void write_string_or_exit(int pipe, const char* text, const char* message) {
  if (LO_write_string(pipe, text) != 0) {
    VKS_message(MsgLevel::kError, "%s", message);
    server_exit(kExitPipes);
  }
}

// The address as IPv4 when it is an IPv4-mapped IPv6 address.
sockaddr_storage normalised(const void* address, unsigned length) {
  // Copying into zeroed storage gives the casts below an aligned object, and the cut at its size
  // keeps a longer length from overrunning it.
  sockaddr_storage out{};
  std::memcpy(&out, address, length < sizeof out ? length : sizeof out);
  if (out.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&out);
    if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
      sockaddr_in four{};
      four.sin_family = AF_INET;
      std::memcpy(&four.sin_addr, &six->sin6_addr.s6_addr[12], 4);
      sockaddr_storage mapped{};
      std::memcpy(&mapped, &four, sizeof four);
      return mapped;
    }
  }
  return out;
}

// Ports are left out, since a client connects from whatever port its system picks. Families must
// agree, so both sides go through normalised first; a family other than the two IP ones never
// matches.
bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

// Reads errno itself, so call it straight after the failed call, before a close can overwrite it.
void report_socket_failure(const char* call) { VKS_message(MsgLevel::kError, "%s: errno = %d", call, errno); }

}  // namespace

// A non-zero status travels alone. Zero is followed by exactly three more values, port, second and
// process id, so the reader must decide from the status how much to read.
void parent_write_status(int pipe, int32_t status, int32_t port, int32_t second) {
  write_long_or_exit(pipe, status, "Error Writing Status to Parent");
  if (status != 0) return;
  write_long_or_exit(pipe, port, "Error Writing Port ID to Parent");
  write_long_or_exit(pipe, second, "Error Writing Port ID to Parent");
  write_long_or_exit(pipe, static_cast<int32_t>(::getpid()), "Error Writing PID to Parent");
}

// Takes the place of the status answer when start-up fails. Only VK_DBMS_ERROR has more behind it:
// the native error and then two strings, both sent even when the handle holds no text.
void parent_write_failure(int pipe, const server_handle* handle, int32_t code) {
  write_long_or_exit(pipe, code, "Error Writing Error Code to Parent");
  if (code != VK_DBMS_ERROR) return;
  write_long_or_exit(pipe, handle->xerr.native, "Error Writing Extended Error to Parent");
  write_string_or_exit(pipe, handle->xerr.message[0] != '\0' ? handle->xerr.message : "Unknown error",
                       "Error Writing Error Message to Parent");
  write_string_or_exit(pipe, handle->xerr.text[0] != '\0' ? handle->xerr.text : "No extended error.",
                       "Error Writing Error Message to Parent");
}

void parent_write_user(int pipe, const char* user, const char* empty_form) {
  write_string_or_exit(pipe, user[0] != '\0' ? user : empty_form,
                       "Error Writing converted username to Parent");
}

// Resolves the host on each call and accepts a match with any of its addresses. A missing name or
// a failed lookup counts as no match, so the peer is refused.
bool peer_is_host(const void* peer_address, unsigned peer_length, const char* host) {
  if (host == nullptr || host[0] == '\0') return false;
  const sockaddr_storage peer = normalised(peer_address, peer_length);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
  bool match = false;
  for (const addrinfo* a = found; a != nullptr && !match; a = a->ai_next) {
    match = same_address(peer, normalised(a->ai_addr, a->ai_addrlen));
  }
  ::freeaddrinfo(found);
  return match;
}

// Returns 0 with client_socket set, or VK_NET_FAILURE or VK_NET_TIMEOUT. The parent hears of
// failures only up to the listen step; once status 0 is written, later ones reach just the caller.
int client_accept(server_handle* handle, int32_t handed_socket, int pipe) {
  if (handle->connection_type == kConnectHandedSocket) {
    // No port is opened for a handed socket, so -1 goes in its place.
    parent_write_status(pipe, 0, -1, 0);
    parent_write_user(pipe, handle->native_user, "null=user");
    handle->client_socket = handed_socket;
    CH_set_no_delay(handed_socket);
    // The listener holds the instance's shared mutex until its own answer to
    // the client has gone out on this socket: wait for it before using it.
    if (SM_shared_mutex_lock(handle->shm) == 0) SM_shared_mutex_unlock(handle->shm);
    return 0;
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    report_socket_failure("SOCKET");
    parent_write_status(pipe, VK_NET_FAILURE, 0, 0);
    return VK_NET_FAILURE;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system choose a free one, which getsockname then reveals.
  any.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    report_socket_failure("BIND");
    ::close(listener);
    parent_write_status(pipe, VK_NET_FAILURE, 0, 0);
    return VK_NET_FAILURE;
  }
  int32_t port = 0;
  if (handle->connection_type == kConnectReportedPort) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
      port = ntohs(bound.sin_port);
  }
  // Listening must come before the port is reported, because the client may connect as soon as it
  // learns the number.
  if (::listen(listener, 2) != 0) {
    report_socket_failure("LISTEN");
    ::close(listener);
    parent_write_status(pipe, VK_NET_FAILURE, 0, 0);
    return VK_NET_FAILURE;
  }
  parent_write_status(pipe, 0, port, 0);
  parent_write_user(pipe, handle->native_user, "null=user");

  // Only the client's own host may take the port: a connection from any other
  // address is closed and the wait goes on for what is left of the time-out.
  using Clock = std::chrono::steady_clock;
  // A time-out of zero or less is already due, so the first pass returns VK_NET_TIMEOUT.
  const auto deadline = Clock::now() + std::chrono::seconds(handle->timeout > 0 ? handle->timeout : 0);
  for (;;) {
    // Worked out afresh each round, so refused peers and interrupts never extend the wait: with 30
    // seconds allowed and a refusal at 12, poll gets about 18000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::close(listener);
      return VK_NET_TIMEOUT;
    }
    pollfd p{listener, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      report_socket_failure("SELECT");
      VKS_message(MsgLevel::kError, "Errno = %d", errno);
      ::close(listener);
      return VK_NET_FAILURE;
    }
    // The expired wait is settled at the top of the loop, where the listener is closed.
    if (ready == 0) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (accepted < 0) {
      // ECONNABORTED means the peer gave up before it was accepted; another may still come.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      report_socket_failure("ACCEPT");
      VKS_message(MsgLevel::kError, "Errno = %d", errno);
      ::close(listener);
      return VK_NET_FAILURE;
    }
    if (!peer_is_host(&peer, length, handle->client_host)) {
      VKS_message(MsgLevel::kWarning, "Refused a connection from a host other than the client's (%s)",
                  handle->client_host);
      ::close(accepted);
      continue;
    }
    CH_set_no_delay(accepted);
    // The handle now holds the connected socket, and the listener goes because a worker serves one
    // client.
    handle->client_socket = accepted;
    ::close(listener);
    return 0;
  }
}

}  // namespace vak::worker
