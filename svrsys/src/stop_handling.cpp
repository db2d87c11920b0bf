// The worker's half of the child manager: the stop thread and the stop guard.
//
// The stop guard is a process-wide recursive mutex. Code that must not be cut
// short by a stop (work inside the shared segment's reader/writer guard)
// holds it; the stop thread passes it before it ends the process, so a stop
// released meanwhile takes effect only when the guard is given back.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "svrsys/message.h"
#include "svrsys/subprograms.h"

namespace {

pthread_mutex_t g_stop_guard = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<bool> g_listener_gone{false};
// How long a worker whose listener ended waits for its command to finish.
constexpr std::chrono::seconds kListenerGoneGrace{3};

void report_error(int line, const char* call, int error) {
  VKS_message(vak::MsgLevel::kError, "%s: Error %d from %s on line %d:\n%s\n", "svrsys/subprograms", error,
              call, line, std::strerror(error));
}

}  // namespace

void SubPrograms_StopHandling(int flag) {
  if (flag == 0) {
    pthread_mutex_lock(&g_stop_guard);
  } else {
    // Giving back a guard this thread does not hold fails harmlessly (EPERM).
    pthread_mutex_unlock(&g_stop_guard);
  }
}

void SubPrograms_OnStop(SubProgramStopCallback callback, const char* semaphore_name) {
  auto semaphore = std::make_shared<vak::platform::NamedSemaphore>();
  const int rc =
      vak::platform::NamedSemaphore::open(semaphore_name != nullptr ? semaphore_name : "", *semaphore);
  if (rc != 0) {
    // Without its semaphore the worker cannot be asked to stop; it can still
    // be killed.
    report_error(__LINE__, "sem_open", rc);
    return;
  }
  try {
    std::thread([semaphore, callback] {
      if (const int err = semaphore->wait(); err != 0) {
        report_error(__LINE__, "sem_wait", err);
        return;
      }
      // Wait for any thread that holds the stop guard.
      pthread_mutex_lock(&g_stop_guard);
      pthread_mutex_unlock(&g_stop_guard);
      if (const int err = semaphore->post(1); err != 0) report_error(__LINE__, "sem_post", err);
      semaphore->close();
      if (callback != nullptr) callback();
      std::fflush(nullptr);
      ::_exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    report_error(__LINE__, "pthread_create", e.code().value());
  }
}

void SubPrograms_WatchListener(int32_t listener_pid, const char* semaphore_name) {
  // The worker's parent is its listener; once it has another, the listener
  // is already gone (and its pid may be someone else's).
  const bool parent_alive = listener_pid > 0 && ::getppid() == static_cast<pid_t>(listener_pid);
  const int fd = parent_alive ? vak::platform::open_process_descriptor(static_cast<pid_t>(listener_pid)) : -1;
  auto semaphore = std::make_shared<vak::platform::NamedSemaphore>();
  if (const int rc =
          vak::platform::NamedSemaphore::open(semaphore_name != nullptr ? semaphore_name : "", *semaphore);
      rc != 0) {
    report_error(__LINE__, "sem_open", rc);
    if (fd >= 0) ::close(fd);
    return;
  }
  try {
    std::thread([semaphore, fd, listener_pid] {
      if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(fd);
      }
      g_listener_gone.store(true);
      VKS_message(vak::MsgLevel::kError, "The listener (pid %d) has ended: this worker ends too.",
                  static_cast<int>(listener_pid));
      // The ordinary stop: after the command being served, if any.
      if (const int err = semaphore->post(1); err != 0) report_error(__LINE__, "sem_post", err);
      // A command that runs on (a long statement) is not waited for: the
      // process ends, and the database, which checks its sessions' clients
      // while they run (client_connection_check_interval), cancels the
      // statement and rolls the transaction back.
      std::this_thread::sleep_for(kListenerGoneGrace);
      VKS_message(vak::MsgLevel::kError,
                  "The command still running is given up; the database rolls it back.");
      std::fflush(nullptr);
      ::_exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    if (fd >= 0) ::close(fd);
    report_error(__LINE__, "pthread_create", e.code().value());
  }
}

bool SubPrograms_ListenerGone() { return g_listener_gone.load(); }

void SubPrograms_ThreadExit(int exit_code) {
  pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(exit_code)));
}
