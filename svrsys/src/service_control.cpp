// Creating, deleting, querying, starting and stopping an instance's service.
//
// The service record lives in the key store ("services/<name>"): the
// display name, the program, its dependencies, the account, the start type
// (2, automatic), the type (16, own process) and the error control (1,
// normal). Opening "the service manager" is making the store's services
// folder; opening "the service" is reading its record.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "svrsys/eventlog.h"
#include "svrsys/keystore.h"
#include "svrsys/message.h"
#include "svrsys/scrambler.h"
#include "svrsys/service.h"
#include "svrsys/status.h"

extern char** environ;

namespace ks = vak::keystore;
namespace svc = vak::service;

namespace {

constexpr int kMaxScrambled = 4096;  // far above any DBA password
constexpr auto kFirstReportLimit = std::chrono::seconds(60);

void scm_open_failed() {
  VKS_message(vak::MsgLevel::kError, "error opening SCManager. You must have administrator\n");
  VKS_message(vak::MsgLevel::kError, "privileges to perform this operation\n");
}

std::string dword(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string text_value(const char* s) { return std::string(s, std::strlen(s) + 1); }

std::string value_text(const ks::Value* value) {
  if (value == nullptr) return {};
  return std::string(value->data.c_str(), strnlen(value->data.data(), value->data.size()));
}

// Reads the service's record. 0 or an errno value.
int open_service(const char* name, std::vector<ks::Value>& record) {
  if (name == nullptr || !ks::valid_key_name(name)) return EINVAL;
  return ks::read_key({ks::Area::services, name}, record);
}

// "Open the service manager": the store's services folder. 0 or errno.
int open_manager() { return ks::ensure_area(ks::Area::services); }

bool is_this_machine(const char* machine) {
  if (machine == nullptr || machine[0] == '\0') return true;
  const char* name = machine;
  while (*name == '\\') ++name;  // "\\host" names a machine too
  if (std::strcmp(name, "localhost") == 0 || std::strcmp(name, ".") == 0) return true;
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 && ::strcasecmp(host, name) == 0;
}

// The account the service runs under must be the starting user: starting
// under another account would need its password, which is not kept.
bool account_matches(const std::string& account) {
  if (account.empty()) return true;
  std::string name = account;
  if (name.rfind(".\\", 0) == 0) name = name.substr(2);
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr && name == pw->pw_name;
}

// A record of the start-up report pipe: what the intermediate and the
// service process tell the starter.
struct Report {
  int32_t tag;  // 'P': the service's pid; 'E': an errno of the start
  int32_t value;
};

void write_report(int fd, int32_t tag, int32_t value) {
  const Report r{tag, value};
  ssize_t n;
  do {
    n = ::write(fd, &r, sizeof r);
  } while (n < 0 && errno == EINTR);
}

// Runs the program detached: a first child makes a new session and forks the
// service process, which puts /dev/null on its standard streams, the
// password pipe on descriptor 3 and executes the program; the first child
// ends at once, so the service is never the starter's child. Between fork
// and exec only async-signal-safe calls are made. 0 and the service's pid,
// or an errno value.
int spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, int password_fd, pid_t* pid) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return errno;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(null_fd);
    return err;
  }
  const pid_t first = ::fork();
  if (first < 0) {
    const int err = errno;
    ::close(null_fd);
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  if (first == 0) {
    ::close(report[0]);
    if (::setsid() < 0) {
      write_report(report[1], 'E', errno);
      ::_exit(1);
    }
    const pid_t service = ::fork();
    if (service < 0) {
      write_report(report[1], 'E', errno);
      ::_exit(1);
    }
    if (service > 0) {
      write_report(report[1], 'P', static_cast<int32_t>(service));
      ::_exit(0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD})
      ::signal(sig, SIG_DFL);
    if (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) {
      write_report(report[1], 'E', errno);
      ::_exit(127);
    }
    if (password_fd >= 0) {
      // dup2 onto 3 clears close-on-exec; a pipe already at 3 keeps it
      // unless cleared here.
      if (password_fd == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(password_fd, 3) < 0) {
        write_report(report[1], 'E', errno);
        ::_exit(127);
      }
    }
    // Nothing else of the starter reaches the service.
    const unsigned first_closed = password_fd >= 0 ? 4U : 3U;
    if (::close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      const long top = ::sysconf(_SC_OPEN_MAX);
      for (long fd = first_closed; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    if (::chdir("/") != 0) {
      write_report(report[1], 'E', errno);
      ::_exit(127);
    }
    ::execve(program.c_str(), args.data(), envp.data());
    write_report(report[1], 'E', errno);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(null_fd);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe ends when the service has executed its program (close-on-exec)
  // or failed to.
  pid_t started = 0;
  int err = 0;
  for (;;) {
    Report r{};
    const ssize_t n = ::read(report[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.tag == 'P') started = static_cast<pid_t>(r.value);
    if (r.tag == 'E' && err == 0) err = r.value != 0 ? r.value : ENOEXEC;
  }
  ::close(report[0]);
  if (err != 0) return err;
  if (started <= 0) return ECHILD;
  *pid = started;
  return 0;
}

// The environment of the service: ours, with VAKKEYSTORE naming our store.
std::vector<std::string> service_environment(const std::string& root) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "VAKKEYSTORE=", 12) != 0) env.emplace_back(*e);
  }
  env.push_back("VAKKEYSTORE=" + root);
  return env;
}

bool process_ended(int pidfd) {
  if (pidfd < 0) return false;
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Sleeps `ms`, waking early when the watched process ends.
void wait_on(int pidfd, int ms) {
  if (pidfd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  pollfd p{pidfd, POLLIN, 0};
  ::poll(&p, 1, ms);
}

}  // namespace

int VKS_CreateService(const char* service_name, const char* display_name, const char* program_path,
                      const char* dependencies, const char* account, const char* password) {
  (void)password;  // never kept: a service runs under the starting account
  if (const int rc = open_manager(); rc != 0) {
    scm_open_failed();
    return rc;
  }
  if (service_name == nullptr || !ks::valid_key_name(service_name) || program_path == nullptr ||
      program_path[0] != '/') {
    return EINVAL;
  }
  std::string depends;
  for (const char* d = dependencies; d != nullptr && *d != '\0'; d += std::strlen(d) + 1) {
    depends.append(d, std::strlen(d) + 1);
  }
  depends += '\0';
  std::string object_name;
  if (account != nullptr) {
    // An account without a backslash names a local account.
    object_name = std::strchr(account, '\\') == nullptr ? std::string(".\\") + account : account;
  }
  const int rc =
      ks::update_key({ks::Area::services, service_name}, true, [&](std::vector<ks::Value>& values) {
        if (!values.empty()) return EEXIST;
        values.push_back({"Type", ks::ValueType::dword, dword(16)});
        values.push_back({"Start", ks::ValueType::dword, dword(2)});
        values.push_back({"ErrorControl", ks::ValueType::dword, dword(1)});
        values.push_back({"ImagePath", ks::ValueType::expand_string, text_value(program_path)});
        values.push_back({"DisplayName", ks::ValueType::string,
                          text_value(display_name != nullptr ? display_name : service_name)});
        values.push_back({"DependOnService", ks::ValueType::multi_string, depends});
        values.push_back({"ObjectName", ks::ValueType::string, text_value(object_name.c_str())});
        return 0;
      });
  if (rc != 0) return rc;
  if (const int event_rc = VKS_RegisterEventLog(service_name, program_path); event_rc != 0) return event_rc;
  VKS_LogEvent(VKS_EVENT_INFORMATION, SERVICE_CREATED, service_name, service_name, nullptr, nullptr);
  return 0;
}

int VKS_DeleteService(const char* service_name) {
  if (const int rc = open_manager(); rc != 0) {
    scm_open_failed();
    return rc;
  }
  std::vector<ks::Value> record;
  if (const int rc = open_service(service_name, record); rc != 0) return rc;
  if (const int rc = ks::delete_key({ks::Area::services, service_name}); rc != 0) {
    VKS_LogEvent(VKS_EVENT_INFORMATION, SERVICE_DELETE_FAILED, service_name, service_name, nullptr, nullptr);
    return rc;
  }
  VKS_LogEvent(VKS_EVENT_INFORMATION, SERVICE_DELETED, service_name, service_name, nullptr, nullptr);
  return VKS_UnRegisterEventLog(service_name);
}

int VKS_QueryServiceStatus(const char* service_name, char* out, size_t out_size) {
  static constexpr const char* kNames[] = {
      nullptr,           "SERVICE_STOPPED",          "SERVICE_START_PENDING",     "SERVICE_STOP_PENDING",
      "SERVICE_RUNNING", "SERVICE_CONTINUE_PENDING", nullptr /* pause pending */, "SERVICE_PAUSED"};
  if (out == nullptr || open_manager() != 0) return vak::VK_FAILURE;
  std::vector<ks::Value> record;
  if (open_service(service_name, record) != 0) return vak::VK_FAILURE;
  svc::Status status;
  if (svc::query(service_name, status) != 0) return vak::VK_FAILURE;
  const char* name = kNames[status.state];
  if (name == nullptr) return 0;
  if (std::strlen(name) >= out_size) return vak::VK_FAILURE;
  std::memcpy(out, name, std::strlen(name) + 1);
  return 0;
}

int VKS_start_service(const char* machine, const char* service_name, const char* data, const char* password) {
  // 1. The start arguments: the data argument and the scrambled password.
  const std::string data_argument = data != nullptr ? data : "#";
  std::string scrambled;
  if (password != nullptr) {
    const size_t length = std::strlen(password);
    if (length + 11 > static_cast<size_t>(kMaxScrambled)) return EINVAL;
    std::vector<char> buffer(length + 11, '\0');
    const int n = VKS_string_mem2net_by_release(password, VKS_SERVICE_PASSWORD_RELEASE, buffer.data());
    if (n < 0) return n;
    scrambled.assign(buffer.data(), static_cast<size_t>(n));
    std::fill(buffer.begin(), buffer.end(), '\0');
  }
  // 2. The service manager and the service.
  if (!is_this_machine(machine)) return ENOTSUP;
  if (const int rc = open_manager(); rc != 0) return rc;
  std::vector<ks::Value> record;
  if (const int rc = open_service(service_name, record); rc != 0) return rc;
  const std::string program = value_text(ks::find_value(record, "ImagePath"));
  if (program.empty() || program[0] != '/') return EINVAL;
  if (!account_matches(value_text(ks::find_value(record, "ObjectName")))) return EPERM;
  // 3. Already up?
  svc::Status status;
  if (const int rc = svc::query(service_name, status); rc != 0) return rc;
  if (status.state != VKS_SERVICE_STOPPED) return vak::VK_INSTANCE_RUNNING_ALREADY;

  // 4. Start it: the password goes down a pipe that the service reads as
  // descriptor 3; the pipe is filled and closed here before the start.
  int password_fd = -1;
  std::vector<std::string> argv = {program, service_name, data_argument, "#"};
  if (!scrambled.empty()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    const ssize_t n = ::write(fds[1], scrambled.data(), scrambled.size());
    const int err = errno;
    ::close(fds[1]);
    std::fill(scrambled.begin(), scrambled.end(), '\0');
    if (n != static_cast<ssize_t>(scrambled.size())) {
      ::close(fds[0]);
      return n < 0 ? err : EIO;
    }
    password_fd = fds[0];
    argv[3] = "fd:3";
  }
  pid_t pid = 0;
  const int spawned = spawn_detached(program, argv, service_environment(ks::root()), password_fd, &pid);
  if (password_fd >= 0) ::close(password_fd);
  if (spawned != 0) return spawned;

  // Poll the state until it runs. Until the service has taken its pid file
  // the started process is watched through a pidfd: its end means it failed.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const bool gone_already = pidfd < 0 && errno == ESRCH;
  const auto report_deadline = std::chrono::steady_clock::now() + kFirstReportLimit;
  bool reported = false;
  int result = 0;
  for (;;) {
    if (const int rc = svc::query(service_name, status); rc != 0) {
      result = rc;
      break;
    }
    if (status.state == VKS_SERVICE_RUNNING) break;
    if (status.state == VKS_SERVICE_STOPPED) {
      if (reported || gone_already || process_ended(pidfd)) {
        VKS_message(vak::MsgLevel::kError, "%s service failed during initialization.\n", service_name);
        VKS_message(vak::MsgLevel::kError, "Please check event log or error log files.\n");
        result = vak::VK_FAILURE;
        break;
      }
      if (std::chrono::steady_clock::now() > report_deadline) {
        result = ETIMEDOUT;
        break;
      }
      wait_on(pidfd, 20);
      continue;
    }
    reported = true;
    if (status.pid != 0 && status.pid != pid && pidfd >= 0) {
      // The program has handed the service on to another process.
      ::close(pidfd);
      pidfd = -1;
    }
    if (status.state == VKS_SERVICE_START_PENDING) {
      wait_on(pidfd, svc::poll_interval_ms(status.wait_hint));
    } else {
      // Any other state is looked at again (after a moment, not spinning).
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (result != 0) return result;
  // 5. It runs.
  VKS_LogEvent(VKS_EVENT_INFORMATION, SERVICE_STARTED, service_name, service_name, nullptr, nullptr);
  return 0;
}

int VKS_stop_service(const char* service_name) {
  if (service_name == nullptr) return vak::VK_INVALID_POINTER;
  std::vector<ks::Value> record;
  svc::Status status;
  if (open_manager() != 0 || svc::query(service_name, status) != 0) return vak::VK_FAILURE;
  // A service deleted while it runs can still be stopped: its record is
  // gone, its pid file is not.
  const bool known = open_service(service_name, record) == 0;
  if (!known && status.state == VKS_SERVICE_STOPPED) return vak::VK_FAILURE;
  if (status.state == VKS_SERVICE_STOPPED) {
    VKS_message(vak::MsgLevel::kError, "VAK service %s is already stopped\n", service_name);
    return vak::VK_FAILURE;
  }
  if (status.pid <= 0 || ::kill(status.pid, SIGTERM) != 0) {
    VKS_message(vak::MsgLevel::kError, "Couldn't stop %s service(%d)\n", service_name,
                status.pid <= 0 ? ESRCH : errno);
    return vak::VK_FAILURE;
  }
  VKS_LogEvent(VKS_EVENT_INFORMATION, SERVICE_STOPPED, service_name, service_name, nullptr, nullptr);
  return 0;
}
