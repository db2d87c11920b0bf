// The accept loop and the open handshake, and the client table.
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "listener/portier.h"
#include "protocol/handshake.h"
#include "protocol/socket.h"
#include "svrsys/message.h"
#include "svrsys/scrambler.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"

namespace vak::portier {
namespace {

const char* text(const char* t) { return t != nullptr ? t : ""; }

void close_client(bool shut) {
  Listener& l = state();
  if (l.client_socket < 0) return;
  if (shut) ::shutdown(l.client_socket, SHUT_RDWR);
  ::close(l.client_socket);
  l.client_socket = -1;
}

void send_reply(const open_res& reply) {
  if (const int rc = VKS_send_xdr_result(state().client_socket, &reply); rc != 0)
    portier_log("ERROR (%d): Could Not Send XDR Result.\n", rc);
}

// Reply 1: the DBMS's code-page setting with "^<DBMS id> <service>", and the
// key text handed on to clients (the setting VAKCLIENTKEY).
void fill_reply1(open_res& reply) {
  Listener& l = state();
  reply = open_res{};
  reply.server_release = kListenerRelease;
  char nls[128] = "";
  DB_dbms_get_nlsenv(nls);
  std::snprintf(reply.first_text, sizeof reply.first_text, "%s^%d %s", nls, l.config.dbms_id,
                l.service_name.c_str());
  const char* key = std::getenv("VAKCLIENTKEY");
  if (key != nullptr && std::strlen(key) < sizeof reply.second_text)
    std::snprintf(reply.second_text, sizeof reply.second_text, "%s", key);
}

// The second request: checks in order, then the worker. The reply's status
// says what became of it.
void open_client(const req4io& request, const std::string& channel_name, open_res& reply, bool* mutex_taken) {
  Listener& l = state();
  const char* packed = text(request.user_info.password);
  // The clear text is never longer than the packed one.
  std::string clear(std::strlen(packed) + 1, '\0');
  int32_t stamp = 0;
  int rc = VKS_string_net2mem_by_release(packed, request.release, clear.data(), &stamp);
  if (rc < 0) {
    reply.status = rc;
    return;
  }
  clear.resize(static_cast<size_t>(rc));
  const char* user = text(request.user_info.user);
  if (l.config.maxtimediff >= 0 && !clear.empty()) {
    const long long diff = std::llabs(static_cast<long long>(::time(nullptr)) - stamp);
    if (diff > l.config.maxtimediff) {
      portier_log("The time difference between server and client(%s) > MAXTIMEDIFF.\n", user);
      reply.status = VK_TIME_DIFFERENCE;
      ::explicit_bzero(clear.data(), clear.size());
      return;
    }
  }
  if (!(l.client_count < l.config.connections && l.accept_mode.load() == 1)) {
    reply.status = l.accept_mode.load() == 1 ? -7 : -8;
  } else if (DB_instance_check_password(clear.c_str()) != 0 || std::strchr(user, ' ') != nullptr) {
    reply.status = VK_INVALID_USER;
  } else {
    l.ended_unregistered.clear();
    ClientEntry entry;
    entry.request_kind = request.kind;
    entry.start_time = static_cast<int32_t>(::time(nullptr));
    entry.request_text = text(request.first_text);
    entry.client_host = text(request.client_host);
    entry.user = user;
    rc = start_server_task(&l.client_socket, request.kind, entry.client_host.c_str(), text(request.database),
                           entry.user, clear.c_str(), channel_name.c_str(), request.release, &reply,
                           mutex_taken);
    if (rc != 0) {
      portier_log("Error (%d):Couldn't Start Server Task.\n", rc);
      VKS_message(MsgLevel::kError, "Error (%d):Couldn't Start Server Task.", rc);
    } else {
      entry.pid = reply.worker_pid;
      entry.channel_kind = reply.channel_kind;
      if (client_table_add(entry) != 0) {
        portier_log("Number of servers has reached max. servers %d\n", l.client_count);
        // A worker the listener cannot account for is not left running.
        if (SubPrograms_StopProgram(reply.worker_pid) != 0) SubPrograms_TerminateProgram(reply.worker_pid);
        reply.status = VK_FAILURE;
      }
    }
  }
  ::explicit_bzero(clear.data(), clear.size());
}

void serve_connection() {
  Listener& l = state();
  req4io request{};
  if (VKS_retrieve_xdr_request(l.client_socket, &request) != 0) {
    close_client(false);
    VKS_message(MsgLevel::kError, "Could Not Get XDR Request.");
    return;
  }
  if (request.kind == -1) {
    const int32_t release = request.release;
    VKS_free_req4io(&request);
    admin_dispatch(l.client_socket, release);
    close_client(true);
    return;
  }
  open_res reply{};
  if (check_client_release(request.release) != 0) {
    reply.status = VK_NOT_SUPPORTED;
    VKS_free_req4io(&request);
    send_reply(reply);
    close_client(true);
    return;
  }
  const std::string channel_name =
      text(request.user_info.password)[0] != '\0' ? request.user_info.password : kNoSharedMemory;
  VKS_free_req4io(&request);
  fill_reply1(reply);
  if (VKS_send_xdr_result(l.client_socket, &reply) != 0) {
    close_client(false);
    VKS_message(MsgLevel::kError, "Could Not Send XDR Result");
    return;
  }

  reply = open_res{};
  request = req4io{};
  if (VKS_retrieve_xdr_request(l.client_socket, &request) != 0) {
    close_client(false);
    VKS_message(MsgLevel::kError, "Could Not Get XDR Request.");
    return;
  }
  bool mutex_taken = false;
  open_client(request, channel_name, reply, &mutex_taken);
  if (request.user_info.password != nullptr)
    ::explicit_bzero(request.user_info.password, std::strlen(request.user_info.password));
  VKS_free_req4io(&request);
  send_reply(reply);
  if (mutex_taken) SM_shared_mutex_unlock(l.config.shared_master);
  // A handed-over socket lives on in the worker; the listener's copy goes.
  close_client(reply.status != 0);
}

}  // namespace

int check_client_release(int32_t release) {
  if (release >= 80101 && release <= 89999) return 0;
  if (release >= 80092 && release <= 80100) {
    VKS_message(MsgLevel::kError,
                "Internal interface difference, client is at %d, server requires at least %d.", release,
                80101);
  } else {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", release);
    const auto at = [&](size_t i) { return i < std::strlen(digits) ? digits[i] : ' '; };
    VKS_message(MsgLevel::kError,
                "Client Application Release %c.%c.%c is not compatible with the current VAK Server Release "
                "%d.%d.%d.\n",
                at(0), at(1), at(2), 8, 3, 0);
  }
  return VK_NOT_SUPPORTED;
}

int client_table_add(const ClientEntry& entry) {
  Listener& l = state();
  for (ClientEntry& e : l.clients) {
    if (e.pid != 0) continue;
    portier_log("VAK Server Pid %u Registered, User: %s.", static_cast<unsigned>(entry.pid),
                entry.user.c_str());
    if (std::erase(l.ended_unregistered, entry.pid) != 0) {
      portier_log("VAK Server Pid %u Stopped, User: %s.", static_cast<unsigned>(entry.pid),
                  entry.user.c_str());
      return 0;
    }
    e = entry;
    l.client_count += 1;
    return 0;
  }
  return VK_FAILURE;
}

int client_table_remove(int32_t pid) {
  Listener& l = state();
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/s.%u.comm", static_cast<unsigned>(pid));
  ::unlink(path);
  const bool registered =
      std::any_of(l.clients.begin(), l.clients.end(), [&](const ClientEntry& e) { return e.pid == pid; });
  if (!registered) l.ended_unregistered.push_back(pid);
  for (ClientEntry& e : l.clients) {
    if (e.pid != pid) continue;
    portier_log("VAK Server Pid %u Stopped, User: %s.", static_cast<unsigned>(e.pid), e.user.c_str());
    e = ClientEntry{};
    l.client_count -= 1;
    break;
  }
  return 0;
}

void accept_loop() {
  Listener& l = state();
  while (!l.stop_requested.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(l.listen_socket, &readable);
    int top = l.listen_socket;
    if (l.stop_event >= 0) {
      FD_SET(l.stop_event, &readable);
      if (l.stop_event > top) top = l.stop_event;
    }
    SubPrograms_DeathHandling(1);
    const int n = ::select(top + 1, &readable, nullptr, nullptr, nullptr);
    SubPrograms_DeathHandling(0);
    if (l.stop_requested.load()) break;
    if (n < 1 || !FD_ISSET(l.listen_socket, &readable)) continue;
    const int s = ::accept4(l.listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    CH_set_no_delay(s);
    l.client_socket = s;
    serve_connection();
  }
  portier_shutdown();
}

}  // namespace vak::portier
