// Starting a worker for an accepted client: its argument vector, the
// start-up values on the pipe, its answer, and reply 2's worker fields.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcore/connection.h"
#include "listener/portier.h"
#include "protocol/startup_pipes.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"

namespace vak::portier {
namespace {

bool write_values(int pipe, const char* password, int32_t type, int32_t kind, int32_t socket_value,
                  int32_t read_only_code) {
  const VK_INSTANCE_CONFIG& c = state().config;
  char admin_database[64] = "";
  DB_instance_get_admin_database(c.dba_connection, admin_database);
  worker_start_values v;
  v.password = password;
  v.connection_type = type;
  v.channel_kind = kind;
  v.socket_value = socket_value;
  v.admin_database = admin_database;
  v.read_only_code = read_only_code;
  return LO_write_worker_start_values(pipe, c, v) == 0;
}

// Ends a worker that cannot be used: asked to stop, killed when that fails.
void stop_worker(int32_t pid) {
  if (SubPrograms_StopProgram(pid) != 0) SubPrograms_TerminateProgram(pid);
}

}  // namespace

bool peer_is_loopback(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

int start_server_task_begin(int* sock, int32_t request_kind, const char* client_host, const char* database,
                            const std::string& user, const char* password, const char* channel_name,
                            int32_t client_release, WorkerStart* start) {
  Listener& l = state();
  open_res* reply = &start->reply;
  start->mutex_taken = false;
  auto fail = [&](int code) {
    reply->status = code;
    return code;
  };
  const std::string program = std::string(l.config.home_path) + "/bin/vakworker";
  const int32_t read_only_code = client_release >= 80200 ? -302 : -25;
  char host[256] = "";
  if (::gethostname(host, sizeof host) != 0) {
    VKS_message(MsgLevel::kError, "Error getting Hostname ...");
    return fail(VK_FAILURE);
  }
  const std::string db_arg = database[0] == '\0' ? "null=database" : database;

  // A client that offers a shared-memory channel gets it (type 4) only when
  // its connection comes from this machine's loopback: the host name it
  // claims proves nothing. Others are handed their socket (type 1), or with
  // VAKDEBUG the worker listens on a port of its own (type 3).
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  const bool offered = std::strcmp(channel_name, kNoSharedMemory) != 0;
  const bool local = offered && ::getpeername(*sock, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
                     peer_is_loopback(reinterpret_cast<sockaddr*>(&peer), peer_length);
  const int32_t type = local ? 4 : std::getenv("VAKDEBUG") != nullptr ? 3 : 1;
  std::vector<int> inherit;
  if (type == 1) {
    if (const int rc = VKS_make_socket_inheritable(sock); rc != 0) return fail(rc);
    inherit.push_back(*sock);
  }
  reply->channel_kind = request_kind == 2 ? 0 : 1;
  reply->connection_type = type;

  const std::vector<std::string> args = {l.service_name, client_host, db_arg,
                                         user.empty() ? "null=user" : user,
                                         type == 4 ? channel_name : kNoSharedMemory};
  int inbound = -1, outbound = -1;
  const int pid = SubPrograms_StartProgramArgv(1, 0, program, &inbound, &outbound, args, &inherit);
  if (pid < 0) return fail(pid);
  if (pid == 0) return fail(VK_FAILURE);

  if (type == 1) {
    if (SM_shared_mutex_lock(l.config.shared_master) != 0) {
      stop_worker(pid);
      return fail(VK_NO_MUTEX);
    }
    start->mutex_taken = true;
  }
  if (LO_open_server(outbound, inbound) != 0) {
    stop_worker(pid);
    return fail(VK_NET_FAILURE);
  }
  // The socket's value in the worker is the same descriptor number.
  const int32_t socket_value = type == 1 ? *sock : 0;
  if (!write_values(outbound, password, type, reply->channel_kind, socket_value, read_only_code)) {
    // A worker fed short values would read garbage: it is stopped.
    VKS_message(MsgLevel::kError, "PORTIER ERROR, Can't write to Child");
    stop_worker(pid);
    LO_disconnect(outbound);
    LO_disconnect(inbound);
    return fail(VK_NET_FAILURE);
  }
  start->pid = pid;
  start->inbound = inbound;
  start->outbound = outbound;
  start->process = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  start->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LO_MAX_WAIT_SECONDS);
  return 0;
}

void start_server_task_abandon(WorkerStart* start) {
  if (start->pid != 0 && SubPrograms_ProgramAlive(start->pid) == 1) stop_worker(start->pid);
  start->reply.status = VK_FAILURE;
  start->close_pipes();
}

int start_server_task_finish(WorkerStart* start, std::string& user) {
  Listener& l = state();
  open_res* reply = &start->reply;
  const int32_t pid = start->pid;
  const int inbound = start->inbound;
  // The answer is there, or the worker ended (a dead worker's pipe holds
  // what it wrote before its end).
  const int ready = LO_wait_for_client_pidfd(inbound, start->process, 1);
  int32_t status = 0;
  if (ready != 1 || LO_read_long(inbound, &status) != 0) {
    start_server_task_abandon(start);
    return VK_FAILURE;
  }
  reply->worker_status = status;
  int32_t port = 0, second = 0, worker_pid = 0;
  if (status == 0) {
    char name[vak::startup_pipes::kMaxString + 1] = "";
    if (LO_read_long(inbound, &port) != 0 || LO_read_long(inbound, &second) != 0 ||
        LO_read_long(inbound, &worker_pid) != 0 || LO_read_string(inbound, name) != 0) {
      // The answer broke off: the worker is not usable.
      stop_worker(pid);
      status = VK_NET_FAILURE;
    } else {
      user = std::strcmp(name, "null=user") == 0 ? "" : name;
    }
  } else if (status == VK_DBMS_ERROR) {
    char first[vak::startup_pipes::kMaxString + 1] = "", second_text[vak::startup_pipes::kMaxString + 1] = "";
    if (LO_read_long(inbound, &reply->dbms_code) != 0 || LO_read_string(inbound, first) != 0 ||
        LO_read_string(inbound, second_text) != 0) {
      stop_worker(pid);
      status = VK_NET_FAILURE;
    } else {
      std::snprintf(reply->first_text, sizeof reply->first_text, "%s", first);
      std::snprintf(reply->second_text, sizeof reply->second_text, "%s", second_text);
    }
  }
  start->close_pipes();
  reply->status = status;
  if (status == 0) {
    reply->worker_pid = worker_pid;
    reply->port = port;
    reply->worker_value = second;
    reply->max_buffer_size = l.config.maxbufsize;
  }
  return status;
}

void WorkerStart::close_pipes() {
  if (outbound >= 0) LO_disconnect(outbound);
  if (inbound >= 0) LO_disconnect(inbound);
  if (process >= 0) ::close(process);
  outbound = inbound = process = -1;
}

}  // namespace vak::portier
