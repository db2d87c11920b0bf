// The accept loop: every new connection is held, side by side with the
// others, until its handshake is done; the listener never waits on one
// client while another could be served.
//
// A held connection is non-blocking and goes through these stages:
// - first request: its frame is gathered as bytes arrive;
// - administrative (request 1 of kind -1): waiting for the command to arrive,
//   then answered at once by admin_dispatch, whose reads and writes are bound
//   by the same deadline;
// - second request: reply 1 went out, request 2 is gathered;
// - waiting: request 2 is complete; the worker is started when the address
//   may start one (failed logins slow their address) and no other start runs.
// Each request has LOGINTIMEOUT seconds from the moment it is awaited; a
// connection that misses it is closed with a log line. At most LOGINQUEUE
// connections are held: a new one closes the oldest first. A worker is
// started for one connection per turn of the loop, so new connections are
// accepted and read between starts; the start itself, the client table and
// the shared mutex stay on this thread as before.
//
// Log lines about a peer are summarised per peer (PeerLog), so that no flood
// grows portierd.log or vak.errlog without bound.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "listener/login_throttle.h"
#include "listener/peer_log.h"
#include "listener/portier.h"
#include "protocol/handshake.h"
#include "protocol/socket.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"

namespace vak::portier {
namespace {

using Clock = std::chrono::steady_clock;

enum class Stage { kFirst, kAdmin, kSecond, kWaiting };

// The kinds of summarised lines.
enum LineKind {
  kLineDeadline = 1,
  kLineEvicted,
  kLineRefusedFull,
  kLineBadRequest,
  kLineSendFailed,
  kLineRelease,  // + the release: one kind per refused release
};

constexpr size_t kFrameHead = 4;
constexpr int kMaxRequestBody = handshake::kMaxRequestBody;
// Connections accepted per turn of the loop before the held ones are read.
constexpr int kAcceptsPerTurn = 256;

struct Held {
  int fd = -1;
  std::string peer;
  Stage stage = Stage::kFirst;
  Clock::time_point accepted;
  Clock::time_point deadline;
  Clock::time_point not_before;  // kWaiting
  std::array<unsigned char, kFrameHead + kMaxRequestBody> frame{};
  size_t have = 0;
  size_t want = kFrameHead;
  int32_t release = 0;       // request 1's, for an administrative connection
  std::string channel_name;  // from request 1
  req4io request{};          // request 2, decoded (kWaiting)

  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { drop_request(); }

  void drop_request() {
    if (request.user_info.password != nullptr)
      ::explicit_bzero(request.user_info.password, std::strlen(request.user_info.password));
    VKS_free_req4io(&request);
    request = req4io{};
  }
  void restart_frame() {
    have = 0;
    want = kFrameHead;
  }
};

struct Loop {
  std::list<Held> held;  // in accept order: the front is the oldest
  PeerLog lines;
  LoginThrottle throttle;
};

std::string peer_text(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  } else if (a.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  } else {
    return "unknown";
  }
  return text;
}

// A line about a peer, in portierd.log (or, with to_errlog, on standard
// error, which is vak.errlog), unless one of its kind went out within the
// last minute.
void peer_line(Loop& loop, const std::string& peer, int kind, bool to_errlog, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void peer_line(Loop& loop, const std::string& peer, int kind, bool to_errlog, const char* format, ...) {
  int held_back = 0;
  if (!loop.lines.admit(peer, kind, Clock::now(), &held_back)) return;
  char message[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  char summary[128] = "";
  if (held_back > 0)
    std::snprintf(summary, sizeof summary, " (%d more like it from %s in the last minute)", held_back,
                  peer.c_str());
  if (to_errlog) {
    VKS_message(MsgLevel::kError, "%s%s", message, summary);
  } else {
    portier_log("%s%s", message, summary);
  }
}

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void set_io_deadline(int fd, int seconds) {
  timeval t{};
  t.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

void close_held(Held& c, bool shut) {
  if (c.fd < 0) return;
  if (shut) ::shutdown(c.fd, SHUT_RDWR);
  ::close(c.fd);
  c.fd = -1;
}

// Reads what has arrived of the current frame: 1 complete, 0 more to come,
// -1 the peer closed or failed, -2 a length out of range.
int read_frame(Held& c) {
  for (;;) {
    if (c.have == c.want) return 1;
    const ssize_t r = ::recv(c.fd, c.frame.data() + c.have, c.want - c.have, 0);
    if (r == 0) return -1;
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    c.have += static_cast<size_t>(r);
    if (c.have == kFrameHead && c.want == kFrameHead) {
      // The length: an XDR long, most significant byte first.
      const uint32_t u = (uint32_t{c.frame[0]} << 24) | (uint32_t{c.frame[1]} << 16) |
                         (uint32_t{c.frame[2]} << 8) | uint32_t{c.frame[3]};
      const auto length = static_cast<int32_t>(u);
      if (length <= 0 || length > kMaxRequestBody) return -2;
      c.want = kFrameHead + static_cast<size_t>(length);
    }
  }
}

bool decode_frame(Held& c, req4io* request) {
  return VKS_decode_xdr_request(c.frame.data() + kFrameHead, c.have - kFrameHead, request) == 0;
}

// Reply 1 or a refusal on a non-blocking socket: a reply is far smaller than
// a fresh socket's send buffer, so a complete send never waits.
bool send_now(int fd, const open_res& reply) { return VKS_send_xdr_result(fd, &reply) == 0; }

// Request 1 is complete. Returns false when the connection is done with.
bool first_request(Loop& loop, Held& c, Clock::time_point now) {
  const int timeout = state().config.login_timeout;
  req4io request{};
  if (!decode_frame(c, &request)) {
    peer_line(loop, c.peer, kLineBadRequest, true, "Could Not Get XDR Request (from %s).", c.peer.c_str());
    close_held(c, false);
    return false;
  }
  const int32_t release = request.release;
  if (request.kind == -1) {
    VKS_free_req4io(&request);
    c.release = release;
    c.stage = Stage::kAdmin;
    c.deadline = now + std::chrono::seconds(timeout);
    return true;
  }
  const bool release_ok = release >= 80101 && release <= 89999;
  if (!release_ok) {
    int held_back = 0;
    // The release's message once per peer and release per minute.
    if (loop.lines.admit(c.peer, kLineRelease + release, now, &held_back)) check_client_release(release);
    VKS_free_req4io(&request);
    open_res reply{};
    reply.status = VK_NOT_SUPPORTED;
    if (!send_now(c.fd, reply))
      peer_line(loop, c.peer, kLineSendFailed, false, "ERROR (%d): Could Not Send XDR Result to %s.\n",
                VK_NET_FAILURE, c.peer.c_str());
    close_held(c, true);
    return false;
  }
  c.channel_name = request.user_info.password != nullptr && request.user_info.password[0] != '\0'
                       ? request.user_info.password
                       : kNoSharedMemory;
  VKS_free_req4io(&request);
  open_res reply{};
  fill_reply1(reply);
  if (!send_now(c.fd, reply)) {
    peer_line(loop, c.peer, kLineSendFailed, true, "Could Not Send XDR Result (to %s)", c.peer.c_str());
    close_held(c, false);
    return false;
  }
  c.stage = Stage::kSecond;
  c.restart_frame();
  c.deadline = now + std::chrono::seconds(timeout);
  return true;
}

// Request 2 is complete: it waits for its worker start.
bool second_request(Loop& loop, Held& c, Clock::time_point now) {
  if (!decode_frame(c, &c.request)) {
    peer_line(loop, c.peer, kLineBadRequest, true, "Could Not Get XDR Request (from %s).", c.peer.c_str());
    close_held(c, false);
    return false;
  }
  c.stage = Stage::kWaiting;
  c.not_before = loop.throttle.not_before(c.peer, now);
  return true;
}

// The administrative request: answered now, the reads and writes bound by
// the deadline, then closed.
void serve_admin(Held& c) {
  Listener& l = state();
  set_blocking(c.fd, true);
  set_io_deadline(c.fd, l.config.login_timeout);
  admin_dispatch(c.fd, c.release);
  close_held(c, true);
  std::fflush(stderr);
}

// Request 2 of a waiting connection: its checks and its worker, reply 2.
void serve_open(Loop& loop, Held& c) {
  Listener& l = state();
  // The worker gets the socket as an ordinary blocking one.
  set_blocking(c.fd, true);
  l.client_socket = c.fd;
  c.fd = -1;  // from here on the listener's handle is l.client_socket (a start may replace it)
  loop.throttle.started(c.peer, Clock::now());
  open_res reply{};
  bool mutex_taken = false, refused = false;
  open_client(c.request, c.channel_name, reply, &mutex_taken, &refused);
  c.drop_request();
  if (refused) loop.throttle.failed(c.peer, Clock::now());
  if (reply.status == -7)
    peer_line(loop, c.peer, kLineRefusedFull, false,
              "Client at %s refused: CONNECTIONS (%d) workers are running.", c.peer.c_str(),
              l.config.connections);
  if (const int rc = VKS_send_xdr_result(l.client_socket, &reply); rc != 0)
    portier_log("ERROR (%d): Could Not Send XDR Result.\n", rc);
  if (mutex_taken) SM_shared_mutex_unlock(l.config.shared_master);
  // A handed-over socket lives on in the worker; the listener's copy goes.
  if (reply.status != 0) ::shutdown(l.client_socket, SHUT_RDWR);
  ::close(l.client_socket);
  l.client_socket = -1;
  std::fflush(stdout);
  std::fflush(stderr);
}

// Makes room for one more held connection: the oldest goes first.
void make_room(Loop& loop) {
  const size_t cap = static_cast<size_t>(state().config.login_queue);
  while (loop.held.size() >= cap) {
    Held& oldest = loop.held.front();
    peer_line(loop, oldest.peer, kLineEvicted, false,
              "Connection from %s closed: %zu connections were waiting for their handshake (LOGINQUEUE).",
              oldest.peer.c_str(), loop.held.size());
    close_held(oldest, false);
    loop.held.pop_front();
  }
}

void accept_new(Loop& loop, Clock::time_point now) {
  Listener& l = state();
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int s = ::accept4(l.listen_socket, reinterpret_cast<sockaddr*>(&address), &length,
                            SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none left (or out of descriptors: the held ones go first)
    }
    CH_set_no_delay(s);
    make_room(loop);
    Held& c = loop.held.emplace_back();
    c.fd = s;
    c.peer = peer_text(address);
    c.accepted = now;
    c.deadline = now + std::chrono::seconds(l.config.login_timeout);
  }
}

// Reads every held connection that has something to read; closes those that
// went away or missed their deadline.
void serve_held(Loop& loop, const std::vector<pollfd>& fds, size_t first, Clock::time_point now) {
  const int timeout = state().config.login_timeout;
  size_t i = first;
  for (auto it = loop.held.begin(); it != loop.held.end(); ++i) {
    Held& c = *it;
    const short ev = i < fds.size() && fds[i].fd == c.fd ? fds[i].revents : 0;
    bool keep = true;
    if (c.stage == Stage::kWaiting) {
      if ((ev & (POLLHUP | POLLERR | POLLRDHUP)) != 0) {
        close_held(c, false);  // gave up while it waited
        keep = false;
      }
    } else if (ev != 0 && c.stage == Stage::kAdmin) {
      serve_admin(c);
      keep = false;
    } else if (ev != 0) {
      const int r = read_frame(c);
      if (r < 0) {
        // A connection that closes before its first request's length is
        // complete (a port probe) is dropped silently.
        if (r == -2 || c.have > 0 || c.stage == Stage::kSecond)
          peer_line(loop, c.peer, kLineBadRequest, true, "Could Not Get XDR Request (from %s).",
                    c.peer.c_str());
        close_held(c, false);
        keep = false;
      } else if (r == 1) {
        keep = c.stage == Stage::kFirst ? first_request(loop, c, now) : second_request(loop, c, now);
      }
    }
    if (keep && c.fd >= 0 && c.stage != Stage::kWaiting && now >= c.deadline) {
      peer_line(loop, c.peer, kLineDeadline, false,
                "Connection from %s closed: no complete request within %d seconds (LOGINTIMEOUT).",
                c.peer.c_str(), timeout);
      close_held(c, false);
      keep = false;
    }
    it = keep && c.fd >= 0 ? std::next(it) : loop.held.erase(it);
  }
}

// Starts the worker of the oldest waiting connection whose address may start
// one now; true when one was served.
bool start_one(Loop& loop, Clock::time_point now) {
  for (auto it = loop.held.begin(); it != loop.held.end(); ++it) {
    if (it->stage != Stage::kWaiting) continue;
    // The address's turn may have moved since it was queued.
    it->not_before = loop.throttle.not_before(it->peer, now);
    if (it->not_before > now) continue;
    serve_open(loop, *it);
    loop.held.erase(it);
    return true;
  }
  return false;
}

// Milliseconds until the nearest deadline or turn, -1 for none.
int poll_timeout(const Loop& loop, Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (const Held& c : loop.held)
    next = std::min(next, c.stage == Stage::kWaiting ? c.not_before : c.deadline);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

void accept_loop() {
  Listener& l = state();
  Loop loop;
  set_blocking(l.listen_socket, false);
  std::vector<pollfd> fds;
  bool started = false;
  while (!l.stop_requested.load()) {
    fds.clear();
    fds.push_back(pollfd{l.stop_event, POLLIN, 0});
    fds.push_back(pollfd{l.listen_socket, POLLIN, 0});
    for (const Held& c : loop.held)
      fds.push_back(pollfd{c.fd, static_cast<short>(c.stage == Stage::kWaiting ? POLLRDHUP : POLLIN), 0});
    // After a start, the others are looked at before the next one.
    const int timeout = started ? 0 : poll_timeout(loop, Clock::now());
    SubPrograms_DeathHandling(1);
    const int n = ::poll(fds.data(), fds.size(), timeout);
    SubPrograms_DeathHandling(0);
    if (l.stop_requested.load()) break;
    if (n < 0 && errno != EINTR) continue;
    const Clock::time_point now = Clock::now();
    const size_t first_held = 2;
    serve_held(loop, fds, first_held, now);
    if (n > 0 && (fds[1].revents & POLLIN) != 0) accept_new(loop, now);
    std::fflush(stderr);
    started = start_one(loop, Clock::now());
  }
  for (Held& c : loop.held) close_held(c, false);
  loop.held.clear();
  portier_shutdown();
}

}  // namespace vak::portier
