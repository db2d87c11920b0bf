// An instance's service: its record in the key store (program, account,
// start type) and its running process, found through a pid file.
//
// A service is a program that runs as a daemon. While it runs it holds its
// pid file "<key store>/run/<service>.pid" open with an exclusive
// open-file-description lock and keeps its state in it (StatusFile below);
// a pid file that nobody holds locked means the service is stopped, so a
// crashed service never looks alive, whatever became of its pid.
//
// Starting: the program is run detached (its own session, standard streams
// on /dev/null, not a child of the starter) with the argument vector
//   <program> <service name> <home directory or "#"> <"#" or "fd:3">
// and VAKKEYSTORE set to the key store's root. The scrambled DBA password,
// when one is given, is read by the service from descriptor 3 (a pipe) until
// its end: it never appears in an argument vector, the environment or a file.
// Stop, pause, continue and interrogate reach the service as SIGTERM,
// SIGUSR1, SIGUSR2 and SIGHUP.
//
// Results: 0, the negative status codes, or a positive errno value where
// the operation reports the system's error code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Service states, numbered as callers and the status texts number them.
inline constexpr int VKS_SERVICE_STOPPED = 1;
inline constexpr int VKS_SERVICE_START_PENDING = 2;
inline constexpr int VKS_SERVICE_STOP_PENDING = 3;
inline constexpr int VKS_SERVICE_RUNNING = 4;
inline constexpr int VKS_SERVICE_CONTINUE_PENDING = 5;
inline constexpr int VKS_SERVICE_PAUSE_PENDING = 6;
inline constexpr int VKS_SERVICE_PAUSED = 7;

// The release for which the DBA password is scrambled for the service.
inline constexpr int VKS_SERVICE_PASSWORD_RELEASE = 83002;

// Records a service (its display name, absolute program path, dependencies as
// a list of texts ended by an empty one, and account; null: the starting
// user) and its event source, and logs event 100. The account's password is
// not used and never stored. 0; the event-source registration's result; or an
// errno value (EEXIST: the service exists; EINVAL: a bad name or path).
int VKS_CreateService(const char* service_name, const char* display_name, const char* program_path,
                      const char* dependencies, const char* account, const char* password);

// Removes a service's record; logs event 101 and removes its event source
// (that result), or logs event 102 and returns the errno value.
int VKS_DeleteService(const char* service_name);

// Writes the name of the service's state ("SERVICE_RUNNING", ...) into out
// (out_size bytes; 25 hold every name). A pause pending leaves out as it
// was. 0, or -1 when the service or its state cannot be read or out is too
// small.
int VKS_QueryServiceStatus(const char* service_name, char* out, size_t out_size);

// Starts the service with the data argument (home, or "#" for null) and the
// scrambled password (null: none) and waits until it runs. 0; -209 when it
// runs already; -1 when it stopped during its start (after the two
// error messages); a negative scrambler result; or an errno value (ENOTSUP
// for another machine's service, EPERM for a service of another account,
// ETIMEDOUT when the started program never reports a state in 60 seconds).
int VKS_start_service(const char* machine, const char* service_name, const char* data, const char* password);

// Starts an instance's listener service. Without a service name, or with a
// home given, the home (the argument, else VAKHOME) must be a folder (-106)
// holding the listener program bin/portierd (-131); without a name the
// service name is the one of the home's services file, else "ovik_vak". The DBA password (null: the one the
// service keeps) is scrambled once as a check (a scrambler error is
// returned). Then VKS_start_service: 0; -209 when it runs already; any other
// failure reports "Error starting <service> service(<code>)" through the
// message sink (svrsys/message.h, error level) and gives -1.
int VKS_start_portier(const char* home, const char* password, const char* service_name);

// Asks a running service to stop (SIGTERM) and logs event 108; does not wait.
// 0; -65 for a null name; -1 otherwise.
int VKS_stop_service(const char* service_name);

namespace vak::service {

struct Status {
  int state = VKS_SERVICE_STOPPED;
  pid_t pid = 0;
  uint32_t wait_hint = 0;  // milliseconds, while a state is pending
};

// The pid file's path, "" when the key store's root is unknown or the name
// is not plain.
std::string pid_file_path(const std::string& service);

// The state of a service from its pid file: STOPPED when no process holds
// it. 0 or an errno value (EINVAL: a damaged pid file).
int query(const std::string& service, Status& out);

// How long a starter waits between two looks at a service that reports start
// pending: a tenth of its wait hint, at least 1000 and at most 10000 ms.
int poll_interval_ms(uint32_t wait_hint);

// Reads the scrambled password that the starter handed over, given the
// fourth argument ("#" or "fd:<n>"), into out (out_size bytes, terminated).
// The descriptor is closed. 0 and "" for "#"; 0; or an errno value (E2BIG
// when it does not fit, EINVAL for a malformed argument).
int read_start_password(const char* argument, char* out, size_t out_size);

// The running service's side of the pid file.
class StatusFile {
 public:
  StatusFile() = default;
  StatusFile(const StatusFile&) = delete;
  StatusFile& operator=(const StatusFile&) = delete;
  ~StatusFile();

  // Creates and locks the pid file, reporting START_PENDING. 0; EALREADY
  // when a live process holds it; or an errno value.
  int open(const std::string& service, uint32_t wait_hint);
  // Records a new state (rewritten in place, fixed width). 0 or errno.
  int report(int state, uint32_t wait_hint);
  // Removes the pid file and lets the lock go (the service is stopped).
  void close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace vak::service
