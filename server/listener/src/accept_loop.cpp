// The accept loop: every new connection is held, side by side with the
// others, until its handshake is done; the listener never waits on one
// client while another could be served.
//
// A held connection is non-blocking and goes through these stages:
// - first request: its frame is gathered as bytes arrive;
// - administrative (request 1 of kind -1): handed to a thread of its own
//   (at most kAdminThreads at once, the others wait their turn), which
//   answers it with blocking reads and writes; the whole request has
//   LOGINTIMEOUT seconds, after which its socket is shut down whatever the
//   client's pace;
// - second request: reply 1 went out, request 2 is gathered;
// - waiting: request 2 is complete; its worker is started when no other
//   start runs, logins whose address and user have no recent failures first;
// - starting: the worker has its start-up values and its answer is awaited
//   while the others are served (one start at a time: the start-up pipes are
//   shared);
// - refused: a failed login's answer, held back by its address's delay
//   (failed logins slow only themselves, never a login behind them).
// Each request has LOGINTIMEOUT seconds from the moment it is awaited; a
// connection that misses it is closed with a log line. At most LOGINQUEUE
// connections are held: a new one closes the oldest connection of the
// address that holds the most, so a flood from one address cannot push out
// the handshakes of others. The client table and the shared mutex stay on
// this thread.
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
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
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
#include "svrsys/text.h"

namespace vak::portier {
namespace {

using Clock = std::chrono::steady_clock;

enum class Stage { kFirst, kAdmin, kSecond, kWaiting, kStarting, kRefused };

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
// Administrative requests served at once; more wait their turn.
constexpr int kAdminThreads = 8;
// How often a waiting administrative request looks for a free thread.
constexpr auto kAdminRetry = std::chrono::milliseconds(50);
// How often a read-write listener makes sure that its DBA session still
// holds the instance claim (it is also checked before every worker start).
constexpr auto kClaimCheck = std::chrono::seconds(2);

struct Held {
  int fd = -1;
  std::string peer;
  Stage stage = Stage::kFirst;
  Clock::time_point accepted;
  Clock::time_point deadline;
  Clock::time_point not_before;  // kRefused: when the answer goes out
  std::array<unsigned char, kFrameHead + kMaxRequestBody> frame{};
  size_t have = 0;
  size_t want = kFrameHead;
  int32_t release = 0;                 // request 1's, for an administrative connection
  std::string channel_name;            // from request 1
  req4io request{};                    // request 2, decoded (kWaiting)
  std::string login;                   // the address and the user of request 2
  std::unique_ptr<WorkerStart> start;  // kStarting, kRefused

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

// The administrative requests being served on their threads, each with the
// deadline of the whole request. Process-wide, so that a thread's last
// touch never outlives it.
class AdminThreads {
 public:
  // Serves `fd` on a thread of its own; false when all are busy.
  bool start(int fd, int32_t release, Clock::time_point deadline) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (running_ >= kAdminThreads) return false;
      sessions_.push_back(Session{fd, deadline, false});
      running_ += 1;
    }
    try {
      std::thread([this, fd, release] { serve(fd, release); }).detach();
    } catch (const std::system_error&) {
      finish(fd, false);
      return false;
    }
    return true;
  }
  // Shuts down the sockets of the requests past their deadline: their
  // threads' reads and writes end at once.
  void enforce(Clock::time_point now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Session& s : sessions_) {
      if (s.shut || now < s.deadline) continue;
      ::shutdown(s.fd, SHUT_RDWR);
      s.shut = true;
    }
  }
  Clock::time_point next_deadline() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Clock::time_point next = Clock::time_point::max();
    for (const Session& s : sessions_)
      if (!s.shut) next = std::min(next, s.deadline);
    return next;
  }
  // Ends every request and waits for the threads.
  void stop_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (Session& s : sessions_) {
      if (!s.shut) ::shutdown(s.fd, SHUT_RDWR);
      s.shut = true;
    }
    ended_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  struct Session {
    int fd;
    Clock::time_point deadline;
    bool shut;
  };
  void serve(int fd, int32_t release) {
    admin_dispatch(fd, release);
    std::fflush(stderr);
    finish(fd, true);
  }
  void finish(int fd, bool shut) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(sessions_, [fd](const Session& s) { return s.fd == fd; });
    if (shut) ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    running_ -= 1;
    ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<Session> sessions_;
  int running_ = 0;
};

AdminThreads& admin_threads() {
  static AdminThreads threads;
  return threads;
}

struct Loop {
  std::list<Held> held;                              // in accept order: the front is the oldest
  std::unordered_map<std::string, size_t> per_peer;  // held connections per address
  PeerLog lines;
  LoginThrottle by_address;  // delays the answers of failed logins
  LoginThrottle by_login;    // address and user: starts the clean ones first
  bool starting = false;     // a worker start is under way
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

// A peer line's message keeps at most this many bytes, whatever the peer
// sent.
constexpr std::size_t kPeerLineLimit = 511;

// A line about a peer, in portierd.log (or, with to_errlog, on standard
// error, which is vak.errlog), unless one of its kind went out within the
// last minute.
void peer_line(Loop& loop, const std::string& peer, int kind, bool to_errlog, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void peer_line(Loop& loop, const std::string& peer, int kind, bool to_errlog, const char* format, ...) {
  int held_back = 0;
  if (!loop.lines.admit(peer, kind, Clock::now(), &held_back)) return;
  va_list ap;
  va_start(ap, format);
  const std::string message = format_cut(kPeerLineLimit, format, ap);
  va_end(ap);
  std::string summary;
  if (held_back > 0)
    summary = vak::format(" (%d more like it from %s in the last minute)", held_back, peer.c_str());
  if (to_errlog) {
    VKS_message(MsgLevel::kError, "%s%s", message.c_str(), summary.c_str());
  } else {
    portier_log("%s%s", message.c_str(), summary.c_str());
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

// What a read of the current frame found.
enum class Frame {
  kComplete,   // the whole frame is there
  kMore,       // more is to come
  kClosed,     // the peer closed or the read failed
  kBadLength,  // the frame's length is out of range
};

// Reads what has arrived of the current frame.
Frame read_frame(Held& c) {
  for (;;) {
    if (c.have == c.want) return Frame::kComplete;
    const ssize_t r = ::recv(c.fd, c.frame.data() + c.have, c.want - c.have, 0);
    if (r == 0) return Frame::kClosed;
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Frame::kMore : Frame::kClosed;
    }
    c.have += static_cast<size_t>(r);
    if (c.have == kFrameHead && c.want == kFrameHead) {
      // The length: an XDR long, most significant byte first.
      const uint32_t u = (uint32_t{c.frame[0]} << 24) | (uint32_t{c.frame[1]} << 16) |
                         (uint32_t{c.frame[2]} << 8) | uint32_t{c.frame[3]};
      const auto length = static_cast<int32_t>(u);
      if (length <= 0 || length > kMaxRequestBody) return Frame::kBadLength;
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

// An administrative connection to a thread of its own, when one is free:
// true when it went (the loop no longer holds it).
bool hand_admin(Held& c) {
  set_blocking(c.fd, true);
  set_io_deadline(c.fd, state().config.login_timeout);
  if (!admin_threads().start(c.fd, c.release, c.deadline)) {
    set_blocking(c.fd, false);
    return false;
  }
  c.fd = -1;
  return true;
}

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
    return !hand_admin(c);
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
bool second_request(Loop& loop, Held& c) {
  if (!decode_frame(c, &c.request)) {
    peer_line(loop, c.peer, kLineBadRequest, true, "Could Not Get XDR Request (from %s).", c.peer.c_str());
    close_held(c, false);
    return false;
  }
  c.stage = Stage::kWaiting;
  c.login = c.peer + '\n' + (c.request.user_info.user != nullptr ? c.request.user_info.user : "");
  return true;
}

// Reply 2 on the connection's socket; the listener's copy of the socket goes
// (a handed-over socket lives on in the worker).
void send_reply2(Loop& loop, Held& c, int fd) {
  Listener& l = state();
  const open_res& reply = c.start->reply;
  if (reply.status == -7)
    peer_line(loop, c.peer, kLineRefusedFull, false,
              "Client at %s refused: CONNECTIONS (%d) workers are running.", c.peer.c_str(),
              l.config.connections);
  if (const int rc = VKS_send_xdr_result(fd, &reply); rc != 0)
    portier_log("ERROR (%d): Could Not Send XDR Result.\n", rc);
  if (c.start->mutex_taken) SM_shared_mutex_unlock(l.config.shared_master);
  c.start->mutex_taken = false;
  if (reply.status != 0) ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::fflush(stdout);
  std::fflush(stderr);
}

// The outcome of a start (or of the checks before it) is known: a success
// is answered at once; a failed login's answer waits its address's delay.
// True when the connection is still held (its answer waits).
bool conclude_open(Loop& loop, Held& c, Clock::time_point now) {
  Listener& l = state();
  const int fd = l.client_socket;
  l.client_socket = -1;
  loop.starting = false;
  if (c.start->login_refused) {
    loop.by_address.failed(c.peer, now);
    loop.by_login.failed(c.login, now);
    // A worker that refused the login is gone; nothing holds the mutex.
    if (c.start->mutex_taken) SM_shared_mutex_unlock(l.config.shared_master);
    c.start->mutex_taken = false;
    c.fd = fd;
    set_blocking(c.fd, false);
    c.stage = Stage::kRefused;
    c.not_before = now + LoginThrottle::delay(loop.by_address.failures(c.peer, now));
    return true;
  }
  send_reply2(loop, c, fd);
  return false;
}

// Request 2 of a waiting connection: its checks and its worker's start.
// True when the connection is still held (starting, or its refusal waits).
bool serve_open(Loop& loop, Held& c) {
  Listener& l = state();
  // The worker gets the socket as an ordinary blocking one.
  set_blocking(c.fd, true);
  l.client_socket = c.fd;
  c.fd = -1;  // from here on the listener's handle is l.client_socket (a start may replace it)
  loop.by_login.started(c.login, Clock::now());
  c.start = std::make_unique<WorkerStart>();
  const bool started = open_client_begin(c.request, c.channel_name, c.start.get());
  c.drop_request();
  if (started) {
    c.stage = Stage::kStarting;
    loop.starting = true;
    return true;
  }
  return conclude_open(loop, c, Clock::now());
}

void forget(Loop& loop, const Held& c) {
  const auto it = loop.per_peer.find(c.peer);
  if (it == loop.per_peer.end()) return;
  if (--it->second == 0) loop.per_peer.erase(it);
}

// Makes room for one more held connection: the oldest connection of the
// address that holds the most goes first (never a start under way).
void make_room(Loop& loop) {
  const size_t cap = static_cast<size_t>(state().config.login_queue);
  while (loop.held.size() >= cap) {
    const std::string* crowded = nullptr;
    size_t most = 0;
    for (const auto& [peer, count] : loop.per_peer)
      if (count > most) {
        most = count;
        crowded = &peer;
      }
    auto victim = loop.held.end();
    for (auto it = loop.held.begin(); it != loop.held.end(); ++it) {
      if (it->stage == Stage::kStarting) continue;
      if (crowded == nullptr || it->peer == *crowded) {
        victim = it;
        break;
      }
    }
    if (victim == loop.held.end())
      victim = std::find_if(loop.held.begin(), loop.held.end(),
                            [](const Held& h) { return h.stage != Stage::kStarting; });
    if (victim == loop.held.end()) return;
    peer_line(loop, victim->peer, kLineEvicted, false,
              "Connection from %s closed: %zu connections were waiting for their handshake (LOGINQUEUE).",
              victim->peer.c_str(), loop.held.size());
    close_held(*victim, false);
    forget(loop, *victim);
    loop.held.erase(victim);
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
    loop.per_peer[c.peer] += 1;
    c.accepted = now;
    c.deadline = now + std::chrono::seconds(l.config.login_timeout);
  }
}

// Reads every held connection that has something to read; closes those that
// went away or missed their deadline; sends the refusals whose time came.
void serve_held(Loop& loop, const std::vector<pollfd>& fds, size_t first, Clock::time_point now) {
  const int timeout = state().config.login_timeout;
  size_t i = first;
  for (auto it = loop.held.begin(); it != loop.held.end(); ++i) {
    Held& c = *it;
    const short ev = i < fds.size() && fds[i].fd == c.fd && c.fd >= 0 ? fds[i].revents : 0;
    bool keep = true;
    if (c.stage == Stage::kStarting) {
      ++it;
      continue;  // its answer is taken by finish_start
    }
    if (c.stage == Stage::kRefused) {
      if (now >= c.not_before) {
        send_reply2(loop, c, c.fd);
        c.fd = -1;
        keep = false;
      }
    } else if (c.stage == Stage::kWaiting) {
      if ((ev & (POLLHUP | POLLERR | POLLRDHUP)) != 0) {
        close_held(c, false);  // gave up while it waited
        keep = false;
      }
    } else if (c.stage == Stage::kAdmin) {
      keep = !hand_admin(c);
    } else if (ev != 0) {
      const Frame r = read_frame(c);
      if (r == Frame::kClosed || r == Frame::kBadLength) {
        // A connection that closes before its first request's length is
        // complete (a port probe) is dropped silently.
        if (r == Frame::kBadLength || c.have > 0 || c.stage == Stage::kSecond)
          peer_line(loop, c.peer, kLineBadRequest, true, "Could Not Get XDR Request (from %s).",
                    c.peer.c_str());
        close_held(c, false);
        keep = false;
      } else if (r == Frame::kComplete) {
        keep = c.stage == Stage::kFirst ? first_request(loop, c, now) : second_request(loop, c);
      }
    }
    if (keep && c.fd >= 0 && c.stage != Stage::kWaiting && c.stage != Stage::kRefused && now >= c.deadline) {
      peer_line(loop, c.peer, kLineDeadline, false,
                "Connection from %s closed: no complete request within %d seconds (LOGINTIMEOUT).",
                c.peer.c_str(), timeout);
      close_held(c, false);
      keep = false;
    }
    if (keep && c.fd >= 0) {
      ++it;
    } else {
      forget(loop, c);
      it = loop.held.erase(it);
    }
  }
}

// The start under way: its worker answered or ended (`ready`), or its time
// ran out.
void finish_start(Loop& loop, bool ready, Clock::time_point now) {
  const auto it = std::find_if(loop.held.begin(), loop.held.end(),
                               [](const Held& h) { return h.stage == Stage::kStarting; });
  if (it == loop.held.end()) {
    loop.starting = false;
    return;
  }
  const bool expired = now >= it->start->deadline;
  if (!ready && !expired) return;
  open_client_finish(it->start.get(), !ready);
  if (!conclude_open(loop, *it, Clock::now())) {
    forget(loop, *it);
    loop.held.erase(it);
  }
}

// Starts the worker of the oldest waiting connection whose address and user
// have no recent failures, else of the oldest waiting one; true when one
// was taken.
bool start_one(Loop& loop, Clock::time_point now) {
  if (loop.starting) return false;
  auto chosen = loop.held.end();
  for (auto it = loop.held.begin(); it != loop.held.end(); ++it) {
    if (it->stage != Stage::kWaiting) continue;
    if (loop.by_login.not_before(it->login, now) <= now) {
      chosen = it;
      break;
    }
    if (chosen == loop.held.end()) chosen = it;
  }
  if (chosen == loop.held.end()) return false;
  // No worker starts for a listener that lost its claim: another instance
  // may hold the database by now.
  if (!instance_claim_kept()) {
    state().stop_requested = true;
    return false;
  }
  if (!serve_open(loop, *chosen)) {
    forget(loop, *chosen);
    loop.held.erase(chosen);
  }
  return true;
}

// Milliseconds until the nearest deadline or turn (the claim's check among
// them), -1 for none.
int poll_timeout(const Loop& loop, Clock::time_point now, Clock::time_point claim_check) {
  Clock::time_point next = std::min(admin_threads().next_deadline(), claim_check);
  for (const Held& c : loop.held) {
    switch (c.stage) {
      case Stage::kWaiting:
        break;
      case Stage::kStarting:
        next = std::min(next, c.start->deadline);
        break;
      case Stage::kRefused:
        next = std::min(next, c.not_before);
        break;
      case Stage::kAdmin:
        next = std::min(next, std::min(c.deadline, now + kAdminRetry));
        break;
      default:
        next = std::min(next, c.deadline);
        break;
    }
  }
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

short poll_events(const Held& c) {
  switch (c.stage) {
    case Stage::kWaiting:
      return POLLRDHUP;
    case Stage::kFirst:
    case Stage::kSecond:
      return POLLIN;
    default:
      return 0;
  }
}

}  // namespace

void accept_loop() {
  Listener& l = state();
  Loop loop;
  set_blocking(l.listen_socket, false);
  std::vector<pollfd> fds;
  bool started = false;
  Clock::time_point claim_check = Clock::now() + kClaimCheck;
  while (!l.stop_requested.load()) {
    fds.clear();
    fds.push_back(pollfd{l.stop_event, POLLIN, 0});
    fds.push_back(pollfd{l.listen_socket, POLLIN, 0});
    for (const Held& c : loop.held) {
      const short events = poll_events(c);
      fds.push_back(pollfd{events != 0 ? c.fd : -1, events, 0});
    }
    // The start under way: its worker's answer or its end.
    const size_t start_at = fds.size();
    if (loop.starting) {
      for (const Held& c : loop.held) {
        if (c.stage != Stage::kStarting) continue;
        fds.push_back(pollfd{c.start->inbound, POLLIN, 0});
        fds.push_back(pollfd{c.start->process, POLLIN, 0});
        break;
      }
    }
    // After a start, the others are looked at before the next one.
    const int timeout = started ? 0 : poll_timeout(loop, Clock::now(), claim_check);
    SubPrograms_DeathHandling(1);
    const int n = ::poll(fds.data(), fds.size(), timeout);
    SubPrograms_DeathHandling(0);
    if (l.stop_requested.load()) break;
    if (n < 0 && errno != EINTR) continue;
    const Clock::time_point now = Clock::now();
    if (now >= claim_check) {
      if (!instance_claim_kept()) break;
      claim_check = now + kClaimCheck;
    }
    admin_threads().enforce(now);
    const size_t first_held = 2;
    serve_held(loop, fds, first_held, now);
    if (loop.starting) {
      bool ready = false;
      for (size_t i = start_at; i < fds.size(); ++i) ready = ready || (n > 0 && fds[i].revents != 0);
      finish_start(loop, ready, now);
    }
    if (n > 0 && (fds[1].revents & POLLIN) != 0) accept_new(loop, now);
    std::fflush(stderr);
    started = start_one(loop, Clock::now());
  }
  admin_threads().stop_all();
  for (Held& c : loop.held) {
    if (c.stage == Stage::kStarting) {
      open_client_finish(c.start.get(), true);
      if (c.start->mutex_taken) SM_shared_mutex_unlock(l.config.shared_master);
    }
    close_held(c, false);
  }
  loop.held.clear();
  portier_shutdown();
}

}  // namespace vak::portier
