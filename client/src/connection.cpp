// Opening and closing a connection: the listener's two-step open handshake,
// then the worker's release handshake on the channel.
#include "client/connection.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "listener_deadline.h"
#include "local_worker.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "protocol/handshake.h"
#include "protocol/socket.h"
#include "session.h"
#include "shared_channel.h"
#include "svrsys/scrambler.h"
#include "svrsys/status.h"
#include "svrsys/tool_args.h"

namespace vak::client {

bool Link::enter() {
  const std::thread::id me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return true;
  }
  std::thread::id free_guard{};
  if (!owner_.compare_exchange_strong(free_guard, me, std::memory_order_acquire, std::memory_order_relaxed))
    return false;
  depth_ = 1;
  return true;
}

void Link::leave() {
  if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_release);
}

Call::Call(std::shared_ptr<Link> link) {
  if (link == nullptr) {
    status_ = VK_INVALID_POINTER;
  } else if (!link->enter()) {
    status_ = VK_CONNECTION_IN_USE;
  } else if (link->sealed) {
    link->leave();
    status_ = VK_CONNECTION_IN_USE;
  } else {
    link_ = std::move(link);
    if (link_->gone) status_ = VK_INVALID_CONNECTION;
  }
}

Call::~Call() {
  if (link_ != nullptr) link_->leave();
}

int lost(VK_CONNECTION* c) {
  c->lost = true;
  return VK_NET_FAILURE;
}

int usable(const VK_CONNECTION* c) {
  if (c == nullptr) return VK_INVALID_POINTER;
  return c->lost || c->ch == nullptr ? VK_NET_FAILURE : 0;
}

int begin(VK_CONNECTION* c, int32_t command) {
  if (const int rc = usable(c); rc != 0) return rc;
  if (!c->link->held_here()) return VK_CONNECTION_IN_USE;
  return CH_write_command(c->ch, command) == 0 ? 0 : lost(c);
}

int send(VK_CONNECTION* c) { return CH_flush(c->ch) == 0 ? 0 : lost(c); }

int send_and_read_code(VK_CONNECTION* c, int32_t* rc) {
  if (send(c) != 0) return VK_NET_FAILURE;
  return CH_read_long(c->ch, rc) == 0 ? 0 : lost(c);
}

int simple_call(VK_CONNECTION* c, int32_t command) {
  const Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = begin(c, command); rc != 0) return rc;
  int32_t code = 0;
  if (send_and_read_code(c, &code) != 0) return VK_NET_FAILURE;
  return code;
}

int call_result(VK_CONNECTION* c) {
  int32_t code = 0;
  if (send_and_read_code(c, &code) != 0) return vak::VK_NET_FAILURE;
  return code;
}

int check_table_and_column(const char* table, const char* column) {
  constexpr int kTableRoom = 227;
  constexpr int kColumnRoom = 35;
  if (table == nullptr || column == nullptr) return vak::VK_INVALID_POINTER;
  return *table != '\0' && *column != '\0' && fits(table, kTableRoom) && fits(column, kColumnRoom)
             ? 0
             : vak::VK_INVALID_PARAM_VALUE;
}

void unmark_database_name(char* name, size_t room) {
  if (room < 2 || name[0] != ' ') return;
  const size_t n = ::strnlen(name + 1, room - 1);
  std::memmove(name, name + 1, n);
  name[n] = '\0';
}

bool fits(const char* text, int room) {
  return text == nullptr || std::strlen(text) < static_cast<size_t>(room > 0 ? room : 0);
}

bool copy_text(char* out, int room, const char* text) {
  if (out == nullptr || room <= 0) return false;
  if (text == nullptr) {
    out[0] = '\0';
    return true;
  }
  // A text that does not fit leaves the field as it was.
  const size_t n = std::strlen(text);
  if (n >= static_cast<size_t>(room)) return false;
  std::memmove(out, text, n + 1);
  return true;
}

}  // namespace vak::client

namespace {

namespace hs = vak::handshake;
using vak::client::copy_text;

// Zeroes a buffer in a way the compiler keeps.
void wipe(void* p, size_t n) {
  volatile auto* b = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *b++ = 0;
}

void set_error(VK_ERROR* e, int32_t status, int32_t native, const char* message, const char* message2) {
  if (e == nullptr) return;
  e->status = status;
  e->native_code = native;
  // A text longer than its field keeps its head: what the peer sent is only
  // shown, never parsed.
  std::snprintf(e->message, sizeof e->message, "%s", message != nullptr ? message : "");
  std::snprintf(e->message2, sizeof e->message2, "%s", message2 != nullptr ? message2 : "");
}

int fail(VK_ERROR* e, int status, const char* message = "") {
  set_error(e, status, 0, message, "");
  return status;
}

// The channel kind the settings ask for: 0 native, 1 XDR, -66 unknown.
int channel_kind_setting() {
  const char* v = std::getenv("VAKCHANNEL");
  if (v == nullptr || *v == '\0' || ::strcasecmp(v, "native") == 0) return 0;
  if (::strcasecmp(v, "xdr") == 0) return 1;
  return vak::VK_INVALID_PARAM_VALUE;
}

// Closes a socket that the connection does not own yet.
struct SocketGuard {
  int fd = -1;
  ~SocketGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// How long a client waits for its worker to offer a shared-memory channel.
constexpr int kWorkerWaitSeconds = 60;

// Connects to a worker that listens on its own port.
int connect_to_worker(const char* host, int32_t port, int* sock) {
  if (port <= 0 || port > 65535) return vak::VK_NET_FAILURE;
  sockaddr_in address{};
  int length = 0;
  if (const int rc = VKS_make_inet_socket_addr(htons(static_cast<uint16_t>(port)), host, &address, &length);
      rc != 0)
    return rc;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return vak::VK_NET_FAILURE;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
    ::close(s);
    return vak::VK_NET_FAILURE;
  }
  CH_set_no_delay(s);
  *sock = s;
  return 0;
}

}  // namespace

int vak::client::connection_handshake(VK_CONNECTION* c) {
  // The worker first sends its release, the largest blob it takes and its
  // stream pool size; then it waits for commands.
  if (CH_read_release(c->ch, &c->release) != 0 || CH_read_long(c->ch, &c->max_blob_size) != 0 ||
      CH_read_long(c->ch, &c->stream_pool_size) != 0) {
    return lost(c);
  }
  CH_set_release(c->ch, c->release.release_number);
  // From here on the worker picks the record forms by this client's release.
  if (CH_write_command(c->ch, vak::command::TellServerClientRelease) != 0 ||
      CH_write_long(c->ch, VK_CLIENT_RELEASE) != 0 || CH_flush(c->ch) != 0) {
    return lost(c);
  }
  return 0;
}

int VKS_connection_attach(int sock, int32_t channel_kind, VK_CONNECTION** connection) {
  SocketGuard guard{sock};
  if (connection == nullptr) return vak::VK_INVALID_POINTER;
  *connection = nullptr;
  if (sock < 0 || (channel_kind != 0 && channel_kind != 1)) return vak::VK_INVALID_PARAM_VALUE;
  auto c = std::unique_ptr<VK_CONNECTION>(new (std::nothrow) VK_CONNECTION);
  if (!c) return vak::VK_OUT_OF_CLMEM;
  c->sock = guard.release();
  c->channel_kind = channel_kind;
  c->ch = CH_create(channel_kind == 0 ? CH_SOCKET : CH_XDR, 0, &c->sock);
  if (c->ch == nullptr || vak::client::connection_handshake(c.get()) != 0) {
    c->lost = true;
    VK_connection_free(c.release());
    return vak::VK_NET_FAILURE;
  }
  *connection = c.release();
  return 0;
}

int VK_connection_create(const char* server, const char* instance, const char* database, const char* user,
                         const char* password, VK_ERROR* error, VK_CONNECTION** connection) {
  set_error(error, 0, 0, "", "");
  if (connection == nullptr) return fail(error, vak::VK_INVALID_POINTER);
  *connection = nullptr;
  char default_server[256] = "";
  if (server == nullptr || *server == '\0') {
    VKS_default_server(default_server, sizeof default_server, nullptr);
    server = default_server;
  }
  const bool local = ::strcasecmp(server, VK_LOCAL_SERVER) == 0;
  const int kind = channel_kind_setting();
  if (kind < 0 && !local) return fail(error, kind, "VAKCHANNEL must be \"native\" or \"xdr\"");
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  if (database == nullptr) database = "";
  const size_t password_length = std::strlen(password);
  // The scrambled form is 10 bytes longer and must fit a request text; a
  // hosted worker reads the same sizes from its pipe.
  if (!vak::client::fits(user, hs::kMaxRequestText + 1) ||
      !vak::client::fits(database, hs::kMaxRequestText + 1) ||
      password_length + 10 > static_cast<size_t>(hs::kMaxRequestText)) {
    return fail(error, vak::VK_INVALID_PARAM_VALUE, "user, database or password too long");
  }
  if (local)
    return vak::client::local_connection_create(instance, database, user, password, error, connection);
  char host[256] = "";
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  char request_text[] = "vakclient";
  char empty[] = "";

  SocketGuard sock;
  const vak::client::ListenerDeadline deadline;
  if (const int rc = VKS_connect_to_portier(server, instance, &sock.fd); rc != 0) {
    sock.fd = -1;
    return fail(error, rc, "The instance's listener cannot be reached");
  }
  // The handshake is bound as a whole: a listener that accepts and never
  // answers ends it with VK_NET_TIMEOUT.
  const auto silent = [&](int rc) {
    if (!deadline.passed()) return fail(error, rc);
    char text[96];
    std::snprintf(text, sizeof text, "The instance's listener did not answer within %d seconds",
                  deadline.seconds());
    return fail(error, vak::VK_NET_TIMEOUT, text);
  };
  deadline.bound(sock.fd);
  // Request 1: this release and, when offered, the meeting point of a
  // shared-memory channel (the listener takes it only from this machine).
  vak::client::MeetingPoint meeting;
  std::vector<char> meeting_name(1, '\0');
  if (vak::client::shared_memory_offered()) {
    if (const int rc = meeting.open(); rc != 0)
      return fail(error, rc, "The shared-memory meeting point cannot be made");
    meeting_name.assign(meeting.name().begin(), meeting.name().end());
    meeting_name.push_back('\0');
  }
  req4io request{};
  request.kind = kind == 0 ? 2 : 1;
  request.first_text = empty;
  request.client_host = host;
  request.database = empty;
  request.user_info.user = empty;
  request.user_info.password = meeting_name.data();
  request.release = VK_CLIENT_RELEASE;
  if (VKS_send_xdr_request(sock.fd, &request) != 0) return silent(vak::VK_NET_FAILURE);
  open_res reply{};
  deadline.bound(sock.fd);
  if (const int rc = VKS_retrieve_xdr_result(sock.fd, &reply); rc != 0) return silent(rc);
  if (reply.status != 0) return fail(error, reply.status, "The listener refuses this client's release");

  // Request 2: the scrambled password and the connection's details.
  std::vector<char> packed(password_length + 11, '\0');
  const int packed_rc = VKS_string_mem2net_by_release(password, VK_CLIENT_RELEASE, packed.data());
  if (packed_rc < 0) {
    wipe(packed.data(), packed.size());
    return fail(error, packed_rc);
  }
  request.first_text = request_text;
  request.database = const_cast<char*>(database);
  request.user_info.user = const_cast<char*>(user);
  request.user_info.password = packed.data();
  deadline.bound(sock.fd);
  const int sent = VKS_send_xdr_request(sock.fd, &request);
  wipe(packed.data(), packed.size());
  if (sent != 0) return silent(vak::VK_NET_FAILURE);
  reply = open_res{};
  deadline.bound(sock.fd);
  if (const int rc = VKS_retrieve_xdr_result(sock.fd, &reply); rc != 0) return silent(rc);
  if (reply.status != 0) {
    set_error(error, reply.status, reply.dbms_code, reply.first_text, reply.second_text);
    return reply.status;
  }

  int worker_sock = -1;
  switch (reply.connection_type) {
    case 1:  // the listener handed this socket to the worker
      vak::client::ListenerDeadline::unbound(sock.fd);
      worker_sock = sock.release();
      break;
    case 3: {  // the worker listens on a port of its own
      if (const int rc = connect_to_worker(server, reply.port, &worker_sock); rc != 0) {
        return fail(error, rc, "The worker's port cannot be reached");
      }
      break;
    }
    case 4: {  // the worker offers its shared-memory section on the meeting point
      if (meeting.name().empty()) {
        return fail(error, vak::VK_NOT_SUPPORTED, "The listener chose a channel this client did not offer");
      }
      CHANL_IO* ch = nullptr;
      if (const int rc = meeting.accept_channel(kWorkerWaitSeconds, &ch); rc != 0) {
        return fail(error, rc, "The worker's shared-memory channel cannot be set up");
      }
      auto c = std::unique_ptr<VK_CONNECTION>(new (std::nothrow) VK_CONNECTION);
      if (!c) {
        CH_destroy(ch);
        return fail(error, vak::VK_OUT_OF_CLMEM);
      }
      c->sock = -1;
      c->ch = ch;
      c->channel_kind = 0;
      c->connection_type = 4;
      c->server_id = reply.worker_pid;
      if (vak::client::connection_handshake(c.get()) != 0) {
        VK_connection_free(c.release());
        return fail(error, vak::VK_NET_FAILURE, "The worker's release handshake failed");
      }
      *connection = c.release();
      return 0;
    }
    default:  // hosted workers are not reached through a listener
      return fail(error, vak::VK_NOT_SUPPORTED, "The listener chose a channel this client does not offer");
  }
  VK_CONNECTION* c = nullptr;
  if (const int rc = VKS_connection_attach(worker_sock, reply.channel_kind, &c); rc != 0) {
    return fail(error, rc, "The worker's release handshake failed");
  }
  c->connection_type = reply.connection_type;
  c->server_id = reply.worker_pid;
  *connection = c;
  return 0;
}

int VK_connection_free(VK_CONNECTION* c) {
  // Not while another thread's call is in flight: the connection stays.
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  // The streams made from it answer -92 from now on.
  c->link->gone = true;
  if (c->ch != nullptr) {
    // Shutdown has no reply: the worker ends and closes its side.
    if (!c->lost && CH_write_command(c->ch, vak::command::Shutdown) == 0) CH_flush(c->ch);
    CH_destroy(c->ch);
  }
  if (c->sock >= 0) ::close(c->sock);
  // A hosted worker ends on Shutdown, or when its channel's link is closed.
  vak::client::hosted_worker_end(c->hosted);
  delete c;
  return 0;
}
