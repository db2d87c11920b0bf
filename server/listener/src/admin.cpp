// The administrative requests on the listener's port: reports of the
// instance, its workers and lock tables, and the control requests that need
// the DBA password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "listener/portier.h"
#include "protocol/handshake.h"
#include "protocol/xdr_instance_records.h"
#include "protocol/xdr_records.h"
#include "protocol/xdr_transport.h"
#include "svrsys/dbms_facts.h"
#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/scrambler.h"
#include "svrsys/service.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"

// Answers one administrative request on a connected socket. admin_dispatch reads the command
// number and passes the socket to a single handler, which wraps it in a Stream, gathers its data
// from state() or the shared master, and writes a reply that the Stream flushes when it goes out
// of scope. Some reports begin with codepage_exchange, and list reports send a count before their
// records. The control commands run through admin_control, which checks the DBA password before it
// changes the accept mode, stops workers or stops the service.
extern char** environ;

namespace vak::portier {
namespace {

// One handler's stream; flushed when it goes unless told otherwise.
class Stream {
 public:
  explicit Stream(const int* sock) : io_(XDR_create(sock, 1024, 2048)) {}
  ~Stream() {
    // XDR_create can fail, so the handle may be null here; the handlers test io() and leave before
    // using it.
    if (io_ != nullptr) XDR_destroy(io_, flush_ ? 1 : 0);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  XDR_IO* io() const { return io_; }
  void no_flush() { flush_ = false; }

 private:
  XDR_IO* io_;
  bool flush_ = true;
};

// The code-page exchange of the reports with texts: the DBMS's setting name
// out, the client's code page in. False when either fails.
bool codepage_exchange(XDR_IO* io, CODEPAGE_INFO& record) {
  char nls[128] = "";
  DB_dbms_get_nlsenv(nls);
  if (XDR_write_string(io, nls) != 0) return false;
  char* name = nullptr;
  if (XDR_read_dynamic_string(io, &name) != 0) return false;
  record = CODEPAGE_INFO{};
  // For "none" or no name the record stays at its defaults and no conversion is set up. Otherwise
  // the listener's own code page is copied in before the set-up call, which gets the same record.
  if (name != nullptr && std::strcmp(name, "none") != 0) {
    std::memcpy(&record.own, &state().own_codepage.own, sizeof record.own);
    CODEPAGE_portiercpginit(name, state().config.dbms_id, &record);
  }
  std::free(name);
  return true;
}

// Converts in place. size is that of the whole buffer, not the text's length, and the text is left
// alone unless the record's convert flag is set.
void convert(char* text, int size, const CODEPAGE_INFO& record) {
  if (record.convert) CODEPAGE_tocpg(text, size, &record);
}

void admin_status(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  CODEPAGE_INFO cp{};
  if (!codepage_exchange(s.io(), cp)) return;
  VK_INSTANCE_STATUS st{};
  st.release.major = 8;
  st.release.minor = 3;
  st.release.fix_level = 0;
  st.release.release_number = kListenerRelease;
  char name[64] = "", date[64] = "", build[64] = "";
  DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
  const std::string description = std::string(name) + " " + build + " " + date;  // cut to the field
  std::snprintf(st.release.description, sizeof st.release.description, "%s", description.c_str());
  convert(st.release.description, static_cast<int>(sizeof st.release.description), cp);
  st.workers_running = state().client_count;
  st.listener_state = state().accept_mode.load();
  XDR_write_vk_instance_status(s.io(), &st);
}

void admin_config(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  CODEPAGE_INFO cp{};
  if (!codepage_exchange(s.io(), cp)) return;
  // The report is a local value, so converting its paths leaves the configuration itself
  // untouched.
  instance_config_report r = vak::instance::make_config_report(state().config, state().client_count);
  convert(r.home_path, sizeof r.home_path, cp);
  convert(r.log_path, sizeof r.log_path, cp);
  convert(r.tmp_path, sizeof r.tmp_path, cp);
  XDR_write_vk_instance_config(s.io(), &r);
}

// Taking the array by reference keeps its size known to sizeof, and only fields of exactly
// kUserTextSize characters match the parameter. Longer text is cut to leave room for the
// terminator.
void cut_copy(char (&out)[vak::instance::kUserTextSize], const std::string& text) {
  std::snprintf(out, sizeof out, "%s", text.c_str());
}

void admin_users(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  CODEPAGE_INFO cp{};
  if (!codepage_exchange(s.io(), cp)) return;
  std::vector<ClientEntry> clients;
  {
    // The table is copied under its mutex and used after the lock is released, so a client slow to
    // read its reply cannot hold up registrations and removals.
    const std::lock_guard<std::mutex> lock(state().table_mutex);
    clients = state().clients;
  }
  std::vector<VK_INSTANCE_USER> users;
  for (const ClientEntry& e : clients) {
    if (e.pid == 0) continue;
    const SM_PINFO* p = SM_pinfo_find_by_server(state().config.shared_master, e.pid);
    // An entry without a process record in shared memory is skipped. The count sent below is
    // therefore that of the users gathered, not of the table entries.
    if (p == nullptr) continue;
    VK_INSTANCE_USER u{};
    u.server_id = p->server_id;
    u.connection_word = e.channel_kind;
    u.connection_time = e.start_time;
    cut_copy(u.client_text, e.request_text);
    cut_copy(u.host, e.client_host);
    cut_copy(u.user, e.user);
    convert(u.client_text, sizeof u.client_text, cp);
    convert(u.host, sizeof u.host, cp);
    convert(u.user, sizeof u.user, cp);
    users.push_back(u);
  }
  if (XDR_write_long(s.io(), static_cast<int32_t>(users.size())) != 0) return;
  for (const VK_INSTANCE_USER& u : users)
    if (XDR_write_vk_instance_user(s.io(), &u) != 0) return;
}

void admin_stats(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  SM_MASTER* shm = state().config.shared_master;
  const int n = SM_shared_info(shm, 1);
  std::vector<VK_INSTANCE_STATS> stats;
  SM_PINFO p{};
  int rc = n > 0 ? SM_pinfo_scan(shm, 1, &p) : -4;
  while (rc == 0 && static_cast<int>(stats.size()) < n) {
    stats.push_back(vak::instance::make_stats(p));
    rc = SM_pinfo_scan(shm, 2, &p);
  }
  // The loop can also end because n records were gathered while the scan still returns 0. With n =
  // 2 the third scan call may succeed, but its record is not kept, and the scan gets its closing
  // call here. When n is 0, rc starts at -4 and this call is skipped as well.
  if (rc != -4 && n > 0) SM_pinfo_scan(shm, 3, &p);
  // The locks each worker holds, counted in the lock tables.
  for (VK_INSTANCE_STATS& st : stats) st.locks = static_cast<int32_t>(worker_lock_count(shm, st.server_id));
  if (XDR_write_long(s.io(), static_cast<int32_t>(stats.size())) != 0) return;
  for (const VK_INSTANCE_STATS& st : stats)
    if (XDR_write_vk_instance_stats(s.io(), &st) != 0) return;
}

template <typename Record>
struct Collected {
  std::vector<Record> list;

  // The answer of a lock report: the count, or the listing's failure
  // (listed below 0) and nothing after it; then each record.
  void write(XDR_IO* io, int listed, int (*write_one)(XDR_IO*, const Record*)) const {
    // Only the sign of listed matters: -1 is sent as it is and ends the answer, while for 0 or
    // more the number sent is the list's own size, so it matches the records that follow.
    const int32_t count = listed < 0 ? listed : static_cast<int32_t>(list.size());
    if (XDR_write_long(io, count) != 0 || count < 0) return;
    for (const Record& r : list)
      if (write_one(io, &r) != 0) return;
  }
};

void admin_layer_locks(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  Collected<VK_INSTANCE_LOCK> c;
  // A lambda without captures converts to a plain function pointer, so the collector reaches it
  // through the data argument. The other lock reports work the same way.
  const int n = SM_locks_display_used(
      state().config.shared_master,
      [](void* data, const SM_LOCK* e) {
        static_cast<Collected<VK_INSTANCE_LOCK>*>(data)->list.push_back(
            VK_INSTANCE_LOCK{e->owner, static_cast<int16_t>(e->layer_id), e->type});
        return 0;
      },
      &c);
  c.write(s.io(), n, XDR_write_vk_instance_lock);
}

void admin_state_locks(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  Collected<VK_INSTANCE_TABLE_LOCK> c;
  const int n = SM_state_locks_display_used(
      state().config.shared_master,
      [](void* data, const SM_STATE_LOCK* e) {
        static_cast<Collected<VK_INSTANCE_TABLE_LOCK>*>(data)->list.push_back(
            VK_INSTANCE_TABLE_LOCK{e->owner, e->state_id, e->type});
        return 0;
      },
      &c);
  c.write(s.io(), n, XDR_write_vk_instance_state_lock);
}

void admin_table_locks(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  Collected<VK_INSTANCE_TABLE_LOCK> c;
  const int n = SM_table_locks_display_used(
      state().config.shared_master,
      [](void* data, const SM_TABLE_LOCK* e) {
        // State and table locks share one record type. Here its id field takes the table's id, and
        // the writer passed below is the one for table locks.
        static_cast<Collected<VK_INSTANCE_TABLE_LOCK>*>(data)->list.push_back(
            VK_INSTANCE_TABLE_LOCK{e->owner, e->table_id, e->type});
        return 0;
      },
      &c);
  c.write(s.io(), n, XDR_write_vk_instance_table_lock);
}

// 508: every object lock with its holder's user name; a lock whose holder
// has no process record makes the answer -1.
struct ObjectLocks {
  SM_MASTER* shm = nullptr;
  // Set by the callback at the first lock whose holder is unknown. Any value other than 0 replaces
  // the count and keeps the list from being sent.
  int32_t failure = 0;
  std::vector<VK_OBJECT_LOCK> list;
};

void admin_object_locks(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  ObjectLocks c;
  c.shm = state().config.shared_master;
  const int n = SM_object_locks_display_used(
      c.shm,
      [](void* data, const SM_OBJECT_LOCK* e) {
        auto* c = static_cast<ObjectLocks*>(data);
        // After a failure the remaining locks are passed over, since the list will not be sent.
        if (c->failure != 0) return 0;
        const SM_PINFO* p = SM_pinfo_find(c->shm, e->server_id);
        if (p == nullptr) {
          c->failure = VK_FAILURE;
          return 0;
        }
        VK_OBJECT_LOCK l{};
        l.pid = e->server_id;
        // The precision stops the read of user_name one character short of the field's size, so
        // the source needs no terminator within that length and the copy still gets one.
        std::snprintf(l.owner, sizeof l.owner, "%.*s", static_cast<int>(sizeof l.owner - 1), p->user_name);
        l.object_id = e->object_id;
        l.object_type = e->object_type;
        l.application = e->application;
        l.lock_type = e->type;
        c->list.push_back(l);
        return 0;
      },
      &c);
  // A missing process record takes precedence, then a failure of the listing, then the count. With
  // no locks the count is 0 and the list writer is still called.
  const int32_t count = c.failure != 0 ? c.failure : (n < 0 ? n : static_cast<int32_t>(c.list.size()));
  if (XDR_write_long(s.io(), count) != 0 || count < 0) return;
  XDR_write_object_lock_list(s.io(), c.list.data(), count);
}

// 509: the version locks, object locks of type 1 held for the server's own
// application.
void admin_version_locks(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  Collected<VK_INSTANCE_VERSION_LOCK> c;
  const SM_OBJECT_LOCK_KEY example{0, 0, 1, SM_APPLICATION_INTERNAL};
  const int rc = SM_object_locks_find_by_example(
      state().config.shared_master, &example, 1,
      [](void* data, const SM_OBJECT_LOCK* e) {
        static_cast<Collected<VK_INSTANCE_VERSION_LOCK>*>(data)->list.push_back(
            VK_INSTANCE_VERSION_LOCK{e->server_id, e->object_id, e->type});
        return 0;
      },
      &c);
  c.write(s.io(), rc, XDR_write_vk_instance_version_lock);
}

// Tells admin_environment whether the other end is on this machine. For IPv4 the first byte
// decides: 0x7F000001 shifted right by 24 bits leaves 127. A Unix-domain socket is local by
// nature, and a socket whose peer cannot be read counts as remote.
bool peer_is_loopback(int sock) {
  sockaddr_storage peer{};
  socklen_t n = sizeof peer;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return false;
  if (peer.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr) >> 24) == 127;
  if (peer.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
    // An IPv4 client on an IPv6 socket appears as a mapped address, whose last four bytes are the
    // IPv4 address; byte 12 is the first of them.
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return peer.ss_family == AF_UNIX;
}

// Names of settings that hold secrets (the database passwords of
// dbinit.vak among them): never reported.
bool secret_name(std::string_view entry) {
  // Only the part before the first '=' is tested, and an entry without one is taken whole.
  // VAKCLIENTKEY, for instance, is withheld because its name contains KEY.
  std::string name(entry.substr(0, entry.find('=')));
  // The words are matched in capitals. The cast is needed because toupper is undefined for
  // negative char values.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* word : {"PASSWORD", "PWD", "SECRET", "KEY"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

void admin_environment(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  CODEPAGE_INFO cp{};
  if (!codepage_exchange(s.io(), cp)) return;
  // The environment is reported only to the listener's own machine, and
  // without secrets.
  std::vector<std::string> entries;
  // A remote client still gets a well-formed answer: a count of 0 and no entries.
  if (peer_is_loopback(sock)) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (std::strcmp(*e, "VAK*NULL=") == 0 || secret_name(*e)) continue;
      // 1023 characters and a terminator exactly fill the conversion buffer below.
      entries.emplace_back(std::string(*e).substr(0, 1023));
    }
  }
  if (XDR_write_long(s.io(), static_cast<int32_t>(entries.size())) != 0) return;
  for (std::string& e : entries) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", e.c_str());
    convert(buffer, sizeof buffer, cp);
    if (XDR_write_dynamic_string(s.io(), buffer) != 0) return;
  }
}

// The password is checked before the clock, so a time difference is reported only when the
// password was right. A negative maxtimediff turns the time check off. With a limit of 60, a stamp
// 60 seconds off in either direction passes and one 61 seconds off gives VK_TIME_DIFFERENCE.
int check_control_password(const char* clear, int32_t stamp) {
  int rc = DB_instance_check_dba_password(state().config.dba_connection, clear);
  if (rc == 0 && state().config.maxtimediff >= 0 &&
      std::llabs(static_cast<long long>(::time(nullptr)) - stamp) > state().config.maxtimediff)
    rc = VK_TIME_DIFFERENCE;
  return rc;
}

void admin_control(int sock, int32_t command, int32_t release) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  char* packed = nullptr;
  if (XDR_read_dynamic_string(s.io(), &packed) != 0) return;
  const std::string packed_text = packed != nullptr ? packed : "";
  std::free(packed);
  // The clear text is never longer than the packed one.
  std::string clear(packed_text.size() + 1, '\0');
  int32_t stamp = 0;
  // The client's release goes into the unpacking. n is the length of the clear text, or a negative
  // failure that ends the request without an answer.
  const int n = VKS_string_net2mem_by_release(packed_text.c_str(), release, clear.data(), &stamp);
  if (n < 0) return;
  clear.resize(static_cast<size_t>(n));
  int32_t server_id = 0;
  // Only for 603 does a server id follow the password, so nothing more is read for the other
  // commands.
  if (command == 603 && XDR_read_long(s.io(), &server_id) != 0) return;

  int rc;
  // An id of 0 or less gets the same -97 as an unknown worker, before the password is looked at.
  if (command == 603 && server_id <= 0) {
    rc = -97;
  } else {
    rc = check_control_password(clear.c_str(), stamp);
  }
  ::explicit_bzero(clear.data(), clear.size());
  if (rc == 0) {
    Listener& l = state();
    switch (command) {
      // open_client_begin starts workers only while accept_mode is 1, so 2 turns new clients away
      // with -8 and leaves running workers alone; 601 lets clients in again.
      case 600:
        l.accept_mode = 2;
        break;
      case 601:
        l.accept_mode = 1;
        break;
      case 603: {
        // The client names a worker by its server id; the process id needed for the stop comes
        // from the record in shared memory.
        const SM_PINFO* p = SM_pinfo_find(l.config.shared_master, server_id);
        if (p == nullptr)
          rc = -97;
        else if (SubPrograms_StopProgram(p->pid) != 0)
          rc = VK_FAILURE;
        break;
      }
      case 604: {
        // This loop works on a copy of the pids, so the table mutex is free while the workers are
        // stopped and client_table_remove can take it.
        for (const int32_t pid : client_table_pids()) SubPrograms_StopProgram(pid);
        portier_log("ALL VAK Servers Stopped.");
        break;
      }
      // 602 comes through here with rc still 0 and is carried out after its reply has been sent.
      default:
        break;
    }
  }
  XDR_write_long(s.io(), rc);
  if (command == 602) {
    // The answer goes out before the stop begins, as the process could end before the Stream's
    // destructor flushed it. no_flush then keeps that destructor from flushing again.
    XDR_flush(s.io());
    s.no_flush();
    if (rc == 0 && VKS_stop_service(state().service_name.c_str()) != 0) {
      // Without the service control (run by hand) the listener stops itself.
      VKS_message(MsgLevel::kError, "Couldn't stop the service");
      // The flag is set before the wake-up, so that the woken thread finds it set.
      state().stop_requested = true;
      const uint64_t one = 1;  // wakes the service thread
      [[maybe_unused]] const ssize_t woken = ::write(state().stop_event, &one, sizeof one);
    }
  }
}

void admin_refuse(int sock) {
  Stream s(&sock);
  if (s.io() == nullptr) return;
  char* text = nullptr;
  // The request's text is read and dropped before the refusal is written; a failed read gets no
  // answer.
  if (XDR_read_dynamic_string(s.io(), &text) != 0) return;
  std::free(text);
  XDR_write_long(s.io(), -209);
}

}  // namespace

// Reads the command and runs its handler to the end. The client's release matters only to the
// control commands, where it goes into unpacking the password. If the command cannot be read,
// nothing is answered.
void admin_dispatch(int sock, int32_t release) {
  int32_t command = 0;
  if (VKS_get_admin_command(sock, &command) != 0) return;
  switch (command) {
    case 500:
      admin_status(sock);
      break;
    case 501:
      admin_config(sock);
      break;
    case 502:
      admin_users(sock);
      break;
    case 503:
      admin_stats(sock);
      break;
    case 504:
      admin_layer_locks(sock);
      break;
    case 505:
      admin_state_locks(sock);
      break;
    case 506:
      admin_environment(sock);
      break;
    case 507:
      admin_table_locks(sock);
      break;
    case 508:
      admin_object_locks(sock);
      break;
    case 509:
      admin_version_locks(sock);
      break;
    case 600:
    case 601:
    case 602:
    case 603:
    case 604:
      admin_control(sock, command, release);
      break;
    case 606:
      admin_refuse(sock);
      break;
    default:
      break;  // not answered
  }
}

}  // namespace vak::portier
