// The open handshake's two answers: reply 1 (code-page setting and key),
// the checks of request 2 and the worker start behind reply 2; and the
// client's release check.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "listener/portier.h"
#include "protocol/handshake.h"
#include "svrsys/message.h"
#include "svrsys/scrambler.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"

namespace vak::portier {
namespace {

const char* text(const char* t) { return t != nullptr ? t : ""; }

}  // namespace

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

// The second request: checks in order, then the worker's start. The
// reply's status says what became of it when no start is under way.
bool open_client_begin(const req4io& request, const std::string& channel_name, WorkerStart* start) {
  Listener& l = state();
  open_res& reply = start->reply;
  start->login_refused = false;
  const char* packed = text(request.user_info.password);
  // The clear text is never longer than the packed one.
  std::string clear(std::strlen(packed) + 1, '\0');
  int32_t stamp = 0;
  int rc = VKS_string_net2mem_by_release(packed, request.release, clear.data(), &stamp);
  if (rc < 0) {
    reply.status = rc;
    start->login_refused = true;
    return false;
  }
  clear.resize(static_cast<size_t>(rc));
  const char* user = text(request.user_info.user);
  if (l.config.maxtimediff >= 0 && !clear.empty()) {
    const long long diff = std::llabs(static_cast<long long>(::time(nullptr)) - stamp);
    if (diff > l.config.maxtimediff) {
      portier_log("The time difference between server and client(%s) > MAXTIMEDIFF.\n", user);
      reply.status = VK_TIME_DIFFERENCE;
      start->login_refused = true;
      ::explicit_bzero(clear.data(), clear.size());
      return false;
    }
  }
  bool started = false;
  if (!(l.client_count < l.config.connections && l.accept_mode.load() == 1)) {
    reply.status = l.accept_mode.load() == 1 ? -7 : -8;
  } else if (DB_instance_check_password(clear.c_str()) != 0 || std::strchr(user, ' ') != nullptr) {
    reply.status = VK_INVALID_USER;
    start->login_refused = true;
  } else {
    {
      const std::lock_guard<std::mutex> lock(l.table_mutex);
      l.ended_unregistered.clear();
    }
    ClientEntry& entry = start->entry;
    entry.request_kind = request.kind;
    entry.start_time = static_cast<int32_t>(::time(nullptr));
    entry.request_text = text(request.first_text);
    entry.client_host = text(request.client_host);
    entry.user = user;
    rc = start_server_task_begin(&l.client_socket, request.kind, entry.client_host.c_str(),
                                 text(request.database), entry.user, clear.c_str(), channel_name.c_str(),
                                 request.release, start);
    if (rc != 0) {
      portier_log("Error (%d):Couldn't Start Server Task.\n", rc);
      VKS_message(MsgLevel::kError, "Error (%d):Couldn't Start Server Task.", rc);
    } else {
      started = true;
    }
  }
  ::explicit_bzero(clear.data(), clear.size());
  return started;
}

void open_client_finish(WorkerStart* start, bool expired) {
  Listener& l = state();
  open_res& reply = start->reply;
  int rc = VK_FAILURE;
  if (expired) {
    start_server_task_abandon(start);
  } else {
    rc = start_server_task_finish(start, start->entry.user);
  }
  if (rc != 0) {
    // The worker refuses a wrong password as the database does.
    start->login_refused = rc == VK_INVALID_USER;
    portier_log("Error (%d):Couldn't Start Server Task.\n", rc);
    VKS_message(MsgLevel::kError, "Error (%d):Couldn't Start Server Task.", rc);
    return;
  }
  start->entry.pid = reply.worker_pid;
  start->entry.channel_kind = reply.channel_kind;
  if (client_table_add(start->entry) != 0) {
    portier_log("Number of servers has reached max. servers %d\n", l.client_count.load());
    // A worker the listener cannot account for is not left running.
    if (SubPrograms_StopProgram(reply.worker_pid) != 0) SubPrograms_TerminateProgram(reply.worker_pid);
    reply.status = VK_FAILURE;
  }
}

int check_client_release(int32_t release) {
  if (release >= 80101 && release <= 89999) return 0;
  if (release >= 80092 && release <= 80100) {
    VKS_message(MsgLevel::kError,
                "Internal interface difference, client is at %d, server requires at least %d.", release,
                80101);
  } else {
    const std::string digits = std::to_string(release);
    const auto at = [&](size_t i) { return i < digits.size() ? digits[i] : ' '; };
    VKS_message(MsgLevel::kError,
                "Client Application Release %c.%c.%c is not compatible with the current VAK Server Release "
                "%d.%d.%d.\n",
                at(0), at(1), at(2), 8, 3, 0);
  }
  return VK_NOT_SUPPORTED;
}

}  // namespace vak::portier
