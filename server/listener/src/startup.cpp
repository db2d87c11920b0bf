// The listener's start-up: inputs, streams and log, parameters and paths,
// the database checks, the shared segment and its seeding, worker
// management, the worker program check and the listening socket.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/rules.h"
#include "listener/portier.h"
#include "svrsys/dbms_facts.h"
#include "svrsys/etc.h"
#include "svrsys/eventlog.h"
#include "svrsys/helpers.h"
#include "svrsys/keystore.h"
#include "svrsys/message.h"
#include "svrsys/netlookup.h"
#include "svrsys/scrambler.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"
#include "vakworker/seeding.h"

namespace vak::portier {
namespace {

std::string etc_file(const char* name) { return std::string(state().config.home_path) + "/etc/" + name; }

// Why the start failed, in one line for the log and the starter; set by the
// step that fails.
std::string& start_cause() {
  static std::string cause;
  return cause;
}

// A cause keeps at most kCauseLimit bytes: it ends a log line and is what
// the starter prints.
constexpr std::size_t kCauseLimit = 511;

void failed_because(const char* format, ...) __attribute__((format(printf, 1, 2)));
void failed_because(const char* format, ...) {
  va_list args;
  va_start(args, format);
  start_cause() = format_cut(kCauseLimit, format, args);
  va_end(args);
}

// The cause of a failed database check, from its code.
void database_failed(int rc) {
  switch (rc) {
    case VK_LOCK_CONFLICT:
      failed_because(
          "lock conflict: another listener serves this database, or the setup tool is changing it");
      break;
    case VK_INVALID_DBA_PW:
      failed_because("the database did not accept the DBA password");
      break;
    case VK_NOT_SUPPORTED:
    case VK_TABLE_NOEXIST:
    case VK_LAYERS_TABLE_NOEXIST:
      failed_because("the system tables are missing or of another release: run vakprepinfx (%d)", rc);
      break;
    case VK_DBMS_UNAVAILABLE:
      // The driver's text names the host, the port and why.
      if (const std::string line = DB_instance_failure_line(state().config.dba_connection); !line.empty()) {
        failed_because("the database server cannot be reached: %s (%d)", line.c_str(), rc);
        break;
      }
      failed_because("the database server cannot be reached (%d)", rc);
      break;
    default:
      failed_because("the database checks failed (%d)", rc);
      break;
  }
}

// Reopens standard error on vak.errlog and standard output on vak.outlog,
// both emptied. 0 or -1.
// vak.errlog keeps what earlier runs wrote (a crash's last lines among
// them): it is appended to, and moved to vak.errlog.1 (replacing the one
// before) at a start that finds it above this size. vak.outlog starts empty.
constexpr off_t kErrlogLimit = 16 * 1024 * 1024;

int redirect_output() {
  for (const auto& [name, fd] :
       {std::pair{"vak.errlog", STDERR_FILENO}, std::pair{"vak.outlog", STDOUT_FILENO}}) {
    const std::string path = etc_file(name);
    const bool keep = fd == STDERR_FILENO;
    struct stat st {};
    if (keep && ::stat(path.c_str(), &st) == 0 && st.st_size > kErrlogLimit)
      ::rename(path.c_str(), (path + ".1").c_str());
    const int f =
        ::open(path.c_str(), O_WRONLY | O_CREAT | (keep ? 0 : O_TRUNC) | O_APPEND | O_CLOEXEC, 0600);
    if (f < 0) {
      VKS_message(MsgLevel::kError, "%s: errno = %d\nERRFILE: %s", "FOPEN ERR", errno, path.c_str());
      return -1;
    }
    ::dup2(f, fd);  // the standard streams stay open across exec: the workers share them
    ::close(f);
  }
  return 0;
}

int open_portier_log() {
  const std::string path = etc_file("portierd.log");
  const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (f < 0) {
    VKS_message(MsgLevel::kError, "%s: errno = %d\nLOGFILE: %s", "FOPEN LOG", errno, path.c_str());
    return -1;
  }
  state().log_fd = f;
  return 0;
}

void close_log() {
  Listener& l = state();
  if (l.log_fd >= 0) ::close(l.log_fd);
  l.log_fd = -1;
}

// NLS_LANG of the instance's key, when it has one; a service started without
// a registered instance has no key, which is no error.
void set_nls_lang(const char* service) {
  std::vector<keystore::Value> values;
  if (keystore::read_key({keystore::Area::instances, service}, values) != 0) return;
  const keystore::Value* value = keystore::find_value(values, "NLS_LANG");
  if (value == nullptr) return;
  const std::string text = value->data.c_str();  // kept with its terminating zero
  if (!text.empty()) ::setenv("NLS_LANG", text.c_str(), 1);
}

struct Seeder {
  int (*routine)(SM_MASTER*, db_connection*);
  int code;
  const char* extra;
  const char* message;
};

constexpr Seeder kSeeders[] = {
    {layer_init, VK_INVALID_LAYER_NUMBER,
     "ERROR: A layer id is either 0 or > the value of the LAYERS keyword.",
     "Unable to initialize layer number handler (%d)"},
    {metadata_init, 0, nullptr, "Unable to initialize metadata record handler (%d)"},
    {rascol_init, VK_RASCOL_NUMBER_OUT_OF_RANGE,
     "ERROR: A raster column id is either 0 or > the value of the RASTERCOLUMS keyword.",
     "Unable to initialize raster column number handler (%d)"},
    {registry_init, VK_INVALID_REGID,
     "ERROR: A registration id is either 0 or > the value of the REGISTRATIONS keyword.",
     "Unable to initialize table registry (%d)"},
    {version_init, 0, nullptr, "Unable to initialize version handling (%d)"},
    {locator_init, 0, nullptr, "Unable to initialize locator record handler (%d)"},
};

void end_before_listening() {
  Listener& l = state();
  SubPrograms_End();
  SM_master_destroy(l.config.shared_master);
  l.config.shared_master = nullptr;
}

// The listening socket on the service's port: every local address,
// SO_REUSEADDR, SO_KEEPALIVE only with TCPKEEPALIVE. The backlog takes a
// burst as large as the connections the accept loop holds, and CONNECTIONS + 1.
int open_listening_socket(uint16_t port) {
  Listener& l = state();
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    VKS_message(MsgLevel::kError, "%s: errno = %d", "WAIT SOCKET", errno);
    failed_because("cannot make the listening socket: %s", std::strerror(errno));
    return -1;
  }
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = port;  // network order already
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, l.config.connections + 1 + l.config.login_queue) != 0) {
    const int error = errno;
    VKS_message(MsgLevel::kError, "%s: errno = %d", "WAIT BIND", error);
    failed_because("cannot listen on port %d: %s", static_cast<int>(ntohs(port)), std::strerror(error));
    ::close(s);
    return -1;
  }
  if (l.config.tcp_keepalive) ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  l.listen_socket = s;
  return 0;
}

int start_and_serve(int argc, const char* const argv[]) {
  Listener& l = state();
  if (argc < 4) return 1;
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);  // a client gone away shows as a failed write

  // Home directory.
  std::snprintf(l.config.home_path, sizeof l.config.home_path, "%s", argv[1]);
  if (l.config.home_path[0] == '\0' || validate_path(l.config.home_path, 1) != 0) return VK_INVALID_VAKHOME;
  ::setenv("VAKHOME", l.config.home_path, 1);

  // The DBA password: packed, given by the starter or kept in the key store.
  std::string packed = argv[2] != nullptr ? argv[2] : "";
  const std::string service_arg = argv[3] != nullptr ? argv[3] : "";
  if (packed.empty()) {
    char value[256] = "";
    if (service_arg.empty() ||
        VKS_GetKeyValue(service_arg.c_str(), "VAK_DBA_PASSWORD", value, sizeof value) != 0) {
      VKS_message(MsgLevel::kError,
                  "The DBA's password is not registered for this instance; register it with vakadm.");
      failed_because("the DBA password is not registered");
      return 1;
    }
    packed = value;
  }
  // The clear text is never longer than the packed one.
  std::string clear(packed.size() + 1, '\0');
  int32_t stamp = 0;
  const int unpacked = VKS_string_net2mem_by_release(packed.c_str(), kListenerRelease, clear.data(), &stamp);
  ::explicit_bzero(packed.data(), packed.size());
  if (unpacked < 0) {
    failed_because("the DBA password handed over cannot be read (%d)", unpacked);
    return 1;
  }
  clear.resize(static_cast<size_t>(unpacked));
  // The clear text is wiped on every way out of the start.
  struct Wipe {
    std::string& text;
    ~Wipe() { ::explicit_bzero(text.data(), text.size()); }
  } wipe{clear};

  if (redirect_output() != 0)
    VKS_message(MsgLevel::kError, "Error directing stderr and stdout to vak.errlog file");
  {
    char name[64] = "", date[64] = "", build[64] = "";
    DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
    VKS_message(MsgLevel::kError,
                "\n\n-------------------------------------------------------\nQuzVAK %s %s %s %s\n"
                "-------------------------------------------------------",
                "8.3", name, build, date);
  }
  if (open_portier_log() != 0)
    VKS_message(MsgLevel::kError, "ERROR OPENING LOG FILE %s.log, REDIRECTING TO stderr!", l.program.c_str());
  portier_log("QuzVAK Listener 8.3");
  portier_log("VAK System Startup Initiated . . .");

  if (read_configuration(&l.config, 0) != 0) {
    portier_log("ERROR: Cannot Read Defaults File- portierd.defs");
    VKS_message(MsgLevel::kError, "ERROR: Cannot Read Defaults File- portierd.defs");
    failed_because("cannot read the parameter file %s", etc_file("portierd.defs").c_str());
    ::explicit_bzero(clear.data(), clear.size());
    return 1;
  }
  portier_log("System Parameter File Read.");
  if (l.config.log_path[0] == '\0') std::snprintf(l.config.log_path, sizeof l.config.log_path, "UNUSED");

  if (validate_path(l.config.home_path, 0) != 0) {
    VKS_message(MsgLevel::kError, "ERROR: %s: Cannot Access %s", "VAKHOME", l.config.home_path);
    failed_because("cannot use the home folder %s", l.config.home_path);
    return 1;
  }
  if (::chdir(l.config.home_path) != 0) {
    VKS_message(MsgLevel::kError, "ERROR: %d: Cannot Set Working directory to %s", errno, l.config.home_path);
    failed_because("cannot use the home folder %s", l.config.home_path);
    return 1;
  }
  if (validate_path(l.config.tmp_path, 0) != 0) {
    std::snprintf(l.config.tmp_path, sizeof l.config.tmp_path, "%s", kDefaultTempDirectory);
    VKS_message(MsgLevel::kWarning, "WARNING: %s: Setting temp path to %s", "VAKTMP", kDefaultTempDirectory);
    if (validate_path(l.config.tmp_path, 0) != 0) {
      VKS_message(MsgLevel::kError, "ERROR: %s: Cannot Access %s", "VAKTMP", l.config.tmp_path);
      failed_because("cannot use the temporary folder %s", l.config.tmp_path);
      return 1;
    }
  }
  portier_log("Validated System Paths.");

  if (!service_arg.empty()) {
    l.service_name = service_arg;
  } else {
    char name[64] = "";
    l.service_name = Etc_service_get(l.config.home_path, name, sizeof name) == 0 ? name : "ovik_vak";
  }
  portier_log("VAK PORTIER going into background . . .");
  set_nls_lang(l.service_name.c_str());

  CODEPAGE_get(&l.own_codepage, 1);
  std::memcpy(&l.dba_codepage, &l.own_codepage, sizeof l.config.codepage_head);
  std::memcpy(l.config.codepage_head, &l.own_codepage, sizeof l.config.codepage_head);
  db_instance_settings settings{};
  settings.codepage = &l.dba_codepage;
  portier_log("ANSI Codepage set . . .");

  // The workers inherit this environment: what the account that started the
  // listener keeps for the database's own tools (a password file, a
  // password, a service, session options) goes, and only the instance's own
  // settings (dbinit.vak, the data source) reach the driver.
  DB_driver_environment_clear();
  if (Etc_dbinit_set(l.config.home_path, 0) == -1)
    VKS_message(
        MsgLevel::kError,
        "\n%s/etc/dbinit.vak not found or not readable,\n  defaulting to your current DBMS environment.\n",
        l.config.home_path);
  const int dbms_id = DB_dbms_get_id();

  RELEASE release{};
  const int db_rc = init_DB(clear.c_str(), &release, &settings);
  ::explicit_bzero(clear.data(), clear.size());
  if (db_rc != 0) {
    VKS_LogEvent(VKS_EVENT_ERROR, SERVICE_FAILED, l.service_name.c_str(), l.service_name.c_str(),
                 "Connection to RDBMS failed", nullptr);
    database_failed(db_rc);
    return 1;
  }
  // A worker hosted in a client (server "local") draws its ids from pools of
  // its own, seeded from the database when it started: while one works on
  // the database, the pools seeded below would hand out its ids again.
  if (!l.config.read_only) {
    if (const int rc = DB_instance_hosting_lock(l.config.dba_connection, true); rc != 0) {
      if (rc == VK_LOCK_CONFLICT) {
        VKS_message(MsgLevel::kError,
                    "Lock conflict detected for underlying database: workers hosted in clients (server "
                    "\"local\") work on it.\nEnd their connections and start again.");
        failed_because(
            "workers hosted in clients (server \"local\") work on this database: end their "
            "connections and start again");
      } else {
        VKS_message(MsgLevel::kError, "Underlying DBMS error while attempting to lock database.");
        failed_because("cannot lock the database (%d)", rc);
      }
      return 1;
    }
  }
  l.config.dbms_id = dbms_id;
  l.config.dbms_properties = DB_dbms_get_properties();

  const VK_INSTANCE_CONFIG& c = l.config;
  const int shm_rc =
      SM_master_create(c.dba_connection, l.service_name.c_str(), c.tmp_path, c.connections, c.locks,
                       c.statelocks, c.maxtablelocks, c.layers, c.registrations, c.rastercolumns,
                       c.objectlocks, &l.segment_codepage, &l.config.shared_master, c.timeout);
  if (shm_rc == -999) {
    portier_log("********** VAK System Already Running **********\n");
    portier_log("********** Second VAK System Shutdown **********\n");
    VKS_message(MsgLevel::kError, "ERROR: Instance %s still running.", l.service_name.c_str());
    failed_because("the instance %s is running already", l.service_name.c_str());
    close_log();
    return 1;
  }
  if (shm_rc != 0) {
    portier_log("ERROR: Cannot Initialize Shared Memory\n");
    VKS_message(MsgLevel::kError, "ERROR: Cannot Initialize Shared Memory (%d)", shm_rc);
    if (shm_rc == -314)
      VKS_message(MsgLevel::kError,
                  "Attempting to run a server incompatible with installed tables and procedures.");
    failed_because("cannot create the instance's shared memory (%d)", shm_rc);
    l.config.shared_master = nullptr;
    close_log();
    return 1;
  }
  portier_log("Initialized Shared Memory Segment.");

  // A worker ended by a signal is logged as a system exception.
  SubPrograms_ReportSignals(1);
  if (const int rc = SubPrograms_Initialize(c.tmp_path, l.service_name.c_str(), server_death_handler);
      rc != 0) {
    VKS_message(MsgLevel::kError, "Unable to initialize subprogram handling, error = %d", rc);
    failed_because("cannot start the worker management (%d)", rc);
    SM_master_destroy(l.config.shared_master);
    l.config.shared_master = nullptr;
    return 1;
  }
  VKS_message(MsgLevel::kError, "RDBMS:\t\t\t\t \"%s\"\nInstance Name:\t\t\t \"%s\"", "PostgreSQL",
              l.service_name.c_str());
  portier_log("PORTIER Process ID (PID):           %d", static_cast<int>(::getpid()));
  VKS_message(MsgLevel::kError, "PORTIER Process ID (PID):           %d \n", static_cast<int>(::getpid()));

  l.clients.assign(static_cast<size_t>(c.connections > 0 ? c.connections : 0), ClientEntry{});
  l.client_count = 0;
  portier_log("Initialized Client Tables.");
  if (check_worker_program() != 0) {
    failed_because("the worker program %s/bin/vakworker is missing or not executable", l.config.home_path);
    end_before_listening();
    return 1;
  }
  portier_log("Server Validated.");

  for (const Seeder& s : kSeeders) {
    const int rc = s.routine(l.config.shared_master, l.config.dba_connection);
    if (rc == 0) continue;
    if (s.extra != nullptr && rc == s.code) {
      VKS_message(MsgLevel::kError, "%s", s.extra);
      portier_log("%s", s.extra);
    }
    VKS_message(MsgLevel::kError, s.message, rc);
    failed_because("cannot seed the shared memory from the database (%d)", rc);
    end_before_listening();
    return 1;
  }
  // The seeding may have ended the DBA connection's transaction: the share
  // lock on VERSION is taken again for the rest of the connection's life.
  if (!c.read_only && DB_instance_lock(l.config.dba_connection) != 0) {
    VKS_message(MsgLevel::kError, "Underlying DBMS error while attempting to lock database.");
    failed_because("cannot lock the database");
    end_before_listening();
    return 1;
  }

  servent record{};
  servent* service = VKS_GetServByName(l.service_name.c_str(), "tcp", &record, nullptr);
  if (service == nullptr) {
    VKS_message(MsgLevel::kError, "Cannot locate tcp service: %s, check /etc/services.",
                l.service_name.c_str());
    failed_because("the service %s is neither a port number nor a tcp service of /etc/services",
                   l.service_name.c_str());
    portier_shutdown();
    return 1;
  }
  portier_log("Found TCP Service.");
  if (l.listen_socket < 0 && open_listening_socket(static_cast<uint16_t>(service->s_port)) != 0) {
    portier_shutdown();
    return 1;
  }
  if (l.report_running != nullptr) {
    if (const int rc = l.report_running(); rc != 0)
      VKS_message(MsgLevel::kError, "Error reporting service status(%d)", rc);
  }
  portier_log("Waiting for Client Requests . . .");
  accept_loop();
  return 0;
}

}  // namespace

int portierd_main(int argc, const char* const argv[]) {
  start_cause().clear();
  const int rc = start_and_serve(argc, argv);
  // An unusable home has no log to end; the service reports it itself.
  if (rc == 0 || rc == VK_INVALID_VAKHOME || argc < 4) return rc;
  // A failed start ends the log with its cause and the file that holds the
  // details; the starter shows both.
  Listener& l = state();
  if (start_cause().empty()) failed_because("see the error log");
  const bool reopened = l.log_fd < 0 && open_portier_log() == 0;
  const std::string details = etc_file("vak.errlog");
  portier_log("VAK System Startup Failed: %s (details in %s)", start_cause().c_str(), details.c_str());
  VKS_message(MsgLevel::kError, "VAK System Startup Failed: %s", start_cause().c_str());
  if (reopened) close_log();
  return rc;
}

int check_worker_program() {
  char path[kInstancePathSize];
  std::snprintf(path, sizeof path, "%s", state().config.home_path);
  VKS_pathcat(path, sizeof path, "bin");
  VKS_pathcat(path, sizeof path, "vakworker");
  int rc;
  while ((rc = ::access(path, F_OK)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "\nServer %s not found, portier not started.\nSee installation notes.\n",
                path);
    return -1;
  }
  while ((rc = ::access(path, X_OK)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    VKS_message(MsgLevel::kError,
                "\nServer %s exists, but is not executable for vak,\nportier not started.\n", path);
    return -1;
  }
  return 0;
}

}  // namespace vak::portier
